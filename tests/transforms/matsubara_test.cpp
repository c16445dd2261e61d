// The Matsubara kernels between imaginary time and the non-negative
// frequencies, and the grid operations that apply them point by point, at the
// temperature and NF of every tested model.
#include "transforms/matsubara.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/transforms/transform_test_support.h"

namespace {

using namespace bubble::detail;
using namespace transform_test;

using Kernel = void (*)(const Model&, const Complex*, Complex*, TransformScratch*);

LongComplex widen(const Complex& z)
{
    return LongComplex(z.real(), z.imag());
}

// Every phase w tau_l is pi p l / NT with p = 2n + 1 (fermions) or 2m (bosons),
// so it is formed exactly as the root of unity of order 2 NT.
LongComplex phase(const Model& model, int p, int l, int sign)
{
    return root_of_unity(static_cast<long long>(sign) * p * l, 2 * model.nt);
}

// G(tau_l) = (1/beta) sum_n [G(i w_n) exp(-i w_n tau_l) + conj(G(i w_n)) exp(+i w_n tau_l)]
std::vector<LongComplex> fermion_freq_to_time_sum(const Model& model, const std::vector<Complex>& g,
                                                  const std::vector<int>& outputs)
{
    std::vector<LongComplex> out(outputs.size());
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const int l = outputs[i];
        for (int n = 0; n < model.nf; ++n) {
            out[i] += widen(g[n]) * phase(model, 2 * n + 1, l, -1) +
                      std::conj(widen(g[n])) * phase(model, 2 * n + 1, l, +1);
        }
        out[i] /= static_cast<long double>(model.beta);
    }
    return out;
}

// chi(tau_l) = (1/beta) [Re chi_0 + (-1)^l Re chi_NF + sum_{0<m<NF} (chi_m exp(-i nu_m tau_l) + c.c.)]
std::vector<LongComplex> boson_freq_to_time_sum(const Model& model, const std::vector<Complex>& chi,
                                                const std::vector<int>& outputs)
{
    const int nf = model.nf;
    std::vector<LongComplex> out(outputs.size());
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const int l = outputs[i];
        out[i] = chi[0].real() + (l % 2 == 0 ? 1.0L : -1.0L) * chi[nf].real();
        for (int m = 1; m < nf; ++m) {
            out[i] += widen(chi[m]) * phase(model, 2 * m, l, -1) + std::conj(widen(chi[m])) * phase(model, 2 * m, l, +1);
        }
        out[i] /= static_cast<long double>(model.beta);
    }
    return out;
}

// (beta/NT) sum_l f(tau_l) exp(+i pi p(k) l / NT), with p(k) = 2k + first.
std::vector<LongComplex> time_to_freq_sum(const Model& model, const std::vector<Complex>& f,
                                          const std::vector<int>& outputs, int first)
{
    std::vector<LongComplex> out(outputs.size());
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const int k = outputs[i];
        for (int l = 0; l < model.nt; ++l) {
            out[i] += widen(f[l]) * phase(model, 2 * k + first, l, +1);
        }
        out[i] *= static_cast<long double>(model.beta) / model.nt;
    }
    return out;
}

std::vector<LongComplex> fermion_time_to_freq_sum(const Model& model, const std::vector<Complex>& g,
                                                  const std::vector<int>& outputs)
{
    return time_to_freq_sum(model, g, outputs, 1);
}

std::vector<LongComplex> boson_time_to_freq_sum(const Model& model, const std::vector<Complex>& chi,
                                                const std::vector<int>& outputs)
{
    return time_to_freq_sum(model, chi, outputs, 0);
}

enum class Slots { nf, nt, nb };

int slot_count(const Model& model, Slots slots)
{
    return slots == Slots::nf ? model.nf : slots == Slots::nt ? model.nt : model.nb;
}

using Reference = std::vector<LongComplex> (*)(const Model&, const std::vector<Complex>&, const std::vector<int>&);

struct KernelCase {
    const char* name;
    Kernel kernel;
    Slots input;
    Slots output;
    Reference reference;
};

const KernelCase kernels[] = {
    {"fermion_freq_to_time", fermion_freq_to_time, Slots::nf, Slots::nt, fermion_freq_to_time_sum},
    {"fermion_time_to_freq", fermion_time_to_freq, Slots::nt, Slots::nf, fermion_time_to_freq_sum},
    {"boson_time_to_freq", boson_time_to_freq, Slots::nt, Slots::nb, boson_time_to_freq_sum},
    {"boson_freq_to_time", boson_freq_to_time, Slots::nb, Slots::nt, boson_freq_to_time_sum},
};

