#include "transforms/scratch.h"

#include "alloc/alloc.h"

namespace {

// Complex arrays come from operator new; an allocation that fails ends the
// process with the allocation helpers' message (see alloc/alloc.h).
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

TransformScratch acquire_transform_scratch(const Model& model)
{
    const int period_length = 4 * model.nf;
    const int longest = period_length > model.size ? period_length : model.size;
    // The one-dimensional transform of 8 nf doubles asks for a table of 2 nf
    // doubles, the lattice transform for max(2 size, 2 size)/4.
    const int twiddle_length = 2 * model.nf > model.size / 2 ? 2 * model.nf : model.size / 2;

    TransformScratch scratch;
    scratch.row_pointers = new double*[static_cast<std::size_t>(model.size)];
    scratch.fft_index = new_int_vector(fft_index_length(longest));
    scratch.fft_twiddle = new_real_vector(twiddle_length > 2 ? twiddle_length : 2);
    scratch.fft_index[0] = 0;
    scratch.period = new_complex_vector(period_length);
    scratch.lattice = new_complex_vector(lattice_block(model.size) * model.size * model.size);
    scratch.point_time = new_complex_vector(model.nt);
    scratch.point_freq = new_complex_vector(model.nb);
    return scratch;
}

void release_transform_scratch(TransformScratch& scratch)
{
    delete[] scratch.point_freq;
    delete[] scratch.point_time;
    delete[] scratch.lattice;
    delete[] scratch.period;
    delete_real_vector(scratch.fft_twiddle);
    delete_int_vector(scratch.fft_index);
    delete[] scratch.row_pointers;
    scratch = TransformScratch();
}
