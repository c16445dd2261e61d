#!/usr/bin/env python3
"""Draw the README's figures from the output of the bubble command.

    make_figures.py --bubble PATH_TO_BUBBLE --out DIR [--check]

writes DIR/chi0_pi_pi.png (both routes of both programs against the exact
values), DIR/convergence.png (the error of the FFT route against NF) and
DIR/static_bz.png (the static chi0(q, 0) over the Brillouin zone).  Every
number comes from a run of the command; nothing is computed here except the
fitted slopes and the unfolding of the static map.

Exit status: 0 on success, 1 when the command fails or (with --check) a figure
is missing or empty, 77 when matplotlib cannot be imported (CTest's skip code).
"""

import argparse
import csv
import io
import math
import os
import subprocess
import sys

try:
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
except ImportError as error:
    print(f"make_figures.py: matplotlib is not available ({error}); no figures drawn",
          file=sys.stderr)
    sys.exit(77)

# The two programs' parameter sets: (temperature, NF); both use L = 16 and
# print q = (pi, pi), m = 0 .. 16.
PROGRAMS = [("bubble64", 0.1, 64), ("bubble16", 1.0, 16)]
PROGRAM_LATTICE = 16
PROGRAM_FREQUENCIES = 17

# The convergence study.
SWEEP_TEMPERATURES = [0.1, 1.0]
SWEEP_NF = [16, 32, 64, 128, 256, 512, 1024]
# Slopes are fitted where both routes are in their asymptotic regime (the
# programs' route bends into 1/NF only from NF = 64 on) and above the rounding
# floor the corrected route reaches at T = 1.0.
FIT_MIN_NF = 64
ROUNDING_FLOOR = 1e-13

# The static map: L = 64 keeps the direct route's L^2 x L^2 work to a
# fraction of a second and already resolves the peak at (pi, pi).
STATIC_LATTICE = 64
STATIC_TEMPERATURE = 0.1

FIGURE_NAMES = ["chi0_pi_pi.png", "convergence.png", "static_bz.png"]


def run_bubble(bubble, arguments):
    """Run the command with the given arguments and return its CSV rows as dicts."""
    command = [bubble, "--quiet"] + arguments
    try:
        result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                universal_newlines=True)
    except OSError as error:
        raise SystemExit(f"make_figures.py: cannot run {bubble}: {error}")
    if result.returncode != 0:
        sys.stderr.write(result.stderr)
        raise SystemExit(f"make_figures.py: '{' '.join(command)}' failed with status {result.returncode}")
    rows = list(csv.DictReader(io.StringIO(result.stdout)))
    if not rows:
        raise SystemExit(f"make_figures.py: '{' '.join(command)}' wrote no rows")
    return rows


def real_parts(rows, route):
    """Re chi0 of one route, indexed by m (one momentum in the rows)."""
    values = {}
    for row in rows:
        if row["route"] == route:
            values[int(row["m"])] = float(row["re"])
    return [values[m] for m in sorted(values)]


def program_values(bubble, temperature, nf):
    """Both routes as the programs run them, and both as the command corrects them."""
    common = ["--temperature", str(temperature), "--nf", str(nf),
              "--lattice", str(PROGRAM_LATTICE), "--frequencies", str(PROGRAM_FREQUENCIES),
              "--format", "csv"]
    programs = run_bubble(bubble, common + ["--tail-correction", "off", "--equal-energies", "omit"])
    corrected = run_bubble(bubble, common + ["--tail-correction", "on", "--equal-energies", "limit"])
    return {
        "fft_tail_off": real_parts(programs, "fft"),
        "direct_omit": real_parts(programs, "direct"),
        "fft_tail_on": real_parts(corrected, "fft"),
        "exact": real_parts(corrected, "direct"),
    }