std::vector<Complex> apply(const Model& model, Kernel kernel, const std::vector<Complex>& input, Slots output_slots)
{
    std::vector<Complex> output(static_cast<std::size_t>(slot_count(model, output_slots)), Complex(99.0, 99.0));
    kernel(model, input.data(), output.data(), nullptr);
    return output;
}

class Matsubara : public testing::TestWithParam<TransformModel> {
protected:
    const Model model = GetParam().model();
    const int nf = model.nf;
    const int nt = model.nt;
    const int nb = model.nb;
    const double beta = model.beta;
};

}  // namespace

BUBBLE_INSTANTIATE_FOR_EVERY_TRANSFORM_MODEL(Matsubara);

// At the outputs of checked_outputs (every one up to NF = 64, where a
// reference costs NF terms per output).
TEST_P(Matsubara, KernelsMatchTheirDefiningSums)
{
    for (const KernelCase& c : kernels) {
        SCOPED_TRACE(c.name);
        // Complex values in general position: the sums hold for any input,
        // and the imaginary parts that the frequency-to-time kernels drop are
        // not small here.
        const std::vector<Complex> input = sample_values(slot_count(model, c.input), 7u);
        const std::vector<Complex> output = apply(model, c.kernel, input, c.output);
        const std::vector<int> outputs = checked_outputs(slot_count(model, c.output));
        EXPECT_LT(relative_l2_error(values_at(output, outputs).data(), c.reference(model, input, outputs).data(),
                                    static_cast<int>(outputs.size())),
                  fft_tolerance(4 * nf));
    }
}

TEST_P(Matsubara, OnePoleGreenFunctionReachesItsImaginaryTimeFormAwayFromTauZero)
{
    // G(i w) = 1/(i w - e) has G(tau) = -exp(-e tau) / (1 + exp(-beta e)) on
    // (0, beta). The NF frequencies kept leave the remainder
    //   (2/beta) sum_{n >= NF} -(e cos(w_n tau) + w_n sin(w_n tau)) / (w_n^2 + e^2),
    // whose coefficients fall monotonically beyond w_NF > |e| while the partial
    // sums of cos((2n+1) theta) and sin((2n+1) theta), theta = pi tau / beta,
    // stay within 1/sin(theta). Abel summation bounds it by
    //   (2/beta) (w_NF + |e|) / (w_NF^2 + e^2) / sin(theta),
    // which the comparison allows at every slice with tau in [beta/8, 7 beta/8].
    const double w_cut = (2.0 * nf + 1.0) * pi / beta;
    const long double long_beta = beta;
    for (const double e : {-1.5, -0.3, 0.0, 0.7, 2.0}) {
        SCOPED_TRACE(testing::Message() << "e = " << e);
        std::vector<Complex> g_w(static_cast<std::size_t>(nf));
        for (int n = 0; n < nf; ++n) {
            g_w[n] = 1.0 / (fermion_freq(model, n) - e);
        }
        const std::vector<Complex> g_tau = apply(model, fermion_freq_to_time, g_w, Slots::nt);
        for (int l = nt / 8; l <= 7 * nt / 8; ++l) {
            const long double tau = l * long_beta / nt;
            const long double exact = -std::exp(-e * tau) / (1.0L + std::exp(-long_beta * e));
            const double theta = pi * l / nt;
            const double truncation = (2.0 / beta) * (w_cut + std::abs(e)) / (w_cut * w_cut + e * e) / std::sin(theta);
            EXPECT_NEAR(g_tau[l].real(), static_cast<double>(exact), truncation) << "l = " << l;
            EXPECT_NEAR(g_tau[l].imag(), 0.0, 1e-14) << "l = " << l;
        }
    }
}

