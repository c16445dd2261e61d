/*
 * Checks two in-place lattice FFTs that act on a folded 9 x 9 grid, which stands for a
 * mirror-symmetric 16 x 16 lattice, separately in each of K slots. The checks are templates over
 * K, and for_both_transforms runs them once with NF and once with NB slots. Typically a seeded
 * lattice is built, a copy is transformed, and the result is compared with a direct sum, a closed
 * form, the input or a second run. The direction to_real_space carries the factor 1/256 and
 * to_momentum_space none, so the two in either order must return the input.
 */
#include "programs/transforms.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/programs/transform_test_support.h"

namespace {

using namespace transform_test;

constexpr int points = folded_extent * folded_extent;

// A 16 x 16 FFT on values of size 1, and the sums built from them.
const double lattice_tolerance = fft_tolerance(lattice_extent * lattice_extent);

// Holding the grid in a struct gives it an implicit copy constructor, which copy_of relies on, and
// lets new Lattice<K>() start it at zero.
template <int K>
struct Lattice {
    FoldedGrid<K> values;
};

template <int K>
using Transform = void (*)(FoldedGrid<K>&, int);

template <int K>
std::unique_ptr<Lattice<K>> sample_lattice(unsigned seed)
{
    std::unique_ptr<Lattice<K>> lattice(new Lattice<K>());
    const std::vector<Complex> values = sample_values(points * K, seed);
    for (int x = 0; x < folded_extent; ++x) {
        for (int y = 0; y < folded_extent; ++y) {
            for (int n = 0; n < K; ++n) {
                // The flat vector is cut into runs of K slots, one run per stored point: with K =
                // 64, point (1, 2) and slot 3 take element (9 * 1 + 2) * 64 + 3 = 707.
                lattice->values[x][y][n] = values[(folded_extent * x + y) * K + n];
            }
        }
    }
    return lattice;
}

template <int K>
std::unique_ptr<Lattice<K>> copy_of(const Lattice<K>& lattice)
{
    return std::unique_ptr<Lattice<K>>(new Lattice<K>(lattice));
}

// Takes a lattice coordinate in 0 .. 15 to its stored mirror image in 0 .. 8: 15 gives 1 and 9
// gives 7, while 0 and 8 are their own mirrors.
int fold(int a)
{
    return a <= 8 ? a : 16 - a;
}

// Slot n of the result, point (x, y) at 9x + y:
//   to_real_space:     (1/256) sum_{a, b} v[fold(a)][fold(b)][n] exp(+2 pi i (a x + b y) / 16)
//   to_momentum_space:         sum_{a, b} v[fold(a)][fold(b)][n] exp(-2 pi i (a x + b y) / 16)
template <int K>
std::vector<LongComplex> folded_lattice_sum(const FoldedGrid<K>& v, int n, int flag)
{
    // Any flag but to_real_space counts as to_momentum_space here, so this reference is meant for
    // the two valid flags only.
    const int sign = flag == to_real_space ? +1 : -1;
    const long double scale = flag == to_real_space ? 1.0L / 256.0L : 1.0L;
    LongComplex roots[16];
    for (int p = 0; p < 16; ++p) {
        roots[p] = root_of_unity(sign * p, 16);
    }
    std::vector<LongComplex> sum(points);
    for (int x = 0; x < folded_extent; ++x) {
        for (int y = 0; y < folded_extent; ++y) {
            LongComplex total;
            for (int a = 0; a < 16; ++a) {
                for (int b = 0; b < 16; ++b) {
                    // The sum visits 256 lattice points but reads 81 stored ones: a point with
                    // both indices in 1 .. 7 enters four times, one with a single index there
                    // twice, and the corners at 0 and 8 once.
                    const Complex& f = v[fold(a)][fold(b)][n];
                    // The sign sits in the table of roots, so the index stays non-negative and %
                    // gives 0 .. 15. For a = 15, x = 8, b = 3, y = 2 the sum is 126 and the root
                    // is number 14.
                    total += LongComplex(f.real(), f.imag()) * roots[(a * x + b * y) % 16];
                }
            }
            sum[folded_extent * x + y] = scale * total;
        }
    }
    return sum;
}

// Runs a check on lattice_fft_nf and on lattice_fft_nb, the one operation
// on NF and on NB slots.
void for_both_transforms(void (*check_nf)(Transform<NF>), void (*check_nb)(Transform<NB>))
{
    {
        // The trace lasts until its block closes, so the braces keep this label off failures of
        // the second transform.
        SCOPED_TRACE("lattice_fft_nf");
        check_nf(lattice_fft_nf);
    }
    {
        SCOPED_TRACE("lattice_fft_nb");
        check_nb(lattice_fft_nb);
    }
}

// Returns the points in the order 9x + y, the same as folded_lattice_sum, because the error is
// taken element by element.
template <int K>
std::vector<Complex> slot_of(const FoldedGrid<K>& v, int n)
{
    std::vector<Complex> slot(points);
    for (int x = 0; x < folded_extent; ++x) {
        for (int y = 0; y < folded_extent; ++y) {
            slot[folded_extent * x + y] = v[x][y][n];
        }
    }
    return slot;
}

template <int K>
void expect_folded_lattice_sums(Transform<K> transform)
{
    for (const int flag : {to_real_space, to_momentum_space}) {
        SCOPED_TRACE(testing::Message() << "flag " << flag);
        const std::unique_ptr<Lattice<K>> input = sample_lattice<K>(3u);
        const std::unique_ptr<Lattice<K>> lattice = copy_of(*input);
        transform(lattice->values, flag);
        for (int n = 0; n < K; ++n) {
            // The reference reads the untouched input, since the transform has overwritten the
            // copy. Measuring the error slot by slot keeps a bad slot from being diluted by good
            // ones.
            const std::vector<LongComplex> expected = folded_lattice_sum<K>(input->values, n, flag);
            // The temporary vector from slot_of lives until the whole expression ends, so its
            // data() pointer is valid during the call.
            EXPECT_LT(relative_l2_error(slot_of(lattice->values, n).data(), expected.data(), points),
                      lattice_tolerance)
                << "slot " << n;
        }
    }
}

TEST(LatticeFft, MatchesTheFoldedLatticeSumInBothDirections)
{
    for_both_transforms(expect_folded_lattice_sums<NF>, expect_folded_lattice_sums<NB>);
}

// A single stored point is placed at [x0][0], on the first axis, so the expected values in those
// cases do not depend on y.
struct ClosedFormCase {
    const char* name;
    int flag;
    int x0;         // the one stored point that is set, or -1 for all 81
    Complex value;
    Complex (*expected)(int x, int y);
};

// Must be defined before closed_form_cases, whose last entry copies its value during
// initialisation.
const Complex z(0.5, -2.0);

// For the 1 at [1][0] the lattice points 1 and 15 add exp(-2 pi i x / 16) and its conjugate,
// leaving 2 cos(2 pi x / 16): 2 at x = 0, 0 at x = 4, -2 at x = 8. The constant z sums to 256 z at
// the origin, which the factor 1/256 brings back to z.
const ClosedFormCase closed_form_cases[] = {
    {"1 at [0][0] to momentum space", to_momentum_space, 0, 1.0,
     [](int, int) { return Complex(1.0); }},
    // [1][0] stands for lattice points 1 and 15 on the first axis.
    {"1 at [1][0] to momentum space", to_momentum_space, 1, 1.0,
     [](int x, int) { return Complex(2.0 * std::cos(2.0 * pi * x / 16.0)); }},
    // [8][0] is its own mirror and enters once.
    {"1 at [8][0] to momentum space", to_momentum_space, 8, 1.0,
     [](int x, int) { return Complex(x % 2 == 0 ? 1.0 : -1.0); }},
    {"1 at [0][0] to real space", to_real_space, 0, 1.0,
     [](int, int) { return Complex(1.0 / 256.0); }},
    {"z everywhere to real space", to_real_space, -1, z,
     [](int x, int y) { return x == 0 && y == 0 ? z : Complex(0.0); }},
};

template <int K>
void expect_closed_forms(Transform<K> transform)
{
    // Every case on the first and the last slot, the others left at zero.
    for (const ClosedFormCase& c : closed_form_cases) {
        for (const int n : {0, K - 1}) {
            SCOPED_TRACE(testing::Message() << c.name << ", slot " << n);
            std::unique_ptr<Lattice<K>> lattice(new Lattice<K>());
            for (int x = 0; x < folded_extent; ++x) {
                for (int y = 0; y < folded_extent; ++y) {
                    if (c.x0 < 0 || (x == c.x0 && y == 0)) {
                        lattice->values[x][y][n] = c.value;
                    }
                }
            }
            transform(lattice->values, c.flag);
            for (int x = 0; x < folded_extent; ++x) {
                for (int y = 0; y < folded_extent; ++y) {
                    const Complex expected = c.expected(x, y);
                    // The tolerance is absolute because several expected values are 0, where a
                    // relative error would have no meaning.
                    EXPECT_NEAR(lattice->values[x][y][n].real(), expected.real(), lattice_tolerance)
                        << "[" << x << "][" << y << "]";
                    EXPECT_NEAR(lattice->values[x][y][n].imag(), expected.imag(), lattice_tolerance)
                        << "[" << x << "][" << y << "]";
                }
            }
        }
    }
}

TEST(LatticeFft, ImpulsesAndConstantsGiveTheirClosedForms)
{
    for_both_transforms(expect_closed_forms<NF>, expect_closed_forms<NB>);
}

template <int K>
void expect_round_trips(Transform<K> transform)
{
    const std::unique_ptr<Lattice<K>> input = sample_lattice<K>(9u);
    // Both orders are run because the factor 1/256 then falls once in the first transform and once
    // in the second.
    const int orders[][2] = {{to_real_space, to_momentum_space}, {to_momentum_space, to_real_space}};
    for (const auto& order : orders) {
        SCOPED_TRACE(testing::Message() << "flag " << order[0] << " then " << order[1]);
        const std::unique_ptr<Lattice<K>> lattice = copy_of(*input);
        transform(lattice->values, order[0]);
        transform(lattice->values, order[1]);
        for (int n = 0; n < K; ++n) {
            std::vector<LongComplex> expected(points);
            for (int p = 0; p < points; ++p) {
                // Division and remainder by 9 undo p = 9x + y: p = 40 is point (4, 4).
                const Complex v = input->values[p / folded_extent][p % folded_extent][n];
                expected[p] = LongComplex(v.real(), v.imag());
            }
            EXPECT_LT(relative_l2_error(slot_of(lattice->values, n).data(), expected.data(), points),
                      2.0 * lattice_tolerance)
                << "slot " << n;
        }
    }
}

TEST(LatticeFft, RoundTripsReturnEverySlot)
{
    for_both_transforms(expect_round_trips<NF>, expect_round_trips<NB>);
}

// Transforms two lattices that differ in one slot only. The other slots must agree bit for bit, so
// even a leak the size of a rounding error fails.
template <int K>
void expect_slots_apart(Transform<K> transform)
{
    const int changed_slot = K / 2;
    for (const int flag : {to_real_space, to_momentum_space}) {
        SCOPED_TRACE(testing::Message() << "flag " << flag);
        const std::unique_ptr<Lattice<K>> base = sample_lattice<K>(21u);
        const std::unique_ptr<Lattice<K>> changed = copy_of(*base);
        const std::vector<Complex> other = sample_values(points, 22u);
        for (int p = 0; p < points; ++p) {
            changed->values[p / folded_extent][p % folded_extent][changed_slot] = other[p];
        }
        transform(base->values, flag);
        transform(changed->values, flag);
        int differing = 0;
        for (int x = 0; x < folded_extent; ++x) {
            for (int y = 0; y < folded_extent; ++y) {
                for (int n = 0; n < K; ++n) {
                    const bool same = same_bits(base->values[x][y][n], changed->values[x][y][n]);
                    if (n == changed_slot) {
                        differing += same ? 0 : 1;
                    } else {
                        EXPECT_TRUE(same) << "[" << x << "][" << y << "][" << n << "]";
                    }
                }
            }
        }
        // The changed slot must differ at all 81 points; otherwise the comparison of the other
        // slots could pass with a transform that ignores its input.
        EXPECT_EQ(differing, points);
    }
}

TEST(LatticeFft, SlotsDoNotMix)
{
    for_both_transforms(expect_slots_apart<NF>, expect_slots_apart<NB>);
}

template <int K>
void expect_invalid_flags(Transform<K> transform)
{
    const std::unique_ptr<Lattice<K>> input = sample_lattice<K>(27u);
    const std::unique_ptr<Lattice<K>> to_real = copy_of(*input);
    // This call also produces the reference: the lambda transforms to_real in place while its
    // output is checked to be empty. The same goes for to_momentum below.
    EXPECT_EQ(captured_stdout([&] { transform(to_real->values, to_real_space); }), "");
    const std::unique_ptr<Lattice<K>> to_momentum = copy_of(*input);
    EXPECT_EQ(captured_stdout([&] { transform(to_momentum->values, to_momentum_space); }), "");

    // 0 and negative flags run the positive exponent of to_real_space, flags
    // above 1 the negative one of to_momentum_space; neither divides by 256.
    // Multiplying by 256 undoes the factor 1/256 exactly, both being powers
    // of two.
    struct InvalidFlag {
        int flag;
        // Held by reference, so to_real and to_momentum must outlive the cases.
        const Lattice<K>& like;
        double factor;
    };
    const InvalidFlag cases[] = {
        {0, *to_real, 256.0},
        {-3, *to_real, 256.0},
        {2, *to_momentum, 1.0},
    };
    for (const InvalidFlag& c : cases) {
        SCOPED_TRACE(testing::Message() << "flag " << c.flag);
        const std::unique_ptr<Lattice<K>> lattice = copy_of(*input);
        // The message is expected once per slot, K lines for one call, and the transform still has
        // to finish.
        EXPECT_EQ(captured_stdout([&] { transform(lattice->values, c.flag); }),
                  repeated_line("flag error\n", K));
        for (int x = 0; x < folded_extent; ++x) {
            for (int y = 0; y < folded_extent; ++y) {
                for (int n = 0; n < K; ++n) {
                    // For flag 0 the reference holds sum / 256, and times 256 it is the plain sum.
                    // Multiplying a complex value by a real scales its parts separately, so signed
                    // zeros survive for the bitwise comparison.
                    const Complex expected = c.like.values[x][y][n] * c.factor;
                    EXPECT_TRUE(same_bits(lattice->values[x][y][n], expected))
                        << "[" << x << "][" << y << "][" << n << "]: " << lattice->values[x][y][n]
                        << " instead of " << expected;
                }
            }
        }
    }
}

TEST(LatticeFft, OtherFlagsReportOncePerSlotAndSkipTheFactor)
{
    for_both_transforms(expect_invalid_flags<NF>, expect_invalid_flags<NB>);
}

}  // namespace
