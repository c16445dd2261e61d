// The DLR basis against independent references: the kernel and the
// Matsubara transform against long-double evaluations of their formulas, the
// fits against sums of exponentials and their closed-form transforms (derived
// apart from dlr_boson_transform), the ranks at tiny lambda against the
// Taylor expansion of the kernel, and every result against a repetition of
// itself, to the bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cstddef>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "dlr/dlr.h"

namespace {

using bubble::detail::DlrBasis;
using bubble::detail::DlrFit;
using bubble::detail::DlrNode;
using bubble::detail::dlr_basis;
using bubble::detail::dlr_boson_transform;
using bubble::detail::dlr_coefficients;
using bubble::detail::dlr_fit;
using bubble::detail::dlr_kernel;

using Wide = long double;
using WideComplex = std::complex<long double>;

const Wide two_pi_wide = 6.283185307179586476925286766559L;

bool same_bits(const void* a, const void* b, std::size_t bytes)
{
    return std::memcmp(a, b, bytes) == 0;
}

// K(t, x) in long double with the same branches, s = 1 - t given exactly.
Wide kernel_wide(Wide t, Wide s, Wide x)
{
    if (x >= 0) {
        return std::exp(-x * t) / (1 + std::exp(-x));
    }
    return std::exp(x * s) / (1 + std::exp(x));
}

// -tanh(x/2) / (i nu - x) = tanh(x/2) (x + i nu) / (x^2 + nu^2) in long
// double, whose range holds every square here.
WideComplex boson_transform_wide(int m, Wide x)
{
    const Wide nu = two_pi_wide * m;
    if (x == 0) {
        return {m == 0 ? 0.5L : 0.0L, 0.0L};
    }
    const Wide th = std::tanh(x / 2);
    const Wide den = x * x + nu * nu;
    return {th * x / den, th * nu / den};
}

// ---------------------------------------------------------------------------
// Kernel and transform

TEST(DlrKernel, MatchesLongDoubleAndNeverOverflows)
{
    // (s, from_one): the node (s, 1 - s) or, from_one, (1 - s, s); s exact.
    struct Case {
        double s;
        bool from_one;
    };
    const Case nodes[] = {{0.0, false}, {0.0, true},   {1e-300, false}, {1e-12, true}, {1e-12, false},
                          {0.25, false}, {0.5, false}, {0.3, true},     {1e-5, true}};
    const double xs[] = {0.0, -0.0, 1e-300, -1e-300, 1e-10, -1e-10, 0.7, -0.7, 36.0, -36.0,
                         1e4, -1e4, 7e2, -7e2, 1e8, -1e8};
    for (const Case& c : nodes) {
        const DlrNode node = c.from_one ? DlrNode{1.0 - c.s, c.s} : DlrNode{c.s, 1.0 - c.s};
        const Wide t = c.from_one ? 1.0L - c.s : static_cast<Wide>(c.s);
        const Wide s = c.from_one ? static_cast<Wide>(c.s) : 1.0L - c.s;
        for (double x : xs) {
            const double got = dlr_kernel(node, x);
            const Wide ref = kernel_wide(t, s, x);
            ASSERT_TRUE(std::isfinite(got));
            // exp and one division, each within an ulp, and the exponent's
            // own rounding: x times the coordinate the branch reads (t for
            // x >= 0, 1 - t for x < 0) is rounded by a relative 2^-53, and
            // when that coordinate is the rounded complement it is off by up
            // to 2^-54; either moves the value by that much times |x|.
            const bool reads_complement = (x >= 0) == c.from_one;
            const Wide exponent = std::fabs(x) * (x >= 0 ? t : s);
            const Wide tolerance =
                (4 * DBL_EPSILON + exponent * 0x1p-53L + (reads_complement ? std::fabs(x) * 0x1p-54L : 0)) *
                std::fabs(ref);
            EXPECT_LE(std::fabs(got - ref), tolerance + 1e-300L)
                << "t = " << node.t << ", 1 - t = " << node.t_mirror << ", x = " << x;
        }
    }
    // The mirror rule K(t, -x) = K(1 - t, x), to the bit.
    for (double x : {0.3, 5.0, 1e3}) {
        for (double s : {1e-9, 0.1, 0.4}) {
            EXPECT_EQ(dlr_kernel({1.0 - s, s}, -x), dlr_kernel({s, 1.0 - s}, x));
        }
    }
    EXPECT_EQ(dlr_kernel({0.5, 0.5}, 0.0), 0.5);
}

TEST(DlrBosonTransform, MatchesLongDoubleFormula)
{
    const int ms[] = {0, 1, -1, 2, 7, 1000, -1000, 123456};
    const double xs[] = {1e-300, -1e-300, 1e-10, -1e-10, 1e-3, 0.3, -0.3, 1.0, 37.0, -37.0, 1e4, -1e4, 1e8, -1e8};
    for (int m : ms) {
        for (double x : xs) {
            const std::complex<double> got = dlr_boson_transform(m, x);
            const WideComplex ref = boson_transform_wide(m, x);
            // tanh and a Smith division: a few roundings of the result's size.
            const Wide error = std::abs(WideComplex(got.real(), got.imag()) - ref);
            EXPECT_LE(error, 4 * DBL_EPSILON * std::abs(ref)) << "m = " << m << ", x = " << x << ": " << got;
        }
    }
    // The limits at x = 0, exactly.
    EXPECT_EQ(dlr_boson_transform(0, 0.0), std::complex<double>(0.5, 0.0));
    EXPECT_EQ(dlr_boson_transform(0, -0.0), std::complex<double>(0.5, 0.0));
    EXPECT_EQ(dlr_boson_transform(3, 0.0), std::complex<double>(0.0, 0.0));
    // The transform of a real function at -m is the conjugate of that at m.
    EXPECT_EQ(dlr_boson_transform(-5, 2.5), std::conj(dlr_boson_transform(5, 2.5)));
}

// ---------------------------------------------------------------------------
// The basis

TEST(DlrBasis, RejectsParametersOutOfRange)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (double lambda : {0.0, -1.0, nan, inf, 1.1e12}) {
        EXPECT_THROW(dlr_basis(lambda, 1e-6), std::invalid_argument) << "lambda = " << lambda;
    }
    for (double eps : {0.0, 9e-16, 1.0, 2.0, -1e-6, nan}) {
        EXPECT_THROW(dlr_basis(10.0, eps), std::invalid_argument) << "eps = " << eps;
    }
    EXPECT_EQ(dlr_basis(1e12, 0.5).lambda, 1e12);
    EXPECT_EQ(dlr_basis(1e-300, 1e-15).rank(), 1);
}

