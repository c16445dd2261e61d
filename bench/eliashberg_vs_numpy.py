#!/usr/bin/python3
"""The module's gap equation against the same computation in numpy, one thread.

    PYTHONPATH=build/test/python /usr/bin/python3 bench/eliashberg_vs_numpy.py [--rounds 5] [--pin 9]

One band eps(k) = 2 t (cos kx + cos ky), t = -1, density 0.85, T = 0.01,
Kanamori U = 2, the singlet channel, the 4 largest eigenvalues, on the
meshes 32 x 32, 64 x 64 and 128 x 128.  The numpy side does the whole
computation on its own:

  mu       bisection of n(mu) = (2/N) sum_k f(eps_k - mu) at the density,
           down to adjacent doubles;
  chi0     chi0(q) = (1/N) sum_k W(e_{k+q}, e_k), W(a, b) = -(f(a) - f(b))/(a - b),
           vectorised over k and a block of q at a time, on the folded grid
           0 <= qx, qy <= L/2 (chi0 is even in qx and in qy) and unfolded;
  kernel   V(q) = U + 3/2 U^2 chi_s(q) - 1/2 U^2 chi_c(q),
           chi_s = chi0/(1 - U chi0), chi_c = chi0/(1 + U chi0);
  solver   Lanczos with full reorthogonalisation on the even vectors
           Delta(k) = Delta(-k) of A = -(1/N) sqrt(P) V sqrt(P),
           P(k) = tanh(beta e_k/2)/(2 e_k), the convolution with V by
           numpy.fft, until each of the 4 largest Ritz pairs has
           ||A y - lambda y|| <= 1e-10 max|lambda| (the module's tolerance).

The script first asserts that the two sides agree: eigenvalues to 1e-9
relative to the largest, mu, the spin eigenvalue U max chi0, and the leading
gap (overlap |<Delta_module, Delta_numpy>| within 1e-9 of 1).  It then times
bubble.eliashberg(threads=1) against the numpy side in paired rounds, the two
one right after the other in alternating order, with numpy's BLAS held at one
thread by threadpoolctl (numpy's FFT is single-threaded).  Printed per mesh:
the median of each side, the median of the ratio numpy / module formed
within each round with its range, and the share of mu and chi0 in the numpy
side's time.
"""

import argparse
import os
import statistics
import sys
import time

import numpy as np

try:
    import threadpoolctl
except ImportError:
    threadpoolctl = None

import bubble

MESHES = [32, 64, 128]
HOPPING = -1.0
DENSITY = 0.85
TEMPERATURE = 0.01
KANAMORI = 2.0
EIGENVALUES = 4
TOLERANCE = 1e-10
# Two independent sums of ~N^2 rounded terms and two solvers stopped at a
# residual of 1e-10.  A symmetric eigenvalue's error is of the residual
# squared over the gap, far below 1e-9; what the bound leaves room for is the
# rounding of the two chi0 sums, which differ in order.
AGREEMENT = 1e-9


def fermi(x):
    """f = 1/(exp(x) + 1) with exp of a non-positive argument only."""
    z = np.exp(-np.abs(x))
    return np.where(x > 0, z, 1.0) / (1.0 + z)


def band_k(lattice):
    k = 2.0 * np.pi * np.arange(lattice) / lattice
    return 2.0 * HOPPING * (np.cos(k)[:, None] + np.cos(k)[None, :])


def density_of(eps_k, mu, beta):
    return 2.0 * fermi(beta * (eps_k - mu)).mean()


def chemical_potential(eps_k, beta):
    """Bisection until the bracket is two adjacent doubles; n(mu) increases."""
    lo, hi = eps_k.min() - 50.0 / beta, eps_k.max() + 50.0 / beta
    while True:
        mid = 0.5 * (lo + hi)
        if mid <= lo or mid >= hi:
            break
        if density_of(eps_k, mid, beta) < DENSITY:
            lo = mid
        else:
            hi = mid
    return lo if abs(density_of(eps_k, lo, beta) - DENSITY) <= abs(density_of(eps_k, hi, beta) - DENSITY) else hi


