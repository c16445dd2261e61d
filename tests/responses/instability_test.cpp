// The leading instability of the spin channel: the static maximum over the
// folded grid, the Stoner interaction U_c = 1 / max_q chi0(q, 0), and the
// critical temperature at which U max_q chi0(q, 0; T) reaches 1.
#include "responses/instability.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "lattice/filling.h"
#include "responses/rpa.h"
#include "routes/direct_bubble.h"
#include "tests/support/bits.h"

namespace {

using namespace bubble::detail;

// The band t = 2, t1 = -0.6 at 0.85 electrons per site, its chemical
// potential found anew at each temperature.
Model filled_model(double temperature, int size)
{
    const Band band{2.0, -0.6, 0.0, 0.0};
    const double mu = chemical_potential_of(make_model(temperature, 1, size, band), 0.85);
    return make_model(temperature, 1, size, Band{2.0, -0.6, 0.0, mu});
}

struct PeakCase {
    const char* name;
    Model model;
};

}  // namespace

// static_peak against bare_bubble(q, 0) at every grid point with equal
// energies at their limit: the largest value to the bit, and the first point
// in grid order within 16 ulps of it, on any number of threads.  At half
// filling that is the nesting vector (pi, pi).  The filled band at T = 0.02
// peaks off the diagonal, at (3, 5) and its mirror image (5, 3), whose sums
// come out 4 ulps apart with (5, 3) the larger: the first of the two is named.
TEST(StaticPeak, IsTheLargestStaticValueOverTheGrid)
{
    const PeakCase cases[] = {
        {"half filled, T 0.1, L 16", make_model(0.1, 1, 16)},
        {"half filled, T 1, L 8", make_model(1.0, 1, 8)},
        {"filled band, T 0.02, L 16", filled_model(0.02, 16)},
        {"filled band, T 0.05, L 8", filled_model(0.05, 8)},
    };
    for (const PeakCase& c : cases) {
        const Model& model = c.model;
        std::vector<double> chi0;
        for (int x = 0; x < model.folded; ++x) {
            for (int y = 0; y < model.folded; ++y) {
                chi0.push_back(
                    bare_bubble(model, grid_momentum(model, GridPoint{x, y}), Complex(0.0, 0.0), EqualEnergies::limit)
                        .real());
            }
        }
        const double largest = *std::max_element(chi0.begin(), chi0.end());
        const double within = largest - 16.0 * (std::nextafter(largest, INFINITY) - largest);
        const int first = static_cast<int>(
            std::find_if(chi0.begin(), chi0.end(), [&](double value) { return value >= within; }) - chi0.begin());
        for (int threads : {1, 5}) {
            const StaticPeak peak = static_peak(model, threads, nullptr);
            EXPECT_EQ(peak.x, first / model.folded) << c.name << ", threads " << threads;
            EXPECT_EQ(peak.y, first % model.folded) << c.name << ", threads " << threads;
            EXPECT_TRUE(same_bits(peak.chi0, largest)) << c.name << ": " << peak.chi0 << " instead of " << largest;
        }
        if (model.band.t1 == 0.0) {
            EXPECT_EQ(first, (model.size / 2) * model.folded + model.size / 2) << c.name;
        }
    }
    const StaticPeak off_diagonal = static_peak(cases[2].model, 1, nullptr);
    EXPECT_EQ(off_diagonal.x, 3);
    EXPECT_EQ(off_diagonal.y, 5);
}

