// The corrected FFT route: the closed-form tail of a one-pole Green's function
// and the order of convergence of the whole route.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <utility>
#include <vector>

#include "lattice/filling.h"
#include "lattice/model.h"
#include "routes/direct_bubble.h"
#include "routes/fft_route.h"
#include "routes/tail_correction.h"
#include "transforms/matsubara.h"

namespace {

using namespace bubble::detail;

// G(tau) = -exp(-e tau) f(-e) for 0 < tau < beta, the one-pole G = 1/(i w - e),
// and its derivative, in long double.
long double one_pole(long double e, long double tau, long double beta)
{
    return -std::exp(-e * tau) / (1.0L + std::exp(-beta * e));
}

long double one_pole_derivative(long double e, long double tau, long double beta)
{
    return -e * one_pole(e, tau, beta);
}

struct OnePole {
    double temperature;
    int nf;
    double e;
};

}  // namespace

// The remainder through the truncated transform plus the four moments in closed
// form gives G(tau) inside the period, and the remainder's sums at tau = 0 with
// the moments' end values give G(0+), G(beta-) and dG/dtau at both ends: the
// same values as the exact end values that the route takes from the Fermi
// function.  A wrong sign or factor in any moment, or in the end values, shows
// at order e^j beta^j, far above the tolerance.
TEST(TailCorrection, OnePoleGreenFunctionAgainstItsClosedForm)
{
    const OnePole cases[] = {{0.1, 64, -3.0}, {0.1, 64, 0.7}, {0.1, 256, 5.0}, {1.0, 16, 8.0}, {1.0, 64, -1.5}};
    for (const OnePole& c : cases) {
        const Model model = make_model(c.temperature, c.nf, 16);
        const long double beta = model.beta;
        std::vector<Complex> remainder(static_cast<std::size_t>(model.nf));
        long double remainder_slope = 0.0L;  // R'(0) = (2/beta) Re sum_n (-i w_n) R(i w_n)
        for (int n = 0; n < model.nf; ++n) {
            const Complex w = fermion_freq(model, n);
            remainder[n] = tail_remainder(c.e, w.imag(), Complex(1.0, 0.0) / (w - c.e));
            remainder_slope += 2.0L / beta * (static_cast<long double>(w.imag()) * remainder[n].imag());
        }
        std::vector<Complex> remainder_t(static_cast<std::size_t>(model.nt));
        fermion_freq_to_time(model, remainder.data(), remainder_t.data(), nullptr);

        MomentTables moments;
        moment_tables(model, moments);
        double point[tail_slots];
        tail_values(model, c.e, point);

        // The remainder falls as e^4/w^5: its truncated sum misses about
        // e^4 / (beta w_NF^4) per slot, and its slope sum e^4 / (beta w_NF^3).
        const long double cutoff = pi * (2 * model.nf) / beta;
        const long double e4 = std::pow(static_cast<long double>(c.e), 4.0L);
        const double value_tolerance = static_cast<double>(4.0L * e4 / (beta * std::pow(cutoff, 4.0L))) + 1e-12;
        const double slope_tolerance = static_cast<double>(4.0L * e4 / (beta * std::pow(cutoff, 3.0L))) + 1e-12;

        for (int l = 1; l < model.nt; ++l) {
            const double g = remainder_t[l].real() + moment_sum(moments, l, 1.0, point);
            const long double tau = beta * l / model.nt;
            EXPECT_NEAR(g, static_cast<double>(one_pole(c.e, tau, beta)), value_tolerance)
                << "T " << c.temperature << " NF " << c.nf << " e " << c.e << " slice " << l;
        }

        // End values of the moments: M_0 = -1/2, M_1 = -/+ beta/4, M_2 = 0,
        // M_3 = +/- beta^3/48; slopes M_1' = 1/2, M_2' = +/- beta/4, M_3' = 0.
        const long double e = c.e;
        const long double r0 = remainder_t[0].real();
        const long double at_start = r0 - 0.5L - e * beta / 4 + e * e * e * beta * beta * beta / 48;
        const long double at_end = -r0 - 0.5L + e * beta / 4 - e * e * e * beta * beta * beta / 48;
        const long double slope_start = remainder_slope + e / 2 + e * e * beta / 4;
        const long double slope_end = -remainder_slope + e / 2 - e * e * beta / 4;

        const double exact_start = static_cast<double>(one_pole(e, 0.0L, beta));
        const double exact_end = static_cast<double>(one_pole(e, beta, beta));
        EXPECT_NEAR(static_cast<double>(at_start), exact_start, value_tolerance) << "G(0+), e " << c.e;
        EXPECT_NEAR(static_cast<double>(at_end), exact_end, value_tolerance) << "G(beta-), e " << c.e;
        EXPECT_NEAR(point[slot_p0], exact_start, 1e-15) << "exact G(0+), e " << c.e;
        EXPECT_NEAR(point[slot_q0], exact_end, 1e-15) << "exact G(beta-), e " << c.e;

        const double exact_slope_start = static_cast<double>(one_pole_derivative(e, 0.0L, beta));
        const double exact_slope_end = static_cast<double>(one_pole_derivative(e, beta, beta));
        EXPECT_NEAR(static_cast<double>(slope_start), exact_slope_start, slope_tolerance) << "G'(0+), e " << c.e;
        EXPECT_NEAR(static_cast<double>(slope_end), exact_slope_end, slope_tolerance) << "G'(beta-), e " << c.e;
        EXPECT_NEAR(point[slot_p0 + 1], exact_slope_start, 1e-14) << "exact G'(0+), e " << c.e;
        EXPECT_NEAR(point[slot_q0 + 1], exact_slope_end, 1e-14) << "exact G'(beta-), e " << c.e;
    }
}

