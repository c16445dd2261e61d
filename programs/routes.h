// The two routes at the program's parameters, on the 16 x 16 lattice, one
// thread, every transform with work areas of its own (routes/ holds the
// routes themselves).
#pragma once

#include "programs/model.h"

namespace bubble::program {

// bubble_direct[x][y][m] = chi0((x dk, y dk), i nu_m), x, y = 0 .. 8,
// m = 0 .. NB-1, equal energies at z = 0 omitted.
void direct_bubble(FoldedGrid<NB>& bubble_direct);

// The FFT route with the origin constant: fills all four arrays; bubble_qw
// ends as chi0(q, i nu_m) and green_kw as G(r, i w_n).
void fft_route_bubble(FoldedGrid<NF>& green_kw, FoldedGrid<NT>& green_rt, FoldedGrid<NT>& bubble_rt,
                      FoldedGrid<NB>& bubble_qw);

}  // namespace bubble::program
