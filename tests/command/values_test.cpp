// What the command computes and writes: the programs' values at their
// parameters, the same bytes on any thread count, and the same values in
// every format and destination.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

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

// The table's '#' lines name every parameter of the run with the value its
// JSON document holds: the resolved NF, the dlr route's tolerance, rank and
// cut-off, the band with the mu found from --density, the frequencies, the
// broadening and the interactions; and the JSON parameters are the command
// line's values.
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
    };
    for (const Run& run : runs) {
        const std::string header = header_lines(output_of(with(run.args, {"--quiet"})));
        const nlohmann::json parameters =
            nlohmann::json::parse(output_of(with(run.args, {"--format", "json", "--quiet"}))).at("parameters");
        auto text = [&](const char* name) {
            const nlohmann::json& p = parameters.at(name);
            return p.is_string() ? p.get<std::string>()
                                 : p.is_number_integer() ? std::to_string(p.get<long long>()) : shortest(p.get<double>());
        };
        for (const auto& g : run.given) {
            EXPECT_EQ(text(g.first.c_str()), g.second) << command_line(run.args) << ": " << g.first;
        }
        const bool real = parameters.contains("broadening");
        const std::string l = text("lattice");
        std::vector<std::string> phrases = {
            "lattice " + l + " x " + l,
            "temperature " + text("temperature") + " (beta " + text("beta") + ")",
            ": t " + text("t") + ", t1 " + text("t1") + ", t2 " + text("t2") + ", mu " + text("mu"),
            (real ? ", j = 0 .. " : ", m = 0 .. ") + std::to_string(std::stoi(text("frequencies")) - 1) + "\n",
        };
        if (text("nf") != "0") {
            phrases.push_back(", NF " + text("nf") + ", tail correction " + text("tail_correction"));
        }
        if (text("equal_energies") != "none") {
            phrases.push_back(", equal energies " + text("equal_energies"));
        }
        if (parameters.contains("dlr_rank")) {
            phrases.push_back("dlr accuracy " + text("accuracy") + " (rank " + text("dlr_rank") + ", cut-off beta W " +
                              text("dlr_cutoff") + ")");
        }
        if (parameters.contains("density")) {
            phrases.push_back("mu " + text("mu") + " (density " + text("density") + ")");
        }
        if (real) {
            phrases.push_back("z = w + i " + text("broadening"));
        }
        if (parameters.contains("interactions")) {
            std::string list;
            for (const nlohmann::json& u : parameters.at("interactions")) {
                list += (list.empty() ? "" : ", ") + shortest(u.get<double>());
            }
            phrases.push_back("# RPA responses at U = " + list + ":");
        }
        for (const std::string& phrase : phrases) {
            EXPECT_NE(header.find(phrase), std::string::npos)
                << command_line(run.args) << ": no '" << phrase << "' in\n" << header;
        }
        EXPECT_EQ(parameters.contains("interactions"), header.find("RPA") != std::string::npos);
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
