// The routes a request that names none runs: chosen by the direct route's
// cost once, in resolved(); the dlr route alone with its sampled check where
// the direct route in full would cost more than default_direct_terms terms;
// the check's values against the direct route in full; its refusal; and the
// memory it holds.
#include "api/bubble.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <string>
#include <vector>

#include "api/request_rules.h"
#include "tests/api/allocation_count.h"

namespace {

using bubble::Complex;
using bubble::GridPoint;
using bubble::QSelection;
using bubble::Request;
using bubble::Result;
using bubble::Route;
using bubble::SampledCheck;

Request sized(int lattice, QSelection q, int frequencies, std::vector<GridPoint> points = {})
{
    Request request;
    request.lattice = lattice;
    request.q = q;
    request.frequencies = frequencies;
    request.points = std::move(points);
    request.threads = 2;
    return request;
}

std::vector<GridPoint> diagonal(int count)
{
    std::vector<GridPoint> points;
    for (int i = 0; i < count; ++i) {
        points.push_back(GridPoint{i, i});
    }
    return points;
}

double largest_magnitude(const std::vector<Complex>& values)
{
    double largest = 0.0;
    for (const Complex& v : values) {
        largest = std::max(largest, std::abs(v));
    }
    return largest;
}

}  // namespace

// The cost rule over a table of sizes: the direct route in full beside the
// dlr route where L^2 x points x M is at most 2^27 or the points are at most
// the check's 5, otherwise the dlr route alone with the sampled check.  L = 64
// with every q (1089 points) is within the budget up to M = 30 and beyond it
// from M = 31, L = 128 with every q (4225) at M = 1 and not at M = 2; a single point or five points stay with both routes at any
// size, six at L = 512 do not.
TEST(DefaultRoutes, ChosenByTheDirectRoutesCost)
{
    struct Case {
        const char* name;
        Request request;
        bool both;
    };
    const Case cases[] = {
        {"L 16, (pi, pi), M 17 (the defaults)", Request(), true},
        {"L 32, (pi, pi), M 4 (the README's first run)", sized(32, QSelection::points, 4, {{16, 16}}), true},
        {"L 64, every q, M 17", sized(64, QSelection::all, 17), true},
        {"L 64, every q, M 30", sized(64, QSelection::all, 30), true},
        {"L 64, every q, M 31", sized(64, QSelection::all, 31), false},
        {"L 128, every q, M 1", sized(128, QSelection::all, 1), true},
        {"L 128, every q, M 2", sized(128, QSelection::all, 2), false},
        {"L 128, every q, M 17", sized(128, QSelection::all, 17), false},
        {"L 256, the path, M 17", sized(256, QSelection::path, 17), false},
        {"L 512, every q, M 101", sized(512, QSelection::all, 101), false},
        {"L 4096, (pi, pi), M 17", sized(4096, QSelection::points, 17), true},
        {"L 512, 5 points, M 101", sized(512, QSelection::points, 101, diagonal(5)), true},
        {"L 512, 6 points, M 101", sized(512, QSelection::points, 101, diagonal(6)), false},
        {"L 4, every q, M 2^20 + 1", sized(4, QSelection::all, bubble::max_frequencies), false},
    };
    for (const Case& c : cases) {
        const Request r = bubble::resolved(c.request);
        const std::vector<Route> expected =
            c.both ? std::vector<Route>{Route::dlr, Route::direct} : std::vector<Route>{Route::dlr};
        EXPECT_EQ(r.routes, expected) << c.name;
        EXPECT_EQ(r.sampled_check, !c.both) << c.name;
        EXPECT_EQ(bubble::detail::direct_in_full(c.request, bubble::default_direct_terms), c.both) << c.name;
        // The direct route's setting only where it runs in full.
        EXPECT_EQ(r.equal_energies.has_value(), c.both) << c.name;
        // The resolved request runs as it is: the same choice again.
        const Request again = bubble::resolved(r);
        EXPECT_EQ(again.routes, r.routes) << c.name;
        EXPECT_EQ(again.sampled_check, r.sampled_check) << c.name;
    }
    // Any routes named run as they are named, at any cost.
    Request explicit_dlr = sized(512, QSelection::all, 101);
    explicit_dlr.routes = {Route::dlr};
    EXPECT_EQ(bubble::resolved(explicit_dlr).routes, std::vector<Route>{Route::dlr});
    EXPECT_FALSE(bubble::resolved(explicit_dlr).sampled_check);
    Request explicit_both = sized(128, QSelection::all, 17);
    explicit_both.routes = {Route::dlr, Route::direct};
    EXPECT_EQ(bubble::resolved(explicit_both).routes, (std::vector<Route>{Route::dlr, Route::direct}));
    EXPECT_FALSE(bubble::resolved(explicit_both).sampled_check);
    // The rule's budget is its argument: L = 16 with every q and M 9 is
    // 256 x 81 x 9 = 186624 terms.
    const Request small = sized(16, QSelection::all, 9);
    EXPECT_TRUE(bubble::detail::direct_in_full(small, 186624));
    EXPECT_FALSE(bubble::detail::direct_in_full(small, 186623));
}

