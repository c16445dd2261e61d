// What the band's energies on the lattice say: their range, and the chemical
// potential of a filling.
#pragma once

#include <vector>

#include "lattice/model.h"

namespace bubble::detail {

// eps(k) at the L^2 momenta k = (x dk, y dk), at position L x + y, for the
// model's band with its chemical potential replaced by mu: the folded grid's
// energies, e(L - x) taken as e(x), as every exact route uses them.
std::vector<double> lattice_band_energies(const Model& model, double mu);

// The smallest and the largest band energy on the lattice (chemical potential
// included): the band width is largest - smallest, and the largest |eps| is
// what the FFT route's cut-off must exceed.
struct EnergyRange {
    double smallest = 0.0;
    double largest = 0.0;
};

EnergyRange band_range(const Model& model);

// n(mu) = (2/L^2) sum_k f(eps_k(mu)), electrons per site with both spins,
// summed with a running compensation so that it is the correctly rounded sum
// to within a few units of the last place.
double lattice_density(const Model& model, double mu);

// The chemical potential of `density` electrons per site, 0 < density < 2, at
// the model's temperature and lattice: the double mu at which n(mu) comes
// closest to density, found by bisection down to adjacent doubles (on the
// doubles' order, so in at most 64 halvings).  n(mu) increases with mu, from
// 0 below the band to 2 above it.
// `stop`, when set, is checked at every step (one sum over the lattice).
double chemical_potential_of(const Model& model, double density, const std::atomic<bool>* stop = nullptr);

// The same for a list of levels e_i (every band at every point of a mesh of
// `cells` unit cells, the chemical potential not included):
//   n(mu) = (2/cells) sum_i f(e_i - mu),
// electrons per cell with both spins, from 0 to 2 n for n bands, and the
// double mu closest to `density` by the same bisection.
double level_density(const std::vector<double>& levels, double cells, double beta, double mu);
double chemical_potential_of_levels(const std::vector<double>& levels, double cells, double temperature,
                                    double density, const std::atomic<bool>* stop = nullptr);

}  // namespace bubble::detail
