// leading_instability() with the filling held: the chemical potential is
// found anew at every temperature of the search.
#include "api/bubble.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "lattice/filling.h"
#include "lattice/model.h"
#include "responses/instability.h"
#include "tests/support/bits.h"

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

// The static maximum at T of the request's band, built as the search builds
// it: with the filling held, mu is that of the filling at T.
detail::StaticPeak peak_of(const bubble::Request& request, double temperature)
{
    detail::Band band{request.band.t, request.band.t1, request.band.t2, request.band.mu};
    if (request.density) {
        band.mu =
            detail::chemical_potential_of(detail::make_model(temperature, 1, request.lattice, band), *request.density);
    }
    return detail::static_peak(detail::make_model(temperature, 1, request.lattice, band), 4, nullptr);
}

bubble::Request band_request(double mu, std::optional<double> density)
{
    bubble::Request request;
    request.band = bubble::Band{2.0, density ? -0.6 : 0.0, 0.0, mu};
    request.density = density;
    request.lattice = 16;
    request.threads = 4;
    return request;
}

// The scan's points over [low, high]: the least number of intervals whose
// ratio in T is below instability_scan_ratio, plus one.
int scan_points(double low, double high)
{
    int intervals = 1;
    while (std::pow(high / low, 1.0 / intervals) >= bubble::instability_scan_ratio) {
        ++intervals;
    }
    return intervals + 1;
}

