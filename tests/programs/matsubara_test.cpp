#include "programs/transforms.h"

#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "tests/programs/transform_test_support.h"

namespace {

using namespace transform_test;

using Kernel = void (*)(const Complex*, Complex*);
// A reference gives the kernel's outputs at the listed indices, in that order.
using Reference = std::vector<LongComplex> (*)(const std::vector<Complex>&, const std::vector<int>&);

LongComplex widen(const Complex& z)
{
    return LongComplex(z.real(), z.imag());
}

const long double long_beta = beta;

// Every phase w tau_l is pi p l / NT with p = 2n + 1 (fermions) or 2m (bosons),
// so it is formed exactly as the root of unity of order 2 NT.
LongComplex phase(int p, int l, int sign)
{
    return root_of_unity(static_cast<long long>(sign) * p * l, 2 * NT);
}

// G(tau_l) = (1/beta) sum_n [G(i w_n) exp(-i w_n tau_l) + conj(G(i w_n)) exp(+i w_n tau_l)]
std::vector<LongComplex> fermion_freq_to_time_sum(const std::vector<Complex>& g, const std::vector<int>& outputs)
{
    std::vector<LongComplex> out(outputs.size());
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const int l = outputs[i];
        for (int n = 0; n < NF; ++n) {
            out[i] += widen(g[n]) * phase(2 * n + 1, l, -1) + std::conj(widen(g[n])) * phase(2 * n + 1, l, +1);
        }
        out[i] /= long_beta;
    }
    return out;
}

// chi(tau_l) = (1/beta) [Re chi_0 + (-1)^l Re chi_NF + sum_{0<m<NF} (chi_m exp(-i nu_m tau_l) + c.c.)]
std::vector<LongComplex> boson_freq_to_time_sum(const std::vector<Complex>& chi, const std::vector<int>& outputs)
{
    std::vector<LongComplex> out(outputs.size());
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const int l = outputs[i];
        out[i] = chi[0].real() + (l % 2 == 0 ? 1.0L : -1.0L) * chi[NF].real();
        for (int m = 1; m < NF; ++m) {
            out[i] += widen(chi[m]) * phase(2 * m, l, -1) + std::conj(widen(chi[m])) * phase(2 * m, l, +1);
        }
        out[i] /= long_beta;
    }
    return out;
}

// (beta/NT) sum_l f(tau_l) exp(+i pi p(k) l / NT), with p(k) = 2k + first.
std::vector<LongComplex> time_to_freq_sum(const std::vector<Complex>& f, const std::vector<int>& outputs, int first)
{
    std::vector<LongComplex> out(outputs.size());
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const int k = outputs[i];
        for (int l = 0; l < NT; ++l) {
            out[i] += widen(f[l]) * phase(2 * k + first, l, +1);
        }
        out[i] *= long_beta / NT;
    }
    return out;
}

std::vector<LongComplex> fermion_time_to_freq_sum(const std::vector<Complex>& g, const std::vector<int>& outputs)
{
    return time_to_freq_sum(g, outputs, 1);
}

std::vector<LongComplex> boson_time_to_freq_sum(const std::vector<Complex>& chi, const std::vector<int>& outputs)
{
    return time_to_freq_sum(chi, outputs, 0);
}

struct KernelCase {
    const char* name;
    Kernel kernel;
    int input_length;
    int output_length;
    Reference reference;
};

const KernelCase kernels[] = {
    {"fermion_freq_to_time", fermion_freq_to_time, NF, NT, fermion_freq_to_time_sum},
    {"fermion_time_to_freq", fermion_time_to_freq, NT, NF, fermion_time_to_freq_sum},
    {"boson_time_to_freq", boson_time_to_freq, NT, NB, boson_time_to_freq_sum},
    {"boson_freq_to_time", boson_freq_to_time, NB, NT, boson_freq_to_time_sum},
};

std::vector<Complex> apply(Kernel kernel, const std::vector<Complex>& input, int output_length)
{
    std::vector<Complex> output(output_length, Complex(99.0, 99.0));
    kernel(input.data(), output.data());
    return output;
}

// At the outputs of checked_outputs (every one up to NF = 64, where a
// reference costs NF terms per output).
TEST(Matsubara, KernelsMatchTheirDefiningSums)
{
    for (const KernelCase& c : kernels) {
        SCOPED_TRACE(c.name);
        // Complex values in general position: the sums hold for any input,
        // and the imaginary parts that the frequency-to-time kernels drop are
        // not small here.
        const std::vector<Complex> input = sample_values(c.input_length, 7u);
        const std::vector<Complex> output = apply(c.kernel, input, c.output_length);
        const std::vector<int> outputs = checked_outputs(c.output_length);
        EXPECT_LT(relative_l2_error(values_at(output, outputs).data(), c.reference(input, outputs).data(),
                                    static_cast<int>(outputs.size())),
                  fft_tolerance(4 * NF));
    }
}

