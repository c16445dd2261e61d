// What both transforms share: the flag acts by its sign only, and the
// twiddle table in the work areas is kept when it is large enough and rebuilt
// when it is not, with results identical to those from fresh work areas.
// One table of cases covers fft1d over every length and fft2d over the
// shapes of its own tests.
#include "fft/fft.h"
#include "fft_test_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

using namespace bubble::detail;

namespace {

// n1 == 0: fft1d of n2 doubles; otherwise fft2d of n1 rows of n2 doubles.
struct Transform {
    int n1;
    int n2;
};

std::vector<Transform> transforms()
{
    std::vector<Transform> cases;
    for (int n = 2; n <= 2048; n *= 2) {
        cases.push_back({0, n});
    }
    for (Shape s : fft2d_shapes) {
        cases.push_back({s.n1, s.n2});
    }
    return cases;
}

std::string name_of(Transform t)
{
    return t.n1 == 0 ? "1-D, n = " + std::to_string(t.n2)
                     : "2-D, " + std::to_string(t.n1) + " x " + std::to_string(t.n2);
}

int doubles_of(Transform t)
{
    return t.n1 == 0 ? t.n2 : t.n1 * t.n2;
}

// The table size each transform asks for (fft.h): n/4, or max(2 n1, n2)/4.
int table_asked(Transform t)
{
    if (t.n1 == 0) {
        return t.n2 / 4;
    }
    return (2 * t.n1 > t.n2 ? 2 * t.n1 : t.n2) / 4;
}

std::vector<double> transformed(Transform t, const std::vector<double>& x, int flag, WorkAreas& work)
{
    if (t.n1 == 0) {
        std::vector<double> a = x;
        fft1d(t.n2, flag, a.data(), work.fft_index.data(), work.fft_twiddle.data());
        return a;
    }
    RowArray array(t.n1, t.n2);
    array.assign(x);
    fft2d(t.n1, t.n2, flag, array.rows.data(), work.fft_index.data(), work.fft_twiddle.data());
    return array.values();
}

std::vector<double> transformed(Transform t, const std::vector<double>& x, int flag)
{
    WorkAreas work;
    return transformed(t, x, flag, work);
}

std::vector<double> held_table(const WorkAreas& work, int size)
{
    return std::vector<double>(work.fft_twiddle.begin(), work.fft_twiddle.begin() + size);
}

}  // namespace

// Zero counts as positive; the extremes of int select like +1 and -1.
TEST(FftFlag, ActsByItsSignOnly)
{
    for (Transform t : transforms()) {
        const std::vector<double> x = random_doubles(doubles_of(t), 7 + t.n1 + 1000 * t.n2);
        const std::vector<double> plus = transformed(t, x, positive_exponent);
        const std::vector<double> minus = transformed(t, x, negative_exponent);
        for (int flag : {0, 5, 9, INT_MAX}) {
            EXPECT_TRUE(same_bits(transformed(t, x, flag), plus)) << name_of(t) << ", flag = " << flag;
        }
        for (int flag : {-2, -3, INT_MIN}) {
            EXPECT_TRUE(same_bits(transformed(t, x, flag), minus)) << name_of(t) << ", flag = " << flag;
        }
    }
}

// A 512-double transform builds a table of 128 doubles; held, it serves every
// transform that asks for no more, in any order, without being touched.
TEST(FftTable, HeldLargerTableIsReusedUnchanged)
{
    WorkAreas work;
    std::vector<double> first = random_doubles(512, 11);
    fft1d(512, positive_exponent, first.data(), work.fft_index.data(), work.fft_twiddle.data());
    ASSERT_EQ(work.fft_index[0], 128);
    const std::vector<double> held = held_table(work, 128);
    for (Transform t : transforms()) {
        if (table_asked(t) > 128) {
            continue;
        }
        for (int flag : {positive_exponent, negative_exponent}) {
            const std::vector<double> x = random_doubles(doubles_of(t), 50 + t.n1 + 1000 * t.n2);
            EXPECT_TRUE(same_bits(transformed(t, x, flag, work), transformed(t, x, flag)))
                << name_of(t) << ", flag = " << flag;
            EXPECT_EQ(work.fft_index[0], 128) << name_of(t);
            EXPECT_TRUE(same_bits(held_table(work, 128), held)) << name_of(t);
        }
    }
}

// The rebuild test is strict: a held table of exactly the size asked for is
// kept, one of half that size is replaced. Entry 0 is never read by a
// transform, so a mark left there shows whether the table was rebuilt.
TEST(FftTable, RebuildsOnlyWhenTheHeldTableIsTooSmall)
{
    for (Transform t : transforms()) {
        const int asked = table_asked(t);
        if (asked < 4) {
            continue;
        }
        for (int flag : {positive_exponent, negative_exponent}) {
            for (int held_size : {asked, asked / 2}) {
                WorkAreas work;
                build_twiddles(asked, work.fft_index.data(), work.fft_twiddle.data());
                work.fft_index[0] = held_size;
                work.fft_twiddle[0] = 42.0;
                const std::vector<double> x = random_doubles(doubles_of(t), 17);
                const std::vector<double> y = transformed(t, x, flag, work);
                EXPECT_EQ(work.fft_twiddle[0] == 1.0, held_size < asked)
                    << name_of(t) << ", flag = " << flag << ", held " << held_size;
                EXPECT_EQ(work.fft_index[0], asked) << name_of(t);
                EXPECT_TRUE(same_bits(y, transformed(t, x, flag))) << name_of(t) << ", flag = " << flag;
            }
        }
    }
}
