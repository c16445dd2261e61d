// Running a request: its memory, its routes, and the values it keeps.
#include "api/bubble.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>
#include <utility>

#include "api/accuracy_rules.h"
#include "api/request_rules.h"
#include "lattice/model.h"
#include "responses/rpa.h"
#include "routes/direct_bubble.h"
#include "routes/dlr_route.h"
#include "routes/fft_route.h"
#include "routes/parallel.h"
#include "routes/route_array.h"

namespace bubble {

using detail::check_within;
using detail::first_tolerance;
using detail::largest_magnitude;
using detail::max_tightenings;
using detail::relative_bound;
using detail::tightened_tolerance;
using detail::unit_roundoff;

namespace {

// The request's model: its temperature, NF, lattice and band (mu resolved).
detail::Model request_model(const Request& request)
{
    return detail::band_model(request, request.nf > 0 ? request.nf : 1);
}

detail::RouteOptions route_options(const Request& request)
{
    detail::RouteOptions options;
    options.threads = request.threads;
    options.hold_scratch = true;
    // The grid's cosines reduced exactly, but for the programs' fft route
    // (its tail correction off), whose values are the programs' own.
    options.exact_cosines = request.tail_correction.value_or(TailCorrection::on) == TailCorrection::on;
    options.tail_correction = request.tail_correction.value_or(TailCorrection::on) == TailCorrection::on
                                  ? detail::TailCorrection::on
                                  : detail::TailCorrection::off;
    options.equal_energies = request.equal_energies.value_or(EqualEnergies::limit) == EqualEnergies::limit
                                 ? detail::EqualEnergies::limit
                                 : detail::EqualEnergies::omit;
    return options;
}

// A momentum component in units of pi reduced into the zone [-1, 1]: the
// remainder of division by 2 is exact in floating point, so a momentum
// given as 1e16 is the 0 it stands for.
double in_zone(double q)
{
    return std::remainder(q, 2.0);
}

Momentum zone_momentum(const Momentum& q)
{
    return Momentum{in_zone(q.qx), in_zone(q.qy)};
}

// The grid index of a component in units of pi, reduced into the zone, or
// -1 off the grid: q pi = g 2 pi/L for an integer g, tested exactly (q L/2
// is exact, L being a power of two).
int grid_index(const detail::Model& model, double q)
{
    const double g = q * (0.5 * model.lattice_size);
    if (g != std::floor(g)) {
        return -1;
    }
    const int index = static_cast<int>(g);
    return index < 0 ? index + model.size : index;
}

// The momenta of a resolved request, in radians: its grid points, or the
// momenta given in units of pi, reduced into the zone.  A component on the
// grid keeps its index, so that the exact sum takes k + q from the lattice's
// own table along that axis: a momentum such as (1, 1), which is the grid
// point (L/2, L/2), then gives the grid point's values to the bit, and pairs
// of energies equal in exact arithmetic are equal as doubles.
std::vector<detail::Momentum> request_momenta(const detail::Model& model, const Request& request)
{
    std::vector<detail::Momentum> momenta;
    if (!request.momenta.empty()) {
        for (const Momentum& given : request.momenta) {
            const Momentum q = zone_momentum(given);
            const int x = grid_index(model, q.qx);
            const int y = grid_index(model, q.qy);
            detail::Momentum momentum{q.qx * detail::pi, q.qy * detail::pi, x, y, true, q.qx, q.qy};
            if (x >= 0 && y >= 0) {
                momentum = detail::grid_momentum(model, detail::GridPoint{x, y});
            }
            momenta.push_back(momentum);
        }
        return momenta;
    }
    momenta.reserve(request.points.size());
    for (const GridPoint& p : request.points) {
        momenta.push_back(detail::grid_momentum(model, detail::GridPoint{p.x, p.y}));
    }
    return momenta;
}

std::size_t point_count(const Request& request)
{
    return request.momenta.empty() ? request.points.size() : request.momenta.size();
}

std::size_t frequency_count(const Request& request)
{
    return static_cast<std::size_t>(request.real_frequencies.count > 0 ? request.real_frequencies.count
                                                                        : request.frequencies);
}

// The frequencies z of a resolved request: i nu_m, or w_j + i broadening.
std::vector<Complex> request_frequencies(const detail::Model& model, const Request& request)
{
    if (request.real_frequencies.count == 0) {
        return detail::boson_frequencies(model, request.frequencies);
    }
    return detail::real_axis(request.real_frequencies);
}

// Bytes of one route's values and of its responses.
std::size_t kept_bytes(const Request& request)
{
    const std::size_t values = point_count(request) * frequency_count(request) * sizeof(Complex);
    return values * (1 + 2 * request.interactions.size());
}

// The direct route's threads for its 2 L^2 operations a point and frequency
// (routes/parallel.h), in one stage.
int direct_threads(const detail::Model& model, std::size_t momenta, std::size_t frequencies, int threads)
{
    const double area = static_cast<double>(model.size) * model.size;
    return detail::threads_for_work(2.0 * area * static_cast<double>(momenta) * static_cast<double>(frequencies), 1,
                                    threads);
}

// Bytes that each route holds while it runs, beside the values it keeps; the
// dlr route's for a representation of the given rank.  Each counts the
// stacks of its team (routes/parallel.h), as many threads as it has work for.
std::size_t fft_bytes(const Request& request, int)
{
    // The arrays at NF, then those at NF/2 (smaller) beside the values kept
    // at NF and those of the check.
    const detail::Model model = request_model(request);
    return detail::fft_route_array_bytes(model) + detail::fft_route_bytes(model, route_options(request)) +
           detail::team_stack_bytes(detail::fft_route_threads(model, request.threads)) +
           point_count(request) * frequency_count(request) * sizeof(Complex);
}

std::size_t direct_bytes(const Request& request, int)
{
    const detail::Model model = request_model(request);
    const int points = static_cast<int>(point_count(request));
    return detail::direct_route_bytes(model, points, static_cast<int>(frequency_count(request)), request.threads) +
           point_count(request) * (sizeof(detail::Momentum) + 2 * sizeof(double)) +
           frequency_count(request) * sizeof(Complex) +
           detail::team_stack_bytes(detail::direct_route_threads(points, request.threads));
}

std::size_t dlr_bytes(const Request& request, int dlr_rank)
{
    // The route's array over the whole grid, which is the kept values
    // themselves when every point is asked for (counted there).
    const detail::Model model = request_model(request);
    const std::size_t frequencies = frequency_count(request);
    const std::size_t points = static_cast<std::size_t>(detail::folded_points(model));
    const std::size_t grid = request.points.size() == points ? 0 : points * frequencies * sizeof(Complex);
    // Its team: a thread per point of the folded grid at most.
    const int team = request.threads < static_cast<int>(points) ? request.threads : static_cast<int>(points);
    // The check's estimate at every point of the grid beside.
    return grid + points * sizeof(double) +
           detail::dlr_route_bytes(model, dlr_rank, static_cast<int>(frequencies), request.threads) +
           detail::team_stack_bytes(team);
}

using RouteArray = detail::RouteArray<Complex>;

RouteArray route_array(std::size_t count)
{
    return detail::route_array<Complex>(count);
}

// The first `frequencies` slots of each of the points from a lattice array of
// the folded grid with `slots` slots per point: values[i frequencies + m].
std::vector<Complex> point_values(const detail::Model& model, const Complex* grid, int slots,
                                  const std::vector<GridPoint>& points, std::size_t frequencies)
{
    std::vector<Complex> values(points.size() * frequencies);
    for (std::size_t i = 0; i < points.size(); ++i) {
        const Complex* at = grid + detail::folded_offset(model, points[i].x, points[i].y, slots);
        for (std::size_t m = 0; m < frequencies; ++m) {
            values[i * frequencies + m] = at[m];
        }
    }
    return values;
}

// Rounding of the dlr route's last stages relative to the largest value:
// a few ulps for each of the lattice transform's log2(L^2) passes back.
double rounding_of_transforms(const detail::Model& model)
{
    return detail::transform_rounding(4.0 * std::log2(model.num_sites));
}

// The part of the fft route's error that does not change with NF and so
// escapes the comparison of NF with NF/2, as an absolute error of chi0: a few
// ulps of G(r, tau) for each of the transforms' log2 NT passes, integrated
// over beta (measured: 2e-14 to 3.3e-13 at beta 2 to 10 and NF 4096), and
// the tail correction's cancellation of its cubic moment against the
// remainder, (beta max|eps|)^3 / 48 ulps of G, which reach chi0 as about 8
// times that (measured: 3e-9 at beta max|eps| = 800, 2.7e-9 at 500 for a
// gapped band, 7.5e-6 at 8000).
struct FftRounding {
    double transforms = 0.0;
    double tail = 0.0;
    double total() const { return transforms + tail; }
};

FftRounding fft_rounding(const Request& request, const detail::Model& model)
{
    const double ulp = 2.220446049250313e-16;
    const double scale = model.beta * detail::largest_energy(request);
    const bool tail = *request.tail_correction == TailCorrection::on;
    return FftRounding{ulp * 8.0 * model.beta * std::log2(static_cast<double>(model.nt)),
                       tail ? ulp * 8.0 * scale * scale * scale / 48.0 : 0.0};
}


// The fft route's values at the request's points for m < frequencies, by
// the model's NF.
std::vector<Complex> fft_values(const Request& request, const detail::Model& model, Progress* progress,
                                std::size_t frequencies, const char* label)
{
    const std::size_t points = static_cast<std::size_t>(detail::folded_points(model));
    const RouteArray green_kw = route_array(points * static_cast<std::size_t>(model.nf));
    const RouteArray green_rt = route_array(points * static_cast<std::size_t>(model.nt));
    const RouteArray bubble_rt = route_array(points * static_cast<std::size_t>(model.nt));
    const RouteArray bubble_qw = route_array(points * static_cast<std::size_t>(model.nb));
    detail::RouteOptions options = route_options(request);
    // Its operations (routes/parallel.h): the transforms of every point over
    // NT and back, in its 7 stages.
    const double area = static_cast<double>(model.size) * model.size;
    options.threads =
        detail::threads_for_work(1.5 * area * model.nt * std::log2(area * model.nt), 7, options.threads);
    detail::watch(options, progress, label, detail::fft_route_work(model));
    detail::fft_route_bubble(
        model, detail::FftRouteArrays{green_kw.get(), green_rt.get(), bubble_rt.get(), bubble_qw.get()}, options);

    return point_values(model, bubble_qw.get(), model.nb, request.points, frequencies);
}

// The route at NF, and its check: the same at NF/2, whose difference from
// NF bounds the error at NF.  With the tail correction the error falls as
// NF^-5 or faster (measured: by 34 to 49 for each doubling, 84 from a
// cut-off of 3 max|eps| to 6), so the difference is 31 or more times the
// error at NF, and twice the difference over 31 is taken; without it the
// error falls as 1/NF, the difference is about the error itself, and twice
// it is taken.
// The values of m above NF/2 are those the check does not reach; their
// error is that of the same sums, bounded alike.
std::vector<Complex> run_fft_route(const Request& request, const detail::Model& model, Progress* progress,
                                   const detail::DlrRepresentation&, double& bound)
{
    const std::size_t frequencies = frequency_count(request);
    std::vector<Complex> values = fft_values(request, model, progress, frequencies, "fft route");
    if (model.nf < 2) {
        bound = std::numeric_limits<double>::infinity();
        return values;
    }
    const detail::Model half = detail::band_model(request, model.nf / 2);
    const std::size_t common = frequencies < static_cast<std::size_t>(half.nb) ? frequencies
                                                                                : static_cast<std::size_t>(half.nb);
    const std::vector<Complex> coarse = fft_values(request, half, progress, common, "fft route's check at NF/2");
    double difference = 0.0;
    for (std::size_t i = 0; i < request.points.size(); ++i) {
        for (std::size_t m = 0; m < common; ++m) {
            const double d = std::abs(values[i * frequencies + m] - coarse[i * common + m]);
            difference = d > difference ? d : difference;
        }
    }
    const bool tail = *request.tail_correction == TailCorrection::on;
    // Beside the truncation, a rounding that does not change with NF and so
    // escapes the comparison: a few ulps of G(r, tau) for each of the
    // transforms' log2 NT passes, integrated over beta (measured: 2e-14 to
    // 3.3e-13 at beta 2 to 10 and NF 4096), and the tail correction's
    // cancellation of its cubic moment against the remainder, (beta
    // max|eps|)^3 / 48 ulps of G.
    const double error = (tail ? 2.0 / 31.0 * difference : 2.0 * difference) + fft_rounding(request, model).total();
    bound = relative_bound(error, largest_magnitude(values));
    return values;
}

// The DLR route over the whole folded grid, the request's points kept.
std::vector<Complex> run_dlr_route(const Request& request, const detail::Model& model, Progress* progress,
                                   const detail::DlrRepresentation& representation, double& bound)
{
    const std::size_t frequencies = frequency_count(request);
    const std::size_t points = static_cast<std::size_t>(detail::folded_points(model));
    // The route writes every point of the folded grid; when those are the
    // points asked for, in their order, its array is the result itself.
    bool whole_grid = request.points.size() == points;
    for (std::size_t i = 0; whole_grid && i < points; ++i) {
        whole_grid = static_cast<std::size_t>(request.points[i].x * model.folded + request.points[i].y) == i;
    }
    std::vector<Complex> grid_values;
    RouteArray chi_qw;
    Complex* chi = nullptr;
    if (whole_grid) {
        grid_values.resize(points * frequencies);
        chi = grid_values.data();
    } else {
        chi_qw = route_array(points * frequencies);
        chi = chi_qw.get();
    }
    detail::RouteOptions options = route_options(request);
    options.exact_cosines = true;
    // Its operations (routes/parallel.h): the fit and the kernel's sums at
    // every point, and the lattice transforms at the nodes and of the output,
    // in its 9 stages.
    const double rank = representation.rank();
    const double area = static_cast<double>(model.size) * model.size;
    const double m = static_cast<double>(frequencies);
    options.threads = detail::threads_for_work(
        static_cast<double>(points) * rank * (rank + m) + (2.0 * rank + std::min(rank, m)) * area * std::log2(area), 9,
        options.threads);
    detail::watch(options, progress, "dlr route",
                  detail::dlr_route_work(model, representation.rank(), static_cast<int>(frequencies), true));
    std::vector<double> fit_error(points);
    detail::dlr_route_bubble(model, representation, static_cast<int>(frequencies), chi, options, fit_error.data());
    std::vector<Complex> values = whole_grid ? std::move(grid_values)
                                             : point_values(model, chi, static_cast<int>(frequencies), request.points,
                                                            frequencies);
    // The check's estimate at the points kept, relative to their largest
    // value, and the rounding of the transforms back to frequencies and
    // momenta (a few ulps per pass of the lattice transform).
    double error = 0.0;
    for (const GridPoint& p : request.points) {
        const double e = fit_error[static_cast<std::size_t>(p.x) * static_cast<std::size_t>(model.folded) +
                                   static_cast<std::size_t>(p.y)];
        error = e > error ? e : error;
    }
    bound = relative_bound(error, largest_magnitude(values)) + rounding_of_transforms(model);
    return values;
}

std::vector<Complex> run_direct_route(const Request& request, const detail::Model& model, Progress* progress,
                                      const detail::DlrRepresentation&, double& bound)
{
    const std::vector<detail::Momentum> momenta = request_momenta(model, request);
    const std::vector<Complex> z = request_frequencies(model, request);
    std::vector<Complex> values(momenta.size() * z.size());
    detail::RouteOptions options = route_options(request);
    options.threads = direct_threads(model, momenta.size(), z.size(), options.threads);
    detail::watch(options, progress, "direct route", static_cast<long>(momenta.size()));
    // At a grid point every energy is one of the lattice's own doubles (its
    // cosines reduced exactly), and the sum is exact but for its rounding.
    // Off the grid the energies of k + q are doubles of their own, each
    // within a few ulps of the band's scale (8 ulps of 4|t| + 4|t1| + 4|t2|
    // + |mu|) of the lattice's, which the values' sensitivity turns into an
    // error of theirs: near mu at low temperature beta times that moves a
    // Fermi factor.
    // Every Fermi factor besides is good to a few ulps of its exponent beta e
    // (4 times what the exponents' rounding moves the static sum by).
    const double unit = 8.0 * unit_roundoff * detail::largest_energy(request);
    std::vector<double> sensitivity(2 * momenta.size(), 0.0);
    detail::direct_bubble(model, momenta.data(), static_cast<int>(momenta.size()), z.data(),
                          static_cast<int>(z.size()), values.data(), options, unit, sensitivity.data());
    double moved = 0.0;
    double exponents = 0.0;
    for (std::size_t i = 0; i < momenta.size(); ++i) {
        moved = request.momenta.empty() ? 0.0 : std::max(moved, sensitivity[2 * i]);
        exponents = std::max(exponents, sensitivity[2 * i + 1]);
    }
    // Each value sums L^2 terms in order, every term to a few ulps, and the
    // real parts are all of one sign (-df de >= 0): the sum's error is at
    // most L^2 ulps of the value, and its roundings, independent and of
    // either sign, add up to 8 sqrt(L^2) ulps but with a probability below
    // 1e-13 (measured: at most 2.6e-15 at L = 16 over bands and
    // temperatures that differ in kind).
    bound = (8.0 * std::sqrt(model.num_sites) + 8.0) * unit_roundoff +
            relative_bound(unit * moved + 4.0 * unit_roundoff * exponents, largest_magnitude(values));
    return values;
}

// The band's routes behind one contract: what each holds while it runs
// (planned from the resolved request before anything is allocated) and the
// run that fills the values of the request's points; adding a route is one
// entry.
struct BandRoute {
    Route route;
    std::size_t (*bytes)(const Request& request, int dlr_rank);
    std::vector<Complex> (*run)(const Request& request, const detail::Model& model, Progress* progress,
                                const detail::DlrRepresentation& representation, double& error_bound);
};

const BandRoute band_routes[] = {
    {Route::fft, fft_bytes, run_fft_route},
    {Route::direct, direct_bytes, run_direct_route},
    {Route::dlr, dlr_bytes, run_dlr_route},
};

const BandRoute& band_route(Route route)
{
    for (const BandRoute& entry : band_routes) {
        if (entry.route == route) {
            return entry;
        }
    }
    // validate() accepts the routes of the table alone.
    return band_routes[0];
}

// The direct route's request of the sampled check: the resolved request at
// the sampled points alone, equal energies at their limit (the exact sum),
// without responses.
Request sampled_request(const Request& request, const std::vector<std::size_t>& indices)
{
    Request sample = request;
    sample.routes = {Route::direct};
    sample.sampled_check = false;
    sample.equal_energies = EqualEnergies::limit;
    sample.interactions.clear();
    sample.points.clear();
    for (std::size_t i : indices) {
        sample.points.push_back(request.points[i]);
    }
    return sample;
}

// Bytes of the sampled check: the direct route's at the sampled points while
// it runs (after the routes, whose own areas are released by then), and the
// values it keeps in the result with its points and indices.
struct CheckBytes {
    std::size_t running = 0;
    std::size_t kept = 0;
};

CheckBytes sampled_check_bytes(const Request& request)
{
    if (!request.sampled_check) {
        return CheckBytes{};
    }
    const std::vector<std::size_t> indices = detail::sampled_check_indices(request);
    const Request sample = sampled_request(request, indices);
    const std::size_t points = indices.size();
    return CheckBytes{direct_bytes(sample, 0) + points * sizeof(GridPoint),
                      points * (frequency_count(request) * sizeof(Complex) + sizeof(GridPoint) + sizeof(std::size_t))};
}

std::string point_list(const std::vector<GridPoint>& points)
{
    std::string text;
    for (const GridPoint& p : points) {
        text += (text.empty() ? "(" : ", (") + std::to_string(p.x) + ", " + std::to_string(p.y) + ")";
    }
    return text;
}

// The note of a run whose default routes left the direct route out.
std::string sampled_check_note(const Request& request, const SampledCheck& check)
{
    return "the direct route ran only at the " + std::to_string(check.points.size()) + " points " +
           point_list(check.points) + ", every m, as the dlr route's check: they differ by " +
           bound_text(check.difference) + " of the largest value at most, within the two routes' bounds " +
           bound_text(check.bound) + "; routes dlr,direct (--route dlr,direct) run it at every point (" +
           detail::number_text(detail::direct_terms(request)) + " terms here, where the default routes run it " +
           "in full up to " + std::to_string(default_direct_terms) + ")";
}

// chi0(q, 0) at each of the request's points, which decides the stability
// of the RPA there: the route's own m = 0 on the imaginary axis, and on the
// real axis, where z = 0 is not among the values, the direct route's at z = 0
// with the request's equal energies.  That run needs the route's own work
// areas for one frequency (released with the route by now, and counted in
// its bytes), and its values and the static column, 24 bytes a point, fit in
// the responses' bytes, which are not allocated yet: 32 bytes a point and
// frequency at least.
std::vector<double> static_bubble(const Request& request, const RouteValues& route, std::size_t points)
{
    std::vector<double> chi0(points);
    const std::size_t frequencies = frequency_count(request);
    if (request.real_frequencies.count == 0) {
        for (std::size_t p = 0; p < points; ++p) {
            chi0[p] = route.values[p * frequencies].real();
        }
        return chi0;
    }
    const detail::Model model = request_model(request);
    const std::vector<detail::Momentum> momenta = request_momenta(model, request);
    const std::vector<Complex> z = detail::boson_frequencies(model, 1);
    std::vector<Complex> values(momenta.size());
    detail::RouteOptions options = route_options(request);
    options.threads = direct_threads(model, momenta.size(), 1, options.threads);
    detail::direct_bubble(model, momenta.data(), static_cast<int>(momenta.size()), z.data(), 1, values.data(),
                          options);
    for (std::size_t p = 0; p < points; ++p) {
        chi0[p] = values[p].real();
    }
    return chi0;
}

// The RPA responses of a route's values.  Where a channel's static
// denominator is not positive the paramagnet is unstable in that channel: its
// response there is undefined at every frequency and left at 0, and the
// points are listed in one entry of `unstable` per U and channel (spin
// first) that has any.
void add_responses(const Request& request, RouteValues& route, std::vector<Unstable>& unstable)
{
    if (request.interactions.empty()) {
        return;
    }
    const std::size_t frequencies = frequency_count(request);
    const std::size_t points = route.values.size() / frequencies;
    const std::vector<double> chi0_static = static_bubble(request, route, points);
    for (double u : request.interactions) {
        ResponseValues responses;
        responses.interaction = u;
        for (Channel channel : {Channel::spin, Channel::charge}) {
            const bool spin = channel == Channel::spin;
            std::vector<Complex>& values = spin ? responses.spin : responses.charge;
            values.assign(route.values.size(), Complex(0.0, 0.0));
            Unstable entry{route.route, u, channel, {}, 0, 0.0};
            for (std::size_t p = 0; p < points; ++p) {
                const double denominator = spin ? detail::spin_denominator(chi0_static[p], u)
                                                : detail::charge_denominator(chi0_static[p], u);
                if (!(denominator > 0.0)) {
                    if (entry.points.empty()) {
                        entry.point = p;
                        entry.chi0 = chi0_static[p];
                    }
                    entry.points.push_back(p);
                    continue;
                }
                for (std::size_t i = p * frequencies; i < (p + 1) * frequencies; ++i) {
                    values[i] = spin ? detail::rpa_spin(route.values[i], u) : detail::rpa_charge(route.values[i], u);
                }
            }
            if (!entry.points.empty()) {
                unstable.push_back(std::move(entry));
            }
        }
        route.responses.push_back(std::move(responses));
    }
}

double gibibytes(std::size_t bytes)
{
    return static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0);
}

std::string memory_message(const char* what, std::size_t needed, std::size_t available)
{
    char text[200];
    std::snprintf(text, sizeof text, "%s needs %.3g GiB of memory, more than the %.3g GiB available", what,
                  gibibytes(needed), gibibytes(available));
    return text;
}

std::vector<Parameter> run_parameters(const std::optional<double>& density, const Request& request,
                                      const detail::Model& model, const detail::DlrRepresentation& representation)
{
    std::vector<Parameter> parameters = {
        {"temperature", model.temperature},
        {"beta", model.beta},
        {"nf", static_cast<long long>(request.nf)},
        {"lattice", static_cast<long long>(model.size)},
        {"frequencies", static_cast<long long>(frequency_count(request))},
        {"tail_correction", std::string(request.tail_correction ? choice_name(*request.tail_correction) : "none")},
        {"equal_energies", std::string(request.equal_energies ? choice_name(*request.equal_energies) : "none")},
        {"t", request.band.t},
        {"t1", request.band.t1},
        {"t2", request.band.t2},
        {"mu", request.band.mu}};
    if (request.accuracy) {
        parameters.push_back({"accuracy", *request.accuracy});
        parameters.push_back({"dlr_cutoff", representation.cutoff});
        parameters.push_back({"dlr_rank", static_cast<long long>(representation.rank())});
    }
    if (density) {
        parameters.push_back({"density", *density});
    }
    if (request.real_frequencies.count > 0) {
        parameters.push_back({"broadening", request.real_frequencies.broadening});
    }
    for (std::size_t i = 0; i < request.interactions.size(); ++i) {
        parameters.push_back({"interaction", request.interactions[i]});
    }
    return parameters;
}

}  // namespace

