/*
 * Converts between flat mesh point numbers and per-axis indices, does modular momentum arithmetic
 * on them, and diagonalises the Bloch Hamiltonian point by point. The phase tables come from
 * mesh_phases and the scratch size from mesh_bands_work; fill_mesh_bands then writes energies and
 * eigenvectors into slices selected by k.
 */
#include "lattice/mesh_bands.h"

#include "linalg/hermitian.h"

namespace bubble::detail {

std::size_t mesh_points(const MeshSizes& sizes)
{
    // Each factor is widened before multiplying, so the product is not formed in int.
    return static_cast<std::size_t>(sizes[0]) * static_cast<std::size_t>(sizes[1]) *
           static_cast<std::size_t>(sizes[2]);
}

namespace {

struct MeshIndex {
    std::size_t i[3];
};

MeshIndex mesh_index(const MeshSizes& sizes, std::size_t k)
{
    const std::size_t l2 = static_cast<std::size_t>(sizes[1]);
    const std::size_t l3 = static_cast<std::size_t>(sizes[2]);
    // For sizes {2, 3, 4}, k = 18 gives (18/12, (18/4) % 3, 18 % 4) = (1, 1, 2). The first index
    // is not reduced, so k must lie below mesh_points.
    return MeshIndex{{k / (l2 * l3), (k / l3) % l2, k % l3}};
}

std::size_t mesh_position(const MeshSizes& sizes, const MeshIndex& index)
{
    return (index.i[0] * static_cast<std::size_t>(sizes[1]) + index.i[1]) * static_cast<std::size_t>(sizes[2]) +
           index.i[2];
}

}  // namespace

std::size_t mesh_sum(const MeshSizes& sizes, std::size_t k, std::size_t q)
{
    const MeshIndex a = mesh_index(sizes, k);
    const MeshIndex b = mesh_index(sizes, q);
    MeshIndex sum{};
    for (int axis = 0; axis < 3; ++axis) {
        // Wrapping each axis separately keeps a carry out of the next axis: 3 + 2 on size 4 gives
        // 1.
        sum.i[axis] = (a.i[axis] + b.i[axis]) % static_cast<std::size_t>(sizes[axis]);
    }
    return mesh_position(sizes, sum);
}

std::size_t mesh_negative(const MeshSizes& sizes, std::size_t k)
{
    const MeshIndex a = mesh_index(sizes, k);
    MeshIndex negative{};
    for (int axis = 0; axis < 3; ++axis) {
        const std::size_t size = static_cast<std::size_t>(sizes[axis]);
        // The outer remainder maps index 0 to 0 instead of size; on size 4, index 1 becomes 3.
        negative.i[axis] = (size - a.i[axis]) % size;
    }
    return mesh_position(sizes, negative);
}

std::size_t mesh_bands_bytes(int orbitals, std::size_t points)
{
    const std::size_t n = static_cast<std::size_t>(orbitals);
    return points * n * sizeof(double) + points * n * n * sizeof(Complex);
}

MeshPhases mesh_phases(const MeshSizes& sizes)
{
    MeshPhases phases;
    for (int axis = 0; axis < 3; ++axis) {
        phases.axis[axis] = axis_phases(sizes[axis]);
    }
    return phases;
}

std::size_t mesh_bands_work(int orbitals)
{
    const std::size_t n = static_cast<std::size_t>(orbitals);
    return n * n + hermitian_eigen_work(orbitals);
}

bool fill_mesh_bands(const TightBinding& model, const MeshPhases& phases, IndexRange range, MeshBands& bands,
                     Complex* work)
{
    const int n = model.orbitals;
    const std::size_t nn = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    Complex* h = work;
    // The first n^2 values hold H(k), the rest is the eigensolver's scratch. Both are reused at
    // each point, so concurrent ranges need separate work areas.
    Complex* eigen_work = work + nn;
    bool converged = true;
    for (int k = range.begin; k < range.end; ++k) {
        const MeshIndex index = mesh_index(bands.sizes, static_cast<std::size_t>(k));
        bloch_hamiltonian(model, phases.axis[0], phases.axis[1], phases.axis[2], static_cast<int>(index.i[0]),
                          static_cast<int>(index.i[1]), static_cast<int>(index.i[2]), h);
        const std::size_t at = static_cast<std::size_t>(k);
        // The solver call stands left of &&, so later points are still computed after one fails.
        converged = hermitian_eigen(n, h, bands.energies.data() + at * static_cast<std::size_t>(n),
                                    bands.vectors.data() + at * nn, eigen_work) &&
                    converged;
    }
    return converged;
}

}  // namespace bubble::detail
