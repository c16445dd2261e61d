// Splitting independent work over threads.  Each share is one run of
// consecutive indices and writes only results of its own indices, so the
// results are the same for every thread count: no sum is ever split.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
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
// thread being the first.  The workers come from the pool below, which keeps
// them between runs; a run counts them as its own all the same, since it
// starts them when the pool has no idle crew of the size (at the first run,
// or beside a concurrent caller).  Idle crews' stacks are mapped already
// when a run begins, so what a limit leaves available is measured without
// them.
inline std::size_t team_stack_bytes(int threads)
{
    return threads > 1 ? static_cast<std::size_t>(threads - 1) * thread_stack_bytes() : 0;
}

// The threads worth giving a route of `work` operations in `stages` stages,
// at most `threads`: one per work_per_share of every stage, one for anything
// smaller.  An operation is a term of a route's inner loops, about 2 ns on
// one thread (measured at M 17, L 16 to 256: the fft route's 1.5 L^2 NT
// log2(L^2 NT) in 1.9 to 3.0 ns each, the dlr route's P r (r + M) + (2 r +
// min(r, M)) L^2 log2(L^2) in 1.6 to 2.2 ns, the direct route's 2 L^2 M a
// point in 1.6 to 2.8 ns).  Waking the workers for a stage and waiting for
// the last of them cost 110 us at 2 threads, 330 us at 4 and 2 ms at 15 on
// a machine whose other work kept every core busy (a few us when idle), so
// a share of a stage is to be 2^19 operations, 1 ms, or more.  The dlr
// route at L 64, M 17 (7.5e6 operations in 9 stages) then runs on one
// thread: measured there, 2 to 15 threads were no faster than one on a
// quiet machine and slower on a busy one.  The count of threads changes no
// result.
constexpr double work_per_share = 524288.0;

inline int threads_for_work(double work, int stages, int threads)
{
    const double worth = work / (work_per_share * (stages > 1 ? stages : 1));
    if (!(worth >= 2.0) || threads <= 1) {
        return 1;
    }
    return worth < static_cast<double>(threads) ? static_cast<int>(worth) : threads;
}

// The worker threads of a team, kept by the pool below between teams: t =
// 1 .. started() each serve share t of a stage, waiting on a condition
// variable between stages.  A thread that the system cannot start (a limit
// on processes, no memory for its stack) is left out: started() is then
// below the number asked for.
class TeamCrew {
public:
    explicit TeamCrew(int workers) : asked_(workers > 0 ? workers : 0)
    {
        workers_.reserve(static_cast<std::size_t>(asked_));
        for (int t = 1; t <= asked_; ++t) {
            try {
                workers_.emplace_back([this, t] { serve(t); });
            } catch (const std::system_error&) {
                break;
            } catch (const std::bad_alloc&) {
                break;
            }
        }
    }

    ~TeamCrew()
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

    TeamCrew(const TeamCrew&) = delete;
    TeamCrew& operator=(const TeamCrew&) = delete;

    int asked() const { return asked_; }
    int started() const { return static_cast<int>(workers_.size()); }

    // Has workers 1 .. engaged call call(context, t), engaged = shares - 1
    // (at most started()); finish() waits for them.
    void begin(void (*call)(void*, int), void* context, int shares)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            call_ = call;
            context_ = context;
            shares_ = shares;
            pending_ = shares - 1;
            ++generation_;
        }
        start_.notify_all();
    }

    void finish()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        finished_.wait(lock, [this] { return pending_ == 0; });
        call_ = nullptr;
        context_ = nullptr;
    }

private:
    // The job is called in place through a plain pointer, nothing copied: a
    // worker that allocates nothing of its own leaves the allocator nothing
    // to set up for it (glibc's malloc maps an arena of 64 MiB of address
    // space for each thread that allocates).
    void serve(int t)
    {
        long seen = 0;
        while (true) {
            void (*call)(void*, int) = nullptr;
            void* context = nullptr;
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
                call = call_;
                context = context_;
            }
            call(context, t);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                --pending_;
            }
            finished_.notify_one();
        }
    }

    int asked_;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable start_;
    std::condition_variable finished_;
    void (*call_)(void*, int) = nullptr;
    void* context_ = nullptr;
    int shares_ = 0;
    int pending_ = 0;
    long generation_ = 0;
    bool stopping_ = false;
};

// The process's idle crews.  A team takes the smallest idle crew of at least
// the workers it needs, or starts a crew of exactly that many, and gives it
// back when it ends: each crew serves one team at a time, so several callers
// run side by side on crews of their own, and the threads start once per
// process rather than once per route.  At most pool_idle_crews are kept; a
// crew that could not start all its threads is not kept (the limit that
// stopped it may have lifted by the next team).  The pool is made on first
// use and never destroyed (a thread still running at exit may use it).  A
// forked child has none of the parent's threads: it forgets the crews that it
// inherited (their threads are not there to join) and starts its own.
constexpr int pool_idle_crews = 8;

