// The RPA responses built on the bare bubble, for a contact interaction U:
//
//   spin channel    chi_s = chi0 / (1 - U chi0)
//   charge channel  chi_c = chi0 / (1 + U chi0)
//
// so that 1/chi_c - 1/chi_s = 2U.  The spin channel diverges where
// U chi0(q, 0) reaches 1: the Stoner criterion of the paramagnet; the charge
// channel where U chi0(q, 0) reaches -1, at an attractive U.  At or beyond
// either pole the response is not defined: the caller tests the static
// denominator before it asks for a response.
#pragma once

#include "lattice/model.h"

namespace bubble::detail {

// chi0 / (1 - U chi0), with U taken as the Complex (U, 0): p = U chi0, then
// d = 1 - p, then chi0 / d, each a complex operation.  Where p is beyond the
// doubles (|U chi0| > 1.8e308), d would be infinite and the quotient 0 or
// NaN: the same value is then formed as 1 / (1/chi0 - U), whose parts stay
// finite (the response is -1/U to within the rounding of 1/U).
Complex rpa_spin(Complex chi0, double interaction);

// chi0 / (1 + U chi0), formed in the same order with d = 1 + p (and as
// 1 / (1/chi0 + U) where p is beyond the doubles).
Complex rpa_charge(Complex chi0, double interaction);

// The static denominators 1 - U chi0(q, 0) and 1 + U chi0(q, 0), for the
// real part of the static bubble: the paramagnet is unstable in the channel
// where it is not positive (a U chi0 beyond the doubles on the pole's side
// gives -inf, which is not positive either).
double spin_denominator(double chi0_static, double interaction);
double charge_denominator(double chi0_static, double interaction);

}  // namespace bubble::detail
