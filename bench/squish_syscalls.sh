#!/usr/bin/env bash
# System calls per message of the Squish phases, counted by strace.
#   bench/squish_syscalls.sh [build-dir]      (default: build)
set -euo pipefail
build=${1:-build}
bin="$build/bench/squish_bench"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

count() {  # phase messages
  strace -c -f -o "$work/strace.$1" "$bin" --phase "$1" "$work" >/dev/null
  local calls
  calls=$(awk '$NF == "total" { print $(NF-2) }' "$work/strace.$1")
  awk -v c="$calls" -v n="$2" -v p="$1" \
    'BEGIN { printf "%-6s %8d calls  %6.1f per message\n", p, c, c / n }'
}

"$bin" --phase create "$work"
count save 10000
count walk 10000
cp "$work/area.sqd" "$work/seed.sqd"; cp "$work/area.sqi" "$work/seed.sqi"
count churn 2000
cp "$work/seed.sqd" "$work/area.sqd"; cp "$work/seed.sqi" "$work/area.sqi"
count churn1 2000
