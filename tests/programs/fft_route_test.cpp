// The FFT route against the mathematics it discretises, computed without any
// FFT, and the pipeline's own steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>
#include <vector>

#include "programs/experiment.h"
#include "programs/routes.h"

namespace {

std::unique_ptr<LatticeArrays> run_fft_route()
{
    std::unique_ptr<LatticeArrays> arrays(new LatticeArrays());
    fft_route_bubble(arrays->green_kw, arrays->green_rt, arrays->bubble_rt, arrays->bubble_qw);
    return arrays;
}

// G(k, i w_n) on the full 16 x 16 lattice for the NT fermionic indices
// n = -NF .. NF-1, with G(k, -i w_n) = conj G(k, i w_n), as separate real and
// imaginary parts at [(16 kx + ky) NT + n + NF].
struct GreenTable {
    std::vector<double> re;
    std::vector<double> im;
};

GreenTable green_full_lattice()
{
    GreenTable g;
    g.re.resize(lattice_extent * lattice_extent * NT);
    g.im.resize(g.re.size());
    for (int kx = 0; kx < lattice_extent; ++kx) {
        for (int ky = 0; ky < lattice_extent; ++ky) {
            const int k = (lattice_extent * kx + ky) * NT;
            for (int n = 0; n < NF; ++n) {
                const Complex value = green_function(kx * dk, ky * dk, fermion_freq(n));
                g.re[k + NF + n] = value.real();
                g.im[k + NF + n] = value.imag();
                g.re[k + NF - 1 - n] = value.real();
                g.im[k + NF - 1 - n] = -value.imag();
            }
        }
    }
    return g;
}

// Adds sum_{i = first .. last-1} a[i] b[i - shift] to (re, im) and the moduli
// bound |Re| + |Im| of its terms to magnitude.
void add_products(const GreenTable& g, int a, int b, int first, int last, int shift,
                  double& re, double& im, double& magnitude)
{
    for (int i = first; i < last; ++i) {
        const double ar = g.re[a + i];
        const double ai = g.im[a + i];
        const double br = g.re[b + i - shift];
        const double bi = g.im[b + i - shift];
        const double pr = ar * br - ai * bi;
        const double pi_ = ar * bi + ai * br;
        re += pr;
        im += pi_;
        magnitude += std::fabs(pr) + std::fabs(pi_);
    }
}

// The bosonic indices the convolution is checked at: every one up to NF = 64;
// beyond, a fixed set spread over 0 .. NF (the static one, the first few, the
// printed range's end, eighths of the range and both ends), so that the
// reference's cost of 256 NT products per grid point and frequency grows only
// as NF.
std::vector<int> checked_frequencies()
{
    std::vector<int> ms;
    if (NF <= 64) {
        for (int m = 0; m < NB; ++m) {
            ms.push_back(m);
        }
        return ms;
    }
    for (int m : {0, 1, 2, 3, 16, 17}) {
        ms.push_back(m);
    }
    for (int j = 1; j < 8; ++j) {
        ms.push_back(j * NF / 8 + j);  // off the powers of two as well
    }
    ms.push_back(NF - 1);
    ms.push_back(NF);
    return ms;
}

// (beta/NT) sum_r sum_l |chi0(r, tau_l)| over the full lattice: the sum of the
// moduli that the route's last two transforms (time to frequency, real space
// to momentum) add up for every output.
double time_domain_moduli(const LatticeArrays& arrays)
{
    double sum = 0.0;
    for (int x = 0; x < folded_extent; ++x) {
        for (int y = 0; y < folded_extent; ++y) {
            const double images = (x == 0 || x == 8 ? 1.0 : 2.0) * (y == 0 || y == 8 ? 1.0 : 2.0);
            for (int l = 0; l < NT; ++l) {
                sum += images * std::abs(arrays.bubble_rt[x][y][l]);
            }
        }
    }
    return sum * beta / NT;
}

}  // namespace