// For |x| <= lambda << 1, K(t, x) = exp(-x u) / (2 cosh(x/2)) with u = t - 1/2
// is a series in x whose k-th term is of size lambda^k / k! times a polynomial
// of degree k in u.  The k-th pivot is then about lambda^k / k! times the
// size of the part of u^k orthogonal to lower degrees (0.29, 0.075, 0.019
// for k = 1, 2, 3 over [-1/2, 1/2]) against 1/2 for the first: at
// lambda = 1e-4 the pivots fall as 1, 6e-5, 7e-10, 6e-15.  Tolerances far
// from those ratios give the ranks 1, 2 and 3.
TEST(DlrBasis, RankAtTinyLambdaCountsTaylorTerms)
{
    struct Case {
        double eps;
        int rank;
    };
    const Case cases[] = {{0.5, 1}, {1e-3, 1}, {1e-7, 2}, {1e-12, 3}};
    for (const Case& c : cases) {
        EXPECT_EQ(dlr_basis(1e-4, c.eps).rank(), c.rank) << "eps = " << c.eps;
    }
}

// Ranks measured by an independent implementation of the same construction;
// the grids here are not the same, so only the size is compared.
TEST(DlrBasis, RanksCloseToIndependentConstruction)
{
    struct Case {
        double lambda;
        double eps;
        int rank;
    };
    const Case cases[] = {{160.0, 1e-12, 39}, {1600.0, 1e-12, 64}, {16000.0, 1e-12, 90}, {16000.0, 1e-14, 103}};
    for (const Case& c : cases) {
        const int rank = dlr_basis(c.lambda, c.eps).rank();
        EXPECT_NEAR(rank, c.rank, 0.1 * c.rank) << "lambda = " << c.lambda << ", eps = " << c.eps;
    }
}

