// The linearized gap equation of a multi-orbital model with a static pairing
// kernel, on the full mesh of a tight-binding model (api/bubble.h,
// "Tight-binding models", for the conventions of the bands and the mesh).
//
// Pairs of opposite spin, gap Delta_ab(k) (a, b orbitals, k a mesh point),
// pair amplitude F:
//   F_cd(k) = sum_ef Pi_cd,ef(k) Delta_ef(k),
//   Pi_cd,ef(k) = T sum_n G_ce(k, i w_n) G_df(-k, -i w_n)
//              = sum_{mu,nu} U_c,mu(k) conj(U_e,mu(k)) U_d,nu(-k) conj(U_f,nu(-k)) P(e_mu(k), e_nu(-k)),
//   P(a, b) = [1 - f(a) - f(b)] / (a + b), f(e) = 1/(exp(beta e) + 1), e = eps - mu,
//   with its limit at a + b = 0: P(a, -a) = beta f(a) f(-a).
// P(a, b) = [f(-a) - f(b)] / (b - (-a)) is the divided difference of f,
// formed as static_weight(beta, b, -a) (routes/orbital_bubble.h), without
// cancellation in any regime; P >= 0.  Pi(k) is Hermitian positive
// semidefinite as an n^2 x n^2 matrix in the pair index (cd), (ef).
//
// The linearized gap equation with a static kernel K_ab,cd(q) given at every
// mesh point q:
//   lambda Delta_ab(k) = -(1/N) sum_{k'} sum_cd K_ab,cd(k - k') F_cd(k'),   N mesh points,
// in a channel of parity p: Delta_ab(k) = p Delta_ba(-k) (p = +1 even-parity,
// "singlet"; p = -1 odd-parity, "triplet").  The few algebraically largest
// lambda are found (lambda -> 1 marks the superconducting instability) with
// their gaps.  For one orbital with K(q) = U + (3/2) U^2 chi_s(q) - (1/2) U^2
// chi_c(q) (singlet) this is the usual spin-fluctuation gap equation
// lambda Delta(k) = -(1/N) sum_k' V(k-k') tanh(beta e'/2)/(2 e') Delta(k').
//
// Layouts.  kernel[q n^4 + ((a n + b) n + c) n + d] = K_ab,cd(q), q over the
// full mesh (k = (i1 L2 + i2) L3 + i3); gaps[(i N + k) n^2 + a n + b] =
// Delta_ab(k) of the i-th eigenvalue.
//
// How it is solved.  With V the convolution above, (V F)_ab(k) = (1/N)
// sum_k' sum_cd K_ab,cd(k - k') F_cd(k'), formed by mesh FFTs as
//   (V F)(k) = sum_r K(r) F(r) exp(-2 pi i k.r),  K(r), F(r) the to_real_space
// transforms (transforms/README.md, mesh rows), and with T the exchange
// (T Delta)_ab(k) = Delta_ba(-k), which commutes with Pi, and P = (1 + p T)/2
// the orthogonal projector on the channel, the eigenvalues are those of the
// Hermitian operator on the channel
//   A y = -P S V S P y,   S(k) = Pi(k)^{1/2},
// Hermitian when K_ab,cd(q) = conj(K_cd,ab(-q)) (checked on input; the
// operator uses the Hermitian part (K(q) + K(-q)^dagger)/2, equal to K within
// the tolerated defect).  The gap of an eigenpair (lambda, y) is
// Delta = -P V(S y) / lambda, normalised to sum_{k,ab} |Delta_ab(k)|^2 = 1 with
// its largest component real and positive (of equal moduli the first in the
// order of (a n + b) N + k).  Since Pi(k) = X diag(P) X^dagger with the unitary
// X_(cd),(mu nu) = U_c,mu(k) U_d,nu(-k), S(k) = X diag(P^{1/2}) X^dagger
// exactly, applied as U(k) [P^{1/2} .* (U(k)^dagger Y conj(U(-k)))] U(-k)^T on
// the n x n matrix Y = y(k): no eigen-decomposition of Pi is needed.
//
// The eigensolver is a block Krylov-Schur (thick-restart block Lanczos) with
// full reorthogonalisation: each new vector is orthogonalised against the
// whole basis twice (classical Gram-Schmidt), the projected Hermitian matrix
// is diagonalised by hermitian_eigen, and at a restart the `kept` largest
// Ritz vectors stay.  The block (two start vectors by default) finds each
// copy of a doubly degenerate eigenvalue (the two-dimensional E of a square
// lattice); a threefold one (T of O_h) asks for a block of 3.  Each requested pair is converged to
//   ||A y - lambda y|| <= tolerance |lambda|_max,
// |lambda|_max the largest |Ritz value| (the norm of A as the basis sees it);
// the residuals reported are those of the returned pairs, measured by one
// more application each.  When the channel's dimension is at most the Krylov
// size, A is formed whole on the channel's orthonormal basis instead and
// diagonalised by hermitian_eigen.
//
// Every sum runs in a fixed order; threads split mesh points, components and
// the basis vectors of a projection, never one sum: the results are the same
// bits for every thread count.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "lattice/mesh_bands.h"
#include "lattice/model.h"

