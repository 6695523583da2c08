#!/usr/bin/env bash
# System calls per message of the JAM save and walk phases, counted by strace.
#   bench/jam_syscalls.sh [build-dir]      (default: build)
set -euo pipefail
build=${1:-build}
bin="$build/bench/jam_bench"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
messages=10000

"$bin" --phase create "$work"
for phase in save walk; do
  strace -c -f -o "$work/strace.$phase" "$bin" --phase "$phase" "$work" >/dev/null
  awk -v n="$messages" -v p="$phase" '$NF == "total" {
    printf "%-5s %8d calls  %5.2f per message\n", p, $(NF-2), $(NF-2) / n }' "$work/strace.$phase"
done
