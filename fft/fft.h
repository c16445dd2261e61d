// In-place radix-4 complex FFTs on interleaved buffers.
//
// Buffer: complex value j has its real part at a[2j] and its imaginary part at
// a[2j + 1]; n doubles hold N = n/2 values. Every length is a power of two and
// nothing is checked.
//
// Convention of both transforms:
//   X[k] = sum_j x[j] exp(s 2 pi i j k / N), s = +1 when flag >= 0, s = -1 when flag < 0;
// no scaling (a transform with one sign followed by one with the other
// multiplies the data by N); in place, the result in natural order.
//
// Work areas, owned by the caller and shared by both transforms:
//   fft_index[0]    size in doubles of the twiddle table that fft_twiddle holds,
//                   0 for none. Store 0 there before the first transform on a
//                   fresh pair of work areas; only build_twiddles writes it.
//   fft_index[1]    not used.
//   fft_index[2..]  scratch of the bit reversals; no meaning between calls.
//   fft_twiddle     the table: complex entry p (doubles 2p, 2p + 1) is
//                   exp(i (pi/2) rho(p)), rho(p) being the binary digits of p
//                   mirrored about the binary point (rho(1) = 1/2, rho(2) = 1/4,
//                   rho(3) = 3/4, ...). The entries do not depend on the table
//                   size, so a table held for a longer transform serves every
//                   shorter one unchanged; a transform rebuilds it only when it
//                   needs a larger one.
// Room the caller provides, M being the number of complex values along the
// longest axis (M = n/2 in one dimension, max(n1, n2/2) in two):
//   fft_index:   2 + 2^floor(log2(M)/2) ints, at most 2 + sqrt(M);
//   fft_twiddle: M/2 doubles, or as many as a larger table already held has.
//
// The engine allocates nothing and keeps no state outside the work areas.
#pragma once

namespace bubble::detail {

// The flag values that name the exponent sign s above; the transforms read
// only the sign of flag, these are the values the callers pass.
constexpr int positive_exponent = +1;
constexpr int negative_exponent = -1;

// Fills fft_twiddle[0 .. nw-1] with the table of nw doubles (nw/2 entries) and
// records fft_index[0] = nw. For nw <= 2 only fft_index[0] is written.
// fft_index[2 ..] serves as scratch (2 + sqrt(nw/2) ints in all).
void build_twiddles(int nw, int* fft_index, double* fft_twiddle);

// Moves the complex value at position q to position rev(q), rev reversing the
// log2(n/2) binary digits; n >= 2. table is fft_index + 2.
void bit_reverse(int n, int* table, double* a);

// As bit_reverse, and conjugates every value on the way; n >= 4.
void bit_reverse_conj(int n, int* table, double* a);

// One-dimensional transform of n = 2N doubles (N >= 1), sign from flag, in
// place. Asks for a table of n/4 doubles.
void fft1d(int n, int flag, double* a, int* fft_index, double* fft_twiddle);

// Two-dimensional transform of n1 rows of n2 doubles reached through the row
// pointers a (read, never written; rows need not be adjacent):
//   X[k1][k2] = sum_{j1, j2} x[j1][j2] exp(s 2 pi i j1 k1 / n1) exp(s 2 pi i j2 k2 / N2),
// N2 = n2/2, s as above, no scaling, in place. Asks for a table of
// max(2 n1, n2)/4 doubles.
void fft2d(int n1, int n2, int flag, double** a, int* fft_index, double* fft_twiddle);

}  // namespace bubble::detail
