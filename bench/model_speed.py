#!/usr/bin/python3
"""Whole-process speed of the bubble command on tight-binding models, as ratios in one run.

Every command is timed as a whole process, as dlr_speed.py times them: wall
time from start to exit seen from the parent, CPU time (user + system) and
peak resident set size from the kernel's accounting of the finished child
(os.wait4), output to /dev/null.  The commands of a case form a group; after
one warm-up round each group runs once per round, its commands one right after
the other, in reversed order every other round; a ratio is formed within its
round and the median over the rounds is printed with its range.  No absolute
time is reported.  The models are written at run time into a temporary
directory (numpy_orbital_route.py --write-model has the same models).

  a. three orbitals on the square lattice (the three-orbital model: unequal
     on-site energies, anisotropic and inter-orbital hoppings, some complex),
     64 x 64, T = 0.001, --q all, --orbitals all, --frequencies 64 (21.2 million
     CSV rows):
       numpy_orbital_route.py (one thread) / bubble --threads 1, both pinned to
       the same core and both writing the whole CSV;
       the same without the output: numpy --no-output / bubble --threads 1
       --q 0,0,0 (the route computes the whole mesh either way);
       numpy (one thread) / bubble on all threads, with and without the CSV;
     and the command's peak RSS against its own estimate of the run (which it
     states when it refuses a run: it is run once more under a 64 MiB limit on
     its data segment).
  b. one orbital, the cubic lattice 48 x 48 x 48 against the square lattice
     384 x 288 (as many points), nearest-neighbour hopping 1 and 1.5 (the same
     band width 12), T = 0.01, --q all, --frequencies 17: 3D / 2D, on one
     pinned thread and on all threads.
  c. one orbital, the square lattice with hopping 2 (width 16), T = 0.01,
     --q all, --frequencies 17: 127 x 127 / 128 x 128 and 97 x 97 / 98 x 98
     (a prime size against the next 7-smooth one), one pinned thread and all
     threads.
For b and c also on one thread with --q 0,0,0, which computes the whole mesh
as --q all does but writes one point: the ratios without the CSV.

Before timing, the numpy route is compared with the command's direct and dlr
routes at a few points of each case's parameters (numpy_orbital_route.py
--check; for b and c the numpy route on the same mesh), and the script stops
when it is off by more than 1e-10 of max |chi0|.
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from dlr_speed import run_once, summary  # noqa: E402
from numpy_orbital_route import model_blocks, write_hr  # noqa: E402

NUMPY_ENV_DROP = ("OPENBLAS_CORETYPE", "OPENBLAS_L2_SIZE")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bubble", default=os.path.join(HERE, "..", "build", "bubble"), help="the command")
    parser.add_argument("--python", default="/usr/bin/python3", help="a python3 with numpy")
    parser.add_argument("--rounds", type=int, default=5, help="counted rounds of b and c (default 5, at least 3)")
    parser.add_argument("--rounds-a", type=int, default=3,
                        help="counted rounds of a (default 3, at least 3; a round of a lasts minutes)")
    parser.add_argument("--threads", type=int, default=os.cpu_count(), help="all threads (default: cpu count)")
    parser.add_argument("--pin", type=int, default=0, help="core for the one-thread runs (default 0; -1: none)")
    parser.add_argument("--cases", default="abc", help="which of a, b, c (default abc)")
    parser.add_argument("--skip-check", action="store_true", help="leave out the checks against the numpy route")
    args = parser.parse_args()
    if args.rounds < 3 or args.rounds_a < 3:
        sys.exit("--rounds and --rounds-a must be at least 3")

    bubble = os.path.abspath(args.bubble)
    numpy_route = os.path.join(HERE, "numpy_orbital_route.py")
    numpy_env = {k: v for k, v in os.environ.items() if k not in NUMPY_ENV_DROP}
    numpy_env.update(OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1", MKL_NUM_THREADS="1")
    taskset = shutil.which("taskset")
    pin = args.pin if args.pin >= 0 and taskset else None

    def pinned(command):
        return [taskset, "-c", str(pin)] + command if pin is not None else command

    print("bubble: %s" % bubble)
    print("threads: %d for 'all'; one-thread runs %s" % (args.threads,
          "pinned to core %d with taskset" % pin if pin is not None else "not pinned"))

    with tempfile.TemporaryDirectory(prefix="model_speed.") as directory:
        models = {}
        for name, model, hopping in (("three", "three-orbital", 1.0), ("cubic", "cubic", 1.0),
                                     ("square15", "square", 1.5), ("square2", "square", 2.0)):
            path = os.path.join(directory, name + "_hr.dat")
            n, blocks, degeneracy = model_blocks(model, hopping)
            write_hr(path, n, blocks, degeneracy, "%s model, hopping %r" % (model, hopping))
            models[name] = path

        def command_of(model, mesh, temperature, frequencies, threads, q="all", orbitals="charge"):
            command = [bubble, "--model", models[model], "--mesh", mesh, "--temperature", temperature,
                       "--route", "dlr", "--q", q, "--orbitals", orbitals, "--frequencies", str(frequencies),
                       "--format", "csv", "--quiet", "--threads", str(threads)]
            return pinned(command) if threads == 1 else command

        def numpy_of(model, mesh, temperature, frequencies, orbitals="charge", extra=()):
            return [args.python, numpy_route, "--model", models[model], "--mesh", mesh, "--temperature",
                    temperature, "--q", "all", "--orbitals", orbitals, "--frequencies", str(frequencies)] + list(extra)

        def header(model, mesh, temperature):
            text = subprocess.run([bubble, "--model", models[model], "--mesh", mesh, "--temperature", temperature,
                                   "--route", "dlr", "--q", "0,0,0", "--frequencies", "1", "--format", "table",
                                   "--quiet"], check=True, capture_output=True, text=True).stdout
            found = re.search(r"rank (\d+), cut-off beta W ([0-9.e+]+)", text)
            return "rank %s, cut-off %s" % found.groups() if found else "?"

        def check(model, mesh, temperature, frequencies, orbitals, points):
            command = [args.python, numpy_route, "--model", models[model], "--mesh", mesh, "--temperature",
                       temperature, "--q", points, "--orbitals", orbitals, "--frequencies", str(frequencies),
                       "--check", bubble, "--check-route", "both", "--threads", str(args.threads),
                       "--tolerance", "1e-10"]
            checked = subprocess.run(command, capture_output=True, text=True, env=numpy_env)
            print(checked.stdout.rstrip())
            if checked.returncode != 0:
                sys.exit("the numpy route does not match the command's direct route:\n" + checked.stderr)
            sys.stdout.flush()

        groups = []
        if "a" in args.cases:
            a_args = ("three", "64", "0.001", 64)
            print("a: three orbitals, 64 x 64, T = 0.001, M = 64: %s" % header("three", "64", "0.001"))
            if not args.skip_check:
                check(*a_args, "all", "0,0/32,32/5,17/63,1/20,41")
            groups.append(("a", args.rounds_a, [
                ("numpy", pinned(numpy_of(*a_args, orbitals="all"))),
                ("a1", command_of(*a_args, 1, orbitals="all")),
                ("numpy_quiet", pinned(numpy_of(*a_args, orbitals="all", extra=["--no-output"]))),
                ("a1_q0", command_of(*a_args, 1, q="0,0,0", orbitals="all")),
                ("a_all", command_of(*a_args, args.threads, orbitals="all")),
                ("a_all_q0", command_of(*a_args, args.threads, q="0,0,0", orbitals="all")),
            ]))
        if "b" in args.cases:
            print("b: 48 x 48 x 48 cubic: %s; 384 x 288 square: %s"
                  % (header("cubic", "48,48,48", "0.01"), header("square15", "384,288", "0.01")))
            if not args.skip_check:
                check("cubic", "48,48,48", "0.01", 17, "charge", "0,0,0/24,24,24/5,17,40")
                check("square15", "384,288", "0.01", 17, "charge", "0,0/192,144/17,250")
            groups.append(("b", args.rounds, [
                ("b3_1", command_of("cubic", "48,48,48", "0.01", 17, 1)),
                ("b2_1", command_of("square15", "384,288", "0.01", 17, 1)),
                ("b3_all", command_of("cubic", "48,48,48", "0.01", 17, args.threads)),
                ("b2_all", command_of("square15", "384,288", "0.01", 17, args.threads)),
                ("b3_1_q0", command_of("cubic", "48,48,48", "0.01", 17, 1, q="0,0,0")),
                ("b2_1_q0", command_of("square15", "384,288", "0.01", 17, 1, q="0,0,0")),
            ]))
        if "c" in args.cases:
            print("c: square lattice, T = 0.01, width 16: %s" % header("square2", "127", "0.01"))
            if not args.skip_check:
                check("square2", "127", "0.01", 17, "charge", "0,0/63,64/1,126/31,100")
                check("square2", "97", "0.01", 17, "charge", "0,0/48,49/1,96/30,71")
            commands = []
            for size in (127, 128, 97, 98):
                commands.append(("c%d_1" % size, command_of("square2", str(size), "0.01", 17, 1)))
                commands.append(("c%d_all" % size, command_of("square2", str(size), "0.01", 17, args.threads)))
                commands.append(("c%d_q0" % size, command_of("square2", str(size), "0.01", 17, 1, q="0,0,0")))
            groups.append(("c", args.rounds, commands))

        def play_round(commands, flip):
            results = {}
            order = list(reversed(commands)) if flip else commands
            for name, command in order:
                results[name] = run_once(command, numpy_env if name.startswith("numpy") else None)
            return results

        rounds = {}
        for name, count, commands in groups:
            started = time.perf_counter()
            play_round(commands, False)  # warm-up, not counted
            rounds[name] = [play_round(commands, r % 2 == 1) for r in range(count)]
            print("%s: %d rounds after one warm-up (%.0f s)" % (name, count, time.perf_counter() - started))
            sys.stdout.flush()

        def ratio(case, num, den, field="wall"):
            return [getattr(r[num], field) / getattr(r[den], field) for r in rounds[case]]

        print()
        print("median [min, max] over the rounds")
        if "a" in rounds:
            print("a. numpy / command, 1 thread pinned, whole CSV, wall:   %s   (goal >= 10)"
                  % summary(ratio("a", "numpy", "a1")))
            print("   the same in CPU time:                                %s" % summary(ratio("a", "numpy", "a1", "cpu")))
            print("   numpy --no-output / command --q 0,0,0, 1 thread:     %s" % summary(ratio("a", "numpy_quiet", "a1_q0")))
            print("   numpy 1 thread / command %2d threads, whole CSV:      %s"
                  % (args.threads, summary(ratio("a", "numpy", "a_all"))))
            print("   command, its CSV share, 1 - (q 0,0,0 / q all), 1 thread: %s"
                  % summary([1.0 - r["a1_q0"].wall / r["a1"].wall for r in rounds["a"]]))
            print("   numpy, its CSV share, 1 - (no output / output):      %s"
                  % summary([1.0 - r["numpy_quiet"].wall / r["numpy"].wall for r in rounds["a"]]))
            print("   numpy --no-output / command %2d threads --q 0,0,0:    %s"
                  % (args.threads, summary(ratio("a", "numpy_quiet", "a_all_q0"))))
            print("   command 1 thread / %d threads, wall:                 %s"
                  % (args.threads, summary(ratio("a", "a1", "a_all"))))
            print("   the same without the CSV (--q 0,0,0):                %s"
                  % summary(ratio("a", "a1_q0", "a_all_q0")))
            base = command_of("three", "64", "0.001", 64, 1, orbitals="all")
            refused = run_once(base, check=False, data_limit=64 << 20)
            need = re.search(r"needs ([0-9.e+]+) GiB", refused.stderr)
            rss = [r["a1"].rss_kib / 1024.0 for r in rounds["a"]]
            rss_all = [r["a_all"].rss_kib / 1024.0 for r in rounds["a"]]
            rss_numpy = [r["numpy"].rss_kib / 1024.0 for r in rounds["a"]]
            print("   peak RSS, command 1 thread: %.1f MiB, %d threads: %.1f MiB, numpy: %.1f MiB (medians)"
                  % (statistics.median(rss), args.threads, statistics.median(rss_all), statistics.median(rss_numpy)))
            if need:
                estimate = float(need.group(1)) * 1024.0
                print("   command's own estimate (its refusal under a 64 MiB data limit): %s GiB;"
                      " peak RSS / estimate, 1 thread: %s" % (need.group(1), summary([v / estimate for v in rss])))
            else:
                print("   command's own estimate: not stated (%s)" % refused.stderr.strip())
        if "b" in rounds:
            print("b. 48^3 cubic / 384 x 288 square, 1 thread pinned, wall: %s   (goal <= 1.5)"
                  % summary(ratio("b", "b3_1", "b2_1")))
            print("   the same, %d threads:                               %s"
                  % (args.threads, summary(ratio("b", "b3_all", "b2_all"))))
            print("   the same in CPU time, 1 thread:                       %s" % summary(ratio("b", "b3_1", "b2_1", "cpu")))
            print("   the same without the CSV (--q 0,0,0), 1 thread:       %s" % summary(ratio("b", "b3_1_q0", "b2_1_q0")))
            print("   CSV share of the 2D run, 1 - (q 0,0,0 / q all):       %s"
                  % summary([1.0 - r["b2_1_q0"].wall / r["b2_1"].wall for r in rounds["b"]]))
            print("   peak RSS 3D / 2D, 1 thread:                           %s" % summary(ratio("b", "b3_1", "b2_1", "rss_kib")))
        if "c" in rounds:
            for prime, smooth in ((127, 128), (97, 98)):
                points = (prime / smooth) ** 2
                for suffix, label in (("_1", "1 thread pinned"), ("_all", "%d threads" % args.threads),
                                      ("_q0", "1 thread, q 0,0")):
                    print("c. %d^2 / %d^2, %-16s wall: %s   (goal <= 4; points %.3f)"
                          % (prime, smooth, label, summary(ratio("c", "c%d%s" % (prime, suffix), "c%d%s" % (smooth, suffix))),
                             points))
    return 0


if __name__ == "__main__":
    sys.exit(main())
