#include "fft/fft.h"
#include "fft_test_support.h"
#include "scalar_reference.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

using namespace bubble::detail;

namespace {

std::vector<double> table_of(int nw)
{
    WorkAreas work(nw);
    build_twiddles(nw, work.fft_index.data(), work.fft_twiddle.data());
    EXPECT_EQ(work.fft_index[0], nw);
    return std::vector<double>(work.fft_twiddle.begin(), work.fft_twiddle.begin() + nw);
}

// Complex values at[q] = (q + 0.25, -q - 0.5): distinct, none with a zero part.
std::vector<double> numbered(int count)
{
    std::vector<double> a(2 * count);
    for (int q = 0; q < count; ++q) {
        a[2 * q] = q + 0.25;
        a[2 * q + 1] = -q - 0.5;
    }
    return a;
}

int reversed(int q, int count)
{
    int r = 0;
    for (int c = count; c > 1; c /= 2, q /= 2) {
        r = 2 * r + q % 2;
    }
    return r;
}

}  // namespace

TEST(BuildTwiddles, SizesUpToTwoRecordTheSizeOnly)
{
    for (int nw : {0, 1, 2}) {
        WorkAreas work(16);
        std::vector<double> before = work.fft_twiddle;
        build_twiddles(nw, work.fft_index.data(), work.fft_twiddle.data());
        EXPECT_EQ(work.fft_index[0], nw);
        EXPECT_TRUE(same_bits(work.fft_twiddle, before)) << "nw = " << nw;
    }
}

// The midpoint is cos(h delta) with h delta = 2 (atan(1) / 2) = atan(1) exactly.
TEST(BuildTwiddles, FourDoublesHoldOneAndTheMidpoint)
{
    std::vector<double> w = table_of(4);
    double c = std::cos(std::atan(1.0));
    EXPECT_TRUE(same_bits(w, {1.0, 0.0, c, c}));
}

// Entry p is exp(i pi k / nw) with k the bit reversal of p: for nw = 16 the
// angles in units of pi/16 are 0, 4, 2, 6, 1, 5, 3, 7.
TEST(BuildTwiddles, EightAndSixteenDoublesInBitReversedOrder)
{
    const int sixteenths[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    const long double pi = 3.141592653589793238462643383279502884L;
    std::vector<double> w16 = table_of(16);
    for (int p = 0; p < 8; ++p) {
        long double angle = pi * sixteenths[p] / 16;
        // cos and sin of a rounded angle j delta, each rounded again: within an ulp of 1.
        EXPECT_NEAR(w16[2 * p], static_cast<double>(std::cos(angle)), DBL_EPSILON) << "p = " << p;
        EXPECT_NEAR(w16[2 * p + 1], static_cast<double>(std::sin(angle)), DBL_EPSILON) << "p = " << p;
    }
    // The second eighth is the first with cosine and sine exchanged, bit for bit.
    EXPECT_EQ(w16[6], w16[5]);
    EXPECT_EQ(w16[7], w16[4]);
    EXPECT_EQ(w16[14], w16[9]);
    EXPECT_EQ(w16[15], w16[8]);
    EXPECT_EQ(w16[12], w16[11]);
    EXPECT_EQ(w16[13], w16[10]);
    std::vector<double> w8 = table_of(8);
    EXPECT_TRUE(same_bits(w8, std::vector<double>(w16.begin(), w16.begin() + 8)));
}

// The first nw doubles of any larger table are the table of nw, bit for bit,
// which is what lets a held table serve every shorter transform.
TEST(BuildTwiddles, EveryTableIsThePrefixOfTheLargerOnes)
{
    std::vector<double> largest = table_of(2048);
    for (int nw = 4; nw <= 1024; nw *= 2) {
        std::vector<double> w = table_of(nw);
        EXPECT_TRUE(same_bits(w, std::vector<double>(largest.begin(), largest.begin() + nw)))
            << "nw = " << nw;
    }
}

TEST(BuildTwiddles, AgreesBitForBitWithTheScalarReference)
{
    for (int nw = 4; nw <= 2048; nw *= 2) {
        EXPECT_TRUE(same_bits(table_of(nw), reference::twiddles(nw))) << "nw = " << nw;
    }
}

TEST(BitReverse, OffsetTablesForOneHundredTwentyEightDoubles)
{
    std::vector<double> a = numbered(64);
    std::vector<int> table(16, -1);
    bit_reverse(128, table.data(), a.data());
    EXPECT_EQ(std::vector<int>(table.begin(), table.begin() + 8),
              (std::vector<int>{0, 64, 32, 96, 16, 80, 48, 112}));
    bit_reverse_conj(128, table.data(), a.data());
    EXPECT_EQ(std::vector<int>(table.begin(), table.begin() + 4), (std::vector<int>{0, 64, 32, 96}));
}

TEST(BitReverse, SmallCases)
{
    struct Case {
        int count;
        std::vector<int> source;  // position q receives the value from source[q]
    };
    const Case cases[] = {
        {1, {0}}, {2, {0, 1}}, {4, {0, 2, 1, 3}}, {8, {0, 4, 2, 6, 1, 5, 3, 7}}};
    for (const Case& c : cases) {
        std::vector<double> a = numbered(c.count);
        std::vector<int> table(8, -1);
        bit_reverse(2 * c.count, table.data(), a.data());
        std::vector<double> original = numbered(c.count);
        for (int q = 0; q < c.count; ++q) {
            EXPECT_EQ(a[2 * q], original[2 * c.source[q]]) << "N = " << c.count << ", q = " << q;
            EXPECT_EQ(a[2 * q + 1], original[2 * c.source[q] + 1]);
        }
    }
}

// Position rev(q) ends with the value from q, conjugated by bit_reverse_conj
// exactly once: also the values that stay in place (N = 2 only conjugates;
// N = 4 conjugates all four and exchanges values 1 and 2).
TEST(BitReverse, EveryValueMovesToItsReversedPosition)
{
    struct Permutation {
        const char* name;
        void (*apply)(int, int*, double*);
        int smallest;
        double imag_sign;
    };
    const Permutation permutations[] = {{"bit_reverse", bit_reverse, 1, 1.0},
                                        {"bit_reverse_conj", bit_reverse_conj, 2, -1.0}};
    for (const Permutation& perm : permutations) {
        for (int count = perm.smallest; count <= 1024; count *= 2) {
            std::vector<double> a = numbered(count);
            std::vector<int> table(34, -1);
            perm.apply(2 * count, table.data(), a.data());
            std::vector<double> original = numbered(count);
            for (int q = 0; q < count; ++q) {
                int r = reversed(q, count);
                ASSERT_EQ(a[2 * r], original[2 * q]) << perm.name << ", N = " << count << ", q = " << q;
                ASSERT_EQ(a[2 * r + 1], perm.imag_sign * original[2 * q + 1])
                    << perm.name << ", N = " << count << ", q = " << q;
            }
        }
    }
}
