// The exact static limit of the direct route.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "lattice/model.h"
#include "routes/direct_bubble.h"

namespace {

using namespace bubble::detail;

long double long_fermi(long double beta, long double x)
{
    return 1.0L / (std::exp(beta * x) + 1.0L);
}

}  // namespace

// At q = 0 every pair of energies is equal, the flat-band case: chi0(0, 0) is
// (1/N) sum_k beta f(e_k) (1 - f(e_k)), which the test sums in long double,
// for the programs' band and for one with every term.  Omitting equal
// energies leaves nothing at all.
TEST(StaticLimit, EveryTermDegenerateGivesBetaFOneMinusF)
{
    const Momentum zero{0.0, 0.0};
    const Band bands[] = {Band(), Band{1.0, -0.3, 0.2, 0.4}};
    for (const Band& band : bands) {
        for (double temperature : {0.1, 0.5, 1.0}) {
            for (int size : {8, 16, 32}) {
                const Model model = make_model(temperature, 16, size, band);
                long double sum = 0.0L;
                for (int x = 0; x < size; ++x) {
                    for (int y = 0; y < size; ++y) {
                        const long double e = dispersion(model, x * model.dk, y * model.dk);
                        const long double f = long_fermi(model.beta, e);
                        sum += model.beta * f * (1.0L - f);
                    }
                }
                const double expected = static_cast<double>(sum / model.num_sites);
                const Complex limit = bare_bubble(model, zero, Complex(0.0, 0.0), EqualEnergies::limit);
                EXPECT_NEAR(limit.real(), expected, 1e-14 * expected)
                    << "T " << temperature << " L " << size << " t1 " << band.t1;
                EXPECT_EQ(limit.imag(), 0.0);
                const Complex omit = bare_bubble(model, zero, Complex(0.0, 0.0), EqualEnergies::omit);
                EXPECT_EQ(omit, Complex(0.0, 0.0));
            }
        }
    }
}

// At q = (pi, pi) on the 16 x 16 lattice, six Fermi-surface momenta have band
// energies that round to exactly 0.0, so e(k+q) = e(k) = 0 and omitting drops
// them; each contributes beta f(0) f(0) / N = beta/1024 in the limit.  The
// other Fermi-surface pairs differ by a few units of 2^-50 and stay in the
// omitting sum as quotients over i eta - de, which differ from their limit by
// the relative (eta/de)^2 / (1 + (eta/de)^2), at most 2 per cent.
TEST(StaticLimit, SixOmittedTermsAtPiPi)
{
    for (double temperature : {0.1, 1.0}) {
        const Model model = make_model(temperature, 64, 16);
        const double q = 8 * model.dk;
        const Momentum pi_pi{q, q};
        int equal = 0;
        int nearly_equal = 0;
        for (int x = 0; x < 16; ++x) {
            for (int y = 0; y < 16; ++y) {
                const double e_k = dispersion(model, x * model.dk, y * model.dk);
                const double de = dispersion(model, x * model.dk + q, y * model.dk + q) - e_k;
                equal += de == 0.0 ? 1 : 0;
                nearly_equal += de != 0.0 && std::fabs(de) < 1e-12 ? 1 : 0;
            }
        }
        ASSERT_EQ(equal, 6);
        const Complex limit = bare_bubble(model, pi_pi, Complex(0.0, 0.0), EqualEnergies::limit);
        const Complex omit = bare_bubble(model, pi_pi, Complex(0.0, 0.0), EqualEnergies::omit);
        const double term = model.beta / 1024.0;
        EXPECT_NEAR(limit.real() - omit.real(), 6 * term, 0.02 * nearly_equal * term + 1e-13)
            << "T " << temperature << ", " << nearly_equal << " nearly equal pairs";
        EXPECT_EQ(limit.imag(), 0.0);
        EXPECT_NE(omit.imag(), 0.0);
        // At m >= 1 nothing is omitted and the two ways are the same sum but
        // for the i eta that the omitting one adds to every denominator (a
        // relative eta / nu_1 per term, every term here of one sign in its
        // real part) and for the way the Fermi differences are formed (the
        // plain difference is within an ulp of 1, which |D| >= nu_1 turns
        // into beta / (2 pi) ulps).
        const Complex z = boson_freq(model, 1);
        const Complex limit_m1 = bare_bubble(model, pi_pi, z, EqualEnergies::limit);
        const Complex omit_m1 = bare_bubble(model, pi_pi, z, EqualEnergies::omit);
        EXPECT_LE(std::abs(limit_m1 - omit_m1),
                  DBL_EPSILON * model.beta / (2.0 * pi) + 64.0 * DBL_EPSILON * std::abs(omit_m1))
            << "T " << temperature << ": " << limit_m1 << " and " << omit_m1;
    }
}
