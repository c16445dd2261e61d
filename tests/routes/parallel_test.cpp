// parallel_for: the shares it hands out, the exceptions of its shares, and
// threads that the system cannot start.
#include "routes/parallel.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/memory.h"
#include "tests/support/process.h"

namespace {

using namespace bubble::detail;

struct Call {
    IndexRange range;
    int t;
    std::thread::id thread;
};

std::vector<Call> calls_of(int count, int threads)
{
    std::mutex mutex;
    std::vector<Call> calls;
    parallel_for(count, threads, [&](IndexRange range, int t) {
        const std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(Call{range, t, std::this_thread::get_id()});
    });
    return calls;
}

// The calls ordered by their share index t, which must be 0 .. shares-1, each
// once; empty when they are not.
std::vector<Call> by_share(const std::vector<Call>& calls)
{
    std::vector<Call> ordered(calls.size());
    std::vector<bool> seen(calls.size(), false);
    for (const Call& call : calls) {
        if (call.t < 0 || call.t >= static_cast<int>(calls.size()) || seen[static_cast<std::size_t>(call.t)]) {
            return {};
        }
        seen[static_cast<std::size_t>(call.t)] = true;
        ordered[static_cast<std::size_t>(call.t)] = call;
    }
    return ordered;
}

// The shares split count indices `threads` ways, at most count ways (one share
// when there are no indices): consecutive runs in the order of t that cover
// every index once, the first count % shares of them one index longer.
::testing::AssertionResult are_the_shares(const std::vector<Call>& calls, int count, int threads)
{
    const int shares = count == 0 ? 1 : (threads < count ? (threads > 1 ? threads : 1) : count);
    if (static_cast<int>(calls.size()) != shares) {
        return ::testing::AssertionFailure() << calls.size() << " calls instead of " << shares;
    }
    const std::vector<Call> ordered = by_share(calls);
    if (ordered.empty()) {
        return ::testing::AssertionFailure() << "the share indices are not 0 .. " << shares - 1;
    }
    int next = 0;
    for (int t = 0; t < shares; ++t) {
        const IndexRange range = ordered[static_cast<std::size_t>(t)].range;
        const int length = count / shares + (t < count % shares ? 1 : 0);
        if (range.begin != next || range.end - range.begin != length) {
            return ::testing::AssertionFailure() << "share " << t << " is " << range.begin << " .. " << range.end
                                                 << " instead of " << next << " .. " << next + length;
        }
        next = range.end;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST(ParallelFor, SplitsTheIndicesIntoConsecutiveShares)
{
    for (int count : {0, 1, 5, 17, 81, 100}) {
        for (int threads : {1, 2, 3, 8, 200}) {
            EXPECT_TRUE(are_the_shares(calls_of(count, threads), count, threads))
                << count << " indices on " << threads << " threads";
        }
    }
}

// One share runs on the calling thread itself; several run at once, each on
// a thread of its own.
TEST(ParallelFor, OneShareRunsOnTheCallingThreadAndSeveralOnThreadsOfTheirOwn)
{
    const std::vector<Call> one = calls_of(10, 1);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].thread, std::this_thread::get_id());

    const std::vector<Call> several = calls_of(10, 4);
    ASSERT_EQ(several.size(), 4u);
    for (std::size_t i = 0; i < several.size(); ++i) {
        for (std::size_t j = i + 1; j < several.size(); ++j) {
            EXPECT_NE(several[i].thread, several[j].thread) << "shares " << several[i].t << " and " << several[j].t;
        }
    }
}

// An exception in a share reaches the caller, the first by share index, and
// only after every share has ended: the others run to their end, so that
// nothing is left writing into the caller's arrays.
TEST(ParallelFor, TheFirstExceptionBySharesReachesTheCallerOnceEveryShareEnded)
{
    for (int threads : {1, 8}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        std::atomic<int> finished{0};
        std::string caught;
        try {
            parallel_for(8, threads, [&](IndexRange range, int t) {
                if (threads > 1 && t == 1) {
                    // The share that throws first in time is not the first by index.
                    throw std::runtime_error("share 1 of 8");
                }
                if (threads > 1 && t == 5) {
                    throw std::runtime_error("share 5 of 8");
                }
                if (threads > 1 && t == 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    finished.fetch_add(1);
                    throw std::runtime_error("share 0 of 8, after a pause");
                }
                if (threads == 1) {
                    throw std::runtime_error("the one share of " + std::to_string(range.end - range.begin));
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                finished.fetch_add(1);
            });
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
        if (threads == 1) {
            EXPECT_EQ(caught, "the one share of 8");
        } else {
            EXPECT_EQ(caught, "share 0 of 8, after a pause");
            EXPECT_EQ(finished.load(), 6) << "shares still running when the exception reached the caller";
        }
    }
}

// Running out of memory in a share reaches the caller as std::bad_alloc.
TEST(ParallelFor, BadAllocInAShareReachesTheCallerAsBadAlloc)
{
    bool refused = false;
    try {
        parallel_for(6, 3, [](IndexRange, int t) {
            if (t == 2) {
                throw std::bad_alloc();
            }
        });
    } catch (const std::bad_alloc&) {
        refused = true;
    }
    EXPECT_TRUE(refused);
}

// Under a limit on the address space that leaves no room for a thread's stack,
// no thread can start: every share still runs, once, with its own index and
// run, on the calling thread after its own share.  The stacks of threads that
// have ended are kept for new threads, so the child asks for stacks larger
// than any kept one.
TEST(ParallelFor, SharesOfThreadsThatCannotStartRunOnTheCallingThread)
{
    if (under_address_sanitizer) {
        GTEST_SKIP() << "AddressSanitizer cannot run under a limit on the address space";
    }
    constexpr int limit_not_set = 10;
    constexpr int wrong_shares = 11;
    constexpr int threads_started = 12;
    constexpr int exception_reached_caller = 13;
    const ProcessResult result = run_in_child([] {
        constexpr int count = 20;
        constexpr int threads = 6;
        std::vector<Call> calls;
        calls.reserve(threads);
        const std::thread::id caller = std::this_thread::get_id();
        pthread_attr_t attributes;
        if (pthread_attr_init(&attributes) != 0 || pthread_attr_setstacksize(&attributes, std::size_t{256} << 20) != 0 ||
            pthread_setattr_default_np(&attributes) != 0 || !limit_address_space(1u << 20)) {
            std::_Exit(limit_not_set);
        }
        try {
            parallel_for(count, threads, [&](IndexRange range, int t) {
                calls.push_back(Call{range, t, std::this_thread::get_id()});
            });
        } catch (...) {
            std::_Exit(exception_reached_caller);
        }
        for (const Call& call : calls) {
            if (call.thread != caller) {
                std::_Exit(threads_started);
            }
        }
        // On the calling thread alone the calls come in the order of t.
        for (std::size_t t = 0; t < calls.size(); ++t) {
            if (calls[t].t != static_cast<int>(t)) {
                std::_Exit(wrong_shares);
            }
        }
        std::_Exit(are_the_shares(calls, count, threads) ? 0 : wrong_shares);
    });
    ASSERT_TRUE(result.exited) << "signal " << result.signal << "\n" << result.err;
    EXPECT_NE(result.status, limit_not_set) << "the limit could not be set";
    EXPECT_NE(result.status, threads_started) << "a thread started under the limit: the test tests nothing";
    EXPECT_NE(result.status, exception_reached_caller) << "a thread that could not start ended the call";
    EXPECT_EQ(result.status, 0) << result.err;
}
