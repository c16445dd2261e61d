"""The Python module against the command, and as a Python caller relies on it.

Run by CTest as `pytest tests/python` with PYTHONPATH at the built module and
BUBBLE_COMMAND the built command.
"""
import csv
import io
import json
import os
import pickle
import subprocess
import sys
import threading

import numpy as np
import pytest

import bubble

COMMAND = os.environ["BUBBLE_COMMAND"]


def command(*args, check=True):
    result = subprocess.run([COMMAND, "--quiet", *args], capture_output=True, text=True)
    if check:
        assert result.returncode == 0, result.stderr
    return result


def command_values(*args):
    """route -> {(qx, qy, m): complex} from the command's CSV, every double as written."""
    rows = csv.DictReader(io.StringIO(command("--format", "csv", *args).stdout))
    values = {}
    for row in rows:
        values.setdefault(row["route"], {})[(int(row["qx"]), int(row["qy"]), int(row["m"]))] = complex(
            float(row["re"]), float(row["im"]))
    return values


def bits(values):
    return np.asarray(values).view(np.uint64)


# The same parameters through both; the module's arrays must hold the very
# doubles the command writes.
SAME_RUNS = [
    (dict(temperature=0.1, lattice=16, nf=64, q="all", routes=("fft", "direct"), frequencies=17),
     ["--temperature", "0.1", "--lattice", "16", "--nf", "64", "--q", "all", "--route", "fft,direct",
      "--frequencies", "17"]),
    (dict(temperature=0.05, lattice=8, q="all", routes=("dlr", "direct"), accuracy=1e-10,
          hopping=(2.0, -0.6), density=0.85, frequencies=9),
     ["--temperature", "0.05", "--lattice", "8", "--q", "all", "--route", "dlr,direct", "--accuracy", "1e-10",
      "--hopping", "2,-0.6", "--density", "0.85", "--frequencies", "9"]),
    (dict(temperature=1.0, lattice=32, nf=16, q=[(16, 16), (3, 5)], routes="fft", tail_correction="off",
          frequencies=17),
     ["--temperature", "1", "--lattice", "32", "--nf", "16", "--q", "16,16/3,5", "--route", "fft",
      "--tail-correction", "off", "--frequencies", "17"]),
]


@pytest.mark.parametrize("kwargs,args", SAME_RUNS)
def test_values_equal_the_commands_bit_for_bit(kwargs, args):
    result = bubble.chi0(**kwargs)
    written = command_values(*args)
    assert set(result.values) == set(written)
    for route, array in result.values.items():
        points = result.points
        flat = array.reshape(len(points), -1)
        for i, (x, y) in enumerate(points):
            for m in range(flat.shape[1]):
                expected = written[route][(int(x), int(y), m)]
                got = flat[i, m]
                assert bits([got.real, got.imag]).tolist() == bits([expected.real, expected.imag]).tolist(), (
                    route, x, y, m, got, expected)


def test_grid_shape_points_and_frequencies():
    result = bubble.chi0(lattice=8, q="all", frequencies=5, routes="direct")
    assert result.values["direct"].shape == (5, 5, 5)
    assert result.values["direct"].dtype == np.complex128
    assert result.points.tolist() == [[x, y] for x in range(5) for y in range(5)]
    np.testing.assert_array_equal(result.nu, 2 * np.pi * 0.1 * np.arange(5))
    path = bubble.chi0(lattice=8, q="path", frequencies=2, routes="direct")
    assert [tuple(p) for p in path.points] == [(0, 0), (1, 0), (2, 0), (3, 0), (4, 0), (4, 1), (4, 2), (4, 3),
                                               (4, 4), (3, 3), (2, 2), (1, 1)]


