// Build parameters of one deliverable.  The build defines BUBBLE_TEMPERATURE
// and BUBBLE_NF per parameter set (see cmake/BubbleProgram.cmake); everything
// else here follows from them.
#pragma once

#if !defined(BUBBLE_TEMPERATURE) || !defined(BUBBLE_NF)
#error "BUBBLE_TEMPERATURE and BUBBLE_NF must be defined by the build"
#endif

constexpr double temperature = BUBBLE_TEMPERATURE;

constexpr int NF = BUBBLE_NF;   // non-negative fermionic frequencies kept, n = 0 .. NF-1
constexpr int NT = 2 * NF;      // imaginary-time slices on [0, beta)
constexpr int NB = NF + 1;      // non-negative bosonic frequencies kept, m = 0 .. NF
constexpr int NPRINT = 17;      // bosonic frequencies printed per report block

static_assert(NF >= 1 && (NF & (NF - 1)) == 0,
              "NF must be a power of two: the Matsubara transforms run FFTs of 4 NF points");
static_assert(NB >= NPRINT, "the report prints NPRINT bosonic frequencies");

// Scratch of the one-dimensional FFT adapters, fixed per deliverable: room for
// a transform of up to fft_capacity doubles.
#if !defined(BUBBLE_FFT_CAPACITY)
#error "BUBBLE_FFT_CAPACITY must be defined by the build"
#endif
constexpr int fft_capacity = BUBBLE_FFT_CAPACITY;

constexpr int floor_log2(int n) { return n <= 1 ? 0 : 1 + floor_log2(n / 2); }

constexpr int fft_data_capacity = fft_capacity + 1;                                // doubles
constexpr int fft_index_capacity = 2 + (1 << (floor_log2(fft_capacity) / 2));    // ints
constexpr int fft_twiddle_capacity = fft_capacity + fft_capacity / 4;            // doubles

static_assert(fft_capacity >= 8 * NF, "the adapter scratch must hold the 4 NF-point transform");
