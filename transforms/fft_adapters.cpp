#include "transforms/fft_adapters.h"

#include <cmath>
#include <iostream>

#include "alloc/alloc.h"
#include "fft/fft.h"

namespace {

// Twiddle area of a lattice transform with work areas of its own: room to
// spare over the size/2 doubles that its axes ask for.
constexpr int lattice_twiddle_minimum = 40;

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

void transform_1d(Complex* values, int count, int flag, int normalize, double* buffer, int* fft_index,
                  double* fft_twiddle)
{
    pack(values, count, buffer);
    fft1d(2 * count, flag, buffer, fft_index, fft_twiddle);
    if (normalize == scale_by_inverse_length) {
        // count is a power of two, so the factor and every product are exact.
        const double inverse_length = 1.0 / count;
        for (int i = 0; i < 2 * count; ++i) {
            buffer[i] *= inverse_length;
        }
    }
    unpack(buffer, count, values);
}

// The held work areas' way: a Complex array is already the interleaved buffer
// (value j's parts are doubles 2j and 2j + 1 of it), so the engine transforms
// it where it is, and each value is then formed as unpack forms it, from the
// same two doubles: the same bits as packing, transforming and unpacking.
void settle(Complex* values, int count)
{
    const double* parts = reinterpret_cast<const double*>(values);
    for (int j = 0; j < count; ++j) {
        const double re = parts[2 * j];
        const double im = parts[2 * j + 1];
        values[j] = re + imag_unit * im;
    }
}

void transform_1d_in_place(Complex* values, int count, int flag, int normalize, int* fft_index, double* fft_twiddle)
{
    double* parts = reinterpret_cast<double*>(values);
    fft1d(2 * count, flag, parts, fft_index, fft_twiddle);
    if (normalize == scale_by_inverse_length) {
        const double inverse_length = 1.0 / count;
        for (int i = 0; i < 2 * count; ++i) {
            parts[i] *= inverse_length;
        }
    }
    settle(values, count);
}

void transform_lattice_in_place(Complex* values, int size, int flag, double** row_pointers, int* fft_index,
                                double* fft_twiddle)
{
    for (int r = 0; r < size; ++r) {
        row_pointers[r] = reinterpret_cast<double*>(values + size * r);
    }
    fft2d(size, 2 * size, flag, row_pointers, fft_index, fft_twiddle);
    settle(values, size * size);
}

void transform_lattice(Complex* values, int size, int flag, double** rows, int* fft_index, double* fft_twiddle)
{
    for (int r = 0; r < size; ++r) {
        pack(values + size * r, size, rows[r]);
    }
    fft2d(size, 2 * size, flag, rows, fft_index, fft_twiddle);
    for (int r = 0; r < size; ++r) {
        unpack(rows[r], size, values + size * r);
    }
}

}  // namespace

void fft_complex(Complex* values, int count, int flag, int normalize, TransformScratch* scratch)
{
    check_flag(flag);
    if (scratch != nullptr) {
        transform_1d_in_place(values, count, flag, normalize, scratch->fft_index, scratch->fft_twiddle);
        return;
    }
    // Fresh work areas: the data buffer cleared over its length, and
    // fft_index[0] = 0 so that the engine builds its table in this call.
    const int buffer_length = 2 * count + 1;
    double* buffer = new_real_vector(buffer_length);
    int* fft_index = new_int_vector(fft_index_length(count));
    double* fft_twiddle = new_real_vector(count / 2 > 2 ? count / 2 : 2);
    for (int i = 0; i < buffer_length; ++i) {
        buffer[i] = 0.0;
    }
    fft_index[0] = 0;
    transform_1d(values, count, flag, normalize, buffer, fft_index, fft_twiddle);
    delete_real_vector(fft_twiddle);
    delete_int_vector(fft_index);
    delete_real_vector(buffer);
}

void fft_lattice(Complex* values, int size, int flag, TransformScratch* scratch)
{
    check_flag(flag);
    if (scratch != nullptr) {
        transform_lattice_in_place(values, size, flag, scratch->row_pointers, scratch->fft_index, scratch->fft_twiddle);
        return;
    }
    // 2 + sqrt(size^2) ints; the root of size^2 + 0.5 truncates to size
    // however the library rounds it.
    const double num_sites = static_cast<double>(size) * static_cast<double>(size);
    const int index_length = 2 + static_cast<int>(std::sqrt(num_sites + 0.5));
    const int twiddle_length = size / 2 > lattice_twiddle_minimum ? size / 2 : lattice_twiddle_minimum;
    double** rows = new_real_matrix(size, 2 * size);
    int* fft_index = new_int_vector(index_length);
    double* fft_twiddle = new_real_vector(twiddle_length);
    fft_index[0] = 0;
    transform_lattice(values, size, flag, rows, fft_index, fft_twiddle);
    delete_real_vector(fft_twiddle);
    delete_int_vector(fft_index);
    delete_real_matrix(rows);
}
