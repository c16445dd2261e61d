#include "fft/butterflies.h"
#include "fft/fft.h"
#include "fft/fft_internal.h"

namespace bubble::detail {

// Each axis of length N runs radix-4 stages of span L = 1, 4, 16, ... while
// 2 L < N, then one radix-2 stage of span N/2 when log2 N is odd. A radix-4
// stage splits the positions into blocks of 4 L; block k holds the butterflies
// q, q + L, q + 2L, q + 3L for q = 4 L k .. 4 L k + L - 1, with the twiddles
// exp(i j theta), j = 1, 2, 3, theta = (pi/2) rho(k). Block 0 needs no
// twiddle, block 1 only c = cos(pi/4) = w[2], the others table entries k and
// k/2. The minus passes use the conjugate twiddles and -i in the butterfly.

namespace {

// Radix-4 butterflies of block k over the runs y0 .. y3 of count doubles;
// g = cos(pi/4) is read by the caller only when a stage has a block 1. Inline,
// so that it is compiled into each copy of the passes that call it.
template <bool minus>
inline void radix4_block(int k, double g, const double* w, int count, double* y0, double* y1,
                         double* y2, double* y3)
{
    if (k == 0) {
        radix4_run<minus ? butterfly_plain_minus : butterfly_plain_plus>(count, BlockTwiddles{}, y0,
                                                                         y1, y2, y3);
    } else if (k == 1) {
        radix4_run<minus ? butterfly_eighth_minus_2d : butterfly_eighth_plus_2d>(
            count, eighth_twiddles(g), y0, y1, y2, y3);
    } else {
        radix4_run<minus ? butterfly_twiddled_minus : butterfly_twiddled_plus>(
            count, block_twiddles(k, w), y0, y1, y2, y3);
    }
}

// The stage of span 1 along a row: every block is a single butterfly on four
// consecutive values, made directly rather than as a run of one.
template <bool minus>
inline void row_first_stage(int n2, double* row, const double* w)
{
    (minus ? butterfly_plain_minus : butterfly_plain_plus)(row, row + 2, row + 4, row + 6,
                                                           BlockTwiddles{});
    if (8 < n2) {
        (minus ? butterfly_eighth_minus_2d : butterfly_eighth_plus_2d)(
            row + 8, row + 10, row + 12, row + 14, eighth_twiddles(w[2]));
    }
    for (int j = 16, k = 2; j < n2; j += 8, ++k) {
        (minus ? butterfly_twiddled_minus : butterfly_twiddled_plus)(
            row + j, row + j + 2, row + j + 4, row + j + 6, block_twiddles(k, w));
    }
}

// All stages along one row of n2 doubles: position p is the pair at 2p, so
// the L butterflies of a block form runs of 2 L doubles.
template <bool minus>
inline void row_passes_of(int n2, double* row, const double* w)
{
    int l = 2;
    if (2 * l < n2) {
        row_first_stage<minus>(n2, row, w);
        l = 8;
    }
    for (; 2 * l < n2; l *= 4) {
        int m = 4 * l;
        double g = m < n2 ? w[2] : 0.0;
        for (int j = 0, k = 0; j < n2; j += m, ++k) {
            double* y = row + j;
            radix4_block<minus>(k, g, w, l, y, y + l, y + 2 * l, y + 3 * l);
        }
    }
    if (l < n2) {
        radix2_run<butterfly2_plain>(l, row, row + l);
    }
}

BUBBLE_VECTOR_CLONES void row_passes(bool minus, int n1, int n2, double* const* a, const double* w)
{
    for (int r = 0; r < n1; ++r) {
        if (minus) {
            row_passes_of<true>(n2, a[r], w);
        } else {
            row_passes_of<false>(n2, a[r], w);
        }
    }
}

// All stages across the n1 rows; every butterfly acts on whole rows, all
// columns in one run.
BUBBLE_VECTOR_CLONES void column_passes(bool minus, int n1, int n2, double* const* a, const double* w)
{
    int step = 1;
    for (; 2 * step < n1; step *= 4) {
        int block = 4 * step;
        double g = block < n1 ? w[2] : 0.0;
        for (int first = 0, k = 0; first < n1; first += block, ++k) {
            for (int q = first; q < first + step; ++q) {
                double* y0 = a[q];
                double* y1 = a[q + step];
                double* y2 = a[q + 2 * step];
                double* y3 = a[q + 3 * step];
                if (minus) {
                    radix4_block<true>(k, g, w, n2, y0, y1, y2, y3);
                } else {
                    radix4_block<false>(k, g, w, n2, y0, y1, y2, y3);
                }
            }
        }
    }
    if (step < n1) {
        for (int q = 0; q < step; ++q) {
            radix2_run<butterfly2_plain>(n2, a[q], a[q + step]);
        }
    }
}

void exchange_values(double* x, double* y, int count)
{
    for (int j = 0; j < count; ++j) {
        double t = x[j];
        x[j] = y[j];
        y[j] = t;
    }
}

// Within every row, the complex value at position q moves to rev(q).
// Doubles 2j + table[k] and 2k + table[j] hold the values at q and rev(q);
// for N2 an odd power of two the same pairs 2m doubles on are exchanged too.
void bit_reverse_columns(int n1, int n2, int* table, double* const* a)
{
    int l = 0;
    int m = bit_reverse_offsets(n2, 4, table, l);
    int shift = 4 * m == l ? 2 * m : 0;
    for (int r = 0; r < n1; ++r) {
        double* row = a[r];
        for (int k = 1; k < m; ++k) {
            for (int j = 0; j < k; ++j) {
                int p = 2 * j + table[k];
                int q = 2 * k + table[j];
                exchange_values(row + p, row + q, 2);
                if (shift != 0) {
                    exchange_values(row + p + shift, row + q + shift, 2);
                }
            }
        }
    }
}

// The contents of row r move to row rev(r); the row pointers stay in place.
// The same scheme counted in rows: rows j + table[k] and k + table[j] are r
// and rev(r); for n1 an odd power of two the pairs m rows on as well.
void bit_reverse_rows(int n1, int n2, int* table, double* const* a)
{
    int l = 0;
    int m = bit_reverse_offsets(n1, 2, table, l);
    int shift = 2 * m == l ? m : 0;
    for (int k = 1; k < m; ++k) {
        for (int j = 0; j < k; ++j) {
            int p = j + table[k];
            int q = k + table[j];
            exchange_values(a[p], a[q], n2);
            if (shift != 0) {
                exchange_values(a[p + shift], a[q + shift], n2);
            }
        }
    }
}

// All stages along every row (row_*) or across the rows for all columns
// together (column_*), on input bit-reversed along that axis, with the
// exponent sign in the name.
void row_passes_plus(int n1, int n2, double* const* a, const double* w)
{
    row_passes(false, n1, n2, a, w);
}

void column_passes_plus(int n1, int n2, double* const* a, const double* w)
{
    column_passes(false, n1, n2, a, w);
}

void row_passes_minus(int n1, int n2, double* const* a, const double* w)
{
    row_passes(true, n1, n2, a, w);
}

void column_passes_minus(int n1, int n2, double* const* a, const double* w)
{
    column_passes(true, n1, n2, a, w);
}

}  // namespace

// X[k1][k2] = sum_{j1,j2} x[j1][j2] exp(s 2 pi i (j1 k1 / n1 + j2 k2 / N2)),
// s = +1 when flag >= 0; no scaling; in place. The table must cover the longer
// axis, n = max(2 n1, n2) doubles of transform length, so it asks for n/4.
void fft2d(int n1, int n2, int flag, double** a, int* fft_index, double* fft_twiddle)
{
    int n = 2 * n1;
    if (n2 > n) {
        n = n2;
    }
    if (4 * fft_index[0] < n) {
        build_twiddles(n >> 2, fft_index, fft_twiddle);
    }
    if (n2 > 4) {
        bit_reverse_columns(n1, n2, fft_index + 2, a);
    }
    if (n1 > 2) {
        bit_reverse_rows(n1, n2, fft_index + 2, a);
    }
    if (flag < 0) {
        row_passes_minus(n1, n2, a, fft_twiddle);
        column_passes_minus(n1, n2, a, fft_twiddle);
    } else {
        row_passes_plus(n1, n2, a, fft_twiddle);
        column_passes_plus(n1, n2, a, fft_twiddle);
    }
}

}  // namespace bubble::detail
