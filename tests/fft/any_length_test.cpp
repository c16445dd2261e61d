// The FFT of any length (fft/any_length.h) against a long-double DFT, for
// every length 1 .. 200 and a few large ones, by each of its algorithms;
// exact small cases, the identities of the transform, and the sameness of its
// bits across strides, column blocks, work areas and threads.
#include "fft/any_length.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/bits.h"
#include "tests/support/norms.h"

using namespace bubble::detail;

namespace {

using Complex = std::complex<double>;
using LongComplex = std::complex<long double>;

// Carries 37 significant digits, more than an 80-bit or 113-bit long double can hold, so the
// reference angles are limited by the type and not by this constant.
constexpr long double long_pi = 3.141592653589793238462643383279502884L;

// The generator is seeded afresh on each call, so equal arguments give equal values within one
// build, and a failure reported for some n can be repeated on its own.
std::vector<Complex> random_values(int n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<Complex> x(static_cast<std::size_t>(n));
    for (Complex& v : x) {
        // The real part is drawn in a statement of its own because the order in which function
        // arguments are evaluated is unspecified. With both draws inside one constructor call the
        // parts could swap between compilers.
        const double re = dist(gen);
        v = Complex(re, dist(gen));
    }
    return x;
}

// X[k] = sum_j x[j] exp(s 2 pi i j k / n) in long double, jk reduced mod n.
std::vector<LongComplex> naive_dft(const std::vector<Complex>& x, int flag)
{
    const int n = static_cast<int>(x.size());
    const long double s = flag >= 0 ? 1.0L : -1.0L;
    std::vector<LongComplex> root(static_cast<std::size_t>(n));
    // The n roots are tabulated once, so the double loop below only multiplies and adds. The sign
    // enters through the sine alone, since the cosine is even.
    for (int m = 0; m < n; ++m) {
        const long double angle = 2.0L * long_pi * m / n;
        root[m] = LongComplex(std::cos(angle), s * std::sin(angle));
    }
    std::vector<LongComplex> y(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) {
        LongComplex sum = 0.0L;
        // m holds j k mod n without ever forming the product. Both m and k are below n, so m + k
        // stays below 2n and one subtraction is enough. For n = 5 and k = 3 it runs 0, 3, 1, 4, 2.
        long long m = 0;
        for (int j = 0; j < n; ++j) {
            sum += LongComplex(x[j].real(), x[j].imag()) * root[static_cast<std::size_t>(m)];
            m += k;
            if (m >= n) {
                m -= n;
            }
        }
        y[k] = sum;
    }
    return y;
}

// The transform works in place, so x is taken by value: the caller's input survives and can serve
// again for the other sign or another plan. Each call allocates its own work area, which also lets
// several threads call this with one plan.
std::vector<Complex> transformed(const AnyLengthFft& plan, std::vector<Complex> x, int flag)
{
    std::vector<Complex> work(plan.work_values());
    plan.transform(x.data(), 1, flag, work.data());
    return x;
}

// log2(n) eps with a floor of 1 for the shortest lengths. Random inputs stay
// below 0.6 of it for every length here and every algorithm (the mixed
// radix below 0.3); a wrong twiddle, root or chirp gives errors of 1e-3 and
// more.
double unit_bound(int n)
{
    // log2(1) is 0, which would ask for an error below zero at n = 1; the floor turns that into
    // one eps. For n = 1000 the bound is about 9.97 eps, or 2.2e-15.
    const double stages = std::log2(static_cast<double>(n));
    return (stages > 1.0 ? stages : 1.0) * DBL_EPSILON;
}

// Scales every error bound in these tests. The round trip allows twice this and the identities
// four times, so a change here moves them all together.
constexpr double error_multiple = 1.0;

// Used only in failure messages. The default branch covers automatic, and also gives a value
// outside the enum a printable name.
const char* name(AnyLengthAlgorithm a)
{
    switch (a) {
    case AnyLengthAlgorithm::mixed_radix:
        return "mixed_radix";
    case AnyLengthAlgorithm::rader:
        return "rader";
    case AnyLengthAlgorithm::bluestein:
        return "bluestein";
    default:
        return "automatic";
    }
}

// Finds out by building a plan and dropping it. Only std::invalid_argument counts as a refusal;
// any other exception, such as a failed allocation, passes through and fails the test that asked.
bool serves(int n, AnyLengthAlgorithm a)
{
    try {
        AnyLengthFft plan(n, a);
        return true;
    } catch (const std::invalid_argument&) {
        return false;
    }
}

std::vector<int> tested_lengths()
{
    std::vector<int> lengths;
    for (int n = 1; n <= 200; ++n) {
        lengths.push_back(n);
    }
    // All of these lie above 200, so no length is tested twice. They mix powers of one prime (2187
    // = 3^7, 2401 = 7^4, 3125 = 5^5), primes such as 257, 1009 and 4099, and twice a prime, 2026.
    for (int n : {256, 257, 270, 509, 768, 1000, 1024, 1009, 2 * 1013, 2187, 3125, 2401, 4096, 4099}) {
        lengths.push_back(n);
    }
    return lengths;
}

}  // namespace

