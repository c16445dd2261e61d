// The run-time direct route at m >= 1 against the momentum sum written out
// again in long double, from its own cosines and Fermi factors.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <complex>
#include <vector>

#include "tests/routes/route_runs.h"
#include "tests/support/references.h"

namespace {

using ComplexL = std::complex<long double>;

constexpr long double pi_l = 3.141592653589793238462643383279502884L;


struct DirectReference {
    ComplexL chi;
    double tolerance;
};

constexpr double unit = DBL_EPSILON / 2.0;

// How far the route's band energy may lie from the exact one, in units of
// 2^-53.  The momentum component i dk carries up to 3 units of rounding
// relative to 2 pi, k + q up to 6 units of 2 pi and the rounding of a sum below
// 4 pi: at most 16 pi units, twice that in 2k; with the cosine's own rounding,
// cos k is within 51 units and cos 2k within 104.  The nearest-neighbour term
// 2t (cx + cy) is then within 2|t| (2 51 + 4) units, the diagonal term
// 4 t1 cx cy within 4|t1| (2 51 + 2), the third-neighbour term
// 2 t2 (c2x + c2y) within 2|t2| (2 104 + 4), and each of the five rounded
// additions and subtractions that follow (the two further terms, + 5.0, - 5.0
// and - mu) on values below 16 adds at most 8 units.  For the nearest-neighbour
// band t = 2 that is 464 units, bounded by 512.
double energy_error(const Band& band)
{
    const double units = 2.0 * std::fabs(band.t) * 106.0 + 4.0 * std::fabs(band.t1) * 104.0 +
                         2.0 * std::fabs(band.t2) * 212.0 + 5.0 * 8.0;
    return std::fmax(512.0, units) * unit;
}

// chi0(q, i nu_m) = (1/L^2) sum_k [f(eps(k+q)) - f(eps(k))] / (i (nu_m + eta) - (eps(k+q) - eps(k)))
// at the grid point (qx, qy), with the bound on the route's distance from it.
// Per term, with D = i (nu_m + eta) - de and |D| >= nu_m: the Fermi difference
// is off by |f'(e_kq)| + |f'(e_k)| times energy_error, plus the rounding of
// the two factors (the exponent beta e carries one unit relative, which moves
// f by f (1 - f) beta |e| units; exp, the sum and the quotient add a few more,
// 8 units for the pair), all divided by |D|; the energy difference is off by
// 2 energy_error plus its own rounding, which moves the term by |df| / |D|^2
// times that.  The division and the recursive sum of L^2 terms add at most
// (2 L^2 + 8) units of the sum of the terms' moduli.
DirectReference direct_reference(const Model& model, int qx, int qy, int m)
{
    const int size = model.size;
    const long double beta = 1.0L / static_cast<long double>(model.temperature);
    const Band& band = model.band;
    const double energy_bound = energy_error(band);
    std::vector<long double> cosines(static_cast<std::size_t>(size));
    for (int i = 0; i < size; ++i) {
        cosines[i] = std::cos(2.0L * pi_l * i / size);
    }
    // eps at the lattice momentum (x, y) 2 pi / L, cos 2k being the cosine of
    // the index 2x.
    const auto energy = [&](int x, int y) {
        const long double cx = cosines[x % size];
        const long double cy = cosines[y % size];
        const long double c2x = cosines[(2 * x) % size];
        const long double c2y = cosines[(2 * y) % size];
        return 2.0L * band.t * (cx + cy) + 4.0L * band.t1 * cx * cy + 2.0L * band.t2 * (c2x + c2y) - band.mu;
    };
    const ComplexL denominator_shift(0.0L, 2.0L * pi_l * m / beta + static_cast<long double>(eta));

    ComplexL sum(0.0L, 0.0L);
    long double moduli = 0.0L;
    long double propagated = 0.0L;
    for (int x = 0; x < size; ++x) {
        for (int y = 0; y < size; ++y) {
            const long double e_kq = energy(x + qx, y + qy);
            const long double e_k = energy(x, y);
            const long double f_kq = fermi_long(beta, e_kq);
            const long double f_k = fermi_long(beta, e_k);
            const long double df = f_kq - f_k;
            const ComplexL denominator = denominator_shift - (e_kq - e_k);
            const ComplexL term = df / denominator;
            sum += term;
            const long double d = std::abs(denominator);
            const long double slope = beta * (f_kq * (1.0L - f_kq) + f_k * (1.0L - f_k));
            const long double fermi_rounding =
                (beta * std::fabs(e_kq) * f_kq * (1.0L - f_kq) + beta * std::fabs(e_k) * f_k * (1.0L - f_k) + 8.0L) *
                unit;
            propagated += (slope * energy_bound + fermi_rounding) / d +
                          std::fabs(df) * (2.0L * energy_bound + 16.0L * unit) / (d * d);
            moduli += std::abs(term);
        }
    }
    const long double sites = static_cast<long double>(size) * size;
    const double tolerance =
        static_cast<double>(propagated / sites) + (2.0 * model.num_sites + 8.0) * unit * static_cast<double>(moduli / sites);
    return DirectReference{sum / sites, tolerance};
}

struct DirectCase {
    double temperature;
    int nf;
    int size;
    std::vector<GridPoint> points;
    Band band = Band();
};

}  // namespace

// Every frequency m >= 1 at a few grid points: the largest beta and lattice of
// the FFT route's tests, a small lattice at a high temperature, a large
// lattice, and bands with every term (their energies stay below 11 in size,
// as energy_error assumes).
TEST(DirectRoute, MatchesTheLongDoubleSumAtNonzeroFrequencies)
{
    const DirectCase cases[] = {
        {0.05, 128, 32, {{16, 16}, {0, 16}, {1, 0}, {5, 11}, {13, 3}}},
        {0.5, 16, 8, {{4, 4}, {1, 3}, {0, 2}}},
        {1.0, 8, 64, {{32, 32}, {7, 29}}},
        {0.25, 16, 16, {{8, 8}, {3, 5}, {0, 1}}, Band{1.0, -0.3, 0.2, 0.4}},
        {0.1, 16, 32, {{16, 16}, {5, 11}}, Band{2.0, 0.5, -0.25, -1.0}},
    };
    for (const DirectCase& c : cases) {
        const Model model = make_model(c.temperature, c.nf, c.size, c.band);
        const std::vector<Complex> chi = run_direct_route(model, c.points, model.nb, plain_options());
        for (std::size_t i = 0; i < c.points.size(); ++i) {
            for (int m = 1; m < model.nb; ++m) {
                const DirectReference reference = direct_reference(model, c.points[i].x, c.points[i].y, m);
                const Complex got = chi[i * static_cast<std::size_t>(model.nb) + static_cast<std::size_t>(m)];
                const double error = static_cast<double>(std::abs(ComplexL(got.real(), got.imag()) - reference.chi));
                ASSERT_LE(error, reference.tolerance)
                    << "L = " << c.size << ", T = " << c.temperature << ", t1 = " << c.band.t1 << ", q = (" << c.points[i].x << ", "
                    << c.points[i].y << "), m = " << m << ": " << got;
                // The bound has to tell the value from a neighbouring one: a
                // single term of the sum weighs about 1/L^2 of it.
                ASSERT_LT(reference.tolerance, 1e-6 * std::abs(reference.chi) / model.num_sites)
                    << "q = (" << c.points[i].x << ", " << c.points[i].y << "), m = " << m;
            }
        }
    }
}
