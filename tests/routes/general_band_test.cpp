// The routes taking a general band
//   eps(k) = 2 t (cos kx + cos ky) + 4 t1 cos kx cos ky + 2 t2 (cos 2kx + cos 2ky) - mu:
// the exact direct sum against the sum formed again in long double, on the
// imaginary axis (the static limit included) and above the real axis, and
// the particle-hole symmetry of the nearest-neighbour band under mu -> -mu in
// the direct and DLR routes.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "routes/dlr_route.h"
#include "tests/routes/route_runs.h"
#include "tests/support/references.h"

namespace {

using ComplexL = std::complex<long double>;


// The band at the momentum (kx, ky), every cosine and product in long double.
long double band_l(const Band& band, long double kx, long double ky)
{
    const long double cx = std::cos(kx);
    const long double cy = std::cos(ky);
    return 2.0L * band.t * (cx + cy) + 4.0L * band.t1 * cx * cy + 2.0L * band.t2 * (std::cos(2.0L * kx) + std::cos(2.0L * ky)) -
           band.mu;
}

// e(k) and e(k + q) of the L^2 momenta k of one q, at the momenta the exact
// route forms: the folded grid's x dk (index x standing for L - x too) and,
// for a grid q, the grid point of k + q; off the grid the double sums
// x dk + qx.  The momenta are those doubles; everything after them is long
// double.
struct EnergyPair {
    long double e_k;
    long double e_kq;
};

std::vector<EnergyPair> energy_pairs(const Model& model, const Momentum& q)
{
    const int size = model.size;
    const auto folded = [&](int i) {
        const int a = i % size;
        return static_cast<long double>((a <= size / 2 ? a : size - a) * model.dk);
    };
    std::vector<EnergyPair> pairs;
    for (int x = 0; x < size; ++x) {
        for (int y = 0; y < size; ++y) {
            const long double e_k = band_l(model.band, folded(x), folded(y));
            const long double e_kq =
                q.grid_x >= 0 ? band_l(model.band, folded(x + q.grid_x), folded(y + q.grid_y))
                              : band_l(model.band, static_cast<long double>(x * model.dk + q.qx),
                                       static_cast<long double>(y * model.dk + q.qy));
            pairs.push_back(EnergyPair{e_k, e_kq});
        }
    }
    return pairs;
}

// chi0(q, z) = (1/L^2) sum_k [f(e_kq) - f(e_k)] / (z - (e_kq - e_k)), at z = 0
// where x = beta de is below 1e-6 in size by the expansion about the
// midpoint, beta f (1 - f) (1 + x^2 (1 - 6 f (1 - f)) / 24), whose next term
// is of order x^4 (the quotient would lose digits to the cancellation).  With
// it, what the double route's rounding amounts to: each energy of the route
// is off by up to about energy_rounding (the cosines, the products and sums
// of the band's terms, and the +5.0 and -5.0 steps, each one rounding near
// the band's scale), which moves a term by |d term / d e| times that; the
// Fermi factors, the differences, the division and the sum add a few units of
// epsilon of the moduli of the terms.
struct Reference {
    ComplexL chi;
    long double moduli;      // (1/L^2) sum_k |term_k|
    long double propagated;  // (1/L^2) sum_k |d term_k / d e| energy_rounding
};

long double energy_rounding(const Band& band)
{
    return DBL_EPSILON * (4.0 * std::fabs(band.t) + 4.0 * std::fabs(band.t1) + 4.0 * std::fabs(band.t2) +
                          std::fabs(band.mu) + 8.0);
}

Reference reference_sum(const Model& model, const std::vector<EnergyPair>& pairs, ComplexL z)
{
    const long double beta = 1.0L / static_cast<long double>(model.temperature);
    const long double rounding = energy_rounding(model.band);
    Reference r{ComplexL(0.0L, 0.0L), 0.0L, 0.0L};
    for (const EnergyPair& p : pairs) {
        const long double de = p.e_kq - p.e_k;
        const long double f_kq = fermi_long(beta, p.e_kq);
        const long double f_k = fermi_long(beta, p.e_k);
        ComplexL term;
        long double slope;
        if (z == ComplexL(0.0L, 0.0L) && std::fabs(beta * de) < 1e-6L) {
            const long double f = fermi_long(beta, p.e_k + 0.5L * de);
            const long double x = beta * de;
            term = beta * f * (1.0L - f) * (1.0L + x * x * (1.0L - 6.0L * f * (1.0L - f)) / 24.0L);
            slope = 2.0L * beta * beta * f * (1.0L - f) * std::fabs(1.0L - 2.0L * f);
        } else {
            const ComplexL gap = z - de;
            term = (f_kq - f_k) / gap;
            slope = (beta * f_kq * (1.0L - f_kq) + beta * f_k * (1.0L - f_k)) / std::abs(gap) +
                    2.0L * std::fabs(f_kq - f_k) / std::norm(gap);
        }
        r.chi += term;
        r.moduli += std::abs(term);
        r.propagated += slope * rounding;
    }
    const long double sites = static_cast<long double>(model.num_sites);
    r.chi /= sites;
    r.moduli /= sites;
    r.propagated /= sites;
    return r;
}

}  // namespace

