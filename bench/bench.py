#!/usr/bin/env python3
"""Prints what one whole dialogue costs: the answer 1 and the amounts 100 and 200, piped in.

    python3 bench/bench.py

It builds the release program and the same dialogue in plain C with stdio (stdio.c, gcc -O2,
dynamically linked), then prints the CPU instructions (counted by callgrind, so the figures
repeat on a busy machine) and the peak memory (/usr/bin/time) of each, and their ratio. It
prints figures and fails nothing."""

import os
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build-bench")
DIALOGUE = b"1\n100\n200\n"
MEMORY_RUNS = 9


def build():
    subprocess.run(
        ["cmake", "-S", ROOT, "-B", BUILD, "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF"],
        check=True,
        stdout=subprocess.DEVNULL,
    )
    subprocess.run(["cmake", "--build", BUILD], check=True, stdout=subprocess.DEVNULL)
    stdio = os.path.join(BUILD, "stdio")
    subprocess.run(["gcc", "-O2", os.path.join(ROOT, "bench", "stdio.c"), "-o", stdio], check=True)
    return os.path.join(BUILD, "tovar"), stdio


def instructions(program):
    with tempfile.TemporaryDirectory() as folder:
        counts = os.path.join(folder, "callgrind.out")
        subprocess.run(
            ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + counts, program],
            input=DIALOGUE,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            check=True,
        )
        with open(counts, encoding="ascii") as lines:
            for line in lines:
                if line.startswith("summary:"):
                    return int(line.split()[1])
    raise RuntimeError("callgrind wrote no summary")


def peak_memory_kib(program):
    """The median of several runs: the peak resident set moves by a page or two between runs."""
    peaks = []
    for _ in range(MEMORY_RUNS):
        done = subprocess.run(
            ["/usr/bin/time", "-f", "%M", program],
            input=DIALOGUE,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE,
            check=True,
        )
        peaks.append(int(done.stderr.split()[-1]))
    return int(statistics.median(peaks))


def main():
    tovar, stdio = build()
    rows = [
        ("tovar (release build)", instructions(tovar), peak_memory_kib(tovar)),
        ("stdio.c (gcc -O2, dynamic)", instructions(stdio), peak_memory_kib(stdio)),
    ]
    print(f"{'one dialogue':30} {'instructions':>14} {'peak memory':>14}")
    for name, count, peak in rows:
        print(f"{name:30} {count:>14,} {peak:>10,} KiB")
    (_, count, peak), (_, c_count, c_peak) = rows
    print(f"{'tovar / stdio.c':30} {count / c_count:>14.2f} {peak / c_peak:>14.2f}")


if __name__ == "__main__":
    sys.exit(main())
