"""The nesting peak: chi0 at q = (pi, pi), nu = 0, against temperature.

At half filling the Fermi surface of eps(k) = 4 (cos kx + cos ky) is the square
|kx| + |ky| = pi, and q = (pi, pi) maps it onto itself, so chi0((pi, pi), 0)
grows as log^2(1/T) as the temperature falls, until the lattice's finite size
cuts it off.  Run from the repository with the module built:

    PYTHONPATH=build/release/python python3 docs/examples/nesting_peak.py
"""
import sys

import matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot as plt
import numpy as np

import bubble

temperatures = np.logspace(-3, 0, 25)
lattices = (16, 64, 256)
fig, ax = plt.subplots(figsize=(6, 4))
for lattice in lattices:
    peak = [bubble.chi0(temperature=t, lattice=lattice, routes="dlr", frequencies=1).values["dlr"][0, 0].real
            for t in temperatures]
    ax.plot(temperatures, peak, marker="o", markersize=3, label=f"L = {lattice}")
ax.set_xscale("log")
ax.set_xlabel("temperature T")
ax.set_ylabel(r"$\chi_0(q = (\pi, \pi), i\nu_0)$")
ax.set_title(r"The nesting peak of the half-filled band, $\varepsilon(k) = 4(\cos k_x + \cos k_y)$")
ax.legend()
fig.tight_layout()
out = sys.argv[1] if len(sys.argv) > 1 else "nesting_peak.png"
fig.savefig(out, dpi=120)
print(out)
