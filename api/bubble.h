// bubble: the bare particle-hole bubble chi0(q, i nu_m) of a square-lattice
// tight-binding band, computed by independent routes that check each other.
//
// This is the library's whole public surface; it needs nothing but the C++17
// standard library.  The library never ends the process and never writes to a
// stream: every failure reaches the caller as one of the exceptions at the end
// of this header, whose message says what would work.
//
// Conventions, used by every field below (k_B = 1, lattice constant a = 1):
//
//   band        eps(k) = 2 t (cos kx + cos ky) + 4 t1 cos kx cos ky
//                        + 2 t2 (cos 2kx + cos 2ky) - mu
//   bubble      chi0(q, z) = (1/L^2) sum_k [f(eps(k+q)) - f(eps(k))]
//                                      / (z - (eps(k+q) - eps(k))),
//               f(e) = 1 / (exp(e/T) + 1); chi0(q, 0) > 0, and the sum over
//               both spins is 2 chi0
//   frequencies nu_m = 2 pi m T (bosonic), w_n = (2n + 1) pi T (fermionic)
//   lattice     L x L sites, momenta on the grid q = (x, y) 2 pi/L.  Every band
//               of this form is even in qx and in qy, so results live on the
//               folded grid x, y = 0 .. L/2 (index x stands for x and L - x)
//   Fourier     f(r) = (1/L^2) sum_k F(k) exp(+i k.r),  F(q) = sum_r f(r) exp(-i q.r),
//               G(tau) = T sum_n G(i w_n) exp(-i w_n tau),
//               chi(i nu_m) = integral_0^beta chi(tau) exp(+i nu_m tau) dtau
#pragma once

#include <array>
#include <atomic>
#include <complex>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace bubble {

using Complex = std::complex<double>;

// The routes to chi0(q, i nu_m).
enum class Route {
    fft,     // G tabulated at NF fermionic frequencies, through real space and
             // imaginary time by FFTs, multiplied into chi0(r, tau), and back
    direct,  // the momentum sum above, term by term over the L^2 momenta
    dlr,     // G exact in imaginary time at the nodes of a discrete Lehmann
             // representation of chi0(r, tau), its coefficients fitted there and
             // transformed to every nu_m in closed form: exact to `accuracy`,
             // its cost growing as log(1/T)
};

// The FFT route's high-frequency tail of G.
enum class TailCorrection {
    off,  // the plain truncated transforms (the two programs' route), error ~1/NF
    on,   // the first four moments of G in closed form, error ~NF^-5
};

// The direct route at z = 0, where eps(k+q) = eps(k) makes a term 0/0.
enum class EqualEnergies {
    omit,   // such terms are left out (the two programs' route)
    limit,  // every pair of (nearly) equal energies contributes its limit
            // -f'(e) = f(e) f(-e)/T: the exact lattice sum
};

// Which momenta of the folded grid are computed.
enum class QSelection {
    points,  // the grid points listed in Request::points
    all,     // every point of the folded grid, x outer, y inner
    path,    // Gamma -> X -> M -> Gamma, each grid point once: (0, 0) .. (L/2, 0),
             // then (L/2, 1) .. (L/2, L/2), then the diagonal (L/2 - 1, L/2 - 1) .. (1, 1)
};

// The band's hopping amplitudes and chemical potential.  The defaults are the
// half-filled nearest-neighbour band of the two programs, from -8 to +8.
// Every |eps(k)| is at most 4|t| + 4|t1| + 4|t2| + |mu|, which may be at most
// max_band_energy.
struct Band {
    double t = 2.0;   // nearest neighbours
    double t1 = 0.0;  // next-nearest neighbours (the diagonals)
    double t2 = 0.0;  // third neighbours (two sites along an axis)
    double mu = 0.0;  // chemical potential
};

// A point (x, y) of the folded grid, 0 <= x, y <= L/2: q = (x, y) 2 pi/L.
struct GridPoint {
    int x = 0;
    int y = 0;
};

// A momentum anywhere in the zone, in units of pi: q = (qx pi, qy pi).
struct Momentum {
    double qx = 0.0;
    double qy = 0.0;
};

// N equally spaced real frequencies w_j = w0 + j (w1 - w0)/(N - 1) (w0 alone
// for N = 1), or the N frequencies of `values` as they are listed, evaluated
// at z = w_j + i broadening: the retarded bubble, whose imaginary part,
// positive for w > 0, is the particle-hole continuum.  |w_j| <=
// max_real_frequency and broadening >= min_broadening.
struct RealFrequencies {
    double w0 = 0.0;
    double w1 = 0.0;
    int count = 0;
    double broadening = 0.0;
    // When not empty, the frequencies themselves (count their number, w0 and
    // w1 unused): any real numbers in any order, repeats included.
    std::vector<double> values;
};