# One mistake each; the module's ValueError must carry the library's message,
# which the command prints after its option's name.
BAD_ARGUMENTS = [
    (dict(nf=12, routes="fft"), ["--nf", "12", "--route", "fft"]),
    (dict(temperature=1e-11), ["--temperature", "1e-11"]),
    (dict(lattice=12), ["--lattice", "12"]),
    (dict(q=(9, 9)), ["--q", "9,9"]),
    (dict(density=2.5), ["--density", "2.5"]),
    (dict(routes="direct", nf=64), ["--route", "direct", "--nf", "64"]),
    (dict(routes="fft", tail_correction="off", equal_energies="omit"),
     ["--route", "fft", "--tail-correction", "off", "--equal-energies", "omit"]),
    (dict(routes="dlr", accuracy=1e-20), ["--route", "dlr", "--accuracy", "1e-20"]),
    (dict(routes="fft", frequencies=500, nf=64), ["--route", "fft", "--nf", "64", "--frequencies", "500"]),
    (dict(routes="fft", real_frequencies=(0, 1, 3), broadening=0.1),
     ["--route", "fft", "--real-frequencies", "0:1:3", "--broadening", "0.1"]),
    (dict(routes="direct", real_frequencies=(0, 1, 3), broadening=-1.0),
     ["--route", "direct", "--real-frequencies", "0:1:3", "--broadening", "-1"]),
]


@pytest.mark.parametrize("kwargs,args", BAD_ARGUMENTS)
def test_bad_arguments_raise_value_error_with_the_commands_message(kwargs, args):
    with pytest.raises(ValueError) as error:
        bubble.chi0(**kwargs)
    refused = command(*args, check=False)
    assert refused.returncode == 2 and refused.stdout == ""
    message = str(error.value)
    parameter, accepts = message.split(" accepts ", 1)
    # The command names the option, the module the parameter; what they
    # accept is the same text.
    assert " accepts " + accepts.rsplit(", got ", 1)[0] in refused.stderr, (message, refused.stderr)


@pytest.mark.parametrize("kwargs", [dict(routes="fast"), dict(q="everywhere"), dict(hopping="two"),
                                    dict(tail_correction="maybe", routes="fft"), dict(mu=1.0, density=1.0)])
def test_arguments_of_the_wrong_kind_raise_value_error(kwargs):
    with pytest.raises(ValueError):
        bubble.chi0(**kwargs)


def test_a_run_that_would_not_fit_raises_memory_error_before_allocating():
    with pytest.raises(MemoryError, match="GiB"):
        bubble.chi0(lattice=4096, q="all", routes="fft", nf=1 << 20)


def test_arrays_are_views_of_the_result_and_outlive_it():
    result = bubble.chi0(q="all", frequencies=3, routes="direct")
    array = result.values["direct"]
    assert array.base is result
    assert not array.flags.owndata
    copy = array.copy()
    del result
    np.testing.assert_array_equal(array, copy)


