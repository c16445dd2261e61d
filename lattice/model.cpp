#include "lattice/model.h"

#include <cmath>

Complex fermion_freq(const Model& model, int n)
{
    return ((imag_unit * pi) * (2.0 * n + 1.0)) / model.beta;
}

Complex boson_freq(const Model& model, int m)
{
    return ((imag_unit * pi) * (2.0 * m)) / model.beta;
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

double fermi(const Model& model, double x)
{
    return 1.0 / (std::exp(model.beta * x) + 1.0);
}
