#include "transforms/scratch.h"

#include "alloc/alloc.h"

namespace bubble::detail {

namespace {

// Complex arrays come from operator new, which throws std::bad_alloc when the
// memory cannot be had.
Complex* new_complex_vector(int n)
{
    return new Complex[static_cast<std::size_t>(n)];
}

}  // namespace

int fft_index_length(int m)
{
    // 2^floor(log2(m)/2): one factor 2 for every two binary digits of m.
    int root = 1;
    for (int p = m; p >= 4; p >>= 2) {
        root <<= 1;
    }
    return 2 + root;
}

namespace {

struct ScratchLengths {
    int period;   // the doubled period of the Matsubara kernels
    int index;    // the engine's index area
    int twiddle;  // the engine's table
    int lattice;  // lattice_block(size) unfolded lattices
};

ScratchLengths scratch_lengths(const Model& model)
{
    const int period_length = 4 * model.nf;
    const int longest = period_length > model.size ? period_length : model.size;
    // The one-dimensional transform of 8 nf doubles asks for a table of 2 nf
    // doubles, the lattice transform for max(2 size, 2 size)/4.
    const int twiddle_length = 2 * model.nf > model.size / 2 ? 2 * model.nf : model.size / 2;
    return ScratchLengths{period_length, fft_index_length(longest), twiddle_length > 2 ? twiddle_length : 2,
                          lattice_block(model.size) * model.size * model.size};
}

}  // namespace

TransformScratch acquire_transform_scratch(const Model& model)
{
    const ScratchLengths lengths = scratch_lengths(model);
    TransformScratch scratch;
    try {
        scratch.row_pointers = new double*[static_cast<std::size_t>(model.size)];
        scratch.fft_index = new_int_vector(lengths.index);
        scratch.fft_twiddle = new_real_vector(lengths.twiddle);
        scratch.fft_index[0] = 0;
        scratch.period = new_complex_vector(lengths.period);
        scratch.lattice = new_complex_vector(lengths.lattice);
        scratch.point_time = new_complex_vector(model.nt);
        scratch.point_freq = new_complex_vector(model.nb);
    } catch (...) {
        release_transform_scratch(scratch);
        throw;
    }
    return scratch;
}

void release_transform_scratch(TransformScratch& scratch)
{
    delete[] scratch.point_freq;
    delete[] scratch.point_time;
    delete[] scratch.lattice;
    delete[] scratch.period;
    if (scratch.fft_twiddle != nullptr) {
        delete_real_vector(scratch.fft_twiddle);
    }
    if (scratch.fft_index != nullptr) {
        delete_int_vector(scratch.fft_index);
    }
    delete[] scratch.row_pointers;
    scratch = TransformScratch();
}

std::size_t transform_scratch_bytes(const Model& model)
{
    const ScratchLengths lengths = scratch_lengths(model);
    const std::size_t complex_values = static_cast<std::size_t>(lengths.period) +
                                       static_cast<std::size_t>(lengths.lattice) +
                                       static_cast<std::size_t>(model.nt) + static_cast<std::size_t>(model.nb);
    return complex_values * sizeof(Complex) + static_cast<std::size_t>(model.size) * sizeof(double*) +
           static_cast<std::size_t>(lengths.index) * sizeof(int) +
           static_cast<std::size_t>(lengths.twiddle) * sizeof(double);
}

}  // namespace bubble::detail
