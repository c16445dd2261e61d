"""The RPA of a model from Python: the responses against the bubble they come
from, the leading modes against the one-band search, and the refusals."""

import numpy as np
import pytest

import bubble


def test_one_orbital_responses_are_the_scalar_forms_and_own_their_arrays():
    chi0 = bubble.chi0(mesh=(8, 8), hopping=(1.0, -0.2), mu=0.1, temperature=0.3, orbitals="all", q="all",
                       frequencies=3, routes=("direct",))
    out = bubble.rpa(chi0, kanamori=1.5)
    x = chi0.values["direct"]
    spin = out["spin"]["direct"]
    assert spin.shape == x.shape == (8, 8, 1, 3, 1, 1, 1, 1)
    np.testing.assert_allclose(spin, x / (1 - 1.5 * x), rtol=1e-14)
    np.testing.assert_allclose(out["charge"]["direct"], x / (1 + 1.5 * x), rtol=1e-14)
    np.testing.assert_array_equal(out["spin_trace"]["direct"], spin[..., 0, 0, 0, 0])
    # The arrays are views of storage the result owns: nothing dangles when
    # the dict that held them goes.
    kept = out["spin"]["direct"]
    del out
    assert np.isfinite(kept).all()


def test_two_orbital_traces_sum_the_diagonal_pairs():
    hoppings = {(0, 0): [[0.2, 0.1], [0.1, -0.2]], (1, 0): [[-1, 0.1], [0.05, -0.6]],
                (-1, 0): [[-1, 0.05], [0.1, -0.6]], (0, 1): [[-1, 0], [0, -0.6]], (0, -1): [[-1, 0], [0, -0.6]]}
    model = bubble.TightBinding(hoppings)
    chi0 = bubble.chi0(model=model, mesh=(6, 6), temperature=0.4, mu=0.0, orbitals="all", q=[(0, 0), (3, 3)],
                       frequencies=2, routes=("direct",))
    out = bubble.rpa(chi0, kanamori=(1.2, 0.2))
    spin = out["spin"]["direct"]
    trace = sum(spin[..., a, a, c, c] for a in range(2) for c in range(2))
    np.testing.assert_allclose(out["spin_trace"]["direct"], trace, rtol=1e-13)
    # U' = U - 2J and J' = J: U^s_aa,aa = U
    assert out["vertex_spin"][0, 0] == 1.2


def test_model_instability_is_the_band_search_for_one_orbital():
    band = bubble.leading_instability(lattice=16, hopping=(1.0, -0.25), density=0.9, temperature=0.2,
                                      interaction=2.2, temperature_range=(0.05, 1.0))
    model = bubble.leading_instability(mesh=(16, 16), hopping=(1.0, -0.25), density=0.9, temperature=0.2,
                                       kanamori=2.2, temperature_range=(0.05, 1.0))
    spin = model["at_temperature"]["spin"]
    assert spin["q"][:2] == band["at_temperature"]["q"]
    assert spin["eigenvalue"] == pytest.approx(2.2 * band["at_temperature"]["chi0_max"], rel=1e-13)
    assert spin["mode"].shape == (1, 1)
    assert len(model["crossings"]) == len(band["crossings"])
    for ours, theirs in zip(model["crossings"], band["crossings"]):
        assert ours["temperature"] == pytest.approx(theirs["temperature"], rel=2e-10)


@pytest.mark.parametrize("arguments, error, says", [
    (dict(kanamori=None, vertex=None), ValueError, "one interaction"),
    (dict(kanamori=(1.0, 2.0, 3.0)), ValueError, "U[,J] or U,U',J,J'"),
    (dict(kanamori="2"), TypeError, "kanamori"),
    (dict(vertex="/nonexistent/vertex.dat"), ValueError, "cannot be read"),
])
def test_bad_interactions_are_refused(arguments, error, says):
    chi0 = bubble.chi0(mesh=(4, 4), hopping=(1.0,), orbitals="all", frequencies=1, routes=("direct",))
    with pytest.raises(error, match=None) as caught:
        bubble.rpa(chi0, **arguments)
    assert says in str(caught.value)


def test_rpa_needs_every_quadruple():
    chi0 = bubble.chi0(mesh=(4, 4), hopping=(1.0,), frequencies=1, routes=("direct",))
    with pytest.raises(ValueError, match="every quadruple"):
        bubble.rpa(chi0, kanamori=1.0)


def test_eliashberg_finds_d_wave_near_the_spin_instability_and_owns_its_gaps():
    found = bubble.eliashberg(mesh=(24, 24), hopping=(-1.0,), density=0.9, temperature=0.06, kanamori=1.8,
                              eigenvalues=2)
    assert 0.9 < found["spin_eigenvalue"] < 1.0
    assert found["symmetry"][0] == "d_x2-y2"
    assert found["eigenvalues"][0] >= found["eigenvalues"][1]
    gaps = found["gaps"]
    assert gaps.shape == (2, 24, 24, 1, 1, 1)
    gap = gaps[0, :, :, 0, 0, 0]
    # d_x2-y2: odd under the exchange of kx and ky, even under k -> -k
    np.testing.assert_allclose(gap, -gap.T, atol=1e-12)
    np.testing.assert_allclose(gap, np.roll(gap[::-1, ::-1], 1, axis=(0, 1)), atol=1e-12)
    assert np.sum(np.abs(gaps[0]) ** 2) == pytest.approx(1.0, rel=1e-12)


@pytest.mark.parametrize("arguments, says", [
    (dict(kanamori=6.0), "the spin channel's eigenvalue"),
    (dict(kanamori=1.0, eigenvalues=500), "eigenvalues accepts a count from 1 to the channel's dimension"),
    (dict(kanamori=1.0, channel="d-wave"), "'singlet' or 'triplet'"),
])
def test_eliashberg_refusals(arguments, says):
    with pytest.raises(ValueError) as caught:
        bubble.eliashberg(mesh=(8, 8), hopping=(-1.0,), density=0.9, temperature=0.05, **arguments)
    assert says in str(caught.value)


def test_vector_orbitals_name_the_two_orbital_gaps():
    import os
    model = bubble.TightBinding.from_file(os.path.join(os.path.dirname(__file__), "..", "..", "docs", "examples",
                                                       "two_orbitals_hr.dat"))
    common = dict(model=model, mesh=(16, 16), mu=1.45, temperature=0.05, kanamori=(2.6, 0.65), eigenvalues=2)
    turned = bubble.eliashberg(orbital_symmetry="vector", **common)
    fixed = bubble.eliashberg(**common)
    np.testing.assert_array_equal(turned["eigenvalues"], fixed["eigenvalues"])
    # Each gap lies in one representation once the orbitals turn with the group.
    for weights in turned["irreps"]:
        assert max(weights.values()) == pytest.approx(1.0, abs=1e-10)
    with pytest.raises(ValueError, match="2 orbitals on a square mesh"):
        bubble.eliashberg(mesh=(8, 8), hopping=(-1.0,), density=0.9, temperature=0.05, kanamori=1.0,
                          orbital_symmetry="vector")
