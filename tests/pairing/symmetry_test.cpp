#include "pairing/symmetry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using bubble::detail::classify_gap;
using bubble::detail::Complex;
using bubble::detail::GapSymmetry;
using bubble::detail::MeshSizes;
using bubble::detail::PointGroup;

using Harmonic = std::function<double(double, double, double)>;

constexpr double two_pi = 6.283185307179586;

// Delta_ab(k) = m_ab f(k) on the mesh, k = 2 pi i / L per axis.
std::vector<Complex> gap_of(const MeshSizes& sizes, const std::vector<Complex>& m, const Harmonic& f)
{
    std::vector<Complex> gap;
    for (int i1 = 0; i1 < sizes[0]; ++i1) {
        for (int i2 = 0; i2 < sizes[1]; ++i2) {
            for (int i3 = 0; i3 < sizes[2]; ++i3) {
                const double value = f(two_pi * i1 / sizes[0], two_pi * i2 / sizes[1], two_pi * i3 / sizes[2]);
                for (const Complex entry : m) {
                    gap.push_back(entry * value);
                }
            }
        }
    }
    return gap;
}

double weight_of(const GapSymmetry& symmetry, const std::string& name)
{
    for (const auto& irrep : symmetry.irreps) {
        if (irrep.name == name) {
            return irrep.weight;
        }
    }
    return -1.0;
}

struct Case {
    const char* harmonic;
    Harmonic f;
    const char* name;
    const char* label;
};

// Each harmonic lies in one irrep whole (weight 1 to rounding), with the
// label of its irrep; on one orbital and on two with a fixed complex matrix
// (the orbitals invariant).
void expect_classified(const MeshSizes& sizes, PointGroup group, const std::vector<Case>& cases)
{
    const std::vector<std::vector<Complex>> matrices = {{Complex(1.0, 0.0)},
                                                        {Complex(0.3, 0.1), Complex(-1.0, 0.4), 2.0, 0.5}};
    for (const Case& c : cases) {
        for (const auto& m : matrices) {
            SCOPED_TRACE(std::string(c.harmonic) + ", orbitals " + std::to_string(m.size() == 1 ? 1 : 2));
            const std::vector<Complex> gap = gap_of(sizes, m, c.f);
            const GapSymmetry symmetry = classify_gap(sizes, m.size() == 1 ? 1 : 2, gap.data());
            ASSERT_EQ(symmetry.group, group);
            EXPECT_EQ(symmetry.irreps[symmetry.leading].name, c.name);
            EXPECT_NEAR(weight_of(symmetry, c.name), 1.0, 1e-12);
            EXPECT_EQ(symmetry.label, c.label);
        }
    }
}

TEST(GapSymmetry, SquareHarmonics)
{
    expect_classified({8, 8, 1}, PointGroup::d4,
                      {
                          {"1", [](double, double, double) { return 1.0; }, "A1", "s"},
                          {"cos k1 + cos k2", [](double x, double y, double) { return std::cos(x) + std::cos(y); },
                           "A1", "extended s"},
                          {"cos k1 - cos k2", [](double x, double y, double) { return std::cos(x) - std::cos(y); },
                           "B1", "d_x2-y2"},
                          {"sin k1 sin k2", [](double x, double y, double) { return std::sin(x) * std::sin(y); },
                           "B2", "d_xy"},
                          {"sin k1", [](double x, double, double) { return std::sin(x); }, "E", "p"},
                          {"sin k1 sin k2 (cos k1 - cos k2)",
                           [](double x, double y, double) {
                               return std::sin(x) * std::sin(y) * (std::cos(x) - std::cos(y));
                           },
                           "A2", "g"},
                      });
}

TEST(GapSymmetry, CubicHarmonics)
{
    expect_classified(
        {6, 6, 6}, PointGroup::oh,
        {
            {"1", [](double, double, double) { return 1.0; }, "A1g", "s"},
            {"cos k1 + cos k2 + cos k3",
             [](double x, double y, double z) { return std::cos(x) + std::cos(y) + std::cos(z); }, "A1g",
             "extended s"},
            {"cos k1 - cos k2", [](double x, double y, double) { return std::cos(x) - std::cos(y); }, "Eg",
             "d_x2-y2/d_3z2-r2"},
            {"2 cos k3 - cos k1 - cos k2",
             [](double x, double y, double z) { return 2.0 * std::cos(z) - std::cos(x) - std::cos(y); }, "Eg",
             "d_x2-y2/d_3z2-r2"},
            {"sin k1 sin k2", [](double x, double y, double) { return std::sin(x) * std::sin(y); }, "T2g",
             "d_xy/d_yz/d_zx"},
            {"sin k1", [](double x, double, double) { return std::sin(x); }, "T1u", "p"},
            {"sin k1 sin k2 sin k3",
             [](double x, double y, double z) { return std::sin(x) * std::sin(y) * std::sin(z); }, "A2u", "f_xyz"},
            {"sin k1 (cos k2 - cos k3)",
             [](double x, double y, double z) { return std::sin(x) * (std::cos(y) - std::cos(z)); }, "T2u", "f"},
            {"sin k1 sin k2 (cos k1 - cos k2)",
             [](double x, double y, double) { return std::sin(x) * std::sin(y) * (std::cos(x) - std::cos(y)); },
             "T1g", "T1g"},
        });
}

