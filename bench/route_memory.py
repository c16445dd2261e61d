#!/usr/bin/python3
"""Peak memory of the bubble command's FFT route against the arrays it needs.

For each size, the command runs once as a whole process (bubble --route fft
--q all --format csv --quiet, output discarded) under /usr/bin/time, which
reports the kernel's accounting of its peak resident set (ru_maxrss).  (Taken
from a Python child directly, the figure would start from the Python
interpreter's own pages, copied at the fork, before the exec.)  The
budget is what the route cannot do without:

  arrays   4 lattice arrays on the folded grid, (L/2 + 1)^2 points x
           (NF + NT + NT + NB) complex values x 16 bytes
  scratch  per thread, one TransformScratch (transforms/scratch.h): the
           4 NF-point period, lattice_block(L) full L x L lattices, the row
           pointers, the engine's table, one point's NT + NB slots

and the ratio printed is peak RSS / (arrays + threads x scratch).  The
process's own floor (code, libraries, stack: the peak RSS of the smallest
run, L = 4, NF = 1) is printed too; at small sizes it dominates the ratio.
"""

import argparse
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
COMPLEX = 16
DOUBLE = 8

DEFAULT_SIZES = "64x1024,128x256,256x64,512x16,32x4096"


def peak_rss_bytes(command):
    with tempfile.NamedTemporaryFile("r") as report:
        result = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name] + command,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if result.returncode != 0:
            sys.exit("failed: %s\n%s" % (" ".join(command), result.stderr))
        return int(report.read().split()[-1]) * 1024


def budget(lattice, nf, threads):
    points = (lattice // 2 + 1) ** 2
    nt = 2 * nf
    nb = nf + 1
    sites = lattice * lattice
    arrays = points * (nf + nt + nt + nb) * COMPLEX
    # As acquire_transform_scratch allocates it: the period 4 nf and
    # lattice_block(L) lattices of sites complex values, the point slots
    # nt + nb complex values, L row pointers, table max(2 nf, L/2) doubles.
    block = max(1, min(8, (1 << 16) // sites))
    scratch = (lattice + max(2 * nf, lattice // 2)) * DOUBLE + (4 * nf + block * sites + nt + nb) * COMPLEX
    return arrays, scratch


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bubble", default=os.path.join(HERE, "..", "build", "bubble"))
    parser.add_argument("--sizes", default=DEFAULT_SIZES, help="LxNF,... (default %s)" % DEFAULT_SIZES)
    parser.add_argument("--threads", default="1,%d" % os.cpu_count(), help="thread counts (default 1,all)")
    parser.add_argument("--temperature", default="0.01")
    parser.add_argument("--tail", default="off,on", help="tail corrections to run (default off,on)")
    parser.add_argument("--all-frequencies", action="store_true",
                        help="write m = 0 .. NF (default: the command's 17)")
    args = parser.parse_args()

    bubble = os.path.abspath(args.bubble)
    base = [bubble, "--route", "fft", "--q", "all", "--format", "csv", "--quiet", "--temperature", args.temperature]
    floor = peak_rss_bytes(base + ["--lattice", "4", "--nf", "1", "--accept-unconverged-nf", "--threads", "1"])
    mib = 1024.0 * 1024.0
    print("process floor (L = 4, NF = 1): %.1f MiB" % (floor / mib))
    print("%5s %5s %4s %7s %10s %10s %10s %10s %7s" % ("L", "NF", "tail", "threads", "arrays MiB",
                                                       "scratch", "budget", "peak RSS", "ratio"))
    for size in args.sizes.split(","):
        lattice, nf = (int(v) for v in size.lower().split("x"))
        for tail in args.tail.split(","):
            for threads in (int(t) for t in args.threads.split(",")):
                command = base + ["--lattice", str(lattice), "--nf", str(nf), "--accept-unconverged-nf",
                                  "--tail-correction", tail,
                                  "--threads", str(threads)]
                if args.all_frequencies:
                    command += ["--frequencies", str(nf + 1)]
                peak = peak_rss_bytes(command)
                arrays, scratch = budget(lattice, nf, threads)
                need = arrays + threads * scratch
                print("%5d %5d %4s %7d %10.1f %10.1f %10.1f %10.1f %7.2f"
                      % (lattice, nf, tail, threads, arrays / mib, threads * scratch / mib, need / mib,
                         peak / mib, peak / need))
    return 0


if __name__ == "__main__":
    sys.exit(main())
