#!/usr/bin/python3
"""The DLR route of the bubble in vectorised numpy, on one thread.

A baseline for the command's dlr route (bubble --route dlr), computed on the
full L x L lattice instead of the folded quadrant, with nothing of the
command's code:

  basis   K(t, x) = exp(-x t) / (1 + exp(-x)), t = tau/beta in [0, 1],
          x = beta w in [-Lambda, Lambda], Lambda = beta (max e - min e).
          K is sampled on composite Chebyshev grids (16 first-kind points per
          panel; x panels refined dyadically towards 0 down to a width of at
          most 1, t panels towards 0 and 1 down to at most 1/Lambda).  The r
          frequencies x_l are the columns that a column-pivoted Gram-Schmidt
          picks before the residual norm of the next pivot falls below eps
          times the first pivot's; the r time nodes t_j are the rows that the
          same pivoted Gram-Schmidt picks from K(t_i, x_l) at the chosen x_l.
  G       G(k, tau) = -exp(-e tau) / (1 + exp(-beta e)) at tau_j and beta - tau_j
          (the form with a non-positive exponent for either sign of e), then
          G(r, tau) = ifft2 (normalised 1/L^2) per node.
  fit     chi0(r, tau_j) = G(r, tau_j) G(r, beta - tau_j); the coefficients c_l
          of sum_l c_l K(tau/beta, x_l) by numpy.linalg.solve on the r x r
          matrix K(t_j, x_l), one factorisation for every lattice point.
  freq    chi0(r, i nu_m) = beta sum_l c_l Khat_m(x_l),
          Khat_m(x) = -tanh(x/2) / (i 2 pi m - x), 1/2 at x = 0, m = 0.
  q       chi0(q, i nu_m) = fft2 (no normalisation) per frequency, the folded
          grid qx, qy = 0 .. L/2 written.

Output: the command's CSV (route,qx,qy,m,re,im,nu), doubles as their shortest
round-trip text.  --check BUBBLE runs `BUBBLE --route direct` at the same
parameters and prints the largest difference relative to max |chi0| (exit
status 1 above --tolerance).  --timing prints the time of each stage on
standard error.  The band is the command's default with --hopping T and --mu
MU: eps(k) = 2 T (cos kx + cos ky) - MU.
"""

import os

# One thread for every numerical library numpy may call, set before numpy
# loads them.
for _name in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[_name] = "1"

import argparse  # noqa: E402
import subprocess  # noqa: E402
import sys  # noqa: E402
import time  # noqa: E402
from decimal import Decimal  # noqa: E402

import numpy as np  # noqa: E402

POINTS_PER_PANEL = 16


# ---------------------------------------------------------------- the basis

def chebyshev_points(p=POINTS_PER_PANEL):
    """First-kind Chebyshev points of [-1, 1], ascending."""
    return -np.cos(np.pi * (2.0 * np.arange(p) + 1.0) / (2.0 * p))


def panels_to(width, target):
    """The smallest k >= 0 with width 2^-k <= target."""
    k = 0
    while width > target:
        width *= 0.5
        k += 1
    return k


def on_panels(edges, reference):
    a = edges[:-1, None]
    b = edges[1:, None]
    return (0.5 * (a + b) + 0.5 * (b - a) * reference[None, :]).ravel()


def frequency_grid(cutoff, reference):
    k = panels_to(cutoff, 1.0)
    edges = np.concatenate([[0.0], cutoff * 2.0 ** -np.arange(k, -1, -1.0)])
    positive = on_panels(edges, reference)
    return np.concatenate([-positive[::-1], positive])


def time_grid(cutoff, reference):
    """(t, 1 - t) of every grid point, each to its own relative rounding."""
    n = max(1, panels_to(cutoff, 1.0))
    edges = np.concatenate([[0.0], 2.0 ** -np.arange(n, 0, -1.0)])
    half = on_panels(edges, reference)
    t = np.concatenate([half, 1.0 - half[::-1]])
    mirror = np.concatenate([1.0 - half, half[::-1]])
    return t, mirror


def kernel(t, mirror, x):
    """K(t_i, x_j) as a len(t) x len(x) matrix, no overflow, no cancellation."""
    x = np.asarray(x, dtype=float)[None, :]
    positive = x >= 0.0
    ax = np.abs(x)
    exponent = np.where(positive, -x * t[:, None], x * mirror[:, None])
    return np.exp(exponent) / (1.0 + np.exp(-ax))


def pivoted_gram_schmidt(a, tolerance, limit):
    """Columns of a chosen by column-pivoted Gram-Schmidt, in the order chosen.

    Each step takes the column of largest residual norm, normalises it,
    orthogonalises it once more against the columns already taken, and
    removes it (twice, for orthogonality to rounding) from every residual.
    Stops before a pivot whose residual norm is below tolerance times the
    first pivot's, or after limit pivots.
    """
    residual = np.array(a, dtype=float, copy=True)
    rows, columns = residual.shape
    basis = np.zeros((rows, min(rows, columns, limit)))
    chosen = []
    first = None
    for k in range(basis.shape[1]):
        norms = np.einsum("ij,ij->j", residual, residual)
        if chosen:
            norms[chosen] = -1.0
        p = int(np.argmax(norms))
        norm = np.sqrt(max(norms[p], 0.0))
        if first is None:
            first = norm
        if norm == 0.0 or norm < tolerance * first:
            break
        q = residual[:, p] / norm
        if k > 0:
            q -= basis[:, :k] @ (basis[:, :k].T @ q)
            q /= np.linalg.norm(q)
        basis[:, k] = q
        chosen.append(p)
        for _ in range(2):
            residual -= np.outer(q, q @ residual)
    return chosen


