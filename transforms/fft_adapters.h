// In-place discrete Fourier transforms of Complex arrays through the FFT
// engine (conventions: transforms/README.md, engine row).
//
// With x the array on entry, X on return and s = +1 for flag >= 0, s = -1 for
// flag < 0, each adapter computes
//   X[k] = F sum_j x[j] exp(s 2 pi i j k / N)
// in place. The valid flags are positive_exponent (+1) and negative_exponent
// (-1), declared with the engine in fft/fft.h; any other value still runs with
// the sign of the flag, and the adapter returns false so that its caller can
// report it (true for a valid flag).
//
// scratch: the caller's work areas (see transforms/scratch.h), or null for
// areas of the call's own, acquired and released within it (std::bad_alloc
// when they cannot be had, with nothing left allocated).
#pragma once

#include "fft/fft.h"
#include "lattice/model.h"
#include "transforms/scratch.h"

namespace bubble::detail {

// Values of the normalize argument of fft_complex.
constexpr int scale_by_inverse_length = 1;
constexpr int unscaled = 0;

// N = count values (a power of two, at most 4 nf of the scratch's model);
// F = 1/N when normalize == 1, F = 1 for every other value.
bool fft_complex(Complex* values, int count, int flag, int normalize, TransformScratch* scratch);

// The size x size lattice held row by row, element [j1][j2] at size j1 + j2:
//   X[k1][k2] = sum_{j1, j2} x[j1][j2] exp(s 2 pi i (j1 k1 + j2 k2) / size),
// F = 1, so a +1 call followed by a -1 call returns size^2 times the input.
// Without scratch, the row array and the engine's work areas come from the
// allocation helpers.
bool fft_lattice(Complex* values, int size, int flag, TransformScratch* scratch);

}  // namespace bubble::detail