TEST_P(Matsubara, BosonicConstantAndImpulseInTime)
{
    // A constant has only the zero frequency; an impulse at tau = 0 has every
    // frequency with the rectangle rule's weight beta/NT. Rounding of a
    // 4 NF-point FFT times beta.
    const double tolerance = beta * fft_tolerance(4 * nf);
    std::vector<Complex> constant(static_cast<std::size_t>(nt), 1.0);
    std::vector<Complex> impulse(static_cast<std::size_t>(nt));
    impulse[0] = 1.0;

    const std::vector<Complex> from_constant = apply(model, boson_time_to_freq, constant, Slots::nb);
    const std::vector<Complex> from_impulse = apply(model, boson_time_to_freq, impulse, Slots::nb);
    for (int m = 0; m < nb; ++m) {
        SCOPED_TRACE(testing::Message() << "m = " << m);
        EXPECT_NEAR(from_constant[m].real(), m == 0 ? beta : 0.0, tolerance);
        EXPECT_NEAR(from_constant[m].imag(), 0.0, tolerance);
        EXPECT_NEAR(from_impulse[m].real(), beta / nt, tolerance);
        EXPECT_NEAR(from_impulse[m].imag(), 0.0, tolerance);
    }
}

TEST_P(Matsubara, FrequencyToTimeGivesRealFunctions)
{
    for (const KernelCase& c : {kernels[0], kernels[3]}) {
        SCOPED_TRACE(c.name);
        const std::vector<Complex> output =
            apply(model, c.kernel, sample_values(slot_count(model, c.input), 13u), c.output);
        for (int l = 0; l < nt; ++l) {
            // Sums of values of size 1 over 4 NF points, divided by beta.
            EXPECT_NEAR(output[l].imag(), 0.0, fft_tolerance(4 * nf) / beta) << "l = " << l;
        }
    }
}

TEST_P(Matsubara, BosonFreqToTimeIgnoresTheImaginaryPartsOfItsEndFrequencies)
{
    const std::vector<Complex> input = sample_values(nb, 17u);
    std::vector<Complex> altered = input;
    altered[0] = Complex(input[0].real(), 123.0);
    altered[nf] = Complex(input[nf].real(), -0.5);
    const std::vector<Complex> expected = apply(model, boson_freq_to_time, input, Slots::nt);
    const std::vector<Complex> output = apply(model, boson_freq_to_time, altered, Slots::nt);
    expect_same_bits(output.data(), expected.data(), nt);
}

TEST_P(Matsubara, FrequencyRoundTripsReturnTheInput)
{
    // Two FFTs of 4 NF points on values of size 1.
    const double tolerance = 2.0 * fft_tolerance(4 * nf);

    const std::vector<Complex> g_w = sample_values(nf, 19u);
    const std::vector<Complex> g_back =
        apply(model, fermion_time_to_freq, apply(model, fermion_freq_to_time, g_w, Slots::nt), Slots::nf);
    for (int n = 0; n < nf; ++n) {
        EXPECT_NEAR(g_back[n].real(), g_w[n].real(), tolerance) << "n = " << n;
        EXPECT_NEAR(g_back[n].imag(), g_w[n].imag(), tolerance) << "n = " << n;
    }

    // nu_0 and nu_NF keep only their real parts; the sample's imaginary parts
    // there are of size 1, so a kept one would fail by far.
    const std::vector<Complex> chi_w = sample_values(nb, 29u);
    const std::vector<Complex> chi_back =
        apply(model, boson_time_to_freq, apply(model, boson_freq_to_time, chi_w, Slots::nt), Slots::nb);
    for (int m = 0; m < nb; ++m) {
        const bool self_mirrored = (m == 0 || m == nf);
        EXPECT_NEAR(chi_back[m].real(), chi_w[m].real(), tolerance) << "m = " << m;
        EXPECT_NEAR(chi_back[m].imag(), self_mirrored ? 0.0 : chi_w[m].imag(), tolerance) << "m = " << m;
    }
}

TEST_P(Matsubara, TimeRoundTripsReturnRealFunctions)
{
    const double tolerance = 2.0 * fft_tolerance(4 * nf);
    const std::vector<Complex> f_tau = sample_values(nt, 37u, true);
    const std::vector<Complex> fermion_back =
        apply(model, fermion_freq_to_time, apply(model, fermion_time_to_freq, f_tau, Slots::nf), Slots::nt);
    const std::vector<Complex> boson_back =
        apply(model, boson_freq_to_time, apply(model, boson_time_to_freq, f_tau, Slots::nb), Slots::nt);
    for (int l = 0; l < nt; ++l) {
        SCOPED_TRACE(testing::Message() << "l = " << l);
        EXPECT_NEAR(fermion_back[l].real(), f_tau[l].real(), tolerance);
        EXPECT_NEAR(fermion_back[l].imag(), 0.0, tolerance);
        EXPECT_NEAR(boson_back[l].real(), f_tau[l].real(), tolerance);
        EXPECT_NEAR(boson_back[l].imag(), 0.0, tolerance);
    }
}

