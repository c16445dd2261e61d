/*
 * Checks in-place FFT routines, three one-dimensional variants and a 16 x 16 lattice one, against
 * a directly evaluated Fourier sum and against properties that follow from that sum. A table of
 * adapters gives the routines a common signature; the tests loop over it, or call the routines
 * directly where the scaling or a pair of directions matters. The transforms overwrite their
 * argument, so a reference that depends on the input is built before the run or from a separate
 * copy. Comparisons use a rounding tolerance against mathematical values and exact bits where two
 * runs must do the same arithmetic.
 */
#include "programs/transforms.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/programs/transform_test_support.h"

namespace {

using namespace transform_test;

constexpr int lattice_values = lattice_extent * lattice_extent;

// The table's function pointer has room for the values and the flag alone, so the third argument
// of fft_complex_4nf is fixed in two wrappers.
void fft_complex_4nf_unscaled(Complex* values, int flag)
{
    fft_complex_4nf(values, flag, unscaled);
}

void fft_complex_4nf_normalised(Complex* values, int flag)
{
    fft_complex_4nf(values, flag, scale_by_inverse_length);
}

// The adapters behind one signature, with the factor F they apply; the
// lattice one transforms 16 x 16 values row by row along both axes.
struct Adapter {
    const char* name;
    // The number of values that run reads and overwrites: 256 for the lattice, not its extent of
    // 16 per axis.
    int length;
    bool lattice;
    double factor;
    void (*run)(Complex* values, int flag);
};

// A factor here must match what the routine really applies, since the defining sum and the impulse
// test scale their expected values by it. It is written 1.0 / (4 * NF) because an integer quotient
// would be 0.
const Adapter adapters[] = {
    {"fft_complex_4nf unscaled", 4 * NF, false, 1.0, fft_complex_4nf_unscaled},
    {"fft_complex_4nf normalised", 4 * NF, false, 1.0 / (4 * NF), fft_complex_4nf_normalised},
    {"fft_complex_nf", NF, false, 1.0, fft_complex_nf},
    {"fft_lattice_16x16", lattice_values, true, 1.0, fft_lattice_16x16},
};

// The indices k compared with the defining sum: checked_outputs(N) on one
// axis, every k of the 16 x 16 lattice.
std::vector<int> compared_outputs(const Adapter& adapter)
{
    if (!adapter.lattice) {
        return checked_outputs(adapter.length);
    }
    std::vector<int> all(static_cast<std::size_t>(adapter.length));
    for (int k = 0; k < adapter.length; ++k) {
        all[static_cast<std::size_t>(k)] = k;
    }
    return all;
}

// X[k] = F sum_j x[j] exp(s 2 pi i j k / N), in one or two dimensions, at the
// indices of compared_outputs, in that order.
std::vector<LongComplex> defining_sum(const Adapter& adapter, const std::vector<Complex>& x, int s,
                                      const std::vector<int>& outputs)
{
    std::vector<LongComplex> sum(outputs.size());
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const int k = outputs[i];
        if (!adapter.lattice) {
            const int n = adapter.length;
            for (int j = 0; j < n; ++j) {
                // The cast applies to s first, so the whole product s * j * k is formed as long
                // long. With N values j * k can reach (N - 1)^2, which no longer fits a 32-bit int
                // once N passes 46341.
                sum[i] += LongComplex(x[j].real(), x[j].imag()) * root_of_unity(static_cast<long long>(s) * j * k, n);
            }
            sum[i] *= static_cast<long double>(adapter.factor);
            // The lattice branch below does not apply adapter.factor; this holds as long as the
            // lattice entry of the table keeps the factor 1.0.
            continue;
        }
        const int n = lattice_extent;
        // The flat index runs row by row, for outputs as for inputs: k = 37 stands for k1 = 2, k2
        // = 5, since 37 = 16 * 2 + 5.
        const int k1 = k / n;
        const int k2 = k % n;
        for (int j1 = 0; j1 < n; ++j1) {
            for (int j2 = 0; j2 < n; ++j2) {
                const Complex& v = x[n * j1 + j2];
                // Plain int is enough here, as j1 * k1 + j2 * k2 is at most 2 * 15 * 15 = 450.
                // Both axes share the denominator 16, so one root covers the product of the two
                // phases.
                sum[i] += LongComplex(v.real(), v.imag()) * root_of_unity(s * (j1 * k1 + j2 * k2), n);
            }
        }
    }
    return sum;
}

