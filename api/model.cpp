// Requests for a tight-binding model: checked and resolved once into the
// routes' problem, its memory stated and checked before anything is
// allocated, then its routes run into the result's storage.
#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>

#include "api/accuracy_rules.h"
#include "api/bubble.h"
#include "api/request_rules.h"
#include "lattice/filling.h"
#include "lattice/mesh_bands.h"
#include "lattice/tight_binding.h"
#include "routes/direct_bubble.h"
#include "routes/orbital_bubble.h"
#include "routes/orbital_dlr.h"
#include "routes/orbital_routes.h"
#include "routes/parallel.h"

namespace bubble {

using detail::number_text;

TightBinding TightBinding::from_file(const std::string& path)
{
    detail::TightBinding model;
    try {
        model = detail::read_hr_file(path);
    } catch (const std::invalid_argument& error) {
        throw InvalidArgument("model", accepted_values("model"), error.what());
    }
    TightBinding result;
    result.orbitals = model.orbitals;
    result.hoppings.reserve(model.blocks.size());
    for (detail::HoppingBlock& block : model.blocks) {
        result.hoppings.push_back(Hopping{block.r, std::move(block.h)});
    }
    return result;
}

TightBinding TightBinding::square_band(double t, double t1, double t2)
{
    TightBinding model;
    model.orbitals = 1;
    const auto add = [&](int r1, int r2, double value) {
        if (value != 0.0) {
            model.hoppings.push_back(Hopping{{r1, r2, 0}, {Complex(value, 0.0)}});
        }
    };
    add(1, 0, t);
    add(-1, 0, t);
    add(0, 1, t);
    add(0, -1, t);
    add(1, 1, t1);
    add(-1, -1, t1);
    add(1, -1, t1);
    add(-1, 1, t1);
    add(2, 0, t2);
    add(-2, 0, t2);
    add(0, 2, t2);
    add(0, -2, t2);
    return model;
}

std::size_t ModelResult::slots() const
{
    const std::size_t n = static_cast<std::size_t>(orbitals);
    return selection == Orbitals::all ? n * n * n * n : 1;
}

const ModelRouteValues* ModelResult::find(Route route) const
{
    for (const ModelRouteValues& values : routes) {
        if (values.route == route) {
            return &values;
        }
    }
    return nullptr;
}

namespace {

const std::vector<Route>& model_routes(const ModelRequest& request)
{
    static const std::vector<Route> defaults{Route::dlr};
    return request.routes.empty() ? defaults : request.routes;
}

bool runs(const ModelRequest& request, Route route)
{
    return detail::has_route(model_routes(request), route);
}

std::string point_text(const MeshPoint& p)
{
    return "(" + std::to_string(p.i1) + ", " + std::to_string(p.i2) + ", " + std::to_string(p.i3) + ")";
}

// The model as the routes hold it, checked (and each pair of blocks made
// exactly Hermitian); refused as InvalidArgument "model".
detail::TightBinding checked_model(const TightBinding& model)
{
    detail::TightBinding checked;
    checked.orbitals = model.orbitals;
    if (model.orbitals < 1 || model.orbitals > max_orbitals) {
        throw InvalidArgument("model", "1 to " + std::to_string(max_orbitals) + " orbitals",
                              std::to_string(model.orbitals));
    }
    checked.blocks.reserve(model.hoppings.size());
    for (const Hopping& hopping : model.hoppings) {
        checked.blocks.push_back(detail::HoppingBlock{hopping.r, hopping.matrix});
    }
    try {
        detail::check_tight_binding(checked);
    } catch (const std::invalid_argument& error) {
        throw InvalidArgument("model", "a Hermitian model, H(-R) = H(R)^dagger, of n x n blocks", error.what());
    }
    return checked;
}

// The width W that the hoppings bound: every eigenvalue of every H(k) lies
// in some disc |e - H_aa(0)| <= sum_{R != 0} |H_aa(R)| + sum_R sum_{b != a} |H_ab(R)|
// (Gershgorin), so the spectrum of chi0(tau) lies in [-W, W].
double bounded_width(const detail::TightBinding& model)
{
    const int n = model.orbitals;
    double lowest = INFINITY;
    double highest = -INFINITY;
    for (int a = 0; a < n; ++a) {
        double centre = 0.0;
        double radius = 0.0;
        for (const detail::HoppingBlock& block : model.blocks) {
            const bool origin = block.r[0] == 0 && block.r[1] == 0 && block.r[2] == 0;
            for (int b = 0; b < n; ++b) {
                const Complex h = block.h[static_cast<std::size_t>(a * n + b)];
                if (origin && a == b) {
                    centre = h.real();
                } else {
                    radius += std::abs(h);
                }
            }
        }
        lowest = std::fmin(lowest, centre - radius);
        highest = std::fmax(highest, centre + radius);
    }
    return highest - lowest;
}

double dlr_bound_cutoff(const ModelRequest& request, const detail::TightBinding& model)
{
    const double cutoff = bounded_width(model) / request.temperature;
    return cutoff > 1.0 ? cutoff : 1.0;
}

// The mesh point as a position of the mesh arrays.
std::size_t mesh_position(const Mesh& mesh, const MeshPoint& p)
{
    return (static_cast<std::size_t>(p.i1) * static_cast<std::size_t>(mesh.l2) + static_cast<std::size_t>(p.i2)) *
               static_cast<std::size_t>(mesh.l3) +
           static_cast<std::size_t>(p.i3);
}

std::size_t frequency_count(const ModelRequest& request)
{
    return static_cast<std::size_t>(request.real_frequencies.count > 0 ? request.real_frequencies.count
                                                                        : request.frequencies);
}

std::size_t slots_of(const ModelRequest& request)
{
    const std::size_t n = static_cast<std::size_t>(request.model.orbitals);
    return request.orbitals == Orbitals::all ? n * n * n * n : 1;
}

void check_frequencies(const ModelRequest& request)
{
    const RealFrequencies& real = request.real_frequencies;
    if (real.count != 0) {
        bool real_axis = true;
        for (Route route : model_routes(request)) {
            const detail::OrbitalRoute* entry = detail::orbital_route(route_name(route));
            real_axis = real_axis && entry != nullptr && entry->real_axis;
        }
        if (!real_axis) {
            throw InvalidArgument("real_frequencies", "frequencies for the direct route alone",
                                  "routes other than direct");
        }
        if (!detail::real_axis_accepted(real)) {
            throw InvalidArgument("real_frequencies", accepted_values("real_frequencies"),
                                  detail::real_axis_text(real));
        }
        if (!detail::broadening_accepted(real.broadening)) {
            throw InvalidArgument("broadening", accepted_values("broadening"), number_text(real.broadening));
        }
        if (request.frequencies != 0) {
            throw InvalidArgument("frequencies", "no value with real frequencies",
                                  std::to_string(request.frequencies));
        }
        return;
    }
    if (real.broadening != 0.0) {
        throw InvalidArgument("broadening", "a value only with real frequencies", number_text(real.broadening));
    }
    if (request.frequencies < 0 || request.frequencies > max_frequencies) {
        throw InvalidArgument("frequencies", "an integer from 1 to " + std::to_string(max_frequencies),
                              std::to_string(request.frequencies));
    }
}

void check_mesh(const ModelRequest& request)
{
    const Mesh& mesh = request.mesh;
    const std::string text =
        std::to_string(mesh.l1) + "," + std::to_string(mesh.l2) + "," + std::to_string(mesh.l3);
    const std::string accepts = accepted_values("mesh");
    if (mesh.l1 < 1 || mesh.l2 < 1 || mesh.l3 < 1) {
        throw InvalidArgument("mesh", accepts, text);
    }
    const long long points = static_cast<long long>(mesh.l1) * mesh.l2;
    if (points > max_mesh_points || points * mesh.l3 > max_mesh_points) {
        throw InvalidArgument("mesh", accepts, text);
    }
}

void check_points(const ModelRequest& request)
{
    // A value outside its enumeration (a cast from an integer) names no
    // choice.
    if (request.q != QSelection::points && request.q != QSelection::all && request.q != QSelection::path) {
        throw InvalidArgument("q", "points or all for a model",
                              "QSelection(" + std::to_string(static_cast<int>(request.q)) + ")");
    }
    if (request.q == QSelection::path) {
        throw InvalidArgument("q", "points or all for a model (a path is the lattice's own)", "path");
    }
    const Mesh& mesh = request.mesh;
    for (const MeshPoint& p : request.points) {
        if (p.i1 < 0 || p.i1 >= mesh.l1 || p.i2 < 0 || p.i2 >= mesh.l2 || p.i3 < 0 || p.i3 >= mesh.l3) {
            throw InvalidArgument("points",
                                  "mesh points (i1, i2, i3) with 0 <= i_a < L_a = (" + std::to_string(mesh.l1) +
                                      ", " + std::to_string(mesh.l2) + ", " + std::to_string(mesh.l3) + ")",
                                  point_text(p));
        }
    }
    if (request.q == QSelection::all && !request.points.empty()) {
        throw InvalidArgument("points", "no list with every point of the mesh", "a list");
    }
}

void check_routes(const ModelRequest& request)
{
    for (std::size_t i = 0; i < request.routes.size(); ++i) {
        if (detail::orbital_route(route_name(request.routes[i])) == nullptr) {
            // A value outside the enumeration (a cast from an integer) names no route.
            const std::string name = route_name(request.routes[i]);
            throw InvalidArgument("routes", "dlr and direct for a model (the fft route is the built-in band's)",
                                  name.empty() ? "Route(" + std::to_string(static_cast<int>(request.routes[i])) + ")"
                                               : name);
        }
        for (std::size_t j = 0; j < i; ++j) {
            if (request.routes[i] == request.routes[j]) {
                throw InvalidArgument("routes", "a list of distinct routes from dlr, direct",
                                      std::string(route_name(request.routes[i])) + " twice");
            }
        }
    }
}

// What validate() checks, returning the model as the routes hold it.
detail::TightBinding checked_request(const ModelRequest& request)
{
    const double t = request.temperature;
    if (!(t >= min_temperature && t <= max_temperature)) {
        throw InvalidArgument("temperature", accepted_values("temperature"), number_text(t));
    }
    detail::TightBinding model = checked_model(request.model);
    check_mesh(request);
    check_routes(request);
    if (request.orbitals != Orbitals::charge && request.orbitals != Orbitals::all) {
        throw InvalidArgument("orbitals", accepted_values("orbitals"),
                              "Orbitals(" + std::to_string(static_cast<int>(request.orbitals)) + ")");
    }
    if (!std::isfinite(request.mu) || (request.density && request.mu != 0.0)) {
        throw InvalidArgument("mu", accepted_values("mu"), number_text(request.mu));
    }
    const double most = 2.0 * request.model.orbitals;
    if (request.density && !(*request.density > 0.0 && *request.density < most)) {
        throw InvalidArgument("density", "electrons per unit cell with both spins, 0 < N < 2 n = " + number_text(most),
                              number_text(*request.density));
    }
    if (request.accuracy &&
        (!runs(request, Route::dlr) || !(*request.accuracy >= min_accuracy) || !(*request.accuracy <= max_accuracy))) {
        throw InvalidArgument("accuracy", accepted_values("accuracy"), number_text(*request.accuracy));
    }
    if (runs(request, Route::dlr)) {
        const double cutoff = dlr_bound_cutoff(request, model);
        if (!(cutoff <= detail::dlr_max_cutoff)) {
            detail::refuse_dlr_cutoff(cutoff, t, "model");
        }
    }
    check_frequencies(request);
    check_points(request);
    if (request.threads < 0 || request.threads > max_threads) {
        throw InvalidArgument("threads", accepted_values("threads"), std::to_string(request.threads));
    }
    return model;
}

// The request with its defaults filled in; the problem's points and
// frequencies follow from it.
struct Resolved {
    ModelRequest request;
    detail::TightBinding model;
    double cutoff = 0.0;   // the dlr basis's, 0 without the route
    double accuracy = 0.0;
};

Resolved resolve(const ModelRequest& request_in)
{
    Resolved r;
    r.model = checked_request(request_in);
    r.request = request_in;
    ModelRequest& request = r.request;
    request.routes = model_routes(request_in);
    if (request.frequencies == 0 && request.real_frequencies.count == 0) {
        request.frequencies = default_frequency_count;
    }
    if (request.q == QSelection::points && request.points.empty()) {
        request.points.push_back(MeshPoint{request.mesh.l1 / 2, request.mesh.l2 / 2, request.mesh.l3 / 2});
    }
    if (request.threads == 0) {
        request.threads = detail::hardware_threads();
    }
    bool representation = false;
    for (Route route : request.routes) {
        representation = representation || detail::orbital_route(route_name(route))->representation;
    }
    if (representation) {
        r.cutoff = dlr_bound_cutoff(request, r.model);
        r.accuracy = request.accuracy.value_or(default_accuracy);
    }
    return r;
}

std::size_t point_count(const ModelRequest& request)
{
    if (request.q == QSelection::all) {
        return detail::mesh_points({request.mesh.l1, request.mesh.l2, request.mesh.l3});
    }
    return request.points.size();
}

// The peak of a resolved request whose dlr representation has the given
// rank: while the bands are found, the bands, the phase tables and every
// thread's work; while a route runs, the bands, the problem's frequencies and
// points, the result's axes and the kept values of every route (an upper
// bound: the routes run in turn), and that route's own arrays.  The basis's
// construction comes before all of them.
std::size_t estimate(const Resolved& r, const detail::DlrRepresentation& representation)
{
    const detail::OrbitalSettings settings{&representation};
    const ModelRequest& request = r.request;
    const detail::MeshSizes sizes{request.mesh.l1, request.mesh.l2, request.mesh.l3};
    const std::size_t points = detail::mesh_points(sizes);
    const std::size_t asked = point_count(request);
    const std::size_t frequencies = frequency_count(request);
    const std::size_t values = asked * frequencies * slots_of(request) * sizeof(Complex);
    const detail::OrbitalShape shape{request.model.orbitals, sizes, frequencies, asked,
                                     request.orbitals == Orbitals::all};
    std::size_t largest_route = 0;
    for (Route route : request.routes) {
        const std::size_t bytes = detail::orbital_route(route_name(route))->plan(shape, settings, request.threads).bytes;
        largest_route = bytes > largest_route ? bytes : largest_route;
    }
    const std::size_t threads = static_cast<std::size_t>(request.threads);
    const std::size_t bands = detail::mesh_bands_bytes(request.model.orbitals, points);
    const std::size_t axes = static_cast<std::size_t>(request.mesh.l1) + static_cast<std::size_t>(request.mesh.l2) +
                             static_cast<std::size_t>(request.mesh.l3);
    const std::size_t team = threads < points ? threads : points;
    const std::size_t finding = 2 * request.model.hoppings.size() *
                                    (sizeof(Hopping) + static_cast<std::size_t>(request.model.orbitals) *
                                                           static_cast<std::size_t>(request.model.orbitals) *
                                                           sizeof(Complex)) +
                                bands + axes * sizeof(Complex) + threads +
                                team * detail::mesh_bands_work(request.model.orbitals) * sizeof(Complex) +
                                (team > 1 ? team * detail::thread_job_bytes + 1024 : 0);
    // The asked points and frequencies, and the running route's error at
    // each point.
    const std::size_t problem = asked * (sizeof(std::size_t) + sizeof(double)) + frequencies * sizeof(Complex);
    const std::size_t result = asked * sizeof(MeshPoint) + frequencies * sizeof(double) +
                               request.routes.size() * sizeof(ModelRouteValues);
    // The request as resolved and the model as the routes hold it: two
    // copies of the hoppings, beside the caller's.
    const std::size_t n = static_cast<std::size_t>(request.model.orbitals);
    const std::size_t held = 2 * request.model.hoppings.size() * (sizeof(Hopping) + n * n * sizeof(Complex)) +
                             request.points.size() * sizeof(MeshPoint);
    const std::size_t running = held + bands + problem + result + request.routes.size() * values + largest_route;
    // And 1 KiB for the small bookkeeping of the stages (the plan's shared
    // state, the shares' flags, the vectors' headers).
    std::size_t peak = (finding > running ? finding : running) + 1024;
    if (r.cutoff > 0.0) {
        const std::size_t building = detail::dlr_basis_bytes(r.cutoff);
        peak = building > peak ? building : peak;
    }
    return peak;
}

// The threads of a model route by its operations (routes/parallel.h), for
// N mesh points, n orbitals, Q slots, M frequencies and P points asked: the
// dlr route's fit and sums r (r + M) for each of the N Q slots and its mesh
// transforms (2 r + min(r, M)) Q N log2 N, in its 7 stages; the direct
// route's 2 n^2 Q M terms for each of the N P pairs of k and q, in one.  A
// tighter basis's higher rank keeps the count of the first (no result
// depends on it).
int model_route_threads(Route route, const detail::OrbitalShape& shape, int rank, int threads)
{
    const double mesh = static_cast<double>(detail::mesh_points(shape.sizes));
    const double slots = static_cast<double>(detail::orbital_slots(shape));
    const double m = static_cast<double>(shape.frequencies);
    if (route == Route::dlr) {
        const double r = rank;
        return detail::threads_for_work(
            mesh * slots * r * (r + m) + (2.0 * r + std::min(r, m)) * slots * mesh * std::log2(mesh > 2.0 ? mesh : 2.0),
            7, threads);
    }
    const double n = static_cast<double>(shape.orbitals);
    return detail::threads_for_work(2.0 * n * n * slots * m * mesh * static_cast<double>(shape.points), 1, threads);
}

const char* const memory_remedy = "a smaller mesh, fewer frequencies or the charge bubble alone need less";

void check(std::size_t needed)
{
    detail::check_fits(needed, "the run", memory_remedy);
}

// The dlr route's first representation, at the tolerance of the accuracy's
// rule (api/accuracy_rules.h).
detail::DlrRepresentation representation_for(const Resolved& r)
{
    if (r.cutoff == 0.0) {
        return detail::DlrRepresentation();
    }
    check(detail::dlr_basis_bytes(r.cutoff));
    return detail::dlr_representation_at(r.cutoff, detail::first_tolerance(r.accuracy));
}

// A route's bound relative to its largest value: its largest error over
// the asked points, and for the dlr route the rounding of its transform
// back, which its check does not see.
double route_bound(Route route, const std::vector<double>& errors, const std::vector<Complex>& values,
                   const detail::MeshSizes& sizes)
{
    double error = 0.0;
    for (double e : errors) {
        error = e > error ? e : error;
    }
    const double bound = detail::relative_bound(error, detail::largest_magnitude(values));
    return route == Route::dlr ? bound + detail::transform_rounding(detail::orbital_dlr_transform_ulps(sizes)) : bound;
}


// The problem of a resolved request: the bands on the mesh (threaded), mu,
// the frequencies and the asked points.
detail::OrbitalProblem problem_of(const Resolved& r, Progress* progress)
{
    const ModelRequest& request = r.request;
    detail::OrbitalProblem problem;
    detail::MeshBands& bands = problem.bands;
    bands.orbitals = r.model.orbitals;
    bands.sizes = {request.mesh.l1, request.mesh.l2, request.mesh.l3};
    const std::size_t points = detail::mesh_points(bands.sizes);
    const std::size_t n = static_cast<std::size_t>(bands.orbitals);
    bands.energies.resize(points * n);
    bands.vectors.resize(points * n * n);
    const detail::MeshPhases phases = detail::mesh_phases(bands.sizes);
    detail::RouteOptions watched;
    detail::watch(watched, progress, "bands", static_cast<long>(points));
    bool converged = true;
    // Its operations (routes/parallel.h): the Bloch matrix from the
    // hoppings and its eigenvectors, some 10 n^3, at every point.
    const double orbitals = static_cast<double>(n);
    const int threads = detail::threads_for_work(
        static_cast<double>(points) *
            (static_cast<double>(request.model.hoppings.size()) * orbitals * orbitals + 10.0 * orbitals * orbitals * orbitals),
        1, request.threads);
    std::vector<char> share_converged(static_cast<std::size_t>(threads), 1);
    detail::parallel_for(static_cast<int>(points), threads, [&](detail::IndexRange range, int t) {
        std::vector<Complex> work(detail::mesh_bands_work(bands.orbitals));
        detail::in_pieces(range, detail::points_per_piece, watched, [&](detail::IndexRange piece) {
            if (!detail::fill_mesh_bands(r.model, phases, piece, bands, work.data())) {
                share_converged[static_cast<std::size_t>(t)] = 0;
            }
        });
    });
    for (char c : share_converged) {
        converged = converged && c != 0;
    }
    if (!converged) {
        throw InvalidArgument("model", "hoppings whose H(k) has finite eigenvalues", "a model that has none");
    }
    // The temperature's model: beta, and the bosonic frequencies as the band's routes form them.
    const detail::Model axis = detail::make_model(request.temperature, 1, 2);
    problem.temperature = request.temperature;
    problem.beta = axis.beta;
    problem.mu = request.density ? detail::chemical_potential_of_levels(bands.energies, static_cast<double>(points),
                                                                         request.temperature, *request.density,
                                                                         progress != nullptr ? &progress->stop : nullptr)
                                 : request.mu;
    problem.z = request.real_frequencies.count == 0 ? detail::boson_frequencies(axis, request.frequencies)
                                                    : detail::real_axis(request.real_frequencies);
    if (request.q == QSelection::all) {
        problem.q.resize(points);
        for (std::size_t p = 0; p < points; ++p) {
            problem.q[p] = p;
        }
    } else {
        problem.q.reserve(request.points.size());
        for (const MeshPoint& p : request.points) {
            problem.q.push_back(mesh_position(request.mesh, p));
        }
    }
    problem.all_quadruples = request.orbitals == Orbitals::all;
    return problem;
}

}  // namespace

namespace detail {

ModelBands model_bands(const ModelRequest& request, Progress* progress)
{
    ModelRequest small = request;
    small.q = QSelection::points;
    small.points.clear();
    small.frequencies = 1;
    small.real_frequencies = RealFrequencies();
    small.routes = {Route::direct};
    small.accuracy.reset();
    Resolved r = resolve(small);
    OrbitalProblem problem = problem_of(r, progress);
    return ModelBands{std::move(problem.bands), problem.beta, problem.mu};
}

}  // namespace detail

void validate(const ModelRequest& request)
{
    checked_request(request);
}

std::size_t memory_needed(const ModelRequest& request)
{
    const Resolved r = resolve(request);
    return estimate(r, representation_for(r));
}

ModelResult compute(const ModelRequest& request_in, Progress* progress, std::size_t caller_bytes)
{
    const Resolved r = resolve(request_in);
    detail::DlrRepresentation representation = representation_for(r);
    std::size_t needed = estimate(r, representation) + caller_bytes;
    check(needed);
    const std::size_t available = memory_available();
    const ModelRequest& request = r.request;
    try {
        const detail::OrbitalProblem problem = problem_of(r, progress);
        ModelResult result;
        result.mesh = request.mesh;
        result.orbitals = r.model.orbitals;
        result.dimension = detail::model_dimension(r.model);
        result.selection = request.orbitals;
        result.temperature = request.temperature;
        result.beta = problem.beta;
        result.mu = problem.mu;
        result.density = request.density;
        result.accuracy = r.accuracy;
        result.dlr_cutoff = representation.cutoff;
        result.dlr_rank = representation.rank();
        result.broadening = request.real_frequencies.broadening;
        result.q = request.q;
        result.points.reserve(problem.q.size());
        (request.real_frequencies.count > 0 ? result.w : result.nu).reserve(problem.z.size());
        result.routes.reserve(request.routes.size());
        for (std::size_t i = 0; i < problem.q.size(); ++i) {
            const std::size_t p = problem.q[i];
            const std::size_t l2 = static_cast<std::size_t>(request.mesh.l2);
            const std::size_t l3 = static_cast<std::size_t>(request.mesh.l3);
            result.points.push_back(MeshPoint{static_cast<int>(p / (l2 * l3)), static_cast<int>((p / l3) % l2),
                                              static_cast<int>(p % l3)});
        }
        for (const Complex& z : problem.z) {
            (request.real_frequencies.count > 0 ? result.w : result.nu).push_back(request.real_frequencies.count > 0
                                                                                      ? z.real()
                                                                                      : z.imag());
        }
        detail::RouteOptions options;
        options.threads = request.threads;
        const detail::OrbitalSettings settings{&representation};
        const detail::OrbitalShape shape = detail::shape_of(problem);
        for (Route route : request.routes) {
            const detail::OrbitalRoute& entry = *detail::orbital_route(route_name(route));
            ModelRouteValues values;
            values.route = route;
            values.values.resize(problem.q.size() * problem.z.size() * detail::orbital_slots(problem));
            std::vector<double> errors(problem.q.size());
            options.threads = model_route_threads(route, shape, representation.rank(), request.threads);
            const auto run = [&] {
                detail::watch(options, progress, entry.label, entry.plan(shape, settings, request.threads).work);
                entry.run(problem, settings, values.values.data(), errors.data(), options);
                values.error_bound = route_bound(route, errors, values.values, problem.bands.sizes);
            };
            run();
            // The fit's residual may say that the basis's tolerance eps is too
            // loose for this model: its error follows eps times the spread of
            // the energies beta W, not the values, where chi0 is small against
            // beta chi0(q, tau = 0).  Then again with eps as much smaller as
            // the check asks (into the same values), until the bound holds or
            // eps is the tightest the basis is built for.
            for (int pass = 1; route == Route::dlr && values.error_bound > r.accuracy; ++pass) {
                const double tolerance = detail::tightened_tolerance(representation, r.accuracy, values.error_bound);
                if (tolerance == 0.0 || pass > detail::max_tightenings) {
                    if (request.accuracy) {
                        detail::refuse_dlr_accuracy(*request.accuracy, values.error_bound, "model");
                    }
                    result.notes.push_back(detail::dlr_default_accuracy_note(values.error_bound, "model"));
                    break;
                }
                representation = detail::dlr_representation_at(representation.cutoff, tolerance);
                needed = estimate(r, representation) + caller_bytes;
                detail::check_within(needed, available, "the run", memory_remedy);
                run();
            }
            result.routes.push_back(std::move(values));
        }
        result.dlr_rank = representation.rank();
        return result;
    } catch (const std::bad_alloc&) {
        detail::memory_ran_out(needed);
    } catch (const detail::Stopped&) {
        throw Cancelled();
    }
}

}  // namespace bubble