// The fields that need the direct route in full, or the dlr route, are
// refused with the default routes where those leave the direct route out,
// saying what would run it; a sampled check is accepted with the dlr route
// alone and refused beside the direct route in full or without the dlr route.
TEST(DefaultRoutes, FieldsOfTheRoutesThatDoNotRunAreRefused)
{
    Request omit = sized(128, QSelection::all, 17);
    omit.equal_energies = bubble::EqualEnergies::omit;
    try {
        bubble::validate(omit);
        ADD_FAILURE() << "equal_energies accepted where the default routes leave the direct route out";
    } catch (const bubble::InvalidArgument& e) {
        EXPECT_EQ(e.parameter(), "equal_energies");
        EXPECT_NE(std::string(e.what()).find("dlr,direct"), std::string::npos) << e.what();
    }
    omit.routes = {Route::dlr, Route::direct};
    EXPECT_NO_THROW(bubble::validate(omit));

    const std::pair<std::vector<Route>, bool> cases[] = {
        {{Route::dlr}, true},
        {{Route::fft, Route::dlr}, true},
        {{Route::dlr, Route::direct}, false},
        {{Route::direct}, false},
        {{Route::fft}, false},
    };
    for (const auto& c : cases) {
        Request request = sized(16, QSelection::all, 9);
        request.routes = c.first;
        request.sampled_check = true;
        if (c.second) {
            EXPECT_NO_THROW(bubble::validate(request)) << c.first.size() << " routes";
        } else {
            try {
                bubble::validate(request);
                ADD_FAILURE() << "sampled_check accepted with " << c.first.size() << " routes";
            } catch (const bubble::InvalidArgument& e) {
                EXPECT_EQ(e.parameter(), "sampled_check");
            }
        }
    }
    // With the default routes it is what they choose, or refused where they
    // run the direct route in full.
    Request small = sized(16, QSelection::all, 9);
    small.sampled_check = true;
    EXPECT_THROW(bubble::validate(small), bubble::InvalidArgument);
    Request large = sized(128, QSelection::all, 17);
    large.sampled_check = true;
    EXPECT_TRUE(bubble::resolved(large).sampled_check);

    // The studies and the search run routes of their own, and refuse it.
    Request own;
    own.sampled_check = true;
    const auto refused_by_name = [](const char* what, const std::function<void()>& call) {
        try {
            call();
            ADD_FAILURE() << what << " accepts sampled_check";
        } catch (const bubble::InvalidArgument& e) {
            EXPECT_EQ(e.parameter(), "sampled_check") << what << ": " << e.what();
        }
    };
    refused_by_name("the convergence study", [&] { bubble::convergence_study(own, {16}); });
    refused_by_name("the accuracy study", [&] { bubble::accuracy_study(own, {1e-8}); });
    refused_by_name("the instability search", [&] { bubble::leading_instability(own, bubble::InstabilitySearch()); });
}

