#!/usr/bin/env bash
# library_layers.sh NM NAME=ARCHIVE...: judged by symbols, every library needs
# only the libraries below it. Each undefined symbol of a library must be
# defined by itself, by a library below it, or by none of ours (the system's).
# Weak definitions (inline functions and templates from headers) are anyone's.
set -euo pipefail
nm=$1
shift

# The libraries each library builds on directly; those below them come too.
declare -A below=(
  [zeltrak_support]=""
  [zeltrak_files]="zeltrak_support"
  [zeltrak_msgbase]="zeltrak_files"
  [zeltrak_jam]="zeltrak_msgbase"
  [zeltrak_squish]="zeltrak_msgbase"
  [zeltrak_hudson]="zeltrak_msgbase"
  [zeltrak_factory]="zeltrak_jam zeltrak_squish zeltrak_hudson"
  [zeltrak_mailer_logs]="zeltrak_files"
  [zeltrak_report]="zeltrak_factory zeltrak_mailer_logs"
  [zeltrak_tracker]="zeltrak_report zeltrak_mailer_logs"
  [zeltrak_check]="zeltrak_tracker"
  [zeltrak_dump]="zeltrak_support"
)

declare -A archive
for arg in "$@"; do archive[${arg%%=*}]=${arg#*=}; done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for lib in "${!archive[@]}"; do
  [ -n "${below[$lib]+set}" ] || { echo "library_layers: $lib has no place in the layers"; exit 1; }
  "$nm" -g "${archive[$lib]}" 2>/dev/null | awk 'NF >= 2 && $(NF-1) ~ /^[TDBRCu]$/ {print $NF}' |
    sort -u >"$work/$lib.strong"
  "$nm" -g "${archive[$lib]}" 2>/dev/null | awk 'NF >= 2 && $(NF-1) != "U" {print $NF}' |
    sort -u >"$work/$lib.defined"
  "$nm" -g "${archive[$lib]}" 2>/dev/null | awk 'NF >= 2 && $(NF-1) == "U" {print $NF}' |
    sort -u | comm -23 - "$work/$lib.defined" >"$work/$lib.undefined"
done

closure() {
  local todo=(${below[$1]}) seen=" " lib
  while [ ${#todo[@]} -gt 0 ]; do
    lib=${todo[0]}
    todo=("${todo[@]:1}")
    case $seen in *" $lib "*) continue ;; esac
    seen+="$lib "
    todo+=(${below[$lib]})
  done
  echo "$seen"
}

failed=0
for lib in $(printf '%s\n' "${!archive[@]}" | sort); do
  allowed=$(closure "$lib")
  for other in "${!archive[@]}"; do
    [ "$other" != "$lib" ] || continue
    case $allowed in *" $other "*) continue ;; esac
    wrong=$(comm -12 "$work/$lib.undefined" "$work/$other.strong")
    if [ -n "$wrong" ]; then
      echo "library_layers: $lib needs $other, which is not below it:"
      c++filt <<<"$wrong" | sed 's/^/  /' | head -n 20
      failed=1
    fi
  done
done
if [ "$failed" -eq 0 ]; then
  echo "library_layers: ${#archive[@]} libraries, each needing only those below it"
fi
exit "$failed"
