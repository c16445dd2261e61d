// The run-time FFT route against what it computes exactly, evaluated without
// any FFT, at sizes the programs never use.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <complex>
#include <vector>

#include "tests/routes/route_runs.h"

namespace {

using ComplexL = std::complex<long double>;

// G(k, i w_n) on the full L x L lattice for the nt fermionic indices
// n = -nf .. nf-1 at [(L kx + ky) nt + n + nf], with G(k, -i w_n) = conj G(k, i w_n),
// as separate real and imaginary doubles, widened to long double in the
// products (written out: std::complex<long double> multiplies through a
// library call with checks for infinities, many times slower).  The route tabulates the folded grid and
// continues it evenly, so the value at index a is the one at fold(a): the
// reference starts from the same doubles and sees only the transforms'
// rounding.
struct GreenTable {
    std::vector<double> re;
    std::vector<double> im;
};

GreenTable green_full_lattice(const Model& model)
{
    const int size = model.size;
    GreenTable g;
    g.re.resize(static_cast<std::size_t>(size) * size * model.nt);
    g.im.resize(g.re.size());
    const auto fold = [size](int a) { return a <= size / 2 ? a : size - a; };
    for (int kx = 0; kx < size; ++kx) {
        for (int ky = 0; ky < size; ++ky) {
            const double e = dispersion(fold(kx) * model.dk, fold(ky) * model.dk);
            const std::size_t row = static_cast<std::size_t>(size * kx + ky) * model.nt;
            for (int n = 0; n < model.nf; ++n) {
                const Complex value = Complex(1.0, 0.0) / (fermion_freq(model, n) - e);
                g.re[row + model.nf + n] = value.real();
                g.im[row + model.nf + n] = value.imag();
                g.re[row + model.nf - 1 - n] = value.real();
                g.im[row + model.nf - 1 - n] = -value.imag();
            }
        }
    }
    return g;
}

struct Convolution {
    ComplexL value;
    long double magnitude;  // the sum of |Re| + |Im| of the products
};

// Adds sum_{i = first .. last-1} a[i] b[i - shift] to the convolution.
void add_products(const GreenTable& g, std::size_t a, std::size_t b, int first, int last, int shift,
                  long double& re, long double& im, long double& magnitude)
{
    for (int i = first; i < last; ++i) {
        const long double ar = g.re[a + i];
        const long double ai = g.im[a + i];
        const long double br = g.re[b + i - shift];
        const long double bi = g.im[b + i - shift];
        const long double pr = ar * br - ai * bi;
        const long double pi_ = ar * bi + ai * br;
        re += pr;
        im += pi_;
        magnitude += std::fabs(pr) + std::fabs(pi_);
    }
}

// With the fermionic sum truncated to S = {-nf .. nf-1}, nt = 2 nf time slices,
// chi0(r, tau_d) = G(r, tau_d) G(r, beta - tau_d) (for d = 0 through
// G(beta) = -G(0), which is the same truncated series at tau = beta) and the
// constant origin_term added at r = 0, tau = 0, the route computes
//
//   chi0(q, i nu_m) = origin_term beta / nt
//                     - 1 / (L^2 beta) sum_k sum_{n, n' in S, n - n' = m mod nt} G(k, i w_n) G(q - k, i w_n'),
//
// because (beta/nt) sum_l exp(i (nu_m - w_n + w_n') tau_l) is beta when
// m = n - n' modulo nt and zero otherwise, and the lattice sum of a product in
// real space is the convolution over k.  This is the double sum, every product
// and sum in long double.
Convolution truncated_convolution(const Model& model, const GreenTable& g, int qx, int qy, int m)
{
    const int size = model.size;
    const int nt = model.nt;
    long double re = 0.0L;
    long double im = 0.0L;
    long double magnitude = 0.0L;
    for (int kx = 0; kx < size; ++kx) {
        for (int ky = 0; ky < size; ++ky) {
            const int px = (qx - kx + size) % size;
            const int py = (qy - ky + size) % size;
            const std::size_t a = static_cast<std::size_t>(size * kx + ky) * nt;
            const std::size_t b = static_cast<std::size_t>(size * px + py) * nt;
            // Index i = n + nf pairs with i - m, or with i - m + nt where n - m
            // falls below -nf: the pairs that alias in.
            add_products(g, a, b, m, nt, m, re, im, magnitude);
            add_products(g, a, b, 0, m, m - nt, re, im, magnitude);
        }
    }
    return Convolution{ComplexL(re, im), magnitude};
}

struct ConvolutionCase {
    double temperature;
    int nf;
    int size;
    std::vector<GridPoint> points;  // empty: every grid point
};

// The route's rounding, bounded stage by stage.  Every value the route writes
// is a sum of the products G(k, i w_n) G(q - k, i w_n') passed through two
// lattice transforms of log2(L^2) radix-2 stages and two Matsubara transforms
// of log2(4 nf) stages; each stage rounds a sum of two terms and a twiddle
// product, a few units of epsilon relative to the moduli it combines.  Those
// moduli are taken, scaled like the result, as the moduli of the products of
// the convolution, magnitude / (L^2 beta): the bound is (stages + 8) epsilon
// times that, plus the rounding of the origin constant origin_term beta / nt.
// The errors found lie within a twentieth of the bound (it is a bound on the
// sum of the stages' errors, which mostly cancel); a wrong sign, continuation,
// normalisation, pairing or origin constant moves the value by many orders of
// magnitude more.
double rounding_bound(const Model& model, long double magnitude)
{
    const double stages = 2.0 * std::log2(model.num_sites) + 2.0 * std::log2(4.0 * model.nf);
    const double scale = static_cast<double>(magnitude) / (model.num_sites * model.beta);
    return (stages + 8.0) * DBL_EPSILON * (scale + origin_term * model.beta / model.nt);
}

void expect_truncated_convolution(const ConvolutionCase& c)
{
    const Model model = make_model(c.temperature, c.nf, c.size);
    const FftRun run = run_fft_route(model, plain_options());
    const GreenTable g = green_full_lattice(model);
    const std::vector<GridPoint> points = c.points.empty() ? all_grid_points(model) : c.points;

    double worst = 0.0;
    for (const GridPoint& q : points) {
        const Complex* chi = run.bubble_qw.data() + folded_offset(model, q.x, q.y, model.nb);
        for (int m = 0; m < model.nb; ++m) {
            const Convolution conv = truncated_convolution(model, g, q.x, q.y, m);
            const long double scale = static_cast<long double>(model.num_sites) * model.beta;
            const ComplexL expected =
                static_cast<long double>(origin_term) * model.beta / model.nt - conv.value / scale;
            const double bound = rounding_bound(model, conv.magnitude);
            const double error = static_cast<double>(std::abs(ComplexL(chi[m].real(), chi[m].imag()) - expected));
            worst = std::fmax(worst, error / bound);
            ASSERT_LE(error, bound) << "L = " << model.size << ", NF = " << model.nf << ", q = (" << q.x << ", "
                                    << q.y << "), m = " << m << ": " << chi[m] << " against ("
                                    << static_cast<double>(expected.real()) << ","
                                    << static_cast<double>(expected.imag()) << ")";
        }
    }
    testing::Test::RecordProperty("worst_error_over_bound_L" + std::to_string(model.size), std::to_string(worst));
}

}  // namespace

// Every grid point and frequency of a small lattice at a high temperature,
// where the truncation is severe and the aliased pairs weigh most.
TEST(FftRoute, EqualsTheTruncatedConvolutionOnASmallLattice)
{
    expect_truncated_convolution(ConvolutionCase{0.5, 16, 8, {}});
}

// L = 32, T = 0.05, NF = 128: every frequency at a spread of grid points (the
// two corners q = 0 and (pi, pi), a point on an axis and one off every
// symmetry line); the reference costs L^2 nt products per value.
TEST(FftRoute, EqualsTheTruncatedConvolutionOnALargeLattice)
{
    expect_truncated_convolution(ConvolutionCase{0.05, 128, 32, {{0, 0}, {16, 16}, {1, 0}, {5, 11}}});
}
