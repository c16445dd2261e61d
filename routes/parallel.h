// Splitting independent work over threads.  Each share is one run of
// consecutive indices and writes only results of its own indices, so the
// results are the same for every thread count: no sum is ever split.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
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

// Bytes that a worker of a team holds on the heap beside what its shares
// allocate: the thread's start-up state.  The stage's job is the calling
// thread's, which every worker calls in place.
constexpr std::size_t thread_job_bytes = 256;

// Bytes of address space that a worker maps for as long as its team lives:
// its stack, of the size a thread gets when it asks for none (std::thread
// asks for none; glibc gives the soft limit on the stack as the process
// started, 8 MiB as a rule, or 2 MiB when that limit is unlimited), and the
// stack's guard page.  The stack is mostly never touched, but a limit on the
// address space counts all of it.
inline std::size_t thread_stack_bytes()
{
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        return std::size_t{8} << 20;
    }
    std::size_t stack = 0;
    std::size_t guard = 0;
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_getguardsize(&attributes, &guard);
    pthread_attr_destroy(&attributes);
    return stack + guard;
}

// The stacks of a team of `threads` threads: one per worker, the calling
// thread being the first.
inline std::size_t team_stack_bytes(int threads)
{
    return threads > 1 ? static_cast<std::size_t>(threads - 1) * thread_stack_bytes() : 0;
}

// A team of threads that runs one stage of a route after another: its
// threads start once, wait between stages, and end with the team.  A stage
// run(count, work) calls work(range, t) for the shares t of count indices
// split size() ways (at most count), share t on thread t, share 0 on the
// calling thread.  A thread that the system cannot start (a limit on
// processes, no memory for its stack) leaves its shares to the calling
// thread, after the caller's own: the same shares with the same t, so the
// results do not change.  An exception in any share is rethrown by run(),
// the first by share, once every share has ended.
class ThreadTeam {
public:
    explicit ThreadTeam(int threads) : size_(threads > 1 ? threads : 1)
    {
        workers_.reserve(static_cast<std::size_t>(size_ - 1));
        for (int t = 1; t < size_; ++t) {
            try {
                workers_.emplace_back([this, t] { serve(t); });
            } catch (const std::system_error&) {
                break;
            } catch (const std::bad_alloc&) {
                break;
            }
        }
    }

    ~ThreadTeam()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        start_.notify_all();
        for (std::thread& worker : workers_) {
            worker.join();
        }
    }

    ThreadTeam(const ThreadTeam&) = delete;
    ThreadTeam& operator=(const ThreadTeam&) = delete;

    int size() const { return size_; }

    template <typename Work>
    void run(int count, Work work)
    {
        const int shares = size_ < count ? size_ : (count > 0 ? count : 1);
        if (shares == 1) {
            work(IndexRange{0, count}, 0);
            return;
        }
        std::vector<std::exception_ptr> errors(static_cast<std::size_t>(shares));
        auto run_share = [&](int t) {
            try {
                work(share_of(count, shares, t), t);
            } catch (...) {
                errors[static_cast<std::size_t>(t)] = std::current_exception();
            }
        };
        const int started = static_cast<int>(workers_.size()) + 1;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            job_ = run_share;
            shares_ = shares;
            pending_ = (started < shares ? started : shares) - 1;
            ++generation_;
        }
        start_.notify_all();
        run_share(0);
        for (int t = started; t < shares; ++t) {
            run_share(t);
        }
        {
            std::unique_lock<std::mutex> lock(mutex_);
            finished_.wait(lock, [this] { return pending_ == 0; });
            job_ = nullptr;
        }
        for (const std::exception_ptr& error : errors) {
            if (error) {
                std::rethrow_exception(error);
            }
        }
    }

private:
    // The job is called in place, not copied: run() keeps it until every
    // share has ended, and a worker that allocates nothing of its own leaves
    // the allocator nothing to set up for it (glibc's malloc maps an arena
    // of 64 MiB of address space for each thread that allocates).
    void serve(int t)
    {
        long seen = 0;
        while (true) {
            const std::function<void(int)>* job = nullptr;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                start_.wait(lock, [&] { return stopping_ || generation_ != seen; });
                if (stopping_) {
                    return;
                }
                seen = generation_;
                if (t >= shares_) {
                    continue;
                }
                job = &job_;
            }
            (*job)(t);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                --pending_;
            }
            finished_.notify_one();
        }
    }

    int size_;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable start_;
    std::condition_variable finished_;
    std::function<void(int)> job_;
    int shares_ = 0;
    int pending_ = 0;
    long generation_ = 0;
    bool stopping_ = false;
};

// One stage on a team of its own: work(range, t) for the shares of count
// indices on `threads` threads (at most count), as ThreadTeam::run.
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
    ThreadTeam team(threads);
    team.run(count, work);
}

}  // namespace bubble::detail
