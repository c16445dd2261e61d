// The dlr route for a tight-binding model (routes/orbital_bubble.h for the
// convention):
//
// 1. At each time node tau_j of the representation, G_ab(k, tau_j) and
//    G_ab(k, beta - tau_j) from the bands, G = -U diag(g(e, tau)) U^dagger
//    (green_in_time of each band), every orbital pair taken to real space:
//      G_ab(r, tau) = (1/N) sum_k G_ab(k, tau) exp(+2 pi i k.r).
// 2. chi0_ab,cd(r, tau_j) = G_bc(r, tau_j) G_da(-r, beta - tau_j), since
//    G(k, -tau) = -G(k, beta - tau) and the k-sum of a product is the r-sum of
//    the product of the transforms; the charge bubble sum_{a,c} of it alone
//    when only that is asked for.
// 3. The coefficients of chi0(r, tau) = sum_l c_l(r) K(tau/beta, beta w_l),
//    fitted at the nodes (real and imaginary parts alike), and
//    chi0(r, i nu_m) = beta sum_l c_l(r) Khat_m(beta w_l) in closed form.
// 4. To momentum space, F(q) = sum_r f(r) exp(-2 pi i q.r): the M functions of
//    frequency, or, where fewer, the r functions of coefficient before the
//    closed-form sum (the two are linear and commute).
//
// Its error is that of the representation: eps relative to the largest
// value, as the single-band route's.
#pragma once

#include <cstddef>

#include "routes/dlr_route.h"
#include "routes/orbital_bubble.h"

namespace bubble::detail {

// The route into out (orbital_bubble.h's layout), on the Matsubara axis.
void orbital_dlr_bubble(const OrbitalProblem& problem, const DlrRepresentation& representation, Complex* out,
                        const RouteOptions& options);

// Bytes the route holds beside out for a representation of the given rank,
// and its units of progress.
std::size_t orbital_dlr_bytes(const OrbitalShape& shape, int rank, int threads);
long orbital_dlr_work(const OrbitalShape& shape, int rank);

}  // namespace bubble::detail
