// The orbital-resolved bubble of a tight-binding model on its full mesh:
//
//   chi0_ab,cd(q, tau) = -(1/N) sum_k G_bc(k + q, tau) G_da(k, -tau)
//   chi0_ab,cd(q, z)   = (1/N) sum_k sum_{mu,nu} U_b,nu(k+q) conj(U_c,nu(k+q)) U_d,mu(k) conj(U_a,mu(k))
//                        [f(eps_nu(k+q)) - f(eps_mu(k))] / (z - (eps_nu(k+q) - eps_mu(k)))
//
// with G_ab(k, tau) = -sum_nu U_a,nu conj(U_b,nu) exp(-e_nu tau) / (1 + exp(-beta e_nu))
// for 0 < tau < beta (e_nu = eps_nu - mu), N = L1 L2 L3 mesh points, and at
// z = 0 the equal-energy limit -f'(e) for every pair of equal energies.  For
// one orbital it is the bare bubble of the single-band routes.  The physical
// charge bubble is sum_{a,c} chi0_aa,cc = (1/N) sum_k sum_{mu,nu}
// |<u_mu(k)|u_nu(k+q)>|^2 [f - f] / (z - de).
//
// Both routes here take a resolved problem (the bands already on the mesh, mu
// found) and write into caller-owned storage
//   out[(i M + j) Q + quad],  quad = ((a n + b) n + c) n + d,
// for the i-th asked point, the j-th frequency, and Q = n^4 quadruples, or
// Q = 1 and the charge bubble alone.
#pragma once

#include <cstddef>
#include <vector>

#include "lattice/mesh_bands.h"
#include "routes/options.h"

namespace bubble::detail {

struct OrbitalProblem {
    MeshBands bands;             // eps without mu, and U, at every mesh point
    double temperature = 0.0;
    double beta = 0.0;
    double mu = 0.0;
    std::vector<Complex> z;      // the frequencies: i nu_m, or w + i broadening
    std::vector<std::size_t> q;  // the asked mesh points
    bool all_quadruples = false;
};

// The sizes of a problem, all that the routes' memory depends on: known
// before the bands are found.
struct OrbitalShape {
    int orbitals = 0;
    MeshSizes sizes{1, 1, 1};
    std::size_t frequencies = 0;  // M
    std::size_t points = 0;       // asked
    bool all_quadruples = false;
};

OrbitalShape shape_of(const OrbitalProblem& problem);

// Q of the problem: n^4, or 1 for the charge bubble.
std::size_t orbital_slots(const OrbitalShape& shape);
std::size_t orbital_slots(const OrbitalProblem& problem);

// f(a) - f(b), f(e) = 1 / (exp(beta e) + 1), without cancellation in any
// regime: from -expm1(beta (a - b)) f(a) f(-b) where the two are close, from
// f(-b) - f(-a) where both states are occupied, else as it stands.
double fermi_difference(double beta, double a, double b);

// The divided difference -(f(a) - f(b)) / (a - b), its limit beta f(a) f(-a)
// at a = b: the static weight of the pair, continuous in both energies so that
// no rule on how close two energies must be to count as equal enters.
double static_weight(double beta, double a, double b);

// The direct route: the band-basis sum over k (ascending), mu, nu.  Points are
// shared among options.threads threads; values do not depend on their count.
// error[i], for the i-th asked point, bounds the sum's rounding there over
// every frequency and slot.  Each value sums T = N n^2 terms (k, nu, mu), w(z)
// times four components of the eigenvectors, or |<u_mu(k)|u_nu(k+q)>|^2 for
// the charge bubble; summed in order they add at most T ulps of A, the sum
// of the terms' sizes, and each term is itself good to 24 ulps of its size
// (the Fermi difference and the division, the products, the division by N)
// but for the overlap of the charge bubble, a sum of n products of unit
// vectors' components good to n + 2 ulps of 1, which its square doubles:
//   error = u max_z [(N n^2 + 24) A(q, z) + 2 (n + 2) B(q, z)],
//   A = (1/N) sum_{k,nu,mu} |w| |<u_mu|u_nu>|^2   (charge),
//       (1/N) sum_{k,nu,mu} |w| max_b |U_b,nu(k+q)|^2 max_a |U_a,mu(k)|^2   (every quadruple),
//   B = (1/N) sum_{k,nu,mu} |w| |<u_mu|u_nu>|   (charge; 0 otherwise),
// u the unit roundoff and |.| taken from above as |Re| + |Im|.  The
// eigenvectors are those found (their own error is the bands', not the
// sum's).
void orbital_direct_bubble(const OrbitalProblem& problem, Complex* out, double* error, const RouteOptions& options);

// Bytes the direct route holds beside out and error, and its units of
// progress (one per point).
std::size_t orbital_direct_bytes(const OrbitalShape& shape, int threads);

}  // namespace bubble::detail
