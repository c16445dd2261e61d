// Splitting independent work over threads.  Each share is one run of
// consecutive indices and writes only results of its own indices, so the
// results are the same for every thread count: no sum is ever split.
#pragma once

#include <exception>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "lattice/model.h"

namespace bubble::detail {

// Share t of count indices over `shares` runs, t = 0 .. shares-1: the first
// count % shares runs have one index more.
inline IndexRange share_of(int count, int shares, int t)
{
    const int base = count / shares;
    const int extra = count % shares;
    const int begin = t * base + (t < extra ? t : extra);
    return IndexRange{begin, begin + base + (t < extra ? 1 : 0)};
}

// Calls work(range, t) for the shares t of count indices split `threads` ways
// (at most count ways), each share on a thread of its own; with one share, on
// the calling thread alone.  A thread that the system cannot start (a limit on
// processes, no memory for its stack) leaves its share to the calling thread,
// after the calling thread's own: the same shares with the same t, so the
// results do not change.  An exception in any share is rethrown here, the
// first by share, once every thread has ended.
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
    std::vector<std::exception_ptr> errors(static_cast<std::size_t>(threads));
    auto run_share = [&](int t) {
        try {
            work(share_of(count, threads, t), t);
        } catch (...) {
            errors[static_cast<std::size_t>(t)] = std::current_exception();
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(static_cast<std::size_t>(threads - 1));
    int started = 1;
    for (; started < threads; ++started) {
        try {
            pool.emplace_back(run_share, started);
        } catch (const std::system_error&) {
            break;
        } catch (const std::bad_alloc&) {
            break;
        }
    }
    run_share(0);
    for (int t = started; t < threads; ++t) {
        run_share(t);
    }
    for (std::thread& thread : pool) {
        thread.join();
    }
    for (const std::exception_ptr& error : errors) {
        if (error) {
            std::rethrow_exception(error);
        }
    }
}

}  // namespace bubble::detail
