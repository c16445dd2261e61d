// The direct route: the bare particle-hole bubble summed over the 256 momenta
// of the 16 x 16 lattice,
//
//   chi0(q, z) = (1/256) sum_k [f(eps(k+q)) - f(eps(k))] / (i eta + z - (eps(k+q) - eps(k))),
//
// kx index outer, ky index inner, both ascending from 0; a term is omitted when
// z - (eps(k+q) - eps(k)) is exactly zero (at z = 0: equal energies).
#pragma once

#include "model/model.h"

// chi0(q, z) at q = (qx, qy).
Complex bare_bubble(double qx, double qy, Complex z);

// chi0(q, i nu_m) for all bosonic frequencies m = 0 .. NB-1 into chi[0 .. NB-1];
// every value bit for bit equal to bare_bubble(qx, qy, boson_freq(m)).  The
// band energies and Fermi factors of q are formed once for all frequencies.
void bare_bubble_boson_frequencies(double qx, double qy, Complex* chi);

// The direct route over the folded grid: bubble_direct[x][y][m] =
// chi0((x dk, y dk), i nu_m) for x, y = 0 .. 8 and m = 0 .. NB-1.
void direct_bubble(FoldedGrid<NB>& bubble_direct);

// chi0 / (1 - U chi0).
Complex rpa_response_minus(double qx, double qy, Complex z);

// chi0 / (1 + U chi0).
Complex rpa_response_plus(double qx, double qy, Complex z);
