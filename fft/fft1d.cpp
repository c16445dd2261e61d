#include "fft/butterflies.h"
#include "fft/fft.h"
#include "fft/fft_internal.h"

namespace bubble::detail {

// A radix-4 stage of span l doubles works on blocks of 4 l doubles; block k
// begins at double 4 l k and holds l/2 butterflies, each combining the values
// at j, j + l, j + 2l, j + 3l with the twiddles exp(i theta), exp(2i theta),
// exp(3i theta), theta = (pi/2) rho(k). Block 0 needs no twiddle and block 1
// only g = cos(pi/4) = w[2]; the others read table entries k and k/2.

namespace {

// One iteration per block of 16 doubles: two butterflies on four consecutive
// values each, blocks 2b and 2b + 1 in the numbering above, whose W2 are
// entry b = (w[2b], w[2b + 1]) and i times it.
BUBBLE_VECTOR_CLONES void fft1d_first_stage(int n, double* a, const double* w)
{
    butterfly_plain_plus(a, a + 2, a + 4, a + 6, BlockTwiddles{});
    butterfly_eighth_plus(a + 8, a + 10, a + 12, a + 14, eighth_twiddles(w[2]));
    for (int j = 16, k = 2; j < n; j += 16, k += 2) {
        double* b = a + j;
        double wbr = w[k];
        double wbi = w[k + 1];
        butterfly_twiddled_plus(b, b + 2, b + 4, b + 6, twiddles_from(w, k, wbr, wbi));
        butterfly_twiddled_plus(b + 8, b + 10, b + 12, b + 14, twiddles_from(w, k + 1, -wbi, wbr));
    }
}

// The radix-4 stage of span l doubles, l = 8, 32, 128, ... with 4 l < n.
BUBBLE_VECTOR_CLONES void fft1d_stage(int n, int l, double* a, const double* w)
{
    int m = 4 * l;
    radix4_run<butterfly_plain_plus>(l, BlockTwiddles{}, a, a + l, a + 2 * l, a + 3 * l);
    double* b = a + m;
    radix4_run<butterfly_eighth_plus>(l, eighth_twiddles(w[2]), b, b + l, b + 2 * l, b + 3 * l);
    for (int j = 2 * m, k = 2; j < n; j += m, ++k) {
        b = a + j;
        radix4_run<butterfly_twiddled_plus>(l, block_twiddles(k, w), b, b + l, b + 2 * l, b + 3 * l);
    }
}

// The first stage and the general ones of span 8, 32, ... up to the last one;
// returns the span l of the last stage, which has no twiddles: radix-4 when
// 4 l = n, radix-2 when 2 l = n.
int twiddled_stages(int n, double* a, const double* w)
{
    int l = 2;
    if (n > 8) {
        fft1d_first_stage(n, a, w);
        l = 8;
        while (4 * l < n) {
            fft1d_stage(n, l, a, w);
            l *= 4;
        }
    }
    return l;
}

// The stage of span l without twiddles, conjugating what it writes when asked.
inline void last_stage(int n, int l, double* a, bool conjugate)
{
    if (4 * l == n) {
        if (conjugate) {
            radix4_run<butterfly_plain_conj>(l, BlockTwiddles{}, a, a + l, a + 2 * l, a + 3 * l);
        } else {
            radix4_run<butterfly_plain_plus>(l, BlockTwiddles{}, a, a + l, a + 2 * l, a + 3 * l);
        }
    } else if (conjugate) {
        radix2_run<butterfly2_conj>(l, a, a + l);
    } else {
        radix2_run<butterfly2_plain>(l, a, a + l);
    }
}

// All stages of the positive-exponent transform of n doubles whose values are
// already in bit-reversed order; the result comes out in natural order.
BUBBLE_VECTOR_CLONES void fft1d_passes_plus(int n, double* a, const double* w)
{
    last_stage(n, twiddled_stages(n, a, w), a, false);
}

// conj(DFT+(conj x)) = DFT-(x): the data arrive conjugated and the last stage
// writes the conjugate.
BUBBLE_VECTOR_CLONES void fft1d_passes_minus(int n, double* a, const double* w)
{
    last_stage(n, twiddled_stages(n, a, w), a, true);
}

}  // namespace

// X[k] = sum_j x[j] exp(s 2 pi i j k / N), s = +1 when flag >= 0; no scaling; in place.
// The two-point transform is the same for both signs; one point is its own
// transform.
void fft1d(int n, int flag, double* a, int* fft_index, double* fft_twiddle)
{
    if (n > 4 * fft_index[0]) {
        build_twiddles(n >> 2, fft_index, fft_twiddle);
    }
    if (n > 4) {
        if (flag >= 0) {
            bit_reverse(n, fft_index + 2, a);
            fft1d_passes_plus(n, a, fft_twiddle);
        } else {
            bit_reverse_conj(n, fft_index + 2, a);
            fft1d_passes_minus(n, a, fft_twiddle);
        }
    } else if (n == 4) {
        fft1d_passes_plus(n, a, fft_twiddle);
    }
}

}  // namespace bubble::detail
