// Sums of real numerators over complex denominators, formed for several
// denominators at once in vector lanes and equal to the bit to the sums formed
// one term at a time with the platform's complex division.
//
// The direct route divides Complex(df, 0) by (i eta + z) - de for 256 terms,
// at several frequencies z that share the terms (de, df).  Each quotient is
// the runtime's complex division; the lanes repeat its arithmetic operation
// for operation where that is its ordinary path and call it for everything
// else, so that no sum depends on which of the two formed a term.
#pragma once

#include <complex>

namespace bubble::detail {

using Complex = std::complex<double>;

// For every j < lanes, starting from (0, 0) and in ascending k < count:
//
//   sums[j] += Complex(df[k], 0.0) / (i_eta_z[j] - de[k])
//
// leaving out each k at which z[j] - de[k] is exactly (0, 0) (-0.0 counts as
// zero).  i_eta_z[j] is the caller's Complex(0.0, eta) + z[j]; the gap test
// uses z[j] itself.  Every sum equals the scalar loop's bit for bit, NaN and
// signed zeros included.
void sum_real_over_complex(int count, const double* de, const double* df,
                           int lanes, const Complex* z, const Complex* i_eta_z, Complex* sums);

// The same sums by the plain loop over j and k, one runtime division per term.
void sum_real_over_complex_scalar(int count, const double* de, const double* df,
                                  int lanes, const Complex* z, const Complex* i_eta_z, Complex* sums);

// Complex(a, 0.0) / den by the lanes' arithmetic: the ordinary path in a
// vector register where it applies, the runtime's division otherwise.
Complex divide_real_by_complex(double a, Complex den);

}  // namespace bubble::detail
