// The general band
//   eps(k) = 2 t (cos kx + cos ky) + 4 t1 cos kx cos ky + 2 t2 (cos 2kx + cos 2ky) - mu:
// every term against the closed form in long double, and the default band
// bit for bit the programs' nearest-neighbour band.
#include "lattice/model.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <complex>

#include "tests/support/bits.h"

namespace {

using namespace bubble::detail;

constexpr long double pi_l = 3.141592653589793238462643383279502884L;

// The closed form at the double momentum (kx, ky), every cosine and product
// in long double.
long double closed_form(const Band& band, double kx, double ky)
{
    const long double cx = std::cos(static_cast<long double>(kx));
    const long double cy = std::cos(static_cast<long double>(ky));
    const long double c2x = std::cos(2.0L * kx);
    const long double c2y = std::cos(2.0L * ky);
    return 2.0L * band.t * (cx + cy) + 4.0L * band.t1 * cx * cy + 2.0L * band.t2 * (c2x + c2y) - band.mu;
}

// The largest energy the band's terms can reach: the scale of its rounding.
double band_scale(const Band& band)
{
    return 4.0 * std::fabs(band.t) + 4.0 * std::fabs(band.t1) + 4.0 * std::fabs(band.t2) + std::fabs(band.mu);
}

// The momenta compared: grid points of the 16 x 16 and 64 x 64 lattices, their
// sums k + q as the direct route forms them, components beyond 2 pi and below
// 0, and points off every grid.
struct KPoint {
    double kx;
    double ky;
};

const KPoint momenta[] = {
    {0.0, 0.0},
    {3 * (pi / 8), 1 * (pi / 8)},
    {8 * (pi / 8), 4 * (pi / 8)},
    {5 * (pi / 32), 27 * (pi / 32)},
    {13 * (pi / 8) + 8 * (pi / 8), 2 * (pi / 8) + 8 * (pi / 8)},
    {0.3, 1.7},
    {2.2, -0.45},
    {-1.0471975511965976, 2.617993877991494},
    {6.1, 11.3},
    {1e-3, 3.14},
};

}  // namespace

// Each hopping alone and together, with and without a chemical potential: t1
// and t2 change the energy by up to 4 |t1| and 4 |t2|, far beyond the
// tolerance, so a missing, doubled or sign-flipped term, cos 2k taken for
// cos^2 k, or mu added instead of subtracted, fails by orders of magnitude.
// The tolerance is a few units of 2^-52 of the band's scale (the cosines,
// products and sums each round once) plus the 4.5e-16 absolute rounding of
// the +5 and -5 offset steps.
TEST(Band, GeneralBandAgainstItsClosedForm)
{
    const Band bands[] = {
        {2.0, 0.0, 0.0, 0.0},   {1.0, -0.3, 0.0, 0.0}, {1.0, 0.0, 0.2, 0.0},  {1.0, -0.3, 0.2, 0.4},
        {0.0, 1.0, 0.0, 0.0},   {0.0, 0.0, 1.0, 0.0},  {2.0, 0.5, -0.25, -1.0}, {0.5, 0.125, 0.0625, 2.5},
        {-1.0, 0.35, 0.1, 0.7},
    };
    for (const Band& band : bands) {
        const Model model = make_model(0.5, 16, 16, band);
        const double tolerance = 4.0 * DBL_EPSILON * band_scale(band) + 4.5e-16;
        for (const KPoint& k : momenta) {
            const long double exact = closed_form(band, k.kx, k.ky);
            const double from_cosines = band_energy(band, axis_cosines(k.kx), axis_cosines(k.ky));
            const double from_model = dispersion(model, k.kx, k.ky);
            EXPECT_NEAR(from_cosines, static_cast<double>(exact), tolerance)
                << "t " << band.t << ", t1 " << band.t1 << ", t2 " << band.t2 << ", mu " << band.mu << " at k = ("
                << k.kx << ", " << k.ky << ")";
            // The model carries its band: dispersion() is band_energy of the
            // model's band, to the bit.
            EXPECT_EQ(from_model, from_cosines) << "t1 " << band.t1 << ", t2 " << band.t2 << ", mu " << band.mu;
        }
    }
}

