// The convergence study: how the routes approach the exact bubble as NF grows.
#pragma once

#include <ostream>

#include "command/request.h"

// For each NF of request.sweep_nf, at the request's temperature, lattice,
// grid points and frequencies: the largest |chi0 - exact| over the points and
// m = 0 .. frequencies-1 of the FFT route without and with the tail
// correction, and of the direct route with equal energies omitted, against
// the direct route with equal energies at their limit (exact at every m).
// CSV with the header temperature,lattice,nf,route,max_error; the routes are
// named fft_tail_off, fft_tail_on and direct_omit.
void write_study(const Request& request, std::ostream& out, std::ostream* progress_stream);