namespace {

// What the process maps now, as the kernel counts it against a limit: the
// whole address space (RLIMIT_AS: the program, its libraries, the heap, the
// stacks of its threads, the arenas the allocator has reserved), or its
// private writable part (RLIMIT_DATA, with the stack).  Read from
// /proc/self/statm (its first and sixth fields, in pages) without
// allocating, since memory may have run out; 0 where there is no such file.
struct InUse {
    std::size_t address_space = 0;
    std::size_t data = 0;
};

InUse bytes_in_use()
{
    InUse in_use;
    const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return in_use;
    }
    char text[256];
    const ssize_t length = read(fd, text, sizeof text - 1);
    close(fd);
    if (length <= 0) {
        return in_use;
    }
    unsigned long long fields[6] = {};
    int field = 0;
    for (ssize_t i = 0; i < length && field < 6; ++i) {
        if (text[i] >= '0' && text[i] <= '9') {
            fields[field] = fields[field] * 10 + static_cast<unsigned long long>(text[i] - '0');
        } else if (i > 0 && text[i - 1] >= '0' && text[i - 1] <= '9') {
            ++field;
        }
    }
    const long page_size = sysconf(_SC_PAGE_SIZE);
    if (field < 6 || page_size <= 0) {
        return in_use;
    }
    in_use.address_space = static_cast<std::size_t>(fields[0]) * static_cast<std::size_t>(page_size);
    in_use.data = static_cast<std::size_t>(fields[5]) * static_cast<std::size_t>(page_size);
    return in_use;
}

