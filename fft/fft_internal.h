// Internal stages of the FFT engine, declared for the transforms and the tests.
// Buffers and tables as in fft.h; w is the twiddle table fft_twiddle.
#pragma once

// Offset table of the bit reversals, in table = fft_index + 2: starting from
// table[0] = 0, l = n, m = 1, while limit m < l it halves l and appends the m
// entries so far with l added, doubling m. Returns the final m and leaves the
// final l in l; then table[j] = l rev(j) over log2(m) digits. The
// one-dimensional reversals use limit 4 (in doubles) or 8 (conjugating), the
// row reversal limit 2 (in rows).
int bit_reverse_offsets(int n, int limit, int* table, int& l);

// All stages of the positive-exponent transform of n doubles whose values are
// already in bit-reversed order; the result comes out in natural order.
void fft1d_passes_plus(int n, double* a, const double* w);

// The same stages on data that bit_reverse_conj has reversed and conjugated;
// the last stage conjugates what it writes, which yields the negative exponent.
void fft1d_passes_minus(int n, double* a, const double* w);

// The radix-4 stage of span 2 doubles, a block of 16 doubles per iteration (n > 8).
void fft1d_first_stage(int n, double* a, const double* w);

// The radix-4 stage of span l doubles, l = 8, 32, 128, ... with 4 l < n.
void fft1d_stage(int n, int l, double* a, const double* w);

// Within every row, the complex value at position q moves to rev(q).
void bit_reverse_columns(int n1, int n2, int* table, double* const* a);

// The contents of row r move to row rev(r); the row pointers stay in place.
void bit_reverse_rows(int n1, int n2, int* table, double* const* a);

// All stages along every row (row_*) or across the rows for all columns
// together (column_*), on input bit-reversed along that axis, with the
// exponent sign in the name.
void row_passes_plus(int n1, int n2, double* const* a, const double* w);
void column_passes_plus(int n1, int n2, double* const* a, const double* w);
void row_passes_minus(int n1, int n2, double* const* a, const double* w);
void column_passes_minus(int n1, int n2, double* const* a, const double* w);
