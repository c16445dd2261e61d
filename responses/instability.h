// The leading instability of the paramagnet in the spin channel: where and
// at which interaction or temperature U chi0(q, 0) first reaches 1.
#pragma once

#include <atomic>
#include <functional>

#include "lattice/model.h"

namespace bubble::detail {

// The maximum of chi0(q, 0) over every point (x, y) of the folded grid, by
// the direct route with equal energies at their limit (the exact lattice
// sum), and the first point in grid order, x outer, y inner, whose value is
// within a relative 16 DBL_EPSILON of it: points equal by symmetry differ by
// rounding.
struct StaticPeak {
    int x = 0;
    int y = 0;
    double chi0 = 0.0;
};

StaticPeak static_peak(const Model& model, int threads, std::atomic<long>* progress);

// The temperature T_c in [low, high] at which U max_q chi0(q, 0; T) = 1,
// for the model that model_at(T) gives (its band may change with T, as when
// the filling is held fixed).  g(s) = log(U max chi0) at s = log T is
// bracketed and the bracket narrowed by the Illinois variant of regula
// falsi until
// high / low - 1 <= relative_tolerance.  Without a sign change of g between
// low and high, crossing is false.
struct CriticalTemperature {
    bool crossing = false;
    double temperature = 0.0;
    StaticPeak peak;  // the maximum at that temperature
    int steps = 0;    // static computations over the grid
};

CriticalTemperature critical_temperature(const std::function<Model(double)>& model_at, double interaction,
                                         double low, double high, double relative_tolerance, int threads,
                                         std::atomic<long>* progress);

}  // namespace bubble::detail
