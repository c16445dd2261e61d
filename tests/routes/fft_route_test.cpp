// The FFT route against what it computes exactly, evaluated without any FFT,
// against the direct sum within its truncation, and the pipeline's own steps:
// at the temperature and NF of every registered parameter set on the
// programs' lattice, and at sizes and bands the programs never use.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "tests/routes/route_runs.h"
#include "tests/support/parameter_sets.h"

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
            const double e = dispersion(model, fold(kx) * model.dk, fold(ky) * model.dk);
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
    Band band = Band();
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
    const Model model = make_model(c.temperature, c.nf, c.size, c.band);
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

// A band with every term: the route tabulates G of the model's band, whatever
// its hoppings and chemical potential.
TEST(FftRoute, EqualsTheTruncatedConvolutionOfAGeneralBand)
{
    expect_truncated_convolution(ConvolutionCase{0.5, 16, 8, {}, Band{1.0, -0.3, 0.2, 0.4}});
}

// L = 32, T = 0.05, NF = 128: every frequency at a spread of grid points (the
// two corners q = 0 and (pi, pi), a point on an axis and one off every
// symmetry line); the reference costs L^2 nt products per value.
TEST(FftRoute, EqualsTheTruncatedConvolutionOnALargeLattice)
{
    expect_truncated_convolution(ConvolutionCase{0.05, 128, 32, {{0, 0}, {16, 16}, {1, 0}, {5, 11}}});
}

namespace {

// The bosonic indices the convolution is checked at on the programs' lattice:
// every one up to NF = 64; beyond, a fixed set spread over 0 .. NF (the static
// one, the first few, the printed range's end, eighths of the range and both
// ends), so that the reference's cost of 256 NT products per grid point and
// frequency grows only as NF.
std::vector<int> checked_frequencies(const Model& model)
{
    const int nf = model.nf;
    std::vector<int> ms;
    if (nf <= 64) {
        for (int m = 0; m < model.nb; ++m) {
            ms.push_back(m);
        }
        return ms;
    }
    for (int m : {0, 1, 2, 3, 16, 17}) {
        ms.push_back(m);
    }
    for (int j = 1; j < 8; ++j) {
        ms.push_back(j * nf / 8 + j);  // off the powers of two as well
    }
    ms.push_back(nf - 1);
    ms.push_back(nf);
    return ms;
}

// (beta/NT) sum_r sum_l |chi0(r, tau_l)| over the full lattice: the sum of the
// moduli that the route's last two transforms (time to frequency, real space
// to momentum) add up for every output.
double time_domain_moduli(const Model& model, const FftRun& run)
{
    const int half = model.size / 2;
    double sum = 0.0;
    for (int x = 0; x < model.folded; ++x) {
        for (int y = 0; y < model.folded; ++y) {
            const double images = (x == 0 || x == half ? 1.0 : 2.0) * (y == 0 || y == half ? 1.0 : 2.0);
            const Complex* chi = run.bubble_rt.data() + folded_offset(model, x, y, model.nt);
            for (int l = 0; l < model.nt; ++l) {
                sum += images * std::abs(chi[l]);
            }
        }
    }
    return sum * model.beta / model.nt;
}

class FftRouteOfSet : public testing::TestWithParam<ParameterSet> {
protected:
    const Model model = model_of(GetParam());
    // The route as the programs run it: one thread, work areas per
    // transform, the tail plain.
    const FftRun arrays = run_fft_route(model, RouteOptions());
};

}  // namespace

BUBBLE_INSTANTIATE_FOR_EVERY_SET(FftRouteOfSet);

// The truncated convolution of the tests above, on the programs' lattice at
// every grid point and at the frequencies of checked_frequencies().
TEST_P(FftRouteOfSet, EqualsTheTruncatedFrequencyConvolution)
{
    const GreenTable g = green_full_lattice(model);
    // A radix-2 transform of N points rounds each output by at most about one
    // eps per stage times the sum of the moduli of its inputs.
    const double time_rounding = std::log2(4.0 * model.nf) * DBL_EPSILON * time_domain_moduli(model, arrays);
    const long double scale = static_cast<long double>(model.num_sites) * model.beta;
    const std::vector<int> frequencies = checked_frequencies(model);

    for (int qx = 0; qx < model.folded; ++qx) {
        for (int qy = 0; qy < model.folded; ++qy) {
            const Complex* chi = arrays.bubble_qw.data() + folded_offset(model, qx, qy, model.nb);
            for (int m : frequencies) {
                const Convolution conv = truncated_convolution(model, g, qx, qy, m);
                const Complex expected(
                    static_cast<double>(static_cast<long double>(origin_term) * model.beta / model.nt -
                                        conv.value.real() / scale),
                    static_cast<double>(-conv.value.imag() / scale));
                // The route's rounding is a small multiple of epsilon times
                // the moduli of the cancelling pair products (1e-16 covers the
                // rest where they are small), or, where the transforms' own
                // sums are the larger (beta = 100: 2048 slices of one sign at
                // m = 0, some 20 eps of the value), the stage bound of the
                // last transforms.  A wrong sign, continuation or
                // normalisation anywhere in the route is off by orders of
                // magnitude more.
                const double tolerance = std::max(
                    1e-16 + 8.0 * DBL_EPSILON * static_cast<double>(conv.magnitude) / (model.num_sites * model.beta),
                    time_rounding);
                ASSERT_NEAR(chi[m].real(), expected.real(), tolerance) << "q = (" << qx << "," << qy << "), m = " << m;
                ASSERT_NEAR(chi[m].imag(), expected.imag(), tolerance) << "q = (" << qx << "," << qy << "), m = " << m;
            }
        }
    }
}

