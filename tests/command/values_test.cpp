// What the command computes and writes: the programs' values at their
// parameters, the same bytes on any thread count, and the same values in
// every format and destination.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lattice/model.h"
#include "tests/command/bubble_run.h"
#include "tests/support/bits.h"

namespace {

using namespace bubble::detail;

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A run that must succeed: status 0 and nothing on standard error (--quiet is
// among the arguments, and standard error is a pipe, not a terminal).
std::string output_of(const std::vector<std::string>& args)
{
    const ProcessResult result = run_bubble(args);
    EXPECT_TRUE(result.exited && result.status == 0) << "status " << result.status << ", signal " << result.signal
                                                     << ": " << result.err;
    EXPECT_EQ(result.err, "");
    return result.out;
}

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// A directory of the test's own, removed with its files at the end.
class ScratchDirectory {
public:
    ScratchDirectory()
    {
        char pattern[] = "/tmp/bubble-command-test-XXXXXX";
        const char* made = mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        path_ = made != nullptr ? made : "/tmp";
    }
    ~ScratchDirectory()
    {
        for (const std::string& file : files_) {
            unlink(file.c_str());
        }
        rmdir(path_.c_str());
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    std::string file(const std::string& name)
    {
        files_.push_back(path_ + "/" + name);
        return files_.back();
    }

private:
    std::string path_;
    std::vector<std::string> files_;
};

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
    ScratchDirectory directory;
    const std::vector<std::string> run = {"--route", "fft,direct", "--lattice", "8", "--nf", "8",
                                          "--accept-unconverged-nf", "--q", "all", "--quiet", "--threads", "2"};
    for (const char* format : {"csv", "json", "table"}) {
        const std::string expected = output_of(with(run, {"--format", format}));
        const std::string path = directory.file(std::string("values.") + format);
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
