// The adapters of Complex arrays to the FFT engine, at the lengths the
// Matsubara kernels and lattice transforms of every tested model ask for:
// 4 NF and NF points, and the L x L lattice.
#include "transforms/fft_adapters.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/transforms/transform_test_support.h"

namespace {

using namespace bubble::detail;
using namespace transform_test;

// The adapters behind one signature, with the factor F they apply; the
// lattice one transforms size x size values row by row along both axes.
struct Adapter {
    std::string name;
    // Count of Complex values that run transforms in place: 4 NF, NF or L^2.
    int length;
    int lattice_size;  // 0 for the one-dimensional adapters
    double factor;
    // Returns whether flag was a valid one; the values are transformed in either case.
    std::function<bool(Complex* values, int flag)> run;
};

// The lambdas capture nf and size by value, because the returned adapters outlive these locals.
// With nf = 64 the normalised adapter has length 256 and factor 1/256.
std::vector<Adapter> adapters_of(const Model& model)
{
    const int nf = model.nf;
    const int size = model.size;
    return {
        {"fft_complex 4 NF unscaled", 4 * nf, 0, 1.0,
         [nf](Complex* v, int flag) { return fft_complex(v, 4 * nf, flag, unscaled, nullptr); }},
        {"fft_complex 4 NF normalised", 4 * nf, 0, 1.0 / (4 * nf),
         [nf](Complex* v, int flag) { return fft_complex(v, 4 * nf, flag, scale_by_inverse_length, nullptr); }},
        {"fft_complex NF", nf, 0, 1.0, [nf](Complex* v, int flag) { return fft_complex(v, nf, flag, unscaled, nullptr); }},
        {"fft_lattice", size * size, size, 1.0,
         [size](Complex* v, int flag) { return fft_lattice(v, size, flag, nullptr); }},
    };
}

// The indices k compared with the defining sum: checked_outputs(N) on one
// axis, every k of the lattice.
std::vector<int> compared_outputs(const Adapter& adapter)
{
    // Each output of the defining sum costs as many terms as there are inputs, so the
    // one-dimensional lengths are compared only at selected indices.
    if (adapter.lattice_size == 0) {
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
        if (adapter.lattice_size == 0) {
            const int n = adapter.length;
            for (int j = 0; j < n; ++j) {
                // The cast comes first so that the whole product is formed in 64 bits: at N =
                // 65536, j k reaches about 4.29e9, beyond a 32-bit int.
                sum[i] += LongComplex(x[j].real(), x[j].imag()) * root_of_unity(static_cast<long long>(s) * j * k, n);
            }
            // Only this branch applies the factor. The lattice branch returns its sum unscaled,
            // which holds as long as the lattice adapter's factor is 1.
            sum[i] *= static_cast<long double>(adapter.factor);
            continue;
        }
        const int n = adapter.lattice_size;
        // Row-major index to its pair: with n = 4, k = 7 is row 1, column 3. The input index n *
        // j1 + j2 uses the same layout.
        const int k1 = k / n;
        const int k2 = k % n;
        for (int j1 = 0; j1 < n; ++j1) {
            for (int j2 = 0; j2 < n; ++j2) {
                const Complex& v = x[n * j1 + j2];
                // Both axes have length n, so their phases combine into one root. For n = 4, (j1,
                // j2) = (1, 2) and (k1, k2) = (1, 3) the multiple is 1 + 6 = 7, the same root as
                // 3.
                sum[i] += LongComplex(v.real(), v.imag()) * root_of_unity(s * (j1 * k1 + j2 * k2), n);
            }
        }
    }
    return sum;
}

class FftAdapters : public testing::TestWithParam<TransformModel> {
protected:
    const Model model = GetParam().model();
    // Must stay declared after model: members are initialised in declaration order, and
    // adapters_of reads model.
    const std::vector<Adapter> adapters = adapters_of(model);
};

}  // namespace

BUBBLE_INSTANTIATE_FOR_EVERY_TRANSFORM_MODEL(FftAdapters);

