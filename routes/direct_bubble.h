// The direct route: the bare particle-hole bubble summed over the L^2 momenta
// of the lattice,
//
//   chi0(q, z) = (1/L^2) sum_k [f(eps(k+q)) - f(eps(k))] / (i eta + z - (eps(k+q) - eps(k))),
//
// kx index outer, ky index inner, both ascending from 0; a term is omitted when
// z - (eps(k+q) - eps(k)) is exactly zero (at z = 0: equal energies).
#pragma once

#include "lattice/model.h"
#include "routes/options.h"

// A point (x, y) of the folded grid: the momentum q = (x dk, y dk).
struct GridPoint {
    int x;
    int y;
};

// chi0(q, z) at q = (qx, qy).  With EqualEnergies::limit and z = 0 the sum
// takes equal and nearly equal energies at their limit instead (routes/options.h).
Complex bare_bubble(const Model& model, double qx, double qy, Complex z, EqualEnergies equal_energies);

// chi0(q, i nu_m) for the bosonic frequencies m = 0 .. count-1 into
// chi[0 .. count-1]; every value bit for bit equal to
// bare_bubble(model, qx, qy, boson_freq(model, m), equal_energies).  The band
// energies and Fermi factors of q are formed once for all frequencies.
void bare_bubble_boson_frequencies(const Model& model, double qx, double qy, int count, Complex* chi,
                                   EqualEnergies equal_energies);

// The route at the given grid points: chi[i count + m] = chi0((x_i dk, y_i dk), i nu_m)
// for i < point_count and m < count.  Points are independent and shared
// among options.threads threads.
void direct_bubble(const Model& model, const GridPoint* points, int point_count, int count, Complex* chi,
                   const RouteOptions& options);

// chi0 / (1 - U chi0), chi0 with equal energies omitted.
Complex rpa_response_minus(const Model& model, double qx, double qy, Complex z);

// chi0 / (1 + U chi0).
Complex rpa_response_plus(const Model& model, double qx, double qy, Complex z);
