#!/usr/bin/python3
"""Whole-process speed of the bubble command's routes, as ratios in one run.

Every command of the run is timed as a whole process, wall time from start
to exit seen from the parent, its output discarded.  The commands run in
rounds, each round once each in a fixed interleaved order, after one warm-up
round; a ratio is formed per round between commands of the same round, and
the median over the rounds is reported with its range.  Absolute times are
never reported: they say more about the machine's neighbours than about the
code.

Comparisons (defaults; see --help):
  FFT route, L = 64, NF = 1024, T = 0.01, all grid points, tail off and on:
    numpy route / bubble --threads ALL     (unpinned)
    numpy route / bubble --threads 1       (both pinned to one core)
  against numpy_route.py with --transforms period (the command's transforms)
  and --transforms lean (FFTs of NT points instead of 4 NF).
  Direct route, L = 32, NF = 64, --frequencies 65, all grid points:
    bubble --threads 1 / bubble --threads 8

--growth instead times each route on one pinned thread at several sizes
against its first size, beside the ratio the cost model predicts:
  FFT route     time ~ L^2 NF log2(NF L)
  direct route  time ~ points x L^2 x M, points = (L/2 + 1)^2, M frequencies

The machine's own ceiling for a thread speed-up, measured in the same run:
N copies of the single-threaded command started together against one copy,
ceiling = N x (one copy's time) / (the N copies' time).  On a virtual machine
whose host is shared this is often far below N, and a route's speed-up on N
threads can only be read against it.
"""

import argparse
import math
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
NUMPY_ENV_DROP = ("OPENBLAS_CORETYPE", "OPENBLAS_L2_SIZE")


def run_once(command, env):
    """Wall seconds of one run; its output is thrown away."""
    with open(os.devnull, "wb") as sink:
        start = time.perf_counter()
        result = subprocess.run(command, stdout=sink, stderr=subprocess.PIPE, env=env)
        wall = time.perf_counter() - start
    if result.returncode != 0:
        sys.exit("failed (%d): %s\n%s" % (result.returncode, " ".join(command),
                                            result.stderr.decode(errors="replace")))
    return wall


def copies(command, count):
    """count copies of command at once, in one shell that waits for all."""
    return ["sh", "-c", 'i=0; while [ $i -lt %d ]; do "$@" >/dev/null & i=$((i+1)); done; wait' % count,
            "sh"] + command


def pinned(command, cpu):
    return ["taskset", "-c", str(cpu)] + command if cpu is not None else command


def parse_sizes(text):
    return [tuple(int(v) for v in item.lower().split("x")) for item in text.split(",")]


