#!/usr/bin/env bash
# package_test.sh BUILD VERSION HARDENED
# The Debian package made by cpack from the built tree: its metadata and
# contents, lintian's verdict, the hardening of its programs, its conffile and
# systemd units as systemd reads them, then unpacked into a scratch root and
# its programs run from there as the unit runs them; where the test may mount,
# installed, used and purged for real in a throw-away copy of this system.
# HARDENED is 1 for an optimised build with the hardening flags (the release
# build); a sanitizer or Debug build skips lintian and the hardening checks.
set -euo pipefail
build=$1 version=$2 hardened=$3
here=$(cd "$(dirname "$0")" && pwd)
source_tree=$(dirname "$here")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zeltrak-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
note() { echo "package test: $*"; }

unitdir=usr/lib/systemd/system
conffile=etc/zeltrak/zeltrak.ctl
exec_start='ExecStart=/usr/bin/zeltrak --quiet -c /etc/zeltrak/zeltrak.ctl'
sample_log=$source_tree/examples/binkd/binkd.log  # 4 vexnodes, by real binkd

(cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out") \
  >"$scratch/cpack.log" 2>&1 || { cat "$scratch/cpack.log" >&2; fail "cpack"; }
deb=$(find "$scratch/out" -maxdepth 1 -name '*.deb')
[ "$(echo "$deb" | wc -l)" -eq 1 ] && [ -n "$deb" ] || fail "expected one .deb, got: $deb"
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "zeltrak_${version}_${arch}.deb" ] || fail "file name $(basename "$deb")"

# --- metadata ---
info=$(dpkg-deb -I "$deb")
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = zeltrak ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Section)" = net ] || fail "Section: $(field Section)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
long=$(field Description | awk 'length > 80')
[ -z "$long" ] || fail "description lines over 80 columns: $long"
# dpkg-shlibdeps found the C and C++ run-time libraries the programs link;
# the maintainer scripts need adduser.
depends=$(field Depends)
for dep in libc6 libstdc++6 adduser; do
  echo "$depends" | grep -q "\b$dep\b" || fail "Depends lacks $dep: $depends"
done
# The changelog kept in the repository is the package's, at this version.
if command -v dpkg-parsechangelog >/dev/null; then
  logged=$(dpkg-parsechangelog -l "$here/debian/changelog" -S Version)
  [ "$logged" = "$version" ] || fail "packaging/debian/changelog is at $logged, the project at $version"
fi

# --- contents: exactly these files ---
want=$(sort <<EOF
$conffile
$unitdir/zeltrak.service
$unitdir/zeltrak.timer
usr/bin/zeltrak
usr/bin/zeltrak-dump
usr/share/doc/zeltrak/README.md
usr/share/doc/zeltrak/changelog.gz
usr/share/doc/zeltrak/copyright
usr/share/doc/zeltrak/examples/ZELTRAK.CTL
usr/share/doc/zeltrak/examples/report-en-none.txt
usr/share/doc/zeltrak/examples/report-en.txt
usr/share/doc/zeltrak/examples/zeltrak.crontab
usr/share/doc/zeltrak/examples/zeltrak.service
usr/share/doc/zeltrak/examples/zeltrak.timer
usr/share/man/man1/zeltrak-dump.1.gz
usr/share/man/man1/zeltrak.1.gz
usr/share/man/man5/zeltrak.ctl.5.gz
EOF
)
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | sort)
[ "$files" = "$want" ] || fail "packaged files differ: $(diff <(echo "$want") <(echo "$files") || true)"

control=$scratch/control
dpkg-deb -e "$deb" "$control"
[ "$(cat "$control/conffiles")" = "/$conffile" ] || fail "conffiles: $(cat "$control/conffiles")"
for script in postinst prerm postrm; do
  [ -x "$control/$script" ] || fail "no executable $script"
  sh -n "$control/$script" || fail "$script: not a valid shell script"
done
# Shipped disabled: nothing enables the timer, and no enabling link is packaged.
if grep -Eq '(systemctl|deb-systemd-helper)[^#]* enable' "$control"/post* "$control/prerm"; then
  fail "a maintainer script enables a unit"
fi

root=$scratch/root
dpkg -x "$deb" "$root"

# The conffile: the example control file, with Debian's binkd paths, a state
# file in the state directory, and no area until the sysop chooses one.
cmp -s "$root/$conffile" "$root/usr/share/doc/zeltrak/examples/ZELTRAK.CTL" \
  || fail "the conffile is not the example control file"
