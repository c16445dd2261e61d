// A tight-binding model: n orbitals in the unit cell of a Bravais lattice of
// dimension 1, 2 or 3, and hoppings H_ab(R) on integer lattice vectors R
// (per spin; the electrons are spin-degenerate).  Momenta are in reduced
// coordinates, k = (i1/L1, i2/L2, i3/L3) on an L1 x L2 x L3 mesh, and
//
//   H_ab(k) = sum_R H_ab(R) exp(2 pi i k.R),   k.R = k1 R1 + k2 R2 + k3 R3.
//
// The model is Hermitian, H(-R) = H(R)^dagger, so that H(k) is.
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

namespace bubble::detail {

using Complex = std::complex<double>;

// One lattice vector's block: h[a n + b] = H_ab(R), row-major n x n.
struct HoppingBlock {
    std::array<int, 3> r{0, 0, 0};
    std::vector<Complex> h;
};

struct TightBinding {
    int orbitals = 0;
    std::vector<HoppingBlock> blocks;
};

// The relative difference |H_ab(-R) - conj(H_ba(R))| / max |H| up to which a
// model counts as Hermitian: the rounding of the six decimals that hopping
// files carry.  check_tight_binding replaces such a pair by its Hermitian
// mean, so that H(k) is Hermitian to rounding.
constexpr double hermitian_tolerance = 1e-6;

// Throws std::invalid_argument, with a message that says what is wrong and
// where (the lattice vector, the orbitals, 0-based), for: fewer than one
// orbital; a block whose size is not n^2; a lattice vector given twice; a
// non-finite entry; a model that is not Hermitian within hermitian_tolerance
// (the first offending R and orbitals, and the block of -R when it is
// missing); a refused model is left as it was.  Otherwise makes each pair
// H(R), H(-R) exactly Hermitian in place, H(R) := (H(R) + H(-R)^dagger)/2 and
// H(-R) := H(R)^dagger (the diagonal of H(0) made real); a pair that already
// is keeps its bits.
void check_tight_binding(TightBinding& model);

// The dimension of the model: the highest axis along which some block has a
// non-zero R component, at least 1.
int model_dimension(const TightBinding& model);

// Reads a real-space Hamiltonian in the standard "_hr.dat" layout: a comment
// line; num_wann; nrpts; nrpts integer degeneracies, 15 a line; then for every
// R, num_wann^2 lines "R1 R2 R3 m n Re Im" with m, n from 1 to num_wann, each
// pair once, H_mn(R) = (Re + i Im) / degeneracy(R).  `name` is the file's name
// for the messages.  Throws std::invalid_argument "<name>, line <N>: expected
// <what>, got <text>" for the first line that does not fit (a count that is
// not a positive integer, a missing or extra field, an orbital out of range,
// a pair given twice in a block, a block that ends early, text after the
// last block), and the messages of check_tight_binding for the model read.
// Allocates as it reads, never by the counts of the header alone.
TightBinding parse_hr(std::istream& in, const std::string& name);

// parse_hr of a file; a file that cannot be opened is refused the same way
// ("<path>: cannot be read: <reason>").
TightBinding read_hr_file(const std::string& path);

// The phase factors of one mesh axis of size L, phase[j] = exp(2 pi i j/L) for
// j = 0 .. L-1, each from std::cos and std::sin of (2 pi j)/L (with the exact
// values 1, i, -1, -i at the quarter turns, so that the table is symmetric:
// phase[L - j] = conj(phase[j]) to the bit, the half turn -1 with +0).
// Throws std::invalid_argument for size < 1.
std::vector<Complex> axis_phases(int size);

// H(k) at the mesh point (i1, i2, i3), into h (row-major n x n): the blocks in
// their order, each with the phase phases1[(i1 R1) mod L1] phases2[...]
// phases3[...] (products in that order), summed entry by entry; L the size of
// each table, i and R any int.  The model is one that check_tight_binding
// accepted; a model without orbitals or an empty table is refused.
void bloch_hamiltonian(const TightBinding& model, const std::vector<Complex>& phases1,
                       const std::vector<Complex>& phases2, const std::vector<Complex>& phases3, int i1, int i2,
                       int i3, Complex* h);

}  // namespace bubble::detail