// What every search result must satisfy: every number finite, U_c exactly
// 1/chi0 or none where chi0 is 0, the ends' maxima those at low and high,
// the crossings highest first, each where U max chi0 = 1 to the tolerance
// with the paramagnet on the side its direction says, the highest one
// repeated as at_critical_temperature, and the steps no more than the scan's
// points, the one at the request's temperature and 10 per crossing (the
// Illinois steps from a bracket of ratio 1.25 to 1e-10 take 5 to 9 here; a
// bisection would take 31).
void expect_consistent(const bubble::Request& request, const bubble::InstabilitySearch& search,
                       const bubble::Instability& found, const std::string& name)
{
    const double u = *search.interaction;
    std::vector<const bubble::StaticMaximum*> maxima{&found.at_temperature, &found.at_low, &found.at_high};
    for (const bubble::Crossing& c : found.crossings) {
        maxima.push_back(&c.maximum);
    }
    for (const bubble::StaticMaximum* m : maxima) {
        EXPECT_TRUE(std::isfinite(m->temperature) && std::isfinite(m->chi0)) << name << " at T " << m->temperature;
        if (m->chi0 > 0.0) {
            ASSERT_TRUE(m->critical_interaction.has_value()) << name << " at T " << m->temperature;
            EXPECT_EQ(*m->critical_interaction, 1.0 / m->chi0) << name;
        } else {
            EXPECT_FALSE(m->critical_interaction.has_value()) << name << " at T " << m->temperature;
        }
    }
    EXPECT_EQ(found.low, search.low) << name;
    EXPECT_EQ(found.high, search.high) << name;
    EXPECT_EQ(found.at_low.temperature, search.low) << name;
    EXPECT_EQ(found.at_high.temperature, search.high) << name;
    EXPECT_EQ(found.at_low.chi0, peak_of(request, search.low).chi0) << name;
    EXPECT_EQ(found.at_high.chi0, peak_of(request, search.high).chi0) << name;

    EXPECT_EQ(found.crossing, !found.crossings.empty()) << name;
    const double tolerance = bubble::temperature_tolerance;
    for (std::size_t i = 0; i < found.crossings.size(); ++i) {
        const bubble::Crossing& c = found.crossings[i];
        const double t_c = c.maximum.temperature;
        if (i > 0) {
            EXPECT_LT(t_c, found.crossings[i - 1].maximum.temperature) << name;
        }
        EXPECT_GT(t_c, search.low) << name;
        EXPECT_LT(t_c, search.high) << name;
        EXPECT_EQ(u * peak_of(request, t_c / (1.0 + tolerance)).chi0 > 1.0, c.unstable_below) << name << ": " << t_c;
        EXPECT_EQ(u * peak_of(request, t_c * (1.0 + tolerance)).chi0 > 1.0, !c.unstable_below) << name << ": " << t_c;
        const detail::StaticPeak at_t_c = peak_of(request, t_c);
        EXPECT_EQ(c.maximum.chi0, at_t_c.chi0) << name;
        EXPECT_EQ(c.maximum.q.x, at_t_c.x) << name;
        EXPECT_EQ(c.maximum.q.y, at_t_c.y) << name;
    }
    if (found.crossing) {
        EXPECT_EQ(found.at_critical_temperature.temperature, found.crossings.front().maximum.temperature) << name;
        EXPECT_EQ(found.at_critical_temperature.chi0, found.crossings.front().maximum.chi0) << name;
    }
    const int points = scan_points(search.low, search.high);
    EXPECT_GE(found.steps, 1 + points) << name;
    EXPECT_LE(found.steps, 1 + points + 10 * static_cast<int>(found.crossings.size())) << name;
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

// Every crossing in the range, with its direction, and the hints where the
// range may be too narrow.  The half-filled band shifted to mu = 0.5 on the
// 16 x 16 lattice has U_c = 4.509 at T = 0.2 but 4.81 at T -> 0 (the lattice's
// gap ends the growth of chi0 below T ~ 0.01) and 6.5 at T = 1: at U = 4.65
// the paramagnet is unstable between T = 0.0873 and 0.4325 only.  The band
// far above mu (mu = -12, its bottom at -8) has chi0 = 0 to underflow at
// T = 0.001, where U_c is none; its max chi0 peaks at 0.0188 near T = 8,
// so that U = 60 makes it unstable from T = 4.57 to 11.5 (and a range up to
// T = 5 ends where chi0 still grows), and U = 1e300 from
// T = 0.0058 (where chi0 = 1e-300, the scan's next point below it an
// underflow) to beyond T = 10.  The filled band has its one T_c at 0.368.
TEST(LeadingInstability, FindsEveryCrossingAndSaysWhereTheRangeMayBeTooNarrow)
{
    struct Case {
        const char* name;
        bubble::Request request;
        double interaction;
        double low;
        double high;
        std::vector<double> crossings;  // approximately, highest first
        bool may_cross_below;
        bool may_cross_above;
    };
    const Case cases[] = {
        {"reentrant", band_request(0.5, std::nullopt), 4.65, 0.001, 10.0, {0.4325, 0.0873}, false, false},
        {"reentrant, the lower crossing below low", band_request(0.5, std::nullopt), 4.65, 0.1, 10.0, {0.4325},
         true, false},
        {"band above mu, stable", band_request(-12.0, std::nullopt), 4.65, 0.001, 10.0, {}, false, false},
        {"band above mu, a window", band_request(-12.0, std::nullopt), 60.0, 0.001, 100.0, {11.54, 4.566}, false,
         false},
        {"band above mu, chi0 still growing at high", band_request(-12.0, std::nullopt), 4.65, 0.001, 5.0, {},
         false, true},
        {"band above mu, chi0 from 0", band_request(-12.0, std::nullopt), 1e300, 0.001, 10.0, {0.005794}, false,
         true},
        {"filled band, one crossing", band_request(0.0, 0.85), 5.7, 0.2, 2.0, {0.3676}, false, false},
        {"filled band, T_c below low", band_request(0.0, 0.85), 5.7, 0.5, 2.0, {}, true, false},
        {"filled band, T_c above high", band_request(0.0, 0.85), 5.7, 0.2, 0.3, {}, false, true},
    };
    for (const Case& c : cases) {
        bubble::Request request = c.request;
        request.temperature = c.low;
        bubble::InstabilitySearch search;
        search.interaction = c.interaction;
        search.low = c.low;
        search.high = c.high;
        const bubble::Instability found = bubble::leading_instability(request, search);
        ASSERT_EQ(found.crossings.size(), c.crossings.size()) << c.name;
        for (std::size_t i = 0; i < c.crossings.size(); ++i) {
            EXPECT_NEAR(found.crossings[i].maximum.temperature, c.crossings[i], 1e-3 * c.crossings[i]) << c.name;
        }
        EXPECT_EQ(found.may_cross_below, c.may_cross_below) << c.name;
        EXPECT_EQ(found.may_cross_above, c.may_cross_above) << c.name;
        expect_consistent(request, search, found, c.name);
        EXPECT_EQ(found.at_temperature.critical_interaction.has_value(), found.at_temperature.chi0 > 0.0) << c.name;
    }
}

// A window of instability just wider than the scan's ratio is found wherever
// the scan's points fall.  The band at mu = 0.5 has its largest max chi0 at
// T = 0.28: T_a is where max chi0 at T_a and at 1.26 T_a are equal (by
// bisection), and U = 1 / max chi0 there makes the paramagnet unstable on
// [T_a, 1.26 T_a] alone.  The range, of ratio 1000 throughout, moves the
// scan's points by factors of 2^(1/8), to phases all over an interval of the
// scan (and of any coarser one up to a ratio of 2, which would miss the
// window at some of them).
TEST(LeadingInstability, FindsAWindowWiderThanTheScanRatioAtAnyOffset)
{
    const bubble::Request request = band_request(0.5, std::nullopt);
    constexpr double window = 1.26;
    double below = 0.2;
    double above = 0.28;
    for (int i = 0; i < 40; ++i) {
        const double middle = 0.5 * (below + above);
        (peak_of(request, middle).chi0 < peak_of(request, window * middle).chi0 ? below : above) = middle;
    }
    const double inside_low = below;
    const double inside_high = window * below;
    const double u = 1.0 / std::min(peak_of(request, inside_low).chi0, peak_of(request, inside_high).chi0);
    for (int k = 0; k < 8; ++k) {
        bubble::InstabilitySearch search;
        search.interaction = u;
        search.low = 0.01 * std::pow(2.0, 0.125 * k);
        search.high = 1000.0 * search.low;
        const bubble::Instability found = bubble::leading_instability(request, search);
        const std::string name = "offset " + std::to_string(k);
        ASSERT_EQ(found.crossings.size(), 2u) << name;
        EXPECT_TRUE(found.crossings[0].unstable_below) << name;
        EXPECT_FALSE(found.crossings[1].unstable_below) << name;
        // The window's ends to the bisection's 0.08 / 2^40 and the search's
        // tolerance.
        EXPECT_NEAR(found.crossings[0].maximum.temperature, inside_high, 1e-9 * inside_high) << name;
        EXPECT_NEAR(found.crossings[1].maximum.temperature, inside_low, 1e-9 * inside_low) << name;
        expect_consistent(request, search, found, name);
    }
}

// The search takes its static maxima through the dlr route's values and the
// exact sum at the points near the maximum: every one of them is the exact
// sum's over the whole grid, so the search is the one that sums every point
// exactly, to the bit, crossing for crossing and step for step (the same
// temperatures evaluated).  With the request's temperature below the range
// the one basis is that temperature's; with the filling held the band moves
// with mu at every temperature, the same basis serving them all.
TEST(LeadingInstability, IsTheExactSumsSearchToTheBit)
{
    struct Case {
        const char* name;
        bubble::Request request;
        double interaction;
        double low;
        double high;
    };
    bubble::Request half_filled = band_request(0.0, std::nullopt);
    half_filled.band.t = 1.0;
    bubble::Request below_range = band_request(0.5, std::nullopt);
    below_range.temperature = 0.01;
    const Case cases[] = {
        {"half filled, default range", half_filled, 2.5, 0.001, 10.0},
        {"mu 0.5, a window of instability", band_request(0.5, std::nullopt), 4.65, 0.01, 10.0},
        {"mu 0.5, the request's temperature below the range", below_range, 4.65, 0.05, 1.0},
        {"filling held", band_request(0.0, 0.85), 5.7, 0.1, 2.0},
        {"mu -12, chi0 underflows at the low end", band_request(-12.0, std::nullopt), 4.65, 0.001, 1.0},
    };
    for (const Case& c : cases) {
        bubble::InstabilitySearch search;
        search.interaction = c.interaction;
        search.low = c.low;
        search.high = c.high;
        const bubble::Instability found = bubble::leading_instability(c.request, search);
        const detail::CriticalTemperatures exact = detail::critical_temperatures(
            [&](double t) {
                detail::Band band{c.request.band.t, c.request.band.t1, c.request.band.t2, c.request.band.mu};
                if (c.request.density) {
                    band.mu = detail::chemical_potential_of(detail::make_model(t, 1, c.request.lattice, band),
                                                            *c.request.density);
                }
                return detail::make_model(t, 1, c.request.lattice, band);
            },
            c.interaction, c.low, c.high, bubble::instability_scan_ratio, bubble::temperature_tolerance,
            detail::DlrRepresentation(), 2, nullptr);
        ASSERT_EQ(found.crossings.size(), exact.crossings.size()) << c.name;
        for (std::size_t i = 0; i < exact.crossings.size(); ++i) {
            const bubble::StaticMaximum& m = found.crossings[i].maximum;
            const detail::Crossing& e = exact.crossings[i];
            EXPECT_TRUE(same_bits(m.temperature, e.temperature)) << c.name << ": " << m.temperature;
            EXPECT_TRUE(same_bits(m.chi0, e.peak.chi0)) << c.name;
            EXPECT_EQ(m.q.x * 100 + m.q.y, e.peak.x * 100 + e.peak.y) << c.name;
            EXPECT_EQ(found.crossings[i].unstable_below, e.unstable_below) << c.name;
        }
        EXPECT_TRUE(same_bits(found.at_low.chi0, exact.low_peak.chi0)) << c.name;
        EXPECT_TRUE(same_bits(found.at_high.chi0, exact.high_peak.chi0)) << c.name;
        EXPECT_EQ(found.steps, 1 + exact.steps) << c.name;
        EXPECT_EQ(found.may_cross_below, exact.may_cross_below) << c.name;
        EXPECT_EQ(found.may_cross_above, exact.may_cross_above) << c.name;
        const detail::StaticPeak at_temperature = peak_of(c.request, c.request.temperature);
        EXPECT_TRUE(same_bits(found.at_temperature.chi0, at_temperature.chi0)) << c.name;
        EXPECT_EQ(found.at_temperature.q.x * 100 + found.at_temperature.q.y,
                  at_temperature.x * 100 + at_temperature.y)
            << c.name;
    }
}