// What to compute.  Every field has a default; validate() says which values
// are accepted, and its messages name the fields as they are named here.
struct Request {
    double temperature = 0.1;                                // T, min_temperature .. max_temperature
    Band band;
    // Electrons per site, both spins, 0 < N < 2: when set, band.mu is the
    // chemical potential with (2/L^2) sum_k f(eps_k) = N at this temperature
    // and lattice (band.mu must then be left at 0).
    std::optional<double> density;
    int lattice = 16;                                        // L: a power of two, 4 .. 4096
    // The routes, in the order of the result; empty chooses by cost between
    // the two exact routes, whose cost stays low at every temperature (see
    // default_direct_terms): dlr, direct where the direct route in full is
    // cheap, and otherwise dlr alone with its sampled check.
    std::vector<Route> routes;
    // The dlr route checked against the direct route's exact sum at a few of
    // the request's points (those nearest (0, 0), (L/2, 0), (L/2, L/2),
    // (L/4, L/8) and (3L/8, L/4)), every frequency of the request: the
    // result's sampled_check, and a refusal (InvalidArgument "routes") where
    // the two differ by more than their bounds allow.  What empty routes
    // choose where they leave the direct route out; set, it needs the dlr
    // route without the direct one.
    bool sampled_check = false;
    // FFT route: the fermionic frequencies -NF .. NF-1 are kept, NF a power of
    // two.  0 chooses the smallest NF >= 16 whose cut-off pi T (2 NF - 1) is
    // at least 16 max|eps_k|, doubled until the route's check holds the
    // accuracy (see accuracy); an NF whose cut-off is below 4 max|eps_k| is
    // refused unless accept_unconverged_nf is set.  Only the FFT route takes
    // it.
    int nf = 0;
    bool accept_unconverged_nf = false;
    // M: m = 0 .. M-1 are computed.  0 chooses 17 (at most NF + 1 with the
    // FFT route, which computes no more).
    int frequencies = 0;
    QSelection q = QSelection::points;
    std::vector<GridPoint> points;                           // empty: the one point (L/2, L/2), q = (pi, pi)
    // Momenta off the grid, for the direct route alone; when not empty they
    // replace the grid points.
    std::vector<Momentum> momenta;
    // When count > 0, the direct route at these real frequencies instead of
    // the Matsubara frequencies.
    RealFrequencies real_frequencies;
    // For each U (any finite number), the RPA responses beside chi0: the spin
    // channel chi0 / (1 - U chi0) and the charge channel chi0 / (1 + U chi0),
    // undefined where the paramagnet is unstable (see Unstable).
    std::vector<double> interactions;
    // The routes' variants; unset chooses on and limit.  Setting one for a
    // route that does not run is refused.
    std::optional<TailCorrection> tail_correction;
    std::optional<EqualEnergies> equal_energies;
    // The accuracy asked of the dlr and fft routes, from min_accuracy to
    // max_accuracy: the largest error over the output relative to its
    // largest value.  Each route checks it (RouteValues::error_bound): the
    // dlr route tightens its basis's tolerance until its check holds it, the
    // fft route doubles an NF left to its rule until its check holds it, and
    // either refuses the request (InvalidArgument "accuracy", saying what it
    // holds) where it cannot.  Unset: default_accuracy for the dlr route and
    // fft_default_accuracy for the fft route, held where they can be and
    // otherwise the bound reached said in Result::notes.
    std::optional<double> accuracy;
    int threads = 0;                                         // 0: every hardware thread; the values never
                                                             // depend on it
};

// The FFT route's cut-off pi T (2 NF - 1) in units of the largest band energy
// max|eps_k|: an NF left at 0 is chosen for at least fft_default_cutoff, and
// an NF below fft_minimum_cutoff is refused unless accepted as unconverged.
constexpr double fft_default_cutoff = 16.0;
constexpr double fft_minimum_cutoff = 4.0;
// The accuracy that the fft route's chosen NF holds when none is asked for:
// NF is doubled from the rule above until the route's check bounds its
// error by this.
constexpr double fft_default_accuracy = 1e-8;

// M of a request that leaves it at 0 (at most NF + 1 with the fft route).
constexpr int default_frequency_count = 17;

// The default routes (Request::routes empty) run the direct route in full
// beside the dlr route where its terms, L^2 x points x M, are at most this
// (some 50 ms on 15 threads: L = 64 with every q and M = 17 is within it), or
// where the request has no more points than the sampled check would take;
// otherwise they run the dlr route alone with its sampled check.
constexpr long long default_direct_terms = 1LL << 27;
// The targets of the sampled check (Request::sampled_check).
constexpr int sampled_check_points = 5;

// The DLR route's tolerances, and the largest cut-off beta W it builds a
// basis for (T down to W/1e12).
constexpr double default_accuracy = 1e-12;
constexpr double min_accuracy = 1e-14;
constexpr double max_accuracy = 1e-2;

// The values of one route: values[i M + m] = chi0(q_i, i nu_m) for the i-th
// point of Result::points and m < M.  With QSelection::all this is the
// C-ordered array [qx][qy][m] of shape (L/2 + 1, L/2 + 1, M).
// For each interaction U of the request, in its order, the RPA responses at
// the same points and frequencies, laid out as the values.  A channel's
// response is undefined at a point where the paramagnet is unstable in that
// channel (see Unstable): there it is 0 at every frequency, a placeholder
// that Result::unstable names.  Every other value is finite: chi0 / (1 -+ U
// chi0), or, where U chi0 is beyond the doubles, its equal 1 / (1/chi0 -+ U).
struct ResponseValues {
    double interaction = 0.0;
    std::vector<Complex> spin;    // chi0 / (1 - U chi0)
    std::vector<Complex> charge;  // chi0 / (1 + U chi0)
};

// error_bound: the largest error of the route's values that its own check
// allows, relative to their largest magnitude, max |value - exact| <=
// error_bound max |value|, the exact value being the lattice sum of the
// convention above.  The dlr route measures the residual of its fit between
// the nodes and refuses a request whose accuracy it cannot hold (after
// tightening its internal tolerance); the direct route's is its rounding;
// the fft route's compares NF with NF/2.
// A bound as text, as the command and the notes write it: two significant
// digits rounded up, so that the text never claims more than was checked
// ("3.9e-08" for 3.834e-8), "0" for 0 and "unbounded" where it is not finite.
std::string bound_text(double bound);

struct RouteValues {
    Route route = Route::fft;
    std::vector<Complex> values;
    std::vector<ResponseValues> responses;
    double error_bound = 0.0;
};

// The two channels of the RPA responses.
enum class Channel {
    spin,    // chi0 / (1 - U chi0): unstable where 1 - U chi0(q, 0) <= 0 (Stoner, U > 0)
    charge,  // chi0 / (1 + U chi0): unstable where 1 + U chi0(q, 0) <= 0 (U < 0)
};

