#include "model/model.h"

#include <cmath>

const Complex imag_unit = Complex(0.0, 1.0);
const Complex i_eta = Complex(0.0, eta);
const double beta = 1.0 / (boltzmann * temperature);
const double dk = (2.0 * pi) / (lattice_size * lattice_const);

Complex fermion_freq(int n)
{
    return ((imag_unit * pi) * (2.0 * n + 1.0)) / beta;
}

Complex boson_freq(int m)
{
    return ((imag_unit * pi) * (2.0 * m)) / beta;
}

double dispersion_from_cosines(double cx, double cy)
{
    double e = (cx + cy) * (2.0 * hopping);
    // The offset and the chemical potential are two separately rounded steps
    // that do not cancel: every energy passes through a value near 5.0, so small
    // energies come out on the 2^-50 grid of doubles near 5.0, and values of at
    // most 2^-51 become exactly 0.0.  The direct sum compares these energies for
    // exact equality, so the steps stay as written.
    e = e + band_offset;
    e = e - chemical_potential;
    return e;
}

double dispersion(double kx, double ky)
{
    return dispersion_from_cosines(std::cos(kx * lattice_const), std::cos(ky * lattice_const));
}

Complex green_function(double kx, double ky, Complex w)
{
    return Complex(1.0, 0.0) / (w - dispersion(kx, ky));
}

double fermi(double x)
{
    return 1.0 / (std::exp(beta * x) + 1.0);
}