namespace {

// max over m = 0 .. 16 of |FFT route - exact direct sum| at one grid point.
double route_error(double temperature, int nf, int size, GridPoint q, TailCorrection tail, Band band = Band())
{
    const Model model = make_model(temperature, nf, size, band);
    const std::size_t points = static_cast<std::size_t>(folded_points(model));
    std::vector<Complex> green_kw(points * model.nf), green_rt(points * model.nt), bubble_rt(points * model.nt),
        bubble_qw(points * model.nb);
    RouteOptions options;
    options.threads = 4;
    options.hold_scratch = true;
    options.tail_correction = tail;
    options.equal_energies = EqualEnergies::limit;
    fft_route_bubble(model, FftRouteArrays{green_kw.data(), green_rt.data(), bubble_rt.data(), bubble_qw.data()},
                     options);
    const int count = 17;
    std::vector<Complex> exact(count);
    const Momentum momentum = grid_momentum(model, q);
    const std::vector<Complex> z = boson_frequencies(model, count);
    direct_bubble(model, &momentum, 1, z.data(), count, exact.data(), options);
    const Complex* fft = bubble_qw.data() + folded_offset(model, q.x, q.y, model.nb);
    double worst = 0.0;
    for (int m = 0; m < count; ++m) {
        worst = std::fmax(worst, std::abs(fft[m] - exact[m]));
    }
    return worst;
}

struct Convergence {
    double temperature;
    int nf;
    int size;
    GridPoint q;
    Band band = Band();
};

// The band t = 2, t1 = -0.6 at 0.85 electrons per site on the 16 x 16
// lattice, with the chemical potential of that filling at the temperature.
Band filled_band(double temperature)
{
    const Band band{2.0, -0.6, 0.0, 0.0};
    return Band{2.0, -0.6, 0.0, chemical_potential_of(make_model(temperature, 1, 16, band), 0.85)};
}

}  // namespace

