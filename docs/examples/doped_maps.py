"""The static bubble chi0(q, 0) over the whole Brillouin zone, hole- and
electron-doped, in the usual signs of the hoppings.

The band is the usual eps(k) = -2t (cos kx + cos ky) - 4t' cos kx cos ky - mu
with t = 1, t' = -0.3 (convention="usual"), at density 0.85 (hole-doped) and
1.15 (electron-doped) electrons per site, T = 0.02, on a 64 x 64 lattice: the
two sides of the same model, whose Fermi surfaces nest differently (the
ridges are the 2 k_F lines).  Each map is Result.full_zone(): the folded
grid's values unfolded onto every q, centred on Gamma.  Run from the
repository with the module built, by the interpreter it was built for:

    PYTHONPATH=build/release/python /usr/bin/python3 docs/examples/doped_maps.py [OUT.png]

It writes OUT.png (default doped_maps.png) and prints, for each density, the
chemical potential found, the largest chi0 and where it lies.
docs/make_figures.py calls main() and checks the figure it returns.
"""
import argparse

LATTICE = 64
TEMPERATURE = 0.02
DENSITIES = ((0.85, "hole-doped"), (1.15, "electron-doped"))


def parse(argv):
    parser = argparse.ArgumentParser(
        description="Map chi0(q, 0) over the zone for the usual t = 1, t' = -0.3 band at densities 0.85 and 1.15 "
                    "through the Python module bubble.")
    parser.add_argument("out", nargs="?", default="doped_maps.png",
                        help="the PNG file to write (default doped_maps.png)")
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

    figure, axes = plt.subplots(1, 2, figsize=(10, 4.6))
    # q = (x, y) 2 pi/L with x, y = -L/2 .. L/2 - 1 after the shift, in units of pi.
    edges = (np.arange(LATTICE + 1) - LATTICE // 2 - 0.5) * 2.0 / LATTICE
    for ax, (density, name) in zip(axes, DENSITIES):
        result = bubble.chi0(convention="usual", hopping=(1.0, -0.3), density=density, temperature=TEMPERATURE,
                             lattice=LATTICE, q="all", frequencies=1)
        zone = np.fft.fftshift(result.full_zone()[:, :, 0].real)
        x, y = np.unravel_index(np.argmax(zone), zone.shape)
        peak = ((x - LATTICE // 2) * 2.0 / LATTICE, (y - LATTICE // 2) * 2.0 / LATTICE)
        print(f"density {density} ({name}): mu = {result.mu:.6f}, max chi0 = {zone.max():.5f} "
              f"at q = ({peak[0]:+.4f}, {peak[1]:+.4f}) pi")
        mesh = ax.pcolormesh(edges, edges, zone.T, shading="flat", cmap="viridis")
        ax.set_aspect("equal")
        ax.set_xlabel(r"$q_x / \pi$")
        ax.set_ylabel(r"$q_y / \pi$")
        ax.set_title(f"n = {density}, {name}")
        figure.colorbar(mesh, ax=ax, label=r"$\chi_0(q, 0)$")
    figure.suptitle("Static bubble of the usual $t = 1$, $t' = -0.3$ band, $T = 0.02$, "
                    f"{LATTICE} x {LATTICE} (Result.full_zone)")
    figure.tight_layout()
    figure.savefig(arguments.out, dpi=110)
    print(arguments.out)
    return figure


if __name__ == "__main__":
    main()
