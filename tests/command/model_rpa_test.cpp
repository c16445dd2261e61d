// A model's leading static modes through the command: the one-band model's
// against the band's own search, the two-orbital columns and JSON, and the
// option combinations refused with one line.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "tests/command/bubble_run.h"

namespace {

constexpr int status_usage = 2;

// Splits at every comma, with no regard to quotes, so it suits only fields that hold none. The
// header is row 0, a final newline adds no row, and empty text gives no rows.
std::vector<std::vector<std::string>> csv_rows(const std::string& text)
{
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        rows.push_back(split_fields(line, ','));
    }
    return rows;
}

// The same band is searched twice, once as the built-in band with --lattice and --interaction,
// once as a one-orbital model with --mesh and --kanamori. With one orbital the spin channel
// reduces to the interaction times the bubble, so both searches must agree.
TEST(CommandModelRpa, OneBandModesAreTheBandSearchsMaximumAndCrossings)
{
    // Everything the two runs share; only the grid and interaction options are added separately,
    // with equal values of 16 and 2.4.
    const std::vector<std::string> common = {"--hopping", "1,-0.3", "--density", "0.95", "--temperature", "0.1",
                                             "--temperature-range", "0.01:1", "--instability", "--format", "json",
                                             "--quiet"};
    const nlohmann::json band =
        nlohmann::json::parse(output_of(with(common, {"--lattice", "16", "--interaction", "2.4"})));
    const nlohmann::json model = nlohmann::json::parse(output_of(with(common, {"--mesh", "16", "--kanamori", "2.4"})));
    const nlohmann::json& spin = model["at_temperature"]["channels"]["spin"];
    // The points are compared exactly, without a tolerance: both searches must pick the same grid
    // point and write it in the same units.
    EXPECT_EQ(spin["q"][0], band["at_temperature"]["qx"]);
    EXPECT_EQ(spin["q"][1], band["at_temperature"]["qy"]);
    // The band reports the bare bubble's maximum and the model the eigenvalue with the interaction
    // in it, hence the factor: a maximum of 0.5 would correspond to 1.2.
    EXPECT_NEAR(spin["eigenvalue"].get<double>(), 2.4 * band["at_temperature"]["chi0_max"].get<double>(), 1e-13);
    // Equal sizes make the indexing below valid, and the check that follows keeps the loop from
    // passing without comparing a single crossing.
    ASSERT_EQ(model["crossings"].size(), band["crossings"].size());
    ASSERT_FALSE(band["crossings"].empty());
    for (std::size_t i = 0; i < band["crossings"].size(); ++i) {
        const double tc = band["crossings"][i]["temperature"].get<double>();
        // The tolerance is relative to the crossing: at a temperature of 0.1 the two may differ by
        // 2e-11.
        EXPECT_NEAR(model["crossings"][i]["temperature"].get<double>(), tc, 2e-10 * tc);
        EXPECT_EQ(model["crossings"][i]["unstable_below"], band["crossings"][i]["unstable_below"]);
    }
}

TEST(CommandModelRpa, CsvHasBothChannelsOfEveryRowWithItsMode)
{
    const std::string table = output_of({"--mesh", "8", "--hopping", "1", "--mu", "0.2", "--temperature", "0.3",
                                         "--kanamori", "2,0.3", "--instability", "--quiet"});
    // Only U and J are given. The other two follow as U' = U - 2J = 2 - 0.6 = 1.4 and J' = J =
    // 0.3, and the header has to state all four.
    EXPECT_NE(table.find("# temperature 0.3, mu 0.2; interaction: Hubbard-Kanamori U 2, U' 1.4, J 0.3, J' 0.3\n"),
              std::string::npos)
        << table;
    const std::string out = output_of({"--mesh", "8", "--hopping", "1", "--mu", "0.2", "--temperature", "0.3",
                                       "--kanamori", "2,0.3", "--instability", "--format", "csv", "--quiet"});
    const auto rows = csv_rows(out);
    // The header, then one row for each channel at the single temperature. It is an ASSERT because
    // the rows are indexed below.
    ASSERT_EQ(rows.size(), 3u);
    // The parentheses around the vector are needed: the preprocessor would otherwise split the
    // macro's arguments at the commas inside the braces.
    EXPECT_EQ(rows[0], (std::vector<std::string>{"kind", "temperature", "mu", "channel", "order", "eigenvalue", "i1",
                                                 "i2", "i3", "density_part", "error_bound", "mode"}));
    EXPECT_EQ(rows[1][3], "spin");
    EXPECT_EQ(rows[2][3], "charge");
    EXPECT_EQ(rows[1][11], "1+0j");  // one orbital: the mode is the density itself
}