TEST(DlrBasis, FrequenciesAndNodesAreOrderedAndInRange)
{
    for (double lambda : {1e-4, 1.6, 160.0, 1e8}) {
        const DlrBasis basis = dlr_basis(lambda, 1e-10);
        const int r = basis.rank();
        ASSERT_GE(r, 1);
        ASSERT_EQ(static_cast<int>(basis.nodes.size()), r);
        EXPECT_EQ(basis.lambda, lambda);
        EXPECT_EQ(basis.eps, 1e-10);
        for (int l = 0; l < r; ++l) {
            EXPECT_LE(std::fabs(basis.omega[l]), lambda);
            if (l > 0) {
                EXPECT_LT(basis.omega[l - 1], basis.omega[l]);
            }
        }
        for (int j = 0; j < r; ++j) {
            const DlrNode& node = basis.nodes[j];
            // The smaller of t and 1 - t is the exact one, the other its
            // rounded complement.
            if (node.t <= 0.5) {
                EXPECT_EQ(node.t_mirror, 1.0 - node.t) << "node " << j;
            } else {
                EXPECT_EQ(node.t, 1.0 - node.t_mirror) << "node " << j;
            }
            EXPECT_GE(node.t, 0.0);
            EXPECT_LE(node.t, 1.0);
            if (j > 0) {
                const DlrNode& before = basis.nodes[j - 1];
                EXPECT_TRUE(before.t < node.t || (before.t == node.t && before.t_mirror > node.t_mirror))
                    << "nodes " << j - 1 << " and " << j;
            }
        }
    }
}

TEST(DlrBasis, RepeatedCallsAgreeToTheBit)
{
    for (double lambda : {1.6, 16000.0}) {
        const DlrBasis first = dlr_basis(lambda, 1e-12);
        const DlrBasis again = dlr_basis(lambda, 1e-12);
        ASSERT_EQ(first.rank(), again.rank());
        EXPECT_TRUE(same_bits(first.omega.data(), again.omega.data(), first.omega.size() * sizeof(double)));
        EXPECT_TRUE(same_bits(first.nodes.data(), again.nodes.data(), first.nodes.size() * sizeof(DlrNode)));
        const DlrFit fit = dlr_fit(first);
        const DlrFit fit_again = dlr_fit(again);
        EXPECT_TRUE(same_bits(fit.lu.data(), fit_again.lu.data(), fit.lu.size() * sizeof(double)));
        EXPECT_EQ(fit.pivots, fit_again.pivots);
    }
}

// ---------------------------------------------------------------------------
// Fits of sums of exponentials

// g(t) = anchor exp(-y t) for y >= 0 and anchor exp(y (1 - t)) for y < 0:
// one exponential, given by its value at the end where it is largest, so
// that nothing overflows.
struct Exponential {
    Wide y;
    Wide anchor;
};

using Function = std::vector<Exponential>;

Wide evaluate(const Function& g, Wide t, Wide s)
{
    Wide sum = 0;
    for (const Exponential& e : g) {
        sum += e.y >= 0 ? e.anchor * std::exp(-e.y * t) : e.anchor * std::exp(e.y * s);
    }
    return sum;
}

