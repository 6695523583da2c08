#!/usr/bin/env python3
"""Times zeltrak against a floor on generated mailer logs and reports peak
resident memory.

    bench/tracker/run_bench.py [--runs N] [--binary PATH] [--only NAME,...]

Logs go to bench/out/tracker/ (made once, then reused), each with the program
it is measured against:
  calls-10m         T-Mail, 8000 calls, 10 MB                 grep -c ', using '
  calls-200m        the same 8000 calls, 200 MB               grep -c ', using '
  none-32m          T-Mail, no call at all, 32 MB             grep -c ', using '
  full-32m          T-Mail, 65,535 calls, 32 MB               grep -c ', using '
  dense-200m        T-Mail, 414,910 calls in 200 MB           wc -l
  binkd-10m         binkd, 8000 calls, 10 MB                  LC_ALL=C grep -c 'done (from'
  binkd-200m        binkd, 8000 calls, 200 MB                 LC_ALL=C grep -c 'done (from'
  binkd-dense-200m  binkd, 60,000 calls in 200 MB             LC_ALL=C grep -c 'done (from'
  gzip-200m         calls-200m gzipped (gzip -6)              gzip -dc LOG >/dev/null
  state-200m        calls-200m with a STATEFILE that covers   zeltrak on it without STATEFILE
                    every call (nothing posted)
Each program runs warm in the page cache, N times; the figures are medians of
the wall time and of the peak resident set size (GNU time's %M) of each run.
Every zeltrak run posts its report into a Hudson base beside the log, unless
--no-report is given.
grep writes to a pipe: with its output on /dev/null GNU grep stops at the
first match.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
OUT = os.path.join(ROOT, "bench", "out", "tracker")

GREP_USING = ["grep", "-c", ", using "]
GREP_DONE = ["grep", "-c", "done (from"]
WC = ["wc", "-l"]
# name, generator, its arguments, LOGFORMAT, the floor
LOGS = [
    ("calls-10m", "gen_log.py", ["--calls", "8000", "--size", "10000000"], "TMAIL", GREP_USING),
    ("calls-200m", "gen_log.py", ["--calls", "8000", "--size", "200000000"], "TMAIL", GREP_USING),
    ("none-32m", "gen_log.py", ["--calls", "0", "--size", "32000000"], "TMAIL", GREP_USING),
    ("full-32m", "gen_log.py", ["--calls", "65535", "--size", "32000000"], "TMAIL", GREP_USING),
    ("dense-200m", "gen_log.py", ["--calls", "414910", "--size", "200000000", "--dense"], "TMAIL",
     WC),
    ("binkd-10m", "gen_binkd_log.py", ["--calls", "8000", "--size", "10000000"], "BINKD",
     GREP_DONE),
    ("binkd-200m", "gen_binkd_log.py", ["--calls", "8000", "--size", "200000000"], "BINKD",
     GREP_DONE),
    ("binkd-dense-200m", "gen_binkd_log.py", ["--calls", "60000", "--size", "200000000"], "BINKD",
     GREP_DONE),
    ("gzip-200m", "gzip", ["calls-200m"], "TMAIL", "GUNZIP"),
    ("state-200m", "state", ["calls-200m"], "TMAIL", "NOSTATE"),
]


def build():
    build_dir = os.path.join(ROOT, "build-bench-tracker")
    subprocess.run(["cmake", "-S", ROOT, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "-j2", "--target", "zeltrak"], check=True,
                   stdout=subprocess.DEVNULL)
    return os.path.join(build_dir, "tracker", "zeltrak")


def ensure_log(name, generator, gen_args):
    if generator == "state":
        return ensure_log(gen_args[0], *[l for l in LOGS if l[0] == gen_args[0]][0][1:3])
    if generator == "gzip":
        plain = ensure_log(gen_args[0], *[l for l in LOGS if l[0] == gen_args[0]][0][1:3])
        path = os.path.join(OUT, name + ".log.gz")
        if not os.path.exists(path):
            print("generating", path, file=sys.stderr)
            with open(path, "wb") as f:
                subprocess.run(["gzip", "-6", "-n", "-c", plain], stdout=f, check=True)
        return path
    path = os.path.join(OUT, name + ".log")
    if not os.path.exists(path):
        print("generating", path, file=sys.stderr)
        subprocess.run([sys.executable, os.path.join(HERE, generator), path] + gen_args, check=True)
    return path


def node_dir(log, area, log_format, name=None, state=False):
    d = os.path.join(OUT, "node-" + (name or os.path.basename(log)[:-4]))
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(os.path.join(d, "hmb"))
    with open(os.path.join(d, "ZELTRAK.CTL"), "wb") as f:
        f.write(("ORIGIN Bench Station\r\nVEXNODETIME 300\r\nANALYZELOG %s\r\nLOGFORMAT %s\r\n"
                 "AREA %s\r\nHMBPATH ./hmb\r\n%s" % (log, log_format, area,
                                                    "STATEFILE ./state\r\n" if state else "")).encode())
    return d


def check(argv, status, ok):
    code = os.waitstatus_to_exitcode(status)
    if code not in ok:
        raise SystemExit("%s failed with %d" % (argv[0], code))


def wall_time(argv, cwd, ok=(0,)):
    """Seconds of one run, its output read through a pipe. posix_spawn starts
    the program without copying this interpreter first."""
    r, w = os.pipe()
    actions = [(os.POSIX_SPAWN_DUP2, w, 1), (os.POSIX_SPAWN_CLOSE, r)]
    here = os.getcwd()
    os.chdir(cwd)
    try:
        start = time.perf_counter()
        pid = os.posix_spawnp(argv[0], argv, os.environ, file_actions=actions)
        os.close(w)
        out = b""
        while chunk := os.read(r, 65536):
            out += chunk
        _, status = os.waitpid(pid, 0)
        elapsed = time.perf_counter() - start
    finally:
        os.close(r)
        os.chdir(here)
    check(argv, status, ok)
    return elapsed, out


def peak_rss(argv, cwd, ok=(0,)):
    """Peak resident set size in KiB, as GNU time reports it for the program."""
    p = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", "/dev/stderr"] + argv, cwd=cwd,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if p.returncode not in ok:
        raise SystemExit("%s failed with %d" % (argv[0], p.returncode))
    return int(p.stderr.decode().strip().splitlines()[-1])


def warm(path):
    with open(path, "rb") as f:
        while f.read(1 << 20):
            pass


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--binary")
    ap.add_argument("--only", help="comma-separated log names")
    ap.add_argument("--no-report", action="store_true",
                    help="an AREA of no known type: the report phase opens no base, so the "
                         "figures are those of the scan and the detection alone")
    args = ap.parse_args()
    os.environ["LC_ALL"] = "C"  # every program here, the floors' byte-wise matching included
    os.makedirs(OUT, exist_ok=True)
    zeltrak = args.binary or build()

    # Without a report the area is one that does not open: exit status 73.
    z_ok = (73,) if args.no_report else (0,)
    rows = []
    only = set(args.only.split(",")) if args.only else None
    for name, generator, gen_args, log_format, floor in LOGS:
        if only and name not in only:
            continue
        log = ensure_log(name, generator, gen_args)
        area = "NONE 1 2:5020/9999" if args.no_report else "HMB 1 2:5020/9999"
        cwd = node_dir(log, area, log_format, name, state=(floor == "NOSTATE"))
        warm(log)
        z_wall, z_rss, g_wall, g_rss = [], [], [], []
        last = b""
        if floor == "GUNZIP":
            floor = ["sh", "-c", 'exec gzip -dc "$0" >/dev/null']
            grep = floor + [log]
        elif floor == "NOSTATE":
            # The first run reports every call and writes the state; each timed
            # run then finds nothing new. The floor: the same log without the key.
            wall_time([zeltrak], cwd, ok=z_ok + (0,))
            floor_cwd = node_dir(log, area, log_format, name + "-nostate")
            floor = ["zeltrak-without-STATEFILE"]
            grep = [zeltrak]
        else:
            floor_cwd = None
            grep = floor + [log]
        if floor[0] != "zeltrak-without-STATEFILE":
            floor_cwd = cwd
        for _ in range(args.runs):
            w, last = wall_time([zeltrak], cwd, ok=z_ok)
            z_wall.append(w)
            z_rss.append(peak_rss([zeltrak], cwd, ok=z_ok))
            w, _ = wall_time(grep, floor_cwd, ok=(0, 1) + z_ok)  # 1: no match
            g_wall.append(w)
            g_rss.append(peak_rss(grep, floor_cwd, ok=(0, 1) + z_ok))
        closing = last.decode("utf-8", "replace").strip().splitlines()[-1]
        label = {"sh": "gunzip", "zeltrak-without-STATEFILE": "nostate"}.get(floor[0], floor[0])
        rows.append((name, os.path.getsize(log), statistics.median(z_wall), statistics.median(z_rss),
                     statistics.median(g_wall), statistics.median(g_rss), closing, label))

    lines = ["%-16s %11s %11s %12s %6s %9s %9s %6s  %s" % (
        "log", "bytes", "zeltrak ms", "zeltrak KiB", "floor", "floor ms", "floor KiB", "ratio",
        "zeltrak said")]
    for name, size, zw, zr, gw, gr, closing, floor in rows:
        lines.append("%-16s %11d %11.1f %12d %6s %9.1f %9d %6.2f  %s" % (
            name, size, zw * 1000, zr, floor, gw * 1000, gr, zw / gw, closing))
    by = {r[0]: r for r in rows}
    lines.append("")
    for big, small, what in [("calls-200m", "calls-10m", "T-Mail 200 MB vs 10 MB, same calls"),
                             ("full-32m", "none-32m", "T-Mail 65,535 calls vs none"),
                             ("binkd-200m", "binkd-10m", "binkd 200 MB vs 10 MB, same number of calls"),
                             ("binkd-dense-200m", "binkd-200m", "binkd 60,000 calls vs 8,000, both 200 MB")]:
        if big in by and small in by:
            lines.append("%s: %+d KiB peak" % (what, by[big][3] - by[small][3]))
    report = "\n".join(lines)
    print(report)
    with open(os.path.join(OUT, "results-no-report.txt" if args.no_report else "results.txt"), "w") as f:
        f.write(report + "\n")


if __name__ == "__main__":
    main()