namespace {

// A time array of nt slots and a frequency array of k slots per point of the
// folded grid, filled with values that differ at every point.
struct GridPair {
    std::vector<Complex> time;
    std::vector<Complex> freq;
};

GridPair sample_grids(const Model& model, int k_slots)
{
    const int points = folded_points(model);
    return GridPair{sample_values(points * model.nt, 41u), sample_values(points * k_slots, 43u)};
}

using GridOperation = void (*)(const Model&, Complex*, Complex*, int, IndexRange, TransformScratch*);

struct GridCase {
    const char* name;
    GridOperation operation;
    Slots freq_slots;
    Kernel time_to_freq;
    Kernel freq_to_time;
};

const GridCase grid_cases[] = {
    {"matsubara_fft_fermion", matsubara_fft_fermion, Slots::nf, fermion_time_to_freq, fermion_freq_to_time},
    {"matsubara_fft_boson", matsubara_fft_boson, Slots::nb, boson_time_to_freq, boson_freq_to_time},
};

// What the operation must leave: the kernel of the flag's direction at every
// point of `points`, in place of that point's slots in the target array;
// everything else as it was.
GridPair expected_grids(const Model& model, const GridCase& c, const GridPair& original, int flag, IndexRange points)
{
    const int nt = model.nt;
    const int k = slot_count(model, c.freq_slots);
    GridPair expected = original;
    for (int p = points.begin; p < points.end; ++p) {
        const std::size_t time_at = static_cast<std::size_t>(p) * nt;
        const std::size_t freq_at = static_cast<std::size_t>(p) * k;
        if (flag == to_matsubara_frequency) {
            c.time_to_freq(model, original.time.data() + time_at, expected.freq.data() + freq_at, nullptr);
        }
        if (flag == to_imaginary_time) {
            c.freq_to_time(model, original.freq.data() + freq_at, expected.time.data() + time_at, nullptr);
        }
    }
    return expected;
}

}  // namespace

// Any flag other than the two directions leaves both arrays alone and prints
// nothing.
TEST_P(Matsubara, GridOperationsFollowTheirFlag)
{
    const IndexRange all{0, folded_points(model)};
    for (const GridCase& c : grid_cases) {
        const int k = slot_count(model, c.freq_slots);
        const GridPair original = sample_grids(model, k);
        for (const int flag : {to_matsubara_frequency, to_imaginary_time, 0, 2, -2, -5}) {
            SCOPED_TRACE(testing::Message() << c.name << ", flag " << flag);
            const GridPair expected = expected_grids(model, c, original, flag, all);
            GridPair grids = original;
            EXPECT_EQ(captured_stdout([&] {
                          c.operation(model, grids.time.data(), grids.freq.data(), flag, all, nullptr);
                      }),
                      "");
            EXPECT_TRUE(same_bits(grids.time, expected.time));
            EXPECT_TRUE(same_bits(grids.freq, expected.freq));
        }
    }
}

// A range of points transforms those points and no other: the shares that
// the route's threads take.
TEST_P(Matsubara, GridOperationsTouchOnlyTheirRangeOfPoints)
{
    const int points = folded_points(model);
    const IndexRange ranges[] = {{0, 1}, {1, points - 1}, {points / 2, points}, {3, 3}};
    for (const GridCase& c : grid_cases) {
        const int k = slot_count(model, c.freq_slots);
        const GridPair original = sample_grids(model, k);
        for (const int flag : {to_matsubara_frequency, to_imaginary_time}) {
            for (const IndexRange& range : ranges) {
                SCOPED_TRACE(testing::Message() << c.name << ", flag " << flag << ", points " << range.begin
                                                << " .. " << range.end - 1);
                const GridPair expected = expected_grids(model, c, original, flag, range);
                GridPair grids = original;
                c.operation(model, grids.time.data(), grids.freq.data(), flag, range, nullptr);
                EXPECT_TRUE(same_bits(grids.time, expected.time));
                EXPECT_TRUE(same_bits(grids.freq, expected.freq));
            }
        }
    }
}