// At U_c = 1 / max_q chi0(q, 0) the spin channel's static denominator
// 1 - U chi0(Q, 0) vanishes at the peak to rounding (U chi0 is 1 within an
// ulp), is positive to rounding at every other point, and the spin response
// at Q is larger than any value below the instability can be, 1/eps times
// chi0 at least.
TEST(StaticPeak, StonerInteractionZeroesTheSpinDenominatorAtThePeak)
{
    const PeakCase cases[] = {
        {"half filled, T 0.1, L 16", make_model(0.1, 1, 16)},
        {"filled band, T 0.02, L 16", filled_model(0.02, 16)},
    };
    for (const PeakCase& c : cases) {
        const Model& model = c.model;
        const StaticPeak peak = static_peak(model, 4, nullptr);
        const double u_c = 1.0 / peak.chi0;
        EXPECT_LE(std::fabs(1.0 - u_c * peak.chi0), DBL_EPSILON) << c.name;
        for (int x = 0; x < model.folded; ++x) {
            for (int y = 0; y < model.folded; ++y) {
                const double chi0 =
                    bare_bubble(model, grid_momentum(model, GridPoint{x, y}), Complex(0.0, 0.0), EqualEnergies::limit)
                        .real();
                EXPECT_GE(1.0 - u_c * chi0, -DBL_EPSILON) << c.name << ", q (" << x << ", " << y << ")";
            }
        }
        const Complex spin = rpa_spin(Complex(peak.chi0, 0.0), u_c);
        EXPECT_TRUE(std::isinf(spin.real()) || std::abs(spin) >= peak.chi0 / DBL_EPSILON) << c.name << ": " << spin;
    }
}

namespace {

// g(T) = log(U max_q chi0(q, 0; T)), positive below T_c.
double stoner_excess(const std::function<Model(double)>& model_at, double interaction, double temperature)
{
    return std::log(interaction * static_peak(model_at(temperature), 4, nullptr).chi0);
}

// The root of g in log T by plain bisection, independent of the routine's
// Illinois steps, down to a bracket of relative width `tolerance`.
double bisected_critical_temperature(const std::function<Model(double)>& model_at, double interaction, double low,
                                     double high, double tolerance)
{
    const bool positive_low = stoner_excess(model_at, interaction, low) > 0.0;
    double s_low = std::log(low);
    double s_high = std::log(high);
    while (std::exp(s_high - s_low) - 1.0 > tolerance) {
        const double s = 0.5 * (s_low + s_high);
        if ((stoner_excess(model_at, interaction, std::exp(s)) > 0.0) == positive_low) {
            s_low = s;
        } else {
            s_high = s;
        }
    }
    return std::exp(0.5 * (s_low + s_high));
}

}  // namespace

// The returned T_c lies within its tolerance of the crossing: U max chi0 is
// above 1 at T_c / (1 + tol) and below at T_c (1 + tol).  It agrees with a
// plain bisection within the tolerance, and its peak is the static maximum at
// T_c itself.  With the filling held, the model of each temperature has its
// own chemical potential (mu moves from 0.31 at T = 0.5 to 0.43 at T = 0.2,
// and with it max chi0 by several per cent): the search takes the model of
// every temperature it evaluates from model_at.
TEST(CriticalTemperature, CrossingLiesWithinTheTolerance)
{
    struct Case {
        const char* name;
        std::function<Model(double)> model_at;
        double interaction;
        double low;
        double high;
    };
    const Case cases[] = {
        {"half filled, L 16", [](double t) { return make_model(t, 1, 16); }, 2.5, 0.05, 1.0},
        {"half filled, L 8", [](double t) { return make_model(t, 1, 8); }, 4.0, 0.1, 10.0},
        {"filled band, L 16", [](double t) { return filled_model(t, 16); }, 5.7, 0.2, 2.0},
    };
    constexpr double tolerance = 1e-10;
    for (const Case& c : cases) {
        const DlrRepresentation representation = static_representation(c.model_at(c.low), c.low);
        ASSERT_GT(representation.rank(), 0) << c.name;
        const CriticalTemperatures found = critical_temperatures(c.model_at, c.interaction, c.low, c.high, 1.25,
                                                                 tolerance, representation, 3, nullptr);
        // The search through the dlr route's values takes the exact sum's
        // every step: its crossings are those of the exact sum over the
        // grid, to the bit, in the same number of steps.
        const CriticalTemperatures exact = critical_temperatures(c.model_at, c.interaction, c.low, c.high, 1.25,
                                                                 tolerance, DlrRepresentation(), 3, nullptr);
        ASSERT_EQ(exact.crossings.size(), found.crossings.size()) << c.name;
        EXPECT_EQ(exact.steps, found.steps) << c.name;
        EXPECT_TRUE(same_bits(exact.crossings.front().temperature, found.crossings.front().temperature)) << c.name;
        EXPECT_TRUE(same_bits(exact.crossings.front().peak.chi0, found.crossings.front().peak.chi0)) << c.name;
        ASSERT_EQ(found.crossings.size(), 1u) << c.name;
        const Crossing& crossing = found.crossings.front();
        EXPECT_TRUE(crossing.unstable_below) << c.name;
        const double t_c = crossing.temperature;
        EXPECT_GT(stoner_excess(c.model_at, c.interaction, t_c / (1.0 + tolerance)), 0.0) << c.name << ": T_c " << t_c;
        EXPECT_LT(stoner_excess(c.model_at, c.interaction, t_c * (1.0 + tolerance)), 0.0) << c.name << ": T_c " << t_c;
        const double bisected = bisected_critical_temperature(c.model_at, c.interaction, c.low, c.high, tolerance);
        EXPECT_LE(std::fabs(t_c - bisected), tolerance * bisected) << c.name << ": " << t_c << " against " << bisected;
        const StaticPeak at_t_c = static_peak(c.model_at(t_c), 1, nullptr);
        EXPECT_TRUE(same_bits(crossing.peak.chi0, at_t_c.chi0)) << c.name;
        EXPECT_EQ(crossing.peak.x, at_t_c.x) << c.name;
        EXPECT_EQ(crossing.peak.y, at_t_c.y) << c.name;
    }
}

