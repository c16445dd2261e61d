// What the command computes and writes: the programs' values at their
// parameters, the same bytes on any thread count, and the same values in
// every format and destination.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <complex>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/bubble.h"
#include "command/options.h"
#include "command/output.h"
#include "lattice/model.h"
#include "tests/command/bubble_run.h"
#include "tests/command/watched_run.h"
#include "tests/support/bits.h"

namespace {

using namespace bubble::detail;

struct ProgramSet {
    const char* name;
    const char* temperature;
    double temperature_value;
    int nf;
};

}  // namespace

// The command at the programs' parameters writes every pinned value of both
// routes, in the pinned order (route, qx, qy, m), bit for bit, and the nu
// column is nu_m = boson_freq(m).imag() of the same model.
TEST(CommandValues, EqualThePinnedValuesOfThePrograms)
{
    const ProgramSet sets[] = {{"bubble64", "0.1", 0.1, 64}, {"bubble16", "1.0", 1.0, 16}};
    for (const ProgramSet& set : sets) {
        const std::vector<ValueRow> pinned =
            read_value_rows(read_file(std::string(BUBBLE_PINNED_DIR) + "/" + set.name + "_values.csv"),
                            "route,qx,qy,m,re,im");
        const std::vector<ValueRow> rows = read_value_rows(
            output_of({"--route", "fft,direct", "--tail-correction", "off", "--equal-energies", "omit",
                       "--lattice", "16", "--q", "all",
                       "--format", "csv", "--temperature", set.temperature, "--nf", std::to_string(set.nf),
                       "--frequencies", std::to_string(set.nf + 1), "--quiet"}),
            "route,qx,qy,m,re,im,nu");
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(2 * 9 * 9 * (set.nf + 1))) << set.name;
        ASSERT_EQ(rows.size(), pinned.size()) << set.name;

        const Model model = make_model(set.temperature_value, set.nf, 16);
        int mismatches = 0;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const ValueRow& r = rows[i];
            const ValueRow& p = pinned[i];
            ASSERT_TRUE(r.route == p.route && r.qx == p.qx && r.qy == p.qy && r.m == p.m)
                << set.name << " row " << i + 2 << ": " << r.route << "," << r.qx << "," << r.qy << "," << r.m
                << " where the pinned values have " << p.route << "," << p.qx << "," << p.qy << "," << p.m;
            const bool same = same_bits(r.re, p.re) && same_bits(r.im, p.im) &&
                              same_bits(r.nu, boson_freq(model, r.m).imag());
            if (!same && ++mismatches <= 10) {
                ADD_FAILURE() << set.name << ": " << r.route << " (" << r.qx << ", " << r.qy << ") m = " << r.m
                              << ": (" << r.re << "," << r.im << ") nu " << r.nu << " instead of (" << p.re << ","
                              << p.im << ")";
            }
        }
        EXPECT_EQ(mismatches, 0) << set.name;
    }
}

// Every format byte for byte the same on 1, 3 and 8 threads, both routes at
// every grid point of a size the programs never use.
TEST(CommandValues, OutputIsTheSameOnAnyThreadCount)
{
    const std::vector<std::string> run = {"--route", "fft,direct", "--lattice", "32", "--nf", "32",
                                          "--temperature", "0.2", "--q", "all", "--frequencies", "33", "--quiet"};
    for (const char* format : {"csv", "json", "table"}) {
        const std::string one = output_of(with(run, {"--format", format, "--threads", "1"}));
        ASSERT_FALSE(one.empty()) << format;
        for (const char* threads : {"3", "8"}) {
            EXPECT_TRUE(output_of(with(run, {"--format", format, "--threads", threads})) == one)
                << format << " on " << threads << " threads differs from one thread";
        }
    }
}

// --output FILE holds exactly the bytes of standard output, and nothing goes
// to standard output then.
TEST(CommandValues, OutputFileHoldsTheBytesOfStandardOutput)
{
    const TemporaryDirectory directory;
    const std::vector<std::string> run = {"--route", "fft,direct", "--lattice", "8", "--nf", "8",
                                          "--accept-unconverged-nf", "--q", "all", "--quiet", "--threads", "2"};
    for (const char* format : {"csv", "json", "table"}) {
        const std::string expected = output_of(with(run, {"--format", format}));
        const std::string path = directory / (std::string("values.") + format);
        EXPECT_EQ(output_of(with(run, {"--format", format, "--output", path})), "") << format;
        EXPECT_TRUE(read_file(path) == expected) << format;
    }
}

namespace {

const std::vector<std::string> format_run = {"--route", "fft,direct", "--lattice", "8", "--nf", "8",
                                             "--accept-unconverged-nf",
                                             "--temperature", "0.3", "--q", "all", "--frequencies", "9",
                                             "--tail-correction", "off", "--equal-energies", "omit", "--quiet"};

std::vector<ValueRow> csv_rows()
{
    return read_value_rows(output_of(with(format_run, {"--format", "csv"})), "route,qx,qy,m,re,im,nu");
}

}  // namespace

