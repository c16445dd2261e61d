#include "pairing/eliashberg.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <limits>
#include <string>
#include <vector>

#include "pairing/symmetry.h"
#include "tests/pairing/pairing_models.h"

namespace {

std::atomic<std::size_t> heap_in_use{0};
std::atomic<std::size_t> heap_peak{0};

}  // namespace

// Every allocation of the test program counted, for the memory test.
void* operator new(std::size_t size)
{
    void* block = std::malloc(size > 0 ? size : 1);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    const std::size_t now = heap_in_use.fetch_add(malloc_usable_size(block)) + malloc_usable_size(block);
    std::size_t peak = heap_peak.load();
    while (now > peak && !heap_peak.compare_exchange_weak(peak, now)) {
    }
    return block;
}

void operator delete(void* block) noexcept
{
    if (block != nullptr) {
        heap_in_use.fetch_sub(malloc_usable_size(block));
        std::free(block);
    }
}

void operator delete(void* block, std::size_t) noexcept
{
    operator delete(block);
}

namespace {

using bubble::detail::channel_dimension;
using bubble::detail::Complex;
using bubble::detail::even_parity;
using bubble::detail::GapEquation;
using bubble::detail::MeshBands;
using bubble::detail::odd_parity;
using bubble::detail::PairingOptions;
using bubble::detail::PairingRefused;
using bubble::detail::PairingResult;
using bubble::detail::solve_gap_equation;

// |<a, b>| / (||a|| ||b||).
double overlap(const std::vector<Complex>& a, const Complex* b)
{
    Complex inner(0.0, 0.0);
    double na = 0.0;
    double nb = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        inner += std::conj(a[i]) * b[i];
        na += std::norm(a[i]);
        nb += std::norm(b[i]);
    }
    return std::abs(inner) / std::sqrt(na * nb);
}

