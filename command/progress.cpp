#include "command/progress.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

namespace bubble::command {

ProgressLine::ProgressLine(std::ostream* stream, const Progress& progress) : stream_(stream), progress_(progress)
{
    if (stream_ != nullptr) {
        try {
            thread_ = std::thread([this] { watch(); });
        } catch (const std::system_error&) {
            // No thread for the display: the run goes on without it.
            stream_ = nullptr;
        }
    }
}

ProgressLine::~ProgressLine()
{
    finish();
}

void ProgressLine::finish()
{
    if (stream_ == nullptr) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
    }
    wake_.notify_all();
    thread_.join();
    if (shown_) {
        *stream_ << "\r\033[K" << std::flush;
    }
    stream_ = nullptr;
}

void ProgressLine::watch()
{
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto stage_start = start;
    const char* stage = nullptr;
    long stage_total = 0;
    long last_done = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    if (wake_.wait_for(lock, std::chrono::seconds(1), [this] { return finished_; })) {
        return;
    }
    do {
        const auto now = Clock::now();
        const char* label = progress_.label.load();
        const long total = progress_.total.load();
        const long done = progress_.done.load();
        // A new stage: another label, or the same label counting again from
        // zero (the study's runs).  The first began with the run, not when
        // it is first seen a second later; a later one within the last half
        // second.
        if (label != stage || total != stage_total || done < last_done) {
            if (stage != nullptr) {
                stage_start = now;
            }
            stage = label;
            stage_total = total;
        }
        last_done = done;
        const double elapsed = std::chrono::duration<double>(now - start).count();
        const double in_stage = std::chrono::duration<double>(now - stage_start).count();
        const int percent = total > 0 ? static_cast<int>(100 * (done < total ? done : total) / total) : 0;
        char left[64] = "";
        // The rest of the stage at the rate so far, once there is a rate.
        if (done > 0 && done < total && in_stage > 0.5) {
            std::snprintf(left, sizeof left, ", about %.0f s left",
                          in_stage * static_cast<double>(total - done) / static_cast<double>(done));
        }
        char line[200];
        std::snprintf(line, sizeof line, "\r%s: %3d%%, %.1f s%s\033[K", label, percent, elapsed, left);
        *stream_ << line << std::flush;
        shown_ = true;
    } while (!wake_.wait_for(lock, std::chrono::milliseconds(500), [this] { return finished_; }));
}

}  // namespace bubble::command
