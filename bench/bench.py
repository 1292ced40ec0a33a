#!/usr/bin/env python3
"""Prints what one whole dialogue costs: the answer 1 and the amounts 100 and 200, piped in.

    python3 bench/bench.py

It builds the release program, which is linked statically, and the same dialogue in plain C with
stdio (stdio.c, gcc -O2, dynamically linked), takes the program of this machine's Debian package
in dist/, which is linked with the system's libraries, and prints the CPU instructions (counted
by callgrind, so the figures repeat on a busy machine) and the peak memory (/usr/bin/time) of
each, and the ratios of the release program's. It prints figures and fails nothing."""

import glob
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


def debian_program(folder):
    """The program of the newest Debian package in dist/ for this machine, unpacked into FOLDER,
    or None where there is none."""
    architecture = subprocess.run(["dpkg", "--print-architecture"], capture_output=True,
                                  text=True, check=True).stdout.strip()
    packages = glob.glob(os.path.join(ROOT, "dist", f"tovar_*_{architecture}.deb"))
    if not packages:
        return None
    subprocess.run(["dpkg-deb", "--extract", max(packages, key=os.path.getmtime), folder],
                   check=True)
    return os.path.join(folder, "usr", "bin", "tovar")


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
    with tempfile.TemporaryDirectory() as folder:
        packaged = debian_program(folder)
        # Each program's name and, for the ratios, what it is beside the release program.
        programs = [("tovar (release build, static)", None, tovar)]
        if packaged:
            programs.append(("tovar (Debian package)", "Debian package", packaged))
        programs.append(("stdio.c (gcc -O2, dynamic)", "stdio.c", stdio))
        rows = [(name, short, instructions(program), peak_memory_kib(program))
                for name, short, program in programs]
    print(f"{'one dialogue':30} {'instructions':>14} {'peak memory':>14}")
    for name, _, count, peak in rows:
        print(f"{name:30} {count:>14,} {peak:>10,} KiB")
    (_, _, count, peak) = rows[0]
    for _, short, other_count, other_peak in rows[1:]:
        print(f"{'static / ' + short:30} {count / other_count:>14.2f} {peak / other_peak:>14.2f}")
    if not packaged:
        print("No Debian package for this machine in dist/: cmake --workflow --preset "
              "release-linux-x64 makes it.")


if __name__ == "__main__":
    sys.exit(main())