def test_two_threads_at_once_give_the_arrays_of_two_calls_in_a_row():
    kwargs = dict(lattice=32, q="all", frequencies=9, routes=("dlr", "direct"), threads=2)
    sequential = [bubble.chi0(**kwargs).values for _ in range(2)]
    results = [None, None]

    def run(i):
        results[i] = bubble.chi0(**kwargs).values

    threads = [threading.Thread(target=run, args=(i,)) for i in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for i in range(2):
        for route in ("dlr", "direct"):
            assert bits(results[i][route]).tobytes() == bits(sequential[i][route]).tobytes()


# `unstable` holds one entry per route, U and channel with a point where the
# channel's static denominator 1 -+ U chi0(q, 0) is <= 0, listing exactly
# those points; the channel's responses there are 0 at every frequency, and
# every other response is finite with 1/chi_c - 1/chi_s = 2U.
def test_responses_and_instability_match_their_definitions():
    result = bubble.chi0(q="all", frequencies=2, routes=["direct", "dlr"], interaction=[1.0, 2.5, -2.5])
    keys = [(entry["route"], entry["interaction"], entry["channel"]) for entry in result.unstable]
    assert keys == [("direct", 2.5, "spin"), ("direct", -2.5, "charge"),
                    ("dlr", 2.5, "spin"), ("dlr", -2.5, "charge")]
    for route in ("direct", "dlr"):
        chi = result.values[route]
        static = chi[:, :, 0].real.ravel()  # in the order of `points`
        undefined = {}
        for entry in result.unstable:
            if entry["route"] != route:
                continue
            u = entry["interaction"]
            denominator = 1 - u * static if entry["channel"] == "spin" else 1 + u * static
            assert entry["points"] == [int(i) for i in np.flatnonzero(denominator <= 0)]
            assert entry["point"] == entry["points"][0]
            assert entry["chi0"] == static[entry["point"]]
            undefined[u, entry["channel"]] = np.isin(np.arange(static.size), entry["points"]).reshape(chi.shape[:2])
        nonzero = chi != 0  # chi0 vanishes at q = 0 for m >= 1
        for u, spin, charge in zip(result.interactions, result.spin[route], result.charge[route]):
            assert np.isfinite(spin).all() and np.isfinite(charge).all()
            defined = nonzero.copy()
            for channel, values in (("spin", spin), ("charge", charge)):
                if (u, channel) in undefined:
                    assert (values[undefined[u, channel]] == 0).all()
                    defined &= ~undefined[u, channel][:, :, None]
            # 1/charge - 1/spin = (1/chi0 + U) - (1/chi0 - U): the rounding of
            # 1/chi0 remains where chi0 is small (at q = 0 and m >= 1 the
            # dlr route's chi0 is its rounding of 0).
            inverse = np.abs(1 / chi[defined]).max()
            np.testing.assert_allclose(1 / charge[defined] - 1 / spin[defined], 2 * u, rtol=1e-12,
                                       atol=8 * np.finfo(float).eps * inverse)
    chi = result.values["direct"]
    search = bubble.leading_instability(interaction=2.5)
    assert search["at_temperature"]["q"] == (8, 8)
    assert search["at_temperature"]["chi0_max"] == chi[8, 8, 0].real
    critical = search["critical_temperature"]
    assert critical["chi0_max"] * 2.5 == pytest.approx(1.0, rel=1e-8)


# The search's crossings, range and hints as the command's JSON gives them,
# every double the same: the band at mu = 0.5 on the 16 x 16 lattice is
# unstable at U = 4.65 between T = 0.0873 and 0.4325 only; the band at
# mu = -12 has chi0 = 0 at T = 0.001 (U_c None); the filled band's T_c of
# 0.368 lies below a range from 0.5 and above one up to 0.3.
FILLED = dict(hopping=(2.0, -0.6), density=0.85, interaction=5.7)
SEARCHES = [
    (dict(mu=0.5, interaction=4.65), ["--mu", "0.5", "--interaction", "4.65"], [True, False], (False, False)),
    (dict(mu=-12.0, interaction=4.65, temperature=0.001),
     ["--mu", "-12", "--interaction", "4.65", "--temperature", "0.001"], [], (False, False)),
    (dict(FILLED, temperature_range=(0.5, 2.0)),
     ["--hopping", "2,-0.6", "--density", "0.85", "--interaction", "5.7", "--temperature-range", "0.5:2"], [],
     (True, False)),
    (dict(FILLED, temperature_range=(0.2, 0.3)),
     ["--hopping", "2,-0.6", "--density", "0.85", "--interaction", "5.7", "--temperature-range", "0.2:0.3"], [],
     (False, True)),
]


@pytest.mark.parametrize("kwargs,args,directions,hints", SEARCHES)
def test_leading_instability_gives_every_crossing_the_range_and_its_hints(kwargs, args, directions, hints):
    search = bubble.leading_instability(**kwargs)
    document = json.loads(command("--instability", "--format", "json", *args).stdout)
    assert [c["unstable_below"] for c in search["crossings"]] == directions
    assert search["crossing"] == bool(directions)
    assert (search["may_cross_below"], search["may_cross_above"]) == hints
    assert search["temperature_range"] == tuple(document["temperature_range"])
    for key in ("may_cross_below", "may_cross_above", "steps", "scan_ratio", "tolerance"):
        assert search[key] == document[key], key

    def same(mine, theirs):
        assert bits(mine["temperature"]) == bits(theirs["temperature"])
        assert bits(mine["chi0_max"]) == bits(theirs["chi0_max"])
        assert mine["q"] == (theirs["qx"], theirs["qy"])
        if theirs["critical_interaction"] is None:
            assert mine["critical_interaction"] is None and mine["chi0_max"] == 0.0
        else:
            assert mine["critical_interaction"] == 1.0 / mine["chi0_max"]

    for mine, theirs in zip(search["crossings"], document["crossings"], strict=True):
        same(mine, theirs)
        assert mine["unstable_below"] == theirs["unstable_below"]
    for key in ("at_temperature", "at_low", "at_high"):
        same(search[key], document[key])
    if directions:
        assert search["critical_temperature"] == {k: v for k, v in search["crossings"][0].items()
                                                  if k != "unstable_below"}
    else:
        assert search["critical_temperature"] is None
    temperatures = [c["temperature"] for c in search["crossings"]]
    assert temperatures == sorted(temperatures, reverse=True)


def test_help_states_the_formula_and_the_conventions():
    text = bubble.chi0.__doc__
    for phrase in ("eps(k) = 2 t (cos kx + cos ky)", "f(e) = 1/(exp(e/T) + 1)", "exp(+i k.r)",
                   "folded grid", "nu_m = 2 pi m T"):
        assert phrase in text, phrase


# Grid indices are integers, however given: Python's, numpy's (a pair, a
# row, a (P, 2) array) or a float that is one; a fraction, an index beyond
# the ints, a NaN or a bool is refused, and a point the lattice does not hold
# is refused with the point as integers in the message.
@pytest.mark.parametrize("q,points", [
    ((1, 2.0), [[1, 2]]),
    (np.array([8, 8]), [[8, 8]]),
    ((np.int64(1), np.int32(2)), [[1, 2]]),
    (np.array([[1, 2], [3, 4]]), [[1, 2], [3, 4]]),
    ([np.array([0, 5]), (np.int16(6), 7)], [[0, 5], [6, 7]]),
])
def test_grid_points_take_integers_of_any_kind(q, points):
    assert bubble.chi0(q=q, routes="direct", frequencies=1).points.tolist() == points


def test_momenta_take_numbers_of_any_kind():
    run = bubble.chi0(momentum=[(np.int64(1), np.float32(0.5)), np.array([0.25, -1])], routes="direct",
                      frequencies=1)
    assert run.momenta.tolist() == [[1.0, 0.5], [0.25, -1.0]]
    with pytest.raises(ValueError, match="^momenta accepts "):
        bubble.chi0(momentum=(True, 0.5), routes="direct", frequencies=1)


@pytest.mark.parametrize("q,got", [
    ((1, 2.5), "(1, 2.5)"),
    ((2.5, 1), "(2.5, 1)"),
    ([(1, 2), (3, 4.5)], "[(1, 2), (3, 4.5)]"),
    ((1e10, 1), "(10000000000.0, 1)"),
    ((float("nan"), 1), "(nan, 1)"),
    ((True, 1), "(True, 1)"),
    ((1, 2, 3), "(1, 2, 3)"),
    ([], "[]"),
    (np.array([9, 9]), "(9, 9)"),
    ((np.int64(9), np.int64(0)), "(9, 0)"),
])
def test_grid_points_that_are_no_integers_on_the_grid_are_refused(q, got):
    with pytest.raises(ValueError) as error:
        bubble.chi0(q=q, routes="direct", frequencies=1)
    message = str(error.value)
    assert message.startswith("points accepts ") and message.endswith(", got " + got), message


# Each scalar parameter takes a Python int or float or a numpy scalar, as the
# number it is.
REAL_AXIS = dict(routes="direct", real_frequencies=(0, 1, 2))
NUMBERS = [
    (dict(mu=1), "mu", 1.0),
    (dict(mu=np.float32(0.5)), "mu", 0.5),
    (dict(mu=np.int64(-1)), "mu", -1.0),
    (dict(density=np.float32(0.5)), "density", 0.5),
    (dict(density=1), "density", 1.0),
    (dict(accuracy=np.float32(1e-6)), "accuracy", float(np.float32(1e-6))),
    (dict(accuracy=np.float64(1e-9)), "accuracy", 1e-9),
    (dict(REAL_AXIS, broadening=np.float32(0.25)), "broadening", 0.25),
    (dict(REAL_AXIS, broadening=np.int64(2)), "broadening", 2.0),
    (dict(REAL_AXIS, broadening=1), "broadening", 1.0),
]


@pytest.mark.parametrize("kwargs,name,value", NUMBERS)
def test_scalar_parameters_take_numbers_of_any_kind(kwargs, name, value):
    run = dict(dict(lattice=4, frequencies=1), **kwargs)
    if "real_frequencies" in run:
        del run["frequencies"]
    assert bubble.chi0(**run).parameters[name] == value


# Arguments a notebook user may well type, each wrong in one way: a list or
# an empty list for a scalar, a bool or a float for a count, a string for a
# number, numpy's types, a 0 where the default is None.  Each is refused,
# TypeError for a value of the wrong type and ValueError for one out of
# range, with a message that starts with the parameter's name and ends with
# what was given in Python's own repr; none ends the interpreter (each call
# runs in one of its own, which must print the error and exit) and none is
# read as something else.
REAL_AXIS_3 = dict(routes="direct", real_frequencies=(0, 1, 3))
BAD_ARGUMENTS_OF_ANY_KIND = [
    (dict(mu=[]), "mu", TypeError),
    (dict(mu=[0.5, 0.9]), "mu", TypeError),
    (dict(mu="0.5"), "mu", TypeError),
    (dict(mu=True), "mu", TypeError),
    (dict(mu=1j), "mu", TypeError),
    (dict(mu=np.array([0.5])), "mu", TypeError),
    (dict(mu=np.bool_(True)), "mu", TypeError),
    (dict(density=[]), "density", TypeError),
    (dict(density=[0.5]), "density", TypeError),
    (dict(density=np.array(0.5 + 0j)), "density", TypeError),
    (dict(accuracy=[]), "accuracy", TypeError),
    (dict(accuracy=(1e-6,)), "accuracy", TypeError),
    (dict(accuracy="1e-6"), "accuracy", TypeError),
    (dict(REAL_AXIS_3, broadening=[]), "broadening", TypeError),
    (dict(REAL_AXIS_3, broadening=[0.1, 0.2]), "broadening", TypeError),
    (dict(routes="direct", real_frequencies=(0, 1, 1e10), broadening=0.1), "real_frequencies", TypeError),
    (dict(routes="direct", real_frequencies=(0, 1, 3.0), broadening=0.1), "real_frequencies", TypeError),
    (dict(routes="direct", real_frequencies=(0, 1), broadening=0.1), "real_frequencies", TypeError),
    (dict(routes="direct", real_frequencies=[], broadening=0.1), "real_frequencies", ValueError),
    (dict(routes="direct", real_frequencies=np.zeros((2, 2)), broadening=0.1), "real_frequencies", TypeError),
    (dict(routes="direct", real_frequencies=["a"], broadening=0.1), "real_frequencies", TypeError),
    (dict(routes="direct", real_frequencies=0.5, broadening=0.1), "real_frequencies", TypeError),
    (dict(routes="direct", real_frequencies=[1e301], broadening=0.1), "real_frequencies", ValueError),
    (dict(temperature=[]), "temperature", TypeError),
    (dict(temperature=None), "temperature", TypeError),
    (dict(temperature=True), "temperature", TypeError),
    (dict(lattice=[]), "lattice", TypeError),
    (dict(lattice=16.5), "lattice", TypeError),
    (dict(lattice=16.0), "lattice", TypeError),
    (dict(lattice=True), "lattice", TypeError),
    (dict(lattice=12), "lattice", ValueError),
    (dict(nf=[], routes="fft"), "nf", TypeError),
    (dict(nf=0, routes="fft"), "nf", ValueError),
    (dict(nf=64.0, routes="fft"), "nf", TypeError),
    (dict(frequencies=[]), "frequencies", TypeError),
    (dict(frequencies=0), "frequencies", ValueError),
    (dict(frequencies=-3), "frequencies", ValueError),
    (dict(frequencies=2.0), "frequencies", TypeError),
    (dict(frequencies=np.float64(3)), "frequencies", TypeError),
    (dict(threads=[]), "threads", TypeError),
    (dict(threads=0), "threads", ValueError),
    (dict(threads=True), "threads", TypeError),
    (dict(accept_unconverged_nf=1, routes="fft"), "accept_unconverged_nf", TypeError),
    (dict(hopping="two"), "hopping", ValueError),
    (dict(convention="physics"), "convention", ValueError),
    (dict(progress="yes"), "progress", TypeError),
    # A model's request takes its scalars the same way.
    (dict(mesh=4, mu=[]), "mu", TypeError),
    (dict(mesh=4, mu=[0.5, 0.9]), "mu", TypeError),
    (dict(mesh=4, density=[]), "density", TypeError),
    (dict(mesh=4, accuracy=[]), "accuracy", TypeError),
    (dict(mesh=4, routes="direct", real_frequencies=(0, 1, 3), broadening=[]), "broadening", TypeError),
    (dict(mesh=4, frequencies=0), "frequencies", ValueError),
    (dict(mesh=4, lattice=8), "lattice", ValueError),
    (dict(mesh=4, threads=1.5), "threads", TypeError),
]


@pytest.mark.parametrize("kwargs,name,kind", BAD_ARGUMENTS_OF_ANY_KIND)
def test_arguments_of_the_wrong_kind_or_range_are_refused_by_name(kwargs, name, kind):
    # The arguments travel pickled: numpy's scalars keep their types.
    code = ("import pickle, sys, bubble\n"
            f"kwargs = pickle.loads(bytes.fromhex('{pickle.dumps(kwargs).hex()}'))\n"
            "try:\n"
            "    bubble.chi0(**kwargs)\n"
            "except (TypeError, ValueError) as error:\n"
            "    print(type(error).__name__)\n"
            "    print(error)\n"
            "    sys.exit(0)\n"
            "sys.exit('accepted')\n")
    ran = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert ran.returncode == 0, (ran.returncode, ran.stdout, ran.stderr)
    got, message = ran.stdout.split("\n", 1)
    assert got == kind.__name__, message
    assert message.startswith(name + (" accepts " if kind is ValueError else " takes ")), message
    given = [value for key, value in kwargs.items() if key == name]
    if given:
        assert message.rstrip("\n").endswith("got " + repr(given[0])), message


def test_leading_instability_takes_one_number_as_its_interaction():
    assert bubble.leading_instability(interaction=np.float32(2.5))["interaction"] == 2.5
    with pytest.raises(TypeError, match="^interaction takes a real number, got \\[2.5\\]"):
        bubble.leading_instability(interaction=[2.5])


# While one thread's chi0 runs, another Python thread keeps running: the
# module releases the GIL around the computation.  The counter can run only
# when the call has released it: with it held, the count moves only in the
# switch intervals just before and after the call (0.1 ms each here:
# measured, 11000 to 18000 increments), and with it released for the whole
# call (0.4 s on one thread) by millions (measured: 3 to 4 million).
def test_a_long_call_lets_other_python_threads_run():
    count = [0]
    running = threading.Event()
    stop = threading.Event()

    def counter():
        running.set()
        while not stop.is_set():
            count[0] += 1

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-4)
    thread = threading.Thread(target=counter)
    try:
        thread.start()
        running.wait()
        # Whatever the first call loads lazily is loaded by now.
        bubble.chi0(lattice=4, routes="direct", frequencies=1, mu=0.0)
        before = count[0]
        bubble.chi0(lattice=64, q="all", routes="direct", frequencies=40, threads=1)
        during = count[0] - before
    finally:
        stop.set()
        thread.join()
        sys.setswitchinterval(interval)
    assert during > 200_000, during


