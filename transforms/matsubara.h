// Transforms between imaginary time and the non-negative Matsubara
// frequencies (conventions: transforms/README.md, Matsubara rows).
//
// Grids: tau_l = l beta/NT (l = 0 .. NT-1), w_n = (2n + 1) pi/beta
// (n = 0 .. NF-1), nu_m = 2 m pi/beta (m = 0 .. NF, NB values). Every kernel
// runs one fft_complex_4nf over a doubled period 2 beta: the time side holds
// the antiperiodic (fermions) or periodic (bosons) continuation to
// [beta, 2 beta), the frequency side the negative frequencies, filled by
// G(-i w) = conj(G(i w)), which holds for functions real in imaginary time.
// Kernels read their input, never write it, and write all of their output;
// nothing is done in place.
#pragma once

#include "model/model.h"

// Directions of the grid operations.
constexpr int to_matsubara_frequency = +1;
constexpr int to_imaginary_time = -1;

// G(tau_l) = (1/beta) sum_{n < NF} [G(i w_n) exp(-i w_n tau_l) + conj(G(i w_n)) exp(+i w_n tau_l)],
// real up to rounding.
void fermion_freq_to_time(const Complex input[NF], Complex output[NT]);

// G(i w_n) = (beta/NT) sum_{l < NT} G(tau_l) exp(+i w_n tau_l), the left
// rectangle rule of the integral over [0, beta).
void fermion_time_to_freq(const Complex input[NT], Complex output[NF]);

// chi(i nu_m) = (beta/NT) sum_{l < NT} chi(tau_l) exp(+i nu_m tau_l), m = 0 .. NF.
void boson_time_to_freq(const Complex input[NT], Complex output[NB]);

// chi(tau_l) = (1/beta) [Re chi(0) + (-1)^l Re chi(i nu_NF)
//              + sum_{0 < m < NF} (chi(i nu_m) exp(-i nu_m tau_l) + conj(chi(i nu_m)) exp(+i nu_m tau_l))],
// real up to rounding: nu_0 and nu_NF are their own mirrors on the doubled
// period, so only the real parts of the first and last input values count.
void boson_freq_to_time(const Complex input[NB], Complex output[NT]);

// Apply the kernels at every point of the folded grid, slot by slot:
// flag = to_matsubara_frequency writes freq_array from time_array,
// flag = to_imaginary_time writes time_array from freq_array; the other
// array is left as it is. Any other flag does nothing and reports nothing.
void matsubara_fft_fermion(FoldedGrid<NT>& time_array, FoldedGrid<NF>& freq_array, int flag);
void matsubara_fft_boson(FoldedGrid<NT>& time_array, FoldedGrid<NB>& freq_array, int flag);
