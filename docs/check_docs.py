#!/usr/bin/env python3
"""What the README, the manual and the module's docstrings state, checked against the programs.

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
  * every option of the command's help is in the manual's OPTIONS and no
    other, with the same argument, the same default (the numbers of the
    help's "[default: ...]" in order and its words, beside the manual's
    "default ...", parentheses left out; none where the help says none) and
    the same ranges ("A .. B", "from A to B", "< B", ">= A"),
  * the defaults and ranges the README and the manual state in prose (the
    README's "The defaults: ...", "`--option VALUE` (default)", the range of
    temperatures, the accuracies left unset; the manual's "With no option
    ..."), the module's signature defaults and "(default)" marks, and the
    README's first run's "The two routes agree to EPS here" and the NF the
    fft route takes at two temperatures, against the help and the command,
  * the README runs no bare python3, which may be another interpreter than
    the one the module was built for,
and with --update rewrites those README blocks from the programs instead.
Exit status 0 when everything agrees, 1 otherwise, with one line per
difference on standard error.
"""

import argparse
import json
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


NUMBER = r"[-+]?(?:\d+(?:\.\d*)?|\.\d+)(?:e[-+]?\d+)?"


def numbers(text):
    return [float(x) for x in re.findall(rf"(?<![\w.]){NUMBER}(?![\w.])", text)]


STOP_WORDS = {"a", "an", "and", "as", "at", "by", "for", "in", "is", "its", "of", "on", "or", "the", "to", "with"}


def words(text):
    """The content words of a phrase, lower case: 'the --hopping band' -> {hopping, band}."""
    return set(re.findall(r"[a-z]+", text.lower())) - STOP_WORDS


def without_parentheses(text):
    while True:
        stripped = re.sub(r"\([^()]*\)", "", text)
        if stripped == text:
            return " ".join(text.split())
        text = stripped


def ranges(text):
    """The ranges a description states: ('..', A, B) for "A .. B" and "from A to B",
    (op, A) for "< A", "<= A", ">= A", "> A", and (A, op) for "A <", "A <="."""
    found = set()
    for a, b in re.findall(rf"({NUMBER}) \.\. ({NUMBER})(?![\w.])", text):
        found.add(("..", float(a), float(b)))
    for a, b in re.findall(rf"\bfrom ({NUMBER}) to ({NUMBER})(?![\w.])", text):
        found.add(("..", float(a), float(b)))
    for op, a in re.findall(rf"(<=|>=|<|>) ?({NUMBER})(?![\w.])", text):
        found.add((op, float(a)))
    for a, op in re.findall(rf"(?<![\w.])({NUMBER}) ?(<=|>=|<|>)", text):
        found.add((float(a), op))
    return found


def help_options(text):
    """{option: (argument, description, default)} from the help's option lines; default None for
    a flag, 'none' where the help says none."""
    options = {}
    body = text[text.index("Options:"):]
    for match in re.finditer(r"^  (?:-\w,)?(--[a-z][a-z-]*)(?: (\S+))?\s{2,}(.*)$", body, re.M):
        name, argument, description = match.group(1), match.group(2) or "", match.group(3)
        default = re.search(r"\[default: (.*)\]\s*$", description)
        description = description[:default.start()].strip() if default else description.strip()
        options[name] = (argument, description, default.group(1) if default else None)
    return options


def roff_text(text):
    """Roff source as plain text: escapes and font changes removed."""
    text = text.replace("\\-", "-").replace("\\(em", "-")
    text = re.sub(r"\\f[BIRP]", "", text)
    text = re.sub(r"^\.(?:B|BR|I|IR|RB) ", "", text, flags=re.M)
    return text.replace('"', "")


def manual_options(manual):
    """{option: (argument, description)} from the manual's OPTIONS section."""
    section = manual[manual.index(".SH OPTIONS"):]
    section = section[:section.index("\n.SH", 1)]
    options = {}
    for entry in section.split("\n.TP\n")[1:]:
        first, _, rest = entry.partition("\n")
        first = roff_text(first).strip()
        name, _, argument = first.partition(" ")
        description = " ".join(roff_text(rest).replace("\n.PP\n", " ").split())
        options[name] = (argument.replace(" ", ""), description)
    return options