// With the frequency sum truncated to S = {-NF .. NF-1} and the imaginary-time
// grid of NT slices, the route computes exactly
//
//   chi0(q, i nu_m) = origin_term beta / NT
//                     - 1 / (256 beta) sum_k sum_{n, n' in S, n - n' = m mod NT} G(k, i w_n) G(q - k, i w_n'),
//
// because the NT-point time sum of exp(i (nu_m - w_n + w_n') tau_l) vanishes
// unless m = n - n' modulo NT, and the lattice sum turns the real-space product
// into the convolution over k.  Checked at every point of the folded grid and
// at the frequencies of checked_frequencies().
TEST(FftRoute, EqualsTheTruncatedFrequencyConvolution)
{
    const std::unique_ptr<LatticeArrays> arrays = run_fft_route();
    const GreenTable g = green_full_lattice();
    // A radix-2 transform of N points rounds each output by at most about one
    // eps per stage times the sum of the moduli of its inputs.
    const double time_rounding = std::log2(4.0 * NF) * DBL_EPSILON * time_domain_moduli(*arrays);

    for (int qx = 0; qx < folded_extent; ++qx) {
        for (int qy = 0; qy < folded_extent; ++qy) {
            for (int m : checked_frequencies()) {
                // The sum over n for one k in double, the sum over k in long
                // double, so that the comparison sees the route's rounding
                // rather than the reference's.
                long double sum_re = 0.0L;
                long double sum_im = 0.0L;
                double magnitude = 0.0;
                for (int kx = 0; kx < lattice_extent; ++kx) {
                    for (int ky = 0; ky < lattice_extent; ++ky) {
                        const int px = (qx - kx + lattice_extent) % lattice_extent;
                        const int py = (qy - ky + lattice_extent) % lattice_extent;
                        const int a = (lattice_extent * kx + ky) * NT;
                        const int b = (lattice_extent * px + py) * NT;
                        // Index i = n + NF pairs with i - m, or i - m + NT where
                        // n - m falls below -NF.
                        double re = 0.0;
                        double im = 0.0;
                        add_products(g, a, b, m, NT, m, re, im, magnitude);
                        add_products(g, a, b, 0, m, m - NT, re, im, magnitude);
                        sum_re += re;
                        sum_im += im;
                    }
                }
                const long double scale = static_cast<long double>(num_sites) * beta;
                const Complex expected(static_cast<double>(origin_term * beta / NT - sum_re / scale),
                                       static_cast<double>(-sum_im / scale));
                const Complex got = arrays->bubble_qw[qx][qy][m];
                // The route's rounding is a small multiple of epsilon times
                // the moduli of the cancelling pair products (1e-16 covers the
                // rest where they are small), or, where the transforms' own
                // sums are the larger (beta = 100: 2048 slices of one sign at
                // m = 0, some 20 eps of the value), the stage bound of the
                // last transforms.  A wrong sign, continuation or
                // normalisation anywhere in the route is off by orders of
                // magnitude more.
                const double tolerance =
                    std::max(1e-16 + 8.0 * DBL_EPSILON * magnitude / (num_sites * beta), time_rounding);
                ASSERT_NEAR(got.real(), expected.real(), tolerance) << "q = (" << qx << "," << qy << "), m = " << m;
                ASSERT_NEAR(got.imag(), expected.imag(), tolerance) << "q = (" << qx << "," << qy << "), m = " << m;
            }
        }
    }
}

TEST(FftRoute, ProductSlicesAndOriginTerm)
{
    // Re-run the route's product from its own G(r, tau): slice 0 is the negated
    // square (-G(0)) G(0), slice d pairs with NT - d, and only r = 0, tau = 0
    // carries the origin term.
    const std::unique_ptr<LatticeArrays> arrays = run_fft_route();
    for (int x = 0; x < folded_extent; ++x) {
        for (int y = 0; y < folded_extent; ++y) {
            const Complex* gr = arrays->green_rt[x][y];
            const Complex* chi = arrays->bubble_rt[x][y];
            const Complex g0 = gr[0];
            Complex slice0(g0.imag() * g0.imag() - g0.real() * g0.real(),
                           -(g0.real() * g0.imag()) - g0.imag() * g0.real());
            if (x == 0 && y == 0) {
                slice0 += Complex(origin_term, 0.0);
            }
            EXPECT_EQ(chi[0], slice0) << x << "," << y;
            EXPECT_EQ(chi[NT / 2], gr[NT / 2] * gr[NT / 2]) << x << "," << y;
            for (int d = 1; d < NT; ++d) {
                ASSERT_EQ(chi[d], gr[d] * gr[NT - d]) << x << "," << y << " slice " << d;
            }
        }
    }
}

