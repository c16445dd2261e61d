// The FFT route: chi0(q, i nu_m) through real space and imaginary time.
//
//   G(k, i w_n) -> G(r, i w_n) -> G(r, tau) -> chi0(r, tau) = G(r, tau) G(r, beta - tau)
//   -> chi0(r, i nu_m) -> chi0(q, i nu_m)
#pragma once

#include <cstddef>

#include "lattice/model.h"
#include "routes/options.h"

namespace bubble::detail {

// Constant added to chi0(r = 0, tau = 0) before the transforms back when the
// tail is not corrected; it becomes the same real constant at every momentum
// and bosonic frequency.
constexpr double origin_term = 0.125;

// The route's lattice arrays on the folded grid, owned by the caller, with nf,
// nt, nt and nb slots per point.
struct FftRouteArrays {
    Complex* green_kw;   // G(k, i w_n), then G(r, i w_n)
    Complex* green_rt;   // G(r, tau_l)
    Complex* bubble_rt;  // chi0(r, tau_l)
    Complex* bubble_qw;  // chi0(r, i nu_m), then chi0(q, i nu_m)
};

// Units of progress of one route: every grid point of each of its four
// per-point stages and every slot of its two lattice transforms.
long fft_route_work(const Model& model);

// Writes all four arrays completely; on return bubble_qw[x][y][m] holds
// chi0((x dk, y dk), i nu_m) for m = 0 .. nb-1.
void fft_route_bubble(const Model& model, const FftRouteArrays& arrays, const RouteOptions& options);

// Threads the route runs on: no stage has more independent pieces than the
// grid points or the bosonic slots.
int fft_route_threads(const Model& model, int threads);

// Bytes of the caller's four arrays: NF + 2 NT + NB = 6 NF + 1 values per
// point of the folded grid.
std::size_t fft_route_array_bytes(const Model& model);

// Bytes the route holds itself beside them: the tail values and tables when
// the tail is corrected, and the transforms' work areas of every thread when
// they are held.
std::size_t fft_route_bytes(const Model& model, const RouteOptions& options);

}  // namespace bubble::detail