// Compares each adapter with the direct long double sum, for both signs of the exponent. The sign
// s serves as the adapter's flag and as the sign in defining_sum, so a swapped convention shows up
// as a large error.
TEST_P(FftAdapters, MatchTheDefiningSumInBothDirections)
{
    for (const Adapter& adapter : adapters) {
        const std::vector<int> outputs = compared_outputs(adapter);
        for (const int s : {positive_exponent, negative_exponent}) {
            SCOPED_TRACE(testing::Message() << adapter.name << ", flag " << s);
            std::vector<Complex> values = sample_values(adapter.length, 11u);
            // Computed before the run, which overwrites values with the transform.
            const std::vector<LongComplex> expected = defining_sum(adapter, values, s, outputs);
            EXPECT_TRUE(adapter.run(values.data(), s));
            // values_at picks the same indices, in the same order, as expected holds, so the two
            // arrays line up element by element.
            EXPECT_LT(relative_l2_error(values_at(values, outputs).data(), expected.data(),
                                        static_cast<int>(outputs.size())),
                      fft_tolerance(adapter.length));
        }
    }
}

// +1 and -1 are the valid flags; every other value still transforms, with the
// sign of the flag, and the adapter says so by returning false.  None of them
// prints anything.
TEST_P(FftAdapters, OnlyPlusAndMinusOneAreValidAndEveryFlagActsByItsSign)
{
    struct FlagCase {
        int flag;
        // The valid flag whose output this flag must reproduce bit for bit; 0 goes with the
        // positive one.
        int sign;
        bool valid;
    };
    const FlagCase cases[] = {
        {positive_exponent, positive_exponent, true},
        {negative_exponent, negative_exponent, true},
        {0, positive_exponent, false},
        {2, positive_exponent, false},
        {-5, negative_exponent, false},
    };
    for (const Adapter& adapter : adapters) {
        for (const FlagCase& c : cases) {
            SCOPED_TRACE(testing::Message() << adapter.name << ", flag " << c.flag);
            const std::vector<Complex> input = sample_values(adapter.length, 23u);
            std::vector<Complex> by_sign = input;
            adapter.run(by_sign.data(), c.sign);

            std::vector<Complex> values = input;
            // Starts as the opposite of the expected answer, so the check below fails unless the
            // lambda really ran and stored a result.
            bool valid = !c.valid;
            EXPECT_EQ(captured_stdout([&] { valid = adapter.run(values.data(), c.flag); }), "");
            EXPECT_EQ(valid, c.valid);
            expect_same_bits(values.data(), by_sign.data(), adapter.length);
        }
    }
}

TEST_P(FftAdapters, OnlyNormalizeOneScalesByTheInverseLength)
{
    const int n = 4 * model.nf;
    // 1/(4 NF) is a power of two: scaling is exact whether it happens before
    // or after the values are written back, so the comparison is bitwise.
    const double inverse_length = 1.0 / n;
    for (const int flag : {positive_exponent, negative_exponent}) {
        SCOPED_TRACE(testing::Message() << "flag " << flag);
        const std::vector<Complex> input = sample_values(n, 5u);
        std::vector<Complex> plain = input;
        fft_complex(plain.data(), n, flag, unscaled, nullptr);

        // Unlike an odd flag, an odd normalize value is not reported: the call still returns true
        // and the result equals the unscaled one bit for bit.
        for (const int normalize : {2, -1, 3}) {
            std::vector<Complex> values = input;
            EXPECT_TRUE(fft_complex(values.data(), n, flag, normalize, nullptr));
            expect_same_bits(values.data(), plain.data(), n);
        }

        // The expected values come from the unscaled output, multiplied afterwards, rather than
        // from a second transform of the input.
        std::vector<Complex> scaled = plain;
        for (Complex& v : scaled) {
            v *= inverse_length;
        }
        std::vector<Complex> values = input;
        fft_complex(values.data(), n, flag, scale_by_inverse_length, nullptr);
        expect_same_bits(values.data(), scaled.data(), n);
    }
}

