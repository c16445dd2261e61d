// In-place discrete Fourier transforms of Complex arrays through the FFT
// engine (conventions: transforms/README.md, engine row).
//
// With x the array on entry, X on return and s = +1 for flag >= 0, s = -1 for
// flag < 0, each adapter computes
//   X[k] = F sum_j x[j] exp(s 2 pi i j k / N)
// in place. The valid flags are +1 and -1; any other value writes "flag error"
// and a line end to standard output (flushed) and the transform still runs
// with the sign of the flag. Each call builds the engine's twiddle table
// afresh in work areas of its own; nothing is kept between calls.
#pragma once

#include "model/model.h"

// Exponent signs as the adapters and the engine read them.
constexpr int positive_exponent = +1;
constexpr int negative_exponent = -1;

// Values of the normalize argument of fft_complex_4nf.
constexpr int scale_by_inverse_length = 1;
constexpr int unscaled = 0;

// N = 4 NF values; F = 1/(4 NF) when normalize == 1, F = 1 for every other
// value. The one-dimensional transform of the Matsubara kernels.
void fft_complex_4nf(Complex* values, int flag, int normalize);

// N = NF values, F = 1.
void fft_complex_nf(Complex* values, int flag);

// The 16 x 16 lattice held row by row, element [j1][j2] at 16 j1 + j2:
//   X[k1][k2] = sum_{j1, j2} x[j1][j2] exp(s 2 pi i (j1 k1 + j2 k2) / 16),
// F = 1, so a +1 call followed by a -1 call returns 256 times the input. May
// stop the process through the allocation helpers.
void fft_lattice_16x16(Complex* values, int flag);
