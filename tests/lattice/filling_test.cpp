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

namespace {

// The oracle of the filling, formed here in long double from the dispersion
// alone: eps(k) = 2 t (cos kx + cos ky) + 4 t1 cos kx cos ky + 2 t2 (cos 2kx +
// cos 2ky) at k = (x, y) 2 pi/L (mu not included), n(mu) = (2/cells)
// sum_k f(eps_k - mu), its slope dn/dmu = (2/cells) sum_k f (1 - f) / T,
// and the chemical potential of a density by bisection down to adjacent
// long doubles.
struct Filling {
    std::vector<long double> levels;
    long double cells = 1.0L;
    long double temperature = 1.0L;

    long double density(long double mu) const
    {
        long double sum = 0.0L;
        for (long double e : levels) {
            sum += 1.0L / (std::exp((e - mu) / temperature) + 1.0L);
        }
        return 2.0L * sum / cells;
    }
    long double slope(long double mu) const
    {
        long double sum = 0.0L;
        for (long double e : levels) {
            const long double f = 1.0L / (std::exp((e - mu) / temperature) + 1.0L);
            sum += f * (1.0L - f);
        }
        return 2.0L * sum / (cells * temperature);
    }
    long double chemical_potential(long double n) const
    {
        long double low = -1.0L;
        long double high = 1.0L;
        while (density(low) >= n) {
            low *= 2.0L;
        }
        while (density(high) <= n) {
            high *= 2.0L;
        }
        for (;;) {
            const long double middle = 0.5L * (low + high);
            if (middle == low || middle == high) {
                return middle;
            }
            (density(middle) < n ? low : high) = middle;
        }
    }
};

Filling band_filling(const Band& band, int size, double temperature)
{
    Filling filling;
    const long double dk = 2.0L * 3.14159265358979323846264338327950288L / size;
    for (int x = 0; x < size; ++x) {
        for (int y = 0; y < size; ++y) {
            const long double cx = std::cos(dk * x);
            const long double cy = std::cos(dk * y);
            filling.levels.push_back(2.0L * band.t * (cx + cy) + 4.0L * band.t1 * cx * cy +
                                     2.0L * band.t2 * (std::cos(2.0L * dk * x) + std::cos(2.0L * dk * y)));
        }
    }
    filling.cells = static_cast<long double>(size) * size;
    filling.temperature = temperature;
    return filling;
}

// How far apart two chemical potentials of one density may lie when the
// library's energies differ from the oracle's by its roundings: every level
// within 64 ulps of the band's bound W = 4|t| + 4|t1| + 4|t2| moves the
// crossing by at most as much; n rounded to 4 ulps of the density moves it
// by that over the slope; and the library's mu is a double.
double mu_tolerance(const Filling& filling, double bound, double mu, double density)
{
    const double rounding = 64.0 * DBL_EPSILON * bound;
    return rounding + 4.0 * ulp(density) / static_cast<double>(filling.slope(mu)) + ulp(mu);
}

}  // namespace

// The library's filling against the oracle above at densities from near 0 to
// near 2, where mu lies far outside the band, and at high and low
// temperature: lattice_density(mu) is n(mu), chemical_potential_of(N) the
// crossing n(mu) = N, to the roundings mu_tolerance allows.  Where n is flat
// (in a gap between levels at low temperature) the tolerance grows as the
// slope falls: the crossing is then set by the density's last bits alone.
TEST(Filling, ChemicalPotentialAgreesWithAnIndependentBisection)
{
    const double densities[] = {1e-6, 0.05, 0.3, 0.85, 1.0, 1.5, 1.97, 2.0 - 1e-6};
    for (const Band& band : bands) {
        const double bound = 4.0 * (std::fabs(band.t) + std::fabs(band.t1) + std::fabs(band.t2));
        for (double temperature : {2.0, 0.1, 0.01, 0.001}) {
            const int size = 16;
            const Filling filling = band_filling(band, size, temperature);
            const Model model = make_model(temperature, 1, size, band);
            for (double density : densities) {
                const double expected = static_cast<double>(filling.chemical_potential(density));
                const double mu = chemical_potential_of(model, density);
                EXPECT_LE(std::fabs(mu - expected), mu_tolerance(filling, bound, expected, density))
                    << "t1 " << band.t1 << ", t2 " << band.t2 << ", T " << temperature << ", N " << density
                    << ": mu " << mu << ", the oracle's " << expected;
                const double n = static_cast<double>(filling.density(mu));
                const double slope = static_cast<double>(filling.slope(mu));
                EXPECT_LE(std::fabs(lattice_density(model, mu) - n), 64.0 * DBL_EPSILON * bound * slope + 4.0 * ulp(n))
                    << "t1 " << band.t1 << ", T " << temperature << ", n(" << mu << ") = " << n;
            }
        }
    }
}

// The same for a list of levels: two bands, the second 3 above the first,
// on cells = L^2 unit cells, so densities run from 0 to 4 (2 per band).
// level_density is (2/cells) sum_i f(e_i - mu) and chemical_potential_of_levels
// its crossing; the levels are the oracle's own, rounded to doubles.
TEST(Filling, ChemicalPotentialOfLevelsAgreesWithAnIndependentBisection)
{
    const double densities[] = {1e-6, 0.4, 1.0, 2.0, 2.9, 3.5, 4.0 - 1e-6};
    for (const Band& band : bands) {
        const double bound = 4.0 * (std::fabs(band.t) + std::fabs(band.t1) + std::fabs(band.t2)) + 3.0;
        for (double temperature : {2.0, 0.05, 0.002}) {
            Filling filling = band_filling(band, 8, temperature);
            std::vector<double> levels;
            for (long double e : filling.levels) {
                levels.push_back(static_cast<double>(e));
            }
            for (std::size_t i = 0, first_band = levels.size(); i < first_band; ++i) {
                levels.push_back(levels[i] + 3.0);
            }
            filling.levels.assign(levels.begin(), levels.end());
            for (double density : densities) {
                const double expected = static_cast<double>(filling.chemical_potential(density));
                const double mu = chemical_potential_of_levels(levels, 64.0, temperature, density);
                EXPECT_LE(std::fabs(mu - expected), mu_tolerance(filling, bound, expected, density))
                    << "t1 " << band.t1 << ", T " << temperature << ", N " << density << ": mu " << mu
                    << ", the oracle's " << expected;
                const double n = static_cast<double>(filling.density(mu));
                const double slope = static_cast<double>(filling.slope(mu));
                EXPECT_LE(std::fabs(level_density(levels, 64.0, 1.0 / temperature, mu) - n),
                          64.0 * DBL_EPSILON * bound * slope + 4.0 * ulp(n))
                    << "t1 " << band.t1 << ", T " << temperature << ", n(" << mu << ") = " << n;
            }
        }
    }
}