// What the allocator maps beyond the blocks it hands out while a run
// allocates and frees: the heap's top padding (128 KiB at each growth) and
// the rounding of the blocks it maps to whole pages, measured at up to
// 0.16 MiB beyond the estimate over runs of every route, 1 to 15 threads.
constexpr std::size_t allocator_slack = std::size_t{512} << 10;

}  // namespace

// The physical memory, or what a limit leaves beside what the process
// already maps and the allocator's slack: a run that fits it completes under
// RLIMIT_AS however large the program that calls the library.
std::string bound_text(double bound)
{
    if (!std::isfinite(bound)) {
        return "unbounded";
    }
    if (bound <= 0.0) {
        return "0";
    }
    int exponent = static_cast<int>(std::floor(std::log10(bound)));
    double mantissa = std::ceil(bound / std::pow(10.0, exponent) * 10.0) / 10.0;
    if (mantissa >= 10.0) {
        mantissa /= 10.0;
        ++exponent;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1fe%+03d", mantissa, exponent);
    return text;
}

std::size_t memory_available()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGE_SIZE);
    std::size_t available = pages > 0 && page_size > 0
                                ? static_cast<std::size_t>(pages) * static_cast<std::size_t>(page_size)
                                : static_cast<std::size_t>(-1);
    const InUse in_use = bytes_in_use();
    const struct {
        int resource;
        std::size_t used;
    } limits[] = {{RLIMIT_AS, in_use.address_space}, {RLIMIT_DATA, in_use.data}};
    for (const auto& l : limits) {
        rlimit limit{};
        if (getrlimit(l.resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
            const std::size_t cap = static_cast<std::size_t>(limit.rlim_cur);
            const std::size_t used = l.used + allocator_slack;
            const std::size_t left = cap > used ? cap - used : 0;
            available = left < available ? left : available;
        }
    }
    return available;
}

