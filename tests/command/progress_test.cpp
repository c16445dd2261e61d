// The progress line on a terminal: from one second into a run, the stage,
// its share done, the time so far and the time it has left at the rate so
// far; nothing with --quiet; cleared at the end.  Each test runs the command
// with a pseudo-terminal of its own as standard error.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/command/bubble_run.h"
#include "tests/command/watched_run.h"

namespace {

// One state of the line: "\r<label>: <percent>%, <elapsed> s[, about <left> s left]\033[K".
struct ProgressState {
    std::string label;
    int percent = -1;
    double elapsed = 0.0;
    int left = -1;  // -1: no estimate yet
};

// The states written so far, in order; the text after the last '\r' only
// once it is complete.
std::vector<ProgressState> progress_states(const std::string& terminal)
{
    std::vector<ProgressState> states;
    std::string::size_type start = terminal.find('\r');
    while (start != std::string::npos) {
        const std::string::size_type end = terminal.find("\033[K", start);
        if (end == std::string::npos) {
            break;
        }
        const std::string text = terminal.substr(start + 1, end - start - 1);
        start = terminal.find('\r', end);
        if (text.empty()) {
            continue;  // the line cleared
        }
        ProgressState state;
        const std::string::size_type colon = text.find(": ");
        char rest[64] = "";
        if (colon == std::string::npos ||
            std::sscanf(text.c_str() + colon + 2, "%d%%, %lf s%63[^\n]", &state.percent, &state.elapsed, rest) < 2) {
            ADD_FAILURE() << "not a progress line: '" << text << "'";
            continue;
        }
        state.label = text.substr(0, colon);
        if (rest[0] != '\0' && std::sscanf(rest, ", about %d s left", &state.left) != 1) {
            ADD_FAILURE() << "not a progress line: '" << text << "'";
        }
        states.push_back(state);
    }
    return states;
}

// The estimate is the stage's time so far times (total - done)/done, where
// percent = floor(100 done/total) and the stage has run `in_stage` seconds,
// known to +-`slack`; the estimate is rounded to whole seconds.
void expect_estimate(const ProgressState& s, double in_stage, double slack)
{
    ASSERT_GE(s.percent, 1);
    const double low = (in_stage - slack) * (100.0 / (s.percent + 1) - 1.0) - 0.5;
    const double high = (in_stage + slack) * (100.0 / s.percent - 1.0) + 0.5;
    EXPECT_TRUE(s.left >= low && s.left <= high)
        << s.label << " at " << s.percent << "% after " << s.elapsed << " s (" << in_stage << " s in the stage): about "
        << s.left << " s left, where the rate so far gives " << low + 0.5 << " .. " << high - 0.5;
}

bool has_estimate_from(const std::string& terminal, int percent_at_least)
{
    for (const ProgressState& s : progress_states(terminal)) {
        if (s.left >= 0 && s.percent >= percent_at_least) {
            return true;
        }
    }
    return false;
}

// One stage, about 20 s on one thread: the direct route over every point of
// a 256 x 256 lattice.
const std::vector<std::string> long_run = {"--route", "direct", "--lattice", "256", "--q", "all", "--threads", "1",
                                           "--frequencies", "2", "--format", "csv"};

}  // namespace

// A long run's first line with an estimate: the stage began with the run, so
// its time so far is the elapsed time the line shows, and the estimate is
// that time at the rate so far.
TEST(CommandProgress, ALongRunShowsTheTimeItHasLeft)
{
    WatchedSetup setup;
    setup.terminal = true;
    WatchedRun run(long_run, setup);
    ASSERT_TRUE(run.started());
    const bool shown = run.read_until([](const std::string& terminal) { return has_estimate_from(terminal, 1); }, 15);
    const ProcessResult result = [&] {
        run.send(SIGKILL);
        return run.finish();
    }();
    ASSERT_TRUE(shown) << "no estimate of the time left within 15 s:\n" << result.err;
    for (const ProgressState& s : progress_states(result.err)) {
        EXPECT_EQ(s.label, "direct route");
        EXPECT_GE(s.elapsed, 0.95) << "a line before one second";
        if (s.left >= 0 && s.percent >= 1) {
            expect_estimate(s, s.elapsed, 0.05);
        }
    }
}

