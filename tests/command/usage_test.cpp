// The command line: what the command refuses, and its help and version.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/command/bubble_run.h"

namespace {

constexpr int status_usage = 2;

struct BadLine {
    std::vector<std::string> args;
    const char* names;  // what the one line on standard error must contain
};

}  // namespace

// Each bad command line ends with status 2 before anything is computed: one
// line on standard error that names the offending option (or argument), and
// nothing on standard output.
TEST(CommandUsage, RefusesBadCommandLines)
{
    const BadLine cases[] = {
        {{"--temperature", "warm"}, "--temperature"},
        {{"--temperature", "0.1x"}, "--temperature"},
        {{"--temperature", "0"}, "--temperature"},
        {{"--temperature", "-0"}, "--temperature"},
        {{"--temperature", "-1"}, "--temperature"},
        {{"--temperature", "inf"}, "--temperature"},
        {{"--temperature", "nan"}, "--temperature"},
        {{"--temperature", "1e-320"}, "--temperature"},  // 1/T overflows
        {{"--temperature", ""}, "--temperature"},
        {{"--nf", "sixty"}, "--nf"},
        {{"--nf", "64.0"}, "--nf"},
        {{"--nf", "12"}, "--nf"},
        {{"--nf", "0"}, "--nf"},
        {{"--nf", "-64"}, "--nf"},
        {{"--nf", "2097152"}, "--nf"},  // 2^21
        {{"--nf", "18446744073709551616"}, "--nf"},  // beyond every integer type
        {{"--lattice", "16a"}, "--lattice"},
        {{"--lattice", "12"}, "--lattice"},
        {{"--lattice", "2"}, "--lattice"},
        {{"--lattice", "8192"}, "--lattice"},
        {{"--q", "9,8"}, "--q"},  // L = 16: X, Y <= 8
        {{"--q", "8,-1"}, "--q"},
        {{"--lattice", "8", "--q", "5,0"}, "--q"},
        {{"--q", "8"}, "--q"},
        {{"--q", "8,8,8"}, "--q"},
        {{"--q", "a,b"}, "--q"},
        {{"--q", ","}, "--q"},
        {{"--q", " 8,8"}, "--q"},
        {{"--q", "ALL"}, "--q"},
        {{"--frequencies", "0"}, "--frequencies"},
        {{"--route", "fft,direct", "--nf", "16", "--accept-unconverged-nf", "--frequencies", "18"},
         "--frequencies"},  // NF + 2
        {{"--route", "fft,direct", "--frequencies", "258"},
         "--frequencies"},  // NF + 2 at the default NF = 256 of T = 0.1, L = 16
        {{"--frequencies", "x"}, "--frequencies"},
        {{"--route", "fast"}, "--route"},
        {{"--format", "xml"}, "--format"},
        {{"--tail-correction", "maybe"}, "--tail-correction"},
        {{"--equal-energies", "sometimes"}, "--equal-energies"},
        {{"--threads", "0"}, "--threads"},
        {{"--threads", "-3"}, "--threads"},
        {{"--threads", "two"}, "--threads"},
        {{"--bogus"}, "--bogus"},
        {{"--quiet", "extra"}, "extra"},
        {{"--output", "/nonexistent-directory-of-bubble/values.csv"}, "--output"},
        {{"--nf"}, "--nf"},
        {{"--lattice", "16", "--temperature"}, "--temperature"},
        {{"--q"}, "--q"},
    };
    for (const BadLine& c : cases) {
        std::string line = "bubble";
        for (const std::string& arg : c.args) {
            line += " '" + arg + "'";
        }
        const ProcessResult result = run_bubble(c.args);
        EXPECT_TRUE(result.exited) << line << ": ended by signal " << result.signal;
        EXPECT_EQ(result.status, status_usage) << line << ": " << result.err;
        EXPECT_TRUE(result.out.empty()) << line << ": " << result.out.size() << " bytes on standard output";
        EXPECT_TRUE(is_one_line(result.err)) << line << ": standard error is\n" << result.err;
        EXPECT_NE(result.err.find(c.names), std::string::npos)
            << line << ": standard error does not name " << c.names << ": " << result.err;
    }
}

// An option given an empty value has been given something that is not a
// value; it must not fall back silently to the default.
TEST(CommandUsage, RefusesEmptyValues)
{
    for (const char* option : {"--q", "--frequencies", "--threads", "--route", "--format"}) {
        const ProcessResult result = run_bubble({option, "", "--quiet"});
        EXPECT_EQ(result.status, status_usage) << option << " '': " << result.err;
        EXPECT_TRUE(result.out.empty()) << option << " '': " << result.out.size() << " bytes on standard output";
        EXPECT_NE(result.err.find(option), std::string::npos) << option << " '': " << result.err;
    }
}

TEST(CommandUsage, HelpListsEveryOption)
{
    const ProcessResult result = run_bubble({"--help"});
    EXPECT_TRUE(result.exited && result.status == 0) << result.status;
    EXPECT_EQ(result.err, "");
    for (const char* option : {"--temperature", "--nf", "--lattice", "--q", "--route", "--frequencies",
                               "--tail-correction", "--equal-energies", "--format", "--output", "--threads",
                               "--quiet", "--help", "--version"}) {
        // An option name followed by a space or comma, so that --q is not
        // found inside --quiet.
        const std::string name(option);
        EXPECT_TRUE(result.out.find(name + " ") != std::string::npos || result.out.find(name + ",") != std::string::npos)
            << option << " missing from\n" << result.out;
    }
}

TEST(CommandUsage, VersionNamesTheProgramAndItsVersion)
{
    const ProcessResult result = run_bubble({"--version"});
    EXPECT_TRUE(result.exited && result.status == 0) << result.status;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, std::string("bubble ") + BUBBLE_VERSION + "\n");
    EXPECT_NE(std::string(BUBBLE_VERSION), "");
}
