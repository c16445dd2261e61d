// The command's output: a table for a person, CSV and JSON for programs.
// Every number is written so that it reads back as the same double.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "api/bubble.h"
#include "command/options.h"

namespace bubble::command {

// The shortest text that reads back as the same double ("0.1", "1e-16",
// "-0", "inf", "nan").
std::string exact_text(double value);

// table: the parameters in '#' lines, then aligned columns route, qx, qy, m,
// nu_m, Re chi0, Im chi0.
// csv: the header route,qx,qy,m,re,im,nu and one row per route, grid point and
// frequency.
// json: one document {"program", "version", "parameters": {...}, "nu": [...],
// "results": [{"route", "qx", "qy", "re": [...], "im": [...]}, ...]}.
void write_result(const Invocation& invocation, const Result& result, std::ostream& out);

// Bytes that writing the result takes beside the result itself: the JSON
// document is built whole before it is written.
std::size_t output_bytes(const Invocation& invocation, const Request& request);

// CSV with the header temperature,lattice,nf,route,max_error.
void write_study(const Request& request, const std::vector<StudyRow>& rows, std::ostream& out);

}  // namespace bubble::command
