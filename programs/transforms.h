// The transform layer at the program's sizes: 4 NF and NF points in one
// dimension, the 16 x 16 lattice, NF/NT/NB slots per grid point.  Every call
// acquires its work areas and releases them before it returns, so the FFT
// engine builds its twiddle table afresh in each transform.  Conventions:
// transforms/README.md.
#pragma once

#include "programs/model.h"
#include "transforms/fft_adapters.h"
#include "transforms/lattice_fft.h"
#include "transforms/matsubara.h"

// X[k] = F sum_j x[j] exp(s 2 pi i j k / N) in place, s the sign of flag.
// N = 4 NF; F = 1/(4 NF) when normalize == 1, F = 1 for every other value.
void fft_complex_4nf(Complex* values, int flag, int normalize);

// N = NF, F = 1.
void fft_complex_nf(Complex* values, int flag);

// The 16 x 16 lattice held row by row, element [j1][j2] at 16 j1 + j2, F = 1.
void fft_lattice_16x16(Complex* values, int flag);

// The Matsubara kernels of one grid point (transforms/matsubara.h).
void fermion_freq_to_time(const Complex input[NF], Complex output[NT]);
void fermion_time_to_freq(const Complex input[NT], Complex output[NF]);
void boson_time_to_freq(const Complex input[NT], Complex output[NB]);
void boson_freq_to_time(const Complex input[NB], Complex output[NT]);

// The kernels at every point of the folded grid.
void matsubara_fft_fermion(FoldedGrid<NT>& time_array, FoldedGrid<NF>& freq_array, int flag);
void matsubara_fft_boson(FoldedGrid<NT>& time_array, FoldedGrid<NB>& freq_array, int flag);

// Momentum <-> real space in place, every slot (transforms/lattice_fft.h).
void lattice_fft_nf(FoldedGrid<NF>& values, int flag);
void lattice_fft_nb(FoldedGrid<NB>& values, int flag);