// Where the paramagnet is unstable: for one route, interaction and channel,
// every point of the result at which the channel's static denominator
// 1 - U Re chi0(q, 0) (spin) or 1 + U Re chi0(q, 0) (charge) is not
// positive.  The response there is at or past its pole and the paramagnet it
// is the response of is not the state, so it is undefined at every frequency
// of such a point.  chi0(q, 0) is the route's own value at m = 0; on the real
// axis, where it is not among the values, the direct route's at z = 0 (equal
// energies as the request has them).  Result::unstable holds one entry for
// each route, U and channel with such a point: the routes in their order,
// then the interactions in theirs, spin before charge.  As chi0(q, 0) >= 0,
// a U > 0 can make only the spin channel unstable and a U < 0 only the charge
// channel.
struct Unstable {
    Route route = Route::fft;
    double interaction = 0.0;
    Channel channel = Channel::spin;
    std::vector<std::size_t> points;  // indices into Result::points (or Result::momenta), ascending
    std::size_t point = 0;            // the first of them
    // Re chi0(q, 0) at that point, whose denominator 1 -+ U chi0 (which may
    // lie beyond the doubles) is not positive.
    double chi0 = 0.0;
};

// One entry of a result's parameter list: a name and a number or a text.
struct Parameter {
    std::string name;
    std::variant<long long, double, std::string> value;
};

// The dlr route's values against the direct route's exact sum at a few of
// the result's points, every frequency (Request::sampled_check).  The
// difference and the bound are relative to the largest magnitude of the dlr
// route's values over the whole output: difference = max |dlr - direct| /
// max |dlr|, bound = the dlr route's error bound + the direct route's at the
// points times their largest magnitude / max |dlr|; within is difference <=
// bound (a run where it is not is refused, so a result holds within).
struct SampledCheck {
    std::vector<std::size_t> indices;  // into Result::points, in the order of the targets
    std::vector<GridPoint> points;     // those points
    std::vector<Complex> direct;       // direct[j M + m]: the direct route at points[j], m < M
    double direct_error_bound = 0.0;   // the direct route's, relative to its largest value here
    double difference = 0.0;
    double bound = 0.0;
    bool within = true;
    std::size_t point = 0;             // where the difference is largest: an index into `points`
    std::size_t frequency = 0;         // and its m
};

struct Result {
    std::vector<GridPoint> points;    // the grid points computed, in order
    std::vector<Momentum> momenta;    // or the momenta off the grid (units of pi)
    std::vector<double> nu;           // nu_m = 2 pi m T, m < M; empty on the real axis
    std::vector<double> w;            // the real frequencies w_j; empty on the imaginary axis
    std::vector<RouteValues> routes;  // in the order of Request::routes
    std::vector<Unstable> unstable;   // one entry per route, U and channel that has such a point
    // What the caller should know about the values, one sentence each: the
    // fft route's rounding floor at low temperature, where it is above 1e-8,
    // a default accuracy that a route's check could not hold, and the points
    // where the direct route ran as the dlr route's sampled check (with how
    // to run it in full).
    std::vector<std::string> notes;
    // Every parameter of the run, defaults resolved, in a fixed order:
    // temperature, beta, nf, lattice, frequencies, tail_correction,
    // equal_energies, t, t1, t2, mu, then accuracy, dlr_cutoff (beta W) and
    // dlr_rank, density, broadening and the interactions where the run has
    // them.
    std::vector<Parameter> parameters;
    // The same as typed fields: the request as it ran, every default
    // resolved and band.mu the chemical potential (its density unset, its
    // points and momenta left to the fields above), the density as asked,
    // beta = 1/T, and the dlr route's basis (0 without the route).
    Request request;
    std::optional<double> density;
    double beta = 0.0;
    double dlr_cutoff = 0.0;
    int dlr_rank = 0;
    // With Request::sampled_check: the dlr route against the direct route at
    // the sampled points.
    std::optional<SampledCheck> sampled_check;

    // The values of a route, or null when it was not run.
    const RouteValues* find(Route route) const;
};

// The whole zone from the folded grid: a result that holds every point of
// the folded grid (QSelection::all, or points that list each of them)
// unfolded onto the L x L grid q = (x, y) 2 pi/L, 0 <= x, y < L, by the
// band's symmetry x -> L - x, y -> L - y (every band of this form is even in
// qx and in qy).  `folded` is laid out as a route's values (or one channel of
// its responses): folded[i M + m] at the i-th point of Result::points; the
// whole zone is the C-ordered array [x][y][m] of shape (L, L, M), full[(x L +
// y) M + m] = folded at the point (min(x, L - x), min(y, L - y)).  Throws
// InvalidArgument: "points" for a result without every point of the folded
// grid (a path, a list that misses one, momenta off the grid), "values" for
// an array of another size.
std::vector<Complex> full_zone(const Result& result, const std::vector<Complex>& folded);
// The values of one route on the whole zone; InvalidArgument "routes" when
// the route was not run.
std::vector<Complex> full_zone(const Result& result, Route route);

// How the momenta of a result were asked for, as its points tell (its request
// is resolved to the points, so a saved and loaded result knows it only
// thus): all where they are the folded grid in its order (x outer, y inner),
// path where they are the path Gamma -> X -> M -> Gamma of its lattice, and
// points for any other list and for momenta off the grid.
QSelection selection_of(const Result& result);

// How far a computation has come, for a display on another thread: the
// library sets `label` and `total` when a stage starts and adds to `done` as
// it goes.  Every field may be read at any time.  Any thread may also set
// `stop` to end the computation: every route checks it between units of
// work (a piece of 64 points or a few lattice transforms in the dlr and fft
// routes, one point of the direct route's sum, L^2 terms per frequency),
// and the call then throws Cancelled, having freed what it held.
struct Progress {
    std::atomic<const char*> label{""};  // "fft route", "direct route", ...
    std::atomic<long> total{0};
    std::atomic<long> done{0};
    std::atomic<bool> stop{false};
};

// Throws InvalidArgument naming the first field that is not accepted.
void validate(const Request& request);

// The request with its defaults resolved (frequencies, points, threads), as
// prepare() makes it: validated first, it throws what prepare() throws.
Request resolved(const Request& request);

