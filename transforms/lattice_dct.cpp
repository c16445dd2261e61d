#include "transforms/lattice_dct.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

#include "fft/fft.h"
#include "transforms/scratch.h"

namespace bubble::detail {

namespace {

// Doubles from one lane's line to the next: L and one cache line more, so
// that the lanes of a block fall into different cache sets (L doubles
// apart, 2 KiB or a multiple from L = 256 on, the 32 lanes would share at
// most two sets of a 4 KiB-way L1 cache).
int lane_stride(int size)
{
    return size + 8;
}

constexpr std::size_t cache_line = 64;

int lanes_length(int size)
{
    return 2 * lattice_dct_block * lane_stride(size);
}

int twiddle_length(int size)
{
    return size / 4 > 2 ? size / 4 : 2;
}

int cosines_length(int size)
{
    return 2 * (size / 2 + 1);
}

// cos(pi k/N) and sin(pi k/N), k = 0 .. N: each from the octant where its
// argument is at most pi/4, so that 0, 1 and -1 come out exact and the
// mirrored entries equal.
void fill_cosines(int half, double* cosines)
{
    for (int k = 0; k <= half; ++k) {
        const int r = 2 * k <= half ? k : half - k;
        double c = 0.0;
        double s = 0.0;
        if (4 * r <= half) {
            c = std::cos(pi * r / half);
            s = std::sin(pi * r / half);
        } else {
            c = std::sin(pi * (half - 2 * r) / (2 * half));
            s = std::cos(pi * (half - 2 * r) / (2 * half));
        }
        cosines[2 * k] = 2 * k <= half ? c : -c;
        cosines[2 * k + 1] = s;
    }
}

// `lanes` doubles of each of the N + 1 points of a line, from `first` on,
// the points `stride` values apart.
struct Line {
    Complex* first = nullptr;
    std::size_t stride = 0;
    int lanes = 0;
};

// Asks for the runs of points begin .. end - 1 of `line` ahead of their
// reads, into the second-level cache (locality 2): the runs of a whole line,
// 33 KiB at L = 256, would push the lanes out of the first.
void prefetch_runs(const Line& line, int begin, int end)
{
    const std::size_t run_bytes = static_cast<std::size_t>(line.lanes) * sizeof(double);
    for (int a = begin; a < end; ++a) {
        const char* run = reinterpret_cast<const char*>(line.first + static_cast<std::size_t>(a) * line.stride);
        for (std::size_t byte = 0; byte < run_bytes; byte += cache_line) {
            __builtin_prefetch(run + byte, 0, 2);
        }
        __builtin_prefetch(run + run_bytes - 1, 0, 2);
    }
}

// The cosine transform of one axis, times 2 scale, on the lanes of `line`,
// each double its own real array. Lane l, lane_stride doubles from lane
// l - 1, holds the even continuation w[a] = w[L - a] = v[a] of its double,
// the engine's input z (see the header). Outputs k and N - k come from the
// same pair Z[k], Z[N - k] (indices modulo N): with
// A = Re Z[k] + Re Z[N-k], B = Im Z[k] + Im Z[N-k], C = Re Z[k] - Re Z[N-k],
// and cos, sin of pi (N - k)/N being -cos, sin of pi k/N,
//   C(v)[k] = (A + cos B + sin C)/2,   C(v)[N - k] = (A - cos B - sin C)/2.
// The runs of `next`, the line after this one (first null for none), are
// asked for while the engine runs: a line's runs lie a row or a point of
// the array apart, where the hardware finds no stream to follow, and its
// reads would otherwise wait for the memory. A lane of zeros (the imaginary
// parts of real arrays) has the transform zero: it skips the engine and
// the recombination, and its outputs are written as +0.
void transform_line(const Line& line, const Line& next, double scale, const LatticeDctScratch& scratch)
{
    const int size = scratch.size();
    const int half = size / 2;
    const int lanes = line.lanes;
    const std::size_t lane_step = static_cast<std::size_t>(lane_stride(size));
    double* w = scratch.lanes();
    // The bits of every double of a lane but the sign, or-ed together: zero
    // for a lane of zeros of either sign.
    std::uint64_t nonzero[2 * lattice_dct_block] = {};
    for (int a = 0; a <= half; ++a) {
        const double* parts = reinterpret_cast<const double*>(line.first + static_cast<std::size_t>(a) * line.stride);
        const int mirror = a == 0 ? 0 : size - a;
        for (int l = 0; l < lanes; ++l) {
            double* lane = w + static_cast<std::size_t>(l) * lane_step;
            lane[a] = parts[l];
            lane[mirror] = parts[l];
            std::uint64_t bits = 0;
            std::memcpy(&bits, parts + l, sizeof bits);
            nonzero[l] |= bits << 1;
        }
    }
    for (int l = 0; l < lanes; ++l) {
        if (nonzero[l] != 0) {
            fft1d(size, positive_exponent, w + static_cast<std::size_t>(l) * lane_step, scratch.fft_index(),
                  scratch.fft_twiddle());
        }
        if (next.first != nullptr) {
            prefetch_runs(next, l * (half + 1) / lanes, (l + 1) * (half + 1) / lanes);
        }
    }
    const double* cosines = scratch.cosines();
    for (int k = 0; 2 * k <= half; ++k) {
        const int at = 2 * k;
        const int back = k == 0 ? 0 : 2 * (half - k);
        const double c = scale * cosines[2 * k];
        const double s = scale * cosines[2 * k + 1];
        double* parts = reinterpret_cast<double*>(line.first + static_cast<std::size_t>(k) * line.stride);
        double* mirror_parts = reinterpret_cast<double*>(line.first + static_cast<std::size_t>(half - k) * line.stride);
        for (int l = 0; l < lanes; ++l) {
            if (nonzero[l] == 0) {
                parts[l] = 0.0;
                mirror_parts[l] = 0.0;
                continue;
            }
            const double* z = w + static_cast<std::size_t>(l) * lane_step;
            const double re_sum = z[at] + z[back];
            const double im_sum = z[at + 1] + z[back + 1];
            const double re_difference = z[at] - z[back];
            parts[l] = scale * re_sum + c * im_sum + s * re_difference;
            mirror_parts[l] = scale * re_sum - c * im_sum - s * re_difference;
        }
    }
}

}  // namespace

LatticeDctScratch::LatticeDctScratch(int size)
    : size_(size),
      lanes_(new double[static_cast<std::size_t>(lanes_length(size))]),
      fft_index_(new int[static_cast<std::size_t>(fft_index_length(size / 2))]),
      fft_twiddle_(new double[static_cast<std::size_t>(twiddle_length(size))]),
      cosines_(new double[static_cast<std::size_t>(cosines_length(size))])
{
    // The engine builds its table at the first transform.
    fft_index_[0] = 0;
    fill_cosines(size / 2, cosines_.get());
}

std::size_t LatticeDctScratch::bytes(int size)
{
    const std::size_t doubles = static_cast<std::size_t>(lanes_length(size)) +
                                static_cast<std::size_t>(twiddle_length(size)) +
                                static_cast<std::size_t>(cosines_length(size));
    return doubles * sizeof(double) + static_cast<std::size_t>(fft_index_length(size / 2)) * sizeof(int);
}

bool lattice_dct(const Model& model, Complex* values, int slots, int flag, IndexRange range,
                 LatticeDctScratch* scratch)
{
    if ((flag != to_real_space && flag != to_momentum_space) || (scratch != nullptr && scratch->size() != model.size)) {
        return false;
    }
    std::optional<LatticeDctScratch> own;
    if (scratch == nullptr) {
        own.emplace(model.size);
        scratch = &*own;
    }
    // The 1/2 of the recombination, and 1/L per axis to real space: powers
    // of two, so each scaling is exact.
    const double scale = flag == to_real_space ? 0.5 / model.size : 0.5;
    // Call c of the range's transforms: the lines along y (x fixed, points
    // one point of the array apart) for every x, then those along x (y
    // fixed, a row apart) for every y; each line's blocks of slots one after
    // the other, so that consecutive calls read neighbouring runs.
    const int blocks = (range.end - range.begin + lattice_dct_block - 1) / lattice_dct_block;
    const int calls = 2 * model.folded * blocks;
    const auto line_of = [&](int c) {
        Line line;
        if (c >= calls) {
            return line;
        }
        const int axis_line = (c / blocks) % model.folded;
        const int first = range.begin + (c % blocks) * lattice_dct_block;
        const int count = range.end - first < lattice_dct_block ? range.end - first : lattice_dct_block;
        const bool along_y = c < calls / 2;
        const std::size_t start =
            along_y ? folded_offset(model, axis_line, 0, slots) : folded_offset(model, 0, axis_line, slots);
        line.first = values + start + first;
        line.stride = along_y ? static_cast<std::size_t>(slots) : static_cast<std::size_t>(model.folded) * slots;
        line.lanes = 2 * count;
        return line;
    };
    for (int c = 0; c < calls; ++c) {
        transform_line(line_of(c), line_of(c + 1), scale, *scratch);
    }
    return true;
}

}  // namespace bubble::detail
