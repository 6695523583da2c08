#!/usr/bin/env bash
# package_install_test.sh DEB LOG
# Run by package_test.sh as root in a throw-away overlay of this system: the
# package installed with dpkg, its maintainer scripts run for real, used as a
# sysop of a binkd node uses it, installed again, purged; first on a machine
# without binkd (no user ftn), then beside binkd's own user ftn.
set -euo pipefail
deb=$1 log=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
export DEBIAN_FRONTEND=noninteractive
as_ftn() { setpriv --reuid=ftn --regid=ftn --init-groups "$@"; }

# An install of an earlier zeltrak in this system would make this an upgrade.
if dpkg -s zeltrak >/dev/null 2>&1; then dpkg --purge zeltrak >/dev/null; fi

no_ftn() {  # a machine without binkd: no user ftn, no spool, no log
  local f
  for f in passwd shadow group gshadow; do sed -i '/^ftn:/d' "/etc/$f"; done
  rm -rf /var/spool/ftn /var/log/binkd
}

install_package() {
  dpkg -i "$deb" </dev/null >/tmp/dpkg.log 2>&1 || { cat /tmp/dpkg.log >&2; fail "dpkg -i"; }
  [ "$(dpkg-query -W -f='${Status}' zeltrak)" = "install ok installed" ] || fail "not installed"
  dpkg-query -W -f='${Conffiles}\n' zeltrak | grep -Eq '^ /etc/zeltrak/zeltrak.ctl [0-9a-f]{32}$' \
    || fail "conffile not registered: $(dpkg-query -W -f='${Conffiles}' zeltrak)"
  getent passwd ftn >/dev/null || fail "no user ftn after the install"
  [ "$(stat -c '%U:%G %a' /var/lib/zeltrak)" = "ftn:$(id -gn ftn) 750" ] \
    || fail "state directory: $(stat -c '%U:%G %a' /var/lib/zeltrak)"
  # Shipped disabled.
  if ls /etc/systemd/system/*.wants/zeltrak.* 2>/dev/null; then fail "a unit was enabled"; fi
}

# The node as binkd leaves it: its log in a 0750 ftn:adm directory, the bases
# in the spool; the sysop chooses a JAM area in the conffile.
run_as_the_service() {
  mkdir -p /var/log/binkd
  chown ftn:adm /var/log/binkd
  chmod 0750 /var/log/binkd
  # As logrotate leaves it: last week's part in binkd.1.
  local half=$(( $(wc -l <"$log") / 2 ))
  head -n "$half" "$log" >/tmp/binkd.1
  tail -n +"$((half + 1))" "$log" >/tmp/binkd
  install -o ftn -g adm -m 0640 /tmp/binkd.1 /var/log/binkd/binkd.1
  install -o ftn -g adm -m 0640 /tmp/binkd /var/log/binkd/binkd
  as_ftn mkdir -p /var/spool/ftn/jam
  as_ftn zeltrak-dump --create J/var/spool/ftn/jam/VEXNODES >/dev/null
  sed -i -e 's|^; *AREA  *JAM |AREA       JAM |' /etc/zeltrak/zeltrak.ctl
  # What the unit starts, as its user, in its working directory, with its umask.
  (cd /var/lib/zeltrak && umask 0027 &&
   as_ftn /usr/bin/zeltrak --quiet -c /etc/zeltrak/zeltrak.ctl >/tmp/run.out 2>/tmp/run.err) \
    || fail "the service's run: status $?: $(cat /tmp/run.err)"
  [ ! -s /tmp/run.out ] && [ ! -s /tmp/run.err ] || fail "quiet run printed: $(cat /tmp/run.out /tmp/run.err)"
  as_ftn zeltrak-dump J/var/spool/ftn/jam/VEXNODES | grep -q 'badasses list' || fail "no report posted"
  grep -q '^covered ' /var/lib/zeltrak/state || fail "no state written: $(cat /var/lib/zeltrak/state 2>&1)"
  # The next day's run, with no call since: nothing posted, nothing said.
  (cd /var/lib/zeltrak && umask 0027 &&
   as_ftn /usr/bin/zeltrak --quiet -c /etc/zeltrak/zeltrak.ctl >/tmp/run.out 2>/tmp/run.err) \
    || fail "the second run: status $?: $(cat /tmp/run.err)"
  [ ! -s /tmp/run.out ] && [ ! -s /tmp/run.err ] || fail "second quiet run printed: $(cat /tmp/run.out /tmp/run.err)"
  [ "$(as_ftn zeltrak-dump J/var/spool/ftn/jam/VEXNODES | grep -c 'badasses list')" = 1 ] \
    || fail "the second run posted again"
  # Nobody else may read binkd's log: the user is what makes the run work.
  if setpriv --reuid=nobody --regid=nogroup --clear-groups cat /var/log/binkd/binkd >/dev/null 2>&1; then
    fail "binkd's log is readable to nobody: the test does not show what the user is for"
  fi
}

# --- a machine without binkd ---
no_ftn
install_package
entry=$(getent passwd ftn)
uid=$(echo "$entry" | cut -d: -f3)
[ "$uid" -ge 100 ] && [ "$uid" -le 999 ] || fail "ftn made outside the system range: $entry"
[ "$(echo "$entry" | cut -d: -f6)" = /var/spool/ftn ] || fail "ftn's home: $entry"
[ "$(stat -c %U /var/spool/ftn)" = ftn ] || fail "the spool is not ftn's"
if command -v systemd-analyze >/dev/null; then
  systemd-analyze verify zeltrak.timer zeltrak.service >/tmp/verify.log 2>&1 \
    || fail "systemd-analyze verify of the installed units: $(cat /tmp/verify.log)"
fi
run_as_the_service
# Installed again: the sysop's conffile stays as edited, the user as it was.
install_package
grep -q '^AREA       JAM ' /etc/zeltrak/zeltrak.ctl || fail "the edited conffile was replaced"
[ "$(getent passwd ftn)" = "$entry" ] || fail "ftn changed: $(getent passwd ftn)"
dpkg --purge zeltrak >/tmp/purge.log 2>&1 || { cat /tmp/purge.log >&2; fail "dpkg --purge"; }
for gone in /etc/zeltrak /var/lib/zeltrak /usr/bin/zeltrak /usr/lib/systemd/system/zeltrak.service; do
  [ ! -e "$gone" ] || fail "$gone left after the purge"
done
[ "$(getent passwd ftn)" = "$entry" ] || fail "the purge removed or changed ftn"
ls /var/spool/ftn/jam | grep -qix vexnodes.jhr || fail "the purge touched the spool"
echo "without binkd: ftn made as system user $uid, report posted as the service, purged clean"

# --- beside binkd's user ftn, outside the system range as Debian's binkd makes it ---
no_ftn
groupadd -g 64000 ftn
useradd -u 64000 -g ftn -d /var/spool/ftn -m -s /bin/sh ftn 2>/dev/null  # it warns of the range
entry=$(getent passwd ftn)
install_package
[ "$(getent passwd ftn)" = "$entry" ] || fail "binkd's ftn was changed: $(getent passwd ftn)"
run_as_the_service
dpkg --purge zeltrak >/tmp/purge.log 2>&1 || { cat /tmp/purge.log >&2; fail "dpkg --purge"; }
echo "beside binkd's ftn (uid 64000): installed without touching it, report posted, purged"
