#!/usr/bin/python3
"""kolbrix-rnc's packing of the real streams, by bucket: the figures of the
measurement of the packer against the original packer's re-creation, for
kolbrix-rnc itself and, paired input by input, against another build (the
build at the start of a piece of work, say).

usage: rnc_buckets.py KOLBRIX_RNC SKY_DSK [--baseline OTHER_KOLBRIX_RNC] [--every N] [--rounds R]
                      [--cores LIST] [--batch N] [--inputs DIR] [--methods LIST]
                      [--args ARGS] [--baseline-args ARGS] [--spawner compiled|python]

SKY_DSK is Debian's beneath-a-steel-sky sky.dsk (as the corpus preset
downloads it into build/corpus/corpus/data/...). Every stream of it is
unpacked once with `unpack --all` (or taken from --inputs DIR, where that
was done before); every Nth input by size (default 1: all) is packed with
each method as whole processes, spawned with posix_spawn and timed to their
wait4, pinned to the cores of --cores (default 2,3; "1" core, say, for the
one-core figures) where the machine has them, the best of R rounds
(default 1), kolbrix-rnc and the baseline (both copied to the RAM file
system first) one after the other in alternating order. A bucket's "wall" and "CPU" are kolbrix-rnc's total
wall time and CPU time (user + system of the whole process, from wait4's
rusage) there; against the baseline, the median of its inputs' wall-time
ratios and the ratios of the totals of wall and CPU time (below 1: faster).
The sizes are the packed streams' totals, headers included.

With --batch N, the chosen inputs are instead packed N processes at a time
(a new one as soon as one ends) on the cores of --cores (which should be N),
the whole set by kolbrix-rnc, then by the baseline, the order alternating
from round to round: the wall time of each whole batch and its CPU time,
and their ratios within each round. The batch is spawned by a small
compiled loop (batch_spawn.cpp, built with the C++ compiler on the PATH),
as a build tool spawns its jobs; --spawner python spawns it from this
script's own loop instead, which costs a core about twice as much between
two jobs and so brings any two programs' ratio nearer 1.

--args and --baseline-args are added to each program's pack command (for
instance "--best", with the same build as the baseline, for what that
level gives and costs).
"""
import argparse
import os
import shlex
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
parser.add_argument("--cores", default="2,3")
parser.add_argument("--batch", type=int, default=0)
parser.add_argument("--spawner", choices=("compiled", "python"), default="compiled")
parser.add_argument("--inputs")
parser.add_argument("--methods", default="1,2")
parser.add_argument("--args", default="")
parser.add_argument("--baseline-args", default="")
args = parser.parse_args()
args.rnc = os.path.abspath(args.rnc)
if args.baseline:
    args.baseline = os.path.abspath(args.baseline)
methods = [int(m) for m in args.methods.split(",")]
extra = {args.rnc: shlex.split(args.args)}
if args.baseline:
    extra[args.baseline] = shlex.split(args.baseline_args)
    if args.baseline == args.rnc:
        sys.exit("give the baseline as another path (a copy) when it is the same build")