// integral_0^1 exp(i nu t) C exp(-y t) dt = C (1 - exp(-y)) / (y - i nu) with
// exp(i nu) = 1, written through the anchor: C = anchor for y >= 0,
// C = anchor exp(y) for y < 0, and expm1 for small |y|.
WideComplex transform(const Function& g, int m)
{
    const Wide nu = two_pi_wide * m;
    WideComplex sum = 0;
    for (const Exponential& e : g) {
        if (e.y == 0) {
            sum += m == 0 ? e.anchor : 0;
            continue;
        }
        const Wide numerator = e.y >= 0 ? -e.anchor * std::expm1(-e.y) : e.anchor * std::expm1(e.y);
        sum += numerator / WideComplex(e.y, -nu);
    }
    return sum;
}

// K(t, x) as an exponential: rate x, anchored at t = 0 (x >= 0) or 1.
Exponential one_pole(Wide x)
{
    return {x, x >= 0 ? 1 / (1 + std::exp(-x)) : 1 / (1 + std::exp(x))};
}

struct Family {
    std::string name;
    std::vector<Function> functions;
};

// The test functions for cut-off lambda: one-pole functions K(t, x0), the
// bosonic exp(-x0 t), products G(t) G(1 - t) of fermionic one-pole
// G(t) = -K(t, e) with |e| <= lambda/2 (the bubble's integrand: one
// exponential of rate e1 - e2), and mixtures of ten positive poles.
std::vector<Family> test_functions(double lambda)
{
    std::mt19937_64 random(20240611);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<Wide> poles = {0.0L, lambda, -lambda, 1e-9L * lambda, 0.5L * lambda, -0.37L * lambda};
    for (int i = 0; i < 8; ++i) {
        poles.push_back(lambda * uniform(random));
    }
    Family one_poles{"one-pole K(t, x0)", {}};
    Family bosons{"exp(-x0 t)", {}};
    for (Wide x : poles) {
        one_poles.functions.push_back({one_pole(x)});
        bosons.functions.push_back({{x, 1.0L}});
    }
    // K(t, e1) K(1 - t, e2) = K(0, e1) K(1, e2) exp(-(e1 - e2) t), a constant
    // times one exponential; the constant, as small as exp(-lambda/2), is
    // left out, since the fit is linear.
    Family products{"G(t) G(1 - t)", {}};
    for (int i = 0; i < 8; ++i) {
        const Wide e1 = 0.5L * lambda * uniform(random);
        const Wide e2 = i == 0 ? e1 : 0.5L * lambda * uniform(random);
        products.functions.push_back({{e1 - e2, 1.0L}});
    }
    Family mixtures{"ten positive poles", {}};
    std::uniform_real_distribution<double> weight(0.1, 1.0);
    for (int i = 0; i < 4; ++i) {
        Function g;
        for (int k = 0; k < 10; ++k) {
            Exponential e = one_pole(lambda * uniform(random));
            e.anchor *= weight(random);
            g.push_back(e);
        }
        mixtures.functions.push_back(g);
    }
    return {one_poles, bosons, products, mixtures};
}

// Checkpoints in t: the nodes of a uniform grid, and points geometrically
// close to both ends, each held as the exact pair.
std::vector<DlrNode> checkpoints()
{
    std::vector<DlrNode> points;
    for (int i = 0; i <= 200; ++i) {
        const double s = 0.5 * i / 200.0;
        points.push_back({s, 1.0 - s});
        points.push_back({1.0 - s, s});
    }
    for (int i = 0; i <= 60; ++i) {
        const double s = std::pow(10.0, -16.0 + 14.0 * i / 60.0);
        points.push_back({s, 1.0 - s});
        points.push_back({1.0 - s, s});
    }
    return points;
}

