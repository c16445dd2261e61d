// The direct route's sum chi0(q, z) at the temperature and NF of every
// registered parameter set on the programs' lattice: the tabulated route
// against the sum written out term by term, bit for bit, against the closed
// form in long double, and the terms it omits.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <iomanip>
#include <limits>
#include <vector>

#include "tests/routes/per_term_bubble.h"
#include "tests/routes/route_runs.h"
#include "tests/support/bits.h"
#include "tests/support/parameter_sets.h"
#include "tests/support/references.h"

namespace {

using ComplexL = std::complex<long double>;

constexpr long double pi_l = 3.141592653589793238462643383279502884L;

// eps(k) = 4 (cos kx + cos ky) in long double, the +5 and -5 steps cancelled
// exactly, at the lattice momentum (ix pi/8, iy pi/8), ix, iy = 0 .. 31.
long double band_energy_l(int ix, int iy)
{
    static const struct CosineTable {
        long double cos_k[32];
        CosineTable()
        {
            for (int i = 0; i < 32; ++i) {
                cos_k[i] = std::cos(i * pi_l / 8.0L);
            }
        }
    } table;
    return 4.0L * (table.cos_k[ix] + table.cos_k[iy]);
}


struct ClosedForm {
    ComplexL chi;
    long double scale;  // (1/256) sum_k |term_k|, the size the rounding errors add up to
};

// The energy differences eps(k+q) - eps(k) and Fermi differences
// f(eps(k+q)) - f(eps(k)) of q = (qx pi/8, qy pi/8) for the 256 momenta k, in
// long double, formed once for all the frequencies of q.
struct ClosedFormTerms {
    long double de[256];
    long double df[256];
};

ClosedFormTerms closed_form_terms(const Model& model, int qx, int qy)
{
    ClosedFormTerms terms;
    for (int x = 0; x < 16; ++x) {
        for (int y = 0; y < 16; ++y) {
            const long double e_kq = band_energy_l(x + qx, y + qy);
            const long double e_k = band_energy_l(x, y);
            terms.de[16 * x + y] = e_kq - e_k;
            terms.df[16 * x + y] = fermi_long(model.beta, e_kq) - fermi_long(model.beta, e_k);
        }
    }
    return terms;
}

// chi0(q, z) in long double from the terms of q; a term whose denominator
// z - de vanishes to within 1e-9 is left out.
ClosedForm closed_form_bubble(const ClosedFormTerms& terms, ComplexL z)
{
    ClosedForm result{ComplexL(0.0L, 0.0L), 0.0L};
    for (int k = 0; k < 256; ++k) {
        const ComplexL gap = z - terms.de[k];
        if (std::abs(gap) < 1e-9L) {
            continue;
        }
        const ComplexL term = terms.df[k] / (gap + ComplexL(0.0L, static_cast<long double>(eta)));
        result.chi += term;
        result.scale += std::abs(term);
    }
    result.chi /= 256.0L;
    result.scale /= 256.0L;
    return result;
}

// How far a double-precision sum may be from the long-double one when no
// denominator is smaller than min_denominator (at least 1/8).  The energies
// carry absolute rounding errors of up to 2^-50 from the +5 and -5 steps;
// through f' <= beta/4 that is at most beta 2^-51 in df, divided by the
// denominator.  In the denominator the error of de, up to 2^-49, is at most
// 2^-49 / min_denominator <= 32 units of 2^-52 relative; with the divisions
// and the summation 64 units of the size of the terms cover it.
double rounding_tolerance(const Model& model, double min_denominator, const ClosedForm& reference)
{
    return model.beta * std::ldexp(1.0, -51) / min_denominator +
           64.0 * std::numeric_limits<double>::epsilon() * static_cast<double>(reference.scale);
}

double distance(Complex chi, const ClosedForm& reference)
{
    return static_cast<double>(std::abs(ComplexL(chi.real(), chi.imag()) - reference.chi));
}

ComplexL boson_freq_l(const Model& model, int m)
{
    return ComplexL(0.0L, 2.0L * m * pi_l / static_cast<long double>(model.beta));
}

// The direct route of the programs: equal energies at z = 0 omitted.
Complex program_bubble(const Model& model, int x, int y, Complex z)
{
    return bare_bubble(model, grid_momentum(model, GridPoint{x, y}), z, EqualEnergies::omit);
}

class BareBubbleOfSet : public testing::TestWithParam<ParameterSet> {
protected:
    const Model model = model_of(GetParam());
};

}  // namespace

