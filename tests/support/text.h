// Reading what the programs write: lines of text, and the pinned values of
// tests/data.
#pragma once

#include <complex>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// The lines of text without their newlines; text after the last newline, if
// any, is a line of its own.
inline std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    while (start < text.size()) {
        const std::string::size_type end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// One value of a route as tests/data/<program>_values.csv holds it.
struct PinnedValue {
    std::string route;  // "fft" or "direct"
    int x = 0;
    int y = 0;
    int m = 0;
    std::complex<double> value;
};

// The "route,qx,qy,m,re,im" lines after the header line of the file at path,
// appended to values; strtod reads each number back as the double that was
// written.  False when the file cannot be read.
inline bool read_pinned_values(const std::string& path, std::vector<PinnedValue>& values)
{
    std::ifstream in(path);
    std::string line;
    if (!std::getline(in, line)) {
        return false;
    }
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string field[6];
        for (std::string& f : field) {
            std::getline(fields, f, ',');
        }
        PinnedValue v;
        v.route = field[0];
        v.x = std::atoi(field[1].c_str());
        v.y = std::atoi(field[2].c_str());
        v.m = std::atoi(field[3].c_str());
        v.value = std::complex<double>(std::strtod(field[4].c_str(), nullptr), std::strtod(field[5].c_str(), nullptr));
        values.push_back(v);
    }
    return true;
}
