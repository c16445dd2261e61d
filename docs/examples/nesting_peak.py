"""The nesting peak: chi0 at q = (pi, pi), nu = 0, against temperature.

At half filling the Fermi surface of eps(k) = 4 (cos kx + cos ky) is the square
|kx| + |ky| = pi, and q = (pi, pi) maps it onto itself (eps(k + q) = -eps(k)),
so in an infinite lattice chi0((pi, pi), 0) grows without bound, as log^2(1/T),
as the temperature falls.  A finite L x L lattice has 2 L - 2 momenta exactly
on that square, each contributing beta f(0) f(0) / L^2 = beta / (4 L^2): below
a temperature that falls with L these dominate and chi0 grows as 1/T instead,
with T chi0 -> (2 L - 2) / (4 L^2).  The figure shows both regimes.

The values are the direct route's (the exact lattice sum, one grid point, one
frequency: O(L^2) work per value).  Run from the repository with the module
built, by the interpreter it was built for:

    PYTHONPATH=build/release/python /usr/bin/python3 docs/examples/nesting_peak.py [OUT.png]

It writes OUT.png (default nesting_peak.png) and prints, for each L, the value
at the highest, a middle and the lowest temperature, and T chi0 at the lowest.
docs/make_figures.py calls main() and checks the figure it returns.
"""
import argparse

LATTICES = (16, 64, 256, 1024)
STYLES = {16: ("o", 7), 64: ("s", 6), 256: ("^", 6), 1024: ("D", 4)}


def parse(argv):
    parser = argparse.ArgumentParser(
        description="Plot chi0((pi, pi), 0) of the half-filled band against temperature for L = "
                    + ", ".join(map(str, LATTICES)) + " through the Python module bubble.")
    parser.add_argument("out", nargs="?", default="nesting_peak.png",
                        help="the PNG file to write (default nesting_peak.png)")
    return parser.parse_args(argv)


def main(argv=None):
    """Draw the figure into the file argv names; return the matplotlib figure."""
    # The options first, so that --help needs neither matplotlib nor the module.
    arguments = parse(argv)
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import numpy as np

    import bubble

    temperatures = np.logspace(-3, 0, 25)
    figure, ax = plt.subplots(figsize=(7, 5))
    for lattice in LATTICES:
        peak = np.array([bubble.chi0(temperature=t, lattice=lattice, routes="direct",
                                     frequencies=1).values["direct"][0, 0].real
                         for t in temperatures])
        marker, size = STYLES[lattice]
        ax.plot(temperatures, peak, marker=marker, markersize=size, markerfacecolor="none",
                linewidth=1, label=f"L = {lattice}")
        print(f"L = {lattice}: chi0 = {peak[-1]:.4f} at T = {temperatures[-1]:g},"
              f" {peak[len(peak) // 2]:.4f} at T = {temperatures[len(peak) // 2]:.3g},"
              f" {peak[0]:.4f} at T = {temperatures[0]:g}; T chi0 at T = {temperatures[0]:g}:"
              f" {temperatures[0] * peak[0]:.5f}")
    ax.set_xscale("log")
    ax.set_yscale("log")
    ax.set_xlabel("temperature T")
    ax.set_ylabel(r"$\chi_0(q = (\pi, \pi), i\nu_0)$")
    ax.set_title("The nesting peak of the half-filled band, $\\varepsilon(k) = 4(\\cos k_x + \\cos k_y)$,\n"
                 "exact lattice sum (direct route)")
    ax.grid(True, which="major", alpha=0.3)
    ax.legend(title="lattice")
    figure.tight_layout()
    figure.savefig(arguments.out, dpi=120)
    print(arguments.out)
    return figure


if __name__ == "__main__":
    main()
