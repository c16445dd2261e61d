// The two routes at the program's parameters, on the 16 x 16 lattice, one
// thread, every transform with work areas of its own (routes/ holds the
// routes themselves).
#pragma once

#include "programs/model.h"
#include "routes/direct_bubble.h"
#include "routes/fft_route.h"

// chi0(q, z) at q = (qx, qy), equal energies at z = 0 omitted.
Complex bare_bubble(double qx, double qy, Complex z);

// chi0(q, i nu_m) for m = 0 .. NB-1 into chi[0 .. NB-1], bit for bit equal to
// bare_bubble(qx, qy, boson_freq(m)).
void bare_bubble_boson_frequencies(double qx, double qy, Complex* chi);

// bubble_direct[x][y][m] = chi0((x dk, y dk), i nu_m), x, y = 0 .. 8, m = 0 .. NB-1.
void direct_bubble(FoldedGrid<NB>& bubble_direct);

// The FFT route with the origin constant: fills all four arrays; bubble_qw
// ends as chi0(q, i nu_m) and green_kw as G(r, i w_n).
void fft_route_bubble(FoldedGrid<NF>& green_kw, FoldedGrid<NT>& green_rt, FoldedGrid<NT>& bubble_rt,
                      FoldedGrid<NB>& bubble_qw);

// chi0 / (1 - U chi0) and chi0 / (1 + U chi0).
Complex rpa_response_minus(double qx, double qy, Complex z);
Complex rpa_response_plus(double qx, double qy, Complex z);
