#!/usr/bin/env python3
"""Writes the link order of kolbrix-rnc: the functions its runs execute,
run after run, for lld's --symbol-ordering-file.

usage: tools/link_order.py KOLBRIX_RNC ORDER_FILE

Each run of a static program maps every 64 KiB of its code that it touches
(the kernel maps the pages around each one faulted in), and unmaps them
again at its end: with the functions a run executes side by side, a pack of
a small file maps about 145 fewer pages, and a batch of method 2 takes
about 0.95 of the time (docs/benchmarks.md). The runs here are the
program's commands on inputs made here, each under valgrind's callgrind,
which names every function executed. Run it again, on a build of the
current code, after a change that adds or renames functions on these
paths: names that are no longer there are ignored by the linker, and
functions not named keep the linker's own order, so a stale file costs
time, never correctness. Make it from a build that lld linked: in
GNU ld's layout one of the C library's resolvers (strcmp's) goes by its
function's name. The few functions of a thread's waits come and go from
one tracing to the next, as valgrind runs threads one at a time.
"""
import bisect
import collections
from typing import NamedTuple
import os
import random
import re
import subprocess
import sys
import tempfile


# What every run executes that valgrind does not show: the C library's
# start looks up the functions of the vDSO, which valgrind does not give a
# program (and strcmp there is the variant of the machine's processor).
UNTRACED = ["_dl_lookup_symbol_x", "do_lookup_x", "check_match",
            "__strcmp_avx2", "__strcmp_evex", "__strcmp_sse2_unaligned"]


def inputs(folder):
    """Files to pack: text-like bytes that repeat, and bytes that barely do."""
    rng = random.Random(20261231)
    words = [bytes(rng.choice(b"abcdefghijklmnop") for _ in range(rng.randint(2, 9))) for _ in range(300)]
    made = {}
    for name, size, noise in (("small", 2000, 0.2), ("mid", 25000, 0.5), ("large", 150000, 0.3)):
        data = bytearray()
        while len(data) < size:
            if rng.random() < noise:
                data += bytes(rng.randrange(256) for _ in range(rng.randint(1, 40)))
            else:
                data += rng.choice(words) + b" "
        path = os.path.join(folder, name + ".bin")
        with open(path, "wb") as f:
            f.write(bytes(data[:size]))
        made[name] = path
    return made


def runs(folder, made):
    """The commands traced, in the order their functions are laid out: the
    packs of method 2 first, as the most often run in batches."""
    at = lambda name: os.path.join(folder, name)
    commands = []
    for method in ("2", "1"):
        for name in ("mid", "small", "large"):
            # Outputs that are there from before, as in a build run again;
            # the small inputs named from the folder they are in.
            output = f"{name}.m{method}.rnc"
            with open(at(output), "wb") as f:
                f.write(b"an earlier output")
            if name == "small":
                commands.append(["pack", "--method", method, os.path.basename(made[name]), output])
            else:
                commands.append(["pack", "--method", method, made[name], at(output)])
    for method in ("2", "1"):
        for name in ("mid", "large"):
            commands.append(["unpack", at(f"{name}.m{method}.rnc"), at(f"{name}.m{method}.out")])
    commands.append(["pack", "--method", "old", made["small"], at("small.old.rnc")])
    commands.append(["pack", "--best", "--method", "2", made["small"], at("small.best.rnc")])
    commands.append(["list", at("container")])
    commands.append(["replace", at("container"), made["small"]])
    commands.append(["--help"])
    return commands


class Functions(NamedTuple):
    """A program's functions sorted by where they start; each ends before
    its end (a symbol without a size, as the start files' own, ends where
    the next begins)."""
    starts: list
    ends: list
    names: list

    def holding(self, address):
        """The name of the function that holds the address, or ""."""
        at = bisect.bisect_right(self.starts, address) - 1
        return self.names[at] if at >= 0 and address < self.ends[at] else ""


def symbols(program):
    """The program's functions, for those callgrind names by their address
    alone."""
    listed = subprocess.run(["nm", "-n", "-S", "--defined-only", program], check=True, stdout=subprocess.PIPE,
                            text=True)
    starts, sizes, names = [], [], []
    for line in listed.stdout.splitlines():
        parts = line.split()
        if len(parts) in (3, 4) and parts[-2] in "tTwWiI":
            starts.append(int(parts[0], 16))
            sizes.append(int(parts[1], 16) if len(parts) == 4 else None)
            names.append(parts[-1])
    ends = [start + size if size is not None else (starts[k + 1] if k + 1 < len(starts) else start + 1)
            for k, (start, size) in enumerate(zip(starts, sizes))]
    return Functions(starts, ends, names)


def executed(program, functions, folder, command, index):
    """The names of the functions one run executes."""
    out = os.path.join(folder, f"callgrind.{index}")
    run = subprocess.run(["valgrind", "--tool=callgrind", "--demangle=no", f"--callgrind-out-file={out}", program] +
                         command, cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if run.returncode != 0:
        sys.exit(f"{' '.join(command)} failed under valgrind:\n{run.stderr}")
    names, ids = set(), {}
    with open(out) as f:
        for line in f:
            found = re.match(r"^c?fn=\((\d+)\)(?: (.*))?$", line.strip())
            if not found:
                continue
            number, name = found.groups()
            if name:
                ids[number] = name.split("'")[0]  # (callgrind's mark of a recursion)
            name = ids.get(number, "")
            if name.startswith("0x"):
                # The function that holds the address, if one does (the
                # stubs that call the C library's resolved functions lie in
                # none).
                name = functions.holding(int(name, 16))
            if line.startswith("fn=") and name and not name.startswith("("):
                names.add(name)
    return names


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.split("\n\n")[1])
    program, order_file = os.path.abspath(sys.argv[1]), sys.argv[2]
    version = subprocess.run([program, "--version"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    if version.returncode != 0 or "kolbrix-rnc" not in version.stdout:
        sys.exit(f"{program} is not kolbrix-rnc")
    with tempfile.TemporaryDirectory() as folder:
        made = inputs(folder)
        commands = runs(folder, made)
        functions = symbols(program)
        count, first = collections.Counter(), {}
        for index, command in enumerate(commands):
            if command[0] == "list":
                # A container of two streams with room behind the first.
                with open(os.path.join(folder, "container"), "wb") as f:
                    for part in ("small.m2.rnc", "mid.m1.rnc"):
                        with open(os.path.join(folder, part), "rb") as p:
                            f.write(p.read() + bytes(64))
            for name in executed(program, functions, folder, command, index):
                count[name] += 1
                first.setdefault(name, index)
    for name in UNTRACED:
        count[name], first[name] = len(commands), 0
    # Each run's functions behind those of the runs before it (within a
    # run, those more runs share first): the first runs, the packs of
    # method 2, find all they execute at the front.
    order = sorted(count, key=lambda name: (first[name], -count[name], name))
    with open(order_file, "w") as f:
        f.write("# kolbrix-rnc's functions in the order of its link (lld --symbol-ordering-file):\n"
                "# each run's behind those of the runs before it. Made by tools/link_order.py; see there.\n")
        f.write("".join(name + "\n" for name in order))
    print(f"{len(order)} functions from {len(commands)} runs written to {order_file}")


if __name__ == "__main__":
    main()