// A request checked and resolved once: every default filled in and the
// chemical potential found from the density (one bisection over the
// lattice's energies).  Only prepare() makes one, so whatever takes a Problem
// knows it is valid and complete and derives nothing again.
class Problem {
public:
    // The resolved request: density unset, band.mu the chemical potential.
    const Request& request() const { return request_; }
    // The density as asked, if it was.
    const std::optional<double>& density() const { return density_; }
    // Whether the dlr route's accuracy was asked for (a bound it must hold
    // or refuse) or is its default (which it holds where it can, and
    // otherwise says in Result::notes what it holds instead).
    bool accuracy_given() const { return accuracy_given_; }
    // Whether the fft route's NF was given (kept as it is) or chosen (and
    // doubled until the route's check holds its accuracy).
    bool nf_given() const { return nf_given_; }

private:
    friend Problem prepare(const Request& request, Progress* progress);
    Problem() = default;
    Request request_;
    std::optional<double> density_;
    bool accuracy_given_ = false;
    bool nf_given_ = false;
};

// validate() and resolved() in one step: throws InvalidArgument as validate()
// does, OutOfMemory when the point list does not fit.  With a progress, its
// stop is checked at every step of the search for the chemical potential
// (one sum over the lattice: a quarter of a second at L = 4096), and a stop
// throws Cancelled.
Problem prepare(const Request& request, Progress* progress = nullptr);

// Bytes that compute() holds at its peak for this request: the sum of what
// each layer states it needs, the result's arrays included, and the stacks
// of the threads it starts (the system's default size each, 8 MiB as a
// rule: address space more than memory, but a limit on the address space
// counts them).  With the dlr
// route it builds the route's representation to know its rank (a few
// milliseconds; compute() builds it once for the estimate and the run).
// This is the first run of every route; where a route's check runs it again
// (the dlr route at a tighter tolerance, the fft route at a larger NF), the
// memory of that run is checked before it starts: the dlr route's is
// refused (OutOfMemory) when it does not fit, the fft route's is not taken.
std::size_t memory_needed(const Request& request);
std::size_t memory_needed(const Problem& problem);

// Bytes this process may use: the physical memory, or less under a limit on
// its address space or data segment, which counts the whole process: the
// limit less what the process maps already (its program and libraries, its
// heap, the stacks of its threads) and a slack of 512 KiB for the
// allocator's own.
std::size_t memory_available();

// Runs the request's routes.  Refuses, before allocating anything, a request
// that is not valid (InvalidArgument) or whose memory_needed(), with
// caller_bytes more that the caller will need while the result lives (the
// command's writer; the sum saturates), exceeds memory_available()
// (OutOfMemory).
Result compute(const Request& request, Progress* progress = nullptr, std::size_t caller_bytes = 0);
// The same for a prepared problem (compute(request) is compute(prepare(request))).
Result compute(const Problem& problem, Progress* progress = nullptr, std::size_t caller_bytes = 0);

// The convergence study: for each NF of nf_values, at the request's
// temperature, band, lattice, points and frequencies, the largest
// |chi0 - exact| over the points and m < M, with `exact` the direct route
// with equal energies at their limit.  Routes: "fft_tail_off", "fft_tail_on"
// and "direct_omit" (which does not depend on NF).
struct StudyRow {
    int nf = 0;
    std::string route;
    double max_error = 0.0;
};
std::vector<StudyRow> convergence_study(const Request& request, const std::vector<int>& nf_values,
                                        Progress* progress = nullptr);

// The DLR route's counterpart: for each tolerance of `accuracies`, the rank
// and cut-off of its basis and the largest |chi0 - exact| over the request's
// points and frequencies, against the same exact values.
struct AccuracyRow {
    double accuracy = 0.0;
    int rank = 0;
    double cutoff = 0.0;
    double max_error = 0.0;
};
std::vector<AccuracyRow> accuracy_study(const Request& request, const std::vector<double>& accuracies,
                                        Progress* progress = nullptr);

// The leading instability of the paramagnet, from the static bubble over every
// point of the folded grid, the exact lattice sum (the direct route, equal
// energies at their limit): the dlr route's static values (one basis for the
// whole temperature range) with its check's bound pick the few points that
// can hold the maximum, and the exact sum is taken there, so that Q and the
// maximum are the exact sum's to the bit (where the bound cannot single out
// a few points, every point is summed exactly): the maximiser Q of
// chi0(q, 0), the maximum, and the critical
// interaction U_c = 1 / max_q chi0(q, 0) of the spin channel (Stoner).  With
// an interaction U also every critical temperature T_c in [low, high] at
// which U max_q chi0(q, 0; T) = 1: g = log(U max chi0) is evaluated on a
// scan equally spaced in log T whose neighbours are less than a factor
// instability_scan_ratio apart, and each sign change of g between
// neighbours is refined by regula falsi (Illinois) in log T to a relative
// temperature_tolerance.  A window of stability or instability wider than
// that factor in T is found; a narrower one may be missed.  The search takes
// the scan's points (the least number of intervals of ratio below
// instability_scan_ratio over [low, high], plus one) and a few refinement
// steps per crossing.
struct InstabilitySearch {
    std::optional<double> interaction;
    double low = 0.001;
    double high = 10.0;
};

constexpr double temperature_tolerance = 1e-10;
constexpr double instability_scan_ratio = 1.25;

struct StaticMaximum {
    double temperature = 0.0;
    GridPoint q;
    double chi0 = 0.0;                 // max_q chi0(q, 0)
    // 1 / chi0; none where chi0 is 0 or 1 / chi0 overflows (a band far from
    // mu, whose bubble underflows): no interaction destabilises it.
    std::optional<double> critical_interaction;
};

// A temperature at which U max_q chi0(q, 0; T) = 1, within
// temperature_tolerance, and which way the paramagnet changes through it.
struct Crossing {
    StaticMaximum maximum;        // at T_c = maximum.temperature
    // true: U max chi0 > 1 just below T_c, the paramagnet becomes unstable
    // as T falls through it; false: it is unstable just above and stable
    // again below (reentrant).
    bool unstable_below = true;
};

