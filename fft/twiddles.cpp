#include "fft/fft.h"

#include "fft/fft_internal.h"

#include <cmath>

namespace {

void exchange(double* a, int p, int q)
{
    double xr = a[p];
    double xi = a[p + 1];
    a[p] = a[q];
    a[p + 1] = a[q + 1];
    a[q] = xr;
    a[q + 1] = xi;
}

// (a[p], a[q]) = (conj a[q], conj a[p])
void conj_exchange(double* a, int p, int q)
{
    double xr = a[p];
    double xi = a[p + 1];
    a[p] = a[q];
    a[p + 1] = -a[q + 1];
    a[q] = xr;
    a[q + 1] = -xi;
}

void negate_imag(double* a, int p)
{
    a[p + 1] = -a[p + 1];
}

}  // namespace

// table[j] = l rev(j) over log2(m) digits, built by doubling: the m entries so
// far are repeated with half the previous l added.
int bit_reverse_offsets(int n, int limit, int* table, int& l)
{
    table[0] = 0;
    l = n;
    int m = 1;
    while (limit * m < l) {
        l >>= 1;
        for (int j = 0; j < m; ++j) {
            table[m + j] = table[j] + l;
        }
        m <<= 1;
    }
    return m;
}

// Natural order first: entry k = exp(i k pi/nw) for k < nw/2. Only the first
// eighth of the circle costs library calls; the second eighth is the first
// with cosine and sine exchanged, and the midpoint is cos(pi/4) twice.
void build_twiddles(int nw, int* fft_index, double* fft_twiddle)
{
    fft_index[0] = nw;
    if (nw <= 2) {
        return;
    }
    int h = nw >> 1;
    double delta = std::atan(1.0) / h;
    fft_twiddle[0] = 1.0;
    fft_twiddle[1] = 0.0;
    fft_twiddle[h] = std::cos(h * delta);
    fft_twiddle[h + 1] = fft_twiddle[h];
    for (int j = 2; j <= h - 2; j += 2) {
        double x = std::cos(j * delta);
        double y = std::sin(j * delta);
        fft_twiddle[j] = x;
        fft_twiddle[j + 1] = y;
        fft_twiddle[nw - j] = y;
        fft_twiddle[nw - j + 1] = x;
    }
    bit_reverse(nw, fft_index + 2, fft_twiddle);
}

// Every pair (q, rev q) with q != rev q is exchanged once, as the pair of
// doubles 2j + table[k] and 2k + table[j], j < k < m. When N is an odd power
// of two the offsets cover only half the digits, and the same pairs shifted by
// 2m doubles (the middle digit set) are exchanged too.
void bit_reverse(int n, int* table, double* a)
{
    int l = 0;
    int m = bit_reverse_offsets(n, 4, table, l);
    if (4 * m > l) {
        for (int k = 1; k < m; ++k) {
            for (int j = 0; j < k; ++j) {
                exchange(a, 2 * j + table[k], 2 * k + table[j]);
            }
        }
    } else {
        int m2 = 2 * m;
        for (int k = 1; k < m; ++k) {
            for (int j = 0; j < k; ++j) {
                int p = 2 * j + table[k];
                int q = 2 * k + table[j];
                exchange(a, p, q);
                exchange(a, p + m2, q + m2);
            }
        }
    }
}

// The offsets cover one digit fewer than in bit_reverse; the four
// combinations of the two remaining digits are handled explicitly, and every
// value is conjugated exactly once: inside an exchange, or by negating the
// imaginary part where the position maps onto itself.
void bit_reverse_conj(int n, int* table, double* a)
{
    int l = 0;
    int m = bit_reverse_offsets(n, 8, table, l);
    int m2 = 2 * m;
    if (8 * m == l) {
        for (int k = 0; k < m; ++k) {
            for (int j = 0; j < k; ++j) {
                int p = 2 * j + table[k];
                int q = 2 * k + table[j];
                conj_exchange(a, p, q);
                conj_exchange(a, p + m2, q + 2 * m2);
                conj_exchange(a, p + 2 * m2, q + m2);
                conj_exchange(a, p + 3 * m2, q + 3 * m2);
            }
            int d = 2 * k + table[k];
            negate_imag(a, d);
            conj_exchange(a, d + m2, d + 2 * m2);
            negate_imag(a, d + 3 * m2);
        }
    } else {
        negate_imag(a, 0);
        negate_imag(a, m2);
        for (int k = 1; k < m; ++k) {
            for (int j = 0; j < k; ++j) {
                int p = 2 * j + table[k];
                int q = 2 * k + table[j];
                conj_exchange(a, p, q);
                conj_exchange(a, p + m2, q + m2);
            }
            int d = 2 * k + table[k];
            negate_imag(a, d);
            negate_imag(a, d + m2);
        }
    }
}
