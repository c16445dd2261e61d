// Helpers shared by the transform-layer tests: long-double roots of unity,
// reproducible inputs, the FFT rounding bound and captured standard output;
// bitwise comparison and relative norms come from tests/support.
#pragma once

#include <cfloat>
#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "programs/model.h"
#include "tests/support/bits.h"
#include "tests/support/norms.h"

namespace transform_test {

using LongComplex = std::complex<long double>;

constexpr long double long_pi = 3.141592653589793238462643383279502884L;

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

inline std::string repeated_line(const std::string& line, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i) {
        text += line;
    }
    return text;
}

}  // namespace transform_test
