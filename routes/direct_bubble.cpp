#include "routes/direct_bubble.h"

#include <cmath>
#include <vector>

#include "lanes/complex_division.h"
#include "routes/parallel.h"

namespace bubble::detail {

namespace {

// The band energies e_k and Fermi factors f(e_k) of the L^2 momenta
// k = (x dk, y dk), at position L x + y: the same for every q.
struct LatticeEnergies {
    std::vector<double> e_k;
    std::vector<double> f_k;
};

// What the L^2 terms of chi0(q, z) share for every z: de = eps(k+q) - eps(k)
// and df = f(eps(k+q)) - f(eps(k)).
struct BubbleTerms {
    std::vector<double> de;
    std::vector<double> df;
};

// |beta de| below which two energies count as equal for the static limit.
// The difference quotient (f(e2) - f(e1)) / (e1 - e2) carries the rounding of
// the two Fermi factors, about beta eps / (2 |x|) with x = beta de; the limit
// beta f(e) f(-e) at the midpoint differs from the quotient by at most
// beta x^2 / 192 (its next Taylor term; f''' / f' = beta^2 (1 - 6 f (1 - f))).
// The two errors are equal at x^3 = 96 eps, x = 2.8e-5; 2^-15 lies there, and
// either error is then below 5e-12 beta, a relative 2e-11 of one term.
constexpr double equal_energy_tolerance = 0x1p-15;

// The band energy depends on k only through the cosines of its components,
// so they are formed once per axis.
void lattice_energies(const Model& model, LatticeEnergies& energies)
{
    const int size = model.size;
    std::vector<AxisCosines> cos_k(static_cast<std::size_t>(size));
    for (int i = 0; i < size; ++i) {
        cos_k[i] = axis_cosines(i * model.dk);
    }
    const std::size_t count = static_cast<std::size_t>(size) * size;
    energies.e_k.resize(count);
    energies.f_k.resize(count);
    for (int x = 0; x < size; ++x) {
        for (int y = 0; y < size; ++y) {
            const std::size_t k = static_cast<std::size_t>(size) * x + y;
            energies.e_k[k] = band_energy(model.band, cos_k[x], cos_k[y]);
            energies.f_k[k] = fermi(model, energies.e_k[k]);
        }
    }
}

// Components of k + q are the double sums x dk + qx, not reduced into the
// first Brillouin zone.
void bubble_terms(const Model& model, const LatticeEnergies& energies, Momentum q, BubbleTerms& terms)
{
    const int size = model.size;
    std::vector<AxisCosines> cos_kqx(static_cast<std::size_t>(size));
    std::vector<AxisCosines> cos_kqy(static_cast<std::size_t>(size));
    for (int i = 0; i < size; ++i) {
        const double k = i * model.dk;
        cos_kqx[i] = axis_cosines(k + q.qx);
        cos_kqy[i] = axis_cosines(k + q.qy);
    }
    const std::size_t count = static_cast<std::size_t>(size) * size;
    terms.de.resize(count);
    terms.df.resize(count);
    for (int x = 0; x < size; ++x) {
        for (int y = 0; y < size; ++y) {
            const double e_kq = band_energy(model.band, cos_kqx[x], cos_kqy[y]);
            const std::size_t k = static_cast<std::size_t>(size) * x + y;
            terms.de[k] = e_kq - energies.e_k[k];
            terms.df[k] = fermi(model, e_kq) - energies.f_k[k];
        }
    }
}

// chi[j] = chi0(q, z[j]) for j < count: the sum over the terms in ascending k
// of Complex(df, 0) / ((i eta + z) - de), a term left out where z - de is
// exactly zero (at z = 0: two equal energies, whose quotient over i eta alone
// would be a second-order pole), then divided by the number of sites.  The
// frequencies share the terms, so they are summed several at a time in vector
// lanes, each quotient bit for bit the runtime's complex division.
void sum_terms(const Model& model, const BubbleTerms& terms, int count, const Complex* z, Complex* chi)
{
    std::vector<Complex> i_eta_z(static_cast<std::size_t>(count));
    for (int j = 0; j < count; ++j) {
        i_eta_z[j] = i_eta + z[j];
    }
    sum_real_over_complex(static_cast<int>(terms.de.size()), terms.de.data(), terms.df.data(), count, z,
                          i_eta_z.data(), chi);
    for (int j = 0; j < count; ++j) {
        chi[j] = chi[j] / model.num_sites;
    }
}

// chi0(q, 0) as the exact lattice sum: a pair of equal or nearly equal
// energies contributes the limit -f'(e) = beta f(e) f(-e) at its midpoint,
// every other pair its difference quotient, in real arithmetic.  No i eta is
// needed, and the result is real.
Complex static_limit(const Model& model, const LatticeEnergies& energies, const BubbleTerms& terms)
{
    double sum = 0.0;
    const std::size_t count = terms.de.size();
    for (std::size_t k = 0; k < count; ++k) {
        const double de = terms.de[k];
        if (std::fabs(model.beta * de) <= equal_energy_tolerance) {
            const double middle = energies.e_k[k] + 0.5 * de;
            sum += (model.beta * fermi(model, middle)) * fermi(model, -middle);
        } else {
            sum += terms.df[k] / (-de);
        }
    }
    return Complex(sum / model.num_sites, 0.0);
}

// The sums at z[j], with the static limit in place of the omitting sum at
// z = 0 when asked for.
void sum_terms(const Model& model, const LatticeEnergies& energies, const BubbleTerms& terms, int count,
               const Complex* z, Complex* chi, EqualEnergies equal_energies)
{
    sum_terms(model, terms, count, z, chi);
    if (equal_energies == EqualEnergies::limit) {
        for (int j = 0; j < count; ++j) {
            if (z[j].real() == 0.0 && z[j].imag() == 0.0) {
                chi[j] = static_limit(model, energies, terms);
            }
        }
    }
}

// chi0(q, z_j) for j < z_count at one q.
void momentum_terms(const Model& model, const LatticeEnergies& energies, Momentum q, int z_count, const Complex* z,
                    Complex* chi, EqualEnergies equal_energies)
{
    BubbleTerms terms;
    bubble_terms(model, energies, q, terms);
    sum_terms(model, energies, terms, z_count, z, chi, equal_energies);
}

}  // namespace

Momentum grid_momentum(const Model& model, GridPoint point)
{
    return Momentum{point.x * model.dk, point.y * model.dk};
}

Complex bare_bubble(const Model& model, Momentum q, Complex z, EqualEnergies equal_energies)
{
    LatticeEnergies energies;
    lattice_energies(model, energies);
    Complex chi;
    momentum_terms(model, energies, q, 1, &z, &chi, equal_energies);
    return chi;
}

void direct_bubble(const Model& model, const Momentum* q, int q_count, const Complex* z, int z_count, Complex* chi,
                   const RouteOptions& options)
{
    LatticeEnergies energies;
    lattice_energies(model, energies);
    parallel_for(q_count, direct_route_threads(q_count, options.threads), [&](IndexRange range, int) {
        for (int i = range.begin; i < range.end; ++i) {
            momentum_terms(model, energies, q[i], z_count, z, chi + static_cast<std::size_t>(i) * z_count,
                           options.equal_energies);
            report_progress(options, 1);
        }
    });
}

std::vector<Complex> boson_frequencies(const Model& model, int count)
{
    std::vector<Complex> z(static_cast<std::size_t>(count));
    for (int m = 0; m < count; ++m) {
        z[m] = boson_freq(model, m);
    }
    return z;
}

int direct_route_threads(int q_count, int threads)
{
    return threads < q_count ? threads : (q_count > 0 ? q_count : 1);
}

std::size_t direct_route_bytes(const Model& model, int q_count, int z_count, int threads)
{
    const std::size_t sites = static_cast<std::size_t>(model.size) * static_cast<std::size_t>(model.size);
    const std::size_t axis = static_cast<std::size_t>(model.size);
    const std::size_t shared = 2 * sites * sizeof(double) + axis * sizeof(AxisCosines);
    // One q's terms (de, df), its cosines along both axes, and the shifted
    // frequencies of sum_terms.
    const std::size_t per_thread = 2 * sites * sizeof(double) + 2 * axis * sizeof(AxisCosines) +
                                   static_cast<std::size_t>(z_count) * sizeof(Complex);
    return shared + static_cast<std::size_t>(direct_route_threads(q_count, threads)) * per_thread;
}

}  // namespace bubble::detail
