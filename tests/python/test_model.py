"""Tight-binding models through the module: against the built-in band, the
hopping file, the command, and their two routes against each other.

Run by CTest with test_module.py (PYTHONPATH at the built module,
BUBBLE_COMMAND the built command).
"""
import csv
import io
import os
import subprocess

import numpy as np
import pytest

import bubble

COMMAND = os.environ["BUBBLE_COMMAND"]


def two_orbital_hoppings():
    """Two orbitals on the square lattice, with complex inter-orbital hoppings
    that make H(k) neither real nor even in k; every number has a short
    decimal form, so that a hopping file carries it exactly."""
    h_0 = np.array([[0.5, 0.3], [0.3, -0.5]])
    h_x = np.array([[1.0, 0.4 + 0.2j], [0.1 - 0.3j, -0.8]])
    h_y = np.array([[0.7, 0.2j], [-0.1, 0.6]])
    return {(0, 0): h_0, (1, 0): h_x, (-1, 0): h_x.conj().T, (0, 1): h_y, (0, -1): h_y.conj().T}


def write_hr_file(path, hoppings, degeneracy):
    """The hoppings in the standard _hr.dat layout, each block written times its
    degeneracy (a power of two, so that the reader's division is exact)."""
    n = len(next(iter(hoppings.values())))
    lines = ["two orbitals for test_model.py", str(n), str(len(hoppings)),
             " ".join(str(degeneracy.get(r, 1)) for r in hoppings)]
    for r, h_r in hoppings.items():
        r1, r2, r3 = (tuple(r) + (0, 0))[:3]
        for b in range(n):
            for a in range(n):
                value = complex(h_r[a][b]) * degeneracy.get(r, 1)
                lines.append(f"{r1} {r2} {r3} {a + 1} {b + 1} {value.real!r} {value.imag!r}")
    path.write_text("\n".join(lines) + "\n")
    return path


def bits(values):
    return np.asarray(values, dtype=np.complex128).reshape(-1).view(np.uint64)


# The band's hoppings and the arguments both calls share.  The model is made
# either as TightBinding.square_band or from `hopping` with mesh= alone.
BAND_CASES = [
    ((2.0,), dict(temperature=0.1, frequencies=5), "model"),
    ((2.0, -0.6, 0.3), dict(temperature=0.05, mu=0.4, frequencies=5), "mesh"),
    ((1.0, -0.3), dict(temperature=0.2, density=0.85, frequencies=3), "model"),
    ((2.0,), dict(temperature=0.1, real_frequencies=(0.0, 4.0, 5), broadening=0.1), "mesh"),
]


@pytest.mark.parametrize("hopping,shared,made_by", BAND_CASES)
def test_one_orbital_model_equals_the_built_in_band(hopping, shared, made_by):
    size = 8
    band = bubble.chi0(routes="direct", q="all", lattice=size, hopping=hopping, **shared)
    if made_by == "model":
        model = bubble.chi0(routes="direct", q="all", model=bubble.TightBinding.square_band(*hopping),
                            mesh=(size, size), **shared)
    else:
        model = bubble.chi0(routes="direct", q="all", mesh=size, hopping=hopping, **shared)
    folded = band.values["direct"]
    full = model.values["direct"]
    assert full.shape == (size, size, 1) + folded.shape[2:]
    # The band lives on the folded grid: x stands for x and L - x.
    fold = np.minimum(np.arange(size), size - np.arange(size))
    expected = folded[fold[:, None], fold[None, :]]
    # The two sums run over the same momenta in different orders and from
    # energies formed differently (cosines against phase factors).
    np.testing.assert_allclose(full[:, :, 0], expected, rtol=0, atol=1e-12 * np.abs(folded).max())
    np.testing.assert_array_equal(model.nu, band.nu)
    np.testing.assert_array_equal(model.w, band.w)
    assert model.mu == pytest.approx(band.parameters["mu"], rel=1e-12, abs=1e-12)
    assert model.density == shared.get("density")


