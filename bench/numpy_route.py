#!/usr/bin/python3
"""The FFT route of the bubble, tail correction off, in vectorised numpy.

A baseline for the command's FFT route (bubble --route fft --tail-correction
off), computed on the full L x L lattice instead of the folded quadrant:

    G(k, i w_n)  = 1 / (i w_n - e_k),   e_k = 4 (cos kx + cos ky) + 5 - 5,
                   w_n = (2n + 1) pi / beta, n = 0 .. NF-1
    G(r, i w_n)  = (1/L^2) sum_k G(k, i w_n) exp(+i k.r)
    G(r, tau_l)  = (1/beta) sum_n [G(r, i w_n) exp(-i w_n tau_l) + conj(...) exp(+i w_n tau_l)],
                   tau_l = l beta / NT, NT = 2 NF
    chi(r, tau_l) = G(r, tau_l) G(r, beta - tau_l),  chi(r, 0) = -G(r, 0)^2,
                   plus 0.125 at r = 0, tau = 0
    chi(r, i nu_m) = (beta/NT) sum_l chi(r, tau_l) exp(+i nu_m tau_l), m = 0 .. NF
    chi(q, i nu_m) = sum_r chi(r, i nu_m) exp(-i q.r)

--transforms period (the default) makes the time and frequency sums the way
the command does, one FFT of 4 NF points per lattice point over the doubled
period 2 beta; --transforms lean makes the same sums with FFTs of NT points
(a phase twist for the odd frequencies, the periodic chi summed once).

Output: the command's CSV (route,qx,qy,m,re,im,nu), for every point of the
folded grid or one point. --check BUBBLE runs the command at the same
parameters and prints the largest difference; the exit status is 1 when it
exceeds --tolerance.
"""

import argparse
import subprocess
import sys

import numpy as np

HOPPING = 2.0
BAND_OFFSET = 5.0
ORIGIN_TERM = 0.125


def band(lattice):
    k = np.arange(lattice) * ((2.0 * np.pi) / lattice)
    c = np.cos(k)
    return (2.0 * HOPPING) * (c[:, None] + c[None, :]) + BAND_OFFSET - BAND_OFFSET


def green_in_time(green_r, nf, beta, transforms):
    """G(r, tau_l) for l < NT from G(r, i w_n), n < NF, along the last axis."""
    nt = 2 * nf
    if transforms == "period":
        # Frequency j pi / beta in slot j of 4 NF: w_n in slot 2n + 1, -w_n in
        # slot 4 NF - (2n + 1); the even (bosonic) slots stay zero.
        period = np.zeros(green_r.shape[:-1] + (4 * nf,), dtype=complex)
        period[..., 1:2 * nf:2] = green_r
        period[..., 2 * nf + 1::2] = np.conj(green_r[..., ::-1])
        return np.fft.fft(period, axis=-1)[..., :nt] / beta
    # sum_n G_n exp(-i (2n + 1) pi l / NT) = exp(-i pi l / NT) FFT_NT(G)[l]; with
    # the conjugate terms the sum is twice its real part.
    twist = np.exp(-1j * np.pi * np.arange(nt) / nt)
    return (2.0 / beta) * (twist * np.fft.fft(green_r, n=nt, axis=-1)).real


def bubble_in_frequency(chi_t, nf, beta, transforms):
    """chi(r, i nu_m) for m = 0 .. NF from chi(r, tau_l), l < NT."""
    nb = nf + 1
    if transforms == "period":
        # chi is periodic in beta: the doubled period repeats it, and nu_m
        # sits in slot 2m of 4 NF.
        period = np.concatenate([chi_t, chi_t], axis=-1)
        return beta * np.fft.ifft(period, axis=-1)[..., 0:2 * nb:2]
    return beta * np.fft.ifft(chi_t, axis=-1)[..., :nb]


