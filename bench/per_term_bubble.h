// The direct route's sum written the straightforward way, one term at a time:
// the reference that the benchmarks time the route against.
#pragma once

#include "lattice/model.h"
#include "programs/model.h"

// The sum the route computes, written out term by term:
//   chi0(q, z) = (1/256) sum_k [f(eps(k+q)) - f(eps(k))] / ((i eta + z) - (eps(k+q) - eps(k))),
// both band energies and both Fermi factors formed afresh for every term,
// nothing tabulated; a term with z - (eps(k+q) - eps(k)) exactly zero is left
// out, as the route leaves it out.
namespace bubble::program {

using detail::i_eta;

inline Complex per_term_bubble(double qx, double qy, Complex z)
{
    Complex sum(0.0, 0.0);
    for (int x = 0; x < lattice_extent; ++x) {
        const double kx = x * dk;
        for (int y = 0; y < lattice_extent; ++y) {
            const double ky = y * dk;
            const double e_kq = dispersion(program_model, kx + qx, ky + qy);
            const double e_k = dispersion(program_model, kx, ky);
            const double de = e_kq - e_k;
            if (z.real() - de == 0.0 && z.imag() == 0.0) {
                continue;
            }
            const double df = fermi(program_model, e_kq) - fermi(program_model, e_k);
            sum += Complex(df, 0.0) / ((i_eta + z) - de);
        }
    }
    return sum / num_sites;
}

}  // namespace bubble::program