def dlr_basis(cutoff, eps):
    """(x_l ascending, t_j ascending, 1 - t_j) of the basis for Lambda and eps."""
    reference = chebyshev_points()
    x_grid = frequency_grid(cutoff, reference)
    t_grid, t_mirror = time_grid(cutoff, reference)
    columns = pivoted_gram_schmidt(kernel(t_grid, t_mirror, x_grid), eps, len(x_grid))
    x = x_grid[sorted(columns)]
    rows = pivoted_gram_schmidt(kernel(t_grid, t_mirror, x).T, 0.0, len(columns))
    rows = sorted(rows)
    return x, t_grid[rows], t_mirror[rows]


def boson_kernel(m, x):
    """Khat_m(x_l) = -tanh(x/2) / (i 2 pi m - x), as a len(m) x len(x) array."""
    m = np.asarray(m, dtype=float)[:, None]
    x = np.asarray(x, dtype=float)[None, :]
    nu = 2.0 * np.pi * m
    zero = (x == 0.0)
    safe = np.where(zero & (m == 0), 1.0, x)
    value = -np.tanh(0.5 * safe) / (1j * nu - safe)
    value = np.where(zero, np.where(m == 0, 0.5, 0.0), value)
    return value


# ---------------------------------------------------------------- the route

def band(lattice, hopping, mu):
    c = np.cos(np.arange(lattice) * ((2.0 * np.pi) / lattice))
    return 2.0 * hopping * (c[:, None] + c[None, :]) - mu


def green_in_time(e, tau, tau_mirror, beta):
    """G(e, tau) for every node (first axis) and energy (last axes)."""
    e = e[None, :, :]
    tau = tau[:, None, None]
    tau_mirror = tau_mirror[:, None, None]
    exponent = np.where(e >= 0.0, -e * tau, e * tau_mirror)
    return -np.exp(exponent) / (1.0 + np.exp(-beta * np.abs(e)))


def dlr_route(temperature, lattice, frequencies, eps, hopping=2.0, mu=0.0, timing=None):
    """chi0(q, i nu_m) on the full lattice, shape (M, L, L), and the rank."""
    clock = time.perf_counter()

    def lap(name):
        nonlocal clock
        now = time.perf_counter()
        if timing is not None:
            timing.append((name, now - clock))
        clock = now

    beta = 1.0 / temperature
    e = band(lattice, hopping, mu)
    cutoff = max(beta * (e.max() - e.min()), 1.0)
    x, t, t_mirror = dlr_basis(cutoff, eps)
    rank = len(x)
    matrix = kernel(t, t_mirror, x)
    lap("basis")

    green = np.fft.ifft2(green_in_time(e, beta * t, beta * t_mirror, beta), axes=(1, 2)).real
    green_mirror = np.fft.ifft2(green_in_time(e, beta * t_mirror, beta * t, beta), axes=(1, 2)).real
    lap("G(r, tau)")

    chi_t = (green * green_mirror).reshape(rank, lattice * lattice)
    coefficients = np.linalg.solve(matrix, chi_t)
    lap("fit")

    chi_w = (beta * boson_kernel(np.arange(frequencies), x)) @ coefficients
    lap("frequencies")

    chi_q = np.fft.fft2(chi_w.reshape(frequencies, lattice, lattice), axes=(1, 2))
    lap("to q")
    return chi_q, rank, cutoff


# ---------------------------------------------------------------- output

def _slow_text(value):
    """The shortest round-trip text in the form of std::to_chars: fixed or
    scientific, whichever is shorter, fixed on a tie."""
    if value == 0.0:
        return "-0" if np.signbit(value) else "0"
    sign, digits, exponent = Decimal(repr(value)).normalize().as_tuple()
    digits = "".join(str(d) for d in digits)
    point = len(digits) + exponent  # digits[:point] before the decimal point
    if point <= 0:
        fixed = "0." + "0" * (-point) + digits
    elif point >= len(digits):
        fixed = digits + "0" * (point - len(digits))
    else:
        fixed = digits[:point] + "." + digits[point:]
    power = point - 1
    mantissa = digits[0] + ("." + digits[1:] if len(digits) > 1 else "")
    scientific = "%se%s%02d" % (mantissa, "-" if power < 0 else "+", abs(power))
    text = fixed if len(fixed) <= len(scientific) else scientific
    return ("-" if sign else "") + text


def exact_text(value):
    text = repr(value)
    # repr is already to_chars' choice for a fixed form with a fraction when
    # |value| >= 1e-3, and for its scientific form when |value| < 1e-4.
    if "e" in text:
        if "e-" in text:
            return text
    elif not text.endswith(".0") and abs(value) >= 1e-3:
        return text
    return _slow_text(value)


