/*
 * Turns values of the folded grid into report text. Each complex value becomes one string through
 * two calls of format_double, and write_report_block frames the values of one grid point with a
 * label and a blank line.
 */
#include "programs/report.h"

#include <locale>
#include <sstream>

namespace bubble::program {

namespace {

constexpr int report_x = 8;
constexpr int report_y = 8;
constexpr int exponent_digits = 3;

}  // namespace

std::string format_double(double value)
{
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text.precision(6);
    text << value;
    std::string s = text.str();

    // The stream writes at least two exponent digits ("e-06"); the report
    // always has three ("e-006").
    const std::string::size_type e = s.find('e');
    // An infinity or a NaN prints without an 'e' and passes through unchanged.
    if (e != std::string::npos && e + 2 < s.size()) {
        // For "1e-06" e is 1 and the size 5, so digits = 5 - 3 = 2 and one '0' goes in at index 3:
        // "1e-006".
        const std::string::size_type digits = s.size() - (e + 2);
        if (digits < exponent_digits) {
            s.insert(e + 2, exponent_digits - digits, '0');
        }
    }
    return s;
}

std::string format_complex(Complex value)
{
    return "(" + format_double(value.real()) + "," + format_double(value.imag()) + ")";
}

void write_report_block(std::ostream& out, const FoldedGrid<NB>& chi)
{
    out << "k=(8,8)" << std::endl;
    for (int m = 0; m < NPRINT; ++m) {
        out << format_complex(chi[report_x][report_y][m]) << std::endl;
    }
    out << std::endl;
}

}  // namespace bubble::program
