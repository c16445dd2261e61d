// compute() as a caller runs it: the memory it states against the memory it
// allocates, its refusal of a request that would not fit, and values that do
// not depend on the threads.
#include "api/bubble.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "tests/api/allocation_count.h"
#include "tests/support/memory.h"
#include "tests/support/process.h"

namespace {

using bubble::QSelection;
using bubble::Request;
using bubble::Result;
using bubble::Route;

Request request_of(Route route, int lattice, double temperature, QSelection q, int threads)
{
    Request request;
    request.routes = {route};
    request.lattice = lattice;
    request.temperature = temperature;
    request.q = q;
    request.threads = threads;
    return request;
}

}  // namespace

// memory_needed() against the most that compute() holds at once, counted at
// the sizes requested from the allocator (the result included): never below
// it, since the refusal of a request relies on it, and on one thread (where
// the peak does not depend on how the threads' work areas overlap in time)
// not far above it.  Measured on one thread where the estimate holds: the
// FFT route 1.010 of the peak and the direct route 1.008, bounded by 1.1; the
// dlr route's, whose representation is built first so that its rank is
// known, within 1.01 of it, bounded by 1.05.
TEST(MemoryNeeded, IsTheMostThatComputeHoldsAtOnce)
{
    if (!allocations_counted()) {
        GTEST_SKIP() << "allocations are not counted under AddressSanitizer";
    }
    struct Case {
        const char* name;
        Request request;
        double bound;
    };
    const Case cases[] = {
        {"fft, L 16, T 0.1", request_of(Route::fft, 16, 0.1, QSelection::all, 1), 1.1},
        {"fft, L 64, T 0.1, 8 threads", request_of(Route::fft, 64, 0.1, QSelection::all, 8), 1.1},
        {"direct, L 16, 8 threads", request_of(Route::direct, 16, 0.1, QSelection::all, 8), 1.1},
        {"direct, L 64", request_of(Route::direct, 64, 0.1, QSelection::all, 1), 1.1},
        {"direct, L 128, path", request_of(Route::direct, 128, 0.1, QSelection::path, 1), 1.1},
        {"direct, L 128, path, 8 threads", request_of(Route::direct, 128, 0.1, QSelection::path, 8), 1.1},
        {"dlr, L 16, T 0.01", request_of(Route::dlr, 16, 0.01, QSelection::all, 1), 1.05},
        {"dlr, L 16, T 0.1, 8 threads", request_of(Route::dlr, 16, 0.1, QSelection::points, 8), 1.5},
        {"dlr, L 64, T 0.1", request_of(Route::dlr, 64, 0.1, QSelection::all, 1), 1.05},
        {"dlr, L 64, T 0.01, 8 threads", request_of(Route::dlr, 64, 0.01, QSelection::all, 8), 1.5},
    };
    for (const Case& c : cases) {
        const std::size_t needed = bubble::memory_needed(c.request);
        const std::size_t before = bytes_allocated();
        reset_peak_allocated();
        const Result result = bubble::compute(c.request);
        const std::size_t peak = peak_allocated() - before;
        EXPECT_GE(needed, peak) << c.name << ": " << needed << " bytes stated, " << peak << " allocated";
        if (c.request.threads == 1) {
            EXPECT_LE(static_cast<double>(needed), c.bound * static_cast<double>(peak))
                << c.name << ": " << needed << " bytes stated, " << peak << " allocated";
        }
    }
}

namespace {

// Exit statuses of the child that runs a request under a low limit.
constexpr int refused_as_out_of_memory = 0;
constexpr int limit_not_set = 10;
constexpr int ran_out_as_bad_alloc = 11;
constexpr int computed = 12;
constexpr int other_exception = 13;

}  // namespace