struct Instability {
    StaticMaximum at_temperature;      // at the request's temperature
    std::optional<double> interaction;
    // With an interaction: the range searched, every crossing found in it,
    // highest temperature first, and the maxima at the ends of the range
    // (U chi0 > 1 there: unstable at that end).
    double low = 0.0;
    double high = 0.0;
    std::vector<Crossing> crossings;
    StaticMaximum at_low;
    StaticMaximum at_high;
    // Whether there is a crossing, and then the highest one's maximum
    // (crossings.front().maximum).
    bool crossing = false;
    StaticMaximum at_critical_temperature;
    // Hints that the range may be too narrow.  may_cross_below: at low,
    // U max chi0 still moves towards 1 as T falls (grows while below 1,
    // falls while above), so a crossing may lie below low.  may_cross_above:
    // at high the paramagnet is unstable (as chi0 falls like 1/T, a crossing
    // lies above), or stable with U max chi0 still growing as T rises.
    bool may_cross_below = false;
    bool may_cross_above = false;
    int steps = 0;                     // static computations, the one at the request's temperature included
};

Instability leading_instability(const Request& request, const InstabilitySearch& search,
                                Progress* progress = nullptr);

// ---------------------------------------------------------------------------
// Tight-binding models: any number of orbitals on a lattice of dimension 1 to 3.
//
// Conventions (k_B = 1; momenta in reduced coordinates, k = (i1/L1, i2/L2,
// i3/L3) on an L1 x L2 x L3 mesh of N = L1 L2 L3 points; per spin):
//
//   model       H_ab(k) = sum_R H_ab(R) exp(2 pi i k.R), k.R = k1 R1 + k2 R2 + k3 R3,
//               Hermitian: H(-R) = H(R)^dagger;  H(k) = U(k) diag(eps(k)) U(k)^dagger
//   Green's     G_ab(k, tau) = -sum_nu U_a,nu conj(U_b,nu) exp(-e tau) / (1 + exp(-beta e)),
//   function    e = eps_nu(k) - mu, 0 < tau < beta
//   bubble      chi0_ab,cd(q, tau) = -(1/N) sum_k G_bc(k + q, tau) G_da(k, -tau)
//               chi0_ab,cd(q, z) = (1/N) sum_k sum_{mu,nu} U_b,nu(k+q) conj(U_c,nu(k+q))
//                                    U_d,mu(k) conj(U_a,mu(k))
//                                    [f(eps_nu(k+q)) - f(eps_mu(k))] / (z - (eps_nu(k+q) - eps_mu(k)))
//               with -f'(e) for every pair of equal energies at z = 0 (z = 0 is
//               not the limit z -> i0+: at q = 0 the charge bubble is dn/dmu / 2
//               at z = 0 and 0 at every z != 0)
//   charge      sum_{a,c} chi0_aa,cc(q, z): real and positive at nu = 0 for
//   bubble      every model; for one orbital it is the chi0 of the band above
//   Fourier     f(r) = (1/N) sum_k F(k) exp(+2 pi i k.r),  F(q) = sum_r f(r) exp(-2 pi i q.r)
//
// Every mesh array is laid out [i1][i2][i3] with i3 fastest, and the routes
// of a model work on the full mesh (no folding: a general model has no
// symmetry to fold by).

// One lattice vector R and its block: matrix[a n + b] = H_ab(R), row-major.
struct Hopping {
    std::array<int, 3> r{0, 0, 0};
    std::vector<Complex> matrix;
};

struct TightBinding {
    int orbitals = 1;
    std::vector<Hopping> hoppings;

    // A real-space Hamiltonian in the standard "_hr.dat" layout: a comment
    // line, num_wann, nrpts, nrpts degeneracies (15 a line), then for every R
    // the lines "R1 R2 R3 m n Re Im", H_mn(R) = (Re + i Im) / degeneracy(R),
    // m and n from 1.  Throws InvalidArgument (parameter "model") naming the
    // file, the line and what was expected, or the first lattice vector and
    // orbitals where the model is not Hermitian.
    static TightBinding from_file(const std::string& path);

    // The built-in band of Band as a one-orbital model on the square lattice:
    // H(R) = t on the four nearest neighbours, t1 on the four diagonals, t2
    // two sites along an axis, so that eps(k) = 2 t (cos kx + cos ky) + ...
    // with kx = 2 pi k1 (the chemical potential stays with the request).
    static TightBinding square_band(double t, double t1 = 0.0, double t2 = 0.0);
};

struct Mesh {
    int l1 = 16;
    int l2 = 16;
    int l3 = 1;
};

// A point of the mesh, q = (i1/L1, i2/L2, i3/L3), 0 <= i_a < L_a.
struct MeshPoint {
    int i1 = 0;
    int i2 = 0;
    int i3 = 0;
};

// Which orbital components of chi0 are computed.
enum class Orbitals {
    charge,  // the charge bubble sum_{a,c} chi0_aa,cc alone
    all,     // every quadruple (a, b, c, d)
};

// What to compute for a model.  validate() says which values are accepted.
struct ModelRequest {
    TightBinding model;
    Mesh mesh;
    double temperature = 0.1;
    double mu = 0.0;
    // Electrons per unit cell, both spins, 0 < N < 2 n: when set, mu is the
    // chemical potential with (2/N) sum_k sum_nu f(eps_nu(k) - mu) = N at this
    // temperature and mesh (mu must then be left at 0).
    std::optional<double> density;
    // Routes: dlr (the default) and direct (the band-basis sum above, the
    // exact reference; O(N^2) per frequency, for small meshes).
    std::vector<Route> routes;
    int frequencies = 0;                 // M, m = 0 .. M-1; 0 chooses 17
    QSelection q = QSelection::points;   // points or all (no path on a general lattice)
    std::vector<MeshPoint> points;       // empty: (L1/2, L2/2, L3/2)
    Orbitals orbitals = Orbitals::charge;
    // When count > 0, the direct route at z = w_j + i broadening.
    RealFrequencies real_frequencies;
    // The accuracy asked of the dlr route, from min_accuracy to
    // max_accuracy: the largest error over the output relative to its
    // largest value.  Its basis covers the cut-off beta W with W the width
    // that the model's hoppings bound (Gershgorin), known before the bands
    // are; its check bounds the error (ModelRouteValues::error_bound), and
    // the route tightens the basis's tolerance until the bound holds it, or
    // refuses the request (InvalidArgument "accuracy", saying what it holds)
    // where it cannot.  Unset: default_accuracy, held where it can be and
    // otherwise the bound reached said in ModelResult::notes.
    std::optional<double> accuracy;
    int threads = 0;  // 0: every hardware thread; the values never depend on it
};

