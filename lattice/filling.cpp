#include "lattice/filling.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace bubble::detail {

namespace {

// The cosines of i dk for i = 0 .. L-1, with i above L/2 taken as its mirror
// L - i and reduced exactly (grid_cosines): the folded grid's energies, the
// one set of doubles that every exact route uses.
std::vector<AxisCosines> lattice_cosines(const Model& model)
{
    const int size = model.size;
    std::vector<AxisCosines> cosines(static_cast<std::size_t>(size));
    for (int i = 0; i < size; ++i) {
        const int folded = i > size / 2 ? size - i : i;
        cosines[static_cast<std::size_t>(i)] = grid_cosines(model, folded, true);
    }
    return cosines;
}

// Calls visit(e) for the band energy at mu = band.mu of every momentum of the
// lattice, x outer, y inner, each formed where it is used (no table of L^2).
template <typename Visit>
void for_each_energy(const Model& model, const Band& band, Visit visit)
{
    const std::vector<AxisCosines> cosines = lattice_cosines(model);
    for (const AxisCosines& x : cosines) {
        for (const AxisCosines& y : cosines) {
            visit(band_energy(band, x, y, true));
        }
    }
}

// Neumaier's compensated summation: the correctly rounded sum to within a
// few units of the last place.
struct CompensatedSum {
    double sum = 0.0;
    double compensation = 0.0;
    void add(double f)
    {
        const double t = sum + f;
        compensation += std::fabs(sum) >= std::fabs(f) ? (sum - t) + f : (f - t) + sum;
        sum = t;
    }
    double value() const { return sum + compensation; }
};

// The sum of f(eps_k) at chemical potential mu, compensated.  The energies
// are band_energy's, mu subtracted as its last step, so this is the filling
// of exactly the energies the routes use.
double occupied_states(const Model& model, double mu)
{
    Band band = model.band;
    band.mu = mu;
    CompensatedSum sum;
    for_each_energy(model, band, [&](double e) { sum.add(fermi(model, e)); });
    return sum.value();
}

// Doubles as integers in their order: the keys of adjacent doubles differ by
// one, so bisection on keys ends at adjacent doubles within 64 halvings.
std::int64_t order_key(double value)
{
    std::int64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits >= 0 ? bits : INT64_MIN - bits;
}

double from_order_key(std::int64_t key)
{
    const std::int64_t bits = key >= 0 ? key : INT64_MIN - key;
    double value = 0.0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The double mu at which excess(mu), increasing in mu, comes closest to zero:
// a bracket well outside [smallest, largest] (the energies at mu = 0), then
// bisection on the doubles' order down to adjacent doubles.
template <typename Excess>
double bisect_chemical_potential(Excess excess, double smallest, double largest, double temperature)
{
    // Far enough outside the band that every state is empty below and full
    // above, to rounding: 40 T beyond the band's edges, and one unit more.
    const double margin = 40.0 * temperature + 1.0;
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
    // Bisection on the doubles' order, until low and high are adjacent.
    std::int64_t low_key = order_key(low);
    std::int64_t high_key = order_key(high);
    // The keys of a bracket around zero are up to 2^63 apart: their distance
    // is taken unsigned.
    const auto distance = [](std::int64_t from, std::int64_t to) {
        return static_cast<std::uint64_t>(to) - static_cast<std::uint64_t>(from);
    };
    while (distance(low_key, high_key) > 1) {
        const std::int64_t middle_key =
            static_cast<std::int64_t>(static_cast<std::uint64_t>(low_key) + distance(low_key, high_key) / 2);
        const double middle = from_order_key(middle_key);
        const double middle_excess = excess(middle);
        if (middle_excess == 0.0) {
            return middle;
        }
        if (middle_excess < 0.0) {
            low_key = middle_key;
            low_excess = middle_excess;
        } else {
            high_key = middle_key;
            high_excess = middle_excess;
        }
    }
    low = from_order_key(low_key);
    high = from_order_key(high_key);
    return std::fabs(low_excess) <= std::fabs(high_excess) ? low : high;
}

// The sum of f(e - mu) over the levels, compensated.
double occupied_levels(const std::vector<double>& levels, double beta, double mu)
{
    CompensatedSum sum;
    for (double level : levels) {
        sum.add(1.0 / (std::exp(beta * (level - mu)) + 1.0));
    }
    return sum.value();
}

}  // namespace

std::vector<double> lattice_band_energies(const Model& model, double mu)
{
    Band band = model.band;
    band.mu = mu;
    std::vector<double> energies;
    energies.reserve(static_cast<std::size_t>(model.size) * static_cast<std::size_t>(model.size));
    for_each_energy(model, band, [&](double e) { energies.push_back(e); });
    return energies;
}

EnergyRange band_range(const Model& model)
{
    EnergyRange range{INFINITY, -INFINITY};
    for_each_energy(model, model.band, [&](double e) {
        range.smallest = e < range.smallest ? e : range.smallest;
        range.largest = e > range.largest ? e : range.largest;
    });
    return range;
}

double lattice_density(const Model& model, double mu)
{
    return 2.0 * occupied_states(model, mu) / model.num_sites;
}

double chemical_potential_of(const Model& model, double density, const std::atomic<bool>* stop)
{
    auto excess = [&](double mu) {
        check_stop(stop);
        return 2.0 * occupied_states(model, mu) / model.num_sites - density;
    };
    Model at_zero = model;
    at_zero.band.mu = 0.0;
    const EnergyRange range = band_range(at_zero);
    return bisect_chemical_potential(excess, range.smallest, range.largest, model.temperature);
}

double level_density(const std::vector<double>& levels, double cells, double beta, double mu)
{
    return 2.0 * occupied_levels(levels, beta, mu) / cells;
}

double chemical_potential_of_levels(const std::vector<double>& levels, double cells, double temperature,
                                    double density, const std::atomic<bool>* stop)
{
    const double beta = 1.0 / (boltzmann * temperature);
    auto excess = [&](double mu) {
        check_stop(stop);
        return 2.0 * occupied_levels(levels, beta, mu) / cells - density;
    };
    double smallest = levels.empty() ? 0.0 : levels[0];
    double largest = smallest;
    for (double e : levels) {
        smallest = e < smallest ? e : smallest;
        largest = e > largest ? e : largest;
    }
    return bisect_chemical_potential(excess, smallest, largest, temperature);
}

}  // namespace bubble::detail
