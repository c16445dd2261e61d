#!/usr/bin/python3
"""Whole-process speed and memory of the bubble command's dlr route, as ratios in one run.

Every command is timed as a whole process: wall time from start to exit seen
from the parent, CPU time (user + system) and peak resident set size from the
kernel's accounting of the finished child (os.wait4), output discarded.  The
timed commands run in rounds after one warm-up round, each once per round,
the two sides of every pair one right after the other and in alternating
order from round to round (A B, then B A); a ratio is formed within its round
and the median over the rounds is printed with its range.  No absolute time
is reported.

At T = 0.001, L = 64, every grid point, m = 0 .. 16, eps = 1e-12:
  a. fft / dlr, both on all threads: bubble --route fft --nf 16384 against
     bubble --route dlr (--accept-unconverged-nf is added only if the command
     refuses NF = 16384 without it);
  b. numpy / command, one thread: bench/numpy_dlr_route.py (OMP and OpenBLAS on
     one thread) against bubble --route dlr --threads 1, both pinned to the
     same core with taskset when it is there;
  d. the basis alone at Lambda = beta W = 1.6e4, eps = 1e-14, as a share of
     the whole dlr run at L = 64 with the same T and eps: the run at L = 4
     (the same cut-off, since W = 16 on every even lattice; its lattice work
     is negligible) less the run at L = 4, T = 10 (cut-off 1.6, rank 11: the
     process, the parsing and the output without the large basis), over the
     L = 64 run; on one pinned thread and on all threads.  The L = 4 run
     alone over the L = 64 run is printed as an upper bound.
Also, to say where the dlr run's time goes: the same one-thread run writing
one grid point (--q 0,0; the route computes the whole folded grid either
way) against every point, for the share of writing the 18,513 CSV rows, and
the dlr run on one pinned thread against all threads.
Then, once (memory does not drift with the neighbours):
  c. peak RSS of bubble --route dlr at T = 0.001, L = 256, every grid point,
     m = 0 .. 1023 (CSV to /dev/null), and what the fft route says it would
     need there (it refuses before allocating; its own peak RSS is printed to
     show that it did not allocate), at its default NF and at NF = 16384.

Before timing, the numpy route is checked against bubble --route direct at
the benchmark's parameters (numpy_dlr_route.py --check).
"""

import argparse
import os
import re
import resource
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
NUMPY_ENV_DROP = ("OPENBLAS_CORETYPE", "OPENBLAS_L2_SIZE")


class Run:
    def __init__(self, wall, cpu, rss_kib, code, stderr):
        self.wall = wall
        self.cpu = cpu
        self.rss_kib = rss_kib
        self.code = code
        self.stderr = stderr


def run_once(command, env=None, check=True, data_limit=None):
    """One whole-process run, stdout to /dev/null, stderr kept; with data_limit
    the child's data segment is limited to that many bytes."""
    def limit():
        resource.setrlimit(resource.RLIMIT_DATA, (data_limit, resource.RLIM_INFINITY))

    with open(os.devnull, "wb") as sink:
        start = time.perf_counter()
        process = subprocess.Popen(command, stdout=sink, stderr=subprocess.PIPE, env=env,
                                   preexec_fn=limit if data_limit else None)
        stderr = process.stderr.read()
        _, status, usage = os.wait4(process.pid, 0)
        wall = time.perf_counter() - start
        process.stderr.close()
        process.returncode = os.waitstatus_to_exitcode(status)
    run = Run(wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss, process.returncode,
              stderr.decode(errors="replace"))
    if check and run.code != 0:
        sys.exit("failed (%d): %s\n%s" % (run.code, " ".join(command), run.stderr))
    return run