// The check on a small lattice forced over the budget (routes dlr alone and
// sampled_check, as resolved() makes them above it): its points are the
// targets (0, 0), (L/2, 0), (L/2, L/2), (L/4, L/8), (3L/8, L/4); its direct
// values are those of the direct route in full at those points, to the bit;
// its difference and bound follow from the two runs' values and bounds; the
// dlr route's values are those of the route alone, to the bit; and a note
// says where the direct route ran and how to run it everywhere.
TEST(SampledCheck, IsTheDirectRouteInFullAtItsPoints)
{
    for (const QSelection q : {QSelection::all, QSelection::path}) {
        Request request = sized(16, q, 9);
        request.temperature = 0.05;
        request.band = bubble::Band{1.0, -0.3, 0.1, 0.4};
        request.interactions = {1.5};
        request.routes = {Route::dlr};
        request.sampled_check = true;
        const Result checked = bubble::compute(request);

        Request dlr_alone = request;
        dlr_alone.sampled_check = false;
        const Result dlr = bubble::compute(dlr_alone);
        Request direct_alone = dlr_alone;
        direct_alone.routes = {Route::direct};
        const Result direct = bubble::compute(direct_alone);

        ASSERT_TRUE(checked.sampled_check.has_value());
        EXPECT_FALSE(dlr.sampled_check.has_value());
        const SampledCheck& check = *checked.sampled_check;
        // The targets on the whole grid, and on the path the points of the
        // path nearest them: (4, 2) is nearest (3, 3), (6, 4) nearest (5, 5).
        const std::vector<std::pair<int, int>> expected =
            q == QSelection::all ? std::vector<std::pair<int, int>>{{0, 0}, {8, 0}, {8, 8}, {4, 2}, {6, 4}}
                                 : std::vector<std::pair<int, int>>{{0, 0}, {8, 0}, {8, 8}, {3, 3}, {5, 5}};
        ASSERT_EQ(check.points.size(), expected.size());
        ASSERT_EQ(check.indices.size(), expected.size());
        const std::size_t frequencies = 9;
        ASSERT_EQ(check.direct.size(), expected.size() * frequencies);
        double difference = 0.0;
        double sampled_largest = 0.0;
        const std::vector<Complex>& dlr_values = checked.routes.front().values;
        for (std::size_t j = 0; j < expected.size(); ++j) {
            EXPECT_EQ(check.points[j].x, expected[j].first) << j;
            EXPECT_EQ(check.points[j].y, expected[j].second) << j;
            const std::size_t i = check.indices[j];
            EXPECT_EQ(checked.points[i].x, expected[j].first) << j;
            EXPECT_EQ(checked.points[i].y, expected[j].second) << j;
            for (std::size_t m = 0; m < frequencies; ++m) {
                const Complex full = direct.routes.front().values[i * frequencies + m];
                const Complex sampled = check.direct[j * frequencies + m];
                EXPECT_EQ(sampled.real(), full.real()) << "point " << j << ", m " << m;
                EXPECT_EQ(sampled.imag(), full.imag()) << "point " << j << ", m " << m;
                difference = std::max(difference, std::abs(dlr_values[i * frequencies + m] - full));
                sampled_largest = std::max(sampled_largest, std::abs(full));
            }
        }
        const double largest = largest_magnitude(dlr_values);
        EXPECT_EQ(check.difference, difference / largest);
        EXPECT_GT(check.difference, 0.0);
        EXPECT_LT(check.difference, 1e-12);
        EXPECT_GT(check.direct_error_bound, 0.0);
        EXPECT_DOUBLE_EQ(check.bound, (checked.routes.front().error_bound * largest +
                                       check.direct_error_bound * sampled_largest) /
                                          largest);
        EXPECT_TRUE(check.within);
        EXPECT_LE(check.difference, check.bound);
        const std::size_t at = check.indices[check.point] * frequencies + check.frequency;
        EXPECT_EQ(std::abs(dlr_values[at] - check.direct[check.point * frequencies + check.frequency]), difference);

        // The check changes nothing of the dlr route's values, bound or
        // responses, and ran nothing else.
        ASSERT_EQ(checked.routes.size(), 1u);
        EXPECT_EQ(checked.routes.front().route, Route::dlr);
        EXPECT_EQ(checked.routes.front().values, dlr.routes.front().values);
        EXPECT_EQ(checked.routes.front().error_bound, dlr.routes.front().error_bound);
        EXPECT_EQ(checked.routes.front().responses.front().spin, dlr.routes.front().responses.front().spin);
        EXPECT_TRUE(checked.request.sampled_check);
        ASSERT_EQ(checked.notes.size(), dlr.notes.size() + 1);
        const std::string& note = checked.notes.back();
        EXPECT_NE(note.find("the direct route ran only at the 5 points (0, 0), (8, 0), (8, 8)"), std::string::npos)
            << note;
        EXPECT_NE(note.find("routes dlr,direct"), std::string::npos) << note;
    }
}

