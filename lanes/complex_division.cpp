#include "lanes/complex_division.h"

#include <cfloat>
#include <cmath>
#include <limits>

namespace bubble::detail {

void sum_real_over_complex_scalar(int count, const double* de, const double* df,
                                  int lanes, const Complex* z, const Complex* i_eta_z, Complex* sums)
{
    for (int j = 0; j < lanes; ++j) {
        Complex sum(0.0, 0.0);
        for (int k = 0; k < count; ++k) {
            const Complex gap = z[j] - de[k];
            if (gap.real() == 0.0 && gap.imag() == 0.0) {
                continue;
            }
            sum += Complex(df[k], 0.0) / (i_eta_z[j] - de[k]);
        }
        sums[j] = sum;
    }
}

// The lanes repeat the complex division of the x86-64 runtime (__divdc3 of
// libgcc, the algorithm of GCC 12 and later), which divides a + ib by c + id
// as follows, with RBIG = DBL_MAX / 2, RMIN = DBL_MIN, RMIN2 = DBL_EPSILON,
// RMINSCAL = 1 / DBL_EPSILON and RMAX2 = RBIG * RMIN2:
//
//   |c| < |d|:  if |d| >= RBIG, halve a, b, c, d;
//               if |d| < RMIN2, or if (|a| < RMIN, |b| < RMAX2, |d| < RMAX2)
//               or (|b| < RMIN, |a| < RMAX2, |d| < RMAX2), multiply a, b, c, d
//               by RMINSCAL;
//               ratio = c / d, denom = (c * ratio) + d;
//               |ratio| > RMIN:  x = ((a * ratio) + b) / denom,
//                                y = ((b * ratio) - a) / denom;
//               otherwise        x = ((c * (a / d)) + b) / denom,
//                                y = ((c * (b / d)) - a) / denom;
//   otherwise:  the same tests on |c| in place of |d|;
//               ratio = d / c, denom = (d * ratio) + c;
//               |ratio| > RMIN:  x = ((b * ratio) + a) / denom,
//                                y = (b - (a * ratio)) / denom;
//               otherwise        x = ((d * (b / c)) + a) / denom,
//                                y = (b - (d * (a / c))) / denom;
//   then, if x and y are both NaN, zero and infinite operands are recovered.
//
// Here b = 0.  The lanes scale a, c and d by RMINSCAL, choose the branch by
// |c| < |d|, and use the first pair of formulas.  With larger = max(|c|, |d|),
// the part the runtime's branch tests, and smaller the other part, this is the
// runtime's result bit for bit where
//
//   RMIN2 <= larger < RMAX2,  |a| < RMAX2,  and  |ratio| > RMIN or smaller = 0:
//
// - the runtime does not halve (RBIG > RMAX2), and scales by RMINSCAL: the
//   second condition holds with |b| = 0 < RMIN, |a| < RMAX2, larger < RMAX2;
// - with |ratio| > RMIN it uses the first pair of formulas;
// - with smaller = +-0 the ratio is exactly +-0 and it uses the second pair,
//   whose products c * (a / d) and c * (b / d) (d * (b / c) and d * (a / c) in
//   the other branch) are zeros of the same sign as a * ratio and b * ratio
//   (a / d and a / c are finite: |a| < RMAX2 and larger >= RMIN2), so every
//   later operation sees the same operands;
// - |denom| >= RMINSCAL larger >= 1 and the numerators stay below
//   RMINSCAL |a| < 2^1023, so x and y are finite and the recovery is skipped.
//
// An infinite or NaN operand fails one of these ordered comparisons, and so
// do zero denominators and the runtime's branches for tiny and huge parts.
// The runtime divides every term outside this set.
//
// Elsewhere than x86-64 the runtime is compiled with other options (fused
// operations on some targets), so only the plain loop is known to agree with
// it there.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

namespace {

// Four lanes of doubles, and masks of four all-ones or all-zeros words.  On
// the baseline processor each is a pair of SSE2 registers, with AVX2 one
// register.
typedef double Lanes __attribute__((vector_size(32)));
typedef long long LaneMask __attribute__((vector_size(32)));
constexpr int lane_width = 4;

// The routine that runs a group of lanes is compiled for the baseline and for
// AVX2, and the loader picks the copy the processor runs.  AVX2 alone brings no
// fused multiply-add, and the build forbids contraction in any case.
#if defined(__ELF__) && !defined(__AVX2__)
#define BUBBLE_LANE_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define BUBBLE_LANE_CLONES
#endif

constexpr double rmin = DBL_MIN;
constexpr double rmin2 = DBL_EPSILON;
constexpr double rmin_scale = 1.0 / DBL_EPSILON;
constexpr double rmax2 = (DBL_MAX / 2) * DBL_EPSILON;

// Complex(a, 0) / (c + i d) on the ordinary path, lane by lane, in two
// stages: ratio_stage takes the branch and divides the ratio, quotient_stage
// forms x + i y.  The conditions of the ordinary path come out as two masks,
// all ones where they hold: larger_in_range for RMIN2 <= larger < RMAX2 and
// ratio_ordinary for |ratio| > RMIN or smaller = 0.  The third, |a| < RMAX2,
// is the callers'.  Where one fails, x and y are meaningless.  Arguments and
// results pass by reference: a vector passed by value would have another
// calling convention in the baseline copy than in the AVX2 one.
struct RatioStage {
    LaneMask c_smaller;
    LaneMask larger_in_range;
    Lanes over;   // c scaled where |c| < |d|, d scaled otherwise
    Lanes under;  // the other one
    Lanes ratio;
};

const LaneMask magnitude_bits = {0x7fffffffffffffffLL, 0x7fffffffffffffffLL,
                                 0x7fffffffffffffffLL, 0x7fffffffffffffffLL};

inline __attribute__((always_inline)) void ratio_stage(const Lanes& c, const Lanes& d,
                                                       RatioStage& stage)
{
    const Lanes scale = {rmin_scale, rmin_scale, rmin_scale, rmin_scale};
    const Lanes lowest_larger = {rmin2, rmin2, rmin2, rmin2};
    const Lanes bound = {rmax2, rmax2, rmax2, rmax2};

    const Lanes abs_c = (Lanes)((LaneMask)c & magnitude_bits);
    const Lanes abs_d = (Lanes)((LaneMask)d & magnitude_bits);
    stage.c_smaller = abs_c < abs_d;
    const Lanes larger = stage.c_smaller ? abs_d : abs_c;
    stage.larger_in_range = (larger >= lowest_larger) & (larger < bound);

    const Lanes sc = c * scale;
    const Lanes sd = d * scale;
    // ratio = c / d, denom = (c * ratio) + d where |c| < |d|; d and c
    // exchanged otherwise.
    stage.over = stage.c_smaller ? sc : sd;
    stage.under = stage.c_smaller ? sd : sc;
    stage.ratio = stage.over / stage.under;
}

inline __attribute__((always_inline)) void quotient_stage(
    const RatioStage& stage, const Lanes& a, Lanes& x, Lanes& y, LaneMask& ratio_ordinary)
{
    const Lanes zero = {0.0, 0.0, 0.0, 0.0};
    const Lanes scale = {rmin_scale, rmin_scale, rmin_scale, rmin_scale};
    const Lanes smallest_ratio = {rmin, rmin, rmin, rmin};

    const Lanes sa = a * scale;
    const Lanes sb = zero * scale;
    const Lanes denom = (stage.over * stage.ratio) + stage.under;
    const Lanes a_ratio = sa * stage.ratio;
    const Lanes b_ratio = sb * stage.ratio;
    const Lanes x_num = stage.c_smaller ? a_ratio + sb : b_ratio + sa;
    const Lanes y_num = stage.c_smaller ? b_ratio - sa : sb - a_ratio;
    x = x_num / denom;
    y = y_num / denom;

    const Lanes abs_ratio = (Lanes)((LaneMask)stage.ratio & magnitude_bits);
    ratio_ordinary = (abs_ratio > smallest_ratio) | (stage.over == zero);
}

inline __attribute__((always_inline)) bool numerator_in_range(double a)
{
    return std::fabs(a) < rmax2;
}

// The lanes of a group: frequency l of the group in lane l.  A group of fewer
// frequencies repeats its first one in the lanes left over, and their sums
// are not stored.  The gap z - de is (z_re - de, z_im); gap_re holds z_re
// where z_im == 0 and NaN elsewhere, so that gap_re - de == 0 alone tells an
// exact gap.
struct LaneGroup {
    Lanes gap_re;
    Lanes i_eta_z_re;
    Lanes i_eta_z_im;
};

// A skipped term leaves the sum as it is.
inline __attribute__((always_inline)) void add_term(
    const LaneMask& skip, const Lanes& x, const Lanes& y, Lanes& sum_re, Lanes& sum_im)
{
    sum_re = skip ? sum_re : sum_re + x;
    sum_im = skip ? sum_im : sum_im + y;
}

// Term k's quotient Complex(df, 0) / (i_eta_z - de) in every lane by the
// ordinary path, with what tells whether the path applied.
inline __attribute__((always_inline)) void term_quotients(
    const LaneGroup& group, const Lanes& de_k, double df, RatioStage& stage, Lanes& x, Lanes& y,
    LaneMask& ratio_ordinary)
{
    const Lanes df_k = {df, df, df, df};
    ratio_stage(group.i_eta_z_re - de_k, group.i_eta_z_im, stage);
    quotient_stage(stage, df_k, x, y, ratio_ordinary);
}

// Terms per block of the first pass below.
constexpr int block_terms = 16;

// The first pass over the terms [first, end): the ordinary-path quotients
// added in every lane, and true if every term was ordinary or skipped in
// every lane.  A bounded group (see sum_lane_group) needs neither the gap
// test nor the range test: it has no exact gaps, and larger is in range at
// every term.
template <bool bounded>
inline __attribute__((always_inline)) bool add_ordinary_terms(
    const LaneGroup& group, const double* de, const double* df, int first, int end,
    Lanes& sum_re, Lanes& sum_im)
{
    const Lanes zero = {0.0, 0.0, 0.0, 0.0};
    const LaneMask all = {-1, -1, -1, -1};
    LaneMask settled = all;
    for (int k = first; k < end; ++k) {
        const Lanes de_k = {de[k], de[k], de[k], de[k]};
        RatioStage stage;
        Lanes x;
        Lanes y;
        LaneMask ratio_ordinary;
        term_quotients(group, de_k, df[k], stage, x, y, ratio_ordinary);
        if (bounded) {
            settled &= ratio_ordinary;
            sum_re += x;
            sum_im += y;
        } else {
            const LaneMask skip = group.gap_re - de_k == zero;
            settled &= (stage.larger_in_range & ratio_ordinary) | skip;
            add_term(skip, x, y, sum_re, sum_im);
        }
    }
    return (settled[0] & settled[1] & settled[2] & settled[3]) != 0;
}

// The terms [first, end) one by one, the runtime's quotient at the lanes and
// terms off the ordinary path.
inline __attribute__((always_inline)) void add_terms_with_runtime(
    const LaneGroup& group, const double* de, const double* df, int first, int end,
    Lanes& sum_re, Lanes& sum_im)
{
    const Lanes zero = {0.0, 0.0, 0.0, 0.0};
    for (int k = first; k < end; ++k) {
        const Lanes de_k = {de[k], de[k], de[k], de[k]};
        RatioStage stage;
        Lanes x;
        Lanes y;
        LaneMask ratio_ordinary;
        term_quotients(group, de_k, df[k], stage, x, y, ratio_ordinary);
        const LaneMask skip = group.gap_re - de_k == zero;
        const LaneMask ordinary = stage.larger_in_range & ratio_ordinary;
        const bool a_in_range = numerator_in_range(df[k]);
        for (int l = 0; l < lane_width; ++l) {
            if (skip[l] == 0 && (ordinary[l] == 0 || !a_in_range)) {
                const Complex den(group.i_eta_z_re[l] - de[k], group.i_eta_z_im[l]);
                const Complex q = Complex(df[k], 0.0) / den;
                x[l] = q.real();
                y[l] = q.imag();
            }
        }
        add_term(skip, x, y, sum_re, sum_im);
    }
}

template <bool bounded>
inline __attribute__((always_inline)) void add_all_terms(
    const LaneGroup& group, int count, const double* de, const double* df,
    bool numerators_in_range, Lanes& sum_re, Lanes& sum_im)
{
    for (int first = 0; first < count; first += block_terms) {
        const int end = count - first < block_terms ? count : first + block_terms;
        if (numerators_in_range) {
            const Lanes block_re = sum_re;
            const Lanes block_im = sum_im;
            if (add_ordinary_terms<bounded>(group, de, df, first, end, sum_re, sum_im)) {
                continue;
            }
            sum_re = block_re;
            sum_im = block_im;
        }
        add_terms_with_runtime(group, de, df, first, end, sum_re, sum_im);
    }
}

// What sum_lane_group needs to know of all the terms of a call.
struct TermBounds {
    bool numerators_in_range;  // |df| < RMAX2 for every term
    bool de_bounded;           // |de| <= RMAX2 / 4 for every term
};

// sum_real_over_complex for one group of 1 <= lanes <= lane_width
// frequencies, each lane's sum in a register across the terms.
//
// The terms go in blocks.  A first pass adds the ordinary-path quotients of
// the whole block in every lane and only notes whether every term was
// ordinary or skipped, instead of looking for exceptions after each term,
// which moves a mask out of the vector registers every time.  If one was not,
// the sums go back to the block's
// start and the block is summed again term by term, with the runtime's
// quotient at exactly the lanes and terms off the ordinary path; nothing of
// the first pass remains.  When some numerator is out of range every block
// is summed the second way.
//
// A group is bounded when no lane has z_im == 0 (so no gap is exact) and
// every lane has RMIN2 <= |d| < RMAX2 and |i_eta_z_re| <= RMAX2 / 4 while every
// |de| <= RMAX2 / 4: then |c| <= RMAX2 / 2 and RMIN2 <= larger < RMAX2 at every
// term, and the first pass tests the ratio alone.
BUBBLE_LANE_CLONES
void sum_lane_group(int count, const double* de, const double* df, const TermBounds& bounds,
                    int lanes, const Complex* z, const Complex* i_eta_z, Complex* sums)
{
    const double nan_value = std::numeric_limits<double>::quiet_NaN();
    LaneGroup group;
    bool bounded = bounds.de_bounded;
    for (int l = 0; l < lane_width; ++l) {
        const int j = l < lanes ? l : 0;
        group.gap_re[l] = z[j].imag() == 0.0 ? z[j].real() : nan_value;
        group.i_eta_z_re[l] = i_eta_z[j].real();
        group.i_eta_z_im[l] = i_eta_z[j].imag();
        const double abs_d = std::fabs(i_eta_z[j].imag());
        bounded = bounded && !(z[j].imag() == 0.0) && abs_d >= rmin2 && abs_d < rmax2 &&
                  std::fabs(i_eta_z[j].real()) <= rmax2 / 4;
    }

    const Lanes zero = {0.0, 0.0, 0.0, 0.0};
    Lanes sum_re = zero;
    Lanes sum_im = zero;
    if (bounded) {
        add_all_terms<true>(group, count, de, df, bounds.numerators_in_range, sum_re, sum_im);
    } else {
        add_all_terms<false>(group, count, de, df, bounds.numerators_in_range, sum_re, sum_im);
    }

    for (int l = 0; l < lanes; ++l) {
        sums[l] = Complex(sum_re[l], sum_im[l]);
    }
}

}  // namespace

void sum_real_over_complex(int count, const double* de, const double* df,
                           int lanes, const Complex* z, const Complex* i_eta_z, Complex* sums)
{
    TermBounds bounds = {true, true};
    for (int k = 0; k < count; ++k) {
        bounds.numerators_in_range = bounds.numerators_in_range && numerator_in_range(df[k]);
        bounds.de_bounded = bounds.de_bounded && std::fabs(de[k]) <= rmax2 / 4;
    }
    for (int j = 0; j < lanes; j += lane_width) {
        const int group = lanes - j < lane_width ? lanes - j : lane_width;
        sum_lane_group(count, de, df, bounds, group, z + j, i_eta_z + j, sums + j);
    }
}

Complex divide_real_by_complex(double a, Complex den)
{
    const Lanes a_lanes = {a, a, a, a};
    const Lanes c = {den.real(), den.real(), den.real(), den.real()};
    const Lanes d = {den.imag(), den.imag(), den.imag(), den.imag()};
    RatioStage stage;
    ratio_stage(c, d, stage);
    Lanes x;
    Lanes y;
    LaneMask ordinary;
    quotient_stage(stage, a_lanes, x, y, ordinary);
    ordinary &= stage.larger_in_range;
    if (ordinary[0] == 0 || !numerator_in_range(a)) {
        return Complex(a, 0.0) / den;
    }
    return Complex(x[0], y[0]);
}

#else

void sum_real_over_complex(int count, const double* de, const double* df,
                           int lanes, const Complex* z, const Complex* i_eta_z, Complex* sums)
{
    sum_real_over_complex_scalar(count, de, df, lanes, z, i_eta_z, sums);
}

Complex divide_real_by_complex(double a, Complex den)
{
    return Complex(a, 0.0) / den;
}

#endif

}  // namespace bubble::detail
