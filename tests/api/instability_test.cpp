// leading_instability() with the filling held: the chemical potential is
// found anew at every temperature of the search.
#include "api/bubble.h"

#include <gtest/gtest.h>

#include <cmath>

#include "lattice/filling.h"
#include "lattice/model.h"
#include "responses/instability.h"

namespace {

namespace detail = bubble::detail;

// The static maximum at T of the band t = 2, t1 = -0.6 at 0.85 electrons per
// site on the 16 x 16 lattice, its chemical potential that of the filling at
// T.
detail::StaticPeak filled_peak(double temperature)
{
    const detail::Band band{2.0, -0.6, 0.0, 0.0};
    const double mu = detail::chemical_potential_of(detail::make_model(temperature, 1, 16, band), 0.85);
    return detail::static_peak(detail::make_model(temperature, 1, 16, detail::Band{2.0, -0.6, 0.0, mu}), 4, nullptr);
}

bool unstable_at(double temperature, double interaction)
{
    return interaction * filled_peak(temperature).chi0 > 1.0;
}

}  // namespace

// The T_c of the search against a plain bisection in log T that finds mu
// at each temperature itself, to the search's tolerance; the crossing lies
// within the tolerance of T_c, and the maximum reported there is the one
// with the chemical potential of T_c.  A search that kept the chemical
// potential of the request's temperature (0.454 at T = 0.1, against 0.41 at
// T_c = 0.368) would find another T_c, far outside the tolerance.
TEST(LeadingInstability, FillingHeldFindsMuAtEveryTemperature)
{
    bubble::Request request;
    request.band = bubble::Band{2.0, -0.6, 0.0, 0.0};
    request.density = 0.85;
    request.lattice = 16;
    request.temperature = 0.1;
    request.threads = 4;
    bubble::InstabilitySearch search;
    search.interaction = 5.7;
    search.low = 0.2;
    search.high = 2.0;
    const bubble::Instability found = bubble::leading_instability(request, search);
    ASSERT_TRUE(found.crossing);

    double low = std::log(search.low);
    double high = std::log(search.high);
    ASSERT_TRUE(unstable_at(search.low, *search.interaction));
    ASSERT_FALSE(unstable_at(search.high, *search.interaction));
    while (std::exp(high - low) - 1.0 > bubble::temperature_tolerance) {
        const double middle = 0.5 * (low + high);
        (unstable_at(std::exp(middle), *search.interaction) ? low : high) = middle;
    }
    const double bisected = std::exp(0.5 * (low + high));
    const double t_c = found.at_critical_temperature.temperature;
    EXPECT_LE(std::fabs(t_c - bisected), bubble::temperature_tolerance * bisected) << t_c << " against " << bisected;
    EXPECT_TRUE(unstable_at(t_c / (1.0 + bubble::temperature_tolerance), *search.interaction));
    EXPECT_FALSE(unstable_at(t_c * (1.0 + bubble::temperature_tolerance), *search.interaction));
    const detail::StaticPeak at_t_c = filled_peak(t_c);
    EXPECT_EQ(found.at_critical_temperature.chi0, at_t_c.chi0);
    EXPECT_EQ(found.at_critical_temperature.q.x, at_t_c.x);
    EXPECT_EQ(found.at_critical_temperature.q.y, at_t_c.y);
}
