// Helpers of the FFT engine tests: inputs, work areas, shapes, a long-double DFT.
#pragma once

#include <vector>

#include "tests/support/bits.h"
#include "tests/support/norms.h"

// Work areas as a caller provides them: fft_index[0] = 0 (no table held),
// the rest filled with junk the engine must not rely on, and generous room.
struct WorkAreas {
    std::vector<int> fft_index;
    std::vector<double> fft_twiddle;
    explicit WorkAreas(int longest = 4096);
};

// Row-major array of n1 rows of n2 doubles with its row pointer table, the
// rows kept apart by a gap so that no pass can treat them as one block.
struct RowArray {
    int n1;
    int n2;
    std::vector<double> data;
    std::vector<double*> rows;
    RowArray(int n1_rows, int n2_doubles);
    double& at(int row, int j) { return rows[row][j]; }
    std::vector<double> values() const;  // the n1 * n2 doubles, row by row
    void assign(const std::vector<double>& values);
};

// n doubles uniform in [-1, 1), reproducible from seed.
std::vector<double> random_doubles(int n, unsigned seed);

// Interleaved input with x[j] = x[(N - j) mod N] (an even sequence, as the
// lattice arrays are), which makes exact zeros appear inside the butterflies.
std::vector<double> even_doubles(int n, unsigned seed);

// n1 rows of n2 doubles with x[j1][j2] = x[(n1 - j1) mod n1][j2] = x[j1][(N2 - j2) mod N2],
// the even continuation of the lattice arrays along both axes.
std::vector<double> even_doubles_2d(int n1, int n2, unsigned seed);

// X[k] = sum_j x[j] exp(s 2 pi i j k / N) in long double, interleaved.
std::vector<long double> dft_long_double(const std::vector<double>& x, int sign);

// The two-dimensional sum over n1 rows of n2 doubles stored row by row.
std::vector<long double> dft2d_long_double(const std::vector<double>& x, int n1, int n2, int sign);

int log2_int(int n);

// A two-dimensional transform of n1 rows of n2 doubles.
struct Shape {
    int n1;  // rows
    int n2;  // doubles per row
};

// The caller's 16 x 32 and shapes that stress one axis or the other: a single
// row, a single column, radix-2 ends on either axis.
extern const std::vector<Shape> fft2d_shapes;
