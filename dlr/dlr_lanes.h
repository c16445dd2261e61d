// Four doubles side by side, for the loops of the basis and the fit that run
// the same scalar operations on four independent sums at once: lane i does
// exactly what the scalar code does for its own sum, so the results are the
// very bits of the scalar code.  On the baseline processor a pair of SSE2
// registers, with AVX2 one register; the routines that use them are compiled
// for both (BUBBLE_DLR_CLONES) and the loader picks the one the processor
// runs.  AVX2 brings no fused multiply-add, and the build forbids
// contraction in any case.
#pragma once

#include <cstring>

namespace bubble::detail {

typedef double Lanes __attribute__((vector_size(32)));

}  // namespace bubble::detail

#if defined(__x86_64__) && defined(__ELF__) && !defined(__AVX2__)
#define BUBBLE_DLR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define BUBBLE_DLR_CLONES
#endif

// Unaligned loads and stores of four doubles, written in place so that a
// vector is never passed between functions (whose ABI would differ between
// the clones).
#define BUBBLE_DLR_LOAD(v, p) std::memcpy(&(v), (p), sizeof(Lanes))
#define BUBBLE_DLR_STORE(p, v) std::memcpy((p), &(v), sizeof(Lanes))
