// The RPA responses of the bare bubble, at the temperature and NF of every
// registered parameter set on the programs' lattice.
#include "responses/rpa.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>

#include "routes/direct_bubble.h"
#include "tests/support/parameter_sets.h"

namespace {

using namespace bubble::detail;

using ComplexL = std::complex<long double>;

// The contact interaction of the responses.
constexpr double interaction = 2.0;

class RpaOfSet : public testing::TestWithParam<ParameterSet> {
protected:
    const Model model = model_of(GetParam());
};

}  // namespace

BUBBLE_INSTANTIATE_FOR_EVERY_SET(RpaOfSet);

// chi_s/c = chi / (1 -/+ U chi) means 1/chi_s/c = 1/chi -/+ U, so
//   1/chi_c - 1/chi_s = 2U   and   1/chi_c + 1/chi_s = 2/chi
// whatever chi is. The reciprocals are taken in long double, which adds
// nothing visible. Each double response carries the roundings of U chi, of
// 1 -/+ U chi and of the complex division: a few eps relative to |1/chi_s/c|,
// plus eps U from the rounding of U chi carried through 1/chi. 8 eps times the
// sum of the magnitudes involved covers that with room, while a swapped sign,
// a missing or doubled U or a response built on another chi misses by O(U).
TEST_P(RpaOfSet, ReciprocalsDifferByTwiceTheInteraction)
{
    struct Case {
        int qx, qy;
        Complex z;
    };
    const Case cases[] = {
        {8, 8, boson_freq(model, 0)}, {8, 8, boson_freq(model, 1)},          {3, 5, boson_freq(model, 2)},
        {0, 4, boson_freq(model, model.nb - 1)}, {2, 7, Complex(-3.0, 0.25)}, {5, 1, Complex(1.5, 0.0)},
    };
    const long double u = interaction;
    const long double eps = std::numeric_limits<double>::epsilon();
    for (const Case& c : cases) {
        const Complex chi =
            bare_bubble(model, grid_momentum(model, GridPoint{c.qx, c.qy}), c.z, EqualEnergies::omit);
        const Complex spin = rpa_spin(chi, interaction);
        const Complex charge = rpa_charge(chi, interaction);
        const ComplexL inverse_spin = 1.0L / ComplexL(spin.real(), spin.imag());
        const ComplexL inverse_charge = 1.0L / ComplexL(charge.real(), charge.imag());
        const ComplexL inverse_chi = 1.0L / ComplexL(chi.real(), chi.imag());
        const long double scale = 2.0L * u + std::abs(inverse_spin) + std::abs(inverse_charge);
        EXPECT_LE(std::abs(inverse_charge - inverse_spin - 2.0L * u), 8.0L * eps * scale)
            << "q = (" << c.qx << ", " << c.qy << ") dk, z = " << c.z << ": " << spin << ", " << charge;
        EXPECT_LE(std::abs(inverse_charge + inverse_spin - 2.0L * inverse_chi),
                  8.0L * eps * (scale + 2.0L * std::abs(inverse_chi)))
            << "q = (" << c.qx << ", " << c.qy << ") dk, z = " << c.z << ": " << spin << ", " << charge;
    }
}

// Where U chi0 leaves the doubles the responses are formed as
// 1 / (1/chi0 -+ U): finite, and within a few ulps of chi0 / (1 -+ U chi0)
// in long double (whose exponent holds U chi0), that is of -+1/U.  Below
// that, with U chi0 a double, they are the plain complex quotient, bit for
// bit the formula the header states.
TEST(Rpa, BeyondTheDoublesTheResponsesStayFinite)
{
    struct Case {
        Complex chi0;
        double interaction;
    };
    const Case cases[] = {
        {Complex(25.0, 0.0), -1e308},        {Complex(25.0, 0.0), 1e308},
        {Complex(0.3, 1e300), 1e10},         {Complex(-2e299, 3e298), -1e10},
        {Complex(2.5e9, -1e-300), 1.7e308},  {Complex(2.0, 0.0), -1.7976931348623157e308},
    };
    const long double eps = std::numeric_limits<double>::epsilon();
    for (const Case& c : cases) {
        const ComplexL chi(c.chi0.real(), c.chi0.imag());
        const long double u = c.interaction;
        for (int sign : {-1, 1}) {
            const Complex got = sign < 0 ? rpa_spin(c.chi0, c.interaction) : rpa_charge(c.chi0, c.interaction);
            const ComplexL expected = chi / (1.0L + static_cast<long double>(sign) * u * chi);
            EXPECT_TRUE(std::isfinite(got.real()) && std::isfinite(got.imag()))
                << c.chi0 << ", U " << c.interaction << ", sign " << sign << ": " << got;
            EXPECT_LE(std::abs(ComplexL(got.real(), got.imag()) - expected), 4.0L * eps * std::abs(expected))
                << c.chi0 << ", U " << c.interaction << ", sign " << sign << ": " << got;
        }
    }
    const Case ordinary[] = {{Complex(0.25, 0.0), 2.0}, {Complex(0.3, -0.1), -1.5}, {Complex(2e300, 1.0), 1e-10}};
    for (const Case& c : ordinary) {
        const Complex p = Complex(c.interaction, 0.0) * c.chi0;
        EXPECT_EQ(rpa_spin(c.chi0, c.interaction), c.chi0 / (Complex(1.0, 0.0) - p)) << c.chi0;
        EXPECT_EQ(rpa_charge(c.chi0, c.interaction), c.chi0 / (Complex(1.0, 0.0) + p)) << c.chi0;
    }
}
