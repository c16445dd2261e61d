// The direct sum written out term by term: both band energies and both Fermi
// factors evaluated afresh for every momentum, nothing tabulated, and nothing
// shared with routes/direct_bubble.cpp beyond dispersion() and fermi().  The
// tests hold the tabulated sum to its bit pattern: the table must not change
// a single operation of the sum.
#pragma once

#include "programs/model.h"

//   chi0(q, z) = (1/256) sum_k [f(eps(k+q)) - f(eps(k))] / ((i eta + z) - (eps(k+q) - eps(k))),
// kx index outer, ky inner; a term with z - (eps(k+q) - eps(k)) exactly zero is left out.
inline Complex per_term_bubble(double qx, double qy, Complex z)
{
    Complex sum(0.0, 0.0);
    for (int x = 0; x < 16; ++x) {
        const double kx = x * dk;
        for (int y = 0; y < 16; ++y) {
            const double ky = y * dk;
            const double e_kq = dispersion(kx + qx, ky + qy);
            const double e_k = dispersion(kx, ky);
            const double de = e_kq - e_k;
            if (z.real() - de == 0.0 && z.imag() == 0.0) {
                continue;
            }
            const double df = fermi(e_kq) - fermi(e_k);
            const Complex den = (i_eta + z) - de;
            sum += Complex(df, 0.0) / den;
        }
    }
    return sum / 256.0;
}
