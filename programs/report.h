// The report: two blocks of NPRINT values of chi0(q, i nu_m) at the grid
// point (8, 8), q = (pi, pi).
#pragma once

#include <ostream>
#include <string>

#include "programs/model.h"

namespace bubble::program {

// A double in general notation with precision 6 and the classic locale, the
// exponent of scientific notation always with a sign and three digits:
// 0.5 -> "0.5", -2e-06 -> "-2e-006", 1234567 -> "1.23457e+006", -0.0 -> "-0".
std::string format_double(double value);

// "(re,im)", both parts by format_double, no spaces.
std::string format_complex(Complex value);

// One report block: the label "k=(8,8)", the values chi[8][8][m] for
// m = 0 .. NPRINT-1 one per line, and an empty line.  Every line is written as
// one string and flushed.
void write_report_block(std::ostream& out, const FoldedGrid<NB>& chi);

}  // namespace bubble::program
