// The discrete Lehmann representation (DLR) in dimensionless variables: time
// t = tau/beta in [0, 1], real frequency x = beta w in [-lambda, lambda]
// (lambda = beta W for a band of width W).  A function of imaginary time with
// a spectrum inside the band is, to the tolerance eps,
//
//   g(t) = sum_l c_l K(t, x_l),    K(t, x) = exp(-x t) / (1 + exp(-x)),
//
// over the r frequencies x_l of the basis, and the r coefficients c_l follow
// from the values of g at the r time nodes t_j of the basis alone.
//
// Every double result here is fixed to the bit: plain scalar loops in a fixed
// order, so that under the project's build flags every compiler and
// optimisation level gives the same bits (with the same std::exp and
// std::tanh).
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

namespace bubble::detail {

// A time node t in [0, 1] held as the pair (t, 1 - t), each accurate to its
// own relative rounding: the smaller one is exact, the other its complement
// rounded.  Near t = 1 the kernel needs 1 - t, which subtraction would give
// only to the absolute rounding of 1.
struct DlrNode {
    double t;
    double t_mirror;
};

struct DlrBasis {
    double lambda;               // the cut-off
    double eps;                  // the tolerance
    std::vector<double> omega;   // the r frequencies x_l, ascending
    std::vector<DlrNode> nodes;  // the r time nodes t_j, ascending in t
    int rank() const { return static_cast<int>(omega.size()); }
};

// K(t, x) at t = node.t, never overflowing and with no cancellation:
// exp(-x t) / (1 + exp(-x)) for x >= 0, exp(x (1 - t)) / (1 + exp(x)) with
// 1 - t = node.t_mirror for x < 0; a few roundings of the value besides the
// rounding of the exponent.  K(t, -x) = K(1 - t, x) to the bit.
double dlr_kernel(const DlrNode& node, double x);

// The basis for the cut-off lambda in (0, 1e12] and the tolerance eps in
// [1e-15, 1); throws std::invalid_argument for anything else.
//
// K is sampled on composite Chebyshev grids, x in [-lambda, lambda] with
// panels refined dyadically towards x = 0, t in [0, 1] with panels refined
// dyadically towards t = 0 and t = 1.  The frequencies are the columns that a
// column-pivoted QR factorisation of that matrix picks before its first
// pivot below eps times the first; the nodes are the rows that the same
// factorisation picks, r of them, among the rows restricted to the chosen
// frequencies.  Every K(., x) with |x| <= lambda is then sum_l c_l K(., x_l)
// to about eps (measured: within 10 eps) on all of [0, 1], the c_l fitted to
// its values at the nodes, and r grows as log(lambda) log(1/eps); r >= 1.  The result depends on lambda and
// eps alone, to the bit.
DlrBasis dlr_basis(double lambda, double eps);

// Bytes that dlr_basis(lambda, eps) holds at its peak while it builds the
// basis, for any eps: the kernel sampled on its grids and the factorisation's
// vectors.
std::size_t dlr_basis_bytes(double lambda);

// integral_0^1 exp(i 2 pi m t) K(t, x) dt = -tanh(x/2) / (i 2 pi m - x) for
// the bosonic index m (any integer); 1/2 at x = 0, m = 0 and 0 at x = 0,
// m != 0.  Accurate to a few roundings for every x, tiny |x| included.
std::complex<double> dlr_boson_transform(int m, double x);

// The r x r matrix A[j][l] = K(t_j, x_l) of a basis, factorised once as
// P A = L U by Gaussian elimination with partial pivoting.
struct DlrFit {
    int rank = 0;              // r
    std::vector<double> lu;    // L below the diagonal (unit diagonal implied) and U, row-major r x r
    std::vector<int> pivots;   // row k was swapped with row pivots[k] >= k at step k
};

// Factorises the kernel matrix of the basis; throws std::invalid_argument for
// a basis without frequencies, with a different number of nodes, or with a
// singular matrix (a node or a frequency given twice).
DlrFit dlr_fit(const DlrBasis& basis);

// Solves sum_l K(t_j, x_l) c_l = g(t_j), j = 0 .. r-1, for `count` functions.
// values: function i holds g(t_0) .. g(t_{r-1}) at values + i r, in the order
// of basis.nodes; coefficients: c_0 .. c_{r-1} of function i at
// coefficients + i r, in the order of basis.omega.  The two arrays are either
// the same (in place) or do not overlap.  Throws std::invalid_argument for a
// negative count or a null array with count > 0.
void dlr_coefficients(const DlrFit& fit, int count, const double* values, double* coefficients);

}  // namespace bubble::detail
