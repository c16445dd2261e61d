// How a route runs: on how many threads, with which work areas, and which of
// its exact variants it computes.
#pragma once

#include <atomic>

namespace bubble::detail {

// The FFT route's treatment of the high-frequency tail.
enum class TailCorrection {
    off,  // the plain truncated transforms, with the origin constant
    on,   // tail moments in closed form and the derivative jump corrected
};

// The direct route's two sums.
enum class EqualEnergies {
    // The programs' sum: terms with z = e(k+q) - e(k) exactly are left out,
    // every denominator carries the shift i eta, and the lattice energies are
    // the cosines of each momentum as it stands.
    omit,
    // The exact lattice sum: at z = 0 equal and nearly equal energies
    // contribute their limit beta f (1 - f); elsewhere the denominators are
    // z - de, the Fermi differences formed without cancellation, and the
    // energies those of the folded grid (routes/direct_bubble.cpp).
    limit,
};

struct RouteOptions {
    int threads = 1;
    // false: every transform acquires and releases its own work areas;
    // true: one set of work areas per thread for the whole route.
    bool hold_scratch = false;
    TailCorrection tail_correction = TailCorrection::off;
    EqualEnergies equal_energies = EqualEnergies::omit;
    // The cosines of the folded grid: false, cos(x dk) as the programs have
    // them; true, by exact reduction in units of pi (lattice/model.h,
    // grid_cosines), so that cos(pi - k) = -cos(k) and cos(pi/2) = 0 to the
    // bit and energies that are equal, opposite or zero in exact arithmetic
    // are so as doubles (the library's routes).
    bool exact_cosines = false;
    // When set, the route adds its finished units of work here as it goes (the
    // direct route one per grid point; the FFT route see fft_route_work), for
    // a progress display on another thread.
    std::atomic<long>* progress = nullptr;
};

inline void report_progress(const RouteOptions& options, long units)
{
    if (options.progress != nullptr) {
        options.progress->fetch_add(units, std::memory_order_relaxed);
    }
}

}  // namespace bubble::detail
