#include "lattice/model.h"

#include <cmath>

namespace bubble::detail {

Complex fermion_freq(const Model& model, int n)
{
    return ((imag_unit * pi) * (2.0 * n + 1.0)) / model.beta;
}

Complex boson_freq(const Model& model, int m)
{
    return ((imag_unit * pi) * (2.0 * m)) / model.beta;
}

AxisCosines axis_cosines(double k)
{
    return AxisCosines{std::cos(k * lattice_const), std::cos((2.0 * k) * lattice_const)};
}

double band_energy(const Band& band, AxisCosines x, AxisCosines y)
{
    double e = (x.c1 + y.c1) * (2.0 * band.t);
    e = e + (4.0 * band.t1) * (x.c1 * y.c1);
    e = e + (2.0 * band.t2) * (x.c2 + y.c2);
    e = e + band_offset;
    e = e - offset_removed;
    e = e - band.mu;
    return e;
}

double dispersion(const Model& model, double kx, double ky)
{
    return band_energy(model.band, axis_cosines(kx), axis_cosines(ky));
}

Complex green_function(const Model& model, double kx, double ky, Complex w)
{
    return Complex(1.0, 0.0) / (w - dispersion(model, kx, ky));
}

double fermi(const Model& model, double x)
{
    return 1.0 / (std::exp(model.beta * x) + 1.0);
}

}  // namespace bubble::detail
