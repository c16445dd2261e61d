// Runs that cannot be carried out end in one line and status 1, never in a
// signal or an abort: an output that cannot be written, arrays that cannot
// fit (refused before anything is written, with the size the run needs),
// threads the system will not start, a limit on the size of files.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "api/bubble.h"
#include "command/options.h"
#include "command/output.h"
#include "tests/command/bubble_run.h"
#include "tests/command/estimate.h"
#include "tests/command/watched_run.h"

namespace {

constexpr int status_failure = 1;

const std::vector<std::string> small_run = {"--route", "fft,direct", "--lattice", "8", "--nf", "8",
                                            "--accept-unconverged-nf", "--q", "all", "--quiet"};

// A device that refuses every write as /dev/full does (character device
// 1, 7), made in a directory of the test's own, only as root: a command that
// replaced its destination instead of writing to it could not replace the
// system's device.
class FullDevice {
public:
    FullDevice() : path_(directory_ / "full")
    {
        made_ = getuid() == 0 && mknod(path_.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0;
    }
    bool made() const { return made_; }
    const std::string& path() const { return path_; }
    bool still_a_device() const
    {
        struct stat status {};
        return lstat(path_.c_str(), &status) == 0 && S_ISCHR(status.st_mode) && status.st_rdev == makedev(1, 7);
    }

private:
    TemporaryDirectory directory_;
    std::string path_;
    bool made_ = false;
};

}  // namespace

// Every write to a full device fails, and a closed standard output cannot be
// written at all: a run, --help and --version each end in one line and
// status 1, and a device given to --output is still that device afterwards.
TEST(CommandFailures, AnOutputThatCannotBeWrittenEndsInOneLine)
{
    const FullDevice device;
    struct Case {
        const char* what;
        std::vector<std::string> args;
        bool to_device;     // standard output, or --output, is the full device
        bool close_stdout;  // standard output closed
    };
    std::vector<Case> cases = {
        {"a run into a closed standard output", small_run, false, true},
        {"--help into a closed standard output", {"--help"}, false, true},
        {"--version into a closed standard output", {"--version"}, false, true},
    };
    if (device.made()) {
        cases.push_back({"a run into a full device", small_run, true, false});
        cases.push_back({"--help into a full device", {"--help"}, true, false});
        cases.push_back({"--version into a full device", {"--version"}, true, false});
        cases.push_back({"--output a full device", with(small_run, {"--output", device.path()}), false, false});
        cases.push_back({"--output a full device, json",
                         with(small_run, {"--output", device.path(), "--format", "json"}), false, false});
    }
    for (const Case& c : cases) {
        WatchedSetup setup;
        setup.close_stdout = c.close_stdout;
        setup.stdout_path = c.to_device ? device.path() : "";
        const ProcessResult result = run_watched(c.args, setup);
        EXPECT_TRUE(result.exited) << c.what << ": signal " << result.signal;
        EXPECT_EQ(result.status, status_failure) << c.what << ": " << result.err;
        EXPECT_TRUE(is_one_line(result.err)) << c.what << ": standard error is\n" << result.err;
        EXPECT_EQ(result.out, "") << c.what;
    }
    if (!device.made()) {
        GTEST_SKIP() << "not root: no device node could be made, so the full-device cases were not run";
    }
    EXPECT_TRUE(device.still_a_device()) << "--output replaced the device " << device.path() << " by a file";
}

// L = 4096 with NF = 2^20 needs hundreds of terabytes: refused at once, before
// anything is allocated, with the size in GiB.
TEST(CommandFailures, ARunThatCannotFitIsRefusedWithItsSize)
{
    const auto start = std::chrono::steady_clock::now();
    const ProcessResult result = run_bubble({"--route", "fft,direct", "--lattice", "4096", "--nf", "1048576", "--quiet"});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(result.exited) << "signal " << result.signal;
    EXPECT_EQ(result.status, status_failure);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(is_one_line(result.err)) << result.err;
    EXPECT_NE(result.err.find("GiB"), std::string::npos) << result.err;
    if (!under_address_sanitizer) {
        EXPECT_LT(seconds, 5.0) << "the refusal took " << seconds << " s";
    }
}

// Under a limit on the address space a run that does not fit is refused with
// nothing on standard output and the size the command estimates for it, the
// writer's own memory included; JSON is written as it is made, so that it
// needs no more than CSV.  The direct route counts only the threads it uses,
// one per point at most, and the stack of each.
TEST(CommandFailures, ARefusalStatesTheEstimateOfWhatRuns)
{
    if (under_address_sanitizer) {
        GTEST_SKIP() << "AddressSanitizer cannot run under a limit on the address space";
    }
    const std::vector<std::string> fft = {"--route", "fft", "--lattice", "512", "--temperature", "0.01",
                                          "--q", "all", "--quiet"};
    const std::vector<std::string> direct = {"--route", "direct", "--lattice", "4096", "--quiet"};
    const std::vector<std::string> three = with(direct, {"--q", "1,1/2,2/3,3"});
    const std::vector<std::vector<std::string>> runs = {
        with(fft, {"--format", "csv"}),
        with(fft, {"--format", "json"}),
        with(direct, {"--threads", "1"}),
        with(direct, {"--threads", "4096"}),
        with(three, {"--threads", "1"}),
        with(three, {"--threads", "3"}),
        with(three, {"--threads", "4096"}),
    };
    std::vector<std::string> figures;
    for (const std::vector<std::string>& args : runs) {
        WatchedSetup setup;
        setup.limits = {{RLIMIT_AS, rlim_t{64} << 20}};
        const ProcessResult result = run_watched(args, setup);
        EXPECT_TRUE(result.exited) << command_line(args) << ": signal " << result.signal;
        EXPECT_EQ(result.status, status_failure) << command_line(args) << ": " << result.err;
        EXPECT_EQ(result.out, "") << command_line(args);
        EXPECT_TRUE(is_one_line(result.err)) << command_line(args) << ": " << result.err;
        EXPECT_TRUE(starts_with(result.err, "bubble: the run needs ")) << result.err;
        figures.push_back(needed_figure(result.err));
        EXPECT_EQ(figures.back(), gibibytes(estimate_of(args))) << command_line(args) << ": " << result.err;
    }
    EXPECT_EQ(figures[0], figures[1]) << "the JSON writer holds more than the CSV writer";
    EXPECT_EQ(figures[2], figures[3]) << "one point, and threads that have nothing to do counted";
    EXPECT_LT(read_double(figures[4]), read_double(figures[5])) << "three points on three threads";
    EXPECT_EQ(figures[5], figures[6]) << "three points, and threads that have nothing to do counted";
}

// Under a limit of 1 GiB on the address space, a run of about 6 GiB
// (L = 512, NF = 1024) is refused the same way: the limit counts, not only the
// physical memory.
TEST(CommandFailures, ALimitOnTheAddressSpaceIsRespected)
{
    if (under_address_sanitizer) {
        GTEST_SKIP() << "AddressSanitizer cannot run under a limit on the address space";
    }
    WatchedSetup setup;
    setup.limits = {{RLIMIT_AS, rlim_t{1} << 30}};
    const auto start = std::chrono::steady_clock::now();
    const ProcessResult result =
        run_watched({"--route", "fft,direct", "--lattice", "512", "--nf", "1024", "--quiet"}, setup);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(result.exited) << "signal " << result.signal;
    EXPECT_EQ(result.status, status_failure) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(is_one_line(result.err)) << result.err;
    EXPECT_NE(result.err.find("GiB"), std::string::npos) << result.err;
    EXPECT_LT(seconds, 5.0) << "the refusal took " << seconds << " s";
}

// The study is refused before its first run when its largest, the fft route
// at the largest NF, does not fit, in whatever order the list gives it.
TEST(CommandFailures, TheStudyIsRefusedForItsLargestRun)
{
    if (under_address_sanitizer) {
        GTEST_SKIP() << "AddressSanitizer cannot run under a limit on the address space";
    }
    const std::string largest = gibibytes(estimate_of(
        {"--route", "fft", "--nf", "65536", "--accept-unconverged-nf", "--tail-correction", "on", "--frequencies", "17"}));
    for (const char* list : {"16,65536", "65536,16", "16,32,65536,64"}) {
        WatchedSetup setup;
        setup.limits = {{RLIMIT_AS, rlim_t{256} << 20}};
        const auto start = std::chrono::steady_clock::now();
        const ProcessResult result = run_watched({"--sweep-nf", list, "--format", "csv", "--quiet"}, setup);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_TRUE(result.exited) << list << ": signal " << result.signal;
        EXPECT_EQ(result.status, status_failure) << list << ": " << result.err;
        EXPECT_EQ(result.out, "") << list;
        EXPECT_TRUE(is_one_line(result.err)) << list << ": " << result.err;
        EXPECT_EQ(needed_figure(result.err), largest) << list << ": " << result.err;
        EXPECT_LT(seconds, 2.0) << list << ": the refusal took " << seconds << " s";
    }
}

// JSON is written as it is made, without a document: the peak resident
// memory of a JSON run, beyond that of a process that computes nothing,
// stays within the command's estimate.  The allocator is told to return
// every large block when it is freed, so that the peak is that of the memory
// in use, not of blocks it keeps for later.
TEST(CommandFailures, AJsonRunStaysWithinItsEstimate)
{
    if (under_address_sanitizer) {
        GTEST_SKIP() << "AddressSanitizer's own memory hides the run's";
    }
    WatchedSetup setup;
    setup.environment = {"GLIBC_TUNABLES=glibc.malloc.mmap_threshold=65536:glibc.malloc.trim_threshold=65536"};
    long baseline = 0;
    run_watched({"--version"}, setup, &baseline);
    ASSERT_GT(baseline, 0);
    const std::vector<std::vector<std::string>> runs = {
        {"--route", "direct", "--q", "all", "--lattice", "32", "--frequencies", "2000"},
        {"--route", "direct", "--q", "all", "--lattice", "64", "--frequencies", "1", "--interaction",
         "1,2,3,4,5,6,7,8"},
        {"--route", "direct", "--q", "1,1", "--real-frequencies", "0:1:300000", "--broadening", "0.1"},
    };
    // Code and libraries that a run touches beyond those of --version.
    const long slack_kib = 2048;
    for (const std::vector<std::string>& run : runs) {
        const std::vector<std::string> args = with(run, {"--threads", "2", "--format", "json", "--quiet"});
        long peak = 0;
        const ProcessResult result = run_watched(args, setup, &peak);
        ASSERT_TRUE(result.exited && result.status == 0) << command_line(args) << ": " << result.err;
        const long estimate_kib = static_cast<long>(estimate_of(args) / 1024);
        EXPECT_LE(peak - baseline, estimate_kib + slack_kib)
            << command_line(args) << ": " << peak - baseline << " KiB at the peak, estimated " << estimate_kib
            << " KiB";
    }
}

namespace {

// How a run under a limit on its threads must end.
enum class ThreadOutcome {
    completes,              // status 0, the output of one thread
    completes_or_refused,   // that, or refused for memory it does not have
    refused,                // status 1 and one line, before the run
};

struct ThreadLimit {
    const char* what;
    WatchedSetup setup;
    bool quiet;
    ThreadOutcome outcome;
};

}  // namespace

// Threads that the system will not start are not a failure: a run under a
// limit of one process for an unprivileged user (the limit does not bind
// root) runs on the calling thread alone, as it would on one thread, and
// writes what one thread writes; the progress line's own thread is only a
// display, and without it the run completes too.  4096 threads asked for
// complete the same way, or are refused before the run when the memory of
// their stacks is not there; an address space without room for the stacks
// is refused before the run, the stacks being counted.  None ends with a
// signal.
TEST(CommandFailures, ThreadsThatCannotStartNeverEndTheRunWithASignal)
{
    const std::vector<std::vector<std::string>> runs = {
        {"--q", "all"},
        {"--q", "all", "--route", "fft"},
        {"--q", "all", "--route", "direct", "--interaction", "1"},
        {"--instability", "--interaction", "2", "--lattice", "8"},
        {"--sweep-nf", "16,32", "--q", "all"},
        {"--sweep-accuracy", "1e-6", "--q", "all"},
    };
    std::vector<ThreadLimit> limits;
    limits.push_back({"4096 threads asked for", WatchedSetup(), true, ThreadOutcome::completes_or_refused});
    // AddressSanitizer reserves more address space than the limit allows,
    // and its leak check at exit needs a thread of its own.
    if (!under_address_sanitizer) {
        WatchedSetup one_process;
        one_process.unprivileged = true;
        one_process.limits = {{RLIMIT_NPROC, 1}};
        limits.push_back({"one process", one_process, true, ThreadOutcome::completes});
        WatchedSetup on_terminal = one_process;
        on_terminal.terminal = true;
        limits.push_back({"one process, with the progress line", on_terminal, false, ThreadOutcome::completes});
    }
    const bool stacks = !under_address_sanitizer;

    std::string skipped;
    for (const std::vector<std::string>& run : runs) {
        const std::string expected = output_of(with(run, {"--threads", "1", "--format", "csv", "--quiet"}));
        std::vector<ThreadLimit> cases = limits;
        if (stacks) {
            // A little above what the run needs on one thread: room for the
            // process and a few stacks of 8 MiB, not for one per thread.
            WatchedSetup address_space;
            address_space.limits = {
                {RLIMIT_AS, estimate_of(with(run, {"--threads", "1", "--format", "csv"})) + (rlim_t{24} << 20)}};
            cases.push_back(
                {"an address space without room for the stacks", address_space, true, ThreadOutcome::refused});
        }
        for (const ThreadLimit& c : cases) {
            std::vector<std::string> args = with(run, {"--threads", "4096", "--format", "csv"});
            if (c.quiet) {
                args.push_back("--quiet");
            }
            const ProcessResult result = run_watched(args, c.setup);
            if (result.exited && (result.status == status_setup_failed || result.status == status_exec_failed)) {
                skipped = std::string(c.what) + " (the child could not become the command: status " +
                          std::to_string(result.status) + ")";
                continue;
            }
            const std::string what = std::string(c.what) + ": " + command_line(args);
            EXPECT_TRUE(result.exited) << what << ": signal " << result.signal;
            const bool refused = c.outcome == ThreadOutcome::refused ||
                                 (c.outcome == ThreadOutcome::completes_or_refused && result.status != 0);
            if (!refused) {
                EXPECT_EQ(result.status, 0) << what << ": " << result.err;
                EXPECT_TRUE(result.out == expected) << what << ": the output differs from one thread's";
                if (c.quiet) {
                    EXPECT_EQ(result.err, "") << what;
                }
            } else {
                EXPECT_EQ(result.status, status_failure) << what << ": " << result.err;
                EXPECT_TRUE(is_one_line(result.err)) << what << ": " << result.err;
                EXPECT_NE(result.err.find(" needs "), std::string::npos) << what << ": " << result.err;
                EXPECT_EQ(result.out, "") << what;
            }
        }
    }
    if (!skipped.empty()) {
        GTEST_SKIP() << "not run: " << skipped;
    }
}

// A limit on the size of files makes the write fail (SIGXFSZ is ignored):
// one line and status 1 in every format, never the signal.
TEST(CommandFailures, AFileSizeLimitEndsInOneLine)
{
    const TemporaryDirectory directory;
    for (const char* format : {"csv", "json", "table"}) {
        WatchedSetup setup;
        setup.limits = {{RLIMIT_FSIZE, 4096}};
        setup.stdout_path = directory / (std::string("values.") + format);
        const ProcessResult result = run_watched(with(small_run, {"--format", format}), setup);
        EXPECT_TRUE(result.exited) << format << ": signal " << result.signal;
        EXPECT_EQ(result.status, status_failure) << format << ": " << result.err;
        EXPECT_TRUE(is_one_line(result.err)) << format << ": " << result.err;
    }
}
