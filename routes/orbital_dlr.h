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
// Its check is the single-band route's (dlr_route.h): chi0(q, i nu_m) =
// beta integral_0^1 chi0(q, t) exp(i 2 pi m t) dt, so the error of every
// value at q is at most beta integral_0^1 |e(q, t)| dt, e the fit's residual.
// At the check times of dlr_check_times_of, chi0_ab,cd(r, t) comes from G at
// that time exactly as at the nodes, the fitted sum_l c_l(r) K(t, x_l) less
// it is the residual e(r, t) of every slot (both parts), and its transform
// e(q, t) is summed over the gaps, width times the larger |e| of the nearest
// samples.
#pragma once

#include <cstddef>

#include "lattice/mesh_bands.h"
#include "routes/dlr_route.h"
#include "routes/orbital_bubble.h"

namespace bubble::detail {

// The route into out (orbital_bubble.h's layout), on the Matsubara axis, and
// into error[i], for the i-th asked point, the check's estimate of the
// largest absolute error of its values, over every frequency and slot.
void orbital_dlr_bubble(const OrbitalProblem& problem, const DlrRepresentation& representation, Complex* out,
                        double* error, const RouteOptions& options);

// Bytes the route holds beside out and error for a representation of the
// given rank, and its units of progress (its check's among them).
std::size_t orbital_dlr_bytes(const OrbitalShape& shape, int rank, int threads);
long orbital_dlr_work(const OrbitalShape& shape, int rank);

// The rounding of the transform back to momentum space in ulps of the
// largest value, a few for each pass (for the rule that turns it into a
// bound beside the check's estimate).
double orbital_dlr_transform_ulps(const MeshSizes& sizes);

}  // namespace bubble::detail
