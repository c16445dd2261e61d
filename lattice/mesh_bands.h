// The bands of a tight-binding model on a mesh: H(k) = U(k) diag(eps(k)) U(k)^dagger
// at every mesh point, and the chemical potential of a filling.
//
// Mesh points are numbered k = (i1 L2 + i2) L3 + i3 for k = (i1/L1, i2/L2,
// i3/L3) in reduced coordinates, i3 fastest, as every mesh array of the
// project.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "lattice/model.h"
#include "lattice/tight_binding.h"

namespace bubble::detail {

using MeshSizes = std::array<int, 3>;

// L1 L2 L3.
std::size_t mesh_points(const MeshSizes& sizes);

// The point k + q of the mesh, components taken modulo the sizes, and -k.
std::size_t mesh_sum(const MeshSizes& sizes, std::size_t k, std::size_t q);
std::size_t mesh_negative(const MeshSizes& sizes, std::size_t k);

// energies[k n + nu] = eps_nu(k), ascending in nu, without the chemical
// potential; vectors[(k n + a) n + nu] = U_a,nu(k), the columns the unit
// eigenvectors.
struct MeshBands {
    int orbitals = 0;
    MeshSizes sizes{1, 1, 1};
    std::vector<double> energies;
    std::vector<Complex> vectors;
};

// Bytes of the bands of an n-orbital model on a mesh of `points` points.
std::size_t mesh_bands_bytes(int orbitals, std::size_t points);

// The phase tables of the three axes (lattice/tight_binding.h).
struct MeshPhases {
    std::vector<Complex> axis[3];
};
MeshPhases mesh_phases(const MeshSizes& sizes);

// Fills the bands at the mesh points k in `range` (bands.energies and
// bands.vectors already sized for the whole mesh): H(k) by
// bloch_hamiltonian, then hermitian_eigen.  work: n^2 + hermitian_eigen_work(n)
// complex values.  Returns false when an eigen-decomposition did not
// converge (a non-finite Hamiltonian), leaving that point's values unset.
bool fill_mesh_bands(const TightBinding& model, const MeshPhases& phases, IndexRange range, MeshBands& bands,
                     Complex* work);

// Complex values of fill_mesh_bands's work area for n orbitals.
std::size_t mesh_bands_work(int orbitals);

}  // namespace bubble::detail
