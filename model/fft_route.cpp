#include "model/fft_route.h"

#include "transforms/lattice_fft.h"
#include "transforms/matsubara.h"

void fft_route_bubble(FoldedGrid<NF>& green_kw, FoldedGrid<NT>& green_rt,
                      FoldedGrid<NT>& bubble_rt, FoldedGrid<NB>& bubble_qw)
{
    for (int x = 0; x < folded_extent; ++x) {
        for (int y = 0; y < folded_extent; ++y) {
            for (int n = 0; n < NF; ++n) {
                green_kw[x][y][n] = green_function(x * dk, y * dk, fermion_freq(n));
            }
        }
    }

    lattice_fft_nf(green_kw, to_real_space);
    matsubara_fft_fermion(green_rt, green_kw, to_imaginary_time);

    // chi0(r, tau) = G(r, tau) G(r, beta - tau).  Slice NT - d lies at
    // beta - tau_d; for d = 0 the partner would be tau = beta, outside the
    // stored slices, and antiperiodicity G(beta) = -G(0) stands in for it:
    // a negation of both parts, not a conjugate.
    for (int x = 0; x < folded_extent; ++x) {
        for (int y = 0; y < folded_extent; ++y) {
            const Complex* g = green_rt[x][y];
            Complex* chi = bubble_rt[x][y];
            chi[0] = (-g[0]) * g[0];
            for (int d = 1; d < NT; ++d) {
                chi[d] = g[d] * g[NT - d];
            }
        }
    }
    bubble_rt[0][0][0] = bubble_rt[0][0][0] + Complex(origin_term, 0.0);

    matsubara_fft_boson(bubble_rt, bubble_qw, to_matsubara_frequency);
    lattice_fft_nb(bubble_qw, to_momentum_space);
}
