#include "responses/rpa.h"

namespace bubble::detail {

Complex rpa_spin(Complex chi0, double interaction)
{
    const Complex p = Complex(interaction, 0.0) * chi0;
    return chi0 / (Complex(1.0, 0.0) - p);
}

Complex rpa_charge(Complex chi0, double interaction)
{
    const Complex p = Complex(interaction, 0.0) * chi0;
    return chi0 / (Complex(1.0, 0.0) + p);
}

}  // namespace bubble::detail