def draw_programs(bubble, path):
    # Top row: the values, on a linear scale so that the programs' FFT route
    # at NF = 16 shows its wrong sign at large m.  Bottom row: each route's
    # distance from the exact value, which the top row cannot show: elsewhere
    # the routes agree there to the width of a marker.
    series = [
        ("exact", "exact: direct, equal energies at their limit", dict(color="black", marker="o", markersize=9, markerfacecolor="none", linestyle="-", linewidth=0.8)),
        ("fft_tail_on", "FFT, tail in closed form", dict(color="tab:green", marker="+", markersize=9, linestyle="none")),
        ("fft_tail_off", "FFT, tail off (programs)", dict(color="tab:blue", marker="s", markersize=4, linestyle="none")),
        ("direct_omit", "direct, equal energies omitted (programs)", dict(color="tab:red", marker="x", markersize=7, linestyle="none")),
    ]
    figure, axes = plt.subplots(2, 2, figsize=(11, 7.5), sharex=True,
                                gridspec_kw={"height_ratios": [3, 2]})
    for column, (name, temperature, nf) in enumerate(PROGRAMS):
        values = program_values(bubble, temperature, nf)
        exact = values["exact"]
        m = list(range(len(exact)))
        top, bottom = axes[0][column], axes[1][column]
        for key, label, style in series:
            top.plot(m, values[key], label=label, **style)
            if key == "exact":
                continue
            # Points that equal the exact value bit for bit cannot go on a
            # log scale; they are left out (the direct route's at m >= 1).
            points = [(i, abs(v - e)) for i, (v, e) in enumerate(zip(values[key], exact)) if v != e]
            bottom.plot([p[0] for p in points], [p[1] for p in points], label=label, **style)
        top.axhline(0.0, color="grey", linewidth=0.6)
        top.set_title(f"{name}: T = {temperature}, NF = {nf}, L = {PROGRAM_LATTICE}")
        top.set_ylabel(r"Re $\chi_0(\pi, \pi, i\nu_m)$")
        top.grid(True, which="major", alpha=0.3)
        bottom.set_yscale("log")
        bottom.set_ylabel(r"$|$Re $\chi_0 -$ exact$|$")
        bottom.set_xlabel("bosonic Matsubara index m")
        bottom.grid(True, which="major", alpha=0.3)
        bottom.set_xticks(range(0, len(m), 2))
        bottom.text(0.03, 0.35, "direct (programs) = exact for m \u2265 1", transform=bottom.transAxes,
                    ha="left", va="center", fontsize=8, color="tab:red")
    axes[0][0].legend(loc="upper right", fontsize=9)
    figure.suptitle(r"The bare bubble at $q = (\pi, \pi)$: the programs' two routes against the exact values")
    figure.tight_layout()
    figure.savefig(path, dpi=110)
    plt.close(figure)


def fit_slope(points):
    """Least-squares slope of log(error) against log(NF)."""
    xs = [math.log(nf) for nf, _ in points]
    ys = [math.log(error) for _, error in points]
    mean_x = sum(xs) / len(xs)
    mean_y = sum(ys) / len(ys)
    numerator = sum((x - mean_x) * (y - mean_y) for x, y in zip(xs, ys))
    denominator = sum((x - mean_x) ** 2 for x in xs)
    return numerator / denominator


def draw_convergence(bubble, path):
    routes = [
        ("fft_tail_off", "tail off (programs)", "o", "-"),
        ("fft_tail_on", "tail in closed form", "s", "--"),
    ]
    colours = {0.1: "tab:blue", 1.0: "tab:orange"}
    sweep = ",".join(str(nf) for nf in SWEEP_NF)
    figure, axis = plt.subplots(figsize=(8.5, 6))
    for temperature in SWEEP_TEMPERATURES:
        rows = run_bubble(bubble, ["--sweep-nf", sweep, "--temperature", str(temperature),
                                   "--lattice", str(PROGRAM_LATTICE),
                                   "--frequencies", str(PROGRAM_FREQUENCIES)])
        for route, route_label, marker, line in routes:
            points = [(int(row["nf"]), float(row["max_error"])) for row in rows if row["route"] == route]
            fitted = [(nf, error) for nf, error in points if nf >= FIT_MIN_NF and error > ROUNDING_FLOOR]
            slope = fit_slope(fitted)
            label = (f"T = {temperature}, {route_label}: slope {slope:.2f}"
                     f" (fit NF {fitted[0][0]}\u2013{fitted[-1][0]})")
            axis.loglog([p[0] for p in points], [p[1] for p in points], marker=marker,
                        linestyle=line, color=colours[temperature], label=label)
    axis.axhline(ROUNDING_FLOOR, color="grey", linestyle=":", linewidth=1)
    axis.text(SWEEP_NF[0], ROUNDING_FLOOR * 1.6, "fit floor 1e-13 (below: rounding)",
              color="grey", fontsize=8)
    axis.set_xscale("log", base=2)
    axis.set_xticks(SWEEP_NF)
    axis.set_xticklabels([str(nf) for nf in SWEEP_NF])
    axis.set_xlabel("NF (fermionic Matsubara frequencies kept)")
    axis.set_ylabel(r"max over $m = 0 \ldots 16$ of $|$FFT route $-$ exact$|$")
    axis.set_title(f"Convergence of the FFT route, $q = (\\pi, \\pi)$, L = {PROGRAM_LATTICE}")
    axis.grid(True, which="major", alpha=0.3)
    axis.legend(loc="lower left", fontsize=9)
    figure.tight_layout()
    figure.savefig(path, dpi=110)
    plt.close(figure)


