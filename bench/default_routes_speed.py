#!/usr/bin/python3
"""Whole-process time of the bubble command's default routes against the dlr route alone, as ratios in one run.

The default routes (no --route) run the direct route in full only where its
L^2 x points x M terms are at most 2^27; above that they run the dlr route
alone and the direct route at 5 sampled points as its check.  This times, at
T = 0.001, every grid point, m = 0 .. 100 (--frequencies 101):

  a. the default run against bubble --route dlr at L = 512 (the goal: within
     2 times), and the same at L = 256;
  b. with --full, the direct route in full beside it (--route dlr,direct, the
     default before the cost rule) at L = 256 against the default run, once
     per round (some 15 s a run on 15 threads; at L = 512 it takes some 5
     minutes and is not timed).

Both sides run the same binary, in rounds after one warm-up round, each once
per round, one right after the other and in alternating order from round to
round (A B, then B A); a ratio is formed within its round and the median over
the rounds is printed with its range.  Wall time from the parent, CPU time
(user + system) from the kernel's accounting of the finished child
(os.wait4); the output (CSV) goes to /dev/null, so that writing the 6.7
million rows at L = 512 weighs alike on both sides.  Before timing, the
default run's header is read: it must name the dlr route alone and the
sampled check, and the dlr route's values must be those of --route dlr.
"""

import argparse
import hashlib
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def run_once(command):
    """One whole-process run, stdout to /dev/null: (wall s, cpu s)."""
    with open(os.devnull, "wb") as sink:
        start = time.perf_counter()
        process = subprocess.Popen(command, stdout=sink, stderr=subprocess.PIPE)
        stderr = process.stderr.read()
        _, status, usage = os.wait4(process.pid, 0)
        wall = time.perf_counter() - start
        process.stderr.close()
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        sys.exit("failed (%d): %s\n%s" % (code, " ".join(command), stderr.decode(errors="replace")))
    return wall, usage.ru_utime + usage.ru_stime


def summary(values):
    return "%.3g [%.3g, %.3g]" % (statistics.median(values), min(values), max(values))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bubble", default=os.path.join(HERE, "..", "build", "bubble"), help="the command")
    parser.add_argument("--rounds", type=int, default=5, help="counted rounds (default 5, at least 3)")
    parser.add_argument("--full", action="store_true", help="also time --route dlr,direct at L = 256")
    args = parser.parse_args()
    if args.rounds < 3:
        sys.exit("--rounds must be at least 3")
    bubble = os.path.abspath(args.bubble)
    common = ["--temperature", "0.001", "--q", "all", "--frequencies", "101", "--format", "csv", "--quiet"]

    def command(lattice, routes=None):
        return [bubble, "--lattice", str(lattice)] + common + (["--route", routes] if routes else [])

    # What the default runs at each size, from its table header; its values
    # against the dlr route's alone (the same bytes).
    for lattice in (256, 512):
        header = subprocess.run([bubble, "--lattice", str(lattice), "--temperature", "0.001", "--q", "all",
                                 "--frequencies", "101", "--quiet"],
                                capture_output=True, text=True, check=True).stdout.split("\n")
        bounds = next(line for line in header if line.startswith("# error bounds"))
        check = next((line for line in header if line.startswith("# sampled check")), None)
        if check is None or "direct" in bounds:
            sys.exit("L = %d: the default run is not the dlr route with its sampled check:\n%s\n%s" %
                     (lattice, bounds, check))
        print("L = %d default: %s" % (lattice, bounds[2:]))
        print("  %s" % check[2:])
        digests = []
        for routes in (None, "dlr"):
            out = subprocess.run(command(lattice, routes), capture_output=True, check=True).stdout
            digests.append(hashlib.sha256(out).hexdigest())
        if digests[0] != digests[1]:
            sys.exit("L = %d: the default run's values are not those of --route dlr" % lattice)
    sys.stdout.flush()

    pairs = [("default512", command(512), "dlr512", command(512, "dlr")),
             ("default256", command(256), "dlr256", command(256, "dlr"))]
    if args.full:
        pairs.append(("full256", command(256, "dlr,direct"), "default256b", command(256)))

    def play_round(flip):
        results = {}
        for name_a, a, name_b, b in pairs:
            order = [(name_a, a), (name_b, b)]
            if flip:
                order.reverse()
            for name, c in order:
                results[name] = run_once(c)
        return results

    started = time.perf_counter()
    play_round(False)  # warm-up, not counted
    rounds = [play_round(r % 2 == 1) for r in range(args.rounds)]
    elapsed = time.perf_counter() - started

    def ratio(a, b, field):
        return [r[a][field] / r[b][field] for r in rounds]

    print()
    print("%d rounds after one warm-up (%.0f s); median [min, max] over the rounds" % (args.rounds, elapsed))
    print("T = 0.001, every q, m = 0 .. 100, CSV to /dev/null, all threads")
    for a, b, what in [("default512", "dlr512", "L = 512: default / --route dlr"),
                       ("default256", "dlr256", "L = 256: default / --route dlr")] + (
                          [("full256", "default256b", "L = 256: --route dlr,direct / default")] if args.full else []):
        print("  %-40s wall %s   cpu %s" % (what, summary(ratio(a, b, 0)), summary(ratio(a, b, 1))))
    for name in ("default512", "dlr512", "default256", "dlr256") + (("full256",) if args.full else ()):
        print("  %-12s wall s %s" % (name, summary([r[name][0] for r in rounds])))
    return 0


if __name__ == "__main__":
    sys.exit(main())
