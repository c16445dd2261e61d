// What the options beyond chi0 on the Matsubara axis write: the RPA
// responses, the real axis, momenta off the grid, the path, the leading
// instability, the responses where the paramagnet is unstable with the lines
// that name them, and runs at the edges of what the command accepts.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <complex>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/command/bubble_run.h"
#include "tests/support/bits.h"

namespace {

using Complex = std::complex<double>;

std::vector<std::vector<std::string>> csv_records(const std::string& csv, const std::string& header)
{
    std::vector<std::vector<std::string>> records;
    const std::vector<std::string> lines = split_lines(csv);
    if (lines.empty() || lines[0] != header) {
        ADD_FAILURE() << "header '" << (lines.empty() ? "" : lines[0]) << "' instead of '" << header << "'";
        return records;
    }
    const std::size_t columns = split_fields(header, ',').size();
    for (std::size_t i = 1; i < lines.size(); ++i) {
        records.push_back(split_fields(lines[i], ','));
        EXPECT_EQ(records.back().size(), columns) << lines[i];
        if (records.back().size() != columns) {
            records.pop_back();
        }
    }
    return records;
}

struct HeaderCase {
    std::vector<std::string> args;
    std::string header;
    std::size_t rows;
};

// Whether a line of the table holds these words, separated by any spaces.
bool has_row(const std::string& table, const std::string& words_expected)
{
    for (const std::string& line : split_lines(table)) {
        std::istringstream words(line);
        std::string word;
        std::string joined;
        while (words >> word) {
            joined += (joined.empty() ? "" : " ") + word;
        }
        if (joined == words_expected) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Each kind of run writes its CSV header and one well-formed row per route,
// point, frequency (and interaction): the real axis route,qx,qy,w,re,im, the
// responses' five columns appended, momenta off the grid in units of pi.
TEST(CommandResponses, EachKindOfRunWritesItsCsvHeader)
{
    const HeaderCase cases[] = {
        {{"--q", "1,2/3,3", "--frequencies", "4"}, "route,qx,qy,m,re,im,nu", 2 * 2 * 4},
        {{"--q", "1,2", "--frequencies", "4", "--interaction", "0.5,1,-2"},
         "route,qx,qy,m,re,im,nu,interaction,spin_re,spin_im,charge_re,charge_im",
         2 * 1 * 4 * 3},
        {{"--route", "direct", "--q", "1,2/8,8", "--real-frequencies", "0:4:5", "--broadening", "0.1"},
         "route,qx,qy,w,re,im",
         2 * 5},
        {{"--route", "direct", "--q", "8,8", "--real-frequencies", "-1:1:3", "--broadening", "0.05", "--interaction",
          "1"},
         "route,qx,qy,w,re,im,interaction,spin_re,spin_im,charge_re,charge_im",
         3},
        {{"--route", "direct", "--momentum", "0.5,0.25/-1.5,3", "--frequencies", "2"}, "route,qx,qy,m,re,im,nu", 4},
        {{"--route", "direct", "--momentum", "0.3,0.1", "--real-frequencies", "1:1:1", "--broadening", "0.2",
          "--interaction", "2,3"},
         "route,qx,qy,w,re,im,interaction,spin_re,spin_im,charge_re,charge_im",
         2},
    };
    for (const HeaderCase& c : cases) {
        const std::vector<std::vector<std::string>> records =
            csv_records(output_of(with(c.args, {"--format", "csv", "--quiet"})), c.header);
        EXPECT_EQ(records.size(), c.rows) << command_line(c.args);
        for (const std::vector<std::string>& record : records) {
            for (std::size_t i = 1; i < record.size(); ++i) {
                read_double(record[i]);
            }
        }
    }
    // Momenta off the grid are written in units of pi, reduced into the
    // zone [-1, 1] (exactly: -1.5 is 0.5 and 3 is -1).
    const auto momenta = csv_records(
        output_of({"--route", "direct", "--momentum", "0.5,0.25/-1.5,3", "--frequencies", "1", "--format", "csv",
                   "--quiet"}),
        "route,qx,qy,m,re,im,nu");
    ASSERT_EQ(momenta.size(), 2u);
    EXPECT_EQ(momenta[0][1] + "," + momenta[0][2] + "/" + momenta[1][1] + "," + momenta[1][2], "0.5,0.25/0.5,-1");
}

// The responses' columns are, in their order, the spin channel
// chi0/(1 - U chi0) and the charge channel chi0/(1 + U chi0) of the row's
// chi0, for each U in the order given, in CSV and in JSON alike.
TEST(CommandResponses, TheResponseColumnsAreTheChannelsOfTheRowsChi0)
{
    const std::vector<std::vector<std::string>> runs = {
        {"--q", "0,0/8,8/3,5", "--frequencies", "3", "--interaction", "0.5,-1.5"},
        {"--route", "direct", "--q", "3,5", "--real-frequencies", "-2:6:5", "--broadening", "0.1", "--interaction",
         "0.7"},
    };
    for (const std::vector<std::string>& run : runs) {
        const bool real = run[1] == "direct";
        const std::string header = std::string(real ? "route,qx,qy,w,re,im" : "route,qx,qy,m,re,im,nu") +
                                   ",interaction,spin_re,spin_im,charge_re,charge_im";
        const auto records = csv_records(output_of(with(run, {"--format", "csv", "--quiet"})), header);
        ASSERT_FALSE(records.empty());
        const std::size_t u = real ? 6 : 7;
        std::vector<std::string> order;
        for (const std::vector<std::string>& r : records) {
            const Complex chi0(read_double(r[4]), read_double(r[5]));
            const double interaction = read_double(r[u]);
            const Complex spin = chi0 / (1.0 - interaction * chi0);
            const Complex charge = chi0 / (1.0 + interaction * chi0);
            // The library's division may round differently from std::complex.
            const double tolerance = 1e-14 * (std::abs(spin) + std::abs(charge));
            EXPECT_LE(std::abs(Complex(read_double(r[u + 1]), read_double(r[u + 2])) - spin), tolerance)
                << command_line(run) << ": " << r[u + 1] << "," << r[u + 2];
            EXPECT_LE(std::abs(Complex(read_double(r[u + 3]), read_double(r[u + 4])) - charge), tolerance)
                << command_line(run) << ": " << r[u + 3] << "," << r[u + 4];
            if (order.size() < 2) {
                order.push_back(r[u]);
            }
        }
        if (!real) {
            EXPECT_EQ(order, (std::vector<std::string>{"0.5", "-1.5"}));
        }

        // JSON: per route and point the same numbers, in arrays over m.
        const nlohmann::json document = nlohmann::json::parse(output_of(with(run, {"--format", "json", "--quiet"})));
        std::size_t row = 0;
        const std::size_t interactions = real ? 1 : 2;
        for (const nlohmann::json& entry : document.at("results")) {
            const std::size_t frequencies = entry.at("re").size();
            ASSERT_EQ(entry.at("responses").size(), interactions);
            for (std::size_t m = 0; m < frequencies; ++m) {
                for (std::size_t k = 0; k < interactions; ++k, ++row) {
                    ASSERT_LT(row, records.size());
                    const nlohmann::json& r = entry.at("responses")[k];
                    const std::vector<std::string>& csv = records[row];
                    EXPECT_TRUE(same_bits(r.at("interaction").get<double>(), read_double(csv[u])));
                    EXPECT_TRUE(same_bits(r.at("spin_re")[m].get<double>(), read_double(csv[u + 1])));
                    EXPECT_TRUE(same_bits(r.at("spin_im")[m].get<double>(), read_double(csv[u + 2])));
                    EXPECT_TRUE(same_bits(r.at("charge_re")[m].get<double>(), read_double(csv[u + 3])));
                    EXPECT_TRUE(same_bits(r.at("charge_im")[m].get<double>(), read_double(csv[u + 4])));
                }
            }
        }
        EXPECT_EQ(row, records.size());
    }
}

// --q path visits Gamma -> X -> M -> Gamma: (0, 0) .. (L/2, 0), (L/2, 1) ..
// (L/2, L/2), then the diagonal back to (1, 1), each point once, in that
// order in every format.
TEST(CommandResponses, ThePathVisitsItsPointsInOrder)
{
    for (int lattice : {4, 8, 16}) {
        const int half = lattice / 2;
        std::vector<std::pair<int, int>> path;
        for (int x = 0; x <= half; ++x) {
            path.push_back({x, 0});
        }
        for (int y = 1; y <= half; ++y) {
            path.push_back({half, y});
        }
        for (int d = half - 1; d >= 1; --d) {
            path.push_back({d, d});
        }
        const std::vector<std::string> run = {"--q", "path", "--lattice", std::to_string(lattice), "--route", "direct",
                                              "--frequencies", "1", "--quiet"};
        std::vector<std::pair<int, int>> csv;
        for (const ValueRow& row : read_value_rows(output_of(with(run, {"--format", "csv"})), "route,qx,qy,m,re,im,nu")) {
            csv.push_back({row.qx, row.qy});
        }
        EXPECT_EQ(csv, path) << "L = " << lattice;
        std::vector<std::pair<int, int>> json;
        const nlohmann::json document = nlohmann::json::parse(output_of(with(run, {"--format", "json"})));
        for (const nlohmann::json& entry : document.at("results")) {
            json.push_back({entry.at("qx").get<int>(), entry.at("qy").get<int>()});
        }
        EXPECT_EQ(json, path) << "L = " << lattice;
    }
}

// The real axis: N equally spaced w from W0 to W1, the last one W1 itself,
// and W0 alone for N = 1; Im chi0 >= 0 for w > 0 (the continuum).
TEST(CommandResponses, TheRealAxisRunsFromW0ToW1)
{
    struct Axis {
        const char* text;
        double w0, w1;
        int count;
    };
    const Axis axes[] = {{"0:12:7", 0, 12, 7}, {"-3.5:0.1:4", -3.5, 0.1, 4}, {"2:2:1", 2, 2, 1}, {"0.1:1e3:2", 0.1, 1e3, 2}};
    for (const Axis& a : axes) {
        const auto records = csv_records(output_of({"--route", "direct", "--q", "3,5", "--real-frequencies", a.text,
                                                    "--broadening", "0.05", "--format", "csv", "--quiet"}),
                                         "route,qx,qy,w,re,im");
        ASSERT_EQ(records.size(), static_cast<std::size_t>(a.count)) << a.text;
        for (int j = 0; j < a.count; ++j) {
            const double w = read_double(records[static_cast<std::size_t>(j)][3]);
            const double expected =
                a.count == 1 ? a.w0 : j == a.count - 1 ? a.w1 : a.w0 + j * (a.w1 - a.w0) / (a.count - 1);
            EXPECT_NEAR(w, expected, 1e-15 * std::fabs(a.w1 - a.w0) + 1e-300) << a.text << " j = " << j;
            if (w > 0) {
                EXPECT_GE(read_double(records[static_cast<std::size_t>(j)][5]), 0.0) << a.text << " w = " << w;
            }
        }
        if (a.count > 1) {
            EXPECT_TRUE(same_bits(read_double(records.back()[3]), a.w1)) << a.text;
        }
    }
}

namespace {

// chi0(q, 0) at every point of the folded grid by the direct route, as the
// command writes it.
std::vector<ValueRow> static_grid(const std::vector<std::string>& band, double temperature, int lattice)
{
    char t[32];
    std::snprintf(t, sizeof t, "%.17g", temperature);
    return read_value_rows(output_of(with(band, {"--route", "direct", "--q", "all", "--frequencies", "1",
                                                 "--temperature", t, "--lattice", std::to_string(lattice),
                                                 "--format", "csv", "--quiet"})),
                           "route,qx,qy,m,re,im,nu");
}

}  // namespace

// The leading instability in all three formats: Q as a grid point and in
// units of pi (2 Q/L), chi0(Q, 0) the largest static value of the direct
// route over the grid at that temperature, U_c = 1/chi0(Q, 0); with an
// interaction U the critical temperature, where U chi0(Q, 0) = 1, and the
// maxima at the ends of the range searched.
TEST(CommandResponses, TheInstabilityIsWrittenAtItsGridPointAndInUnitsOfPi)
{
    struct Search {
        std::vector<std::string> band;
        int lattice;
        const char* interaction;
    };
    const Search searches[] = {{{}, 8, "2"}, {{"--hopping", "2,-0.6", "--density", "0.85"}, 8, "2"}, {{}, 16, nullptr}};
    for (const Search& s : searches) {
        std::vector<std::string> run = with(s.band, {"--instability", "--lattice", std::to_string(s.lattice), "--quiet"});
        if (s.interaction != nullptr) {
            run = with(run, {"--interaction", s.interaction});
        }
        const std::string header = "kind,temperature,qx,qy,qx_pi,qy_pi,chi0_max,critical_interaction,interaction";
        const auto records = csv_records(output_of(with(run, {"--format", "csv"})), header);
        const std::vector<std::string> kinds =
            s.interaction != nullptr
                ? std::vector<std::string>{"at_temperature", "critical_temperature", "at_low", "at_high"}
                : std::vector<std::string>{"at_temperature"};
        ASSERT_EQ(records.size(), kinds.size()) << command_line(run);
        const nlohmann::json document = nlohmann::json::parse(output_of(with(run, {"--format", "json"})));
        const std::string table = output_of(run);

        for (std::size_t i = 0; i < records.size(); ++i) {
            const std::vector<std::string>& r = records[i];
            EXPECT_EQ(r[0], kinds[i]);
            const double temperature = read_double(r[1]);
            const int qx = read_int(r[2]);
            const int qy = read_int(r[3]);
            EXPECT_EQ(read_double(r[4]), 2.0 * qx / s.lattice) << r[4];
            EXPECT_EQ(read_double(r[5]), 2.0 * qy / s.lattice) << r[5];
            const double chi0 = read_double(r[6]);
            EXPECT_EQ(read_double(r[7]), 1.0 / chi0);
            EXPECT_EQ(r[8], i == 0 || s.interaction == nullptr ? "" : s.interaction);

            // The maximum over the direct route's grid at that temperature.
            double largest = 0.0;
            int at_x = -1;
            int at_y = -1;
            for (const ValueRow& v : static_grid(s.band, temperature, s.lattice)) {
                if (v.re > largest) {
                    largest = v.re;
                    at_x = v.qx;
                    at_y = v.qy;
                }
            }
            EXPECT_EQ(qx, at_x) << kinds[i];
            EXPECT_EQ(qy, at_y) << kinds[i];
            EXPECT_NEAR(chi0, largest, 1e-13 * largest) << kinds[i];
            if (i == 1) {
                EXPECT_NEAR(read_double(s.interaction) * chi0, 1.0, 1e-8) << "T_c " << temperature;
            }
            if (kinds[i] == "at_low" || kinds[i] == "at_high") {
                EXPECT_EQ(temperature, kinds[i] == "at_low" ? 0.001 : 10.0) << kinds[i];
            }

            const nlohmann::json& j = document.at(kinds[i]);
            EXPECT_TRUE(same_bits(j.at("temperature").get<double>(), temperature));
            EXPECT_EQ(j.at("qx").get<int>(), qx);
            EXPECT_EQ(j.at("qy").get<int>(), qy);
            EXPECT_EQ(j.at("qx_pi").get<double>(), 2.0 * qx / s.lattice);
            EXPECT_EQ(j.at("qy_pi").get<double>(), 2.0 * qy / s.lattice);
            EXPECT_TRUE(same_bits(j.at("chi0_max").get<double>(), chi0));

            // The table's row: kind, temperature, qx, qy, qx/pi, qy/pi, chi0, U_c.
            std::string expected = kinds[i];
            for (std::size_t k = 1; k < 8; ++k) {
                expected += " " + r[k];
            }
            EXPECT_TRUE(has_row(table, expected)) << "no table row '" << expected << "' in\n" << table;
        }
        EXPECT_EQ(document.contains("critical_temperature"), s.interaction != nullptr);
    }
}

// Every crossing of the search, highest first, one row each named by its
// direction, in the CSV, the table and the JSON document's crossings (the
// same doubles in each); U_c none where chi0 is 0 (an empty CSV field, none
// in the table, null in JSON, never inf); and on standard error one line
// where U_c is none and one per end of the range beyond which a crossing
// may lie.  The band at mu = 0.5 on the 16 x 16 lattice is unstable at
// U = 4.65 from T = 0.0873 to 0.4325 only; the band at mu = -12 has
// chi0 = 0 to underflow at T = 0.001; the filled band's T_c is 0.368.
TEST(CommandResponses, TheInstabilityWritesEveryCrossingAndItsRangeHints)
{
    const std::vector<std::string> filled = {"--hopping", "2,-0.6", "--density", "0.85", "--interaction", "5.7"};
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> kinds;  // the CSV's rows
        std::vector<std::string> err;    // a phrase of each line on standard error, in order
    };
    const Case cases[] = {
        {{"--mu", "0.5", "--interaction", "4.65", "--temperature", "0.2"},
         {"at_temperature", "critical_temperature", "reentrant_temperature", "at_low", "at_high"},
         {}},
        {{"--mu", "-12", "--interaction", "4.65", "--temperature", "0.001"},
         {"at_temperature", "no_crossing", "at_low", "at_high"},
         {"0.001 (at_temperature), 0.001 (at_low): no interaction makes the paramagnet unstable"}},
        {with(filled, {"--temperature-range", "0.5:2"}),
         {"at_temperature", "no_crossing", "at_low", "at_high"},
         {"at T = 0.5, the low end of the range, U max_q chi0(q, 0) = "}},
        {with(filled, {"--temperature-range", "0.2:0.3"}),
         {"at_temperature", "no_crossing", "at_low", "at_high"},
         {"> 1: the paramagnet is unstable there and a crossing lies above"}},
        {{"--mu", "0.5", "--interaction", "4.65", "--temperature-range", "0.1:10"},
         {"at_temperature", "critical_temperature", "at_low", "at_high"},
         {"still moves towards 1 as T falls: a crossing may lie below"}},
    };
    const std::string header = "kind,temperature,qx,qy,qx_pi,qy_pi,chi0_max,critical_interaction,interaction";
    for (const Case& c : cases) {
        const std::vector<std::string> run = with({"--instability", "--quiet"}, c.args);
        const ProcessResult result = run_bubble(with(run, {"--format", "csv"}));
        ASSERT_TRUE(result.exited && result.status == 0) << command_line(run) << ": " << result.err;
        const std::vector<std::string> err = split_lines(result.err);
        ASSERT_EQ(err.size(), c.err.size()) << command_line(run) << ": " << result.err;
        for (std::size_t i = 0; i < err.size(); ++i) {
            EXPECT_TRUE(starts_with(err[i], "bubble: ") && err[i].find(c.err[i]) != std::string::npos)
                << command_line(run) << ": '" << err[i] << "' without '" << c.err[i] << "'";
        }
        const auto records = csv_records(result.out, header);
        ASSERT_EQ(records.size(), c.kinds.size()) << command_line(run);
        const nlohmann::json document =
            nlohmann::json::parse(run_bubble(with(run, {"--format", "json"})).out);
        const std::string table = run_bubble(with(run, {"--format", "table"})).out;
        std::istringstream table_words(table);
        for (std::string word; table_words >> word;) {
            EXPECT_TRUE(word != "inf" && word != "nan") << table;
        }

        std::size_t crossing = 0;
        for (std::size_t i = 0; i < records.size(); ++i) {
            const std::vector<std::string>& r = records[i];
            EXPECT_EQ(r[0], c.kinds[i]) << command_line(run);
            if (r[0] == "no_crossing") {
                EXPECT_TRUE(document.at("crossings").empty());
                continue;
            }
            const double chi0 = read_double(r[6]);
            // U_c: 1/chi0, or none where chi0 is 0.
            if (chi0 > 0.0) {
                EXPECT_EQ(read_double(r[7]), 1.0 / chi0) << r[0];
            } else {
                EXPECT_EQ(r[7], "") << r[0];
            }
            const nlohmann::json* j = nullptr;
            if (r[0] == "critical_temperature" || r[0] == "reentrant_temperature") {
                ASSERT_LT(crossing, document.at("crossings").size()) << command_line(run);
                j = &document.at("crossings").at(crossing);
                EXPECT_EQ(j->at("unstable_below").get<bool>(), r[0] == "critical_temperature");
                if (crossing == 0) {
                    nlohmann::json maximum = *j;
                    maximum.erase("unstable_below");
                    EXPECT_EQ(document.at("critical_temperature"), maximum);
                }
                ++crossing;
            } else {
                j = &document.at(r[0]);
            }
            EXPECT_TRUE(same_bits(j->at("temperature").get<double>(), read_double(r[1]))) << r[0];
            EXPECT_TRUE(same_bits(j->at("chi0_max").get<double>(), chi0)) << r[0];
            EXPECT_EQ(j->at("critical_interaction").is_null(), chi0 == 0.0) << r[0];
            // The table's row: kind, temperature, qx, qy, qx/pi, qy/pi, chi0, U_c.
            std::string expected = r[0];
            for (std::size_t k = 1; k < 8; ++k) {
                expected += " " + (k == 7 && r[7].empty() ? std::string("none") : r[k]);
            }
            EXPECT_TRUE(has_row(table, expected)) << "no table row '" << expected << "' in\n" << table;
        }
        EXPECT_EQ(crossing, document.at("crossings").size()) << command_line(run);
        EXPECT_EQ(document.at("may_cross_below").get<bool>(), result.err.find("crossing may lie below") != std::string::npos);
        EXPECT_EQ(document.at("may_cross_above").get<bool>(), result.err.find("lie above") != std::string::npos ||
                                                                  result.err.find("lies above") != std::string::npos);
    }
}

namespace {

// The static chi0(q, 0) of each route and point of a run, as the text of its
// re field at m = 0: from the run itself on the imaginary axis, and on the
// real axis from the same run at m = 0 (the direct route's z = 0).
std::map<std::string, std::string> static_texts(const std::vector<std::string>& args, bool real)
{
    std::vector<std::string> run;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const bool drop = args[i] == "--interaction" || args[i] == "--frequencies" ||
                          (real && (args[i] == "--real-frequencies" || args[i] == "--broadening"));
        i += drop ? 1 : 0;
        if (!drop) {
            run.push_back(args[i]);
        }
    }
    std::map<std::string, std::string> chi0;
    const std::string csv = output_of(with(run, {"--frequencies", "1", "--format", "csv", "--quiet"}));
    const std::vector<std::string> lines = split_lines(csv);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> f = split_fields(lines[i], ',');
        chi0[f[0] + " " + f[1] + "," + f[2]] = f[4];
    }
    return chi0;
}

// A JSON number as the CSV writes it: the shortest text that reads back.
std::string exact_text_of(const nlohmann::json& number)
{
    char text[32];
    const double value = number.get<double>();
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// What a run that succeeds, whatever it says on standard error, writes.
std::string written_by(const std::vector<std::string>& args)
{
    const ProcessResult result = run_bubble(args);
    EXPECT_TRUE(result.exited && result.status == 0) << command_line(args) << ": " << result.err;
    return result.out;
}

std::string q_text(const std::string& qx, const std::string& qy, bool momenta)
{
    return "(" + qx + ", " + qy + ")" + (momenta ? " pi" : "");
}

}  // namespace

// Where a channel's static denominator, 1 - U chi0(q, 0) for spin or
// 1 + U chi0(q, 0) for charge, is <= 0 at a computed q, the channel's
// response there is undefined: written as "unstable" in both its columns of
// the CSV and the table and in every element of its JSON arrays, at every
// frequency of that q, and nowhere else.  One line on standard error for each
// route, U and channel that has such a q names how many of the points, the
// first in the order of the output (a grid point, or in units of pi off the
// grid) and its chi0(q, 0) as the output writes it; the run still writes
// everything with status 0, and a U at which every q is stable gets no line.
// chi0(q, 0) = 0.248, 0.307, 0.513 at (4, 4), (0, 0), (8, 8).
TEST(CommandResponses, AnUnstableChannelIsWrittenAsSuchAndNamedOncePerRoute)
{
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> named;  // "U channel route count/points first-q" of each line, in order
    };
    const Case cases[] = {
        {{"--route", "direct", "--q", "4,4/0,0/8,8", "--interaction", "1,3.5,5"},
         {"3.5 spin direct 2/3 (0, 0)", "5 spin direct 3/3 (4, 4)"}},
        {{"--route", "direct", "--q", "4,4/0,0/8,8", "--interaction", "-3.5,2"},
         {"-3.5 charge direct 2/3 (0, 0)", "2 spin direct 1/3 (8, 8)"}},
        {{"--route", "direct,dlr", "--q", "8,8/0,0", "--interaction", "2.5", "--frequencies", "2"},
         {"2.5 spin direct 1/2 (8, 8)", "2.5 spin dlr 1/2 (8, 8)"}},
        {{"--route", "direct", "--momentum", "0.5,0.25/1,1", "--interaction", "3"}, {"3 spin direct 1/2 (1, 1) pi"}},
        {{"--route", "direct", "--q", "8,8/0,0", "--real-frequencies", "-1:1:3", "--broadening", "0.05", "--interaction",
          "2.5,-0.5"},
         {"2.5 spin direct 1/2 (8, 8)"}},
        {{"--route", "direct", "--q", "all", "--interaction", "0.5,-0.5"}, {}},
    };
    for (const Case& c : cases) {
        const bool real = std::find(c.args.begin(), c.args.end(), "--real-frequencies") != c.args.end();
        const bool momenta = std::find(c.args.begin(), c.args.end(), "--momentum") != c.args.end();
        const std::vector<std::string> args = with(c.args, {"--format", "csv", "--quiet"});
        const ProcessResult result = run_bubble(args);
        EXPECT_TRUE(result.exited && result.status == 0) << command_line(args) << ": " << result.err;
        const std::map<std::string, std::string> chi0 = static_texts(c.args, real);
        const std::size_t u_column = real ? 6 : 7;
        const auto records = csv_records(
            result.out, std::string(real ? "route,qx,qy,w,re,im" : "route,qx,qy,m,re,im,nu") +
                            ",interaction,spin_re,spin_im,charge_re,charge_im");

        // Each record's channels, undefined exactly where the denominator of
        // its q's chi0(q, 0) is <= 0.
        std::set<std::string> undefined;  // "route U channel q"
        for (const std::vector<std::string>& r : records) {
            const double u = read_double(r[u_column]);
            const double static_chi0 = read_double(chi0.at(r[0] + " " + r[1] + "," + r[2]));
            for (int channel = 0; channel < 2; ++channel) {
                const double denominator = channel == 0 ? 1.0 - u * static_chi0 : 1.0 + u * static_chi0;
                const std::string& re = r[u_column + 1 + 2 * channel];
                const std::string& im = r[u_column + 2 + 2 * channel];
                if (denominator <= 0.0) {
                    EXPECT_TRUE(re == "unstable" && im == "unstable") << command_line(args) << ": " << re << "," << im;
                    undefined.insert(r[0] + " " + r[u_column] + (channel == 0 ? " spin " : " charge ") + r[1] + "," +
                                     r[2]);
                } else {
                    EXPECT_TRUE(std::isfinite(read_double(re)) && std::isfinite(read_double(im)))
                        << command_line(args) << ": " << re << "," << im;
                }
            }
        }

        // The lines: one per route, U and channel, with the first q's chi0(q, 0).
        const std::vector<std::string> lines = split_lines(result.err);
        ASSERT_EQ(lines.size(), c.named.size()) << command_line(args) << ":\n" << result.err;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::vector<std::string> named = split_fields(c.named[i], ' ');
            const std::vector<std::string> count = split_fields(named[3], '/');
            const std::string qx = named[4].substr(1, named[4].size() - 2);
            const std::string qy = named[5].substr(0, named[5].size() - 1);
            const bool spin = named[1] == "spin";
            const std::string expected = "bubble: at U = " + named[0] + " the paramagnet is unstable in the " +
                                         named[1] + " channel (" + named[2] + " route): " +
                                         (spin ? "1 - U chi0(q, 0)" : "1 + U chi0(q, 0)") + " <= 0 at " + count[0] +
                                         " of " + count[1] + " points, first at q = " + q_text(qx, qy, momenta) +
                                         " where chi0(q, 0) = " + chi0.at(named[2] + " " + qx + "," + qy) +
                                         "; its responses there are written as unstable";
            EXPECT_EQ(lines[i], expected) << command_line(args);
            std::size_t points = 0;
            for (const std::string& key : undefined) {
                points += starts_with(key, named[2] + " " + named[0] + " " + named[1] + " ") ? 1 : 0;
            }
            EXPECT_EQ(std::to_string(points), count[0]) << lines[i];
        }
        std::size_t keys = 0;
        for (const std::string& key : undefined) {
            keys += std::count_if(c.named.begin(), c.named.end(), [&](const std::string& n) {
                const std::vector<std::string> f = split_fields(n, ' ');
                return starts_with(key, f[2] + " " + f[0] + " " + f[1] + " ");
            }) > 0 ? 1 : 0;
        }
        EXPECT_EQ(keys, undefined.size()) << command_line(args) << ": an unstable channel without its line";

