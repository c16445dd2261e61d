// Radix-4 and radix-2 butterflies, shared by the one- and two-dimensional
// stages.
//
// A butterfly works on one complex value at each of y0, y1, y2, y3 (real part
// first). Radix-4 butterfly with twiddles W1, W2, W3 and exponent sign s:
//   x0 = y0 + y1, x1 = y0 - y1, x2 = y2 + y3, x3 = y2 - y3,
//   y0 <- x0 + x2, y1 <- W1 (x1 + s i x3), y2 <- W2 (x0 - x2), y3 <- W3 (x1 - s i x3),
// with x1 + i x3 = (x1r - x3i, x1i + x3r) and x1 - i x3 = (x1r + x3i, x1i - x3r).
// A product W z is (Wr zr - Wi zi, Wr zi + Wi zr); the minus butterflies
// multiply by the conjugate, (Wr zr + Wi zi, Wr zi - Wi zr).
//
// A run applies one butterfly to count/2 consecutive values at each pointer:
// a stage of span l in one buffer passes four pointers l doubles apart with
// count = l, the column passes of the two-dimensional transform four rows
// with count = n2. Runs never overlap, which the restrict qualifiers tell the
// compiler so that it can vectorise along the run; every value is still
// formed by the same scalar operations in the same order.
#pragma once

