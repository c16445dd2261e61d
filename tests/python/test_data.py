"""Results kept and reused: Result.save, ModelResult.save and bubble.load
(HDF5 files, the layout that the command's --format hdf5 writes too, read by
h5py), pickling (multiprocessing), Result.full_zone, Result.path_q and
Result.path_distance, and Result.to_xarray.

Run by CTest with the rest of tests/python (PYTHONPATH at the built module,
BUBBLE_COMMAND the built command).  Without h5py the tests that read the
files with it are skipped; in a build without HDF5, those of the files are
replaced by the check that they say so.
"""
import math
import multiprocessing
import os
import pickle
import struct
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import bubble

COMMAND = os.environ["BUBBLE_COMMAND"]


def hdf5_built():
    try:
        bubble.load(os.devnull)
    except RuntimeError as error:
        assert "needs a build with HDF5" in str(error)
        return False
    except ValueError:
        return True
    return True


HDF5 = hdf5_built()
needs_hdf5 = pytest.mark.skipif(not HDF5, reason="the module was built without HDF5")


def h5py_module():
    return pytest.importorskip("h5py")


def same(a, b, where="result"):
    """a and b equal to the bit: arrays by their bytes, floats by their bits."""
    if isinstance(a, np.ndarray) or isinstance(b, np.ndarray):
        a, b = np.asarray(a), np.asarray(b)
        assert a.shape == b.shape and a.dtype == b.dtype, (where, a.shape, b.shape, a.dtype, b.dtype)
        assert a.tobytes() == b.tobytes(), where
    elif isinstance(a, dict):
        assert isinstance(b, dict) and list(a) == list(b), (where, list(a), list(b))
        for key in a:
            same(a[key], b[key], f"{where}[{key!r}]")
    elif isinstance(a, (list, tuple)):
        assert type(a) is type(b) and len(a) == len(b), (where, a, b)
        for i, (x, y) in enumerate(zip(a, b)):
            same(x, y, f"{where}[{i}]")
    elif isinstance(a, float):
        assert isinstance(b, float) and struct.pack("<d", a) == struct.pack("<d", b), (where, a, b)
    else:
        assert type(a) is type(b) and a == b, (where, a, b)


def properties(result):
    """Every property of the result's class, each value or the error it raises."""
    seen = {}
    for name in dir(type(result)):
        if name.startswith("_") or not isinstance(getattr(type(result), name), property):
            continue
        try:
            seen[name] = getattr(result, name)
        except ValueError as error:
            seen[name] = ("ValueError", str(error))
    return seen


def same_result(a, b):
    assert type(a) is type(b)
    pa, pb = properties(a), properties(b)
    assert set(pa) == set(pb)
    assert "values" in pa and "nu" in pa
    for name in pa:
        same(pa[name], pb[name], name)


BAND_RUNS = [
    dict(lattice=8, q="all", frequencies=3, hopping=(2.0, -0.6, 0.1), density=0.9, interaction=(1.6, -0.5)),
    dict(lattice=16, q="path", routes=("fft", "direct", "dlr"), nf=64, tail_correction="off",
         equal_energies="omit", frequencies=4),
    dict(lattice=8, routes="direct", momentum=[(0.3, -0.7), (1.0, 1.0)], real_frequencies=(0.0, 6.0, 5),
         broadening=0.1, interaction=2.0),
    dict(lattice=8, q=[(4, 4), (1, 3), (0, 2)], routes="dlr", accuracy=1e-10, frequencies=2),
]

MODEL_RUNS = [
    dict(mesh=(4, 3, 2), hopping=(1.0, -0.3), q="all", frequencies=3, density=0.8),
    dict(mesh=(4, 4), hopping=1.0, q=[(0, 0), (2, 1)], frequencies=2, routes=("dlr", "direct"), orbitals="all"),
    dict(mesh=(3, 3), hopping=1.0, routes="direct", real_frequencies=(-1.0, 2.0, 4), broadening=0.05, mu=0.2),
]