# Over the direct route's budget (L = 128, every q, M = 3: 2.1e8 terms) the
# default routes are the dlr route alone and its sampled check: values has
# 'dlr' alone, sampled_check names the points and holds the direct route's
# values there, those of the direct route in full; the command's JSON says
# the same.  Within the budget, or with routes named, sampled_check is None.
def test_the_default_routes_over_the_budget_say_what_ran():
    r = bubble.chi0(temperature=0.05, lattice=128, q="all", frequencies=3)
    assert list(r.values) == ["dlr"]
    assert list(r.error_bounds) == ["dlr"]
    check = r.sampled_check
    assert check["route"] == "direct"
    assert check["points"] == [(0, 0), (64, 0), (64, 64), (32, 16), (48, 32)]
    assert check["within"] and 0 < check["difference"] <= check["bound"]
    assert check["direct"].shape == (5, 3)
    assert any("the direct route ran only at the 5 points" in note for note in r.notes)
    full = bubble.chi0(temperature=0.05, lattice=128, q=check["points"], frequencies=3, routes="direct")
    assert np.array_equal(bits(check["direct"]), bits(full.values["direct"]))
    for (x, y), index in zip(check["points"], check["indices"]):
        assert tuple(r.points[index]) == (x, y)
    document = json.loads(command("--format", "json", "--temperature", "0.05", "--lattice", "128", "--q", "all",
                                  "--frequencies", "3").stdout)
    assert document["sampled_check"]["points"] == [list(p) for p in check["points"]]
    assert document["sampled_check"]["difference"] == check["difference"]
    assert bubble.chi0(temperature=0.05, lattice=64, q="all").sampled_check is None
    assert bubble.chi0(temperature=0.05, lattice=128, q="all", frequencies=3, routes="dlr").sampled_check is None


