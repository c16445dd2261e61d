#include "command/options.h"

#include <charconv>
#include <cstdio>
#include <functional>
#include <ostream>

#include <CLI/CLI.hpp>

namespace bubble::command {

namespace {

// One option of the command line.  `parameter` is the request field it sets,
// whose accepted values the library states; the help text shows the default
// that `default_text` reads off a default request, so that every default is
// written once, where the library declares it.
struct OptionSpec {
    const char* name;
    const char* parameter;
    const char* placeholder;
    const char* help;
    std::function<std::string(const Request&)> default_text;
};

std::string exact(double value)
{
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

std::string fixed(const char* text)
{
    return text;
}

const std::vector<OptionSpec>& option_table()
{
    static const std::vector<OptionSpec> table = {
        {"--temperature", "temperature", "T", "temperature T > 0 (k_B = 1), beta = 1/T",
         [](const Request& r) { return exact(r.temperature); }},
        {"--nf", "nf", "N", "FFT route: fermionic Matsubara frequencies -N .. N-1 kept, a power of two 1 .. 2^20",
         [](const Request& r) { return std::to_string(r.nf); }},
        {"--lattice", "lattice", "L", "sites per axis L: a power of two, 4 .. 4096",
         [](const Request& r) { return std::to_string(r.lattice); }},
        {"--q", "points", "X,Y|all", "grid point X,Y of q = (X, Y) 2pi/L, 0 <= X, Y <= L/2, or all of them",
         [](const Request&) { return fixed("L/2,L/2"); }},
        {"--route", "routes", "fft|direct|both", "which routes to run",
         [](const Request&) { return fixed("both"); }},
        {"--frequencies", "frequencies", "M", "write m = 0 .. M-1, 1 <= M <= NF + 1",
         [](const Request&) { return fixed("min(17, NF + 1)"); }},
        {"--tail-correction", "tail_correction", "on|off",
         "FFT route's high-frequency tail: on, in closed form (error ~NF^-5); off, the programs' route",
         [](const Request& r) { return fixed(choice_name(r.tail_correction)); }},
        {"--equal-energies", "equal_energies", "limit|omit",
         "direct route at m = 0: limit, equal energies at their limit (exact); omit, the programs' route",
         [](const Request& r) { return fixed(choice_name(r.equal_energies)); }},
        {"--threads", "threads", "N", "threads, 1 .. 4096; the output never depends on them",
         [](const Request&) { return fixed("all hardware threads"); }},
        {"--format", "", "table|csv|json", "output format", [](const Request&) { return fixed("table"); }},
        {"--output", "", "FILE", "write to FILE (replaced only once the run is complete; - is standard output)",
         [](const Request&) { return fixed("standard output"); }},
        {"--sweep-nf", "", "N1,N2,...",
         "convergence study: for each N of the list (powers of two), the error of each route against the exact "
         "sum, as CSV",
         [](const Request&) { return fixed("none"); }},
    };
    return table;
}

const OptionSpec* option_of_parameter(const std::string& parameter)
{
    for (const OptionSpec& spec : option_table()) {
        if (parameter == spec.parameter) {
            return &spec;
        }
    }
    return nullptr;
}

// A value that the command line cannot even read as the field's type.
struct BadValue {
    std::string line;
};

[[noreturn]] void refuse(const std::string& option, const std::string& accepts, const std::string& text)
{
    throw BadValue{"bubble: " + option + " accepts " + accepts + ", got " + quoted(text)};
}

[[noreturn]] void refuse_parameter(const char* option, const char* parameter, const Request& request,
                                   const std::string& text)
{
    refuse(option, accepted_values(parameter, request), text);
}

// The whole text as one integer of type int, or refused.
int parse_int(const char* option, const char* parameter, const Request& request, const std::string& text)
{
    long long value = 0;
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    if (text.empty() || result.ec != std::errc() || result.ptr != end || value < -2147483647LL ||
        value > 2147483647LL) {
        refuse_parameter(option, parameter, request, text);
    }
    return static_cast<int>(value);
}

// The double nearest to the decimal text: std::from_chars rounds correctly,
// so "0.1" gives the same double as the literal 0.1 in the programs.
double parse_double(const char* option, const char* parameter, const Request& request, const std::string& text)
{
    double value = 0.0;
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    if (text.empty() || result.ec != std::errc() || result.ptr != end) {
        refuse_parameter(option, parameter, request, text);
    }
    return value;
}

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

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> items;
    std::string::size_type start = 0;
    while (true) {
        const std::string::size_type at = text.find(separator, start);
        items.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) {
            return items;
        }
        start = at + 1;
    }
}

GridPoint parse_point(const Request& request, const std::string& text)
{
    const std::string accepts =
        "X,Y with integers 0 <= X, Y <= " + std::to_string(request.lattice / 2) + ", or all";
    const std::vector<std::string> parts = split(text, ',');
    if (parts.size() != 2) {
        refuse("--q", accepts, text);
    }
    int coordinate[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        long long value = 0;
        const std::string& part = parts[static_cast<std::size_t>(i)];
        const char* end = part.data() + part.size();
        const auto result = std::from_chars(part.data(), end, value);
        if (part.empty() || result.ec != std::errc() || result.ptr != end || value < 0 ||
            value > request.lattice / 2) {
            refuse("--q", accepts, text);
        }
        coordinate[i] = static_cast<int>(value);
    }
    return GridPoint{coordinate[0], coordinate[1]};
}

std::string help_line(const OptionSpec& spec, const Request& defaults)
{
    return std::string(spec.help) + " [default: " + spec.default_text(defaults) + "]";
}

}  // namespace