keys() { grep -E "^[[:space:]]*$1[[:space:]]" "$root/$conffile" | awk '{print $2}' | paste -sd' '; }
[ "$(keys LOGFORMAT)" = BINKD ] || fail "conffile LOGFORMAT: $(keys LOGFORMAT)"
[ "$(keys ANALYZELOG)" = "/var/log/binkd/binkd.1 /var/log/binkd/binkd" ] \
  || fail "conffile logs: $(keys ANALYZELOG)"
case "$(keys STATEFILE)" in /var/lib/zeltrak/*) ;; *) fail "conffile STATEFILE: $(keys STATEFILE)" ;; esac
[ -z "$(keys AREA)" ] || fail "the conffile chooses an area: $(keys AREA)"
grep -Eq '^; *AREA +JAM ' "$root/$conffile" || fail "the conffile offers no JAM area to choose"
if grep -Eq '/var/spool/fido|binkd\.log|fido\b' "$root/$conffile"; then fail "conffile paths are not Debian's"; fi

# The units, packaged in systemd's folder: the service as the sysop runs it.
service=$root/$unitdir/zeltrak.service
for line in "$exec_start" User=ftn Group=ftn StateDirectory=zeltrak ReadWritePaths=/var/spool/ftn/ \
            ProtectSystem=strict Type=oneshot; do
  grep -qx "$line" "$service" || fail "the packaged service lacks $line"
done
cmp -s "$service" "$root/usr/share/doc/zeltrak/examples/zeltrak.service" \
  || fail "the example service is not the packaged one"
cmp -s "$root/$unitdir/zeltrak.timer" "$root/usr/share/doc/zeltrak/examples/zeltrak.timer" \
  || fail "the example timer is not the packaged one"
grep -qx 'OnCalendar=\*-\*-\* 23:55:00' "$root/$unitdir/zeltrak.timer" || fail "timer time"
grep -q '^55 23 \* \* \* .*cd /var/lib/zeltrak && /usr/bin/zeltrak --quiet -c /etc/zeltrak/zeltrak.ctl$' \
  "$root/usr/share/doc/zeltrak/examples/zeltrak.crontab" || fail "the crontab line is not the service's run"

if command -v systemd-analyze >/dev/null; then
  # As systemd reads them, the program the service starts taken from the
  # unpacked root (it is not installed here) and the pages from there too.
  verify=$scratch/verify
  mkdir "$verify"
  sed "s|^ExecStart=/usr/bin/|ExecStart=$root/usr/bin/|" "$service" >"$verify/zeltrak.service"
  cp "$root/$unitdir/zeltrak.timer" "$verify/"
  (cd "$verify" && MANPATH="$root/usr/share/man" systemd-analyze verify ./zeltrak.timer ./zeltrak.service) \
    >"$scratch/verify.log" 2>&1 || fail "systemd-analyze verify: $(cat "$scratch/verify.log")"
  # Exposure of the packaged service (Debian's binkd unit rates 1.8).
  systemd-analyze security --offline=true "$service" >"$scratch/security.log" 2>&1 || true
  exposure=$(sed -n 's/.*Overall exposure level for zeltrak.service: \([0-9.]*\).*/\1/p' "$scratch/security.log")
  [ -n "$exposure" ] || fail "systemd-analyze security: $(cat "$scratch/security.log")"
  awk -v e="$exposure" 'BEGIN { exit !(e <= 1.5) }' \
    || fail "exposure $exposure above 1.5: $(grep '✗' "$scratch/security.log")"
  note "systemd-analyze security --offline=true: exposure $exposure"
else
  note "systemd-analyze not installed: units not verified"
fi

