/*
 * Evaluates the one-orbital RPA formulas on single values, switching to a reciprocal form where U
 * chi0 overflows.
 */
#include "responses/rpa.h"

#include <cmath>

namespace bubble::detail {

namespace {

bool finite(Complex z)
{
    return std::isfinite(z.real()) && std::isfinite(z.imag());
}

}  // namespace

Complex rpa_spin(Complex chi0, double interaction)
{
    const Complex p = Complex(interaction, 0.0) * chi0;
    if (!finite(p)) {
        // With chi0 and U both 1e200 the product overflows, but 1/chi0 - U is -1e200 and the
        // result -1e-200.
        return Complex(1.0, 0.0) / (Complex(1.0, 0.0) / chi0 - Complex(interaction, 0.0));
    }
    return chi0 / (Complex(1.0, 0.0) - p);
}

Complex rpa_charge(Complex chi0, double interaction)
{
    const Complex p = Complex(interaction, 0.0) * chi0;
    if (!finite(p)) {
        return Complex(1.0, 0.0) / (Complex(1.0, 0.0) / chi0 + Complex(interaction, 0.0));
    }
    return chi0 / (Complex(1.0, 0.0) + p);
}

double spin_denominator(double chi0_static, double interaction)
{
    return 1.0 - interaction * chi0_static;
}

double charge_denominator(double chi0_static, double interaction)
{
    // U = -4 with chi0 = 0.25 gives 0, the charge pole.
    return 1.0 + interaction * chi0_static;
}

}  // namespace bubble::detail
