#include "command/output_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

namespace bubble::command {

namespace {

// The new file's name, for the signal handler: written before the handler is
// installed, read only by it.
char pending_name[4096];

// The signals whose default action ends the process, with a core dump or
// without, and that can be caught: every signal but SIGKILL and those whose
// default is to stop, to continue or to be ignored (SIGCHLD, SIGWINCH, ...).
// Each removes the new file first, then ends the process as its default
// action would: unlink(), signal() and raise() are async-signal-safe, and the
// name was made before the handler was set.
sigset_t ending_signals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal_number : {SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGUSR1, SIGSEGV,
                              SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS}) {
        sigaddset(&set, signal_number);
    }
#ifdef SIGPOLL
    sigaddset(&set, SIGPOLL);
#endif
#ifdef SIGSTKFLT
    sigaddset(&set, SIGSTKFLT);
#endif
#ifdef SIGPWR
    sigaddset(&set, SIGPWR);
#endif
#ifdef SIGRTMIN
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
        sigaddset(&set, signal_number);
    }
#endif
    return set;
}

// The signals whose handler removes the new file: those of ending_signals()
// that were at their default action (an ignored one stays ignored, as
// SIGHUP under nohup and SIGXFSZ, which main() ignores; a handler someone
// else set stays in place).
sigset_t removing_signals;

extern "C" void remove_pending(int signal_number)
{
    unlink(pending_name);
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

void set_removing_handlers()
{
    sigemptyset(&removing_signals);
    const sigset_t ending = ending_signals();
    struct sigaction removing {};
    removing.sa_handler = remove_pending;
    sigfillset(&removing.sa_mask);
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        struct sigaction current {};
        if (sigismember(&ending, signal_number) != 1 || sigaction(signal_number, nullptr, &current) != 0 ||
            current.sa_handler != SIG_DFL || (current.sa_flags & SA_SIGINFO) != 0) {
            continue;
        }
        if (sigaction(signal_number, &removing, nullptr) == 0) {
            sigaddset(&removing_signals, signal_number);
        }
    }
}

void restore_default_handlers()
{
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (sigismember(&removing_signals, signal_number) == 1) {
            signal(signal_number, SIG_DFL);
        }
    }
    sigemptyset(&removing_signals);
}

std::string folder_of(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

// The name a chain of symbolic links ends at, whether a file is there or
// not: a link to a file not yet written keeps pointing where it points.
std::string end_of_links(std::string path)
{
    for (int hops = 0; hops < 40; ++hops) {
        char next[4096];
        const ssize_t length = readlink(path.c_str(), next, sizeof next);
        if (length < 0 || length == static_cast<ssize_t>(sizeof next)) {
            return path;
        }
        const std::string name(next, static_cast<std::size_t>(length));
        path = name.front() == '/' ? name : folder_of(path) + "/" + name;
    }
    return path;
}

}  // namespace

OutputFile::~OutputFile()
{
    if (!temporary_.empty() && !committed_) {
        file_.close();
        unlink(temporary_.c_str());
        restore_default_handlers();
    }
}

