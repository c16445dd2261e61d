#include "lattice/tight_binding.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <stdexcept>

#include "lattice/model.h"

namespace bubble::detail {

namespace {

std::string lattice_vector_text(const std::array<int, 3>& r)
{
    return "(" + std::to_string(r[0]) + ", " + std::to_string(r[1]) + ", " + std::to_string(r[2]) + ")";
}

// The shortest text that reads back as the same double.
std::string double_text(double value)
{
    char buffer[32];
    const std::to_chars_result end = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, end.ptr);
}

std::string complex_text(const Complex& z)
{
    return "(" + double_text(z.real()) + ", " + double_text(z.imag()) + ")";
}

std::string orbitals_text(int a, int b)
{
    return "orbitals " + std::to_string(a) + ", " + std::to_string(b) + " (0-based)";
}

double modulus(const Complex& z)
{
    return std::hypot(z.real(), z.imag());
}

// The Hermitian mean of one part, u + (v - u)/2: u itself when the pair is
// already exact, and no overflow for any pair that passed the tolerance
// (v - u is then small), where (u + v)/2 would overflow near the largest
// doubles.
double mean(double u, double v)
{
    return u == v ? u : u + (v - u) * 0.5;
}

// H_ab(R) := (H_ab(R) + conj(H_ba(-R)))/2 and H_ba(-R) := conj(H_ab(R)); a
// pair that is already Hermitian keeps its bits (a zero imaginary part its
// sign, which the conjugate would flip).
void make_pair_hermitian(Complex& h_ab_r, Complex& h_ba_minus_r)
{
    const Complex target = std::conj(h_ba_minus_r);
    if (h_ab_r == target) {
        return;
    }
    h_ab_r = Complex(mean(h_ab_r.real(), target.real()), mean(h_ab_r.imag(), target.imag()));
    h_ba_minus_r = std::conj(h_ab_r);
}

std::size_t at(int a, int b, int n)
{
    return static_cast<std::size_t>(a) * static_cast<std::size_t>(n) + static_cast<std::size_t>(b);
}

}  // namespace

void check_tight_binding(TightBinding& model)
{
    const int n = model.orbitals;
    if (n < 1) {
        throw std::invalid_argument("the model needs at least one orbital, got " + std::to_string(n));
    }
    const std::size_t entries = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);

    std::map<std::array<int, 3>, std::size_t> index_of;
    double largest = 0.0;
    for (std::size_t i = 0; i < model.blocks.size(); ++i) {
        const HoppingBlock& block = model.blocks[i];
        const std::string where = "R = " + lattice_vector_text(block.r);
        if (block.h.size() != entries) {
            throw std::invalid_argument("the block of " + where + " has " + std::to_string(block.h.size()) +
                                        " entries, not orbitals^2 = " + std::to_string(entries));
        }
        if (!index_of.emplace(block.r, i).second) {
            throw std::invalid_argument("the model has two blocks for " + where);
        }
        for (int a = 0; a < n; ++a) {
            for (int b = 0; b < n; ++b) {
                const Complex h = block.h[at(a, b, n)];
                if (!std::isfinite(h.real()) || !std::isfinite(h.imag())) {
                    throw std::invalid_argument("the model has a non-finite hopping at " + where + ", " +
                                                orbitals_text(a, b) + ": " + complex_text(h));
                }
                largest = std::fmax(largest, modulus(h));
            }
        }
    }

    // Every block against its partner, in the order of the blocks: the first
    // offence named is the first block's.  Nothing changes until all pass.
    std::vector<std::size_t> partner(model.blocks.size());
    const double tolerance = hermitian_tolerance * largest;
    for (std::size_t i = 0; i < model.blocks.size(); ++i) {
        const HoppingBlock& block = model.blocks[i];
        const std::array<int, 3> minus_r{-block.r[0], -block.r[1], -block.r[2]};
        const auto found = index_of.find(minus_r);
        if (found == index_of.end()) {
            throw std::invalid_argument("the model has no block for R = " + lattice_vector_text(minus_r) +
                                        ", the partner of R = " + lattice_vector_text(block.r));
        }
        partner[i] = found->second;
        const HoppingBlock& other = model.blocks[partner[i]];
        for (int a = 0; a < n; ++a) {
            for (int b = 0; b < n; ++b) {
                const Complex h_ab = block.h[at(a, b, n)];
                const Complex h_ba_conj = std::conj(other.h[at(b, a, n)]);
                const double difference = modulus(h_ab - h_ba_conj);
                if (difference > tolerance) {
                    throw std::invalid_argument(
                        "the model is not Hermitian: H(-R) differs from H(R)^dagger at R = " +
                        lattice_vector_text(block.r) + ", " + orbitals_text(a, b) + ": H_ab(R) = " +
                        complex_text(h_ab) + ", conj H_ba(-R) = " + complex_text(h_ba_conj) +
                        ", a difference of " + double_text(difference / largest) + " of max |H|, above " +
                        double_text(hermitian_tolerance));
                }
            }
        }
    }

    // Each pair once, from the block that comes first; R = 0 is its own
    // partner, its upper triangle the first of each pair, its diagonal made
    // real (the mean of H_aa and its conjugate).
    for (std::size_t i = 0; i < model.blocks.size(); ++i) {
        if (partner[i] < i) {
            continue;
        }
        HoppingBlock& block = model.blocks[i];
        HoppingBlock& other = model.blocks[partner[i]];
        for (int a = 0; a < n; ++a) {
            if (partner[i] == i) {
                Complex& diagonal = block.h[at(a, a, n)];
                if (diagonal.imag() != 0.0) {
                    diagonal = Complex(diagonal.real(), 0.0);
                }
            }
            for (int b = partner[i] == i ? a + 1 : 0; b < n; ++b) {
                make_pair_hermitian(block.h[at(a, b, n)], other.h[at(b, a, n)]);
            }
        }
    }
}

