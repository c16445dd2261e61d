// The leading instability of the paramagnet in the spin channel: where and
// at which interaction or temperature U chi0(q, 0) first reaches 1.
#pragma once

#include <atomic>
#include <functional>
#include <vector>

#include "lattice/model.h"
#include "routes/dlr_route.h"

namespace bubble::detail {

// The maximum of chi0(q, 0) over every point (x, y) of the folded grid, by
// the direct route with equal energies at their limit (the exact lattice
// sum), and the first point in grid order, x outer, y inner, whose value is
// within a relative 16 DBL_EPSILON of it: points equal by symmetry differ by
// rounding.  `progress` and `stop` are RouteOptions' (null: none).
struct StaticPeak {
    int x = 0;
    int y = 0;
    double chi0 = 0.0;
    int exact_sums = 0;  // the points whose exact sum was taken
};

StaticPeak static_peak(const Model& model, int threads, std::atomic<long>* progress,
                       const std::atomic<bool>* stop = nullptr);

// The same peak, to the bit, from the dlr route's static values and the
// exact sum at a few points.  At m = 0 the route gives
//   chi0(q, i nu_0) = beta integral_0^1 chi0(q, t) dt = sum_l c_l(q) beta Khat_0(x_l),
// Khat_0(x) = tanh(x/2) / x, whose limit 1/2 at x = 0 makes each pair of
// equal energies contribute beta f (1 - f): the static sum with equal
// energies at their limit, to the route's check fit_error(q) plus the
// rounding of its transforms.  Every point whose value may be within that
// bound of the largest, and of the tie below the maximum, is then summed
// exactly (direct route), and the peak is that of the exact sums; a point
// whose exact sum falls outside its bound, or a representation that does
// not hold the model's cut-off (rank 0: none), gives the exact sum over the
// whole grid instead.  `progress` counts the dlr route's units
// (dlr_route_work with its check) or, summing the whole grid, its points.
StaticPeak static_peak(const Model& model, const DlrRepresentation& representation, int threads,
                       std::atomic<long>* progress, const std::atomic<bool>* stop = nullptr);

// Whether static_peak with this representation takes the dlr route for the
// model: its cut-off beta W within the representation's.
bool dlr_holds(const Model& model, const DlrRepresentation& representation);

// The tolerance of the search's basis: the candidates' count grows as it
// loosens, the rank as it tightens.
constexpr double static_dlr_tolerance = 1e-10;

// One representation for every temperature from `lowest` up, the model's
// band width W given: the basis for the cut-off W / lowest (a little above,
// so that the rounding of another temperature's W / T stays within it),
// since a basis for the cut-off Lambda represents every K(., x) with
// |x| <= Lambda and so serves every smaller cut-off.  Rank 0 (none) where
// that cut-off exceeds dlr_max_cutoff.
DlrRepresentation static_representation(const Model& model, double lowest);

// One temperature at which U max_q chi0(q, 0; T) = 1.
struct Crossing {
    double temperature = 0.0;
    StaticPeak peak;             // the maximum at that temperature
    bool unstable_below = true;  // U max chi0 > 1 just below it; false: just above it (reentrant)
};

// Every temperature T_c in [low, high] at which U max_q chi0(q, 0; T) = 1,
// for the model that model_at(T) gives (its band may change with T, as when
// the filling is held fixed).  g(s) = log(U max chi0) at s = log T, positive
// where the paramagnet is unstable, is first evaluated at n + 1 points
// equally spaced in s from log low to log high, n the least number of
// intervals whose ratio in T is below scan_ratio: a window of either sign
// wider than that ratio holds a point of the scan, narrower windows may be
// missed.  Each sign change between neighbours (g > 0 against g <= 0) is
// narrowed by the Illinois variant of regula falsi until the bracket's ratio
// is at most 1 + relative_tolerance / 2, and the bracket's end with the
// smaller |g| is reported (its peak is computed already), so that the
// crossing is within the tolerance of it; an end where g is 0 exactly is the
// crossing itself.  The steps are the scan's n + 1 and the refinement's,
// each static_peak with the representation (one of rank 0: the exact sum
// over the grid), whose peaks are the exact sum's: the search's every step,
// and so its crossings, are those of the exact sum over the whole grid.
//
// may_cross_below: at low, U max chi0 moves towards 1 as T falls by more
// than rounding (grows while below 1, falls while above), so that a
// crossing may lie below low.  may_cross_above: at high the paramagnet is
// unstable (U max chi0 > 1; chi0 falls as 1/T at high temperature, so a
// crossing lies above), or stable with U max chi0 still growing as T rises.
// The search that critical_temperatures runs, for any g: every temperature
// in [low, high] where g(T) changes sign, g_at called once per step in the
// order of the steps (sample i is its i-th call), the scan from high down.
struct LogRoots {
    struct Root {
        int sample = 0;               // the step whose temperature is the root's
        bool unstable_below = true;   // g > 0 just below it
    };
    std::vector<Root> roots;  // highest temperature first
    int low_sample = 0;
    int high_sample = 0;
    bool may_cross_below = false;
    bool may_cross_above = false;
    int scanned = 0;
    int steps = 0;
};

LogRoots log_temperature_roots(const std::function<double(double)>& g_at, double low, double high,
                               double scan_ratio, double relative_tolerance);

struct CriticalTemperatures {
    std::vector<Crossing> crossings;  // highest temperature first
    StaticPeak low_peak;              // the maximum at low
    StaticPeak high_peak;             // the maximum at high
    bool may_cross_below = false;
    bool may_cross_above = false;
    int scanned = 0;  // points of the scan, n + 1
    int steps = 0;    // static computations over the grid, the scan's included
};

CriticalTemperatures critical_temperatures(const std::function<Model(double)>& model_at, double interaction,
                                           double low, double high, double scan_ratio, double relative_tolerance,
                                           const DlrRepresentation& representation, int threads,
                                           std::atomic<long>* progress,
                                           const std::atomic<bool>* stop = nullptr);

}  // namespace bubble::detail