// A single 1 at index p transforms to F exp(s 2 pi i p k / N), so the expected values need no sum.
// Position 0 gives the constant F; position 1 with s = -1, N = 4 and k = 1 gives -i F, which
// exposes a wrong sign or a misplaced output.
TEST_P(FftAdapters, ImpulsesGiveConstantsAndPhaseRamps)
{
    for (const Adapter& c : adapters) {
        if (c.lattice_size != 0) {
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
                for (int k = 0; k < c.length; ++k) {
                    const LongComplex expected =
                        static_cast<long double>(c.factor) * root_of_unity(s * position * k, c.length);
                    EXPECT_NEAR(values[k].real(), static_cast<double>(expected.real()), tolerance) << "k = " << k;
                    EXPECT_NEAR(values[k].imag(), static_cast<double>(expected.imag()), tolerance) << "k = " << k;
                }
            }
        }
    }
}

// For a constant input the phases cancel at every index but 0, where all values add up. With size
// 4 and z = 0.75 - 1.25i the origin holds 16 z = 12 - 20i and the other 15 outputs vanish up to
// rounding.
TEST_P(FftAdapters, LatticeOfOneConstantGivesItsSumAtTheOrigin)
{
    const int size = model.size;
    const int values_count = size * size;
    const Complex z(0.75, -1.25);
    const Complex total = static_cast<double>(values_count) * z;
    // The sum of L^2 values of size 1.5 carries rounding of its size.
    const double tolerance = std::abs(total) * fft_tolerance(values_count);
    for (const int s : {positive_exponent, negative_exponent}) {
        SCOPED_TRACE(testing::Message() << "flag " << s);
        std::vector<Complex> values(values_count, z);
        fft_lattice(values.data(), size, s, nullptr);
        EXPECT_NEAR(values[0].real(), total.real(), tolerance);
        EXPECT_NEAR(values[0].imag(), total.imag(), tolerance);
        // The exact value is zero here, so no relative error exists; the bound is absolute and
        // scaled by the size of the total.
        for (int k = 1; k < values_count; ++k) {
            EXPECT_NEAR(std::abs(values[k]), 0.0, tolerance) << "k = " << k;
        }
    }
}

TEST_P(FftAdapters, RoundTripsReturnTheInputTimesTheirScale)
{
    const int nf = model.nf;
    const int size = model.size;
    struct RoundTrip {
        const char* name;
        int length;
        // What the pair of transforms leaves on the input: two unscaled passes over N values
        // multiply it by N, while a normalised second pass brings it back to 1.
        double scale;
        std::function<void(Complex*)> forward;
        std::function<void(Complex*)> backward;
    };
    // The first case starts with the negative exponent and the others with the positive one, so
    // both orders of the two directions are exercised.
    const RoundTrip cases[] = {
        {"fft_complex 4 NF -1 unscaled, +1 normalised", 4 * nf, 1.0,
         [nf](Complex* v) { fft_complex(v, 4 * nf, negative_exponent, unscaled, nullptr); },
         [nf](Complex* v) { fft_complex(v, 4 * nf, positive_exponent, scale_by_inverse_length, nullptr); }},
        {"fft_complex NF +1, -1", nf, static_cast<double>(nf),
         [nf](Complex* v) { fft_complex(v, nf, positive_exponent, unscaled, nullptr); },
         [nf](Complex* v) { fft_complex(v, nf, negative_exponent, unscaled, nullptr); }},
        {"fft_lattice +1, -1", size * size, model.num_sites,
         [size](Complex* v) { fft_lattice(v, size, positive_exponent, nullptr); },
         [size](Complex* v) { fft_lattice(v, size, negative_exponent, nullptr); }},
    };
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Complex> input = sample_values(c.length, 31u);
        std::vector<Complex> values = input;
        c.forward(values.data());
        c.backward(values.data());
        std::vector<LongComplex> expected(input.size());
        for (std::size_t i = 0; i < input.size(); ++i) {
            // The scale is applied in long double, so that the reference adds no double rounding
            // of its own to the measured error.
            expected[i] = static_cast<long double>(c.scale) * LongComplex(input[i].real(), input[i].imag());
        }
        // Two transforms ran one after the other, hence twice the tolerance of a single one.
        EXPECT_LT(relative_l2_error(values.data(), expected.data(), c.length), 2.0 * fft_tolerance(c.length));
    }
}
