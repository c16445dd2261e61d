// Splitting independent work over threads.  Each thread takes one run of
// consecutive indices and writes only results of its own indices, so the
// results are the same for every thread count: no sum is ever split.
#pragma once

#include <thread>
#include <vector>

#include "lattice/model.h"

// Share t of count indices over threads runs, t = 0 .. threads-1: the first
// count % threads runs have one index more.
inline IndexRange share_of(int count, int threads, int t)
{
    const int base = count / threads;
    const int extra = count % threads;
    const int begin = t * base + (t < extra ? t : extra);
    return IndexRange{begin, begin + base + (t < extra ? 1 : 0)};
}

// Calls work(range, t) for the shares of count indices, on `threads` threads
// (at most count); with one thread, on the calling thread alone.
template <typename Work>
void parallel_for(int count, int threads, Work work)
{
    if (threads > count) {
        threads = count > 0 ? count : 1;
    }
    if (threads <= 1) {
        work(IndexRange{0, count}, 0);
        return;
    }
    std::vector<std::thread> pool;
    pool.reserve(static_cast<std::size_t>(threads - 1));
    for (int t = 1; t < threads; ++t) {
        pool.emplace_back(work, share_of(count, threads, t), t);
    }
    work(share_of(count, threads, 0), 0);
    for (std::thread& thread : pool) {
        thread.join();
    }
}