@needs_hdf5
@pytest.mark.parametrize("kwargs", BAND_RUNS + MODEL_RUNS)
def test_save_then_load_gives_every_field_back(tmp_path, kwargs):
    result = bubble.chi0(**kwargs)
    path = tmp_path / "result.h5"
    result.save(path)
    loaded = bubble.load(path)
    same_result(loaded, result)
    # str and bytes paths alike, and the file replaced whole.
    result.save(str(path))
    same_result(bubble.load(os.fsencode(path)), result)
    assert sorted(os.listdir(tmp_path)) == ["result.h5"]


@pytest.mark.parametrize("kwargs", BAND_RUNS + MODEL_RUNS)
def test_pickle_gives_every_field_back(kwargs):
    result = bubble.chi0(**kwargs)
    for protocol in (2, pickle.HIGHEST_PROTOCOL):
        same_result(pickle.loads(pickle.dumps(result, protocol)), result)


def computed_in_a_child(kwargs):
    return bubble.chi0(**kwargs)


def sum_in_a_child(result):
    return {route: complex(array.sum()) for route, array in result.values.items()}


def test_results_cross_processes():
    context = multiprocessing.get_context("fork")
    with context.Pool(2) as pool:
        results = pool.map(computed_in_a_child, [BAND_RUNS[0], MODEL_RUNS[0]])
        sums = pool.map(sum_in_a_child, results)
    for kwargs, result, total in zip([BAND_RUNS[0], MODEL_RUNS[0]], results, sums):
        here = bubble.chi0(**kwargs)
        same_result(result, here)
        assert total == {route: complex(array.sum()) for route, array in here.values.items()}


def test_a_state_that_is_not_one_is_refused():
    result = bubble.chi0(lattice=4, frequencies=1)
    state = result.__getstate__()
    with pytest.raises(ValueError, match="state"):
        type(result).__new__(type(result)).__setstate__((state[0][:-3], state[1]))
    with pytest.raises(ValueError, match="ModelResult"):
        model = bubble.chi0(mesh=4, frequencies=1)
        type(model).__new__(type(model)).__setstate__(state[:1])


@needs_hdf5
def test_the_file_is_what_h5py_and_the_fields_tools_read(tmp_path):
    h5py = h5py_module()
    result = bubble.chi0(lattice=8, q="all", frequencies=3, interaction=1.5, hopping=(2.0, -0.6), density=0.9)
    path = tmp_path / "chi0.h5"
    result.save(path)
    with h5py.File(path, "r") as f:
        attrs = dict(f.attrs)
        assert attrs["format"] == "bubble result" and attrs["version"] == bubble.__version__
        for name, value in result.parameters.items():
            if name == "interactions":
                np.testing.assert_array_equal(attrs["interactions"], value)
            else:
                assert attrs[name] == value, name
        for name in ("temperature", "beta", "lattice", "t", "t1", "t2", "mu", "density", "frequencies",
                     "dlr_cutoff", "dlr_rank", "accuracy"):
            assert name in attrs, name
        assert list(attrs["routes"]) == list(result.values)
        assert attrs["q"] == "all"
        for route, bound in result.error_bounds.items():
            assert attrs["error_bound_" + route] == bound
        for route, values in result.values.items():
            stored = f[route]["values"]
            assert stored.dtype == np.complex128 and stored.shape == (5, 5, 3)
            same(stored[()], values, route)
            same(f[route]["spin"][0], result.spin[route][0], route + " spin")
            same(f[route]["charge"][0], result.charge[route][0], route + " charge")
        same(f["nu"][()], result.nu, "nu")
        np.testing.assert_array_equal(f["points"][()], result.points)
        np.testing.assert_allclose(f["q"][()], result.points * 2 * np.pi / 8, rtol=1e-15)


@needs_hdf5
def test_a_failed_save_leaves_the_old_file_as_it_was(tmp_path):
    path = tmp_path / "kept.h5"
    path.write_bytes(b"the file as it was\n")
    script = textwrap.dedent(f"""
        import resource, bubble
        result = bubble.chi0(lattice=16, q="all", frequencies=5)
        resource.setrlimit(resource.RLIMIT_FSIZE, (100000, 100000))
        try:
            result.save({str(path)!r})
        except ValueError as error:
            print(error)
        else:
            print("saved")
    """)
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert run.stderr == ""
    assert "file-size limit" in run.stdout and "kept.h5" in run.stdout, run.stdout
    assert path.read_bytes() == b"the file as it was\n"
    assert os.listdir(tmp_path) == ["kept.h5"]
    with pytest.raises(ValueError, match="No such file or directory"):
        bubble.chi0(lattice=4, frequencies=1).save(tmp_path / "none" / "x.h5")
    with pytest.raises(ValueError, match="directory"):
        bubble.chi0(lattice=4, frequencies=1).save(tmp_path)


