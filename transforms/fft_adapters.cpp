#include "transforms/fft_adapters.h"

#include <cmath>

#include "alloc/alloc.h"
#include "fft/fft.h"

namespace bubble::detail {

namespace {

// Twiddle area of a lattice transform with work areas of its own: room to
// spare over the size/2 doubles that its axes ask for.
constexpr int lattice_twiddle_minimum = 40;

bool is_valid_flag(int flag)
{
    return flag == positive_exponent || flag == negative_exponent;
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

// The work areas of one call, from the allocation helpers: acquired together,
// released together when the call ends, also when a later request fails.
struct OwnWorkAreas {
    double* buffer = nullptr;
    int* fft_index = nullptr;
    double* fft_twiddle = nullptr;

    OwnWorkAreas(int buffer_length, int index_length, int twiddle_length)
    {
        try {
            buffer = new_real_vector(buffer_length);
            fft_index = new_int_vector(index_length);
            fft_twiddle = new_real_vector(twiddle_length);
        } catch (...) {
            release();
            throw;
        }
    }
    ~OwnWorkAreas() { release(); }
    OwnWorkAreas(const OwnWorkAreas&) = delete;
    OwnWorkAreas& operator=(const OwnWorkAreas&) = delete;

    void release()
    {
        if (fft_twiddle != nullptr) {
            delete_real_vector(fft_twiddle);
        }
        if (fft_index != nullptr) {
            delete_int_vector(fft_index);
        }
        if (buffer != nullptr) {
            delete_real_vector(buffer);
        }
    }
};

struct OwnLatticeAreas {
    double** rows = nullptr;
    int* fft_index = nullptr;
    double* fft_twiddle = nullptr;

    OwnLatticeAreas(int size, int index_length, int twiddle_length)
    {
        try {
            rows = new_real_matrix(size, 2 * size);
            fft_index = new_int_vector(index_length);
            fft_twiddle = new_real_vector(twiddle_length);
        } catch (...) {
            release();
            throw;
        }
    }
    ~OwnLatticeAreas() { release(); }
    OwnLatticeAreas(const OwnLatticeAreas&) = delete;
    OwnLatticeAreas& operator=(const OwnLatticeAreas&) = delete;

    void release()
    {
        if (fft_twiddle != nullptr) {
            delete_real_vector(fft_twiddle);
        }
        if (fft_index != nullptr) {
            delete_int_vector(fft_index);
        }
        if (rows != nullptr) {
            delete_real_matrix(rows);
        }
    }
};

}  // namespace

bool fft_complex(Complex* values, int count, int flag, int normalize, TransformScratch* scratch)
{
    if (scratch != nullptr) {
        transform_1d_in_place(values, count, flag, normalize, scratch->fft_index, scratch->fft_twiddle);
        return is_valid_flag(flag);
    }
    // Fresh work areas: the data buffer cleared over its length, and
    // fft_index[0] = 0 so that the engine builds its table in this call.
    const int buffer_length = 2 * count + 1;
    const OwnWorkAreas areas(buffer_length, fft_index_length(count), count / 2 > 2 ? count / 2 : 2);
    for (int i = 0; i < buffer_length; ++i) {
        areas.buffer[i] = 0.0;
    }
    areas.fft_index[0] = 0;
    transform_1d(values, count, flag, normalize, areas.buffer, areas.fft_index, areas.fft_twiddle);
    return is_valid_flag(flag);
}

bool fft_lattice(Complex* values, int size, int flag, TransformScratch* scratch)
{
    if (scratch != nullptr) {
        transform_lattice_in_place(values, size, flag, scratch->row_pointers, scratch->fft_index, scratch->fft_twiddle);
        return is_valid_flag(flag);
    }
    // 2 + sqrt(size^2) ints; the root of size^2 + 0.5 truncates to size
    // however the library rounds it.
    const double num_sites = static_cast<double>(size) * static_cast<double>(size);
    const int index_length = 2 + static_cast<int>(std::sqrt(num_sites + 0.5));
    const int twiddle_length = size / 2 > lattice_twiddle_minimum ? size / 2 : lattice_twiddle_minimum;
    const OwnLatticeAreas areas(size, index_length, twiddle_length);
    areas.fft_index[0] = 0;
    transform_lattice(values, size, flag, areas.rows, areas.fft_index, areas.fft_twiddle);
    return is_valid_flag(flag);
}

}  // namespace bubble::detail
