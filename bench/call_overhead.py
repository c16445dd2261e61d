#!/usr/bin/env python3
"""Fixed costs of small calls: threads and the dlr basis.

    /usr/bin/python3 bench/call_overhead.py --build build/test [--calls 1000] [--rounds 5]

In one interpreter, in interleaved rounds:

- `calls` calls bubble.chi0(lattice=16) with the default threads against the
  same calls with threads=1 (the thread pool and the choice of one thread
  for work too small to share, routes/parallel.h);
- the same at L = 64 (where the default threads are chosen by the work);
- a call at T near 1e-8 (cut-off near 8e8, the costliest bases), at a
  temperature of its own in each round so that its basis is new to the
  process, against the same call again (its basis kept, dlr/basis_cache.h).

Every figure is a ratio of two measurements made in this run: the median
and the range over the rounds.
"""
import argparse
import os
import statistics
import sys
import time


def per_call(bubble, calls, **run):
    start = time.perf_counter()
    for _ in range(calls):
        bubble.chi0(**run)
    return (time.perf_counter() - start) / calls


def summary(values):
    return f"{statistics.median(values):.3f} ({min(values):.3f} .. {max(values):.3f})"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="the build folder with python/")
    parser.add_argument("--calls", type=int, default=1000)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    sys.path.insert(0, os.path.join(args.build, "python"))
    import bubble

    # The first calls make the process's tables, the pool's threads and the
    # bases of the two runs; the rounds then measure the calls as they repeat.
    bubble.chi0(lattice=16)
    bubble.chi0(lattice=64)
    small, large, basis = [], [], []
    for round in range(args.rounds):
        default = per_call(bubble, args.calls, lattice=16)
        one = per_call(bubble, args.calls, lattice=16, threads=1)
        small.append(default / one)
        default = per_call(bubble, max(1, args.calls // 50), lattice=64)
        one = per_call(bubble, max(1, args.calls // 50), lattice=64, threads=1)
        large.append(default / one)
        temperature = 1e-8 * (1.0 + 1e-3 * round)
        first = per_call(bubble, 1, lattice=16, temperature=temperature)
        second = per_call(bubble, 1, lattice=16, temperature=temperature)
        basis.append(second / first)
    print(f"L 16, {args.calls} calls: default threads / threads=1   {summary(small)}")
    print(f"L 64, {max(1, args.calls // 50)} calls: default threads / threads=1   {summary(large)}")
    print(f"T 1e-8, L 16: second call / first call (basis kept)   {summary(basis)}")


if __name__ == "__main__":
    main()
