// Rules of the request shared by the library's own sources.
#pragma once

#include <string>
#include <vector>

#include "api/bubble.h"
#include "lattice/mesh_bands.h"
#include "lattice/model.h"
#include "routes/options.h"

namespace bubble::detail {

// The shortest text that reads back as the same double ("0.1", "1e-16", "inf").
std::string number_text(double value);

bool is_power_of_two(long long n);

// Whether a real axis is one that accepted_values("real_frequencies") states
// (1 <= N <= max_frequencies, |W0|, |W1| <= max_real_frequency, W0 < W1 for
// N > 1), and a broadening one that accepted_values("broadening") states
// (finite, at least min_broadening): the band's and a model's rule.
bool real_axis_accepted(const RealFrequencies& real);
bool broadening_accepted(double broadening);

// The threads of a request that leaves them at 0.
int hardware_threads();

// The routes of a request and whether one of them is `route`.  A request
// that names none runs dlr, direct where direct_in_full() (with the budget
// default_direct_terms), and dlr alone, with its sampled check, otherwise.
const std::vector<Route>& routes_of(const Request& request);

// The targets of the sampled check, (0, 0), (L/2, 0), (L/2, L/2), (L/4, L/8)
// and (3L/8, L/4): how many, and the indices of the resolved request's
// points nearest them (the first of equally near ones), each once, in the
// order of the targets.
constexpr long long sampled_check_targets = sampled_check_points;
std::vector<std::size_t> sampled_check_indices(const Request& resolved);

// Whether the direct route runs in full among the default routes: its terms
// L^2 x points x M at most `budget`, or no more points than the sampled
// check takes (where the check would cost the route in full).
bool direct_in_full(const Request& request, long long budget);
double direct_terms(const Request& request);

// The sampled check from the dlr route's values (values[i M + m] at the
// result's points, its error bound) and the direct route's at the points of
// `indices` (direct[j M + m], its bound relative to their largest value).
SampledCheck sampled_check_of(const std::vector<Complex>& dlr, double dlr_bound,
                              const std::vector<bubble::GridPoint>& points, const std::vector<std::size_t>& indices,
                              std::vector<Complex> direct, double direct_bound, std::size_t frequencies);

// Throws the InvalidArgument "routes" of a sampled check that is not within
// its bound: the dlr route's own bound failed, and the direct route in full
// (routes dlr,direct) is what to run.
[[noreturn]] void refuse_sampled_check(const SampledCheck& check, std::size_t frequencies);
bool runs(const Request& request, Route route);
bool has_route(const std::vector<Route>& routes, Route route);

// Throws the InvalidArgument "temperature" of a dlr cut-off beta W above
// dlr_max_cutoff, with the lowest temperature that this `what` ("band",
// "model") allows.
[[noreturn]] void refuse_dlr_cutoff(double cutoff, double temperature, const char* what);

// M when the request leaves it at 0: 17, or NF + 1 when the FFT route runs
// with fewer.
int default_frequencies(const Request& request);

// The largest |eps_k| on the lattice, for the band as the request holds it.
double largest_energy(const Request& request);

// The model of the request's temperature, lattice and band (its mu as it
// stands) with nf fermionic frequencies.
Model band_model(const Request& request, int nf);

// The counter of a stage that starts: its label and units of work, counted
// from zero; null without a progress to report to.
std::atomic<long>* start_stage(Progress* progress, const char* label, long total);

// A route's stage that starts, watched: its units of work counted into
// `progress` (start_stage) and Progress::stop as its stop flag.  A stop point
// itself: throws Stopped when a stop was asked for already.
void watch(RouteOptions& options, Progress* progress, const char* label, long total);

// Throws OutOfMemory "<what> needs X GiB of memory, more than the Y GiB
// available[; <remedy>]" when `needed` bytes exceed memory_available().
void check_fits(std::size_t needed, const char* what, const char* remedy = nullptr);

// The real axis as a refusal names it: "W0:W1:N", or the list and its
// first frequency out of range.
std::string real_axis_text(const RealFrequencies& real);

// The frequencies w_j + i broadening of a real axis, w_j as RealFrequencies
// states them (the last one w1 itself).
std::vector<Complex> real_axis(const RealFrequencies& real);

// Throws OutOfMemory, naming `what`, when memory_needed(request) exceeds
// memory_available().
void check_memory(const Request& request, const char* what);

// Throws OutOfMemory for memory that ran out while a run estimated at
// `needed` bytes ran.
[[noreturn]] void memory_ran_out(std::size_t needed);

// The bands of a model request on its whole mesh, with the chemical potential
// that compute() resolves (the density's, or mu) and beta: InvalidArgument
// as validate() throws it, or for a Hamiltonian without finite eigenvalues.
struct ModelBands {
    MeshBands bands;
    double beta = 0.0;
    double mu = 0.0;
};
ModelBands model_bands(const ModelRequest& request, Progress* progress);

}  // namespace bubble::detail