// Errors at NF and 4 NF for the programs' band and for bands with every term,
// whose moments are those of their own energies.  NF^-5 gives 4^5 = 1024;
// measured 802 (T = 0.1, q = (4, 0)) to 10200 (T = 1), so the bound is 400,
// which the plain route's 1/NF (a ratio of 4) and a route that converged only
// as NF^-4 (256) both miss.  The plain route at the same NF is behind by 1090
// to 370000; the bound is 500.
TEST(TailCorrection, ErrorFallsAsNfToTheMinusFive)
{
    const Convergence cases[] = {
        {0.1, 64, 16, {8, 8}}, {0.1, 64, 16, {4, 0}}, {0.1, 64, 8, {2, 3}},
        {1.0, 16, 16, {8, 8}}, {1.0, 16, 32, {5, 11}}, {0.5, 32, 16, {0, 0}},
        {0.1, 64, 16, {8, 8}, Band{1.0, -0.3, 0.2, 0.4}}, {0.5, 16, 16, {3, 5}, Band{2.0, 0.5, -0.25, -1.0}},
        {0.1, 64, 16, {8, 8}, filled_band(0.1)},
    };
    for (const Convergence& c : cases) {
        const double coarse = route_error(c.temperature, c.nf, c.size, c.q, TailCorrection::on, c.band);
        const double fine = route_error(c.temperature, 4 * c.nf, c.size, c.q, TailCorrection::on, c.band);
        EXPECT_GT(coarse / fine, 400.0) << "T " << c.temperature << " NF " << c.nf << " L " << c.size << " q ("
                                        << c.q.x << ", " << c.q.y << "), t1 " << c.band.t1 << ": " << coarse
                                        << " -> " << fine;
        EXPECT_GT(route_error(c.temperature, c.nf, c.size, c.q, TailCorrection::off, c.band), 500.0 * coarse)
            << "T " << c.temperature << " NF " << c.nf << " t1 " << c.band.t1;
    }
}

// The largest error over m = 0 .. 16 at q = (pi, pi), L = 16, against the
// exact direct sum: the README's table for the programs' band (re-measured:
// 1.717e-6, 8.190e-10, 6.901e-13 and 7.488e-12) and for t1 = -0.6 at 0.85
// electrons per site (2.155e-6, 1.199e-9, 9.490e-13 and 9.995e-12), and the
// same NF for t = 1, t1 = -0.3, t2 = 0.2, mu = 0.4 (9.622e-8, 6.307e-11,
// 5.674e-14).  The truncation error is fixed to the bit by the arithmetic, so
// each bound is twice what was measured; the table's figures must not lie
// more than a factor 2 above the route either.
TEST(TailCorrection, AccuracyAtPiPi)
{
    struct Goal {
        double temperature;
        int nf;
        Band band;
        double measured;
        bool documented;
    };
    const Band every_term{1.0, -0.3, 0.2, 0.4};
    const Goal goals[] = {
        {0.1, 64, Band(), 1.72e-6, true},       {0.1, 256, Band(), 8.19e-10, true},
        {0.1, 1024, Band(), 6.90e-13, true},    {1.0, 64, Band(), 7.49e-12, true},
        {0.1, 64, filled_band(0.1), 2.15e-6, true},  {0.1, 256, filled_band(0.1), 1.20e-9, true},
        {0.1, 1024, filled_band(0.1), 9.49e-13, true}, {1.0, 64, filled_band(1.0), 9.99e-12, true},
        {0.1, 64, every_term, 9.62e-8, false},
        {0.1, 256, every_term, 6.31e-11, false},  {0.1, 1024, every_term, 5.67e-14, false},
    };
    for (const Goal& g : goals) {
        const double error = route_error(g.temperature, g.nf, 16, GridPoint{8, 8}, TailCorrection::on, g.band);
        EXPECT_LE(error, 2.0 * g.measured) << "T " << g.temperature << " NF " << g.nf << " t1 " << g.band.t1;
        if (g.documented) {
            EXPECT_GE(error, 0.5 * g.measured) << "T " << g.temperature << " NF " << g.nf;
        }
    }
}