# Ctrl-C during a call, as a terminal or a notebook's "interrupt kernel"
# sends it: SIGINT once the run is under way must raise KeyboardInterrupt
# well within half a second for each route, and the interpreter then runs
# the next call as if nothing happened.  Each run alone takes seconds here.
INTERRUPTED_RUNS = [
    dict(lattice=1024, q="all", routes="dlr", temperature=0.001),
    dict(lattice=256, q="all", routes="direct"),
    dict(lattice=512, q="all", routes="fft", temperature=0.01),
    dict(mesh=(512, 512), q="all", routes="dlr", temperature=0.001),
]


@pytest.mark.parametrize("kwargs", INTERRUPTED_RUNS)
def test_ctrl_c_raises_keyboard_interrupt_at_once_and_the_next_call_runs(kwargs):
    code = ("import os, signal, sys, time, bubble\n"
            "sent = []\n"
            "def progress(done, total, label):\n"
            "    if done > 0 and not sent:\n"
            "        sent.append(time.monotonic())\n"
            "        os.kill(os.getpid(), signal.SIGINT)\n"
            "try:\n"
            f"    bubble.chi0(progress=progress, **{kwargs!r})\n"
            "    sys.exit('ran to its end')\n"
            "except KeyboardInterrupt:\n"
            "    print(time.monotonic() - sent[0])\n"
            "print(bubble.chi0(lattice=8, frequencies=1, routes='direct').values['direct'][0, 0].real)\n")
    ran = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert ran.returncode == 0, (ran.stdout, ran.stderr)
    latency, value = ran.stdout.split()
    assert float(latency) < 0.5, latency
    assert float(value) == bubble.chi0(lattice=8, frequencies=1, routes="direct").values["direct"][0, 0].real


