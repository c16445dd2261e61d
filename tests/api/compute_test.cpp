// compute() as a caller runs it: the memory it states against the memory it
// allocates, its refusal of a request that would not fit, and values that do
// not depend on the threads.
#include "api/bubble.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "api/accuracy_rules.h"
#include "routes/dlr_route.h"
#include "tests/api/allocation_count.h"
#include "tests/api/kept_tables.h"
#include "tests/support/bits.h"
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

// The request with one of its shapes changed, whose memory the estimate must
// follow: its routes, frequencies, interactions, real axis or momenta.
template <typename Field, typename Value>
Request with(Request request, Field Request::*field, Value value)
{
    request.*field = value;
    return request;
}

// Runs the request and compares what memory_needed() states with the most
// the run held at once on the heap: never less, and on one thread at most
// `bound` times as much.  The stacks of a team's threads, counted in the
// statement, are not on the heap: above one thread only the first holds.
// The bases kept for the process (dlr/basis_cache.h) are not the run's: the
// cache is emptied before the run, so that the run builds its bases as a
// first call does, and what it keeps of them at its end, `kept`, is counted
// apart.  The cache never held more than that during the run, so the run's
// own peak lies between peak - kept and peak: the statement with the kept
// bases must cover the whole peak, and on one thread be no more than `bound`
// times the least the run's own can be.
void expect_memory_followed(const char* name, const Request& request, double bound)
{
    const std::size_t needed = bubble::memory_needed(request);
    release_kept_tables();
    const std::size_t before = bytes_allocated();
    reset_peak_allocated();
    const Result result = bubble::compute(request);
    const std::size_t peak = peak_allocated() - before;
    const std::size_t kept = kept_basis_bytes();
    EXPECT_GE(needed + kept, peak) << name << ": " << needed << " bytes stated, " << kept << " kept, " << peak
                                   << " allocated";
    if (request.threads == 1) {
        EXPECT_LE(static_cast<double>(needed), bound * static_cast<double>(peak - kept))
            << name << ": " << needed << " bytes stated, " << peak << " allocated";
    }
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
        expect_memory_followed(c.name, c.request, c.bound);
    }
}