namespace {

using LongDouble = long double;

LongDouble inverse_power(LongDouble x, int p)
{
    LongDouble product = 1.0L;
    for (int i = 0; i < p; ++i) {
        product *= x;
    }
    return 1.0L / product;
}

// sum_{j >= 0} 1/(a + j)^p for a near 1000 by Euler-Maclaurin: the integral,
// half the first term and the Bernoulli terms B2, B4, B6; the next one is
// below 1e-25 of the sum.
LongDouble hurwitz_tail(LongDouble a, int p)
{
    const LongDouble first = inverse_power(a, p);
    const LongDouble q = p;
    return first * a / (q - 1.0L) + first / 2.0L + q * first / a / 12.0L -
           q * (q + 1.0L) * (q + 2.0L) * first / (a * a * a) / 720.0L +
           q * (q + 1.0L) * (q + 2.0L) * (q + 3.0L) * (q + 4.0L) * first / (a * a * a * a * a) / 30240.0L;
}

// sum_{j != 0} 1/(u + j)^p for 0 <= u <= 1/2: the 2 x 999 terms nearest to
// j = 0, smallest first, and both tails.
LongDouble alias_sum(LongDouble u, int p)
{
    constexpr int explicit_terms = 1000;
    LongDouble sum = 0.0L;
    for (int j = explicit_terms - 1; j >= 1; --j) {
        sum += inverse_power(j + u, p) + inverse_power(j - u, p);
    }
    return sum + hurwitz_tail(explicit_terms + u, p) + hurwitz_tail(explicit_terms - u, p);
}

}  // namespace

// A2(m) = (beta/2pi)^2 sum_{j != 0} 1/(m + j nt)^2 and A4(m), the same with
// fourth powers, at every m = 0 .. nf, against the sums formed term by term
// in long double.  A2 comes from the closed form (pi/nt)^2 / sin^2 - 1/m^2,
// whose two terms of size 1/m^2 cancel: measured at most 3.35 units of
// epsilon of (beta/2pi)^2 / m^2 (m >= 1) and 1.28 eps of A2(0), bounded by 8
// and 4.  A4 sums 32 terms and the midpoint rule's tail, whose error is
// 1/(6 (32.5 +- u)^5) per side: measured 4.24e-9 relative (at m = 0),
// bounded by 1e-8.  A wrong sign, pairing, power or scale is off by O(1).
TEST(TailCorrection, AliasTablesAreTheSumsOverTheAliases)
{
    const LongDouble pi_l = 3.141592653589793238462643383279502884L;
    const std::pair<double, int> sets[] = {{0.1, 64}, {1.0, 16}, {0.01, 1024}, {0.5, 4}, {0.001, 4096}};
    for (const auto& set : sets) {
        const Model model = make_model(set.first, set.second, 16);
        AliasTables tables;
        alias_tables(model, tables);
        ASSERT_EQ(tables.a2.size(), static_cast<std::size_t>(model.nb));
        ASSERT_EQ(tables.a4.size(), static_cast<std::size_t>(model.nb));
        const LongDouble nt = model.nt;
        const LongDouble scale2 = (model.beta / (2.0L * pi_l)) * (model.beta / (2.0L * pi_l));
        for (int m = 0; m < model.nb; ++m) {
            const LongDouble u = m / nt;
            const LongDouble a2 = scale2 * alias_sum(u, 2) / (nt * nt);
            const LongDouble a4 = scale2 * scale2 * alias_sum(u, 4) / (nt * nt * nt * nt);
            const LongDouble a2_bound = m == 0 ? 4.0L * DBL_EPSILON * a2 : 8.0L * DBL_EPSILON * scale2 / (1.0L * m * m);
            EXPECT_LE(std::fabs(tables.a2[m] - a2), a2_bound) << "T " << set.first << " NF " << set.second << " m " << m;
            EXPECT_LE(std::fabs(tables.a4[m] - a4), 1e-8L * a4) << "T " << set.first << " NF " << set.second << " m " << m;
        }
    }
}
