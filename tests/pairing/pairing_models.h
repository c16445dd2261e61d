// The models of the pairing tests: bands on a mesh, the one-band
// spin-fluctuation kernel from the exact static bubble, a random Hermitian
// kernel, and the gap equation's dense matrix built from its formula.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "lattice/mesh_bands.h"
#include "lattice/tight_binding.h"
#include "linalg/hermitian.h"
#include "routes/orbital_bubble.h"

namespace pairing_models {

using bubble::detail::Complex;
using bubble::detail::MeshBands;
using bubble::detail::MeshSizes;

// Sets up small pairing problems and solves them the slow, explicit way, so that a solver's
// answers can be held against them. The band builders fill energies and eigenvectors on an l x l x
// 1 mesh, a kernel comes either from the one-band bubble or from seeded random numbers, and
// dense_reference takes bands and kernel together and diagonalises the whole channel. The arrays
// share one row-major layout, mesh point first and orbital or pair indices after it. Nothing is
// kept between calls, so equal arguments, the seed included, describe the same problem.
constexpr double two_pi = 6.283185307179586;

// eps(k) = -2 t (cos k1 + cos k2) - 4 t' cos k1 cos k2, k = 2 pi i / L.
inline MeshBands square_band(int l, double t, double t_prime)
{
    MeshBands bands;
    bands.orbitals = 1;
    bands.sizes = {l, l, 1};
    const std::size_t points = bubble::detail::mesh_points(bands.sizes);
    bands.energies.resize(points);
    // With one orbital the eigenvector matrix at each k is 1 x 1, so the number 1 is a valid
    // choice everywhere.
    bands.vectors.assign(points, Complex(1.0, 0.0));
    for (int i1 = 0; i1 < l; ++i1) {
        for (int i2 = 0; i2 < l; ++i2) {
            const double c1 = std::cos(two_pi * i1 / l);
            const double c2 = std::cos(two_pi * i2 / l);
            // The flat index must follow the mesh functions' point order, since energies are later
            // looked up through mesh_sum and mesh_negative. For l = 6, (i1, i2) = (2, 3) is point
            // 15. At k = 0 with t = 1 and t' = -0.2 the energy is -4 + 0.8 = -3.2.
            bands.energies[static_cast<std::size_t>(i1 * l + i2)] = -2.0 * t * (c1 + c2) - 4.0 * t_prime * c1 * c2;
        }
    }
    return bands;
}

// Two orbitals on the square lattice with a complex, momentum-dependent
// hybridisation, so that U(k) is complex and differs from U(-k).
inline MeshBands two_orbital_bands(int l)
{
    using bubble::detail::HoppingBlock;
    bubble::detail::TightBinding model;
    model.orbitals = 2;
    const auto block = [](int r1, int r2, Complex h00, Complex h01, Complex h10, Complex h11) {
        return HoppingBlock{{r1, r2, 0}, {h00, h01, h10, h11}};
    };
    // Each hop r needs a partner at -r holding the conjugate transpose, or H(k) is not Hermitian:
    // h01 = 0.2 + 0.15i at (1, 0) demands h10 = 0.2 - 0.15i at (-1, 0). Change both blocks of a
    // pair together.
    model.blocks.push_back(block(0, 0, 0.1, Complex(0.3, 0.0), Complex(0.3, 0.0), -0.2));
    model.blocks.push_back(block(1, 0, -1.0, Complex(0.2, 0.15), Complex(-0.1, 0.05), -0.6));
    model.blocks.push_back(block(-1, 0, -1.0, Complex(-0.1, -0.05), Complex(0.2, -0.15), -0.6));
    model.blocks.push_back(block(0, 1, -0.8, Complex(0.0, 0.25), Complex(0.1, 0.0), -0.7));
    model.blocks.push_back(block(0, -1, -0.8, Complex(0.1, 0.0), Complex(0.0, -0.25), -0.7));
    bubble::detail::check_tight_binding(model);
    MeshBands bands;
    bands.orbitals = 2;
    bands.sizes = {l, l, 1};
    const std::size_t points = bubble::detail::mesh_points(bands.sizes);
    // Two energies and a 2 x 2 eigenvector matrix per point; dense_reference reads the latter as
    // [k][orbital][band].
    bands.energies.resize(points * 2);
    bands.vectors.resize(points * 4);
    std::vector<Complex> work(bubble::detail::mesh_bands_work(2));
    // The range covers the whole mesh in one call, so a single work buffer is enough.
    bubble::detail::fill_mesh_bands(model, bubble::detail::mesh_phases(bands.sizes),
                                    bubble::detail::IndexRange{0, static_cast<int>(points)}, bands, work.data());
    return bands;
}

// chi0(q) = (1/N) sum_k static_weight(beta, e(k+q), e(k)), one band.
inline std::vector<double> static_bubble(const MeshBands& bands, double beta, double mu)
{
    const std::size_t points = bubble::detail::mesh_points(bands.sizes);
    std::vector<double> chi0_q(points, 0.0);
    for (std::size_t q = 0; q < points; ++q) {
        double sum = 0.0;
        for (std::size_t k = 0; k < points; ++k) {
            const std::size_t kq = bubble::detail::mesh_sum(bands.sizes, k, q);
            // At q = 0 both energies are the same number for every k, so the weight is also needed
            // at equal arguments, where a plain difference quotient would be 0/0.
            sum += bubble::detail::static_weight(beta, bands.energies[kq] - mu, bands.energies[k] - mu);
        }
        chi0_q[q] = sum / static_cast<double>(points);
    }
    return chi0_q;
}

// The one-band spin-fluctuation kernels with chi_s = chi0/(1 - U chi0),
// chi_c = chi0/(1 + U chi0): singlet U + 1.5 U^2 chi_s - 0.5 U^2 chi_c,
// triplet -0.5 U^2 chi_s - 0.5 U^2 chi_c.
struct SpinFluctuationKernels {
    std::vector<Complex> singlet;
    std::vector<Complex> triplet;
};

// u times the largest chi0 must stay below 1, or the spin denominator reaches zero or turns
// negative. For chi0 = 0.25 and u = 2, spin is 0.5 and charge 1/6, which gives singlet 2 + 3 - 1/3
// = 4.667 and triplet -1 - 1/3 = -1.333.
inline SpinFluctuationKernels spin_fluctuation_kernels(const std::vector<double>& chi0_q, double u)
{
    SpinFluctuationKernels kernels;
    for (const double chi0 : chi0_q) {
        const double spin = chi0 / (1.0 - u * chi0);
        const double charge = chi0 / (1.0 + u * chi0);
        kernels.singlet.emplace_back(u + 1.5 * u * u * spin - 0.5 * u * u * charge, 0.0);
        kernels.triplet.emplace_back(-0.5 * u * u * spin - 0.5 * u * u * charge, 0.0);
    }
    return kernels;
}

// The list must not be empty, because the first element is read before the loop.
inline double largest(const std::vector<double>& values)
{
    double top = values[0];
    for (const double v : values) {
        top = v > top ? v : top;
    }
    return top;
}

// Advances the caller's state by a linear congruential step, whose unsigned overflow is the
// intended reduction modulo 2^64. The top 53 bits fit a double exactly, so the result lies in
// [-0.5, 0.5) and does not depend on a standard library's distributions.
inline double uniform(std::uint64_t& state)
{
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) * 0x1p-53 - 0.5;
}

