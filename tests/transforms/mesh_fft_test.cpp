// The full-mesh transform (transforms/mesh_fft.h) against a long-double 3D
// DFT, its round trip, and the sameness of its bits whatever the work area.
#include "transforms/mesh_fft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <complex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fft/any_length.h"
#include "tests/support/bits.h"
#include "tests/support/norms.h"
#include "transforms/lattice_fft.h"

using namespace bubble::detail;

namespace {

using Complex = std::complex<double>;
using LongComplex = std::complex<long double>;

constexpr long double long_pi = 3.141592653589793238462643383279502884L;

struct Mesh {
    int l1, l2, l3;
    std::size_t points() const { return static_cast<std::size_t>(l1) * l2 * l3; }
    std::string name() const { return std::to_string(l1) + "x" + std::to_string(l2) + "x" + std::to_string(l3); }
};

// The caller's shapes (square and rectangular planes, a cube, one axis
// alone), axes of every algorithm of the engine (13 and 11: direct passes;
// 17: Rader; 262 = 2 x 131: Bluestein) on the contiguous and the outer axes,
// a stride above the column block (18) and axes of size 1 in every place.
const std::vector<Mesh> meshes = {
    {1, 1, 1},  {4, 4, 1},  {12, 12, 1}, {6, 10, 1}, {7, 5, 3},   {13, 1, 1}, {8, 8, 8},  {11, 4, 2},
    {17, 6, 1}, {5, 17, 1}, {5, 262, 1}, {262, 3, 1}, {20, 18, 1}, {3, 40, 2}, {1, 16, 1}, {2, 1, 3},
    {1, 1, 9},  {1, 6, 5},  {9, 1, 4},
};

std::vector<Complex> random_values(std::size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<Complex> x(n);
    for (Complex& v : x) {
        const double re = dist(gen);
        v = Complex(re, dist(gen));
    }
    return x;
}

// exp(s 2 pi i m / l), m < l, in long double.
std::vector<LongComplex> roots(int l, long double s)
{
    std::vector<LongComplex> r(static_cast<std::size_t>(l));
    for (int m = 0; m < l; ++m) {
        const long double angle = 2.0L * long_pi * static_cast<long double>(m) / l;
        r[static_cast<std::size_t>(m)] = LongComplex(std::cos(angle), s * std::sin(angle));
    }
    return r;
}

// The mesh rows of the convention: to_real_space f(r) = (1/N) sum_k F(k) exp(+2 pi i k.r),
// to_momentum_space F(q) = sum_r f(r) exp(-2 pi i q.r), each product of
// indices reduced mod its size.
std::vector<LongComplex> naive_mesh_dft(const Mesh& mesh, const std::vector<Complex>& x, int flag)
{
    const long double s = flag == to_real_space ? 1.0L : -1.0L;
    const std::vector<LongComplex> w1 = roots(mesh.l1, s);
    const std::vector<LongComplex> w2 = roots(mesh.l2, s);
    const std::vector<LongComplex> w3 = roots(mesh.l3, s);
    const std::size_t n = mesh.points();
    std::vector<LongComplex> y(n);
    for (int q1 = 0; q1 < mesh.l1; ++q1) {
        for (int q2 = 0; q2 < mesh.l2; ++q2) {
            for (int q3 = 0; q3 < mesh.l3; ++q3) {
                LongComplex sum = 0.0L;
                std::size_t at = 0;
                for (int r1 = 0; r1 < mesh.l1; ++r1) {
                    const LongComplex p1 = w1[static_cast<std::size_t>((q1 * r1) % mesh.l1)];
                    for (int r2 = 0; r2 < mesh.l2; ++r2) {
                        const LongComplex p12 = p1 * w2[static_cast<std::size_t>((q2 * r2) % mesh.l2)];
                        for (int r3 = 0; r3 < mesh.l3; ++r3, ++at) {
                            const LongComplex p = p12 * w3[static_cast<std::size_t>((q3 * r3) % mesh.l3)];
                            sum += LongComplex(x[at].real(), x[at].imag()) * p;
                        }
                    }
                }
                if (flag == to_real_space) {
                    sum /= static_cast<long double>(n);
                }
                y[(static_cast<std::size_t>(q1) * mesh.l2 + q2) * mesh.l3 + q3] = sum;
            }
        }
    }
    return y;
}

std::vector<Complex> transformed(const MeshFftPlan& plan, std::vector<Complex> x, int flag)
{
    std::vector<Complex> work(mesh_fft_work_values(plan));
    mesh_fft(plan, x.data(), flag, work.data());
    return x;
}

double error_bound(const Mesh& mesh)
{
    const double stages = std::log2(static_cast<double>(mesh.points()));
    return (stages > 1.0 ? stages : 1.0) * DBL_EPSILON;
}

}  // namespace

