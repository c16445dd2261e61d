#include "fft/fft.h"

#include "fft/fft_internal.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace bubble::detail {

namespace {

// A complex value as the bit patterns of its two doubles, moved as one
// 16-byte pair.
typedef std::uint64_t ValueBits __attribute__((vector_size(16)));

ValueBits load_value(const double* a)
{
    ValueBits v;
    std::memcpy(&v, a, sizeof v);
    return v;
}

void store_value(double* a, ValueBits v)
{
    std::memcpy(a, &v, sizeof v);
}

// Negating a double flips its sign bit and nothing else, so conj z is z with
// the sign bit of the imaginary part flipped.
constexpr ValueBits imag_sign = {0, std::uint64_t{1} << 63};

// Both values are read before either is written.
void exchange(double* a, int p, int q)
{
    ValueBits x = load_value(a + p);
    ValueBits y = load_value(a + q);
    store_value(a + p, y);
    store_value(a + q, x);
}

// (a[p], a[q]) = (conj a[q], conj a[p])
void conj_exchange(double* a, int p, int q)
{
    ValueBits x = load_value(a + p);
    ValueBits y = load_value(a + q);
    store_value(a + p, y ^ imag_sign);
    store_value(a + q, x ^ imag_sign);
}

void negate_imag(double* a, int p)
{
    a[p + 1] = -a[p + 1];
}

void leave(double*, int) {}

using Exchange = void (*)(double*, int, int);
using Fixed = void (*)(double*, int);

// The exchanges for N = 4 m^2 values: the low and the high log2(m) digits of
// an index come from j and from table[k], the two middle digits are taken
// explicitly in steps of m2 = 2m doubles (reversing them swaps the steps 1
// and 2). With p = 2j + table[k] and q = 2k + table[j] for j < k the pairs are
// (p, q), (p + m2, q + 2 m2), (p + 2 m2, q + m2), (p + 3 m2, q + 3 m2); for
// j = k, d = 2k + table[k] and d + 3 m2 map onto themselves and d + m2 pairs
// with d + 2 m2. fixed is applied to the positions that stay.
template <Exchange exchange_pair, Fixed fixed>
void exchange_in_fours(int m, const int* table, double* a)
{
    int m2 = 2 * m;
    for (int k = 0; k < m; ++k) {
        for (int j = 0; j < k; ++j) {
            int p = 2 * j + table[k];
            int q = 2 * k + table[j];
            exchange_pair(a, p, q);
            exchange_pair(a, p + m2, q + 2 * m2);
            exchange_pair(a, p + 2 * m2, q + m2);
            exchange_pair(a, p + 3 * m2, q + 3 * m2);
        }
        int d = 2 * k + table[k];
        fixed(a, d);
        exchange_pair(a, d + m2, d + 2 * m2);
        fixed(a, d + 3 * m2);
    }
}

// The exchanges for N = 2 m^2 values: as above with one middle digit, which
// reversal leaves in place, taken explicitly in a step of m2 = 2m doubles.
// The pairs are (p, q) and (p + m2, q + m2) for j < k; d = 2k + table[k] and
// d + m2 map onto themselves (for k = 0 these are 0 and m2).
template <Exchange exchange_pair, Fixed fixed>
void exchange_in_twos(int m, const int* table, double* a)
{
    int m2 = 2 * m;
    for (int k = 0; k < m; ++k) {
        for (int j = 0; j < k; ++j) {
            int p = 2 * j + table[k];
            int q = 2 * k + table[j];
            exchange_pair(a, p, q);
            exchange_pair(a, p + m2, q + m2);
        }
        int d = 2 * k + table[k];
        fixed(a, d);
        fixed(a, d + m2);
    }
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
//
// For N an even power of two the exchanges are made in groups of four, with
// the first half of the offsets and the two middle digits taken explicitly
// (the scheme of bit_reverse_conj): the same pairs, each exchanged once, with
// a quarter of the offset lookups. The first m/2 entries of the table are the
// offsets for one digit fewer, table[j] = 2 l rev(j).
void bit_reverse(int n, int* table, double* a)
{
    int l = 0;
    int m = bit_reverse_offsets(n, 4, table, l);
    if (4 * m > l) {
        exchange_in_fours<exchange, leave>(m / 2, table, a);
    } else {
        exchange_in_twos<exchange, leave>(m, table, a);
    }
}

// The offsets cover one digit fewer than in bit_reverse and the middle
// digits are handled explicitly; every value is conjugated exactly once:
// inside an exchange, or by negating the imaginary part where the position
// maps onto itself.
void bit_reverse_conj(int n, int* table, double* a)
{
    int l = 0;
    int m = bit_reverse_offsets(n, 8, table, l);
    if (8 * m == l) {
        exchange_in_fours<conj_exchange, negate_imag>(m, table, a);
    } else {
        exchange_in_twos<conj_exchange, negate_imag>(m, table, a);
    }
}

}  // namespace bubble::detail
