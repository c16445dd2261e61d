// Child processes for the tests: a program run as a separate process, or a
// function run in a forked copy of the test, with standard input from
// /dev/null and standard output and standard error captured separately.
#pragma once

#include <functional>
#include <string>
#include <vector>

// AddressSanitizer reserves far more address space than a test's limit on it
// allows, so such tests cannot run under it.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool under_address_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool under_address_sanitizer = true;
#else
constexpr bool under_address_sanitizer = false;
#endif
#else
constexpr bool under_address_sanitizer = false;
#endif

struct ProcessResult {
    bool exited = false;  // the child ended through exit (WIFEXITED)
    int status = -1;      // its exit status when exited, else -1
    int signal = 0;       // the signal that ended it when it did not exit, else 0
    std::string out;      // standard output (empty when it went to a file)
    std::string err;      // standard error
};

// Reads what is ready on fd, a pipe or a terminal that poll() said is ready,
// onto sink.  At the end of the stream (or EIO from a terminal whose other
// side is closed) it closes fd and sets it to -1.
void read_ready(int& fd, std::string& sink);

// Runs the program at path with args as argv[1..]. When stdout_path is not
// empty, the child's standard output goes to that file (opened for writing,
// created and truncated when it is a regular file; "/dev/full" makes every
// write fail) instead of being captured. Both pipes are drained together, so
// neither can fill up and stall the child. A failure of pipe, fork or poll is
// a test failure, reported with the result left at its defaults.
ProcessResult run_process(const std::string& path, const std::vector<std::string>& args = {},
                          const std::string& stdout_path = "");

// Runs body in a forked child with the same redirections; the child exits
// with status 0 when body returns. The parent's standard streams are flushed
// before the fork, so nothing buffered there is written twice.
ProcessResult run_in_child(const std::function<void()>& body, const std::string& stdout_path = "");
