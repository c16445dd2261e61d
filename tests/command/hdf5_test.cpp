// --format hdf5: the run's result in an HDF5 file at --output, replaced only
// by a complete run as every format's file is, and never to standard output;
// in a build without HDF5, one line that says the format needs it.  What the
// file holds is checked through h5py and the module (tests/python/test_data.py)
// and storage/'s own tests (tests/storage).
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "tests/command/bubble_run.h"
#include "tests/command/watched_run.h"

#if defined(BUBBLE_HAVE_HDF5)

namespace {

// Each run starts with this text in its output file. It does not begin with the HDF5 signature, so
// a file left untouched cannot pass for a written one.
const std::string old_text = "the file as it was\n";
// The eight bytes at the start of an HDF5 file. The hexadecimal escape ends before the H, which is
// no hexadecimal digit, and the explicit length fixes how many bytes are compared.
const std::string hdf5_signature("\x89HDF\r\n\x1a\n", 8);

// A run's new file shows itself by a name that begins with ".bubble-". Searching backwards from
// position 0 can match only at the very start, so "chi0.h5", or a name with that text further on,
// does not count.
bool any_temporary(const TemporaryDirectory& directory)
{
    for (const std::string& name : directory.names()) {
        if (name.rfind(".bubble-", 0) == 0) {
            return true;
        }
    }
    return false;
}

// The mask drops the file type and keeps the permission, set-ID and sticky bits: a regular file's
// 0100640 gives 0640. A failing stat is recorded as a test failure, and the caller still goes on
// to compare.
mode_t mode_of(const std::string& path)
{
    struct stat status {};
    EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

}  // namespace

// Both requests write to the same path, so the first run replaces plain text and the second
// replaces the HDF5 file of the first.
TEST(CommandHdf5, ARunWritesAnHdf5FileInPlaceOfTheOldOne)
{
    const TemporaryDirectory directory;
    const std::string existing = directory / "chi0.h5";
    write_file(existing, old_text);
    // Set explicitly, so that the mode before the run does not depend on the umask. The check
    // after each run then requires the replacement to carry the old file's mode.
    chmod(existing.c_str(), 0640);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--q", "all", "--lattice", "8", "--frequencies", "3", "--interaction", "1.5"},
          std::vector<std::string>{"--mesh", "4,3", "--q", "all", "--frequencies", "2"}}) {
        const ProcessResult result = run_bubble(with(args, {"--format", "hdf5", "--output", existing, "--quiet"}));
        EXPECT_TRUE(result.exited && result.status == 0) << command_line(args) << ": " << result.err;
        EXPECT_EQ(result.out, "");
        // On a file shorter than eight bytes substr returns what there is, so the comparison fails
        // and nothing is thrown.
        EXPECT_EQ(read_file(existing).substr(0, 8), hdf5_signature) << command_line(args);
        EXPECT_EQ(mode_of(existing), 0640u);
        // The whole listing is compared, so a temporary file left beside the result fails here
        // too.
        EXPECT_EQ(directory.names(), std::vector<std::string>{"chi0.h5"});
    }
}

// Standard output, a device or a pipe is no file to seek in; the studies and
// the search have no result to keep in one: each is one line, status 2.
TEST(CommandHdf5, WhatIsNoFileOfAResultIsRefusedInOneLine)
{
    struct Case {
        std::vector<std::string> args;
        std::string written;
    };
    // The first two name no file and the third names a device. The last three give an ordinary
    // path, so that their refusal can come only from the study or search that is asked for.
    const Case cases[] = {
        {{"--format", "hdf5"}, "give --output FILE"},
        {{"--format", "hdf5", "--output", "-"}, "give --output FILE"},
        {{"--format", "hdf5", "--output", "/dev/null"}, "not a regular file"},
        {{"--format", "hdf5", "--sweep-nf", "16,32", "--route", "fft", "--output", "/tmp/x.h5"},
         "--format accepts table|csv|json with --sweep-nf"},
        {{"--format", "hdf5", "--sweep-accuracy", "1e-6", "--output", "/tmp/x.h5"},
         "--format accepts table|csv|json with --sweep-accuracy"},
        {{"--format", "hdf5", "--instability", "--output", "/tmp/x.h5"},
         "--format accepts table|csv|json with --instability"},
    };
    for (const Case& c : cases) {
        const ProcessResult result = run_bubble(with(c.args, {"--quiet"}));
        EXPECT_TRUE(result.exited && result.status == 2) << command_line(c.args) << ": " << result.status;
        EXPECT_EQ(result.out, "") << command_line(c.args);
        EXPECT_TRUE(is_one_line(result.err)) << command_line(c.args) << ": " << result.err;
        EXPECT_NE(result.err.find(c.written), std::string::npos) << command_line(c.args) << ": " << result.err;
    }
}

