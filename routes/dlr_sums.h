// The dlr routes' last step before the lattice: from the coefficients c_l of
// a fit to its values at the bosonic frequencies,
//   chi(i nu_m) = sum_{l < r} c_l beta Khat_m(x_l),
// Khat_m(x) the closed-form transform of the kernel (dlr/dlr.h), four
// frequencies at a time.  (Folding the fit into this map, T = K A^-1
// applied to the values at the nodes, would save the fit but loses six
// digits: A^-1 formed explicitly is as ill-conditioned as the basis's kernel
// matrix, where the pivoted factorisation's solve is not.)
#pragma once

#include <cstddef>
#include <vector>

#include "dlr/dlr.h"
#include "lattice/model.h"

namespace bubble::detail {

// beta Khat_m(x_l) for m < frequencies, as re[at(l, m)] and im[at(l, m)],
// in blocks of four frequencies, each block's r x 4 values together:
// at(l, m) = (m / 4) 4 r + 4 l + m % 4.  A sum over l then reads each block
// in order, where rows of padded values would put its successive terms
// 8 padded bytes apart (at M = 1024 on the same few sets of the first-level
// cache).  padded is frequencies rounded up to a multiple of four, the
// padding zero.  With imaginary false, im is left empty.
struct FrequencyKernel {
    std::size_t rank = 0;
    std::size_t padded = 0;
    std::vector<double> re;
    std::vector<double> im;

    std::size_t at(std::size_t l, std::size_t m) const { return (m / 4) * 4 * rank + 4 * l + m % 4; }
};

FrequencyKernel frequency_kernel(const DlrBasis& basis, double beta, std::size_t frequencies, bool imaginary = true);

// Bytes of frequency_kernel's tables.
std::size_t frequency_kernel_bytes(std::size_t rank, std::size_t frequencies, bool imaginary = true);

// sum_re[m] + i sum_im[m] = sum_l (c_re[l] + i c_im[l]) K_lm for every
// m < padded, each sum over l ascending from zero, the product formed as
// std::complex forms it for finite values and its parts added separately:
// the bits of the scalar loop `sum += c[l] * k[l]` over std::complex.
void frequency_sums(std::size_t r, const double* c_re, const double* c_im, const FrequencyKernel& kernel,
                    double* sum_re, double* sum_im);

// sum[m] = sum_l c[l] Re K_lm for every m < padded, over l ascending from
// zero: the bits of the scalar loop `sum += c[l] * k_re[l]`.
void real_frequency_sums(std::size_t r, const double* c, const FrequencyKernel& kernel, double* sum);

}  // namespace bubble::detail
