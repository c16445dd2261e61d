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

extern "C" void remove_pending(int signal_number)
{
    unlink(pending_name);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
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
        for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
            std::signal(signal_number, SIG_DFL);
        }
    }
}

bool OutputFile::open(const std::string& path, std::string& problem)
{
    path_ = path;
    if (path.empty()) {
        return true;
    }
    struct stat existing {};
    const bool exists = stat(path.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) {
        problem = "it is a directory";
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
    std::string name = folder_of(target_) + "/.bubble-output-XXXXXX";
    if (name.size() >= sizeof pending_name) {
        problem = "the name is too long";
        return false;
    }
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    // The signals that remove the new file wait from its creation until the
    // handler that removes it is in place.
    sigset_t removing;
    sigset_t before;
    sigemptyset(&removing);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&removing, signal_number);
    }
    pthread_sigmask(SIG_BLOCK, &removing, &before);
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
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        std::signal(signal_number, remove_pending);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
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
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
        problem = std::strerror(errno);
        return false;
    }
    committed_ = true;
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        std::signal(signal_number, SIG_DFL);
    }
    return true;
}

}  // namespace bubble::command
