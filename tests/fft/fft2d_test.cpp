#include "fft/fft.h"
#include "fft_test_support.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

using namespace bubble::detail;

namespace {

std::vector<double> transformed(const std::vector<double>& x, Shape s, int flag, WorkAreas& work)
{
    RowArray array(s.n1, s.n2);
    array.assign(x);
    fft2d(s.n1, s.n2, flag, array.rows.data(), work.fft_index.data(), work.fft_twiddle.data());
    return array.values();
}

std::vector<double> transformed(const std::vector<double>& x, Shape s, int flag)
{
    WorkAreas work;
    return transformed(x, s, flag, work);
}

// As in one dimension, log2(n1 N2) eps: the stages of both axes add up.
double error_bound(Shape s)
{
    int stages = log2_int(s.n1) + log2_int(s.n2 / 2);
    return (stages > 0 ? stages : 1) * DBL_EPSILON;
}

}  // namespace

TEST(Fft2d, MatchesTheLongDoubleSum)
{
    for (Shape s : fft2d_shapes) {
        if (s.n1 * s.n2 > 2048) {
            continue;
        }
        for (int flag : {positive_exponent, negative_exponent}) {
            std::vector<double> x = random_doubles(s.n1 * s.n2, s.n1 + 1000 * s.n2);
            double err = relative_l2_error(transformed(x, s, flag),
                                           dft2d_long_double(x, s.n1, s.n2, flag));
            EXPECT_LT(err, error_bound(s)) << s.n1 << " x " << s.n2 << ", flag = " << flag;
        }
    }
}

// An impulse at the origin gives ones everywhere; a constant v gives n1 N2 v
// at the origin and zeros elsewhere. Both are exact: only sums of equal
// values, differences that vanish, and twiddles multiplying zero.
TEST(Fft2d, ImpulseAndConstantAreExact)
{
    const double v_re = 0.8125, v_im = -0.3;
    for (Shape s : fft2d_shapes) {
        for (int flag : {positive_exponent, negative_exponent}) {
            int size = s.n1 * s.n2;
            std::vector<double> impulse(size, 0.0), ones(size, 0.0), constant(size), peak(size, 0.0);
            impulse[0] = 1.0;
            for (int j = 0; j < size; j += 2) {
                ones[j] = 1.0;
                constant[j] = v_re;
                constant[j + 1] = v_im;
            }
            double points = s.n1 * (s.n2 / 2);
            peak[0] = points * v_re;
            peak[1] = points * v_im;
            EXPECT_EQ(transformed(impulse, s, flag), ones) << s.n1 << " x " << s.n2;
            EXPECT_EQ(transformed(constant, s, flag), peak) << s.n1 << " x " << s.n2;
        }
    }
}

// x = 1 at (j1, j2) = (0, 1): X[k1][k2] = exp(s 2 pi i k2 / N2) on every row.
TEST(Fft2d, ImpulseOnTheRowAxisGivesOneRootPerColumn)
{
    const long double two_pi = 6.283185307179586476925286766559005768L;
    for (Shape s : fft2d_shapes) {
        int count2 = s.n2 / 2;
        if (count2 < 2) {
            continue;
        }
        for (int flag : {positive_exponent, negative_exponent}) {
            std::vector<double> x(s.n1 * s.n2, 0.0);
            x[2] = 1.0;
            std::vector<double> y = transformed(x, s, flag);
            for (int k1 = 0; k1 < s.n1; ++k1) {
                for (int k2 = 0; k2 < count2; ++k2) {
                    long double angle = flag * two_pi * k2 / count2;
                    // A product of at most log2 N2 rounded twiddles.
                    EXPECT_NEAR(y[k1 * s.n2 + 2 * k2], static_cast<double>(std::cos(angle)),
                                error_bound(s))
                        << s.n1 << " x " << s.n2 << " at " << k1 << ", " << k2;
                    EXPECT_NEAR(y[k1 * s.n2 + 2 * k2 + 1], static_cast<double>(std::sin(angle)),
                                error_bound(s))
                        << s.n1 << " x " << s.n2 << " at " << k1 << ", " << k2;
                }
            }
        }
    }
}

TEST(Fft2d, RoundTripMultipliesByTheNumberOfPoints)
{
    for (Shape s : fft2d_shapes) {
        std::vector<double> x = random_doubles(s.n1 * s.n2, 77);
        std::vector<long double> scaled(x.begin(), x.end());
        for (long double& v : scaled) {
            v *= s.n1 * (s.n2 / 2);
        }
        for (int first : {positive_exponent, negative_exponent}) {
            std::vector<double> y = transformed(transformed(x, s, first), s, -first);
            EXPECT_LT(relative_l2_error(y, scaled), 2.0 * error_bound(s))
                << s.n1 << " x " << s.n2 << ", first flag = " << first;
        }
    }
}

// The room fft.h asks for: 2 + 2^floor(log2(M)/2) ints and M/2 doubles, M = max(n1, N2);
// the rows are reached through their pointers only, the pointer table is left
// as it was and the gaps between rows are not written.
TEST(Fft2d, StaysWithinItsWorkAreasAndRows)
{
    const int guard = 8;
    const double mark = -123.0;
    for (Shape s : fft2d_shapes) {
        for (int flag : {positive_exponent, negative_exponent}) {
            int longest = s.n1 > s.n2 / 2 ? s.n1 : s.n2 / 2;
            int index_room = 2 + (1 << (log2_int(longest) / 2));
            int twiddle_room = longest / 2;
            std::vector<int> fft_index(index_room + guard, -999);
            std::vector<double> fft_twiddle(twiddle_room + guard, mark);
            fft_index[0] = 0;
            RowArray array(s.n1, s.n2);
            for (double& d : array.data) {
                d = mark;
            }
            array.assign(random_doubles(s.n1 * s.n2, 4));
            const std::vector<double*> rows = array.rows;
            fft2d(s.n1, s.n2, flag, array.rows.data(), fft_index.data(), fft_twiddle.data());
            EXPECT_EQ(array.rows, rows);
            for (int g = 0; g < guard; ++g) {
                EXPECT_EQ(fft_index[index_room + g], -999) << s.n1 << " x " << s.n2;
                EXPECT_EQ(fft_twiddle[twiddle_room + g], mark) << s.n1 << " x " << s.n2;
            }
            for (int r = 0; r < s.n1; ++r) {
                for (int g = s.n2; g < s.n2 + 6; ++g) {
                    EXPECT_EQ(array.rows[r][g], mark) << s.n1 << " x " << s.n2 << ", row " << r;
                }
            }
        }
    }
}