def bubble_q(eps_k, mu, beta):
    """chi0(q) on the whole mesh, per spin, chi0 > 0.

    W(a, b) = -(f(a) - f(b))/(a - b) is written as
    beta f(lo) f(-hi) (1 - exp(-y))/y, y = beta (hi - lo), lo = min(a, b),
    hi = max(a, b), from f(a) - f(b) = -f(a) f(-b) expm1(beta (a - b)).
    The difference quotient itself would divide rounding noise by rounding
    noise where e_{k+q} and e_k agree but for the last bits; this form goes to
    its limit beta f(a) f(-a) smoothly and never overflows.  f decreases, so
    f(lo) = max(f(a), f(b)) and f(-hi) = max(f(-a), f(-b)).

    One qx at a time: e_{k+q} for every k and every qy of the fold is a
    window view of the mesh tiled twice, e2[kx + qx, ky + qy], no copy.
    """
    lattice = eps_k.shape[0]
    half = lattice // 2 + 1
    x_k = beta * (eps_k - mu)
    f_k = fermi(x_k)
    fm_k = fermi(-x_k)
    windows = np.lib.stride_tricks.sliding_window_view

    tiled = {name: np.tile(v_k, (2, 2)) for name, v_k in (("eps", eps_k), ("f", f_k), ("fm", fm_k))}

    def shifted(name, qx):
        # [kx, qy, ky] -> v(kx + qx, ky + qy), qy = 0 .. L/2
        return windows(tiled[name][qx:qx + lattice], lattice, axis=1)[:, :half, :]

    chi0_fold = np.empty((half, half))
    shape = (lattice, half, lattice)
    y, weight, other = np.empty(shape), np.empty(shape), np.empty(shape)
    for qx in range(half):
        np.subtract(shifted("eps", qx), eps_k[:, None, :], out=y)
        np.abs(y, out=y)
        y *= beta
        np.maximum(shifted("f", qx), f_k[:, None, :], out=weight)
        np.maximum(shifted("fm", qx), fm_k[:, None, :], out=other)
        weight *= other
        np.expm1(np.negative(y, out=other), out=other)
        np.negative(other, out=other)
        # (1 - exp(-y))/y, 1 at y = 0
        ratio = np.divide(other, y, out=np.ones(shape), where=y > 0.0)
        chi0_fold[qx] = np.einsum("xqy,xqy->q", weight, ratio)
    chi0_fold *= beta / lattice ** 2
    fold = np.minimum(np.arange(lattice), lattice - np.arange(lattice))
    return chi0_fold[fold[:, None], fold[None, :]]


def pair_weight_k(e_k, beta):
    """P = tanh(beta e/2)/(2 e), beta/4 at e = 0."""
    out = np.full_like(e_k, beta / 4.0)
    nz = e_k != 0.0
    out[nz] = np.tanh(0.5 * beta * e_k[nz]) / (2.0 * e_k[nz])
    return out


def even_part(v_k):
    """(v(k) + v(-k))/2; v[::-1, ::-1] rolled by one is v(-k mod L)."""
    return 0.5 * (v_k + np.roll(v_k[::-1, ::-1], 1, axis=(0, 1)))


