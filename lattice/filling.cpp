#include "lattice/filling.h"

#include <cfloat>
#include <cmath>

namespace bubble::detail {

std::vector<double> lattice_band_energies(const Model& model, double mu)
{
    Band band = model.band;
    band.mu = mu;
    const int size = model.size;
    std::vector<AxisCosines> cosines(static_cast<std::size_t>(size));
    for (int i = 0; i < size; ++i) {
        cosines[i] = axis_cosines(i * model.dk);
    }
    std::vector<double> energies(static_cast<std::size_t>(size) * static_cast<std::size_t>(size));
    for (int x = 0; x < size; ++x) {
        for (int y = 0; y < size; ++y) {
            energies[static_cast<std::size_t>(size) * x + y] = band_energy(band, cosines[x], cosines[y]);
        }
    }
    return energies;
}

EnergyRange band_range(const Model& model)
{
    const std::vector<double> energies = lattice_band_energies(model, model.band.mu);
    EnergyRange range{energies.front(), energies.front()};
    for (double e : energies) {
        range.smallest = e < range.smallest ? e : range.smallest;
        range.largest = e > range.largest ? e : range.largest;
    }
    return range;
}

namespace {

// The sum of f(eps_k - mu) for the energies at mu = 0, by Neumaier's
// compensated summation.  The energy at mu is formed as band_energy forms it,
// the chemical potential subtracted last, so this is the filling of exactly
// the energies the routes use.
double occupied_states(const Model& model, const std::vector<double>& energies_at_zero, double mu)
{
    double sum = 0.0;
    double compensation = 0.0;
    for (double e0 : energies_at_zero) {
        const double f = fermi(model, e0 - mu);
        const double t = sum + f;
        compensation += std::fabs(sum) >= std::fabs(f) ? (sum - t) + f : (f - t) + sum;
        sum = t;
    }
    return sum + compensation;
}

}  // namespace

double lattice_density(const Model& model, double mu)
{
    const std::vector<double> energies = lattice_band_energies(model, 0.0);
    return 2.0 * occupied_states(model, energies, mu) / model.num_sites;
}

double chemical_potential_of(const Model& model, double density)
{
    const std::vector<double> energies = lattice_band_energies(model, 0.0);
    auto excess = [&](double mu) { return 2.0 * occupied_states(model, energies, mu) / model.num_sites - density; };
    double smallest = energies.front();
    double largest = energies.front();
    for (double e : energies) {
        smallest = e < smallest ? e : smallest;
        largest = e > largest ? e : largest;
    }
    // Far enough outside the band that every state is empty below and full
    // above, to rounding: 40 T beyond the band's edges, and one unit more.
    const double margin = 40.0 * model.temperature + 1.0;
    double low = smallest - margin;
    double high = largest + margin;
    double low_excess = excess(low);
    double high_excess = excess(high);
    while (low_excess > 0.0) {
        high = low;
        high_excess = low_excess;
        low = low - 2.0 * margin;
        low_excess = excess(low);
    }
    while (high_excess < 0.0) {
        low = high;
        low_excess = high_excess;
        high = high + 2.0 * margin;
        high_excess = excess(high);
    }
    // Bisection until low and high are adjacent doubles, or closer than the
    // energies themselves can be told apart (a sixteenth of an ulp of the
    // band's width: reached first only where mu is near zero).
    const double resolution = (largest - smallest) * (DBL_EPSILON / 16.0);
    while (high - low > resolution) {
        const double middle = low + 0.5 * (high - low);
        if (middle <= low || middle >= high) {
            break;
        }
        const double middle_excess = excess(middle);
        if (middle_excess == 0.0) {
            return middle;
        }
        if (middle_excess < 0.0) {
            low = middle;
            low_excess = middle_excess;
        } else {
            high = middle;
            high_excess = middle_excess;
        }
    }
    return std::fabs(low_excess) <= std::fabs(high_excess) ? low : high;
}

}  // namespace bubble::detail