BUBBLE_INSTANTIATE_FOR_EVERY_SET(BareBubbleOfSet);

TEST_P(BareBubbleOfSet, EqualsThePerTermSumBitForBit)
{
    for (int x = 0; x < model.folded; ++x) {
        for (int y = 0; y < model.folded; ++y) {
            for (int m = 0; m < model.nb; ++m) {
                const Complex z = boson_freq(model, m);
                const Complex chi = program_bubble(model, x, y, z);
                const Complex reference = per_term_bubble(model, grid_momentum(model, GridPoint{x, y}), z);
                ASSERT_TRUE(same_bits(chi, reference))
                    << "q = (" << x << ", " << y << ") dk, m = " << m << ": " << std::setprecision(17) << chi
                    << " vs " << reference;
            }
        }
    }
}

// The route tabulates the energies of the lattice once and the terms of q
// once for all frequencies, and sums the frequencies in vector lanes; the
// values must not change by a bit.
TEST_P(BareBubbleOfSet, RouteEqualsBareBubbleBitForBit)
{
    const std::vector<Complex> route = run_direct_route(model, plain_options());
    for (int x = 0; x < model.folded; ++x) {
        for (int y = 0; y < model.folded; ++y) {
            for (int m = 0; m < model.nb; ++m) {
                const Complex chi = program_bubble(model, x, y, boson_freq(model, m));
                const Complex got = route[folded_offset(model, x, y, model.nb) + static_cast<std::size_t>(m)];
                ASSERT_TRUE(same_bits(got, chi)) << "q = (" << x << ", " << y << ") dk, m = " << m;
            }
        }
    }
}

// At m >= 1 nothing is omitted and no term is near a pole: every denominator
// is at least nu_1 = 2 pi / beta in size.
TEST_P(BareBubbleOfSet, MatchesTheClosedFormInLongDouble)
{
    for (int x = 0; x < model.folded; ++x) {
        for (int y = 0; y < model.folded; ++y) {
            const ClosedFormTerms terms = closed_form_terms(model, x, y);
            for (int m = 1; m < model.nb; ++m) {
                const ClosedForm reference = closed_form_bubble(terms, boson_freq_l(model, m));
                const Complex chi = program_bubble(model, x, y, boson_freq(model, m));
                const double tolerance = rounding_tolerance(model, 2.0 * pi / model.beta, reference);
                ASSERT_LE(distance(chi, reference), tolerance)
                    << "q = (" << x << ", " << y << ") dk, m = " << m << ": " << chi;
                if (x + y > 0) {
                    // The tolerance must be able to tell the value from its negative.
                    ASSERT_GT(static_cast<double>(std::abs(reference.chi)), 1e3 * tolerance)
                        << "q = (" << x << ", " << y << ") dk, m = " << m;
                }
            }
        }
    }
}

// q = 0: k + q is k to the bit, so every de is 0.0.  At m = 0 every term is
// omitted, at m >= 1 every df is 0.0.
TEST_P(BareBubbleOfSet, VanishesAtZeroMomentum)
{
    for (int m = 0; m < model.nb; ++m) {
        const Complex chi = program_bubble(model, 0, 0, boson_freq(model, m));
        EXPECT_EQ(chi.real(), 0.0) << "m = " << m;
        EXPECT_EQ(chi.imag(), 0.0) << "m = " << m;
    }
}

// q = (pi, pi) at m = 0: at k = (0, pi) and (pi, 0) both energies are exactly
// 0.0, so z - de is exactly zero and the terms are omitted; divided by z alone
// they would give 0/0.  The terms whose energies differ by a few units of
// 2^-50 are divided by i eta - de and give the value an imaginary part.
TEST_P(BareBubbleOfSet, OmitsTheDegenerateTermsAtPiPiAndZeroFrequency)
{
    const double q = 8 * model.dk;
    ASSERT_EQ(dispersion(model, 0.0, q), 0.0);
    ASSERT_EQ(dispersion(model, 0.0 + q, q + q), 0.0);
    ASSERT_EQ(dispersion(model, q, 0.0), 0.0);
    ASSERT_EQ(dispersion(model, q + q, 0.0 + q), 0.0);

    const Complex chi = program_bubble(model, 8, 8, boson_freq(model, 0));
    EXPECT_TRUE(std::isfinite(chi.real()));
    EXPECT_TRUE(std::isfinite(chi.imag()));
    EXPECT_GT(chi.real(), 0.0);
    EXPECT_NE(chi.imag(), 0.0);
}