namespace {

// The peak of a resolved request whose dlr route (if it runs) has a
// representation of rank dlr_rank: the values of every route are kept to the
// end, each route's own arrays and work areas live only while it runs, and the
// representation is built first, before any of them.
std::size_t estimate(const Request& request, int dlr_rank)
{
    std::size_t largest_route = 0;
    for (Route route : request.routes) {
        const std::size_t bytes = band_route(route).bytes(request, dlr_rank);
        largest_route = bytes > largest_route ? bytes : largest_route;
    }
    const std::size_t axis = frequency_count(request) * sizeof(double);
    // The result's typed copy of the request holds its routes and
    // interactions once more.
    const std::size_t copies = request.routes.size() * sizeof(Route) + request.interactions.size() * sizeof(double);
    // The sampled check runs after the routes, beside their values.
    const CheckBytes check = sampled_check_bytes(request);
    largest_route = check.running > largest_route ? check.running : largest_route;
    const std::size_t run = request.routes.size() * kept_bytes(request) + largest_route + axis +
                            point_count(request) * sizeof(Momentum) + copies + check.kept;
    if (detail::runs(request, Route::dlr)) {
        const std::size_t building = detail::dlr_representation_bytes(request_model(request));
        return building > run ? building : run;
    }
    return run;
}

// The run's bytes and the caller's, saturated: caller_bytes may be any
// size_t, SIZE_MAX refusing every run.
std::size_t with_caller(std::size_t run_bytes, std::size_t caller_bytes)
{
    return caller_bytes > SIZE_MAX - run_bytes ? SIZE_MAX : run_bytes + caller_bytes;
}

void check(std::size_t needed, const char* what)
{
    detail::check_fits(needed, what);
}

// The dlr route's representation for a resolved request, its construction's
// memory checked first; none when the route does not run.
detail::DlrRepresentation representation_for(const Request& request, const char* what)
{
    if (!detail::runs(request, Route::dlr)) {
        return detail::DlrRepresentation();
    }
    const detail::Model model = request_model(request);
    check(detail::dlr_representation_bytes(model), what);
    try {
        return detail::dlr_representation(model, first_tolerance(*request.accuracy));
    } catch (const std::bad_alloc&) {
        throw OutOfMemory("memory ran out building the dlr route's representation", 0);
    }
}

[[noreturn]] void refuse_fft_accuracy(const Request& request, int nf, double bound)
{
    char accepts[320];
    std::snprintf(accepts, sizeof accepts,
                  "at least %s with the fft route here (its check at NF %d against NF/2 bounds the error by %s); "
                  "the dlr route holds tighter accuracies",
                  bound_text(bound * 1.5).c_str(), nf, bound_text(bound).c_str());
    throw InvalidArgument("accuracy", accepts, detail::number_text(*request.accuracy));
}

[[noreturn]] void refuse_accuracy(const Request& request, double bound)
{
    detail::refuse_dlr_accuracy(*request.accuracy, bound, "band");
}

}  // namespace