def manual_default(description):
    """The manual's statement of a default: the phrase after "default X" or "Left out, X" up to
    the end of its clause, parentheses left out, and the rest of the description from there on;
    None when it states none."""
    text = without_parentheses(description)
    found = re.search(r"(?:\b[Dd]efault:?|\bLeft out,) (.*?)(?:;|\.(?:\s|$)|$)", text)
    return (found.group(1), text[found.start():]) if found else None


def same_default(stated, phrase, context=None):
    """Whether a phrase states the help's default: the help's numbers, in order, begin the phrase's
    (parentheses left out of both), and the help's content words are in the phrase or, when it
    is given, in its context (the rest of the description)."""
    stated, phrase = without_parentheses(stated), without_parentheses(phrase)
    given = numbers(stated)
    return numbers(phrase)[:len(given)] == given and words(stated) <= words(context or phrase)


def option_failures(options, manual):
    failures = []
    documented = manual_options(manual)
    for name in sorted(set(documented) - set(options)):
        failures.append(f"docs/bubble.1: option {name} is not in the command's help")
    for name, (argument, description, default) in options.items():
        if name not in documented:
            failures.append(f"docs/bubble.1: option {name} of the command's help is missing")
            continue
        manual_argument, manual_description = documented[name]
        if manual_argument != argument.replace(" ", ""):
            failures.append(f"docs/bubble.1: {name} takes {manual_argument!r}, where the help says {argument!r}")
        found = manual_default(manual_description)
        if default is None or default == "none":
            if found is not None:
                failures.append(f"docs/bubble.1: {name} states the default {found[0]!r}, where the help states none")
        elif found is None:
            failures.append(f"docs/bubble.1: {name} states no default, where the help says {default!r}")
        elif not same_default(default, *found):
            failures.append(f"docs/bubble.1: {name} default {found[0]!r}, where the help says {default!r}")
        missing = ranges(description) - ranges(manual_description)
        if missing:
            failures.append(f"docs/bubble.1: {name} does not state the range {sorted(missing, key=str)} "
                            f"of the help ({description!r})")
    return failures


def option_default(options, name):
    return options[name][2]


def run_defaults(text, options, where):
    """A sentence stating what a run with no option computes ("L = 16, T = 0.1, m = 0 .. 16",
    "q = (pi, pi)", the routes, the format), against the help's defaults."""
    failures = []
    text = " ".join(text.split())
    lattice = re.search(r"\bL = (\d+)", text)
    temperature = re.search(rf"\bT = ({NUMBER})", text)
    last = re.search(r"\bm = 0 \.\. (\d+)", text)
    checks = [("lattice", lattice and float(lattice.group(1)), numbers(option_default(options, "--lattice"))[0]),
              ("temperature", temperature and float(temperature.group(1)),
               numbers(option_default(options, "--temperature"))[0]),
              ("frequencies", last and float(last.group(1)) + 1, numbers(option_default(options, "--frequencies"))[0])]
    for what, stated, default in checks:
        if stated != default:
            failures.append(f"{where}: the default {what} {stated}, where the help says {default:g}")
    if option_default(options, "--q") == "L/2,L/2" and "q = (pi, pi)" not in text:
        failures.append(f"{where}: no q = (pi, pi) for the help's default --q L/2,L/2")
    routes = [route for route in ("fft", "direct", "dlr") if route in words(option_default(options, "--route"))]
    if not all(re.search(rf"\b{route}\b", text) for route in routes):
        failures.append(f"{where}: the default routes are not {routes}, the help's")
    if not re.search(rf"\b{option_default(options, '--format')}\b", text):
        failures.append(f"{where}: the default format is not {option_default(options, '--format')}, the help's")
    return failures


