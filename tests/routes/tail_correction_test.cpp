// The corrected FFT route: the closed-form tail of a one-pole Green's function
// and the order of convergence of the whole route.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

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

}  // namespace

// Errors at NF and 4 NF in a ratio of at least 100 (about 4^5 = 1024 for the
// corrected route's NF^-5; the plain route's 1/NF gives 4), for the programs'
// band and for one with every term, whose moments are those of its own
// energies.
TEST(TailCorrection, ErrorFallsByMoreThanAHundredFromNfToFourNf)
{
    const Convergence cases[] = {
        {0.1, 64, 16, {8, 8}}, {0.1, 64, 16, {4, 0}}, {0.1, 64, 8, {2, 3}},
        {1.0, 16, 16, {8, 8}}, {1.0, 16, 32, {5, 11}}, {0.5, 32, 16, {0, 0}},
        {0.1, 64, 16, {8, 8}, Band{1.0, -0.3, 0.2, 0.4}}, {0.5, 16, 16, {3, 5}, Band{2.0, 0.5, -0.25, -1.0}},
    };
    for (const Convergence& c : cases) {
        const double coarse = route_error(c.temperature, c.nf, c.size, c.q, TailCorrection::on, c.band);
        const double fine = route_error(c.temperature, 4 * c.nf, c.size, c.q, TailCorrection::on, c.band);
        EXPECT_GT(coarse / fine, 100.0) << "T " << c.temperature << " NF " << c.nf << " L " << c.size << " q ("
                                        << c.q.x << ", " << c.q.y << "), t1 " << c.band.t1 << ": " << coarse
                                        << " -> " << fine;
        // The plain route at the same NF is far behind.
        EXPECT_GT(route_error(c.temperature, c.nf, c.size, c.q, TailCorrection::off, c.band), 10.0 * coarse);
    }
}

// The accuracy that the corrected route reaches at q = (pi, pi), L = 16.
TEST(TailCorrection, AccuracyAtPiPi)
{
    struct Goal {
        double temperature;
        int nf;
        double bound;
    };
    const Goal goals[] = {{0.1, 64, 5e-5}, {0.1, 256, 2e-7}, {0.1, 1024, 1e-9}, {1.0, 64, 1e-8}};
    for (const Goal& g : goals) {
        EXPECT_LE(route_error(g.temperature, g.nf, 16, GridPoint{8, 8}, TailCorrection::on), g.bound)
            << "T " << g.temperature << " NF " << g.nf;
    }
}