// The solver against the dense matrix of the equation built from its formula
// on a 6 x 6 mesh, one band (the spin-fluctuation kernel) and two orbitals (a
// random Hermitian kernel), both parities, on the Krylov path (krylov below
// the channel's dimension) and on the dense path (default sizes with the
// one-band channel of 16 or 20).  Eigenvalues agree to the residual
// tolerance: 1e-10 of |lambda|_max bounds the error of each, 1e-9 leaves the
// rounding of the two dense constructions room.
TEST(GapEquation, MatchesTheDenseMatrixOfTheFormula)
{
    const double beta = 4.0;
    const double mu = -0.3;
    const MeshBands one = pairing_models::square_band(6, 1.0, -0.2);
    const MeshBands two = pairing_models::two_orbital_bands(6);
    const auto kernels = pairing_models::spin_fluctuation_kernels(
        pairing_models::static_bubble(one, beta, mu), 2.0);
    const std::vector<Complex> random = pairing_models::random_hermitian_kernel(two.sizes, 2, 7);
    struct Case {
        const MeshBands* bands;
        const std::vector<Complex>* kernel;
        int parity;
        int count;
        int block;
        int krylov;
    };
    const Case cases[] = {
        {&one, &kernels.singlet, even_parity, 3, 1, 8},  {&one, &kernels.singlet, even_parity, 4, 0, 0},
        {&one, &kernels.triplet, odd_parity, 3, 2, 9},   {&one, &kernels.triplet, odd_parity, 4, 0, 0},
        {&two, &random, even_parity, 4, 0, 0},          {&two, &random, odd_parity, 4, 0, 0},
        {&two, &random, even_parity, 2, 1, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("orbitals " + std::to_string(c.bands->orbitals) + ", parity " + std::to_string(c.parity) +
                     ", krylov " + std::to_string(c.krylov));
        PairingOptions options;
        options.parity = c.parity;
        options.count = c.count;
        options.block = c.block;
        options.krylov = c.krylov;
        const PairingResult result = solve_gap_equation(*c.bands, beta, mu, c.kernel->data(), options);
        const pairing_models::DenseReference reference =
            pairing_models::dense_reference(*c.bands, beta, mu, c.kernel->data(), c.parity);
        ASSERT_EQ(result.dimension, reference.dimension);
        EXPECT_TRUE(result.converged);
        for (std::size_t i = 0; i < static_cast<std::size_t>(c.count); ++i) {
            EXPECT_NEAR(result.eigenvalues[i], reference.eigenvalues[i], 1e-9 * result.scale);
            EXPECT_LE(result.residuals[i], options.tolerance);
        }
        // A simple leading eigenvalue has one gap up to its phase.
        if (reference.eigenvalues[0] - reference.eigenvalues[1] > 1e-3 * result.scale) {
            EXPECT_NEAR(overlap(reference.leading_gap, result.gaps.data()), 1.0, 1e-8);
        }
    }
}

// The result's bits do not depend on the thread count, nor on the solves
// made before.
TEST(GapEquation, SameBitsOnEveryThreadCount)
{
    const MeshBands bands = pairing_models::two_orbital_bands(8);
    const std::vector<Complex> kernel = pairing_models::random_hermitian_kernel(bands.sizes, 2, 11);
    PairingOptions options;
    options.count = 3;
    GapEquation equation(bands, 5.0, 0.1, kernel.data(), options);
    const PairingResult one = equation.solve();
    const PairingResult again = equation.solve();
    EXPECT_EQ(std::memcmp(one.gaps.data(), again.gaps.data(), one.gaps.size() * sizeof(Complex)), 0);
    for (const int threads : {2, 3, 7}) {
        options.threads = threads;
        const PairingResult many = solve_gap_equation(bands, 5.0, 0.1, kernel.data(), options);
        EXPECT_EQ(std::memcmp(one.eigenvalues.data(), many.eigenvalues.data(), 3 * sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(one.gaps.data(), many.gaps.data(), one.gaps.size() * sizeof(Complex)), 0);
        EXPECT_EQ(one.applications, many.applications);
    }
}

// Near half filling, U chi0(Q) = 0.97: the leading singlet gap is
// d_x2-y2 (B1) and the leading triplet eigenvalue, with the triplet kernel
// -U^2 (chi_s + chi_c)/2, lies below it.
TEST(GapEquation, HubbardNearTheSpinInstabilityPairsInDx2y2)
{
    const double beta = 20.0;
    const double mu = -0.4;
    const MeshBands bands = pairing_models::square_band(32, 1.0, -0.15);
    const std::vector<double> chi0_q = pairing_models::static_bubble(bands, beta, mu);
    const double u = 0.97 / pairing_models::largest(chi0_q);
    const auto kernels = pairing_models::spin_fluctuation_kernels(chi0_q, u);
    PairingOptions options;
    options.count = 2;
    const PairingResult singlet = solve_gap_equation(bands, beta, mu, kernels.singlet.data(), options);
    options.parity = odd_parity;
    const PairingResult triplet = solve_gap_equation(bands, beta, mu, kernels.triplet.data(), options);
    ASSERT_TRUE(singlet.converged);
    ASSERT_TRUE(triplet.converged);
    const auto symmetry = bubble::detail::classify_gap(bands.sizes, 1, singlet.gaps.data());
    EXPECT_EQ(symmetry.irreps[symmetry.leading].name, "B1");
    EXPECT_GT(symmetry.irreps[symmetry.leading].weight, 0.99);
    EXPECT_EQ(symmetry.label, "d_x2-y2");
    EXPECT_GT(singlet.eigenvalues[0], 0.0);
    EXPECT_LT(triplet.eigenvalues[0], singlet.eigenvalues[0]);
}

// A local part that is even under the exchange of the pair's orbitals,
// K0_ab,cd = K0_ab,dc = K0_ba,cd, does not act on an odd-parity gap (its
// k-sum is odd in the orbitals): the triplet eigenvalues stay.  The control:
// an attractive K0 (negative definite on the even pairs) raises the leading
// singlet eigenvalue, the s-wave's.
TEST(GapEquation, OddParityDoesNotSeeALocalKernel)
{
    struct Case {
        MeshBands bands;
        std::vector<Complex> kernel;
    };
    std::vector<Case> cases;
    {
        const MeshBands one = pairing_models::square_band(8, 1.0, -0.2);
        const auto kernels =
            pairing_models::spin_fluctuation_kernels(pairing_models::static_bubble(one, 5.0, -0.3), 1.5);
        cases.push_back({one, kernels.singlet});
    }
    {
        const MeshBands two = pairing_models::two_orbital_bands(8);
        cases.push_back({two, pairing_models::random_hermitian_kernel(two.sizes, 2, 5)});
    }
    for (const Case& c : cases) {
        const int n = c.bands.orbitals;
        const std::size_t pairs = static_cast<std::size_t>(n * n);
        // K0 = (1 + X) M (1 + X) / 4, M = -8 (B B^dagger + 1), X the swap (ab) -> (ba).
        std::vector<Complex> b(pairs * pairs);
        std::uint64_t seed = 3;
        for (Complex& entry : b) {
            const double re = pairing_models::uniform(seed);
            entry = Complex(re, pairing_models::uniform(seed));
        }
        std::vector<Complex> m(pairs * pairs);
        for (std::size_t i = 0; i < pairs; ++i) {
            for (std::size_t j = 0; j < pairs; ++j) {
                Complex sum(i == j ? 1.0 : 0.0, 0.0);
                for (std::size_t l = 0; l < pairs; ++l) {
                    sum += b[i * pairs + l] * std::conj(b[j * pairs + l]);
                }
                m[i * pairs + j] = -8.0 * sum;
            }
        }
        const auto swap = [n](std::size_t ab) { return (ab % n) * n + ab / n; };
        std::vector<Complex> local(pairs * pairs);
        for (std::size_t i = 0; i < pairs; ++i) {
            for (std::size_t j = 0; j < pairs; ++j) {
                local[i * pairs + j] = (m[i * pairs + j] + m[swap(i) * pairs + j] + m[i * pairs + swap(j)] +
                                        m[swap(i) * pairs + swap(j)]) *
                                       0.25;
            }
        }
        std::vector<Complex> shifted = c.kernel;
        for (std::size_t x = 0; x < shifted.size(); ++x) {
            shifted[x] += local[x % (pairs * pairs)];
        }
        for (const int parity : {odd_parity, even_parity}) {
            SCOPED_TRACE("orbitals " + std::to_string(n) + ", parity " + std::to_string(parity));
            PairingOptions options;
            options.parity = parity;
            options.count = 3;
            const PairingResult plain = solve_gap_equation(c.bands, 5.0, -0.3, c.kernel.data(), options);
            const PairingResult with_local = solve_gap_equation(c.bands, 5.0, -0.3, shifted.data(), options);
            double change = 0.0;
            for (std::size_t i = 0; i < 3; ++i) {
                change = std::max(change, std::fabs(plain.eigenvalues[i] - with_local.eigenvalues[i]));
            }
            // The eigenvalues are good to 1e-10 |lambda|_max (the residual tolerance).
            if (parity == odd_parity) {
                EXPECT_LE(change, 1e-9 * plain.scale);
            } else {
                EXPECT_GT(with_local.eigenvalues[0], plain.eigenvalues[0] + 1e-3 * plain.scale);
            }
        }
    }
}

// The leading singlet lambda on 32 x 32 and 64 x 64 at T = 0.2, U chi0(Q) = 0.8.
// The mesh sum of a function analytic within a strip of half-width a about
// the real k axis has an error of order exp(-a L); the Fermi factors' poles
// at e = i pi T (2n + 1) put a near pi T / v_F, v_F <= 2 (t + 2|t'|) = 2.6,
// so a L is about 7.7 at L = 32 and the kernel (its chi0 summed the same
// way) and lambda at L = 32 agree with L = 64 to about exp(-7.7) = 5e-4 of
// lambda, the bound taken (T = 0.2 is where a L reaches it at L = 32).
TEST(GapEquation, LeadingEigenvalueConvergesWithTheMesh)
{
    const double beta = 5.0;
    const double mu = -0.4;
    double leading[2] = {0.0, 0.0};
    const int sizes[2] = {32, 64};
    for (int i = 0; i < 2; ++i) {
        const MeshBands bands = pairing_models::square_band(sizes[i], 1.0, -0.15);
        const std::vector<double> chi0_q = pairing_models::static_bubble(bands, beta, mu);
        const double u = 0.8 / pairing_models::largest(chi0_q);
        const auto kernels = pairing_models::spin_fluctuation_kernels(chi0_q, u);
        PairingOptions options;
        options.count = 1;
        options.block = 2;
        const PairingResult result = solve_gap_equation(bands, beta, mu, kernels.singlet.data(), options);
        ASSERT_TRUE(result.converged);
        leading[i] = result.eigenvalues[0];
    }
    EXPECT_LT(std::fabs(leading[0] - leading[1]), 5e-4 * std::fabs(leading[1]));
}

// The problems the solver refuses, each naming its argument.
TEST(GapEquation, RefusesWhatItCannotSolve)
{
    const MeshBands bands = pairing_models::square_band(4, 1.0, 0.0);
    const std::vector<Complex> kernel = pairing_models::random_hermitian_kernel(bands.sizes, 1, 1);
    const std::size_t triplet = channel_dimension(bands.sizes, 1, odd_parity);
    ASSERT_EQ(triplet, 6u);  // (16 - 4)/2: k = -k at 4 points of a 4 x 4 mesh, where odd Delta vanishes
    ASSERT_EQ(channel_dimension(bands.sizes, 1, even_parity), 10u);
    std::vector<Complex> skewed = kernel;
    skewed[5] += Complex(0.0, 1e-6);
    std::vector<Complex> infinite = kernel;
    infinite[3] = Complex(std::numeric_limits<double>::infinity(), 0.0);
    MeshBands bad_bands = bands;
    bad_bands.energies[2] = std::numeric_limits<double>::quiet_NaN();
    const double nan = std::numeric_limits<double>::quiet_NaN();

    struct Case {
        const char* parameter;
        const MeshBands* bands;
        const std::vector<Complex>* kernel;
        double beta;
        int parity;
        int count;
        int krylov;
    };
    const Case cases[] = {
        {"count", &bands, &kernel, 2.0, odd_parity, 7, 0},
        {"count", &bands, &kernel, 2.0, even_parity, 11, 0},
        {"count", &bands, &kernel, 2.0, even_parity, 0, 0},
        {"kernel", &bands, &skewed, 2.0, even_parity, 1, 0},
        {"kernel", &bands, &infinite, 2.0, even_parity, 1, 0},
        {"bands", &bad_bands, &kernel, 2.0, even_parity, 1, 0},
        {"beta", &bands, &kernel, nan, even_parity, 1, 0},
        {"parity", &bands, &kernel, 2.0, 0, 1, 0},
        {"krylov", &bands, &kernel, 2.0, even_parity, 3, 4},  // below count + block = 5
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parameter);
        PairingOptions options;
        options.parity = c.parity;
        options.count = c.count;
        options.krylov = c.krylov;
        try {
            solve_gap_equation(*c.bands, c.beta, 0.0, c.kernel->data(), options);
            ADD_FAILURE() << "not refused";
        } catch (const PairingRefused& error) {
            EXPECT_EQ(error.parameter(), c.parameter) << error.what();
        }
    }
    // The defect is stated, and every eigenvalue of the channel may be asked for.
    try {
        solve_gap_equation(bands, 2.0, 0.0, skewed.data(), PairingOptions{});
    } catch (const PairingRefused& error) {
        const std::string text = error.what();
        const std::string stated = "largest defect ";
        const std::size_t at = text.find(stated);
        ASSERT_NE(at, std::string::npos) << text;
        EXPECT_NEAR(std::stod(text.substr(at + stated.size())), 1e-6, 1e-15) << text;
    }
    PairingOptions all;
    all.parity = odd_parity;
    all.count = static_cast<int>(triplet);
    EXPECT_EQ(solve_gap_equation(bands, 2.0, 0.0, kernel.data(), all).eigenvalues.size(), triplet);
}

// A stop asked for ends the solve at its next application.
TEST(GapEquation, StopsWhenAsked)
{
    const MeshBands bands = pairing_models::square_band(8, 1.0, 0.0);
    const std::vector<Complex> kernel = pairing_models::random_hermitian_kernel(bands.sizes, 1, 2);
    std::atomic<bool> stop{false};
    PairingOptions options;
    options.count = 2;
    options.stop = &stop;
    GapEquation equation(bands, 5.0, 0.0, kernel.data(), options);
    stop.store(true);
    EXPECT_THROW(equation.solve(), bubble::detail::Stopped);
    EXPECT_EQ(equation.applications(), 0);
}

// The heap that a solve takes at its peak, measured by the counting
// allocator below, is what gap_equation_bytes states, within the
// allocator's rounding of each block (the stated bytes may not be below it,
// and not far above it).
TEST(GapEquation, StatesItsMemoryFromTheShape)
{
    const MeshBands bands = pairing_models::two_orbital_bands(16);
    const std::vector<Complex> kernel = pairing_models::random_hermitian_kernel(bands.sizes, 2, 9);
    PairingOptions options;
    options.count = 3;
    options.block = 2;
    options.krylov = 13;
    bubble::detail::PairingShape shape;
    shape.orbitals = 2;
    shape.sizes = bands.sizes;
    shape.count = options.count;
    shape.block = options.block;
    shape.krylov = options.krylov;
    const std::size_t stated = bubble::detail::gap_equation_bytes(shape);
    const std::size_t before = heap_in_use.load();
    heap_peak.store(before);
    {
        const PairingResult result = solve_gap_equation(bands, 5.0, 0.1, kernel.data(), options);
        EXPECT_TRUE(result.converged);
    }
    const std::size_t taken = heap_peak.load() - before;
    EXPECT_LE(taken, stated);
    EXPECT_GE(static_cast<double>(taken), 0.9 * static_cast<double>(stated));
}

}  // namespace