TEST(FftAdapters, MatchTheDefiningSumInBothDirections)
{
    for (const Adapter& adapter : adapters) {
        const std::vector<int> outputs = compared_outputs(adapter);
        for (const int s : {positive_exponent, negative_exponent}) {
            SCOPED_TRACE(testing::Message() << adapter.name << ", flag " << s);
            std::vector<Complex> values = sample_values(adapter.length, 11u);
            // The sum has to be taken before the run below, which replaces the input in values.
            const std::vector<LongComplex> expected = defining_sum(adapter, values, s, outputs);
            adapter.run(values.data(), s);
            EXPECT_LT(relative_l2_error(values_at(values, outputs).data(), expected.data(),
                                        static_cast<int>(outputs.size())),
                      fft_tolerance(adapter.length));
        }
    }
}

// A flag outside the two valid ones is reported but still transforms: 0 and 2 must act as
// positive_exponent, -5 as negative_exponent. The message is expected exactly once per call, for
// the lattice adapter too.
TEST(FftAdapters, OnlyPlusAndMinusOneAreSilentAndEveryFlagActsByItsSign)
{
    struct FlagCase {
        int flag;
        int sign;
        const char* message;
    };
    const FlagCase cases[] = {
        {positive_exponent, positive_exponent, ""},
        {negative_exponent, negative_exponent, ""},
        {0, positive_exponent, "flag error\n"},
        {2, positive_exponent, "flag error\n"},
        {-5, negative_exponent, "flag error\n"},
    };
    for (const Adapter& adapter : adapters) {
        for (const FlagCase& c : cases) {
            SCOPED_TRACE(testing::Message() << adapter.name << ", flag " << c.flag);
            const std::vector<Complex> input = sample_values(adapter.length, 23u);
            std::vector<Complex> by_sign = input;
            adapter.run(by_sign.data(), c.sign);

            std::vector<Complex> values = input;
            // The transform itself happens inside this check: the lambda changes values by
            // reference, and the next line compares the result. Both runs should take the same
            // arithmetic path, hence bits and no tolerance.
            EXPECT_EQ(captured_stdout([&] { adapter.run(values.data(), c.flag); }), c.message);
            expect_same_bits(values.data(), by_sign.data(), adapter.length);
        }
    }
}

TEST(FftAdapters, OnlyNormalizeOneScalesByTheInverseLength)
{
    const int n = 4 * NF;
    // 1/(4 NF) is a power of two: scaling is exact whether it happens before
    // or after the values are written back, so the comparison is bitwise.
    const double inverse_length = 1.0 / n;
    for (const int flag : {positive_exponent, negative_exponent}) {
        SCOPED_TRACE(testing::Message() << "flag " << flag);
        const std::vector<Complex> input = sample_values(n, 5u);
        std::vector<Complex> plain = input;
        fft_complex_4nf(plain.data(), flag, unscaled);

        // None of these values asks for scaling, so the result must equal the unscaled one bit for
        // bit, whether the value is above or below scale_by_inverse_length.
        for (const int normalize : {2, -1, 3}) {
            std::vector<Complex> values = input;
            fft_complex_4nf(values.data(), flag, normalize);
            expect_same_bits(values.data(), plain.data(), n);
        }

        std::vector<Complex> scaled = plain;
        for (Complex& v : scaled) {
            v *= inverse_length;
        }
        std::vector<Complex> values = input;
        fft_complex_4nf(values.data(), flag, scale_by_inverse_length);
        expect_same_bits(values.data(), scaled.data(), n);
    }
}