std::size_t memory_needed(const Problem& problem)
{
    const Request& request = problem.request();
    return estimate(request, representation_for(request, "the dlr route's representation").rank());
}

std::size_t memory_needed(const Request& request)
{
    return memory_needed(prepare(request));
}

void detail::check_fits(std::size_t needed, const char* what, const char* remedy)
{
    check_within(needed, memory_available(), what, remedy);
}

void detail::check_within(std::size_t needed, std::size_t available, const char* what, const char* remedy)
{
    if (needed > available) {
        std::string message = memory_message(what, needed, available);
        if (remedy != nullptr) {
            message = message + "; " + remedy;
        }
        throw OutOfMemory(message, needed);
    }
}

std::vector<Complex> detail::real_axis(const RealFrequencies& real)
{
    if (!real.values.empty()) {
        std::vector<Complex> z;
        z.reserve(real.values.size());
        for (double w : real.values) {
            z.emplace_back(w, real.broadening);
        }
        return z;
    }
    std::vector<Complex> z(static_cast<std::size_t>(real.count));
    const double step = real.count > 1 ? (real.w1 - real.w0) / (real.count - 1) : 0.0;
    for (int j = 0; j < real.count; ++j) {
        z[static_cast<std::size_t>(j)] = Complex(j + 1 == real.count && real.count > 1 ? real.w1 : real.w0 + j * step,
                                                 real.broadening);
    }
    return z;
}

