// What one run of the command computes and how it writes it, as read from the
// command line.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "routes/options.h"

enum class RouteChoice { fft, direct, both };
enum class OutputFormat { table, csv, json };

struct Request {
    double temperature = 0.1;
    int nf = 64;
    int lattice = 16;
    bool all_points = false;  // every point of the folded grid, or the one below
    int qx = 8;
    int qy = 8;
    RouteChoice route = RouteChoice::both;
    int frequencies = 17;     // m = 0 .. frequencies-1 are written
    TailCorrection tail_correction = TailCorrection::on;
    EqualEnergies equal_energies = EqualEnergies::limit;
    OutputFormat format = OutputFormat::table;
    std::string output_path;  // empty: standard output
    int threads = 1;
    bool quiet = false;
    // When not empty: the convergence study over these NF instead of one run
    // (command/study.h); --nf then plays no part.
    std::vector<int> sweep_nf;
};

// Limits of the command line.
constexpr int max_nf = 1 << 20;
constexpr int min_lattice = 4;
constexpr int max_lattice = 4096;
constexpr int max_threads = 4096;

enum class ParseStatus {
    run,    // request holds a valid run
    done,   // --help or --version was written to out
    error,  // one line naming the option and what it accepts was written to err
};

ParseStatus parse_command_line(int argc, const char* const* argv, Request& request, std::ostream& out,
                               std::ostream& err);