        // JSON: the same channels are arrays of "unstable", the others of numbers.
        const nlohmann::json document =
            nlohmann::json::parse(written_by(with(c.args, {"--format", "json", "--quiet"})));
        for (const nlohmann::json& entry : document.at("results")) {
            const std::string q = momenta ? exact_text_of(entry.at("qx")) + "," + exact_text_of(entry.at("qy"))
                                          : std::to_string(entry.at("qx").get<int>()) + "," +
                                                std::to_string(entry.at("qy").get<int>());
            for (const nlohmann::json& r : entry.at("responses")) {
                const std::string u = exact_text_of(r.at("interaction"));
                for (const char* channel : {"spin", "charge"}) {
                    const bool expected = undefined.count(entry.at("route").get<std::string>() + " " + u + " " +
                                                          channel + " " + q) > 0;
                    for (const char* part : {"_re", "_im"}) {
                        for (const nlohmann::json& value : r.at(std::string(channel) + part)) {
                            EXPECT_TRUE(expected ? value == "unstable" : value.is_number())
                                << command_line(c.args) << ": " << channel << part << " at " << q << ", U " << u
                                << ": " << value;
                        }
                    }
                }
            }
        }

        // The table: as many "unstable" fields as the CSV.
        std::size_t table_fields = 0;
        std::istringstream table(written_by(with(c.args, {"--quiet"})));
        for (std::string line; std::getline(table, line);) {
            std::istringstream words(line);
            for (std::string word; line[0] != '#' && words >> word;) {
                table_fields += word == "unstable" ? 1 : 0;
            }
        }
        std::size_t csv_fields = 0;
        for (const std::vector<std::string>& r : records) {
            csv_fields += static_cast<std::size_t>(std::count(r.begin(), r.end(), "unstable"));
        }
        EXPECT_EQ(table_fields, csv_fields) << command_line(c.args);
    }
}