# --- the programs: hardened, stripped, lintian-clean ---
if [ "$hardened" = 1 ]; then
  for program in zeltrak zeltrak-dump; do
    elf=$root/usr/bin/$program
    readelf -h "$elf" | grep -Eq 'Type: +DYN' || fail "$program is not position-independent: $(readelf -h "$elf" | grep Type)"
    readelf -d "$elf" | grep -Eq '\(FLAGS_1\).*PIE' || fail "$program lacks the PIE flag"
    readelf -d "$elf" | grep -Eq '\(FLAGS\).*BIND_NOW|\(BIND_NOW\)' || fail "$program is not bound at start (BIND_NOW)"
    readelf -lW "$elf" | grep -q GNU_RELRO || fail "$program has no RELRO segment"
    syms=$(readelf --dyn-syms -W "$elf")
    echo "$syms" | grep -q '__stack_chk_fail' || fail "$program has no stack protector"
    echo "$syms" | grep -Eq ' __[a-z_]+_chk(@|$)' || fail "$program calls no fortified function"
    sections=$(readelf -SW "$elf")
    if echo "$sections" | grep -Eq ' \.(symtab|comment|debug_[a-z]+) '; then
      fail "$program is not stripped: $(echo "$sections" | grep -Eo ' \.(symtab|comment|debug_[a-z]+) ' | paste -sd,)"
    fi
  done
  if command -v lintian >/dev/null; then
    # Exit 1: a tag at or above --fail-on; anything higher: lintian itself failed.
    status=0
    lintian --pedantic -I --fail-on error,warning "$deb" >"$scratch/lintian.log" 2>&1 || status=$?
    tags=$(grep -E '^[A-Z]: ' "$scratch/lintian.log" || true)
    note "lintian --pedantic -I: ${tags:-no tags}"
    [ "$status" -le 1 ] || fail "lintian did not run (status $status): $(cat "$scratch/lintian.log")"
    if [ "$status" -ne 0 ] || echo "$tags" | grep -Eq '^[EW]: |hardening-'; then fail "lintian: $tags"; fi
  else
    note "lintian not installed: its checks skipped"
  fi
else
  note "not a hardened release build: lintian and the hardening checks skipped"
fi

# --- the unpacked programs, run as a sysop runs them ---
out=$("$root/usr/bin/zeltrak" --version)
[ "$out" = "zeltrak $version" ] || fail "installed zeltrak --version said: $out"
"$root/usr/bin/zeltrak-dump" --help | grep -q '^usage: zeltrak-dump' || fail "installed zeltrak-dump --help"
for page in man1/zeltrak.1 man1/zeltrak-dump.1 man5/zeltrak.ctl.5; do
  gzip -t "$root/usr/share/man/$page.gz" || fail "$page.gz is not gzip"
done
zcat "$root/usr/share/man/man1/zeltrak.1.gz" | grep -q '/usr/share/doc/zeltrak/examples/' \
  || fail "the packaged zeltrak(1) does not name /usr/share/doc/zeltrak/examples/"
cmp -s <(zcat "$root/usr/share/doc/zeltrak/changelog.gz") "$here/debian/changelog" \
  || fail "changelog.gz is not packaging/debian/changelog"

# The conffile as a sysop completes it: one area chosen, binkd's rotated and
# current logs read, a state file of the run's own.
# node_ctl <area line> <directory key> <directory> <state file>
node_ctl() {
  sed -e "s|^; *AREA  *$1 |AREA       $1 |" -e "s|^\($2 *\).*|\1$3|" \
      -e "s|^\(ANALYZELOG *\)/var/log/binkd/|\1$node/|" -e "s|^\(STATEFILE *\).*|\1$4|" \
      "$root/$conffile"
}
node=$scratch/node
mkdir -p "$node/state" "$node/jam" "$node/squish" "$node/hudson"
# The sample log split in two, as logrotate leaves it: a week's in binkd.1.
half=$(( $(wc -l <"$sample_log") / 2 ))
head -n "$half" "$sample_log" >"$node/binkd.1"
tail -n +"$((half + 1))" "$sample_log" >"$node/binkd"
node_ctl JAM JAMPATH "$node/jam" "$node/dry.state" >"$node/jam.ctl"
(cd "$node/state" && "$root/usr/bin/zeltrak" --dry-run -c "$node/jam.ctl" >"$scratch/dry.out") \
  || fail "dry run of the conffile: status $?"
grep -q '4 vexnodes tracked' "$scratch/dry.out" || fail "dry run: $(cat "$scratch/dry.out")"
if grep -q 'not found' "$scratch/dry.out"; then fail "dry run: $(cat "$scratch/dry.out")"; fi
[ ! -e "$node/dry.state" ] || fail "the dry run wrote its state file"