def lanczos(apply, start_k, wanted, tolerance, max_steps):
    """The `wanted` largest eigenpairs of the symmetric `apply` on the even vectors.

    Lanczos with full reorthogonalisation (classical Gram-Schmidt twice);
    the Ritz residual of pair i is |beta_m s_mi|.  Returns the eigenvalues,
    the unit eigenvectors and the number of applications.
    """
    shape = start_k.shape
    n = start_k.size
    basis = np.empty((max_steps + 1, n))
    v = even_part(start_k).ravel()
    basis[0] = v / np.linalg.norm(v)
    alpha, off = [], []
    for m in range(max_steps):
        w = even_part(apply(basis[m].reshape(shape))).ravel()
        h = basis[:m + 1] @ w
        w -= basis[:m + 1].T @ h
        h2 = basis[:m + 1] @ w
        w -= basis[:m + 1].T @ h2
        alpha.append(h[m] + h2[m])
        norm = np.linalg.norm(w)
        steps = m + 1
        if steps >= wanted:
            t = np.diag(alpha) + np.diag(off, 1) + np.diag(off, -1)
            theta, s = np.linalg.eigh(t)
            theta, s = theta[::-1][:wanted], s[:, ::-1][:, :wanted]
            residual = norm * np.abs(s[-1])
            if np.all(residual <= tolerance * np.abs(theta).max()) or steps == max_steps or norm == 0.0:
                vectors = (basis[:steps].T @ s).T
                return theta, vectors.reshape((wanted,) + shape), steps
        off.append(norm)
        basis[m + 1] = w / norm
    raise RuntimeError("unreachable")


def numpy_eliashberg(lattice, timing=None):
    """The numpy side: eigenvalues, the gaps Delta(k) (unit norm), mu, U max chi0, applications, residuals.

    timing, a list, receives (stage, seconds) for "mu and chi0" and "solver".
    """
    start = time.perf_counter()
    beta = 1.0 / TEMPERATURE
    n = lattice * lattice
    eps_k = band_k(lattice)
    mu = chemical_potential(eps_k, beta)
    chi0_q = bubble_q(eps_k, mu, beta)
    middle = time.perf_counter()
    u = KANAMORI
    spin_q = chi0_q / (1.0 - u * chi0_q)
    charge_q = chi0_q / (1.0 + u * chi0_q)
    kernel_q = u + 1.5 * u * u * spin_q - 0.5 * u * u * charge_q
    # V is even, so its transform is real.
    kernel_r = np.fft.rfft2(kernel_q).real
    root_k = np.sqrt(pair_weight_k(eps_k - mu, beta))

    def apply(v_k):
        # sum_k' V(k - k') g(k') = ifft(fft V fft g), a circular convolution.
        conv_k = np.fft.irfft2(kernel_r * np.fft.rfft2(root_k * v_k), s=v_k.shape)
        return -root_k * conv_k / n

    start_k = np.random.default_rng(1).standard_normal(eps_k.shape)
    even_dimension = (n + 4) // 2
    theta, vectors, steps = lanczos(apply, start_k, EIGENVALUES, TOLERANCE, min(even_dimension, 2000))
    residuals = np.array([np.linalg.norm(apply(y) - t * y) for t, y in zip(theta, vectors)])
    gaps = vectors / root_k
    gaps /= np.linalg.norm(gaps.reshape(EIGENVALUES, -1), axis=1)[:, None, None]
    if timing is not None:
        timing += [("mu and chi0", middle - start), ("solver", time.perf_counter() - middle)]
    return theta, gaps, mu, u * chi0_q.max(), steps, residuals


def module_eliashberg(lattice):
    return bubble.eliashberg(mesh=(lattice, lattice), hopping=(HOPPING,), density=DENSITY, temperature=TEMPERATURE,
                             kanamori=KANAMORI, eigenvalues=EIGENVALUES, tolerance=TOLERANCE, threads=1)


