#include "fft/fft.h"
#include "fft_test_support.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

using namespace bubble::detail;

namespace {

std::vector<double> transformed(std::vector<double> a, int flag)
{
    WorkAreas work;
    fft1d(static_cast<int>(a.size()), flag, a.data(), work.fft_index.data(), work.fft_twiddle.data());
    return a;
}

// Relative L2 error bound for a transform of N points: each of the log2 N
// stages adds a few roundings of relative size eps/2 to every value and the
// table entries are within an ulp. Random inputs stay below 0.3 log2(N) eps;
// log2(N) eps leaves room for that, while a wrong twiddle or a misplaced block
// gives errors of order 1e-3 or more.
double error_bound(int count)
{
    int stages = log2_int(count);
    return (stages > 0 ? stages : 1) * DBL_EPSILON;
}

}  // namespace

TEST(Fft1d, MatchesTheLongDoubleSumForEveryLength)
{
    for (int count = 1; count <= 1024; count *= 2) {
        for (int flag : {positive_exponent, negative_exponent}) {
            std::vector<double> x = random_doubles(2 * count, 100 + count);
            double err = relative_l2_error(transformed(x, flag), dft_long_double(x, flag));
            EXPECT_LT(err, error_bound(count)) << "N = " << count << ", flag = " << flag;
        }
    }
}

TEST(Fft1d, ExactSmallCases)
{
    struct Case {
        const char* name;
        int flag;
        std::vector<double> input;
        std::vector<double> expected;
    };
    const double u = 0.375, v = -1.25, p = 2.5, q = 0.0625;
    const Case cases[] = {
        {"one point, plus", positive_exponent, {u, v}, {u, v}},
        {"one point, minus", negative_exponent, {u, v}, {u, v}},
        {"two points, plus", positive_exponent, {u, v, p, q}, {u + p, v + q, u - p, v - q}},
        {"two points, minus", negative_exponent, {u, v, p, q}, {u + p, v + q, u - p, v - q}},
        {"N = 4 impulse at 1, plus", positive_exponent, {0, 0, 1, 0, 0, 0, 0, 0},
         {1, 0, 0, 1, -1, 0, 0, -1}},
        {"N = 4 impulse at 1, minus", negative_exponent, {0, 0, 1, 0, 0, 0, 0, 0},
         {1, 0, 0, -1, -1, 0, 0, 1}},
        {"N = 8 impulse at 0, plus", positive_exponent, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0}},
        {"N = 8 impulse at 0, minus", negative_exponent,
         {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0}},
        {"N = 8 ones, plus", positive_exponent, {1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0},
         {8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"N = 8 ones, minus", negative_exponent, {1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0},
         {8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(transformed(c.input, c.flag), c.expected) << c.name;
    }
}

// Either order of the two signs returns N x; no normalisation on either side.
TEST(Fft1d, RoundTripMultipliesByN)
{
    for (int count = 1; count <= 1024; count *= 2) {
        std::vector<double> x = random_doubles(2 * count, 300 + count);
        for (int first : {positive_exponent, negative_exponent}) {
            std::vector<double> y = transformed(transformed(x, first), -first);
            std::vector<long double> scaled(x.begin(), x.end());
            for (long double& s : scaled) {
                s *= count;
            }
            EXPECT_LT(relative_l2_error(y, scaled), 2.0 * error_bound(count))
                << "N = " << count << ", first flag = " << first;
        }
    }
}

// The minimum room fft.h asks for is enough: nothing is written past
// 2 + sqrt(M) ints of fft_index (M = n/2, sqrt rounded down to a power of
// two), past n/4 doubles of fft_twiddle or past the n doubles of the buffer.
TEST(Fft1d, StaysWithinItsWorkAreas)
{
    const int guard = 8;
    const double mark = -123.0;
    for (int n = 2; n <= 2048; n *= 2) {
        for (int flag : {positive_exponent, negative_exponent}) {
            int index_room = 2 + (1 << (log2_int(n / 2) / 2));
            int twiddle_room = n / 4;
            std::vector<int> fft_index(index_room + guard, -999);
            std::vector<double> fft_twiddle(twiddle_room + guard, mark);
            std::vector<double> a = random_doubles(n, 3);
            a.resize(n + guard, mark);
            fft_index[0] = 0;
            fft1d(n, flag, a.data(), fft_index.data(), fft_twiddle.data());
            for (int g = 0; g < guard; ++g) {
                EXPECT_EQ(fft_index[index_room + g], -999) << "n = " << n;
                EXPECT_EQ(fft_twiddle[twiddle_room + g], mark) << "n = " << n;
                EXPECT_EQ(a[n + g], mark) << "n = " << n;
            }
        }
    }
}