std::vector<std::size_t> detail::sampled_check_indices(const Request& resolved)
{
    const long long l = resolved.lattice;
    const long long targets[sampled_check_targets][2] = {
        {0, 0}, {l / 2, 0}, {l / 2, l / 2}, {l / 4, l / 8}, {3 * l / 8, l / 4}};
    std::vector<std::size_t> indices;
    for (const auto& target : targets) {
        std::size_t nearest = 0;
        long long distance = -1;
        for (std::size_t i = 0; i < resolved.points.size(); ++i) {
            const long long dx = resolved.points[i].x - target[0];
            const long long dy = resolved.points[i].y - target[1];
            if (distance < 0 || dx * dx + dy * dy < distance) {
                nearest = i;
                distance = dx * dx + dy * dy;
            }
        }
        if (distance >= 0 && std::find(indices.begin(), indices.end(), nearest) == indices.end()) {
            indices.push_back(nearest);
        }
    }
    return indices;
}

SampledCheck detail::sampled_check_of(const std::vector<Complex>& dlr, double dlr_bound,
                                      const std::vector<bubble::GridPoint>& points, const std::vector<std::size_t>& indices,
                                      std::vector<Complex> direct, double direct_bound, std::size_t frequencies)
{
    SampledCheck check;
    check.indices = indices;
    double difference = 0.0;
    for (std::size_t j = 0; j < indices.size(); ++j) {
        check.points.push_back(points[indices[j]]);
        for (std::size_t m = 0; m < frequencies; ++m) {
            const double d = std::abs(dlr[indices[j] * frequencies + m] - direct[j * frequencies + m]);
            if (d > difference) {
                difference = d;
                check.point = j;
                check.frequency = m;
            }
        }
    }
    // Each route's error is at most its bound times the largest magnitude
    // of its own values: the dlr route's over the whole output, the direct
    // route's over the points sampled.  Compared as absolute errors, stated
    // relative to the dlr route's largest value.
    const double largest = largest_magnitude(dlr);
    const double allowed = dlr_bound * largest + direct_bound * largest_magnitude(direct);
    check.within = difference <= allowed;
    const auto relative = [largest](double error) {
        return error == 0.0 ? 0.0 : largest > 0.0 ? error / largest : std::numeric_limits<double>::infinity();
    };
    check.difference = relative(difference);
    check.bound = relative(allowed);
    check.direct = std::move(direct);
    check.direct_error_bound = direct_bound;
    return check;
}