// Every length, both signs, by the algorithm the plan picks and by every
// other one that can serve the length.
TEST(AnyLengthFft, MatchesTheLongDoubleSumForEveryLength)
{
    for (int n : tested_lengths()) {
        // The seed depends on n but not on the algorithm, so all algorithms are measured on the
        // same input at a given length.
        const std::vector<Complex> x = random_values(n, 1000u + static_cast<unsigned>(n));
        for (AnyLengthAlgorithm a : {AnyLengthAlgorithm::automatic, AnyLengthAlgorithm::mixed_radix,
                                     AnyLengthAlgorithm::rader, AnyLengthAlgorithm::bluestein}) {
            // Above 300 only the automatic choice runs, because the reference sum costs n * n
            // steps, about 17 million for 4099. The length is checked before serves(), so no large
            // plan is built just to be skipped.
            if (a != AnyLengthAlgorithm::automatic && (n > 300 || !serves(n, a))) {
                continue;
            }
            const AnyLengthFft plan(n, a);
            for (int flag : {+1, -1}) {
                const std::vector<LongComplex> expected = naive_dft(x, flag);
                const std::vector<Complex> got = transformed(plan, x, flag);
                const double err = relative_l2_error(got.data(), expected.data(), n);
                // Both the requested and the chosen algorithm are printed, since for automatic
                // only the plan can tell which one ran.
                EXPECT_LT(err, error_multiple * unit_bound(n))
                    << "n = " << n << ", flag = " << flag << ", " << name(a) << " (plan "
                    << name(plan.algorithm()) << ")";
            }
        }
    }
}

// A transform with one sign after one with the other gives n x.
TEST(AnyLengthFft, RoundTripMultipliesByN)
{
    for (int n : tested_lengths()) {
        const AnyLengthFft plan(n);
        const std::vector<Complex> x = random_values(n, 2000u + static_cast<unsigned>(n));
        for (int first : {+1, -1}) {
            // The inner call runs first with sign first, the outer one then undoes it with the
            // opposite sign. x itself is left unchanged for the comparison.
            const std::vector<Complex> y = transformed(plan, transformed(plan, x, first), -first);
            std::vector<Complex> scaled(x.size());
            for (std::size_t j = 0; j < x.size(); ++j) {
                // Neither direction divides by n, so the expected result is n x and not x.
                scaled[j] = x[j] * static_cast<double>(n);
            }
            // Twice the single bound, because the errors of two transforms add up.
            EXPECT_LT(relative_l2_error(y.data(), scaled.data(), n), 2.0 * error_multiple * unit_bound(n))
                << "n = " << n << ", first flag " << first;
        }
    }
}

