#!/usr/bin/python3
"""The module's dlr route against the numpy route on a tuned BLAS, one thread.

    /usr/bin/python3 bench/dlr_vs_numpy.py --build build/h-bench [--rounds 5] [--pin 9]

At three sizes (every q of the folded grid, the band t = 2 at half filling,
the library's default accuracy 1e-12): L 32 T 1e-3 M 17; L 128 T 1e-4 M 128;
L 256 T 1e-3 M 1024.  In paired rounds, the two sides one right after the
other in alternating order, in one interpreter:

  module  bubble.chi0(routes='dlr', threads=1, q='all', ...): the library's
          basis is kept by the process after the warm-up call, so the rounds
          time the route, its check and the result's assembly;
  numpy   bench/numpy_dlr_route.py's dlr_route on the full L x L lattice at
          the library's first tolerance (accuracy / 4), OpenBLAS limited to
          one thread with threadpoolctl; timed whole (its basis built on
          every call) and without its basis stage.

Printed per size: the fastest round of each side and their ratio (the
machine is shared, and the slower rounds measure the neighbours too), and
the median over the rounds of the ratio formed within each round; and which
BLAS numpy called (threadpoolctl: library, version, the kernel's core type,
threads).  Debian's numpy takes the reference BLAS unless libopenblas0-pthread
is installed.  OPENBLAS_CORETYPE and OPENBLAS_L2_SIZE are unset for this
script alone (it runs itself again without them), so OpenBLAS picks the
kernel of the processor it finds.
"""

import os
import sys

DROPPED = ("OPENBLAS_CORETYPE", "OPENBLAS_L2_SIZE")
if any(name in os.environ for name in DROPPED):
    os.execve(sys.executable, [sys.executable] + sys.argv,
              {k: v for k, v in os.environ.items() if k not in DROPPED})

import argparse  # noqa: E402
import statistics  # noqa: E402
import time  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
# numpy_dlr_route sets the thread counts of numpy's libraries to one before
# numpy loads; threadpoolctl holds OpenBLAS at one thread besides.
import numpy_dlr_route  # noqa: E402
import threadpoolctl  # noqa: E402

SIZES = [(32, 1e-3, 17), (128, 1e-4, 128), (256, 1e-3, 1024)]
ACCURACY = 1e-12
# The library's first tolerance for an accuracy (api/accuracy_rules.h).
TOLERANCE = ACCURACY / 4.0


def module_call(bubble, lattice, temperature, frequencies):
    return bubble.chi0(temperature=temperature, lattice=lattice, q="all", frequencies=frequencies,
                       routes="dlr", threads=1)


def numpy_call(lattice, temperature, frequencies):
    """The numpy route's stage times and its rank."""
    timing = []
    _, rank, _ = numpy_dlr_route.dlr_route(temperature, lattice, frequencies, TOLERANCE, timing=timing)
    return timing, rank


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="the build folder whose python/ holds the module")
    parser.add_argument("--rounds", type=int, default=5, help="counted rounds per size (default 5)")
    parser.add_argument("--pin", type=int, default=-1, help="core to run on (default -1: not pinned)")
    args = parser.parse_args()
    if args.rounds < 1:
        sys.exit("--rounds must be at least 1")
    sys.path.insert(0, os.path.join(os.path.abspath(args.build), "python"))
    import bubble

    if args.pin >= 0:
        os.sched_setaffinity(0, {args.pin})
    with threadpoolctl.threadpool_limits(limits=1, user_api="blas"):
        for info in threadpoolctl.threadpool_info():
            print("numpy's %s: %s %s, kernel %s, %d thread%s (%s)"
                  % (info.get("user_api"), info.get("internal_api"), info.get("version"),
                     info.get("architecture", "?"), info.get("num_threads", 0),
                     "" if info.get("num_threads") == 1 else "s", info.get("filepath")))
        print("OPENBLAS_CORETYPE, OPENBLAS_L2_SIZE unset; %s" %
              ("pinned to core %d" % args.pin if args.pin >= 0 else "not pinned"))
        print()
        print("%-22s %9s %12s %12s %12s %10s %10s %14s" % ("size", "ranks", "module s", "numpy s", "numpy-basis s",
                                                           "ratio", "ratio-b", "median ratio"))
        for lattice, temperature, frequencies in SIZES:
            # Warm-up: the module keeps its basis from here on.
            rank = module_call(bubble, lattice, temperature, frequencies).parameters.get("dlr_rank", "?")
            _, numpy_rank = numpy_call(lattice, temperature, frequencies)
            module_times, numpy_times, numpy_lattice_times = [], [], []
            for r in range(args.rounds):
                order = ("module", "numpy") if r % 2 == 0 else ("numpy", "module")
                for side in order:
                    start = time.perf_counter()
                    if side == "module":
                        module_call(bubble, lattice, temperature, frequencies)
                        module_times.append(time.perf_counter() - start)
                    else:
                        timing, _ = numpy_call(lattice, temperature, frequencies)
                        numpy_times.append(time.perf_counter() - start)
                        numpy_lattice_times.append(sum(t for name, t in timing if name != "basis"))
            ratios = [n / m for n, m in zip(numpy_times, module_times)]
            print("L %-3d T %-6g M %-5d %9s %12.4f %12.4f %12.4f %10.2f %10.2f %14.2f"
                  % (lattice, temperature, frequencies, "%s/%s" % (rank, numpy_rank), min(module_times),
                     min(numpy_times), min(numpy_lattice_times), min(numpy_times) / min(module_times),
                     min(numpy_lattice_times) / min(module_times), statistics.median(ratios)))
            sys.stdout.flush()
    print()
    print("ranks: module/numpy; ratio: numpy / module, fastest rounds; ratio-b: numpy without its basis / module; "
          "median ratio: numpy / module within each round")
    return 0


if __name__ == "__main__":
    sys.exit(main())
