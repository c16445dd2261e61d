// The command line of bubble: what one run computes and how it writes it.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "api/bubble.h"

namespace bubble::command {

// hdf5: a binary file (storage/hdf5_file.h), with --output alone, of a run of
// chi0 or of a model.
enum class OutputFormat { table, csv, json, hdf5 };

enum class Mode {
    run,          // chi0 (and its responses) at the request's momenta and frequencies
    study,           // the convergence study over sweep_nf
    accuracy_study,  // the dlr route's study over sweep_accuracy
    instability,  // the leading instability
    model,        // the orbital-resolved bubble of a tight-binding model (--model, --mesh, --orbitals)
    model_instability,  // a model's leading static mode for a vertex (--instability with --kanamori or --vertex)
    pairing,            // a model's linearized gap equation (--pairing with --kanamori or --vertex)
};

struct Invocation {
    Mode mode = Mode::run;
    Request request;
    std::optional<Problem> problem;  // with Mode::run: the request, prepared once
    ModelRequest model_request;      // with Mode::model
    std::vector<int> sweep_nf;   // the study's NF
    std::vector<double> sweep_accuracy;  // the dlr study's tolerances
    InstabilitySearch search;    // the instability's interaction and range
    std::optional<Vertex> vertex;        // a model's interaction (--kanamori, --vertex)
    std::optional<Kanamori> kanamori;    // the interaction's parameters with --kanamori
    std::string vertex_path;             // the file with --vertex
    ModelInstabilitySearch model_search; // with Mode::model_instability
    PairingRequest pairing;              // with Mode::pairing
    OutputFormat format = OutputFormat::table;
    std::string output_path;     // empty: standard output
    bool quiet = false;
};

enum class ParseStatus {
    run,    // invocation holds a valid run
    done,   // --help or --version was written to out
    error,  // one line naming the option and what it accepts was written to err
};

// Reads the command line into invocation, every field the command line does
// not name left at the library's default.
ParseStatus parse_command_line(int argc, const char* const* argv, Invocation& invocation, std::ostream& out,
                               std::ostream& err);

// The one line that refuses a request the library did not accept, naming the
// option that sets the field: "bubble: --nf accepts ..., got 12".
std::string refusal(const InvalidArgument& error);

// The text in single quotes, with every character that a terminal would act
// on (control characters, the quote and the backslash, bytes above 0x7e)
// written as an escape: '\n', '\x1b', '\\'.
std::string quoted(const std::string& text);

}  // namespace bubble::command