// The same over the shapes of a request that each add their own arrays:
// every RPA response (two arrays per interaction and route), several routes
// whose values are all kept to the end, many frequencies (each route's values
// and work grow with M), the real axis, momenta off the grid, a density to
// resolve.  On one thread the peak is known to within the bounds of the test
// above; with several routes the largest one's arrays and every route's
// values, which the estimate adds as if they were held at once (an upper
// bound: the routes run in turn).
TEST(MemoryNeeded, FollowsEveryShapeOfTheRequest)
{
    if (!allocations_counted()) {
        GTEST_SKIP() << "allocations are not counted under AddressSanitizer";
    }
    const std::vector<Route> three = {Route::fft, Route::direct, Route::dlr};
    const std::vector<Route> dlr_direct = {Route::dlr, Route::direct};
    const bubble::RealFrequencies axis{-2.0, 6.0, 2000, 0.05, {}};
    const std::vector<bubble::Momentum> momenta = {{0.5, 0.25}, {1.0, 1.0}, {0.1, 0.9}, {0.75, 0.0}, {0.3, 0.3}};
    struct Case {
        const char* name;
        Request request;
        double bound;
    };
    Request with_density = request_of(Route::dlr, 32, 0.1, QSelection::all, 1);
    with_density.band = bubble::Band{1.0, -0.3, 0.0, 0.0};
    with_density.density = 0.85;
    const Request dlr_16 = request_of(Route::dlr, 16, 0.1, QSelection::all, 1);
    const Request direct_32 = request_of(Route::direct, 32, 0.1, QSelection::all, 1);
    // Unstable at some points in each channel: their lists are kept too.
    const std::vector<double> four = {1.0, 2.0, -3.0, 4.0};
    // With several routes the estimate adds every route's values and the
    // largest route's own arrays as if all were held at once (the routes run
    // in turn): above the peak by as much as the smaller routes' arrays.
    const Case cases[] = {
        {"dlr, L 16, 4 interactions", with(dlr_16, &Request::interactions, four), 1.1},
        {"direct, L 32, 4 interactions, 4 threads",
         with(with(direct_32, &Request::interactions, four), &Request::threads, 4), 1.1},
        {"fft, direct, dlr, L 16", with(dlr_16, &Request::routes, three), 1.5},
        {"fft, direct, dlr, L 32, 2 interactions, 4 threads",
         with(with(request_of(Route::fft, 32, 0.1, QSelection::all, 4), &Request::routes, three),
              &Request::interactions, std::vector<double>{1.0, -1.5}),
         1.5},
        {"dlr, direct, L 16, M 400", with(with(dlr_16, &Request::routes, dlr_direct), &Request::frequencies, 400), 1.5},
        {"dlr, direct, L 32, M 400, path",
         with(with(request_of(Route::dlr, 32, 0.1, QSelection::path, 1), &Request::routes, dlr_direct),
              &Request::frequencies, 400),
         1.5},
        {"dlr, L 32, M 2000, 3 threads",
         with(request_of(Route::dlr, 32, 0.1, QSelection::all, 3), &Request::frequencies, 2000), 1.1},
        {"direct, L 32, real axis", with(direct_32, &Request::real_frequencies, axis), 1.1},
        {"direct, L 32, real axis, 2 interactions, 3 threads",
         with(with(with(direct_32, &Request::real_frequencies, axis), &Request::interactions,
                   std::vector<double>{1.0, 3.0}),
              &Request::threads, 3),
         1.1},
        {"direct, L 64, momenta, M 1000",
         with(with(request_of(Route::direct, 64, 0.1, QSelection::points, 1), &Request::momenta, momenta),
              &Request::frequencies, 1000),
         1.1},
        {"dlr, L 32, density", with_density, 1.1},
    };
    for (const Case& c : cases) {
        expect_memory_followed(c.name, c.request, c.bound);
    }
}

// caller_bytes joins the estimate saturated: a caller's figure near the
// largest size_t refuses even the smallest run, with that size stated,
// instead of wrapping around to a small sum that fits and running.
TEST(MemoryNeeded, CallerBytesSaturate)
{
    const Request request = request_of(Route::direct, 4, 0.1, QSelection::points, 1);
    const std::size_t needed = bubble::memory_needed(request);
    for (std::size_t caller : {SIZE_MAX, SIZE_MAX - needed + 1, SIZE_MAX - needed}) {
        try {
            bubble::compute(request, nullptr, caller);
            ADD_FAILURE() << caller << " caller bytes: the run ran";
        } catch (const bubble::OutOfMemory& e) {
            EXPECT_EQ(e.bytes_needed(), SIZE_MAX) << caller << " caller bytes";
        }
    }
    EXPECT_EQ(bubble::compute(request, nullptr, 1 << 20).routes.size(), 1u);
}

