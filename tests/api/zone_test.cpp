// bubble::full_zone: the folded grid unfolded onto the whole L x L zone,
// against the direct route's sum computed at every point of the zone as a
// momentum; and bubble::selection_of, which tells how a result's points
// were asked for.
#include "api/bubble.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

namespace {

using bubble::Complex;
using bubble::QSelection;
using bubble::Request;
using bubble::Result;
using bubble::Route;

Request band_request(int lattice)
{
    Request r;
    r.lattice = lattice;
    r.temperature = 0.2;
    r.band = bubble::Band{1.0, -0.3, 0.15, 0.2};
    r.frequencies = 3;
    r.threads = 2;
    return r;
}

// The direct route's sum at every point (x, y) 2 pi/L of the zone, 0 <= x,
// y < L, asked as momenta (x, y) 2/L in units of pi, in the order [x][y].
std::vector<Complex> direct_over_the_zone(int lattice)
{
    Request r = band_request(lattice);
    r.routes = {Route::direct};
    for (int x = 0; x < lattice; ++x) {
        for (int y = 0; y < lattice; ++y) {
            r.momenta.push_back({2.0 * x / lattice, 2.0 * y / lattice});
        }
    }
    return bubble::compute(r).routes.front().values;
}

double largest(const std::vector<Complex>& values)
{
    double m = 0.0;
    for (const Complex& v : values) {
        m = std::max(m, std::abs(v));
    }
    return m;
}

std::string refused_parameter(const std::function<void()>& call)
{
    try {
        call();
    } catch (const bubble::InvalidArgument& e) {
        return e.parameter();
    }
    return "";
}

}  // namespace

// Each point of the zone off the folded grid, x or y beyond L/2, is its
// mirror image's value, as the sum computed there directly says (to the
// rounding of two orders of summation); the points on the folded grid are
// the result's own.
TEST(FullZone, TheUnfoldedZoneIsTheSumAtEveryPoint)
{
    for (int lattice : {4, 8}) {
        SCOPED_TRACE(lattice);
        Request r = band_request(lattice);
        r.q = QSelection::all;
        r.routes = {Route::direct, Route::dlr};
        const Result folded = bubble::compute(r);
        const std::vector<Complex> direct = direct_over_the_zone(lattice);
        const std::size_t m = 3;
        ASSERT_EQ(direct.size(), static_cast<std::size_t>(lattice * lattice) * m);
        const double scale = largest(direct);
        for (Route route : {Route::direct, Route::dlr}) {
            const std::vector<Complex> full = bubble::full_zone(folded, route);
            ASSERT_EQ(full.size(), direct.size());
            const double tolerance = route == Route::direct ? 1e-13 : 1e-11;
            for (std::size_t i = 0; i < full.size(); ++i) {
                EXPECT_LE(std::abs(full[i] - direct[i]), tolerance * scale)
                    << bubble::route_name(route) << " at x = " << i / m / lattice << ", y = " << (i / m) % lattice
                    << ", m = " << i % m << ": " << full[i] << " against " << direct[i];
            }
            // On the folded grid the values are the result's own, bit for bit.
            const std::vector<Complex>& own = folded.find(route)->values;
            const int half = lattice / 2;
            for (int x = 0; x <= half; ++x) {
                for (int y = 0; y <= half; ++y) {
                    for (std::size_t k = 0; k < m; ++k) {
                        const Complex a = full[(static_cast<std::size_t>(x * lattice + y)) * m + k];
                        const Complex b = own[(static_cast<std::size_t>(x * (half + 1) + y)) * m + k];
                        EXPECT_TRUE(a == b) << x << ", " << y;
                    }
                }
            }
        }
    }
}

// The folded grid in any order, and a response's channel, unfold the same.
TEST(FullZone, AnyListOfTheFoldedGridAndTheResponsesUnfold)
{
    Request grid = band_request(8);
    grid.q = QSelection::all;
    grid.routes = {Route::direct};
    grid.interactions = {0.5};
    const Result folded = bubble::compute(grid);
    Request listed = grid;
    listed.q = QSelection::points;
    for (int x = 4; x >= 0; --x) {
        for (int y = 0; y <= 4; ++y) {
            listed.points.push_back({x, y});
        }
    }
    const Result reordered = bubble::compute(listed);
    EXPECT_EQ(bubble::selection_of(reordered), QSelection::points);
    EXPECT_TRUE(bubble::full_zone(reordered, Route::direct) == bubble::full_zone(folded, Route::direct));
    const std::vector<Complex> spin = bubble::full_zone(folded, folded.routes.front().responses.front().spin);
    EXPECT_EQ(spin.size(), 8u * 8u * 3u);
    EXPECT_TRUE(spin[(5 * 8 + 7) * 3 + 1] == spin[(3 * 8 + 1) * 3 + 1]);
}

TEST(FullZone, AResultWithoutTheWholeFoldedGridIsRefused)
{
    Request path = band_request(8);
    path.q = QSelection::path;
    path.routes = {Route::direct};
    const Result on_path = bubble::compute(path);
    EXPECT_EQ(refused_parameter([&] { bubble::full_zone(on_path, Route::direct); }), "points");
    Request off = band_request(8);
    off.routes = {Route::direct};
    off.momenta = {{0.3, 0.2}};
    EXPECT_EQ(refused_parameter([&] { bubble::full_zone(bubble::compute(off), Route::direct); }), "points");
    Request grid = band_request(4);
    grid.q = QSelection::all;
    grid.routes = {Route::direct};
    const Result folded = bubble::compute(grid);
    EXPECT_EQ(refused_parameter([&] { bubble::full_zone(folded, Route::dlr); }), "routes");
    EXPECT_EQ(refused_parameter([&] { bubble::full_zone(folded, std::vector<Complex>(5)); }), "values");
}

TEST(FullZone, TheSelectionIsTheOneThePointsTell)
{
    for (QSelection q : {QSelection::all, QSelection::path}) {
        Request r = band_request(8);
        r.q = q;
        r.routes = {Route::direct};
        r.frequencies = 1;
        EXPECT_EQ(bubble::selection_of(bubble::compute(r)), q);
    }
    Request r = band_request(8);
    r.routes = {Route::direct};
    r.frequencies = 1;
    EXPECT_EQ(bubble::selection_of(bubble::compute(r)), QSelection::points);
    r.momenta = {{0.0, 0.0}};
    EXPECT_EQ(bubble::selection_of(bubble::compute(r)), QSelection::points);
}
