// The bytes this test program has asked the C library's allocator for and not
// given back, and the most it has held at once: the program replaces malloc
// and its relatives (glibc's documented way to replace the allocator), so
// that operator new and the library's own malloc calls alike are counted at
// the sizes requested.  Not under AddressSanitizer, whose allocator must stay
// in place.
#pragma once

#include <cstddef>

// Whether the counts below are kept in this build.
bool allocations_counted();

// Bytes allocated and not yet freed.
std::size_t bytes_allocated();

// The largest bytes_allocated() since the last call to reset_peak_allocated().
std::size_t peak_allocated();
void reset_peak_allocated();
