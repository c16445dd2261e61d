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

namespace {

// cos(pi (hi + lo)) for |lo| at most half an ulp of hi: the reductions of
// cos_pi on hi, exact, with lo following its reflections, and lo entering
// to first order (its square is below the rounding).
double cos_pi_split(double hi, double lo)
{
    double r = std::fmod(std::fabs(hi), 2.0);
    double l = hi < 0.0 ? -lo : lo;
    if (r > 1.0) {
        r = 2.0 - r;
        l = -l;
    }
    double sign = 1.0;
    if (r > 0.5) {
        r = 1.0 - r;
        l = -l;
        sign = -1.0;
    }
    // The pair renormalised, r the double nearest r + l: angles equal in
    // exact arithmetic, however they were reduced, are then the same pair.
    const double sum = r + l;
    l = l - (sum - r);
    r = sum;
    if (r > 0.25) {
        // cos(pi (r + l)) = sin(pi (c - l)) with c = 1/2 - r.
        const double c = 0.5 - r;
        return sign * (std::sin(pi * c) - (pi * l) * std::cos(pi * c));
    }
    return sign * (std::cos(pi * r) - (pi * l) * std::sin(pi * r));
}

}  // namespace

double cos_pi(double a)
{
    return cos_pi_split(a, 0.0);
}

AxisCosines pi_cosines(double a)
{
    return AxisCosines{cos_pi(a), cos_pi(2.0 * a)};
}

AxisCosines pi_cosines_of_sum(double k, double q)
{
    // hi + lo = k + q exactly (the two-sum of Knuth).
    const double hi = k + q;
    const double k_part = hi - q;
    const double q_part = hi - k_part;
    const double lo = (k - k_part) + (q - q_part);
    return AxisCosines{cos_pi_split(hi, lo), cos_pi_split(2.0 * hi, 2.0 * lo)};
}

AxisCosines grid_cosines(const Model& model, int index, bool exact)
{
    if (exact) {
        // 2 index / L is exact, L being a power of two.
        return pi_cosines(2.0 * index / model.size);
    }
    return axis_cosines(index * model.dk);
}

double band_energy(const Band& band, AxisCosines x, AxisCosines y, bool exact)
{
    double e = (x.c1 + y.c1) * (2.0 * band.t);
    e = e + (4.0 * band.t1) * (x.c1 * y.c1);
    e = e + (2.0 * band.t2) * (x.c2 + y.c2);
    if (!exact) {
        e = e + band_offset;
        e = e - offset_removed;
    }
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
