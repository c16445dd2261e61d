// The routes of a tight-binding model behind one contract: each plans from
// the problem's shape (its memory beside the output, its units of progress)
// before anything is allocated, then runs into storage the caller owns: the
// values, and for every asked point the absolute error that the route's own
// check (or its rounding) bounds there.  Adding a route is one entry of
// orbital_routes().
#pragma once

#include <cstddef>
#include <vector>

#include "routes/dlr_route.h"
#include "routes/orbital_bubble.h"

namespace bubble::detail {

// What the routes share of a run's settings: the dlr representation, built
// once (rank 0 when no route needs it).
struct OrbitalSettings {
    const DlrRepresentation* representation = nullptr;
};

struct OrbitalPlan {
    std::size_t bytes = 0;  // held beside the output while the route runs
    long work = 0;          // units of progress
};

struct OrbitalRoute {
    const char* name;       // "dlr", "direct"
    const char* label;      // the progress line's
    bool real_axis;         // whether it takes z = w + i eta as well as i nu_m
    bool representation;    // whether it needs the dlr representation
    OrbitalPlan (*plan)(const OrbitalShape& shape, const OrbitalSettings& settings, int threads);
    // out: orbital_bubble.h's layout; error[i]: the i-th asked point's bound
    // over every frequency and slot.
    void (*run)(const OrbitalProblem& problem, const OrbitalSettings& settings, Complex* out, double* error,
                const RouteOptions& options);
};

// Every route, in a fixed order; the entry of a name, or null.
const std::vector<OrbitalRoute>& orbital_routes();
const OrbitalRoute* orbital_route(const char* name);

}  // namespace bubble::detail