int model_dimension(const TightBinding& model)
{
    int dimension = 1;
    for (const HoppingBlock& block : model.blocks) {
        for (int axis = 0; axis < 3; ++axis) {
            if (block.r[static_cast<std::size_t>(axis)] != 0 && axis + 1 > dimension) {
                dimension = axis + 1;
            }
        }
    }
    return dimension;
}

std::vector<Complex> axis_phases(int size)
{
    if (size < 1) {
        throw std::invalid_argument("a mesh axis needs at least one point, got " + std::to_string(size));
    }
    std::vector<Complex> phases(static_cast<std::size_t>(size));
    phases[0] = Complex(1.0, 0.0);
    // The first half from the angles, the quarter turns exact; the second half
    // the mirror image, so that phase[L - j] = conj(phase[j]) to the bit.  The
    // half turn, its own mirror, is -1 with a positive zero.
    if (size % 2 == 0) {
        phases[static_cast<std::size_t>(size / 2)] = Complex(-1.0, 0.0);
    }
    for (int j = 1; 2 * j < size; ++j) {
        Complex phase;
        if (4 * j == size) {
            phase = Complex(0.0, 1.0);
        } else {
            const double angle = (2.0 * pi * j) / size;
            phase = Complex(std::cos(angle), std::sin(angle));
        }
        phases[static_cast<std::size_t>(j)] = phase;
        phases[static_cast<std::size_t>(size - j)] = std::conj(phase);
    }
    return phases;
}

namespace {

// (i R) mod L in 0 .. L-1 for every int i and R: the product of two ints fits
// in 64 bits, and the remainder is moved up from the negative side.
std::size_t phase_index(int i, int r, std::size_t size)
{
    const std::int64_t length = static_cast<std::int64_t>(size);
    const std::int64_t product = static_cast<std::int64_t>(i) * static_cast<std::int64_t>(r);
    return static_cast<std::size_t>(((product % length) + length) % length);
}

}  // namespace

void bloch_hamiltonian(const TightBinding& model, const std::vector<Complex>& phases1,
                       const std::vector<Complex>& phases2, const std::vector<Complex>& phases3, int i1, int i2,
                       int i3, Complex* h)
{
    if (model.orbitals < 1 || phases1.empty() || phases2.empty() || phases3.empty()) {
        throw std::invalid_argument("bloch_hamiltonian: a model without orbitals or an empty phase table");
    }
    const std::size_t entries = static_cast<std::size_t>(model.orbitals) * static_cast<std::size_t>(model.orbitals);
    for (std::size_t e = 0; e < entries; ++e) {
        h[e] = Complex(0.0, 0.0);
    }
    for (const HoppingBlock& block : model.blocks) {
        const Complex phase = phases1[phase_index(i1, block.r[0], phases1.size())] *
                              phases2[phase_index(i2, block.r[1], phases2.size())] *
                              phases3[phase_index(i3, block.r[2], phases3.size())];
        for (std::size_t e = 0; e < entries; ++e) {
            h[e] += block.h[e] * phase;
        }
    }
}

}  // namespace bubble::detail
