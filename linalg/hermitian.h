// Eigen-decomposition of small Hermitian matrices, H = U diag(e) U^dagger.
//
// Cyclic complex Jacobi rotations in plain scalar arithmetic, in a fixed order
// of pivots: the result depends on the input alone, bit for bit, for every
// compiler, optimisation level, vector width and thread count (the project's
// build flags, the same std::sqrt and std::hypot).  The sizes here are the
// orbitals of a tight-binding model, a few to a few tens.
#pragma once

#include <complex>
#include <cstddef>

namespace bubble::detail {

// matrix: row-major n x n, matrix[a n + b] = H_ab; only the upper triangle
// (b > a) and the real parts of the diagonal are read, the rest taken as
// Hermitian.  eigenvalues: n values, ascending.  vectors: row-major n x n,
// column nu the unit eigenvector of eigenvalues[nu]: vectors[a n + nu] =
// U_a,nu.  work: hermitian_eigen_work(n) complex values.  The arrays do not
// overlap.  Within a degenerate eigenspace any orthonormal basis may come
// out; projectors sum_nu U_a,nu conj(U_b,nu) over it are what callers use.
// Returns false when the rotations did not bring every off-diagonal element
// below the rounding of the largest eigenvalue in 64 sweeps, for a non-finite
// entry and for n < 1: the outputs are then not an eigen-decomposition.
bool hermitian_eigen(int n, const std::complex<double>* matrix, double* eigenvalues,
                     std::complex<double>* vectors, std::complex<double>* work);

// Complex values of the work area for an n x n matrix.
std::size_t hermitian_eigen_work(int n);

}  // namespace bubble::detail
