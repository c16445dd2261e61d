// The engine against the scalar reference of its algorithm, bit for bit:
// a tolerance cannot see a reordered sum or a product formed another way, and
// == would let -0.0 pass for +0.0. Random inputs exercise the general
// arithmetic. The others make exact zeros: even (lattice-like) inputs inside
// the butterflies, real even ones in the output, inputs of zeros of either
// sign, alone or with a few ones, everywhere: a sign of zero formed another way
// (-(a - b) for b - a, say) then shows.
#include "fft/fft.h"
#include "fft_test_support.h"
#include "scalar_reference.h"

#include <gtest/gtest.h>

#include <vector>

using namespace bubble::detail;

namespace {

std::vector<double> real_part_only(std::vector<double> x)
{
    for (size_t j = 1; j < x.size(); j += 2) {
        x[j] = 0.0;
    }
    return x;
}

// Every double drawn from values, uniformly.
std::vector<double> drawn_from(const std::vector<double>& values, int n, unsigned seed)
{
    std::vector<double> x = random_doubles(n, seed);
    for (double& v : x) {
        v = values[static_cast<size_t>((v + 1.0) * 0.5 * values.size())];
    }
    return x;
}

std::vector<std::vector<double>> inputs(int n, unsigned seed)
{
    std::vector<std::vector<double>> x = {random_doubles(n, seed), even_doubles(n, seed + 1),
                                          real_part_only(even_doubles(n, seed + 2))};
    for (unsigned extra = 3; extra < 11; ++extra) {
        x.push_back(drawn_from({0.0, -0.0}, n, seed + extra));
        x.push_back(drawn_from({0.0, -0.0, 0.0, -0.0, 0.0, -0.0, 1.0, -1.0}, n, seed + 10 + extra));
    }
    return x;
}

}  // namespace

TEST(BitPattern, Fft1dEqualsTheScalarReferenceForEveryLength)
{
    for (int n = 2; n <= 2048; n *= 2) {
        std::vector<double> w = reference::twiddles(n / 4);
        for (int flag : {positive_exponent, negative_exponent}) {
            for (const std::vector<double>& x : inputs(n, 900 + n)) {
                std::vector<double> expected = x;
                reference::fft1d(expected, flag, w);
                WorkAreas work;
                std::vector<double> a = x;
                fft1d(n, flag, a.data(), work.fft_index.data(), work.fft_twiddle.data());
                EXPECT_TRUE(same_bits(a, expected)) << "n = " << n << ", flag = " << flag;
            }
        }
    }
}

TEST(BitPattern, Fft2dEqualsTheScalarReference)
{
    const int shapes[][2] = {{16, 32}, {4, 64}, {32, 8}, {64, 4}, {128, 2}, {1, 128}, {2, 2},
                             {1, 2},   {2, 4},  {8, 16}, {4, 4},  {16, 512}, {256, 8}, {64, 128}};
    for (const auto& shape : shapes) {
        int n1 = shape[0], n2 = shape[1];
        int n = 2 * n1 > n2 ? 2 * n1 : n2;
        std::vector<double> w = reference::twiddles(n / 4);
        for (int flag : {positive_exponent, negative_exponent}) {
            std::vector<std::vector<double>> cases = inputs(n1 * n2, 40 + n1);
            cases.push_back(even_doubles_2d(n1, n2, 30 + n1));
            cases.push_back(real_part_only(even_doubles_2d(n1, n2, 31 + n1)));
            for (const std::vector<double>& x : cases) {
                std::vector<double> expected = x;
                reference::fft2d(expected, n1, n2, flag, w);
                WorkAreas work;
                RowArray array(n1, n2);
                array.assign(x);
                fft2d(n1, n2, flag, array.rows.data(), work.fft_index.data(),
                      work.fft_twiddle.data());
                EXPECT_TRUE(same_bits(array.values(), expected))
                    << n1 << " x " << n2 << ", flag = " << flag;
            }
        }
    }
}
