// The program under conditions that keep it from finishing its report: every
// one ends with a message on standard error and a non-zero status, never with
// a signal or an abort, and never reports success.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/process.h"

namespace {

bool is_one_line(const std::string& text)
{
    return !text.empty() && text.find('\n') == text.size() - 1;
}

std::string pinned_report()
{
    std::ifstream in(std::string(BUBBLE_PINNED_DIR) + "/" + BUBBLE_PROGRAM_NAME + ".report", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The status of a child in which the program could not even be started.
constexpr int exec_failed = 126;

[[noreturn]] void exec_program()
{
    execl(BUBBLE_PROGRAM_PATH, BUBBLE_PROGRAM_PATH, static_cast<char*>(nullptr));
    _exit(exec_failed);
}

}  // namespace

TEST(ProgramFailures, AFullDiskIsReportedAsAFailure)
{
    const ProcessResult result = run_process(BUBBLE_PROGRAM_PATH, {}, "/dev/full");
    ASSERT_TRUE(result.exited) << "signal " << result.signal;
    EXPECT_NE(result.status, 0);
    EXPECT_TRUE(is_one_line(result.err)) << result.err;
    EXPECT_NE(result.err.find("could not be written"), std::string::npos) << result.err;
}

TEST(ProgramFailures, AClosedStandardOutputIsReportedAsAFailure)
{
    const ProcessResult result = run_in_child([] {
        close(STDOUT_FILENO);
        exec_program();
    });
    ASSERT_TRUE(result.exited) << "signal " << result.signal;
    EXPECT_NE(result.status, 0);
    EXPECT_NE(result.status, exec_failed) << "exec failed";
    EXPECT_TRUE(is_one_line(result.err)) << result.err;
}

// Limits on the address space from 2 MB, where the dynamic loader cannot map
// the libraries and says so, up to where the run fits, in steps of 0.5 per
// cent: every run either prints the whole report or ends with a message and a
// non-zero status ("Allocation Failure!" and status 1 from the program, after
// the lines of the report it had written, or the loader's own message).  Below about 1.6 MB the kernel cannot even set up
// the process, which then dies before any of its code runs.  The sweep ends
// at the first run that completes, so its length grows only with the
// logarithm of the set's memory.
TEST(ProgramFailures, EveryLimitOnTheAddressSpaceEndsInAMessage)
{
    if (under_address_sanitizer) {
        GTEST_SKIP() << "AddressSanitizer cannot run under a limit on the address space";
    }
    const std::string report = pinned_report();
    bool completed = false;
    int allocation_failures = 0;
    for (rlim_t limit = 2000000; limit < (rlim_t{1} << 32) && !completed; limit += limit / 200) {
        const ProcessResult result = run_in_child([limit] {
            const rlimit as{limit, limit};
            if (setrlimit(RLIMIT_AS, &as) != 0) {
                _exit(125);
            }
            exec_program();
        });
        ASSERT_TRUE(result.exited) << "limit " << limit << ": signal " << result.signal;
        ASSERT_NE(result.status, 125) << "setrlimit failed";
        if (result.status == exec_failed) {
            continue;  // too little room to load the program at all
        }
        if (result.status == 0) {
            completed = true;
            if (!report.empty()) {
                EXPECT_EQ(result.out, report) << "limit " << limit;
            }
            EXPECT_EQ(result.err, "") << "limit " << limit;
        } else {
            EXPECT_FALSE(result.err.empty()) << "limit " << limit << ": status " << result.status << " and no message";
            if (result.err == "Allocation Failure!\n") {
                EXPECT_EQ(result.status, 1);
                ++allocation_failures;
                // What the report had written before memory ran out comes
                // out whole: whole lines of the report's beginning.
                if (!report.empty()) {
                    EXPECT_EQ(report.compare(0, result.out.size(), result.out), 0)
                        << "limit " << limit << ": the output is not the report's beginning:\n" << result.out;
                    EXPECT_TRUE(result.out.empty() || result.out.back() == '\n') << "limit " << limit;
                }
            }
        }
    }
    EXPECT_TRUE(completed);
    EXPECT_GT(allocation_failures, 0);
}