def growth(args):
    bubble = os.path.abspath(args.bubble)
    cpu = None if args.pin < 0 else args.pin
    runs = []  # (label, argv, predicted cost)
    for lattice, nf in parse_sizes(args.fft_sizes):
        argv = [bubble, "--route", "fft", "--q", "all", "--format", "csv", "--quiet", "--tail-correction", "off",
                "--temperature", args.temperature, "--lattice", str(lattice), "--nf", str(nf), "--threads", "1"]
        cost = lattice * lattice * nf * math.log2(nf * lattice)
        runs.append(("fft    L = %4d, NF = %5d" % (lattice, nf), pinned(argv, cpu), cost, "fft"))
    for lattice, nf in parse_sizes(args.direct_sizes):
        argv = [bubble, "--route", "direct", "--q", "all", "--format", "csv", "--quiet",
                "--temperature", args.temperature, "--lattice", str(lattice),
                "--frequencies", str(nf + 1), "--threads", "1"]
        cost = (lattice // 2 + 1) ** 2 * lattice * lattice * (nf + 1)
        runs.append(("direct L = %4d, NF = %5d" % (lattice, nf), pinned(argv, cpu), cost, "direct"))
    walls = [[] for _ in runs]
    for r in range(args.rounds + 1):
        for i, (_, argv, _, _) in enumerate(runs):
            wall = run_once(argv, os.environ)
            if r > 0:
                walls[i].append(wall)
        print("round %d/%d done" % (r, args.rounds), file=sys.stderr)
    print("time growth on one thread (pinned), median of %d rounds: time / time of the route's first size"
          % args.rounds)
    base = {}
    for i, (label, _, cost, route) in enumerate(runs):
        if route not in base:
            base[route] = i
        b = base[route]
        per_round = [x / y for x, y in zip(walls[i], walls[b])]
        print("  %s  measured %8.2f [%.2f, %.2f]   model %8.2f" % (label, statistics.median(per_round),
                                                                min(per_round), max(per_round),
                                                                cost / runs[b][2]))
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bubble", default=os.path.join(HERE, "..", "build", "bubble"),
                        help="the command (default ../build/bubble)")
    parser.add_argument("--python", default="/usr/bin/python3", help="a python3 with numpy")
    parser.add_argument("--rounds", type=int, default=5, help="counted rounds (default 5)")
    parser.add_argument("--threads", type=int, default=os.cpu_count(), help="all threads (default: cpu count)")
    parser.add_argument("--pin", type=int, default=0, help="core for the single-thread pair (default 0; -1: none)")
    parser.add_argument("--lattice", type=int, default=64)
    parser.add_argument("--nf", type=int, default=1024)
    parser.add_argument("--temperature", default="0.01")
    parser.add_argument("--direct-lattice", type=int, default=32)
    parser.add_argument("--direct-nf", type=int, default=64)
    parser.add_argument("--direct-threads", type=int, default=8)
    parser.add_argument("--skip-fft", action="store_true")
    parser.add_argument("--skip-direct", action="store_true")
    parser.add_argument("--skip-lean", action="store_true", help="leave out numpy --transforms lean")
    parser.add_argument("--growth", action="store_true", help="time growth with L and NF instead")
    parser.add_argument("--fft-sizes", default="64x1024,32x1024,128x1024,64x256,64x4096",
                        help="--growth: LxNF of the FFT route, the first the baseline")
    parser.add_argument("--direct-sizes", default="32x64,16x64,64x64,32x16",
                        help="--growth: LxNF of the direct route (M = NF + 1), the first the baseline")
    args = parser.parse_args()
    if args.growth:
        return growth(args)

    bubble = os.path.abspath(args.bubble)
    cpu = None if args.pin < 0 else args.pin
    env = dict(os.environ)
    numpy_env = {k: v for k, v in os.environ.items() if k not in NUMPY_ENV_DROP}
    size = ["--lattice", str(args.lattice), "--nf", str(args.nf), "--temperature", args.temperature]

    commands = {}  # name -> (argv, env)
    if not args.skip_fft:
        variants = ["period"] + ([] if args.skip_lean else ["lean"])
        for v in variants:
            numpy = [args.python, os.path.join(HERE, "numpy_route.py"), "--q", "all", "--transforms", v] + size
            commands["numpy_%s" % v] = (numpy, numpy_env)
            commands["numpy_%s_pinned" % v] = (pinned(numpy, cpu), numpy_env)
        for tail in ("off", "on"):
            fft = [bubble, "--route", "fft", "--q", "all", "--format", "csv", "--quiet",
                   "--tail-correction", tail] + size
            commands["fft_%s_all" % tail] = (fft + ["--threads", str(args.threads)], env)
            commands["fft_%s_1" % tail] = (pinned(fft + ["--threads", "1"], cpu), env)
            if tail == "off":
                commands["fft_off_1_unpinned"] = (fft + ["--threads", "1"], env)
                commands["fft_off_1_x%d" % args.threads] = (copies(fft + ["--threads", "1"], args.threads), env)
    if not args.skip_direct:
        direct = [bubble, "--route", "direct", "--q", "all", "--format", "csv", "--quiet",
                  "--lattice", str(args.direct_lattice), "--frequencies", str(args.direct_nf + 1)]
        commands["direct_%d" % args.direct_threads] = (direct + ["--threads", str(args.direct_threads)], env)
        commands["direct_1"] = (direct + ["--threads", "1"], env)
        commands["direct_1_x%d" % args.direct_threads] = (copies(direct + ["--threads", "1"], args.direct_threads), env)

    walls = {name: [] for name in commands}
    for r in range(args.rounds + 1):
        for name, (argv, e) in commands.items():
            wall = run_once(argv, e)
            if r > 0:
                walls[name].append(wall)
        print("round %d/%d done" % (r, args.rounds), file=sys.stderr)

    def ratio(a, b, scale=1.0):
        per_round = [scale * x / y for x, y in zip(walls[a], walls[b])]
        return statistics.median(per_round), min(per_round), max(per_round)

    rows = []
    if not args.skip_fft:
        for v in ["period"] + ([] if args.skip_lean else ["lean"]):
            for tail in ("off", "on"):
                rows.append(("numpy %s / fft tail %s, %d threads" % (v, tail, args.threads),
                             ratio("numpy_%s" % v, "fft_%s_all" % tail), ">= 10"))
                rows.append(("numpy %s / fft tail %s, 1 thread (pinned)" % (v, tail),
                             ratio("numpy_%s_pinned" % v, "fft_%s_1" % tail), ">= 3"))
        for tail in ("off", "on"):
            rows.append(("fft tail %s: 1 thread / %d threads" % (tail, args.threads),
                         ratio("fft_%s_1" % tail, "fft_%s_all" % tail), ""))
        rows.append(("machine ceiling, %d copies of fft tail off 1 thread" % args.threads,
                     ratio("fft_off_1_unpinned", "fft_off_1_x%d" % args.threads, args.threads), ""))
    if not args.skip_direct:
        rows.append(("direct: 1 thread / %d threads" % args.direct_threads,
                     ratio("direct_1", "direct_%d" % args.direct_threads), ">= 6"))
        rows.append(("machine ceiling, %d copies of direct 1 thread" % args.direct_threads,
                     ratio("direct_1", "direct_1_x%d" % args.direct_threads, args.direct_threads), ""))

    print("FFT route: L = %d, NF = %d, T = %s, all grid points; direct route: L = %d, NF = %d, "
          "%d frequencies; %d rounds, median [min, max] of the per-round ratios"
          % (args.lattice, args.nf, args.temperature, args.direct_lattice, args.direct_nf,
             args.direct_nf + 1, args.rounds))
    width = max(len(r[0]) for r in rows)
    for label, (med, lo, hi), goal in rows:
        print("  %-*s  %7.2f  [%.2f, %.2f]  %s" % (width, label, med, lo, hi, ("goal " + goal) if goal else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
