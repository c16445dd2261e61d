// The RPA of a multi-orbital model, in the bubble's own convention.
//
// Pairs.  chi0_ab,cd(q, tau) = (1/N) <T A_ab(q, tau) B_cd(q)> with
//   A_ab(q) = sum_k c+_{k a} c_{k+q b},   B_cd(q) = sum_k c+_{k+q c} c_{k d} = A_dc(q)^dagger
// (per spin; routes/orbital_bubble.h), so that chi0 maps a field h_cd that
// couples as sum_cd h_cd B_cd to the density change
//   d rho_ab = <A_ab> / N = -sum_cd chi0_ab,cd h_cd.
// Matrices over pairs are n^2 x n^2, row (ab) = a n + b, column (cd) = c n + d,
// and products sum over the inner pair: (X Y)_ab,ef = sum_cd X_ab,cd Y_cd,ef.
//
// Interaction.  A site's H_int = sum_ijkl W_ijkl c+_i c+_j c_l c_k over
// spin-orbitals i = 2 a + s (s = 0 up, 1 down).  Its Hartree-Fock energy
// E(rho) = sum W_ijkl (rho_ik rho_jl - rho_il rho_jk), rho_ik = <c+_i c_k>,
// changes the mean field h_pq = dE / d rho_pq by
//   d h_pq = sum_rs Gamma_pq,rs d rho_rs,
//   Gamma_pq,rs = W_prqs + W_rpsq - W_prsq - W_rpqs,
// and the self-consistent response d rho = -chi0 (h + Gamma d rho) is
// chi0 (1 + Gamma chi0)^-1.  With spin conserved and SU(2) symmetry,
// Gamma between pairs of equal spin (s, s) and (s', s') is Gamma_same for
// s = s' and Gamma_opposite otherwise, and the spin (h_up = -h_down) and
// charge (h_up = h_down) fields see
//   chi_s = chi0 (1 - U^s chi0)^-1,   U^s = Gamma_opposite - Gamma_same
//   chi_c = chi0 (1 + U^c chi0)^-1,   U^c = Gamma_opposite + Gamma_same
// per spin, as chi0 is: for one orbital with U n_up n_down, U^s = U^c = U.
// The measured responses are the traces sum_{a,c} chi_aa,cc (the longitudinal
// <S^z; S^z> is half the spin trace).
//
// Eigenvalues.  chi0(q, 0) H = chi0 P, P the permutation (cd) -> (dc) of the
// columns, is Hermitian and positive semidefinite (each term of the band sum
// is w x x^dagger with x_ab = conj(U_a,mu(k)) U_b,nu(k + q), w >= 0), and so
// is P U for a vertex of a Hermitian interaction.  The eigenvalues of
// U chi0 = U H P are those of (P U) H, and so of the Hermitian
// H^1/2 (P U) H^1/2: real, found without a general eigensolver.
#pragma once

#include <cstddef>
#include <vector>

#include "lattice/model.h"

namespace bubble::detail {

// W over 2n spin-orbitals, w[((i m + j) m + k) m + l] = W_ijkl, m = 2n.
struct SiteInteraction {
    int orbitals = 0;
    std::vector<double> w;
};

// The Hubbard-Kanamori interaction on a site:
//   U sum_a n_a,up n_a,down + U' sum_{a<b} n_a n_b
//   + J sum_{a<b} sum_{s,s'} c+_{a s} c+_{b s'} c_{a s'} c_{b s}
//   + J' sum_{a!=b} c+_{a up} c+_{a down} c_{b down} c_{b up}
// (n_a = n_a,up + n_a,down); rotational invariance asks U' = U - 2J, J' = J.
SiteInteraction kanamori_interaction(int orbitals, double u, double u_prime, double j, double j_prime);

// U^s and U^c of an interaction, n^4 values each at [(ab) n^2 + (cd)].
struct ChannelVertices {
    int orbitals = 0;
    std::vector<Complex> spin;
    std::vector<Complex> charge;
};

ChannelVertices channel_vertices(const SiteInteraction& interaction);

// max |(P U)_ab,cd - conj((P U)_cd,ab)| over the pairs, (P U)_ab,cd = U_ba,cd:
// 0 to rounding for the vertex of a Hermitian interaction.
double hermitian_defect(int orbitals, const Complex* vertex);

// chi = chi0 (1 - s U chi0)^-1 = (1 - s chi0 U)^-1 chi0, s = +1 for the spin
// channel, -1 for the charge channel, as the solution of
// (1 - s chi0 U) chi = chi0 by Gaussian elimination with partial pivoting in
// a fixed order.  work: rpa_work(n) values.  Returns false where the matrix
// is singular to the doubles (a pivot of 0 or a non-finite value): the
// response is not defined there.
bool rpa_response(int orbitals, const Complex* chi0, const Complex* vertex, double sign, Complex* chi,
                  Complex* work);
std::size_t rpa_work(int orbitals);

// sum_{a,c} chi_aa,cc.
Complex pair_trace(int orbitals, const Complex* chi);

// The largest eigenvalue of s U chi0(q, 0) and its mode, chi0 the static
// bubble: d rho = chi0 (s U) d rho with d rho_ab at mode[a n + b], of unit
// norm; the field it describes grows without bound where the eigenvalue
// reaches 1.  work: leading_mode_work(n) values.  Returns false where an
// eigen-decomposition did not converge (a non-finite input).
bool leading_mode(int orbitals, const Complex* chi0, const Complex* vertex, double sign, double& eigenvalue,
                  Complex* mode, Complex* work);
std::size_t leading_mode_work(int orbitals);

}  // namespace bubble::detail

namespace bubble::detail {

// The static pairing kernel of spin and charge fluctuations for pairs of
// opposite spin in the channel of parity p (+1 even, "singlet"; -1 odd,
// "triplet"), at one q = k - k':
//   K_ab,cd(q) = { (1/2) [U^s chi_s U^s - U^c chi_c U^c] + p [U^s + U^s chi_s U^s] }_ac,bd
// with chi_s, chi_c the RPA responses of chi0(q, 0).  The first term is the
// bubble chain between the two spins' lines (its first order, the bare
// opposite-spin interaction, counted once, in the second); the second is
// the ladder of spin flips, exchanged (q' = k + k'), folded onto k - k' by the
// channel's parity.  For one orbital: U + (3/2) U^2 chi_s - (1/2) U^2 chi_c
// (p = +1) and -U - (1/2) U^2 (chi_s + chi_c) (p = -1), whose local -U no odd
// gap sees.  kernel: n^4 values at [((a n + b) n + c) n + d].  work:
// pairing_kernel_work(n).  Returns false where either response is not
// defined (rpa_response).
bool pairing_kernel(int orbitals, const Complex* chi0, const Complex* spin_vertex, const Complex* charge_vertex,
                    int parity, Complex* kernel, Complex* work);
std::size_t pairing_kernel_work(int orbitals);

}  // namespace bubble::detail
