// The progress line of a long run, on a terminal's standard error.
#pragma once

#include <condition_variable>
#include <mutex>
#include <ostream>
#include <thread>

#include "api/bubble.h"

namespace bubble::command {

// From one second into the run, every half second: the stage's label, the
// share of its work done, the time so far and an estimate of the time left
// in the stage ("fft route: 40%, 12.5 s, about 18 s left").  The line is
// cleared when the run ends.  With a null stream it does nothing.
class ProgressLine {
public:
    ProgressLine(std::ostream* stream, const Progress& progress);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // Stops the display and clears its line; the destructor does the same.
    void finish();

private:
    void watch();

    std::ostream* stream_;
    const Progress& progress_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool finished_ = false;
    bool shown_ = false;
    std::thread thread_;
};

}  // namespace bubble::command
