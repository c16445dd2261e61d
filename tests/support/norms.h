// Relative error in the L2 norm, ||got - ref|| / ||ref||, accumulated in long
// double so that the measurement adds nothing visible to the error of a
// double computation. Complex values count as their two parts.
#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

inline double relative_l2_error(const double* got, const long double* ref, std::size_t count)
{
    long double error = 0.0L;
    long double norm = 0.0L;
    for (std::size_t i = 0; i < count; ++i) {
        const long double d = got[i] - ref[i];
        error += d * d;
        norm += ref[i] * ref[i];
    }
    return static_cast<double>(std::sqrt(error / norm));
}

inline double relative_l2_error(const double* got, const double* ref, std::size_t count)
{
    const std::vector<long double> wide(ref, ref + count);
    return relative_l2_error(got, wide.data(), count);
}

// std::complex<T> is laid out as T[2] (real, imaginary), so the complex forms
// are the interleaved ones over twice as many parts.
inline double relative_l2_error(const std::complex<double>* got, const std::complex<long double>* ref, int count)
{
    return relative_l2_error(reinterpret_cast<const double*>(got), reinterpret_cast<const long double*>(ref),
                             2 * static_cast<std::size_t>(count));
}

inline double relative_l2_error(const std::complex<double>* got, const std::complex<double>* ref, int count)
{
    return relative_l2_error(reinterpret_cast<const double*>(got), reinterpret_cast<const double*>(ref),
                             2 * static_cast<std::size_t>(count));
}

inline double relative_l2_error(const std::vector<double>& got, const std::vector<long double>& ref)
{
    return relative_l2_error(got.data(), ref.data(), got.size());
}
