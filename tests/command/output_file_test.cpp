// --output FILE: replaced only by a complete run, through symbolic links,
// with its permissions; left as it was, with no new file beside it, by every
// run that fails or is ended by a signal; - is standard output; a pipe is
// written where it is.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "tests/command/bubble_run.h"
#include "tests/command/watched_run.h"

namespace {

const std::vector<std::string> small_run = {"--q", "all", "--lattice", "8", "--format", "csv", "--quiet"};
const std::string old_text = "the file as it was\n";

mode_t mode_of(const std::string& path)
{
    struct stat status {};
    EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

std::string link_of(const std::string& path)
{
    char target[4096];
    const ssize_t n = readlink(path.c_str(), target, sizeof target);
    return n < 0 ? std::string() : std::string(target, static_cast<std::size_t>(n));
}

// The names in a folder, "." and ".." left out; none when it is not there.
std::vector<std::string> names_in(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* listing = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(listing)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        closedir(listing);
    }
    return names;
}

bool any_temporary(const TemporaryDirectory& directory)
{
    for (const std::string& name : directory.names()) {
        if (starts_with(name, ".bubble-output-")) {
            return true;
        }
    }
    return false;
}

}  // namespace

// A complete run replaces an existing file with the bytes it writes to
// standard output, keeps the file's permissions, gives a new file those of
// the umask, and leaves nothing else in the folder.
TEST(CommandOutputFile, ACompleteRunReplacesTheFileAndKeepsItsPermissions)
{
    const std::string expected = output_of(small_run);
    const TemporaryDirectory directory;
    const std::string existing = directory / "existing.csv";
    write_file(existing, old_text);
    chmod(existing.c_str(), 0640);
    EXPECT_EQ(output_of(with(small_run, {"--output", existing})), "");
    EXPECT_TRUE(read_file(existing) == expected) << "the file is not the run's output";
    EXPECT_EQ(mode_of(existing), 0640u);

    const mode_t mask = umask(0);
    umask(mask);
    const std::string created = directory / "created.csv";
    EXPECT_EQ(output_of(with(small_run, {"--output", created})), "");
    EXPECT_TRUE(read_file(created) == expected) << "the file is not the run's output";
    EXPECT_EQ(mode_of(created), 0666u & ~mask);
    EXPECT_EQ(directory.names(), (std::vector<std::string>{"created.csv", "existing.csv"}));
}

// Through a symbolic link, to an existing file or to none yet, or through a
// chain of links, the file at the end is written and the links stay links
// to the same names.
TEST(CommandOutputFile, ASymbolicLinkStaysALink)
{
    const std::string expected = output_of(small_run);
    struct Links {
        const char* what;
        std::vector<std::pair<std::string, std::string>> links;  // name -> what it points to
        bool target_exists;
    };
    const Links cases[] = {
        {"a link to a file", {{"link.csv", "data/values.csv"}}, true},
        {"a link to no file yet", {{"link.csv", "data/values.csv"}}, false},
        {"a chain of links", {{"link.csv", "data/next.csv"}, {"data/next.csv", "values.csv"}}, true},
        {"a chain to no file yet", {{"link.csv", "data/next.csv"}, {"data/next.csv", "values.csv"}}, false},
    };
    for (const Links& c : cases) {
        const TemporaryDirectory directory;
        mkdir((directory / "data").c_str(), 0755);
        if (c.target_exists) {
            write_file(directory / "data/values.csv", old_text);
            chmod((directory / "data/values.csv").c_str(), 0604);
        }
        for (const auto& link : c.links) {
            ASSERT_EQ(symlink(link.second.c_str(), (directory / link.first).c_str()), 0) << c.what;
        }
        EXPECT_EQ(output_of(with(small_run, {"--output", directory / "link.csv"})), "") << c.what;
        for (const auto& link : c.links) {
            EXPECT_EQ(link_of(directory / link.first), link.second) << c.what << ": " << link.first;
        }
        EXPECT_TRUE(read_file(directory / "data/values.csv") == expected) << c.what << ": not the run's output";
        if (c.target_exists) {
            EXPECT_EQ(mode_of(directory / "data/values.csv"), 0604u) << c.what;
        }
        EXPECT_FALSE(any_temporary(directory)) << c.what;
    }
}

// --output - is standard output: the bytes arrive there and no file named
// "-" appears in the working directory.
TEST(CommandOutputFile, ADashIsStandardOutput)
{
    const std::string expected = output_of(small_run);
    const TemporaryDirectory directory;
    WatchedSetup setup;
    setup.directory = directory.path();
    const ProcessResult result = run_watched(with(small_run, {"--output", "-"}), setup);
    EXPECT_TRUE(result.exited && result.status == 0) << result.err;
    EXPECT_TRUE(result.out == expected) << "standard output is not the run's output";
    EXPECT_TRUE(directory.names().empty()) << directory.names().front();
}