# progress= a callable: called from the calling thread with (done, total,
# label), done never above total, the last call with the stage complete; an
# exception it raises ends the call with that exception.
def test_a_progress_callback_sees_every_stage_and_can_stop_the_call():
    seen = []
    threads = set()

    def record(done, total, label):
        seen.append((done, total, label))
        threads.add(threading.get_ident())

    # The dlr route over the whole grid at L 1024, T 0.001 takes a good part
    # of a second on every core, many times the 50 ms between two reports;
    # the direct route at a few points ends the call with its last report.
    result = bubble.chi0(lattice=1024, temperature=0.001, q=[(0, 0), (512, 512), (256, 128), (100, 37)],
                         routes=("dlr", "direct"), frequencies=4, progress=record)
    labels = [label for _, _, label in seen]
    assert "dlr route" in labels and "direct route" in labels, labels
    assert all(0 <= done <= total for done, total, _ in seen), seen
    assert seen[-1][0] == seen[-1][1] and seen[-1][2] == "direct route", seen[-1]
    assert threads == {threading.get_ident()}
    assert set(result.values) == {"dlr", "direct"}

    class Enough(Exception):
        pass

    def stop_at_once(done, total, label):
        raise Enough(label)

    with pytest.raises(Enough):
        bubble.chi0(lattice=1024, q="all", routes="dlr", temperature=0.001, progress=stop_at_once)