// A real frequency equal to one of the energy differences: at q = (pi, pi)
// only k = 0 has de = -8 - 8 = -16, and its df = f(-8) - f(8) is close to 1.
// At z = (-16, 0) that term would add df / (i eta) / 256, about -4e13 i, if it
// were kept; at z = (-16, -0.0) the gap z - de is (0, -0.0), which counts as
// zero too.  At z = (-16, 0.5) the gap is not zero and the term stays.
TEST_P(BareBubbleOfSet, OmitsExactlyTheTermsWhoseGapIsZero)
{
    const double q = 8 * model.dk;
    ASSERT_EQ(dispersion(model, 0.0 + q, 0.0 + q) - dispersion(model, 0.0, 0.0), -16.0);

    struct Case {
        Complex z;
        double min_denominator;
    };
    // Apart from k = 0 the energy difference nearest -16 is -8 cos(pi/8) - 8,
    // at k = (dk, 0): a denominator of 8 - 8 cos(pi/8) > 0.6.
    const Case cases[] = {{Complex(-16.0, 0.0), 0.6}, {Complex(-16.0, -0.0), 0.6}, {Complex(-16.0, 0.5), 0.5}};
    const ClosedFormTerms terms = closed_form_terms(model, 8, 8);
    for (const Case& c : cases) {
        const ClosedForm reference = closed_form_bubble(terms, ComplexL(c.z.real(), c.z.imag()));
        const Complex chi = program_bubble(model, 8, 8, c.z);
        EXPECT_LE(distance(chi, reference), rounding_tolerance(model, c.min_denominator, reference))
            << "z = " << c.z << ": " << chi;
    }
}

// Any band, any momentum and any complex frequency: the route's values are
// bare_bubble's with either treatment of equal energies, and the omitting
// bare_bubble is the sum written out term by term, to the bit.  The momenta lie off the grid and beyond the zone, the frequencies on
// and off both axes.
TEST(BareBubble, GeneralBandMomentaAndFrequenciesEqualThePerTermSumBitForBit)
{
    const Model model = make_model(0.25, 16, 16, Band{1.0, -0.3, 0.2, 0.4});
    const std::vector<Momentum> q = {{0.0, 0.0}, {pi, pi}, {0.3, 1.1}, {-2.0, 7.5}, {3 * model.dk, 5 * model.dk}};
    const std::vector<Complex> z = {boson_freq(model, 0), boson_freq(model, 3), Complex(-3.0, 0.25),
                                    Complex(1.5, 0.0),    Complex(0.0, 0.0),   Complex(0.7, -0.01)};
    for (const EqualEnergies equal : {EqualEnergies::omit, EqualEnergies::limit}) {
        RouteOptions options = plain_options();
        options.equal_energies = equal;
        options.threads = 2;
        std::vector<Complex> chi(q.size() * z.size());
        direct_bubble(model, q.data(), static_cast<int>(q.size()), z.data(), static_cast<int>(z.size()), chi.data(),
                      options);
        for (std::size_t i = 0; i < q.size(); ++i) {
            for (std::size_t j = 0; j < z.size(); ++j) {
                const Complex one = bare_bubble(model, q[i], z[j], equal);
                EXPECT_TRUE(same_bits(chi[i * z.size() + j], one))
                    << "q = (" << q[i].qx << ", " << q[i].qy << "), z = " << z[j] << ": " << chi[i * z.size() + j]
                    << " against " << one;
                // The omitting sum is the one written out term by term.
                if (equal == EqualEnergies::omit) {
                    EXPECT_TRUE(same_bits(one, per_term_bubble(model, q[i], z[j])))
                        << "q = (" << q[i].qx << ", " << q[i].qy << "), z = " << z[j];
                }
            }
        }
    }
}