// The expansion error of one basis over the families, relative to max|g| on
// the checkpoints: worst on the checkpoints, and worst over the transforms
// m = 0 .. 1000.  The expansion is summed in long double, so that the error
// measured is the fit's.
struct FitErrors {
    double time = 0;
    double frequency = 0;
    std::string time_worst;
    std::string frequency_worst;
};

FitErrors fit_errors(const DlrBasis& basis, const std::vector<Family>& families)
{
    const int r = basis.rank();
    const DlrFit fit = dlr_fit(basis);
    const std::vector<DlrNode> points = checkpoints();
    const int np = static_cast<int>(points.size());
    constexpr int m_max = 1000;
    std::vector<Wide> kernel_pl(static_cast<std::size_t>(np) * r);
    for (int p = 0; p < np; ++p) {
        for (int l = 0; l < r; ++l) {
            kernel_pl[static_cast<std::size_t>(p) * r + l] = dlr_kernel(points[p], basis.omega[l]);
        }
    }
    std::vector<WideComplex> transform_ml(static_cast<std::size_t>(m_max + 1) * r);
    for (int m = 0; m <= m_max; ++m) {
        for (int l = 0; l < r; ++l) {
            const std::complex<double> z = dlr_boson_transform(m, basis.omega[l]);
            transform_ml[static_cast<std::size_t>(m) * r + l] = WideComplex(z.real(), z.imag());
        }
    }
    FitErrors errors;
    for (const Family& family : families) {
        for (std::size_t f = 0; f < family.functions.size(); ++f) {
            const Function& g = family.functions[f];
            std::vector<double> values(r);
            for (int j = 0; j < r; ++j) {
                values[j] = static_cast<double>(evaluate(g, basis.nodes[j].t, basis.nodes[j].t_mirror));
            }
            std::vector<double> c(r);
            dlr_coefficients(fit, 1, values.data(), c.data());
            Wide g_max = 0;
            Wide time_error = 0;
            for (int p = 0; p < np; ++p) {
                const Wide ref = evaluate(g, points[p].t, points[p].t_mirror);
                Wide sum = 0;
                for (int l = 0; l < r; ++l) {
                    sum += c[l] * kernel_pl[static_cast<std::size_t>(p) * r + l];
                }
                g_max = std::max(g_max, std::fabs(ref));
                time_error = std::max(time_error, std::fabs(sum - ref));
            }
            Wide frequency_error = 0;
            for (int m = 0; m <= m_max; ++m) {
                WideComplex sum = 0;
                for (int l = 0; l < r; ++l) {
                    sum += static_cast<Wide>(c[l]) * transform_ml[static_cast<std::size_t>(m) * r + l];
                }
                frequency_error = std::max(frequency_error, std::abs(sum - transform(g, m)));
            }
            const std::string label = family.name + " #" + std::to_string(f);
            if (time_error / g_max > errors.time) {
                errors.time = static_cast<double>(time_error / g_max);
                errors.time_worst = label;
            }
            if (frequency_error / g_max > errors.frequency) {
                errors.frequency = static_cast<double>(frequency_error / g_max);
                errors.frequency_worst = label;
            }
        }
    }
    return errors;
}

// Why 10 eps: the column selection leaves every K(., x) within about 3 eps
// of the span of the chosen frequencies (its threshold is eps times the first
// pivot's norm, a 2-norm over a few hundred grid points), and fitting at the
// nodes instead of approximating best multiplies that by at most one plus
// the Lebesgue constant of the nodes, below 20 for lambda up to 1.6e4; on
// these functions the two together stay below 9 eps.  The transform at any m
// integrates the expansion's error against exp(i 2 pi m t) over [0, 1], so
// the same bound holds for it.  The 64 DBL_EPSILON are the rounding of the
// node values and of the solve, which matter near eps = 1e-14.
TEST(DlrFit, ReproducesSumsOfExponentialsAndTheirTransforms)
{
    const double lambdas[] = {1e-4, 1.6, 160.0, 16000.0};
    const double tolerances[] = {1e-6, 1e-10, 1e-14};
    for (double lambda : lambdas) {
        const std::vector<Family> families = test_functions(lambda);
        for (double eps : tolerances) {
            const DlrBasis basis = dlr_basis(lambda, eps);
            const FitErrors errors = fit_errors(basis, families);
            const double bound = 10.0 * eps + 64.0 * DBL_EPSILON;
            EXPECT_LE(errors.time, bound) << "lambda = " << lambda << ", eps = " << eps << ", r = " << basis.rank()
                                          << ", worst: " << errors.time_worst;
            EXPECT_LE(errors.frequency, bound) << "lambda = " << lambda << ", eps = " << eps
                                               << ", r = " << basis.rank() << ", worst: " << errors.frequency_worst;
        }
    }
}