// The axis cosines are cos k and cos 2k of the double k, each within one
// rounding of the exact value.
TEST(Band, AxisCosinesAreCosKAndCosTwoK)
{
    for (const KPoint& k : momenta) {
        for (const double component : {k.kx, k.ky}) {
            const AxisCosines c = axis_cosines(component);
            EXPECT_NEAR(c.c1, static_cast<double>(std::cos(static_cast<long double>(component))), DBL_EPSILON)
                << "k = " << component;
            EXPECT_NEAR(c.c2, static_cast<double>(std::cos(2.0L * component)), DBL_EPSILON) << "k = " << component;
        }
    }
}

// The Green's function of a general band: 1 / (i w - eps(k)) with that band's
// energy, to a few units of 2^-53 of |G|.
TEST(Band, GreenFunctionOfAGeneralBand)
{
    const Band band{1.0, -0.3, 0.2, 0.4};
    const Model model = make_model(0.25, 16, 16, band);
    for (const KPoint& k : momenta) {
        for (int n : {0, 3, 15}) {
            const long double e = closed_form(band, k.kx, k.ky);
            const long double w = (2.0L * n + 1.0L) * pi_l / model.beta;
            const std::complex<long double> exact = std::complex<long double>(-e, -w) / (e * e + w * w);
            const Complex g = green_function(model, k.kx, k.ky, fermion_freq(model, n));
            // The energy's own error, through |dG/de| = |G|^2, and the division's.
            const double tolerance = static_cast<double>(std::norm(exact)) * (4.0 * DBL_EPSILON * band_scale(band) + 4.5e-16) +
                                     8.0 * DBL_EPSILON * static_cast<double>(std::abs(exact));
            EXPECT_NEAR(g.real(), static_cast<double>(exact.real()), tolerance) << "k = (" << k.kx << ", " << k.ky << "), n = " << n;
            EXPECT_NEAR(g.imag(), static_cast<double>(exact.imag()), tolerance) << "k = (" << k.kx << ", " << k.ky << "), n = " << n;
        }
    }
}

namespace {

// The programs' band as they have always formed it: 2 t (cos kx + cos ky) with
// t = 2, then + 5.0 and - 5.0 as two rounded steps.
double programs_band(double kx, double ky)
{
    double e = (std::cos(kx) + std::cos(ky)) * (2.0 * 2.0);
    e = e + 5.0;
    e = e - 5.0;
    return e;
}

}  // namespace

// The default band (t = 2, t1 = t2 = mu = 0) gives the programs' energies bit
// for bit at every momentum the routes form on the programs' lattice and on a
// larger one: the grid points k = x dk and the sums k + q = x dk + y dk.
TEST(Band, DefaultBandIsTheProgramsBandBitForBit)
{
    for (int size : {16, 64}) {
        const Model model = make_model(0.1, 64, size);
        const double dk = model.dk;
        int differing = 0;
        for (int x = 0; x < size; ++x) {
            for (int q = 0; q <= size / 2; ++q) {
                const double k = x * dk;
                const double kq = x * dk + q * dk;
                for (const KPoint& m : {KPoint{k, q * dk}, KPoint{kq, k}, KPoint{kq, kq}}) {
                    const double expected = programs_band(m.kx, m.ky);
                    const double got = dispersion(model, m.kx, m.ky);
                    const double from_cosines = band_energy(Band(), axis_cosines(m.kx), axis_cosines(m.ky));
                    if (!same_bits(got, expected) || !same_bits(from_cosines, expected)) {
                        if (++differing <= 10) {
                            ADD_FAILURE() << "L = " << size << ", k = (" << m.kx << ", " << m.ky << "): " << got
                                          << " and " << from_cosines << " instead of " << expected;
                        }
                    }
                }
            }
        }
        EXPECT_EQ(differing, 0) << "L = " << size;
    }
}
