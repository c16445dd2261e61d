// The direct route: the bare particle-hole bubble summed over the L^2 momenta
// of the lattice,
//
//   chi0(q, z) = (1/L^2) sum_k [f(eps(k+q)) - f(eps(k))] / (i eta + z - (eps(k+q) - eps(k))),
//
// kx index outer, ky index inner, both ascending from 0; in the programs' sum
// a term is omitted when z - (eps(k+q) - eps(k)) is exactly zero (at z = 0:
// equal energies), in the exact sum such terms take their limit.  z is any
// complex frequency: i nu_m on the imaginary axis, w + i delta above the real
// axis (the retarded function, whose imaginary part is the particle-hole
// continuum).
#pragma once

#include <cstddef>
#include <vector>

#include "lattice/model.h"
#include "routes/options.h"

namespace bubble::detail {

// A point (x, y) of the folded grid: the momentum q = (x dk, y dk).
struct GridPoint {
    int x;
    int y;
};

// A momentum q = (qx, qy), in radians (units of 1/a); for a component on
// the grid also its index 0 .. L-1, else -1.  A momentum given in units of
// pi also keeps those (in_pi): the exact sum then forms the cosines of
// k + q from the angle in units of pi, reduced exactly into [0, 1/2], so
// that angles equal or opposite in exact arithmetic (k + q = pi - k' on an
// axis) have cosines equal or opposite to the bit, and a state whose energy
// is mu exactly has the energy 0.
struct Momentum {
    double qx;
    double qy;
    int grid_x = -1;
    int grid_y = -1;
    bool in_pi = false;
    double qx_pi = 0.0;
    double qy_pi = 0.0;
};

// The momentum of a grid point, each component the double x * dk.
Momentum grid_momentum(const Model& model, GridPoint point);

// chi0(q, z), one value, by either sum of routes/options.h: with
// EqualEnergies::limit the exact one, which at z = 0 takes equal and nearly
// equal energies at their limit.
Complex bare_bubble(const Model& model, Momentum q, Complex z, EqualEnergies equal_energies);

// The route: chi[i z_count + j] = chi0(q_i, z_j) for i < q_count and
// j < z_count, every value bit for bit equal to bare_bubble(model, q_i, z_j,
// options.equal_energies).  The band energies and Fermi factors of the
// lattice are formed once for all momenta, the terms of one q once for all
// its frequencies.  Momenta are independent and shared among options.threads
// threads.
// With the exact sum, a static frequency z = 0 among z and `sensitivity`,
// also sensitivity[2 i] = the most that chi0(q_i, 0) moves per unit when
// every energy of the sum moves by at most `unit`, and sensitivity[2 i + 1]
// the most its Fermi factors' exponents move it per unit roundoff
// (routes/direct_bubble.cpp, static_limit); untouched otherwise.
void direct_bubble(const Model& model, const Momentum* q, int q_count, const Complex* z, int z_count, Complex* chi,
                   const RouteOptions& options, double unit = 0.0, double* sensitivity = nullptr);

// The bosonic frequencies i nu_m, m = 0 .. count-1.
std::vector<Complex> boson_frequencies(const Model& model, int count);

// Threads that direct_bubble runs for q_count momenta: no more than momenta.
int direct_route_threads(int q_count, int threads);

// Bytes the route holds beside the caller's chi: the lattice's energies, and
// per thread the terms of one q and its frequencies.
std::size_t direct_route_bytes(const Model& model, int q_count, int z_count, int threads);

}  // namespace bubble::detail