// Under a limit on the address space what is available is the limit less
// what the process maps already and the allocator's slack: as the process
// maps more, less is left, byte for byte (to the page).
TEST(MemoryNeeded, AvailableIsTheLimitLessWhatTheProcessMaps)
{
    if (under_address_sanitizer) {
        GTEST_SKIP() << "AddressSanitizer cannot run under a limit on the address space";
    }
    constexpr int limit_not_set = 10;
    constexpr int not_below_the_limit = 11;
    constexpr int not_less_when_mapped = 12;
    const ProcessResult child = run_in_child([] {
        constexpr std::size_t margin = std::size_t{256} << 20;
        if (!limit_address_space(margin)) {
            std::_Exit(limit_not_set);
        }
        const std::size_t before = bubble::memory_available();
        // Mapped by the allocator on its own, beyond its threshold for a heap block.
        std::vector<char> block(std::size_t{64} << 20, 1);
        // The block's address escapes, so that no compiler elides it (clang
        // may remove an allocation that nothing reads).
        asm volatile("" : : "r"(block.data()) : "memory");
        const std::size_t after = bubble::memory_available();
        std::printf("%zu %zu %zu\n", before, after, block.size());
        std::fflush(stdout);
        if (before >= margin) {
            std::_Exit(not_below_the_limit);
        }
        const std::size_t fewer = before - after;
        std::_Exit(fewer >= block.size() && fewer < block.size() + (std::size_t{1} << 20) ? 0 : not_less_when_mapped);
    });
    ASSERT_TRUE(child.exited) << "signal " << child.signal;
    EXPECT_NE(child.status, limit_not_set);
    EXPECT_EQ(child.status, 0) << "available before, after mapping, bytes mapped: " << child.out;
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

namespace {

using bubble::Channel;
using bubble::Complex;
using bubble::Unstable;

// The route's values at one point and channel, as the RPA forms them: the
// library's order of complex operations, so that a stable value must match
// to the bit.
Complex rpa_of(Complex chi0, double u, Channel channel)
{
    const Complex p = Complex(u, 0.0) * chi0;
    return chi0 / (channel == Channel::spin ? Complex(1.0, 0.0) - p : Complex(1.0, 0.0) + p);
}

// Result::unstable as it must be: for each route, U and channel (spin first)
// with any, the points whose static denominator 1 -+ U chi0(q, 0) is <= 0,
// chi0(q, 0) being chi0_static[route][point].
std::vector<Unstable> expected_unstable(const Result& result, const std::vector<std::vector<double>>& chi0_static)
{
    std::vector<Unstable> expected;
    for (std::size_t r = 0; r < result.routes.size(); ++r) {
        for (double u : result.request.interactions) {
            for (Channel channel : {Channel::spin, Channel::charge}) {
                Unstable entry{result.routes[r].route, u, channel, {}, 0, 0.0};
                for (std::size_t p = 0; p < chi0_static[r].size(); ++p) {
                    const double chi0 = chi0_static[r][p];
                    if ((channel == Channel::spin ? 1.0 - u * chi0 : 1.0 + u * chi0) <= 0.0) {
                        if (entry.points.empty()) {
                            entry.point = p;
                            entry.chi0 = chi0;
                        }
                        entry.points.push_back(p);
                    }
                }
                if (!entry.points.empty()) {
                    expected.push_back(entry);
                }
            }
        }
    }
    return expected;
}

std::string entry_text(const Unstable& u)
{
    std::string text = std::string(bubble::route_name(u.route)) + " U " + std::to_string(u.interaction) + " " +
                       bubble::channel_name(u.channel) + ":";
    for (std::size_t p : u.points) {
        text += " " + std::to_string(p);
    }
    return text;
}

// Every number of the result is finite.
void expect_finite(const Result& result, const std::string& what)
{
    auto finite = [](Complex z) { return std::isfinite(z.real()) && std::isfinite(z.imag()); };
    for (const bubble::RouteValues& route : result.routes) {
        for (const Complex& v : route.values) {
            ASSERT_TRUE(finite(v)) << what << ", " << bubble::route_name(route.route) << ": chi0 " << v;
        }
        for (const bubble::ResponseValues& r : route.responses) {
            for (std::size_t i = 0; i < r.spin.size(); ++i) {
                ASSERT_TRUE(finite(r.spin[i]) && finite(r.charge[i]))
                    << what << ", " << bubble::route_name(route.route) << ", U " << r.interaction << ": "
                    << r.spin[i] << ", " << r.charge[i];
            }
        }
    }
    for (const std::vector<double>* axis : {&result.nu, &result.w}) {
        for (double x : *axis) {
            ASSERT_TRUE(std::isfinite(x)) << what << ": frequency " << x;
        }
    }
    for (const bubble::Parameter& p : result.parameters) {
        if (const double* d = std::get_if<double>(&p.value)) {
            ASSERT_TRUE(std::isfinite(*d)) << what << ": " << p.name << " " << *d;
        }
    }
    for (const Unstable& u : result.unstable) {
        ASSERT_TRUE(std::isfinite(u.chi0)) << what << ": " << entry_text(u);
    }
}

struct ResponseCase {
    const char* what;
    std::function<void(Request&)> make;
};

}  // namespace

// Result::unstable holds one entry per route, U and channel that has a point
// whose static denominator is not positive, with exactly those points, in
// the order of the routes, the interactions and spin before charge; the
// channel's responses there are 0 at every frequency, and everywhere else
// they are chi0 / (1 -+ U chi0) of the route's own values, finite.  The
// static chi0(q, 0) is the route's m = 0, and on the real axis the direct
// route's at z = 0: the same request on the imaginary axis at m = 0.  The
// flat band t = 0 at T = 0.25 has chi0(q, 0) = 1/(4T) = 1 exactly, so U = 1
// and U = -1 sit on the poles of the two channels at every point.
TEST(Responses, UnstablePointsAreListedOncePerRouteInteractionAndChannel)
{
    const ResponseCase cases[] = {
        {"the flat band on the poles",
         [](Request& r) {
             r.band = bubble::Band{0.0, 0.0, 0.0, 0.0};
             r.temperature = 0.25;
             r.lattice = 4;
             r.q = QSelection::all;
             r.routes = {Route::dlr, Route::direct, Route::fft};
             r.frequencies = 3;
             r.interactions = {1.0, -1.0, 0.5, 0.0};
         }},
        {"the default band across the Stoner point",
         [](Request& r) {
             r.q = QSelection::all;
             r.routes = {Route::direct, Route::fft, Route::dlr};
             r.frequencies = 4;
             r.interactions = {2.5, -2.5, 1.0, 5.0, -5.0};
         }},
        {"a filled band on the path, an attractive U",
         [](Request& r) {
             r.band = bubble::Band{2.0, -0.6, 0.0, 0.0};
             r.density = 0.85;
             r.q = QSelection::path;
             r.routes = {Route::direct};
             r.interactions = {-6.0, 6.0};
         }},
        {"the real axis",
         [](Request& r) {
             r.lattice = 8;
             r.q = QSelection::all;
             r.routes = {Route::direct};
             r.real_frequencies = {-2.0, 6.0, 5, 0.05, {}};
             r.interactions = {3.0, -3.0, 0.5};
         }},
        {"momenta off the grid on the real axis",
         [](Request& r) {
             r.routes = {Route::direct};
             r.momenta = {bubble::Momentum{0.5, 0.25}, bubble::Momentum{1.0, 1.0}, bubble::Momentum{0.9, 0.95}};
             r.real_frequencies = {0.0, 1.0, 2, 0.1, {}};
             r.interactions = {2.5};
         }},
    };
    for (const ResponseCase& c : cases) {
        Request request;
        request.threads = 2;
        c.make(request);
        const Result result = bubble::compute(request);
        const std::size_t frequencies = result.nu.empty() ? result.w.size() : result.nu.size();
        std::vector<std::vector<double>> chi0_static;
        if (result.w.empty()) {
            for (const bubble::RouteValues& route : result.routes) {
                chi0_static.emplace_back();
                for (std::size_t i = 0; i < route.values.size(); i += frequencies) {
                    chi0_static.back().push_back(route.values[i].real());
                }
            }
        } else {
            Request imaginary = request;
            imaginary.real_frequencies = bubble::RealFrequencies();
            imaginary.frequencies = 1;
            imaginary.interactions.clear();
            const Result at_zero = bubble::compute(imaginary);
            chi0_static.emplace_back();
            for (const Complex& v : at_zero.routes.at(0).values) {
                chi0_static.back().push_back(v.real());
            }
        }
        const std::vector<Unstable> expected = expected_unstable(result, chi0_static);
        ASSERT_EQ(result.unstable.size(), expected.size()) << c.what;
        for (std::size_t e = 0; e < expected.size(); ++e) {
            const Unstable& u = result.unstable[e];
            EXPECT_EQ(entry_text(u), entry_text(expected[e])) << c.what;
            EXPECT_EQ(u.point, u.points.front()) << c.what;
            EXPECT_TRUE(same_bits(u.chi0, expected[e].chi0)) << c.what << ": " << entry_text(u);
        }
        EXPECT_FALSE(expected.empty()) << c.what << ": no unstable point to test";

        expect_finite(result, c.what);
        for (const bubble::RouteValues& route : result.routes) {
            ASSERT_EQ(route.responses.size(), request.interactions.size()) << c.what;
            for (const bubble::ResponseValues& r : route.responses) {
                for (Channel channel : {Channel::spin, Channel::charge}) {
                    std::vector<bool> unstable(route.values.size() / frequencies, false);
                    for (const Unstable& u : result.unstable) {
                        if (u.route == route.route && u.interaction == r.interaction && u.channel == channel) {
                            for (std::size_t p : u.points) {
                                unstable[p] = true;
                            }
                        }
                    }
                    const std::vector<Complex>& values = channel == Channel::spin ? r.spin : r.charge;
                    ASSERT_EQ(values.size(), route.values.size());
                    for (std::size_t i = 0; i < values.size(); ++i) {
                        const Complex expected_value = unstable[i / frequencies]
                                                           ? Complex(0.0, 0.0)
                                                           : rpa_of(route.values[i], r.interaction, channel);
                        ASSERT_TRUE(same_bits(values[i], expected_value))
                            << c.what << ", " << bubble::route_name(route.route) << ", U " << r.interaction << ", "
                            << bubble::channel_name(channel) << ", value " << i << ": " << values[i] << " instead of "
                            << expected_value;
                    }
                }
            }
        }
    }
}

namespace {

struct ExtremeCase {
    const char* what;
    const char* refused;  // the parameter InvalidArgument names, or null for a run
    std::function<void(Request&)> make;
};

}  // namespace

// Requests at the edges of what the library accepts, and just beyond: each is
// refused naming its field, or runs to a result whose every number is
// finite (an unstable response is the documented 0, which the test above
// checks), never an infinity or a NaN.  The table holds the band at the
// largest scale it accepts and beyond, the temperatures at their limits on
// each route, real axes at the largest frequencies and the smallest
// broadening (whose resonant terms w = de are (f - f')/(i broadening)),
// interactions of both signs at and past the poles and at the largest
// doubles (U chi0 beyond the doubles), and the most frequencies.
TEST(Compute, ExtremeRequestsAreRefusedOrComputeFiniteNumbers)
{
    const auto real_axis = [](double w0, double w1, int count, double broadening) {
        return [=](Request& r) {
            r.routes = {Route::direct};
            r.lattice = 8;
            r.q = QSelection::all;
            r.real_frequencies = {w0, w1, count, broadening, {}};
            r.interactions = {2.0, -2.0, 1e10, -1e10, 1e308, -1e308};
        };
    };
    const ExtremeCase cases[] = {
        {"t = 1e308", "t", [](Request& r) { r.band.t = 1e308; }},
        {"t = 4e307 and mu = 1e308", "t", [](Request& r) { r.band = bubble::Band{4e307, 0.0, 0.0, 1e308}; }},
        {"t1 = -3e299", "t1", [](Request& r) { r.band.t1 = -3e299; }},
        {"the band's bound at 9.6e299, direct route", nullptr,
         [](Request& r) {
             r.routes = {Route::direct};
             r.band = bubble::Band{1e299, -1e299, 4e298, 0.0};
             r.frequencies = 3;
         }},
        {"the band's bound at 9.6e299 at T = 1e-10 with a density", nullptr,
         [](Request& r) {
             r.routes = {Route::direct};
             r.band = bubble::Band{2.4e299, 0.0, 0.0, 0.0};
             r.density = 0.7;
             r.temperature = 1e-10;
             r.frequencies = 3;
             r.interactions = {1e-300, -1e300};
         }},
        {"a band of 1e-300 at T = 1e10, every route", nullptr,
         [](Request& r) {
             r.routes = {Route::fft, Route::direct, Route::dlr};
             r.band.t = 1e-300;
             r.temperature = 1e10;
             r.interactions = {1e300};
         }},
        {"T = 1e-10, exact routes, at the Stoner point's U", nullptr,
         [](Request& r) {
             r.temperature = 1e-10;
             r.lattice = 8;
             r.q = QSelection::all;
             r.interactions = {1.0, -1.0, 1e308, -1e308};
         }},
        {"T = 1e10, the fft route, every frequency", nullptr,
         [](Request& r) {
             r.routes = {Route::fft};
             r.temperature = 1e10;
             r.lattice = 4;
             r.frequencies = 17;
             r.interactions = {1e300, -1e300};
         }},
        {"T = 1e10, the direct route, the most frequencies", nullptr,
         [](Request& r) {
             r.routes = {Route::direct};
             r.temperature = 1e10;
             r.lattice = 4;
             r.frequencies = bubble::max_frequencies;
         }},
        {"the fft route at beta max|eps| = 1e12, unconverged", nullptr,
         [](Request& r) {
             r.routes = {Route::fft};
             r.nf = 16;
             r.accept_unconverged_nf = true;
             r.lattice = 8;
             r.band.t = 2.5e11;
             r.temperature = 1.0;
             r.interactions = {1e-60, -1e-60};
         }},
        {"the fft route at beta max|eps| = 4e60, unconverged", "temperature",
         [](Request& r) {
             r.routes = {Route::fft};
             r.nf = 16;
             r.accept_unconverged_nf = true;
             r.band.t = 1e60;
             r.temperature = 1.0;
         }},
        {"the fft route without its tail at a band of 1e299, unconverged", nullptr,
         [](Request& r) {
             r.routes = {Route::fft};
             r.nf = 16;
             r.accept_unconverged_nf = true;
             r.tail_correction = bubble::TailCorrection::off;
             r.lattice = 8;
             r.band.t = 2.4e299;
             r.interactions = {1e308};
         }},
        {"real frequencies from -1e308 to 1e308", "real_frequencies", real_axis(-1e308, 1e308, 3, 0.1)},
        {"real frequencies from -1e300 to 1e300", nullptr, real_axis(-1e300, 1e300, 3, 0.1)},
        {"a broadening of 5e-324", "broadening", real_axis(-20.0, 20.0, 41, 5e-324)},
        {"a broadening of 1e-310", "broadening", real_axis(-20.0, 20.0, 41, 1e-310)},
        {"a broadening of 1e-300 through the resonances", nullptr, real_axis(-20.0, 20.0, 41, 1e-300)},
        {"a broadening of 1e300", nullptr, real_axis(-20.0, 20.0, 41, 1e300)},
        {"a broadening of 1e-300 on 2048 x 2048 sites", nullptr,
         [](Request& r) {
             r.routes = {Route::direct};
             r.lattice = 2048;
             r.real_frequencies = {4.0, 8.0, 2, 1e-300, {}};
             r.interactions = {1e300, -1e300};
         }},
        {"an interaction of 1e308 on the flat band", nullptr,
         [](Request& r) {
             r.band = bubble::Band{0.0, 0.0, 0.0, 0.0};
             r.temperature = 1e-10;
             r.lattice = 4;
             r.interactions = {1e308, -1e308, 5e-324};
         }},
        {"an infinite interaction", "interactions",
         [](Request& r) { r.interactions = {1.0, std::numeric_limits<double>::infinity()}; }},
    };
    for (const ExtremeCase& c : cases) {
        Request request;
        request.threads = 4;
        c.make(request);
        try {
            const Result result = bubble::compute(request);
            EXPECT_EQ(c.refused, nullptr) << c.what << ": computed";
            expect_finite(result, c.what);
        } catch (const bubble::InvalidArgument& e) {
            EXPECT_NE(c.refused, nullptr) << c.what << ": " << e.what();
            if (c.refused != nullptr) {
                EXPECT_EQ(e.parameter(), c.refused) << c.what << ": " << e.what();
            }
        }
    }
}

namespace {

// The passes of the dlr route in one compute(): each pass starts the stage
// "dlr route" with its done count at 0, which only grows while the pass
// runs, so a watcher that sees the count fall has seen a new pass.  A pass
// the watcher misses altogether is not counted: the count never exceeds the
// passes run.
struct DlrPasses {
    int passes = 0;
    bool refused = false;
    Result result;
};

DlrPasses run_counting_dlr_passes(const Request& request)
{
    bubble::Progress progress;
    std::atomic<bool> stop{false};
    DlrPasses run;
    std::thread watcher([&] {
        long last = -1;
        while (!stop.load()) {
            const long done = progress.done.load();
            if (std::strcmp(progress.label.load(), "dlr route") == 0) {
                run.passes += last < 0 || done < last ? 1 : 0;
                last = done;
            }
        }
    });
    try {
        run.result = bubble::compute(request, &progress);
    } catch (const bubble::InvalidArgument& e) {
        run.refused = true;
        EXPECT_EQ(e.parameter(), "accuracy") << e.what();
    }
    stop.store(true);
    watcher.join();
    return run;
}

Request dlr_request(double temperature, double mu, int lattice, double accuracy)
{
    Request request;
    request.routes = {Route::dlr};
    request.temperature = temperature;
    request.band.mu = mu;
    request.lattice = lattice;
    request.accuracy = accuracy;
    request.frequencies = 2;
    return request;
}

// The first basis and at most max_tightenings tighter ones.
constexpr int max_dlr_passes = 1 + bubble::detail::max_tightenings;

}  // namespace

// The dlr route builds its first basis at a quarter of the accuracy and
// rebuilds it only when its check asks, a few times at most.  The nesting
// band at T = 0.1 on the 16 x 16 lattice holds the default accuracy at once:
// one pass, its rank that of the basis at accuracy/4 for its cut-off.  At
// T = 1e-4 with mu = 0.3 the first check fails an accuracy of 1e-10 and a
// tighter basis holds it; at T = 1e-8 on the 8 x 8 lattice no basis holds
// 1e-8, and the request is refused after the last pass allowed (measured:
// 6 passes if the limit is lifted).
TEST(Compute, TheDlrRouteRebuildsItsBasisOnlyAsItsCheckAsks)
{
    const Request moderate = dlr_request(0.1, 0.0, 16, bubble::default_accuracy);
    const DlrPasses once = run_counting_dlr_passes(moderate);
    ASSERT_FALSE(once.refused);
    EXPECT_EQ(once.result.dlr_rank,
              bubble::detail::dlr_representation_at(once.result.dlr_cutoff, bubble::default_accuracy / 4).rank());
    EXPECT_LE(once.passes, 1);
    EXPECT_LE(once.result.routes.front().error_bound, bubble::default_accuracy);

    const Request tightened = dlr_request(1e-4, 0.3, 8, 1e-10);
    const DlrPasses again = run_counting_dlr_passes(tightened);
    ASSERT_FALSE(again.refused);
    EXPECT_GT(again.result.dlr_rank, bubble::detail::dlr_representation_at(again.result.dlr_cutoff, 1e-10 / 4).rank());
    EXPECT_LE(again.result.routes.front().error_bound, 1e-10);
    EXPECT_LE(again.passes, max_dlr_passes);

    // A second or two of basis construction at beta W = 1.6e9, twenty times
    // that under AddressSanitizer.
    if (!under_address_sanitizer) {
        const DlrPasses refused = run_counting_dlr_passes(dlr_request(1e-8, 0.3, 8, 1e-8));
        EXPECT_TRUE(refused.refused);
        EXPECT_GE(refused.passes, 1);
        EXPECT_LE(refused.passes, max_dlr_passes);
    }
}
