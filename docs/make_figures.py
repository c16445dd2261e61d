#!/usr/bin/env python3
"""Draw the README's figures from the output of the bubble command.

    make_figures.py --bubble PATH_TO_BUBBLE --out DIR [--python-module DIR] [--check]

writes into DIR

    chi0_pi_pi.png      both programs' routes against the exact values
    convergence.png     the error of the FFT route against NF (--sweep-nf)
    static_bz.png       the static chi0(q, 0) over the Brillouin zone, and the dlr
                        route's distance from the direct sum there
    work_precision.png  error against run time of the fft, dlr and direct routes
    continuum.png       Im chi0(q, w) on the real axis along Gamma-X-M-Gamma
    rpa_spin.png        the static RPA spin susceptibility near the instability
    two_orbitals.png    the charge bubble of a two-orbital model read from a hopping
                        file (docs/examples/two_orbitals_hr.dat) over the full zone,
                        and the dlr route's distance from the direct sum there
    nesting_peak.png    drawn by docs/examples/nesting_peak.py through the Python
                        module, when the module is found (see --python-module)
    doped_maps.png      drawn by docs/examples/doped_maps.py through the module:
                        chi0(q, 0) over the whole zone, hole- and electron-doped
    spin_response.png   drawn by docs/examples/spin_response.py through the module:
                        Im chi_s(q, w) of the two-orbital model near its instability
    pairing_lambda.png  drawn by docs/examples/pairing_lambda.py through the module:
                        the gap equation's leading eigenvalues against T, one band

and prints, for each figure, the numbers the README quotes.  Every plotted
number is one the command printed (or, for nesting_peak.png, one the module
returned); the script itself only takes differences, maxima, medians of run
times, fitted slopes, and unfolds the folded grid.

A figure is written only when each of its axes holds data (a line with a
finite point, an image or a mesh with a finite value, a scatter with a finite
offset): one whose run returned nothing is an error, not an empty plot.

Exit status: 0 on success, 1 when the command or the example fails, a figure
holds no data or (with --check) a PNG is missing, not a PNG or blank (every
pixel the same), 77 when matplotlib cannot be imported (CTest's skip code).
"""

import argparse
import csv
import contextlib
import glob
import importlib.machinery
import io
import json
import math
import os
import runpy
import statistics
import subprocess
import sys
import time

try:
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.colors import LogNorm
    from matplotlib.transforms import blended_transform_factory
    import numpy as np
except ImportError as error:
    print(f"make_figures.py: matplotlib is not available ({error}); no figures drawn",
          file=sys.stderr)
    sys.exit(77)

HERE = os.path.dirname(os.path.abspath(__file__))
# The examples drawn through the Python module: (script, figure).
EXAMPLES = [(os.path.join(HERE, "examples", "nesting_peak.py"), "nesting_peak.png"),
            (os.path.join(HERE, "examples", "doped_maps.py"), "doped_maps.png"),
            (os.path.join(HERE, "examples", "spin_response.py"), "spin_response.png"),
            (os.path.join(HERE, "examples", "pairing_lambda.py"), "pairing_lambda.png")]

# The two programs' parameter sets: (name, temperature, NF); both use L = 16
# and print q = (pi, pi), m = 0 .. 16.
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

# Work against precision: every grid point of L = 64, m = 0 .. 16.  The FFT
# route needs NF ~ 1/T; the largest run (NF = 16384 at L = 64) holds 1.7 GB
# and takes under a second on 15 threads.
WORK_LATTICE = 64
WORK_FREQUENCIES = 17
WORK_TEMPERATURES = [0.01, 0.001]
WORK_NF = {0.01: [64, 128, 256, 512, 1024, 2048, 4096, 8192],
           0.001: [256, 512, 1024, 2048, 4096, 8192, 16384]}
WORK_ACCURACIES = [10.0 ** -e for e in range(4, 15)]
WORK_REPEATS = 3

# The continuum: L = 64 along Gamma-X-M-Gamma, w = 0 .. 17 in steps of 0.1.
# ETA = 0.4 lies a little above the band's largest step between neighbouring
# grid momenta along an axis, 2 t (2 pi / L) = 0.39 for t = 2.
CONTINUUM_LATTICE = 64
CONTINUUM_TEMPERATURE = 0.1
CONTINUUM_FREQUENCIES = (0.0, 17.0, 171)
CONTINUUM_BROADENING = 0.4
# A column's edges: the lowest and highest w where Im chi0 reaches this share
# of its largest value at that q.
EDGE_SHARE = 0.1
BANDS = [
    ("nearest-neighbour band, half filled", []),
    ("t1 = -0.6, density 0.85", ["--hopping", "2,-0.6", "--density", "0.85"]),
]

# The RPA spin response at U = 0.9 U_c; the frustrated band at a lower
# temperature, where its peak has moved off (pi, pi).
RPA_LATTICE = 64
RPA_SHARE = 0.9
RPA_CASES = [
    ("nearest-neighbour band, half filled", [], 0.1),
    ("t1 = -0.6, density 0.85", ["--hopping", "2,-0.6", "--density", "0.85"], 0.02),
]

FIGURE_NAMES = ["chi0_pi_pi.png", "convergence.png", "static_bz.png", "work_precision.png",
                "continuum.png", "rpa_spin.png", "two_orbitals.png"]

# The two-orbital model of docs/examples/two_orbitals_hr.dat at mu = 1.45.
MODEL_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "examples", "two_orbitals_hr.dat")
MODEL_MESH = 48
MODEL_MU = 1.45
MODEL_TEMPERATURE = 0.02


def report(text):
    """One line of the numbers the README quotes."""
    print("  " + text)


def finite_count(values):
    """How many finite numbers `values` (any array-like, masked or not) holds."""
    if values is None:
        return 0
    array = np.ma.masked_invalid(np.ma.asarray(values, dtype=float))
    return int(array.count())


def axis_has_data(axis):
    """Whether the axes hold a data series with a finite value.  Lines drawn in
    axes coordinates (axhline, axvline, markers on an axis) and patches
    (axvspan) are decoration and do not count."""
    for line in axis.get_lines():
        if line.get_transform() is not axis.transData:
            continue
        x = np.ma.asarray(line.get_xdata(), dtype=float)
        y = np.ma.asarray(line.get_ydata(), dtype=float)
        if x.size and finite_count(np.ma.masked_invalid(x) + np.ma.masked_invalid(y)):
            return True
    for image in axis.get_images():
        if finite_count(image.get_array()):
            return True
    for collection in axis.collections:
        if collection.get_array() is not None:
            if finite_count(collection.get_array()):
                return True
        elif len(collection.get_offsets()) and finite_count(np.asarray(collection.get_offsets()).sum(axis=1)):
            return True
    return False


