#!/usr/bin/env python3
"""Writes a T-Mail log for the tracker benchmark.

    gen_log.py OUT --calls N --size BYTES [--seed S] [--line-end crlf|cr] [--dense]

The sessions (callers, times, repeat calls) depend only on --calls and
--seed; --size only adds lines that are no calls (dialling, busy lines,
failed handshakes, file-transfer lines inside sessions). So two logs with the
same calls and seed but different sizes hold exactly the same calls.
--dense leaves the location and errorlevel lines out of the sessions, so that
a session takes under 480 bytes and 414,910 calls fit into 200 MB.
"""
import argparse
import random

BULLET = "\xfe"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--calls", type=int, required=True)
    ap.add_argument("--size", type=int, required=True)
    ap.add_argument("--seed", type=int, default=1995)
    ap.add_argument("--line-end", choices=["crlf", "cr"], default="crlf")
    ap.add_argument("--dense", action="store_true")
    args = ap.parse_args()
    eol = "\r\n" if args.line_end == "crlf" else "\r"

    rng = random.Random(args.seed)
    systems = ["2:%d/%d%s" % (rng.choice([5020, 5030, 5025, 463, 450, 469, 5010, 5054]),
                              rng.randint(1, 9999),
                              "" if rng.random() < 0.8 else ".%d" % rng.randint(1, 50))
               for _ in range(3000)]
    speeds = ["33600/ARQ/V34/LAPM/V42BIS", "28800/ARQ/V34/LAPM/V42BIS", "31200/ARQ/V34/LAPM/V42BIS",
              "14400/ARQ/V32/LAPM/V42BIS", "19200/ARQ/V32B"]
    files = ["NODEDIFF.A51", "FIDONEWS.F51", "ECHOLIST.ZIP", "NODELIST.Z51", "POINTS24.ZIP"]

    # The sessions: (day, second, address, repeat-of flag), about 140 a day,
    # one in twenty followed by the same system again within minutes.
    sessions = []
    per_day = 140
    while len(sessions) < args.calls:
        day = len(sessions) // per_day
        t = rng.randint(0, 86000)
        addr = rng.choice(systems)
        sessions.append((day, t, addr))
        if rng.random() < 0.05 and len(sessions) < args.calls:
            sessions.append((day, min(t + rng.randint(60, 420), 86390), addr))
    sessions.sort()

    # Filler lines per gap so that the file reaches --size.
    session_rng = random.Random(args.seed + 1)
    filler_rng = random.Random(args.seed + 2)

    def stamp(day, t):
        return "%02d/%02d %02d:%02d:%02d " % (day % 28 + 1, day // 28 % 12 + 1, t // 3600, t // 60 % 60, t % 60)

    def session_lines(day, t, addr):
        r = session_rng
        incoming = r.random() < 0.7
        out = []
        if incoming:
            out.append(stamp(day, t) + "Ring detected")
            out.append(stamp(day, t) + BULLET + "Incoming call: CONNECT " + r.choice(speeds))
        else:
            out.append(stamp(day, t) + "Calling %s, [1] 52-%04d" % (addr, r.randint(0, 9999)))
            out.append(stamp(day, t) + BULLET + "Outgoing call: CONNECT " + r.choice(speeds))
        out.append(stamp(day, t) + "EMSI handshake")
        out.append(stamp(day, t) + addr + "@fidonet, using T-Mail 2609 (2.60.9/DOS), registered")
        out.append(stamp(day, t) + "  Sysop: Somebody Someone")
        if not args.dense:
            out.append(stamp(day, t) + "  Location: Moscow, Russia")
        for _ in range(r.randint(1, 3)):
            out.append(stamp(day, t) + "Receiving %08X.PKT (%d bytes)" % (r.getrandbits(32), r.randint(300, 90000)))
            out.append(stamp(day, t) + "  CPS: %d" % r.randint(1800, 3300))
        end = min(t + r.randint(5, 40), 86399)
        out.append(stamp(day, end) + BULLET + "%s, bytes %d/%d, time 0:00:%02d" % (
            addr.split("@")[0], r.randint(0, 99999), r.randint(0, 9999), end - t))
        if not args.dense:
            out.append(stamp(day, end) + "Exiting with errorlevel 3")
        return out

    def filler(day, t):
        r = filler_rng
        k = r.random()
        s = stamp(day, t)
        if k < 0.35:
            return [s + "Calling 2:5025/2.0, [1] 52-2448", s + "Modem reports: <BUSY>"]
        if k < 0.5:
            return [s + "Ring detected", s + BULLET + "Incoming call: CONNECT 2400/ARQ", s + "Handshake failure."]
        if k < 0.55:
            return [s + "Ring detected", s + BULLET + "Incoming call: CONNECT 14400/ARQ/V32", s + "Human caller."]
        if k < 0.7:
            return [s + "Modem reports: <NO CARRIER>"]
        return [s + "Sending %s (%d bytes)" % (r.choice(files), r.randint(1000, 900000)),
                s + "  CPS: %d" % r.randint(1800, 3300)]

    with open(args.out, "w", encoding="latin-1", newline="") as f:
        written = 0
        body = [session_lines(*s) for s in sessions]
        session_bytes = sum(len(l) + len(eol) for b in body for l in b)
        spare = max(0, args.size - session_bytes)
        gaps = len(sessions) + 1
        per_gap = spare / gaps
        owed = 0.0
        last_day = sessions[-1][0] if sessions else 0
        day_of_gap = [s[0] for s in sessions] + [last_day]
        time_of_gap = [s[1] for s in sessions] + [86399]
        for g in range(gaps):
            owed += per_gap
            chunk = []
            day = day_of_gap[g]
            while owed > 0:
                # Just before the next session, so the log stays in time order.
                lines = filler(day, max(0, time_of_gap[g] - 1))
                for l in lines:
                    chunk.append(l)
                    owed -= len(l) + len(eol)
            if g < len(sessions):
                chunk.extend(body[g])
            text = eol.join(chunk) + eol if chunk else ""
            f.write(text)
            written += len(text)


if __name__ == "__main__":
    main()
