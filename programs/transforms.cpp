/*
 * Binds the general transforms to the program's model and sizes. Each function forwards to an
 * overload or a general routine that takes the length, the model or an index range as well, with
 * nullptr as the last argument. The arrays are the caller's.
 */
#include "programs/transforms.h"

namespace {

// Grid points counted in storage order, x outer and y inner: 9 * 9 = 81 of them for 0 <= x, y <=
// 8.
constexpr IndexRange all_points{0, folded_extent * folded_extent};

}  // namespace

void fft_complex_4nf(Complex* values, int flag, int normalize)
{
    fft_complex(values, 4 * NF, flag, normalize, nullptr);
}

void fft_complex_nf(Complex* values, int flag)
{
    fft_complex(values, NF, flag, unscaled, nullptr);
}

void fft_lattice_16x16(Complex* values, int flag)
{
    fft_lattice(values, lattice_extent, flag, nullptr);
}

void fermion_freq_to_time(const Complex input[NF], Complex output[NT])
{
    // The extra arguments select the overload that takes a model; without them this would call
    // itself.
    fermion_freq_to_time(program_model, input, output, nullptr);
}

void fermion_time_to_freq(const Complex input[NT], Complex output[NF])
{
    fermion_time_to_freq(program_model, input, output, nullptr);
}

void boson_time_to_freq(const Complex input[NT], Complex output[NB])
{
    boson_time_to_freq(program_model, input, output, nullptr);
}

void boson_freq_to_time(const Complex input[NB], Complex output[NT])
{
    boson_freq_to_time(program_model, input, output, nullptr);
}

void matsubara_fft_fermion(FoldedGrid<NT>& time_array, FoldedGrid<NF>& freq_array, int flag)
{
    matsubara_fft_fermion(program_model, &time_array[0][0][0], &freq_array[0][0][0], flag, all_points, nullptr);
}

void matsubara_fft_boson(FoldedGrid<NT>& time_array, FoldedGrid<NB>& freq_array, int flag)
{
    matsubara_fft_boson(program_model, &time_array[0][0][0], &freq_array[0][0][0], flag, all_points, nullptr);
}

void lattice_fft_nf(FoldedGrid<NF>& values, int flag)
{
    // The range runs over frequency slots here, not over grid points.
    lattice_fft(program_model, &values[0][0][0], NF, flag, IndexRange{0, NF}, nullptr);
}

void lattice_fft_nb(FoldedGrid<NB>& values, int flag)
{
    lattice_fft(program_model, &values[0][0][0], NB, flag, IndexRange{0, NB}, nullptr);
}