// The JSON document parses, names its parameters, and holds the values and
// frequencies of the CSV, bit for bit, in the same order.
TEST(CommandValues, JsonHoldsTheValuesOfTheCsv)
{
    const std::vector<ValueRow> rows = csv_rows();
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(2 * 5 * 5 * 9));
    const nlohmann::json document = nlohmann::json::parse(output_of(with(format_run, {"--format", "json"})));

    const nlohmann::json& parameters = document.at("parameters");
    EXPECT_EQ(parameters.at("temperature").get<double>(), 0.3);
    EXPECT_EQ(parameters.at("nf").get<int>(), 8);
    EXPECT_EQ(parameters.at("lattice").get<int>(), 8);
    EXPECT_EQ(parameters.at("frequencies").get<int>(), 9);
    EXPECT_EQ(parameters.at("tail_correction").get<std::string>(), "off");
    EXPECT_EQ(parameters.at("equal_energies").get<std::string>(), "omit");

    const nlohmann::json& nu = document.at("nu");
    ASSERT_EQ(nu.size(), 9u);
    for (int m = 0; m < 9; ++m) {
        EXPECT_TRUE(same_bits(nu[m].get<double>(), rows[static_cast<std::size_t>(m)].nu)) << "nu_" << m;
    }

    const nlohmann::json& results = document.at("results");
    ASSERT_EQ(results.size(), rows.size() / 9);
    for (std::size_t i = 0; i < results.size(); ++i) {
        const nlohmann::json& result = results[i];
        const ValueRow& first = rows[9 * i];
        EXPECT_EQ(result.at("route").get<std::string>(), first.route) << "result " << i;
        EXPECT_EQ(result.at("qx").get<int>(), first.qx) << "result " << i;
        EXPECT_EQ(result.at("qy").get<int>(), first.qy) << "result " << i;
        ASSERT_EQ(result.at("re").size(), 9u) << "result " << i;
        ASSERT_EQ(result.at("im").size(), 9u) << "result " << i;
        for (int m = 0; m < 9; ++m) {
            const ValueRow& row = rows[9 * i + static_cast<std::size_t>(m)];
            EXPECT_TRUE(same_bits(result.at("re")[m].get<double>(), row.re) &&
                        same_bits(result.at("im")[m].get<double>(), row.im))
                << row.route << " (" << row.qx << ", " << row.qy << ") m = " << m;
        }
    }
}

// A string that reaches the JSON document with control characters in it (a
// parameter's text, as a file name may be) is written with JSON's escapes,
// \u followed by four hex digits where there is no shorter one, and reads
// back as itself: no control byte stands in the text but the layout's
// newlines.
TEST(CommandValues, JsonEscapesTheControlCharactersOfItsStrings)
{
    const std::string name = std::string("a\x01" "b\x1f" "c\x1b[2J\n\t\"\\\x7f" "d", 15);
    bubble::Result result;
    result.points = {{1, 2}};
    result.nu = {0.0};
    result.parameters = {{"temperature", 0.1}, {"model", name}};
    bubble::RouteValues values;
    values.route = bubble::Route::direct;
    values.values = {{0.5, 0.0}};
    result.routes.push_back(values);
    bubble::command::Invocation invocation;
    invocation.format = bubble::command::OutputFormat::json;
    std::ostringstream out;
    bubble::command::write_result(invocation, result, out);
    const std::string text = out.str();
    for (const char c : text) {
        EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 || c == '\n') << "byte " << static_cast<int>(c);
    }
    const std::string escaped = "a\\u0001b\\u001fc\\u001b[2J\\n\\t\\\"\\\\";
    EXPECT_NE(text.find(escaped), std::string::npos) << escaped << " not in\n" << text;
    const nlohmann::json document = nlohmann::json::parse(text);
    EXPECT_EQ(document.at("parameters").at("model").get<std::string>(), name);
}

// The table: '#' lines, one column header, then one row per value with the
// CSV's fields in the order route, qx, qy, m, nu_m, Re, Im.
TEST(CommandValues, TableHasAHeaderAndOneRowPerValue)
{
    const std::vector<ValueRow> rows = csv_rows();
    const std::vector<std::string> lines = split_lines(output_of(with(format_run, {"--format", "table"})));
    std::size_t first = 0;
    while (first < lines.size() && !lines[first].empty() && lines[first][0] == '#') {
        ++first;
    }
    ASSERT_GT(first, 0u) << "no parameter lines";
    ASSERT_LT(first, lines.size());
    std::istringstream header(lines[first]);
    const std::vector<std::string> columns{std::istream_iterator<std::string>(header),
                                           std::istream_iterator<std::string>()};
    EXPECT_EQ(columns, (std::vector<std::string>{"route", "qx", "qy", "m", "nu_m", "Re", "chi0", "Im", "chi0"}));

    ASSERT_EQ(lines.size() - first - 1, rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        std::istringstream line(lines[first + 1 + i]);
        const std::vector<std::string> f{std::istream_iterator<std::string>(line),
                                         std::istream_iterator<std::string>()};
        ASSERT_EQ(f.size(), 7u) << lines[first + 1 + i];
        const ValueRow& row = rows[i];
        EXPECT_TRUE(f[0] == row.route && read_int(f[1]) == row.qx && read_int(f[2]) == row.qy &&
                    read_int(f[3]) == row.m && same_bits(read_double(f[4]), row.nu) &&
                    same_bits(read_double(f[5]), row.re) && same_bits(read_double(f[6]), row.im))
            << "table row " << i << ": " << lines[first + 1 + i];
    }
}

