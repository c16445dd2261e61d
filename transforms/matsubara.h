// Transforms between imaginary time and the non-negative Matsubara
// frequencies (conventions: transforms/README.md, Matsubara rows).
//
// Grids of the model: tau_l = l beta/nt (l = 0 .. nt-1), w_n = (2n + 1) pi/beta
// (n = 0 .. nf-1), nu_m = 2 m pi/beta (m = 0 .. nf, nb values). Every kernel
// runs one fft_complex of 4 nf points over a doubled period 2 beta: the time
// side holds the antiperiodic (fermions) or periodic (bosons) continuation to
// [beta, 2 beta), the frequency side the negative frequencies, filled by
// G(-i w) = conj(G(i w)), which holds for functions real in imaginary time.
// Kernels read their input, never write it, and write all of their output;
// nothing is done in place.  scratch as in transforms/scratch.h.
#pragma once

#include "lattice/model.h"
#include "transforms/scratch.h"

namespace bubble::detail {

// Directions of the grid operations.
constexpr int to_matsubara_frequency = +1;
constexpr int to_imaginary_time = -1;

// G(tau_l) = (1/beta) sum_{n < nf} [G(i w_n) exp(-i w_n tau_l) + conj(G(i w_n)) exp(+i w_n tau_l)],
// real up to rounding.  input: nf values, output: nt values.
void fermion_freq_to_time(const Model& model, const Complex* input, Complex* output, TransformScratch* scratch);

// G(i w_n) = (beta/nt) sum_{l < nt} G(tau_l) exp(+i w_n tau_l), the left
// rectangle rule of the integral over [0, beta).  input: nt, output: nf.
void fermion_time_to_freq(const Model& model, const Complex* input, Complex* output, TransformScratch* scratch);

// chi(i nu_m) = (beta/nt) sum_{l < nt} chi(tau_l) exp(+i nu_m tau_l), m = 0 .. nf.
void boson_time_to_freq(const Model& model, const Complex* input, Complex* output, TransformScratch* scratch);

// chi(tau_l) = (1/beta) [Re chi(0) + (-1)^l Re chi(i nu_nf)
//              + sum_{0 < m < nf} (chi(i nu_m) exp(-i nu_m tau_l) + conj(chi(i nu_m)) exp(+i nu_m tau_l))],
// real up to rounding: nu_0 and nu_nf are their own mirrors on the doubled
// period, so only the real parts of the first and last input values count.
void boson_freq_to_time(const Model& model, const Complex* input, Complex* output, TransformScratch* scratch);

// Apply the kernels at the grid points p = x folded + y in points, one after
// the other: flag = to_matsubara_frequency writes freq_array from time_array,
// flag = to_imaginary_time writes time_array from freq_array; the other array
// is left as it is. Any other flag does nothing and reports nothing.  The
// arrays are lattice arrays of the folded grid with nt time slots and nf
// (fermions) or nb (bosons) frequency slots per point.
void matsubara_fft_fermion(const Model& model, Complex* time_array, Complex* freq_array, int flag,
                           IndexRange points, TransformScratch* scratch);
void matsubara_fft_boson(const Model& model, Complex* time_array, Complex* freq_array, int flag,
                         IndexRange points, TransformScratch* scratch);

}  // namespace bubble::detail