// One route's values: values[(i M + m) Q + quad] for the i-th point, m < M
// and quad = ((a n + b) n + c) n + d with Q = n^4, or Q = 1 for the charge
// bubble.  With QSelection::all the points are the whole mesh in its order:
// the C-ordered array (L1, L2, L3, M, n, n, n, n), or (L1, L2, L3, M).
// error_bound: the largest error of the route's values that its own check
// allows, relative to their largest magnitude, max |value - exact| <=
// error_bound max |value| over every point, frequency and slot, the exact
// value being the mesh sum of the convention above.  The dlr route measures
// the residual of its fit between the nodes and refuses a request whose
// accuracy it cannot hold (after tightening its internal tolerance); the
// direct route's is its rounding, the number of its terms N n^2 times the
// unit roundoff, times the sum of the terms' magnitudes over the largest
// value.
struct ModelRouteValues {
    Route route = Route::dlr;
    std::vector<Complex> values;
    double error_bound = 0.0;
};

struct ModelResult {
    Mesh mesh;
    int orbitals = 0;                  // n
    int dimension = 0;                 // of the model's lattice, 1 .. 3
    Orbitals selection = Orbitals::charge;
    double temperature = 0.0;
    double beta = 0.0;
    double mu = 0.0;                   // given, or found from the density
    std::optional<double> density;     // as asked
    double accuracy = 0.0;             // the dlr route's accuracy, asked or default (0 without it)
    double dlr_cutoff = 0.0;           // beta W of its basis
    int dlr_rank = 0;                  // of the basis it ran last, its tolerance tightened as its check asked
    std::vector<MeshPoint> points;
    QSelection q = QSelection::points; // as asked: all when the points are the whole mesh in its order
    std::vector<double> nu;            // nu_m = 2 pi m T; empty on the real axis
    std::vector<double> w;             // the real frequencies; empty on the imaginary axis
    double broadening = 0.0;
    std::vector<ModelRouteValues> routes;
    // What the caller should know about the values, one sentence each: a
    // default accuracy that the dlr route's check could not hold.
    std::vector<std::string> notes;

    std::size_t slots() const;         // Q
    const ModelRouteValues* find(Route route) const;
};

void validate(const ModelRequest& request);
std::size_t memory_needed(const ModelRequest& request);
ModelResult compute(const ModelRequest& request, Progress* progress = nullptr, std::size_t caller_bytes = 0);

// ---------------------------------------------------------------------------
// The RPA of a model (conventions: docs/rpa.md derives them).
//
// chi0_ab,cd is the correlation of A_ab(q) = sum_k c+_{k a} c_{k+q b} with
// A_dc(q)^dagger (per spin), and matrices over orbital pairs are n^2 x n^2,
// row (ab) = a n + b, column (cd) = c n + d, multiplied over the inner pair.
// An interaction H_int on each site gives, through its Hartree-Fock response,
// the spin and charge vertices U^s and U^c of
//   chi_s = chi0 (1 - U^s chi0)^-1,   chi_c = chi0 (1 + U^c chi0)^-1
// (per spin, as chi0; for one orbital with U n_up n_down, U^s = U^c = U).
// The measured responses are the traces sum_{a,c} chi_aa,cc: the charge
// susceptibility, and twice the longitudinal <S^z; S^z>.

// The Hubbard-Kanamori interaction on each site:
//   U sum_a n_a,up n_a,down + U' sum_{a<b} n_a n_b
//   + J sum_{a<b} sum_{s,s'} c+_{a s} c+_{b s'} c_{a s'} c_{b s}
//   + J' sum_{a!=b} c+_{a up} c+_{a down} c_{b down} c_{b up}
struct Kanamori {
    double u = 0.0;
    double u_prime = 0.0;
    double j = 0.0;
    double j_prime = 0.0;

    // U alone: U' = U, J = J' = 0 (for one orbital the Hubbard model).
    static Kanamori hubbard(double u);
    // U and J with rotational invariance: U' = U - 2J, J' = J.
    static Kanamori rotational(double u, double j);
    // As the command and the module read a list: U alone (hubbard), U, J
    // (rotational) or U, U', J, J'; none for any other count.
    static std::optional<Kanamori> from_values(const std::vector<double>& values);
};

// U^s and U^c, n^4 values each: spin[(a n + b) n^2 + c n + d] = U^s_ab,cd.
// Every vertex is Hermitian in the sense (P U)_ab,cd = U_ba,cd Hermitian,
// as the vertex of a Hermitian interaction is: the eigenvalues of U chi0 are
// then real.
struct Vertex {
    int orbitals = 0;
    std::vector<Complex> spin;
    std::vector<Complex> charge;

    // Derived from H_int as above; the parameters finite, |.| <= 1e150.
    static Vertex kanamori(int orbitals, const Kanamori& interaction);
    // A vertex given entry by entry: lines "spin a b c d re [im]" or
    // "charge a b c d re [im]", orbitals from 1 to `orbitals`, '#' to the
    // end of a line a comment; entries not given are 0.  Throws
    // InvalidArgument (parameter "vertex") naming the file and line of an
    // entry that is malformed, out of range or given twice, or the entry
    // whose mirror breaks the Hermitian form.
    static Vertex from_file(const std::string& path, int orbitals);
};

