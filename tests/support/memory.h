// What a process has allocated and may still allocate, for the tests of
// requests that run out of memory: the allocator's bytes in use, and a limit
// on the address space a little above what the process holds.
#pragma once

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <new>

// Bytes that the C library's allocator has handed out and not had back, from
// its arenas and from separate mappings alike.  Small chunks freed into the
// allocator's per-thread cache still count as in use.
inline std::size_t bytes_in_use()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Runs a request that must be refused with std::bad_alloc twice, and returns
// the bytes it left allocated the second time; `refused` says whether both
// runs threw.  The first run fills the per-thread cache with the small chunks
// the request takes and gives back, so that the second finds them there and
// returns them there: only what it keeps shows.
template <typename Request>
long long bytes_kept_by_refused(Request request, bool& refused)
{
    refused = true;
    for (int run = 0; run < 2; ++run) {
        const std::size_t before = bytes_in_use();
        bool threw = false;
        try {
            request();
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        refused = refused && threw;
        if (run == 1) {
            return static_cast<long long>(bytes_in_use()) - static_cast<long long>(before);
        }
    }
    return 0;
}

// The size of the calling process's address space, or 0 when it cannot be read.
inline std::size_t address_space_in_use()
{
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) {
        return 0;
    }
    unsigned long pages = 0;
    const int read = std::fscanf(statm, "%lu", &pages);
    std::fclose(statm);
    return read == 1 ? static_cast<std::size_t>(pages) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) : 0;
}

// Limits the calling process's address space to what it holds now plus
// margin bytes; false when the limit could not be set.  Meant for a child
// process (run_in_child): the limit cannot be raised again.
inline bool limit_address_space(std::size_t margin)
{
    const std::size_t in_use = address_space_in_use();
    if (in_use == 0) {
        return false;
    }
    const rlimit limit{in_use + margin, in_use + margin};
    return setrlimit(RLIMIT_AS, &limit) == 0;
}