# The programs are pinned by pinning this process (they inherit it), so that
# no taskset process is timed with them.
cores = {int(c) for c in args.cores.split(",")}
pin = hasattr(os, "sched_setaffinity") and (os.cpu_count() or 0) > max(cores)
work = tempfile.mkdtemp(dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
try:
    listing = subprocess.run([args.rnc, "list", args.disk], stdout=subprocess.PIPE, text=True, check=True).stdout
    ratio = {}
    for line in listing.splitlines():
        if line.startswith("0x") and line.endswith("  ok"):
            words = line.split()
            ratio[words[0]] = (18 + int(words[6])) / int(words[4])
    # Both programs run from the same RAM file system: where a program is
    # run from changes its start by tens of microseconds here.
    programs = {}
    for label, program in (("rnc", args.rnc), ("baseline", args.baseline)):
        if program:
            programs[program] = os.path.join(work, label)
            shutil.copy2(program, programs[program])
    folder = args.inputs
    if not folder:
        folder = os.path.join(work, "in")
        subprocess.run([args.rnc, "unpack", "--all", args.disk, folder], check=True, stdout=subprocess.DEVNULL)
    inputs = sorted(os.listdir(folder), key=lambda n: (os.path.getsize(os.path.join(folder, n)), n))
    inputs = inputs[::args.every]

    if pin:
        os.sched_setaffinity(0, cores)
    quiet = [(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)]

    def spawn(program, method, source, out):
        return os.posix_spawn(programs[program], [program, "pack", "--method", str(method)] + extra[program] + [source, out],
                              os.environ, file_actions=quiet)

    def check(program, status, source, method):
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit(f"{program} failed on {source} with method {method}")

    def timed(program, method, source):
        """A whole process, from its spawn to its wait4, as the peer was timed:
        wall seconds, CPU seconds, packed bytes."""
        out = os.path.join(work, "out.rnc")
        started = time.perf_counter()
        pid = spawn(program, method, source, out)
        _, status, usage = os.wait4(pid, 0)
        seconds = time.perf_counter() - started
        check(program, status, source, method)
        return seconds, usage.ru_utime + usage.ru_stime, os.path.getsize(out)

    spawner = None
    if args.batch and args.spawner == "compiled":
        # The batch spawned by a compiled loop, as make or a build script
        # would: Python's own loop costs a core about 0.4 ms a job, which
        # would be counted as the packers' (where no compiler is found,
        # the Python loop is used, and said).
        compiler = shutil.which(os.environ.get("CXX", "c++")) or shutil.which("g++")
        if compiler:
            spawner = os.path.join(work, "batch_spawn")
            subprocess.run([compiler, "-O2", "-std=c++20", "-o", spawner,
                            os.path.join(os.path.dirname(os.path.abspath(__file__)), "batch_spawn.cpp")], check=True)
        else:
            print("no C++ compiler found: the batch is spawned by Python's own loop")

    def batch(program, method, jobs):
        """Every chosen input, jobs processes at a time: wall and CPU seconds."""
        if spawner:
            listing = os.path.join(work, "batch.txt")
            with open(listing, "w") as f:
                for k, name in enumerate(inputs):
                    f.write(f"{os.path.join(folder, name)}\t{os.path.join(work, f'out{k % (4 * jobs)}.rnc')}\n")
            done = subprocess.run([spawner, programs[program], str(jobs), listing, "pack", "--method", str(method)] +
                                  extra[program], stdout=subprocess.PIPE, text=True)
            if done.returncode != 0:
                sys.exit(f"{program} failed in the batch with method {method}")
            words = done.stdout.split()
            return float(words[1]), float(words[3])
        running = {}
        cpu = 0.0
        started = time.perf_counter()
        queue = list(enumerate(inputs))
        while queue or running:
            while queue and len(running) < jobs:
                k, name = queue.pop(0)
                source = os.path.join(folder, name)
                running[spawn(program, method, source, os.path.join(work, f"out{k % (4 * jobs)}.rnc"))] = source
            pid, status, usage = os.wait4(-1, 0)
            check(program, status, running.pop(pid), method)
            cpu += usage.ru_utime + usage.ru_stime
        return time.perf_counter() - started, cpu

    where = f", pinned to cores {args.cores}" if pin else ""
    if args.batch:
        print(f"{len(inputs)} inputs, every {args.every}, {args.batch} jobs at a time, {args.rounds} rounds{where}")
        for method in methods:
            print(f"\nmethod {method}: round, wall s, CPU s" + (", against the baseline: wall, CPU" if args.baseline else ""))
            walls, cpus = [], []
            for r in range(args.rounds):
                order = (args.rnc, args.baseline) if r % 2 == 0 else (args.baseline, args.rnc)
                got = {}
                for program in order:
                    if program:
                        got[program] = batch(program, method, args.batch)
                line = f"{r + 1:5} {got[args.rnc][0]:8.3f} {got[args.rnc][1]:8.3f}"
                if args.baseline:
                    walls.append(got[args.rnc][0] / got[args.baseline][0])
                    cpus.append(got[args.rnc][1] / got[args.baseline][1])
                    line += f"  {walls[-1]:6.3f} {cpus[-1]:6.3f}"
                print(line, flush=True)
            if walls:
                print(f"median {statistics.median(walls):.3f} wall ({min(walls):.3f} - {max(walls):.3f}), "
                      f"{statistics.median(cpus):.3f} CPU ({min(cpus):.3f} - {max(cpus):.3f})")
        sys.exit(0)

    # (name, size, ratio, method, wall, CPU, bytes, baseline wall, baseline CPU, baseline bytes)
    rows = []
    for i, name in enumerate(inputs):
        source = os.path.join(folder, name)
        for method in methods:
            got = {args.rnc: [], args.baseline: []}
            packed = {}
            for r in range(args.rounds):
                order = (args.rnc, args.baseline) if (i + r) % 2 == 0 else (args.baseline, args.rnc)
                for program in order:
                    if not program:
                        continue
                    seconds, cpu, size = timed(program, method, source)
                    got[program].append((seconds, cpu))
                    packed[program] = size
            ours, theirs = min(got[args.rnc]), min(got[args.baseline]) if args.baseline else (None, None)
            rows.append((name, os.path.getsize(source), ratio.get(name.split(".")[0], 1.0), method, ours[0], ours[1],
                         packed[args.rnc], theirs[0], theirs[1], packed.get(args.baseline)))

    buckets = [("< 512 B", lambda r: r[1] < 512), ("512 B - 4 KiB", lambda r: 512 <= r[1] < 4096),
               ("4 - 16 KiB", lambda r: 4096 <= r[1] < 16384), ("16 - 64 KiB", lambda r: 16384 <= r[1] < 65536),
               (">= 64 KiB", lambda r: r[1] >= 65536), ("ratio < 0.1", lambda r: r[2] < 0.1),
               ("ratio 0.1 - 0.3", lambda r: 0.1 <= r[2] < 0.3), ("ratio 0.3 - 0.6", lambda r: 0.3 <= r[2] < 0.6),
               ("ratio >= 0.6", lambda r: r[2] >= 0.6), ("all", lambda r: True)]
    print(f"{len(inputs)} inputs ({sum(r[1] for r in rows if r[3] == methods[0]):,} bytes), every {args.every}, "
          f"best of {args.rounds}{where}")
    for method in methods:
        mine = [r for r in rows if r[3] == method]
        line = (f"\nmethod {method}: {sum(r[6] for r in mine):,} bytes packed "
                f"({sum(r[6] for r in mine) / max(1, sum(r[1] for r in mine)):.4f} of the input)")
        if args.baseline:
            line += f", the baseline {sum(r[9] for r in mine):,}"
        print(line)
        print(f"{'bucket':18} {'inputs':>6} {'wall s':>9} {'CPU s':>9}" +
              ("  against the baseline: wall median / total, CPU total" if args.baseline else ""))
        for label, within in buckets:
            picked = [r for r in mine if within(r)]
            if not picked:
                continue
            line = f"{label:18} {len(picked):6} {sum(r[4] for r in picked):9.3f} {sum(r[5] for r in picked):9.3f}"
            if args.baseline:
                line += (f"  {statistics.median(r[4] / r[7] for r in picked):6.3f} / "
                         f"{sum(r[4] for r in picked) / sum(r[7] for r in picked):6.3f}, "
                         f"{sum(r[5] for r in picked) / max(1e-9, sum(r[8] for r in picked)):6.3f}")
            print(line)
finally:
    shutil.rmtree(work, ignore_errors=True)