@needs_hdf5
def test_loading_what_is_not_a_result_says_why(tmp_path):
    text = tmp_path / "text.h5"
    text.write_text("not HDF5\n")
    with pytest.raises(ValueError, match="not an HDF5 file"):
        bubble.load(text)
    with pytest.raises(ValueError, match="No such file or directory"):
        bubble.load(tmp_path / "absent.h5")
    h5py = h5py_module()
    path = tmp_path / "edited.h5"
    bubble.chi0(lattice=4, frequencies=1).save(path)
    with h5py.File(path, "a") as f:
        del f["dlr/values"]
    with pytest.raises(ValueError, match="no dataset '/dlr/values'"):
        bubble.load(path)


def test_without_hdf5_saving_and_loading_say_so(tmp_path):
    if HDF5:
        pytest.skip("the module was built with HDF5")
    with pytest.raises(RuntimeError, match="needs a build with HDF5"):
        bubble.chi0(lattice=4, frequencies=1).save(tmp_path / "x.h5")
    with pytest.raises(RuntimeError, match="needs a build with HDF5"):
        bubble.load(tmp_path / "x.h5")


def command(*args):
    return subprocess.run([COMMAND, "--quiet", *args], capture_output=True, text=True)


@needs_hdf5
@pytest.mark.parametrize("args,kwargs", [
    (["--lattice", "8", "--q", "all", "--frequencies", "3", "--interaction", "1.5"],
     dict(lattice=8, q="all", frequencies=3, interaction=1.5)),
    (["--lattice", "16", "--q", "path", "--route", "direct", "--real-frequencies", "0:4:3", "--broadening", "0.1"],
     dict(lattice=16, q="path", routes="direct", real_frequencies=(0, 4, 3), broadening=0.1)),
    (["--mesh", "4,3", "--q", "all", "--frequencies", "2"], dict(mesh=(4, 3), q="all", frequencies=2)),
])
def test_the_commands_hdf5_is_the_modules_result(tmp_path, args, kwargs):
    path = tmp_path / "chi0.h5"
    run = command(*args, "--format", "hdf5", "--output", str(path))
    assert run.returncode == 0 and run.stdout == "", run.stderr
    loaded = bubble.load(path)
    same_result(loaded, bubble.chi0(**kwargs))
    h5py = h5py_module()
    with h5py.File(path, "r") as f:
        for route, values in loaded.values.items():
            same(f[route]["values"][()], values, route)


def test_the_command_writes_hdf5_only_to_a_file():
    for args in (["--format", "hdf5"], ["--format", "hdf5", "--output", "-"]):
        run = command(*args)
        assert run.returncode == 2 and run.stdout == ""
        assert run.stderr.count("\n") == 1
        if HDF5:
            assert "--output FILE" in run.stderr, run.stderr
        else:
            assert "--format hdf5 needs a build with HDF5" in run.stderr, run.stderr
    run = command("--format", "hdf5", "--sweep-nf", "16,32", "--route", "fft", "--output", os.devnull)
    assert run.returncode == 2 and run.stderr.count("\n") == 1


def band(x, y, t=1.0, t1=-0.3, t2=0.15):
    return 2 * t * (math.cos(x) + math.cos(y)) + 4 * t1 * math.cos(x) * math.cos(y) + 2 * t2 * (
        math.cos(2 * x) + math.cos(2 * y))


