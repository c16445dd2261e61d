#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <iomanip>
#include <limits>
#include <memory>

#include "programs/routes.h"
#include "tests/programs/per_term_bubble.h"
#include "tests/support/bits.h"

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

long double fermi_l(long double e)
{
    return 1.0L / (std::exp(static_cast<long double>(beta) * e) + 1.0L);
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

ClosedFormTerms closed_form_terms(int qx, int qy)
{
    ClosedFormTerms terms;
    for (int x = 0; x < 16; ++x) {
        for (int y = 0; y < 16; ++y) {
            const long double e_kq = band_energy_l(x + qx, y + qy);
            const long double e_k = band_energy_l(x, y);
            terms.de[16 * x + y] = e_kq - e_k;
            terms.df[16 * x + y] = fermi_l(e_kq) - fermi_l(e_k);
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

ClosedForm closed_form_bubble(int qx, int qy, ComplexL z)
{
    return closed_form_bubble(closed_form_terms(qx, qy), z);
}

// How far a double-precision sum may be from the long-double one when no
// denominator is smaller than min_denominator (at least 1/8).  The energies
// carry absolute rounding errors of up to 2^-50 from the +5 and -5 steps;
// through f' <= beta/4 that is at most beta 2^-51 in df, divided by the
// denominator.  In the denominator the error of de, up to 2^-49, is at most
// 2^-49 / min_denominator <= 32 units of 2^-52 relative; with the divisions
// and the summation 64 units of the size of the terms cover it.
double rounding_tolerance(double min_denominator, const ClosedForm& reference)
{
    return beta * std::ldexp(1.0, -51) / min_denominator +
           64.0 * std::numeric_limits<double>::epsilon() * static_cast<double>(reference.scale);
}

double distance(Complex chi, const ClosedForm& reference)
{
    return static_cast<double>(std::abs(ComplexL(chi.real(), chi.imag()) - reference.chi));
}

ComplexL boson_freq_l(int m)
{
    return ComplexL(0.0L, 2.0L * m * pi_l / static_cast<long double>(beta));
}

}  // namespace

TEST(BareBubble, EqualsThePerTermSumBitForBit)
{
    for (int x = 0; x < folded_extent; ++x) {
        for (int y = 0; y < folded_extent; ++y) {
            for (int m = 0; m < NB; ++m) {
                const Complex z = boson_freq(m);
                const Complex chi = bare_bubble(x * dk, y * dk, z);
                const Complex reference = per_term_bubble(x * dk, y * dk, z);
                ASSERT_TRUE(same_bits(chi, reference))
                    << "q = (" << x << ", " << y << ") dk, m = " << m << ": " << std::setprecision(17) << chi
                    << " vs " << reference;
            }
        }
    }
}

// The grid routes tabulate the energies of q once for all frequencies; the
// values must not change by a bit.
TEST(BareBubble, GridRoutesEqualBareBubbleBitForBit)
{
    struct DirectGrid {
        FoldedGrid<NB> bubble_direct;
    };
    const std::unique_ptr<DirectGrid> grid(new DirectGrid());
    direct_bubble(grid->bubble_direct);
    for (int x = 0; x < folded_extent; ++x) {
        for (int y = 0; y < folded_extent; ++y) {
            Complex bubble_w[NB];
            bare_bubble_boson_frequencies(x * dk, y * dk, bubble_w);
            for (int m = 0; m < NB; ++m) {
                const Complex chi = bare_bubble(x * dk, y * dk, boson_freq(m));
                ASSERT_TRUE(same_bits(bubble_w[m], chi)) << "q = (" << x << ", " << y << ") dk, m = " << m;
                ASSERT_TRUE(same_bits(grid->bubble_direct[x][y][m], chi)) << "q = (" << x << ", " << y << ") dk, m = " << m;
            }
        }
    }
}

// At m >= 1 nothing is omitted and no term is near a pole: every denominator
// is at least nu_1 = 2 pi / beta in size.
TEST(BareBubble, MatchesTheClosedFormInLongDouble)
{
    for (int x = 0; x < folded_extent; ++x) {
        for (int y = 0; y < folded_extent; ++y) {
            const ClosedFormTerms terms = closed_form_terms(x, y);
            for (int m = 1; m < NB; ++m) {
                const ClosedForm reference = closed_form_bubble(terms, boson_freq_l(m));
                const Complex chi = bare_bubble(x * dk, y * dk, boson_freq(m));
                const double tolerance = rounding_tolerance(2.0 * pi / beta, reference);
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
TEST(BareBubble, VanishesAtZeroMomentum)
{
    for (int m = 0; m < NB; ++m) {
        const Complex chi = bare_bubble(0.0, 0.0, boson_freq(m));
        EXPECT_EQ(chi.real(), 0.0) << "m = " << m;
        EXPECT_EQ(chi.imag(), 0.0) << "m = " << m;
    }
}

// q = (pi, pi) at m = 0: at k = (0, pi) and (pi, 0) both energies are exactly
// 0.0, so z - de is exactly zero and the terms are omitted; divided by z alone
// they would give 0/0.  The terms whose energies differ by a few units of
// 2^-50 are divided by i eta - de and give the value an imaginary part.
TEST(BareBubble, OmitsTheDegenerateTermsAtPiPiAndZeroFrequency)
{
    const double q = 8 * dk;
    ASSERT_EQ(dispersion(0.0, q), 0.0);
    ASSERT_EQ(dispersion(0.0 + q, q + q), 0.0);
    ASSERT_EQ(dispersion(q, 0.0), 0.0);
    ASSERT_EQ(dispersion(q + q, 0.0 + q), 0.0);

    const Complex chi = bare_bubble(q, q, boson_freq(0));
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
TEST(BareBubble, OmitsExactlyTheTermsWhoseGapIsZero)
{
    const double q = 8 * dk;
    ASSERT_EQ(dispersion(0.0 + q, 0.0 + q) - dispersion(0.0, 0.0), -16.0);

    struct Case {
        Complex z;
        double min_denominator;
    };
    // Apart from k = 0 the energy difference nearest -16 is -8 cos(pi/8) - 8,
    // at k = (dk, 0): a denominator of 8 - 8 cos(pi/8) > 0.6.
    const Case cases[] = {{Complex(-16.0, 0.0), 0.6}, {Complex(-16.0, -0.0), 0.6}, {Complex(-16.0, 0.5), 0.5}};
    for (const Case& c : cases) {
        const ClosedForm reference = closed_form_bubble(8, 8, ComplexL(c.z.real(), c.z.imag()));
        const Complex chi = bare_bubble(q, q, c.z);
        EXPECT_LE(distance(chi, reference), rounding_tolerance(c.min_denominator, reference))
            << "z = " << c.z << ": " << chi;
    }
}

// chi_-/+ = chi / (1 -/+ U chi) means 1/chi_-/+ = 1/chi -/+ U, so
//   1/chi_+ - 1/chi_- = 2U   and   1/chi_+ + 1/chi_- = 2/chi
// whatever chi is. The reciprocals are taken in long double, which adds
// nothing visible. Each double response carries the roundings of U chi, of
// 1 -/+ U chi and of the complex division: a few eps relative to |1/chi_-/+|,
// plus eps U from the rounding of U chi carried through 1/chi. 8 eps times the
// sum of the magnitudes involved covers that with room, while a swapped sign,
// a missing or doubled U or a response built on another chi misses by O(U).
TEST(RpaResponse, ReciprocalsDifferByTwiceTheInteraction)
{
    struct Case {
        int qx, qy;
        Complex z;
    };
    const Case cases[] = {
        {8, 8, boson_freq(0)}, {8, 8, boson_freq(1)}, {3, 5, boson_freq(2)}, {0, 4, boson_freq(NB - 1)},
        {2, 7, Complex(-3.0, 0.25)}, {5, 1, Complex(1.5, 0.0)},
    };
    const long double u = interaction;
    const long double eps = std::numeric_limits<double>::epsilon();
    for (const Case& c : cases) {
        const Complex chi = bare_bubble(c.qx * dk, c.qy * dk, c.z);
        const Complex minus = rpa_response_minus(c.qx * dk, c.qy * dk, c.z);
        const Complex plus = rpa_response_plus(c.qx * dk, c.qy * dk, c.z);
        const ComplexL inverse_minus = 1.0L / ComplexL(minus.real(), minus.imag());
        const ComplexL inverse_plus = 1.0L / ComplexL(plus.real(), plus.imag());
        const ComplexL inverse_chi = 1.0L / ComplexL(chi.real(), chi.imag());
        const long double scale = 2.0L * u + std::abs(inverse_minus) + std::abs(inverse_plus);
        EXPECT_LE(std::abs(inverse_plus - inverse_minus - 2.0L * u), 8.0L * eps * scale)
            << "q = (" << c.qx << ", " << c.qy << ") dk, z = " << c.z << ": " << minus << ", " << plus;
        EXPECT_LE(std::abs(inverse_plus + inverse_minus - 2.0L * inverse_chi),
                  8.0L * eps * (scale + 2.0L * std::abs(inverse_chi)))
            << "q = (" << c.qx << ", " << c.qy << ") dk, z = " << c.z << ": " << minus << ", " << plus;
    }
}
