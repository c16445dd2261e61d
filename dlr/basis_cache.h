// The bases of the process, kept for the next call: a basis depends on its
// cut-off and tolerance alone (dlr/dlr.h), to the bit, and building one
// costs far more than the runs that use it at small lattices (10 ms at a
// cut-off of 1e4, 75 ms at 1e9), so every representation the library makes
// takes its basis and its factorised kernel from here.
//
// The key is the pair (lambda, eps) as the bits of the two doubles: two keys
// are the same exactly when both doubles are.  The last dlr_cache_capacity
// keys used are kept, the least recently used given up first.  Safe to call
// from several threads at once; a basis is built outside the cache's lock,
// so builds for different keys run side by side.
#pragma once

#include <cstddef>
#include <memory>

#include "dlr/dlr.h"

namespace bubble::detail {

struct DlrBasisFit {
    DlrBasis basis;
    DlrFit fit;
};

constexpr int dlr_cache_capacity = 16;

// The basis and fit for (lambda, eps), built and kept on the first call,
// as dlr_basis(lambda, eps) and dlr_fit of it; throws what they throw (and
// keeps nothing then).  The entry stays valid for as long as the pointer is
// held, evicted or not.
std::shared_ptr<const DlrBasisFit> cached_dlr_basis(double lambda, double eps);

// The heap bytes that one kept entry of the given rank holds at most, its
// bookkeeping included: what a call that misses leaves to the process.
std::size_t dlr_cache_entry_bytes(int rank);

// The bytes of every entry kept now, each as dlr_cache_entry_bytes states.
// They are the process's, as its other tables made once: a run's memory
// estimate does not count them, and a run that misses adds one entry (and
// one for each tolerance it tightens to), at most dlr_cache_capacity in all.
std::size_t dlr_cache_bytes();

// The bases built by cached_dlr_basis since the process began, misses only.
long dlr_cache_builds();

// Gives up every kept entry (those still held elsewhere live on with their
// holders): for tests that count what a run leaves allocated.
void clear_dlr_basis_cache();

}  // namespace bubble::detail
