// What the command says of the routes that ran where the default routes
// leave the direct route out: the table's "# sampled check" line, the JSON's
// "sampled_check", the note on standard error, the CSV's rows of the dlr
// route alone, and the help's statement of the rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/bubble.h"
#include "tests/command/bubble_run.h"

namespace {

// L = 128, every q, M = 3: 128^2 x 4225 x 3 = 2.1e8 direct terms, above the
// budget, so the default runs the dlr route and the sampled check.
const std::vector<std::string> over_budget = {"--lattice", "128", "--q", "all", "--frequencies", "3",
                                              "--temperature", "0.05"};

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::string::size_type at = 0;
    while (at < text.size()) {
        const std::string::size_type end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// A run that must succeed with the check's note, one line, on standard
// error (--quiet leaves the notes on).
std::string checked_output_of(const std::vector<std::string>& args)
{
    const ProcessResult result = run_bubble(args);
    EXPECT_TRUE(result.exited && result.status == 0) << command_line(args) << ": " << result.err;
    EXPECT_TRUE(starts_with(result.err, "bubble: the direct route ran only at the ") && is_one_line(result.err))
        << command_line(args) << ": " << result.err;
    return result.out;
}

}  // namespace

TEST(CommandDefaultRoutes, OverTheBudgetTheOutputSaysWhatRan)
{
    const ProcessResult table = run_bubble(over_budget);
    ASSERT_TRUE(table.exited && table.status == 0) << table.err;
    // The note, one line on standard error.
    EXPECT_TRUE(starts_with(table.err, "bubble: the direct route ran only at the 5 points (0, 0), (64, 0), (64, 64), "
                                       "(32, 16), (48, 32), every m, as the dlr route's check"))
        << table.err;
    EXPECT_TRUE(is_one_line(table.err)) << table.err;
    const std::vector<std::string> lines = lines_of(table.out);
    std::string bounds;
    std::string check;
    std::size_t direct_rows = 0;
    for (const std::string& line : lines) {
        bounds = starts_with(line, "# error bounds") ? line : bounds;
        check = starts_with(line, "# sampled check") ? line : check;
        direct_rows += starts_with(line, "direct") ? 1 : 0;
    }
    EXPECT_NE(bounds.find(": dlr "), std::string::npos) << bounds;
    EXPECT_EQ(bounds.find("direct"), std::string::npos) << bounds;
    EXPECT_TRUE(starts_with(check, "# sampled check: the direct route at (0, 0), (64, 0), (64, 64), (32, 16), "
                                   "(48, 32) alone, every m: max|dlr - direct| / max|dlr| "))
        << check;
    EXPECT_NE(check.find("--route dlr,direct"), std::string::npos) << check;
    EXPECT_EQ(direct_rows, 0u);

    const nlohmann::json document = nlohmann::json::parse(checked_output_of(with(over_budget, {"--format", "json", "--quiet"})));
    const nlohmann::json& sampled = document.at("sampled_check");
    EXPECT_EQ(sampled.at("route"), "direct");
    EXPECT_EQ(sampled.at("points"), nlohmann::json::parse("[[0, 0], [64, 0], [64, 64], [32, 16], [48, 32]]"));
    EXPECT_TRUE(sampled.at("within").get<bool>());
    EXPECT_LE(sampled.at("difference").get<double>(), sampled.at("bound").get<double>());
    EXPECT_GT(sampled.at("bound").get<double>(), document.at("error_bounds").at("dlr").get<double>());
    EXPECT_EQ(document.at("error_bounds").size(), 1u);
    for (const nlohmann::json& row : document.at("results")) {
        EXPECT_EQ(row.at("route"), "dlr");
    }
    // The same figures as the table's line, which rounds them up.
    EXPECT_NE(check.find(bubble::bound_text(sampled.at("difference").get<double>()) + ", within the bounds " +
                         bubble::bound_text(sampled.at("bound").get<double>())),
              std::string::npos)
        << check;

    const std::string csv = checked_output_of(with(over_budget, {"--format", "csv", "--quiet"}));
    const std::vector<std::string> rows = lines_of(csv);
    ASSERT_EQ(rows.size(), 1u + 65u * 65u * 3u);
    for (std::size_t i = 1; i < rows.size(); ++i) {
        ASSERT_TRUE(starts_with(rows[i], "dlr,")) << rows[i];
    }
}

// Within the budget, and with any --route, nothing of the check appears: the
// output is what it was before the rule.
TEST(CommandDefaultRoutes, WithinTheBudgetOrWithRoutesNamedNoCheck)
{
    const std::vector<std::vector<std::string>> runs = {
        {"--lattice", "64", "--q", "all", "--temperature", "0.05", "--quiet"},
        with(over_budget, {"--route", "dlr", "--quiet"}),
    };
    for (const std::vector<std::string>& run : runs) {
        const std::string out = output_of(run);
        EXPECT_EQ(out.find("sampled check"), std::string::npos) << command_line(run);
        const nlohmann::json document = nlohmann::json::parse(output_of(with(run, {"--format", "json"})));
        EXPECT_FALSE(document.contains("sampled_check")) << command_line(run);
    }
    const std::string both = output_of({"--lattice", "64", "--q", "all", "--temperature", "0.05", "--quiet"});
    EXPECT_NE(both.find("\ndirect "), std::string::npos);
}

// The help states the rule with the library's figures.
TEST(CommandDefaultRoutes, TheHelpStatesTheRule)
{
    const std::string help = output_of({"--help"});
    EXPECT_NE(help.find("terms are at most " + std::to_string(bubble::default_direct_terms) + " (or the points at most " +
                        std::to_string(bubble::sampled_check_points) + ")"),
              std::string::npos);
}
