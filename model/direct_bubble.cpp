#include "model/direct_bubble.h"

#include <cmath>

namespace {

constexpr int num_momenta = lattice_extent * lattice_extent;

// What the 256 terms of chi0(q, z) share for every z: for k = (x dk, y dk) at
// position 16 x + y, de = eps(k+q) - eps(k) and df = f(eps(k+q)) - f(eps(k)).
struct BubbleTerms {
    double de[num_momenta];
    double df[num_momenta];
};

void bubble_terms(double qx, double qy, BubbleTerms& terms)
{
    // The band energy depends on k only through cos(kx a) and cos(ky a), so the
    // 16 + 16 cosines per axis are formed once.  Components are the double sums
    // x dk + qx, not reduced into the first Brillouin zone.
    double cos_k[lattice_extent];
    double cos_kqx[lattice_extent];
    double cos_kqy[lattice_extent];
    for (int i = 0; i < lattice_extent; ++i) {
        const double k = i * dk;
        cos_k[i] = std::cos(k * lattice_const);
        cos_kqx[i] = std::cos((k + qx) * lattice_const);
        cos_kqy[i] = std::cos((k + qy) * lattice_const);
    }
    for (int x = 0; x < lattice_extent; ++x) {
        for (int y = 0; y < lattice_extent; ++y) {
            const double e_kq = dispersion_from_cosines(cos_kqx[x], cos_kqy[y]);
            const double e_k = dispersion_from_cosines(cos_k[x], cos_k[y]);
            const int k = lattice_extent * x + y;
            terms.de[k] = e_kq - e_k;
            terms.df[k] = fermi(e_kq) - fermi(e_k);
        }
    }
}

Complex sum_terms(const BubbleTerms& terms, Complex z)
{
    // The denominator is (i eta + z) - de; the sum i eta + z is the same for
    // every term.
    const Complex i_eta_z = i_eta + z;
    Complex sum(0.0, 0.0);
    for (int k = 0; k < num_momenta; ++k) {
        const double de = terms.de[k];
        // z = de exactly would divide by i eta alone: a second-order pole of
        // two equal energies at z = 0, left out of the sum.  -0.0 counts as zero.
        const Complex gap = z - de;
        if (gap.real() == 0.0 && gap.imag() == 0.0) {
            continue;
        }
        sum += Complex(terms.df[k], 0.0) / (i_eta_z - de);
    }
    return sum / num_sites;
}

}  // namespace

Complex bare_bubble(double qx, double qy, Complex z)
{
    BubbleTerms terms;
    bubble_terms(qx, qy, terms);
    return sum_terms(terms, z);
}

void bare_bubble_boson_frequencies(double qx, double qy, Complex* chi)
{
    BubbleTerms terms;
    bubble_terms(qx, qy, terms);
    for (int m = 0; m < NB; ++m) {
        chi[m] = sum_terms(terms, boson_freq(m));
    }
}

void direct_bubble(FoldedGrid<NB>& bubble_direct)
{
    for (int x = 0; x < folded_extent; ++x) {
        for (int y = 0; y < folded_extent; ++y) {
            bare_bubble_boson_frequencies(x * dk, y * dk, bubble_direct[x][y]);
        }
    }
}

Complex rpa_response_minus(double qx, double qy, Complex z)
{
    const Complex chi = bare_bubble(qx, qy, z);
    const Complex p = Complex(interaction, 0.0) * chi;
    return chi / (Complex(1.0, 0.0) - p);
}

Complex rpa_response_plus(double qx, double qy, Complex z)
{
    const Complex chi = bare_bubble(qx, qy, z);
    const Complex p = Complex(interaction, 0.0) * chi;
    return chi / (Complex(1.0, 0.0) + p);
}
