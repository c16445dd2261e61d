/*
 * Turns the coefficients of a fit into values at the bosonic frequencies by way of a table built
 * once and then reused for each set of coefficients. frequency_kernel fills the table, and the two
 * sums walk it four frequencies at a time, one for complex coefficients and one for real ones.
 * Both sums write kernel.padded entries rather than the number of frequencies asked for, so output
 * buffers must have room for the padding.
 */
#include "routes/dlr_sums.h"

#include "dlr/dlr_lanes.h"

namespace bubble::detail {

FrequencyKernel frequency_kernel(const DlrBasis& basis, double beta, std::size_t frequencies, bool imaginary)
{
    FrequencyKernel kernel;
    // Rounds up to whole blocks of four: 5 frequencies give 8 / 4 * 4 = 8, and 8 stay 8.
    kernel.padded = (frequencies + 3) / 4 * 4;
    const std::size_t r = basis.omega.size();
    kernel.rank = r;
    // The zeros matter beyond initialisation: the loop below stops at frequencies, so the padding
    // lanes keep them and add nothing to a sum of finite coefficients.
    kernel.re.assign(r * kernel.padded, 0.0);
    if (imaginary) {
        kernel.im.assign(r * kernel.padded, 0.0);
    }
    for (std::size_t l = 0; l < r; ++l) {
        for (std::size_t m = 0; m < frequencies; ++m) {
            const Complex k = beta * dlr_boson_transform(static_cast<int>(m), basis.omega[l]);
            kernel.re[kernel.at(l, m)] = k.real();
            if (imaginary) {
                kernel.im[kernel.at(l, m)] = k.imag();
            }
        }
    }
    return kernel;
}

std::size_t frequency_kernel_bytes(std::size_t rank, std::size_t frequencies, bool imaginary)
{
    // Repeats the rounding of frequency_kernel and must change with it: rank 10 and 5 frequencies
    // with both parts take 2 * 10 * 8 * 8 = 1280 bytes.
    return (imaginary ? 2 : 1) * rank * ((frequencies + 3) / 4 * 4) * sizeof(double);
}

BUBBLE_DLR_CLONES void frequency_sums(std::size_t r, const double* c_re, const double* c_im,
                                      const FrequencyKernel& kernel, double* sum_re, double* sum_im)
{
    for (std::size_t m = 0; m < kernel.padded; m += 4) {
        Lanes re = {0.0, 0.0, 0.0, 0.0};
        Lanes im = {0.0, 0.0, 0.0, 0.0};
        // r may not exceed kernel.rank, which sets the block length in at(); a larger l would read
        // into the next block.
        for (std::size_t l = 0; l < r; ++l) {
            const Lanes a = {c_re[l], c_re[l], c_re[l], c_re[l]};
            const Lanes b = {c_im[l], c_im[l], c_im[l], c_im[l]};
            Lanes k_re;
            Lanes k_im;
            BUBBLE_DLR_LOAD(k_re, kernel.re.data() + kernel.at(l, m));
            // Needs a kernel built with imaginary true, since im is otherwise empty.
            BUBBLE_DLR_LOAD(k_im, kernel.im.data() + kernel.at(l, m));
            const Lanes product_re = a * k_re - b * k_im;
            const Lanes product_im = a * k_im + b * k_re;
            re = re + product_re;
            im = im + product_im;
        }
        BUBBLE_DLR_STORE(sum_re + m, re);
        BUBBLE_DLR_STORE(sum_im + m, im);
    }
}

BUBBLE_DLR_CLONES void real_frequency_sums(std::size_t r, const double* c, const FrequencyKernel& kernel,
                                           double* sum)
{
    // Four blocks of four frequencies at a time: four chains of additions
    // in flight instead of one, each lane still the scalar loop of its own m.
    std::size_t m = 0;
    // With padded = 24 this loop runs once, for m = 0 to 15, and leaves 16 to 23 to the loop
    // below.
    for (; m + 16 <= kernel.padded; m += 16) {
        Lanes total0 = {0.0, 0.0, 0.0, 0.0};
        Lanes total1 = total0;
        Lanes total2 = total0;
        Lanes total3 = total0;
        // Consecutive blocks start 4 * rank values apart, so at rank 10 and m = 0 the four begin
        // at 0, 40, 80 and 120.
        const double* block0 = kernel.re.data() + kernel.at(0, m);
        const double* block1 = kernel.re.data() + kernel.at(0, m + 4);
        const double* block2 = kernel.re.data() + kernel.at(0, m + 8);
        const double* block3 = kernel.re.data() + kernel.at(0, m + 12);
        for (std::size_t l = 0; l < r; ++l) {
            const Lanes a = {c[l], c[l], c[l], c[l]};
            Lanes k0;
            Lanes k1;
            Lanes k2;
            Lanes k3;
            BUBBLE_DLR_LOAD(k0, block0 + 4 * l);
            BUBBLE_DLR_LOAD(k1, block1 + 4 * l);
            BUBBLE_DLR_LOAD(k2, block2 + 4 * l);
            BUBBLE_DLR_LOAD(k3, block3 + 4 * l);
            total0 = total0 + a * k0;
            total1 = total1 + a * k1;
            total2 = total2 + a * k2;
            total3 = total3 + a * k3;
        }
        BUBBLE_DLR_STORE(sum + m, total0);
        BUBBLE_DLR_STORE(sum + m + 4, total1);
        BUBBLE_DLR_STORE(sum + m + 8, total2);
        BUBBLE_DLR_STORE(sum + m + 12, total3);
    }
    // Continues from the m reached above, taking the remaining zero to three blocks singly.
    for (; m < kernel.padded; m += 4) {
        Lanes total = {0.0, 0.0, 0.0, 0.0};
        for (std::size_t l = 0; l < r; ++l) {
            const Lanes a = {c[l], c[l], c[l], c[l]};
            Lanes k;
            BUBBLE_DLR_LOAD(k, kernel.re.data() + kernel.at(l, m));
            total = total + a * k;
        }
        BUBBLE_DLR_STORE(sum + m, total);
    }
}

}  // namespace bubble::detail
