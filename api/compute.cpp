// Running a request: its memory, its routes, and the values it keeps.
#include "api/bubble.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <new>

#include "api/request_rules.h"
#include "lattice/model.h"
#include "responses/rpa.h"
#include "routes/direct_bubble.h"
#include "routes/dlr_route.h"
#include "routes/fft_route.h"

namespace bubble {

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
    options.tail_correction = request.tail_correction.value_or(TailCorrection::on) == TailCorrection::on
                                  ? detail::TailCorrection::on
                                  : detail::TailCorrection::off;
    options.equal_energies = request.equal_energies.value_or(EqualEnergies::limit) == EqualEnergies::limit
                                 ? detail::EqualEnergies::limit
                                 : detail::EqualEnergies::omit;
    return options;
}

// The momenta of a resolved request, in radians: its grid points, or the
// momenta off the grid given in units of pi.
std::vector<detail::Momentum> request_momenta(const detail::Model& model, const Request& request)
{
    std::vector<detail::Momentum> momenta;
    if (!request.momenta.empty()) {
        for (const Momentum& q : request.momenta) {
            momenta.push_back(detail::Momentum{q.qx * detail::pi, q.qy * detail::pi});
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

// Bytes that each route holds while it runs, beside the values it keeps; the
// dlr route's for a representation of the given rank.
std::size_t fft_bytes(const Request& request, int)
{
    const detail::Model model = request_model(request);
    return detail::fft_route_array_bytes(model) + detail::fft_route_bytes(model, route_options(request));
}

std::size_t direct_bytes(const Request& request, int)
{
    const detail::Model model = request_model(request);
    return detail::direct_route_bytes(model, static_cast<int>(point_count(request)),
                                      static_cast<int>(frequency_count(request)), request.threads) +
           point_count(request) * sizeof(detail::Momentum) + frequency_count(request) * sizeof(Complex);
}

std::size_t dlr_bytes(const Request& request, int dlr_rank)
{
    // The route's array over the whole grid, which is the kept values
    // themselves when every point is asked for (counted there).
    const detail::Model model = request_model(request);
    const std::size_t frequencies = frequency_count(request);
    const std::size_t points = static_cast<std::size_t>(detail::folded_points(model));
    const std::size_t grid = request.points.size() == points ? 0 : points * frequencies * sizeof(Complex);
    return grid + detail::dlr_route_bytes(model, dlr_rank, static_cast<int>(frequencies), request.threads);
}

// Storage that the route writes completely before it reads it: left
// uninitialised, so that its pages are first touched by the route's threads
// instead of being zeroed here on one.
struct ReleaseStorage {
    void operator()(Complex* values) const { ::operator delete(values); }
};
using RouteArray = std::unique_ptr<Complex[], ReleaseStorage>;

RouteArray route_array(std::size_t count)
{
    return RouteArray(static_cast<Complex*>(::operator new(count * sizeof(Complex))));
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

std::vector<Complex> run_fft_route(const Request& request, const detail::Model& model, Progress* progress,
                                   const detail::DlrRepresentation&)
{
    const std::size_t points = static_cast<std::size_t>(detail::folded_points(model));
    const RouteArray green_kw = route_array(points * static_cast<std::size_t>(model.nf));
    const RouteArray green_rt = route_array(points * static_cast<std::size_t>(model.nt));
    const RouteArray bubble_rt = route_array(points * static_cast<std::size_t>(model.nt));
    const RouteArray bubble_qw = route_array(points * static_cast<std::size_t>(model.nb));
    detail::RouteOptions options = route_options(request);
    options.progress = detail::start_stage(progress, "fft route", detail::fft_route_work(model));
    detail::fft_route_bubble(
        model, detail::FftRouteArrays{green_kw.get(), green_rt.get(), bubble_rt.get(), bubble_qw.get()}, options);

    return point_values(model, bubble_qw.get(), model.nb, request.points, frequency_count(request));
}

// The DLR route over the whole folded grid, the request's points kept.
std::vector<Complex> run_dlr_route(const Request& request, const detail::Model& model, Progress* progress,
                                   const detail::DlrRepresentation& representation)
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
    options.progress = detail::start_stage(progress, "dlr route",
                                   detail::dlr_route_work(model, representation.rank(), static_cast<int>(frequencies)));
    detail::dlr_route_bubble(model, representation, static_cast<int>(frequencies), chi, options);
    if (whole_grid) {
        return grid_values;
    }
    return point_values(model, chi, static_cast<int>(frequencies), request.points, frequencies);
}

std::vector<Complex> run_direct_route(const Request& request, const detail::Model& model, Progress* progress,
                                      const detail::DlrRepresentation&)
{
    const std::vector<detail::Momentum> momenta = request_momenta(model, request);
    const std::vector<Complex> z = request_frequencies(model, request);
    std::vector<Complex> values(momenta.size() * z.size());
    detail::RouteOptions options = route_options(request);
    options.progress = detail::start_stage(progress, "direct route", static_cast<long>(momenta.size()));
    detail::direct_bubble(model, momenta.data(), static_cast<int>(momenta.size()), z.data(),
                          static_cast<int>(z.size()), values.data(), options);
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
                                const detail::DlrRepresentation& representation);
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

// The RPA responses of a route's values, and the first point where the spin
// channel's static denominator 1 - U chi0(q, 0) is not positive.
void add_responses(const Request& request, RouteValues& route, std::vector<Unstable>& unstable)
{
    const std::size_t frequencies = frequency_count(request);
    const bool static_column = request.real_frequencies.count == 0;
    for (double u : request.interactions) {
        ResponseValues responses;
        responses.interaction = u;
        responses.spin.resize(route.values.size());
        responses.charge.resize(route.values.size());
        for (std::size_t i = 0; i < route.values.size(); ++i) {
            responses.spin[i] = detail::rpa_spin(route.values[i], u);
            responses.charge[i] = detail::rpa_charge(route.values[i], u);
        }
        if (static_column) {
            for (std::size_t p = 0; p * frequencies < route.values.size(); ++p) {
                const double denominator = 1.0 - u * route.values[p * frequencies].real();
                if (denominator <= 0.0) {
                    unstable.push_back(Unstable{route.route, u, p, denominator});
                    break;
                }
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

std::size_t memory_available()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGE_SIZE);
    std::size_t available = pages > 0 && page_size > 0
                                ? static_cast<std::size_t>(pages) * static_cast<std::size_t>(page_size)
                                : static_cast<std::size_t>(-1);
    for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        rlimit limit{};
        if (getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < available) {
            available = static_cast<std::size_t>(limit.rlim_cur);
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
    const std::size_t run = request.routes.size() * kept_bytes(request) + largest_route + axis +
                            point_count(request) * sizeof(Momentum) + copies;
    if (detail::runs(request, Route::dlr)) {
        const std::size_t building = detail::dlr_representation_bytes(request_model(request));
        return building > run ? building : run;
    }
    return run;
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
        return detail::dlr_representation(model, *request.accuracy);
    } catch (const std::bad_alloc&) {
        throw OutOfMemory("memory ran out building the dlr route's representation", 0);
    }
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
    const std::size_t available = memory_available();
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
    std::vector<Complex> z(static_cast<std::size_t>(real.count));
    const double step = real.count > 1 ? (real.w1 - real.w0) / (real.count - 1) : 0.0;
    for (int j = 0; j < real.count; ++j) {
        z[static_cast<std::size_t>(j)] = Complex(j + 1 == real.count && real.count > 1 ? real.w1 : real.w0 + j * step,
                                                 real.broadening);
    }
    return z;
}

void detail::check_memory(const Request& request, const char* what)
{
    check(memory_needed(request), what);
}

[[noreturn]] void detail::memory_ran_out(std::size_t needed)
{
    char text[200];
    std::snprintf(text, sizeof text,
                  "memory ran out during the run, estimated at %.3g GiB of the %.3g GiB available; "
                  "a smaller lattice, NF or fewer threads need less",
                  gibibytes(needed), gibibytes(memory_available()));
    throw OutOfMemory(text, needed);
}

Result compute(const Request& request, Progress* progress, std::size_t caller_bytes)
{
    return compute(prepare(request), progress, caller_bytes);
}

Result compute(const Problem& problem, Progress* progress, std::size_t caller_bytes)
{
    const Request& request = problem.request();
    const detail::DlrRepresentation representation = representation_for(request, "the run");
    const std::size_t needed = estimate(request, representation.rank()) + caller_bytes;
    check(needed, "the run");

    try {
        const detail::Model model = request_model(request);
        Result result;
        result.points = request.momenta.empty() ? request.points : std::vector<GridPoint>();
        result.momenta = request.momenta;
        if (request.real_frequencies.count > 0) {
            for (const Complex& z : request_frequencies(model, request)) {
                result.w.push_back(z.real());
            }
        } else {
            for (int m = 0; m < request.frequencies; ++m) {
                result.nu.push_back(detail::boson_freq(model, m).imag());
            }
        }
        for (Route route : request.routes) {
            RouteValues values;
            values.route = route;
            values.values = band_route(route).run(request, model, progress, representation);
            add_responses(request, values, result.unstable);
            result.routes.push_back(std::move(values));
        }
        result.parameters = run_parameters(problem.density(), request, model, representation);
        result.request = request;
        result.request.points.clear();
        result.request.momenta.clear();
        result.density = problem.density();
        result.beta = model.beta;
        result.dlr_cutoff = representation.cutoff;
        result.dlr_rank = representation.rank();
        if (detail::runs(request, Route::fft) && *request.tail_correction == TailCorrection::on) {
            // The remainder R and the cubic moment each grow as
            // (beta e)^3/48 and cancel to G of order 1/2: the route's values
            // carry about that many ulps (measured: 6.4e-10 to 9.3e-10 at
            // beta max|eps| = 800, 1.8e-6 at 8000).
            const double scale = model.beta * detail::largest_energy(request);
            const double floor = scale * scale * scale / 48.0 * 2.220446049250313e-16;
            if (floor > 1e-8) {
                char text[240];
                std::snprintf(text, sizeof text,
                              "the fft route's tail correction rounds to about %.1g here (beta max|eps| = %.4g): "
                              "its cubic moment and remainder cancel; the dlr route is exact to its tolerance",
                              floor, scale);
                result.notes.push_back(text);
            }
        }
        return result;
    } catch (const std::bad_alloc&) {
        detail::memory_ran_out(needed);
    }
}

}  // namespace bubble
