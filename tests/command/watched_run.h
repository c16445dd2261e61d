// The bubble command run as a child that the test watches while it runs:
// under resource limits, with a pseudo-terminal of its own as standard
// error, signalled, and measured (its peak resident memory) when it ends.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/process.h"

// Exit statuses of a child that never became the command: its setup (limits,
// user) failed, its redirections failed, or exec failed.
constexpr int status_setup_failed = 125;
constexpr int status_redirect_failed = 126;
constexpr int status_exec_failed = 127;

struct WatchedSetup {
    std::vector<std::pair<int, rlim_t>> limits;  // setrlimit(resource, {value, value}) before exec
    // As root, first become the unprivileged user 65534: limits on the number
    // of processes bind only such a user.
    bool unprivileged = false;
    bool terminal = false;            // standard error a pseudo-terminal of its own session
    bool close_stdout = false;        // no standard output at all
    std::string stdout_path;          // standard output to this file (opened, not created, when it exists)
    std::string stderr_path;          // standard error to this file, created or truncated
    std::vector<std::string> environment;  // NAME=VALUE entries added to the test's own
    std::string directory;            // the working directory, when not the test's own
};

class WatchedRun {
public:
    WatchedRun(const std::vector<std::string>& args, const WatchedSetup& setup = {});
    // A child still running is killed (SIGKILL) and reaped.
    ~WatchedRun();
    WatchedRun(const WatchedRun&) = delete;
    WatchedRun& operator=(const WatchedRun&) = delete;

    // False when the child could not be started (a test failure is added).
    bool started() const { return pid_ > 0; }

    // Reads standard output and standard error (or the terminal) until
    // `done` is true of what standard error holds so far, the child closes
    // both, or `seconds` pass; returns whether `done` became true.
    bool read_until(const std::function<bool(const std::string&)>& done, double seconds);

    void send(int signal_number);

    // Reads to the end, waits for the child, and returns what it wrote and
    // how it ended.  Called once.
    ProcessResult finish();

    // The child's peak resident memory in KiB (ru_maxrss), once finished.
    long peak_kib() const { return peak_kib_; }

private:
    bool read_some(double seconds);

    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    ProcessResult result_;
    long peak_kib_ = 0;
    bool finished_ = false;
};

// Runs the command under the setup to its end.
ProcessResult run_watched(const std::vector<std::string>& args, const WatchedSetup& setup, long* peak_kib = nullptr);

// A directory of the test's own under /tmp, removed with everything in it.
class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    // The names in it, sorted, "." and ".." left out.
    std::vector<std::string> names() const;

private:
    std::string path_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& text);