TEST(Matsubara, OnePoleGreenFunctionReachesItsImaginaryTimeFormAwayFromTauZero)
{
    // G(i w) = 1/(i w - e) has G(tau) = -exp(-e tau) / (1 + exp(-beta e)) on
    // (0, beta). The NF frequencies kept leave the remainder
    //   (2/beta) sum_{n >= NF} -(e cos(w_n tau) + w_n sin(w_n tau)) / (w_n^2 + e^2),
    // whose coefficients fall monotonically beyond w_NF > |e| while the partial
    // sums of cos((2n+1) theta) and sin((2n+1) theta), theta = pi tau / beta,
    // stay within 1/sin(theta). Abel summation bounds it by
    //   (2/beta) (w_NF + |e|) / (w_NF^2 + e^2) / sin(theta),
    // which the comparison allows at every slice with tau in [beta/8, 7 beta/8].
    const double w_cut = (2.0 * NF + 1.0) * pi / beta;
    for (const double e : {-1.5, -0.3, 0.0, 0.7, 2.0}) {
        SCOPED_TRACE(testing::Message() << "e = " << e);
        std::vector<Complex> g_w(NF);
        for (int n = 0; n < NF; ++n) {
            g_w[n] = 1.0 / (fermion_freq(n) - e);
        }
        const std::vector<Complex> g_tau = apply(fermion_freq_to_time, g_w, NT);
        for (int l = NT / 8; l <= 7 * NT / 8; ++l) {
            const long double tau = l * long_beta / NT;
            const long double exact = -std::exp(-e * tau) / (1.0L + std::exp(-long_beta * e));
            const double theta = pi * l / NT;
            const double truncation = (2.0 / beta) * (w_cut + std::abs(e)) / (w_cut * w_cut + e * e) / std::sin(theta);
            EXPECT_NEAR(g_tau[l].real(), static_cast<double>(exact), truncation) << "l = " << l;
            EXPECT_NEAR(g_tau[l].imag(), 0.0, 1e-14) << "l = " << l;
        }
    }
}

TEST(Matsubara, BosonicConstantAndImpulseInTime)
{
    // A constant has only the zero frequency; an impulse at tau = 0 has every
    // frequency with the rectangle rule's weight beta/NT. Rounding of a
    // 4 NF-point FFT times beta.
    const double tolerance = beta * fft_tolerance(4 * NF);
    std::vector<Complex> constant(NT, 1.0);
    std::vector<Complex> impulse(NT);
    impulse[0] = 1.0;

    const std::vector<Complex> from_constant = apply(boson_time_to_freq, constant, NB);
    const std::vector<Complex> from_impulse = apply(boson_time_to_freq, impulse, NB);
    for (int m = 0; m < NB; ++m) {
        SCOPED_TRACE(testing::Message() << "m = " << m);
        EXPECT_NEAR(from_constant[m].real(), m == 0 ? beta : 0.0, tolerance);
        EXPECT_NEAR(from_constant[m].imag(), 0.0, tolerance);
        EXPECT_NEAR(from_impulse[m].real(), beta / NT, tolerance);
        EXPECT_NEAR(from_impulse[m].imag(), 0.0, tolerance);
    }
}

TEST(Matsubara, FrequencyToTimeGivesRealFunctions)
{
    for (const KernelCase& c : {kernels[0], kernels[3]}) {
        SCOPED_TRACE(c.name);
        const std::vector<Complex> output = apply(c.kernel, sample_values(c.input_length, 13u), c.output_length);
        for (int l = 0; l < NT; ++l) {
            // Sums of values of size 1 over 4 NF points, divided by beta.
            EXPECT_NEAR(output[l].imag(), 0.0, fft_tolerance(4 * NF) / beta) << "l = " << l;
        }
    }
}

TEST(Matsubara, BosonFreqToTimeIgnoresTheImaginaryPartsOfItsEndFrequencies)
{
    const std::vector<Complex> input = sample_values(NB, 17u);
    std::vector<Complex> altered = input;
    altered[0] = Complex(input[0].real(), 123.0);
    altered[NF] = Complex(input[NF].real(), -0.5);
    const std::vector<Complex> expected = apply(boson_freq_to_time, input, NT);
    const std::vector<Complex> output = apply(boson_freq_to_time, altered, NT);
    expect_same_bits(output.data(), expected.data(), NT);
}

