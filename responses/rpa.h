// The RPA responses built on the bare bubble, for a contact interaction U:
//
//   spin channel    chi_s = chi0 / (1 - U chi0)
//   charge channel  chi_c = chi0 / (1 + U chi0)
//
// so that 1/chi_c - 1/chi_s = 2U.  The spin channel diverges where
// U chi0(q, 0) reaches 1: the Stoner criterion of the paramagnet.
#pragma once

#include "lattice/model.h"

namespace bubble::detail {

// chi0 / (1 - U chi0), with U taken as the Complex (U, 0): p = U chi0, then
// d = 1 - p, then chi0 / d, each a complex operation.
Complex rpa_spin(Complex chi0, double interaction);

// chi0 / (1 + U chi0), formed in the same order with d = 1 + p.
Complex rpa_charge(Complex chi0, double interaction);

}  // namespace bubble::detail
