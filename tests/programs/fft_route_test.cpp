// The FFT route against the mathematics it discretises, computed without any
// FFT, and the pipeline's own steps.
#include <gtest/gtest.h>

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
// every bosonic frequency.
TEST(FftRoute, EqualsTheTruncatedFrequencyConvolution)
{
    const std::unique_ptr<LatticeArrays> arrays = run_fft_route();
    const GreenTable g = green_full_lattice();

    for (int qx = 0; qx < folded_extent; ++qx) {
        for (int qy = 0; qy < folded_extent; ++qy) {
            for (int m = 0; m < NB; ++m) {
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
                // The route's rounding (a few times 1e-16 here) is a small
                // multiple of epsilon times the moduli of the cancelling terms,
                // scaled like the result.  A wrong sign, continuation or
                // normalisation anywhere in the route is off by orders of
                // magnitude more.
                const double tolerance = 1e-16 + 8.0 * DBL_EPSILON * magnitude / (num_sites * beta);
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

// A bound on how far the FFT route may lie from the exact bubble at m >= 1.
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

// The two blocks of the report against each other, at every grid point.  At
// m >= 1 the direct sum is exact up to the negligible i eta, and the FFT route
// lies within its truncation bound.  At m = 0 the direct sum leaves out the
// terms with exactly equal energies; their limit -f'(eps) = beta f (1 - f) is
// added back before comparing, which is the difference the report shows on its
// m = 0 lines.
TEST(FftRoute, AgreesWithTheDirectSumWithinItsTruncation)
{
    const std::unique_ptr<LatticeArrays> arrays = run_fft_route();
    direct_bubble(arrays->bubble_direct);

    for (int m = 0; m < NB; ++m) {
        const double bound = fft_route_error_bound(m);
        for (int qx = 0; qx < folded_extent; ++qx) {
            for (int qy = 0; qy < folded_extent; ++qy) {
                Complex exact = arrays->bubble_direct[qx][qy][m];
                if (m == 0) {
                    for (int kx = 0; kx < lattice_extent; ++kx) {
                        for (int ky = 0; ky < lattice_extent; ++ky) {
                            const double e_k = dispersion(kx * dk, ky * dk);
                            if (dispersion(kx * dk + qx * dk, ky * dk + qy * dk) == e_k) {
                                exact += beta * fermi(e_k) * (1.0 - fermi(e_k)) / num_sites;
                            }
                        }
                    }
                }
                EXPECT_LE(std::abs(arrays->bubble_qw[qx][qy][m] - exact), bound)
                    << "q = (" << qx << "," << qy << "), m = " << m << ", FFT route "
                    << arrays->bubble_qw[qx][qy][m] << ", direct " << exact;
            }
        }
    }
}