// Re-runs the route's product from its own G(r, tau): slice 0 is the negated
// square (-G(0)) G(0), slice d pairs with NT - d, and only r = 0, tau = 0
// carries the origin term.
TEST_P(FftRouteOfSet, ProductSlicesAndOriginTerm)
{
    const int nt = model.nt;
    for (int x = 0; x < model.folded; ++x) {
        for (int y = 0; y < model.folded; ++y) {
            const Complex* gr = arrays.green_rt.data() + folded_offset(model, x, y, nt);
            const Complex* chi = arrays.bubble_rt.data() + folded_offset(model, x, y, nt);
            const Complex g0 = gr[0];
            Complex slice0(g0.imag() * g0.imag() - g0.real() * g0.real(),
                           -(g0.real() * g0.imag()) - g0.imag() * g0.real());
            if (x == 0 && y == 0) {
                slice0 += Complex(origin_term, 0.0);
            }
            EXPECT_EQ(chi[0], slice0) << x << "," << y;
            EXPECT_EQ(chi[nt / 2], gr[nt / 2] * gr[nt / 2]) << x << "," << y;
            for (int d = 1; d < nt; ++d) {
                ASSERT_EQ(chi[d], gr[d] * gr[nt - d]) << x << "," << y << " slice " << d;
            }
        }
    }
}

namespace {

// |w_n| for the fermionic index n of any sign.
double fermion_abs_freq(const Model& model, long n)
{
    return std::fabs(pi * (2.0 * static_cast<double>(n) + 1.0) / model.beta);
}

// A bound on how far the FFT route may lie from the exact bubble.
// The exact value is -(1/(L^2 beta)) sum_k sum_{n in Z} G(k, i w_n) G(q - k, i w_{n-m}),
// absolutely convergent, and |G(k, i w)| <= 1/|w| for every real band energy.
// The route differs from it by the pairs it misses (n or n - m outside S), by
// the pairs it aliases in (n and n - m + NT both in S) and by origin_term
// beta/NT; the sum over k averages the bound 1/(|w_n| |w_n'|) per pair.
double fft_route_error_bound(const Model& model, int m)
{
    const long nf = model.nf;
    const double beta = model.beta;
    const long cut = 100000;  // pairs beyond |n| = cut are bounded in closed form
    double missing = 0.0;
    for (long n = -cut; n <= cut; ++n) {
        const long np = n - m;
        const bool in_s = n >= -nf && n < nf && np >= -nf && np < nf;
        if (!in_s) {
            missing += 1.0 / (fermion_abs_freq(model, n) * fermion_abs_freq(model, np));
        }
    }
    // Both tails: sum_{j > cut - m} (beta/pi)^2 / (2j - 1)^2 <= (beta/pi)^2 / (4 (cut - m) - 4).
    missing += 2.0 * (beta / pi) * (beta / pi) / (4.0 * static_cast<double>(cut - m) - 4.0);
    double aliased = 0.0;
    for (long n = -nf; n < nf; ++n) {
        const long np = n - m + model.nt;
        if (np < nf) {
            aliased += 1.0 / (fermion_abs_freq(model, n) * fermion_abs_freq(model, np));
        }
    }
    return origin_term * beta / model.nt + (missing + aliased) / beta;
}

}  // namespace

// The two routes against each other, at every grid point.  At m >= 1 the
// direct sum is exact up to the negligible i eta, and the FFT route lies within
// its truncation bound.  At m = 0 the bound holds against the exact static
// limit, in which equal and nearly equal energies contribute -f'(eps) =
// beta f (1 - f); the direct route's omitted and near-degenerate terms (i eta
// over differences of a few units of 2^-50, or Fermi factors that differ by
// one rounding) are not that limit, so the EqualEnergies::limit form stands in
// for it.  That form's own error is below 5e-12 beta
// (routes/direct_bubble.cpp), and both routes' rounding is a few hundred eps
// of values no larger than beta/4; against a bound of at least beta / (2 pi^2 NF)
// both allowances are far below the resolution of the test.
TEST_P(FftRouteOfSet, AgreesWithTheDirectSumWithinItsTruncation)
{
    const std::vector<Complex> direct = run_direct_route(model, RouteOptions());
    const double allowance = 5e-12 * model.beta + 256.0 * DBL_EPSILON * model.beta;

    for (int m = 0; m < model.nb; ++m) {
        const double bound = fft_route_error_bound(model, m) + allowance;
        for (int qx = 0; qx < model.folded; ++qx) {
            for (int qy = 0; qy < model.folded; ++qy) {
                const std::size_t at = folded_offset(model, qx, qy, model.nb) + static_cast<std::size_t>(m);
                const Complex exact = m == 0 ? bare_bubble(model, grid_momentum(model, GridPoint{qx, qy}),
                                                           Complex(0.0, 0.0), EqualEnergies::limit)
                                             : direct[at];
                EXPECT_LE(std::abs(arrays.bubble_qw[at] - exact), bound)
                    << "q = (" << qx << "," << qy << "), m = " << m << ", FFT route " << arrays.bubble_qw[at]
                    << ", direct " << exact;
            }
        }
    }
}
