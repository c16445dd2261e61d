// Momentum <-> real-space transforms of lattice arrays on the folded grid, in
// place, slot by slot, without rebuilding the full lattice (conventions:
// transforms/README.md, lattice rows).
//
// The same quantity as lattice_fft (transforms/lattice_fft.h) for arrays even
// in each component: the value at (x, y), x, y = 0 .. L/2, stands for the
// four points (+-x, +-y) mod L, and the lattice sum of an even array is a
// real even cosine sum along each axis. With N = L/2, the type-I cosine
// transform of one axis is
//   C(v)[x] = v[0] + (-1)^x v[N] + 2 sum_{a=1}^{N-1} v[a] cos(pi a x / N),   x = 0 .. N,
// and for every slot n in `range`:
//   flag = to_real_space (-1):     v' = (1/L) C_x (1/L) C_y v
//   flag = to_momentum_space (+1): v' = C_x C_y v
// The real and imaginary parts are transformed apart, each as a real array;
// a part that is zero along a whole line (the imaginary parts of real
// arrays) is not transformed, and comes out as +0. The flags are inverse to
// each other. Any other flag, or work areas for another size than the
// model's, leave the values alone and the call returns false (true
// otherwise).
//
// Each axis runs as the real DFT of length L of its even continuation
// w[a] = v[fold(a)], a = 0 .. L-1: w read as N complex values
// z[j] = w[2j] + i w[2j+1] goes through the engine's N-point transform with
// the positive exponent, and with Z its result and theta = pi k/N,
//   C(v)[k] = (1/2) [Re Z[k] + Re Z[N-k] + cos theta (Im Z[k] + Im Z[N-k])
//                    + sin theta (Re Z[k] - Re Z[N-k])],   Z[N] = Z[0].
// Slots are transformed lattice_dct_block at a time: every read and write of
// the array is a run of that many consecutive slots, and a line's blocks
// follow each other.
#pragma once

#include <cstddef>
#include <memory>

#include "lattice/model.h"
#include "transforms/lattice_fft.h"

namespace bubble::detail {

// Slots that one pass over a line transforms together: runs of 256 bytes.
constexpr int lattice_dct_block = 16;

// Slots of one call between a route's stop points: 64 (runs of 1 KiB along
// each line, read one block after the other) while they hold at most 2^22
// lattice values (up to 256 x 256, some 20 ms of work), fewer above, one
// from 2048 x 2048 on.
constexpr int lattice_dct_piece(int size)
{
    const int fit = (1 << 22) / (size * size);
    return fit >= 64 ? 64 : fit >= 1 ? fit : 1;
}

// The work areas of lattice_dct for one thread and one lattice size L: the
// lattice_dct_block slots' lines (2 lanes each, L + 8 doubles a lane), the
// engine's index area and table for N = L/2 values, and cos, sin of
// pi k / N, k = 0 .. N. Throws std::bad_alloc, with nothing left allocated,
// when memory runs out.
class LatticeDctScratch {
public:
    explicit LatticeDctScratch(int size);

    // Bytes that a LatticeDctScratch of this size holds on the heap.
    static std::size_t bytes(int size);

    int size() const { return size_; }
    double* lanes() const { return lanes_.get(); }
    int* fft_index() const { return fft_index_.get(); }
    double* fft_twiddle() const { return fft_twiddle_.get(); }
    const double* cosines() const { return cosines_.get(); }  // cos, sin of pi k/N at 2k, 2k + 1

private:
    int size_;
    std::unique_ptr<double[]> lanes_;
    std::unique_ptr<int[]> fft_index_;
    std::unique_ptr<double[]> fft_twiddle_;
    std::unique_ptr<double[]> cosines_;
};

// values: a lattice array of the model's folded grid with `slots` values per
// point; the slots n in `range` are transformed, the others left alone.
// scratch: work areas for model.size, or null for areas of the call's own.
bool lattice_dct(const Model& model, Complex* values, int slots, int flag, IndexRange range,
                 LatticeDctScratch* scratch);

}  // namespace bubble::detail