namespace bubble::detail {

// The build turns g++'s vectoriser off because, where the target has fused
// multiply-add instructions, it fuses complex multiply-add shapes despite
// -ffp-contract=off. Where the target has none (the baseline x86-64, and the
// AVX2 copies below) there is nothing it could fuse, and the butterfly runs
// are worth vectorising, so the engine turns it back on there. AVX-512 and
// FMA4 bring fused instructions of their own, with or without -mfma. This
// header comes first in the engine's sources so that the setting covers every
// function they define.
#if defined(__GNUC__) && !defined(__clang__) && !defined(__FMA__) && !defined(__FMA4__) && \
    !defined(__AVX512F__)
#pragma GCC optimize("tree-vectorize")
#endif

#define BUBBLE_RESTRICT __restrict__

// The routines that run the stages are compiled twice on x86-64, for the
// baseline processor and for AVX2, and the loader picks the one the processor
// can run: wider vectors along the same runs, the same operation on every
// value. AVX2 alone brings no fused multiply-add, and the build forbids
// contraction in any case. A build for a processor with AVX2 or more needs
// no second copy.
#if defined(__x86_64__) && defined(__ELF__) && !defined(__AVX2__)
#define BUBBLE_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define BUBBLE_VECTOR_CLONES
#endif

struct BlockTwiddles {
    double w1r, w1i, w2r, w2i, w3r, w3i;
};

// W1 = table entry k, W2 = W1^2 as given, and W3 = W1^3 from them:
// W3 = (W1r - 2 W2i W1i, 2 W2i W1r - W1i).
inline BlockTwiddles twiddles_from(const double* w, int k, double w2r, double w2i)
{
    BlockTwiddles t;
    t.w1r = w[2 * k];
    t.w1i = w[2 * k + 1];
    t.w2r = w2r;
    t.w2i = w2i;
    double s2 = 2.0 * w2i;
    t.w3r = t.w1r - s2 * t.w1i;
    t.w3i = s2 * t.w1r - t.w1i;
    return t;
}

// Block k >= 2 of a stage: W2 is table entry k/2 for even k and i times entry
// (k-1)/2 for odd k.
inline BlockTwiddles block_twiddles(int k, const double* w)
{
    return k % 2 == 0 ? twiddles_from(w, k, w[k], w[k + 1]) : twiddles_from(w, k, -w[k], w[k - 1]);
}

// Block 1: W1 = g (1 + i), W2 = i, W3 = g (-1 + i), g = cos(pi/4). Its
// butterflies read only g = w1r and form the products without multiplying by
// the parts 0 and 1.
inline BlockTwiddles eighth_twiddles(double g)
{
    return {g, g, 0.0, 1.0, -g, g};
}

struct Radix4Sums {
    double x0r, x0i, x1r, x1i, x2r, x2i, x3r, x3i;
};

inline Radix4Sums radix4_sums(const double* y0, const double* y1, const double* y2, const double* y3)
{
    return {y0[0] + y1[0], y0[1] + y1[1], y0[0] - y1[0], y0[1] - y1[1],
            y2[0] + y3[0], y2[1] + y3[1], y2[0] - y3[0], y2[1] - y3[1]};
}

// y = W z
inline void store_product(double* y, double wr, double wi, double zr, double zi)
{
    y[0] = wr * zr - wi * zi;
    y[1] = wr * zi + wi * zr;
}

// y = conj(W) z
inline void store_conj_product(double* y, double wr, double wi, double zr, double zi)
{
    y[0] = wr * zr + wi * zi;
    y[1] = wr * zi - wi * zr;
}

// Twiddles 1, 1, 1; s = +1.
inline void butterfly_plain_plus(double* y0, double* y1, double* y2, double* y3, const BlockTwiddles&)
{
    Radix4Sums x = radix4_sums(y0, y1, y2, y3);
    y0[0] = x.x0r + x.x2r;
    y0[1] = x.x0i + x.x2i;
    y2[0] = x.x0r - x.x2r;
    y2[1] = x.x0i - x.x2i;
    y1[0] = x.x1r - x.x3i;
    y1[1] = x.x1i + x.x3r;
    y3[0] = x.x1r + x.x3i;
    y3[1] = x.x1i - x.x3r;
}

// Twiddles 1, 1, 1; s = -1.
inline void butterfly_plain_minus(double* y0, double* y1, double* y2, double* y3, const BlockTwiddles&)
{
    Radix4Sums x = radix4_sums(y0, y1, y2, y3);
    y0[0] = x.x0r + x.x2r;
    y0[1] = x.x0i + x.x2i;
    y2[0] = x.x0r - x.x2r;
    y2[1] = x.x0i - x.x2i;
    y1[0] = x.x1r + x.x3i;
    y1[1] = x.x1i - x.x3r;
    y3[0] = x.x1r - x.x3i;
    y3[1] = x.x1i + x.x3r;
}

// Twiddles 1, 1, 1 and s = +1, every value written conjugated: the imaginary
// parts are negated while the first sums are formed, x0i = -y0i - y1i and
// x1i = -y0i + y1i, and the signs of x2i and x3r follow.
inline void butterfly_plain_conj(double* y0, double* y1, double* y2, double* y3, const BlockTwiddles&)
{
    Radix4Sums x = radix4_sums(y0, y1, y2, y3);
    double x0i = -y0[1] - y1[1];
    double x1i = -y0[1] + y1[1];
    y0[0] = x.x0r + x.x2r;
    y0[1] = x0i - x.x2i;
    y2[0] = x.x0r - x.x2r;
    y2[1] = x0i + x.x2i;
    y1[0] = x.x1r - x.x3i;
    y1[1] = x1i - x.x3r;
    y3[0] = x.x1r + x.x3i;
    y3[1] = x1i + x.x3r;
}

// Block 1 with s = +1: y1 = g (1 + i) (x1 + i x3) and y3 = g (-1 + i) (x1 - i x3),
// formed as g (1 + i) z = (g (zr - zi), g (zr + zi)) and
// g (-1 + i) z = (g (-zr - zi), g (zr - zi)).
inline void store_eighth_plus_odd(double* y1, double* y3, double g, const Radix4Sums& x)
{
    double zr = x.x1r - x.x3i;
    double zi = x.x1i + x.x3r;
    y1[0] = g * (zr - zi);
    y1[1] = g * (zr + zi);
    zr = x.x1r + x.x3i;
    zi = x.x1i - x.x3r;
    y3[0] = g * (-zr - zi);
    y3[1] = g * (zr - zi);
}

// Block 1 with s = +1, one-dimensional form: i (x0 - x2) is written
// (x2i - x0i, x0r - x2r).
inline void butterfly_eighth_plus(double* y0, double* y1, double* y2, double* y3,
                                  const BlockTwiddles& t)
{
    Radix4Sums x = radix4_sums(y0, y1, y2, y3);
    y0[0] = x.x0r + x.x2r;
    y0[1] = x.x0i + x.x2i;
    y2[0] = x.x2i - x.x0i;
    y2[1] = x.x0r - x.x2r;
    store_eighth_plus_odd(y1, y3, t.w1r, x);
}

// Block 1 with s = +1, two-dimensional form: z = x0 - x2 is formed and i z
// written (-zi, zr).
inline void butterfly_eighth_plus_2d(double* y0, double* y1, double* y2, double* y3,
                                     const BlockTwiddles& t)
{
    Radix4Sums x = radix4_sums(y0, y1, y2, y3);
    y0[0] = x.x0r + x.x2r;
    y0[1] = x.x0i + x.x2i;
    double zr = x.x0r - x.x2r;
    double zi = x.x0i - x.x2i;
    y2[0] = -zi;
    y2[1] = zr;
    store_eighth_plus_odd(y1, y3, t.w1r, x);
}

// Block 1 with s = -1 and the conjugate twiddles (two-dimensional form):
// -i z = (zi, -zr), g (1 - i) z = (g (zr + zi), g (zi - zr)),
// g (-1 - i) z = (g (zi - zr), g (-zr - zi)).
inline void butterfly_eighth_minus_2d(double* y0, double* y1, double* y2, double* y3,
                                      const BlockTwiddles& t)
{
    const double g = t.w1r;
    Radix4Sums x = radix4_sums(y0, y1, y2, y3);
    y0[0] = x.x0r + x.x2r;
    y0[1] = x.x0i + x.x2i;
    double zr = x.x0r - x.x2r;
    double zi = x.x0i - x.x2i;
    y2[0] = zi;
    y2[1] = -zr;
    zr = x.x1r + x.x3i;
    zi = x.x1i - x.x3r;
    y1[0] = g * (zr + zi);
    y1[1] = g * (zi - zr);
    zr = x.x1r - x.x3i;
    zi = x.x1i + x.x3r;
    y3[0] = g * (zi - zr);
    y3[1] = g * (-zr - zi);
}

// General twiddles (block k >= 2); s = +1.
inline void butterfly_twiddled_plus(double* y0, double* y1, double* y2, double* y3,
                                    const BlockTwiddles& t)
{
    Radix4Sums x = radix4_sums(y0, y1, y2, y3);
    y0[0] = x.x0r + x.x2r;
    y0[1] = x.x0i + x.x2i;
    store_product(y2, t.w2r, t.w2i, x.x0r - x.x2r, x.x0i - x.x2i);
    store_product(y1, t.w1r, t.w1i, x.x1r - x.x3i, x.x1i + x.x3r);
    store_product(y3, t.w3r, t.w3i, x.x1r + x.x3i, x.x1i - x.x3r);
}

// Conjugate general twiddles; s = -1.
inline void butterfly_twiddled_minus(double* y0, double* y1, double* y2, double* y3,
                                     const BlockTwiddles& t)
{
    Radix4Sums x = radix4_sums(y0, y1, y2, y3);
    y0[0] = x.x0r + x.x2r;
    y0[1] = x.x0i + x.x2i;
    store_conj_product(y2, t.w2r, t.w2i, x.x0r - x.x2r, x.x0i - x.x2i);
    store_conj_product(y1, t.w1r, t.w1i, x.x1r + x.x3i, x.x1i - x.x3r);
    store_conj_product(y3, t.w3r, t.w3i, x.x1r - x.x3i, x.x1i + x.x3r);
}

using Radix4Butterfly = void (*)(double*, double*, double*, double*, const BlockTwiddles&);

// The butterfly on every value of the runs of count doubles at y0 .. y3.
template <Radix4Butterfly butterfly>
inline void radix4_run(int count, const BlockTwiddles& t, double* BUBBLE_RESTRICT y0,
                       double* BUBBLE_RESTRICT y1, double* BUBBLE_RESTRICT y2,
                       double* BUBBLE_RESTRICT y3)
{
    for (int j = 0; j < count; j += 2) {
        butterfly(y0 + j, y1 + j, y2 + j, y3 + j, t);
    }
}

// Radix-2 butterfly: u = y0, v = y1 become u + v and u - v.
inline void butterfly2_plain(double* y0, double* y1)
{
    double ur = y0[0], ui = y0[1], vr = y1[0], vi = y1[1];
    y0[0] = ur + vr;
    y0[1] = ui + vi;
    y1[0] = ur - vr;
    y1[1] = ui - vi;
}

// The same, written conjugated: imaginary parts -ui - vi and -ui + vi.
inline void butterfly2_conj(double* y0, double* y1)
{
    double ur = y0[0], ui = y0[1], vr = y1[0], vi = y1[1];
    y0[0] = ur + vr;
    y0[1] = -ui - vi;
    y1[0] = ur - vr;
    y1[1] = -ui + vi;
}

using Radix2Butterfly = void (*)(double*, double*);

template <Radix2Butterfly butterfly>
inline void radix2_run(int count, double* BUBBLE_RESTRICT y0, double* BUBBLE_RESTRICT y1)
{
    for (int j = 0; j < count; j += 2) {
        butterfly(y0 + j, y1 + j);
    }
}

}  // namespace bubble::detail
