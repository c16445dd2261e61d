// The FFT route: chi0(q, i nu_m) through real space and imaginary time.
//
//   G(k, i w_n) -> G(r, i w_n) -> G(r, tau) -> chi0(r, tau) = G(r, tau) G(r, beta - tau)
//   -> chi0(r, i nu_m) -> chi0(q, i nu_m)
#pragma once

#include "model/model.h"

// Constant added to chi0(r = 0, tau = 0) before the transforms back; it
// becomes the same real constant at every momentum and bosonic frequency.
constexpr double origin_term = 0.125;

// Fills green_kw, green_rt, bubble_rt and bubble_qw (zero on entry, written
// completely); on return bubble_qw[x][y][m] holds chi0((x dk, y dk), i nu_m).
// green_kw holds G(r, i w_n) afterwards: the momentum-space table is
// overwritten in place.
void fft_route_bubble(FoldedGrid<NF>& green_kw, FoldedGrid<NT>& green_rt,
                      FoldedGrid<NT>& bubble_rt, FoldedGrid<NB>& bubble_qw);
