#!/usr/bin/env python3
"""The long-double reference bubble against mpmath at 60 digits.

usage: reference_bubble_check.py ACCURACY_BOUNDS_TESTS

Runs `ACCURACY_BOUNDS_TESTS --reference ...` (tests/api/accuracy_bounds_test.cpp)
at points where a naive sum in double or long double fails: two occupied
states whose Fermi difference is 1e-70, beta |e| up to 1e13, energies exactly
at the chemical potential at T = 1e-10, values below the double range, momenta
off the grid.  mpmath forms the same sum from the formula,

  chi0(q, i nu_m) = (1/L^2) sum_k [f(e2) - f(e1)] / (i nu_m - (e2 - e1)),
  e1 = eps(k), e2 = eps(k + q), nu_m = 2 pi m T,

with f(a) - f(b) = sinh(beta (b - a)/2) / (2 cosh(beta a/2) cosh(beta b/2)),
exact at 60 digits whatever beta (mpmath's exponents are unbounded), and at
z = 0 the pairs whose energies agree to 1e-40 at their limit
beta / (4 cosh^2(beta e/2)).  Every number is passed as a double's shortest
decimal text and read by both sides as that double, so both compute the same
problem.  Exits 1 on a value outside the bound, 77 (skipped) without mpmath.
"""

import subprocess
import sys

try:
    import mpmath
except ImportError:
    print("mpmath is not installed: the check is skipped")
    sys.exit(77)

mpmath.mp.dps = 60

# Long double carries 64 bits (2^-63 = 1.1e-19 per rounding) and the real
# parts are summed without cancellation, but an energy's rounding moves a
# term exp(-beta e) by beta times itself: measured up to 3.8e-16 at
# beta |e| = 760 (mu in the first gap), 1e-18 or less elsewhere.  1e-15 is a
# hundred times below the least rounding of any double computation of these
# values, and a naive form's failures are of order 1.
BOUND = 1e-15

# (kind, T, t, t1, t2, mu, L, qx, qy, M): kind "grid" takes q = (qx, qy) 2 pi/L,
# "momentum" q = (qx, qy) pi.
CASES = [
    # Every state occupied: values exp(-153), the difference of two f near 1.
    ("grid", 0.0145311, -0.449, 0.0, 0.0, 4.0245, 16, 8, 8, 2),
    # Its mirror: every state empty.
    ("grid", 0.0145311, 0.449, 0.0, 0.0, -4.0245, 16, 8, 8, 2),
    # Half filling: energies exactly 0, where cos(pi/2) must be 0.
    ("grid", 1e-8, 2.0, 0.0, 0.0, 0.0, 16, 8, 8, 3),
    ("grid", 1e-8, 2.0, 0.0, 0.0, 0.0, 16, 3, 5, 3),
    # mu at the bottom of the band.
    ("grid", 1e-6, 1.0, 0.0, 0.0, -4.0, 16, 1, 0, 4),
    # A general band at low temperature.
    ("grid", 1e-7, 0.5, 0.6, 0.3, 1.1, 16, 0, 1, 8),
    # mu in the first gap: at q = 0 every term is an equal-energy limit
    # exp(-760), below the double range.
    ("grid", 1e-4, 1.0, 0.0, 0.0, -3.924, 16, 0, 0, 2),
    # beta |e| up to 1e13.
    ("grid", 1e-11, 24.0, 0.0, 0.0, 10.0, 16, 3, 4, 3),
    ("grid", 1.0, 24.0, 0.0, 0.0, 10.0, 16, 5, 2, 4),
    # Momenta off the grid at T = 1e-10, and (pi, pi) given as a momentum.
    ("momentum", 1e-10, 2.0, 0.0, 0.0, 0.0, 16, 0.3, 0.7, 4),
    ("momentum", 1e-10, 2.0, 0.0, 0.0, 0.0, 16, 1.0, 1.0, 3),
    ("momentum", 1e-10, 0.3, 1.0, 0.0, 0.2, 16, 0.3, 0.7, 4),
]


def exact_bubble(kind, temperature, t, t1, t2, mu, lattice, qx, qy, count):
    mp = mpmath.mpf
    t, t1, t2, mu = mp(t), mp(t1), mp(t2), mp(mu)
    beta = 1 / mp(temperature)
    if kind == "grid":
        shift_x = 2 * mpmath.pi * int(qx) / lattice
        shift_y = 2 * mpmath.pi * int(qy) / lattice
    else:
        shift_x = mpmath.pi * mp(qx)
        shift_y = mpmath.pi * mp(qy)

    def eps(kx, ky):
        cx, cy = mpmath.cos(kx), mpmath.cos(ky)
        return (2 * t * (cx + cy) + 4 * t1 * cx * cy
                + 2 * t2 * (mpmath.cos(2 * kx) + mpmath.cos(2 * ky)) - mu)

    def fermi_difference(a, b):
        return mpmath.sinh(beta * (b - a) / 2) / (2 * mpmath.cosh(beta * a / 2) * mpmath.cosh(beta * b / 2))

    pairs = []
    for i in range(lattice):
        for j in range(lattice):
            kx = 2 * mpmath.pi * i / lattice
            ky = 2 * mpmath.pi * j / lattice
            pairs.append((eps(kx, ky), eps(kx + shift_x, ky + shift_y)))
    values = []
    for m in range(count):
        nu = 2 * mpmath.pi * m * mp(temperature)
        total = mpmath.mpc(0)
        for e1, e2 in pairs:
            if m == 0 and abs(e2 - e1) < mp("1e-40"):
                total += beta / (4 * mpmath.cosh(beta * e1 / 2) ** 2)
            else:
                total += fermi_difference(e2, e1) / (mpmath.mpc(0, nu) - (e2 - e1))
        values.append(total / lattice**2)
    return values


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[2])
        return 2
    program = sys.argv[1]
    failures = 0
    for case in CASES:
        args = [program, "--reference"] + [repr(x) if isinstance(x, float) else str(x) for x in case]
        lines = subprocess.run(args, check=True, capture_output=True, text=True).stdout.split()
        got = [mpmath.mpc(mpmath.mpf(lines[2 * i]), mpmath.mpf(lines[2 * i + 1])) for i in range(len(lines) // 2)]
        exact = exact_bubble(*case)
        largest = max(abs(v) for v in exact)
        error = max(abs(g - e) for g, e in zip(got, exact)) / largest
        status = "ok" if error <= BOUND and len(got) == len(exact) else "FAIL"
        failures += status != "ok"
        print(f"{status:4} {case}: max|chi0| {mpmath.nstr(largest, 6)}, relative error {mpmath.nstr(error, 3)}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
