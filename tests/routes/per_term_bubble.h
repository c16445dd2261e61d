// The direct sum written out term by term: both band energies and both Fermi
// factors evaluated afresh for every momentum, nothing tabulated, and nothing
// shared with routes/direct_bubble.cpp beyond dispersion() and fermi().  The
// tests hold the tabulated sum to its bit pattern: the table must not change
// a single operation of the sum.
#pragma once

#include "lattice/model.h"
#include "routes/direct_bubble.h"

//   chi0(q, z) = (1/L^2) sum_k [f(eps(k+q)) - f(eps(k))] / ((i eta + z) - (eps(k+q) - eps(k))),
// kx index outer, ky inner; a term with z - (eps(k+q) - eps(k)) exactly zero is left out.
inline bubble::detail::Complex per_term_bubble(const bubble::detail::Model& model, bubble::detail::Momentum q,
                                               bubble::detail::Complex z)
{
    using namespace bubble::detail;
    Complex sum(0.0, 0.0);
    for (int x = 0; x < model.size; ++x) {
        const double kx = x * model.dk;
        for (int y = 0; y < model.size; ++y) {
            const double ky = y * model.dk;
            const double e_kq = dispersion(model, kx + q.qx, ky + q.qy);
            const double e_k = dispersion(model, kx, ky);
            const double de = e_kq - e_k;
            if (z.real() - de == 0.0 && z.imag() == 0.0) {
                continue;
            }
            const double df = fermi(model, e_kq) - fermi(model, e_k);
            const Complex den = (i_eta + z) - de;
            sum += Complex(df, 0.0) / den;
        }
    }
    return sum / model.num_sites;
}
