#!/usr/bin/env bash
# Makes examples/binkd/binkd.log with real binkd (Debian's package): a node,
# 2:5020/9999, serves on a loopback port and calls its hub once; other nodes
# poll it, two of them at the same time, one three times within seconds and one
# twice; a caller connects and says nothing. Every binkd is started with its own
# configuration under a scratch directory and stopped by its pid.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
binkd=${BINKD:-/usr/sbin/binkd}
work=$(mktemp -d "${TMPDIR:-/tmp}/zeltrak-binkd-demo.XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
node_port=$(free_port)
hub_port=$(free_port)

config() {  # config NAME ADDRESS PORTS EXTRA
  local d="$work/$1"
  mkdir -p "$d/in" "$d/tin" "$d/out"
  cat >"$d/binkd.cfg" <<CFG
domain fidonet $d/out 2
address $2@fidonet
sysname "$1"
location "Moscow, Russia"
sysop "Sysop of $1"
nodeinfo 115200,TCP,BINKP
$3
log $d/binkd.log
loglevel 4
conlog 0
pid-file $d/binkd.pid
inbound $d/in
inbound-nonsecure $d/in
temp-inbound $d/tin
$4
CFG
}
config node 2:5020/9999 "iport $node_port
oport $hub_port" "node 2:5020/1@fidonet 127.0.0.1:$hub_port -"
config hub 2:5020/1 "iport $hub_port" ""
for p in eager:2:5020/1042 twice:2:463/68.1 once:2:5030/77 other:2:450/1024; do
  config "${p%%:*}" "${p#*:}" "oport $node_port" "node 2:5020/9999@fidonet 127.0.0.1:$node_port -"
done
# Mail waiting for the node in two of the pollers' outbounds (net 5020 = 139c, node 9999 = 270f).
head -c 3000 /dev/urandom >"$work/eager/out/139c270f.out"
head -c 12000 /dev/urandom >"$work/other/out/139c270f.out"

wait_log() {  # wait_log FILE TEXT COUNT
  for _ in $(seq 200); do
    [ "$(grep -c "$2" "$1" 2>/dev/null || true)" -ge "$3" ] && return 0
    sleep 0.05
  done
  echo "timed out waiting for '$2' in $1" >&2
  exit 1
}
poll() { timeout 20 "$binkd" -p -P 2:5020/9999 "$work/$1/binkd.cfg" >/dev/null 2>&1; }

"$binkd" -s "$work/hub/binkd.cfg" >/dev/null 2>&1 & pids+=($!)
wait_log "$work/hub/binkd.log" "listen on" 1
# The node serves and calls its hub once.
"$binkd" -P 2:5020/1 "$work/node/binkd.cfg" >/dev/null 2>&1 & node=$!; pids+=($node)
wait_log "$work/node/binkd.log" "listen on" 1
wait_log "$work/node/binkd.log" "done (to" 1

poll once
sleep 1.2
poll eager & a=$!; poll other & b=$!; wait "$a" "$b"   # two sessions at once: their lines interleave
sleep 1.1
poll twice
sleep 1.3
poll eager
exec 3<>"/dev/tcp/127.0.0.1/$node_port"; sleep 0.3; exec 3>&-   # a caller that says nothing
sleep 1.1
poll eager
poll twice
wait_log "$work/node/binkd.log" "done (from" 7
sleep 0.3
kill "$node"; wait "$node" 2>/dev/null || true
cp "$work/node/binkd.log" "$here/binkd.log"
echo "wrote $here/binkd.log"