@pytest.fixture
def two_orbitals():
    return bubble.TightBinding(two_orbital_hoppings())


# q and orbitals, with the values' shape they give for M frequencies on the
# mesh (4, 3, 2) of two orbitals, and the points they name.
MESH = (4, 3, 2)
ALL_POINTS = [[i1, i2, i3] for i1 in range(4) for i2 in range(3) for i3 in range(2)]
SHAPE_CASES = [
    ("all", "all", MESH + ("M", 2, 2, 2, 2), ALL_POINTS),
    ("all", "charge", MESH + ("M",), ALL_POINTS),
    ([(1, 2, 1), (3, 0, 0)], "all", (2, "M", 2, 2, 2, 2), [[1, 2, 1], [3, 0, 0]]),
    (np.array([[1, 2], [0, 1]]), "charge", (2, "M"), [[1, 2, 0], [0, 1, 0]]),
    ((3, 1), None, (1, "M"), [[3, 1, 0]]),
    (None, None, (1, "M"), [[2, 1, 1]]),
]


@pytest.mark.parametrize("q,orbitals,shape,points", SHAPE_CASES)
def test_values_are_views_shaped_by_the_mesh_and_the_orbitals(two_orbitals, q, orbitals, shape, points):
    frequencies = 3
    result = bubble.chi0(model=two_orbitals, mesh=MESH, q=q, orbitals=orbitals, routes=("dlr", "direct"),
                         frequencies=frequencies)
    assert result.mesh == MESH and result.orbitals == 2 and result.dimension == 2
    assert result.selection == (orbitals or "charge")
    assert result.points.tolist() == points
    np.testing.assert_array_equal(result.q, result.points / np.array(MESH))
    np.testing.assert_array_equal(result.nu, 2 * np.pi * 0.1 * np.arange(frequencies))
    assert result.w.size == 0
    expected_shape = tuple(frequencies if axis == "M" else axis for axis in shape)
    for route in ("dlr", "direct"):
        array = result.values[route]
        assert array.shape == expected_shape and array.dtype == np.complex128
        assert array.base is result and not array.flags.owndata
        assert np.shares_memory(array, result.values[route])
    kept = result.values["direct"]
    copy = kept.copy()
    del result
    np.testing.assert_array_equal(kept, copy)


def test_charge_bubble_and_points_agree_with_the_full_mesh(two_orbitals):
    kwargs = dict(model=two_orbitals, mesh=MESH, routes=("dlr", "direct"), frequencies=4)
    full = bubble.chi0(q="all", orbitals="all", **kwargs)
    charge = bubble.chi0(q="all", **kwargs)
    listed = bubble.chi0(q=[(1, 2, 1), (3, 0, 0)], orbitals="all", **kwargs)
    for route in ("dlr", "direct"):
        chi_all = full.values[route]
        largest = np.abs(chi_all).max()
        # Rounding of the two summation orders alone.
        np.testing.assert_allclose(charge.values[route], np.einsum("...aacc->...", chi_all), rtol=0,
                                   atol=1e-14 * largest)
        np.testing.assert_allclose(listed.values[route], chi_all[[1, 3], [2, 0], [1, 0]], rtol=0,
                                   atol=1e-14 * largest)
    static = charge.values["direct"][..., 0]
    assert static.real.min() > 0 and np.abs(static.imag).max() <= 1e-14 * static.real.max()


