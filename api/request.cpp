// What a request may ask for, its defaults, and the messages that refuse it.
#include "api/bubble.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <new>
#include <thread>

#include "api/request_rules.h"
#include "lattice/filling.h"
#include "lattice/model.h"
#include "routes/dlr_route.h"

#ifndef BUBBLE_VERSION
#error "BUBBLE_VERSION must be defined by the build"
#endif

namespace bubble {

// The base class is initialised before the members, so the message is put together from the three
// strings while they are still whole, and only then are they moved into the fields. Moving one of
// them earlier would leave a gap in the text.
InvalidArgument::InvalidArgument(std::string parameter, std::string accepts, std::string value)
    : std::invalid_argument(parameter + " accepts " + accepts + ", got " + value), parameter_(std::move(parameter)),
      accepts_(std::move(accepts)), value_(std::move(value))
{
}

// bytes_needed is 0 where the thrower has no figure to give, as in prepare().
OutOfMemory::OutOfMemory(const std::string& message, std::size_t bytes_needed)
    : std::runtime_error(message), bytes_needed_(bytes_needed)
{
}

Cancelled::Cancelled() : std::runtime_error("cancelled") {}

const char* version()
{
    return BUBBLE_VERSION;
}

// The switch has no default, so a compiler can warn when an enumerator is added without a name. A
// value cast from some other integer falls through to the empty string, which check_routes() tests
// for to refuse it; that return must stay empty.
const char* route_name(Route route)
{
    switch (route) {
    case Route::fft:
        return "fft";
    case Route::direct:
        return "direct";
    case Route::dlr:
        return "dlr";
    }
    return "";
}

// As with route_name(), an empty result marks a value outside the enumeration, and checked_band()
// refuses the request on seeing it. The same holds for the EqualEnergies overload.
const char* choice_name(TailCorrection tail_correction)
{
    switch (tail_correction) {
    case TailCorrection::off:
        return "off";
    case TailCorrection::on:
        return "on";
    }
    return "";
}

const char* choice_name(EqualEnergies equal_energies)
{
    switch (equal_energies) {
    case EqualEnergies::omit:
        return "omit";
    case EqualEnergies::limit:
        return "limit";
    }
    return "";
}

const char* channel_name(Channel channel)
{
    switch (channel) {
    case Channel::spin:
        return "spin";
    case Channel::charge:
        return "charge";
    }
    return "";
}

// Returns the first entry for the route, or null when the result has none. The pointer goes into
// this result's own vector, so it lasts no longer than the Result and is lost if routes is
// changed.
const RouteValues* Result::find(Route route) const
{
    for (const RouteValues& values : routes) {
        if (values.route == route) {
            return &values;
        }
    }
    return nullptr;
}

namespace {

// Declared ahead of its definition because direct_terms() needs it, and with it the choice of the
// default routes.
long long point_count(const Request& request);

}  // namespace

namespace detail {

std::string number_text(double value)
{
    // to_chars without a precision writes the shortest text that reads back as the same double, so
    // 0.1 gives "0.1". The longest such text has 24 characters, which fit in 32. No terminating
    // zero is written, hence the string built from the two pointers.
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

bool real_axis_accepted(const RealFrequencies& real)
{
    // A NaN fails the comparison as an infinity does.
    const auto within = [](double w) { return std::fabs(w) <= max_real_frequency; };
    // A non-empty list takes precedence over the range: w0 and w1 are then not looked at, and
    // count must equal the list's length. A negative count turns into a huge size_t here and so
    // matches no list.
    if (!real.values.empty()) {
        return real.values.size() == static_cast<std::size_t>(real.count) && real.count <= max_frequencies &&
               std::all_of(real.values.begin(), real.values.end(), within);
    }
    // Both ends must be within bounds even for a single frequency, where w1 is otherwise free.
    // Thus 0:0:1 is accepted and 0:0:2 is refused, as two or more points need w1 above w0.
    return real.count >= 1 && real.count <= max_frequencies && within(real.w0) && within(real.w1) &&
           (real.count == 1 || real.w1 > real.w0);
}

// Describes a refused axis by what is wrong with it. A range is printed whole as W0:W1:N; for a
// list, the first value out of bounds is named, and failing that a count that disagrees, as in "a
// list of 3 frequencies for a count of 5".
std::string real_axis_text(const RealFrequencies& real)
{
    if (real.values.empty()) {
        return number_text(real.w0) + ":" + number_text(real.w1) + ":" + std::to_string(real.count);
    }
    std::string text = "a list of " + std::to_string(real.values.size()) + " frequencies";
    for (double w : real.values) {
        // Written as a negated comparison so that a NaN in the list is reported too; ">
        // max_real_frequency" would pass over it.
        if (!(std::fabs(w) <= max_real_frequency)) {
            return text + " with " + number_text(w);
        }
    }
    return text + (real.values.size() == static_cast<std::size_t>(real.count)
                       ? std::string()
                       : " for a count of " + std::to_string(real.count));
}

bool broadening_accepted(double broadening)
{
    // A NaN fails both comparisons, and the upper bound shuts out infinity.
    return broadening >= min_broadening && broadening <= std::numeric_limits<double>::max();
}

bool is_power_of_two(long long n)
{
    // n & (n - 1) clears the lowest set bit, so only a power of two leaves 0: 16 & 15 = 0, while
    // 12 & 11 = 8. The test n > 0 is needed because 0 would otherwise pass.
    return n > 0 && (n & (n - 1)) == 0;
}

int hardware_threads()
{
    // The standard library may return 0 when it cannot tell the number of threads, and a run needs
    // at least one.
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware > 0 ? static_cast<int>(hardware) : 1;
}

// The terms of the direct route in full, L^2 x points x M, in doubles (a
// request not yet validated may hold any sizes).
double direct_terms(const Request& request)
{
    const double lattice = static_cast<double>(request.lattice);
    // Real frequencies come first, then a given count, then the default. default_frequencies()
    // must not be called here: it asks runs(), which for a request without routes comes back to
    // this function through routes_of() and direct_in_full(), without end.
    const long long frequencies = request.real_frequencies.count > 0 ? request.real_frequencies.count
                                  : request.frequencies > 0          ? request.frequencies
                                                                     : default_frequency_count;
    return lattice * lattice * static_cast<double>(point_count(request)) * static_cast<double>(frequencies);
}

bool direct_in_full(const Request& request, long long budget)
{
    // A request with no more points than sampled_check_targets runs in full whatever it costs; the
    // budget decides only for longer lists. On a lattice of 64 with one point and 10 frequencies
    // the terms are 64 x 64 x 1 x 10 = 40960.
    return point_count(request) <= sampled_check_targets || direct_terms(request) <= static_cast<double>(budget);
}

// The request's own routes, or the default ones when it lists none. The defaults always hold dlr
// and never fft, so fft runs only when asked for by name. The reference may point into the
// request, so it must not outlive it.
const std::vector<Route>& routes_of(const Request& request)
{
    static const std::vector<Route> both{Route::dlr, Route::direct};
    static const std::vector<Route> dlr_alone{Route::dlr};
    if (!request.routes.empty()) {
        return request.routes;
    }
    return direct_in_full(request, default_direct_terms) ? both : dlr_alone;
}

bool has_route(const std::vector<Route>& routes, Route route)
{
    for (Route r : routes) {
        if (r == route) {
            return true;
        }
    }
    return false;
}

// Works on a request as the caller wrote it as well as on a resolved one, since routes_of() stands
// in for an empty list. The checks can therefore ask about a route before with_defaults() has
// filled the list.
bool runs(const Request& request, Route route)
{
    return has_route(routes_of(request), route);
}

// Takes mu as it stands in the request and does not look at the density, so a request with a
// density must first go through with_chemical_potential() for the energies to be those of its
// band.
Model band_model(const Request& request, int nf)
{
    const Band band{request.band.t, request.band.t1, request.band.t2, request.band.mu};
    return make_model(request.temperature, nf, request.lattice, band);
}

double largest_energy(const Request& request)
{
    // Both ends of the band count, since it need not be symmetric about zero: a band from -5 to 3
    // gives 5.
    const EnergyRange range = band_range(band_model(request, 1));
    return std::fmax(std::fabs(range.smallest), std::fabs(range.largest));
}

double cutoff(double temperature, int nf)
{
    // The factor 2.0 makes the product a double before it grows, so a large nf does not overflow
    // an int. At T = 0.1 and NF = 16 this is 31 x 0.1 pi, about 9.74.
    return pi * temperature * (2.0 * nf - 1.0);
}

// The smallest power of two NF >= smallest_nf whose cut-off reaches `ratio`
// times the largest energy, or 0 when none up to max_nf does.
int nf_for_cutoff(double temperature, double largest, double ratio, int smallest_nf)
{
    // Doubling keeps to powers of two only if smallest_nf is one; the callers pass 1 or 16. The
    // counter is a long long so that the step past max_nf cannot overflow. At T = 0.1 with 20 to
    // reach, 16 gives 9.74, 32 gives 19.8 and 64 gives 39.9, so the result is 64.
    for (long long nf = smallest_nf; nf <= max_nf; nf *= 2) {
        if (cutoff(temperature, static_cast<int>(nf)) >= ratio * largest) {
            return static_cast<int>(nf);
        }
    }
    return 0;
}

void watch(RouteOptions& options, Progress* progress, const char* label, long total)
{
    options.progress = start_stage(progress, label, total);
    // Without a Progress both pointers are null. They are set before check_stop() is handed the
    // options, so that a stop already requested is looked at as the stage begins.
    options.stop = progress != nullptr ? &progress->stop : nullptr;
    check_stop(options);
}

std::atomic<long>* start_stage(Progress* progress, const char* label, long total)
{
    if (progress == nullptr) {
        return nullptr;
    }
    // The label is stored last: a thread that reads the new label then finds the new total and no
    // count left over from the stage before. The returned counter lives inside the Progress, which
    // must outlast the stage using it.
    progress->done.store(0);
    progress->total.store(total);
    progress->label.store(label);
    return &progress->done;
}

void refuse_dlr_cutoff(double cutoff, double temperature, const char* what)
{
    // The cut-off is beta W = W / T, so cutoff x temperature gives back W, and dividing by the
    // limit gives the lowest temperature accepted. A cut-off of twice the limit at T = 0.01 asks
    // for T >= 0.02.
    throw InvalidArgument("temperature",
                          "for the dlr route a cut-off beta W of at most " + number_text(dlr_max_cutoff) + ", T >= " +
                              number_text(cutoff * temperature / dlr_max_cutoff) + " for this " + what,
                          number_text(temperature));
}

int default_frequencies(const Request& request)
{
    // The smaller of NF + 1 and the general default when the fft route runs. It reads request.nf
    // as it is, so NF must be chosen first: with nf still 0 the count would come out as no more
    // than 1.
    return runs(request, Route::fft) && request.nf + 1 < default_frequency_count ? request.nf + 1
                                                                               : default_frequency_count;
}

}  // namespace detail

namespace {

using detail::number_text;

// Declared early for fft_nf(). The default argument stands here and may not be repeated at the
// definition.
Request with_chemical_potential(const Request& request, const std::atomic<bool>* stop = nullptr);

// The NF that the fft route runs with: the request's, or the one chosen from
// the temperature; 0 without the fft route (or when none can be chosen).
int fft_nf(const Request& request)
{
    if (!detail::runs(request, Route::fft)) {
        return 0;
    }
    if (request.nf > 0) {
        return request.nf;
    }
    // The energies depend on mu, so a density is turned into one first. checked_band() passes a
    // band whose density is already reset, and for that this is only a copy.
    const Request r = with_chemical_potential(request);
    return detail::nf_for_cutoff(r.temperature, detail::largest_energy(r), fft_default_cutoff, 16);
}

std::string fft_nf_rule(const Request& request)
{
    const double largest = detail::largest_energy(request);
    const int smallest = detail::nf_for_cutoff(request.temperature, largest, fft_minimum_cutoff, 1);
    std::string text = "powers of two up to " + std::to_string(max_nf) + " whose cut-off pi T (2 NF - 1) is at least " +
                       number_text(fft_minimum_cutoff) + " max|eps| = " + number_text(fft_minimum_cutoff * largest);
    if (smallest == 0) {
        return text + ", which none is at this temperature: the dlr route serves it, at a cost that grows as "
                      "log(1/T)";
    }
    text += ": NF >= " + std::to_string(smallest) + " at this temperature";
    if (smallest >= 1024) {
        text += ", where the dlr route is faster";
    }
    return text + " (a smaller NF runs when accepted as unconverged: --accept-unconverged-nf, or "
                  "accept_unconverged_nf in the library)";
}

}  // namespace

// The one place for the wording of what each parameter accepts; refuse() puts it into every
// message it throws. Several texts depend on the request, such as its routes, lattice or NF, so
// the same parameter can read differently from one request to the next. Names that are not fields
// of a Request, such as mesh, are answered too, and an unknown name gives the empty string. A
// bound changed in a check must be changed here as well.
std::string accepted_values(const std::string& parameter, const Request& request)
{
    const std::string band_rule = "4|t| + 4|t1| + 4|t2| + |mu| at most " + number_text(max_band_energy);
    const std::string values_rule = "routes x points x frequencies x (1 + 2 interactions) at most " +
                                    std::to_string(max_values) + " values";
    const std::string run_size_rule =
        "at most " + std::to_string(max_points) + " of them, and with them " + values_rule;
    if (parameter == "temperature") {
        return "a temperature from " + number_text(min_temperature) + " to " + number_text(max_temperature);
    }
    if (parameter == "nf") {
        if (!detail::runs(request, Route::fft)) {
            return "no value without the fft route, the only route that takes it";
        }
        return fft_nf_rule(request);
    }
    if (parameter == "nf_values") {
        return "a non-empty list of powers of two from 1 to " + std::to_string(max_nf);
    }
    if (parameter == "lattice") {
        return "a power of two from " + std::to_string(min_lattice) + " to " + std::to_string(max_lattice);
    }
    if (parameter == "points") {
        const std::string half = std::to_string(request.lattice / 2);
        return "grid points (x, y) with integers 0 <= x, y <= " + half + ", " + run_size_rule;
    }
    if (parameter == "momenta") {
        return "finite momenta (qx, qy) in units of pi, for the direct route alone, not with grid points, " +
               run_size_rule;
    }
    if (parameter == "q") {
        return "points, all or path";
    }
    if (parameter == "frequencies") {
        // The same limit as in check_frequencies(): NF + 1 with the fft route, so 65 for NF = 64,
        // and max_frequencies without it or when no NF can be chosen.
        const int nf = fft_nf(request);
        if (nf > 0) {
            return "an integer from 1 to NF + 1 = " + std::to_string(nf + 1) +
                   (request.nf == 0 ? " (NF chosen from the temperature)" : "");
        }
        return "an integer from 1 to " + std::to_string(max_frequencies);
    }
    if (parameter == "routes") {
        return "a list of distinct routes from fft, direct, dlr";
    }
    if (parameter == "accuracy") {
        return "a tolerance from " + number_text(min_accuracy) + " to " + number_text(max_accuracy) +
               " for the dlr or fft route, and none without them";
    }
    if (parameter == "accuracies") {
        return "a non-empty list of tolerances from " + number_text(min_accuracy) + " to " +
               number_text(max_accuracy);
    }
    if (parameter == "tail_correction") {
        return "on or off for the fft route, and no value without it";
    }
    if (parameter == "equal_energies") {
        // Only a caller who listed no routes is told how many terms made the default routes drop
        // the direct one; a caller who listed them left it out by choice.
        if (request.routes.empty() && !detail::runs(request, Route::direct)) {
            return "limit or omit for the direct route, and no value without it: the default routes leave it out "
                   "here (L^2 x points x M = " +
                   number_text(detail::direct_terms(request)) + " of its terms, above " +
                   std::to_string(default_direct_terms) + "), routes dlr,direct run it in full";
        }
        return "limit or omit for the direct route, and no value without it";
    }
    if (parameter == "sampled_check") {
        return std::string("true with the dlr route and without the direct route in full, which it samples") +
               (request.routes.empty() && detail::runs(request, Route::direct)
                    ? " (the default routes run the direct route in full here)"
                    : "");
    }
    if (parameter == "accept_unconverged_nf") {
        return "true for the fft route, and nothing without it";
    }
    if (parameter == "threads") {
        return "an integer from 1 to " + std::to_string(max_threads);
    }
    if (parameter == "t" || parameter == "t1" || parameter == "t2") {
        return "a finite number, with " + band_rule;
    }
    if (parameter == "mu") {
        return "a finite number, with " + band_rule + ", and none with a density";
    }
    if (parameter == "hopping") {
        return "T, T,T1 or T,T1,T2: one to three finite numbers, with " + band_rule;
    }
    if (parameter == "density") {
        return "electrons per site with both spins, 0 < N < 2";
    }
    if (parameter == "interactions") {
        return "finite numbers U, as many as keep " + values_rule;
    }
    if (parameter == "real_frequencies") {
        return "W0:W1:N with W0 < W1, |W0| and |W1| at most " + number_text(max_real_frequency) +
               " (for N = 1 the one frequency W0, any such W1) and 1 <= N <= " + std::to_string(max_frequencies) +
               ", for the direct route alone";
    }
    if (parameter == "broadening") {
        return "a finite number from " + number_text(min_broadening);
    }
    if (parameter == "temperature_range") {
        return "A:B with " + number_text(min_temperature) + " <= A < B <= " + number_text(max_temperature);
    }
    if (parameter == "interaction") {
        return "a positive finite U";
    }
    if (parameter == "mesh") {
        return "sizes L1[,L2[,L3]] from 1 with at most " + std::to_string(max_mesh_points) + " points in all";
    }
    if (parameter == "model") {
        return "a Hermitian model in a hopping file of the _hr.dat layout";
    }
    if (parameter == "orbitals") {
        return "charge or all";
    }
    if (parameter == "vertex") {
        return "spin and charge vertices of n^4 finite entries, Hermitian as (P U)_ab,cd = U_ba,cd, from lines "
               "\"spin|charge a b c d re [im]\" with orbitals 1 .. n, each entry once";
    }
    if (parameter == "eigenvalues") {
        return "a count from 1 to the pairing channel's dimension";
    }
    if (parameter == "orbital_symmetry") {
        return "invariant or vector";
    }
    if (parameter == "pairing") {
        return "singlet or triplet";
    }
    if (parameter == "kanamori") {
        return "U[,J] or U,U',J,J', finite, at most 1e+150 in size";
    }
    return "";
}

namespace {

// Never returns, so the checks go on after a call to it as if the value had passed. The request is
// handed over because the accepted values are worded from it.
[[noreturn]] void refuse(const std::string& parameter, const Request& request, const std::string& value)
{
    throw InvalidArgument(parameter, accepted_values(parameter, request), value);
}

void check_band(const Request& request)
{
    const Band& band = request.band;
    const std::pair<const char*, double> terms[] = {{"t", band.t}, {"t1", band.t1}, {"t2", band.t2}};
    for (const auto& term : terms) {
        if (!std::isfinite(term.second)) {
            refuse(term.first, request, number_text(term.second));
        }
    }
    // A density fixes mu, so giving both is refused. A mu of exactly 0 counts as not given, since
    // the field has no other way to say so.
    if (!std::isfinite(band.mu) || (request.density && band.mu != 0.0)) {
        refuse("mu", request, number_text(band.mu));
    }
    // Every |eps(k)| is at most this sum, and every difference of energies
    // at most twice it (with a density, mu is found within the band of the
    // hoppings alone).  The refusal names the field of the largest term.
    const std::pair<const char*, double> bounds[] = {{"t", 4.0 * std::fabs(band.t)},
                                                     {"t1", 4.0 * std::fabs(band.t1)},
                                                     {"t2", 4.0 * std::fabs(band.t2)},
                                                     {"mu", std::fabs(band.mu)}};
    // For t = 1, t1 = -0.5, t2 = 0 and mu = 0.3 the sum is 4 + 2 + 0 + 0.3 = 6.3. A finite but
    // huge hopping can overflow to infinity when multiplied by 4, and then fails the comparison as
    // well.
    if (!(((bounds[0].second + bounds[1].second) + bounds[2].second) + bounds[3].second <= max_band_energy)) {
        std::size_t largest = 0;
        for (std::size_t i = 1; i < 4; ++i) {
            // On a tie the earlier term keeps the blame. The value reported below is the field's
            // own, with its sign and without the factor 4.
            largest = bounds[i].second > bounds[largest].second ? i : largest;
        }
        const double values[] = {band.t, band.t1, band.t2, band.mu};
        refuse(bounds[largest].first, request, number_text(values[largest]));
    }
    // Both ends are excluded: at a temperature above zero no finite chemical potential gives an
    // entirely empty or entirely full band. The negation also refuses a NaN.
    if (request.density && !(*request.density > 0.0 && *request.density < 2.0)) {
        refuse("density", request, number_text(*request.density));
    }
}

void check_routes(const Request& request)
{
    // An empty list passes, as it stands for the default routes. Each route is compared with those
    // before it, so a repeat is refused at its second place; left in, it would count twice in
    // check_sizes().
    for (std::size_t i = 0; i < request.routes.size(); ++i) {
        // A value outside the enumeration (a cast from an integer) names no route.
        if (route_name(request.routes[i])[0] == '\0') {
            refuse("routes", request, "Route(" + std::to_string(static_cast<int>(request.routes[i])) + ")");
        }
        for (std::size_t j = 0; j < i; ++j) {
            if (request.routes[i] == request.routes[j]) {
                refuse("routes", request, std::string(route_name(request.routes[i])) + " twice");
            }
        }
    }
}

// Never true for the default routes, which always hold dlr. Momenta off the grid and real
// frequencies therefore need the direct route to be listed explicitly, and alone.
bool direct_alone(const Request& request)
{
    const std::vector<Route>& routes = detail::routes_of(request);
    return routes.size() == 1 && routes.front() == Route::direct;
}

void check_momenta(const Request& request)
{
    // Listed points matter only under this selection; for the whole grid or the path
    // with_defaults() replaces them. On a lattice of 64 both coordinates run from 0 to 32, ends
    // included.
    if (request.q == QSelection::points) {
        const int half = request.lattice / 2;
        for (const GridPoint& p : request.points) {
            if (p.x < 0 || p.x > half || p.y < 0 || p.y > half) {
                refuse("points", request, "(" + std::to_string(p.x) + ", " + std::to_string(p.y) + ")");
            }
        }
    }
    if (!request.momenta.empty()) {
        if (!direct_alone(request)) {
            refuse("momenta", request, "routes other than direct");
        }
        if (request.q != QSelection::points || !request.points.empty()) {
            refuse("momenta", request, "grid points as well");
        }
        for (const Momentum& q : request.momenta) {
            if (!std::isfinite(q.qx) || !std::isfinite(q.qy)) {
                refuse("momenta", request, "(" + number_text(q.qx) + ", " + number_text(q.qy) + ")");
            }
        }
    }
}

void check_frequencies(const Request& request)
{
    const RealFrequencies& real = request.real_frequencies;
    // A count other than 0 selects the real axis. A negative one gets in here too and is then
    // refused by real_axis_accepted(), rather than being taken for no real axis at all.
    if (real.count != 0) {
        if (!direct_alone(request)) {
            refuse("real_frequencies", request, "routes other than direct");
        }
        if (!detail::real_axis_accepted(real)) {
            refuse("real_frequencies", request, detail::real_axis_text(real));
        }
        if (!detail::broadening_accepted(real.broadening)) {
            refuse("broadening", request, number_text(real.broadening));
        }
        if (request.frequencies != 0) {
            refuse("frequencies", request, std::to_string(request.frequencies) + " with real frequencies");
        }
        return;
    }
    if (real.broadening != 0.0) {
        // Thrown directly, not through refuse(), because the accepted text for broadening gives
        // its range, while here the value itself may be in range and is only out of place.
        throw InvalidArgument("broadening", "a value only with real frequencies", number_text(real.broadening));
    }
    const int nf = fft_nf(request);
    // The fft route gives at most NF + 1 frequencies, with NF either given or chosen from the
    // temperature. A count of 0 passes and stands for the default.
    const int limit = nf > 0 ? nf + 1 : max_frequencies;
    if (request.frequencies < 0 || request.frequencies > limit) {
        refuse("frequencies", request, std::to_string(request.frequencies));
    }
}

// The tail correction's moments grow as (beta e)^3 and the route multiplies
// two of them: beta max|eps| is bounded as the dlr route bounds beta W.
void check_fft_scale(const Request& band)
{
    const double largest = detail::largest_energy(band);
    if (!(largest / band.temperature <= fft_max_beta_energy)) {
        throw InvalidArgument("temperature",
                              "for the fft route with its tail correction a beta max|eps| of at most " +
                                  number_text(fft_max_beta_energy) + ", T >= " +
                                  number_text(largest / fft_max_beta_energy) + " for this band",
                              number_text(band.temperature));
    }
}

// The points the run computes: the listed momenta or grid points (the one
// point (L/2, L/2) when none is listed), or those of the whole grid or the
// path.
long long point_count(const Request& request)
{
    const long long half = request.lattice / 2;
    if (!request.momenta.empty()) {
        return static_cast<long long>(request.momenta.size());
    }
    if (request.q == QSelection::all) {
        // These counts must match the lists that with_defaults() builds. For a lattice of 64 the
        // whole grid has 33 x 33 = 1089 points and the path 33 + 32 + 31 = 96 = 3 x 32.
        return (half + 1) * (half + 1);
    }
    if (request.q == QSelection::path) {
        return 3 * half;
    }
    return request.points.empty() ? 1 : static_cast<long long>(request.points.size());
}

// The run's sizes, their products formed in doubles: exact enough to compare
// with the bounds, and never wrapping as a std::size_t would.
void check_sizes(const Request& band)
{
    // Refusals name the field the caller filled in, momenta or points.
    const char* list = band.momenta.empty() ? "points" : "momenta";
    const long long points = point_count(band);
    if (points > max_points) {
        refuse(list, band, std::to_string(points) + " of them");
    }
    // When the NF is still to be chosen, the general default stands in for the count.
    // default_frequencies() never gives more than that, so the size is not underestimated.
    const long long frequencies = band.real_frequencies.count > 0 ? band.real_frequencies.count
                                  : band.frequencies > 0          ? band.frequencies
                                  : band.nf > 0                   ? detail::default_frequencies(band)
                                                                  : default_frequency_count;
    const std::size_t routes = detail::routes_of(band).size();
    const double values = static_cast<double>(routes) * static_cast<double>(points) * static_cast<double>(frequencies);
    const std::string sizes = std::to_string(routes) + " routes x " + std::to_string(points) + " points x " +
                              std::to_string(frequencies) + " frequencies";
    // Tested first without the interactions, so that a run too large by itself is blamed on its
    // points. 2 routes x 1089 points x 10 frequencies are 21780 values; 3 interactions multiply
    // them by 1 + 2 x 3 = 7, to 152460.
    if (values > static_cast<double>(max_values)) {
        refuse(list, band, sizes + " = " + number_text(values) + " values");
    }
    const double all = values * (1.0 + 2.0 * static_cast<double>(band.interactions.size()));
    if (all > static_cast<double>(max_values)) {
        refuse("interactions", band,
               std::to_string(band.interactions.size()) + " of them, with " + sizes + ": " + number_text(all) +
                   " values");
    }
}

// The band's chemical potential: given, or found from the density.
Request with_chemical_potential(const Request& request, const std::atomic<bool>* stop)
{
    Request r = request;
    if (r.density) {
        // The search for mu takes the stop flag and can be broken off through it; a null flag
        // means it runs to its end. The density stays set in the copy, and checked_band() clears
        // it afterwards.
        r.band.mu = detail::chemical_potential_of(detail::band_model(r, 1), *r.density, stop);
    }
    return r;
}

}  // namespace

namespace {

// Every check of validate(), returning the band with its chemical potential
// found (the density reset): the one bisection of a request.
Request checked_band(const Request& request, const std::atomic<bool>* stop = nullptr)
{
    const double t = request.temperature;
    // Temperature, lattice and band are checked first because the later steps build a model from
    // them, and the default routes depend on the lattice. The negated form refuses a NaN.
    if (!(t >= min_temperature && t <= max_temperature)) {
        refuse("temperature", request, number_text(t));
    }
    if (!detail::is_power_of_two(request.lattice) || request.lattice < min_lattice || request.lattice > max_lattice) {
        refuse("lattice", request, std::to_string(request.lattice));
    }
    check_band(request);
    check_routes(request);
    // A value outside its enumeration (a cast from an integer) names no
    // choice.
    if (request.tail_correction && choice_name(*request.tail_correction)[0] == '\0') {
        refuse("tail_correction", request,
               "TailCorrection(" + std::to_string(static_cast<int>(*request.tail_correction)) + ")");
    }
    if (request.equal_energies && choice_name(*request.equal_energies)[0] == '\0') {
        refuse("equal_energies", request,
               "EqualEnergies(" + std::to_string(static_cast<int>(*request.equal_energies)) + ")");
    }
    if (request.q != QSelection::points && request.q != QSelection::all && request.q != QSelection::path) {
        refuse("q", request, "QSelection(" + std::to_string(static_cast<int>(request.q)) + ")");
    }
    // From here on, an option for a route that does not run is refused instead of being ignored.
    // Since runs() takes the default routes into account, an fft option on a request without
    // routes is refused too.
    if (request.tail_correction && !detail::runs(request, Route::fft)) {
        refuse("tail_correction", request, choice_name(*request.tail_correction));
    }
    if (request.equal_energies && !detail::runs(request, Route::direct)) {
        refuse("equal_energies", request, choice_name(*request.equal_energies));
    }
    if (request.accept_unconverged_nf && !detail::runs(request, Route::fft)) {
        refuse("accept_unconverged_nf", request, "true");
    }
    if (request.sampled_check && (!detail::runs(request, Route::dlr) || detail::runs(request, Route::direct))) {
        refuse("sampled_check", request, "true");
    }
    if (request.accuracy &&
        (!(detail::runs(request, Route::dlr) || detail::runs(request, Route::fft)) || !(*request.accuracy >= min_accuracy) ||
                             !(*request.accuracy <= max_accuracy))) {
        refuse("accuracy", request, number_text(*request.accuracy));
    }
    // The band with its chemical potential found, once: the NF rule, the dlr
    // route's cut-off and the bound of the frequencies all read its energies.
    Request band = with_chemical_potential(request, stop);
    // With the density gone, later calls such as fft_nf() take mu as found and do not search
    // again, and with_defaults() gets the kind of request it expects.
    band.density.reset();
    if (request.nf != 0) {
        if (!detail::runs(request, Route::fft)) {
            refuse("nf", request, std::to_string(request.nf));
        }
        if (!detail::is_power_of_two(request.nf) || request.nf > max_nf) {
            // The band is passed, not the request, because the message works out the smallest NF
            // from the energies, and those need the mu just found.
            refuse("nf", band, std::to_string(request.nf));
        }
        // Accepting an unconverged NF lifts only the cut-off rule; the NF must still be a power of
        // two no larger than max_nf.
        if (!request.accept_unconverged_nf &&
            detail::cutoff(t, request.nf) < fft_minimum_cutoff * detail::largest_energy(band)) {
            refuse("nf", band, std::to_string(request.nf));
        }
    } else if (detail::runs(request, Route::fft) &&
               detail::nf_for_cutoff(t, detail::largest_energy(band), fft_default_cutoff, 16) == 0) {
        refuse("nf", band, "0 (chosen from the temperature)");
    }
    // An unset choice counts as on, the value with_defaults() will give it, so the bound is
    // checked for what will really run.
    const bool fft_tail = request.tail_correction.value_or(TailCorrection::on) == TailCorrection::on;
    if (detail::runs(request, Route::fft) && fft_tail) {
        check_fft_scale(band);
    }
    if (detail::runs(request, Route::dlr)) {
        const double cutoff = detail::dlr_cutoff(detail::band_model(band, 1));
        if (cutoff > detail::dlr_max_cutoff) {
            detail::refuse_dlr_cutoff(cutoff, t, "band");
        }
    }
    // Must come before check_sizes(), which takes any count not above 0 as unset. The band is used
    // here because the limit on the frequencies can depend on the NF chosen from its energies.
    check_frequencies(band);
    check_momenta(request);
    for (double u : request.interactions) {
        // Sign and size are free; only infinities and NaN are refused, and an empty list passes.
        if (!std::isfinite(u)) {
            refuse("interactions", request, number_text(u));
        }
    }
    check_sizes(band);
    // 0 is allowed and means as many threads as the hardware reports.
    if (request.threads < 0 || request.threads > max_threads) {
        refuse("threads", request, std::to_string(request.threads));
    }
    return band;
}

// The defaults of a request whose chemical potential is known (no density).
Request with_defaults(Request r)
{
    // The default routes chosen once, here: where they leave the direct
    // route out, its sampled check runs instead.
    const bool default_routes = r.routes.empty();
    r.routes = detail::routes_of(r);
    if (default_routes && !detail::has_route(r.routes, Route::direct)) {
        r.sampled_check = true;
    }
    // An option is filled in only when its route runs. Left empty, it tells that the option has no
    // bearing on the run.
    if (!r.tail_correction && detail::runs(r, Route::fft)) {
        r.tail_correction = TailCorrection::on;
    }
    if (!r.equal_energies && detail::runs(r, Route::direct)) {
        r.equal_energies = EqualEnergies::limit;
    }
    if (!r.accuracy && detail::runs(r, Route::dlr)) {
        r.accuracy = default_accuracy;
    }
    if (r.nf == 0 && detail::runs(r, Route::fft)) {
        // Cannot come out as 0 here, as checked_band() has already refused such a temperature. It
        // has to precede the frequencies, whose default is taken from NF + 1.
        r.nf = detail::nf_for_cutoff(r.temperature, detail::largest_energy(r), fft_default_cutoff, 16);
    }
    if (r.frequencies == 0 && r.real_frequencies.count == 0) {
        r.frequencies = detail::default_frequencies(r);
    }
    if (r.momenta.empty()) {
        const int half = r.lattice / 2;
        if (r.q == QSelection::points && r.points.empty()) {
            r.points.push_back(GridPoint{half, half});
        }
        if (r.q == QSelection::all) {
            r.points.clear();
            r.points.reserve(static_cast<std::size_t>(half + 1) * static_cast<std::size_t>(half + 1));
            // y runs fastest, so the point (x, y) stands at index x (half + 1) + y.
            for (int x = 0; x <= half; ++x) {
                for (int y = 0; y <= half; ++y) {
                    r.points.push_back(GridPoint{x, y});
                }
            }
        }
        if (r.q == QSelection::path) {
            r.points.clear();
            r.points.reserve(static_cast<std::size_t>(3 * half));
            // The path goes from (0, 0) to (half, 0), up to (half, half) and back along the
            // diagonal, stopping short of the start so that no point comes twice. For half = 4
            // that is 5 + 4 + 3 = 12 points, as point_count() says.
            for (int x = 0; x <= half; ++x) {
                r.points.push_back(GridPoint{x, 0});
            }
            for (int y = 1; y <= half; ++y) {
                r.points.push_back(GridPoint{half, y});
            }
            for (int d = half - 1; d >= 1; --d) {
                r.points.push_back(GridPoint{d, d});
            }
        }
        // The points are now listed in full, so the selection says so; resolving the result again
        // keeps this list.
        r.q = QSelection::points;
    }
    if (r.threads == 0) {
        r.threads = detail::hardware_threads();
    }
    return r;
}

}  // namespace

void validate(const Request& request)
{
    // The band found is thrown away. With a density this includes the search for mu, so calling
    // validate() before prepare() does that work twice.
    checked_band(request);
}

Problem prepare(const Request& request, Progress* progress)
{
    Request band;
    try {
        band = checked_band(request, progress != nullptr ? &progress->stop : nullptr);
    } catch (const detail::Stopped&) {
        // Turns the internal signal of a stopped search into the exception callers are meant to
        // see.
        throw Cancelled();
    }
    Problem problem;
    try {
        problem.request_ = with_defaults(band);
    } catch (const std::bad_alloc&) {
        // Only the filling in of defaults is guarded, where the whole grid may be listed. The size
        // is given as 0 because no figure is known here.
        throw OutOfMemory("memory ran out listing the run's points; a smaller lattice needs less", 0);
    }
    // Taken from the caller's request: in the resolved one the density is cleared, and the
    // accuracy and NF may be defaults that can no longer be told from given values.
    problem.density_ = request.density;
    problem.accuracy_given_ = request.accuracy.has_value();
    problem.nf_given_ = request.nf != 0;
    return problem;
}

Request resolved(const Request& request)
{
    // The Problem is a temporary, so the request is returned by value and copied before it is
    // gone. Without a Progress there is no stop flag, and a bad request throws as in validate().
    return prepare(request).request();
}

}  // namespace bubble
