/*
 * Turns the command line into an Invocation: the mode to run, the library request it needs and
 * where the output goes. A table ties each value option to its help and library field; CLI11 only
 * collects the values as text, and the parse functions here convert them strictly. An option such
 * as --model or --pairing hands the run to parse_model_options; otherwise parse_command_line fills
 * the built-in band's request itself. Bad syntax travels as BadValue and a library refusal as
 * InvalidArgument, and both end as one line on the error stream with ParseStatus::error.
 */
#include "command/options.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>
#include <ostream>

#include <CLI/CLI.hpp>

namespace bubble::command {

namespace {

// One option of the command line that takes a value.  `parameter` is the
// library field it sets, whose accepted values the library states; the help
// text shows the default that `default_text` reads off a default request, so
// that every default is written once, where the library declares it.
struct OptionEntry {
    const char* name;
    // Empty for --format and --output, which set fields of the Invocation and not of a library
    // request.
    const char* parameter;
    // Shown after the option's name in the help, through CLI11's option_text; it takes no part in
    // parsing.
    const char* placeholder;
    // An owned string and not a literal, because several help texts are put together at run time
    // from the library's limits.
    std::string help;
    // Takes the search as well as the request because the default of --temperature-range is kept
    // in InstabilitySearch.
    std::function<std::string(const Request&, const InstabilitySearch&)> default_text;
};

// The shortest decimal text that reads back as the same double, so 0.1 is printed as 0.1 and not
// with 17 digits. Limits shown in the help can therefore be typed back unchanged.
std::string exact(double value)
{
    // The shortest form of a double takes at most 24 characters, as in -2.2250738585072014e-308,
    // so to_chars cannot run out of room. It writes no terminating null, hence the string is built
    // from the two pointers.
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

using Defaults = const Request&;
using Search = const InstabilitySearch&;

// The order of the rows matters twice: options are registered with CLI11 in this order, and row i
// stores its text in texts[i] of parse_command_line. A new row needs no other registration, but
// its value is ignored until a parse function asks for it by name.
const std::vector<OptionEntry>& option_table()
{
    // Built once, on the first call, and constant after that, so the reference that is handed out
    // and the indices into the table stay valid for the whole run.
    static const std::vector<OptionEntry> table = {
        {"--temperature", "temperature", "T", "temperature T (k_B = 1), beta = 1/T, " + exact(min_temperature) + " .. " + exact(max_temperature),
         [](Defaults r, Search) { return exact(r.temperature); }},
        {"--hopping", "hopping", "T[,T1[,T2]]",
         "band eps(k) = 2 T (cos kx + cos ky) + 4 T1 cos kx cos ky + 2 T2 (cos 2kx + cos 2ky) - MU",
         [](Defaults r, Search) { return exact(r.band.t) + "," + exact(r.band.t1) + "," + exact(r.band.t2); }},
        {"--mu", "mu", "MU", "chemical potential", [](Defaults r, Search) { return exact(r.band.mu); }},
        {"--density", "density", "N",
         "electrons per site with both spins, 0 < N < 2, instead of --mu: mu is found at T and L",
         [](Defaults, Search) { return std::string("none"); }},
        {"--lattice", "lattice", "L", "sites per axis L: a power of two, " + std::to_string(min_lattice) + " .. " + std::to_string(max_lattice),
         [](Defaults r, Search) { return std::to_string(r.lattice); }},
        {"--route", "routes", "R1,R2,...",
         "routes to run, from fft, direct, dlr (both: fft,direct); left out, dlr, and direct in full where its "
         "L^2 x points x M terms are at most " + std::to_string(default_direct_terms) +
             " (or the points at most " + std::to_string(sampled_check_points) +
             "), else at that many sampled points as the dlr route's check",
         [](Defaults, Search) { return std::string("dlr,direct"); }},
        {"--accuracy", "accuracy", "EPS",
         "dlr and fft routes: the largest error over the output relative to its largest value, which each "
         "route's check holds or the run is refused, " +
             exact(min_accuracy) + " .. " + exact(max_accuracy),
         [](Defaults, Search) {
             return exact(default_accuracy) + " for dlr, " + exact(fft_default_accuracy) +
                    " for fft, held where they can be";
         }},
        {"--nf", "nf", "N",
         "FFT route: fermionic frequencies -N .. N-1, a power of two whose cut-off pi T (2N - 1) is at least " +
             exact(fft_minimum_cutoff) + " max|eps|",
         [](Defaults, Search) {
             return "the smallest N >= 16 with a cut-off of " + exact(fft_default_cutoff) + " max|eps|";
         }},
        {"--q", "points", "X,Y[/X,Y...]|all|path",
         "grid points q = (X, Y) 2pi/L, 0 <= X, Y <= L/2; all of them; or the path Gamma-X-M-Gamma",
         [](Defaults, Search) { return std::string("L/2,L/2"); }},
        {"--momentum", "momenta", "QX,QY[/QX,QY...]",
         "momenta off the grid, q = (QX, QY) pi, any real values, for the direct route",
         [](Defaults, Search) { return std::string("none"); }},
        {"--frequencies", "frequencies", "M", "write m = 0 .. M-1 (at most NF + 1 with the fft route)",
         [](Defaults, Search) { return std::to_string(default_frequency_count); }},
        {"--real-frequencies", "real_frequencies", "W0:W1:N",
         "the direct route at N real frequencies from W0 to W1, at w + i ETA (--broadening ETA)",
         [](Defaults, Search) { return std::string("none"); }},
        {"--broadening", "broadening", "ETA",
         "the imaginary part of z on the real axis, ETA >= " + exact(min_broadening),
         [](Defaults, Search) { return std::string("none"); }},
        {"--interaction", "interactions", "U1[,U2...]",
         "add the RPA responses chi0/(1 - U chi0) (spin) and chi0/(1 + U chi0) (charge) for each U",
         [](Defaults, Search) { return std::string("none"); }},
        {"--tail-correction", "tail_correction", "on|off",
         "FFT route's high-frequency tail: on, in closed form (error ~NF^-5); off, the programs' route",
         [](Defaults, Search) { return std::string("on"); }},
        {"--equal-energies", "equal_energies", "limit|omit",
         "direct route at m = 0: limit, equal energies at their limit (exact); omit, the programs' route",
         [](Defaults, Search) { return std::string("limit"); }},
        {"--threads", "threads", "N", "threads, 1 .. " + std::to_string(max_threads) + "; the output never depends on them",
         [](Defaults, Search) { return std::string("all hardware threads"); }},
        {"--temperature-range", "temperature_range", "A:B",
         "with --instability and --interaction: where to look for the critical temperature",
         [](Defaults, Search s) { return exact(s.low) + ":" + exact(s.high); }},
        {"--sweep-nf", "nf_values", "N1,N2,...",
         "convergence study: for each N of the list (powers of two), the error of each FFT route variant "
         "against the exact sum",
         [](Defaults, Search) { return std::string("none"); }},
        {"--sweep-accuracy", "accuracies", "EPS1,EPS2,...",
         "the same study for the dlr route: for each tolerance, its rank and its error against the exact sum",
         [](Defaults, Search) { return std::string("none"); }},
        {"--model", "model", "FILE",
         "a tight-binding model from a hopping file (the _hr.dat layout): its orbital-resolved bubble on the "
         "full mesh, by the dlr (default) and direct routes",
         [](Defaults, Search) { return std::string("the --hopping band"); }},
        {"--mesh", "mesh", "L1[,L2[,L3]]",
         "a model's mesh of reduced momenta k = (i1/L1, i2/L2, i3/L3), any sizes from 1 (L2 = L1, L3 = 1 when "
         "left out); with the --hopping band, that band as a one-orbital model on it",
         [](Defaults, Search) { return std::string("L,L,1 of --lattice"); }},
        {"--orbitals", "orbitals", "charge|all",
         "a model's components: the charge bubble sum_ac chi0_aa,cc, or every quadruple a,b,c,d",
         [](Defaults, Search) { return std::string("charge"); }},
        {"--kanamori", "kanamori", "U[,J]|U,UP,J,JP",
         "a model's Hubbard-Kanamori interaction on each site: U alone (U' = U, J = J' = 0), U,J (U' = U - 2J, "
         "J' = J) or all four; with --instability its leading static mode and, with --temperature-range, T_c",
         [](Defaults, Search) { return std::string("none"); }},
        {"--vertex", "vertex", "FILE",
         "a model's spin and charge vertices U^s, U^c from a file of lines \"spin|charge a b c d re [im]\" "
         "(orbitals from 1), instead of --kanamori",
         [](Defaults, Search) { return std::string("none"); }},
        {"--pairing", "pairing", "singlet|triplet",
         "a model's linearized gap equation with the spin-fluctuation kernel of --kanamori or --vertex: its "
         "largest eigenvalues lambda (T_c where the largest reaches 1) and their gaps' symmetry",
         [](Defaults, Search) { return std::string("none"); }},
        {"--eigenvalues", "eigenvalues", "K", "with --pairing: the K largest eigenvalues",
         [](Defaults, Search) { return std::string("4"); }},
        {"--orbital-symmetry", "orbital_symmetry", "invariant|vector",
         "with --pairing: how the point group moves the orbitals when it names a gap's symmetry: each to itself, "
         "or as the components of a vector (p_x, p_y, or xz, yz in a layer; 3 on a cubic mesh)",
         [](Defaults, Search) { return std::string("invariant"); }},
        {"--format", "", "table|csv|json|hdf5",
         "output format; hdf5, with --output FILE: the result with every parameter in an HDF5 file (h5py reads "
         "it, bubble.load reads it back)",
         [](Defaults, Search) { return std::string("table"); }},
        {"--output", "", "FILE", "write to FILE, replaced only once the run is complete; - is standard output",
         [](Defaults, Search) { return std::string("standard output"); }},
    };
    return table;
}

// The command's own name of a library field.
std::string option_of_parameter(const std::string& parameter)
{
    // The table is searched first, so a field listed there gets its option's name even where the
    // two differ: "points" becomes --q and "nf_values" becomes --sweep-nf. The cases below are
    // field names that no row has.
    for (const OptionEntry& entry : option_table()) {
        if (parameter == entry.parameter) {
            return entry.name;
        }
    }
    // The table knows the band's hoppings only as "hopping", but a refusal may name one of the
    // three, and all of them are set by the one option.
    if (parameter == "t" || parameter == "t1" || parameter == "t2") {
        return "--hopping";
    }
    // A flag, so it has no row in the table; the last line would keep the underscores and name an
    // option that does not exist.
    if (parameter == "accept_unconverged_nf") {
        return "--accept-unconverged-nf";
    }
    // The table has the plural "interactions". This singular is the one of the band's search; for
    // a model, main.cpp renames it to "kanamori" or "vertex" before the error gets here.
    if (parameter == "interaction") {
        return "--interaction";
    }
    // Enough for a field spelled like its option. Underscores are not turned into hyphens, so a
    // field of several words needs a row or a case above.
    return "--" + parameter;
}

// A value that the command line cannot even read as the field's type.
struct BadValue {
    // The complete message, "bubble: " included but without a newline. The type does not derive
    // from std::exception, so main's handlers would not catch it: it must be thrown inside the try
    // block of parse_command_line.
    std::string line;
};

// The text in `accepts` continues the sentence "OPTION accepts", which is why callers that forbid
// a combination pass phrases such as "no value with --density, which sets mu itself". With --mu
// 0.5 that gives: bubble: --mu accepts no value with --density, which sets mu itself, got '0.5'.
[[noreturn]] void refuse(const std::string& option, const std::string& accepts, const std::string& text)
{
    throw BadValue{"bubble: " + option + " accepts " + accepts + ", got " + quoted(text)};
}

// Takes the wording from the library's accepted_values, so that a syntax error found here and a
// range error found by the library describe the same values. The request is passed along because
// that wording is asked for with it.
[[noreturn]] void refuse_parameter(const char* option, const char* parameter, const Request& request,
                                   const std::string& text)
{
    refuse(option, accepted_values(parameter, request), text);
}

// Keeps empty items, so that a stray separator is refused by the number parser and not silently
// dropped: "1,,2" gives "1", "", "2", and "1," gives "1", "". The result has at least one item,
// even for empty text, and callers rely on that when they read the first one.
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
        // After a trailing separator, start equals the text's length. Both find and substr allow
        // that position, and the next turn adds the empty last item and returns.
        start = at + 1;
    }
}

// True only when the whole text is one integer in the range of long long. Since from_chars skips
// no blanks and takes no plus sign, " 12" and "+12" fail; "12x" stops before the end and fails
// too, though value then already holds 12. Callers must not use value after a false return.
bool read_long(const std::string& text, long long& value)
{
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    return !text.empty() && result.ec == std::errc() && result.ptr == end;
}

// The double nearest to the decimal text: std::from_chars rounds correctly,
// so "0.1" gives the same double as the literal 0.1 in the programs.
bool read_double(const std::string& text, double& value)
{
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    // The words inf and nan are numbers to from_chars and pass this test, so a caller that needs a
    // finite value has to check for it.
    return !text.empty() && result.ec == std::errc() && result.ptr == end;
}

// Reads into a long long first, so that text such as 3000000000 is seen as out of range and
// refused instead of being cut down to some other int. What range the option itself allows is left
// to the caller or the library.
int parse_int(const char* option, const char* parameter, const Request& request, const std::string& text)
{
    long long value = 0;
    if (!read_long(text, value) || value < -2147483647LL || value > 2147483647LL) {
        refuse_parameter(option, parameter, request, text);
    }
    return static_cast<int>(value);
}

// Checks the syntax alone; limits such as the lowest temperature are not looked at here.
double parse_double(const char* option, const char* parameter, const Request& request, const std::string& text)
{
    double value = 0.0;
    if (!read_double(text, value)) {
        refuse_parameter(option, parameter, request, text);
    }
    return value;
}

// One bad item refuses the whole list, and the message quotes the list and not the item: "1,x,3"
// is reported as '1,x,3'. The result is never empty, because split returns at least one item and
// an empty item is no number.
std::vector<double> parse_doubles(const char* option, const char* parameter, const Request& request,
                                  const std::string& text, char separator)
{
    std::vector<double> values;
    for (const std::string& item : split(text, separator)) {
        double value = 0.0;
        if (!read_double(item, value)) {
            refuse_parameter(option, parameter, request, text);
        }
        values.push_back(value);
    }
    return values;
}

// Matches the text exactly, case included. The names passed over are joined on the way, so by the
// time no choice is left the message has the full list, for instance table|csv|json|hdf5. No
// return follows, because refuse does not return.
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

// Keeps the order in which the routes were typed. The word "both" stands only for the whole value:
// in a list such as "both,dlr" it is an unknown name and is refused.
std::vector<Route> parse_routes(const std::string& text)
{
    const std::string accepts = "a comma-separated list of distinct routes from fft, direct, dlr, or both";
    if (text == "both") {
        return {Route::fft, Route::direct};
    }
    std::vector<Route> routes;
    for (const std::string& name : split(text, ',')) {
        if (name == "fft") {
            routes.push_back(Route::fft);
        } else if (name == "direct") {
            routes.push_back(Route::direct);
        } else if (name == "dlr") {
            routes.push_back(Route::dlr);
        } else {
            refuse("--route", accepts, text);
        }
    }
    return routes;
}

// T[,T1[,T2]] into the request's band.
void parse_hopping(const std::string& text, Request& request)
{
    const std::vector<double> t = parse_doubles("--hopping", "hopping", request, text, ',');
    if (t.size() > 3) {
        refuse_parameter("--hopping", "hopping", request, text);
    }
    // Reading t[0] needs no check, since parse_doubles returns at least one number. Amplitudes
    // left out are set to 0 and do not keep the request's earlier values: "1,-0.3" gives t = 1, t1
    // = -0.3, t2 = 0.
    request.band.t = t[0];
    request.band.t1 = t.size() > 1 ? t[1] : 0.0;
    request.band.t2 = t.size() > 2 ? t[2] : 0.0;
}

// X,Y[/X,Y...], all or path.
void parse_q(const std::string& text, Request& request)
{
    // The two words select a set of points by request.q and leave request.points alone; explicit
    // points fill request.points and leave request.q as it was.
    if (text == "all") {
        request.q = QSelection::all;
        return;
    }
    if (text == "path") {
        request.q = QSelection::path;
        return;
    }
    // The syntax here; the range is the library's to refuse, in its words.
    const std::string accepts = "X,Y or X,Y/X,Y/... with integers 0 <= X, Y <= " +
                                std::to_string(request.lattice / 2) + ", all, or path";
    // The limit in the message above comes from request.lattice, so --lattice must have been read
    // before: with L = 64 the text says X, Y <= 32. Each point needs exactly two integers, and
    // they are compared with the range of int before the casts below, which would otherwise change
    // a large value.
    for (const std::string& point : split(text, '/')) {
        const std::vector<std::string> parts = split(point, ',');
        long long x = 0;
        long long y = 0;
        if (parts.size() != 2 || !read_long(parts[0], x) || !read_long(parts[1], y) || x < -2147483647LL ||
            y < -2147483647LL || x > 2147483647LL || y > 2147483647LL) {
            refuse("--q", accepts, text);
        }
        request.points.push_back(GridPoint{static_cast<int>(x), static_cast<int>(y)});
    }
}

// Two levels of lists: slashes separate the momenta and commas their two components, so
// "0.5,0.5/1,0" appends (0.5, 0.5) and (1, 0). The numbers are stored as typed, in the units that
// the option's help gives.
void parse_momenta(const std::string& text, Request& request)
{
    for (const std::string& point : split(text, '/')) {
        const std::vector<double> q = parse_doubles("--momentum", "momenta", request, point, ',');
        if (q.size() != 2) {
            refuse_parameter("--momentum", "momenta", request, text);
        }
        request.momenta.push_back(Momentum{q[0], q[1]});
    }
}

// Three parts, W0:W1:N, so "0:4:101" sets w0 = 0, w1 = 4 and count = 101. The ends are written
// straight into the request while the condition is evaluated; that does no harm, because a later
// part that fails ends the parse.
void parse_real_frequencies(const std::string& text, Request& request)
{
    const std::vector<std::string> parts = split(text, ':');
    RealFrequencies& real = request.real_frequencies;
    long long count = 0;
    // The count is held to 1 .. max_frequencies while it is still a long long, which is also what
    // makes the cast to int below exact.
    if (parts.size() != 3 || !read_double(parts[0], real.w0) || !read_double(parts[1], real.w1) ||
        !read_long(parts[2], count) || count < 1 || count > max_frequencies) {
        refuse_parameter("--real-frequencies", "real_frequencies", request, text);
    }
    real.count = static_cast<int>(count);
}

// I1,I2[,I3][/...] or all, for a model's mesh.
void parse_mesh_points(const std::string& text, ModelRequest& request)
{
    if (text == "all") {
        request.q = QSelection::all;
        return;
    }
    const std::string accepts = "I1,I2[,I3] or I1,I2[,I3]/... with integers 0 <= I_a < L_a, or all";
    for (const std::string& point : split(text, '/')) {
        const std::vector<std::string> parts = split(point, ',');
        // Indices left out stay 0, so "1,2" is the mesh point (1, 2, 0).
        long long i[3] = {0, 0, 0};
        bool read = parts.size() >= 1 && parts.size() <= 3;
        // The loop runs only while everything so far was read, and with more than three parts it
        // does not start, so i is not written past its end. Whether an index lies below its L_a is
        // not asked here, since the mesh is not passed in.
        for (std::size_t a = 0; read && a < parts.size(); ++a) {
            read = read_long(parts[a], i[a]) && i[a] >= -2147483647LL && i[a] <= 2147483647LL;
        }
        if (!read) {
            refuse("--q", accepts, text);
        }
        request.points.push_back(MeshPoint{static_cast<int>(i[0]), static_cast<int>(i[1]), static_cast<int>(i[2])});
    }
}

// One size means a square layer and two a rectangular one: "8" gives 8 x 8 x 1, "8,4" gives 8 x 4
// x 1 and "8,4,2" is taken as it stands. Sizes need not be powers of two here, unlike those of
// --lattice for the built-in band.
Mesh parse_mesh(const std::string& text)
{
    const std::vector<std::string> parts = split(text, ',');
    // The third size starts at 1 for a layer. The second starts at 0 but does not stay so in an
    // accepted mesh: it is either read or copied from the first.
    long long l[3] = {0, 0, 1};
    bool read = parts.size() >= 1 && parts.size() <= 3;
    for (std::size_t a = 0; read && a < parts.size(); ++a) {
        read = read_long(parts[a], l[a]) && l[a] >= 1 && l[a] <= 2147483647LL;
    }
    if (parts.size() == 1) {
        l[1] = l[0];
    }
    if (!read) {
        refuse("--mesh", accepted_values("mesh"), text);
    }
    return Mesh{static_cast<int>(l[0]), static_cast<int>(l[1]), static_cast<int>(l[2])};
}

// For --eigenvalues the line ends "the K largest eigenvalues [default: 4]". The defaults come from
// untouched objects that the caller passes, so what the user typed cannot show up as a default.
std::string help_line(const OptionEntry& entry, Defaults defaults, Search search)
{
    return std::string(entry.help) + " [default: " + entry.default_text(defaults, search) + "]";
}

// --real-frequencies with its --broadening, into request.real_frequencies.
template <typename Given, typename TextOf>
void parse_real_axis(Given given, TextOf text_of, Request& request)
{
    if (given("--real-frequencies")) {
        parse_real_frequencies(text_of("--real-frequencies"), request);
    }
    if (given("--broadening")) {
        request.real_frequencies.broadening =
            parse_double("--broadening", "broadening", request, text_of("--broadening"));
    } else if (given("--real-frequencies")) {
        // Real frequencies without a broadening are refused here instead of running with a value
        // the user did not choose. This function does not refuse the reverse, --broadening alone.
        refuse("--real-frequencies", "real frequencies together with --broadening ETA", text_of("--real-frequencies"));
    }
}

// --format and --output.
template <typename Given, typename TextOf>
void parse_output(Given given, TextOf text_of, Invocation& invocation)
{
    if (given("--format")) {
        invocation.format = parse_choice<OutputFormat>("--format", text_of("--format"),
                                                       {{"table", OutputFormat::table},
                                                        {"csv", OutputFormat::csv},
                                                        {"json", OutputFormat::json},
                                                        {"hdf5", OutputFormat::hdf5}});
    }
    if (given("--output")) {
        invocation.output_path = text_of("--output");
        // An empty name has to be refused before the next step, because an empty output_path is
        // how the Invocation says standard output: --output "" would otherwise print to the
        // terminal without a word.
        if (invocation.output_path.empty()) {
            refuse("--output", "the name of a file to write, or - for standard output", "");
        }
        if (invocation.output_path == "-") {
            invocation.output_path.clear();
        }
    }
    // Checked after --output was read, since the test below needs the final path; a "-" has become
    // empty by then and is refused along with a missing --output.
    if (invocation.format == OutputFormat::hdf5) {
#if !defined(BUBBLE_HAVE_HDF5)
        throw BadValue{"bubble: --format hdf5 needs a build with HDF5 (libhdf5-dev); this bubble was built without"};
#endif
        // A binary file is no text for a terminal or a pipe.
        if (invocation.output_path.empty()) {
            throw BadValue{"bubble: --format hdf5 writes a binary file: give --output FILE (not standard output)"};
        }
    }
}

// A model's run: the options that apply to a tight-binding model read into
// invocation.model_request, those of the built-in band's routes and studies
// refused.
template <typename Given, typename TextOf>
void parse_model_options(Invocation& invocation, Given given, TextOf text_of, bool instability)
{
    // Conflicts are settled first, before a file is opened or a value converted, so that the user
    // hears of an option that does not apply before any error in the values.
    for (const char* option : {"--nf", "--momentum", "--interaction", "--tail-correction", "--equal-energies",
                               "--sweep-nf", "--sweep-accuracy"}) {
        if (given(option)) {
            refuse(option, "no value for a model (--model, --mesh, --orbitals): it is the built-in band's",
                   text_of(option));
        }
    }
    // Here `vertex` means that an interaction was given in either of its two forms; that both were
    // given is refused further down.
    const bool vertex = given("--kanamori") || given("--vertex");
    if (invocation.request.accept_unconverged_nf) {
        refuse("--accept-unconverged-nf", "nothing for a model (--model, --mesh, --orbitals): it is the built-in band's",
               "the flag");
    }
    const bool pairing = given("--pairing");
    if (given("--eigenvalues") && !pairing) {
        refuse("--eigenvalues", "a count only with --pairing", text_of("--eigenvalues"));
    }
    if (given("--orbital-symmetry") && !pairing) {
        refuse("--orbital-symmetry", "a choice only with --pairing", text_of("--orbital-symmetry"));
    }
    if (pairing && instability) {
        refuse("--pairing", "no channel with --instability: they are separate runs", text_of("--pairing"));
    }
    // An interaction and a run that uses it must come together. The two sides differ in two ways:
    // a run without an interaction, reported by the first two refusals, or an interaction without
    // a run, reported by the last one.
    if ((instability || pairing) != vertex) {
        if (pairing) {
            refuse("--pairing", "a channel with the model's interaction, --kanamori or --vertex", text_of("--pairing"));
        }
        if (instability) {
            refuse("--instability", "a model's search with its interaction, --kanamori or --vertex", "the flag");
        }
        const char* option = given("--kanamori") ? "--kanamori" : "--vertex";
        refuse(option,
               "an interaction only with --instability or --pairing for a model (its responses: bubble.rpa in "
               "Python)",
               text_of(option));
    }
    if (given("--kanamori") && given("--vertex")) {
        refuse("--vertex", "no file with --kanamori, which gives the vertex", text_of("--vertex"));
    }
    if (given("--temperature-range") && !instability) {
        refuse("--temperature-range", "a range only with --instability, whose T_c it brackets",
               text_of("--temperature-range"));
    }
    if (given("--model") && given("--hopping")) {
        refuse("--hopping", "no value with --model, whose file holds the hoppings", text_of("--hopping"));
    }
    if (given("--mesh") && given("--lattice")) {
        refuse("--lattice", "no value with --mesh, which sets the sizes", text_of("--lattice"));
    }
    // The mode for chi0 of the model; the block for --instability and --pairing below replaces it.
    invocation.mode = Mode::model;
    ModelRequest& request = invocation.model_request;
    // The band's request serves as working space here: it takes the hoppings and the real
    // frequencies from parsers shared with the built-in band, and it supplies the wording of
    // refusals. The values that count are copied into the model's request.
    Request& band = invocation.request;
    if (given("--model")) {
        request.model = TightBinding::from_file(text_of("--model"));
    } else {
        if (given("--hopping")) {
            parse_hopping(text_of("--hopping"), band);
        }
        // "inf" and "nan" read as doubles, so the amplitudes are tested here, before they go into
        // a model. This runs for the default band too, whose values parse_hopping has not
        // replaced.
        for (double t : {band.band.t, band.band.t1, band.band.t2}) {
            if (!std::isfinite(t)) {
                refuse_parameter("--hopping", "hopping", band, text_of("--hopping"));
            }
        }
        request.model = TightBinding::square_band(band.band.t, band.band.t1, band.band.t2);
    }
    if (given("--mesh")) {
        request.mesh = parse_mesh(text_of("--mesh"));
    } else if (given("--lattice")) {
        // For a model --lattice is shorthand for a square mesh: 48 gives 48 x 48 x 1. The
        // power-of-two rule of the built-in band is not applied, so a size below 1 is refused in
        // the words for a mesh. With neither --mesh nor --lattice the request keeps its default
        // mesh.
        const int size = parse_int("--lattice", "lattice", band, text_of("--lattice"));
        if (size < 1) {
            refuse("--lattice", accepted_values("mesh"), text_of("--lattice"));
        }
        request.mesh = Mesh{size, size, 1};
    }
    if (given("--temperature")) {
        // As in the calls below, band is passed only for the wording of a refusal, while the value
        // goes to the model's request.
        request.temperature = parse_double("--temperature", "temperature", band, text_of("--temperature"));
    }
    if (given("--mu") && given("--density")) {
        refuse("--mu", "no value with --density, which sets mu itself", text_of("--mu"));
    }
    if (given("--mu")) {
        request.mu = parse_double("--mu", "mu", band, text_of("--mu"));
    }
    if (given("--density")) {
        request.density = parse_double("--density", "density", band, text_of("--density"));
    }
    if (given("--route")) {
        request.routes = parse_routes(text_of("--route"));
    }
    if (given("--q")) {
        parse_mesh_points(text_of("--q"), request);
    }
    if (given("--orbitals")) {
        request.orbitals = parse_choice<Orbitals>("--orbitals", text_of("--orbitals"),
                                                  {{"charge", Orbitals::charge}, {"all", Orbitals::all}});
    }
    if (given("--frequencies")) {
        request.frequencies = parse_int("--frequencies", "frequencies", band, text_of("--frequencies"));
        // A count below 1 is refused here under the option's own name, before the request as a
        // whole is checked.
        if (request.frequencies < 1) {
            refuse_parameter("--frequencies", "frequencies", band, text_of("--frequencies"));
        }
    }
    parse_real_axis(given, text_of, band);
    // parse_real_axis writes into a Request, so its result is carried over to the model. The copy
    // is made even when neither option was given, and then hands over the band's defaults.
    request.real_frequencies = band.real_frequencies;
    if (given("--accuracy")) {
        request.accuracy = parse_double("--accuracy", "accuracy", band, text_of("--accuracy"));
    }
    if (given("--threads")) {
        request.threads = parse_int("--threads", "threads", band, text_of("--threads"));
        if (request.threads < 1) {
            refuse_parameter("--threads", "threads", band, text_of("--threads"));
        }
    }
    parse_output(given, text_of, invocation);
    // The request is checked as a whole once its fields are filled and before an interaction is
    // built from the model's number of orbitals.
    validate(request);
    if (instability || pairing) {
        if (invocation.format == OutputFormat::hdf5) {
            refuse("--format",
                   std::string("table|csv|json with ") + (pairing ? "--pairing" : "--instability") +
                       " (hdf5 holds a result of chi0 or of a model)",
                   "hdf5");
        }
        // At most one of the two is set, since the pair was refused above, so the choice is
        // unambiguous.
        invocation.mode = pairing ? Mode::pairing : Mode::model_instability;
        if (pairing) {
            invocation.pairing.channel = parse_choice<PairingChannel>(
                "--pairing", text_of("--pairing"),
                {{"singlet", PairingChannel::singlet}, {"triplet", PairingChannel::triplet}});
            if (given("--orbital-symmetry")) {
                invocation.pairing.orbital_symmetry = parse_choice<OrbitalSymmetry>(
                    "--orbital-symmetry", text_of("--orbital-symmetry"),
                    {{"invariant", OrbitalSymmetry::invariant}, {"vector", OrbitalSymmetry::vector}});
            }
            if (given("--eigenvalues")) {
                invocation.pairing.eigenvalues =
                    parse_int("--eigenvalues", "eigenvalues", band, text_of("--eigenvalues"));
            }
        }
        if (given("--kanamori")) {
            const std::vector<double> u = parse_doubles("--kanamori", "kanamori", band, text_of("--kanamori"), ',');
            // from_values gives an empty optional for numbers it does not take, such as a count
            // other than those in the option's help, and the refusal must come before the
            // dereference below. The optional stays set afterwards, and main.cpp uses it to tell
            // which of the two options an interaction came from.
            invocation.kanamori = Kanamori::from_values(u);
            if (!invocation.kanamori) {
                refuse("--kanamori", accepted_values("kanamori"), text_of("--kanamori"));
            }
            invocation.vertex = Vertex::kanamori(request.model.orbitals, *invocation.kanamori);
        } else {
            // The number of orbitals comes from the model, so this has to follow the reading of
            // --model. The path is kept beside the vertex in the Invocation.
            invocation.vertex = Vertex::from_file(text_of("--vertex"), request.model.orbitals);
            invocation.vertex_path = text_of("--vertex");
        }
        if (given("--temperature-range") && pairing) {
            refuse("--temperature-range", "a range only with --instability, whose T_c it brackets",
                   text_of("--temperature-range"));
        }
        if (given("--temperature-range")) {
            const std::vector<double> range =
                parse_doubles("--temperature-range", "temperature_range", band, text_of("--temperature-range"), ':');
            if (range.size() != 2) {
                refuse("--temperature-range", "A:B with A < B", text_of("--temperature-range"));
            }
            // Only a temperature range switches on the search for critical temperatures; without
            // one, --instability for a model leaves this setting at its default.
            invocation.model_search.critical_temperatures = true;
            invocation.model_search.low = range[0];
            invocation.model_search.high = range[1];
        }
    }
}

}  // namespace