def readme_claims(readme, options, first_run):
    """The README's prose about defaults and ranges against the help, and the first run's agreement."""
    failures = []
    text = " ".join(readme.split())
    defaults = re.search(r"The defaults: (.*?)\.(?= [A-Z*`]| *$)", text)
    if not defaults:
        failures.append("README.md: no sentence 'The defaults: ...'")
    else:
        sentence = defaults.group(1)
        failures += run_defaults(sentence, options, "README.md 'The defaults'")
        band = re.search(rf"t = ({NUMBER}), t1 = t2 = mu = ({NUMBER})", sentence)
        hopping = numbers(option_default(options, "--hopping"))
        mu = numbers(option_default(options, "--mu"))
        if not band or [float(band.group(1)), float(band.group(2)), float(band.group(2))] != hopping \
                or float(band.group(2)) != mu[0]:
            failures.append(f"README.md 'The defaults': the band is not t, t1, t2 = {hopping}, mu = {mu}, the help's")
        if "--threads" in options and "hardware thread" not in sentence:
            failures.append("README.md 'The defaults': no default for the threads")
    # "`--option VALUE` (default)", "`--option VALUE`, default", "`--option META` (default X)".
    for name, value, stated in re.findall(
            r"`(--[a-z][a-z-]*)(?: ([^`]*))?`,? \(?(?:the )?default(?: ([^)]*))?\)?", text):
        if name not in options:
            failures.append(f"README.md: `{name}` is not an option of the command")
            continue
        default = option_default(options, name) or ""
        if stated:
            if not same_default(default, stated):
                failures.append(f"README.md: `{name}` default {stated!r}, where the help says {default!r}")
        elif not (value and words(value) <= words(default) and numbers(default)[:len(numbers(value))] == numbers(value)):
            failures.append(f"README.md: `{name} {value}` marked as the default, where the help says {default!r}")
    temperatures = re.search(rf"Temperatures(?:\*\*)? from ({NUMBER}) to ({NUMBER}) are accepted", text)
    if not temperatures or ("..", float(temperatures.group(1)), float(temperatures.group(2))) \
            not in ranges(options["--temperature"][1]):
        failures.append("README.md: 'Temperatures from A to B are accepted' is not the help's range of --temperature")
    unset = re.search(rf"Left unset, the dlr route holds ({NUMBER}) and the fft route ({NUMBER})", text)
    if not unset or [float(unset.group(1)), float(unset.group(2))] != numbers(option_default(options, "--accuracy")):
        failures.append("README.md: 'Left unset, the dlr route holds A and the fft route B' is not the help's "
                        "default --accuracy")
    # The first run: "The two routes agree to EPS here", from its table.
    agree = re.search(rf"The two routes agree to ({NUMBER}) here", text)
    if first_run is None or not agree:
        failures.append("README.md: no first run with 'The two routes agree to EPS here'")
    else:
        values = {}
        for line in first_run.split("\n"):
            fields = line.split()
            if len(fields) == 7 and fields[0] in ("dlr", "direct"):
                values.setdefault(fields[0], {})[tuple(fields[1:4])] = complex(float(fields[5]), float(fields[6]))
        if set(values) != {"dlr", "direct"} or set(values["dlr"]) != set(values["direct"]):
            failures.append("README.md: the first run does not have the dlr and direct routes at the same points")
        else:
            largest = max(abs(v) for v in values["direct"].values())
            difference = max(abs(values["dlr"][k] - values["direct"][k]) for k in values["dlr"]) / largest
            if difference > float(agree.group(1)):
                failures.append(f"README.md: the two routes of the first run agree to {difference:.1e}, "
                                f"not to {agree.group(1)}")
    # The interpreter: one named by path, never whatever python3 is first on PATH.
    for number, line in enumerate(readme.split("\n"), 1):
        spans = re.findall(r"`([^`]*)`", line) + ([line] if line.startswith("    ") else [])
        if any(re.search(r"(?:^|[\s;&|(=])python3?(?= |$)", span) for span in spans):
            failures.append(f"README.md:{number}: a bare python3, which may not be the interpreter the module "
                            "was built for (name it by path: /usr/bin/python3, .venv/bin/python)")
    return failures


