#!/usr/bin/env python3
"""Writes a binkd log for the tracker benchmark.

    gen_binkd_log.py OUT --calls N --size BYTES [--seed S]

N incoming sessions whose remote presents an address (the calls; one in twenty
followed by the same system again within minutes), and, up to BYTES, sessions
that are no calls: outgoing polls, incoming connections that fail before any
address, the server's own lines. Up to four sessions run at once and their
lines interleave, as binkd's processes write them; process numbers wrap at
32768, so numbers are reused.
"""
import argparse
import datetime
import heapq
import random

MONTHS = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec".split()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--calls", type=int, required=True)
    ap.add_argument("--size", type=int, required=True)
    ap.add_argument("--seed", type=int, default=2026)
    args = ap.parse_args()

    rng = random.Random(args.seed)
    systems = ["2:%d/%d%s" % (rng.choice([5020, 5030, 5025, 463, 450, 469, 5010, 5054]),
                              rng.randint(1, 9999),
                              "" if rng.random() < 0.8 else ".%d" % rng.randint(1, 50))
               for _ in range(3000)]
    hubs = ["2:5020/%d" % n for n in (1, 52, 128, 545)]

    # Call starts in seconds from the first day, about 300 calls a day.
    starts = []
    t = 0
    while len(starts) < args.calls:
        t += rng.randint(1, 575)
        addr = rng.choice(systems)
        starts.append((t, addr))
        if rng.random() < 0.05 and len(starts) < args.calls:
            starts.append((t + rng.randint(60, 420), addr))
    starts.sort()

    srng = random.Random(args.seed + 1)
    frng = random.Random(args.seed + 2)
    base = datetime.date(2026, 1, 1)
    day_text = {}

    def stamp(sec):
        day = sec // 86400
        if day not in day_text:
            d = base + datetime.timedelta(days=day)
            day_text[day] = "%02d %s " % (d.day, MONTHS[d.month - 1])
        s = sec % 86400
        return day_text[day] + "%02d:%02d:%02d" % (s // 3600, s // 60 % 60, s % 60)

    server = 1200
    pid = [server]

    def next_pid():
        pid[0] = pid[0] + srng.randint(1, 7)
        if pid[0] >= 32768:
            pid[0] = 300 + pid[0] % 32768
        return pid[0]

    def files(r, addr, inbound):
        out = []
        for _ in range(r.randint(0, 3)):
            name = "%08x.%s" % (r.getrandbits(32), r.choice(["pkt", "su0", "mo1", "tic"]))
            size = r.randint(200, 400000)
            if inbound:
                out.append(("-", "receiving %s (%d byte(s), off 0)" % (name, size)))
                out.append(("+", "rcvd: %s (%d, %d.00 CPS, %s@fidonet)" % (name, size, r.randint(900, 90000), addr)))
            else:
                out.append(("-", "sending /var/spool/ftn/outb/%s as %s (%d)" % (name, name, size)))
                out.append(("+", "sent: /var/spool/ftn/outb/%s (%d, %d.00 CPS, %s@fidonet)" % (name, size, r.randint(900, 90000), addr)))
        return out

    def incoming(addr, r):
        ip = "%d.%d.%d.%d" % (r.randint(1, 223), r.randint(0, 255), r.randint(0, 255), r.randint(1, 254))
        lines = [(" ", "incoming session with %s [%s]" % ("host-%d.example.net" % r.randint(1, 999), ip)),
                 ("-", "SYS Station %s" % addr), ("-", "ZYZ Some Sysop"), ("-", "LOC Moscow, Russia"),
                 ("-", "NDL 115200,TCP,BINKP"), ("-", "TIME Fri, 25 Dec 2026 04:01:30 +0300"),
                 ("-", "VER binkd/1.1a-115/Linux binkp/1.1"), ("+", "addr: %s@fidonet" % addr)]
        if r.random() < 0.3:
            lines.append(("+", "addr: %s.1@fidonet" % addr.split(".")[0]))
        lines += [("-", "OPT NDA EXTCMD CRYPT GZ"), ("+", "Remote supports EXTCMD mode")]
        got = files(r, addr, True)
        lines += got
        ok = "OK" if r.random() < 0.95 else "failed"
        lines.append(("+", "done (from %s@fidonet, %s, S/R: 0/%d (0/%d bytes))" % (addr, ok, len(got) // 2, 1000 * len(got))))
        lines.append((" ", "session closed, quitting..."))
        return lines

    def outgoing(r):
        hub = r.choice(hubs)
        lines = [("+", "call to %s@fidonet" % hub), (" ", "trying f1.n5020.z2.binkp.net [185.22.1.%d]..." % r.randint(1, 254)),
                 (" ", "connected"), ("+", "outgoing session with f1.n5020.z2.binkp.net:24554"),
                 ("-", "SYS Hub %s" % hub), ("-", "VER binkd/1.1a-115/Linux binkp/1.1"),
                 ("+", "addr: %s@fidonet" % hub), ("+", "Remote supports EXTCMD mode")]
        lines += files(r, hub, r.random() < 0.5)
        lines.append(("+", "done (to %s@fidonet, OK, S/R: 0/0 (0/0 bytes))" % hub))
        lines.append((" ", "session closed, quitting..."))
        return lines

    def failed(r):
        return [(" ", "incoming session with scanner-%d.example.com [%d.%d.%d.%d]" % (
                    r.randint(1, 999), r.randint(1, 223), r.randint(0, 255), r.randint(0, 255), r.randint(1, 254))),
                ("?", "recv: connection closed by foreign host"),
                ("+", "done (?, failed, S/R: 0/0 (0/0 bytes))"), (" ", "session closed, quitting...")]

    out = open(args.out, "w", encoding="latin-1", newline="")
    written = [0]
    heap = []  # (time of the next line, sequence, session number, lines, index)
    seq = [0]

    def emit(sec, mark, num, text):
        line = "%s %s [%d] %s\n" % (mark, stamp(sec), num, text)
        out.write(line)
        written[0] += len(line)

    def start(sec, lines, r, with_server=True):
        num = next_pid()
        if with_server:
            emit(sec, "-", server, "incoming from %d.%d.%d.%d (%d)" % (
                r.randint(1, 223), r.randint(0, 255), r.randint(0, 255), r.randint(1, 254), r.randint(1024, 65535)))
        heapq.heappush(heap, (sec, seq[0], num, lines, 0))
        seq[0] += 1
        # The bytes it will write: its lines, binkd's rc line, the server's line.
        return sum(len(text) + 22 + len(str(num)) for _, text in lines) + 30 + 55 * with_server

    def run_until(sec):
        while heap and heap[0][0] <= sec:
            t0, s, num, lines, i = heapq.heappop(heap)
            mark, text = lines[i]
            emit(t0, mark, num, text)
            if i + 1 < len(lines):
                heapq.heappush(heap, (t0 + frng.randint(0, 2), s, num, lines, i + 1))
            else:
                emit(t0, " ", server, "rc(%d)=0" % num)

    out.write("\n")
    emit(0, " ", server, "BEGIN, binkd/1.1a-115/Linux /etc/binkd/binkd.cfg")
    emit(0, "-", server, "servmgr listen on *:24554")
    # Sessions that are no calls fill the gaps evenly up to --size.
    sample = random.Random(1)
    avg_call = sum(sum(len(text) + 27 for _, text in incoming(a, sample)) + 85
                   for a in systems[:200]) / 200
    spare = max(0, args.size - avg_call * len(starts))
    per_gap = spare / (len(starts) + 1)
    owed = 0.0
    prev = 0
    for t, addr in starts + [(None, None)]:
        owed += per_gap
        end = t if t is not None else prev + 3600
        at = prev
        while owed > 0:
            at = frng.randint(at, max(at, end - 1))
            run_until(at)
            k = frng.random()
            owed -= start(at, outgoing(frng) if k < 0.6 else failed(frng), frng, with_server=k >= 0.6)
        if t is None:
            break
        run_until(t)
        start(t, incoming(addr, srng), srng)
        prev = t
    run_until(float("inf"))
    out.close()


if __name__ == "__main__":
    main()
