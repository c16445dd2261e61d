// Progress::stop: every long computation of the library ends soon after it is
// set, throws Cancelled, and leaves nothing allocated.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <thread>

#include "tests/api/allocation_count.h"
#include "tests/api/kept_tables.h"
#include "api/bubble.h"

namespace {

using bubble::Cancelled;
using bubble::Progress;
using bubble::QSelection;
using bubble::Route;
using Clock = std::chrono::steady_clock;

// A run long enough that stopping it is seen: each takes seconds on every
// thread of this machine, and is stopped once it has done its first unit.
struct LongRun {
    const char* name;
    std::function<void(Progress*)> run;
};

bubble::Request band(int lattice, Route route, double temperature)
{
    bubble::Request request;
    request.lattice = lattice;
    request.routes = {route};
    request.q = QSelection::all;
    request.temperature = temperature;
    return request;
}

bubble::ModelRequest model(int size, Route route)
{
    bubble::ModelRequest request;
    request.model = bubble::TightBinding::square_band(1.0, -0.3, 0.0);
    request.mesh = bubble::Mesh{size, size, 1};
    request.routes = {route};
    request.q = QSelection::all;
    request.temperature = 0.001;
    return request;
}

const LongRun long_runs[] = {
    {"dlr route, 1024 x 1024", [](Progress* p) { bubble::compute(band(1024, Route::dlr, 0.001), p); }},
    {"direct route, 256 x 256", [](Progress* p) { bubble::compute(band(256, Route::direct, 0.1), p); }},
    {"fft route, 256 x 256", [](Progress* p) { bubble::compute(band(256, Route::fft, 0.01), p); }},
    {"model, dlr route, 768 x 768", [](Progress* p) { bubble::compute(model(768, Route::dlr), p); }},
    {"model, direct route, 96 x 96", [](Progress* p) { bubble::compute(model(96, Route::direct), p); }},
    {"instability search, 256 x 256",
     [](Progress* p) {
         bubble::Request request;
         request.lattice = 256;
         bubble::InstabilitySearch search;
         search.interaction = 2.0;
         bubble::leading_instability(request, search, p);
     }},
    {"gap equation, 256 x 256",
     [](Progress* p) {
         bubble::ModelRequest request = model(256, Route::dlr);
         request.model = bubble::TightBinding::square_band(-1.0);
         request.temperature = 0.02;
         request.density = 0.9;
         bubble::eliashberg(request, bubble::Vertex::kanamori(1, bubble::Kanamori::hubbard(1.5)),
                            bubble::PairingRequest(), p);
     }},
    {"a model's instability search, 256 x 256",
     [](Progress* p) {
         bubble::ModelInstabilitySearch search;
         search.critical_temperatures = true;
         bubble::leading_instability(model(256, Route::dlr), bubble::Vertex::kanamori(1, bubble::Kanamori::hubbard(2.0)),
                                     search, p);
     }},
    {"convergence study, 256 x 256",
     [](Progress* p) {
         bubble::Request request;
         request.lattice = 256;
         request.q = QSelection::all;
         bubble::convergence_study(request, {64, 128, 256}, p);
     }},
};

// How long a stop may take: a unit of work, then the release of the run's
// arrays (gigabytes: tenths of a second in the kernel).  Under the address
// sanitizer, in a debug build, both take ten times as long.
#if defined(__SANITIZE_ADDRESS__)
constexpr double stop_latency = 10.0;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr double stop_latency = 10.0;
#else
constexpr double stop_latency = 1.0;
#endif
#else
constexpr double stop_latency = 1.0;
#endif

// The run on a thread of its own, stopped once it has begun its work: it
// must throw Cancelled within stop_latency of the stop (the units are
// milliseconds; a loaded machine is given room), with every byte it
// allocated given back.
TEST(Cancellation, EveryLongRunStopsSoonAndFreesWhatItHeld)
{
    // The library's tables made once per process (the default routes, the
    // model routes' table) are made here, not counted as the runs' own.
    bubble::compute(band(8, Route::dlr, 0.1));
    bubble::compute(model(4, Route::dlr));
    // Runs that small take one thread: what the C library keeps for the
    // threads a process has started is made here too.
    warm_thread_start();
    for (const LongRun& long_run : long_runs) {
        Progress progress;
        // The bases and idle threads kept for the process, which a run may
        // add to, are given back before the count and after the run.
        release_kept_tables();
        const std::size_t before = bytes_allocated();
        std::exception_ptr thrown;
        std::atomic<bool> ended{false};
        std::thread worker([&] {
            try {
                long_run.run(&progress);
            } catch (...) {
                thrown = std::current_exception();
            }
            ended.store(true);
        });
        while (progress.done.load() == 0 && !ended.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const auto asked = Clock::now();
        progress.stop.store(true);
        worker.join();
        const double latency = std::chrono::duration<double>(Clock::now() - asked).count();

        ASSERT_TRUE(thrown) << long_run.name << " ran to its end";
        try {
            std::rethrow_exception(thrown);
        } catch (const Cancelled& cancelled) {
            EXPECT_STREQ(cancelled.what(), "cancelled");
        } catch (const std::exception& other) {
            ADD_FAILURE() << long_run.name << " threw " << other.what();
        }
        // The exception itself is the caller's until it lets it go.
        thrown = nullptr;
        EXPECT_LT(latency, stop_latency) << long_run.name;
        release_kept_tables();
        if (allocations_counted()) {
            EXPECT_EQ(bytes_allocated(), before) << long_run.name;
        }
    }
}

// A stop asked for before the call: Cancelled before any work.
TEST(Cancellation, AStopAskedForBeforehandEndsTheCallAtOnce)
{
    Progress progress;
    progress.stop.store(true);
    EXPECT_THROW(bubble::compute(band(64, Route::dlr, 0.1), &progress), Cancelled);
    EXPECT_EQ(progress.done.load(), 0);
    EXPECT_THROW(bubble::compute(model(16, Route::direct), &progress), Cancelled);
}

}  // namespace