// A mixture splits by the harmonics' norms on the mesh: the weights are
// |c_i|^2 ||f_i||^2 / sum_j |c_j|^2 ||f_j||^2 for orthogonal f_i; the
// on-site weight is that of the constant alone.
TEST(GapSymmetry, MixturesSplitByTheirNorms)
{
    const MeshSizes sizes{8, 8, 1};
    const auto d = [](double x, double y, double) { return std::cos(x) - std::cos(y); };
    const auto s_ext = [](double x, double y, double) { return std::cos(x) + std::cos(y); };
    // On 8 x 8: ||cos k1 - cos k2||^2 = ||cos k1 + cos k2||^2 = N, ||1||^2 = N.
    const std::vector<Complex> gap = gap_of(sizes, {Complex(1.0, 0.0)}, [&](double x, double y, double z) {
        return 0.6 * d(x, y, z) + 0.3 * s_ext(x, y, z) + 0.2;
    });
    const GapSymmetry symmetry = classify_gap(sizes, 1, gap.data());
    const double total = 0.36 + 0.09 + 0.04;
    EXPECT_NEAR(weight_of(symmetry, "B1"), 0.36 / total, 1e-12);
    EXPECT_NEAR(weight_of(symmetry, "A1"), 0.13 / total, 1e-12);
    EXPECT_NEAR(symmetry.onsite, 0.04 / total, 1e-12);
    EXPECT_NEAR(symmetry.extended, 0.09 / total, 1e-12);
    EXPECT_EQ(symmetry.label, "d_x2-y2");
}

// The projectors of a character table are complete and orthogonal: the
// weights of any gap sum to 1.  A wrong character, or an operation in the
// wrong class, breaks that for a generic gap.
TEST(GapSymmetry, WeightsOfAnyGapSumToOne)
{
    for (const MeshSizes& sizes : {MeshSizes{6, 6, 1}, MeshSizes{5, 5, 1}, MeshSizes{4, 4, 4}, MeshSizes{5, 5, 5}}) {
        SCOPED_TRACE(std::to_string(sizes[0]) + " x " + std::to_string(sizes[2]));
        std::vector<Complex> gap;
        unsigned state = 12345;
        for (std::size_t i = 0; i < 4 * bubble::detail::mesh_points(sizes); ++i) {
            state = state * 1103515245u + 12345u;
            const double re = static_cast<double>(state >> 8) / 16777216.0 - 0.5;
            state = state * 1103515245u + 12345u;
            gap.emplace_back(re, static_cast<double>(state >> 8) / 16777216.0 - 0.5);
        }
        const GapSymmetry symmetry = classify_gap(sizes, 2, gap.data());
        double sum = 0.0;
        for (const auto& irrep : symmetry.irreps) {
            EXPECT_GE(irrep.weight, 0.0);
            EXPECT_LT(irrep.weight, 1.0);
            sum += irrep.weight;
        }
        EXPECT_NEAR(sum, 1.0, 1e-12);
    }
}

TEST(GapSymmetry, OtherMeshesAreUnclassified)
{
    for (const MeshSizes& sizes : {MeshSizes{8, 6, 1}, MeshSizes{8, 8, 4}, MeshSizes{8, 1, 1}}) {
        const std::vector<Complex> gap(bubble::detail::mesh_points(sizes), Complex(1.0, 0.0));
        const GapSymmetry symmetry = classify_gap(sizes, 1, gap.data());
        EXPECT_EQ(symmetry.group, PointGroup::unclassified);
        EXPECT_TRUE(symmetry.irreps.empty());
        EXPECT_EQ(symmetry.label, "unclassified");
    }
    const std::vector<Complex> zero(64, Complex(0.0, 0.0));
    EXPECT_THROW(classify_gap({8, 8, 1}, 1, zero.data()), std::invalid_argument);
}

}  // namespace

namespace {

TEST(GapSymmetry, VectorOrbitalsTurnWithTheOperations)
{
    // (xz, yz) in a layer, or (p_x, p_y): a k-independent gap is not s-wave
    // unless it is the identity in the orbitals; with the orbitals taken as
    // invariant every one of them would be.
    using bubble::detail::OrbitalSymmetry;
    const MeshSizes square{8, 8, 1};
    const Harmonic one = [](double, double, double) { return 1.0; };
    const Harmonic ext = [](double x, double y, double) { return std::cos(x) + std::cos(y); };
    const struct {
        std::vector<Complex> m;
        Harmonic f;
        const char* name;
    } cases[] = {
        {{1.0, 0.0, 0.0, 1.0}, one, "A1"},    // x^2 + y^2
        {{1.0, 0.0, 0.0, -1.0}, one, "B1"},   // x^2 - y^2
        {{0.0, 1.0, 1.0, 0.0}, one, "B2"},    // xy
        {{0.0, 1.0, -1.0, 0.0}, one, "A2"},   // x y - y x
        {{1.0, 0.0, 0.0, -1.0}, ext, "B1"},
    };
    for (const auto& c : cases) {
        const std::vector<Complex> gap = gap_of(square, c.m, c.f);
        const GapSymmetry turned = classify_gap(square, 2, gap.data(), OrbitalSymmetry::vector);
        EXPECT_NEAR(weight_of(turned, c.name), 1.0, 1e-12) << c.name;
        const GapSymmetry fixed = classify_gap(square, 2, gap.data(), OrbitalSymmetry::invariant);
        EXPECT_NEAR(weight_of(fixed, "A1"), 1.0, 1e-12) << c.name;
    }
    // p_x, p_y, p_z on the cubic mesh: diag(1, 1, -2) is the 3z^2 - r^2 of Eg.
    const MeshSizes cube{4, 4, 4};
    const std::vector<Complex> gap = gap_of(cube, {1, 0, 0, 0, 1, 0, 0, 0, -2}, one);
    EXPECT_NEAR(weight_of(classify_gap(cube, 3, gap.data(), OrbitalSymmetry::vector), "Eg"), 1.0, 1e-12);
    EXPECT_THROW(classify_gap(square, 3, gap_of(square, std::vector<Complex>(9, 1.0), one).data(),
                              OrbitalSymmetry::vector),
                 std::invalid_argument);
}

}  // namespace
