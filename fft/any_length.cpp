#include "fft/any_length.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>

// As in the power-of-two engine (fft/butterflies.h): the build turns g++'s
// vectoriser off because it fuses complex multiply-add shapes into FMA
// instructions where the target has them; where it has none (the baseline
// x86-64 and the AVX2 copies below) every vector lane performs the scalar
// operations as written, so the vectoriser is turned back on for the passes.
#if defined(__GNUC__) && !defined(__clang__) && !defined(__FMA__) && !defined(__FMA4__) && \
    !defined(__AVX512F__)
#pragma GCC optimize("tree-vectorize")
#endif

// The drivers of the passes are compiled for the baseline processor and for
// AVX2 (without FMA) on x86-64; the loader picks the one the processor runs.
#if defined(__x86_64__) && defined(__ELF__) && !defined(__AVX2__) && !defined(__clang__)
#define BUBBLE_ANY_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define BUBBLE_ANY_CLONES
#endif

// clang's vectoriser is off in the project's build, and a request to
// vectorise that it cannot honour is a warning (an error with the warnings
// as errors): its loops stay scalar, with the same bits.
#if defined(__clang__)
#define BUBBLE_ANY_INDEPENDENT
#elif defined(__GNUC__)
#define BUBBLE_ANY_INDEPENDENT _Pragma("GCC ivdep")
#else
#define BUBBLE_ANY_INDEPENDENT
#endif

#if defined(__GNUC__)
#define BUBBLE_ANY_INLINE inline __attribute__((always_inline))
#else
#define BUBBLE_ANY_INLINE inline
#endif

namespace bubble::detail {

namespace {

using Size = std::size_t;
using Pass = AnyLengthFft::Pass;
using MixedRadix = AnyLengthFft::MixedRadix;

// ---------------------------------------------------------------------------
// Complex arithmetic on interleaved doubles: value p is doubles 2p, 2p + 1.

struct Cx {
    double r;
    double i;
};

BUBBLE_ANY_INLINE Cx load(const double* a, Size p)
{
    return {a[2 * p], a[2 * p + 1]};
}

BUBBLE_ANY_INLINE void store(double* a, Size p, Cx z)
{
    a[2 * p] = z.r;
    a[2 * p + 1] = z.i;
}

BUBBLE_ANY_INLINE Cx operator+(Cx a, Cx b)
{
    return {a.r + b.r, a.i + b.i};
}

BUBBLE_ANY_INLINE Cx operator-(Cx a, Cx b)
{
    return {a.r - b.r, a.i - b.i};
}

// a w for S = +1, a conj(w) for S = -1: the tables hold the roots of the
// exponent sign +1.
template <int S>
BUBBLE_ANY_INLINE Cx twiddle(Cx a, Cx w)
{
    if (S > 0) {
        return {a.r * w.r - a.i * w.i, a.r * w.i + a.i * w.r};
    }
    return {a.r * w.r + a.i * w.i, a.i * w.r - a.r * w.i};
}

// s i a.
template <int S>
BUBBLE_ANY_INLINE Cx times_si(Cx a)
{
    if (S > 0) {
        return {-a.i, a.r};
    }
    return {a.i, -a.r};
}

BUBBLE_ANY_INLINE Cx product(Cx a, Cx b)
{
    return {a.r * b.r - a.i * b.i, a.r * b.i + a.i * b.r};
}

BUBBLE_ANY_INLINE Cx conjugate(Cx a)
{
    return {a.r, -a.i};
}

// ---------------------------------------------------------------------------
// Roots of unity from exact reduced angles.

constexpr double half_pi = 1.5707963267948966;  // pi/2 rounded to double

// exp(2 pi i a / b), b >= 1, b < 2^61: 4a mod b picks the quadrant, the
// remainder is folded into the first octant, and only that angle, at most
// pi/4, goes through std::cos and std::sin; the quadrant's factor i^q is
// exact.
Cx unit_root(std::uint64_t a, std::uint64_t b)
{
    a %= b;
    const std::uint64_t a4 = 4 * a;
    std::uint64_t q = a4 / b;
    const std::uint64_t r = a4 % b;
    const bool flip = 2 * r > b;
    const std::uint64_t rr = flip ? b - r : r;
    const double theta = half_pi * (static_cast<double>(rr) / static_cast<double>(b));
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    // angle = q pi/2 + theta, or (q + 1) pi/2 - theta when flipped.
    // flipped: (q + 1) pi/2 - theta = q pi/2 + (pi/2 - theta), exp(i (pi/2 - theta)) = s + i c.
    const Cx z = flip ? Cx{s, c} : Cx{c, s};
    switch (q % 4) {
    case 0:
        return z;
    case 1:
        return {-z.i, z.r};
    case 2:
        return {-z.r, -z.i};
    default:
        return {z.i, -z.r};
    }
}

// ---------------------------------------------------------------------------
// The passes, after FFTPACK's self-sorting scheme: pass k has radix p, l1 the
// product of the earlier radices and ido = n/(l1 p); it reads cc as
// [l1][p][ido] and writes ch as [p][l1][ido], value (i, k, j) multiplied by
// the twiddle exp(s 2 pi i j l1 i / n) (none for i = 0). Every value is a
// group of v consecutive complex values (v = 1 when Unit), the columns of a
// block; every column gets the same operations.
//
// A butterfly reads x_j at in + j in_step, writes y_j at out + j out_step and,
// when Twiddled, multiplies y_j (j >= 1) by the table value at
// w + (j - 1) w_step, for each of the vv columns.

template <int S, bool Twiddled>
BUBBLE_ANY_INLINE void butterfly2(const double* __restrict__ cc, Size in, Size in_step, double* __restrict__ ch,
                                  Size out, Size out_step, const double* __restrict__ w, Size, Size vv)
{
    Cx w1 = {1.0, 0.0};
    if (Twiddled) {
        w1 = load(w, 0);
    }
    BUBBLE_ANY_INDEPENDENT
    for (Size c = 0; c < vv; ++c) {
        const Cx x0 = load(cc, in + c);
        const Cx x1 = load(cc, in + in_step + c);
        store(ch, out + c, x0 + x1);
        store(ch, out + out_step + c, Twiddled ? twiddle<S>(x0 - x1, w1) : x0 - x1);
    }
}

template <int S, bool Twiddled>
BUBBLE_ANY_INLINE void butterfly4(const double* __restrict__ cc, Size in, Size in_step, double* __restrict__ ch,
                                  Size out, Size out_step, const double* __restrict__ w, Size w_step, Size vv)
{
    Cx w1 = {1.0, 0.0};
    Cx w2 = {1.0, 0.0};
    Cx w3 = {1.0, 0.0};
    if (Twiddled) {
        w1 = load(w, 0);
        w2 = load(w, w_step);
        w3 = load(w, 2 * w_step);
    }
    BUBBLE_ANY_INDEPENDENT
    for (Size c = 0; c < vv; ++c) {
        const Cx x0 = load(cc, in + c);
        const Cx x1 = load(cc, in + in_step + c);
        const Cx x2 = load(cc, in + 2 * in_step + c);
        const Cx x3 = load(cc, in + 3 * in_step + c);
        const Cx t2 = x0 + x2;
        const Cx t1 = x0 - x2;
        const Cx t3 = x1 + x3;
        const Cx t4 = times_si<S>(x1 - x3);
        store(ch, out + c, t2 + t3);
        if (Twiddled) {
            store(ch, out + out_step + c, twiddle<S>(t1 + t4, w1));
            store(ch, out + 2 * out_step + c, twiddle<S>(t2 - t3, w2));
            store(ch, out + 3 * out_step + c, twiddle<S>(t1 - t4, w3));
        } else {
            store(ch, out + out_step + c, t1 + t4);
            store(ch, out + 2 * out_step + c, t2 - t3);
            store(ch, out + 3 * out_step + c, t1 - t4);
        }
    }
}

// cos and sin of 2 pi m/p, m < p, rounded to double, for the radices 3, 5, 7.
constexpr double roots3[2][3] = {{1.0, -0.5, -0.5}, {0.0, 0.8660254037844386, -0.8660254037844386}};
constexpr double roots5[2][5] = {
    {1.0, 0.30901699437494745, -0.8090169943749475, -0.8090169943749475, 0.30901699437494745},
    {0.0, 0.9510565162951535, 0.5877852522924731, -0.5877852522924731, -0.9510565162951535}};
constexpr double roots7[2][7] = {{1.0, 0.6234898018587335, -0.2225209339563144, -0.9009688679024191,
                                  -0.9009688679024191, -0.2225209339563144, 0.6234898018587335},
                                 {0.0, 0.7818314824680298, 0.9749279121818236, 0.4338837391175581,
                                  -0.4338837391175581, -0.9749279121818236, -0.7818314824680298}};

// The roots of an odd prime radix: the constants above for P = 3, 5, 7, the
// plan's table of p values for P = 0 (a direct pass).
template <int P>
struct OddRoots {
    static constexpr int capacity = P > 0 ? P : max_direct_radix;
    int p;
    double cr[capacity];
    double ci[capacity];