namespace {

// |w_n| for the fermionic index n of any sign.
double fermion_abs_freq(long n)
{
    return std::fabs(pi * (2.0 * static_cast<double>(n) + 1.0) / beta);
}

// A bound on how far the FFT route may lie from the exact bubble.
// The exact value is -(1/(256 beta)) sum_k sum_{n in Z} G(k, i w_n) G(q - k, i w_{n-m}),
// absolutely convergent, and |G(k, i w)| <= 1/|w| for every real band energy.
// The route differs from it by the pairs it misses (n or n - m outside S), by
// the pairs it aliases in (n and n - m + NT both in S) and by origin_term
// beta/NT; the sum over k averages the bound 1/(|w_n| |w_n'|) per pair.
double fft_route_error_bound(int m)
{
    const long nf = NF;
    const long cut = 100000;  // pairs beyond |n| = cut are bounded in closed form
    double missing = 0.0;
    for (long n = -cut; n <= cut; ++n) {
        const long np = n - m;
        const bool in_s = n >= -nf && n < nf && np >= -nf && np < nf;
        if (!in_s) {
            missing += 1.0 / (fermion_abs_freq(n) * fermion_abs_freq(np));
        }
    }
    // Both tails: sum_{j > cut - m} (beta/pi)^2 / (2j - 1)^2 <= (beta/pi)^2 / (4 (cut - m) - 4).
    missing += 2.0 * (beta / pi) * (beta / pi) / (4.0 * static_cast<double>(cut - m) - 4.0);
    double aliased = 0.0;
    for (long n = -nf; n < nf; ++n) {
        const long np = n - m + NT;
        if (np < nf) {
            aliased += 1.0 / (fermion_abs_freq(n) * fermion_abs_freq(np));
        }
    }
    return origin_term * beta / NT + (missing + aliased) / beta;
}

}  // namespace

// The two routes against each other, at every grid point.  At m >= 1 the
// direct sum is exact up to the negligible i eta, and the FFT route lies within
// its truncation bound.  At m = 0 the bound holds against the exact static
// limit, in which equal and nearly equal energies contribute -f'(eps) =
// beta f (1 - f); the direct route's omitted and near-degenerate terms (i eta
// over differences of a few units of 2^-50, or Fermi factors that differ by
// one rounding) are not that limit, so the run-time route's EqualEnergies::limit
// form stands in for it.  That form's own error is below 5e-12 beta
// (routes/direct_bubble.cpp), and both routes' rounding is a few hundred eps
// of values no larger than beta/4; against a bound of at least beta / (2 pi^2 NF)
// both allowances are far below the resolution of the test.
TEST(FftRoute, AgreesWithTheDirectSumWithinItsTruncation)
{
    const std::unique_ptr<LatticeArrays> arrays = run_fft_route();
    direct_bubble(arrays->bubble_direct);
    const double allowance = 5e-12 * beta + 256.0 * DBL_EPSILON * beta;

    for (int m = 0; m < NB; ++m) {
        const double bound = fft_route_error_bound(m) + allowance;
        for (int qx = 0; qx < folded_extent; ++qx) {
            for (int qy = 0; qy < folded_extent; ++qy) {
                const Complex exact =
                    m == 0 ? bare_bubble(program_model, qx * dk, qy * dk, Complex(0.0, 0.0), EqualEnergies::limit)
                           : arrays->bubble_direct[qx][qy][m];
                EXPECT_LE(std::abs(arrays->bubble_qw[qx][qy][m] - exact), bound)
                    << "q = (" << qx << "," << qy << "), m = " << m << ", FFT route "
                    << arrays->bubble_qw[qx][qy][m] << ", direct " << exact;
            }
        }
    }
}