TEST(CommandModelRpa, RefusesCombinationsThatMeanNothing)
{
    // The text is searched for anywhere in the message, since the unreadable file's entry gives
    // only the end of its line. Three values after --kanamori fit neither accepted form, which
    // take one, two or four.
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--mesh", "8", "--instability"}, "bubble: --instability accepts a model's search with its interaction"},
        {{"--mesh", "8", "--kanamori", "2"}, "bubble: --kanamori accepts an interaction only with --instability"},
        {{"--mesh", "8", "--kanamori", "1,2,3", "--instability"}, "bubble: --kanamori accepts U[,J] or U,U',J,J'"},
        {{"--mesh", "8", "--kanamori", "2", "--vertex", "x", "--instability"}, "bubble: --vertex accepts no file"},
        {{"--mesh", "8", "--vertex", "/nonexistent/v.dat", "--instability"}, "cannot be read"},
        {{"--mesh", "8", "--temperature-range", "0.1:1"}, "bubble: --temperature-range accepts a range only"},
    };
    for (const auto& c : cases) {
        const ProcessResult result = run_bubble(with(c.args, {"--quiet"}));
        EXPECT_EQ(result.status, status_usage) << command_line(c.args);
        EXPECT_NE(result.err.find(c.says), std::string::npos) << command_line(c.args) << ": " << result.err;
        EXPECT_TRUE(is_one_line(result.err)) << result.err;
        EXPECT_EQ(result.out, "");
    }
}

}  // namespace

namespace {

// Three runs: one that succeeds, one with an interaction too strong for the paramagnet, and one
// with no interaction at all.
TEST(CommandModelRpa, PairingWritesEachEigenvalueWithItsSymmetry)
{
    const std::string out = output_of({"--mesh", "16", "--hopping", "-1", "--density", "0.9", "--temperature", "0.1",
                                       "--kanamori", "1.8", "--pairing", "singlet", "--eigenvalues", "2", "--format",
                                       "csv", "--quiet"});
    const auto rows = csv_rows(out);
    // The header and one row for each of the two eigenvalues asked for.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"index", "eigenvalue", "residual", "symmetry", "onsite", "A1", "A2",
                                                 "B1", "B2", "E"}));
    EXPECT_EQ(rows[1][3], "d_x2-y2");
    // The rows come with the largest eigenvalue first; equal values are allowed, so the comparison
    // is not strict.
    EXPECT_GE(std::stod(rows[1][1]), std::stod(rows[2][1]));
    // The same band, filling and temperature, with 5 in place of 1.8. The bubble is unchanged, so
    // the spin channel's eigenvalue grows by 5 / 1.8, about 2.8 times, which takes it past the
    // instability.
    const ProcessResult beyond = run_bubble({"--mesh", "16", "--hopping", "-1", "--density", "0.9", "--temperature",
                                             "0.1", "--kanamori", "5", "--pairing", "singlet", "--quiet"});
    EXPECT_NE(beyond.status, 0);
    EXPECT_NE(beyond.err.find("bubble: --kanamori accepts an interaction below the paramagnet's instability"),
              std::string::npos)
        << beyond.err;
    // The refusal must also name the channel that is unstable, not just the option.
    EXPECT_NE(beyond.err.find("the spin channel's eigenvalue"), std::string::npos) << beyond.err;
    EXPECT_EQ(beyond.out, "");
    const ProcessResult without = run_bubble({"--mesh", "8", "--pairing", "singlet", "--quiet"});
    EXPECT_EQ(without.status, 2);
    EXPECT_NE(without.err.find("bubble: --pairing accepts a channel with the model's interaction"), std::string::npos)
        << without.err;
}

}  // namespace