// Bands with every term at three temperatures; momenta on the grid (the
// corner, next to Gamma, off the symmetry lines, Gamma itself, where every
// pair is degenerate) and off it (beyond the zone too); z = i nu_m for
// m = 0 .. 4 and z = w + i delta above the real axis, delta from 0.01 to 0.5.
// Measured: at most 1.15 units of propagated + epsilon moduli (t1 = 0.5,
// T = 0.02, L = 16, z = 0); the bound is 3.  A band term with the wrong sign
// or factor, cos k for cos 2k, mu added instead of subtracted, or a route
// that forms its energies from another band, is off by up to 4 |t1|, 4 |t2|
// or 2 |mu| in the energies, many orders of magnitude more.
TEST(GeneralBand, ExactDirectSumIsTheLongDoubleSumOnBothAxes)
{
    struct Case {
        double temperature;
        int size;
        Band band;
    };
    const Case cases[] = {
        {0.5, 8, Band{1.0, -0.3, 0.2, 0.4}},   {0.1, 16, Band{1.0, -0.3, 0.2, 0.4}}, {0.02, 16, Band{1.0, -0.3, 0.2, 0.4}},
        {0.5, 16, Band{2.0, 0.5, -0.25, -1.0}}, {0.1, 8, Band{2.0, 0.5, -0.25, -1.0}}, {0.02, 16, Band{2.0, 0.5, -0.25, -1.0}},
        {0.02, 32, Band{2.0, -0.6, 0.0, 0.45}},
    };
    constexpr double bound = 3.0;
    double worst = 0.0;
    for (const Case& c : cases) {
        const Model model = make_model(c.temperature, 1, c.size, c.band);
        const int half = c.size / 2;
        const std::vector<Momentum> q = {grid_momentum(model, GridPoint{half, half}), grid_momentum(model, GridPoint{1, 0}),
                                         grid_momentum(model, GridPoint{half / 2, half - 1}),
                                         grid_momentum(model, GridPoint{0, 0}), Momentum{0.3, 2.1}, Momentum{-1.7, 7.9}};
        std::vector<Complex> z = boson_frequencies(model, 5);
        for (const Complex w : {Complex(-3.0, 0.05), Complex(0.5, 0.5), Complex(2.7, 0.05), Complex(0.0, 0.01)}) {
            z.push_back(w);
        }
        RouteOptions options;
        options.threads = 4;
        options.equal_energies = EqualEnergies::limit;
        std::vector<Complex> chi(q.size() * z.size());
        direct_bubble(model, q.data(), static_cast<int>(q.size()), z.data(), static_cast<int>(z.size()), chi.data(),
                      options);
        for (std::size_t i = 0; i < q.size(); ++i) {
            const std::vector<EnergyPair> pairs = energy_pairs(model, q[i]);
            for (std::size_t j = 0; j < z.size(); ++j) {
                const Reference r = reference_sum(model, pairs, ComplexL(z[j].real(), z[j].imag()));
                const Complex got = chi[i * z.size() + j];
                const long double error = std::abs(ComplexL(got.real(), got.imag()) - r.chi);
                const double ratio = static_cast<double>(error / (r.propagated + DBL_EPSILON * r.moduli));
                worst = std::fmax(worst, ratio);
                EXPECT_LE(ratio, bound)
                    << "T " << c.temperature << ", L " << c.size << ", t1 " << c.band.t1 << ", q (" << q[i].qx << ", "
                    << q[i].qy << "), z " << z[j] << ": " << got << " against "
                    << static_cast<double>(r.chi.real()) << " " << static_cast<double>(r.chi.imag());
            }
        }
    }
    testing::Test::RecordProperty("worst_error_in_rounding_units", std::to_string(worst));
}

