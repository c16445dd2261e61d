// Momentum <-> real-space transforms of lattice arrays on the folded grid, in
// place, slot by slot (conventions: transforms/README.md, lattice rows).
//
// The value stored at (x, y), x, y = 0 .. L/2, stands for the four lattice
// points (+-x, +-y) mod L: the full L x L lattice is rebuilt by even
// continuation, without sign change or conjugation, transformed, and its
// quadrant kept. The lattice arrays are even in each component, and so are
// their transforms, so the quadrant loses nothing. With fold(a) = a for
// a <= L/2 and L - a above, for every slot n and x, y = 0 .. L/2:
//   flag = to_real_space (-1):
//     v'[x][y][n] = (1/L^2) sum_{a, b < L} v[fold(a)][fold(b)][n] exp(+2 pi i (a x + b y) / L)
//   flag = to_momentum_space (+1):
//     v'[x][y][n] = sum_{a, b < L} v[fold(a)][fold(b)][n] exp(-2 pi i (a x + b y) / L)
// The two are inverse to each other. Any other flag reaches fft_lattice
// negated, which runs with the exponent sign of -flag; no factor 1/L^2 is then
// applied and the call returns false (true for the two flags above).
#pragma once

#include "lattice/model.h"
#include "transforms/scratch.h"

namespace bubble::detail {

constexpr int to_real_space = -1;
constexpr int to_momentum_space = +1;

// values: a lattice array of the model's folded grid with `slots` values per
// point; the slots n in `range` are transformed, the others left alone.
bool lattice_fft(const Model& model, Complex* values, int slots, int flag, IndexRange range,
                 TransformScratch* scratch);

}  // namespace bubble::detail