// A random kernel made Hermitian, K_ab,cd(q) := (K_ab,cd(q) + conj(K_cd,ab(-q)))/2.
inline std::vector<Complex> random_hermitian_kernel(const MeshSizes& sizes, int n, std::uint64_t seed)
{
    const std::size_t points = bubble::detail::mesh_points(sizes);
    const std::size_t pairs = static_cast<std::size_t>(n * n);
    std::vector<Complex> raw(points * pairs * pairs);
    for (Complex& value : raw) {
        // The real part is drawn in its own statement because C++ leaves the evaluation order of
        // arguments open; two draws inside one call could swap the parts between compilers.
        const double re = uniform(seed);
        value = Complex(re, uniform(seed));
    }
    std::vector<Complex> kernel(raw.size());
    for (std::size_t q = 0; q < points; ++q) {
        const std::size_t mq = bubble::detail::mesh_negative(sizes, q);
        for (std::size_t ab = 0; ab < pairs; ++ab) {
            for (std::size_t cd = 0; cd < pairs; ++cd) {
                // Reads from raw and writes elsewhere, since averaging in place would overwrite
                // the partner entry before its turn. Entries 1 + 2i and 3 - 4i become 2 + 3i and 2
                // - 3i, exact conjugates.
                kernel[(q * pairs + ab) * pairs + cd] =
                    (raw[(q * pairs + ab) * pairs + cd] + std::conj(raw[(mq * pairs + cd) * pairs + ab])) * 0.5;
            }
        }
    }
    return kernel;
}