// Impulse, constant, linearity and shift at lengths of each algorithm.
TEST(AnyLengthFft, Identities)
{
    for (int n : {1, 2, 3, 7, 11, 12, 13, 17, 49, 97, 131, 178, 262, 1009, 2026}) {
        const AnyLengthFft plan(n);
        // Wider than the bound of one transform, since linearity and shift compare two computed
        // results, each with its own rounding, instead of one result with a long double reference.
        const double bound = 4.0 * error_multiple * unit_bound(n);
        for (int flag : {+1, -1}) {
            const double s = flag >= 0 ? 1.0 : -1.0;
            // impulse at m: X[k] = exp(s 2 pi i m k / n)
            const int m = n / 3;
            // For n = 1 and n = 2 the impulse sits at m = 0, so every expected value is 1.
            std::vector<Complex> impulse(static_cast<std::size_t>(n), Complex(0.0, 0.0));
            impulse[static_cast<std::size_t>(m)] = Complex(1.0, 0.0);
            const std::vector<Complex> got = transformed(plan, impulse, flag);
            double worst = 0.0;
            for (int k = 0; k < n; ++k) {
                // The product is reduced mod n in integers before it becomes an angle, which keeps
                // the angle within one turn and its rounding small. For n = 7, m = 2 and k = 5, 10
                // mod 7 gives 3/7 of a turn.
                const long double angle = 2.0L * long_pi * ((static_cast<long long>(m) * k) % n) / n;
                const Complex expected(static_cast<double>(std::cos(angle)), s * static_cast<double>(std::sin(angle)));
                worst = std::max(worst, std::abs(got[k] - expected));
            }
            EXPECT_LT(worst, bound) << "impulse, n = " << n << ", flag = " << flag;

            // constant c: X[0] = n c, the rest 0
            const Complex c(0.75, -0.5);
            const std::vector<Complex> flat = transformed(plan, std::vector<Complex>(n, c), flag);
            // An absolute error scaled by n, the size of the sum. The other outputs should be 0,
            // where a relative error would have no meaning.
            EXPECT_LT(std::abs(flat[0] - c * static_cast<double>(n)), bound * n) << "constant, n = " << n;
            for (int k = 1; k < n; ++k) {
                EXPECT_LT(std::abs(flat[k]), bound * n) << "constant, n = " << n << ", k = " << k;
            }

            // linearity: T(a x + b y) = a T(x) + b T(y)
            const std::vector<Complex> x = random_values(n, 3000u + static_cast<unsigned>(n));
            const std::vector<Complex> y = random_values(n, 4000u + static_cast<unsigned>(n));
            // Complex factors make the check stricter than real ones: a transform that conjugated
            // its input would still be linear over the reals. All four parts are exact in binary.
            const Complex a(0.5, 0.25), b(-1.5, 2.0);
            std::vector<Complex> combined(x.size());
            for (std::size_t j = 0; j < x.size(); ++j) {
                combined[j] = a * x[j] + b * y[j];
            }
            const std::vector<Complex> tx = transformed(plan, x, flag);
            const std::vector<Complex> ty = transformed(plan, y, flag);
            const std::vector<Complex> tc = transformed(plan, combined, flag);
            std::vector<Complex> sum(x.size());
            for (std::size_t j = 0; j < x.size(); ++j) {
                sum[j] = a * tx[j] + b * ty[j];
            }
            EXPECT_LT(relative_l2_error(tc.data(), sum.data(), n), bound) << "linearity, n = " << n;

            // shift: y[j] = x[(j - d) mod n] gives Y[k] = exp(s 2 pi i d k / n) X[k]
            const int d = n / 2 + 1;
            // Filled by destination, so the index never needs the remainder of a negative number.
            // For n = 7, d is 4: x[0] lands at 4 and x[3] wraps round to 0. For n = 1 and n = 2
            // the shift is a whole turn and changes nothing.
            std::vector<Complex> shifted(x.size());
            for (int j = 0; j < n; ++j) {
                shifted[static_cast<std::size_t>((j + d) % n)] = x[static_cast<std::size_t>(j)];
            }
            const std::vector<Complex> ts = transformed(plan, shifted, flag);
            std::vector<Complex> expected(x.size());
            for (int k = 0; k < n; ++k) {
                const long double angle = 2.0L * long_pi * ((static_cast<long long>(d) * k) % n) / n;
                expected[k] =
                    tx[k] * Complex(static_cast<double>(std::cos(angle)), s * static_cast<double>(std::sin(angle)));
            }
            EXPECT_LT(relative_l2_error(ts.data(), expected.data(), n), bound) << "shift, n = " << n;
        }
    }
}

