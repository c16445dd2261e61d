// What the options beyond chi0 on the Matsubara axis write: the RPA
// responses, the real axis, momenta off the grid, the path, the leading
// instability, and the line that names an unstable interaction.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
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
    // Momenta off the grid are written as given, in units of pi.
    const auto momenta = csv_records(
        output_of({"--route", "direct", "--momentum", "0.5,0.25/-1.5,3", "--frequencies", "1", "--format", "csv",
                   "--quiet"}),
        "route,qx,qy,m,re,im,nu");
    ASSERT_EQ(momenta.size(), 2u);
    EXPECT_EQ(momenta[0][1] + "," + momenta[0][2] + "/" + momenta[1][1] + "," + momenta[1][2], "0.5,0.25/-1.5,3");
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
// interaction U the critical temperature, where U chi0(Q, 0) = 1.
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
        ASSERT_EQ(records.size(), s.interaction != nullptr ? 2u : 1u) << command_line(run);
        const nlohmann::json document = nlohmann::json::parse(output_of(with(run, {"--format", "json"})));
        const std::string table = output_of(run);

        const char* kinds[] = {"at_temperature", "critical_temperature"};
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

            const nlohmann::json& j = document.at(kinds[i]);
            EXPECT_TRUE(same_bits(j.at("temperature").get<double>(), temperature));
            EXPECT_EQ(j.at("qx").get<int>(), qx);
            EXPECT_EQ(j.at("qy").get<int>(), qy);
            EXPECT_EQ(j.at("qx_pi").get<double>(), 2.0 * qx / s.lattice);
            EXPECT_EQ(j.at("qy_pi").get<double>(), 2.0 * qy / s.lattice);
            EXPECT_TRUE(same_bits(j.at("chi0_max").get<double>(), chi0));

            // The table's row: kind, temperature, qx, qy, qx/pi, qy/pi, chi0, U_c.
            std::string expected = std::string(kinds[i]);
            for (std::size_t k = 1; k < 8; ++k) {
                expected += " " + r[k];
            }
            bool found = false;
            for (const std::string& line : split_lines(table)) {
                std::istringstream words(line);
                std::string word;
                std::string joined;
                while (words >> word) {
                    joined += (joined.empty() ? "" : " ") + word;
                }
                found = found || joined == expected;
            }
            EXPECT_TRUE(found) << "no table row '" << expected << "' in\n" << table;
        }
        EXPECT_EQ(document.contains("critical_temperature"), s.interaction != nullptr);
    }
}

// Where 1 - U chi0(q, 0) <= 0 at a computed q, one line on standard error
// per such U names it and the first such q in the order of the output (as a
// grid point, or in units of pi off the grid), with the value of
// 1 - U chi0(q, 0) of that row; the run still writes everything with status 0,
// and a U at which every q is stable gets no line.
TEST(CommandResponses, AnUnstableInteractionIsNamedOnce)
{
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> unstable;  // the U that must be named, in order
        std::vector<std::string> first_q;   // the q each names
    };
    const Case cases[] = {
        // chi0(q, 0) = 0.248, 0.307, 0.513 at (4, 4), (0, 0), (8, 8).
        {{"--route", "direct", "--q", "4,4/0,0/8,8", "--interaction", "1,3.5,5"}, {"3.5", "5"}, {"(0, 0)", "(4, 4)"}},
        {{"--route", "direct,dlr", "--q", "8,8/0,0", "--interaction", "2.5"}, {"2.5"}, {"(8, 8)"}},
        {{"--route", "direct", "--momentum", "0.5,0.25/1,1", "--interaction", "3"}, {"3"}, {"(1, 1) pi"}},
        {{"--route", "direct", "--q", "all", "--interaction", "0.5,-0.5"}, {}, {}},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> args = with(c.args, {"--frequencies", "1", "--format", "csv", "--quiet"});
        const ProcessResult result = run_bubble(args);
        EXPECT_TRUE(result.exited && result.status == 0) << command_line(args) << ": " << result.err;
        const std::vector<std::string> lines = split_lines(result.err);
        ASSERT_EQ(lines.size(), c.unstable.size()) << command_line(args) << ":\n" << result.err;
        const auto records = csv_records(result.out, "route,qx,qy,m,re,im,nu,interaction,spin_re,spin_im,charge_re,"
                                                      "charge_im");
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::string prefix = "bubble: at U = " + c.unstable[i] + " the paramagnet is unstable: ";
            EXPECT_TRUE(starts_with(lines[i], prefix)) << lines[i];
            EXPECT_NE(lines[i].find("first at q = " + c.first_q[i] + " "), std::string::npos) << lines[i];
            // 1 - U chi0(q, 0) of the first row at that U whose value is <= 0.
            std::string denominator;
            for (const std::vector<std::string>& r : records) {
                const double u = read_double(r[7]);
                const double d = 1.0 - u * read_double(r[4]);
                if (r[7] == c.unstable[i] && d <= 0.0) {
                    char text[40];
                    std::snprintf(text, sizeof text, "%.17g", d);
                    denominator = text;
                    break;
                }
            }
            ASSERT_FALSE(denominator.empty());
            const std::string::size_type at = lines[i].find("1 - U chi0(q, 0) = ");
            ASSERT_NE(at, std::string::npos) << lines[i];
            EXPECT_EQ(read_double(lines[i].substr(at + 19, lines[i].find(' ', at + 19) - at - 19)),
                      read_double(denominator))
                << lines[i];
        }
    }
}
