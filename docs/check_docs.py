#!/usr/bin/env python3
"""The README's figures that a program computes, checked against that program.

  check_docs.py --bubble BUBBLE --summary ACCURACY_BOUNDS_TESTS [--module DIR] [--update]

checks that
  * the README's accuracy tables (between the "accuracy tables" markers) are
    the output of `accuracy_bounds_tests --summary`,
  * the output of each run of the command in the README (a block that
    starts "$ build/release/bubble ARGS") is what the command writes for
    those arguments,
  * the manual's, the module's docstring and the command's help agree on the
    accuracy's range and default and (the manual) on the fft route's
    cut-offs, which the help reads off the library's declarations,
and with --update rewrites those README blocks from the programs instead.
Exit status 0 when everything agrees, 1 otherwise, with one line per
difference on standard error.
"""

import argparse
import re
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
BEGIN = "<!-- accuracy tables: begin -->"
END = "<!-- accuracy tables: end -->"
FIRST_RUN = "    $ build/release/bubble "


def run(command):
    # From the checkout's root, where the README's examples find their files.
    result = subprocess.run(command, capture_output=True, text=True, cwd=ROOT)
    if result.returncode != 0:
        sys.exit(f"check_docs.py: {' '.join(command)} failed with status {result.returncode}: {result.stderr}")
    return result.stdout


def accuracy_tables(readme, summary):
    """The README with its accuracy tables replaced by `summary`, and the old ones."""
    start = readme.index(BEGIN) + len(BEGIN) + 1
    end = readme.index(END)
    return readme[:start] + summary + readme[end:], readme[start:end]


def command_runs(readme, bubble):
    """The README with the output of each of its runs of the command (a block line
    "    $ build/release/bubble ARGS" and the indented lines below it) replaced by
    what the command writes, and the list of (arguments, old, new) outputs."""
    lines = readme.split("\n")
    runs = []
    at = 0
    while at < len(lines):
        if not lines[at].startswith(FIRST_RUN):
            at += 1
            continue
        arguments = lines[at][len(FIRST_RUN):].split()
        end = at + 1
        while end < len(lines) and lines[end].startswith("    ") and not lines[end].startswith(FIRST_RUN):
            end += 1
        old = "\n".join(lines[at + 1:end])
        output = run([bubble] + arguments).rstrip("\n").split("\n")
        new = "\n".join("    " + line for line in output)
        lines = lines[:at + 1] + new.split("\n") + lines[end:]
        runs.append((" ".join(arguments), old, new))
        at += 1 + len(output)
    return "\n".join(lines), runs


def help_claims(bubble):
    """The accuracy's range and default and the fft cut-offs, as the help states them."""
    text = run([bubble, "--help"])
    accuracy = re.search(r"--accuracy EPS\s+(.*?)(?=\n\s+--|\Z)", text, re.S).group(1)
    accuracy = " ".join(accuracy.split())
    found = re.search(r"([0-9.e+-]+) \.\. ([0-9.e+-]+)", accuracy)
    default = re.search(r"default:? ([0-9.e+-]+)", accuracy)
    nf = " ".join(re.search(r"--nf N\s+(.*?)(?=\n\s+--|\Z)", text, re.S).group(1).split())
    cutoffs = re.findall(r"(\d+(?:\.\d+)?) max\|eps\|", nf)
    return {"accuracy range": (float(found.group(1)), float(found.group(2))),
            "accuracy default": float(default.group(1)), "fft cut-offs": sorted(set(map(float, cutoffs)))}


def manual_claims(manual):
    """The same as the manual states them (its roff text with the escapes removed)."""
    text = manual.replace("\\-", "-")
    accuracy = re.search(r"\.BR --accuracy .*?\n(.*?)\n\.TP", text, re.S).group(1)
    found = re.search(r"([0-9.e+-]+) \.\. ([0-9.e+-]+)", accuracy)
    default = re.search(r"default ([0-9.e+-]+[0-9])", accuracy, re.I)
    nf = re.search(r"\.BR --nf .*?\n(.*?)\n\.TP", text, re.S).group(1)
    cutoffs = re.findall(r"(\d+(?:\.\d+)?) max\|eps\|", nf)
    return {"accuracy range": (float(found.group(1)), float(found.group(2))),
            "accuracy default": float(default.group(1)), "fft cut-offs": sorted(set(map(float, cutoffs)))}


def docstring_claims(module_path):
    """The accuracy's range and default as the module's chi0 states them."""
    code = ("import sys; sys.path.insert(0, sys.argv[1]); import bubble; print(bubble.chi0.__doc__)")
    text = " ".join(run([sys.executable, "-c", code, module_path]).split())
    accuracy = text[text.index("accuracy: the"):][:400]
    found = re.search(r"([0-9.e+-]+) \.\. ([0-9.e+-]+[0-9])", accuracy)
    default = re.search(r"default ([0-9.e+-]+[0-9])", accuracy)
    return {"accuracy range": (float(found.group(1)), float(found.group(2))),
            "accuracy default": float(default.group(1))}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bubble", required=True)
    parser.add_argument("--summary", required=True, help="the accuracy_bounds_tests program")
    parser.add_argument("--module", help="the directory of the Python module, whose docstrings are checked too")
    parser.add_argument("--update", action="store_true", help="rewrite the README's blocks")
    args = parser.parse_args()
    args.bubble = str(Path(args.bubble).resolve())
    args.summary = str(Path(args.summary).resolve())
    if args.module:
        args.module = str(Path(args.module).resolve())

    readme_path = ROOT / "README.md"
    readme = readme_path.read_text()
    summary = run([args.summary, "--summary"])
    readme, old_tables = accuracy_tables(readme, summary)
    readme, runs = command_runs(readme, args.bubble)
    if args.update:
        readme_path.write_text(readme)
        return 0

    failures = []
    if old_tables != summary:
        failures.append("README.md: the accuracy tables are not accuracy_bounds_tests --summary "
                        "(docs/check_docs.py --update rewrites them)")
    for arguments, old, new in runs:
        if old != new:
            failures.append(f"README.md: the output of 'bubble {arguments}' is not what the command writes "
                            "(docs/check_docs.py --update rewrites it)")
    stated = help_claims(args.bubble)
    manual = manual_claims((ROOT / "docs" / "bubble.1").read_text())
    for claim, value in stated.items():
        if manual[claim] != value:
            failures.append(f"docs/bubble.1: {claim} {manual[claim]}, where the command's help says {value}")
    if args.module:
        for claim, value in docstring_claims(args.module).items():
            if stated[claim] != value:
                failures.append(f"bubble.chi0.__doc__: {claim} {value}, where the command's help says {stated[claim]}")
    for failure in failures:
        print(f"check_docs.py: {failure}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
