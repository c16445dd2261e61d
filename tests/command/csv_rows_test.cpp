// The CSV writers form their rows in chunks on the run's threads: the bytes
// are the same for every thread count, and they are the rows that a plain
// serial formatting of the run's values makes, each number by
// std::to_chars' shortest round trip.  The values come from the same run's
// JSON document, which holds every one of them exactly.
#include <gtest/gtest.h>

#include <charconv>
#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/command/bubble_run.h"
#include "tests/command/estimate.h"
#include "tests/command/watched_run.h"

namespace {

using Json = nlohmann::json;

std::string shortest(double value)
{
    char text[64];
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// A JSON number or the string "unstable" as the CSV writes it.
std::string field(const Json& value)
{
    return value.is_string() ? value.get<std::string>() : shortest(value.get<double>());
}

// The band's CSV, row by row from the JSON document: route, point,
// frequency, then interaction.
std::string band_csv(const Json& document)
{
    const bool real = document.contains("w");
    const Json& axis = document.at(real ? "w" : "nu");
    const Json& results = document.at("results");
    const bool responses = !results.empty() && results.at(0).contains("responses");
    std::string csv = real ? "route,qx,qy,w,re,im" : "route,qx,qy,m,re,im,nu";
    csv += responses ? ",interaction,spin_re,spin_im,charge_re,charge_im\n" : "\n";
    for (const Json& entry : results) {
        const Json& qx = entry.at("qx");
        const Json& qy = entry.at("qy");
        const std::string point = entry.at("route").get<std::string>() + "," +
                                  (qx.is_number_integer() ? std::to_string(qx.get<int>()) : shortest(qx)) + "," +
                                  (qy.is_number_integer() ? std::to_string(qy.get<int>()) : shortest(qy)) + ",";
        for (std::size_t m = 0; m < axis.size(); ++m) {
            std::string chi0 = point + (real ? shortest(axis.at(m)) : std::to_string(m)) + "," +
                               shortest(entry.at("re").at(m)) + "," + shortest(entry.at("im").at(m));
            if (!real) {
                chi0 += "," + shortest(axis.at(m));
            }
            if (!responses) {
                csv += chi0 + "\n";
                continue;
            }
            for (const Json& r : entry.at("responses")) {
                csv += chi0 + "," + shortest(r.at("interaction"));
                for (const char* part : {"spin_re", "spin_im", "charge_re", "charge_im"}) {
                    csv += "," + field(r.at(part).at(m));
                }
                csv += "\n";
            }
        }
    }
    return csv;
}

// A model's CSV from its JSON document: route, point, frequency, quadruple
// (a, b, c, d of ((a n + b) n + c) n + d, empty for the charge bubble).
std::string model_csv(const Json& document)
{
    const bool real = document.contains("w");
    const Json& axis = document.at(real ? "w" : "nu");
    const int n = document.at("parameters").at("orbitals").get<int>();
    const bool all = document.at("parameters").at("selection") == "all";
    std::string csv = real ? "route,q1,q2,q3,w,a,b,c,d,re,im\n" : "route,q1,q2,q3,m,a,b,c,d,re,im,nu\n";
    for (const Json& entry : document.at("results")) {
        const Json& q = entry.at("q");
        const std::string point = entry.at("route").get<std::string>() + "," + std::to_string(q.at(0).get<int>()) +
                                  "," + std::to_string(q.at(1).get<int>()) + "," +
                                  std::to_string(q.at(2).get<int>()) + ",";
        for (std::size_t m = 0; m < axis.size(); ++m) {
            const std::size_t slots = all ? static_cast<std::size_t>(n * n * n * n) : 1;
            for (std::size_t quad = 0; quad < slots; ++quad) {
                std::string orbitals = ",,,,";
                if (all) {
                    const std::size_t size = static_cast<std::size_t>(n);
                    orbitals = std::to_string(quad / (size * size * size)) + "," +
                               std::to_string(quad / (size * size) % size) + "," +
                               std::to_string(quad / size % size) + "," + std::to_string(quad % size) + ",";
                }
                const Json& re = all ? entry.at("re").at(m).at(quad) : entry.at("re").at(m);
                const Json& im = all ? entry.at("im").at(m).at(quad) : entry.at("im").at(m);
                csv += point + (real ? shortest(axis.at(m)) : std::to_string(m)) + "," + orbitals + shortest(re) +
                       "," + shortest(im) + (real ? "" : "," + shortest(axis.at(m))) + "\n";
            }
        }
    }
    return csv;
}

// Two orbitals on the square lattice with a complex inter-orbital hopping,
// in the _hr.dat layout.
std::string write_model_file()
{
    const std::string path = testing::TempDir() + "command_csv_rows_hr.dat";
    std::FILE* file = std::fopen(path.c_str(), "w");
    std::fprintf(file, "two orbitals\n         2\n         5\n    1    2    2    1    1\n");
    const struct {
        int r[3];
        double h[4][2];
    } blocks[] = {
        {{0, 0, 0}, {{0.3, 0.0}, {0.1, 0.0}, {0.1, 0.0}, {-0.4, 0.0}}},
        {{1, 0, 0}, {{-2.0, 0.0}, {0.4, 0.2}, {0.3, 0.0}, {-1.0, 0.0}}},
        {{-1, 0, 0}, {{-2.0, 0.0}, {0.3, 0.0}, {0.4, -0.2}, {-1.0, 0.0}}},
        {{0, 1, 0}, {{-0.5, 0.0}, {0.15, 0.0}, {0.2, 0.1}, {-1.0, 0.0}}},
        {{0, -1, 0}, {{-0.5, 0.0}, {0.2, -0.1}, {0.15, 0.0}, {-1.0, 0.0}}},
    };
    for (const auto& block : blocks) {
        for (int column = 0; column < 2; ++column) {
            for (int row = 0; row < 2; ++row) {
                std::fprintf(file, "%5d%5d%5d%5d%5d%12.6f%12.6f\n", block.r[0], block.r[1], block.r[2], row + 1,
                             column + 1, block.h[row * 2 + column][0], block.h[row * 2 + column][1]);
            }
        }
    }
    std::fclose(file);
    return path;
}

// A run's standard output; it must succeed.  Its standard error may hold
// the lines that say where a response is unstable.
std::string run_output(const std::vector<std::string>& args)
{
    const ProcessResult result = run_bubble(args);
    EXPECT_TRUE(result.exited && result.status == 0) << command_line(args) << ": " << result.err;
    return result.out;
}

struct CsvRun {
    const char* what;
    std::vector<std::string> args;
    bool model;
};

// Runs of some 10^5 rows or more, many chunks of rows each: the imaginary
// axis with interactions (U = -3 and 8 leave responses unstable), the real
// axis, momenta off the grid, and a model with every quadruple and its
// charge bubble on the real axis.
std::vector<CsvRun> csv_runs(const std::string& model_file)
{
    return {
        {"imaginary axis, interactions",
         {"--q", "all", "--lattice", "32", "--interaction", "0.5,-3,8", "--frequencies", "40", "--route",
          "dlr,direct"},
         false},
        {"real axis", {"--q", "all", "--lattice", "64", "--route", "direct", "--real-frequencies", "-1:4:120",
                       "--broadening", "0.1"}, false},
        {"momenta, interactions",
         {"--momentum", "0.1,0.2/0.3333,1e-9/-0.5,0.75", "--route", "direct", "--frequencies", "3000",
          "--interaction", "0.25,8"},
         false},
        {"model, every quadruple",
         {"--model", model_file, "--mesh", "6,5", "--q", "all", "--orbitals", "all", "--frequencies", "150",
          "--density", "1.4", "--route", "dlr,direct"},
         true},
        {"model, charge, real axis",
         {"--model", model_file, "--mesh", "16,16", "--q", "all", "--real-frequencies", "-3:3:150", "--broadening",
          "0.05", "--route", "direct"},
         true},
    };
}

}  // namespace

// For each run: the CSV on 1, 2, 3 and 15 threads is the same bytes, and
// those are the rows formed one by one from the run's JSON values.
TEST(CsvRows, TheSameBytesForEveryThreadCountAndAsFormedOneByOne)
{
    const std::string model_file = write_model_file();
    for (const CsvRun& run : csv_runs(model_file)) {
        const std::string one = run_output(with(run.args, {"--format", "csv", "--threads", "1", "--quiet"}));
        ASSERT_GT(one.size(), std::size_t{1} << 20) << run.what << ": too few rows for several chunks";
        for (const char* threads : {"2", "3", "15"}) {
            const std::string many = run_output(with(run.args, {"--format", "csv", "--threads", threads, "--quiet"}));
            EXPECT_TRUE(many == one) << run.what << ": " << threads << " threads write other bytes than one";
        }
        const Json document = Json::parse(run_output(with(run.args, {"--format", "json", "--threads", "1", "--quiet"})));
        const std::string formed = run.model ? model_csv(document) : band_csv(document);
        EXPECT_EQ(formed.size(), one.size()) << run.what;
        EXPECT_TRUE(formed == one) << run.what << ": not the rows formed one by one";
    }
}

// Where the system starts no thread (one process for an unprivileged user),
// the calling thread forms every chunk, and the bytes are one thread's.
TEST(CsvRows, ThreadsThatCannotStartLeaveTheSameBytes)
{
    if (under_address_sanitizer) {
        GTEST_SKIP() << "AddressSanitizer's leak check at exit needs a thread of its own";
    }
    const std::vector<std::string> args = {"--q", "all", "--lattice", "32", "--interaction", "0.5,-3",
                                           "--frequencies", "40", "--route", "direct", "--format", "csv", "--quiet"};
    const std::string expected = run_output(with(args, {"--threads", "1"}));
    WatchedSetup one_process;
    one_process.unprivileged = true;
    one_process.limits = {{RLIMIT_NPROC, 1}};
    const ProcessResult result = run_watched(with(args, {"--threads", "8"}), one_process);
    if (result.exited && (result.status == status_setup_failed || result.status == status_exec_failed)) {
        GTEST_SKIP() << "the child could not become the command: status " << result.status;
    }
    ASSERT_TRUE(result.exited && result.status == 0) << result.err;
    EXPECT_TRUE(result.out == expected) << "the output differs from one thread's";
}

// The estimate counts what the CSV writer holds: its chunks and the stacks
// of the threads it starts grow with the threads, and stay bounded as the
// rows grow (chunks in flight, not the whole output).
TEST(CsvRows, TheEstimateCountsTheWritersChunksAndThreads)
{
    const std::vector<std::string> base = {"--q", "all", "--lattice", "64", "--route", "direct", "--frequencies",
                                           "400"};
    auto writer = [&](const std::vector<std::string>& args, const char* format) {
        return static_cast<double>(estimate_of(with(args, {"--format", format}))) -
               static_cast<double>(estimate_of(with(args, {"--format", "json"})));
    };
    const double one = writer(with(base, {"--threads", "1"}), "csv");
    const double many = writer(with(base, {"--threads", "15"}), "csv");
    // One thread: one chunk of some 256 KiB and the frequencies' texts.
    EXPECT_GE(one, 256.0 * 1024.0);
    EXPECT_LE(one, 1024.0 * 1024.0);
    // 15 threads: 30 chunks and 14 stacks of at least 64 KiB each more.
    EXPECT_GE(many - one, 29 * 256.0 * 1024.0 + 14 * 65536.0);
    // Four times the points: the same chunks, the same threads.
    const std::vector<std::string> larger = {"--q", "all", "--lattice", "128", "--route", "direct",
                                             "--frequencies", "400", "--threads", "15"};
    EXPECT_EQ(writer(larger, "csv"), many);
}
