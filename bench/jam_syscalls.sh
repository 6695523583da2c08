#!/usr/bin/env bash
# System calls per message of the JAM save and walk phases, counted by strace;
# the saves also with Full durability, one by one and under one held lock,
# each into a base of its own, with the fsyncs among them.
#   bench/jam_syscalls.sh [build-dir]      (default: build)
set -euo pipefail
build=${1:-build}
bin="$build/bench/jam_bench"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
messages=10000

for phase in save walk save-lock save-full save-lock-full; do
  base="$work/save"
  if [ "$phase" != walk ]; then
    base="$work/$phase"
    mkdir -p "$base"
    "$bin" --phase create "$base"
  fi
  strace -c -f -o "$work/strace.$phase" "$bin" --phase "$phase" "$base" >/dev/null
  awk -v n="$messages" -v p="$phase" '
    $NF == "fsync" { syncs = $4 }
    $NF == "total" { total = $(NF-2) }
    END { printf "%-14s %8d calls  %5.2f per message  (%d fsync)\n", p, total, total / n, syncs }' \
    "$work/strace.$phase"
done
