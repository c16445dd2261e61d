// The built bubble command run as a process, and readers for what it writes.
#pragma once

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/process.h"
#include "tests/support/text.h"

inline ProcessResult run_bubble(const std::vector<std::string>& args, const std::string& stdout_path = "")
{
    return run_process(BUBBLE_COMMAND_PATH, args, stdout_path);
}

// The command line as a shell would show it, for messages.
inline std::string command_line(const std::vector<std::string>& args)
{
    std::string line = "bubble";
    for (const std::string& arg : args) {
        line += " '" + arg + "'";
    }
    return line;
}

// A run that must succeed: status 0 and nothing on standard error (--quiet is
// among the arguments, or standard error is a pipe, not a terminal).
inline std::string output_of(const std::vector<std::string>& args)
{
    const ProcessResult result = run_bubble(args);
    EXPECT_TRUE(result.exited && result.status == 0) << command_line(args) << ": status " << result.status
                                                     << ", signal " << result.signal << ": " << result.err;
    EXPECT_EQ(result.err, "") << command_line(args);
    return result.out;
}

inline std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Whether text begins with prefix.
inline bool starts_with(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}


// Exactly one line, newline-terminated.
inline bool is_one_line(const std::string& text)
{
    return !text.empty() && text.back() == '\n' && text.find('\n') == text.size() - 1;
}

inline std::vector<std::string> split_fields(const std::string& line, char separator)
{
    std::vector<std::string> fields;
    std::istringstream in(line);
    std::string field;
    while (std::getline(in, field, separator)) {
        fields.push_back(field);
    }
    if (!line.empty() && line.back() == separator) {
        fields.push_back("");
    }
    return fields;
}

// The whole text as a double, or the test fails.
inline double read_double(const std::string& text)
{
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    EXPECT_TRUE(!text.empty() && end == text.c_str() + text.size()) << "not a number: '" << text << "'";
    return value;
}

inline int read_int(const std::string& text)
{
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    EXPECT_TRUE(!text.empty() && end == text.c_str() + text.size()) << "not an integer: '" << text << "'";
    return static_cast<int>(value);
}

// One value of a route: a row of the CSV (route,qx,qy,m,re,im[,nu]).
struct ValueRow {
    std::string route;
    int qx = 0;
    int qy = 0;
    int m = 0;
    double re = 0.0;
    double im = 0.0;
    double nu = 0.0;
};

// The rows after the header, which must be `header`; each row must have as
// many fields as the header.
inline std::vector<ValueRow> read_value_rows(const std::string& text, const std::string& header)
{
    std::vector<ValueRow> rows;
    const std::vector<std::string> lines = split_lines(text);
    if (lines.empty() || lines[0] != header) {
        ADD_FAILURE() << "header '" << (lines.empty() ? std::string() : lines[0]) << "' instead of '" << header
                      << "'";
        return rows;
    }
    const std::size_t columns = split_fields(header, ',').size();
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> f = split_fields(lines[i], ',');
        if (f.size() != columns) {
            ADD_FAILURE() << "line " << i + 1 << " has " << f.size() << " fields: " << lines[i];
            return rows;
        }
        ValueRow row;
        row.route = f[0];
        row.qx = read_int(f[1]);
        row.qy = read_int(f[2]);
        row.m = read_int(f[3]);
        row.re = read_double(f[4]);
        row.im = read_double(f[5]);
        if (columns > 6) {
            row.nu = read_double(f[6]);
        }
        rows.push_back(row);
    }
    return rows;
}
