/*
 * Runs a child to its end and hands back what it wrote and how it ended. Both public entry points
 * pack pointers into a ChildWork and go through run_child, which opens two pipes and forks; the
 * child rewires its streams in become_child and never returns. The parent polls both pipes through
 * read_ready until each is closed or poll fails, and only then waits for the exit status.
 */
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace {

// What the child does after its standard streams are in place: exec a program
// or call a function.
struct ChildWork {
    // Either body is set, or path and args both are: the exec branch dereferences them without a
    // check. They point at the caller's objects, which outlive the fork.
    const std::string* path;
    const std::vector<std::string>* args;
    const std::function<void()>* body;
};

// Status 126: the child could not set up its redirections; 127: exec failed.
[[noreturn]] void become_child(const ChildWork& work, const std::string& stdout_path, int out_pipe[2],
                               int err_pipe[2])
{
    const int null_in = open("/dev/null", O_RDONLY);
    int out_fd = out_pipe[1];
    if (!stdout_path.empty()) {
        out_fd = open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    if (null_in < 0 || out_fd < 0 || dup2(null_in, STDIN_FILENO) < 0 || dup2(out_fd, STDOUT_FILENO) < 0 ||
        dup2(err_pipe[1], STDERR_FILENO) < 0) {
        _exit(126);
    }
    close(null_in);
    if (out_fd != out_pipe[1]) {
        close(out_fd);
    }
    close(out_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[0]);
    close(err_pipe[1]);
    if (work.body != nullptr) {
        (*work.body)();
        // _Exit runs no exit handlers or static destructors of the copied test process, and
        // flushes nothing, so whatever body left in the buffers is written out first.
        std::cout.flush();
        std::fflush(nullptr);
        std::_Exit(0);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(work.path->c_str()));
    for (const std::string& arg : *work.args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    execv(work.path->c_str(), argv.data());
    _exit(127);
}

ProcessResult run_child(const ChildWork& work, const std::string& stdout_path)
{
    ProcessResult result;
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    int out_pipe[2];
    int err_pipe[2];
    if (pipe(out_pipe) != 0) {
        ADD_FAILURE() << "pipe: errno " << errno;
        return result;
    }
    if (pipe(err_pipe) != 0) {
        ADD_FAILURE() << "pipe: errno " << errno;
        close(out_pipe[0]);
        close(out_pipe[1]);
        return result;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork: errno " << errno;
        for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
            close(fd);
        }
        return result;
    }
    if (pid == 0) {
        become_child(work, stdout_path, out_pipe, err_pipe);
    }
    // While the parent holds a write end open, read cannot report the end of the stream and the
    // loop below would not finish.
    close(out_pipe[1]);
    close(err_pipe[1]);

    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            ADD_FAILURE() << "poll: errno " << errno;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // Any event counts, not only POLLIN: a hang-up without data must reach read_ready,
            // which closes the descriptor. poll itself skips entries whose fd is negative.
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            read_ready(fds[i].fd, *sinks[i]);
            open_count -= fds[i].fd < 0 ? 1 : 0;
        }
    }
    // Descriptors are still open here only after a poll failure. Closing them before waitpid keeps
    // a child blocked on a full pipe from stalling the wait.
    for (const pollfd& fd : fds) {
        if (fd.fd >= 0) {
            close(fd.fd);
        }
    }
    int wait_status = 0;
    pid_t waited;
    while ((waited = waitpid(pid, &wait_status, 0)) < 0 && errno == EINTR) {
    }
    if (waited != pid) {
        ADD_FAILURE() << "waitpid: errno " << errno;
        return result;
    }
    if (WIFEXITED(wait_status)) {
        result.exited = true;
        result.status = WEXITSTATUS(wait_status);
    } else if (WIFSIGNALED(wait_status)) {
        result.signal = WTERMSIG(wait_status);
    }
    return result;
}

}  // namespace

void read_ready(int& fd, std::string& sink)
{
    // One read per call, so a descriptor that poll reported does not block; output beyond 4096
    // bytes waits for the next round.
    char chunk[4096];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n > 0) {
        sink.append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
        close(fd);
        fd = -1;
    }
}

ProcessResult run_process(const std::string& path, const std::vector<std::string>& args, const std::string& stdout_path)
{
    return run_child({&path, &args, nullptr}, stdout_path);
}

ProcessResult run_in_child(const std::function<void()>& body, const std::string& stdout_path)
{
    return run_child({nullptr, nullptr, &body}, stdout_path);
}
