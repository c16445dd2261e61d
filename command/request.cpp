/*
 * Turns the command line into a checked Request in two passes. CLI11 first splits the arguments
 * and stores most values as plain text; the parse helpers then convert that text, and refuse()
 * throws BadValue to the one handler at the end of parse_command_line. The order of the second
 * pass matters: the lattice is settled before the q point, and NF and the sweep list before the
 * frequency count, because each later range is built from the earlier value. Help and version
 * requests leave after the first pass, with nothing converted.
 */
#include "command/request.h"

#include <charconv>
#include <cmath>
#include <ostream>
#include <stdexcept>
#include <thread>

#include <CLI/CLI.hpp>

#ifndef BUBBLE_VERSION
#error "BUBBLE_VERSION must be defined by the build"
#endif

namespace {

// A bad value: the message names the option and what it accepts.
struct BadValue : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Being noreturn, it lets a caller such as parse_choice end on this call without a return value of
// its own.
[[noreturn]] void refuse(const std::string& option, const std::string& accepts, const std::string& text)
{
    throw BadValue(option + " accepts " + accepts + ", got '" + text + "'");
}

bool is_power_of_two(long long n)
{
    // Clearing the lowest set bit leaves zero only for a single-bit number: 16 & 15 = 0, but 12 &
    // 11 = 8. Zero would pass that test too, hence n > 0 first.
    return n > 0 && (n & (n - 1)) == 0;
}

// The whole text as one integer, or refused.
long long parse_integer(const std::string& option, const std::string& accepts, const std::string& text)
{
    long long value = 0;
    const char* end = text.data() + text.size();
    // from_chars skips no blanks and takes no leading plus sign. It stops at the first character
    // that does not fit, so "64k" converts to 64 but leaves ptr short of end and is refused; a
    // value too large for long long sets ec.
    const auto result = std::from_chars(text.data(), end, value);
    if (text.empty() || result.ec != std::errc() || result.ptr != end) {
        refuse(option, accepts, text);
    }
    return value;
}

// The double nearest to the decimal text (std::from_chars rounds correctly,
// so "0.1" gives the same double as the literal 0.1 in the programs).
double parse_temperature(const std::string& text)
{
    const std::string accepts = "a positive finite number whose inverse is finite";
    double value = 0.0;
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    // from_chars also reads "inf" and "nan": !(value > 0.0) catches NaN, which value <= 0.0 would
    // let through. The last test guards beta = 1/T: 1e-310 is positive and finite, yet its inverse
    // overflows to infinity.
    if (text.empty() || result.ec != std::errc() || result.ptr != end || !(value > 0.0) || !std::isfinite(value) ||
        !std::isfinite(1.0 / value)) {
        refuse("--temperature", accepts, text);
    }
    return value;
}

// Matches exactly, case included. The names passed over are collected on the way, so by the time
// nothing has matched the message can list them all, as in "fft|direct|both". Callers spell out
// Choice because it cannot be deduced from nested braces.
template <typename Choice>
Choice parse_choice(const std::string& option, const std::string& text,
                    std::initializer_list<std::pair<const char*, Choice>> choices)
{
    std::string names;
    for (const auto& choice : choices) {
        if (text == choice.first) {
            return choice.second;
        }
        names += names.empty() ? "" : "|";
        names += choice.first;
    }
    refuse(option, names, text);
}

}  // namespace

