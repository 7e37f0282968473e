#!/usr/bin/python3
"""The old method 1's sizes against method 1's on the real streams.

usage: rnc_old_sizes.py KOLBRIX_RNC SKY_DSK [--ancient ANCIENT] [--jobs N]

Every stream of SKY_DSK (the corpus preset's sky.dsk) is unpacked once with
`unpack --all` and packed again by `pack --method old` and `pack --method 1`
as whole processes, N at a time (default 4). Prints both totals (with their
headers: 12 bytes for an old stream, 18 for method 1) over the inputs that
the old method's codes can pack, and how many they cannot (1038 bytes or
more with no repeat in reach). Every old stream is unpacked again by
kolbrix-rnc and, with --ancient, by that decoder, and compared.
"""
import argparse
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile

parser = argparse.ArgumentParser()
parser.add_argument("rnc")
parser.add_argument("disk")
parser.add_argument("--ancient")
parser.add_argument("--jobs", type=int, default=4)
args = parser.parse_args()

work = tempfile.mkdtemp(dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
try:
    source = os.path.join(work, "in")
    subprocess.run([args.rnc, "unpack", "--all", args.disk, source], check=True, stdout=subprocess.DEVNULL)
    inputs = sorted(os.listdir(source))

    def one(name):
        """(input size, old size or None, method-1 size, faults) of one input."""
        plain = os.path.join(source, name)
        base = os.path.join(work, name)
        faults = []
        m1 = subprocess.run([args.rnc, "pack", "--method", "1", plain, base + ".m1"], stdout=subprocess.DEVNULL)
        m1_size = os.path.getsize(base + ".m1") if m1.returncode == 0 else None
        if m1_size is None:
            faults.append(name + ": method 1 failed")
        old = subprocess.run([args.rnc, "pack", "--method", "old", plain, base + ".old"], stdout=subprocess.PIPE,
                             text=True)
        old_size = None
        if old.returncode == 0:
            old_size = os.path.getsize(base + ".old")
            with open(plain, "rb") as f:
                want = f.read()
            subprocess.run([args.rnc, "unpack", base + ".old", base + ".back"], stdout=subprocess.DEVNULL)
            with open(base + ".back", "rb") as f:
                if f.read() != want:
                    faults.append(name + ": kolbrix-rnc does not give it back")
            if args.ancient:
                subprocess.run([args.ancient, "decompress", base + ".old", base + ".anc"], stdout=subprocess.DEVNULL)
                with open(base + ".anc", "rb") as f:
                    if f.read() != want:
                        faults.append(name + ": ancient does not give it back")
        elif "more than 1038 bytes" not in old.stdout:
            faults.append(name + ": " + old.stdout.strip())
        for suffix in (".m1", ".old", ".back", ".anc"):
            if os.path.exists(base + suffix):
                os.remove(base + suffix)
        return os.path.getsize(plain), old_size, m1_size, faults

    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        results = list(pool.map(one, inputs))
    packable = [r for r in results if r[1] is not None and r[2] is not None]
    plain_total = sum(r[0] for r in packable)
    old_total = sum(r[1] for r in packable)
    m1_total = sum(r[2] for r in packable)
    faults = [f for r in results for f in r[3]]
    print(f"{len(results)} inputs, {sum(r[0] for r in results)} bytes; the old method packs {len(packable)} of them "
          f"({plain_total} bytes), {len(results) - len(packable)} are past its codes")
    print(f"over those: old method 1 {old_total} ({old_total / plain_total:.4f}), method 1 {m1_total} "
          f"({m1_total / plain_total:.4f}), old / method 1 {old_total / m1_total:.4f}")
    smaller = sum(1 for r in packable if r[1] < r[2])
    print(f"old smaller than method 1 for {smaller} inputs")
    print(f"{len(faults)} faults")
    for fault in faults[:20]:
        print("  " + fault)
    sys.exit(1 if faults else 0)
finally:
    shutil.rmtree(work, ignore_errors=True)