def summary(values):
    return "%.3g [%.3g, %.3g]" % (statistics.median(values), min(values), max(values))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bubble", default=os.path.join(HERE, "..", "build", "bubble"), help="the command")
    parser.add_argument("--python", default="/usr/bin/python3", help="a python3 with numpy")
    parser.add_argument("--rounds", type=int, default=9, help="counted rounds (default 9, at least 5)")
    parser.add_argument("--threads", type=int, default=os.cpu_count(), help="all threads (default: cpu count)")
    parser.add_argument("--pin", type=int, default=0, help="core for the one-thread runs (default 0; -1: none)")
    parser.add_argument("--memory-runs", type=int, default=2, help="runs of the L = 256 memory case (default 2)")
    parser.add_argument("--skip-memory", action="store_true", help="leave out the L = 256 memory case")
    args = parser.parse_args()
    if args.rounds < 5:
        sys.exit("--rounds must be at least 5")

    bubble = os.path.abspath(args.bubble)
    numpy_route = os.path.join(HERE, "numpy_dlr_route.py")
    numpy_env = {k: v for k, v in os.environ.items() if k not in NUMPY_ENV_DROP}
    numpy_env.update(OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1", MKL_NUM_THREADS="1")
    taskset = shutil.which("taskset")
    pin = args.pin if args.pin >= 0 and taskset else None

    def pinned(command):
        return [taskset, "-c", str(pin)] + command if pin is not None else command

    temperature = "0.001"
    common = ["--temperature", temperature, "--q", "all", "--frequencies", "17", "--format", "csv", "--quiet"]
    threads_all = ["--threads", str(args.threads)]
    dlr_all = [bubble, "--route", "dlr", "--lattice", "64", "--accuracy", "1e-12"] + common + threads_all
    dlr_one = pinned([bubble, "--route", "dlr", "--lattice", "64", "--accuracy", "1e-12", "--threads", "1"] + common)
    fft_all = [bubble, "--route", "fft", "--lattice", "64", "--nf", "16384"] + common + threads_all
    numpy_one = pinned([args.python, numpy_route, "--temperature", temperature, "--lattice", "64",
                        "--frequencies", "17", "--accuracy", "1e-12"])

    def basis_runs(threads):
        def make(lattice, t):
            return [bubble, "--route", "dlr", "--lattice", str(lattice), "--accuracy", "1e-14",
                    "--temperature", t, "--q", "all", "--frequencies", "17", "--format", "csv", "--quiet",
                    "--threads", str(threads)]
        wrap = pinned if threads == 1 else (lambda c: c)
        return wrap(make(64, temperature)), wrap(make(4, temperature)), wrap(make(4, "10"))

    basis_one = basis_runs(1)
    basis_all = basis_runs(args.threads)

    print("bubble: %s" % bubble)
    print("threads: %d for 'all'; one-thread runs %s" % (args.threads,
          "pinned to core %d with taskset" % pin if pin is not None else "not pinned"))

    # Does the fft route take NF = 16384 at T = 0.001 as it stands?
    probe = run_once([bubble, "--route", "fft", "--lattice", "64", "--nf", "16384", "--temperature", temperature,
                      "--q", "0,0", "--frequencies", "1", "--format", "csv", "--quiet"] + threads_all, check=False)
    if probe.code != 0:
        print("fft route refuses NF = 16384 (%s): adding --accept-unconverged-nf" % probe.stderr.strip())
        fft_all.append("--accept-unconverged-nf")
    else:
        print("fft route accepts NF = 16384 at T = 0.001 without --accept-unconverged-nf")

    # The rank and cut-off of the basis, from the command's table header.
    header = subprocess.run([bubble, "--route", "dlr", "--lattice", "64", "--temperature", temperature,
                             "--accuracy", "1e-12", "--q", "0,0", "--frequencies", "1", "--quiet"],
                            check=True, capture_output=True, text=True).stdout
    found = re.search(r"rank (\d+), cut-off beta W ([0-9.e+]+)", header)
    print("command basis at eps 1e-12: %s" % ("rank %s, cut-off %s" % found.groups() if found else "?"))
    header = subprocess.run([bubble, "--route", "dlr", "--lattice", "4", "--temperature", temperature,
                             "--accuracy", "1e-14", "--q", "0,0", "--frequencies", "1", "--quiet"],
                            check=True, capture_output=True, text=True).stdout
    found = re.search(r"rank (\d+), cut-off beta W ([0-9.e+]+)", header)
    print("command basis at eps 1e-14, L = 4: %s" % ("rank %s, cut-off %s" % found.groups() if found else "?"))

    # The numpy route's values against the exact sum, at the timed parameters.
    checked = subprocess.run([args.python, numpy_route, "--temperature", temperature, "--lattice", "64",
                              "--frequencies", "17", "--accuracy", "1e-12", "--check", bubble,
                              "--tolerance", "1e-10"], capture_output=True, text=True, env=numpy_env)
    print(checked.stdout.rstrip())
    if checked.returncode != 0:
        sys.exit("the numpy route does not match the direct route:\n" + checked.stderr)
    sys.stdout.flush()

    pairs = [
        ("fft", fft_all, "dlr", dlr_all),
        ("numpy", numpy_one, "dlr1", dlr_one),
        ("b64_1", basis_one[0], "b4_1", basis_one[1]),
        ("b4small_1", basis_one[2], "dlr1_q00", [c if c != "all" else "0,0" for c in dlr_one]),
        ("b64_all", basis_all[0], "b4_all", basis_all[1]),
        ("b4small_all", basis_all[2], None, None),
    ]

    def play_round(flip):
        results = {}
        for name_a, a, name_b, b in pairs:
            order = [(name_a, a)] + ([(name_b, b)] if b is not None else [])
            if flip:
                order.reverse()
            for name, command in order:
                env = numpy_env if name == "numpy" else None
                results[name] = run_once(command, env)
        return results

    started = time.perf_counter()
    play_round(False)  # warm-up, not counted
    rounds = [play_round(r % 2 == 1) for r in range(args.rounds)]
    elapsed = time.perf_counter() - started

    def ratio(num, den, field="wall"):
        return [getattr(r[num], field) / getattr(r[den], field) for r in rounds]

    def basis_share(suffix, field="wall"):
        return [(getattr(r["b4_" + suffix], field) - getattr(r["b4small_" + suffix], field)) /
                getattr(r["b64_" + suffix], field) for r in rounds]

    print()
    print("%d rounds after one warm-up (%.0f s); median [min, max] over the rounds" % (args.rounds, elapsed))
    print("a. fft NF=16384 / dlr, %d threads, wall:          %s   (goal >= 100)"
          % (args.threads, summary(ratio("fft", "dlr"))))
    print("   the same in CPU time:                          %s" % summary(ratio("fft", "dlr", "cpu")))
    print("   peak RSS fft / dlr:                            %s  (fft %.0f MiB, dlr %.1f MiB, medians)"
          % (summary(ratio("fft", "dlr", "rss_kib")),
             statistics.median(r["fft"].rss_kib for r in rounds) / 1024.0,
             statistics.median(r["dlr"].rss_kib for r in rounds) / 1024.0))
    print("b. numpy / command dlr, 1 thread, wall:           %s   (goal >= 10)" % summary(ratio("numpy", "dlr1")))
    print("   the same in CPU time:                          %s" % summary(ratio("numpy", "dlr1", "cpu")))
    print("d. basis (L=4 less L=4 at T=10) / L=64 run, eps 1e-14:")
    print("   1 thread, wall:                                %s" % summary(basis_share("1")))
    print("   1 thread, CPU:                                 %s" % summary(basis_share("1", "cpu")))
    print("   %d threads, wall:                              %s" % (args.threads, summary(basis_share("all"))))
    print("   upper bound, L=4 / L=64, 1 thread, wall:       %s" % summary(ratio("b4_1", "b64_1")))
    print("   upper bound, L=4 / L=64, %d threads, wall:     %s" % (args.threads, summary(ratio("b4_all", "b64_all"))))
    print("   process floor, L=4 T=10 / L=64, 1 thread:      %s" % summary(ratio("b4small_1", "b64_1")))
    print("   dlr eps 1e-14 / dlr eps 1e-12, 1 thread, wall: %s" % summary(ratio("b64_1", "dlr1")))
    print("where the dlr run goes (eps 1e-12, L = 64):")
    print("   CSV share, 1 - (q 0,0 run / all q run), 1 thread: %s"
          % summary([1.0 - r["dlr1_q00"].wall / r["dlr1"].wall for r in rounds]))
    print("   dlr 1 thread (pinned) / %d threads, wall:      %s" % (args.threads, summary(ratio("dlr1", "dlr"))))
    sys.stdout.flush()

    if args.skip_memory:
        return 0
    print()
    big = ["--temperature", temperature, "--lattice", "256", "--q", "all", "--frequencies", "1024",
           "--format", "csv", "--quiet"] + threads_all
    peaks = [run_once([bubble, "--route", "dlr"] + big).rss_kib for _ in range(args.memory_runs)]
    print("c. dlr route, L=256, m=0..1023, all q: peak RSS %s MiB over %d runs   (goal < 2048 MiB)"
          % (", ".join("%.1f" % (p / 1024.0) for p in peaks), len(peaks)))
    header = subprocess.run([bubble, "--route", "fft", "--lattice", "4", "--temperature", temperature,
                             "--q", "0,0", "--frequencies", "1", "--quiet"],
                            check=True, capture_output=True, text=True).stdout
    found = re.search(r"NF (\d+)", header)
    default_nf = found.group(1) if found else "default"
    for nf in (None, "16384"):
        command = [bubble, "--route", "fft"] + big + (["--nf", nf] if nf else [])
        refused = run_once(command, check=False)
        need = re.search(r"needs ([0-9.]+ GiB)", refused.stderr)
        print("   fft route, NF %s: exit %d, %s; its own peak RSS %.1f MiB"
              % (nf or default_nf + " (its default)", refused.code, "needs " + need.group(1) if need else refused.stderr.strip(),
                 refused.rss_kib / 1024.0))
    return 0


if __name__ == "__main__":
    sys.exit(main())