def fft_route(temperature, nf, lattice, transforms="period"):
    """chi0(q, i nu_m) on the full lattice, shape (L, L, NF + 1)."""
    beta = 1.0 / temperature
    w = ((2.0 * np.arange(nf) + 1.0) * np.pi) / beta
    green_k = 1.0 / (1j * w[None, None, :] - band(lattice)[:, :, None])
    green_r = np.fft.ifft2(green_k, axes=(0, 1))
    del green_k
    green_t = green_in_time(green_r, nf, beta, transforms)
    del green_r
    # Slice NT - d lies at beta - tau_d; for d = 0 antiperiodicity gives -G(0).
    mirror = np.roll(green_t[..., ::-1], 1, axis=-1)
    chi_t = green_t * mirror
    chi_t[..., 0] = -green_t[..., 0] ** 2
    del green_t, mirror
    chi_t[0, 0, 0] += ORIGIN_TERM
    chi_r = bubble_in_frequency(chi_t, nf, beta, transforms)
    del chi_t
    return np.fft.fft2(chi_r, axes=(0, 1))


def folded_points(lattice, q):
    half = lattice // 2
    if q == "all":
        return [(x, y) for x in range(half + 1) for y in range(half + 1)]
    x, y = (int(v) for v in q.split(","))
    return [(x, y)]


def write_csv(chi, points, frequencies, temperature, out):
    beta = 1.0 / temperature
    nu = [((np.pi * (2.0 * m)) / beta) for m in range(frequencies)]
    lines = ["route,qx,qy,m,re,im,nu\n"]
    for x, y in points:
        row = chi[x, y]
        for m in range(frequencies):
            v = complex(row[m])
            lines.append("fft,%d,%d,%d,%r,%r,%r\n" % (x, y, m, v.real, v.imag, nu[m]))
    out.write("".join(lines))


def read_csv(text):
    values = {}
    for line in text.splitlines()[1:]:
        route, qx, qy, m, re, im, _ = line.split(",")
        if route == "fft":
            values[(int(qx), int(qy), int(m))] = complex(float(re), float(im))
    return values


def check(args, chi, points):
    command = [args.check, "--route", "fft", "--tail-correction", "off", "--q", args.q, "--format", "csv",
               "--quiet", "--temperature", repr(args.temperature), "--nf", str(args.nf),
               "--lattice", str(args.lattice), "--frequencies", str(args.frequencies)]
    result = subprocess.run(command, check=True, capture_output=True, text=True)
    theirs = read_csv(result.stdout)
    worst = 0.0
    largest = 0.0
    for x, y in points:
        for m in range(args.frequencies):
            ours = complex(chi[x, y, m])
            worst = max(worst, abs(ours - theirs[(x, y, m)]))
            largest = max(largest, abs(ours))
    count = len(points) * args.frequencies
    print("L=%d NF=%d T=%r %s: %d values, max |numpy - bubble| = %.3e (max |chi0| = %.3e)"
          % (args.lattice, args.nf, args.temperature, args.transforms, count, worst, largest))
    return worst <= args.tolerance


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--temperature", type=float, default=0.1)
    parser.add_argument("--nf", type=int, default=64)
    parser.add_argument("--lattice", type=int, default=16)
    parser.add_argument("--q", default="all", help="X,Y or all (default all)")
    parser.add_argument("--frequencies", type=int, default=None, help="default min(17, NF + 1)")
    parser.add_argument("--transforms", choices=["period", "lean"], default="period")
    parser.add_argument("--output", help="CSV file (default standard output)")
    parser.add_argument("--no-output", action="store_true", help="compute only, write nothing")
    parser.add_argument("--check", metavar="BUBBLE", help="compare with the command at this path")
    parser.add_argument("--tolerance", type=float, default=1e-12)
    args = parser.parse_args()
    if args.frequencies is None:
        args.frequencies = min(17, args.nf + 1)

    chi = fft_route(args.temperature, args.nf, args.lattice, args.transforms)
    points = folded_points(args.lattice, args.q)
    if args.check:
        return 0 if check(args, chi, points) else 1
    if args.no_output:
        return 0
    if args.output:
        with open(args.output, "w") as out:
            write_csv(chi, points, args.frequencies, args.temperature, out)
    else:
        write_csv(chi, points, args.frequencies, args.temperature, sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main())