// The refusal's rule, on values made for it: the sampled check holds where
// the difference is within the dlr route's bound times its largest value
// plus the direct route's times its own, and otherwise its refusal names
// routes and the direct route in full.  (The routes' own bounds have not
// been seen to fail, so compute() is not made to refuse here.)
TEST(SampledCheck, BeyondTheTwoBoundsIsRefused)
{
    const std::vector<GridPoint> points = {{0, 0}, {1, 0}, {2, 2}};
    const std::size_t frequencies = 2;
    const std::vector<Complex> dlr = {{2.0, 0.0}, {1.0, 0.0}, {1.5, 0.0}, {0.5, 0.0}, {1.0, 0.0}, {0.25, 0.0}};
    const std::vector<std::size_t> indices = {0, 2};
    // The direct values 2^-20 (absolute, 9.5e-7) from the dlr route's at the
    // second point's m = 1; the largest dlr value is 2, the largest direct
    // one 2.
    const std::vector<Complex> direct = {{2.0, 0.0}, {1.0, 0.0}, {1.0, 0.0}, {0.25 + 0x1p-20, 0.0}};
    // Allowed: 2 dlr_bound + 2 direct_bound.
    const SampledCheck held = bubble::detail::sampled_check_of(dlr, 3e-7, points, indices, direct, 2e-7, frequencies);
    EXPECT_TRUE(held.within);
    EXPECT_EQ(held.difference, 0x1p-21);
    EXPECT_DOUBLE_EQ(held.bound, (3e-7 * 2.0 + 2e-7 * 2.0) / 2.0);
    EXPECT_EQ(held.point, 1u);
    EXPECT_EQ(held.frequency, 1u);
    EXPECT_EQ(held.points.size(), 2u);
    EXPECT_EQ(held.points[1].x, 2);

    const SampledCheck failed = bubble::detail::sampled_check_of(dlr, 2e-7, points, indices, direct, 2e-7, frequencies);
    EXPECT_FALSE(failed.within);
    try {
        bubble::detail::refuse_sampled_check(failed, frequencies);
        ADD_FAILURE() << "no refusal";
    } catch (const bubble::InvalidArgument& e) {
        EXPECT_EQ(e.parameter(), "routes");
        const std::string what = e.what();
        EXPECT_NE(what.find("dlr,direct"), std::string::npos) << what;
        EXPECT_NE(what.find("at (2, 2), m = 1"), std::string::npos) << what;
        EXPECT_NE(what.find(bubble::bound_text(failed.difference)), std::string::npos) << what;
    }
}

// memory_needed() counts the check: never below what compute() holds at
// once, and with the check it states more than the dlr route alone by no
// more than the check's own arrays.  L = 64, every q, M = 40 is over the
// budget: the default runs the dlr route and the check.
TEST(SampledCheck, MemoryNeededCountsIt)
{
    if (!allocations_counted()) {
        GTEST_SKIP() << "allocations are not counted under AddressSanitizer";
    }
    for (const int threads : {1, 3}) {
        for (const std::size_t interactions : {0u, 2u}) {
            Request request = sized(64, QSelection::all, 40);
            request.threads = threads;
            request.interactions.assign(interactions, 1.25);
            ASSERT_TRUE(bubble::resolved(request).sampled_check);
            const std::size_t needed = bubble::memory_needed(request);
            Request alone = request;
            alone.routes = {Route::dlr};
            const std::size_t without = bubble::memory_needed(alone);
            EXPECT_GT(needed, without);
            EXPECT_LT(needed, without + (std::size_t{64} << 20)) << "threads " << threads;

            const std::size_t before = bytes_allocated();
            reset_peak_allocated();
            const Result result = bubble::compute(request);
            const std::size_t peak = peak_allocated() - before;
            ASSERT_TRUE(result.sampled_check.has_value());
            EXPECT_GE(needed, peak) << "threads " << threads << ", " << interactions << " interactions";
        }
    }
}
