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
//    in closed form at any m; real, since chi0(r, tau) = chi0(r, beta - tau).
// 4. One lattice transform r -> q per output frequency, as in the FFT route.
#pragma once

#include <cstddef>
#include <vector>

#include "dlr/dlr.h"
#include "lattice/model.h"
#include "routes/options.h"

namespace bubble::detail {

// G(e, tau) = -exp(-e tau) / (1 + exp(-beta e)) for 0 < tau < beta, given
// tau and beta - tau each to its own relative rounding: for e >= 0 as it
// stands, for e < 0 as -exp(e (beta - tau)) / (1 + exp(beta e)).  Neither
// form overflows, and both exponents are at most zero, so G keeps all its
// digits for any beta e.
double green_in_time(double e, double tau, double tau_mirror, double beta);

// The same in two steps, for many tau at one e: its denominator, 1 +
// exp(-beta |e|), then G from it; green_in_time(e, tau, tau_mirror, beta) is
// green_from_denominator(e, tau, tau_mirror, green_denominator(e, beta)) to
// the bit, and G(e, beta - tau) takes the same denominator.
double green_denominator(double e, double beta);
double green_from_denominator(double e, double tau, double tau_mirror, double denominator);

// The representation of one route: its basis for the model's cut-off and
// the tolerance, and the factorised kernel at the basis's nodes.
struct DlrRepresentation {
    double cutoff = 0.0;  // Lambda = beta W (at least 1)
    DlrBasis basis;
    DlrFit fit;
    int rank() const { return basis.rank(); }
};

// The cut-off of the model's band, before the basis is built.
double dlr_cutoff(const Model& model);

// The largest cut-off the route builds a basis for, and the tightest
// tolerance (the basis's own limit).
constexpr double dlr_max_cutoff = 1e12;
constexpr double dlr_min_tolerance = 1e-15;

// Builds the representation: for the model's cut-off, or for a given one.
DlrRepresentation dlr_representation(const Model& model, double accuracy);
DlrRepresentation dlr_representation_at(double cutoff, double accuracy);

// Bytes that building the representation takes at its peak: the basis's
// construction (dlr/dlr.h), freed before the route's arrays are made.
std::size_t dlr_representation_bytes(const Model& model);

// The route's check of its own fit.  chi0(q, i nu_m) = beta integral_0^1
// chi0(q, t) exp(i 2 pi m t) dt, so the error of every value at q is at most
// beta integral_0^1 |e(q, t)| dt, e the fit's residual, which vanishes at the
// nodes.  It is sampled where chi0(q, t) is known exactly besides the nodes:
// at the midpoints of every dlr_check_stride-th gap between consecutive
// nodes (0 and 1 closing the first and the last), and of the last; every
// gap counts with its width times the larger residual of the nearest sample
// on either side (its own where it is one).  The nodes cluster geometrically
// towards t = 0 and 1, where chi0 is largest, and the samples follow them.
// The residual is that of the actual chi0, so the errors of its
// exponentials cancel in it as they do in the values, and it contains the
// rounding of G(r, tau) and of the fit.
constexpr int dlr_check_stride = 4;

struct DlrCheckTimes {
    std::vector<DlrNode> times;  // the midpoints sampled
    std::vector<double> widths;  // every gap's width, in the order of time
    std::vector<int> left;       // the nearest sample at or before each gap (-1: none)
    std::vector<int> right;      // the nearest sample at or after it
};

DlrCheckTimes dlr_check_times_of(const DlrBasis& basis);

// The number of samples of the check for a basis of the given rank.
int dlr_check_count(int rank);

// chi_qw[(x folded + y) frequencies + m] = chi0((x dk, y dk), i nu_m) at every
// point of the folded grid and m < frequencies, by the given representation
// (built for this model).  With fit_error, also fit_error[x folded + y] = the
// check's estimate of the largest error of the values at that point, over
// every m: beta times the sum over the gaps of width times residual.
void dlr_route_bubble(const Model& model, const DlrRepresentation& representation, int frequencies, Complex* chi_qw,
                      const RouteOptions& options, double* fit_error = nullptr);

// The route's stages, in the order they run, as RouteOptions::stage_seconds
// counts them: G at the nodes, its lattice transforms to real space, the
// products and the fit, the check (its own G, transforms and residuals), the
// lattice transforms back to momentum space (of the coefficients or of the
// frequencies), and the sums over the nodes at every frequency.
enum DlrStage {
    dlr_stage_green,
    dlr_stage_to_real_space,
    dlr_stage_fit,
    dlr_stage_check,
    dlr_stage_to_momentum_space,
    dlr_stage_sums,
    dlr_stage_count
};

// Units of progress of the route: its lattice transforms and its points,
// and with `checked` those of the check.
long dlr_route_work(const Model& model, int rank, int frequencies, bool checked = false);

// Bytes the route holds beside the caller's chi_qw for a representation of
// the given rank: G at the nodes, chi0(r, tau_j) and its coefficients, the
// kernel's transforms, and the threads' work areas.
std::size_t dlr_route_bytes(const Model& model, int rank, int frequencies, int threads);

}  // namespace bubble::detail
