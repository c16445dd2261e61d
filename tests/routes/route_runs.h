// The run-time routes run once into storage of the test's own.
#pragma once

#include <cstddef>
#include <vector>

#include "lattice/model.h"
#include "routes/direct_bubble.h"
#include "routes/fft_route.h"

// The route tests name the library's internals unqualified.
using namespace bubble::detail;

// The FFT route's four lattice arrays, sized for the model.
struct FftRun {
    std::vector<Complex> green_kw;
    std::vector<Complex> green_rt;
    std::vector<Complex> bubble_rt;
    std::vector<Complex> bubble_qw;
};

inline FftRun run_fft_route(const Model& model, const RouteOptions& options)
{
    const std::size_t points = static_cast<std::size_t>(folded_points(model));
    FftRun run;
    run.green_kw.resize(points * static_cast<std::size_t>(model.nf));
    run.green_rt.resize(points * static_cast<std::size_t>(model.nt));
    run.bubble_rt.resize(points * static_cast<std::size_t>(model.nt));
    run.bubble_qw.resize(points * static_cast<std::size_t>(model.nb));
    fft_route_bubble(model,
                     FftRouteArrays{run.green_kw.data(), run.green_rt.data(), run.bubble_rt.data(),
                                    run.bubble_qw.data()},
                     options);
    return run;
}

// Every point of the folded grid, x outer, y inner: point i is grid index i.
inline std::vector<GridPoint> all_grid_points(const Model& model)
{
    std::vector<GridPoint> points;
    for (int x = 0; x < model.folded; ++x) {
        for (int y = 0; y < model.folded; ++y) {
            points.push_back(GridPoint{x, y});
        }
    }
    return points;
}

// The momenta of grid points, in their order.
inline std::vector<Momentum> momenta_of(const Model& model, const std::vector<GridPoint>& points)
{
    std::vector<Momentum> q;
    for (const GridPoint& point : points) {
        q.push_back(grid_momentum(model, point));
    }
    return q;
}

// The direct route at the given grid points and the first `count` bosonic
// frequencies: [i count + m] for the i-th point.
inline std::vector<Complex> run_direct_route(const Model& model, const std::vector<GridPoint>& points, int count,
                                             const RouteOptions& options)
{
    const std::vector<Momentum> q = momenta_of(model, points);
    const std::vector<Complex> z = boson_frequencies(model, count);
    std::vector<Complex> chi(q.size() * static_cast<std::size_t>(count));
    direct_bubble(model, q.data(), static_cast<int>(q.size()), z.data(), count, chi.data(), options);
    return chi;
}

// The direct route at every grid point and all nb frequencies:
// [(x folded + y) nb + m], the layout of the FFT route's bubble_qw.
inline std::vector<Complex> run_direct_route(const Model& model, const RouteOptions& options)
{
    return run_direct_route(model, all_grid_points(model), model.nb, options);
}

inline RouteOptions plain_options()
{
    RouteOptions options;
    options.tail_correction = TailCorrection::off;
    options.equal_energies = EqualEnergies::omit;
    return options;
}