// Where U max chi0 stays on one side of 1 over the whole range there is no
// crossing to report: U = 0.5 leaves the half-filled band stable from T = 0.1
// (max chi0 = 0.513) up, and U = 100 unstable from T = 1 (0.159) down.
TEST(CriticalTemperature, RangeWithoutACrossingReportsNone)
{
    const auto half_filled = [](double t) { return make_model(t, 1, 16); };
    const DlrRepresentation from_01 = static_representation(half_filled(0.1), 0.1);
    const DlrRepresentation from_001 = static_representation(half_filled(0.01), 0.01);
    EXPECT_TRUE(
        critical_temperatures(half_filled, 0.5, 0.1, 10.0, 1.25, 1e-10, from_01, 2, nullptr).crossings.empty());
    EXPECT_TRUE(
        critical_temperatures(half_filled, 100.0, 0.01, 1.0, 1.25, 1e-10, from_001, 2, nullptr).crossings.empty());
}

namespace {

// The band at mu = -12, 4 below the bottom of the half-filled band: chi0 is
// 0 to underflow at T = 0.001.
Model empty_band(double temperature, int size)
{
    return make_model(temperature, 1, size, Band{1.0, 0.0, 0.0, -12.0});
}

struct BasisCase {
    const char* name;
    Model model;
    double lowest;     // the temperature whose basis serves the model's
    bool whole_grid;   // no value stands out of its bound: every point is summed
};

const BasisCase basis_cases[] = {
    {"half filled, T 0.1, its own basis, L 16", make_model(0.1, 1, 16), 0.1, false},
    {"half filled, T 0.1, basis of T 0.001, L 16", make_model(0.1, 1, 16), 0.001, false},
    {"half filled, T 10, basis of T 0.001, L 8", make_model(10.0, 1, 8), 0.001, false},
    {"half filled, T 0.003, basis of T 0.001, L 32", make_model(0.003, 1, 32), 0.001, false},
    {"filled band, T 0.02, basis of T 0.01, L 16", filled_model(0.02, 16), 0.01, false},
    {"filled band, T 0.05, its own basis, L 8", filled_model(0.05, 8), 0.05, false},
    {"empty band, T 0.001, L 16", empty_band(0.001, 16), 0.001, true},
    {"empty band, T 0.5, basis of T 0.001, L 16", empty_band(0.5, 16), 0.001, false},
};

}  // namespace

