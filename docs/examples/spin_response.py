"""The RPA spin response Im chi_s(q, w) of a two-orbital model along
Gamma-X-M-Gamma, as a neutron-scattering experiment would plot it.

The model is the two-orbital (xz, yz) square-lattice model of
docs/examples/two_orbitals_hr.dat at mu = 1.45, T = 0.05 on a 48 x 48 mesh,
with the Hubbard-Kanamori interaction for J = U/4 (U' = U - 2J, J' = J).  U is
chosen as 0.9 of the value at which the leading static eigenvalue of
U^s chi0(q, 0) over the mesh reaches 1 (the vertex is linear in U at a fixed
J/U, so the eigenvalue is too): the paramagnet is close to its spin
instability, and the response's weight gathers at low frequency near the Q of
that instability.  chi0 on the real axis is the direct route's at
z = w + i 0.08; bubble.rpa turns it into chi_s, whose trace sum_{a,c}
chi_s aa,cc is what the measurement sees.  Run from the repository with the
module built:

    PYTHONPATH=build/release/python /usr/bin/python3 docs/examples/spin_response.py [OUT.png]

It writes OUT.png (default spin_response.png) and prints the critical U, the
U used, the leading Q and the largest Im chi_s with where it lies.
docs/make_figures.py calls main() and checks the figure it returns.
"""
import argparse
import os

MESH = 48
MU = 1.45
TEMPERATURE = 0.05
J_OVER_U = 0.25
BROADENING = 0.08
FREQUENCIES = (0.0, 1.5, 76)


def parse(argv):
    parser = argparse.ArgumentParser(
        description="Draw Im chi_s(q, w) of the two-orbital model along Gamma-X-M-Gamma through the module bubble.")
    parser.add_argument("out", nargs="?", default="spin_response.png",
                        help="the PNG file to write (default spin_response.png)")
    return parser.parse_args(argv)


def path_points(size):
    """Gamma-X-M-Gamma through mesh points: (i, 0), then (L/2, i), then (i, i) back."""
    half = size // 2
    points = [(i, 0) for i in range(half)] + [(half, i) for i in range(half)] + \
             [(i, i) for i in range(half, -1, -1)]
    return points, [0, half, 2 * half, 3 * half]


def main(argv=None):
    """Draw the figure into the file argv names; return the matplotlib figure."""
    arguments = parse(argv)
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import numpy as np
    import bubble

    here = os.path.dirname(os.path.abspath(__file__))
    model = bubble.TightBinding.from_file(os.path.join(here, "two_orbitals_hr.dat"))
    common = dict(model=model, mesh=(MESH, MESH), mu=MU, temperature=TEMPERATURE)
    unit = bubble.leading_instability(kanamori=(1.0, J_OVER_U), **common)["at_temperature"]
    critical = 1.0 / unit["spin"]["eigenvalue"]
    u = 0.9 * critical
    print(f"critical U {critical:.6g} (J = U/4), U used {u:.6g}, leading Q {unit['spin']['q'][:2]}, "
          f"order {unit['spin']['order']}")

    points, ticks = path_points(MESH)
    chi0 = bubble.chi0(q=points, orbitals="all", routes=("direct",), real_frequencies=FREQUENCIES,
                       broadening=BROADENING, **common)
    spin = bubble.rpa(chi0, kanamori=(u, J_OVER_U * u))["spin_trace"]["direct"]
    weight = spin.imag.T  # (w, q); positive at w > 0 in the bubble's convention
    w = chi0.w
    largest = np.unravel_index(np.argmax(np.abs(weight)), weight.shape)
    print(f"largest |Im chi_s| {np.abs(weight).max():.6g} at q = {points[largest[1]]}, w = {w[largest[0]]:.4g}")

    figure, axis = plt.subplots(figsize=(7.0, 4.2))
    image = axis.pcolormesh(np.arange(len(points)), w, weight, shading="nearest", cmap="magma")
    axis.set_xticks(ticks)
    axis.set_xticklabels(["Gamma", "X", "M", "Gamma"])
    axis.set_ylabel("w")
    axis.set_title(f"Im sum_ac chi_s aa,cc(q, w + i{BROADENING}), two orbitals, U = {u:.3g}, J = U/4, "
                   f"T = {TEMPERATURE}", fontsize=9)
    figure.colorbar(image, ax=axis)
    figure.tight_layout()
    figure.savefig(arguments.out, dpi=110)
    return figure


if __name__ == "__main__":
    main()