// A single 1 at position j leaves one term of the sum, F exp(s 2 pi i j k / N). Position 0 gives
// the constant F; position 1 gives a phase that turns once over the N outputs, for example s F i
// at k = N / 4.
TEST(FftAdapters, ImpulsesGiveConstantsAndPhaseRamps)
{
    for (const Adapter& c : adapters) {
        // The expected phase turns once over c.length outputs. On the lattice a 1 at position 1
        // would turn once per 16 outputs instead, so the formula does not apply.
        if (c.lattice) {
            continue;
        }
        // Outputs of size F; the impulse passes through every stage.
        const double tolerance = c.factor * fft_tolerance(c.length);
        for (const int s : {positive_exponent, negative_exponent}) {
            for (const int position : {0, 1}) {
                SCOPED_TRACE(testing::Message() << c.name << ", flag " << s << ", 1 at " << position);
                std::vector<Complex> values(c.length);
                values[position] = 1.0;
                c.run(values.data(), s);
                // The reference costs one root per output rather than a sum over N terms, so the
                // full range of k can be compared.
                for (int k = 0; k < c.length; ++k) {
                    const LongComplex expected = static_cast<long double>(c.factor) * root_of_unity(s * position * k, c.length);
                    EXPECT_NEAR(values[k].real(), static_cast<double>(expected.real()), tolerance) << "k = " << k;
                    EXPECT_NEAR(values[k].imag(), static_cast<double>(expected.imag()), tolerance) << "k = " << k;
                }
            }
        }
    }
}

TEST(FftAdapters, LatticeOfOneConstantGivesItsSumAtTheOrigin)
{
    const Complex z(0.75, -1.25);
    // The parts of z are exact in binary, so the total (192, -320) carries no rounding of its own.
    const Complex total = 256.0 * z;
    // The sum of 256 values of size 1.5 carries rounding of its size.
    const double tolerance = std::abs(total) * fft_tolerance(lattice_values);
    for (const int s : {positive_exponent, negative_exponent}) {
        SCOPED_TRACE(testing::Message() << "flag " << s);
        std::vector<Complex> values(lattice_values, z);
        fft_lattice_16x16(values.data(), s);
        EXPECT_NEAR(values[0].real(), total.real(), tolerance);
        EXPECT_NEAR(values[0].imag(), total.imag(), tolerance);
        // Away from the origin the roots of unity along at least one axis cancel, so the expected
        // value is 0. The tolerance is therefore absolute, in units of the large sum that cancels.
        for (int k = 1; k < lattice_values; ++k) {
            EXPECT_NEAR(std::abs(values[k]), 0.0, tolerance) << "k = " << k;
        }
    }
}

TEST(FftAdapters, RoundTripsReturnTheInputTimesTheirScale)
{
    // Running both directions without a factor returns N times the input, so scale is the length
    // there; it is 1.0 where one direction divides by N.
    struct RoundTrip {
        const char* name;
        int length;
        double scale;
        void (*forward)(Complex* values);
        void (*backward)(Complex* values);
    };
    const RoundTrip cases[] = {
        {"fft_complex_4nf -1 unscaled, +1 normalised", 4 * NF, 1.0,
         [](Complex* v) { fft_complex_4nf(v, negative_exponent, unscaled); },
         [](Complex* v) { fft_complex_4nf(v, positive_exponent, scale_by_inverse_length); }},
        {"fft_complex_nf +1, -1", NF, NF,
         [](Complex* v) { fft_complex_nf(v, positive_exponent); },
         [](Complex* v) { fft_complex_nf(v, negative_exponent); }},
        {"fft_lattice_16x16 +1, -1", lattice_values, lattice_values,
         [](Complex* v) { fft_lattice_16x16(v, positive_exponent); },
         [](Complex* v) { fft_lattice_16x16(v, negative_exponent); }},
    };
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Complex> input = sample_values(c.length, 31u);
        std::vector<Complex> values = input;
        c.forward(values.data());
        c.backward(values.data());
        std::vector<LongComplex> expected(input.size());
        for (std::size_t i = 0; i < input.size(); ++i) {
            expected[i] = static_cast<long double>(c.scale) * LongComplex(input[i].real(), input[i].imag());
        }
        // Two transforms run one after the other, so twice the error of one is allowed.
        EXPECT_LT(relative_l2_error(values.data(), expected.data(), c.length), 2.0 * fft_tolerance(c.length));
    }
}

}  // namespace
