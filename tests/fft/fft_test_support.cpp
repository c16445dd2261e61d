/*
 * Makes the inputs and buffers the transforms run on, and sums the DFT straight from its
 * definition as an independent answer. Complex data is interleaved, real part first, so n2 doubles
 * hold n2 / 2 points. The even inputs start from random_doubles and mirror some of its values, and
 * the one-dimensional DFT goes through the two-dimensional one.
 */
#include "fft_test_support.h"

#include <cmath>
#include <random>

const std::vector<Shape> fft2d_shapes = {{16, 32}, {4, 64}, {32, 8}, {64, 4}, {128, 2}, {1, 128}, {2, 2},
                                         {1, 2},   {2, 4},  {8, 16}, {4, 4}, {8, 2},   {1, 8},   {16, 512}};

WorkAreas::WorkAreas(int longest) : fft_index(2 + longest, -7), fft_twiddle(longest, -7.0)
{
    fft_index[0] = 0;
}

// Row r starts at r * (n2 + 6): with n2 = 32, row 2 begins at double 76. rows points into data, so
// data must not be resized afterwards.
RowArray::RowArray(int n1_rows, int n2_doubles)
    : n1(n1_rows), n2(n2_doubles), data(static_cast<size_t>(n1_rows) * (n2_doubles + 6), 0.0),
      rows(n1_rows)
{
    for (int r = 0; r < n1; ++r) {
        rows[r] = data.data() + static_cast<size_t>(r) * (n2 + 6);
    }
}

std::vector<double> RowArray::values() const
{
    std::vector<double> v;
    for (int r = 0; r < n1; ++r) {
        v.insert(v.end(), rows[r], rows[r] + n2);
    }
    return v;
}

// Writes through rows only, so a mark placed in the gaps survives. values must hold at least n1 *
// n2 doubles.
void RowArray::assign(const std::vector<double>& values)
{
    for (int r = 0; r < n1; ++r) {
        for (int j = 0; j < n2; ++j) {
            rows[r][j] = values[static_cast<size_t>(r) * n2 + j];
        }
    }
}

std::vector<double> random_doubles(int n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> x(n);
    for (double& v : x) {
        v = dist(gen);
    }
    return x;
}

std::vector<double> even_doubles(int n, unsigned seed)
{
    std::vector<double> x = random_doubles(n, seed);
    int count = n / 2;
    // The upper half is the source: with count = 4, point 1 takes point 3, point 2 copies itself,
    // and point 3 copies back what it gave. Point 0 has no partner.
    for (int j = 1; j < count; ++j) {
        x[2 * j] = x[2 * (count - j)];
        x[2 * j + 1] = x[2 * (count - j) + 1];
    }
    return x;
}

std::vector<double> even_doubles_2d(int n1, int n2, unsigned seed)
{
    std::vector<double> random = random_doubles(n1 * n2, seed);
    std::vector<double> x(random.size());
    int count2 = n2 / 2;
    for (int j1 = 0; j1 < n1; ++j1) {
        // Folding sends j1 and n1 - j1 to one source row: for n1 = 8, rows 3 and 5 both read row
        // 3.
        int f1 = j1 <= n1 - j1 ? j1 : n1 - j1;
        for (int j2 = 0; j2 < count2; ++j2) {
            int f2 = j2 <= count2 - j2 ? j2 : count2 - j2;
            x[j1 * n2 + 2 * j2] = random[f1 * n2 + 2 * f2];
            x[j1 * n2 + 2 * j2 + 1] = random[f1 * n2 + 2 * f2 + 1];
        }
    }
    return x;
}

namespace {

const long double two_pi = 6.283185307179586476925286766559005768L;

// roots[p] = exp(s 2 pi i p / count) for p < count; exponents are reduced
// modulo count so that every angle is formed from an exact integer.
void roots_of_unity(int count, int sign, std::vector<long double>& re, std::vector<long double>& im)
{
    re.resize(count);
    im.resize(count);
    for (int p = 0; p < count; ++p) {
        long double angle = two_pi * p / count;
        re[p] = std::cos(angle);
        im[p] = sign * std::sin(angle);
    }
}

}  // namespace

std::vector<long double> dft_long_double(const std::vector<double>& x, int sign)
{
    return dft2d_long_double(x, 1, static_cast<int>(x.size()), sign);
}

std::vector<long double> dft2d_long_double(const std::vector<double>& x, int n1, int n2, int sign)
{
    int count2 = n2 / 2;
    int points = n1 * count2;
    std::vector<long double> root_re, root_im;
    // One table of n1 * N2 roots serves both axes. With n1 = N2 = 2 and all four indices 1, p = (2
    // + 2) % 4 = 0: the two factors of -1 cancel.
    roots_of_unity(points, sign, root_re, root_im);
    std::vector<long double> out(x.size(), 0.0L);
    for (int k1 = 0; k1 < n1; ++k1) {
        for (int k2 = 0; k2 < count2; ++k2) {
            long double sr = 0.0L, si = 0.0L;
            for (int j1 = 0; j1 < n1; ++j1) {
                for (int j2 = 0; j2 < count2; ++j2) {
                    // exp(s 2 pi i (j1 k1 / n1 + j2 k2 / N2)) = exp(s 2 pi i p / (n1 N2))
                    long long p = (static_cast<long long>(j1) * k1 * count2
                                   + static_cast<long long>(j2) * k2 * n1)
                                  % points;
                    double xr = x[static_cast<size_t>(j1) * n2 + 2 * j2];
                    double xi = x[static_cast<size_t>(j1) * n2 + 2 * j2 + 1];
                    sr += xr * root_re[p] - xi * root_im[p];
                    si += xr * root_im[p] + xi * root_re[p];
                }
            }
            out[static_cast<size_t>(k1) * n2 + 2 * k2] = sr;
            out[static_cast<size_t>(k1) * n2 + 2 * k2 + 1] = si;
        }
    }
    return out;
}

// Rounds up between powers of two: 5 and 8 both give 3, and n <= 1 gives 0. n must not exceed
// 2^30, or the shift no longer fits an int.
int log2_int(int n)
{
    int b = 0;
    while ((1 << b) < n) {
        ++b;
    }
    return b;
}
