// Runs that cannot be carried out: a report that cannot be written, and arrays
// that cannot fit.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/command/bubble_run.h"

namespace {

const std::vector<std::string> small_run = {"--lattice", "8", "--nf", "8", "--q", "all", "--quiet"};


}  // namespace

// Every write to /dev/full fails: as standard output and as --output.
TEST(CommandFailures, AReportThatCannotBeWrittenFails)
{
    struct Case {
        std::vector<std::string> args;
        std::string stdout_path;
    };
    std::vector<std::string> to_file = small_run;
    to_file.insert(to_file.end(), {"--output", "/dev/full"});
    const Case cases[] = {{small_run, "/dev/full"}, {to_file, ""}};
    for (const Case& c : cases) {
        const ProcessResult result = run_bubble(c.args, c.stdout_path);
        const std::string what = c.stdout_path.empty() ? "--output /dev/full" : "> /dev/full";
        EXPECT_TRUE(result.exited) << what << ": signal " << result.signal;
        EXPECT_NE(result.status, 0) << what;
        EXPECT_TRUE(is_one_line(result.err)) << what << ": standard error is\n" << result.err;
        EXPECT_EQ(result.out, "") << what;
    }
}

// L = 4096 with NF = 2^20 needs hundreds of terabytes: refused at once, before
// anything is allocated, with the size in GiB.
TEST(CommandFailures, ARunThatCannotFitIsRefusedWithItsSize)
{
    const auto start = std::chrono::steady_clock::now();
    const ProcessResult result = run_bubble({"--lattice", "4096", "--nf", "1048576", "--quiet"});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(result.exited) << "signal " << result.signal;
    EXPECT_NE(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(is_one_line(result.err)) << result.err;
    EXPECT_NE(result.err.find("GiB"), std::string::npos) << result.err;
    EXPECT_LT(seconds, 5.0) << "the refusal took " << seconds << " s";
}

// Under a limit of 1 GiB on the address space, a run of about 6 GiB
// (L = 512, NF = 1024) is refused the same way: the limit counts, not only the
// physical memory.  AddressSanitizer reserves far more address space than any
// such limit allows, so the test cannot run under it.
TEST(CommandFailures, ALimitOnTheAddressSpaceIsRespected)
{
    if (under_address_sanitizer) {
        GTEST_SKIP() << "AddressSanitizer cannot run under a limit on the address space";
    }
    const auto start = std::chrono::steady_clock::now();
    const ProcessResult result = run_in_child([] {
        const rlimit limit{rlim_t{1} << 30, rlim_t{1} << 30};
        if (setrlimit(RLIMIT_AS, &limit) != 0) {
            std::perror("setrlimit");
            _exit(125);
        }
        const char* path = BUBBLE_COMMAND_PATH;
        execl(path, path, "--lattice", "512", "--nf", "1024", "--quiet", static_cast<char*>(nullptr));
        _exit(127);
    });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(result.exited) << "signal " << result.signal;
    EXPECT_NE(result.status, 0);
    EXPECT_NE(result.status, 125) << result.err;
    EXPECT_NE(result.status, 127) << "exec failed";
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(is_one_line(result.err)) << result.err;
    EXPECT_NE(result.err.find("GiB"), std::string::npos) << result.err;
    EXPECT_LT(seconds, 5.0) << "the refusal took " << seconds << " s";
}
