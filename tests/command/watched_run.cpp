/*
 * Starts the command in a child process, gathers its output while it runs, and reports how it
 * ended and its peak memory. The constructor prepares everything that allocates memory, then
 * forks; the child rearranges its streams, user and limits and calls exec, while the parent keeps
 * one read end per stream. Both read_until and finish pull data through read_some, which appends
 * to the shared result, and finish then reaps the child. The process id and the finished flag
 * decide whether the child may still be signalled or waited for. Helpers for temporary directories
 * and whole files complete the fixture.
 */
#include "tests/command/watched_run.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>

extern char** environ;

namespace {

constexpr uid_t unprivileged_user = 65534;

// In the child: everything between fork and exec.  Only calls that are safe
// after fork in a process that may have threads.
[[noreturn]] void become_command(const std::vector<char*>& argv, const std::vector<char*>& envp,
                                 const WatchedSetup& setup, const char* terminal_name, int out_write, int err_write)
{
    // Comes before the redirections, so relative stdout_path and stderr_path are resolved in this
    // directory.
    if (!setup.directory.empty() && chdir(setup.directory.c_str()) != 0) {
        _exit(status_setup_failed);
    }
    const int null_in = open("/dev/null", O_RDONLY);
    if (null_in < 0 || dup2(null_in, STDIN_FILENO) < 0) {
        _exit(status_redirect_failed);
    }
    // close_stdout wins over stdout_path, and the pipe is used only when neither is set. Standard
    // error follows the same pattern below, with the terminal first.
    if (setup.close_stdout) {
        close(STDOUT_FILENO);
    } else if (!setup.stdout_path.empty()) {
        const int fd = open(setup.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) {
            _exit(status_redirect_failed);
        }
    } else if (dup2(out_write, STDOUT_FILENO) < 0) {
        _exit(status_redirect_failed);
    }
    if (terminal_name != nullptr) {
        // A session of its own, whose controlling terminal the slave becomes.
        setsid();
        // Must follow setsid and omit O_NOCTTY: a session leader without a controlling terminal
        // acquires one by opening it.
        const int slave = open(terminal_name, O_RDWR);
        if (slave < 0 || dup2(slave, STDERR_FILENO) < 0) {
            _exit(status_redirect_failed);
        }
    } else if (!setup.stderr_path.empty()) {
        const int fd = open(setup.stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) {
            _exit(status_redirect_failed);
        }
    } else if (dup2(err_write, STDERR_FILENO) < 0) {
        _exit(status_redirect_failed);
    }
    // The user and the limits last: the streams above are opened as the
    // test's own user (the terminal belongs to it).
    if (setup.unprivileged && getuid() == 0) {
        // The groups go first, because after setuid the process no longer has the privilege to
        // change them.
        if (setgroups(0, nullptr) != 0 || setgid(unprivileged_user) != 0 || setuid(unprivileged_user) != 0) {
            _exit(status_setup_failed);
        }
    }
    // Soft and hard limit get the same value, so the command cannot raise its own limit again. An
    // ordinary user asking for more than the current hard limit ends with status 125.
    for (const auto& limit : setup.limits) {
        const rlimit value{limit.second, limit.second};
        if (setrlimit(limit.first, &value) != 0) {
            _exit(status_setup_failed);
        }
    }
    // Drops the inherited pipe ends and the terminal master. Under close_stdout a write end left
    // open here would keep the parent from seeing the end of standard output until the command
    // exits.
    for (int fd = 3; fd < 1024; ++fd) {
        close(fd);
    }
    execve(argv[0], argv.data(), envp.data());
    // Reached only when execve fails. _exit skips the exit handlers and stdio buffers copied from
    // the test process.
    _exit(status_exec_failed);
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

WatchedRun::WatchedRun(const std::vector<std::string>& args, const WatchedSetup& setup)
{
    std::vector<std::string> strings;
    strings.push_back(BUBBLE_COMMAND_PATH);
    strings.insert(strings.end(), args.begin(), args.end());
    // The pointers are taken only once `strings` is complete: a later push_back could reallocate
    // it and move the characters of short strings. `environment` and envp follow the same rule.
    std::vector<char*> argv;
    for (std::string& s : strings) {
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        environment.push_back(*e);
    }
    environment.insert(environment.end(), setup.environment.begin(), setup.environment.end());
    std::vector<char*> envp;
    for (std::string& e : environment) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    std::string terminal_name;
    if (pipe(out_pipe) != 0) {
        ADD_FAILURE() << "pipe: errno " << errno;
        return;
    }
    if (setup.terminal) {
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        // The slave can be opened only after grantpt and unlockpt. ptsname may return static
        // storage, so the name is copied below.
        const char* name = master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0 ? ptsname(master) : nullptr;
        if (name == nullptr) {
            ADD_FAILURE() << "no pseudo-terminal: errno " << errno;
            if (master >= 0) {
                close(master);
            }
            close(out_pipe[0]);
            close(out_pipe[1]);
            return;
        }
        terminal_name = name;
        // The master stands in for the read end of a pipe. err_pipe[1] stays -1, as the child
        // opens the slave by name.
        err_pipe[0] = master;
    } else if (pipe(err_pipe) != 0) {
        ADD_FAILURE() << "pipe: errno " << errno;
        close(out_pipe[0]);
        close(out_pipe[1]);
        return;
    }
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        become_command(argv, envp, setup, setup.terminal ? terminal_name.c_str() : nullptr, out_pipe[1],
                       err_pipe[1]);
    }
    // The parent must give up its write ends, or the pipes would never report end of file and
    // finish would wait out its 60 seconds.
    close(out_pipe[1]);
    if (err_pipe[1] >= 0) {
        close(err_pipe[1]);
    }
    if (pid < 0) {
        ADD_FAILURE() << "fork: errno " << errno;
        close(out_pipe[0]);
        close(err_pipe[0]);
        return;
    }
    // The members are set only after a successful fork, so on every earlier return the destructor
    // finds nothing to kill or close.
    pid_ = pid;
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
}

WatchedRun::~WatchedRun()
{
    if (pid_ > 0 && !finished_) {
        kill(pid_, SIGKILL);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    for (int fd : {out_fd_, err_fd_}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

// One poll of both streams for at most `seconds`; false once both are closed.
bool WatchedRun::read_some(double seconds)
{
    // poll ignores negative descriptors, so a closed stream can keep its slot.
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    if (out_fd_ < 0 && err_fd_ < 0) {
        return false;
    }
    // The extra millisecond keeps a short wait from becoming zero: 0.0004 s gives 0 + 1 = 1 ms,
    // where 0 would make read_until spin.
    const int ready = poll(fds, 2, static_cast<int>(seconds * 1000) + 1);
    if (ready < 0 && errno != EINTR) {
        ADD_FAILURE() << "poll: errno " << errno;
        return false;
    }
    int* owners[2] = {&out_fd_, &err_fd_};
    std::string* sinks[2] = {&result_.out, &result_.err};
    for (int i = 0; i < 2 && ready > 0; ++i) {
        // Any event counts, not just POLLIN, since a hangup may be reported alone.
        if (fds[i].fd >= 0 && fds[i].revents != 0) {
            read_ready(*owners[i], *sinks[i]);
        }
    }
    return out_fd_ >= 0 || err_fd_ >= 0;
}

bool WatchedRun::read_until(const std::function<bool(const std::string&)>& done, double seconds)
{
    const auto start = std::chrono::steady_clock::now();
    while (!done(result_.err)) {
        const double left = seconds - seconds_since(start);
        // The last read may have brought the awaited text just as time ran out or the streams
        // closed, so the predicate is asked once more.
        if (left <= 0 || !read_some(left)) {
            return done(result_.err);
        }
    }
    return true;
}

void WatchedRun::send(int signal_number)
{
    // Once reaped, the process id may belong to another process.
    if (pid_ > 0 && !finished_) {
        kill(pid_, signal_number);
    }
}

ProcessResult WatchedRun::finish()
{
    if (pid_ <= 0 || finished_) {
        return result_;
    }
    // A child that has not ended within a minute is a failure of the test,
    // not a reason for it to hang.
    const auto start = std::chrono::steady_clock::now();
    // Reading comes before waiting, because a child blocked on a full pipe would never exit. Time
    // is checked after each poll of about a second, so the kill can come slightly after 60 s.
    while (read_some(1.0)) {
        if (seconds_since(start) > 60) {
            ADD_FAILURE() << "the command did not end within 60 s";
            kill(pid_, SIGKILL);
            break;
        }
    }
    int status = 0;
    rusage usage{};
    pid_t waited;
    // wait4 gives the usage of this child alone, where RUSAGE_CHILDREN would mix in earlier ones.
    while ((waited = wait4(pid_, &status, 0, &usage)) < 0 && errno == EINTR) {
    }
    finished_ = true;
    if (waited != pid_) {
        ADD_FAILURE() << "wait4: errno " << errno;
        return result_;
    }
    peak_kib_ = usage.ru_maxrss;
    // A child killed at the timeout appears here as a signal, while a failed setup appears as a
    // normal exit with 125 to 127.
    if (WIFEXITED(status)) {
        result_.exited = true;
        result_.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result_.signal = WTERMSIG(status);
    }
    return result_;
}

ProcessResult run_watched(const std::vector<std::string>& args, const WatchedSetup& setup, long* peak_kib)
{
    // The peak is read after finish, which sets it; it stays 0 if the child never started.
    WatchedRun run(args, setup);
    const ProcessResult result = run.finish();
    if (peak_kib != nullptr) {
        *peak_kib = run.peak_kib();
    }
    return result;
}

TemporaryDirectory::TemporaryDirectory()
{
    // A writable array, because mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/bubble-command-test-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) {
        ADD_FAILURE() << "mkdtemp: errno " << errno;
        return;
    }
    path_ = made;
    // Readable and searchable by the unprivileged user of a test that drops
    // to it.
    chmod(path_.c_str(), 0755);
}

TemporaryDirectory::~TemporaryDirectory()
{
    if (path_.empty()) {
        return;
    }
    // Subdirectories first, then files, links and nodes.
    std::function<void(const std::string&)> remove_tree = [&](const std::string& folder) {
        if (DIR* listing = opendir(folder.c_str())) {
            while (const dirent* entry = readdir(listing)) {
                const std::string name = entry->d_name;
                if (name == "." || name == "..") {
                    continue;
                }
                const std::string path = folder + "/" + name;
                struct stat status {};
                // lstat, not stat: a link to a directory is unlinked itself, never followed out of
                // the tree.
                if (lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
                    remove_tree(path);
                } else {
                    unlink(path.c_str());
                }
            }
            closedir(listing);
        }
        rmdir(folder.c_str());
    };
    remove_tree(path_);
}

std::vector<std::string> TemporaryDirectory::names() const
{
    std::vector<std::string> names;
    if (DIR* listing = opendir(path_.c_str())) {
        while (const dirent* entry = readdir(listing)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        closedir(listing);
    }
    // readdir promises no order, so sorting makes the list comparable.
    std::sort(names.begin(), names.end());
    return names;
}

std::string read_file(const std::string& path)
{
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    EXPECT_TRUE(out.good()) << "cannot write " << path;
}
