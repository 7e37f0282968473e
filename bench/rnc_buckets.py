#!/usr/bin/python3
"""kolbrix-rnc's packing of the real streams, by bucket: the figures of the
measurement of the packer against the original packer's re-creation, for
kolbrix-rnc itself and, paired input by input, against another build (the
build at the start of a piece of work, say).

usage: rnc_buckets.py KOLBRIX_RNC SKY_DSK [--baseline OTHER_KOLBRIX_RNC] [--every N] [--rounds R]

SKY_DSK is Debian's beneath-a-steel-sky sky.dsk (as the corpus preset
downloads it into build/corpus/corpus/data/...). Every stream of it is
unpacked once with `unpack --all`; every Nth input by size (default 1: all)
is packed with both methods as whole processes, on two pinned cores where
taskset is there, the best of R rounds (default 1), kolbrix-rnc and the
baseline one after the other in alternating order. A bucket's "time" is
kolbrix-rnc's total wall time there, "median/total against the baseline" the
median of its inputs' time ratios and the ratio of its totals (below 1:
faster). The sizes are the packed streams' totals.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

parser = argparse.ArgumentParser()
parser.add_argument("rnc")
parser.add_argument("disk")
parser.add_argument("--baseline")
parser.add_argument("--every", type=int, default=1)
parser.add_argument("--rounds", type=int, default=1)
args = parser.parse_args()

# The programs are pinned by pinning this process (they inherit it), so that
# no taskset process is timed with them.
pin = hasattr(os, "sched_setaffinity") and (os.cpu_count() or 0) >= 4
work = tempfile.mkdtemp(dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
try:
    listing = subprocess.run([args.rnc, "list", args.disk], stdout=subprocess.PIPE, text=True, check=True).stdout
    ratio = {}
    for line in listing.splitlines():
        if line.startswith("0x") and line.endswith("  ok"):
            words = line.split()
            ratio[words[0]] = (18 + int(words[6])) / int(words[4])
    subprocess.run([args.rnc, "unpack", "--all", args.disk, os.path.join(work, "in")], check=True,
                   stdout=subprocess.DEVNULL)
    inputs = sorted(os.listdir(os.path.join(work, "in")), key=lambda n: os.path.getsize(os.path.join(work, "in", n)))
    inputs = inputs[::args.every]

    if pin:
        os.sched_setaffinity(0, {2, 3})
    quiet = [(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)]

    def timed(program, method, source):
        """A whole process, from its spawn to its wait4, as the peer was timed."""
        out = os.path.join(work, "out.rnc")
        started = time.perf_counter()
        pid = os.posix_spawn(program, [program, "pack", "--method", str(method), source, out], os.environ,
                             file_actions=quiet)
        _, status, _ = os.wait4(pid, 0)
        seconds = time.perf_counter() - started
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit(f"{program} failed on {source} with method {method}")
        return seconds, os.path.getsize(out)

    rows = []  # (name, size, ratio, method, kolbrix seconds, kolbrix bytes, baseline seconds)
    for i, name in enumerate(inputs):
        source = os.path.join(work, "in", name)
        for method in (1, 2):
            ours, theirs, size_out = [], [], 0
            for r in range(args.rounds):
                order = (args.rnc, args.baseline) if (i + r) % 2 == 0 else (args.baseline, args.rnc)
                for program in order:
                    if not program:
                        continue
                    seconds, packed = timed(program, method, source)
                    (ours if program == args.rnc else theirs).append(seconds)
                    if program == args.rnc:
                        size_out = packed
            rows.append((name, os.path.getsize(source), ratio.get(name[:-4], 1.0), method, min(ours), size_out,
                         min(theirs) if theirs else None))

    buckets = [("< 512 B", lambda r: r[1] < 512), ("512 B - 4 KiB", lambda r: 512 <= r[1] < 4096),
               ("4 - 16 KiB", lambda r: 4096 <= r[1] < 16384), ("16 - 64 KiB", lambda r: 16384 <= r[1] < 65536),
               (">= 64 KiB", lambda r: r[1] >= 65536), ("ratio < 0.1", lambda r: r[2] < 0.1),
               ("ratio 0.1 - 0.3", lambda r: 0.1 <= r[2] < 0.3), ("ratio 0.3 - 0.6", lambda r: 0.3 <= r[2] < 0.6),
               ("ratio >= 0.6", lambda r: r[2] >= 0.6), ("all", lambda r: True)]
    print(f"{len(inputs)} inputs ({sum(r[1] for r in rows if r[3] == 1):,} bytes), every {args.every}, "
          f"best of {args.rounds}{', pinned to cores 2 and 3' if pin else ''}")
    for method in (1, 2):
        mine = [r for r in rows if r[3] == method]
        print(f"\nmethod {method}: {sum(r[5] for r in mine):,} bytes packed "
              f"({sum(r[5] for r in mine) / max(1, sum(r[1] for r in mine)):.4f} of the input)")
        print(f"{'bucket':18} {'inputs':>6} {'time s':>9}" + ("  median/total against the baseline" if args.baseline else ""))
        for label, within in buckets:
            picked = [r for r in mine if within(r)]
            if not picked:
                continue
            line = f"{label:18} {len(picked):6} {sum(r[4] for r in picked):9.3f}"
            if args.baseline:
                line += (f"  {statistics.median(r[4] / r[6] for r in picked):6.3f} / "
                         f"{sum(r[4] for r in picked) / sum(r[6] for r in picked):6.3f}")
            print(line)
finally:
    shutil.rmtree(work, ignore_errors=True)