def test_full_zone_is_the_sum_at_every_point_of_the_zone():
    kwargs = dict(lattice=8, temperature=0.2, hopping=(1.0, -0.3, 0.15), mu=0.2, frequencies=3)
    folded = bubble.chi0(q="all", routes=("direct", "dlr"), interaction=0.4, **kwargs)
    zone = [(2 * x / 8, 2 * y / 8) for x in range(8) for y in range(8)]
    direct = bubble.chi0(momentum=zone, routes="direct", **kwargs).values["direct"].reshape(8, 8, 3)
    for route, tolerance in (("direct", 1e-13), ("dlr", 1e-11)):
        full = folded.full_zone(route)
        assert full.shape == (8, 8, 3) and full.dtype == np.complex128
        assert np.max(np.abs(full - direct)) <= tolerance * np.max(np.abs(direct)), route
        # The folded grid is the result's own, bit for bit.
        same(full[:5, :5], folded.values[route], route)
    assert folded.full_zone().tobytes() == folded.full_zone("direct").tobytes()
    spin = folded.full_zone("dlr", channel="spin")
    same(spin[:5, :5], folded.spin["dlr"][0], "spin")
    assert spin[6, 3, 1] == spin[2, 5, 1] == spin[2, 3, 1]
    with pytest.raises(ValueError):
        folded.full_zone("fft")
    with pytest.raises(ValueError):
        folded.full_zone(channel="spin", interaction=3.0)
    with pytest.raises(ValueError, match="points"):
        bubble.chi0(lattice=8, q="path", frequencies=1).full_zone()


def test_the_path_in_radians_and_its_distance():
    result = bubble.chi0(lattice=16, q="path", frequencies=1, routes="direct")
    q = result.path_q
    np.testing.assert_array_equal(q, result.points * (2 * np.pi / 16))
    distance = result.path_distance
    assert distance.shape == (24,)
    assert distance[0] == 0 and np.all(np.diff(distance) > 0)
    np.testing.assert_allclose(distance[8], np.pi, rtol=1e-15)   # X = (pi, 0)
    np.testing.assert_allclose(distance[16], 2 * np.pi, rtol=1e-15)   # M = (pi, pi)
    np.testing.assert_allclose(distance[-1], 2 * np.pi + math.sqrt(2) * np.pi * (1 - 2 / 16), rtol=1e-14)
    steps = np.hypot(*np.diff(q, axis=0).T)
    np.testing.assert_allclose(np.diff(distance), steps, rtol=1e-13)
    for other in (bubble.chi0(lattice=8, q="all", frequencies=1), bubble.chi0(lattice=8, frequencies=1)):
        with pytest.raises(ValueError, match="path"):
            other.path_q
        with pytest.raises(ValueError, match="path"):
            other.path_distance


def test_to_xarray_has_the_momenta_the_frequencies_and_the_parameters():
    xarray = pytest.importorskip("xarray")
    result = bubble.chi0(lattice=8, q="all", frequencies=3, interaction=(0.5, 1.0))
    data = result.to_xarray()
    assert isinstance(data, xarray.Dataset)
    assert data["chi0"].dims == ("route", "qx", "qy", "nu")
    assert list(data["route"].values) == list(result.values)
    np.testing.assert_array_equal(data["qx"].values, np.arange(5) * 2 * np.pi / 8)
    np.testing.assert_array_equal(data["nu"].values, result.nu)
    same(data["chi0"].sel(route="dlr").values, result.values["dlr"], "chi0")
    same(data["spin"].sel(route="direct", interaction=1.0).values, result.spin["direct"][1], "spin")
    for name, value in result.parameters.items():
        assert data.attrs[name] == value, name
    assert data.attrs["error_bound_dlr"] == result.error_bounds["dlr"]
    path = bubble.chi0(lattice=8, q="path", frequencies=2, routes="direct").to_xarray()
    assert path["chi0"].dims == ("route", "q", "nu")
    np.testing.assert_array_equal(path["distance"].values,
                                  bubble.chi0(lattice=8, q="path", frequencies=1, routes="direct").path_distance)
    real = bubble.chi0(lattice=8, momentum=(0.5, 0.25), routes="direct", real_frequencies=(0, 1, 3),
                       broadening=0.1).to_xarray()
    assert real["chi0"].dims == ("route", "q", "w")
    np.testing.assert_array_equal(real["qx"].values, [0.5 * np.pi])


def test_to_xarray_without_xarray_says_what_to_install():
    script = textwrap.dedent("""
        import sys
        sys.modules["xarray"] = None
        import bubble
        try:
            bubble.chi0(lattice=4, frequencies=1).to_xarray()
        except ImportError as error:
            print(error)
    """)
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert "to_xarray needs xarray" in run.stdout and "python3-xarray" in run.stdout, run.stdout