def write_csv(chi_q, frequencies, temperature, out):
    beta = 1.0 / temperature
    half = chi_q.shape[1] // 2
    nu = [exact_text((np.pi * (2.0 * m)) / beta) for m in range(frequencies)]
    folded = chi_q[:, :half + 1, :half + 1]
    re = folded.real.transpose(1, 2, 0).tolist()
    im = folded.imag.transpose(1, 2, 0).tolist()
    lines = ["route,qx,qy,m,re,im,nu\n"]
    for qx in range(half + 1):
        for qy in range(half + 1):
            r = re[qx][qy]
            i = im[qx][qy]
            prefix = "dlr,%d,%d," % (qx, qy)
            lines.extend("%s%d,%s,%s,%s\n" % (prefix, m, exact_text(r[m]), exact_text(i[m]), nu[m])
                         for m in range(frequencies))
    out.write("".join(lines))


# ---------------------------------------------------------------- the check

def command_values(bubble, args, route):
    command = [bubble, "--route", route, "--q", "all", "--format", "csv", "--quiet",
               "--temperature", repr(args.temperature), "--lattice", str(args.lattice),
               "--frequencies", str(args.frequencies), "--hopping", repr(args.hopping),
               "--mu", repr(args.mu)]
    if route == "dlr":
        command += ["--accuracy", repr(args.accuracy)]
    result = subprocess.run(command, check=True, capture_output=True, text=True)
    half = args.lattice // 2
    values = np.zeros((args.frequencies, half + 1, half + 1), dtype=complex)
    for line in result.stdout.splitlines()[1:]:
        name, qx, qy, m, re, im, _ = line.split(",")
        values[int(m), int(qx), int(qy)] = complex(float(re), float(im))
    return values


def command_rank(bubble, args):
    command = [bubble, "--route", "dlr", "--q", "0,0", "--frequencies", "1", "--format", "table", "--quiet",
               "--temperature", repr(args.temperature), "--lattice", str(args.lattice),
               "--accuracy", repr(args.accuracy), "--hopping", repr(args.hopping), "--mu", repr(args.mu)]
    text = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    marker = "(rank "
    at = text.find(marker)
    return int(text[at + len(marker):].split(",")[0]) if at >= 0 else None


def check(args, chi_q, rank, cutoff):
    half = args.lattice // 2
    ours = chi_q[:, :half + 1, :half + 1]
    exact = command_values(args.check, args, "direct")
    theirs = command_values(args.check, args, "dlr")
    scale = np.abs(exact).max()
    error = np.abs(ours - exact).max() / scale
    command_error = np.abs(theirs - exact).max() / scale
    between = np.abs(ours - theirs).max() / scale
    print("L=%d T=%r eps=%r cut-off %.6g: numpy rank %d, command rank %s; max |chi0| = %.6g"
          % (args.lattice, args.temperature, args.accuracy, cutoff, rank, command_rank(args.check, args), scale))
    print("  max |numpy - direct| / max |chi0|   = %.3e" % error)
    print("  max |command dlr - direct| / max    = %.3e" % command_error)
    print("  max |numpy - command dlr| / max     = %.3e" % between)
    return error <= args.tolerance


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--temperature", type=float, default=0.1)
    parser.add_argument("--lattice", type=int, default=16)
    parser.add_argument("--frequencies", type=int, default=17, help="m = 0 .. M-1 (default 17)")
    parser.add_argument("--accuracy", type=float, default=1e-12)
    parser.add_argument("--hopping", type=float, default=2.0)
    parser.add_argument("--mu", type=float, default=0.0)
    parser.add_argument("--output", help="CSV file (default standard output)")
    parser.add_argument("--no-output", action="store_true", help="compute only, write nothing")
    parser.add_argument("--rank", action="store_true", help="print the rank and cut-off only")
    parser.add_argument("--timing", action="store_true", help="time of each stage on standard error")
    parser.add_argument("--check", metavar="BUBBLE", help="compare with the command's direct route")
    parser.add_argument("--tolerance", type=float, default=1e-10, help="for --check, relative (default 1e-10)")
    args = parser.parse_args()

    timing = [] if args.timing else None
    chi_q, rank, cutoff = dlr_route(args.temperature, args.lattice, args.frequencies, args.accuracy,
                                    args.hopping, args.mu, timing)
    if args.rank:
        print("rank %d cut-off %.17g" % (rank, cutoff))
        return 0
    if args.check:
        return 0 if check(args, chi_q, rank, cutoff) else 1
    if not args.no_output:
        start = time.perf_counter()
        if args.output:
            with open(args.output, "w") as out:
                write_csv(chi_q, args.frequencies, args.temperature, out)
        else:
            write_csv(chi_q, args.frequencies, args.temperature, sys.stdout)
        if timing is not None:
            timing.append(("csv", time.perf_counter() - start))
    if timing is not None:
        for name, seconds in timing:
            print("%-12s %.4f s" % (name, seconds), file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
