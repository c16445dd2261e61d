// Helpers shared by the transform-layer tests: the models they run at,
// long-double roots of unity, reproducible inputs, the FFT rounding bound and
// captured standard output; bitwise comparison and relative norms come from
// tests/support.
#pragma once

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <complex>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lattice/model.h"
#include "tests/support/bits.h"
#include "tests/support/norms.h"
#include "tests/support/parameter_sets.h"

namespace transform_test {

using bubble::detail::Complex;
using bubble::detail::Model;
using LongComplex = std::complex<long double>;

constexpr long double long_pi = 3.141592653589793238462643383279502884L;

// One model of the transform tests, named for the test's name.
struct TransformModel {
    std::string name;
    double temperature;
    int nf;
    int size;

    Model model() const { return bubble::detail::make_model(temperature, nf, size); }
};

inline void PrintTo(const TransformModel& m, std::ostream* out)
{
    *out << "T " << m.temperature << ", NF " << m.nf << ", L " << m.size;
}

inline std::string transform_model_name(const testing::TestParamInfo<TransformModel>& info)
{
    return info.param.name;
}

// Every registered parameter set on the programs' lattice, and two models the
// programs never use: NF = 4 on an 8 x 8 lattice (fewer slots than the held
// work areas unfold together, a 16-point period) and NF = 128 on 32 x 32
// (16 full blocks of slots and one more, a 512-point period).
inline std::vector<TransformModel> transform_models()
{
    std::vector<TransformModel> models;
    for (const ParameterSet& set : registered_sets()) {
        TransformModel m{set.name, set.temperature, set.nf, program_lattice};
        for (char& c : m.name) {
            c = std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
        }
        models.push_back(m);
    }
    models.push_back(TransformModel{"nf4_lattice8", 0.25, 4, 8});
    models.push_back(TransformModel{"nf128_lattice32", 0.05, 128, 32});
    return models;
}

// Instantiates the value-parameterised suite `suite` at every model above.
#define BUBBLE_INSTANTIATE_FOR_EVERY_TRANSFORM_MODEL(suite)                                                 \
    INSTANTIATE_TEST_SUITE_P(Models, suite, testing::ValuesIn(transform_test::transform_models()), \
                             transform_test::transform_model_name)

// exp(2 pi i m / period), with m reduced modulo the period first so that the
// angle keeps its long-double accuracy.
inline LongComplex root_of_unity(long long m, long long period)
{
    const long long reduced = ((m % period) + period) % period;
    const long double angle = 2.0L * long_pi * static_cast<long double>(reduced) / static_cast<long double>(period);
    return LongComplex(std::cos(angle), std::sin(angle));
}

// Reproducible values with both parts in [-1, 1); real_only leaves the
// imaginary parts at 0.
inline std::vector<Complex> sample_values(int count, unsigned seed, bool real_only = false)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> part(-1.0, 1.0);
    std::vector<Complex> values(static_cast<std::size_t>(count));
    for (Complex& v : values) {
        const double re = part(generator);
        const double im = part(generator);
        v = Complex(re, real_only ? 0.0 : im);
    }
    return values;
}

// Rounding bound of an FFT of length n relative to the data's L2 norm: a few
// ulps per radix stage, the engine's test compares to the same kind of bound.
inline double fft_tolerance(int n)
{
    return 16.0 * std::log2(static_cast<double>(n)) * DBL_EPSILON;
}

// The output indices of an n-point transform that a test compares with the
// transform's defining sum, each of which costs n terms: every index up to
// n = 256 (4 NF at NF = 64); beyond, a fixed number of them, both ends, the
// middle and a spread over the rest, so that the check grows only as n.
inline std::vector<int> checked_outputs(int n)
{
    std::vector<int> indices;
    if (n <= 256) {
        for (int k = 0; k < n; ++k) {
            indices.push_back(k);
        }
        return indices;
    }
    for (int k = 0; k < 32; ++k) {
        indices.push_back(k);
        indices.push_back(n / 2 - 16 + k);
        indices.push_back(n - 32 + k);
    }
    for (int i = 0; i < 64; ++i) {
        indices.push_back((i * (n / 64) + 7 * i) % n);
    }
    std::sort(indices.begin(), indices.end());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    return indices;
}

// The values at the given indices.
template <typename T>
std::vector<T> values_at(const std::vector<T>& values, const std::vector<int>& indices)
{
    std::vector<T> picked;
    for (int k : indices) {
        picked.push_back(values[static_cast<std::size_t>(k)]);
    }
    return picked;
}

template <typename Call>
std::string captured_stdout(Call&& call)
{
    testing::internal::CaptureStdout();
    call();
    return testing::internal::GetCapturedStdout();
}

}  // namespace transform_test
