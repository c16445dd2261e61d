// Runs that cannot be carried out: a report that cannot be written, and arrays
// that cannot fit.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/command/bubble_run.h"

namespace {

const std::vector<std::string> small_run = {"--route", "fft,direct", "--lattice", "8", "--nf", "8",
                                            "--accept-unconverged-nf", "--q", "all", "--quiet"};

// A device that refuses every write as /dev/full does (character device 1, 7),
// made in a directory of the test's own and removed with it: --output is
// given this one rather than /dev/full itself, so that a command that
// replaced its destination instead of writing to it could not replace the
// system's device.
class FullDevice {
public:
    FullDevice()
    {
        char pattern[] = "/tmp/bubble-command-full-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (made != nullptr) {
            directory_ = made;
            path_ = directory_ + "/full";
            made_ = mknod(path_.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0;
        }
    }
    ~FullDevice()
    {
        if (directory_.empty()) {
            return;
        }
        if (DIR* listing = opendir(directory_.c_str())) {
            while (const dirent* entry = readdir(listing)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..") {
                    unlink((directory_ + "/" + name).c_str());
                }
            }
            closedir(listing);
        }
        rmdir(directory_.c_str());
    }
    FullDevice(const FullDevice&) = delete;
    FullDevice& operator=(const FullDevice&) = delete;

    bool made() const { return made_; }
    const std::string& path() const { return path_; }

    // Whether the path still holds the device.
    bool still_a_device() const
    {
        struct stat status;
        return stat(path_.c_str(), &status) == 0 && S_ISCHR(status.st_mode) && status.st_rdev == makedev(1, 7);
    }

private:
    std::string directory_;
    std::string path_;
    bool made_ = false;
};

}  // namespace

// Every write to a full device fails: /dev/full as standard output, and a
// device like it as --output, which must still be that device afterwards.
TEST(CommandFailures, AReportThatCannotBeWrittenFails)
{
    // The same run to a pipe succeeds: what fails below is the destination.
    const ProcessResult control = run_bubble(small_run);
    ASSERT_TRUE(control.exited && control.status == 0) << "status " << control.status << ": " << control.err;
    ASSERT_FALSE(control.out.empty());

    const FullDevice device;
    struct Case {
        std::vector<std::string> args;
        std::string stdout_path;
    };
    std::vector<Case> cases = {{small_run, "/dev/full"}};
    if (device.made()) {
        std::vector<std::string> to_file = small_run;
        to_file.insert(to_file.end(), {"--output", device.path()});
        cases.push_back({to_file, ""});
    }
    for (const Case& c : cases) {
        const ProcessResult result = run_bubble(c.args, c.stdout_path);
        const std::string what = c.stdout_path.empty() ? "--output " + device.path() : "> /dev/full";
        EXPECT_TRUE(result.exited) << what << ": signal " << result.signal;
        EXPECT_NE(result.status, 0) << what;
        EXPECT_TRUE(is_one_line(result.err)) << what << ": standard error is\n" << result.err;
        EXPECT_EQ(result.out, "") << what;
    }
    if (!device.made()) {
        GTEST_SKIP() << "no device node could be made here: --output to a full device was not run";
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
        execl(path, path, "--route", "fft,direct", "--lattice", "512", "--nf", "1024", "--quiet",
              static_cast<char*>(nullptr));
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