// A run that fails — a file-size limit, a signal while it runs — leaves an
// existing file as it was and nothing beside it.
TEST(CommandHdf5, AFailedRunLeavesTheFileAsItWas)
{
    // With signal_number 0 the run has to fail by itself under its limits; any other value is sent
    // to it once its new file exists.
    struct Failed {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::pair<int, rlim_t>> limits;
        int signal_number;
    };
    // One thread on the direct route over every point of a 256 x 256 lattice, so that the run is
    // still at work when the signal reaches it.
    const std::vector<std::string> long_run = {"--route", "direct", "--lattice", "256", "--q", "all", "--threads",
                                               "1", "--frequencies", "2"};
    const Failed cases[] = {
        {"a file-size limit", {"--q", "all", "--lattice", "32"}, {{RLIMIT_FSIZE, 65536}}, 0},
        {"SIGTERM", long_run, {{RLIMIT_CORE, 0}}, SIGTERM},
        {"SIGINT", long_run, {{RLIMIT_CORE, 0}}, SIGINT},
    };
    for (const Failed& c : cases) {
        // A directory for each case, so that what one run leaves behind cannot be taken for the
        // next one's temporary file.
        const TemporaryDirectory directory;
        const std::string existing = directory / "chi0.h5";
        write_file(existing, old_text);
        WatchedSetup setup;
        setup.limits = c.limits;
        WatchedRun run(with(c.args, {"--format", "hdf5", "--output", existing, "--quiet"}), setup);
        ASSERT_TRUE(run.started()) << c.what;
        if (c.signal_number != 0) {
            const auto start = std::chrono::steady_clock::now();
            // The signal has to arrive while the new file exists, or the case would not show that
            // it is removed. The directory is polled every 5 ms, for at most 10 s on a clock that
            // does not jump.
            while (!any_temporary(directory) && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            // The loop also ends when its time is up, so the condition is tested again before the
            // signal is sent.
            ASSERT_TRUE(any_temporary(directory)) << c.what << ": no new file within 10 s";
            run.send(c.signal_number);
        }
        const ProcessResult result = run.finish();
        if (c.signal_number != 0) {
            // The process must end by the signal itself; catching it, cleaning up and exiting with
            // a status would not pass.
            EXPECT_EQ(result.signal, c.signal_number) << c.what << ": " << result.err;
        } else {
            // A write that fails while running gives status 1, unlike the status 2 of a request
            // refused for its options.
            EXPECT_TRUE(result.exited && result.status == 1) << c.what << ": " << result.status << " " << result.err;
            EXPECT_TRUE(is_one_line(result.err)) << c.what << ": " << result.err;
            EXPECT_NE(result.err.find("could not be written"), std::string::npos) << result.err;
            EXPECT_NE(result.err.find("file-size limit"), std::string::npos) << result.err;
        }
        EXPECT_EQ(result.out, "") << c.what;
        EXPECT_EQ(read_file(existing), old_text) << c.what;
        EXPECT_EQ(directory.names(), std::vector<std::string>{"chi0.h5"}) << c.what;
    }
}

#else

// The request names an output file, so the refusal comes from the format and not from a missing
// --output.
TEST(CommandHdf5, WithoutHdf5TheFormatSaysItNeedsIt)
{
    const ProcessResult result = run_bubble({"--format", "hdf5", "--output", "/tmp/x.h5", "--quiet"});
    EXPECT_TRUE(result.exited && result.status == 2) << result.status;
    EXPECT_TRUE(is_one_line(result.err)) << result.err;
    EXPECT_NE(result.err.find("--format hdf5 needs a build with HDF5"), std::string::npos) << result.err;
}

#endif