// Makes any bytes printable on one line, so that a file name or an argument cannot break a message
// or send control codes to a terminal. The quote and the backslash are escaped too, which keeps
// the result unambiguous: it's becomes 'it\'s', and a tab is written \t.
std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (const char c : text) {
        // A plain char may be signed, and a byte such as 0xe9 would then be negative: it would
        // count as below 0x20 and print with leading f digits. As unsigned it is written \xe9.
        // Text in UTF-8 is escaped byte by byte.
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

// The same sentence as refuse builds, but for an error of the library, whose field name is turned
// into the option the user typed. The value is inserted as the library gives it, without quotes
// added. main.cpp uses this too, for refusals that come only during the run.
std::string refusal(const InvalidArgument& error)
{
    return "bubble: " + option_of_parameter(error.parameter()) + " accepts " + error.accepts() + ", got " +
           error.value();
}

// Returns done when help or the version was written to out, error after one line on err, and run
// when the Invocation is ready. After an error the Invocation may be partly filled and must not be
// run. Exceptions other than the refusals handled here go on to the caller.
ParseStatus parse_command_line(int argc, const char* const* argv, Invocation& invocation, std::ostream& out,
                               std::ostream& err)
{
    const Request defaults;
    const InstabilitySearch search_defaults;
    CLI::App app("The bare particle-hole bubble chi0(q, i nu_m) of a square-lattice tight-binding band by\n"
                 "independent routes, its RPA responses, the leading instability, and its continuum at real\n"
                 "frequencies.  Data on standard output; diagnostics and progress on standard error.",
                 "bubble");
    app.get_formatter()->column_width(40);

    // Sized once and not resized: CLI11 keeps a reference to each element until it parses, and
    // growing the vector would leave those references dangling.
    std::vector<std::string> texts(option_table().size());
    for (std::size_t i = 0; i < option_table().size(); ++i) {
        const OptionEntry& entry = option_table()[i];
        // Bound to strings, so CLI11 converts no numbers; reading and refusing them stays with the
        // functions above, in the library's words. option_text puts the placeholder where CLI11
        // would show its own type name.
        app.add_option(entry.name, texts[i], help_line(entry, defaults, search_defaults))->option_text(entry.placeholder);
    }
    bool instability = false;
    app.add_flag("--instability", instability,
                 "the leading instability: max over q of chi0(q, 0), its Q and U_c = 1/max; with --interaction U "
                 "also T_c; for a model with --kanamori or --vertex, the largest eigenvalue of U^s chi0(q, 0) and "
                 "-U^c chi0(q, 0) over the mesh, its Q and mode");
    app.add_flag("--accept-unconverged-nf", invocation.request.accept_unconverged_nf,
                 "run an --nf whose cut-off is below what the FFT route needs (its values are not converged)");
    app.add_flag("--quiet", invocation.quiet, "no progress line on standard error");
    app.set_version_flag("--version", std::string("bubble ") + version());

    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        app.exit(e, out, err);
        return ParseStatus::done;
    } catch (const CLI::ParseError& e) {
        // CLI11 repeats what it did not understand as it stands: its control
        // characters are escaped before they reach a terminal.
        const std::string escaped = quoted(e.what());
        // quoted also adds a quote at each end, which the substr takes off again, since the
        // message is a sentence and not a value.
        err << "bubble: " << escaped.substr(1, escaped.size() - 2) << " (see bubble --help)" << std::endl;
        return ParseStatus::error;
    }

    // Asks whether the option was typed, which its text cannot tell: --output "" and no --output
    // both leave an empty string.
    auto given = [&](const char* name) { return app.count(name) > 0; };
    // Returns a reference into texts, valid while this function runs. The name must be one from
    // the table; flags have no row and no text, which is why their refusals pass "the flag"
    // instead.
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
        // Any one of these options makes it a model's run, even without --model: --mesh alone runs
        // the --hopping band as a model. The model's parse covers the shared options too, so
        // nothing below is done for it.
        if (given("--model") || given("--mesh") || given("--orbitals") || given("--kanamori") || given("--vertex") ||
            given("--pairing")) {
            parse_model_options(invocation, given, text_of, instability);
            return ParseStatus::run;
        }
        if (given("--temperature")) {
            request.temperature = parse_double("--temperature", "temperature", request, text_of("--temperature"));
        }
        if (given("--hopping")) {
            parse_hopping(text_of("--hopping"), request);
        }
        if (given("--mu") && given("--density")) {
            refuse("--mu", "no value with --density, which sets mu itself", text_of("--mu"));
        }
        if (given("--mu")) {
            request.band.mu = parse_double("--mu", "mu", request, text_of("--mu"));
        }
        if (given("--density")) {
            request.density = parse_double("--density", "density", request, text_of("--density"));
        }
        if (given("--lattice")) {
            request.lattice = parse_int("--lattice", "lattice", request, text_of("--lattice"));
            // Grid points are read against the lattice, so it must be one.
            Request lattice_only;
            lattice_only.lattice = request.lattice;
            // A fresh request with only the lattice set, so that this check can fail on the
            // lattice alone and not on a field still to be read.
            validate(lattice_only);
        }
        if (given("--route")) {
            request.routes = parse_routes(text_of("--route"));
        }
        if (given("--nf")) {
            request.nf = parse_int("--nf", "nf", request, text_of("--nf"));
            // The library's 0 means "chosen from the temperature"; on the
            // command line that is leaving --nf out.
            if (request.nf < 1) {
                refuse_parameter("--nf", "nf", request, text_of("--nf"));
            }
        } else if (request.accept_unconverged_nf) {
            // The NF chosen from the temperature is converged: the flag
            // would accept nothing.
            throw BadValue{"bubble: --accept-unconverged-nf accepts an --nf below the fft route's cut-off rule, "
                           "and nothing without --nf"};
        }
        if (given("--q")) {
            // Must come after --lattice: parse_q quotes half the lattice size in its message.
            parse_q(text_of("--q"), request);
        }
        if (given("--momentum")) {
            parse_momenta(text_of("--momentum"), request);
        }
        if (given("--frequencies")) {
            request.frequencies = parse_int("--frequencies", "frequencies", request, text_of("--frequencies"));
            if (request.frequencies < 1) {
                refuse_parameter("--frequencies", "frequencies", request, text_of("--frequencies"));
            }
        }
        parse_real_axis(given, text_of, request);
        if (given("--interaction")) {
            request.interactions =
                parse_doubles("--interaction", "interactions", request, text_of("--interaction"), ',');
        }
        if (given("--accuracy")) {
            request.accuracy = parse_double("--accuracy", "accuracy", request, text_of("--accuracy"));
        }
        if (given("--tail-correction")) {
            request.tail_correction =
                parse_choice<TailCorrection>("--tail-correction", text_of("--tail-correction"),
                                             {{"on", TailCorrection::on}, {"off", TailCorrection::off}});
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
        parse_output(given, text_of, invocation);

        // Counts the special runs asked for; 0 means a plain run of chi0.
        const int modes = (given("--sweep-nf") ? 1 : 0) + (given("--sweep-accuracy") ? 1 : 0) + (instability ? 1 : 0);
        if (modes > 1) {
            // With more than one asked for, at least one is a sweep, since --instability counts
            // only once. The option named here was therefore really given and has a text to quote.
            refuse(given("--sweep-nf") ? "--sweep-nf" : "--sweep-accuracy",
                   "one of --sweep-nf, --sweep-accuracy and --instability: they are separate runs",
                   given("--sweep-nf") ? text_of("--sweep-nf") : text_of("--sweep-accuracy"));
        }
        // Both are needed: without --instability there is no search, and without U there is no T_c
        // to bracket.
        if (given("--temperature-range") && !(instability && given("--interaction"))) {
            refuse("--temperature-range", "a range only with --instability and --interaction U, whose T_c it brackets",
                   text_of("--temperature-range"));
        }
        if (invocation.format == OutputFormat::hdf5 && modes > 0) {
            refuse("--format",
                   std::string("table|csv|json with ") +
                       (given("--sweep-nf") ? "--sweep-nf" : given("--sweep-accuracy") ? "--sweep-accuracy" : "--instability") +
                       " (hdf5 holds a result of chi0 or of a model)",
                   "hdf5");
        }
        if (given("--sweep-nf")) {
            invocation.mode = Mode::study;
            const std::string& sweep = text_of("--sweep-nf");
            for (const std::string& item : split(sweep, ',')) {
                long long n = 0;
                // The bounds are tested before the cast to int. An empty item, as in "16,,32",
                // fails to read and refuses the whole list.
                if (!read_long(item, n) || n < 1 || n > max_nf) {
                    refuse("--sweep-nf", accepted_values("nf_values"), sweep);
                }
                invocation.sweep_nf.push_back(static_cast<int>(n));
            }
        } else if (given("--sweep-accuracy")) {
            invocation.mode = Mode::accuracy_study;
            invocation.sweep_accuracy =
                parse_doubles("--sweep-accuracy", "accuracies", request, text_of("--sweep-accuracy"), ',');
        } else if (instability) {
            invocation.mode = Mode::instability;
            if (request.interactions.size() > 1) {
                refuse("--interaction", "one U with --instability", text_of("--interaction"));
            }
            // The search takes its U from its own field, so the value is moved there and the
            // request's list emptied; the request then asks for no RPA responses of its own.
            // Without --interaction the search's field keeps its default.
            if (!request.interactions.empty()) {
                invocation.search.interaction = request.interactions.front();
                request.interactions.clear();
            }
            if (given("--temperature-range")) {
                const std::vector<double> range =
                    parse_doubles("--temperature-range", "temperature_range", request, text_of("--temperature-range"), ':');
                if (range.size() != 2) {
                    refuse("--temperature-range", "A:B with A < B", text_of("--temperature-range"));
                }
                invocation.search.low = range[0];
                invocation.search.high = range[1];
            }
        } else {
            // Only a plain run is prepared here, and only it may read invocation.problem; the
            // studies and the search get the request itself. A refusal by prepare is caught below
            // like one from the parsers.
            invocation.problem = prepare(request);
        }
    } catch (const BadValue& e) {
        err << e.line << std::endl;
        return ParseStatus::error;
    } catch (const InvalidArgument& e) {
        // The library names its own field, and refusal translates it, so a bad --q is reported as
        // --q and not as "points".
        err << refusal(e) << std::endl;
        return ParseStatus::error;
    }
    return ParseStatus::run;
}

}  // namespace bubble::command
