// How a route runs: on how many threads, with which work areas, and which of
// its exact variants it computes.
#pragma once

#include <atomic>

#include "lattice/model.h"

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
    // When set, another thread may set it to ask the route to stop: the
    // route then throws Stopped at its next stop point (every unit of
    // progress is one), leaving its arrays to their owners' destructors.
    const std::atomic<bool>* stop = nullptr;
    // When set, a route that names its stages (the dlr route: DlrStage)
    // adds each stage's wall time in seconds here, for the benchmarks.
    double* stage_seconds = nullptr;
};

// A stop point: throws Stopped (lattice/model.h) once a stop was asked for.
inline void check_stop(const RouteOptions& options)
{
    check_stop(options.stop);
}

// Adds finished units of work to the progress count, and is a stop point.
inline void report_progress(const RouteOptions& options, long units)
{
    if (options.progress != nullptr) {
        options.progress->fetch_add(units, std::memory_order_relaxed);
    }
    check_stop(options);
}

// The points of a per-point stage between two stop points: well under a
// millisecond of work for the dlr and fft routes' stages.
constexpr int points_per_piece = 64;

// work(piece) over consecutive pieces of `range`, `size` indices each (the
// last may have fewer), with a stop point before each piece and its units of
// progress after it.  The routes' indices are independent of each other (a
// share writes only its own indices' results), so the pieces compute what
// one call over the range does, to the bit.
template <typename Work>
void in_pieces(IndexRange range, int size, const RouteOptions& options, Work work)
{
    for (int first = range.begin; first < range.end; first += size) {
        check_stop(options);
        const int last = range.end - first < size ? range.end : first + size;
        work(IndexRange{first, last});
        report_progress(options, last - first);
    }
}

}  // namespace bubble::detail