void detail::refuse_sampled_check(const SampledCheck& check, std::size_t frequencies)
{
    const bubble::GridPoint at = check.points.empty() ? bubble::GridPoint{} : check.points[check.point];
    const std::string accepts =
        "dlr,direct (the direct route in full) where the dlr route fails its check: at (" + std::to_string(at.x) +
        ", " + std::to_string(at.y) + "), m = " + std::to_string(check.frequency) + " of m < " +
        std::to_string(frequencies) + ", it differs from the direct route's exact sum by " +
        bound_text(check.difference) + " of its largest value, beyond the two routes' bounds " +
        bound_text(check.bound);
    throw InvalidArgument("routes", accepts, "the default routes (dlr, with the direct route at " +
                                                 std::to_string(check.points.size()) + " points)");
}

void detail::check_memory(const Request& request, const char* what)
{
    check(memory_needed(request), what);
}

// What is available now is what the run left, not what it was checked
// against: the message states the estimate alone.
[[noreturn]] void detail::memory_ran_out(std::size_t needed)
{
    char text[200];
    std::snprintf(text, sizeof text,
                  "memory ran out during the run, estimated at %.3g GiB; a smaller lattice, NF or fewer threads "
                  "need less",
                  gibibytes(needed));
    throw OutOfMemory(text, needed);
}

Result compute(const Request& request, Progress* progress, std::size_t caller_bytes)
{
    return compute(prepare(request), progress, caller_bytes);
}