// The gap equation in the channel as a dense Hermitian matrix, straight from
// its formula: Pi(k) summed over the bands, S(k) = Pi(k)^{1/2} by
// hermitian_eigen (eigenvalues clamped at 0), A = -S V S with
// V_(k ab),(k' cd) = K_ab,cd(k - k')/N, restricted to the orthonormal basis
// of Delta_ab(k) = p Delta_ba(-k).  Vectors are indexed k n^2 + ab.
struct DenseReference {
    std::size_t dimension = 0;
    std::vector<double> eigenvalues;  // descending
    std::vector<Complex> leading_gap;  // -P V S y / lambda of the largest, [k n^2 + ab]
};

inline DenseReference dense_reference(const MeshBands& bands, double beta, double mu, const Complex* kernel,
                                      int parity)
{
    const int n = bands.orbitals;
    const MeshSizes& sizes = bands.sizes;
    const std::size_t points = bubble::detail::mesh_points(sizes);
    const std::size_t pairs = static_cast<std::size_t>(n * n);
    const std::size_t size = points * pairs;
    std::vector<Complex> root(points * pairs * pairs);  // [k][ab][cd]
    std::vector<Complex> pi(pairs * pairs);
    std::vector<double> w(pairs);
    std::vector<Complex> vec(pairs * pairs);
    std::vector<Complex> work(bubble::detail::hermitian_eigen_work(static_cast<int>(pairs)));
    for (std::size_t k = 0; k < points; ++k) {
        const std::size_t mk = bubble::detail::mesh_negative(sizes, k);
        // The vectors at -k are looked up rather than derived from those at k, because no relation
        // between U(k) and U(-k) is assumed.
        const Complex* u = bands.vectors.data() + k * pairs;
        const Complex* um = bands.vectors.data() + mk * pairs;
        for (int c = 0; c < n; ++c) {
            for (int d = 0; d < n; ++d) {
                for (int e = 0; e < n; ++e) {
                    for (int f = 0; f < n; ++f) {
                        Complex sum(0.0, 0.0);
                        for (int m1 = 0; m1 < n; ++m1) {
                            for (int n1 = 0; n1 < n; ++n1) {
                                const double a = bands.energies[k * n + m1] - mu;
                                const double b = bands.energies[mk * n + n1] - mu;
                                // Reversing the sign of one energy turns the bubble's
                                // particle-hole weight into the pair's, through f(-a) = 1 - f(a).
                                sum += u[c * n + m1] * std::conj(u[e * n + m1]) * um[d * n + n1] *
                                       std::conj(um[f * n + n1]) * bubble::detail::static_weight(beta, b, -a);
                            }
                        }
                        pi[(c * n + d) * pairs + e * n + f] = sum;
                    }
                }
            }
        }
        bubble::detail::hermitian_eigen(static_cast<int>(pairs), pi.data(), w.data(), vec.data(), work.data());
        for (std::size_t i = 0; i < pairs; ++i) {
            for (std::size_t j = 0; j < pairs; ++j) {
                Complex sum(0.0, 0.0);
                for (std::size_t l = 0; l < pairs; ++l) {
                    // Rounding can leave a vanishing eigenvalue slightly negative, and its square
                    // root would put NaN into the whole block.
                    sum += vec[i * pairs + l] * std::sqrt(w[l] > 0.0 ? w[l] : 0.0) * std::conj(vec[j * pairs + l]);
                }
                root[(k * pairs + i) * pairs + j] = sum;
            }
        }
    }
    // vs = V S, then a = -S vs.
    std::vector<Complex> v_full(size * size, Complex(0.0, 0.0));
    for (std::size_t k = 0; k < points; ++k) {
        for (std::size_t kp = 0; kp < points; ++kp) {
            // k - k' is formed as k + (-k'), so it wraps back onto the mesh.
            const std::size_t q = bubble::detail::mesh_sum(sizes, k, bubble::detail::mesh_negative(sizes, kp));
            for (std::size_t ab = 0; ab < pairs; ++ab) {
                for (std::size_t cd = 0; cd < pairs; ++cd) {
                    v_full[(k * pairs + ab) * size + kp * pairs + cd] =
                        kernel[(q * pairs + ab) * pairs + cd] / static_cast<double>(points);
                }
            }
        }
    }
    std::vector<Complex> vs(size * size, Complex(0.0, 0.0));
    for (std::size_t row = 0; row < size; ++row) {
        for (std::size_t kp = 0; kp < points; ++kp) {
            for (std::size_t cd = 0; cd < pairs; ++cd) {
                Complex sum(0.0, 0.0);
                for (std::size_t ef = 0; ef < pairs; ++ef) {
                    // S is diagonal in k, so only the pairs of block kp contribute. This costs
                    // size^2 times pairs operations instead of size^3.
                    sum += v_full[row * size + kp * pairs + ef] * root[(kp * pairs + ef) * pairs + cd];
                }
                vs[row * size + kp * pairs + cd] = sum;
            }
        }
    }
    std::vector<Complex> a(size * size);
    for (std::size_t k = 0; k < points; ++k) {
        for (std::size_t ab = 0; ab < pairs; ++ab) {
            for (std::size_t col = 0; col < size; ++col) {
                Complex sum(0.0, 0.0);
                for (std::size_t ef = 0; ef < pairs; ++ef) {
                    sum += root[(k * pairs + ab) * pairs + ef] * vs[(k * pairs + ef) * size + col];
                }
                // The minus sign makes an attractive, negative kernel give positive eigenvalues.
                // vs itself keeps its sign, as the gap below needs it again.
                a[(k * pairs + ab) * size + col] = -sum;
            }
        }
    }
    // The channel's basis: (e_I + p e_J)/sqrt(2) for I < J = (-k, ba), e_I for I = J (p = +1).
    std::vector<std::vector<std::pair<std::size_t, double>>> basis;
    for (std::size_t k = 0; k < points; ++k) {
        for (int x = 0; x < n; ++x) {
            for (int y = 0; y < n; ++y) {
                const std::size_t i = k * pairs + static_cast<std::size_t>(x * n + y);
                const std::size_t j =
                    bubble::detail::mesh_negative(sizes, k) * pairs + static_cast<std::size_t>(y * n + x);
                // Taking only i < j counts each exchange pair once. One orbital on a 6 x 6 mesh
                // has 36 indices, 4 of them their own partner, so there are 16 pairs: dimension 16
                // for odd parity and 20 for even.
                if (i < j) {
                    basis.push_back({{i, std::sqrt(0.5)}, {j, parity * std::sqrt(0.5)}});
                } else if (i == j && parity > 0) {
                    basis.push_back({{i, 1.0}});
                }
            }
        }
    }
    const std::size_t dim = basis.size();
    std::vector<Complex> channel(dim * dim);
    for (std::size_t r = 0; r < dim; ++r) {
        for (std::size_t c = 0; c < dim; ++c) {
            Complex sum(0.0, 0.0);
            for (const auto& [i, bi] : basis[r]) {
                for (const auto& [j, bj] : basis[c]) {
                    // Each basis vector has at most two entries, so an element of B^T A B needs at
                    // most four terms.
                    sum += bi * a[i * size + j] * bj;
                }
            }
            channel[r * dim + c] = sum;
        }
    }
    DenseReference reference;
    reference.dimension = dim;
    std::vector<double> values(dim);
    std::vector<Complex> vectors(dim * dim);
    std::vector<Complex> channel_work(bubble::detail::hermitian_eigen_work(static_cast<int>(dim)));
    bubble::detail::hermitian_eigen(static_cast<int>(dim), channel.data(), values.data(), vectors.data(),
                                    channel_work.data());
    // The eigenvalues arrive in ascending order and are reversed here. The eigenvectors are not,
    // so the leading one stays in the last column, dim - 1.
    reference.eigenvalues.assign(values.rbegin(), values.rend());
    // y = B s of the largest; Delta = -P V S y / lambda, with P V S y = B B^T vs y.
    std::vector<Complex> y(size, Complex(0.0, 0.0));
    for (std::size_t r = 0; r < dim; ++r) {
        for (const auto& [i, bi] : basis[r]) {
            y[i] += bi * vectors[r * dim + dim - 1];
        }
    }
    std::vector<Complex> gap(size, Complex(0.0, 0.0));
    for (std::size_t i = 0; i < size; ++i) {
        Complex sum(0.0, 0.0);
        for (std::size_t j = 0; j < size; ++j) {
            sum += vs[i * size + j] * y[j];
        }
        // The largest eigenvalue must be nonzero for this division.
        gap[i] = -sum / values[dim - 1];
    }
    reference.leading_gap.assign(size, Complex(0.0, 0.0));
    for (std::size_t r = 0; r < dim; ++r) {
        Complex c(0.0, 0.0);
        for (const auto& [i, bi] : basis[r]) {
            // A kernel that is only Hermitian need not respect the pair exchange, so V S y can
            // leave the channel. The coefficient c is completed before it is spread back over the
            // same basis vector, which gives the projection B B^T. The gap is left unnormalised.
            c += bi * gap[i];
        }
        for (const auto& [i, bi] : basis[r]) {
            reference.leading_gap[i] += bi * c;
        }
    }
    return reference;
}

}  // namespace pairing_models
