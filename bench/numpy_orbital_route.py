#!/usr/bin/python3
"""The DLR route of the orbital-resolved bubble of a tight-binding model in vectorised numpy, on one thread.

A baseline for the command's dlr route on a model (bubble --model FILE
--route dlr), with nothing of the command's code.  It reads the same hopping
file (the standard _hr.dat layout) and computes, on the full
L1 x L2 x L3 mesh of reduced momenta k = (i1/L1, i2/L2, i3/L3):

  model   H_ab(k) = sum_R H_ab(R) exp(2 pi i k.R), H_mn(R) = (Re + i Im)/deg(R);
          H(k) = U diag(eps) U^dagger by numpy.linalg.eigh batched over k.
  basis   that of numpy_dlr_route.py (imported from it) for the cut-off
          Lambda = W / T, W the width that the hoppings bound (Gershgorin:
          each orbital a a disc about Re H_aa(0) of radius the sum of |H_ab(R)|
          over the rest of row a at every R), at least 1.
  G       G_ab(k, tau) = -sum_nu U_a,nu conj(U_b,nu) exp(-e tau) / (1 + exp(-beta e)),
          e = eps_nu - mu, at tau_j and beta - tau_j;
          G_ab(r, tau) = (1/N) sum_k G_ab(k, tau) exp(+2 pi i k.r) (ifftn), and
          G_ab(-r, tau) by the opposite transform (fftn / N).
  chi0    chi0_ab,cd(r, tau_j) = G_bc(r, tau_j) G_da(-r, beta - tau_j), by
          broadcasting over (b, c, d) for one a at a time; for the charge
          bubble sum_ac G_ac(r, tau_j) G_ca(-r, beta - tau_j) alone.
  fit     the coefficients c_l of sum_l c_l K(tau/beta, x_l) at every (r, abcd)
          by one numpy.linalg.solve of the real r x r matrix K(t_j, x_l) for the
          real and imaginary parts of every function at once.
  freq    chi0(r, i nu_m) = beta sum_l c_l Khat_m(x_l),
          Khat_m(x) = -tanh(x/2) / (i 2 pi m - x), 1/2 at x = 0, m = 0.
  q       chi0(q, i nu_m) = sum_r chi0(r) exp(-2 pi i q.r) (fftn, no normalisation).

Output: the command's CSV for a model (route,q1,q2,q3,m,a,b,c,d,re,im,nu;
a, b, c, d 0-based and empty for the charge bubble), every point of the mesh
or those of --q, doubles in std::to_chars' shortest form.  --check BUBBLE runs
the command at the same parameters (--check-route: direct, dlr or both) and
prints the largest difference relative to max |chi0| of each (exit status 1
when the numpy route is off the first of them by more than --tolerance).
--timing prints the time of each stage on standard error.

--write-model NAME FILE writes one of the models the benchmarks use
(three-orbital, square, cubic) as a hopping file and exits.
"""

import os

# One thread for every numerical library numpy may call, set before numpy
# loads them.
for _name in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[_name] = "1"

import argparse  # noqa: E402
import itertools  # noqa: E402
import math  # noqa: E402
import subprocess  # noqa: E402
import sys  # noqa: E402
import time  # noqa: E402

import numpy as np  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from numpy_dlr_route import _slow_text, boson_kernel, dlr_basis, kernel  # noqa: E402


# ---------------------------------------------------------------- hopping files