// At m = 0 the dlr route gives beta integral_0^1 chi0(q, t) dt, in which each
// pair of equal energies contributes beta f (1 - f) (Khat_0(0) = 1/2): the
// static sum with equal energies at their limit, within the route's check
// plus the rounding of its transforms at every grid point.  The basis of a
// lower temperature (a larger cut-off beta W) serves every higher one: a
// basis for Lambda represents every K(., x) with |x| <= Lambda, the smaller
// cut-offs' kernels among them.
TEST(StaticPeak, DlrStaticValuesAreTheExactSumWithinTheirBound)
{
    for (const BasisCase& c : basis_cases) {
        const Model& model = c.model;
        const DlrRepresentation representation = static_representation(model, c.lowest);
        ASSERT_TRUE(dlr_holds(model, representation)) << c.name;
        const std::size_t points = static_cast<std::size_t>(folded_points(model));
        std::vector<Complex> chi_dlr(points);
        std::vector<double> fit_error(points);
        RouteOptions options;
        options.exact_cosines = true;
        dlr_route_bubble(model, representation, 1, chi_dlr.data(), options, fit_error.data());
        std::vector<double> exact(points);
        double largest = 0.0;
        for (std::size_t p = 0; p < points; ++p) {
            const GridPoint q{static_cast<int>(p) / model.folded, static_cast<int>(p) % model.folded};
            exact[p] = bare_bubble(model, grid_momentum(model, q), Complex(0.0, 0.0), EqualEnergies::limit).real();
            largest = std::max(largest, std::fabs(exact[p]));
        }
        // The rounding of the sums and the transform back, 4 log2 N + 16
        // units of the largest value.
        const double rounding = (4.0 * std::log2(model.num_sites) + 16.0) * 0.5 * DBL_EPSILON * largest;
        double worst = 0.0;  // the largest error over its bound
        for (std::size_t p = 0; p < points; ++p) {
            const double error = std::fabs(chi_dlr[p].real() - exact[p]);
            const double bound = fit_error[p] + rounding;
            // Where chi0 underflows to 0 both are 0: only an error counts.
            if (error > 0.0) {
                worst = std::max(worst, bound > 0.0 ? error / bound : std::numeric_limits<double>::infinity());
            }
        }
        EXPECT_LE(worst, 1.0) << c.name << ", rank " << representation.rank();
    }
}

// static_peak through the dlr route's values is the exact sum's peak to the
// bit, the point included, on any number of threads: at the basis's own
// temperature and above it, off the diagonal (the filled band's ulps-apart
// mirror images), and where chi0 underflows to 0 (where no value stands out
// of its bound, and the whole grid is summed).  A representation that does
// not hold the model's cut-off leaves the exact sum over the grid.
TEST(StaticPeak, ThroughTheDlrRouteIsTheExactPeakToTheBit)
{
    for (const BasisCase& c : basis_cases) {
        const StaticPeak exact = static_peak(c.model, 1, nullptr);
        const DlrRepresentation representation = static_representation(c.model, c.lowest);
        for (int threads : {1, 5}) {
            std::atomic<long> progress(0);
            const StaticPeak peak = static_peak(c.model, representation, threads, &progress);
            EXPECT_EQ(peak.x, exact.x) << c.name << ", threads " << threads;
            EXPECT_EQ(peak.y, exact.y) << c.name << ", threads " << threads;
            EXPECT_TRUE(same_bits(peak.chi0, exact.chi0)) << c.name << ": " << peak.chi0 << " instead of " << exact.chi0;
            EXPECT_EQ(progress.load(), dlr_route_work(c.model, representation.rank(), 1, true)) << c.name;
            // Few exact sums where the dlr values single out the peak: a
            // point and its images under the band's symmetries, and their
            // neighbours within the bound.
            const int points = folded_points(c.model);
            if (c.whole_grid) {
                EXPECT_GE(peak.exact_sums, points) << c.name;
            } else {
                EXPECT_LE(peak.exact_sums, points / 8) << c.name;
            }
        }
    }
    const Model cold = make_model(0.001, 1, 16);
    const DlrRepresentation warm = static_representation(cold, 0.01);
    ASSERT_FALSE(dlr_holds(cold, warm));
    std::atomic<long> progress(0);
    const StaticPeak peak = static_peak(cold, warm, 2, &progress);
    const StaticPeak exact = static_peak(cold, 2, nullptr);
    EXPECT_TRUE(same_bits(peak.chi0, exact.chi0));
    EXPECT_EQ(peak.x * cold.folded + peak.y, exact.x * cold.folded + exact.y);
    EXPECT_EQ(progress.load(), folded_points(cold));
    EXPECT_EQ(peak.exact_sums, folded_points(cold));
}
