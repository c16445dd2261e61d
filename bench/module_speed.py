#!/usr/bin/env python3
"""The Python module against the command: the same run's cost and memory.

    /usr/bin/python3 bench/module_speed.py --build build/test [--repeats 7]

For the run L = 64, NF = 1024, every q of the folded grid (fft and direct
routes, m = 0 .. 16), in interleaved repetitions:

- the command as a whole process writing its CSV to /dev/null, against a
  Python process that imports the module and makes the same call (both
  start-ups included), and against the call alone inside one interpreter;
- the module's peak resident memory above the interpreter's own after the
  import, against the library's estimate of the run's arrays and work areas
  (bubble's memory_needed, as the command prints it when a run does not fit).

Every figure is a ratio of two measurements made in this run; the medians and
ranges over the repetitions are printed.
"""
import argparse
import os
import resource
import statistics
import subprocess
import sys
import time

RUN = dict(temperature=0.1, lattice=64, nf=1024, q="all", routes=("fft", "direct"), frequencies=17)
ARGS = ["--temperature", "0.1", "--lattice", "64", "--nf", "1024", "--q", "all", "--route", "fft,direct",
        "--frequencies", "17", "--format", "csv", "--quiet"]

CALL = """
import resource, sys, time
import bubble
base = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
start = time.perf_counter()
r = bubble.chi0(**{run})
elapsed = time.perf_counter() - start
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print(elapsed, base, peak)
"""


def wall(command, env=None):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, env=env)
    return time.perf_counter() - start


def summary(values):
    return f"{statistics.median(values):.3f} ({min(values):.3f} .. {max(values):.3f})"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="the build folder with bubble and python/")
    parser.add_argument("--repeats", type=int, default=7)
    args = parser.parse_args()
    command = [os.path.join(args.build, "bubble")] + ARGS
    env = dict(os.environ, PYTHONPATH=os.path.join(args.build, "python"))
    python = [sys.executable, "-c", CALL.format(run=repr(RUN))]

    process_ratio, call_ratio, memory_ratio = [], [], []
    for _ in range(args.repeats):
        command_time = wall(command)
        start = time.perf_counter()
        out = subprocess.run(python, check=True, capture_output=True, text=True, env=env).stdout.split()
        module_process = time.perf_counter() - start
        call_time, base_kib, peak_kib = float(out[0]), int(out[1]), int(out[2])
        process_ratio.append(module_process / command_time)
        call_ratio.append(call_time / command_time)
        memory_ratio.append((peak_kib - base_kib) * 1024.0)

    # The library's estimate of the same run, as the command states it when
    # the run does not fit: refuse it under a limit of one byte more than 0
    # and read the figure back.
    refused = subprocess.run(command, capture_output=True, text=True,
                             preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS, (64 << 20, 64 << 20)))
    estimate = None
    for word, following in zip(refused.stderr.split(), refused.stderr.split()[1:]):
        if following == "GiB" and estimate is None:
            estimate = float(word) * (1 << 30)
    print("L = 64, NF = 1024, every q, fft and direct routes, m = 0 .. 16;", args.repeats, "repetitions")
    print("module process / command process (start-ups included):", summary(process_ratio))
    print("module call alone / command process:                   ", summary(call_ratio))
    if estimate:
        print("module's peak memory above the interpreter / the library's estimate:",
              summary([m / estimate for m in memory_ratio]), f"(estimate {estimate / (1 << 20):.1f} MiB)")


if __name__ == "__main__":
    main()