class TeamPool {
public:
    static TeamPool& instance()
    {
        static TeamPool* pool = [] {
            TeamPool* made = new TeamPool;
            pthread_atfork([] { instance_locked().lock(); }, [] { instance_locked().unlock(); },
                           [] { instance().forget_after_fork(); });
            return made;
        }();
        return *pool;
    }

    // A crew of at least `workers` workers; none (null) when not even its
    // bookkeeping can be allocated.
    std::unique_ptr<TeamCrew> take(int workers)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            std::size_t best = idle_.size();
            for (std::size_t i = 0; i < idle_.size(); ++i) {
                if (idle_[i]->asked() >= workers && (best == idle_.size() || idle_[i]->asked() < idle_[best]->asked())) {
                    best = i;
                }
            }
            if (best != idle_.size()) {
                std::unique_ptr<TeamCrew> crew = std::move(idle_[best]);
                idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(best));
                return crew;
            }
            ++crews_started_;
        }
        try {
            return std::make_unique<TeamCrew>(workers);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }

    void give_back(std::unique_ptr<TeamCrew> crew)
    {
        if (!crew || crew->started() < crew->asked()) {
            return;
        }
        std::unique_ptr<TeamCrew> dropped;
        std::lock_guard<std::mutex> lock(mutex_);
        if (idle_.size() < static_cast<std::size_t>(pool_idle_crews)) {
            try {
                idle_.push_back(std::move(crew));
                return;
            } catch (const std::bad_alloc&) {
            }
        }
        // Joined once the lock is let go (declared before it, destroyed after).
        dropped = std::move(crew);
    }

    // Ends every idle crew's threads: for tests that count what the process
    // holds, and for a caller that wants the threads gone.
    void release_idle()
    {
        std::vector<std::unique_ptr<TeamCrew>> ended;
        std::lock_guard<std::mutex> lock(mutex_);
        ended.swap(idle_);
    }

    // Threads idle in the pool, and the crews started since the process
    // began: what the tests of reuse look at.
    int idle_threads()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        int threads = 0;
        for (const std::unique_ptr<TeamCrew>& crew : idle_) {
            threads += crew->started();
        }
        return threads;
    }

    long crews_started()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return crews_started_;
    }

private:
    TeamPool() = default;

    static std::mutex& instance_locked() { return instance().mutex_; }

    // In the child after fork, the lock held by the forking thread (taken
    // in the prepare handler): the inherited crews are kept reachable but
    // never touched.
    void forget_after_fork()
    {
        for (std::unique_ptr<TeamCrew>& crew : idle_) {
            forsaken_.push_back(crew.release());
        }
        idle_.clear();
        mutex_.unlock();
    }

    std::mutex mutex_;
    std::vector<std::unique_ptr<TeamCrew>> idle_;
    std::vector<TeamCrew*> forsaken_;
    long crews_started_ = 0;
};

// A team of threads that runs one stage of a route after another, on a crew
// of the pool's (above) for as long as the team lives.  A stage run(count,
// work) calls work(range, t) for the shares t of count indices split size()
// ways (at most count), share t on worker t, share 0 on the calling thread.
// The shares of workers that the system could not start run on the calling
// thread, after the caller's own: the same shares with the same t, so the
// results do not change.  An exception in any share is rethrown by run(),
// the first by share, once every share has ended.
class ThreadTeam {
public:
    explicit ThreadTeam(int threads) : size_(threads > 1 ? threads : 1)
    {
        if (size_ > 1) {
            crew_ = TeamPool::instance().take(size_ - 1);
        }
    }

    ~ThreadTeam() { TeamPool::instance().give_back(std::move(crew_)); }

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
        using RunShare = decltype(run_share);
        const int crew_threads = crew_ ? crew_->started() : 0;
        const int started = (crew_threads + 1 < shares ? crew_threads + 1 : shares);
        if (started > 1) {
            crew_->begin([](void* context, int t) { (*static_cast<RunShare*>(context))(t); }, &run_share, started);
        }
        run_share(0);
        for (int t = started; t < shares; ++t) {
            run_share(t);
        }
        if (started > 1) {
            crew_->finish();
        }
        for (const std::exception_ptr& error : errors) {
            if (error) {
                std::rethrow_exception(error);
            }
        }
    }

private:
    int size_;
    std::unique_ptr<TeamCrew> crew_;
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