TEST(MeshFft, MatchesTheLongDoubleSum)
{
    for (const Mesh& mesh : meshes) {
        const MeshFftPlan plan = mesh_fft_plan(mesh.l1, mesh.l2, mesh.l3);
        const std::vector<Complex> x = random_values(mesh.points(), 11u + static_cast<unsigned>(mesh.points()));
        for (int flag : {to_real_space, to_momentum_space}) {
            const std::vector<LongComplex> expected = naive_mesh_dft(mesh, x, flag);
            const std::vector<Complex> got = transformed(plan, x, flag);
            EXPECT_LT(relative_l2_error(got.data(), expected.data(), static_cast<int>(mesh.points())),
                      error_bound(mesh))
                << mesh.name() << ", flag " << flag;
        }
    }
}

// The two directions are inverse to each other, in either order.
TEST(MeshFft, RoundTripReturnsTheInput)
{
    for (const Mesh& mesh : meshes) {
        const MeshFftPlan plan = mesh_fft_plan(mesh.l1, mesh.l2, mesh.l3);
        const std::vector<Complex> x = random_values(mesh.points(), 23u + static_cast<unsigned>(mesh.points()));
        for (int first : {to_real_space, to_momentum_space}) {
            const std::vector<Complex> y = transformed(plan, transformed(plan, x, first), -first);
            EXPECT_LT(relative_l2_error(y.data(), x.data(), static_cast<int>(mesh.points())), 2.0 * error_bound(mesh))
                << mesh.name() << ", first flag " << first;
        }
    }
}

// A constant goes to N times itself at q = 0 and nothing else; an impulse at
// r = 0 to the constant 1/N in real space (exactly so on the 7-smooth meshes).
TEST(MeshFft, ConstantAndImpulse)
{
    for (const Mesh& mesh : meshes) {
        const MeshFftPlan plan = mesh_fft_plan(mesh.l1, mesh.l2, mesh.l3);
        const std::size_t n = mesh.points();
        const std::vector<Complex> flat = transformed(plan, std::vector<Complex>(n, Complex(1.0, 0.0)), to_momentum_space);
        EXPECT_NEAR(flat[0].real(), static_cast<double>(n), 8.0 * n * error_bound(mesh)) << mesh.name();
        for (std::size_t i = 1; i < n; ++i) {
            EXPECT_LT(std::abs(flat[i]), 8.0 * n * error_bound(mesh)) << mesh.name() << ", point " << i;
        }
        std::vector<Complex> impulse(n, Complex(0.0, 0.0));
        impulse[0] = Complex(1.0, 0.0);
        const std::vector<Complex> spread = transformed(plan, impulse, to_real_space);
        const Complex expected(1.0 / static_cast<double>(n), 0.0);
        for (std::size_t i = 0; i < n; ++i) {
            EXPECT_LT(std::abs(spread[i] - expected), 8.0 * error_bound(mesh) / static_cast<double>(n))
                << mesh.name() << ", point " << i;
        }
    }
}

// Work areas full of NaN or of zeros, larger than asked, one plan or another
// made for the same mesh: the same bits.
TEST(MeshFft, SameBitsWhateverTheWorkArea)
{
    for (const Mesh& mesh : meshes) {
        const MeshFftPlan plan = mesh_fft_plan(mesh.l1, mesh.l2, mesh.l3);
        const MeshFftPlan other = mesh_fft_plan(mesh.l1, mesh.l2, mesh.l3);
        const std::vector<Complex> x = random_values(mesh.points(), 31u + static_cast<unsigned>(mesh.points()));
        for (int flag : {to_real_space, to_momentum_space}) {
            std::vector<Complex> a = x;
            std::vector<Complex> zeros(mesh_fft_work_values(plan), Complex(0.0, 0.0));
            mesh_fft(plan, a.data(), flag, zeros.data());
            std::vector<Complex> b = x;
            std::vector<Complex> nans(mesh_fft_work_values(other) + 37, Complex(std::nan(""), -std::nan("")));
            mesh_fft(other, b.data(), flag, nans.data() + 37);
            EXPECT_TRUE(same_bits(a, b)) << mesh.name() << ", flag " << flag;
            // The used work area again, now holding the last call's leftovers.
            std::vector<Complex> c = x;
            mesh_fft(plan, c.data(), flag, nans.data() + 37);
            EXPECT_TRUE(same_bits(a, c)) << mesh.name() << ", flag " << flag;
        }
    }
}