# Each format posted into the way the service runs it (quiet, in the state
# directory, with -c); the release build's programs under strace, where it is
# installed: every system call must be one the unit's filter lets through, or
# systemd kills the run. (A sanitizer's run-time makes calls of its own, and
# cannot run under ptrace.)
allowed=""
if [ "$hardened" = 1 ] && command -v strace >/dev/null && command -v systemd-analyze >/dev/null; then
  expand() {  # the system calls of filter groups, nested groups expanded
    local item
    for item in $(systemd-analyze syscall-filter "$@" | grep -Ev '^[[:space:]]*(#|$)' | grep -v '^@'); do
      case $item in @*) expand "$item" ;; *) echo "$item" ;; esac
    done
  }
  filters=$(sed -n 's/^SystemCallFilter=//p' "$service")
  allow_groups=$(echo "$filters" | grep -v '^~' | paste -sd' ')
  deny_groups=$(echo "$filters" | sed -n 's/^~//p' | paste -sd' ')
  # shellcheck disable=SC2086
  allowed=$(comm -23 <(expand $allow_groups | sort -u) <(expand $deny_groups | sort -u))
  [ -n "$allowed" ] || fail "no system call allowed by: $filters"
fi
post() {  # post <type> <directory key> <area> <directory>
  node_ctl "$1" "$2" "$4" "$node/$1.state" >"$node/$1.ctl"
  local run=("$root/usr/bin/zeltrak" --quiet -c "$node/$1.ctl")
  if [ -n "$allowed" ]; then run=(strace -f -qq -o "$scratch/$1.strace" "${run[@]}"); fi
  (cd "$node/state" && umask 0027 && "${run[@]}" >"$scratch/$1.out" 2>"$scratch/$1.err") \
    || fail "$1 run: status $?: $(cat "$scratch/$1.err")"
  [ ! -s "$scratch/$1.out" ] && [ ! -s "$scratch/$1.err" ] \
    || fail "$1 quiet run printed: $(cat "$scratch/$1.out" "$scratch/$1.err")"
  "$root/usr/bin/zeltrak-dump" "$3" | grep -q 'automatic vexnode tracker -> all: badasses list' \
    || fail "$1: no report in $3"
  grep -q '^covered 20[0-9][0-9]-12-25 ' "$node/$1.state" || fail "$1: state file: $(cat "$node/$1.state")"
  if [ -n "$allowed" ]; then
    used=$(sed -n 's/^[0-9][0-9]* *\([a-z0-9_]*\)(.*/\1/p' "$scratch/$1.strace" | sort -u)
    [ -n "$used" ] || fail "$1: strace saw no system call"
    denied=$(comm -23 <(echo "$used") <(echo "$allowed"))
    [ -z "$denied" ] || fail "$1 run makes system calls the unit forbids: $denied"
  fi
}
"$root/usr/bin/zeltrak-dump" --create "J$node/jam/VEXNODES" >/dev/null
"$root/usr/bin/zeltrak-dump" --create "S$node/squish/VEXNODES" >/dev/null
post JAM JAMPATH "J$node/jam/VEXNODES" "$node/jam"
post SQU SQUPATH "S$node/squish/VEXNODES" "$node/squish"
post HMB HMBPATH "H005$node/hudson/" "$node/hudson"
[ -n "$allowed" ] && note "every system call of the three posting runs passes the unit's filter"

# --- installed for real, in a throw-away overlay of this system ---
# As root, in a mount namespace of its own: every write lands in the overlay's
# upper layer, which goes with the scratch directory.
if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null && command -v chroot >/dev/null &&
   unshare -m true 2>/dev/null; then
  cp "$here/package_install_test.sh" "$deb" "$sample_log" "$scratch/"
  mkdir -p "$scratch/ovl/upper" "$scratch/ovl/work" "$scratch/ovl/merged"
  if unshare -m --propagation private sh -c '
      set -e
      o=$1
      mount -t overlay overlay -o "lowerdir=/,upperdir=$o/upper,workdir=$o/work" "$o/merged" 2>/dev/null || exit 77
      mount --rbind /dev "$o/merged/dev"
      mount -t proc proc "$o/merged/proc"
      mkdir -p "$o/merged/zeltrak-test"
      mount --bind "$2" "$o/merged/zeltrak-test"
      exec chroot "$o/merged" /bin/bash /zeltrak-test/package_install_test.sh \
        "/zeltrak-test/$(basename "$3")" /zeltrak-test/binkd.log' \
      sh "$scratch/ovl" "$scratch" "$deb" >"$scratch/install.log" 2>&1; then
    sed 's/^/  /' "$scratch/install.log"
  else
    status=$?
    if [ "$status" -eq 77 ]; then
      note "no overlay mount here: the real install skipped"
    else
      cat "$scratch/install.log" >&2
      fail "installing the package: status $status"
    fi
  fi
else
  note "not root or no mount namespace: the real install skipped"
fi

echo "package OK: $(basename "$deb")"
echo "$info" | sed -n '/Package:/,$p'
