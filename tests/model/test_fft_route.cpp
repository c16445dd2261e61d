// The FFT route against the mathematics it discretises, computed without any
// FFT, and the pipeline's own steps.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <memory>
#include <vector>

#include "model/experiment.h"
#include "model/fft_route.h"

namespace {

std::unique_ptr<LatticeArrays> run_fft_route()
{
    std::unique_ptr<LatticeArrays> arrays(new LatticeArrays());
    fft_route_bubble(arrays->green_kw, arrays->green_rt, arrays->bubble_rt, arrays->bubble_qw);
    return arrays;
}

// G(k, i w_n) on the full 16 x 16 lattice for the NT fermionic indices
// n = -NF .. NF-1, with G(k, -i w_n) = conj G(k, i w_n): index
// [16 kx + ky][n + NF].
std::vector<Complex> green_full_lattice()
{
    std::vector<Complex> g(lattice_extent * lattice_extent * NT);
    for (int kx = 0; kx < lattice_extent; ++kx) {
        for (int ky = 0; ky < lattice_extent; ++ky) {
            Complex* gk = &g[(lattice_extent * kx + ky) * NT];
            for (int n = 0; n < NF; ++n) {
                const Complex value = green_function(kx * dk, ky * dk, fermion_freq(n));
                gk[NF + n] = value;
                gk[NF - 1 - n] = std::conj(value);
            }
        }
    }
    return g;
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
    const std::vector<Complex> g = green_full_lattice();

    for (int qx = 0; qx < folded_extent; ++qx) {
        for (int qy = 0; qy < folded_extent; ++qy) {
            for (int m = 0; m < NB; ++m) {
                // Summed in long double, so that the comparison sees the
                // route's rounding, not the reference's.
                std::complex<long double> sum(0.0L, 0.0L);
                double magnitude = 0.0;  // sum of the terms' moduli
                for (int kx = 0; kx < lattice_extent; ++kx) {
                    for (int ky = 0; ky < lattice_extent; ++ky) {
                        const int px = (qx - kx + lattice_extent) % lattice_extent;
                        const int py = (qy - ky + lattice_extent) % lattice_extent;
                        const Complex* gk = &g[(lattice_extent * kx + ky) * NT];
                        const Complex* gp = &g[(lattice_extent * px + py) * NT];
                        for (int n = -NF; n < NF; ++n) {
                            // The one n' in S with n - n' = m modulo NT.
                            int np = n - m;
                            if (np < -NF) {
                                np += NT;
                            }
                            const std::complex<long double> term =
                                std::complex<long double>(gk[n + NF]) * std::complex<long double>(gp[np + NF]);
                            sum += term;
                            magnitude += static_cast<double>(std::abs(term));
                        }
                    }
                }
                const Complex expected(std::complex<long double>(origin_term * beta / NT)
                                       - sum / static_cast<long double>(num_sites * beta));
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