def check(lattice):
    """Assert the agreement; returns a line that says how close it is."""
    r = module_eliashberg(lattice)
    theta, gaps, mu, spin, steps, residuals = numpy_eliashberg(lattice)
    eigenvalues = np.asarray(r["eigenvalues"])
    scale = np.abs(eigenvalues).max()
    assert np.all(residuals <= TOLERANCE * np.abs(theta).max()), (lattice, residuals)
    difference = np.abs(theta - eigenvalues).max() / scale
    assert difference <= AGREEMENT, (lattice, theta, eigenvalues)
    assert abs(mu - r["mu"]) <= 1e-12, (lattice, mu, r["mu"])
    assert abs(spin - r["spin_eigenvalue"]) <= 1e-12, (lattice, spin, r["spin_eigenvalue"])
    module_gap = np.asarray(r["gaps"])[0].reshape(lattice, lattice)
    overlap = abs(np.vdot(module_gap, gaps[0])) / (np.linalg.norm(module_gap) * np.linalg.norm(gaps[0]))
    assert abs(overlap - 1.0) <= AGREEMENT, (lattice, overlap)
    return ("%3d x %-3d  eigenvalues %s  |dlambda|/max %.1e  mu %.1e  spin %.1e  1 - overlap %.1e  "
            "applications %d/%d  %s"
            % (lattice, lattice, " ".join("%.12f" % e for e in eigenvalues), difference, abs(mu - r["mu"]),
               abs(spin - r["spin_eigenvalue"]), 1.0 - overlap, r["applications"], steps, r["symmetry"][0]))


def blas_line():
    if threadpoolctl is None:
        return "numpy's BLAS: unknown (threadpoolctl not installed; BLAS threads not limited)"
    lines = []
    for info in threadpoolctl.threadpool_info():
        lines.append("numpy's %s: %s %s, kernel %s, %d thread%s (%s)"
                     % (info.get("user_api"), info.get("internal_api"), info.get("version"),
                        info.get("architecture", "?"), info.get("num_threads", 0),
                        "" if info.get("num_threads") == 1 else "s", info.get("filepath")))
    return "\n".join(lines) or "numpy's BLAS: none found by threadpoolctl"


def run(rounds):
    print(blas_line())
    print()
    for lattice in MESHES:
        print(check(lattice))
        sys.stdout.flush()
    print()
    print("%-10s %12s %12s %14s %18s %14s" % ("mesh", "module s", "numpy s", "numpy/module", "range",
                                              "numpy chi0 %"))
    for lattice in MESHES:
        module_times, numpy_times, chi0_shares = [], [], []
        for r in range(rounds):
            order = ("module", "numpy") if r % 2 == 0 else ("numpy", "module")
            for side in order:
                start = time.perf_counter()
                if side == "module":
                    module_eliashberg(lattice)
                    module_times.append(time.perf_counter() - start)
                else:
                    timing = []
                    numpy_eliashberg(lattice, timing)
                    numpy_times.append(time.perf_counter() - start)
                    chi0_shares.append(100.0 * timing[0][1] / numpy_times[-1])
        ratios = [a / b for a, b in zip(numpy_times, module_times)]
        print("%3d x %-4d %12.4f %12.4f %14.2f %18s %14.0f"
              % (lattice, lattice, statistics.median(module_times), statistics.median(numpy_times),
                 statistics.median(ratios), "%.2f .. %.2f" % (min(ratios), max(ratios)),
                 statistics.median(chi0_shares)))
        sys.stdout.flush()
    print()
    print("medians over %d rounds; numpy/module: the median of the ratio formed within each round, "
          "range: its smallest and largest;\n"
          "numpy chi0 %%: the share of mu and chi0 in the numpy side's time (the rest is the kernel and the solver)"
          % rounds)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=5, help="timed rounds per mesh (default 5, at least 5)")
    parser.add_argument("--pin", type=int, default=-1, help="core to run on (default -1: not pinned)")
    args = parser.parse_args()
    if args.rounds < 5:
        sys.exit("--rounds must be at least 5")
    if args.pin >= 0:
        os.sched_setaffinity(0, {args.pin})
    if threadpoolctl is None:
        run(args.rounds)
    else:
        with threadpoolctl.threadpool_limits(limits=1, user_api="blas"):
            run(args.rounds)
    return 0


if __name__ == "__main__":
    sys.exit(main())
