// Build parameters of one program.  The build defines BUBBLE_TEMPERATURE and
// BUBBLE_NF per parameter set (see cmake/BubbleProgram.cmake, which refuses
// sets outside the accepted range); everything else here follows from them.
#pragma once

#if !defined(BUBBLE_TEMPERATURE) || !defined(BUBBLE_NF)
#error "BUBBLE_TEMPERATURE and BUBBLE_NF must be defined by the build"
#endif

namespace bubble::program {

constexpr double temperature = BUBBLE_TEMPERATURE;

constexpr int NF = BUBBLE_NF;   // non-negative fermionic frequencies kept, n = 0 .. NF-1
constexpr int NT = 2 * NF;      // imaginary-time slices on [0, beta)
constexpr int NB = NF + 1;      // non-negative bosonic frequencies kept, m = 0 .. NF
constexpr int NPRINT = 17;      // bosonic frequencies printed per report block

static_assert(NF >= 1 && (NF & (NF - 1)) == 0,
              "NF must be a power of two: the Matsubara transforms run FFTs of 4 NF points");
static_assert(NB >= NPRINT, "the report prints NPRINT bosonic frequencies");

}  // namespace bubble::program