// With t1 = t2 = 0 the band at -mu is minus the band at mu shifted by
// (pi, pi), and f(-e) = 1 - f(e), so chi0(q, i nu_m) is the same at mu and at
// -mu.  The routes' energies keep the symmetry only to rounding (cos(k + pi)
// is not -cos k to the bit, and the +5.0 and -5.0 steps round e and -e
// differently), which the Fermi factors amplify by beta: measured at most 133
// eps max|chi0| by the direct route and 155 eps by the DLR route (T = 0.01,
// mu = 3.1; 14 eps at T = 1); the bound is 400 eps.  A Fermi difference,
// static limit or imaginary-time branch that treats e and -e unequally breaks
// the symmetry at the size of the values.
TEST(GeneralBand, NearestNeighbourBubbleIsTheSameAtMuAndMinusMu)
{
    constexpr int frequencies = 9;
    constexpr double bound = 400.0;
    double worst_direct = 0.0;
    double worst_dlr = 0.0;
    for (double temperature : {1.0, 0.1, 0.01}) {
        for (int size : {8, 16}) {
            for (const double t : {2.0, -1.0}) {
                for (double mu : {0.3, 3.1}) {
                    std::vector<Complex> direct[2];
                    std::vector<Complex> dlr[2];
                    for (int s = 0; s < 2; ++s) {
                        const Model model = make_model(temperature, 1, size, Band{t, 0.0, 0.0, s == 0 ? mu : -mu});
                        RouteOptions options;
                        options.threads = 4;
                        options.equal_energies = EqualEnergies::limit;
                        direct[s] = run_direct_route(model, all_grid_points(model), frequencies, options);
                        dlr[s].resize(direct[s].size());
                        dlr_route_bubble(model, dlr_representation(model, 1e-12), frequencies, dlr[s].data(), options);
                    }
                    double largest = 0.0;
                    double direct_asymmetry = 0.0;
                    double dlr_asymmetry = 0.0;
                    for (std::size_t i = 0; i < direct[0].size(); ++i) {
                        largest = std::fmax(largest, std::abs(direct[0][i]));
                        direct_asymmetry = std::fmax(direct_asymmetry, std::abs(direct[0][i] - direct[1][i]));
                        dlr_asymmetry = std::fmax(dlr_asymmetry, std::abs(dlr[0][i] - dlr[1][i]));
                    }
                    worst_direct = std::fmax(worst_direct, direct_asymmetry / (DBL_EPSILON * largest));
                    worst_dlr = std::fmax(worst_dlr, dlr_asymmetry / (DBL_EPSILON * largest));
                    EXPECT_LE(direct_asymmetry, bound * DBL_EPSILON * largest)
                        << "direct, T " << temperature << ", L " << size << ", t " << t << ", mu " << mu;
                    EXPECT_LE(dlr_asymmetry, bound * DBL_EPSILON * largest)
                        << "dlr, T " << temperature << ", L " << size << ", t " << t << ", mu " << mu;
                }
            }
        }
    }
    testing::Test::RecordProperty("worst_direct_asymmetry_in_eps", std::to_string(worst_direct));
    testing::Test::RecordProperty("worst_dlr_asymmetry_in_eps", std::to_string(worst_dlr));
}