// Throws InvalidArgument (parameter "vertex") for a vertex of the wrong
// size, with a non-finite entry, or not Hermitian as above.
void validate(const Vertex& vertex);

// One route's responses: spin and charge at [(i M + m) n^4 + quad] as the
// chi0 they came from, and the traces sum_{a,c} chi_aa,cc at [i M + m].
struct RpaValues {
    Route route = Route::dlr;
    std::vector<Complex> spin;
    std::vector<Complex> charge;
    std::vector<Complex> spin_trace;
    std::vector<Complex> charge_trace;
};

struct Rpa {
    int orbitals = 0;
    std::size_t points = 0;
    std::size_t frequencies = 0;  // M, or the real frequencies' count
    std::vector<RpaValues> routes;
};

// The responses of every route of a result computed with Orbitals::all.
// Throws InvalidArgument ("orbitals") for a result of the charge bubble
// alone, ("vertex") for a vertex of another model's size, and ("interaction")
// naming the point and frequency where 1 -+ U chi0 is singular to the doubles.
Rpa rpa(const ModelResult& chi0, const Vertex& vertex);

// The leading static mode of a channel: the largest eigenvalue lambda of
// U^s chi0(q, 0) (spin) or -U^c chi0(q, 0) (charge) over every mesh point,
// the first point in mesh order where it is reached, and its mode
// d rho_ab = <c+_a c_b> at mode[a n + b] (unit norm, its largest component
// real and positive), the eigenvector of chi0 U: the paramagnet is unstable
// to it where lambda reaches 1.  density_part = |sum_a mode_aa|^2 / n, the
// weight of the orbital-uniform density in it: a charge mode with little
// is an orbital order ("orbital"), one with most a charge order ("charge").
struct StaticMode {
    Channel channel = Channel::spin;
    double eigenvalue = 0.0;
    MeshPoint q;
    std::vector<Complex> mode;
    double density_part = 0.0;
    const char* kind = "spin";  // "spin", "charge", "orbital"
};

struct ModelStaticMaximum {
    double temperature = 0.0;
    double mu = 0.0;
    StaticMode spin;
    StaticMode charge;
    // The channel whose eigenvalue is larger (spin on a tie).
    const StaticMode& leading() const;
    // |lambda - exact| for both eigenvalues: the exact sum's rounding where
    // the candidates were summed exactly, the dlr route's bound otherwise.
    double error_bound = 0.0;
    int exact_points = 0;  // points whose exact sum was taken
};

struct ModelInstabilitySearch {
    bool critical_temperatures = false;  // search [low, high] for lambda = 1
    double low = 0.001;
    double high = 10.0;
};

struct ModelCrossing {
    ModelStaticMaximum maximum;  // at T_c = maximum.temperature
    bool unstable_below = true;  // the leading lambda > 1 just below T_c
};

struct ModelInstability {
    ModelStaticMaximum at_temperature;
    // With critical_temperatures: as Instability's, for the leading
    // eigenvalue of either channel.
    bool searched = false;
    double low = 0.0;
    double high = 0.0;
    std::vector<ModelCrossing> crossings;
    ModelStaticMaximum at_low;
    ModelStaticMaximum at_high;
    bool may_cross_below = false;
    bool may_cross_above = false;
    int steps = 0;
};

// The leading instability of a model's paramagnet for a vertex: the request's
// mesh, temperature and mu or density (held at every temperature), its
// threads; its q, frequencies, orbitals and routes are the search's own (the
// dlr route's static values on the whole mesh, its bound picking the points
// that may hold each maximum, the exact sum taken there).
ModelInstability leading_instability(const ModelRequest& request, const Vertex& vertex,
                                     const ModelInstabilitySearch& search, Progress* progress = nullptr);

// The linearized gap equation of spin-fluctuation pairing (docs/rpa.md):
//   lambda Delta_ab(k) = -(1/N) sum_{k'} sum_cd K_ab,cd(k - k') F_cd(k'),
//   F_cd(k) = sum_ef Pi_cd,ef(k) Delta_ef(k),  Pi_cd,ef(k) = T sum_n G_ce(k, i w_n) G_df(-k, -i w_n),
// with the full G of the model's bands (the frequency sum in closed form, so
// every temperature costs the same) and the static kernel of the RPA's spin
// and charge fluctuations at q = k - k',
//   K = { (1/2) [U^s chi_s U^s - U^c chi_c U^c] + p [U^s + U^s chi_s U^s] }_ac,bd,
// for pairs of opposite spin in the channel Delta_ab(k) = p Delta_ba(-k),
// p = +1 (singlet) or -1 (triplet).  lambda -> 1 marks T_c.  chi0(q, 0)
// comes from the dlr route on the whole mesh (its bound enters the kernel's
// tolerance of non-Hermiticity), the eigenpairs from a block Krylov-Schur
// solver in a fixed order, each to the residual asked.
enum class PairingChannel { singlet, triplet };

// How the point group moves the orbitals when it classifies a gap:
// invariant, each orbital mapped to itself (s orbitals); vector, the n
// orbitals the components of a vector, n = 2 on the square mesh (p_x, p_y,
// or xz, yz in a layer, the group realised with z fixed) and 3 on the cubic
// one, so that (g Delta)(k) = G Delta(G^T k) G^T.
enum class OrbitalSymmetry { invariant, vector };

struct PairingRequest {
    PairingChannel channel = PairingChannel::singlet;
    int eigenvalues = 4;       // the largest lambda, 1 .. the channel's dimension
    double tolerance = 1e-10;  // ||A y - lambda y|| <= tolerance max|lambda|, 1e-14 .. 1e-2
    OrbitalSymmetry orbital_symmetry = OrbitalSymmetry::invariant;
};

struct GapIrrep {
    std::string name;   // "B1", "T2g", ...
    std::string label;  // "d_x2-y2", ...
    double weight = 0.0;
};

