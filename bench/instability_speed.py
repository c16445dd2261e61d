#!/usr/bin/python3
"""Whole-process speed of the instability search, a baseline command against the current one, as ratios in one run.

Both commands run `bubble --instability --interaction U --lattice L --threads 1`
with the default temperature range, in rounds after one warm-up round, each
once per round, the two one right after the other and in alternating order
from round to round (old new, then new old); the ratio old / new of the wall
and of the CPU time (user + system, the kernel's accounting of the finished
child) is formed within its round, and the median over the rounds is
printed with its range.  No absolute time is reported.  Every run's output
(CSV) must be the same bytes on both sides: the search through the dlr
route's values takes the exact sum at the points near the maximum, so its
every step, and its crossings, are the exact sum's to the bit.

The baseline is a build of the source before the search took the dlr route
(build it from a copy of that source; --old names its command).
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def run_once(command):
    """One whole-process run: (wall, cpu, stdout)."""
    start = time.perf_counter()
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out = process.stdout.read()
    err = process.stderr.read()
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
    process.stdout.close()
    process.stderr.close()
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        sys.exit("failed (%d): %s\n%s" % (code, " ".join(command), err.decode(errors="replace")))
    return wall, usage.ru_utime + usage.ru_stime, out


def summary(values):
    return "%.3g [%.3g, %.3g]" % (statistics.median(values), min(values), max(values))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--old", required=True, help="the baseline command")
    parser.add_argument("--new", default=os.path.join(HERE, "..", "build", "bubble"), help="the current command")
    parser.add_argument("--lattice", type=int, default=128, help="L (default 128)")
    parser.add_argument("--interaction", default="2.5", help="U (default 2.5)")
    parser.add_argument("--rounds", type=int, default=3, help="counted rounds (default 3, at least 1)")
    args = parser.parse_args()
    if args.rounds < 1:
        sys.exit("--rounds must be at least 1")

    search = ["--instability", "--interaction", args.interaction, "--lattice", str(args.lattice),
              "--threads", "1", "--format", "csv", "--quiet"]
    old = [os.path.abspath(args.old)] + search
    new = [os.path.abspath(args.new)] + search

    wall_ratios = []
    cpu_ratios = []
    for round_index in range(args.rounds + 1):
        order = [("old", old), ("new", new)] if round_index % 2 == 0 else [("new", new), ("old", old)]
        runs = {name: run_once(command) for name, command in order}
        if runs["old"][2] != runs["new"][2]:
            sys.exit("the outputs differ:\n--- old\n%s\n--- new\n%s" %
                     (runs["old"][2].decode(), runs["new"][2].decode()))
        if round_index == 0:
            continue  # the warm-up
        wall_ratios.append(runs["old"][0] / runs["new"][0])
        cpu_ratios.append(runs["old"][1] / runs["new"][1])

    print("instability search, L = %d, U = %s, one thread, %d rounds: the same output on both sides"
          % (args.lattice, args.interaction, args.rounds))
    print("  old / new, wall: %s" % summary(wall_ratios))
    print("  old / new, cpu:  %s" % summary(cpu_ratios))


if __name__ == "__main__":
    main()