// Compares with ==, without tolerance, so the zeros of the constant inputs must cancel completely;
// a zero of either sign is accepted. The parts of u + v and u - v are short binary fractions, for
// example 0.375 + 2.5 = 2.875, and add without rounding.
TEST(AnyLengthFft, ExactSmallCases)
{
    struct Case {
        const char* name;
        int flag;
        std::vector<Complex> input;
        std::vector<Complex> expected;
    };
    const Complex u(0.375, -1.25), v(2.5, 0.0625);
    const Case cases[] = {
        {"one point, plus", +1, {u}, {u}},
        {"one point, minus", -1, {u}, {u}},
        {"two points, plus", +1, {u, v}, {u + v, u - v}},
        {"two points, minus", -1, {u, v}, {u + v, u - v}},
        {"N = 4 impulse at 1, plus", +1, {0.0, 1.0, 0.0, 0.0}, {1.0, Complex(0, 1), -1.0, Complex(0, -1)}},
        {"N = 4 impulse at 1, minus", -1, {0.0, 1.0, 0.0, 0.0}, {1.0, Complex(0, -1), -1.0, Complex(0, 1)}},
        {"N = 6 impulse at 0", +1, {1.0, 0.0, 0.0, 0.0, 0.0, 0.0}, {1.0, 1.0, 1.0, 1.0, 1.0, 1.0}},
        {"N = 5 ones", -1, {1.0, 1.0, 1.0, 1.0, 1.0}, {5.0, 0.0, 0.0, 0.0, 0.0}},
        {"N = 3 ones", +1, {1.0, 1.0, 1.0}, {3.0, 0.0, 0.0}},
        {"N = 8 ones", +1, std::vector<Complex>(8, 1.0), {8.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0}},
    };
    for (const Case& c : cases) {
        const AnyLengthFft plan(static_cast<int>(c.input.size()));
        const std::vector<Complex> got = transformed(plan, c.input, c.flag);
        // Stops the test on a size mismatch, before the loop could read past the end of the
        // expected values.
        ASSERT_EQ(got.size(), c.expected.size()) << c.name;
        for (std::size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(got[k], c.expected[k]) << c.name << ", k = " << k;
        }
    }
}

