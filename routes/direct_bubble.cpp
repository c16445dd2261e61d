#include "routes/direct_bubble.h"

#include <cmath>
#include <vector>

#include "routes/parallel.h"

namespace {

// What the L^2 terms of chi0(q, z) share for every z: for k = (x dk, y dk) at
// position L x + y, de = eps(k+q) - eps(k) and df = f(eps(k+q)) - f(eps(k)).
struct BubbleTerms {
    std::vector<double> de;
    std::vector<double> df;
};

void bubble_terms(const Model& model, double qx, double qy, BubbleTerms& terms)
{
    const int size = model.size;
    // The band energy depends on k only through cos(kx a) and cos(ky a), so the
    // L + L cosines per axis are formed once.  Components are the double sums
    // x dk + qx, not reduced into the first Brillouin zone.
    std::vector<double> cos_k(static_cast<std::size_t>(size));
    std::vector<double> cos_kqx(static_cast<std::size_t>(size));
    std::vector<double> cos_kqy(static_cast<std::size_t>(size));
    for (int i = 0; i < size; ++i) {
        const double k = i * model.dk;
        cos_k[i] = std::cos(k * lattice_const);
        cos_kqx[i] = std::cos((k + qx) * lattice_const);
        cos_kqy[i] = std::cos((k + qy) * lattice_const);
    }
    terms.de.resize(static_cast<std::size_t>(size) * size);
    terms.df.resize(static_cast<std::size_t>(size) * size);
    for (int x = 0; x < size; ++x) {
        for (int y = 0; y < size; ++y) {
            const double e_kq = dispersion_from_cosines(cos_kqx[x], cos_kqy[y]);
            const double e_k = dispersion_from_cosines(cos_k[x], cos_k[y]);
            const std::size_t k = static_cast<std::size_t>(size) * x + y;
            terms.de[k] = e_kq - e_k;
            terms.df[k] = fermi(model, e_kq) - fermi(model, e_k);
        }
    }
}

Complex sum_terms(const Model& model, const BubbleTerms& terms, Complex z)
{
    // The denominator is (i eta + z) - de; the sum i eta + z is the same for
    // every term.
    const Complex i_eta_z = i_eta + z;
    Complex sum(0.0, 0.0);
    const std::size_t count = terms.de.size();
    for (std::size_t k = 0; k < count; ++k) {
        const double de = terms.de[k];
        // z = de exactly would divide by i eta alone: a second-order pole of
        // two equal energies at z = 0, left out of the sum.  -0.0 counts as zero.
        const Complex gap = z - de;
        if (gap.real() == 0.0 && gap.imag() == 0.0) {
            continue;
        }
        sum += Complex(terms.df[k], 0.0) / (i_eta_z - de);
    }
    return sum / model.num_sites;
}

}  // namespace

Complex bare_bubble(const Model& model, double qx, double qy, Complex z)
{
    BubbleTerms terms;
    bubble_terms(model, qx, qy, terms);
    return sum_terms(model, terms, z);
}

void bare_bubble_boson_frequencies(const Model& model, double qx, double qy, int count, Complex* chi)
{
    BubbleTerms terms;
    bubble_terms(model, qx, qy, terms);
    for (int m = 0; m < count; ++m) {
        chi[m] = sum_terms(model, terms, boson_freq(model, m));
    }
}

void direct_bubble(const Model& model, const GridPoint* points, int point_count, int count, Complex* chi,
                   const RouteOptions& options)
{
    parallel_for(point_count, options.threads, [&](IndexRange range, int) {
        for (int i = range.begin; i < range.end; ++i) {
            bare_bubble_boson_frequencies(model, points[i].x * model.dk, points[i].y * model.dk, count,
                                          chi + static_cast<std::size_t>(i) * count);
            report_progress(options, 1);
        }
    });
}

Complex rpa_response_minus(const Model& model, double qx, double qy, Complex z)
{
    const Complex chi = bare_bubble(model, qx, qy, z);
    const Complex p = Complex(interaction, 0.0) * chi;
    return chi / (Complex(1.0, 0.0) - p);
}

Complex rpa_response_plus(const Model& model, double qx, double qy, Complex z)
{
    const Complex chi = bare_bubble(model, qx, qy, z);
    const Complex p = Complex(interaction, 0.0) * chi;
    return chi / (Complex(1.0, 0.0) + p);
}
