#!/usr/bin/env bash
# System calls per message of the Hudson phases, counted by strace, with the
# fsync share of the save shown on its own.
#   bench/hudson_syscalls.sh [build-dir]      (default: build)
set -euo pipefail
build=${1:-build}
bin="$build/bench/hudson_bench"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

report() {  # phase messages
  strace -c -f -o "$work/strace.$1" "$bin" --phase "$1" "$work" >/dev/null
  awk -v n="$2" -v p="$1" '
    $NF == "total" { total = $(NF-2) }
    $NF == "fsync" { fsync = $4 }
    END { printf "%-6s %8d calls  %6.1f per message  (fsync %d)\n", p, total, total / n, fsync }
  ' "$work/strace.$1"
}

report save 10000
report walk 1000     # one board of ten
report search 10000  # every recipient entry of the base