def read_hr(path):
    """(n, {R: n x n complex array}) of a hopping file in the _hr.dat layout."""
    with open(path) as f:
        f.readline()  # comment
        words = f.read().split()
    n = int(words[0])
    count = int(words[1])
    degeneracy = [int(w) for w in words[2:2 + count]]
    body = words[2 + count:]
    per_block = n * n
    if len(body) < 7 * per_block * count:
        raise ValueError("%s: %d hopping lines, expected %d" % (path, len(body) // 7, per_block * count))
    table = np.array(body[:7 * per_block * count], dtype=float).reshape(count, per_block, 7)
    blocks = {}
    for i in range(count):
        lines = table[i]
        r = tuple(int(v) for v in lines[0, :3])
        h = np.zeros((n, n), dtype=complex)
        m = lines[:, 3].astype(int) - 1
        k = lines[:, 4].astype(int) - 1
        h[m, k] = (lines[:, 5] + 1j * lines[:, 6]) / degeneracy[i]
        if r in blocks:
            blocks[r] = blocks[r] + h
        else:
            blocks[r] = h
    return n, blocks


def write_hr(path, n, blocks, degeneracy=None, comment="tight-binding model"):
    """Writes {R: n x n array} in the _hr.dat layout; entries are stored times deg(R)."""
    rs = sorted(blocks)
    degeneracy = degeneracy or {}
    degs = [degeneracy.get(r, 1) for r in rs]
    with open(path, "w") as f:
        f.write(comment + "\n%d\n%d\n" % (n, len(rs)))
        for at in range(0, len(degs), 15):
            f.write("".join("%5d" % d for d in degs[at:at + 15]) + "\n")
        for r, deg in zip(rs, degs):
            h = np.asarray(blocks[r], dtype=complex) * deg
            for b in range(n):        # the layout's m runs fastest
                for a in range(n):
                    f.write("%5d%5d%5d%5d%5d%22.15f%22.15f\n" % (r[0], r[1], r[2], a + 1, b + 1,
                                                                h[a, b].real, h[a, b].imag))


def hermitian_blocks(half, n):
    """{R: H(R)} with H(-R) = H(R)^dagger from the blocks given for one of each pair (and R = 0)."""
    blocks = {}
    for r, h in half.items():
        h = np.asarray(h, dtype=complex).reshape(n, n)
        minus = tuple(-c for c in r)
        if r == minus:
            h = 0.5 * (h + h.conj().T)
            blocks[r] = blocks.get(r, 0) + h
        else:
            blocks[r] = blocks.get(r, 0) + h
            blocks[minus] = blocks.get(minus, 0) + h.conj().T
    return blocks


def model_blocks(name, hopping):
    """(n, blocks, degeneracies) of a named model."""
    if name == "three-orbital":
        # Three orbitals on the square lattice: unequal on-site energies and
        # anisotropic hoppings, real and complex inter-orbital terms on-site,
        # to the nearest neighbours and along the diagonals (the diagonals
        # stored with degeneracy 2, as a Wigner-Seitz cell would).
        d = np.diag
        half = {
            (0, 0, 0): d([0.3, -0.2, 0.5]) + np.array([[0, 0.05j, 0.1], [0, 0, 0], [0, 0, 0]]),
            (1, 0, 0): d([-1.0, -0.6, -0.3]) + np.array([[0, 0.2, 0], [0, 0, 0.15 + 0.1j], [0, 0, 0]]),
            (0, 1, 0): d([-0.6, -1.0, -0.3]) + np.array([[0, -0.2, 0.1], [0, 0, 0], [0, 0, 0]]),
            (1, 1, 0): d([0.1, 0.1, -0.2]) + np.array([[0, 0.05, 0], [0, 0, 0], [0.03j, 0, 0]]),
            (1, -1, 0): d([0.1, 0.1, -0.2]) + np.array([[0, -0.05, 0], [0, 0, 0], [0, 0, 0]]),
        }
        half = {r: hopping * np.asarray(h, dtype=complex) for r, h in half.items()}
        # The on-site block is made Hermitian whole (its upper triangle given).
        h0 = half[(0, 0, 0)]
        half[(0, 0, 0)] = h0 + np.triu(h0, 1).conj().T
        blocks = hermitian_blocks({r: h for r, h in half.items() if r != (0, 0, 0)}, 3)
        blocks[(0, 0, 0)] = half[(0, 0, 0)]
        degeneracy = {r: 2 for r in blocks if abs(r[0]) == 1 and abs(r[1]) == 1}
        return 3, blocks, degeneracy
    if name in ("square", "cubic"):
        axes = 2 if name == "square" else 3
        half = {}
        for a in range(axes):
            r = [0, 0, 0]
            r[a] = 1
            half[tuple(r)] = np.array([[hopping]])
        blocks = hermitian_blocks(half, 1)
        blocks[(0, 0, 0)] = np.zeros((1, 1), dtype=complex)
        return 1, blocks, {}
    raise ValueError("unknown model %r (three-orbital, square, cubic)" % name)


def bounded_width(n, blocks):
    """Gershgorin: max(centre + radius) - min(centre - radius) over the orbitals."""
    low, high = math.inf, -math.inf
    for a in range(n):
        centre = 0.0
        radius = 0.0
        for r, h in blocks.items():
            for b in range(n):
                if r == (0, 0, 0) and a == b:
                    centre = h[a, a].real
                else:
                    radius += abs(h[a, b])
        low = min(low, centre - radius)
        high = max(high, centre + radius)
    return high - low


# ---------------------------------------------------------------- the route

def hamiltonian(n, blocks, sizes):
    """H(k) on the mesh, shape (L1, L2, L3, n, n): N ifftn of H(R) placed at R mod L."""
    a = np.zeros(tuple(sizes) + (n, n), dtype=complex)
    for r, h in blocks.items():
        a[r[0] % sizes[0], r[1] % sizes[1], r[2] % sizes[2]] += h
    return np.fft.ifftn(a, axes=(0, 1, 2)) * float(np.prod(sizes))


def fermi(x, temperature):
    return 0.5 * (1.0 - np.tanh(0.5 * x / temperature))


def chemical_potential(energies, temperature, density):
    """mu with (2/N) sum f(eps - mu) = density, by bisection to adjacent doubles."""
    points = energies.shape[0]
    flat = energies.ravel()
    low = flat.min() - 50.0 * temperature - 1.0
    high = flat.max() + 50.0 * temperature + 1.0
    while True:
        mid = 0.5 * (low + high)
        if mid <= low or mid >= high:
            return mid
        if 2.0 * fermi(flat - mid, temperature).sum() / points < density:
            low = mid
        else:
            high = mid


def green_factor(e, tau, tau_mirror, beta):
    """-exp(-e tau) / (1 + exp(-beta e)) for every node (first axis) and level."""
    e = e[None, ...]
    shape = (-1,) + (1,) * (e.ndim - 1)
    tau = tau.reshape(shape)
    tau_mirror = tau_mirror.reshape(shape)
    exponent = np.where(e >= 0.0, -e * tau, e * tau_mirror)
    return -np.exp(exponent) / (1.0 + np.exp(-beta * np.abs(e)))


def orbital_route(n, blocks, sizes, temperature, frequencies, eps, mu=0.0, density=None, orbitals="all",
                  timing=None):
    """chi0 on the whole mesh, shape (L1, L2, L3, M, Q), Q = n^4 or 1; rank, cut-off, mu."""
    clock = time.perf_counter()

    def lap(name):
        nonlocal clock
        now = time.perf_counter()
        if timing is not None:
            timing.append((name, now - clock))
        clock = now

    sizes = tuple(sizes)
    points = int(np.prod(sizes))
    beta = 1.0 / temperature
    h = hamiltonian(n, blocks, sizes).reshape(points, n, n)
    eps_k, u = np.linalg.eigh(h)                 # (N, n), (N, n, n): U[k, a, nu]
    if density is not None:
        mu = chemical_potential(eps_k, temperature, density)
    e = eps_k - mu
    lap("bands")

    cutoff = max(bounded_width(n, blocks) / temperature, 1.0)
    x, t, t_mirror = dlr_basis(cutoff, eps)
    rank = len(x)
    matrix = kernel(t, t_mirror, x)
    khat = beta * boson_kernel(np.arange(frequencies), x)   # (M, r)
    lap("basis")

    mesh_axes = (1, 2, 3)
    u_dagger = np.conj(np.swapaxes(u, 1, 2))

    def green_k(tau, tau_mirror):
        g = green_factor(e, beta * tau, beta * tau_mirror, beta)          # (r, N, n)
        return (u[None, :, :, :] * g[:, :, None, :]) @ u_dagger[None]     # (r, N, n, n)

    shape = (rank,) + sizes + (n, n)
    green = np.fft.ifftn(green_k(t, t_mirror).reshape(shape), axes=mesh_axes)
    mirror = np.fft.fftn(green_k(t_mirror, t).reshape(shape), axes=mesh_axes) / points   # G(-r, beta - tau)
    green = green.reshape(rank, points, n, n)
    mirror = mirror.reshape(rank, points, n, n)
    lap("G(r, tau)")

    slots = n ** 4 if orbitals == "all" else 1
    out = np.empty(sizes + (frequencies, slots), dtype=complex)
    stages = {"products": 0.0, "fit": 0.0, "frequencies": 0.0, "to q": 0.0}

    def run(chi_t, target):
        """chi_t (r, N, S) at the nodes into target (L1, L2, L3, M, S)."""
        s = chi_t.shape[2]
        start = time.perf_counter()
        real = chi_t.reshape(rank, points * s).view(float)        # re, im of every function as columns
        coefficients = np.linalg.solve(matrix, real).view(complex)
        fitted = time.perf_counter()
        chi_w = (khat @ coefficients).reshape((frequencies,) + sizes + (s,))
        summed = time.perf_counter()
        target[...] = np.moveaxis(np.fft.fftn(chi_w, axes=mesh_axes), 0, 3)
        done = time.perf_counter()
        stages["fit"] += fitted - start
        stages["frequencies"] += summed - fitted
        stages["to q"] += done - summed

    if orbitals == "all":
        view = out.reshape(sizes + (frequencies, n, n ** 3))
        for a in range(n):
            start = time.perf_counter()
            # X[j, r, b, c, d] = G_bc(r, tau_j) G_da(-r, beta - tau_j)
            chi_t = (green[:, :, :, :, None] * mirror[:, :, None, None, :, a]).reshape(rank, points, n ** 3)
            stages["products"] += time.perf_counter() - start
            run(chi_t, view[..., a, :])
    else:
        start = time.perf_counter()
        chi_t = np.einsum("jpac,jpca->jp", green, mirror)[:, :, None]
        stages["products"] += time.perf_counter() - start
        run(chi_t, out)
    if timing is not None:
        timing.extend(stages.items())
    clock = time.perf_counter()
    return out, rank, cutoff, mu


# ---------------------------------------------------------------- output

def texts(values):
    """std::to_chars' shortest text of every double of a flat array: repr where
    that is already its form, the exact rule elsewhere."""
    flat = np.ascontiguousarray(values, dtype=float).ravel()
    out = list(map(repr, flat.tolist()))
    a = np.abs(flat)
    with np.errstate(invalid="ignore"):
        fast = ((a < 1e-4) & (a > 0.0)) | ((a >= 1e-3) & (a < 1e16) & (flat != np.trunc(flat)))
        # In [1e-4, 1e-3) repr writes 0.000ddd, which to_chars writes too but
        # for a single digit d: de-04 is shorter.
        low = (a >= 1e-4) & (a < 1e-3)
    for i in np.flatnonzero(low).tolist():
        text = out[i]
        if len(text) - (text[0] == "-") == 6:
            out[i] = text[:-6] + text[-1] + "e-04"
    for i in np.flatnonzero(~(fast | low)).tolist():
        out[i] = _slow_text(float(flat[i]))
    return out


def write_csv(values, points, frequencies, n, orbitals, temperature, out, route="dlr"):
    """values (P, M, Q) at the listed points (P triples)."""
    beta = 1.0 / temperature
    nu = [",%s\n" % _slow_text((np.pi * (2.0 * m)) / beta) for m in range(frequencies)]
    slots = values.shape[2]
    if orbitals == "all":
        labels = ["%d,%d,%d,%d," % quad for quad in itertools.product(range(n), repeat=4)]
    else:
        labels = [",,,,"]
    out.write("route,q1,q2,q3,m,a,b,c,d,re,im,nu\n")
    block = max(1, 200000 // (frequencies * slots))
    repeat = itertools.repeat
    for first in range(0, len(points), block):
        chunk = values[first:first + block]
        re = texts(chunk.real)
        im = texts(chunk.imag)
        prefixes = []
        suffixes = []
        for p in points[first:first + block]:
            head = "%s,%d,%d,%d," % (route, p[0], p[1], p[2])
            for m in range(frequencies):
                prefixes.extend(repeat("%s%d," % (head, m), slots))
                suffixes.extend(repeat(nu[m], slots))
        rows = len(prefixes)
        out.write("".join(itertools.chain.from_iterable(
            zip(prefixes, labels * (rows // slots), re, repeat(",", rows), im, suffixes))))


# ---------------------------------------------------------------- the check

def parse_points(text, sizes):
    if text == "all":
        return [p for p in itertools.product(range(sizes[0]), range(sizes[1]), range(sizes[2]))]
    points = []
    for item in text.split("/"):
        p = [int(v) for v in item.split(",")] + [0, 0]
        points.append(tuple(p[:3]))
    return points


def command_values(bubble, args, route, points, slots):
    command = [bubble, "--model", args.model, "--mesh", args.mesh, "--temperature", repr(args.temperature),
               "--route", route, "--q", args.q, "--orbitals", args.orbitals, "--frequencies", str(args.frequencies),
               "--format", "csv", "--quiet"]
    command += ["--density", repr(args.density)] if args.density is not None else ["--mu", repr(args.mu)]
    if route == "dlr":
        command += ["--accuracy", repr(args.accuracy)]
    if args.threads:
        command += ["--threads", str(args.threads)]
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit("failed (%d): %s\n%s" % (result.returncode, " ".join(command), result.stderr))
    n = args.n
    where = {p: i for i, p in enumerate(points)}
    values = np.full((len(points), args.frequencies, slots), np.nan, dtype=complex)
    for line in result.stdout.splitlines()[1:]:
        f = line.split(",")
        i = where[(int(f[1]), int(f[2]), int(f[3]))]
        quad = 0 if slots == 1 else ((int(f[5]) * n + int(f[6])) * n + int(f[7])) * n + int(f[8])
        values[i, int(f[4]), quad] = complex(float(f[9]), float(f[10]))
    if np.isnan(values.real).any():
        sys.exit("%s: the command's CSV lacks some of the values" % route)
    return values


def command_header(bubble, args):
    command = [bubble, "--model", args.model, "--mesh", args.mesh, "--temperature", repr(args.temperature),
               "--route", "dlr", "--q", "0,0,0", "--frequencies", "1", "--accuracy", repr(args.accuracy),
               "--format", "table", "--quiet"]
    command += ["--density", repr(args.density)] if args.density is not None else ["--mu", repr(args.mu)]
    text = subprocess.run(command, capture_output=True, text=True).stdout
    return [line for line in text.splitlines() if line.startswith("# dlr") or line.startswith("# mesh")]


def check(args, ours, rank, cutoff, mu, points):
    slots = ours.shape[2]
    routes = ["direct", "dlr"] if args.check_route == "both" else [args.check_route]
    print("model %s, mesh %s, T=%r, eps=%r, %s, M=%d, %d points: numpy rank %d, cut-off %.6g, mu %.17g"
          % (os.path.basename(args.model), args.mesh, args.temperature, args.accuracy, args.orbitals,
             args.frequencies, len(points), rank, cutoff, mu))
    for line in command_header(args.check, args):
        print("  command: %s" % line[2:])
    passed = None
    reference = None
    for route in routes:
        theirs = command_values(args.check, args, route, points, slots)
        scale = np.abs(theirs).max()
        error = np.abs(ours - theirs).max() / scale
        print("  max |numpy - command %s| / max |chi0|   = %.3e   (max |chi0| = %.6g)" % (route, error, scale))
        if passed is None:
            passed = error <= args.tolerance
        if reference is None:
            reference = theirs
        else:
            print("  max |command dlr - command direct| / max = %.3e" % (np.abs(theirs - reference).max() / scale))
    return passed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--model", help="hopping file (the _hr.dat layout)")
    parser.add_argument("--mesh", default="16", help="L1[,L2[,L3]] (L2 = L1, L3 = 1 when left out)")
    parser.add_argument("--temperature", type=float, default=0.1)
    parser.add_argument("--mu", type=float, default=0.0)
    parser.add_argument("--density", type=float, help="electrons per cell, both spins (sets mu)")
    parser.add_argument("--q", default="all", help="all, or I1,I2[,I3][/...]")
    parser.add_argument("--orbitals", choices=("all", "charge"), default="charge")
    parser.add_argument("--frequencies", type=int, default=17, help="m = 0 .. M-1 (default 17)")
    parser.add_argument("--accuracy", type=float, default=1e-12)
    parser.add_argument("--output", help="CSV file (default standard output)")
    parser.add_argument("--no-output", action="store_true", help="compute only, write nothing")
    parser.add_argument("--timing", action="store_true", help="time of each stage on standard error")
    parser.add_argument("--check", metavar="BUBBLE", help="compare with the command")
    parser.add_argument("--check-route", choices=("direct", "dlr", "both"), default="both")
    parser.add_argument("--threads", type=int, default=0, help="for --check: the command's --threads")
    parser.add_argument("--tolerance", type=float, default=1e-10, help="for --check, relative (default 1e-10)")
    parser.add_argument("--write-model", nargs=2, metavar=("NAME", "FILE"),
                        help="write the model NAME (three-orbital, square, cubic) to FILE and exit")
    parser.add_argument("--hopping", type=float, default=1.0, help="for --write-model: scale of the hoppings")
    args = parser.parse_args()

    if args.write_model:
        n, blocks, degeneracy = model_blocks(args.write_model[0], args.hopping)
        write_hr(args.write_model[1], n, blocks, degeneracy, "%s model, hopping %r" % (args.write_model[0], args.hopping))
        return 0
    if not args.model:
        parser.error("--model FILE is needed")

    started = time.perf_counter()
    sizes = ([int(v) for v in args.mesh.split(",")] + [0, 0])[:3]
    sizes[1] = sizes[1] or sizes[0]
    sizes[2] = sizes[2] or 1
    n, blocks = read_hr(args.model)
    args.n = n
    timing = [("read", time.perf_counter() - started)] if args.timing else None
    chi, rank, cutoff, mu = orbital_route(n, blocks, sizes, args.temperature, args.frequencies, args.accuracy,
                                          args.mu, args.density, args.orbitals, timing)
    points = parse_points(args.q, sizes)
    if args.q == "all":
        values = chi.reshape((len(points),) + chi.shape[3:])
    else:
        values = np.stack([chi[p[0] % sizes[0], p[1] % sizes[1], p[2] % sizes[2]] for p in points])
    if args.check:
        return 0 if check(args, values, rank, cutoff, mu, points) else 1
    if not args.no_output:
        start = time.perf_counter()
        if args.output:
            with open(args.output, "w") as out:
                write_csv(values, points, args.frequencies, n, args.orbitals, args.temperature, out)
        else:
            write_csv(values, points, args.frequencies, n, args.orbitals, args.temperature, sys.stdout)
            sys.stdout.flush()
        if timing is not None:
            timing.append(("csv", time.perf_counter() - start))
    if timing is not None:
        for name, seconds in timing:
            print("%-12s %.4f s" % (name, seconds), file=sys.stderr)
        print("%-12s %.4f s (rank %d, cut-off %.6g)" % ("total", time.perf_counter() - started, rank, cutoff),
              file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
