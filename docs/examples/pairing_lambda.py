"""The leading eigenvalues of the linearized gap equation of the one-band
Hubbard model against temperature: spin fluctuations pair in d_x2-y2.

Beside it, the leading gap at the lowest temperature over the zone with the
Fermi surface on it: the d_x2-y2 sign change between the antinodes and the
nodes on the diagonals.  The band is eps(k) = -2 (cos kx + cos ky) at 0.85
electrons per site (mu found
at every temperature), U = 2 on a 64 x 64 mesh: the paramagnet is close to its
spin instability near (pi, pi) without reaching it (the RPA's leading static
eigenvalue stays below 1 over the whole range).  The kernel is the
spin-fluctuation one, U + (3/2) U^2 chi_s - (1/2) U^2 chi_c (singlet) and
-(1/2) U^2 (chi_s + chi_c) (triplet), and each lambda is labelled by the
irreducible representation of D4 its gap belongs to.  T_c is where the
largest lambda reaches 1, read off by interpolating log lambda in log T.  Run
from the repository with the module built:

    PYTHONPATH=build/release/python /usr/bin/python3 docs/examples/pairing_lambda.py [OUT.png]

It writes OUT.png (default pairing_lambda.png) and prints the eigenvalues at
each temperature and T_c.  docs/make_figures.py calls main() and checks the
figure it returns.
"""
import argparse

MESH = 64
DENSITY = 0.85
U = 2.0
TEMPERATURES = (0.01, 0.3, 12)


def parse(argv):
    parser = argparse.ArgumentParser(
        description="Draw the gap equation's leading eigenvalues against T for the one-band Hubbard model.")
    parser.add_argument("out", nargs="?", default="pairing_lambda.png",
                        help="the PNG file to write (default pairing_lambda.png)")
    return parser.parse_args(argv)


def main(argv=None):
    """Draw the figure into the file argv names; return the matplotlib figure."""
    arguments = parse(argv)
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import numpy as np
    import bubble

    low, high, count = TEMPERATURES
    temperatures = np.geomspace(low, high, count)
    common = dict(mesh=(MESH, MESH), hopping=(-1.0,), density=DENSITY, kanamori=U)
    singlet = []
    triplet = []
    lowest = None
    for t in temperatures:
        even = bubble.eliashberg(temperature=t, eigenvalues=2, **common)
        lowest = even if lowest is None else lowest
        odd = bubble.eliashberg(temperature=t, eigenvalues=1, channel="triplet", **common)
        singlet.append(list(zip(even["eigenvalues"], even["symmetry"])))
        triplet.append(list(zip(odd["eigenvalues"], odd["symmetry"])))
        print(f"T = {t:.4g}: spin lambda {even['spin_eigenvalue']:.4f}; singlet "
              + ", ".join(f"{value:.4f} {name}" for value, name in singlet[-1])
              + f"; triplet {triplet[-1][0][0]:.4f} {triplet[-1][0][1]}")

    leading = np.array([row[0][0] for row in singlet])
    critical = None
    for i in range(len(temperatures) - 1):
        if (leading[i] - 1.0) * (leading[i + 1] - 1.0) <= 0.0:
            s0, s1 = np.log(temperatures[i]), np.log(temperatures[i + 1])
            g0, g1 = np.log(leading[i]), np.log(leading[i + 1])
            critical = float(np.exp(s0 + (s1 - s0) * g0 / (g0 - g1)))
    print(f"T_c {critical:.4g} ({singlet[0][0][1]})" if critical else "no T_c in the range")

    figure, (axis, zone) = plt.subplots(1, 2, figsize=(10.4, 4.2), gridspec_kw={"width_ratios": [1.5, 1]})
    styles = {"d_x2-y2": ("C0", "o"), "g": ("C1", "s"), "d_xy": ("C2", "^"), "s": ("C3", "v"),
              "extended s": ("C4", "D"), "p": ("C5", "x")}
    drawn = set()
    for rows, channel in ((singlet, "singlet"), (triplet, "triplet")):
        for t, row in zip(temperatures, rows):
            for value, name in row:
                color, marker = styles.get(name, ("k", "."))
                label = f"{channel} {name}"
                axis.plot([t], [value], marker=marker, color=color, linestyle="none",
                          label=None if label in drawn else label)
                drawn.add(label)
    axis.axhline(1.0, color="grey", linewidth=0.8)
    if critical:
        axis.axvline(critical, color="grey", linestyle=":", linewidth=0.8)
        axis.annotate(f"T_c = {critical:.3g}", (critical, 1.0), textcoords="offset points", xytext=(6, 8))
    axis.set_xscale("log")
    axis.set_xlabel("T")
    axis.set_ylabel("lambda")
    axis.set_title(f"gap equation, one band, n = {DENSITY}, U = {U}, {MESH} x {MESH}", fontsize=10)
    axis.legend(fontsize=8)

    # The leading gap at the lowest temperature over the zone, centred on
    # Gamma, with the Fermi surface eps(k) = mu drawn on it.
    gap = np.fft.fftshift(lowest["gaps"][0, :, :, 0, 0, 0].real)
    k = (np.arange(MESH) - MESH // 2) * 2.0 / MESH  # in units of pi
    kx, ky = np.meshgrid(k, k, indexing="ij")
    band = -2.0 * (np.cos(np.pi * kx) + np.cos(np.pi * ky))
    largest = np.abs(gap).max()
    image = zone.pcolormesh(k, k, gap.T, shading="nearest", cmap="RdBu_r", vmin=-largest, vmax=largest)
    zone.contour(k, k, band.T, levels=[lowest["mu"]], colors="k", linewidths=0.8)
    zone.set_aspect("equal")
    zone.set_xlabel("kx / pi")
    zone.set_ylabel("ky / pi")
    zone.set_title(f"leading gap ({lowest['symmetry'][0]}), T = {temperatures[0]:.3g}; Fermi surface", fontsize=9)
    figure.colorbar(image, ax=zone, shrink=0.8)
    print(f"leading gap at T = {temperatures[0]:.4g}: {lowest['symmetry'][0]}, largest |Delta| {largest:.4g}")
    figure.tight_layout()
    figure.savefig(arguments.out, dpi=110)
    return figure


if __name__ == "__main__":
    main()