// A named pipe is written where it is, and stays a pipe.
TEST(CommandOutputFile, APipeIsWrittenWhereItIs)
{
    // A run whose output fits in the pipe's buffer.
    const std::vector<std::string> run = {"--format", "csv", "--quiet"};
    const std::string expected = output_of(run);
    ASSERT_LT(expected.size(), 16384u);
    const TemporaryDirectory directory;
    const std::string fifo = directory / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Held open for reading and writing, so that the command's open does not
    // wait for a reader and the pipe keeps what it writes.
    const int fd = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(output_of(with(run, {"--output", fifo})), "");
    std::string received;
    char chunk[4096];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0) {
        received.append(chunk, static_cast<std::size_t>(n));
    }
    close(fd);
    EXPECT_EQ(received, expected);
    struct stat status {};
    EXPECT_EQ(lstat(fifo.c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
    EXPECT_EQ(directory.names(), std::vector<std::string>{"fifo"});
}

namespace {

struct FailedRun {
    const char* what;
    std::vector<std::string> args;  // --output is added
    std::vector<std::pair<int, rlim_t>> limits;
    int status;           // the exit status, or 0 when ended by `signal`
    int signal_number;    // sent once the new file exists
};

}  // namespace

// A run that fails — an option refused, memory refused before or after the
// file was opened, a file-size limit, a signal while it runs (every one that
// ends the process by default and can be caught) — leaves an existing file as
// it was and no new file beside it, and writes nothing to standard output; a
// signal ends the process as the signal does.
TEST(CommandOutputFile, AFailedRunLeavesTheFileAsItWas)
{
    const rlim_t quarter_gibibyte = rlim_t{1} << 28;
    const std::vector<std::string> long_run = {"--route", "direct", "--lattice", "256", "--q", "all", "--threads", "1",
                                               "--frequencies", "2", "--quiet"};
    const FailedRun cases[] = {
        {"an option refused", {"--lattice", "12", "--quiet"}, {}, 2, 0},
        // Refused by the study itself, once the new file exists.
        {"a study's option refused", {"--sweep-nf", "16", "--route", "fft", "--quiet"}, {}, 2, 0},
        {"a search's option refused", {"--instability", "--route", "fft", "--quiet"}, {}, 2, 0},
        {"a run refused for memory", {"--route", "fft", "--lattice", "512", "--temperature", "0.01", "--quiet"},
         {{RLIMIT_AS, quarter_gibibyte}}, 1, 0},
        {"a study refused for memory", {"--sweep-nf", "16,65536", "--format", "csv", "--quiet"},
         {{RLIMIT_AS, quarter_gibibyte}}, 1, 0},
        {"a search refused for memory", {"--instability", "--lattice", "4096", "--quiet"},
         {{RLIMIT_AS, quarter_gibibyte}}, 1, 0},
        {"a file-size limit, csv", with(small_run, {}), {{RLIMIT_FSIZE, 4096}}, 1, 0},
        {"a file-size limit, json", {"--q", "all", "--lattice", "8", "--format", "json", "--quiet"},
         {{RLIMIT_FSIZE, 4096}}, 1, 0},
        {"a file-size limit, table", {"--q", "all", "--lattice", "8", "--quiet"}, {{RLIMIT_FSIZE, 4096}}, 1, 0},
    };
    // Every signal that ends the process by default and can be caught, core
    // dumps turned off for those that would write one.
    const std::pair<const char*, int> signals[] = {
        {"SIGTERM", SIGTERM}, {"SIGINT", SIGINT},     {"SIGHUP", SIGHUP},   {"SIGQUIT", SIGQUIT},
        {"SIGPIPE", SIGPIPE}, {"SIGXCPU", SIGXCPU},   {"SIGUSR1", SIGUSR1}, {"SIGUSR2", SIGUSR2},
        {"SIGALRM", SIGALRM}, {"SIGVTALRM", SIGVTALRM}, {"SIGPROF", SIGPROF}, {"SIGABRT", SIGABRT},
        {"SIGRTMIN", SIGRTMIN}};
    std::vector<FailedRun> signal_cases;
    for (const auto& [name, signal_number] : signals) {
        signal_cases.push_back({name, long_run, {{RLIMIT_CORE, 0}}, 0, signal_number});
    }
    std::vector<FailedRun> all(std::begin(cases), std::end(cases));
    all.insert(all.end(), signal_cases.begin(), signal_cases.end());
    for (const FailedRun& c : all) {
        const bool limits_address_space = !c.limits.empty() && c.limits.front().first == RLIMIT_AS;
        if (limits_address_space && under_address_sanitizer) {
            continue;
        }
        const TemporaryDirectory directory;
        const std::string existing = directory / "values.csv";
        write_file(existing, old_text);
        chmod(existing.c_str(), 0640);
        WatchedSetup setup;
        setup.limits = c.limits;
        WatchedRun run(with(c.args, {"--output", existing}), setup);
        ASSERT_TRUE(run.started()) << c.what;
        if (c.signal_number != 0) {
            // Sent once the new file exists, so that there is one to remove.
            const auto start = std::chrono::steady_clock::now();
            while (!any_temporary(directory) &&
                   std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            ASSERT_TRUE(any_temporary(directory)) << c.what << ": no new file within 10 s";
            run.send(c.signal_number);
        }
        const ProcessResult result = run.finish();
        if (c.signal_number != 0) {
            EXPECT_EQ(result.signal, c.signal_number) << c.what << ": " << result.err;
        } else {
            EXPECT_TRUE(result.exited) << c.what << ": signal " << result.signal;
            EXPECT_EQ(result.status, c.status) << c.what << ": " << result.err;
            EXPECT_TRUE(is_one_line(result.err)) << c.what << ": " << result.err;
        }
        EXPECT_EQ(result.out, "") << c.what;
        EXPECT_EQ(read_file(existing), old_text) << c.what;
        EXPECT_EQ(mode_of(existing), 0640u) << c.what;
        EXPECT_EQ(directory.names(), std::vector<std::string>{"values.csv"}) << c.what;
    }
}

namespace {

struct UnmadeOutput {
    const char* what;
    std::string path;
    bool unprivileged;  // run as the unprivileged user (as root; the test's own user otherwise)
};

}  // namespace

// An --output that the run could not make once it is done — a name longer
// than the file system takes (NAME_MAX), a path longer than the system takes
// (PATH_MAX) though the new file beside it would fit, a folder that cannot be
// written, another user's file in a folder with the sticky bit — is refused
// before the run, with status 2 and one line naming --output (after the run
// it would be status 1), and nothing is left in the folder.
TEST(CommandOutputFile, AnOutputThatCannotBeMadeIsRefusedBeforeTheRun)
{
    const TemporaryDirectory directory;
    // A folder deep enough that a name of 70 characters in it is beyond
    // PATH_MAX while the new file's 22 are not.
    std::string deep = directory.path();
    while (deep.size() + 1 + 200 + 1 + 40 < 4096) {
        deep += "/" + std::string(200, 'd');
        ASSERT_EQ(mkdir(deep.c_str(), 0755), 0) << deep.size() << " characters";
    }
    const std::string closed = directory / "closed";
    ASSERT_EQ(mkdir(closed.c_str(), 0555), 0);
    std::vector<UnmadeOutput> cases = {
        {"a name of 300 characters", directory / (std::string(300, 'n') + ".csv"), false},
        {"a path beyond PATH_MAX", deep + "/" + std::string(70, 'p') + ".csv", false},
        {"a folder that cannot be written", closed + "/values.csv", true},
    };
    const std::string sticky = directory / "sticky";
    if (getuid() == 0) {
        // A file of root's in a folder that everyone may write, with the
        // sticky bit: the unprivileged user may add files, not replace it.
        ASSERT_EQ(mkdir(sticky.c_str(), 0777), 0);
        ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
        write_file(sticky + "/values.csv", old_text);
        chmod((sticky + "/values.csv").c_str(), 0666);
        cases.push_back({"another user's file in a sticky folder", sticky + "/values.csv", true});
    }
    for (const UnmadeOutput& c : cases) {
        WatchedSetup setup;
        setup.unprivileged = c.unprivileged;
        const ProcessResult result = run_watched(with(small_run, {"--output", c.path}), setup);
        if (result.exited && (result.status == status_setup_failed || result.status == status_exec_failed)) {
            ADD_FAILURE() << c.what << ": the child could not become the command: status " << result.status;
            continue;
        }
        EXPECT_TRUE(result.exited) << c.what << ": signal " << result.signal;
        EXPECT_EQ(result.status, 2) << c.what << ": " << result.err;
        EXPECT_TRUE(is_one_line(result.err)) << c.what << ": " << result.err;
        EXPECT_TRUE(starts_with(result.err, "bubble: --output accepts")) << c.what << ": " << result.err;
        EXPECT_EQ(result.out, "") << c.what;
    }
    for (const std::string& folder : {directory.path(), closed, deep, sticky}) {
        for (const std::string& name : names_in(folder)) {
            EXPECT_FALSE(starts_with(name, ".bubble-output-")) << "left in " << folder.substr(0, 60) << "...";
        }
    }
    EXPECT_TRUE(names_in(closed).empty());
    EXPECT_TRUE(names_in(deep).empty());
    if (getuid() == 0) {
        EXPECT_EQ(names_in(sticky), std::vector<std::string>{"values.csv"});
        EXPECT_EQ(read_file(sticky + "/values.csv"), old_text);
    }
}