// A later stage under the same label (the study runs the direct route twice,
// then the fft route): its estimate counts from where the line saw it begin,
// not from the start of the run.  At the end the line is cleared and the
// study's rows follow on standard output.
TEST(CommandProgress, ALaterStageIsTimedFromItsOwnStart)
{
    WatchedSetup setup;
    setup.terminal = true;
    // Two direct stages of about 1.5 s each (AddressSanitizer's build runs
    // some twenty times slower: a smaller lattice there).
    const std::string lattice = under_address_sanitizer ? "64" : "128";
    WatchedRun run({"--sweep-nf", "8", "--lattice", lattice, "--q", "all", "--threads", "1", "--format", "csv"}, setup);
    ASSERT_TRUE(run.started());
    // Until the second direct stage, seen as a drop of the share done, shows
    // an estimate.
    auto second_stage_estimated = [](const std::string& terminal) {
        const std::vector<ProgressState> states = progress_states(terminal);
        for (std::size_t i = 1; i < states.size(); ++i) {
            if (states[i].percent < states[i - 1].percent) {
                for (std::size_t j = i + 1; j < states.size(); ++j) {
                    if (states[j].left >= 0 && states[j].percent >= 1 && states[j].label == states[i].label) {
                        return true;
                    }
                }
                return false;
            }
        }
        return false;
    };
    const bool shown = run.read_until(second_stage_estimated, 30);
    const ProcessResult result = run.finish();
    ASSERT_TRUE(shown) << "no estimate in the second stage:\n" << result.err;
    EXPECT_TRUE(result.exited && result.status == 0) << result.status;
    EXPECT_EQ(split_lines(result.out).size(), 4u) << result.out;
    EXPECT_GE(result.err.size(), 4u);
    EXPECT_EQ(result.err.substr(result.err.size() - 4), "\r\033[K") << "the line is not cleared at the end";

    const std::vector<ProgressState> states = progress_states(result.err);
    std::size_t restart = 0;
    for (std::size_t i = 1; i < states.size() && restart == 0; ++i) {
        if (states[i].percent < states[i - 1].percent && states[i].label == states[i - 1].label) {
            restart = i;
        }
    }
    ASSERT_GT(restart, 0u);
    for (std::size_t j = restart + 1; j < states.size() && states[j].label == states[restart].label; ++j) {
        if (states[j].left >= 0 && states[j].percent >= 1) {
            expect_estimate(states[j], states[j].elapsed - states[restart].elapsed, 0.1);
        }
    }
}

// --quiet on a terminal: nothing on standard error while a long run runs.
TEST(CommandProgress, QuietShowsNothing)
{
    WatchedSetup setup;
    setup.terminal = true;
    WatchedRun run(with(long_run, {"--quiet"}), setup);
    ASSERT_TRUE(run.started());
    const bool written = run.read_until([](const std::string& terminal) { return !terminal.empty(); }, 1.7);
    run.send(SIGKILL);
    const ProcessResult result = run.finish();
    EXPECT_FALSE(written) << result.err;
    EXPECT_EQ(result.err, "");
}

// Standard error a pipe or a file: the progress line's carriage returns and
// escape sequences never reach it, though the run is long enough for the
// line and --quiet is not given; a terminal is the only place for them.
TEST(CommandProgress, APipeOrAFileGetsNoProgressLine)
{
    const TemporaryDirectory directory;
    for (const bool to_file : {false, true}) {
        WatchedSetup setup;
        setup.stderr_path = to_file ? directory / "err.txt" : "";
        WatchedRun run(long_run, setup);
        ASSERT_TRUE(run.started());
        // Past the line's first second, and half a second more.
        run.read_until([](const std::string& err) { return !err.empty(); }, 2.5);
        run.send(SIGKILL);
        const ProcessResult result = run.finish();
        EXPECT_EQ(to_file ? read_file(directory / "err.txt") : result.err, "") << (to_file ? "a file" : "a pipe");
    }
}

// A run that lasts past the line's first second and ends with a note, its
// standard error a pipe or a file: the note arrives alone, one line with no
// carriage return or escape sequence before or after it (no line to clear,
// none cleared), and the run completes.
TEST(CommandProgress, APipeOrAFileGetsTheNotesAlone)
{
    const TemporaryDirectory directory;
    // About 2 s on one thread (a smaller lattice under AddressSanitizer).
    const std::vector<std::string> noted = {"--route", "direct", "--lattice", under_address_sanitizer ? "64" : "128",
                                            "--q", "all", "--threads", "1", "--frequencies", "1", "--interaction",
                                            "3", "--format", "csv"};
    for (const bool to_file : {false, true}) {
        WatchedSetup setup;
        setup.stderr_path = to_file ? directory / "err.txt" : "";
        const ProcessResult result = run_watched(noted, setup);
        EXPECT_TRUE(result.exited && result.status == 0) << result.status;
        const std::string err = to_file ? read_file(directory / "err.txt") : result.err;
        EXPECT_TRUE(is_one_line(err) && starts_with(err, "bubble: at U = 3 the paramagnet is unstable"))
            << (to_file ? "a file" : "a pipe") << ": " << err;
        EXPECT_EQ(err.find_first_of("\r\033"), std::string::npos) << (to_file ? "a file" : "a pipe") << ": " << err;
    }
}
