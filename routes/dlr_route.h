// The DLR route: chi0(q, i nu_m) from imaginary time in a discrete Lehmann
// representation, exact in tau and with a cost that grows as log(1/T).
//
// 1. For one band G(k, tau) = -exp(-e tau) / (1 + exp(-beta e)), 0 < tau < beta,
//    is known exactly.  At the r time nodes tau_j of the basis it is tabulated
//    on the folded grid, with its mirror G(k, beta - tau_j), and both taken to
//    real space: chi0(r, tau_j) = G(r, tau_j) G(r, beta - tau_j), real.
// 2. chi0(r, tau) is a sum of exp(-w tau) with w = e(k) - e(k') inside
//    [-W, W], W the band's width on the lattice, so it is
//      chi0(r, tau) = sum_l c_l(r) K(tau/beta, beta w_l),  K(t, x) = exp(-x t) / (1 + exp(-x)),
//    over the r frequencies of the basis for the cut-off Lambda = beta W and
//    the tolerance eps (dlr/dlr.h); the c_l(r) solve the r x r system at the
//    nodes, one factorisation for all points.
// 3. chi0(r, i nu_m) = beta sum_l c_l(r) Khat_m(beta w_l), Khat_m(x) =
//    integral_0^1 exp(i 2 pi m t) K(t, x) dt = -tanh(x/2) / (i 2 pi m - x),
//    in closed form at any m.
// 4. One lattice transform r -> q per output frequency, as in the FFT route.
#pragma once

#include <cstddef>

#include "lattice/model.h"
#include "routes/options.h"

namespace bubble::detail {

// What the route's representation is for a model and a tolerance.
struct DlrShape {
    double cutoff = 0.0;  // Lambda = beta W (at least 1)
    int rank = 0;         // r
};

// The cut-off of the model's band, before the basis is built.
double dlr_cutoff(const Model& model);

// The accepted tolerances and cut-offs.
constexpr double dlr_min_accuracy = 1e-14;
constexpr double dlr_max_accuracy = 1e-2;
constexpr double dlr_max_cutoff = 1e12;

// chi_qw[(x folded + y) frequencies + m] = chi0((x dk, y dk), i nu_m) at every
// point of the folded grid and m < frequencies.  Returns the basis's shape.
DlrShape dlr_route_bubble(const Model& model, double accuracy, int frequencies, Complex* chi_qw,
                          const RouteOptions& options);

// Units of progress of the route: its lattice transforms and its points.
long dlr_route_work(const Model& model, int rank, int frequencies);

// Bytes the route holds beside the caller's chi_qw, for a basis of the given
// rank (at most dlr_rank_bound for the accepted accuracies and cut-offs).
std::size_t dlr_route_bytes(const Model& model, int rank, int frequencies, int threads);

// An upper bound of the rank for a cut-off and a tolerance, for the memory
// estimate before the basis exists: r grows as log(Lambda) log(1/eps).
int dlr_rank_bound(double cutoff, double accuracy);

}  // namespace bubble::detail
