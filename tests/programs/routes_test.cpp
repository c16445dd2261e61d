// The programs' routes at their fixed sizes are the library's routes at the
// program's model, one thread and work areas per transform: every array they
// fill holds the bits of the run-time route.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "programs/experiment.h"
#include "programs/routes.h"
#include "routes/direct_bubble.h"
#include "routes/fft_route.h"
#include "tests/support/bits.h"

namespace {

using namespace bubble::program;
namespace detail = bubble::detail;

constexpr int points = folded_extent * folded_extent;

}  // namespace

TEST(ProgramRoutes, FftRouteFillsTheArraysOfTheRunTimeRoute)
{
    const std::unique_ptr<LatticeArrays> arrays(new LatticeArrays());
    fft_route_bubble(arrays->green_kw, arrays->green_rt, arrays->bubble_rt, arrays->bubble_qw);

    std::vector<Complex> green_kw(points * NF), green_rt(points * NT), bubble_rt(points * NT), bubble_qw(points * NB);
    detail::fft_route_bubble(program_model,
                             detail::FftRouteArrays{green_kw.data(), green_rt.data(), bubble_rt.data(), bubble_qw.data()},
                             detail::RouteOptions());
    expect_same_bits(&arrays->green_kw[0][0][0], green_kw.data(), points * NF);
    expect_same_bits(&arrays->green_rt[0][0][0], green_rt.data(), points * NT);
    expect_same_bits(&arrays->bubble_rt[0][0][0], bubble_rt.data(), points * NT);
    expect_same_bits(&arrays->bubble_qw[0][0][0], bubble_qw.data(), points * NB);
}

// bubble_direct[x][y][m] = chi0((x dk, y dk), i nu_m) with equal energies
// omitted, value by value as bare_bubble gives it.
TEST(ProgramRoutes, DirectRouteHoldsTheBareBubbleAtEveryGridPoint)
{
    const std::unique_ptr<LatticeArrays> arrays(new LatticeArrays());
    direct_bubble(arrays->bubble_direct);
    for (int x = 0; x < folded_extent; ++x) {
        for (int y = 0; y < folded_extent; ++y) {
            const detail::Momentum q = detail::grid_momentum(program_model, detail::GridPoint{x, y});
            for (int m = 0; m < NB; ++m) {
                const Complex chi =
                    detail::bare_bubble(program_model, q, detail::boson_freq(program_model, m), detail::EqualEnergies::omit);
                ASSERT_TRUE(same_bits(arrays->bubble_direct[x][y][m], chi))
                    << "q = (" << x << ", " << y << ") dk, m = " << m << ": " << arrays->bubble_direct[x][y][m]
                    << " instead of " << chi;
            }
        }
    }
}
