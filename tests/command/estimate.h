// The memory the command states for a command line, computed as the command
// computes it, and the figures of its refusals.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/bubble.h"
#include "command/options.h"
#include "command/output.h"

// What the command estimates for a command line: the library's memory for the
// request and the writer's own, as the command adds them.
inline std::size_t estimate_of(const std::vector<std::string>& args)
{
    std::vector<const char*> argv = {"bubble"};
    for (const std::string& arg : args) {
        argv.push_back(arg.c_str());
    }
    bubble::command::Invocation invocation;
    std::ostringstream out;
    std::ostringstream err;
    const auto status =
        bubble::command::parse_command_line(static_cast<int>(argv.size()), argv.data(), invocation, out, err);
    EXPECT_EQ(status, bubble::command::ParseStatus::run) << err.str();
    // A study or a search prepares its runs itself; a run is prepared by the parser.
    const bubble::Problem problem = invocation.problem ? *invocation.problem : bubble::prepare(invocation.request);
    return bubble::memory_needed(problem) + bubble::command::output_bytes(invocation, problem);
}

// Bytes as the refusals write them: GiB to three significant digits.
inline std::string gibibytes(std::size_t bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0));
    return text;
}

// The figures of a refusal "... needs X GiB of memory, more than the Y GiB
// available ...": X as written, Y in bytes; empty and 0 for any other line.
struct Refusal {
    std::string needed;
    double available = 0.0;
};

inline Refusal refusal_of(const std::string& line)
{
    Refusal refusal;
    const std::string::size_type at = line.find(" needs ");
    const std::string::size_type than = line.find(" GiB of memory, more than the ");
    if (at == std::string::npos || than == std::string::npos) {
        return refusal;
    }
    refusal.needed = line.substr(at + 7, than - at - 7);
    refusal.available = std::strtod(line.c_str() + than + 30, nullptr) * 1024.0 * 1024.0 * 1024.0;
    return refusal;
}

// The figure in "... needs X GiB of memory, ...".
inline std::string needed_figure(const std::string& line)
{
    return refusal_of(line).needed;
}
