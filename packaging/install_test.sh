#!/usr/bin/env bash
# install_test.sh BUILD BINDIR MANDIR DOCDIR VERSION
# An unprivileged "cmake --install" into a scratch prefix: every file in its
# place, the programs runnable from there, the examples naming that prefix.
set -euo pipefail
build=$1 bindir=$2 mandir=$3 docdir=$4 version=$5
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zeltrak-install.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
fail() { echo "FAIL: $*" >&2; exit 1; }

# As an ordinary user where there is one: nothing may need root. The one file
# an install writes outside its prefix is the build tree's install_manifest.txt,
# which a sysop's own build tree lets them write.
run_install=(cmake --install "$build" --prefix "$prefix")
if [ "$(id -u)" -eq 0 ] && id nobody >/dev/null 2>&1 && command -v setpriv >/dev/null; then
  chmod 0777 "$scratch"
  touch "$build/install_manifest.txt"
  chown nobody "$build/install_manifest.txt"
  run_install=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups "${run_install[@]}")
fi
"${run_install[@]}" >"$scratch/install.log" 2>&1 || { cat "$scratch/install.log" >&2; fail "install"; }

expected=(
  "$bindir/zeltrak"
  "$bindir/zeltrak-dump"
  "$mandir/man1/zeltrak.1.gz"
  "$mandir/man1/zeltrak-dump.1.gz"
  "$mandir/man5/zeltrak.ctl.5.gz"
  "$docdir/README.md"
  "$docdir/changelog.gz"
  "$docdir/copyright"
  "$docdir/examples/ZELTRAK.CTL"
  "$docdir/examples/zeltrak.service"
  "$docdir/examples/zeltrak.timer"
  "$docdir/examples/zeltrak.crontab"
  "$docdir/examples/report-en.txt"
  "$docdir/examples/report-en-none.txt"
)
for f in "${expected[@]}"; do
  [ -f "$prefix/$f" ] || fail "$f not installed"
done
# Nothing else: no test, benchmark or library, and nothing of the package's
# own (no conffile in /etc, no systemd unit).
extra=$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort)
want=$(printf '%s\n' "${expected[@]}" | sort)
[ "$extra" = "$want" ] || fail "installed files differ: $(diff <(echo "$want") <(echo "$extra") || true)"
[ -x "$prefix/$bindir/zeltrak" ] && [ -x "$prefix/$bindir/zeltrak-dump" ] || fail "programs not executable"

out=$("$prefix/$bindir/zeltrak" --version)
[ "$out" = "zeltrak $version" ] || fail "zeltrak --version said: $out"
"$prefix/$bindir/zeltrak-dump" --help | grep -q '^usage: zeltrak-dump' || fail "zeltrak-dump --help"

grep -qx "ExecStart=$prefix/$bindir/zeltrak --quiet -c /etc/zeltrak/zeltrak.ctl" \
  "$prefix/$docdir/examples/zeltrak.service" || fail "the service does not name the installed program"
grep -q "$prefix/$bindir/zeltrak --quiet -c /etc/zeltrak/zeltrak.ctl" "$prefix/$docdir/examples/zeltrak.crontab" \
  || fail "the crontab line does not name the installed program"
zcat "$prefix/$mandir/man1/zeltrak.1.gz" | grep -q "$prefix/$docdir/examples/" \
  || fail "zeltrak(1) does not name the installed examples"
for page in "$prefix/$mandir"/man*/*.gz; do
  # gzip -9n: no name or time stamp in the header (bytes 3 to 7 zero), and
  # the best compression (byte 8 is 2).
  [ "$(od -An -tx1 -j3 -N6 "$page" | tr -d ' ')" = 000000000002 ] || fail "$page: not gzip -9n"
  if zcat "$page" | grep -q '@[A-Z_]*@'; then fail "$page: a placeholder was not filled in"; fi
done
if grep -l '@[A-Z_]*@' "$prefix/$docdir/examples"/*; then
  fail "a placeholder was not filled in"
fi
# The service and timer as systemd reads them (the program they start must be
# there, the pages they name findable).
if command -v systemd-analyze >/dev/null && command -v man >/dev/null; then
  (cd "$prefix/$docdir/examples" &&
   MANPATH="$prefix/$mandir" systemd-analyze verify ./zeltrak.timer ./zeltrak.service) \
    >"$scratch/verify.log" 2>&1 || fail "systemd-analyze verify: $(cat "$scratch/verify.log")"
fi
# The example control file is one zeltrak reads: run it dry on binkd's
# rotated and current logs, of binkd's lines but no call, and a state file
# of the run's own.
node=$scratch/node
mkdir -p "$node"
sed -e "s|/var/log/binkd/|$node/|" -e "s|^STATEFILE .*|STATEFILE    $node/state|" \
  "$prefix/$docdir/examples/ZELTRAK.CTL" >"$node/ZELTRAK.CTL"
grep -q "^ANALYZELOG   $node/binkd.1\$" "$node/ZELTRAK.CTL" && grep -q "^ANALYZELOG   $node/binkd\$" "$node/ZELTRAK.CTL" \
  || fail "the example control file names not binkd's rotated and current logs: $(grep ANALYZELOG "$node/ZELTRAK.CTL")"
echo '+ 24 Dec 23:55:00 [7] BEGIN, binkd/1.1a-115/Linux -s' >"$node/binkd.1"
echo '+ 25 Dec 10:00:00 [7] BEGIN, binkd/1.1a-115/Linux -s' >"$node/binkd"
(cd "$node" && "$prefix/$bindir/zeltrak" --dry-run >"$scratch/dry.out") \
  || fail "dry run of the example control file: status $?"
grep -q '0 vexnodes tracked' "$scratch/dry.out" || fail "dry run: $(cat "$scratch/dry.out")"
if grep -q 'not found' "$scratch/dry.out"; then fail "dry run: $(cat "$scratch/dry.out")"; fi
[ ! -e "$node/state" ] || fail "the dry run wrote the state file"
# With the English templates, as zeltrak.ctl(5) says to use them.
cp "$prefix/$docdir/examples/report-en.txt" "$prefix/$docdir/examples/report-en-none.txt" "$node/"
printf 'TEMPLATE report-en.txt\nTEMPLATENONE report-en-none.txt\n' >>"$node/ZELTRAK.CTL"
(cd "$node" && "$prefix/$bindir/zeltrak" --dry-run >"$scratch/dry-en.out") \
  || fail "dry run with the English templates: status $?"
grep -q 'no system called this node again too soon' "$scratch/dry-en.out" \
  || fail "dry run with the English templates: $(cat "$scratch/dry-en.out")"
# The check finds nothing amiss in it but the area the sysop is still to choose.
checked=$(cd "$node" && "$prefix/$bindir/zeltrak" -t) && fail "zeltrak -t found no problem"
[ "$checked" = "ZELTRAK.CTL: AREA: missing; the report has nowhere to go" ] \
  || fail "zeltrak -t of the example control file: $checked"
echo "install tree OK"