// A strided sequence, a block of columns, a block of rows and work areas
// full of NaN give the bits of the contiguous transform with a clean work
// area, and leave every other value alone.
TEST(AnyLengthFft, SameBitsForEveryLayoutAndWorkArea)
{
    for (int n : {1, 2, 6, 11, 12, 17, 30, 49, 64, 97, 131, 178, 210, 262, 1009}) {
        const AnyLengthFft plan(n);
        for (int flag : {+1, -1}) {
            const int columns = 5;
            const std::ptrdiff_t stride = 7;  // at least columns
            std::vector<std::vector<Complex>> sequences;
            std::vector<std::vector<Complex>> expected;
            for (int c = 0; c < columns; ++c) {
                // c stays below 10, so the factor 10 on n keeps the seeds apart: no two sequences
                // in this test share one.
                sequences.push_back(random_values(n, 5000u + 10u * static_cast<unsigned>(n) + static_cast<unsigned>(c)));
                expected.push_back(transformed(plan, sequences.back(), flag));
            }
            // strided, one sequence at a time, into a NaN-filled work area
            std::vector<Complex> block(static_cast<std::size_t>(n) * stride, Complex(-3.0, 3.0));
            for (int j = 0; j < n; ++j) {
                for (int c = 0; c < columns; ++c) {
                    // Sequence c occupies column c, with its value j at j * 7 + c. Columns 5 and 6
                    // keep the fill (-3, 3), which no input can equal since inputs lie within -1
                    // and 1.
                    block[static_cast<std::size_t>(j * stride + c)] = sequences[c][static_cast<std::size_t>(j)];
                }
            }
            std::vector<Complex> strided = block;
            // A work value read before it is written would spread NaN into the output and break
            // the bit comparison. The area is not refilled between columns, so later ones also
            // meet the leftovers of earlier ones.
            std::vector<Complex> nan_work(plan.work_values(), Complex(std::nan(""), std::nan("")));
            for (int c = 0; c < columns; ++c) {
                plan.transform(strided.data() + c, stride, flag, nan_work.data());
            }
            std::vector<Complex> columned = block;
            std::vector<Complex> column_work(plan.many_work_values(columns), Complex(std::nan(""), std::nan("")));
            // Here the values of one sequence are stride apart and neighbouring sequences 1 apart;
            // the call for rows below swaps these roles.
            plan.transform_many(columned.data(), stride, 1, columns, flag, column_work.data());
            for (int j = 0; j < n; ++j) {
                for (int c = 0; c < stride; ++c) {
                    const std::size_t at = static_cast<std::size_t>(j * stride + c);
                    if (c < columns) {
                        const Complex& want = expected[c][static_cast<std::size_t>(j)];
                        EXPECT_TRUE(same_bits(strided[at], want)) << "strided, n = " << n << ", j = " << j;
                        EXPECT_TRUE(same_bits(columned[at], want)) << "columns, n = " << n << ", j = " << j;
                    } else {
                        EXPECT_TRUE(same_bits(strided[at], block[at])) << "strided gap touched, n = " << n;
                        EXPECT_TRUE(same_bits(columned[at], block[at])) << "column gap touched, n = " << n;
                    }
                }
            }
            // rows of n values, distance n + 3 apart, with a gap between them
            const std::ptrdiff_t distance = n + 3;
            std::vector<Complex> rows(static_cast<std::size_t>(distance) * columns, Complex(5.0, -5.0));
            for (int c = 0; c < columns; ++c) {
                for (int j = 0; j < n; ++j) {
                    rows[static_cast<std::size_t>(c * distance + j)] = sequences[c][static_cast<std::size_t>(j)];
                }
            }
            // Copied before the transform, to give the expected bits of the gaps.
            const std::vector<Complex> untouched = rows;
            std::vector<Complex> row_work(plan.many_work_values(columns), Complex(std::nan(""), std::nan("")));
            plan.transform_many(rows.data(), 1, distance, columns, flag, row_work.data());
            for (int c = 0; c < columns; ++c) {
                // Runs to distance and not to n, so the three gap values after each row are
                // checked too, including those behind the last row.
                for (int j = 0; j < distance; ++j) {
                    const std::size_t at = static_cast<std::size_t>(c * distance + j);
                    const Complex& want = j < n ? expected[c][static_cast<std::size_t>(j)] : untouched[at];
                    EXPECT_TRUE(same_bits(rows[at], want)) << "rows, n = " << n << ", c = " << c << ", j = " << j;
                }
            }
        }
    }
}

// One plan, several threads at once, each with its own work area: the bits
// of one thread alone.
TEST(AnyLengthFft, SharedPlanAcrossThreads)
{
    for (int n : {240, 263, 1009}) {
        const AnyLengthFft plan(n);
        const std::vector<Complex> x = random_values(n, 77u);
        const std::vector<Complex> expected = transformed(plan, x, +1);
        // Sized before any thread starts and never resized afterwards. Each thread writes only its
        // own element, so no lock is needed.
        std::vector<std::vector<Complex>> results(4);
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < results.size(); ++t) {
            // t is captured by value because the loop changes it while the threads run; everything
            // else is shared by reference and outlives them through the joins below.
            threads.emplace_back([&, t] {
                std::vector<Complex> y;
                // The repeats make it likely that the threads really overlap. Only the last result
                // is kept for comparison.
                for (int repeat = 0; repeat < 50; ++repeat) {
                    y = transformed(plan, x, +1);
                }
                results[t] = y;
            });
        }
        // All threads must be joined before results is read: the join makes their writes visible
        // here.
        for (std::thread& t : threads) {
            t.join();
        }
        for (const std::vector<Complex>& r : results) {
            EXPECT_TRUE(same_bits(r, expected)) << "n = " << n;
        }
    }
}