namespace {

// The first field of a run's output that is not a finite number where one
// might be: inf, nan (with a sign), or JSON's null; "" when there is none.
std::string non_finite_field(const std::string& text)
{
    std::string field;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const char c = i < text.size() ? text[i] : ' ';
        if (std::string(" ,:[]{}\"\n\t").find(c) == std::string::npos) {
            field += c;
            continue;
        }
        std::string word = field;
        field.clear();
        if (!word.empty() && (word[0] == '-' || word[0] == '+')) {
            word = word.substr(1);
        }
        for (const char* bad : {"inf", "nan", "null", "infinity", "Infinity", "NaN"}) {
            if (word == bad) {
                return word;
            }
        }
    }
    return "";
}

}  // namespace

// Runs at the edges of what the command accepts, and just beyond: each either
// is refused with status 2 and one line naming the option, or writes, in
// every format, no inf, nan or null: a number that is not finite is never
// written, an undefined response is "unstable" (the first run is the flat
// band whose chi0(q, 0) = 1/(4T) = 1 puts U = 1 on the spin channel's pole).
TEST(CommandResponses, ExtremeRunsWriteNoInfinityOrNaN)
{
    struct Case {
        std::vector<std::string> args;
        const char* refused;  // the option named, or null for a run
    };
    const std::vector<std::string> resonances = {"--route", "direct", "--q", "all", "--lattice", "8",
                                                 "--real-frequencies=-20:20:41", "--interaction", "1,-1,1e10,-1e308"};
    const Case cases[] = {
        {{"--hopping", "0", "--temperature", "0.25", "--lattice", "4", "--frequencies", "1", "--interaction", "1,-1"},
         nullptr},
        {{"--hopping", "1e308"}, "--hopping"},
        {{"--hopping", "2.4e299", "--route", "direct", "--density", "0.5", "--interaction", "1e300,-1e300"}, nullptr},
        {{"--route", "direct", "--real-frequencies=-1e308:1e308:3", "--broadening", "0.1"}, "--real-frequencies"},
        {{"--route", "direct", "--real-frequencies=-1e300:1e300:3", "--broadening", "0.1", "--interaction", "3"},
         nullptr},
        {with(resonances, {"--broadening", "5e-324"}), "--broadening"},
        {with(resonances, {"--broadening", "1e-300"}), nullptr},
        {{"--temperature", "1e-10", "--q", "all", "--lattice", "8", "--interaction", "1e308,-1e308"}, nullptr},
        {{"--temperature", "1e10", "--route", "fft,direct,dlr", "--interaction", "1,-1e300"}, nullptr},
        {{"--route", "fft", "--nf", "16", "--accept-unconverged-nf", "--hopping", "1e60"}, "--temperature"},
        {{"--route", "fft", "--q", "0,0", "--nf", "16", "--accept-unconverged-nf", "--hopping", "2.5e11",
          "--temperature", "1", "--interaction", "1e-60"},
         nullptr},
    };
    for (const Case& c : cases) {
        for (const char* format : {"csv", "json", "table"}) {
            const std::vector<std::string> args = with(c.args, {"--format", format, "--quiet"});
            const ProcessResult result = run_bubble(args);
            ASSERT_TRUE(result.exited) << command_line(args);
            if (c.refused != nullptr) {
                EXPECT_EQ(result.status, 2) << command_line(args);
                const std::string prefix = std::string("bubble: ") + c.refused + " accepts ";
                EXPECT_TRUE(is_one_line(result.err) && starts_with(result.err, prefix))
                    << command_line(args) << ": " << result.err;
                continue;
            }
            EXPECT_EQ(result.status, 0) << command_line(args) << ": " << result.err;
            EXPECT_EQ(non_finite_field(result.out), "") << command_line(args);
            EXPECT_EQ(non_finite_field(result.err), "") << command_line(args) << ": " << result.err;
        }
    }
}