def test_from_file_and_every_form_of_the_dict_give_one_model(tmp_path):
    hoppings = two_orbital_hoppings()
    path = write_hr_file(tmp_path / "two_hr.dat", hoppings, {(1, 0): 2, (-1, 0): 2, (0, 0): 4})
    # numpy integers in the keys, nested lists for the matrices, real blocks
    # given as reals.
    as_lists = {tuple(np.int64(c) for c in r): np.asarray(h).tolist() for r, h in hoppings.items()}
    models = [bubble.TightBinding(hoppings), bubble.TightBinding(as_lists), bubble.TightBinding.from_file(path),
              bubble.TightBinding.from_file(str(path))]
    expected = {r + (0,): np.asarray(h, dtype=complex) for r, h in hoppings.items()}
    for model in models:
        assert model.orbitals == 2
        assert repr(model) == "<bubble.TightBinding: 2 orbitals, 5 lattice vectors>"
        assert list(model.hoppings) == list(expected)
        for r, h_r in model.hoppings.items():
            assert h_r.dtype == np.complex128
            np.testing.assert_array_equal(h_r, expected[r])
    runs = [bubble.chi0(model=model, mesh=(np.int64(4), 3), q="all", orbitals="all", routes="direct",
                        frequencies=2).values["direct"] for model in models]
    for values in runs[1:]:
        assert bits(values).tobytes() == bits(runs[0]).tobytes()


@pytest.mark.parametrize("temperature,accuracy", [(0.1, 1e-12), (0.02, 1e-8)])
def test_dlr_route_agrees_with_the_direct_sum_to_its_tolerance(two_orbitals, temperature, accuracy):
    result = bubble.chi0(model=two_orbitals, mesh=(6, 4), q="all", orbitals="all", routes=("dlr", "direct"),
                         temperature=temperature, accuracy=accuracy, frequencies=6)
    assert result.accuracy == accuracy and result.dlr_rank > 0 and result.dlr_cutoff > 1.0
    direct = result.values["direct"]
    error = np.abs(result.values["dlr"] - direct).max()
    # The route's measured error bound: 10 eps of the largest value.
    assert error <= 10 * accuracy * np.abs(direct).max(), error


EXAMPLE = os.path.join(os.path.dirname(__file__), os.pardir, os.pardir, "docs", "examples", "two_orbitals_hr.dat")


def test_error_bounds_hold_the_dlr_routes_error_and_notes_say_what_is_not_held():
    model = bubble.TightBinding.from_file(EXAMPLE)
    kwargs = dict(model=model, mesh=(6, 5), q="all", orbitals="all", frequencies=3)
    result = bubble.chi0(routes=("dlr", "direct"), **kwargs)
    bounds = result.error_bounds
    assert set(bounds) == {"dlr", "direct"}
    assert all(isinstance(bound, float) and 0 < bound < result.accuracy for bound in bounds.values()), bounds
    direct = result.values["direct"]
    error = np.abs(result.values["dlr"] - direct).max() / np.abs(direct).max()
    assert error <= bounds["dlr"] + bounds["direct"], (error, bounds)
    assert result.notes == []
    # At T = 1e-5 the default accuracy is not held: the bound reached is a
    # note, and an accuracy asked below it is refused.
    low = bubble.chi0(temperature=1e-5, **kwargs)
    assert low.error_bounds["dlr"] > low.accuracy
    assert len(low.notes) == 1 and "above its default accuracy" in low.notes[0], low.notes
    with pytest.raises(ValueError, match=r"^accuracy accepts at least .* at this temperature and model"):
        bubble.chi0(temperature=1e-5, accuracy=1e-12, **kwargs)