std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '\\' || c == '\'') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (u < 0x20 || u > 0x7e) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(u));
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "'";
}

std::string refusal(const InvalidArgument& error)
{
    const OptionSpec* spec = option_of_parameter(error.parameter());
    const std::string name = spec != nullptr ? spec->name : "--" + error.parameter();
    return "bubble: " + name + " accepts " + error.accepts() + ", got " + error.value();
}

ParseStatus parse_command_line(int argc, const char* const* argv, Invocation& invocation, std::ostream& out,
                               std::ostream& err)
{
    const Request defaults;
    CLI::App app("The bare particle-hole bubble chi0(q, i nu_m) of a square-lattice tight-binding band,\n"
                 "by an FFT route and by the direct momentum sum.",
                 "bubble");
    app.get_formatter()->column_width(34);

    std::vector<std::string> texts(option_table().size());
    for (std::size_t i = 0; i < option_table().size(); ++i) {
        const OptionSpec& spec = option_table()[i];
        app.add_option(spec.name, texts[i], help_line(spec, defaults))->option_text(spec.placeholder);
    }
    app.add_flag("--quiet", invocation.quiet, "no progress line on standard error");
    app.set_version_flag("--version", std::string("bubble ") + version());

    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        app.exit(e, out, err);
        return ParseStatus::done;
    } catch (const CLI::ParseError& e) {
        err << "bubble: " << e.what() << " (see bubble --help)" << std::endl;
        return ParseStatus::error;
    }

    auto given = [&](const char* name) { return app.count(name) > 0; };
    auto text_of = [&](const char* name) -> const std::string& {
        for (std::size_t i = 0; i < option_table().size(); ++i) {
            if (std::string(option_table()[i].name) == name) {
                return texts[i];
            }
        }
        return texts.front();
    };

    Request& request = invocation.request;
    try {
        if (given("--temperature")) {
            request.temperature = parse_double("--temperature", "temperature", request, text_of("--temperature"));
        }
        if (given("--nf")) {
            request.nf = parse_int("--nf", "nf", request, text_of("--nf"));
        }
        if (given("--lattice")) {
            request.lattice = parse_int("--lattice", "lattice", request, text_of("--lattice"));
            // Points are read against the lattice, so it must be one.
            validate(request);
        }
        if (given("--q")) {
            const std::string& q = text_of("--q");
            if (q == "all") {
                request.q = QSelection::all;
            } else {
                request.points = {parse_point(request, q)};
            }
        }
        if (given("--route")) {
            const std::string& route = text_of("--route");
            using Routes = std::vector<Route>;
            request.routes = parse_choice<Routes>("--route", route,
                                                  {{"fft", Routes{Route::fft}},
                                                   {"direct", Routes{Route::direct}},
                                                   {"both", Routes{Route::fft, Route::direct}}});
        }
        if (given("--frequencies")) {
            request.frequencies = parse_int("--frequencies", "frequencies", request, text_of("--frequencies"));
            if (request.frequencies < 1) {
                refuse_parameter("--frequencies", "frequencies", request, text_of("--frequencies"));
            }
        }
        if (given("--tail-correction")) {
            request.tail_correction = parse_choice<TailCorrection>(
                "--tail-correction", text_of("--tail-correction"), {{"on", TailCorrection::on}, {"off", TailCorrection::off}});
        }
        if (given("--equal-energies")) {
            request.equal_energies =
                parse_choice<EqualEnergies>("--equal-energies", text_of("--equal-energies"),
                                            {{"limit", EqualEnergies::limit}, {"omit", EqualEnergies::omit}});
        }
        if (given("--threads")) {
            request.threads = parse_int("--threads", "threads", request, text_of("--threads"));
            if (request.threads < 1) {
                refuse_parameter("--threads", "threads", request, text_of("--threads"));
            }
        }
        if (given("--format")) {
            invocation.format = parse_choice<OutputFormat>(
                "--format", text_of("--format"),
                {{"table", OutputFormat::table}, {"csv", OutputFormat::csv}, {"json", OutputFormat::json}});
        }
        if (given("--output")) {
            invocation.output_path = text_of("--output");
            if (invocation.output_path.empty()) {
                refuse("--output", "the name of a file to write, or - for standard output", "");
            }
            if (invocation.output_path == "-") {
                invocation.output_path.clear();
            }
        }
        if (given("--sweep-nf")) {
            const std::string& sweep = text_of("--sweep-nf");
            const std::string accepts = "a comma-separated list of " + accepted_values("nf");
            for (const std::string& item : split(sweep, ',')) {
                long long n = 0;
                const char* end = item.data() + item.size();
                const auto result = std::from_chars(item.data(), end, n);
                if (item.empty() || result.ec != std::errc() || result.ptr != end || n < 1 || n > max_nf ||
                    (n & (n - 1)) != 0) {
                    refuse("--sweep-nf", accepts, sweep);
                }
                invocation.sweep_nf.push_back(static_cast<int>(n));
            }
            // Every run of a study writes the same frequencies, so the
            // smallest NF of the list bounds them.
            int smallest = invocation.sweep_nf.front();
            for (int n : invocation.sweep_nf) {
                smallest = n < smallest ? n : smallest;
            }
            request.nf = smallest;
        }
        validate(request);
    } catch (const BadValue& e) {
        err << e.line << std::endl;
        return ParseStatus::error;
    } catch (const InvalidArgument& e) {
        err << refusal(e) << std::endl;
        return ParseStatus::error;
    }
    return ParseStatus::run;
}

}  // namespace bubble::command
