// The command's output: a table for a person, CSV and JSON for programs.
// Every number is written so that it reads back as the same double.
#pragma once

#include <ostream>
#include <string>

#include "command/compute.h"
#include "command/request.h"

// The shortest text that reads back as the same double ("0.1", "1e-16",
// "-0", "inf", "nan").
std::string exact_text(double value);

// table: the parameters in '#' lines, then aligned columns route, qx, qy, m,
// nu_m, Re chi0, Im chi0.
// csv: the header route,qx,qy,m,re,im,nu and one row per route, grid point and
// frequency.
// json: one document {"parameters": {...}, "nu": [...], "results": [{"route",
// "qx", "qy", "re": [...], "im": [...]}, ...]}.
void write_output(const Request& request, const Computation& computation, std::ostream& out);