// Under a limit on the address space 64 MiB above what the process holds,
// memory_available() is that limit and a request that needs more is refused
// with OutOfMemory, naming what memory_needed() says, before it allocates
// any of its arrays: not the OutOfMemory of memory that ran out during the
// run ("memory ran out ..."), and the refused call allocates less than a
// sixteenth of what it would need, less than its smallest route array.  The requests run
// at L = 4096 and L = 2048, where even a table of the lattice's energies
// (L^2 doubles, 128 MiB) or the list of the grid's points is a large
// allocation.
TEST(Compute, RefusesARequestThatWouldNotFitBeforeAllocating)
{
    if (under_address_sanitizer) {
        GTEST_SKIP() << "AddressSanitizer cannot run under a limit on the address space";
    }
    struct Case {
        const char* name;
        Request request;
    };
    Case cases[] = {
        {"fft, L 1024, T 0.01", request_of(Route::fft, 1024, 0.01, QSelection::points, 4)},
        {"fft, L 4096", request_of(Route::fft, 4096, 0.1, QSelection::points, 4)},
        {"direct, every point of L 4096", request_of(Route::direct, 4096, 0.1, QSelection::all, 4)},
        {"dlr and direct, every point of L 2048", request_of(Route::dlr, 2048, 0.1, QSelection::all, 4)},
    };
    cases[3].request.routes.clear();
    constexpr std::size_t margin = std::size_t{64} << 20;
    for (const Case& c : cases) {
        const std::size_t needed = bubble::memory_needed(c.request);
        ASSERT_GT(needed, 4 * margin) << c.name;
        const ProcessResult child = run_in_child([&] {
            if (!limit_address_space(margin)) {
                std::_Exit(limit_not_set);
            }
            const std::size_t before = bytes_allocated();
            reset_peak_allocated();
            int status = other_exception;
            std::size_t stated = 0;
            int ran_out = 0;
            try {
                bubble::compute(c.request);
                status = computed;
            } catch (const bubble::OutOfMemory& e) {
                status = refused_as_out_of_memory;
                stated = e.bytes_needed();
                ran_out = std::strstr(e.what(), "ran out") != nullptr ? 1 : 0;
            } catch (const std::bad_alloc&) {
                status = ran_out_as_bad_alloc;
            } catch (...) {
            }
            std::printf("%zu %zu %d %d\n", stated, peak_allocated() - before, allocations_counted() ? 1 : 0, ran_out);
            std::fflush(stdout);
            std::_Exit(status);
        });
        ASSERT_TRUE(child.exited) << c.name << ": signal " << child.signal;
        ASSERT_NE(child.status, limit_not_set) << c.name;
        EXPECT_EQ(child.status, refused_as_out_of_memory)
            << c.name << ": " << (child.status == ran_out_as_bad_alloc ? "std::bad_alloc" : "no OutOfMemory");
        std::size_t stated = 0;
        std::size_t allocated = 0;
        int counted = 0;
        int ran_out = 0;
        ASSERT_EQ(std::sscanf(child.out.c_str(), "%zu %zu %d %d", &stated, &allocated, &counted, &ran_out), 4)
            << child.out;
        if (child.status == refused_as_out_of_memory) {
            EXPECT_EQ(stated, needed) << c.name;
            EXPECT_EQ(ran_out, 0) << c.name << ": ran out during the run instead of being refused before it";
            if (counted != 0) {
                EXPECT_LT(allocated, needed / 16) << c.name << ": " << allocated << " bytes allocated";
            }
        }
    }
}

namespace {

bool same_bytes(const std::vector<bubble::Complex>& a, const std::vector<bubble::Complex>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(bubble::Complex)) == 0;
}

}  // namespace

// Every route, with the RPA responses, at every point of the grid: the same
// bytes on 1, 3 and 8 threads.
TEST(Compute, ValuesAreByteIdenticalOnAnyThreads)
{
    Request request;
    request.routes = {Route::fft, Route::direct, Route::dlr};
    request.band = bubble::Band{2.0, -0.6, 0.1, 0.0};
    request.density = 0.9;
    request.lattice = 16;
    request.q = QSelection::all;
    request.interactions = {1.5, -2.0};
    request.threads = 1;
    const Result reference = bubble::compute(request);
    ASSERT_EQ(reference.routes.size(), 3u);
    for (int threads : {3, 8}) {
        request.threads = threads;
        const Result result = bubble::compute(request);
        ASSERT_EQ(result.routes.size(), reference.routes.size());
        for (std::size_t r = 0; r < result.routes.size(); ++r) {
            const char* name = bubble::route_name(result.routes[r].route);
            EXPECT_TRUE(same_bytes(result.routes[r].values, reference.routes[r].values))
                << name << ", " << threads << " threads";
            ASSERT_EQ(result.routes[r].responses.size(), 2u);
            for (std::size_t u = 0; u < 2; ++u) {
                EXPECT_TRUE(same_bytes(result.routes[r].responses[u].spin, reference.routes[r].responses[u].spin))
                    << name << ", " << threads << " threads";
                EXPECT_TRUE(same_bytes(result.routes[r].responses[u].charge, reference.routes[r].responses[u].charge))
                    << name << ", " << threads << " threads";
            }
        }
    }
}

// The result's typed fields are the run's parameters as it ran: the chemical
// potential found from the density (the density kept as asked), the defaults
// resolved, and the dlr route's basis; the same numbers as the parameter
// list the command writes.
TEST(Compute, ResultCarriesTheResolvedParametersAsFields)
{
    Request request = request_of(Route::dlr, 16, 0.05, QSelection::points, 2);
    request.band.t = 1.0;
    request.band.t1 = -0.3;
    request.density = 0.85;
    const Result result = bubble::compute(request);
    auto parameter = [&](const char* name) {
        for (const bubble::Parameter& p : result.parameters) {
            if (p.name == name) {
                return p.value;
            }
        }
        ADD_FAILURE() << name << " is not a parameter";
        return bubble::Parameter().value;
    };
    ASSERT_TRUE(result.density.has_value());
    EXPECT_EQ(*result.density, 0.85);
    EXPECT_FALSE(result.request.density.has_value());
    EXPECT_EQ(std::get<double>(parameter("mu")), result.request.band.mu);
    EXPECT_NE(result.request.band.mu, 0.0);
    EXPECT_EQ(std::get<double>(parameter("beta")), result.beta);
    EXPECT_EQ(std::get<long long>(parameter("dlr_rank")), result.dlr_rank);
    EXPECT_EQ(std::get<double>(parameter("dlr_cutoff")), result.dlr_cutoff);
    EXPECT_EQ(result.request.frequencies, bubble::default_frequency_count);
    ASSERT_EQ(result.request.routes.size(), 1u);
    EXPECT_EQ(result.request.routes[0], Route::dlr);
    EXPECT_EQ(*result.request.accuracy, bubble::default_accuracy);
}
