#!/usr/bin/env bash
# System calls per message of the Squish phases, counted by strace; the saves
# also under one held lock and with Full durability, one by one and under one
# held lock, each into a base of its own, with the fsyncs among them.
#   bench/squish_syscalls.sh [build-dir]      (default: build)
set -euo pipefail
build=${1:-build}
bin="$build/bench/squish_bench"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

count() {  # phase messages dir
  strace -c -f -o "$work/strace.$1" "$bin" --phase "$1" "$3" >/dev/null
  awk -v n="$2" -v p="$1" '
    $NF == "fsync" { syncs = $4 }
    $NF == "total" { total = $(NF-2) }
    END { printf "%-14s %8d calls  %6.1f per message  (%d fsync)\n", p, total, total / n, syncs }' \
    "$work/strace.$1"
}

"$bin" --phase create "$work"
count save 10000 "$work"
count walk 10000 "$work"
cp "$work/area.sqd" "$work/seed.sqd"; cp "$work/area.sqi" "$work/seed.sqi"
count churn 2000 "$work"
cp "$work/seed.sqd" "$work/area.sqd"; cp "$work/seed.sqi" "$work/area.sqi"
count churn1 2000 "$work"
for phase in save-lock save-full save-lock-full; do
  mkdir -p "$work/$phase"
  "$bin" --phase create "$work/$phase"
  count "$phase" 10000 "$work/$phase"
done