def nf_claims(readme, bubble):
    """The README's "NF = N1 at T = T1, N2 at T = T2 for the default band" against the NF the
    fft route takes by itself (the JSON's parameters)."""
    text = " ".join(readme.split())
    found = re.search(rf"\(NF = (\d+) at T = ({NUMBER}), (\d+) at T = ({NUMBER}) for the default band\)", text)
    if not found:
        return ["README.md: no '(NF = N1 at T = T1, N2 at T = T2 for the default band)'"]
    failures = []
    for nf, temperature in ((found.group(1), found.group(2)), (found.group(3), found.group(4))):
        output = run([bubble, "--quiet", "--route", "fft", "--temperature", temperature, "--q", "0,0",
                      "--frequencies", "1", "--format", "json"])
        chosen = json.loads(output)["parameters"]["nf"]
        if int(nf) != chosen:
            failures.append(f"README.md: NF = {nf} at T = {temperature}, where the fft route takes {chosen}")
    return failures


def docstring_defaults(module_path, options):
    """The module's signature defaults and its "(default)" marks, where it states them (a default
    None is the library's, which the docstring says in words), against the help."""
    code = ("import sys; sys.path.insert(0, sys.argv[1]); import bubble; "
            "print(bubble.chi0.__doc__); print(bubble.leading_instability.__doc__)")
    text = run([sys.executable, "-c", code, module_path])
    failures = []
    signature = dict(re.findall(r"(\w+): \w+ = ([^,()]+|\([^)]*\))", text.split("\n")[0]))
    for argument, option in (("temperature", "--temperature"), ("lattice", "--lattice"), ("hopping", "--hopping")):
        stated = numbers(signature.get(argument, ""))
        if stated and stated[0] != numbers(option_default(options, option))[0]:
            failures.append(f"bubble.chi0: {argument}={signature[argument]}, where the help's {option} default "
                            f"is {option_default(options, option)}")
    instability = re.search(r"temperature_range: \w+ = \(([^)]*)\)", text)
    if instability and numbers(instability.group(1)) != numbers(option_default(options, "--temperature-range")):
        failures.append(f"bubble.leading_instability: temperature_range=({instability.group(1)}), where the "
                        f"help's --temperature-range default is {option_default(options, '--temperature-range')}")
    flat = " ".join(text.split())
    for stated in re.findall(r"\((?:0|None) for (\d+)", flat):
        if float(stated) != numbers(option_default(options, "--frequencies"))[0]:
            failures.append(f"bubble.chi0.__doc__: frequencies for {stated}, where the help's --frequencies "
                            f"default is {option_default(options, '--frequencies')}")
    for argument, value in re.findall(r"\b(\w+)[:=] ?'(\w+)' \(default\)", flat):
        option = "--" + argument.replace("_", "-")
        if option in options and option_default(options, option) != value:
            failures.append(f"bubble.chi0.__doc__: {argument}={value!r} marked as the default, where the help "
                            f"says {option_default(options, option)!r}")
    routes = re.search(r"`routes` \(default \(([^)]*)\)\)", flat)
    if routes and re.findall(r"'(\w+)'", routes.group(1)) != option_default(options, "--route").split(","):
        failures.append(f"bubble.chi0.__doc__: the default routes ({routes.group(1)}), where the help says "
                        f"{option_default(options, '--route')}")
    return failures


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
    options = help_options(run([args.bubble, "--help"]))
    manual_source = (ROOT / "docs" / "bubble.1").read_text()
    failures += option_failures(options, manual_source)
    failures += run_defaults(roff_text(manual_source[manual_source.index("With no option"):].split(".PP")[0]),
                             options, "docs/bubble.1 'With no option'")
    failures += readme_claims(readme, options, runs[0][2] if runs else None)
    failures += nf_claims(readme, args.bubble)
    if args.module:
        failures += docstring_defaults(args.module, options)
    stated = help_claims(args.bubble)
    manual = manual_claims(manual_source)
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
