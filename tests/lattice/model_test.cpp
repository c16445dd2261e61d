// The model of the programs' 16 x 16 lattice at the temperature and NF of
// every registered parameter set: its derived constants, the band's exact
// values, Fermi factors, Matsubara frequencies and the Green's function.
#include "lattice/model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>

#include "tests/support/parameter_sets.h"
#include "tests/support/references.h"

namespace {

using namespace bubble::detail;

// The exact values of the two programs' sets, written out rather than derived.
struct SetValues {
    double temperature;
    double beta;
    double first_fermion_freq;  // w_0 = pi / beta
};

const SetValues set_values[] = {
    {0.1, 10.0, 0.3141592653589793},
    {1.0, 1.0, 3.141592653589793},
};

const SetValues* pinned_set(double temperature)
{
    for (const SetValues& row : set_values) {
        if (row.temperature == temperature) {
            return &row;
        }
    }
    return nullptr;
}

class ModelOfSet : public testing::TestWithParam<ParameterSet> {
protected:
    const Model model = model_of(GetParam());
};

}  // namespace

BUBBLE_INSTANTIATE_FOR_EVERY_SET(ModelOfSet);

// beta = 1 / (k_B T) with k_B = 1.0, and w_0 = (pi 1.0) / beta, each one
// rounding of the double operations; for the two programs' temperatures also
// the values themselves.  At T = 0.1 the quotient 1 / 0.1 rounds to 10.0
// exactly, which the pinned row holds.
TEST_P(ModelOfSet, DerivedConstants)
{
    const double temperature = GetParam().temperature;
    EXPECT_EQ(model.beta, 1.0 / (1.0 * temperature));
    EXPECT_EQ(fermion_freq(model, 0).imag(), (pi * 1.0) / model.beta);
    if (const SetValues* row = pinned_set(temperature)) {
        EXPECT_EQ(model.beta, row->beta);
        EXPECT_EQ(fermion_freq(model, 0).imag(), row->first_fermion_freq);
    }
}

// dk = 2 pi / L is exact for every power of two L: the quotient only moves the
// exponent.  On the programs' lattice it is pi / 8, and the grid's multiples
// of it reach pi and 2 pi exactly.
TEST(Model, MomentumStepOfAPowerOfTwoLatticeIsExact)
{
    for (int size : {2, 4, 8, 16, 64, 4096}) {
        const Model model = make_model(1.0, 16, size);
        EXPECT_EQ(model.dk, pi / (size / 2)) << "L = " << size;
        EXPECT_EQ((size / 2) * model.dk, pi) << "L = " << size;
        EXPECT_EQ(size * model.dk, 2.0 * pi) << "L = " << size;
    }
    const Model model = make_model(1.0, 16, program_lattice);
    EXPECT_EQ(model.dk, pi / 8.0);
    EXPECT_EQ(model.dk, 0.39269908169872414);
}

// The +5.0 and -5.0 steps put small energies on the 2^-50 grid of doubles near
// 5.0: at (4, 4) the cosines of pi/2 alone give 8 cos(pi/2), about 4.9e-16,
// which the steps turn into 2^-50; at (2, 6) the cosines give 2^-51, a tie
// that rounds to 5.0 and so to 0.0.
TEST(Model, DispersionExactValues)
{
    const Model model = make_model(0.1, 64, program_lattice);
    struct Case {
        int kx, ky;  // in units of dk
        double energy;
    };
    const Case cases[] = {
        {0, 0, 8.0}, {8, 8, -8.0}, {0, 8, 0.0}, {8, 0, 0.0}, {4, 4, 0x1p-50}, {2, 6, 0.0}, {6, 2, 0.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dispersion(model, c.kx * model.dk, c.ky * model.dk), c.energy)
            << "k = (" << c.kx << ", " << c.ky << ") dk";
    }
}


// f(x) = 1 / (exp(beta x) + 1) against long double; the few units of 2^-53
// come from the rounded product beta x (relative error eps, turned into an
// error of beta |x| eps in the exponent) and the exponential.  Where the value
// lies below the normal doubles (beta x above about 708) its spacing there,
// the smallest subnormal, adds to the bound: at beta = 100 and x = 8 the exact
// 4e-348 rounds to 0.0.
TEST_P(ModelOfSet, FermiOccupation)
{
    const double beta = model.beta;
    EXPECT_EQ(fermi(model, 0.0), 0.5);
    for (double x : {-8.0, -1.0, -0.125, 0.125, 1.0, 8.0}) {
        const long double exact = fermi_long(beta, x);
        const long double tolerance = (4.0L + static_cast<long double>(beta) * std::fabs(x)) *
                                          std::numeric_limits<double>::epsilon() * exact +
                                      std::numeric_limits<double>::denorm_min();
        EXPECT_LE(std::fabs(static_cast<long double>(fermi(model, x)) - exact), tolerance)
            << "x = " << x << ": " << fermi(model, x) << " against " << static_cast<double>(exact);
    }
}

// i w_n = (0.0, (pi (2n + 1)) / beta) and i nu_m = (0.0, (pi (2m)) / beta)
// exactly, with real parts +0.0.
TEST_P(ModelOfSet, MatsubaraFrequencies)
{
    const double beta = model.beta;
    for (int n = 0; n < model.nf; ++n) {
        const Complex w = fermion_freq(model, n);
        EXPECT_EQ(w.real(), 0.0) << "n = " << n;
        EXPECT_FALSE(std::signbit(w.real())) << "n = " << n;
        EXPECT_EQ(w.imag(), (pi * (2.0 * n + 1.0)) / beta) << "n = " << n;
    }
    for (int m = 0; m < model.nb; ++m) {
        const Complex nu = boson_freq(model, m);
        EXPECT_EQ(nu.real(), 0.0) << "m = " << m;
        EXPECT_FALSE(std::signbit(nu.real())) << "m = " << m;
        EXPECT_EQ(nu.imag(), (pi * (2.0 * m)) / beta) << "m = " << m;
    }
    EXPECT_EQ(boson_freq(model, 0).imag(), 0.0);
    EXPECT_FALSE(std::signbit(boson_freq(model, 0).imag()));
}

// G(k, i w) = 1 / (i w - e) = (-e - i w) / (e^2 + w^2); one complex division,
// a few units of 2^-53 relative to |G|.
TEST_P(ModelOfSet, GreenFunction)
{
    struct Case {
        int kx, ky;  // in units of dk
        int n;
    };
    const Case cases[] = {{0, 0, 0}, {8, 8, 0}, {0, 8, 0}, {3, 1, 5}, {0, 0, model.nf - 1}};
    const double dk = model.dk;
    for (const Case& c : cases) {
        const double e = dispersion(model, c.kx * dk, c.ky * dk);
        const long double w = (2.0L * c.n + 1.0L) * 3.141592653589793238462643383279502884L / model.beta;
        const std::complex<long double> exact = std::complex<long double>(-e, -w) / (e * e + w * w);
        const Complex g = green_function(model, c.kx * dk, c.ky * dk, fermion_freq(model, c.n));
        const double tolerance = 8.0 * std::numeric_limits<double>::epsilon() * static_cast<double>(std::abs(exact));
        EXPECT_NEAR(g.real(), static_cast<double>(exact.real()), tolerance)
            << "k = (" << c.kx << ", " << c.ky << ") dk, n = " << c.n;
        EXPECT_NEAR(g.imag(), static_cast<double>(exact.imag()), tolerance)
            << "k = (" << c.kx << ", " << c.ky << ") dk, n = " << c.n;
    }
}
