// The engine's algorithm written plainly: one value at a time, in the
// words of the algorithm (blocks, halves, spans), without the engine's loop
// layout. The bit-pattern tests compare the engine with it.
#pragma once

#include <vector>

namespace reference {

// The table of nw doubles: exp(i k pi/nw) for k < nw/2 in natural order, the
// first eighth from cos and sin, the second by exchanging them, then put into
// bit-reversed order.
std::vector<double> twiddles(int nw);

// The one-dimensional transform of the n doubles of a, table w of n/4 doubles.
void fft1d(std::vector<double>& a, int flag, const std::vector<double>& w);

// The two-dimensional transform of n1 rows of n2 doubles stored row by row.
void fft2d(std::vector<double>& a, int n1, int n2, int flag, const std::vector<double>& w);

}  // namespace reference