namespace {

// The columns of a table: where each name of the column header ends, the
// first ("route") left-aligned at 0 and every other right-aligned at its
// end; "Re chi0" and the like are one column of two words.
std::vector<std::size_t> column_ends(const std::string& header, const std::vector<std::string>& names)
{
    std::vector<std::size_t> ends;
    std::size_t from = 0;
    for (const std::string& name : names) {
        const std::size_t at = header.find(name, from);
        if (at == std::string::npos) {
            return {};
        }
        from = at + name.size();
        ends.push_back(from);
    }
    return ends;
}

// The words of a line with where each ends.
std::vector<std::pair<std::string, std::size_t>> words_of(const std::string& line)
{
    std::vector<std::pair<std::string, std::size_t>> words;
    for (std::size_t at = line.find_first_not_of(' '); at != std::string::npos;
         at = line.find_first_not_of(' ', at)) {
        const std::size_t end = std::min(line.find(' ', at), line.size());
        words.push_back({line.substr(at, end - at), end});
        at = end;
    }
    return words;
}

}  // namespace

// The table's columns stay apart and aligned whatever their texts: momenta
// whose shortest text is the longest a double has (24 characters), with the
// response columns and on the real axis; each row has one word per column,
// ending where the column's name ends, and its momenta are the CSV's.
TEST(CommandValues, TheTableKeepsItsColumnsApartAndAligned)
{
    const std::vector<std::string> values = {"route", "qx", "qy", "m", "nu_m", "Re chi0", "Im chi0"};
    const std::vector<std::string> responses = {"U", "Re spin", "Im spin", "Re charge", "Im charge"};
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> columns;
    };
    const Case cases[] = {
        {{"--momentum", "-0.123456789012345678,1e-300"}, values},
        {{"--momentum", "-1.2345678901234567e-300,-2.2250738585072014e-308"}, values},
        {{"--momentum", "-2.2250738585072014e-308,-0.0001234567890123456/0.5,1"}, values},
        {{"--momentum", "-1.2345678901234567e-300,-2.2250738585072014e-308", "--interaction", "1,-1e-300"},
         with(values, responses)},
        {{"--momentum", "-1.2345678901234567e-300,-2.2250738585072014e-308", "--real-frequencies",
          "-1.2345678901234567e-300:1:3", "--broadening", "0.1"},
         {"route", "qx", "qy", "j", "w", "Re chi0", "Im chi0"}},
        {{"--q", "all", "--lattice", "4", "--mu", "-1.2345678901234567e-300", "--interaction", "0.5"},
         with(values, responses)},
    };
    for (const Case& c : cases) {
        const bool real = std::find(c.args.begin(), c.args.end(), "--real-frequencies") != c.args.end();
        const std::vector<std::string> args =
            with(c.args, real ? std::vector<std::string>{"--route", "direct", "--quiet"}
                              : std::vector<std::string>{"--route", "direct", "--quiet", "--frequencies", "2"});
        const std::vector<std::string> lines = split_lines(output_of(args));
        std::size_t first = 0;
        while (first < lines.size() && starts_with(lines[first], "#")) {
            ++first;
        }
        ASSERT_LT(first, lines.size()) << command_line(args);
        const std::vector<std::size_t> ends = column_ends(lines[first], c.columns);
        ASSERT_EQ(ends.size(), c.columns.size()) << command_line(args) << ": " << lines[first];
        // The CSV's rows, in the same order: their momenta as the table's words.
        const std::vector<std::string> csv = split_lines(output_of(with(args, {"--format", "csv"})));
        ASSERT_EQ(csv.size(), lines.size() - first) << command_line(args);
        for (std::size_t i = first + 1; i < lines.size(); ++i) {
            const auto words = words_of(lines[i]);
            ASSERT_EQ(words.size(), c.columns.size()) << command_line(args) << ":\n" << lines[first] << "\n" << lines[i];
            EXPECT_TRUE(starts_with(lines[i], words[0].first)) << lines[i];
            const std::vector<std::string> fields = split_fields(csv[i - first], ',');
            EXPECT_TRUE(words[1].first == fields[1] && words[2].first == fields[2])
                << lines[i] << " and " << csv[i - first];
            for (std::size_t k = 1; k < words.size(); ++k) {
                EXPECT_EQ(words[k].second, ends[k]) << command_line(args) << ": " << c.columns[k] << " in\n"
                                                    << lines[first] << "\n" << lines[i];
            }
        }
    }
}

