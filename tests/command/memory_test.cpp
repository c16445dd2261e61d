// The command under a limit on its address space: a run is refused before it
// starts, with the memory it states, or it completes; never does it start and
// then run out.  What it states is all it maps beyond what the process maps
// at the check (its program, libraries and heap): its arrays, the writer's
// buffers, the stacks of its threads.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <string>
#include <vector>

#include "tests/command/bubble_run.h"
#include "tests/command/estimate.h"
#include "tests/command/watched_run.h"

namespace {

constexpr int status_failure = 1;

ProcessResult run_limited(const std::vector<std::string>& args, rlim_t limit)
{
    WatchedSetup setup;
    setup.limits = {{RLIMIT_AS, limit}};
    return run_watched(args, setup);
}

// What the process maps when it checks its run, with the allocator's slack
// that the check adds: found from the run's own refusals.  Just below the
// least limit at which the run completes, the check refuses it, saying
// what it finds available, the limit less that; below that again the
// process may not even start.  Zero, with a failure added, when the run
// fails there otherwise.
rlim_t mapped_at_check(const std::vector<std::string>& args, std::size_t estimate)
{
    // Below the estimate the check refuses whatever the process maps; the
    // program, its libraries and its first heap take a few MiB.
    rlim_t refused = estimate;
    rlim_t completes = estimate + (rlim_t{32} << 20);
    if (run_limited(args, completes).status != 0) {
        ADD_FAILURE() << command_line(args) << ": does not complete under " << completes << " bytes";
        return 0;
    }
    // To 32 KiB: less than a tenth of the smallest estimate.
    while (completes - refused > (rlim_t{32} << 10)) {
        const rlim_t middle = refused + (completes - refused) / 2;
        (run_limited(args, middle).status == 0 ? completes : refused) = middle;
    }
    const ProcessResult result = run_limited(args, refused);
    const Refusal refusal = refusal_of(result.err);
    if (!(result.exited && result.status == status_failure && refusal.available > 0.0)) {
        ADD_FAILURE() << command_line(args) << ": under " << refused << " bytes, just below where it completes, "
                      << "it was not refused: status " << result.status << ", signal " << result.signal << ": "
                      << result.err;
        return 0;
    }
    return refused - static_cast<rlim_t>(refusal.available);
}

}  // namespace

// For requests of every shape — the defaults (every hardware thread), JSON,
// three routes on a few threads, every point with four interactions on one,
// M = 400 on two routes, the real axis — under a limit of what the process
// maps at the check and 1.1, 2 and 4 times the estimate, the run completes
// and writes what it writes without a limit; under half the estimate it is
// refused before it starts, in one line that states what it needs.
TEST(CommandMemory, ARunThatPassesTheCheckCompletes)
{
    if (under_address_sanitizer) {
        GTEST_SKIP() << "AddressSanitizer cannot run under a limit on the address space";
    }
    const std::vector<std::vector<std::string>> shapes = {
        {},
        {"--format", "json"},
        {"--q", "all", "--route", "fft,direct,dlr", "--threads", "4"},
        {"--q", "all", "--interaction", "0.25,0.5,1,1.5", "--format", "json", "--threads", "1"},
        {"--q", "all", "--route", "dlr,direct", "--frequencies", "400", "--threads", "3"},
        {"--q", "all", "--route", "dlr,direct", "--frequencies", "400", "--threads", "1", "--format", "json"},
        {"--q", "all", "--route", "direct", "--real-frequencies", "0:4:500", "--broadening", "0.1", "--format", "csv"},
    };
    for (const std::vector<std::string>& shape : shapes) {
        const std::vector<std::string> args = with(shape, {"--quiet"});
        const std::string expected = output_of(args);
        const std::size_t estimate = estimate_of(args);
        const rlim_t mapped = mapped_at_check(args, estimate);
        if (mapped == 0) {
            continue;
        }
        for (double factor : {1.1, 2.0, 4.0}) {
            const rlim_t limit = mapped + static_cast<rlim_t>(factor * static_cast<double>(estimate));
            const ProcessResult result = run_limited(args, limit);
            EXPECT_TRUE(result.exited && result.status == 0)
                << command_line(args) << " under " << factor << " times its estimate of " << estimate
                << " bytes: status " << result.status << ", signal " << result.signal << ": " << result.err;
            EXPECT_TRUE(result.out == expected) << command_line(args) << " under " << factor
                                                << " times its estimate: not the output of a run without a limit";
        }
        const ProcessResult refused = run_limited(args, mapped + estimate / 2);
        EXPECT_TRUE(refused.exited) << command_line(args) << ": signal " << refused.signal;
        EXPECT_EQ(refused.status, status_failure) << command_line(args) << ": " << refused.err;
        EXPECT_TRUE(is_one_line(refused.err)) << command_line(args) << ": " << refused.err;
        EXPECT_TRUE(starts_with(refused.err, "bubble: the run needs ")) << refused.err;
        EXPECT_LE(read_double(needed_figure(refused.err)), read_double(gibibytes(estimate))) << refused.err;
        EXPECT_EQ(refused.out, "") << command_line(args);
    }
}

// A JSON run with --output under a limit of 1 to 4 times its estimate, the
// process's own mappings not added: either refused in one line or complete,
// never ended by a signal (the writer holds no document whose destruction
// could abort); the file is replaced by a complete run and otherwise left as
// it was, with no new file beside it.
TEST(CommandMemory, AJsonRunUnderALimitIsRefusedOrCompletes)
{
    if (under_address_sanitizer) {
        GTEST_SKIP() << "AddressSanitizer cannot run under a limit on the address space";
    }
    const std::vector<std::string> args = {"--q", "all", "--lattice", "32", "--frequencies", "200",
                                           "--route", "dlr,direct", "--format", "json", "--quiet"};
    const std::string expected = output_of(args);
    const std::size_t estimate = estimate_of(args);
    const std::string old_text = "the file as it was\n";
    int completed = 0;
    for (double factor : {1.0, 1.25, 1.5, 2.0, 3.0, 4.0}) {
        const TemporaryDirectory directory;
        const std::string existing = directory / "values.json";
        write_file(existing, old_text);
        const ProcessResult result =
            run_limited(with(args, {"--output", existing}), static_cast<rlim_t>(factor * static_cast<double>(estimate)));
        const std::string what = std::to_string(factor) + " times the estimate";
        ASSERT_TRUE(result.exited) << what << ": signal " << result.signal << ": " << result.err;
        EXPECT_EQ(result.out, "") << what;
        if (result.status == 0) {
            ++completed;
            EXPECT_EQ(result.err, "") << what;
            EXPECT_TRUE(read_file(existing) == expected) << what << ": the file is not the run's output";
        } else {
            EXPECT_EQ(result.status, status_failure) << what << ": " << result.err;
            EXPECT_TRUE(is_one_line(result.err)) << what << ": " << result.err;
            EXPECT_TRUE(starts_with(result.err, "bubble: the run needs ")) << what << ": " << result.err;
            EXPECT_EQ(read_file(existing), old_text) << what;
        }
        EXPECT_EQ(directory.names(), std::vector<std::string>{"values.json"}) << what;
    }
    EXPECT_GT(completed, 0) << "no run completed even under 4 times its estimate";
}