TEST(DlrFit, LargeLambdaStillFits)
{
    const double lambda = 1e8;
    const double eps = 1e-10;
    const DlrBasis basis = dlr_basis(lambda, eps);
    const FitErrors errors = fit_errors(basis, test_functions(lambda));
    // The bound above; the Lebesgue constant of this larger basis is below 30.
    EXPECT_LE(errors.time, 10.0 * eps) << "r = " << basis.rank() << ", worst: " << errors.time_worst;
    EXPECT_LE(errors.frequency, 10.0 * eps) << "r = " << basis.rank() << ", worst: " << errors.frequency_worst;
}

// ---------------------------------------------------------------------------
// The solve's interface

TEST(DlrCoefficients, BatchedAndInPlaceSolvesAgreeToTheBit)
{
    const DlrBasis basis = dlr_basis(160.0, 1e-10);
    const DlrFit fit = dlr_fit(basis);
    const int r = basis.rank();
    constexpr int count = 3;
    std::vector<double> values(static_cast<std::size_t>(count) * r);
    for (int f = 0; f < count; ++f) {
        for (int j = 0; j < r; ++j) {
            values[f * r + j] = dlr_kernel(basis.nodes[j], -50.0 + 40.0 * f);
        }
    }
    std::vector<double> batched(values.size());
    dlr_coefficients(fit, count, values.data(), batched.data());
    for (int f = 0; f < count; ++f) {
        std::vector<double> single(r);
        dlr_coefficients(fit, 1, values.data() + f * r, single.data());
        EXPECT_TRUE(same_bits(single.data(), batched.data() + f * r, r * sizeof(double))) << "function " << f;
    }
    std::vector<double> in_place = values;
    dlr_coefficients(fit, count, in_place.data(), in_place.data());
    EXPECT_TRUE(same_bits(in_place.data(), batched.data(), batched.size() * sizeof(double)));
}

TEST(DlrCoefficients, RejectsInvalidArguments)
{
    const DlrBasis basis = dlr_basis(16.0, 1e-8);
    const DlrFit fit = dlr_fit(basis);
    std::vector<double> buffer(basis.rank());
    EXPECT_THROW(dlr_coefficients(fit, -1, buffer.data(), buffer.data()), std::invalid_argument);
    EXPECT_THROW(dlr_coefficients(fit, 1, nullptr, buffer.data()), std::invalid_argument);
    EXPECT_THROW(dlr_coefficients(fit, 1, buffer.data(), nullptr), std::invalid_argument);
    EXPECT_NO_THROW(dlr_coefficients(fit, 0, nullptr, nullptr));

    DlrBasis empty = basis;
    empty.omega.clear();
    empty.nodes.clear();
    EXPECT_THROW(dlr_fit(empty), std::invalid_argument);
    DlrBasis mismatched = basis;
    mismatched.nodes.pop_back();
    EXPECT_THROW(dlr_fit(mismatched), std::invalid_argument);
    DlrBasis repeated = basis;
    repeated.nodes[1] = repeated.nodes[0];
    EXPECT_THROW(dlr_fit(repeated), std::invalid_argument);
}

}  // namespace