// One eigenpair: lambda, its gap Delta_ab(k) on the full mesh at
// gap[k n^2 + a n + b] (unit norm, its largest component real and
// positive), and its symmetry: for the square (L x L x 1) and simple cubic
// (L x L x L) meshes the weights of the point group's irreducible
// representations acting on k and on the orbitals as
// PairingRequest::orbital_symmetry says, the leading one's label ("s" or "extended s" for the identity by its on-site
// weight), "unclassified" on other meshes.
struct GapFunction {
    double eigenvalue = 0.0;
    double residual = 0.0;  // ||A y - lambda y|| / max|lambda|, measured
    std::vector<Complex> gap;
    std::string symmetry = "unclassified";
    std::vector<GapIrrep> irreps;
    double onsite = 0.0;    // weight of the k-independent part
};

struct Pairing {
    Mesh mesh;
    int orbitals = 0;
    double temperature = 0.0;
    double mu = 0.0;
    PairingChannel channel = PairingChannel::singlet;
    std::size_t dimension = 0;  // of the channel: the independent Delta_ab(k)
    // The RPA's leading static eigenvalues over the mesh (both below 1).
    double spin_eigenvalue = 0.0;
    double charge_eigenvalue = 0.0;
    std::string point_group;    // "D4", "Oh" or "none"
    std::vector<GapFunction> gaps;  // lambda descending
    long applications = 0;      // of the gap equation's operator
    bool converged = false;
};

// Throws InvalidArgument: ("eigenvalues") for a count outside 1 .. the
// channel's dimension, ("tolerance"), ("interaction") where the RPA is not
// defined (the leading eigenvalue of U^s chi0 or -U^c chi0 reaches 1: the
// message gives it and its Q), and the request's and vertex's own; OutOfMemory
// before allocating where the run would not fit; Cancelled.
Pairing eliashberg(const ModelRequest& request, const Vertex& vertex, const PairingRequest& pairing,
                   Progress* progress = nullptr);
// Bytes that eliashberg() holds at its peak: the larger of the static
// bubble's run (memory_needed of the dlr route on the whole mesh) and the
// solve (that bubble, the kernel and the RPA's modes at every point, the
// bands, the solver's basis and work areas, the gaps).
std::size_t memory_needed(const ModelRequest& request, const PairingRequest& pairing);
const char* channel_name(PairingChannel channel);  // "singlet", "triplet"

// Limits of the requests the library accepts.
constexpr int max_nf = 1 << 20;
constexpr int max_frequencies = (1 << 20) + 1;
constexpr int min_lattice = 4;
constexpr int max_lattice = 4096;
constexpr int max_threads = 4096;
// A model's mesh: each size from 1, at most max_mesh_points points in all;
// at most max_orbitals orbitals.
constexpr long long max_mesh_points = 1LL << 30;
constexpr int max_orbitals = 64;
// Temperatures outside [1e-10, 1e10], ten decades on either side of the
// band's scale, are refused.  Within them each route computes what it
// states: the direct route the exact sum (no shift i eta at z != 0, exact
// Fermi differences, so no scale of beta or nu_m enters as an error), the
// dlr route its tolerance (cut-offs beta W up to 1e12), and the fft route
// wherever its NF rule can be met (at low T it cannot, and is refused for
// that).
constexpr double min_temperature = 1e-10;
constexpr double max_temperature = 1e10;
// Bounds that keep every number a run forms a double.  The band's bound
// 4|t| + 4|t1| + 4|t2| + |mu| on max|eps| and the real frequencies |w0|,
// |w1| at most 1e300: every energy difference and every z - de stays finite.
// A broadening from 1e-300: a term (f - f')/(z - de) is at most
// 1/broadening, and a sum of L^2 <= 2^24 of them stays below the largest
// double, 1.8e308.  The fft route's tail correction forms (beta e)^3 and its
// products: with it the route takes beta max|eps| up to 1e12, the dlr
// route's largest cut-off (its NF rule keeps beta max|eps| below 2e6 unless
// an NF is accepted as unconverged).
constexpr double max_band_energy = 1e300;
constexpr double max_real_frequency = 1e300;
constexpr double min_broadening = 1e-300;
constexpr double fft_max_beta_energy = 1e12;
// The points (or momenta) of a run at most max_points, and its values,
// routes x points x frequencies x (1 + 2 interactions), at most max_values,
// so that every count of its bytes is a std::size_t.
constexpr long long max_points = 1LL << 30;
constexpr long long max_values = 1LL << 48;

// "fft", "direct", "dlr"; "on"/"off"; "limit"/"omit"; "spin"/"charge"; ""
// for a value outside its enumeration.
const char* route_name(Route route);
const char* choice_name(TailCorrection tail_correction);
const char* choice_name(EqualEnergies equal_energies);
const char* channel_name(Channel channel);

// The library's version, "major.minor.patch".
const char* version();

// A field that is not accepted: what() is "<parameter> accepts <accepts>, got
// <value>", for example "nf accepts a power of two from 1 to 1048576, got 12".
class InvalidArgument : public std::invalid_argument {
public:
    InvalidArgument(std::string parameter, std::string accepts, std::string value);
    const std::string& parameter() const { return parameter_; }
    const std::string& accepts() const { return accepts_; }
    const std::string& value() const { return value_; }

private:
    std::string parameter_;
    std::string accepts_;
    std::string value_;
};

// A computation whose memory would not fit, refused before it allocated, or
// memory that ran out while computing.
class OutOfMemory : public std::runtime_error {
public:
    OutOfMemory(const std::string& message, std::size_t bytes_needed);
    std::size_t bytes_needed() const { return bytes_needed_; }

private:
    std::size_t bytes_needed_;
};

// A computation that ended because Progress::stop was set: what() is
// "cancelled".  Nothing of it is left allocated.
class Cancelled : public std::runtime_error {
public:
    Cancelled();
};

// What a field of the request accepts, as InvalidArgument says it (ranges
// that depend on other fields, such as the grid points on the lattice, are
// those of `request`); "" for a name that is not a field.
std::string accepted_values(const std::string& parameter, const Request& request = Request());

}  // namespace bubble
