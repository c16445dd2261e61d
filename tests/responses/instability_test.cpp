// The leading instability of the spin channel: the static maximum over the
// folded grid, the Stoner interaction U_c = 1 / max_q chi0(q, 0), and the
// critical temperature at which U max_q chi0(q, 0; T) reaches 1.
#include "responses/instability.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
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
        const CriticalTemperatures found =
            critical_temperatures(c.model_at, c.interaction, c.low, c.high, 1.25, tolerance, 3, nullptr);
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
    EXPECT_TRUE(critical_temperatures(half_filled, 0.5, 0.1, 10.0, 1.25, 1e-10, 2, nullptr).crossings.empty());
    EXPECT_TRUE(critical_temperatures(half_filled, 100.0, 0.01, 1.0, 1.25, 1e-10, 2, nullptr).crossings.empty());
}
