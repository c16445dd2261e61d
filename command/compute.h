// Runs the routes that a request asks for and keeps the values it writes.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

#include "command/request.h"
#include "lattice/model.h"
#include "routes/direct_bubble.h"

struct RouteValues {
    std::string route;  // "fft" or "direct"
    // values[i frequencies + m] = chi0(q_i, i nu_m) at points[i], m < frequencies.
    std::vector<Complex> values;
};

struct Computation {
    Model model;
    std::vector<GridPoint> points;
    int frequencies = 0;
    std::vector<RouteValues> routes;
};

// Bytes of memory that the run's arrays and work areas take at their peak.
std::size_t memory_needed(const Request& request);

// Bytes the process may use: the physical memory, or less under a limit on
// its address space or data.
std::size_t memory_available();

// The routes of the request, in the order fft, direct.  Progress goes to
// progress_stream (a terminal) when set and the run lasts more than a second.
void compute(const Request& request, Computation& computation, std::ostream* progress_stream);