namespace {

// What the routes of one run share while their checks may run them again:
// the problem, the memory it holds and may hold, and the dlr route's
// representation, which a tighter tolerance replaces.
struct Run {
    const Problem& problem;
    Progress* progress;
    std::size_t caller_bytes;
    std::size_t available;
    std::size_t needed;
    detail::DlrRepresentation representation;
};

// The dlr route's values.  The fit's residual may say that the basis's
// tolerance eps is too loose for this band: its error follows eps times the
// spread of the band's energies beta W rather than the values, where chi0 is
// small against beta chi0(q, tau = 0).  Then again with eps as much smaller
// as the check asks, until the bound holds or eps is the tightest the basis
// is built for; an accuracy asked for that the bound still exceeds is
// refused, a default one said in the notes.
void run_dlr_checked(Run& run, const detail::Model& model, RouteValues& values, std::vector<std::string>& notes)
{
    const Request& request = run.problem.request();
    const double accuracy = *request.accuracy;
    values.values = run_dlr_route(request, model, run.progress, run.representation, values.error_bound);
    for (int pass = 1; values.error_bound > accuracy; ++pass) {
        const double tolerance = tightened_tolerance(run.representation, accuracy, values.error_bound);
        if (tolerance == 0.0 || pass > max_tightenings) {
            if (run.problem.accuracy_given()) {
                refuse_accuracy(request, values.error_bound);
            }
            notes.push_back(detail::dlr_default_accuracy_note(values.error_bound, "band"));
            return;
        }
        std::vector<Complex>().swap(values.values);
        run.representation = detail::dlr_representation_at(run.representation.cutoff, tolerance);
        run.needed = with_caller(estimate(request, run.representation.rank()), run.caller_bytes);
        check_within(run.needed, run.available, "the run");
        values.values = run_dlr_route(request, model, run.progress, run.representation, values.error_bound);
    }
}

// The note of an fft run whose check does not hold the default accuracy,
// with the cause where the rounding that no NF removes is most of the bound:
// the tail correction's cubic moment and remainder grow as
// (beta max|eps|)^3 / 48 and cancel.
std::string fft_note(const Request& ran, const RouteValues& values)
{
    const detail::Model model = detail::band_model(ran, ran.nf);
    const FftRounding rounding = fft_rounding(ran, model);
    char cause[160] = "";
    if (rounding.total() > 0.5 * values.error_bound * largest_magnitude(values.values)) {
        if (rounding.tail > rounding.transforms) {
            std::snprintf(cause, sizeof cause,
                          " (its rounding: at beta max|eps| = %.4g the tail correction's cubic moment and remainder "
                          "cancel)",
                          model.beta * detail::largest_energy(ran));
        } else {
            std::snprintf(cause, sizeof cause, " (its rounding, which no NF removes, against values this small)");
        }
    }
    char text[400];
    std::snprintf(text, sizeof text,
                  "the fft route's check (NF %d against NF/2) bounds its error by %s here%s, above its default "
                  "accuracy %.2g; the dlr route is exact to its tolerance",
                  ran.nf, bound_text(values.error_bound).c_str(), cause, fft_default_accuracy);
    return text;
}

// The fft route's values; returns the NF they were computed at.  An NF left
// to the rule is doubled until the check holds the accuracy asked for, or
// the route's default, and no further once the rounding alone is half the
// bound, a doubling did not halve it, or the next NF would not fit in
// memory.  An NF given, or the plain transforms without the tail correction
// (whose error falls as 1/NF only), run as they are, their bound stated with
// the values; an accuracy asked for that the bound exceeds is refused.
int run_fft_checked(Run& run, const detail::Model& model, RouteValues& values, std::vector<std::string>& notes)
{
    const Problem& problem = run.problem;
    const Request& request = problem.request();
    const double target = problem.accuracy_given() ? *request.accuracy : fft_default_accuracy;
    const bool tail = request.tail_correction == TailCorrection::on;
    values.values = run_fft_route(request, model, run.progress, run.representation, values.error_bound);
    Request ran = request;
    double previous = std::numeric_limits<double>::infinity();
    while (tail && !problem.nf_given() && values.error_bound > target && ran.nf < max_nf &&
           values.error_bound < 0.5 * previous) {
        Request next = ran;
        next.nf *= 2;
        const std::size_t next_needed = with_caller(estimate(next, run.representation.rank()), run.caller_bytes);
        const double rounding = fft_rounding(next, detail::band_model(next, next.nf)).total();
        if (rounding > 0.5 * values.error_bound * largest_magnitude(values.values) || next_needed > run.available) {
            break;
        }
        previous = values.error_bound;
        std::vector<Complex>().swap(values.values);
        ran = next;
        run.needed = next_needed;
        values.values = run_fft_route(ran, detail::band_model(ran, ran.nf), run.progress, run.representation,
                                      values.error_bound);
    }
    if (values.error_bound > target && problem.accuracy_given()) {
        refuse_fft_accuracy(request, ran.nf, values.error_bound);
    }
    if (values.error_bound > target && !problem.nf_given() && tail) {
        notes.push_back(fft_note(ran, values));
    }
    return ran.nf;
}

// The sampled check of the dlr route's values (Request::sampled_check): the
// direct route at the sampled points, every frequency, and their difference
// against the bounds of both; refused where it exceeds them, and otherwise
// said in the notes.
void run_sampled_check(Run& run, const detail::Model& model, Result& result)
{
    const Request& request = run.problem.request();
    const RouteValues* dlr = result.find(Route::dlr);
    const std::vector<std::size_t> indices = detail::sampled_check_indices(request);
    const Request sample = sampled_request(request, indices);
    double direct_bound = 0.0;
    std::vector<Complex> direct = run_direct_route(sample, model, run.progress, run.representation, direct_bound);
    SampledCheck check = detail::sampled_check_of(dlr->values, dlr->error_bound, request.points, indices,
                                                  std::move(direct), direct_bound, frequency_count(request));
    if (!check.within) {
        detail::refuse_sampled_check(check, frequency_count(request));
    }
    result.notes.push_back(sampled_check_note(request, check));
    result.sampled_check = std::move(check);
}

}  // namespace

Result compute(const Problem& problem, Progress* progress, std::size_t caller_bytes)
{
    const Request& request = problem.request();
    // What is available is measured once the representation is built: the
    // memory it holds is the process's own from then on.
    detail::DlrRepresentation representation = representation_for(request, "the run");
    Run run{problem, progress, caller_bytes, memory_available(), 0, std::move(representation)};
    run.needed = with_caller(estimate(request, run.representation.rank()), caller_bytes);
    check_within(run.needed, run.available, "the run");

    try {
        const detail::Model model = request_model(request);
        Result result;
        result.points = request.momenta.empty() ? request.points : std::vector<GridPoint>();
        for (const Momentum& q : request.momenta) {
            result.momenta.push_back(zone_momentum(q));
        }
        if (request.real_frequencies.count > 0) {
            for (const Complex& z : request_frequencies(model, request)) {
                result.w.push_back(z.real());
            }
        } else {
            for (int m = 0; m < request.frequencies; ++m) {
                result.nu.push_back(detail::boson_freq(model, m).imag());
            }
        }
        int nf = request.nf;
        for (Route route : request.routes) {
            RouteValues values;
            values.route = route;
            if (route == Route::dlr) {
                run_dlr_checked(run, model, values, result.notes);
            } else if (route == Route::fft) {
                nf = run_fft_checked(run, model, values, result.notes);
            } else {
                values.values = band_route(route).run(request, model, progress, run.representation, values.error_bound);
            }
            add_responses(request, values, result.unstable);
            result.routes.push_back(std::move(values));
        }
        if (request.sampled_check) {
            run_sampled_check(run, model, result);
        }
        // The request as it ran: the fft route's NF as its check left it.
        result.request = request;
        result.request.nf = nf;
        result.parameters = run_parameters(problem.density(), result.request, model, run.representation);
        result.request.points.clear();
        result.request.momenta.clear();
        result.density = problem.density();
        result.beta = model.beta;
        result.dlr_cutoff = run.representation.cutoff;
        result.dlr_rank = run.representation.rank();
        return result;
    } catch (const std::bad_alloc&) {
        detail::memory_ran_out(run.needed);
    } catch (const detail::Stopped&) {
        throw Cancelled();
    }
}

}  // namespace bubble
