// The model of one program: the 16 x 16 lattice of the band t = 2 at the
// build's temperature and NF, as compile-time constants.
#pragma once

#include "lattice/model.h"
#include "programs/parameters.h"

namespace bubble::program {

using detail::Complex;

constexpr int lattice_extent = 16;  // sites per axis of the full lattice
constexpr int folded_extent = 9;    // indices 0 .. 8 per axis of the folded grid

// Every derived value is a constant expression, evaluated in double precision
// by the formulas of make_model: beta = 1 / (k_B T), dk = 2 pi / (L a).
constexpr detail::Model program_model = detail::make_model(temperature, NF, lattice_extent);

constexpr double beta = program_model.beta;
constexpr double dk = program_model.dk;                       // pi / 8 exactly
constexpr double lattice_size = program_model.lattice_size;   // 16.0
constexpr double num_sites = program_model.num_sites;         // 256.0

static_assert(program_model.folded == folded_extent, "the folded grid of the 16 x 16 lattice has 9 indices");

// A lattice array on the folded quadrant, indexed [x][y][slot], slot fastest.
// Index x stands for lattice coordinates x and 16 - x (even continuation); in
// momentum space it is the component x dk, in real space the site coordinate x.
template <int Slots>
using FoldedGrid = Complex[folded_extent][folded_extent][Slots];

}  // namespace bubble::program