ParseStatus parse_command_line(int argc, const char* const* argv, Request& request, std::ostream& out,
                               std::ostream& err)
{
    CLI::App app("The bare particle-hole bubble chi0(q, i nu_m) of the square-lattice tight-binding band\n"
                 "eps(k) = 4 (cos kx + cos ky), by an FFT route and by the direct momentum sum.",
                 "bubble");
    app.get_formatter()->column_width(34);

    // Defaults are kept as text so that they go through the same checks as typed values. The
    // strings left empty have defaults that depend on other options or on the machine; for these,
    // app.count() below tells whether the option was given.
    std::string temperature = "0.1";
    std::string nf = "64";
    std::string lattice = "16";
    std::string q;
    std::string route = "both";
    std::string frequencies;
    std::string tail = "on";
    std::string equal = "limit";
    std::string format = "table";
    std::string threads;
    std::string sweep;
    app.add_option("--temperature", temperature, "temperature T > 0, beta = 1/T [default: 0.1]")
        ->option_text("T");
    app.add_option("--nf", nf, "fermionic Matsubara frequencies n = 0 .. N-1 kept: a power of two, 1 .. 2^20 [default: 64]")
        ->option_text("N");
    app.add_option("--lattice", lattice, "sites per axis L: a power of two, 4 .. 4096 [default: 16]")
        ->option_text("L");
    app.add_option("--q", q, "grid point X,Y of q = (X, Y) 2pi/L, 0 <= X, Y <= L/2, or all [default: L/2,L/2]")
        ->option_text("X,Y|all");
    app.add_option("--route", route, "which routes to run [default: both]")
        ->option_text("fft|direct|both");
    app.add_option("--frequencies", frequencies, "print m = 0 .. M-1, 1 <= M <= N + 1 [default: min(17, N + 1)]")
        ->option_text("M");
    app.add_option("--tail-correction", tail, "FFT route's high-frequency tail: on, in closed form (error ~NF^-5); off, the programs' route [default: on]")
        ->option_text("on|off");
    app.add_option("--equal-energies", equal, "direct route at m = 0: limit, equal energies at their limit (exact); omit, the programs' route [default: limit]")
        ->option_text("limit|omit");
    app.add_option("--format", format, "output format [default: table]")->option_text("table|csv|json");
    // Bound straight to the request, as is --quiet, since neither needs converting; an empty path
    // is caught at the end of the second pass.
    app.add_option("--output", request.output_path, "write to FILE instead of standard output")->option_text("FILE");
    app.add_option("--threads", threads, "threads, 1 .. 4096 [default: all hardware threads]")->option_text("N");
    app.add_option("--sweep-nf", sweep,
                   "convergence study: for each N of the list (powers of two), the error of each route against "
                   "the exact sum, as CSV")
        ->option_text("N1,N2,...");
    app.add_flag("--quiet", request.quiet, "no progress line on standard error");
    app.set_version_flag("--version", std::string("bubble ") + BUBBLE_VERSION);

    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        app.exit(e, out, err);
        return ParseStatus::done;
    } catch (const CLI::ParseError& e) {
        err << "bubble: " << e.what() << " (see bubble --help)" << std::endl;
        return ParseStatus::error;
    }

    // Fields are assigned one by one as they pass, so after an error the request may be partly
    // filled; use it only when the status is run.
    try {
        request.temperature = parse_temperature(temperature);

        const std::string nf_accepts = "a power of two from 1 to " + std::to_string(max_nf);
        const long long nf_value = parse_integer("--nf", nf_accepts, nf);
        // The range is tested on the long long, before the cast: 2^32 is a power of two but would
        // become 0 as an int. This check applies to --nf even when a sweep list replaces it.
        if (!is_power_of_two(nf_value) || nf_value > max_nf) {
            refuse("--nf", nf_accepts, nf);
        }
        request.nf = static_cast<int>(nf_value);

        const std::string lattice_accepts =
            "a power of two from " + std::to_string(min_lattice) + " to " + std::to_string(max_lattice);
        const long long lattice_value = parse_integer("--lattice", lattice_accepts, lattice);
        if (!is_power_of_two(lattice_value) || lattice_value < min_lattice || lattice_value > max_lattice) {
            refuse("--lattice", lattice_accepts, lattice);
        }
        request.lattice = static_cast<int>(lattice_value);

        // The largest index on an axis: L = 16 gives 8, and 8 * 2pi/16 = pi, so the default point
        // is (pi, pi).
        const int half = request.lattice / 2;
        request.all_points = q == "all";
        request.qx = half;
        request.qy = half;
        if (app.count("--q") > 0 && !request.all_points) {
            const std::string q_accepts = "X,Y with integers 0 <= X, Y <= " + std::to_string(half) + ", or all";
            // Splits at the first comma only. "3,4,5" hands "4,5" to the second parse, which stops
            // at the comma and refuses it; "3," hands over an empty text, also refused.
            const std::string::size_type comma = q.find(',');
            if (comma == std::string::npos) {
                refuse("--q", q_accepts, q);
            }
            const long long x = parse_integer("--q", q_accepts, q.substr(0, comma));
            const long long y = parse_integer("--q", q_accepts, q.substr(comma + 1));
            if (x < 0 || x > half || y < 0 || y > half) {
                refuse("--q", q_accepts, q);
            }
            request.qx = static_cast<int>(x);
            request.qy = static_cast<int>(y);
        }

        request.route = parse_choice<RouteChoice>(
            "--route", route,
            {{"fft", RouteChoice::fft}, {"direct", RouteChoice::direct}, {"both", RouteChoice::both}});

        // The list is appended to below, so entries already in the request must go first.
        request.sweep_nf.clear();
        if (app.count("--sweep-nf") > 0) {
            const std::string accepts = "a comma-separated list of powers of two from 1 to " + std::to_string(max_nf);
            std::string::size_type start = 0;
            // With "64,128" the first item is "64" and start moves to 3; no further comma is
            // found, so "128" is the last. The bound is <= so that a trailing comma, which puts
            // start at size(), still yields an empty item and a refusal.
            while (start <= sweep.size()) {
                const std::string::size_type comma = sweep.find(',', start);
                const std::string item = sweep.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                const long long n = parse_integer("--sweep-nf", accepts, item);
                if (!is_power_of_two(n) || n > max_nf) {
                    refuse("--sweep-nf", accepts, sweep);
                }
                request.sweep_nf.push_back(static_cast<int>(n));
                if (comma == std::string::npos) {
                    break;
                }
                start = comma + 1;
            }
        }
        // Every run of a study prints the same frequencies, so the smallest NF
        // of the list bounds them.
        int smallest_nf = request.nf;
        if (!request.sweep_nf.empty()) {
            smallest_nf = request.sweep_nf[0];
            for (int n : request.sweep_nf) {
                smallest_nf = n < smallest_nf ? n : smallest_nf;
            }
        }
        // At most 17 by default, fewer when NF is small: NF = 64 gives 17, NF = 8 gives 9.
        request.frequencies = smallest_nf + 1 < 17 ? smallest_nf + 1 : 17;
        if (app.count("--frequencies") > 0) {
            const std::string accepts = "an integer from 1 to NF + 1 = " + std::to_string(smallest_nf + 1);
            const long long m = parse_integer("--frequencies", accepts, frequencies);
            if (m < 1 || m > smallest_nf + 1) {
                refuse("--frequencies", accepts, frequencies);
            }
            request.frequencies = static_cast<int>(m);
        }

        request.tail_correction =
            parse_choice<TailCorrection>("--tail-correction", tail, {{"on", TailCorrection::on}, {"off", TailCorrection::off}});
        request.equal_energies = parse_choice<EqualEnergies>("--equal-energies", equal,
                                                             {{"limit", EqualEnergies::limit}, {"omit", EqualEnergies::omit}});
        request.format = parse_choice<OutputFormat>(
            "--format", format,
            {{"table", OutputFormat::table}, {"csv", OutputFormat::csv}, {"json", OutputFormat::json}});

        // The standard lets this return 0 when the count is unknown; one thread is used then.
        const unsigned hardware = std::thread::hardware_concurrency();
        request.threads = hardware > 0 ? static_cast<int>(hardware) : 1;
        if (app.count("--threads") > 0) {
            const std::string accepts = "an integer from 1 to " + std::to_string(max_threads);
            const long long n = parse_integer("--threads", accepts, threads);
            if (n < 1 || n > max_threads) {
                refuse("--threads", accepts, threads);
            }
            request.threads = static_cast<int>(n);
        }
        // An empty path means standard output in Request, so an explicitly empty name is refused
        // rather than silently taken as that.
        if (app.count("--output") > 0 && request.output_path.empty()) {
            refuse("--output", "the name of a file to write", request.output_path);
        }
    } catch (const BadValue& e) {
        err << "bubble: " << e.what() << std::endl;
        return ParseStatus::error;
    }
    return ParseStatus::run;
}