    OddRoots(int radix, const double* table) : p(P > 0 ? P : radix)
    {
        for (int m = 0; m < p; ++m) {
            if (P == 3) {
                cr[m] = roots3[0][m];
                ci[m] = roots3[1][m];
            } else if (P == 5) {
                cr[m] = roots5[0][m];
                ci[m] = roots5[1][m];
            } else if (P == 7) {
                cr[m] = roots7[0][m];
                ci[m] = roots7[1][m];
            } else {
                cr[m] = table[2 * m];
                ci[m] = table[2 * m + 1];
            }
        }
    }
};

// Odd prime radix p. With the pairs a_j = x_j + x_{p-j}, b_j = x_j - x_{p-j},
// j = 1 .. h = (p-1)/2:
//   y_0 = x_0 + a_1 + ... + a_h,
//   y_u, y_{p-u} = (x_0 + sum_j cos(2 pi uj/p) a_j) +- s i (sum_j sin(2 pi uj/p) b_j), u = 1 .. h,
// each sum taken left to right, uj reduced mod p.
template <int S, bool Twiddled, int P>
BUBBLE_ANY_INLINE void butterfly_odd(const double* __restrict__ cc, Size in, Size in_step, double* __restrict__ ch,
                                     Size out, Size out_step, const double* __restrict__ w, Size w_step, Size vv,
                                     const OddRoots<P>& roots)
{
    constexpr int half = (OddRoots<P>::capacity - 1) / 2 + 1;
    const int p = P > 0 ? P : roots.p;
    const int h = (p - 1) / 2;
    Cx sum[half];
    Cx dif[half];
    BUBBLE_ANY_INDEPENDENT
    for (Size c = 0; c < vv; ++c) {
        const Cx x0 = load(cc, in + c);
        for (int j = 1; j <= h; ++j) {
            const Cx a = load(cc, in + Size(j) * in_step + c);
            const Cx b = load(cc, in + Size(p - j) * in_step + c);
            sum[j] = a + b;
            dif[j] = a - b;
        }
        Cx y0 = x0;
        for (int j = 1; j <= h; ++j) {
            y0 = y0 + sum[j];
        }
        store(ch, out + c, y0);
        for (int u = 1; u <= h; ++u) {
            Cx ca = x0;
            Cx sb = {0.0, 0.0};
            int m = 0;
            for (int j = 1; j <= h; ++j) {
                m += u;
                if (m >= p) {
                    m -= p;
                }
                ca.r = ca.r + roots.cr[m] * sum[j].r;
                ca.i = ca.i + roots.cr[m] * sum[j].i;
                if (j == 1) {
                    sb.r = roots.ci[m] * dif[j].r;
                    sb.i = roots.ci[m] * dif[j].i;
                } else {
                    sb.r = sb.r + roots.ci[m] * dif[j].r;
                    sb.i = sb.i + roots.ci[m] * dif[j].i;
                }
            }
            const Cx cb = times_si<S>(sb);
            Cx yu = ca + cb;
            Cx yv = ca - cb;
            if (Twiddled) {
                yu = twiddle<S>(yu, load(w, Size(u - 1) * w_step));
                yv = twiddle<S>(yv, load(w, Size(p - u - 1) * w_step));
            }
            store(ch, out + Size(u) * out_step + c, yu);
            store(ch, out + Size(p - u) * out_step + c, yv);
        }
    }
}

template <int S, bool Twiddled, int P>
struct OddButterfly {
    const OddRoots<P>& roots;
    BUBBLE_ANY_INLINE void operator()(const double* __restrict__ cc, Size in, Size in_step, double* __restrict__ ch,
                                      Size out, Size out_step, const double* __restrict__ w, Size w_step,
                                      Size vv) const
    {
        butterfly_odd<S, Twiddled, P>(cc, in, in_step, ch, out, out_step, w, w_step, vv, roots);
    }
};

template <int S, bool Twiddled>
struct Butterfly2 {
    BUBBLE_ANY_INLINE void operator()(const double* __restrict__ cc, Size in, Size in_step, double* __restrict__ ch,
                                      Size out, Size out_step, const double* __restrict__ w, Size w_step,
                                      Size vv) const
    {
        butterfly2<S, Twiddled>(cc, in, in_step, ch, out, out_step, w, w_step, vv);
    }
};

template <int S, bool Twiddled>
struct Butterfly4 {
    BUBBLE_ANY_INLINE void operator()(const double* __restrict__ cc, Size in, Size in_step, double* __restrict__ ch,
                                      Size out, Size out_step, const double* __restrict__ w, Size w_step,
                                      Size vv) const
    {
        butterfly4<S, Twiddled>(cc, in, in_step, ch, out, out_step, w, w_step, vv);
    }
};

// One pass of radix p: for every k < l1 the butterfly of i = 0 without
// twiddles, then those of i = 1 .. ido-1 with the table values of i. Value
// position q of the pass's input is complex value q in_mul (+ c) of cc, of its
// output q out_mul (+ c) of ch: v for the work area's blocks, the caller's
// stride where the first pass reads the caller's values or the last one
// writes them.
template <bool Unit, typename Plain, typename Twiddled>
BUBBLE_ANY_INLINE void pass(int p, Size ido, Size l1, const double* __restrict__ cc, Size in_mul,
                            double* __restrict__ ch, Size out_mul, const double* __restrict__ wa, Size v,
                            const Plain& plain, const Twiddled& twiddled)
{
    const Size vv = Unit ? 1 : v;
    const Size in_step = ido * in_mul;
    const Size out_step = ido * l1 * out_mul;
    const Size w_step = ido - 1;
    for (Size k = 0; k < l1; ++k) {
        const Size in = ido * Size(p) * k * in_mul;
        const Size out = ido * k * out_mul;
        plain(cc, in, in_step, ch, out, out_step, wa, w_step, vv);
        BUBBLE_ANY_INDEPENDENT
        for (Size i = 1; i < ido; ++i) {
            twiddled(cc, in + i * in_mul, in_step, ch, out + i * out_mul, out_step, wa + 2 * (i - 1), w_step, vv);
        }
    }
}

template <int S, bool Unit>
BUBBLE_ANY_INLINE void one_pass(const double* table, const Pass& ps, const double* in, Size in_mul, double* out,
                                Size out_mul, Size v)
{
    const double* wa = table + 2 * ps.twiddles;
    switch (ps.radix) {
    case 4:
        pass<Unit>(4, ps.ido, ps.l1, in, in_mul, out, out_mul, wa, v, Butterfly4<S, false>{}, Butterfly4<S, true>{});
        break;
    case 2:
        pass<Unit>(2, ps.ido, ps.l1, in, in_mul, out, out_mul, wa, v, Butterfly2<S, false>{}, Butterfly2<S, true>{});
        break;
    case 3: {
        const OddRoots<3> roots(3, nullptr);
        pass<Unit>(3, ps.ido, ps.l1, in, in_mul, out, out_mul, wa, v, OddButterfly<S, false, 3>{roots},
                   OddButterfly<S, true, 3>{roots});
        break;
    }
    case 5: {
        const OddRoots<5> roots(5, nullptr);
        pass<Unit>(5, ps.ido, ps.l1, in, in_mul, out, out_mul, wa, v, OddButterfly<S, false, 5>{roots},
                   OddButterfly<S, true, 5>{roots});
        break;
    }
    case 7: {
        const OddRoots<7> roots(7, nullptr);
        pass<Unit>(7, ps.ido, ps.l1, in, in_mul, out, out_mul, wa, v, OddButterfly<S, false, 7>{roots},
                   OddButterfly<S, true, 7>{roots});
        break;
    }
    default: {
        const OddRoots<0> roots(ps.radix, table + 2 * ps.roots);
        pass<Unit>(ps.radix, ps.ido, ps.l1, in, in_mul, out, out_mul, wa, v, OddButterfly<S, false, 0>{roots},
                   OddButterfly<S, true, 0>{roots});
        break;
    }
    }
}

// Where a run starts and ends: the values of a sequence (or of a block of v
// sequences) at positions q mul (+ c), q < n, c < v.
struct Layout {
    double* data;
    Size mul;
};

// Runs every pass of the plan: the first reads src, the others read the
// work buffers a and b (blocks of n v values, position q at q v), which they
// write by turns, and the last writes dst. With a single pass the result goes
// to a and is copied to dst. A null dst.data leaves the result in the work
// buffer the last pass writes, whose start is returned (dst's otherwise).
template <int S, bool Unit>
BUBBLE_ANY_INLINE double* run_passes(const MixedRadix& plan, Layout src, Layout dst, double* a, double* b, Size v,
                                     Size first, Size last)
{
    const double* table = plan.table.data();
    const Size count = last - first;
    const Size vv = Unit ? 1 : v;
    const Size block = vv;
    if (count == 0) {
        return src.data;
    }
    const double* in = src.data;
    Size in_mul = src.mul;
    double* next = a;
    for (Size t = first; t < last; ++t) {
        const bool final = t + 1 == last;
        double* out = final && dst.data != nullptr && count > 1 ? dst.data : next;
        const Size out_mul = out == dst.data ? dst.mul : block;
        one_pass<S, Unit>(table, plan.passes[t], in, in_mul, out, out_mul, vv);
        in = out;
        in_mul = out_mul;
        next = out == a ? b : a;
    }
    if (dst.data == nullptr || in == dst.data) {
        return const_cast<double*>(in);
    }
    // One pass: from a to dst.
    for (Size q = 0; q < plan.n; ++q) {
        for (Size c = 0; c < vv; ++c) {
            dst.data[2 * (q * dst.mul + c)] = in[2 * (q * block + c)];
            dst.data[2 * (q * dst.mul + c) + 1] = in[2 * (q * block + c) + 1];
        }
    }
    return dst.data;
}

BUBBLE_ANY_CLONES double* run_plus_unit(const MixedRadix& plan, Layout src, Layout dst, double* a, double* b,
                                        Size first, Size last)
{
    return run_passes<+1, true>(plan, src, dst, a, b, 1, first, last);
}

BUBBLE_ANY_CLONES double* run_minus_unit(const MixedRadix& plan, Layout src, Layout dst, double* a, double* b,
                                         Size first, Size last)
{
    return run_passes<-1, true>(plan, src, dst, a, b, 1, first, last);
}

BUBBLE_ANY_CLONES double* run_plus_block(const MixedRadix& plan, Layout src, Layout dst, double* a, double* b,
                                         Size v)
{
    return run_passes<+1, false>(plan, src, dst, a, b, v, 0, plan.passes.size());
}

BUBBLE_ANY_CLONES double* run_minus_block(const MixedRadix& plan, Layout src, Layout dst, double* a, double* b,
                                          Size v)
{
    return run_passes<-1, false>(plan, src, dst, a, b, v, 0, plan.passes.size());
}

// Passes first .. last-1 of a compact sequence in a, by turns through b and
// a; returns the buffer that holds the result.
double* run(const MixedRadix& plan, int sign, double* a, double* b, Size first, Size last)
{
    const Layout src = {a, 1};
    const Layout none = {nullptr, 1};
    return sign > 0 ? run_plus_unit(plan, src, none, b, a, first, last)
                    : run_minus_unit(plan, src, none, b, a, first, last);
}

double* run(const MixedRadix& plan, int sign, double* a, double* b)
{
    return run(plan, sign, a, b, 0, plan.passes.size());
}

// Bluestein's steps around the passes of its convolution (transform).
// The first pass of the forward transform with the input a_j = x_j c_j
// (conj(x_j) c_j when Conj), zero from n up to M: outputs a_j and x_j e_j.
template <bool Conj>
BUBBLE_ANY_CLONES void bluestein_first(const double* __restrict__ d, Size stride, Size n, const double* __restrict__ c,
                                       const double* __restrict__ e, double* __restrict__ a, Size h)
{
    BUBBLE_ANY_INDEPENDENT
    for (Size j = 0; j < n; ++j) {
        const Size at = 2 * j * stride;
        const Cx x = {d[at], Conj ? -d[at + 1] : d[at + 1]};
        const Cx y0 = product(x, {c[2 * j], c[2 * j + 1]});
        const Cx y1 = product(x, {e[2 * j], e[2 * j + 1]});
        a[2 * j] = y0.r;
        a[2 * j + 1] = y0.i;
        a[2 * (h + j)] = y1.r;
        a[2 * (h + j) + 1] = y1.i;
    }
    for (Size j = n; j < h; ++j) {
        a[2 * j] = 0.0;
        a[2 * j + 1] = 0.0;
        a[2 * (h + j)] = 0.0;
        a[2 * (h + j) + 1] = 0.0;
    }
}

// The last pass of the forward transform (radix 2, ido = 1, l1 = h) times the kernel.
BUBBLE_ANY_CLONES void bluestein_kernel(const double* __restrict__ x, const double* __restrict__ k,
                                        double* __restrict__ y, Size h)
{
    BUBBLE_ANY_INDEPENDENT
    for (Size q = 0; q < h; ++q) {
        const Cx x0 = {x[4 * q], x[4 * q + 1]};
        const Cx x1 = {x[4 * q + 2], x[4 * q + 3]};
        const Cx y0 = product(x0 + x1, {k[2 * q], k[2 * q + 1]});
        const Cx y1 = product(x0 - x1, {k[2 * (h + q)], k[2 * (h + q) + 1]});
        y[2 * q] = y0.r;
        y[2 * q + 1] = y0.i;
        y[2 * (h + q)] = y1.r;
        y[2 * (h + q) + 1] = y1.i;
    }
}

// The last pass of the inverse transform, its outputs below n only, times
// the chirp: X_k = c_k (z_2k + z_2k+1), conjugated when Conj.
template <bool Conj>
BUBBLE_ANY_CLONES void bluestein_last(const double* __restrict__ z, const double* __restrict__ c, Size n,
                                      double* __restrict__ d, Size stride)
{
    BUBBLE_ANY_INDEPENDENT
    for (Size k = 0; k < n; ++k) {
        const Cx sum = Cx{z[4 * k], z[4 * k + 1]} + Cx{z[4 * k + 2], z[4 * k + 3]};
        const Cx out = product(sum, {c[2 * k], c[2 * k + 1]});
        const Size at = 2 * k * stride;
        d[at] = out.r;
        d[at + 1] = Conj ? -out.i : out.i;
    }
}

// ---------------------------------------------------------------------------
// Planning: factors, costs and the choice of algorithm, without allocating.

struct Factors {
    int count = 0;
    int radix[64] = {};
    bool direct_only = true;  // every prime factor <= max_direct_radix
    bool smooth = true;       // every prime factor <= 7
};

// Radices in pass order: a 2 when the power of two is odd, the 4s, then the
// odd primes in ascending order. (A radix-8 pass measured slower here than
// two radix-4 passes over the same values.)
Factors factorize(std::uint64_t n)
{
    Factors f;
    while (n % 4 == 0) {
        f.radix[f.count++] = 4;
        n /= 4;
    }
    if (n % 2 == 0) {
        f.radix[f.count++] = 2;
        std::swap(f.radix[0], f.radix[f.count - 1]);
        n /= 2;
    }
    for (std::uint64_t p = 3; p * p <= n; p += 2) {
        while (n % p == 0) {
            f.radix[f.count++] = static_cast<int>(p);
            n /= p;
            if (p > 7) {
                f.smooth = false;
            }
            if (p > static_cast<std::uint64_t>(max_direct_radix)) {
                f.direct_only = false;
            }
        }
    }
    if (n > 1) {
        if (n > 7) {
            f.smooth = false;
        }
        if (n > static_cast<std::uint64_t>(max_direct_radix)) {
            f.direct_only = false;
        }
        f.radix[f.count++] = n > INT_MAX ? INT_MAX : static_cast<int>(n);
    }
    return f;
}

bool is_prime(std::uint64_t n)
{
    if (n < 2) {
        return false;
    }
    for (std::uint64_t p = 2; p * p <= n; ++p) {
        if (n % p == 0) {
            return false;
        }
    }
    return true;
}

// Estimated time per value of one pass of that radix, in tenths of a
// nanosecond: fitted to the measured times of 7-smooth lengths from 200 to
// 12000 (g++ 12, x86-64 with AVX2), and of the direct passes up to 127. Only
// their ratios matter: they choose among the algorithms and Bluestein's
// lengths.
double pass_cost(int radix)
{
    switch (radix) {
    case 2:
        return 6.2;
    case 4:
        return 8.5;
    case 3:
        return 8.9;
    case 5:
        return 12.7;
    case 7:
        return 13.0;
    default:
        return 3.3 * radix - 12.0;
    }
}

// A mixed-radix transform: its passes and, per value, the copies in and out.
double mixed_cost(std::uint64_t n, const Factors& f)
{
    double per_value = 4.4;
    for (int k = 0; k < f.count; ++k) {
        per_value += pass_cost(f.radix[k]);
    }
    return static_cast<double>(n) * per_value;
}

// Rader: two transforms of length n - 1, and the gathers, products and
// scatters around them.
double rader_cost(std::uint64_t n)
{
    return 2.0 * mixed_cost(n - 1, factorize(n - 1)) + 35.0 * static_cast<double>(n);
}

struct Choice {
    AnyLengthAlgorithm algorithm = AnyLengthAlgorithm::mixed_radix;
    std::uint64_t inner = 1;  // length of the mixed-radix plan
    Factors factors;          // of inner
};

// The radices of Bluestein's convolution of length M (a multiple of 4): a 2
// first, whose pass sees the upper half of the input zero, and a 2 last, of
// whose outputs the inverse transform needs only the lower half.
Factors bluestein_factors(std::uint64_t m)
{
    const Factors middle = factorize(m / 4);
    Factors f;
    f.radix[f.count++] = 2;
    for (int k = 0; k < middle.count; ++k) {
        f.radix[f.count++] = middle.radix[k];
    }
    f.radix[f.count++] = 2;
    f.direct_only = middle.direct_only;
    f.smooth = middle.smooth;
    return f;
}

// The cheapest 7-smooth length M >= lo, a multiple of 4, for Bluestein's convolution, among
// those below 2 lo; its estimated cost in cost.
std::uint64_t bluestein_length(std::uint64_t lo, double& cost)
{
    std::uint64_t best = 0;
    cost = 0.0;
    const std::uint64_t hi = 2 * (lo > 4 ? lo : 4);
    for (std::uint64_t p7 = 1; p7 <= hi; p7 *= 7) {
        for (std::uint64_t p5 = p7; p5 <= hi; p5 *= 5) {
            for (std::uint64_t p3 = p5; p3 <= hi; p3 *= 3) {
                std::uint64_t m = 4 * p3;
                while (m < lo) {
                    m *= 2;
                }
                if (m > hi) {
                    continue;
                }
                const double c = mixed_cost(m, bluestein_factors(m));
                if (best == 0 || c < cost || (c == cost && m < best)) {
                    best = m;
                    cost = c;
                }
            }
        }
    }
    return best;
}

double bluestein_cost(std::uint64_t n, std::uint64_t& m)
{
    double inner = 0.0;
    m = bluestein_length(n == 1 ? 1 : 2 * n - 1, inner);
    // Two transforms of length M, less the halves of the first and last
    // passes that the zeros and the unused outputs save, and the products
    // with the chirp and the kernel.
    return 2.0 * inner - pass_cost(2) * static_cast<double>(m) + 4.0 * static_cast<double>(m) +
           8.0 * static_cast<double>(n);
}

Choice choose(int n, AnyLengthAlgorithm requested)
{
    if (n < 1) {
        throw std::invalid_argument("AnyLengthFft: the length must be at least 1");
    }
    const std::uint64_t un = static_cast<std::uint64_t>(n);
    const Factors own = factorize(un);
    Choice choice;
    // Candidates and their costs.
    const bool mixed_ok = own.direct_only;
    const bool rader_ok = n >= 3 && is_prime(un) && factorize(un - 1).direct_only;
    if (requested == AnyLengthAlgorithm::mixed_radix && !mixed_ok) {
        throw std::invalid_argument("AnyLengthFft: a prime factor of the length is above max_direct_radix");
    }
    if (requested == AnyLengthAlgorithm::rader && !rader_ok) {
        throw std::invalid_argument("AnyLengthFft: Rader's algorithm needs a prime length n whose n - 1 has "
                                    "no prime factor above max_direct_radix");
    }
    AnyLengthAlgorithm pick = requested;
    if (requested == AnyLengthAlgorithm::automatic) {
        if (own.smooth) {
            pick = AnyLengthAlgorithm::mixed_radix;
        } else {
            std::uint64_t m = 0;
            double best = bluestein_cost(un, m);
            pick = AnyLengthAlgorithm::bluestein;
            if (rader_ok) {
                const double c = rader_cost(un);
                if (c < best) {
                    best = c;
                    pick = AnyLengthAlgorithm::rader;
                }
            }
            if (mixed_ok) {
                const double c = mixed_cost(un, own);
                if (c <= best) {
                    pick = AnyLengthAlgorithm::mixed_radix;
                }
            }
        }
    }
    choice.algorithm = pick;
    switch (pick) {
    case AnyLengthAlgorithm::rader:
        choice.inner = un - 1;
        break;
    case AnyLengthAlgorithm::bluestein: {
        std::uint64_t m = 0;
        bluestein_cost(un, m);
        choice.inner = m;
        break;
    }
    default:
        choice.inner = un;
        break;
    }
    choice.factors = pick == AnyLengthAlgorithm::bluestein ? bluestein_factors(choice.inner) : factorize(choice.inner);
    return choice;
}

// Complex values of the mixed-radix table: the twiddles of every pass and the
// roots of its direct passes.
Size mixed_table_values(std::uint64_t n, const Factors& f)
{
    Size values = 0;
    std::uint64_t l1 = 1;
    for (int k = 0; k < f.count; ++k) {
        const std::uint64_t p = static_cast<std::uint64_t>(f.radix[k]);
        const std::uint64_t ido = n / (l1 * p);
        values += static_cast<Size>((p - 1) * (ido - 1));
        if (p > 7) {  // a direct pass
            values += static_cast<Size>(p);
        }
        l1 *= p;
    }
    return values;
}

Size mixed_bytes(std::uint64_t n, const Factors& f)
{
    return 2 * sizeof(double) * mixed_table_values(n, f) + static_cast<Size>(f.count) * sizeof(Pass);
}

MixedRadix make_mixed(std::uint64_t n, const Factors& f)
{
    MixedRadix plan;
    plan.n = static_cast<Size>(n);
    plan.passes.resize(static_cast<Size>(f.count));
    plan.table.resize(2 * mixed_table_values(n, f));
    Size offset = 0;
    std::uint64_t l1 = 1;
    for (int k = 0; k < f.count; ++k) {
        const std::uint64_t p = static_cast<std::uint64_t>(f.radix[k]);
        const std::uint64_t ido = n / (l1 * p);
        Pass& pass = plan.passes[static_cast<Size>(k)];
        pass.radix = f.radix[k];
        pass.l1 = static_cast<Size>(l1);
        pass.ido = static_cast<Size>(ido);
        pass.twiddles = offset;
        for (std::uint64_t j = 1; j < p; ++j) {
            for (std::uint64_t i = 1; i < ido; ++i) {
                store(plan.table.data(), offset + static_cast<Size>((j - 1) * (ido - 1) + i - 1),
                      unit_root(j * l1 * i, n));
            }
        }
        offset += static_cast<Size>((p - 1) * (ido - 1));
        if (p > 7) {  // a direct pass
            pass.roots = offset;
            for (std::uint64_t m = 0; m < p; ++m) {
                store(plan.table.data(), offset + static_cast<Size>(m), unit_root(m, p));
            }
            offset += static_cast<Size>(p);
        }
        l1 *= p;
    }
    return plan;
}

std::uint64_t power_mod(std::uint64_t base, std::uint64_t exponent, std::uint64_t modulus)
{
    std::uint64_t result = 1 % modulus;
    base %= modulus;
    while (exponent > 0) {
        if (exponent & 1) {
            result = result * base % modulus;
        }
        base = base * base % modulus;
        exponent >>= 1;
    }
    return result;
}

// The smallest generator of the multiplicative group modulo the prime p.
std::uint64_t primitive_root(std::uint64_t p)
{
    std::uint64_t primes[64];
    int count = 0;
    std::uint64_t m = p - 1;
    for (std::uint64_t q = 2; q * q <= m; ++q) {
        if (m % q == 0) {
            primes[count++] = q;
            while (m % q == 0) {
                m /= q;
            }
        }
    }
    if (m > 1) {
        primes[count++] = m;
    }
    for (std::uint64_t g = 2;; ++g) {
        bool generator = true;
        for (int k = 0; k < count && generator; ++k) {
            generator = power_mod(g, (p - 1) / primes[k], p) != 1;
        }
        if (generator) {
            return g;
        }
    }
}

Size choice_bytes(int n, const Choice& choice)
{
    const Size inner = static_cast<Size>(choice.inner);
    Size bytes = mixed_bytes(choice.inner, choice.factors);
    if (choice.algorithm == AnyLengthAlgorithm::rader) {
        bytes += 2 * sizeof(double) * inner + 2 * sizeof(int) * inner;
    } else if (choice.algorithm == AnyLengthAlgorithm::bluestein) {
        bytes += 2 * sizeof(double) * (inner + 2 * static_cast<Size>(n));
    }
    return bytes;
}

Size choice_work(const Choice& choice)
{
    return 2 * static_cast<Size>(choice.inner);
}

}  // namespace

int next_smooth_length(int n)
{
    if (n <= 1) {
        return 1;
    }
    const std::uint64_t lo = static_cast<std::uint64_t>(n);
    std::uint64_t best = 0;
    for (std::uint64_t p7 = 1; p7 < 2 * lo; p7 *= 7) {
        for (std::uint64_t p5 = p7; p5 < 2 * lo; p5 *= 5) {
            for (std::uint64_t p3 = p5; p3 < 2 * lo; p3 *= 3) {
                std::uint64_t m = p3;
                while (m < lo) {
                    m *= 2;
                }
                if (best == 0 || m < best) {
                    best = m;
                }
            }
        }
    }
    return best > static_cast<std::uint64_t>(INT_MAX) ? 0 : static_cast<int>(best);
}

AnyLengthFft::AnyLengthFft(int n, AnyLengthAlgorithm algorithm)
{
    const Choice choice = choose(n, algorithm);
    n_ = n;
    algorithm_ = choice.algorithm;
    inner_ = make_mixed(choice.inner, choice.factors);
    const Size inner = inner_.n;
    if (algorithm_ == AnyLengthAlgorithm::bluestein) {
        // chirp c_j = exp(i pi j^2/n) = exp(2 pi i (j^2 mod 2n) / 2n), then
        // e_j = c_j conj(w_j), w_j = exp(2 pi i j/M) the first pass's twiddle.
        const Size count = static_cast<Size>(n);
        const std::uint64_t two_n = 2 * static_cast<std::uint64_t>(n);
        chirp_.resize(4 * count);
        for (Size j = 0; j < count; ++j) {
            const std::uint64_t jj = static_cast<std::uint64_t>(j);
            const Cx c = unit_root((jj * jj) % two_n, two_n);
            store(chirp_.data(), j, c);
            store(chirp_.data(), count + j, product(c, conjugate(unit_root(jj, inner))));
        }
        // The kernel b_m = conj(c_|m|) for |m| < n around the circle of the
        // convolution, transformed with the exponent sign -1 and divided by M.
        std::vector<double> b(4 * inner, 0.0);
        for (Size m = 0; m < static_cast<Size>(n); ++m) {
            const Cx c = conjugate(load(chirp_.data(), m));
            store(b.data(), m, c);
            if (m > 0) {
                store(b.data(), inner - m, c);
            }
        }
        const double* r = run(inner_, -1, b.data(), b.data() + 2 * inner);
        kernel_.resize(2 * inner);
        const double length = static_cast<double>(inner);
        for (Size m = 0; m < 2 * inner; ++m) {
            kernel_[m] = r[m] / length;
        }
    } else if (algorithm_ == AnyLengthAlgorithm::rader) {
        const std::uint64_t p = static_cast<std::uint64_t>(n);
        const std::uint64_t g = primitive_root(p);
        const std::uint64_t g_inverse = power_mod(g, p - 2, p);
        gather_.resize(inner);
        scatter_.resize(inner);
        std::vector<double> w(4 * inner, 0.0);
        std::uint64_t up = 1;
        std::uint64_t down = 1;
        for (Size r = 0; r < inner; ++r) {
            scatter_[r] = static_cast<int>(up);
            gather_[r] = static_cast<int>(down);
            // w_r = exp(2 pi i g^r / p)
            store(w.data(), r, unit_root(up, p));
            up = up * g % p;
            down = down * g_inverse % p;
        }
        const double* r = run(inner_, -1, w.data(), w.data() + 2 * inner);
        kernel_.resize(2 * inner);
        const double length = static_cast<double>(inner);
        for (Size m = 0; m < 2 * inner; ++m) {
            kernel_[m] = r[m] / length;
        }
    }
}

std::size_t AnyLengthFft::bytes() const
{
    return sizeof(double) * (inner_.table.size() + chirp_.size() + kernel_.size()) +
           sizeof(Pass) * inner_.passes.size() + sizeof(int) * (gather_.size() + scatter_.size());
}

std::size_t AnyLengthFft::work_values() const
{
    return 2 * inner_.n;
}

std::size_t AnyLengthFft::many_work_values(int count) const
{
    if (algorithm_ == AnyLengthAlgorithm::mixed_radix && count > 1) {
        return 2 * inner_.n * static_cast<Size>(count);
    }
    return work_values();
}

void AnyLengthFft::transform(std::complex<double>* data, std::ptrdiff_t stride, int flag,
                             std::complex<double>* work) const
{
    const int sign = flag >= 0 ? +1 : -1;
    const Size n = static_cast<Size>(n_);
    double* w = reinterpret_cast<double*>(work);
    if (algorithm_ == AnyLengthAlgorithm::mixed_radix) {
        if (n == 1) {
            return;
        }
        // From the caller's values through the work area back into them.
        const Layout at = {reinterpret_cast<double*>(data), static_cast<Size>(stride)};
        const Size passes = inner_.passes.size();
        if (sign > 0) {
            run_plus_unit(inner_, at, at, w, w + 2 * n, 0, passes);
        } else {
            run_minus_unit(inner_, at, at, w, w + 2 * n, 0, passes);
        }
        return;
    }
    double* d = reinterpret_cast<double*>(data);
    const Size inner = inner_.n;
    double* a = w;
    double* b = w + 2 * inner;
    const bool conj = sign < 0;  // X for s = -1 is conj(X for s = +1 of conj(x))
    if (algorithm_ == AnyLengthAlgorithm::bluestein) {
        // The passes of the plan are 2, ..., 2 (bluestein_factors). The first
        // pass of the forward transform (sign -1) sees the input
        // a_j = x_j c_j, zero from n on (n <= M/2): its outputs are a_j and
        // a_j conj(w_j) = x_j e_j.
        const double* chirp = chirp_.data();
        const Size h = inner / 2;
        const Size passes = inner_.passes.size();
        const Size step = static_cast<Size>(stride);
        if (conj) {
            bluestein_first<true>(d, step, n, chirp, chirp + 2 * n, a, h);
        } else {
            bluestein_first<false>(d, step, n, chirp, chirp + 2 * n, a, h);
        }
        double* x = run(inner_, -1, a, b, 1, passes - 1);
        // Its last pass (radix 2, ido = 1) with the kernel's product.
        double* y = x == a ? b : a;
        bluestein_kernel(x, kernel_.data(), y, h);
        // The inverse transform (sign +1) but its last pass, of which only the
        // outputs below n are formed, times the chirp.
        const double* z = run(inner_, +1, y, x, 0, passes - 1);
        if (conj) {
            bluestein_last<true>(z, chirp, n, d, step);
        } else {
            bluestein_last<false>(z, chirp, n, d, step);
        }
        return;
    }
    // Rader: X_0 = x_0 + sum of the others, X_{g^q} = x_0 + sum_r x_{g^-r} w_{q-r}.
    Cx x0 = {d[0], d[1]};
    if (conj) {
        x0 = conjugate(x0);
    }
    for (Size r = 0; r < inner; ++r) {
        const std::ptrdiff_t at = 2 * static_cast<std::ptrdiff_t>(gather_[r]) * stride;
        Cx x = {d[at], d[at + 1]};
        if (conj) {
            x = conjugate(x);
        }
        store(a, r, x);
    }
    double* r = run(inner_, -1, a, b);
    Cx total = x0 + load(r, 0);
    const double* kernel = kernel_.data();
    for (Size m = 0; m < inner; ++m) {
        store(r, m, product(load(r, m), load(kernel, m)));
    }
    const double* y = run(inner_, +1, r, r == a ? b : a);
    if (conj) {
        total = conjugate(total);
    }
    d[0] = total.r;
    d[1] = total.i;
    for (Size q = 0; q < inner; ++q) {
        Cx z = x0 + load(y, q);
        if (conj) {
            z = conjugate(z);
        }
        const std::ptrdiff_t at = 2 * static_cast<std::ptrdiff_t>(scatter_[q]) * stride;
        d[at] = z.r;
        d[at + 1] = z.i;
    }
}

void AnyLengthFft::transform_many(std::complex<double>* data, std::ptrdiff_t stride, std::ptrdiff_t distance,
                                  int count, int flag, std::complex<double>* work) const
{
    if (count < 1 || n_ == 1) {
        return;
    }
    if (algorithm_ != AnyLengthAlgorithm::mixed_radix || count == 1) {
        for (int c = 0; c < count; ++c) {
            transform(data + static_cast<std::ptrdiff_t>(c) * distance, stride, flag, work);
        }
        return;
    }
    const Size n = static_cast<Size>(n_);
    const Size v = static_cast<Size>(count);
    double* d = reinterpret_cast<double*>(data);
    double* a = reinterpret_cast<double*>(work);
    double* b = a + 2 * n * v;
    if (distance == 1) {
        // Columns side by side: the first pass reads them where they are,
        // the last one writes them back.
        const Layout at = {d, static_cast<Size>(stride)};
        if (flag >= 0) {
            run_plus_block(inner_, at, at, a, b, v);
        } else {
            run_minus_block(inner_, at, at, a, b, v);
        }
        return;
    }
    // Rows (or any other spacing): copied into the work area as [j][c], and
    // back from where the result lands.
    const std::ptrdiff_t step = 2 * distance;
    for (Size j = 0; j < n; ++j) {
        const double* x = d + 2 * static_cast<std::ptrdiff_t>(j) * stride;
        double* row = a + 2 * j * v;
        for (Size c = 0; c < v; ++c) {
            const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(c) * step;
            row[2 * c] = x[at];
            row[2 * c + 1] = x[at + 1];
        }
    }
    const Layout src = {a, v};
    const Layout none = {nullptr, v};
    const double* r = flag >= 0 ? run_plus_block(inner_, src, none, b, a, v) : run_minus_block(inner_, src, none, b, a, v);
    for (Size j = 0; j < n; ++j) {
        double* x = d + 2 * static_cast<std::ptrdiff_t>(j) * stride;
        const double* row = r + 2 * j * v;
        for (Size c = 0; c < v; ++c) {
            const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(c) * step;
            x[at] = row[2 * c];
            x[at + 1] = row[2 * c + 1];
        }
    }
}

std::size_t any_length_fft_bytes(int n)
{
    if (n < 1) {
        return 0;
    }
    return choice_bytes(n, choose(n, AnyLengthAlgorithm::automatic));
}

std::size_t any_length_fft_work_values(int n)
{
    if (n < 1) {
        return 0;
    }
    return choice_work(choose(n, AnyLengthAlgorithm::automatic));
}

std::size_t any_length_fft_many_work_values(int n, int count)
{
    if (n < 1) {
        return 0;
    }
    const Choice choice = choose(n, AnyLengthAlgorithm::automatic);
    if (choice.algorithm == AnyLengthAlgorithm::mixed_radix && count > 1) {
        return 2 * static_cast<Size>(n) * static_cast<Size>(count);
    }
    return choice_work(choice);
}

}  // namespace bubble::detail