def command_rows(*args):
    run = subprocess.run([COMMAND, *args, "--format", "csv", "--quiet"], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    return list(csv.DictReader(io.StringIO(run.stdout)))


@pytest.mark.parametrize("args,kwargs", [
    ([], {}),
    (["--orbitals", "all", "--route", "dlr,direct"], dict(orbitals="all", routes=("dlr", "direct"))),
])
def test_values_equal_the_commands_bit_for_bit(tmp_path, args, kwargs):
    path = write_hr_file(tmp_path / "two_hr.dat", two_orbital_hoppings(), {})
    rows = command_rows("--model", str(path), "--mesh", "6,6", "--q", "all", *args)
    result = bubble.chi0(model=bubble.TightBinding.from_file(path), mesh=(6, 6), q="all", **kwargs)
    assert sum(array.size for array in result.values.values()) == len(rows)
    assert {row["route"] for row in rows} == set(result.values)
    for row in rows:
        index = (int(row["q1"]), int(row["q2"]), int(row["q3"]), int(row["m"]))
        if result.selection == "all":
            index += tuple(int(row[c]) for c in "abcd")
        else:
            assert (row["a"], row["b"], row["c"], row["d"]) == ("", "", "", "")
        got = result.values[row["route"]][index]
        written = complex(float(row["re"]), float(row["im"]))
        assert bits(got).tolist() == bits(written).tolist(), (row, got)
        assert float(row["nu"]) == result.nu[index[3]]


def tight_binding(hoppings):
    return lambda: bubble.TightBinding(hoppings)


def chi0(**kwargs):
    return lambda: bubble.chi0(**kwargs)


SQUARE = bubble.TightBinding.square_band(2.0)

# One mistake each, and what the message must name: the parameter, and for a
# malformed dict the offending entry as given.
REFUSALS = [
    (tight_binding({(0, 0): [[1.0, 2.0, 3.0]]}), r"hoppings accepts a square .*\[\[1\.0, 2\.0, 3\.0\]\]"),
    (tight_binding({(0, 0): [[1.0, 2.0], [3.0]]}), r"hoppings accepts a square"),
    (tight_binding({(0, 0): [[1.0]], (1, 0): np.eye(2), (-1, 0): np.eye(2)}), r"one size, 1 x 1.*\(1, 0\)"),
    (tight_binding({(0.5, 0): [[1.0]]}), r"integers as keys, got \(0\.5, 0\)"),
    (tight_binding({"x": [[1.0]]}), r"integers as keys, got 'x'"),
    (tight_binding({}), r"hoppings accepts a dict"),
    (tight_binding({(1, 0): [[1.0]]}), r"^model accepts .*partner"),
    (lambda: bubble.TightBinding.from_file("/nonexistent/model_hr.dat"), r"model_hr\.dat: cannot be read"),
    (chi0(model=SQUARE, orbitals="spin"), r"^orbitals accepts charge or all, got 'spin'"),
    (chi0(orbitals="all"), r"^orbitals accepts a value only for a model"),
    (chi0(model=SQUARE, nf=64), r"^nf accepts no value for a model.*built-in band's, got 64"),
    (chi0(mesh=4, interaction=1.0), r"^interaction accepts no value for a model"),
    (chi0(mesh=4, momentum=(0.5, 0.5)), r"^momentum accepts no value for a model"),
    (chi0(mesh=4, equal_energies="omit"), r"^equal_energies accepts no value for a model"),
    (chi0(model=two_orbital_hoppings()), r"^model accepts a bubble\.TightBinding"),
    (chi0(model=SQUARE, hopping=1.0), r"^hopping accepts no value with model="),
    (chi0(mesh=4, lattice=8), r"^lattice accepts no value with mesh="),
    (chi0(mesh=(4, 2.5)), r"^mesh accepts .*, got \(4, 2\.5\)"),
    (chi0(mesh=(4, 4), q=(4, 0)), r"^points accepts mesh points"),
    (chi0(mesh=4, q="path"), r"^q accepts points or all for a model"),
    (chi0(mesh=4, routes="fft"), r"^routes accepts dlr and direct for a model"),
]


@pytest.mark.parametrize("call,message", REFUSALS)
def test_refusals_raise_value_error_naming_the_value(call, message):
    with pytest.raises(ValueError, match=message):
        call()


def test_a_run_that_would_not_fit_raises_memory_error_before_allocating():
    # 64 orbitals on 2^30 points: the bands alone are tens of TiB, more than
    # any machine that runs this has.
    model = bubble.TightBinding({(0, 0): np.diag(np.arange(64.0))})
    with pytest.raises(MemoryError, match="GiB"):
        bubble.chi0(model=model, mesh=(1024, 1024, 1024))