def draw_static_map(bubble, path):
    rows = run_bubble(bubble, ["--route", "direct", "--frequencies", "1", "--q", "all",
                               "--lattice", str(STATIC_LATTICE),
                               "--temperature", str(STATIC_TEMPERATURE), "--format", "csv"])
    folded = {(int(row["qx"]), int(row["qy"])): float(row["re"]) for row in rows}
    half = STATIC_LATTICE // 2
    # The command writes the folded quadrant 0 <= X, Y <= L/2; chi0 is even in
    # each component, so the point (X, Y) of the full zone -L/2 .. L/2 takes
    # the value at (|X|, |Y|).  Row index runs over qy, column over qx.
    indices = range(-half, half + 1)
    grid = [[folded[(abs(x), abs(y))] for x in indices] for y in indices]
    # Cell edges halfway between the grid points, in units of pi: q = 2 X / L.
    step = 2.0 / STATIC_LATTICE
    extent = [-1 - step / 2, 1 + step / 2, -1 - step / 2, 1 + step / 2]
    figure, axis = plt.subplots(figsize=(7, 6))
    image = axis.imshow(grid, origin="lower", extent=extent, cmap="viridis",
                        interpolation="nearest")
    colour_bar = figure.colorbar(image, ax=axis)
    colour_bar.set_label(r"$\chi_0(q, 0)$")
    peak = max(folded, key=folded.get)
    axis.annotate(f"nesting peak at (\u03c0, \u03c0): {folded[peak]:.3f}", xy=(1, 1), xytext=(0.05, 0.55),
                  color="white", fontsize=10,
                  arrowprops=dict(arrowstyle="->", color="white"))
    ticks = [-1, -0.5, 0, 0.5, 1]
    axis.set_xticks(ticks)
    axis.set_yticks(ticks)
    axis.set_xlabel(r"$q_x / \pi$")
    axis.set_ylabel(r"$q_y / \pi$")
    axis.set_title(f"Static bubble $\\chi_0(q, 0)$, exact lattice sum, "
                   f"L = {STATIC_LATTICE}, T = {STATIC_TEMPERATURE}")
    figure.tight_layout()
    figure.savefig(path, dpi=110)
    plt.close(figure)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bubble", required=True, help="path to the bubble command")
    parser.add_argument("--out", required=True, help="folder for the PNG files")
    parser.add_argument("--check", action="store_true",
                        help="verify afterwards that every PNG was written and is non-empty")
    arguments = parser.parse_args()

    os.makedirs(arguments.out, exist_ok=True)
    drawers = [draw_programs, draw_convergence, draw_static_map]
    for name, draw in zip(FIGURE_NAMES, drawers):
        path = os.path.join(arguments.out, name)
        draw(arguments.bubble, path)
        print(f"wrote {path}")

    if arguments.check:
        for name in FIGURE_NAMES:
            path = os.path.join(arguments.out, name)
            if not os.path.isfile(path) or os.path.getsize(path) == 0:
                print(f"make_figures.py: {path} is missing or empty", file=sys.stderr)
                return 1
            with open(path, "rb") as figure:
                if figure.read(8) != b"\x89PNG\r\n\x1a\n":
                    print(f"make_figures.py: {path} is not a PNG file", file=sys.stderr)
                    return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