def figure_problems(figure):
    """One line for each axes of the figure that holds no data (none when all do)."""
    if not figure.axes:
        return ["the figure has no axes"]
    problems = []
    for index, axis in enumerate(figure.axes):
        if not axis_has_data(axis):
            name = axis.get_title() or axis.get_ylabel() or axis.get_label() or "untitled"
            problems.append(f"axes {index + 1} of {len(figure.axes)} ({name!r}) holds no data")
    return problems


def save(figure, path, dpi=110):
    """Write the figure, after checking that each of its axes holds data."""
    problems = figure_problems(figure)
    if not problems:
        figure.savefig(path, dpi=dpi)
    plt.close(figure)
    if problems:
        raise SystemExit(f"make_figures.py: {os.path.basename(path)}: " + "; ".join(problems))


def png_problem(path):
    """Why the file is not a drawn PNG (missing, not a PNG, every pixel the same), or None."""
    if not os.path.isfile(path) or os.path.getsize(path) == 0:
        return "is missing or empty"
    with open(path, "rb") as figure:
        if figure.read(8) != b"\x89PNG\r\n\x1a\n":
            return "is not a PNG file"
    pixels = plt.imread(path)
    if pixels.size == 0 or float(np.ptp(pixels)) == 0.0:
        return "is blank (every pixel the same)"
    return None


def command_line(bubble, arguments):
    return [bubble, "--quiet"] + arguments


def run_text(bubble, arguments):
    """Run the command and return its standard output; stop on failure."""
    command = command_line(bubble, arguments)
    try:
        result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                universal_newlines=True)
    except OSError as error:
        raise SystemExit(f"make_figures.py: cannot run {bubble}: {error}")
    if result.returncode != 0:
        sys.stderr.write(result.stderr)
        raise SystemExit(f"make_figures.py: '{' '.join(command)}' failed with status {result.returncode}")
    return result.stdout


def parse_rows(text, command):
    rows = list(csv.DictReader(io.StringIO(text)))
    if not rows:
        raise SystemExit(f"make_figures.py: '{' '.join(command)}' wrote no rows")
    return rows


def run_bubble(bubble, arguments):
    """Run the command with the given arguments and return its CSV rows as dicts."""
    arguments = arguments + ["--format", "csv"]
    return parse_rows(run_text(bubble, arguments), command_line(bubble, arguments))


def run_timed(bubble, arguments, repeats=None):
    """The CSV rows of a run and the median of its wall times over `repeats` runs."""
    repeats = WORK_REPEATS if repeats is None else repeats
    arguments = arguments + ["--format", "csv"]
    command = command_line(bubble, arguments)
    times, first = [], None
    for _ in range(repeats):
        start = time.perf_counter()
        text = run_text(bubble, arguments)
        times.append(time.perf_counter() - start)
        if first is None:
            first = text
        elif text != first:
            raise SystemExit(f"make_figures.py: '{' '.join(command)}' wrote different output on a repeat")
    return parse_rows(first, command), statistics.median(times)


