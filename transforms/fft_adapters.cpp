#include "transforms/fft_adapters.h"

#include <cmath>
#include <iostream>

#include "alloc/alloc.h"
#include "fft/fft.h"

namespace {

// Twiddle area of the lattice transform, with room to spare over the 8
// doubles that its 16-point axes ask for.
constexpr int lattice_twiddle_length = 40;

void check_flag(int flag)
{
    if (flag != +1 && flag != -1) {
        std::cout << "flag error" << std::endl;
    }
}

// Complex value j goes to doubles 2j (real part) and 2j + 1 (imaginary part).
void pack(const Complex* values, int count, double* buffer)
{
    for (int j = 0; j < count; ++j) {
        buffer[2 * j] = values[j].real();
        buffer[2 * j + 1] = values[j].imag();
    }
}

// The way back is formed in Complex arithmetic, re + i im: the pair comes
// back unchanged except that a negative zero may come back positive.
void unpack(const double* buffer, int count, Complex* values)
{
    for (int j = 0; j < count; ++j) {
        values[j] = buffer[2 * j] + imag_unit * buffer[2 * j + 1];
    }
}

// The scheme of both one-dimensional adapters: the scratch lives on the stack
// with the capacity of the deliverable, the data buffer cleared over all of
// it, and the engine builds its twiddle table afresh from fft_index[0] = 0.
void fft_complex_1d(Complex* values, int count, int flag, bool normalize)
{
    check_flag(flag);

    double buffer[fft_data_capacity];
    int fft_index[fft_index_capacity];
    double fft_twiddle[fft_twiddle_capacity];
    for (double& d : buffer) {
        d = 0.0;
    }
    pack(values, count, buffer);
    fft_index[0] = 0;
    fft1d(2 * count, flag, buffer, fft_index, fft_twiddle);

    if (normalize) {
        // count is a power of two, so the factor and every product are exact.
        const double inverse_length = 1.0 / count;
        for (int i = 0; i < 2 * count; ++i) {
            buffer[i] *= inverse_length;
        }
    }
    unpack(buffer, count, values);
}

}  // namespace

void fft_complex_4nf(Complex* values, int flag, int normalize)
{
    fft_complex_1d(values, 4 * NF, flag, normalize == scale_by_inverse_length);
}

void fft_complex_nf(Complex* values, int flag)
{
    fft_complex_1d(values, NF, flag, false);
}

void fft_lattice_16x16(Complex* values, int flag)
{
    check_flag(flag);

    const int row_doubles = 2 * lattice_extent;
    // 2 + sqrt(256) ints; the root of 256 + 0.5 truncates to 16 however the
    // library rounds it.
    const int index_length = 2 + static_cast<int>(std::sqrt(num_sites + 0.5));
    double** rows = new_real_matrix(lattice_extent, row_doubles);
    int* fft_index = new_int_vector(index_length);
    double* fft_twiddle = new_real_vector(lattice_twiddle_length);

    for (int r = 0; r < lattice_extent; ++r) {
        pack(values + lattice_extent * r, lattice_extent, rows[r]);
    }
    fft_index[0] = 0;
    fft2d(lattice_extent, row_doubles, flag, rows, fft_index, fft_twiddle);
    for (int r = 0; r < lattice_extent; ++r) {
        unpack(rows[r], lattice_extent, values + lattice_extent * r);
    }

    delete_real_vector(fft_twiddle);
    delete_int_vector(fft_index);
    delete_real_matrix(rows);
}