bool OutputFile::open(const std::string& path, std::string& problem, bool by_path)
{
    path_ = path;
    by_path_ = by_path;
    if (path.empty()) {
        if (by_path) {
            problem = "a file is needed, not standard output";
            return false;
        }
        return true;
    }
    struct stat existing {};
    const bool exists = stat(path.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) {
        problem = "it is a directory";
        return false;
    }
    if (exists && !S_ISREG(existing.st_mode) && by_path) {
        problem = "it is not a regular file: an HDF5 file is written where it can be read back and sought in, "
                  "not to a device, a pipe or a socket";
        return false;
    }
    if (exists && !S_ISREG(existing.st_mode)) {
        // A device, a pipe or a socket is written where it is: there is no
        // file to keep, and renaming over it would replace the node itself.
        file_.open(path, std::ios::binary);
        if (!file_) {
            problem = std::strerror(errno);
            return false;
        }
        return true;
    }
    // A symbolic link keeps pointing where it points: the file it names is
    // the one replaced.
    char* resolved = exists ? realpath(path.c_str(), nullptr) : nullptr;
    if (resolved != nullptr) {
        target_ = resolved;
        std::free(resolved);
    } else {
        target_ = end_of_links(path);
    }
    // The final rename must not fail once the run is done: the name, and
    // the path as the calls are given it, within what the file system takes.
    const std::string folder = folder_of(target_);
    const std::string last = target_.substr(target_.rfind('/') == std::string::npos ? 0 : target_.rfind('/') + 1);
    const long name_max = pathconf(folder.c_str(), _PC_NAME_MAX);
    const long path_max = pathconf(folder.c_str(), _PC_PATH_MAX);
    if (name_max > 0 && last.size() > static_cast<std::size_t>(name_max)) {
        problem = "its name has " + std::to_string(last.size()) + " characters, more than the " +
                  std::to_string(name_max) + " the file system allows";
        return false;
    }
    std::string name = folder + "/.bubble-output-XXXXXX";
    const std::size_t longest = path_max > 0 && static_cast<std::size_t>(path_max) < sizeof pending_name
                                    ? static_cast<std::size_t>(path_max)
                                    : sizeof pending_name;
    if (target_.size() >= longest || name.size() >= longest) {
        problem = "the path has " + std::to_string(target_.size()) + " characters, more than the " +
                  std::to_string(longest - 1) + " the system allows";
        return false;
    }
    // In a folder with the sticky bit (/tmp), only the file's owner, the
    // folder's or root may replace a file.
    struct stat in_folder {};
    if (exists && stat(folder.c_str(), &in_folder) == 0 && (in_folder.st_mode & S_ISVTX) != 0 && geteuid() != 0 &&
        geteuid() != existing.st_uid && geteuid() != in_folder.st_uid) {
        problem = "the file belongs to another user in a folder with the sticky bit: it cannot be replaced";
        return false;
    }
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    // The signals that remove the new file wait from its creation until the
    // handler that removes it is in place.
    const sigset_t ending = ending_signals();
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &ending, &before);
    const int fd = mkstemp(buffer.data());
    if (fd < 0) {
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        problem = std::strerror(errno);
        return false;
    }
    // The file gets the permissions the path has, or those a new file would
    // get, not mkstemp's private 0600.
    mode_t mode = existing.st_mode & 07777;
    if (!exists) {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    fchmod(fd, mode);
    close(fd);
    temporary_.assign(buffer.data());
    std::memcpy(pending_name, temporary_.c_str(), temporary_.size() + 1);
    set_removing_handlers();
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (by_path) {
        return true;
    }
    file_.open(temporary_, std::ios::binary | std::ios::trunc);
    if (!file_) {
        problem = std::strerror(errno);
        return false;
    }
    return true;
}

std::ostream& OutputFile::stream()
{
    return path_.empty() ? std::cout : file_;
}

bool OutputFile::commit(std::string& problem)
{
    if (path_.empty()) {
        std::cout.flush();
        if (!std::cout) {
            problem = "a write failed";
            return false;
        }
        return true;
    }
    if (temporary_.empty()) {
        file_.flush();
        if (!file_) {
            problem = errno != 0 ? std::strerror(errno) : "a write failed";
            return false;
        }
        file_.close();
        return !file_.fail();
    }
    if (!by_path_) {
        file_.flush();
        if (!file_) {
            problem = errno != 0 ? std::strerror(errno) : "a write failed";
            return false;
        }
        file_.close();
        if (file_.fail()) {
            problem = std::strerror(errno);
            return false;
        }
    }
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
        problem = std::strerror(errno);
        return false;
    }
    committed_ = true;
    restore_default_handlers();
    return true;
}

}  // namespace bubble::command
