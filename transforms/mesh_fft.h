// Momentum <-> real-space transforms of one function on the full L1 x L2 x L3
// mesh, any sizes, in place (conventions: transforms/README.md, mesh rows).
//
// values: L1 L2 L3 complex values, [i1][i2][i3] with i3 fastest (position
// (i1 L2 + i2) L3 + i3).  With k.r = k1 r1/L1 + k2 r2/L2 + k3 r3/L3 in reduced
// coordinates:
//   flag = to_real_space (-1):     f(r) = (1/N) sum_k F(k) exp(+2 pi i k.r),  N = L1 L2 L3
//   flag = to_momentum_space (+1): F(q) = sum_r f(r) exp(-2 pi i q.r)
// The two are inverse to each other.  to_real_space multiplies every value by
// the double 1/N at the end, as lattice_fft does; any other flag runs with
// the exponent sign of -flag (exp(+...) for flag <= 0) and is not scaled.
// The arithmetic is IEEE double in a fixed order, without contraction: the
// same bits for every thread count and whatever the work area holds.
//
// Each axis above 1 goes through the engine of any length (fft/any_length.h),
// the contiguous axis (i3, or the last one above 1) first: its rows in blocks
// of 16, the outer axes in blocks of 32 adjacent columns, each block
// transformed in the work area with every butterfly running along the block.
// Axes of size 1 are skipped; equal sizes share one table.
#pragma once

#include <complex>
#include <cstddef>
#include <memory>

namespace bubble::detail {

struct MeshFftPlanData;

// The tables of one mesh (each axis's factors, twiddles and, for lengths with
// a prime factor above 7, its exact slower path), made once and shared by
// every thread: mesh_fft only reads it.
struct MeshFftPlan {
    int sizes[3] = {1, 1, 1};
    std::shared_ptr<const MeshFftPlanData> data;
};

// Throws std::bad_alloc when its tables do not fit, std::invalid_argument for
// a size below 1.
MeshFftPlan mesh_fft_plan(int l1, int l2, int l3);

// Bytes that mesh_fft_plan(l1, l2, l3) holds: its tables and the
// MeshFftPlanData they hang from (the shared pointer's control block, a few
// dozen bytes, aside); computed without allocating. Throws
// std::invalid_argument for a size below 1.
std::size_t mesh_fft_plan_bytes(int l1, int l2, int l3);

// Complex values of the work area that one call of mesh_fft needs (0 for the
// default plan and the 1 x 1 x 1 mesh): at most 64 times the longest axis.
std::size_t mesh_fft_work_values(const MeshFftPlan& plan);

// Transforms values in place; work: mesh_fft_work_values(plan) values, the
// caller's (one per thread), not read on entry.  Allocates nothing.
void mesh_fft(const MeshFftPlan& plan, std::complex<double>* values, int flag, std::complex<double>* work);

}  // namespace bubble::detail
