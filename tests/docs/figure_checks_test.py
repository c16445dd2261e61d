"""The checks of docs/make_figures.py on figures that are wrong, and the example's options.

    python3 figure_checks_test.py

checks that make_figures.py refuses a figure whose axes hold no data (an empty
line, a line of nan, only decoration, an image of nan) and writes no file for
it, that its PNG check refuses a blank PNG and takes a drawn one, and that
docs/examples/nesting_peak.py --help prints its usage and writes nothing,
without the module.  Exit status 0 when all hold, 1 otherwise, 77 without
matplotlib (CTest's skip code).
"""
import os
import subprocess
import sys
import tempfile
from pathlib import Path

DOCS = Path(__file__).resolve().parent.parent.parent / "docs"
sys.path.insert(0, str(DOCS))
sys.dont_write_bytecode = True  # no __pycache__ in the checkout
import make_figures  # noqa: E402  (exits 77 without matplotlib)

plt = make_figures.plt
np = make_figures.np
failures = []


def expect(condition, what):
    if not condition:
        failures.append(what)


def problems_of(draw):
    figure, axis = plt.subplots(1, 2)
    axis[0].plot([1, 2], [3, 4])
    draw(figure, axis[1])
    problems = make_figures.figure_problems(figure)
    plt.close(figure)
    return problems


def colorbar_of_nan(figure, axis):
    figure.colorbar(axis.imshow(np.full((4, 4), np.nan)), ax=axis)


empty = {
    "an empty line": lambda figure, axis: axis.plot([], []),
    "a line of nan": lambda figure, axis: axis.plot([1.0, 2.0], [np.nan, np.nan]),
    "decoration only": lambda figure, axis: (axis.axhline(0.0), axis.axvline(1.0), axis.axvspan(0, 1)),
    "an image of nan": colorbar_of_nan,
    "a mesh of nan": lambda figure, axis: axis.pcolormesh(np.arange(3), np.arange(3), np.full((3, 3), np.nan),
                                                         shading="nearest"),
    "nothing": lambda figure, axis: None,
}
for what, draw in empty.items():
    problems = problems_of(draw)
    expect(len(problems) == 1 and "axes 2 of" in problems[0], f"an axes with {what}: {problems}")

full = {
    "a line": lambda figure, axis: axis.loglog([1, 10], [1, 100]),
    "an image": lambda figure, axis: figure.colorbar(axis.imshow(np.eye(3)), ax=axis),
    "a mesh": lambda figure, axis: axis.pcolormesh(np.arange(3), np.arange(3), np.eye(3), shading="nearest"),
    "a scatter": lambda figure, axis: axis.scatter([1], [2]),
}
for what, draw in full.items():
    problems = problems_of(draw)
    expect(problems == [], f"an axes with {what} is refused: {problems}")

with tempfile.TemporaryDirectory() as folder:
    path = os.path.join(folder, "empty.png")
    figure, axis = plt.subplots()
    axis.plot([], [])
    try:
        make_figures.save(figure, path)
        failures.append("save() wrote a figure whose axes hold no data")
    except SystemExit as stop:
        expect("holds no data" in str(stop.code), f"save() stopped with {stop.code!r}")
    expect(not os.path.exists(path), "save() left a file for a figure without data")

    blank = os.path.join(folder, "blank.png")
    plt.imsave(blank, np.ones((8, 8)), cmap="gray", vmin=0, vmax=1)
    expect(make_figures.png_problem(blank) == "is blank (every pixel the same)",
           f"a blank PNG: {make_figures.png_problem(blank)!r}")
    drawn = os.path.join(folder, "drawn.png")
    figure, axis = plt.subplots()
    axis.plot([1, 2], [1, 2])
    make_figures.save(figure, drawn)
    expect(make_figures.png_problem(drawn) is None, f"a drawn PNG: {make_figures.png_problem(drawn)!r}")
    not_png = os.path.join(folder, "text.png")
    Path(not_png).write_text("not a PNG")
    expect(make_figures.png_problem(not_png) == "is not a PNG file", "a text file taken for a PNG")
    expect(make_figures.png_problem(os.path.join(folder, "missing.png")) == "is missing or empty",
           "a missing file taken for a PNG")

# The example's --help: usage on standard output, status 0, no file, and no
# module needed (PYTHONPATH cleared).
with tempfile.TemporaryDirectory() as folder:
    environment = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    result = subprocess.run([sys.executable, str(DOCS / "examples" / "nesting_peak.py"), "--help"],
                            cwd=folder, env=environment, capture_output=True, text=True)
    expect(result.returncode == 0, f"nesting_peak.py --help: status {result.returncode}: {result.stderr}")
    expect(result.stdout.startswith("usage: nesting_peak.py"), f"nesting_peak.py --help printed {result.stdout!r}")
    expect(os.listdir(folder) == [], f"nesting_peak.py --help wrote {os.listdir(folder)}")

for failure in failures:
    print(f"figure_checks_test.py: {failure}", file=sys.stderr)
sys.exit(1 if failures else 0)
