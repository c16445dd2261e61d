// Momentum <-> real-space transforms of lattice arrays on the folded grid, in
// place, slot by slot (conventions: transforms/README.md, lattice rows).
//
// The value stored at (x, y), x, y = 0 .. 8, stands for the four lattice points
// (+-x, +-y) mod 16: the full 16 x 16 lattice is rebuilt by even continuation,
// without sign change or conjugation, transformed, and its quadrant kept. The
// lattice arrays are even in each component, and so are their transforms,
// so the quadrant loses nothing. With fold(a) = a for a <= 8 and 16 - a above,
// for every slot n and x, y = 0 .. 8:
//   flag = to_real_space (-1):
//     v'[x][y][n] = (1/256) sum_{a, b < 16} v[fold(a)][fold(b)][n] exp(+2 pi i (a x + b y) / 16)
//   flag = to_momentum_space (+1):
//     v'[x][y][n] = sum_{a, b < 16} v[fold(a)][fold(b)][n] exp(-2 pi i (a x + b y) / 16)
// The two are inverse to each other. The flag is not checked here: any other
// value reaches fft_lattice_16x16 negated, which reports it once per slot and
// runs with the exponent sign of -flag, and no factor 1/256 is applied.
#pragma once

#include "model/model.h"

constexpr int to_real_space = -1;
constexpr int to_momentum_space = +1;

// NF slots: G(k, i w_n) <-> G(r, i w_n).
void lattice_fft_nf(FoldedGrid<NF>& values, int flag);

// NB slots: chi0(r, i nu_m) <-> chi0(q, i nu_m).
void lattice_fft_nb(FoldedGrid<NB>& values, int flag);