// One plan shared by several threads at once, each with its own work area:
// the bits of one thread alone.
TEST(MeshFft, SharedPlanAcrossThreads)
{
    for (const Mesh& mesh : {Mesh{12, 12, 1}, Mesh{11, 4, 2}, Mesh{262, 3, 1}, Mesh{8, 8, 8}}) {
        const MeshFftPlan plan = mesh_fft_plan(mesh.l1, mesh.l2, mesh.l3);
        const std::vector<Complex> x = random_values(mesh.points(), 53u);
        const std::vector<Complex> expected = transformed(plan, x, to_real_space);
        std::vector<std::vector<Complex>> results(4);
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < results.size(); ++t) {
            threads.emplace_back([&, t] {
                std::vector<Complex> y;
                for (int repeat = 0; repeat < 20; ++repeat) {
                    y = transformed(plan, x, to_real_space);
                }
                results[t] = y;
            });
        }
        for (std::thread& t : threads) {
            t.join();
        }
        for (const std::vector<Complex>& r : results) {
            EXPECT_TRUE(same_bits(r, expected)) << mesh.name();
        }
    }
}

// One axis above 1, wherever it stands, is the one-dimensional transform of
// its length: the same bits.
TEST(MeshFft, OneAxisIsTheOneDimensionalTransform)
{
    for (int l : {2, 12, 13, 17, 64, 262}) {
        const std::vector<Complex> x = random_values(static_cast<std::size_t>(l), 41u + static_cast<unsigned>(l));
        const AnyLengthFft fft(l);
        std::vector<Complex> expected = x;
        std::vector<Complex> work(fft.work_values());
        fft.transform(expected.data(), 1, -1, work.data());
        for (const Mesh& mesh : {Mesh{l, 1, 1}, Mesh{1, l, 1}, Mesh{1, 1, l}}) {
            const MeshFftPlan plan = mesh_fft_plan(mesh.l1, mesh.l2, mesh.l3);
            EXPECT_TRUE(same_bits(transformed(plan, x, to_momentum_space), expected)) << mesh.name();
        }
    }
}

TEST(MeshFft, PlanSizes)
{
    EXPECT_THROW(mesh_fft_plan(0, 4, 4), std::invalid_argument);
    EXPECT_THROW(mesh_fft_plan(4, -1, 4), std::invalid_argument);
    EXPECT_THROW(mesh_fft_plan_bytes(4, 4, 0), std::invalid_argument);
    for (const Mesh& mesh : meshes) {
        const MeshFftPlan plan = mesh_fft_plan(mesh.l1, mesh.l2, mesh.l3);
        EXPECT_EQ(plan.sizes[0], mesh.l1);
        EXPECT_EQ(plan.sizes[1], mesh.l2);
        EXPECT_EQ(plan.sizes[2], mesh.l3);
        // Equal axes share one table.
        std::size_t tables = 0;
        const int sizes[3] = {mesh.l1, mesh.l2, mesh.l3};
        for (int a = 0; a < 3; ++a) {
            bool first = sizes[a] > 1;
            for (int b = 0; b < a; ++b) {
                first = first && sizes[b] != sizes[a];
            }
            tables += first ? any_length_fft_bytes(sizes[a]) : 0;
        }
        EXPECT_GE(mesh_fft_plan_bytes(mesh.l1, mesh.l2, mesh.l3), tables) << mesh.name();
        EXPECT_LT(mesh_fft_plan_bytes(mesh.l1, mesh.l2, mesh.l3), tables + 1024) << mesh.name();
        // The work area: at least one axis's, at most two blocks of 16 columns of the longest.
        const int longest = std::max(mesh.l1, std::max(mesh.l2, mesh.l3));
        EXPECT_LE(mesh_fft_work_values(plan), 2u * 16u * 4u * static_cast<std::size_t>(longest)) << mesh.name();
    }
    // The default plan is the 1 x 1 x 1 mesh: nothing to transform, no work area.
    const MeshFftPlan none;
    EXPECT_EQ(mesh_fft_work_values(none), 0u);
    Complex one(0.25, -2.0);
    mesh_fft(none, &one, to_momentum_space, nullptr);
    EXPECT_TRUE(same_bits(one, Complex(0.25, -2.0)));
}
