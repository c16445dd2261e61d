// The offset table that the one-dimensional bit reversals (twiddles.cpp) and
// the row and column reversals of the two-dimensional transform (fft2d.cpp)
// share. Buffers and tables as in fft.h.
#pragma once

namespace bubble::detail {

// Offset table of the bit reversals, in table = fft_index + 2: starting from
// table[0] = 0, l = n, m = 1, while limit m < l it halves l and appends the m
// entries so far with l added, doubling m. Returns the final m and leaves the
// final l in l; then table[j] = l rev(j) over log2(m) digits. The
// one-dimensional reversals use limit 4 (in doubles) or 8 (conjugating), the
// row reversal limit 2 (in rows).
int bit_reverse_offsets(int n, int limit, int* table, int& l);

}  // namespace bubble::detail
