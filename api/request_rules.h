// Rules of the request shared by the library's own sources.
#pragma once

#include <string>
#include <vector>

#include "api/bubble.h"
#include "lattice/model.h"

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

// The routes of a request (dlr, direct when it names none) and whether one of
// them is `route`.
const std::vector<Route>& routes_of(const Request& request);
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

// Throws OutOfMemory "<what> needs X GiB of memory, more than the Y GiB
// available[; <remedy>]" when `needed` bytes exceed memory_available().
void check_fits(std::size_t needed, const char* what, const char* remedy = nullptr);

// The frequencies w_j + i broadening of a real axis, w_j as RealFrequencies
// states them (the last one w1 itself).
std::vector<Complex> real_axis(const RealFrequencies& real);

// Throws OutOfMemory, naming `what`, when memory_needed(request) exceeds
// memory_available().
void check_memory(const Request& request, const char* what);

// Throws OutOfMemory for memory that ran out while a run estimated at
// `needed` bytes ran.
[[noreturn]] void memory_ran_out(std::size_t needed);

}  // namespace bubble::detail
