// Work areas of the transform layer for one thread.
//
// A computation that makes many transforms holds one TransformScratch per
// thread, acquired once for its model: the FFT engine then builds its twiddle
// table once, for the longest transform, and no transform allocates.  Every
// transform also accepts a null pointer instead; it then acquires the pieces it
// needs at the start of the call, from fresh work areas (so the engine builds
// its table again), and releases them before it returns.  Both ways give the
// same bits: a table held for a longer transform starts with the table of
// every shorter one.
#pragma once

#include <cstddef>

#include "lattice/model.h"

namespace bubble::detail {

struct TransformScratch {
    double** row_pointers = nullptr;  // size rows of a lattice, for the engine's two-dimensional transform
    int* fft_index = nullptr;        // engine work areas shared by both transforms
    double* fft_twiddle = nullptr;
    Complex* period = nullptr;       // the doubled period of the Matsubara kernels, 4 nf values
    Complex* lattice = nullptr;      // lattice_block(size) slots of the full size x size lattice
    Complex* point_time = nullptr;   // the nt time slices of one grid point
    Complex* point_freq = nullptr;   // the nb (or nf) frequencies of one grid point
};

// Slots of a lattice array that a transform with held work areas unfolds
// together: reading them is one contiguous run per lattice point instead of
// one value at a stride of all the slots.  Eight while they fit in 1 MiB
// (up to 64 x 64), fewer above, one from 256 x 256 on, where a single slot's
// lattice is a megabyte already.
constexpr int lattice_block(int size)
{
    const int fit = (1 << 16) / (size * size);
    return fit >= 8 ? 8 : fit >= 1 ? fit : 1;
}

// Throws std::bad_alloc, with nothing left allocated, when memory runs out.
TransformScratch acquire_transform_scratch(const Model& model);
void release_transform_scratch(TransformScratch& scratch);

// Bytes that acquire_transform_scratch takes for the model.
std::size_t transform_scratch_bytes(const Model& model);

// Length of the engine's index area for a longest axis of m complex values:
// 2 + 2^floor(log2(m)/2).
int fft_index_length(int m);

}  // namespace bubble::detail