def accepted(bubble, arguments):
    """Whether the command accepts the arguments (status 0)."""
    result = subprocess.run(command_line(bubble, arguments), stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    return result.returncode == 0


def values_by_key(rows, route):
    """chi0 of one route, indexed by (qx, qy, m)."""
    return {(int(row["qx"]), int(row["qy"]), int(row["m"])): complex(float(row["re"]), float(row["im"]))
            for row in rows if row["route"] == route}


def real_parts(rows, route):
    """Re chi0 of one route, indexed by m (one momentum in the rows)."""
    values = {}
    for row in rows:
        if row["route"] == route:
            values[int(row["m"])] = float(row["re"])
    return [values[m] for m in sorted(values)]


def imaginary_parts(rows, route):
    values = {}
    for row in rows:
        if row["route"] == route:
            values[int(row["m"])] = float(row["im"])
    return [values[m] for m in sorted(values)]


def unfold(folded, lattice):
    """The full zone -L/2 .. L/2 from the folded quadrant (chi0 is even in qx and qy).

    Row index runs over qy, column over qx; the point (X, Y) takes the value
    at (|X|, |Y|)."""
    half = lattice // 2
    indices = range(-half, half + 1)
    return np.array([[folded[(abs(x), abs(y))] for x in indices] for y in indices])


def zone_extent(lattice):
    """Cell edges halfway between the grid points, in units of pi: q = 2 X / L."""
    step = 2.0 / lattice
    return [-1 - step / 2, 1 + step / 2, -1 - step / 2, 1 + step / 2]


def zone_axes(axis):
    ticks = [-1, -0.5, 0, 0.5, 1]
    axis.set_xticks(ticks)
    axis.set_yticks(ticks)
    axis.set_xlabel(r"$q_x / \pi$")
    axis.set_ylabel(r"$q_y / \pi$")


# -- chi0_pi_pi.png ---------------------------------------------------------

def program_values(bubble, temperature, nf):
    """Both routes as the programs run them, and both as the command corrects them."""
    common = ["--route", "fft,direct", "--temperature", str(temperature), "--nf", str(nf),
              "--lattice", str(PROGRAM_LATTICE), "--frequencies", str(PROGRAM_FREQUENCIES)]
    programs = run_bubble(bubble, common + ["--tail-correction", "off", "--equal-energies", "omit"])
    corrected = run_bubble(bubble, common + ["--tail-correction", "on", "--equal-energies", "limit"])
    return {
        "fft_tail_off": real_parts(programs, "fft"),
        "direct_omit": real_parts(programs, "direct"),
        "fft_tail_on": real_parts(corrected, "fft"),
        "exact": real_parts(corrected, "direct"),
        "im": {"fft_tail_off": imaginary_parts(programs, "fft"),
               "direct_omit": imaginary_parts(programs, "direct"),
               "fft_tail_on": imaginary_parts(corrected, "fft"),
               "exact": imaginary_parts(corrected, "direct")},
    }


def draw_programs(bubble, path):
    # Top row: the values, on a linear scale so that the programs' FFT route
    # at NF = 16 shows its wrong sign at large m.  Bottom row: each route's
    # distance from the exact value, which the top row cannot show.  The
    # exact values are a line under the markers; the corrected FFT route,
    # which lies on them, is drawn as large open circles around the smaller
    # markers of the programs' routes.
    series = [
        ("fft_tail_on", "FFT, tail in closed form", dict(color="tab:green", marker="o", markersize=11, markerfacecolor="none", markeredgewidth=1.6, linestyle="none", zorder=3)),
        ("fft_tail_off", "FFT, tail off (programs)", dict(color="tab:blue", marker="s", markersize=4, linestyle="none", zorder=4)),
        ("direct_omit", "direct, equal energies omitted (programs)", dict(color="tab:red", marker="x", markersize=7, markeredgewidth=1.4, linestyle="none", zorder=5)),
    ]
    exact_style = dict(color="black", linestyle="-", linewidth=1.0, zorder=2)
    figure, axes = plt.subplots(2, 2, figsize=(12, 8), sharex=True,
                                gridspec_kw={"height_ratios": [3, 2]})
    for column, (name, temperature, nf) in enumerate(PROGRAMS):
        values = program_values(bubble, temperature, nf)
        exact = values["exact"]
        m = list(range(len(exact)))
        top, bottom = axes[0][column], axes[1][column]
        top.plot(m, exact, label="exact: direct, equal energies at their limit", **exact_style)
        report(f"{name} (T = {temperature}, NF = {nf}, L = {PROGRAM_LATTICE}, q = (pi, pi)):")
        report(f"  exact m = 0: {exact[0]!r}, m = {m[-1]}: {exact[-1]!r}")
        for key, label, style in series:
            top.plot(m, values[key], label=label, **style)
            differences = [abs(v - e) for v, e in zip(values[key], exact)]
            # Points that equal the exact value bit for bit cannot go on a
            # log scale; they are left out and counted in the legend.
            points = [(i, d) for i, d in enumerate(differences) if d != 0.0]
            same = len(differences) - len(points)
            bottom.plot([p[0] for p in points], [p[1] for p in points],
                        label=label + (f" ({same} of {len(m)} bit for bit exact)" if same else ""),
                        **style)
            worst = max(range(len(m)), key=lambda i: differences[i])
            rest = differences[1:]
            report(f"  {key}: m = 0 value {values[key][0]!r}, error {differences[0]:.3e};"
                   f" m >= 1 errors {min(rest):.3e} .. {max(rest):.3e};"
                   f" largest {differences[worst]:.3e} at m = {worst} (value {values[key][worst]!r});"
                   f" bit-for-bit equal at {same} m;"
                   f" max |Im| at m >= 1 {max(abs(x) for x in values['im'][key][1:]):.2e}, at m = 0 {values['im'][key][0]:.3e}")
            if key == "fft_tail_off":
                wrong = [i for i, (v, e) in enumerate(zip(values[key], exact)) if v * e < 0]
                if wrong:
                    report(f"  fft_tail_off has the wrong sign at m = {wrong}")
        report(f"  exact: max |Im| over all m {max(abs(x) for x in values['im']['exact']):.2e}")
        top.axhline(0.0, color="grey", linewidth=0.6)
        top.set_title(f"{name}: T = {temperature}, NF = {nf}, L = {PROGRAM_LATTICE}")
        top.set_ylabel(r"Re $\chi_0(\pi, \pi, i\nu_m)$")
        top.grid(True, which="major", alpha=0.3)
        top.legend(loc="upper right", fontsize=8)
        bottom.set_yscale("log")
        bottom.set_ylabel(r"$|$Re $\chi_0 -$ exact$|$")
        bottom.set_xlabel("bosonic Matsubara index m")
        bottom.grid(True, which="major", alpha=0.3)
        bottom.set_xticks(range(0, len(m), 2))
        # The legend goes into the empty decades between the corrected FFT
        # route's errors and the direct route's rounding.
        bottom.legend(loc="center", fontsize=7.5, ncol=1)
    figure.suptitle(r"The bare bubble at $q = (\pi, \pi)$: the programs' two routes against the exact values")
    figure.tight_layout()
    save(figure, path)


# -- convergence.png --------------------------------------------------------

def fit_slope(points):
    """Least-squares slope of log(error) against log(NF)."""
    xs = [math.log(nf) for nf, _ in points]
    ys = [math.log(error) for _, error in points]
    mean_x = sum(xs) / len(xs)
    mean_y = sum(ys) / len(ys)
    numerator = sum((x - mean_x) * (y - mean_y) for x, y in zip(xs, ys))
    denominator = sum((x - mean_x) ** 2 for x in xs)
    return numerator / denominator


def smallest_accepted_nf(bubble, temperature, candidates):
    """The smallest NF of `candidates` the FFT route accepts without --accept-unconverged-nf."""
    for nf in candidates:
        if accepted(bubble, ["--route", "fft", "--nf", str(nf), "--temperature", str(temperature),
                             "--lattice", "4", "--q", "0,0", "--frequencies", "1"]):
            return nf
    return None


def default_nf(bubble, temperature):
    """The NF the FFT route chooses by itself at this temperature (from the JSON parameters)."""
    text = run_text(bubble, ["--route", "fft", "--temperature", str(temperature), "--lattice", "4",
                             "--q", "0,0", "--frequencies", "1", "--format", "json"])
    return json.loads(text)["parameters"]["nf"]


def draw_convergence(bubble, path):
    routes = [
        ("fft_tail_off", "tail off (programs)", dict(marker="o", markersize=8, markerfacecolor="none", linestyle="-")),
        ("fft_tail_on", "tail in closed form", dict(marker="s", markersize=5, linestyle="--")),
    ]
    colours = {0.1: "tab:blue", 1.0: "tab:orange"}
    sweep = ",".join(str(nf) for nf in SWEEP_NF)
    figure, axis = plt.subplots(figsize=(9, 6.5))
    for temperature in SWEEP_TEMPERATURES:
        rows = run_bubble(bubble, ["--sweep-nf", sweep, "--temperature", str(temperature),
                                   "--lattice", str(PROGRAM_LATTICE),
                                   "--frequencies", str(PROGRAM_FREQUENCIES)])
        for route, route_label, style in routes:
            points = [(int(row["nf"]), float(row["max_error"])) for row in rows if row["route"] == route]
            fitted = [(nf, error) for nf, error in points if nf >= FIT_MIN_NF and error > ROUNDING_FLOOR]
            slope = fit_slope(fitted)
            label = (f"T = {temperature}, {route_label}: slope {slope:.2f}"
                     f" (fit NF {fitted[0][0]}\u2013{fitted[-1][0]})")
            axis.loglog([p[0] for p in points], [p[1] for p in points],
                        color=colours[temperature], label=label, **style)
            local = [math.log(b[1] / a[1]) / math.log(b[0] / a[0]) for a, b in zip(points, points[1:])]
            report(f"T = {temperature} {route}: " + ", ".join(f"NF {nf} {error:.3e}" for nf, error in points))
            report(f"  fitted slope {slope:.3f} over NF {fitted[0][0]}..{fitted[-1][0]};"
                   f" slopes between neighbours " + ", ".join(f"{s:.2f}" for s in local))
        omitted = [float(row["max_error"]) for row in rows if row["route"] == "direct_omit"]
        report(f"T = {temperature} direct_omit: {omitted[0]:.5e} at every NF")
        smallest = smallest_accepted_nf(bubble, temperature, SWEEP_NF)
        report(f"T = {temperature}: smallest NF of the sweep the FFT route accepts: {smallest}")
        if smallest is not None and smallest > SWEEP_NF[0]:
            axis.axvspan(SWEEP_NF[0] / 1.15, smallest / 1.2, color=colours[temperature], alpha=0.08,
                         label=f"T = {temperature}: NF refused without --accept-unconverged-nf")
    axis.axhline(ROUNDING_FLOOR, color="grey", linestyle=":", linewidth=1,
                 label="fit floor 1e-13 (below: rounding)")
    axis.set_xscale("log", base=2)
    axis.set_xticks(SWEEP_NF)
    axis.set_xticklabels([str(nf) for nf in SWEEP_NF])
    axis.set_xlim(SWEEP_NF[0] / 1.15, SWEEP_NF[-1] * 1.15)
    axis.set_xlabel("NF (fermionic Matsubara frequencies kept)")
    axis.set_ylabel(r"max over $m = 0 \ldots 16$ of $|$FFT route $-$ exact$|$")
    axis.set_title(f"Convergence of the FFT route (bubble --sweep-nf), $q = (\\pi, \\pi)$, L = {PROGRAM_LATTICE}")
    axis.grid(True, which="major", alpha=0.3)
    axis.legend(loc="lower left", fontsize=8.5)
    figure.tight_layout()
    save(figure, path)


# -- static_bz.png ----------------------------------------------------------

def draw_static_map(bubble, path):
    rows = run_bubble(bubble, ["--route", "dlr,direct", "--frequencies", "1", "--q", "all",
                               "--lattice", str(STATIC_LATTICE),
                               "--temperature", str(STATIC_TEMPERATURE)])
    direct = {k[:2]: v for k, v in values_by_key(rows, "direct").items()}
    dlr = {k[:2]: v for k, v in values_by_key(rows, "dlr").items()}
    exact = {k: v.real for k, v in direct.items()}
    difference = {k: abs(dlr[k] - direct[k]) for k in direct}
    half = STATIC_LATTICE // 2
    extent = zone_extent(STATIC_LATTICE)

    figure, (left, right) = plt.subplots(1, 2, figsize=(14, 6))
    image = left.imshow(unfold(exact, STATIC_LATTICE), origin="lower", extent=extent,
                        cmap="viridis", interpolation="nearest")
    figure.colorbar(image, ax=left).set_label(r"$\chi_0(q, 0)$, direct route (exact)")
    peak = max(exact, key=exact.get)
    low = min(exact, key=exact.get)
    peak_pi = (2 * peak[0] / STATIC_LATTICE, 2 * peak[1] / STATIC_LATTICE)
    low_pi = (2 * low[0] / STATIC_LATTICE, 2 * low[1] / STATIC_LATTICE)
    left.plot([peak_pi[0]], [peak_pi[1]], marker="o", markersize=12, markerfacecolor="none",
              markeredgecolor="red", markeredgewidth=1.8, linestyle="none", clip_on=False,
              label=f"maximum {exact[peak]:.4f} at ({peak_pi[0]:g}, {peak_pi[1]:g})\u03c0")
    left.plot([low_pi[0]], [low_pi[1]], marker="v", markersize=9, color="white", linestyle="none",
              clip_on=False,
              label=f"minimum {exact[low]:.4f} at ({low_pi[0]:g}, {low_pi[1]:g})\u03c0")
    left.legend(loc="lower left", fontsize=9, facecolor="black", labelcolor="white", framealpha=0.5)
    zone_axes(left)
    left.set_title(f"Static bubble $\\chi_0(q, 0)$, exact lattice sum, L = {STATIC_LATTICE}, T = {STATIC_TEMPERATURE}")

    nonzero = [d for d in difference.values() if d > 0.0]
    floor = min(nonzero) if nonzero else 1e-17
    grid = unfold({k: (d if d > 0.0 else np.nan) for k, d in difference.items()}, STATIC_LATTICE)
    image = right.imshow(grid, origin="lower", extent=extent, cmap="viridis",
                         norm=LogNorm(vmin=floor, vmax=max(difference.values())),
                         interpolation="nearest")
    figure.colorbar(image, ax=right).set_label(r"$|\chi_0^{\rm dlr} - \chi_0^{\rm direct}|$")
    worst = max(difference, key=difference.get)
    worst_pi = (2 * worst[0] / STATIC_LATTICE, 2 * worst[1] / STATIC_LATTICE)
    right.plot([worst_pi[0]], [worst_pi[1]], marker="o", markersize=12, markerfacecolor="none",
               markeredgecolor="red", markeredgewidth=1.8, linestyle="none", clip_on=False,
               label=f"largest {difference[worst]:.2e} at ({worst_pi[0]:g}, {worst_pi[1]:g})\u03c0")
    zeros = len(difference) - len(nonzero)
    if zeros:
        right.plot([], [], marker="s", color="white", markeredgecolor="grey", linestyle="none",
                   label=f"white: equal bit for bit ({zeros} of {len(difference)} points)")
    right.legend(loc="lower left", fontsize=9)
    zone_axes(right)
    right.set_title("dlr route (default --accuracy 1e-12) against the direct sum")
    figure.tight_layout()
    save(figure, path)

    values = sorted(exact[(abs(x), abs(y))] for x in range(-half, half) for y in range(-half, half))
    report(f"L = {STATIC_LATTICE}, T = {STATIC_TEMPERATURE}: maximum {exact[peak]!r} at {peak},"
           f" minimum {exact[low]!r} at {low}, median over the zone ({STATIC_LATTICE}^2 points) {statistics.median(values):.4f}")
    quarter = STATIC_LATTICE // 4
    for point in [(0, 0), (1, 0), (1, 1), (quarter, quarter), (half, 0), (half, quarter), (half - 1, half)]:
        report(f"  chi0 at {point}: {exact[point]:.4f}")
    report(f"  dlr - direct: largest {difference[worst]:.3e} at {worst} (relative to the maximum"
           f" {difference[worst] / exact[peak]:.2e}), median {statistics.median(difference.values()):.2e},"
           f" equal bit for bit at {zeros} of {len(difference)} points;"
           f" largest |Im| dlr {max(abs(v.imag) for v in dlr.values()):.2e}, direct {max(abs(v.imag) for v in direct.values()):.2e}")


# -- two_orbitals.png -------------------------------------------------------

def mesh_map(values, mesh):
    """A full-mesh dict {(i1, i2): value} as an array over q in [-pi, pi), rows q2."""
    grid = np.empty((mesh, mesh))
    for (i1, i2), value in values.items():
        grid[(i2 + mesh // 2) % mesh, (i1 + mesh // 2) % mesh] = value
    return grid


def draw_two_orbitals(bubble, path):
    arguments = ["--model", MODEL_FILE, "--mesh", str(MODEL_MESH), "--mu", str(MODEL_MU),
                 "--temperature", str(MODEL_TEMPERATURE), "--q", "all", "--frequencies", "1",
                 "--route", "dlr,direct"]
    rows = run_bubble(bubble, arguments)
    charge = {"dlr": {}, "direct": {}}
    for row in rows:
        charge[row["route"]][(int(row["q1"]), int(row["q2"]))] = complex(float(row["re"]), float(row["im"]))
    exact = {k: v.real for k, v in charge["direct"].items()}
    difference = {k: abs(charge["dlr"][k] - charge["direct"][k]) for k in exact}
    extent = [-1.0, 1.0, -1.0, 1.0]

    figure, (left, right) = plt.subplots(1, 2, figsize=(14, 6))
    image = left.imshow(mesh_map(exact, MODEL_MESH), origin="lower", extent=extent, cmap="viridis",
                        interpolation="nearest")
    figure.colorbar(image, ax=left).set_label(r"$\sum_{ac}\chi_{0,aa,cc}(q, 0)$, direct route (exact)")
    peak = max(exact, key=exact.get)
    peak_pi = tuple(2.0 * (i if 2 * i <= MODEL_MESH else i - MODEL_MESH) / MODEL_MESH for i in peak)
    left.plot([peak_pi[0]], [peak_pi[1]], marker="o", markersize=12, markerfacecolor="none",
              markeredgecolor="red", markeredgewidth=1.8, linestyle="none", clip_on=False,
              label=f"maximum {exact[peak]:.4f} at ({peak_pi[0]:g}, {peak_pi[1]:g})\u03c0")
    left.legend(loc="lower left", fontsize=9, facecolor="black", labelcolor="white", framealpha=0.5)
    zone_axes(left)
    left.set_title(f"Two-orbital model: charge bubble at $\\nu = 0$\n{MODEL_MESH} x {MODEL_MESH} mesh, "
                   f"T = {MODEL_TEMPERATURE}, mu = {MODEL_MU}")

    nonzero = [d for d in difference.values() if d > 0.0]
    floor = min(nonzero) if nonzero else 1e-17
    image = right.imshow(mesh_map({k: (d if d > 0.0 else np.nan) for k, d in difference.items()}, MODEL_MESH),
                         origin="lower", extent=extent, cmap="viridis",
                         norm=LogNorm(vmin=floor, vmax=max(max(difference.values()), floor * 10)),
                         interpolation="nearest")
    figure.colorbar(image, ax=right).set_label(r"$|\chi^{\rm dlr} - \chi^{\rm direct}|$")
    worst = max(difference, key=difference.get)
    right.plot([], [], linestyle="none", label=f"largest {difference[worst]:.2e}, relative to the maximum "
                                               f"{difference[worst] / exact[peak]:.1e}")
    right.legend(loc="lower left", fontsize=9)
    zone_axes(right)
    right.set_title("dlr route (default --accuracy 1e-12)\nagainst the band-basis sum (direct route)")
    figure.tight_layout()
    save(figure, path)

    report(f"two orbitals, {MODEL_MESH}^2, T = {MODEL_TEMPERATURE}, mu = {MODEL_MU}: charge bubble maximum"
           f" {exact[peak]!r} at {peak}, at Gamma {exact[(0, 0)]:.4f}; dlr - direct largest {difference[worst]:.3e}"
           f" ({difference[worst] / exact[peak]:.2e} of the maximum)")


# -- work_precision.png -----------------------------------------------------

def relative_error(values, exact, scale):
    return max(abs(values[key] - exact[key]) for key in exact) / scale


def draw_work_precision(bubble, path):
    threads = os.cpu_count()
    figure, axes = plt.subplots(1, 2, figsize=(14, 6.5), sharey=True)
    bottom_value = 1e-16
    for axis, temperature in zip(axes, WORK_TEMPERATURES):
        common = ["--lattice", str(WORK_LATTICE), "--q", "all", "--temperature", str(temperature),
                  "--frequencies", str(WORK_FREQUENCIES)]
        rows, direct_time = run_timed(bubble, common + ["--route", "direct"])
        exact = values_by_key(rows, "direct")
        scale = max(abs(v) for v in exact.values())
        report(f"T = {temperature}, L = {WORK_LATTICE}, {len(exact)} values: max |direct| = {scale:.6g};"
               f" direct {direct_time:.3f} s")

        fft = {}
        for tail in ["off", "on"]:
            points = []
            for nf in WORK_NF[temperature]:
                rows, seconds = run_timed(bubble, common + ["--route", "fft", "--nf", str(nf),
                                                            "--tail-correction", tail,
                                                            "--accept-unconverged-nf"])
                points.append((nf, seconds, relative_error(values_by_key(rows, "fft"), exact, scale)))
            fft[tail] = points
            report(f"  fft tail {tail}: " + "; ".join(f"NF {nf} {s:.3f} s {e:.2e}" for nf, s, e in points))
        dlr = []
        for accuracy in WORK_ACCURACIES:
            arguments = common + ["--route", "dlr", "--accuracy", f"{accuracy:.0e}"]
            # The route refuses an accuracy that its check cannot bound here.
            if not accepted(bubble, arguments):
                report(f"  dlr: --accuracy {accuracy:.0e} refused (beyond what its check bounds here)")
                continue
            rows, seconds = run_timed(bubble, arguments)
            dlr.append((accuracy, seconds, relative_error(values_by_key(rows, "dlr"), exact, scale)))
        report("  dlr: " + "; ".join(f"{a:.0e} {s:.3f} s {e:.2e}" for a, s, e in dlr))
        smallest_accepted = smallest_accepted_nf(bubble, temperature, [2 ** k for k in range(4, 21)])
        report(f"  smallest NF accepted without --accept-unconverged-nf: {smallest_accepted};"
               f" the FFT route's default NF: {default_nf(bubble, temperature)}")

        # Where each route first reaches a few error levels, and at what time.
        for level in [1e-4, 1e-6, 1e-8, 1e-10, 1e-12]:
            parts = []
            for name, points in [("fft tail on", fft["on"]), ("fft tail off", fft["off"]), ("dlr", dlr)]:
                reached = [p for p in points if p[2] <= level]
                if reached:
                    fastest = min(reached, key=lambda p: p[1])
                    parts.append(f"{name} {fastest[1]:.3f} s ({fastest[0]:g})")
                else:
                    parts.append(f"{name} never")
            report(f"  error <= {level:.0e} first: " + ", ".join(parts))

        for points, label, style, note in [
            (fft["off"], "fft, tail off (programs' route)",
             dict(color="tab:blue", marker="o", markersize=8, markerfacecolor="none", linestyle="-"), "NF"),
            (fft["on"], "fft, tail in closed form",
             dict(color="tab:green", marker="s", markersize=5, linestyle="--"), "NF"),
            (dlr, f"dlr, --accuracy 1e-4 \u2026 {dlr[-1][0]:.0e}".replace("e-0", "e-"),
             dict(color="tab:purple", marker="D", markersize=5, linestyle="-."), "EPS"),
        ]:
            shown = [(p[1], max(p[2], bottom_value)) for p in points]
            axis.loglog([s[0] for s in shown], [s[1] for s in shown], label=label, **style)
            for index, (parameter, seconds, error) in enumerate(points):
                # Label every other point, and the last, to keep the text apart.
                if index % 2 and index != len(points) - 1:
                    continue
                text = f"{parameter}" if note == "NF" else f"{parameter:.0e}".replace("e-0", "e-")
                offset = (6, 4) if note == "NF" and style["color"] == "tab:green" else (6, -10)
                if note == "EPS":
                    offset = (-34, -3)
                axis.annotate(text, (seconds, max(error, bottom_value)), textcoords="offset points",
                              xytext=offset, fontsize=7, color=style["color"])
        # The runs the command accepts only with --accept-unconverged-nf.
        refused = [p for p in fft["off"] + fft["on"] if smallest_accepted is None or p[0] < smallest_accepted]
        if refused:
            axis.plot([p[1] for p in refused], [max(p[2], bottom_value) for p in refused], marker=".",
                      markersize=4, color="black", linestyle="none", zorder=5,
                      label=f"NF < {smallest_accepted}: needs --accept-unconverged-nf")
        marker_transform = blended_transform_factory(axis.transData, axis.transAxes)
        axis.plot([direct_time], [0.0], transform=marker_transform, marker="^", markersize=12,
                  color="black", linestyle="none", clip_on=False, zorder=6,
                  label=f"direct (the reference, error 0): {direct_time * 1e3:.0f} ms")
        axis.set_ylim(bottom_value, 3e1)
        axis.set_xlabel(f"wall time of one run, median of {WORK_REPEATS} (s), on {threads} threads")
        axis.set_title(f"T = {temperature}: L = {WORK_LATTICE}, every q ({len(exact) // WORK_FREQUENCIES}"
                       f" grid points), m = 0 \u2026 {WORK_FREQUENCIES - 1}")
        axis.grid(True, which="major", alpha=0.3)
        axis.legend(loc="upper right", fontsize=8.5)
    axes[0].set_ylabel(r"max $|\chi_0 - \chi_0^{\rm direct}|$ / max $|\chi_0^{\rm direct}|$")
    figure.suptitle("Work against precision of the three routes (points labelled with NF or the dlr tolerance)")
    figure.tight_layout()
    save(figure, path)


# -- continuum.png ----------------------------------------------------------

def path_positions(points, lattice):
    """Distance along the path in units of pi, the path closed by a last Gamma."""
    positions = [0.0]
    for a, b in zip(points, points[1:]):
        positions.append(positions[-1] + 2.0 / lattice * math.hypot(b[0] - a[0], b[1] - a[1]))
    closing = positions[-1] + 2.0 / lattice * math.hypot(points[-1][0], points[-1][1])
    return positions, closing


def column_edges(column, w):
    """The lowest and highest w where the column reaches EDGE_SHARE of its maximum."""
    top = column.max()
    if top <= 0.0:
        return None
    inside = np.nonzero(column >= EDGE_SHARE * top)[0]
    return w[inside[0]], w[inside[-1]], w[int(np.argmax(column))], top


def draw_continuum(bubble, path):
    w0, w1, count = CONTINUUM_FREQUENCIES
    half = CONTINUUM_LATTICE // 2
    figure, axes = plt.subplots(1, 2, figsize=(14, 7))
    for axis, (name, band) in zip(axes, BANDS):
        rows = run_bubble(bubble, ["--route", "direct", "--q", "path", "--lattice", str(CONTINUUM_LATTICE),
                                   "--temperature", str(CONTINUUM_TEMPERATURE),
                                   "--real-frequencies", f"{w0:g}:{w1:g}:{count}",
                                   "--broadening", str(CONTINUUM_BROADENING)] + band)
        points, frequencies, columns = [], [], {}
        for row in rows:
            point = (int(row["qx"]), int(row["qy"]))
            if point not in columns:
                points.append(point)
                columns[point] = []
            columns[point].append(float(row["im"]))
            if len(points) == 1:
                frequencies.append(float(row["w"]))
        w = np.array(frequencies)
        image_values = np.array([columns[p] for p in points]).T
        positions, closing = path_positions(points, CONTINUUM_LATTICE)
        # The last column repeats Gamma, the first point, to close the path.
        x = np.array(positions + [closing])
        shown = np.concatenate([image_values, image_values[:, :1]], axis=1)
        mesh = axis.pcolormesh(x, w, shown, shading="nearest", cmap="inferno", rasterized=True)
        figure.colorbar(mesh, ax=axis).set_label(r"Im $\chi_0(q, \omega + i\eta)$")
        corners = {"X": points.index((half, 0)), "M": points.index((half, half))}
        ticks = [0.0, positions[corners["X"]], positions[corners["M"]], closing]
        axis.set_xticks(ticks)
        axis.set_xticklabels([r"$\Gamma$", "X", "M", r"$\Gamma$"])
        for tick in ticks[1:-1]:
            axis.axvline(tick, color="white", linewidth=0.6, alpha=0.6)
        axis.set_xlim(x[0], x[-1])
        axis.set_ylim(w0, w1)
        axis.set_xlabel("q along the path (distance in units of \u03c0)")
        axis.set_ylabel(r"$\omega$")

        edges = [column_edges(np.array(columns[p]), w) for p in points]
        upper = [(positions[i], e[1]) for i, e in enumerate(edges) if e is not None]
        axis.plot([u[0] for u in upper[::3]], [u[1] for u in upper[::3]], linestyle="none",
                  marker="o", markersize=3, markerfacecolor="none", markeredgecolor="cyan",
                  label=f"highest $\\omega$ with Im $\\chi_0 \\geq$ {EDGE_SHARE:g} of its maximum at that q")
        lower = [(positions[i], e[0]) for i, e in enumerate(edges) if e is not None]
        axis.plot([l[0] for l in lower[::3]], [l[1] for l in lower[::3]], linestyle="none",
                  marker="+", markersize=5, color="lime",
                  label=f"lowest $\\omega$ with Im $\\chi_0 \\geq$ {EDGE_SHARE:g} of its maximum")
        axis.legend(loc="upper center", bbox_to_anchor=(0.5, -0.11), fontsize=8.5, ncol=1,
                    facecolor="black", labelcolor="white", framealpha=0.9)
        axis.set_title(f"{name}: L = {CONTINUUM_LATTICE}, T = {CONTINUUM_TEMPERATURE}, "
                       f"$\\eta$ = {CONTINUUM_BROADENING}")

        largest = np.unravel_index(np.argmax(image_values), image_values.shape)
        report(f"{name}: {len(points)} path points, {len(w)} frequencies {w[0]:g} .. {w[-1]:g};"
               f" largest Im {image_values[largest]:.4f} at q = {points[largest[1]]}, w = {w[largest[0]]:g};"
               f" smallest Im {image_values.min():.2e}")
        quarter = CONTINUUM_LATTICE // 4
        for label, point in [("Gamma+1", (1, 0)), ("(pi/2, 0)", (quarter, 0)), ("X", (half, 0)),
                             ("(pi, pi/2)", (half, quarter)), ("M", (half, half)),
                             ("(pi/2, pi/2)", (quarter, quarter)), ("diag 1", (1, 1))]:
            e = edges[points.index(point)]
            if e is None:
                report(f"  {label} {point}: Im chi0 never positive")
            else:
                report(f"  {label} {point}: edges {e[0]:g} .. {e[1]:g}, peak {e[3]:.4f} at w = {e[2]:g}")
        report(f"  highest upper edge {max(u[1] for u in upper):g}; Gamma column max |Im| {max(abs(v) for v in columns[(0, 0)]):.2e}")
    figure.suptitle("The particle-hole continuum: Im $\\chi_0(q, \\omega + i\\eta)$ along "
                    "$\\Gamma$\u2013X\u2013M\u2013$\\Gamma$ (bubble --route direct --q path --real-frequencies)")
    figure.tight_layout()
    save(figure, path)


# -- rpa_spin.png -----------------------------------------------------------

def unfold_around_m(folded, lattice):
    """The zone 0 .. 2 pi in each component, centred on M = (pi, pi).

    The point X = 0 .. L takes the folded value at min(X, L - X) (chi0 is
    even and periodic in each component); row index runs over qy."""
    indices = range(0, lattice + 1)
    fold = lambda x: min(x, lattice - x)
    return np.array([[folded[(fold(x), fold(y))] for x in indices] for y in indices])


def draw_rpa(bubble, path):
    # Top row: the whole zone, drawn from 0 to 2 pi so that M = (pi, pi)
    # lies in the middle.  Bottom row: the window around M where the peaks are.
    figure, axes = plt.subplots(2, 2, figsize=(13, 12), gridspec_kw={"height_ratios": [1, 1]})
    half = RPA_LATTICE // 2
    step = 2.0 / RPA_LATTICE
    extent = [-step / 2, 2 + step / 2, -step / 2, 2 + step / 2]
    window = 0.25
    for column, (name, band, temperature) in enumerate(RPA_CASES):
        common = ["--lattice", str(RPA_LATTICE), "--temperature", str(temperature)] + band
        instability = run_bubble(bubble, ["--instability"] + common)[0]
        q = (int(instability["qx"]), int(instability["qy"]))
        q_pi = (float(instability["qx_pi"]), float(instability["qy_pi"]))
        critical = float(instability["critical_interaction"])
        interaction = RPA_SHARE * critical
        rows = run_bubble(bubble, ["--route", "direct", "--q", "all", "--frequencies", "1",
                                   "--interaction", repr(interaction)] + common)
        spin = {(int(r["qx"]), int(r["qy"])): float(r["spin_re"]) for r in rows}
        bare = {(int(r["qx"]), int(r["qy"])): float(r["re"]) for r in rows}
        printed_u = float(rows[0]["interaction"])
        grid = unfold_around_m(spin, RPA_LATTICE)
        # Q as --instability names it, and its images under the reflections
        # q -> 2 pi - q and the exchange of qx and qy.
        images = {(a, b) for x, y in [q_pi, q_pi[::-1]] for a in {x, 2 - x} for b in {y, 2 - y}}
        others = sorted(p for p in images if p != q_pi)
        for row, axis in enumerate((axes[0][column], axes[1][column])):
            image = axis.imshow(grid, origin="lower", extent=extent, cmap="viridis",
                                interpolation="nearest")
            figure.colorbar(image, ax=axis, shrink=0.9).set_label(r"$\chi_s(q, 0) = \chi_0 / (1 - U \chi_0)$")
            axis.plot([q_pi[0]], [q_pi[1]], marker="o", markersize=16 if row else 12,
                      markerfacecolor="none", markeredgecolor="red", markeredgewidth=1.8,
                      linestyle="none", label=f"Q = ({q_pi[0]:g}, {q_pi[1]:g})\u03c0 from --instability")
            if others:
                axis.plot([p[0] for p in others], [p[1] for p in others], marker="o",
                          markersize=10 if row else 7, markerfacecolor="none", markeredgecolor="white",
                          linestyle="none", label="the points equivalent to Q by symmetry")
            axis.set_xlabel(r"$q_x / \pi$")
            axis.set_ylabel(r"$q_y / \pi$")
            if row == 0:
                ticks = [0, 0.5, 1, 1.5, 2]
                axis.set_title(f"{name}, L = {RPA_LATTICE}, T = {temperature}:\n"
                               f"$U_c$ = {critical:.4f}, U = {RPA_SHARE:g} $U_c$ = {printed_u:.4f}")
                axis.plot([1], [1], marker="+", markersize=10, color="white", linestyle="none",
                          label="M = (\u03c0, \u03c0)")
            else:
                ticks = [1 - window, 1 - window / 2, 1, 1 + window / 2, 1 + window]
                axis.set_xlim(1 - window - step / 2, 1 + window + step / 2)
                axis.set_ylim(1 - window - step / 2, 1 + window + step / 2)
                axis.set_title(f"the same around M: $\\chi_s(Q, 0)$ = {spin[q]:.4f}")
            axis.set_xticks(ticks)
            axis.set_yticks(ticks)
            axis.legend(loc="lower left", fontsize=8.5, facecolor="black", labelcolor="white",
                        framealpha=0.5)
        peak = max(spin, key=spin.get)
        full = [spin[(abs(x), abs(y))] for x in range(-half, half) for y in range(-half, half)]
        report(f"{name}, T = {temperature}: Q = {q} = ({q_pi[0]:g}, {q_pi[1]:g}) pi,"
               f" chi0(Q, 0) = {float(instability['chi0_max'])!r}, U_c = {critical!r}, U = {printed_u!r}")
        report(f"  chi_s maximum {spin[peak]:.4f} at {peak} (chi0 there {bare[peak]:.4f},"
               f" enhancement {spin[peak] / bare[peak]:.3f}); chi_s at Q {spin[q]:.4f};"
               f" median over the zone {statistics.median(full):.5f};"
               f" at (0, 0) {spin[(0, 0)]:.4f} (chi0 {bare[(0, 0)]:.4f}),"
               f" at ({half}, {half}) {spin[(half, half)]:.4f} (chi0 {bare[(half, half)]:.4f})")
        swapped = (q[1], q[0])
        if swapped in bare and swapped != q:
            report(f"  chi0 at Q {bare[q]!r}, at the exchanged point {swapped} {bare[swapped]!r};"
                   f" chi_s there {spin[swapped]:.4f}")
    figure.suptitle("The static RPA spin susceptibility near the instability "
                    "(bubble --instability, then --interaction U --q all)")
    figure.tight_layout(rect=[0, 0, 1, 0.97])
    save(figure, path)


# -- nesting_peak.png -------------------------------------------------------

def find_module(bubble, given):
    """The folder of the Python module `bubble` for this interpreter, or None.

    The option --python-module (or BUBBLE_PYTHON_MODULE) names it; otherwise
    the build tree's <build>/python next to <build>/bubble is tried."""
    candidates = [given] if given else [os.path.join(os.path.dirname(os.path.abspath(bubble)), "python")]
    for folder in candidates:
        for suffix in importlib.machinery.EXTENSION_SUFFIXES:
            if glob.glob(os.path.join(folder, "bubble" + suffix)):
                return folder
    if given:
        raise SystemExit(f"make_figures.py: no module bubble for this interpreter in {given}")
    return None


def draw_example(example_path, module, path):
    """Run the example's main() with the module of `module` first on the path, report
    what it prints, and check the figure it returns."""
    sys.path.insert(0, module)
    sys.dont_write_bytecode = True  # no __pycache__ in docs/examples
    try:
        printed = io.StringIO()
        try:
            # The example's own names, as a script run by its path defines them.
            example = runpy.run_path(example_path, run_name=os.path.splitext(os.path.basename(example_path))[0])
            with contextlib.redirect_stdout(printed):
                figure = example["main"]([path])
        except Exception as error:
            sys.stdout.write(printed.getvalue())
            raise SystemExit(f"make_figures.py: {example_path} failed: {type(error).__name__}: {error}")
        import bubble
        if os.path.dirname(os.path.abspath(bubble.__file__)) != os.path.abspath(module):
            raise SystemExit(f"make_figures.py: the example imported {bubble.__file__}, not the module in {module}")
    finally:
        sys.path.remove(module)
    for line in printed.getvalue().splitlines():
        report(line)
    problems = figure_problems(figure)
    plt.close(figure)
    if problems:
        raise SystemExit(f"make_figures.py: {os.path.basename(path)}: " + "; ".join(problems))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bubble", required=True, help="path to the bubble command")
    parser.add_argument("--out", required=True, help="folder for the PNG files")
    parser.add_argument("--python-module", default=os.environ.get("BUBBLE_PYTHON_MODULE"),
                        help="folder of the Python module bubble, for nesting_peak.png (default: "
                             "BUBBLE_PYTHON_MODULE, else <folder of the command>/python when it holds the module)")
    parser.add_argument("--check", action="store_true",
                        help="verify afterwards that every PNG was written, is a PNG and is not blank")
    arguments = parser.parse_args()
    if arguments.check:
        # A check draws every figure once, into the build tree: one timed run
        # each is enough to see that the figures come out.
        global WORK_REPEATS
        WORK_REPEATS = 1

    module = find_module(arguments.bubble, arguments.python_module)
    os.makedirs(arguments.out, exist_ok=True)
    print(f"{run_text(arguments.bubble, ['--version']).strip()}, {os.cpu_count()} hardware threads")
    start = time.perf_counter()
    drawers = [draw_programs, draw_convergence, draw_static_map, draw_work_precision,
               draw_continuum, draw_rpa, draw_two_orbitals]
    names = list(FIGURE_NAMES)
    for name, draw in zip(FIGURE_NAMES, drawers):
        path = os.path.join(arguments.out, name)
        began = time.perf_counter()
        print(f"{name}:")
        draw(arguments.bubble, path)
        print(f"wrote {path} ({time.perf_counter() - began:.1f} s)")

    for example, figure_name in EXAMPLES:
        if module is None:
            print(f"{figure_name}: no Python module bubble next to the command; not drawn"
                  " (give --python-module)", file=sys.stderr)
            continue
        path = os.path.join(arguments.out, figure_name)
        began = time.perf_counter()
        print(f"{figure_name} (docs/examples/{os.path.basename(example)}, module from {module}):")
        draw_example(example, module, path)
        print(f"wrote {path} ({time.perf_counter() - began:.1f} s)")
        names.append(figure_name)
    print(f"all figures in {time.perf_counter() - start:.1f} s")

    if arguments.check:
        for name in names:
            path = os.path.join(arguments.out, name)
            problem = png_problem(path)
            if problem:
                print(f"make_figures.py: {path} {problem}", file=sys.stderr)
                return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