# progress=True: a bar on standard error, redrawn in place, that ends at 100 %
# with a newline.
def test_progress_true_draws_a_bar_on_standard_error():
    code = "import bubble; bubble.chi0(lattice=1024, q='all', routes='dlr', temperature=0.001, progress=True)\n"
    ran = subprocess.run([sys.executable, "-c", code], capture_output=True, timeout=120)
    assert ran.returncode == 0 and ran.stdout == b"", ran.stderr
    lines = ran.stderr.decode().split("\r")
    assert len(lines) > 2, lines
    assert lines[-1].startswith("dlr route [" + "#" * 24 + "] 100%") and lines[-1].endswith("\n"), lines[-1]


# convention='usual' reads hopping=(t, t', t'') in the usual signs, eps =
# -2t (cos kx + cos ky) - 4t' cos kx cos ky - ...: the library's band with
# every hopping negated, to the bit.  The table's physics: t -> -t alone is
# k -> k + (pi, pi), the same bubble; and eps -> -eps at n -> 2 - n is the
# same bubble too, so the library's (1, -0.3) at 0.85 is the usual
# t'/t = -0.3 model at 1.15, its electron-doped side (equal to rounding).
def test_the_usual_signs_of_the_hoppings_and_the_table_of_their_meaning():
    run = dict(q="all", lattice=32, temperature=0.05, frequencies=3, routes="dlr")
    usual = bubble.chi0(convention="usual", hopping=(1, -0.3, 0.2), density=0.85, **run)
    library = bubble.chi0(hopping=(-1, 0.3, -0.2), density=0.85, **run)
    assert np.array_equal(usual.values["dlr"], library.values["dlr"])
    assert (usual.parameters["t"], usual.parameters["t1"], usual.parameters["t2"]) == (-1.0, 0.3, -0.2)

    def close(a, b):
        return np.max(np.abs(a.values["dlr"] - b.values["dlr"])) < 1e-12 * np.max(np.abs(b.values["dlr"]))

    assert close(bubble.chi0(hopping=-1, **run), bubble.chi0(hopping=1, **run))
    electron_doped = bubble.chi0(convention="usual", hopping=(1, -0.3), density=1.15, **run)
    assert close(bubble.chi0(hopping=(1, -0.3), density=0.85, **run), electron_doped)
    assert not close(bubble.chi0(convention="usual", hopping=(1, -0.3), density=0.85, **run), electron_doped)
    with pytest.raises(ValueError, match="^convention accepts no value with model="):
        bubble.chi0(model=bubble.TightBinding.square_band(1.0), convention="usual")


# The table is the same in help(bubble) and in the README.
def test_the_conventions_table_reads_the_same_in_the_readme_and_the_help():
    readme = open(os.path.join(os.path.dirname(__file__), "..", "..", "README.md")).read()
    rows = [line for line in bubble.__doc__.splitlines() if line.startswith("  t'/t") or
            line.startswith("  nearest neighbours, half filling")]
    assert len(rows) == 4, rows
    readme_lines = {line.strip() for line in readme.splitlines()}
    for row in rows:
        assert row.strip() in readme_lines, row


# A result's parameters as typed fields, each the value its parameters dict
# (the command's JSON) holds: the resolved mu among them.
def test_a_result_carries_its_parameters_as_typed_fields():
    r = bubble.chi0(density=0.85, hopping=(2, -0.6), temperature=0.05, lattice=32, frequencies=2)
    p = r.parameters
    assert (r.temperature, r.beta, r.lattice, r.mu, r.density) == (p["temperature"], p["beta"], p["lattice"],
                                                                     p["mu"], 0.85)
    assert r.hopping == (p["t"], p["t1"], p["t2"]) == (2.0, -0.6, 0.0)
    assert r.routes == tuple(r.values) == ("dlr", "direct")
    assert 0.0 < r.mu < 1.0