namespace bubble::detail {

class ThreadTeam;

constexpr int even_parity = 1;  // "singlet"
constexpr int odd_parity = -1;  // "triplet"

// A problem the solver does not take: parameter() names the argument
// ("kernel", "count", ...), what() says what is wrong with it.
class PairingRefused : public std::invalid_argument {
public:
    PairingRefused(std::string parameter, const std::string& message);
    const std::string& parameter() const { return parameter_; }

private:
    std::string parameter_;
};

struct PairingOptions {
    int parity = even_parity;
    int count = 4;        // eigenvalues wanted, 1 .. channel_dimension
    int block = 0;        // start vectors and block size; 0: min(count, 2)
    int krylov = 0;       // largest basis, at least count + block; 0: max(count + 4 block, 40)
    double tolerance = 1e-10;
    // The largest |K_ab,cd(q) - conj(K_cd,ab(-q))|, relative to the largest
    // |K|, that counts as rounding: a kernel from the RPA near an instability
    // carries the rounding of chi0 amplified by 1/(1 - U chi0).
    double hermitian_tolerance = 1e-10;
    int max_restarts = 1000;
    // The team's size, used as given (threads_for_work, routes/parallel.h,
    // is the caller's for a choice by the work).
    int threads = 1;
    const std::atomic<bool>* stop = nullptr;  // checked once per operator application
};

// The sizes that the solver's memory depends on.
struct PairingShape {
    int orbitals = 1;
    MeshSizes sizes{1, 1, 1};
    int count = 4;
    int block = 0;
    int krylov = 0;
    int threads = 1;
};

// Count of independent Delta_ab(k) (complex) in the channel of parity p:
// (n^2 N + p n N0) / 2, N0 the mesh points with k = -k (2 per even axis).
std::size_t channel_dimension(const MeshSizes& sizes, int orbitals, int parity);

// Bytes the solver holds at its peak from the shape (beside the caller's
// bands and kernel): the kernel in real space (n^4 N values), the basis,
// residual block and restart vectors ((krylov + block + kept) n^2 N, kept =
// min(count + block, krylov - block)), the Ritz vectors and the gaps
// (2 count n^2 N), four work vectors, the FFT tables and each thread's work
// areas.  Computed without allocating.  The threads' stacks
// (routes/parallel.h) are not counted.
std::size_t gap_equation_bytes(const PairingShape& shape);

// max over q, (ab), (cd) of |K_ab,cd(q) - conj(K_cd,ab(-q))|.
double kernel_hermitian_defect(const MeshSizes& sizes, int orbitals, const Complex* kernel);

struct PairingResult {
    int orbitals = 0;
    MeshSizes sizes{1, 1, 1};
    int parity = even_parity;
    std::size_t dimension = 0;         // channel_dimension
    std::vector<double> eigenvalues;   // descending
    std::vector<double> residuals;     // ||A y - lambda y|| / |lambda|_max per pair
    std::vector<Complex> gaps;         // gaps[(i N + k) n^2 + a n + b]
    double scale = 0.0;                // |lambda|_max
    long applications = 0;             // of A in this solve, the final residuals' included
    int restarts = 0;
    bool converged = false;            // every residual at most the tolerance
};

// The operator A of one problem, made once: the kernel checked and taken to
// real space, P^{1/2} at every point.  `bands`, with its mesh, must outlive it.
// Throws PairingRefused for: a parity other than +-1, bands that do not fit
// their mesh, a non-finite energy, vector, beta (or beta <= 0), mu or kernel
// value (naming the first), a kernel whose Hermitian defect is above
// hermitian_tolerance times its largest |K| (stating the largest defect and
// where), and options out of range (count above channel_dimension, ...).
class GapEquation {
public:
    GapEquation(const MeshBands& bands, double beta, double mu, const Complex* kernel,
                const PairingOptions& options);
    ~GapEquation();
    GapEquation(const GapEquation&) = delete;
    GapEquation& operator=(const GapEquation&) = delete;

    // Values of a channel vector, n^2 N, in the solver's own order
    // y[(a n + b) N + k] (component-major, each component a mesh array).
    std::size_t vector_size() const { return vector_size_; }

    // out = A y (P applied to the result only; y is taken as it is).
    void apply(const Complex* y, Complex* out);

    // The same bits at every call: the start vectors are drawn afresh from
    // one fixed seed.
    PairingResult solve();

    // Applications of A so far, by apply and every solve.
    long applications() const { return applications_; }

    struct Data;  // the operator's tables (eliashberg.cpp)

private:
    std::unique_ptr<Data> data_;
    std::unique_ptr<ThreadTeam> team_;
    std::size_t vector_size_ = 0;
    long applications_ = 0;
};

// GapEquation(bands, beta, mu, kernel, options).solve().
PairingResult solve_gap_equation(const MeshBands& bands, double beta, double mu, const Complex* kernel,
                                 const PairingOptions& options);

}  // namespace bubble::detail