TEST(Matsubara, FrequencyRoundTripsReturnTheInput)
{
    // Two FFTs of 4 NF points on values of size 1.
    const double tolerance = 2.0 * fft_tolerance(4 * NF);

    const std::vector<Complex> g_w = sample_values(NF, 19u);
    const std::vector<Complex> g_back = apply(fermion_time_to_freq, apply(fermion_freq_to_time, g_w, NT), NF);
    for (int n = 0; n < NF; ++n) {
        EXPECT_NEAR(g_back[n].real(), g_w[n].real(), tolerance) << "n = " << n;
        EXPECT_NEAR(g_back[n].imag(), g_w[n].imag(), tolerance) << "n = " << n;
    }

    // nu_0 and nu_NF keep only their real parts; the sample's imaginary parts
    // there are of size 1, so a kept one would fail by far.
    const std::vector<Complex> chi_w = sample_values(NB, 29u);
    const std::vector<Complex> chi_back = apply(boson_time_to_freq, apply(boson_freq_to_time, chi_w, NT), NB);
    for (int m = 0; m < NB; ++m) {
        const bool self_mirrored = (m == 0 || m == NF);
        EXPECT_NEAR(chi_back[m].real(), chi_w[m].real(), tolerance) << "m = " << m;
        EXPECT_NEAR(chi_back[m].imag(), self_mirrored ? 0.0 : chi_w[m].imag(), tolerance) << "m = " << m;
    }
}

TEST(Matsubara, TimeRoundTripsReturnRealFunctions)
{
    const double tolerance = 2.0 * fft_tolerance(4 * NF);
    const std::vector<Complex> f_tau = sample_values(NT, 37u, true);
    const std::vector<Complex> fermion_back = apply(fermion_freq_to_time, apply(fermion_time_to_freq, f_tau, NF), NT);
    const std::vector<Complex> boson_back = apply(boson_freq_to_time, apply(boson_time_to_freq, f_tau, NB), NT);
    for (int l = 0; l < NT; ++l) {
        SCOPED_TRACE(testing::Message() << "l = " << l);
        EXPECT_NEAR(fermion_back[l].real(), f_tau[l].real(), tolerance);
        EXPECT_NEAR(fermion_back[l].imag(), 0.0, tolerance);
        EXPECT_NEAR(boson_back[l].real(), f_tau[l].real(), tolerance);
        EXPECT_NEAR(boson_back[l].imag(), 0.0, tolerance);
    }
}

// A time array and a frequency array of K slots, filled with values that
// differ at every grid point, for the grid operations.
template <int K>
struct GridPair {
    FoldedGrid<NT> time;
    FoldedGrid<K> freq;
};

template <int K>
std::unique_ptr<GridPair<K>> sample_grids()
{
    std::unique_ptr<GridPair<K>> grids(new GridPair<K>());
    const std::vector<Complex> time_values = sample_values(folded_extent * folded_extent * NT, 41u);
    const std::vector<Complex> freq_values = sample_values(folded_extent * folded_extent * K, 43u);
    for (int x = 0; x < folded_extent; ++x) {
        for (int y = 0; y < folded_extent; ++y) {
            const int point = folded_extent * x + y;
            for (int l = 0; l < NT; ++l) {
                grids->time[x][y][l] = time_values[point * NT + l];
            }
            for (int k = 0; k < K; ++k) {
                grids->freq[x][y][k] = freq_values[point * K + k];
            }
        }
    }
    return grids;
}

template <int K>
void expect_grid_rules(void (*operation)(FoldedGrid<NT>&, FoldedGrid<K>&, int),
                       Kernel time_to_freq, Kernel freq_to_time)
{
    const std::unique_ptr<GridPair<K>> original = sample_grids<K>();
    for (const int flag : {to_matsubara_frequency, to_imaginary_time, 0, 2, -2, -5}) {
        SCOPED_TRACE(testing::Message() << "flag " << flag);
        // The kernel of the flag's direction at every grid point, in place of
        // that point's slots in the target array; everything else as it was.
        std::unique_ptr<GridPair<K>> expected(new GridPair<K>(*original));
        for (int x = 0; x < folded_extent; ++x) {
            for (int y = 0; y < folded_extent; ++y) {
                if (flag == to_matsubara_frequency) {
                    time_to_freq(original->time[x][y], expected->freq[x][y]);
                }
                if (flag == to_imaginary_time) {
                    freq_to_time(original->freq[x][y], expected->time[x][y]);
                }
            }
        }

        std::unique_ptr<GridPair<K>> grids(new GridPair<K>(*original));
        EXPECT_EQ(captured_stdout([&] { operation(grids->time, grids->freq, flag); }), "");
        for (int x = 0; x < folded_extent; ++x) {
            for (int y = 0; y < folded_extent; ++y) {
                expect_same_bits(grids->time[x][y], expected->time[x][y], NT);
                expect_same_bits(grids->freq[x][y], expected->freq[x][y], K);
            }
        }
    }
}

TEST(Matsubara, FermionGridOperationFollowsItsFlag)
{
    expect_grid_rules<NF>(matsubara_fft_fermion, fermion_time_to_freq, fermion_freq_to_time);
}

TEST(Matsubara, BosonGridOperationFollowsItsFlag)
{
    expect_grid_rules<NB>(matsubara_fft_boson, boson_time_to_freq, boson_freq_to_time);
}

}  // namespace
