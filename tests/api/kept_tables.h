// What the library keeps for the process from one call to the next: the dlr
// bases (dlr/basis_cache.h) and the pool's idle threads (routes/parallel.h).
// Both are the process's, not a run's: the tests that count what a run
// allocates start them empty and count what the run adds to them apart.
#pragma once

#include <cstddef>
#include <thread>

#include "dlr/basis_cache.h"
#include "routes/parallel.h"

// Gives back the kept bases and ends the idle threads.
inline void release_kept_tables()
{
    bubble::detail::clear_dlr_basis_cache();
    bubble::detail::TeamPool::instance().release_idle();
}

// The bytes that the kept bases hold at most.
inline std::size_t kept_basis_bytes()
{
    return bubble::detail::dlr_cache_bytes();
}

// Starts and ends a team of as many threads as the runs take, once: the C
// library keeps a little for the most threads a process has had alive at
// once (measured: 864 bytes from the first, 288 more up to 15), which is
// then there before a count begins.
inline void warm_thread_start()
{
    const int threads = static_cast<int>(std::thread::hardware_concurrency());
    bubble::detail::ThreadTeam team(threads);
    team.run(threads, [](bubble::detail::IndexRange, int) {});
}
