// The lattice model: a 16 x 16 square lattice with periodic boundaries, one
// tight-binding band, non-interacting electrons at temperature `temperature`.
#pragma once

#include <complex>

#include "model/parameters.h"

using Complex = std::complex<double>;

// Model constants.
constexpr double pi = 3.141592653589793;
constexpr double boltzmann = 1.0;
constexpr double hopping = 2.0;
constexpr double lattice_const = 1.0;
constexpr double lattice_size = 16.0;       // sites per axis
constexpr double num_sites = 256.0;         // lattice_size * lattice_size, a constant of its own
constexpr double band_offset = 5.0;         // added to the band energy ...
constexpr double chemical_potential = 5.0;  // ... and subtracted again, in two rounded steps
constexpr double interaction = 2.0;         // U of the RPA responses
constexpr double eta = 1e-16;               // imaginary shift of the direct-sum denominator

// Derived constants, initialised once at start-up in this order and read-only
// afterwards.
extern const Complex imag_unit;  // (0, 1)
extern const Complex i_eta;      // (0, eta)
extern const double beta;        // 1 / (k_B T)
extern const double dk;          // momentum step 2 pi / (L a), equal to pi / 8 exactly

// Extents of the loops over the lattice: the full 16 x 16 lattice, and its
// folded quadrant, indices 0 .. 8 per axis.
constexpr int lattice_extent = 16;
constexpr int folded_extent = 9;

// A lattice array on the folded quadrant, indexed [x][y][slot], slot fastest.
// Index x stands for lattice coordinates x and 16 - x (even continuation); in
// momentum space it is the component x dk, in real space the site coordinate x.
template <int Slots>
using FoldedGrid = Complex[folded_extent][folded_extent][Slots];

// i w_n = i (2n + 1) pi / beta, formed as ((imag_unit * pi) * (2.0 n + 1.0)) / beta.
Complex fermion_freq(int n);

// i nu_m = i 2 m pi / beta, formed as ((imag_unit * pi) * (2.0 m)) / beta.
Complex boson_freq(int m);

// Band energy measured from the chemical potential:
//   eps(k) = 2 t (cos(kx a) + cos(ky a)) + 5.0 - 5.0.
double dispersion(double kx, double ky);

// The same energy from the two cosines cos(kx a) and cos(ky a), for callers
// that tabulate the cosines; bit for bit equal to dispersion().
double dispersion_from_cosines(double cx, double cy);

// G(k, w) = 1 / (w - eps(k)).
Complex green_function(double kx, double ky, Complex w);

// Fermi occupation 1 / (exp(beta x) + 1) of energy x.
double fermi(double x);