// The size functions state what the plan holds and asks for.
TEST(AnyLengthFft, SizesAreStatedBeforeTheyAreTaken)
{
    for (int n : tested_lengths()) {
        const AnyLengthFft plan(n);
        EXPECT_EQ(any_length_fft_bytes(n), plan.bytes()) << "n = " << n;
        EXPECT_EQ(any_length_fft_work_values(n), plan.work_values()) << "n = " << n;
        for (int columns : {1, 3, 16}) {
            EXPECT_EQ(any_length_fft_many_work_values(n, columns), plan.many_work_values(columns))
                << "n = " << n;
        }
    }
    // For lengths below 1 the size functions return 0, while the constructor throws for them.
    EXPECT_EQ(any_length_fft_bytes(0), 0u);
    EXPECT_EQ(any_length_fft_work_values(-3), 0u);
}

// Pins the automatic choice. Being prime does not decide it alone: 11 goes to mixed radix, 257 and
// 1009 to Rader, 4099 to Bluestein. The lengths before the two Rader primes factor into small
// primes (256 = 2^8, 1008 = 2^4 * 3^2 * 7), whereas 4098 = 2 * 3 * 683.
TEST(AnyLengthFft, AlgorithmChoice)
{
    struct Case {
        int n;
        AnyLengthAlgorithm algorithm;
    };
    const Case cases[] = {
        {1, AnyLengthAlgorithm::mixed_radix},    {2, AnyLengthAlgorithm::mixed_radix},
        {1024, AnyLengthAlgorithm::mixed_radix}, {1000, AnyLengthAlgorithm::mixed_radix},
        {2401, AnyLengthAlgorithm::mixed_radix}, {2187, AnyLengthAlgorithm::mixed_radix},
        {11, AnyLengthAlgorithm::mixed_radix},   {1009, AnyLengthAlgorithm::rader},
        {257, AnyLengthAlgorithm::rader},        {4099, AnyLengthAlgorithm::bluestein},
        {2 * 1013, AnyLengthAlgorithm::bluestein},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AnyLengthFft(c.n).algorithm(), c.algorithm) << "n = " << c.n;
    }
}

// Rader's method needs a prime length, so 12 is refused, and 2 is refused although it is prime.
// The last two lines use the same length, 262, to show that a refusal belongs to the algorithm
// asked for and not to the length.
TEST(AnyLengthFft, RefusesWhatItCannotServe)
{
    EXPECT_THROW(AnyLengthFft(0), std::invalid_argument);
    EXPECT_THROW(AnyLengthFft(-5), std::invalid_argument);
    EXPECT_THROW(AnyLengthFft(12, AnyLengthAlgorithm::rader), std::invalid_argument);
    EXPECT_THROW(AnyLengthFft(2, AnyLengthAlgorithm::rader), std::invalid_argument);
    EXPECT_THROW(AnyLengthFft(2 * 131, AnyLengthAlgorithm::mixed_radix), std::invalid_argument);
    EXPECT_NO_THROW(AnyLengthFft(2 * 131, AnyLengthAlgorithm::bluestein));
}

// Each result is the smallest number not below n whose prime factors are at most 7, so 1 and 2 map
// to themselves, 97 to 98 = 2 * 7^2 and 1025 to 1029 = 3 * 7^3. 11 moves up to 12 even though a
// plan of length 11 runs as mixed radix.
TEST(AnyLengthFft, NextSmoothLength)
{
    const int cases[][2] = {{1, 1},     {2, 2},       {11, 12},     {13, 14},     {97, 98},
                            {257, 270}, {1009, 1024}, {1025, 1029}, {4099, 4116}, {2027, 2048}};
    for (const auto& c : cases) {
        EXPECT_EQ(next_smooth_length(c[0]), c[1]) << "n = " << c[0];
    }
}
