// The filling of the lattice: lattice_density as the sum it states, the
// chemical potential of a density as the closest double, and the band's
// chemical potential as its last step, on which both rely.
#include "lattice/filling.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "lattice/model.h"
#include "tests/support/bits.h"

namespace {

using namespace bubble::detail;

const Band bands[] = {Band(), Band{2.0, -0.6, 0.0, 0.0}, Band{1.0, -0.3, 0.2, 0.0}, Band{2.0, 0.5, -0.25, 0.0}};

double ulp(double x)
{
    return std::nextafter(std::fabs(x), INFINITY) - std::fabs(x);
}

}  // namespace

// band_energy subtracts mu as its last rounded step, so the energy at mu is
// the energy at mu = 0 minus mu, one rounding: the filling sums the Fermi
// factors of exactly the energies the routes use.  Subtracting mu anywhere
// before the +5.0 and -5.0 steps rounds it with them and breaks the identity.
TEST(Filling, ChemicalPotentialIsTheBandsLastStep)
{
    const double mus[] = {0.3, -1.7, 0x1p-50, 1e-9, 4.25, -9.5};
    for (const Band& band : bands) {
        for (double mu : mus) {
            const Band shifted{band.t, band.t1, band.t2, mu};
            int differing = 0;
            for (int x = 0; x < 16; ++x) {
                for (int y = 0; y < 16; ++y) {
                    const AxisCosines cx = axis_cosines(x * (pi / 8));
                    const AxisCosines cy = axis_cosines(y * (pi / 8) + 0.1);
                    differing += same_bits(band_energy(shifted, cx, cy), band_energy(band, cx, cy) - mu) ? 0 : 1;
                }
            }
            EXPECT_EQ(differing, 0) << "t1 " << band.t1 << ", t2 " << band.t2 << ", mu " << mu;
        }
    }
}

// n(mu) = (2/L^2) sum_k f(eps_k - mu) against the same sum in long double
// over the energies that lattice_band_energies gives at mu (the routes'
// energies): the compensated sum is the rounded sum to a few ulps.
// Measured: equal in every case; the bound is 1 ulp.
TEST(Filling, LatticeDensityIsTheRoundedSum)
{
    double worst = 0.0;
    for (const Band& band : bands) {
        for (double temperature : {1.0, 0.1, 0.01}) {
            for (int size : {8, 64}) {
                const Model model = make_model(temperature, 1, size, band);
                for (double mu : {-7.0, -0.4, 0.0, 0.9, 3.3}) {
                    long double sum = 0.0L;
                    for (double e : lattice_band_energies(model, mu)) {
                        sum += fermi(model, e);
                    }
                    const double expected = static_cast<double>(2.0L * sum / model.num_sites);
                    const double got = lattice_density(model, mu);
                    worst = std::fmax(worst, std::fabs(got - expected) / ulp(expected));
                    EXPECT_LE(std::fabs(got - expected), ulp(expected))
                        << "t1 " << band.t1 << ", T " << temperature << ", L " << size << ", mu " << mu;
                }
            }
        }
    }
    testing::Test::RecordProperty("worst_ulps", std::to_string(worst));
}

// chemical_potential_of(N) is the double mu at which n(mu) comes closest to
// N: neither neighbouring double comes closer, and N lies between the
// densities of the two neighbours (to the 2 ulps of n itself), so that mu is
// the crossing and not a point of a flat stretch.  Where one step of mu moves
// n by less than an ulp, n(mu) is N to a few ulps; at low temperature a step
// of mu moves n by up to thousands of ulps of a small N (beta f' times the
// spacing of mu).  Densities near 0 and 2 put mu far outside the band, where
// the bracket has to be widened first.
TEST(Filling, ChemicalPotentialOfADensityIsTheClosestDouble)
{
    const double densities[] = {1e-9, 1e-3, 0.3, 0.85, 1.0, 1.4, 1.999, 2.0 - 1e-9};
    for (const Band& band : bands) {
        for (double temperature : {1.0, 0.1, 0.01, 0.001}) {
            for (int size : {8, 16, 64}) {
                const Model model = make_model(temperature, 1, size, band);
                for (double density : densities) {
                    const double mu = chemical_potential_of(model, density);
                    const double n = lattice_density(model, mu);
                    const double below = lattice_density(model, std::nextafter(mu, -INFINITY));
                    const double above = lattice_density(model, std::nextafter(mu, INFINITY));
                    const double unit = ulp(density);
                    const auto where = [&] {
                        return testing::Message() << "t1 " << band.t1 << ", t2 " << band.t2 << ", T " << temperature
                                                  << ", L " << size << ", N " << density << ": mu " << mu
                                                  << ", n - N = " << (n - density) / unit << " ulps, neighbours "
                                                  << (below - density) / unit << " and " << (above - density) / unit;
                    };
                    EXPECT_LE(std::fabs(n - density), std::fabs(below - density)) << where();
                    EXPECT_LE(std::fabs(n - density), std::fabs(above - density)) << where();
                    EXPECT_GE(density, std::fmin(below, above) - 2.0 * unit) << where();
                    EXPECT_LE(density, std::fmax(below, above) + 2.0 * unit) << where();
                    EXPECT_LE(std::fabs(n - density), 4.0 * unit + 0.5 * std::fabs(above - below)) << where();
                }
            }
        }
    }
}
