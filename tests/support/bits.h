// Bitwise equality of doubles and complex values: -0.0 and +0.0 differ, a
// NaN equals a NaN of the same pattern. The tests compare with these wherever
// the arithmetic is fixed to the bit.
#pragma once

#include <complex>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

inline bool same_bits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

inline bool same_bits(const std::complex<double>& a, const std::complex<double>& b)
{
    return same_bits(a.real(), b.real()) && same_bits(a.imag(), b.imag());
}

template <typename Value>
bool same_bits(const std::vector<Value>& x, const std::vector<Value>& y)
{
    // memcmp takes no null pointer, even for no bytes: an empty vector may hold one.
    return x.size() == y.size() && (x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof(Value)) == 0);
}

// One failure per differing position, with both values.
template <typename Value>
void expect_same_bits(const Value* got, const Value* expected, int count)
{
    for (int i = 0; i < count; ++i) {
        EXPECT_TRUE(same_bits(got[i], expected[i])) << "position " << i << ": " << got[i] << " instead of "
                                                    << expected[i];
    }
}