namespace {

std::string shortest(double value)
{
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

// The '#' lines of a table.
std::string header_lines(const std::string& table)
{
    std::string header;
    for (const std::string& line : split_lines(table)) {
        if (!line.empty() && line[0] == '#') {
            header += line + "\n";
        }
    }
    return header;
}

std::map<std::string, std::vector<ValueRow>> rows_by_route(const std::string& csv)
{
    std::map<std::string, std::vector<ValueRow>> rows;
    for (const ValueRow& row : read_value_rows(csv, "route,qx,qy,m,re,im,nu")) {
        rows[row.route].push_back(row);
    }
    return rows;
}

double max_value(const std::vector<ValueRow>& rows)
{
    double largest = 0.0;
    for (const ValueRow& r : rows) {
        largest = std::fmax(largest, std::abs(std::complex<double>(r.re, r.im)));
    }
    return largest;
}

}  // namespace

// The smallest lattice, L = 4: every point of its folded grid by every route,
// the fft and dlr routes within their accuracy of the exact sum.
TEST(CommandValues, TheSmallestLatticeRunsOnEveryRoute)
{
    auto routes = rows_by_route(
        output_of({"--lattice", "4", "--q", "all", "--route", "fft,direct,dlr", "--format", "csv", "--quiet"}));
    ASSERT_EQ(routes.size(), 3u);
    for (const auto& route : routes) {
        ASSERT_EQ(route.second.size(), 9u * 17u) << route.first;
        for (std::size_t i = 0; i < route.second.size(); ++i) {
            const ValueRow& r = route.second[i];
            EXPECT_TRUE(r.qx == static_cast<int>(i / 17) / 3 && r.qy == static_cast<int>(i / 17) % 3 &&
                        r.m == static_cast<int>(i % 17))
                << route.first << " row " << i << ": (" << r.qx << ", " << r.qy << ") m = " << r.m;
        }
    }
    const double scale = max_value(routes["direct"]);
    for (const auto& tolerance : {std::make_pair("fft", 1e-8), std::make_pair("dlr", 1e-11)}) {
        for (std::size_t i = 0; i < routes["direct"].size(); ++i) {
            const ValueRow& exact = routes["direct"][i];
            const ValueRow& r = routes[tolerance.first][i];
            EXPECT_LE(std::abs(std::complex<double>(r.re - exact.re, r.im - exact.im)), tolerance.second * scale)
                << tolerance.first << " (" << r.qx << ", " << r.qy << ") m = " << r.m;
        }
    }
}

// chi0 is symmetric under qx <-> qy for every band of this form: (X, Y) and
// (Y, X), asked for in one run, agree on every route to its rounding (the
// fft route's grows with NF, still far below its accuracy).
TEST(CommandValues, SwappedGridPointsGiveTheSameValues)
{
    const std::vector<std::vector<std::string>> bands = {
        {},
        {"--hopping", "2,0.5"},
        {"--hopping", "2,-0.6,0.2", "--density", "0.85"},
        {"--hopping", "1,0.3", "--mu", "-0.7", "--temperature", "0.02"},
    };
    const std::map<std::string, double> rounding = {{"direct", 1e-14}, {"dlr", 1e-14}, {"fft", 1e-9}};
    for (const std::vector<std::string>& band : bands) {
        for (const char* points : {"3,5/5,3", "0,8/8,0", "1,7/7,1"}) {
            const std::vector<std::string> args =
                with(band, {"--route", "fft,direct,dlr", "--q", points, "--format", "csv", "--quiet"});
            for (const auto& route : rows_by_route(output_of(args))) {
                const std::vector<ValueRow>& rows = route.second;
                ASSERT_EQ(rows.size(), 2u * 17u) << command_line(args);
                const double scale = max_value(rows);
                for (std::size_t m = 0; m < 17; ++m) {
                    const ValueRow& a = rows[m];
                    const ValueRow& b = rows[17 + m];
                    EXPECT_TRUE(a.qx == b.qy && a.qy == b.qx && a.qx != a.qy) << command_line(args);
                    EXPECT_LE(std::abs(std::complex<double>(a.re - b.re, a.im - b.im)), rounding.at(route.first) * scale)
                        << command_line(args) << ": " << route.first << " m = " << m << ": " << a.re << " and "
                        << b.re;
                }
            }
        }
    }
}

// The largest grid point (L/2, L/2) is the default point, at every lattice;
// one index beyond L/2 is refused.
TEST(CommandValues, TheLargestGridPointIsTheDefault)
{
    for (int lattice : {4, 16, 64}) {
        const std::string l = std::to_string(lattice);
        const std::string half = std::to_string(lattice / 2);
        const std::vector<std::string> run = {"--lattice", l, "--route", "direct", "--frequencies", "2", "--format",
                                              "csv", "--quiet"};
        const std::string default_point = output_of(run);
        EXPECT_EQ(default_point, output_of(with(run, {"--q", half + "," + half}))) << "L = " << l;
        for (const ValueRow& r : read_value_rows(default_point, "route,qx,qy,m,re,im,nu")) {
            EXPECT_TRUE(r.qx == lattice / 2 && r.qy == lattice / 2) << "L = " << l;
        }
        const std::string beyond = std::to_string(lattice / 2 + 1);
        for (const std::string& point : {beyond + ",0", "0," + beyond}) {
            const ProcessResult result = run_bubble(with(run, {"--q", point}));
            EXPECT_EQ(result.status, 2) << "L = " << l << ", --q " << point;
            EXPECT_TRUE(starts_with(result.err, "bubble: --q accepts ")) << result.err;
        }
    }
}

// M defaults to NF + 1 when the fft route runs with NF < 16 (it computes no
// more), else to 17, whatever the other routes.
TEST(CommandValues, TheDefaultFrequencyCountFollowsASmallNf)
{
    for (int nf : {1, 2, 4, 8, 16, 32}) {
        // At T = 100 even NF = 1 has the cut-off the rule asks for.
        const std::vector<std::string> run = {"--temperature", "100", "--nf", std::to_string(nf), "--q", "1,2",
                                              "--quiet"};
        const std::size_t m = static_cast<std::size_t>(nf + 1 < 17 ? nf + 1 : 17);
        for (const char* routes : {"fft", "fft,direct", "dlr,fft,direct"}) {
            const auto by_route = rows_by_route(output_of(with(run, {"--route", routes, "--format", "csv"})));
            for (const auto& route : by_route) {
                EXPECT_EQ(route.second.size(), m) << routes << " at NF " << nf << ": " << route.first;
            }
            const nlohmann::json document =
                nlohmann::json::parse(output_of(with(run, {"--route", routes, "--format", "json"})));
            EXPECT_EQ(document.at("parameters").at("frequencies").get<std::size_t>(), m) << routes << " at NF " << nf;
        }
    }
    for (const char* routes : {"direct", "dlr", "dlr,direct"}) {
        const auto by_route =
            rows_by_route(output_of({"--temperature", "100", "--route", routes, "--format", "csv", "--quiet"}));
        for (const auto& route : by_route) {
            EXPECT_EQ(route.second.size(), 17u) << routes;
        }
    }
}

namespace {

// Whether `text` is a bound as the header writes it: two significant digits
// d.de+XX, rounded up, so that it is at least the bound the route's check
// found and below it by less than one unit of its second digit.
bool states_bound(const std::string& text, double bound)
{
    if (text.size() < 7 || text[1] != '.' || text[3] != 'e' || !std::isdigit(static_cast<unsigned char>(text[0])) ||
        text[0] == '0' || !std::isdigit(static_cast<unsigned char>(text[2]))) {
        return false;
    }
    const double stated = read_double(text);
    const double unit = std::pow(10.0, std::stoi(text.substr(4)) - 1);
    return stated >= bound && stated - bound < unit;
}

}  // namespace

// The table's '#' lines, one by one: what the run computes, its lattice and
// temperature with the settings of exactly the routes that ran (NF and the
// tail correction only with the fft route, equal energies only with the
// direct route, the dlr route's tolerance, rank and cut-off only with it),
// the band with the mu found from --density, each route's error bound as its
// check found it, the momenta and frequencies, and the interactions and the
// word for an unstable channel only where they apply; every value the one
// the JSON document holds, and the JSON parameters the command line's values.
TEST(CommandValues, TheHeaderNamesEveryParameter)
{
    struct Run {
        std::vector<std::string> args;
        std::map<std::string, std::string> given;  // JSON parameters that are the command line's text
    };
    const Run runs[] = {
        {{"--route", "fft,direct,dlr", "--hopping", "2,-0.5,0.1", "--density", "0.9", "--interaction", "0.5,1",
          "--frequencies", "3", "--accuracy", "1e-8", "--temperature", "0.5"},
         {{"temperature", "0.5"}, {"lattice", "16"}, {"frequencies", "3"}, {"t", "2"}, {"t1", "-0.5"},
          {"t2", "0.1"}, {"density", "0.9"}, {"accuracy", "1e-08"}, {"tail_correction", "on"},
          {"equal_energies", "limit"}}},
        {{"--route", "direct", "--real-frequencies", "0:1:4", "--broadening", "0.05", "--mu", "0.3", "--lattice", "8",
          "--equal-energies", "omit"},
         {{"temperature", "0.1"}, {"lattice", "8"}, {"frequencies", "4"}, {"mu", "0.3"}, {"broadening", "0.05"},
          {"equal_energies", "omit"}, {"tail_correction", "none"}}},
        {{"--route", "fft", "--temperature", "1", "--tail-correction", "off", "--interaction", "-2"},
         {{"nf", "32"}, {"frequencies", "17"}, {"tail_correction", "off"}, {"equal_energies", "none"}}},
        {{"--lattice", "8", "--frequencies", "2"},
         {{"nf", "0"}, {"tail_correction", "none"}, {"equal_energies", "limit"}}},
        {{"--route", "direct", "--momentum", "0.5,-0.25", "--frequencies", "2"}, {{"nf", "0"}}},
        {{"--route", "direct", "--q", "8,8/0,0", "--interaction", "3", "--frequencies", "2"}, {}},
    };
    // A run whose channel is unstable says so on standard error.
    const auto written = [](const std::vector<std::string>& args) {
        const ProcessResult result = run_bubble(args);
        EXPECT_TRUE(result.exited && result.status == 0) << command_line(args) << ": " << result.err;
        return result.out;
    };
    for (const Run& run : runs) {
        const std::string table = written(with(run.args, {"--quiet"}));
        const std::vector<std::string> header = split_lines(header_lines(table));
        // Ordered: the error bounds in the order of the routes.
        const nlohmann::ordered_json document =
            nlohmann::ordered_json::parse(written(with(run.args, {"--format", "json", "--quiet"})));
        const nlohmann::ordered_json& parameters = document.at("parameters");
        auto text = [&](const char* name) {
            const nlohmann::ordered_json& p = parameters.at(name);
            return p.is_string() ? p.get<std::string>()
                                 : p.is_number_integer() ? std::to_string(p.get<long long>()) : shortest(p.get<double>());
        };
        for (const auto& g : run.given) {
            EXPECT_EQ(text(g.first.c_str()), g.second) << command_line(run.args) << ": " << g.first;
        }
        std::vector<std::string> routes;
        for (const auto& bound : document.at("error_bounds").items()) {
            routes.push_back(bound.key());
        }
        const auto runs_route = [&](const char* route) {
            return std::find(routes.begin(), routes.end(), route) != routes.end();
        };
        const bool real = parameters.contains("broadening");
        const bool momenta = std::find(run.args.begin(), run.args.end(), "--momentum") != run.args.end();
        const std::string l = text("lattice");

        std::vector<std::string> expected;
        expected.push_back("# bubble " + std::string(BUBBLE_VERSION) + ": " +
                           (real ? "the retarded bare bubble chi0(q, w + i broadening)"
                                 : "the bare particle-hole bubble chi0(q, i nu_m)"));
        std::string run_line = "# lattice " + l + " x " + l + ", temperature " + text("temperature") + " (beta " +
                               text("beta") + ")";
        EXPECT_EQ(text("nf") != "0", runs_route("fft")) << command_line(run.args);
        if (runs_route("fft")) {
            run_line += ", NF " + text("nf") + ", tail correction " + text("tail_correction");
        }
        if (runs_route("direct")) {
            run_line += ", equal energies " + text("equal_energies");
        }
        EXPECT_EQ(parameters.contains("dlr_rank"), runs_route("dlr")) << command_line(run.args);
        if (runs_route("dlr")) {
            run_line += ", dlr accuracy " + text("accuracy") + " (rank " + text("dlr_rank") + ", cut-off beta W " +
                        text("dlr_cutoff") + ")";
        }
        expected.push_back(run_line);
        expected.push_back("# band eps(k) = 2 t (cos kx + cos ky) + 4 t1 cos kx cos ky + 2 t2 (cos 2kx + cos 2ky) - mu: "
                           "t " + text("t") + ", t1 " + text("t1") + ", t2 " + text("t2") + ", mu " + text("mu") +
                           (parameters.contains("density") ? " (density " + text("density") + ")" : ""));
        // The bounds' line is checked by states_bound below, its routes here.
        std::string bounds_line = "# error bounds, max|error| / max|value| as each route's check finds it:";
        expected.push_back(bounds_line);
        const std::string last = std::to_string(std::stoi(text("frequencies")) - 1);
        expected.push_back(std::string(momenta ? "# q = (qx, qy) pi" : "# q = (qx, qy) 2 pi/" + l) +
                           (real ? ", z = w + i " + text("broadening") + ", j = 0 .. " + last
                                 : ", nu_m = 2 m pi/beta, m = 0 .. " + last));
        if (parameters.contains("interactions")) {
            std::string list;
            for (const nlohmann::ordered_json& u : parameters.at("interactions")) {
                list += (list.empty() ? "" : ", ") + shortest(u.get<double>());
            }
            expected.push_back("# RPA responses at U = " + list +
                               ": spin chi0/(1 - U chi0), charge chi0/(1 + U chi0)");
            if (document.dump().find("\"unstable\"") != std::string::npos) {
                expected.push_back("# unstable: the paramagnet is unstable in the channel at that q (1 - U "
                                   "chi0(q, 0) <= 0 for spin, 1 + U chi0(q, 0) <= 0 for charge), where its "
                                   "response is undefined");
            }
        }

        ASSERT_EQ(header.size(), expected.size()) << command_line(run.args) << ":\n" << header_lines(table);
        for (std::size_t i = 0; i < expected.size(); ++i) {
            if (i == 3) {
                // "<route> <bound>" for each route, in the order of the runs.
                ASSERT_TRUE(starts_with(header[i], bounds_line + " ")) << header[i];
                const std::vector<std::string> entries = split_fields(header[i].substr(bounds_line.size() + 1), ',');
                ASSERT_EQ(entries.size(), routes.size()) << header[i];
                for (std::size_t r = 0; r < routes.size(); ++r) {
                    const std::string entry = entries[r].substr(r == 0 ? 0 : 1);
                    const nlohmann::ordered_json& bound = document.at("error_bounds").at(routes[r]);
                    ASSERT_TRUE(starts_with(entry, routes[r] + " ")) << header[i];
                    const std::string stated = entry.substr(routes[r].size() + 1);
                    EXPECT_TRUE(bound.is_string() ? stated == "unbounded" : states_bound(stated, bound.get<double>()))
                        << command_line(run.args) << ": " << routes[r] << " " << stated << " for " << bound;
                }
                continue;
            }
            EXPECT_EQ(header[i], expected[i]) << command_line(run.args) << ": line " << i + 1;
        }
    }
}

// The mu that --density finds and the header names is the chemical potential
// of the run: given as --mu it gives the same values, bit for bit.
TEST(CommandValues, TheMuFoundFromTheDensityIsTheRunsOwn)
{
    for (const std::vector<std::string>& band :
         {std::vector<std::string>{"--density", "0.85", "--hopping", "2,-0.6"},
          std::vector<std::string>{"--density", "1.3", "--hopping", "1,0.2,-0.1", "--temperature", "0.03"}}) {
        const std::vector<std::string> run = {"--route", "direct", "--q", "all", "--lattice", "8", "--quiet"};
        const nlohmann::json parameters =
            nlohmann::json::parse(output_of(with(band, with(run, {"--format", "json"})))).at("parameters");
        std::vector<std::string> with_mu;
        for (std::size_t i = 0; i < band.size(); i += 2) {
            if (band[i] != "--density") {
                with_mu.insert(with_mu.end(), {band[i], band[i + 1]});
            }
        }
        with_mu.insert(with_mu.end(), {"--mu", shortest(parameters.at("mu").get<double>())});
        EXPECT_TRUE(output_of(with(band, with(run, {"--format", "csv"}))) ==
                    output_of(with(with_mu, with(run, {"--format", "csv"}))))
            << command_line(band) << " and " << command_line(with_mu) << " differ";
    }
}

namespace {

// The number that follows `after` in a line, or NaN.
double number_after(const std::string& line, const std::string& after)
{
    const std::size_t at = line.find(after);
    if (at == std::string::npos) {
        return std::nan("");
    }
    const std::size_t from = at + after.size();
    return read_double(line.substr(from, line.find_first_of(" ;)", from) - from));
}

// Whether `stated`, a bound written to two significant digits, is `bound`
// to those digits.
// The bound to two digits rounded up, as the notes write it: not below the
// bound, and less than a unit of the second digit above it.
bool two_digits_of(double stated, double bound)
{
    return stated >= bound && stated - bound <= 0.101 * std::pow(10.0, std::floor(std::log10(bound)));
}

}  // namespace

// The notes on standard error state what the run found: a route whose check
// does not hold its default accuracy names the bound its JSON document holds
// (to the two digits written, rounded up), which bounds the error measured against the
// exact sum, and for the fft route the NF it ran at and its beta max|eps|;
// asking for an accuracy the route cannot hold is refused with the least one
// it can, and asking for that one runs.
TEST(CommandValues, TheNotesStateWhatTheRunFound)
{
    struct Case {
        std::vector<std::string> args;
        const char* route;
        std::string note;     // the note's beginning
        double largest;       // max|eps| of the band, for the fft route's beta max|eps|
    };
    const Case cases[] = {
        {{"--temperature", "1e-5", "--mu", "0.3"}, "dlr", "bubble: the dlr route's check bounds its error by ", 0.0},
        {{"--temperature", "0.001"}, "fft", "bubble: the fft route's check (NF ", 8.0},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> band = with(c.args, {"--lattice", "4", "--q", "all", "--quiet"});
        const std::vector<std::string> args = with(band, {"--route", std::string(c.route) + ",direct"});
        const ProcessResult ran = run_bubble(with(args, {"--format", "json"}));
        ASSERT_TRUE(ran.exited && ran.status == 0) << command_line(args) << ": " << ran.err;
        ASSERT_TRUE(is_one_line(ran.err) && starts_with(ran.err, c.note)) << command_line(args) << ": " << ran.err;
        const nlohmann::json document = nlohmann::json::parse(ran.out);
        const double bound = document.at("error_bounds").at(c.route).get<double>();
        const double stated = number_after(ran.err, "bounds its error by ");
        EXPECT_TRUE(two_digits_of(stated, bound)) << ran.err << " for " << bound;
        EXPECT_GT(stated, c.route == std::string("dlr") ? 1e-12 : 1e-8) << ran.err;
        // The route's results come first, then the direct route's at the same points.
        const nlohmann::json& results = document.at("results");
        const std::size_t points = results.size() / 2;
        double scale = 0.0;
        double difference = 0.0;
        for (std::size_t i = 0; i < points; ++i) {
            const nlohmann::json& r = results[i];
            const nlohmann::json& exact = results[points + i];
            ASSERT_EQ(exact.at("route"), "direct");
            for (std::size_t m = 0; m < exact.at("re").size(); ++m) {
                const std::complex<double> e(exact.at("re")[m].get<double>(), exact.at("im")[m].get<double>());
                const std::complex<double> v(r.at("re")[m].get<double>(), r.at("im")[m].get<double>());
                scale = std::fmax(scale, std::abs(e));
                difference = std::fmax(difference, std::abs(v - e));
            }
        }
        EXPECT_LE(difference / scale, stated) << ran.err;
        const int nf = document.at("parameters").at("nf").get<int>();
        if (c.largest > 0.0) {
            EXPECT_TRUE(starts_with(ran.err, c.note + std::to_string(nf) + " against NF/2)")) << ran.err;
            const double beta_energy = number_after(ran.err, "at beta max|eps| = ");
            EXPECT_LE(std::fabs(beta_energy - c.largest * document.at("parameters").at("beta").get<double>()),
                      1e-3 * beta_energy)
                << ran.err;
        }

        const std::vector<std::string> alone = with(band, {"--route", c.route});
        const std::vector<std::string> tight = with(alone, {"--accuracy", "1e-12"});
        const ProcessResult refused = run_bubble(tight);
        EXPECT_EQ(refused.status, 2) << command_line(tight) << ": " << refused.err;
        ASSERT_TRUE(is_one_line(refused.err) && starts_with(refused.err, "bubble: --accuracy accepts at least "))
            << refused.err;
        const double least = number_after(refused.err, "at least ");
        EXPECT_GE(least, stated) << refused.err;
        if (c.largest > 0.0) {
            EXPECT_NE(refused.err.find("NF " + std::to_string(nf) + " against NF/2"), std::string::npos)
                << refused.err;
        }
        std::string least_text = refused.err.substr(refused.err.find("at least ") + 9);
        least_text = least_text.substr(0, least_text.find(' '));
        const std::vector<std::string> held = with(alone, {"--accuracy", least_text, "--format", "csv"});
        const ProcessResult runs = run_bubble(held);
        EXPECT_TRUE(runs.exited && runs.status == 0 && runs.err.empty()) << command_line(held) << ": " << runs.err;
    }
}

// The search's notes on standard error give the numbers of its document:
// the ends of the range, U times max_q chi0(q, 0) at the end it concerns, and
// the temperatures at which chi0 is 0 to underflow.
TEST(CommandValues, TheInstabilityNotesStateTheSearchsNumbers)
{
    const std::vector<std::vector<std::string>> runs = {
        {"--hopping", "2,-0.6", "--density", "0.85", "--interaction", "5.7", "--temperature-range", "0.5:2"},
        {"--hopping", "2,-0.6", "--density", "0.85", "--interaction", "5.7", "--temperature-range", "0.2:0.3"},
        {"--mu", "0.5", "--interaction", "4.65", "--temperature-range", "0.1:10"},
        {"--mu", "-12", "--interaction", "4.65", "--temperature", "0.001"},
    };
    for (const std::vector<std::string>& run : runs) {
        const std::vector<std::string> args = with({"--instability", "--format", "json", "--quiet"}, run);
        const ProcessResult result = run_bubble(args);
        ASSERT_TRUE(result.exited && result.status == 0) << command_line(args) << ": " << result.err;
        const nlohmann::json document = nlohmann::json::parse(result.out);
        const double u = document.at("interaction").get<double>();
        const std::string low = shortest(document.at("temperature_range")[0].get<double>());
        const std::string high = shortest(document.at("temperature_range")[1].get<double>());
        std::vector<std::string> expected;
        std::string none;
        std::vector<std::pair<std::string, const nlohmann::json*>> rows = {{"at_temperature", &document.at("at_temperature")}};
        for (const nlohmann::json& c : document.at("crossings")) {
            rows.push_back({c.at("unstable_below").get<bool>() ? "critical_temperature" : "reentrant_temperature", &c});
        }
        rows.push_back({"at_low", &document.at("at_low")});
        rows.push_back({"at_high", &document.at("at_high")});
        for (const auto& [kind, row] : rows) {
            if (row->at("critical_interaction").is_null()) {
                none += (none.empty() ? "" : ", ") + shortest(row->at("temperature").get<double>()) + " (" + kind + ")";
            }
        }
        if (!none.empty()) {
            expected.push_back("bubble: chi0(q, 0) is 0 to underflow at every q at T = " + none +
                               ": no interaction makes the paramagnet unstable there, and U_c is written as none");
        }
        if (document.at("may_cross_below").get<bool>()) {
            expected.push_back("bubble: at T = " + low + ", the low end of the range, U max_q chi0(q, 0) = " +
                               shortest(u * document.at("at_low").at("chi0_max").get<double>()) +
                               " still moves towards 1 as T falls: a crossing may lie below; widen the range "
                               "(--temperature-range A:B with A < " + low + ")");
        }
        if (document.at("may_cross_above").get<bool>()) {
            const double at_high = u * document.at("at_high").at("chi0_max").get<double>();
            expected.push_back("bubble: at T = " + high + ", the high end of the range, U max_q chi0(q, 0) = " +
                               shortest(at_high) +
                               (at_high > 1.0 ? " > 1: the paramagnet is unstable there and a crossing lies above"
                                              : " still grows as T rises: a crossing may lie above") +
                               "; widen the range (--temperature-range A:B with B > " + high + ")");
        }
        EXPECT_FALSE(expected.empty()) << command_line(args) << ": a run without a note";
        EXPECT_EQ(split_lines(result.err), expected) << command_line(args);
    }
}
