// Numbers written with status 0 are converged ones: the fft route's NF rule
// on both of its sides, the temperatures at their limits, and the
// convergence studies, whose rows must be the errors of the command's own
// runs at the same parameters.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/command/bubble_run.h"
#include "tests/support/bits.h"

namespace {

constexpr int status_usage = 2;
constexpr double pi = 3.141592653589793;

const char* const value_header = "route,qx,qy,m,re,im,nu";

// max |eps(k)| over the L x L grid, eps as the command's --hopping and --mu
// define it.
double largest_energy(double t, double t1, double t2, double mu, int lattice)
{
    double largest = 0.0;
    for (int i = 0; i < lattice; ++i) {
        for (int j = 0; j < lattice; ++j) {
            const double kx = 2 * pi * i / lattice;
            const double ky = 2 * pi * j / lattice;
            const double e = 2 * t * (std::cos(kx) + std::cos(ky)) + 4 * t1 * std::cos(kx) * std::cos(ky) +
                             2 * t2 * (std::cos(2 * kx) + std::cos(2 * ky)) - mu;
            largest = std::fmax(largest, std::fabs(e));
        }
    }
    return largest;
}

// The smallest power of two NF >= first whose cut-off pi T (2 NF - 1) is at
// least ratio max|eps|.
int smallest_nf(double temperature, double largest, double ratio, int first)
{
    int nf = first;
    while (pi * temperature * (2.0 * nf - 1.0) < ratio * largest) {
        nf *= 2;
    }
    return nf;
}

// The values of a CSV run by route, in the order written.
std::map<std::string, std::vector<std::complex<double>>> values_by_route(const std::string& csv)
{
    std::map<std::string, std::vector<std::complex<double>>> values;
    for (const ValueRow& row : read_value_rows(csv, value_header)) {
        values[row.route].push_back({row.re, row.im});
    }
    return values;
}

double max_difference(const std::vector<std::complex<double>>& a, const std::vector<std::complex<double>>& b)
{
    EXPECT_EQ(a.size(), b.size());
    double worst = 0.0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        worst = std::fmax(worst, std::abs(a[i] - b[i]));
    }
    return worst;
}

double max_magnitude(const std::vector<std::complex<double>>& a)
{
    double largest = 0.0;
    for (const std::complex<double>& v : a) {
        largest = std::fmax(largest, std::abs(v));
    }
    return largest;
}

// Every field of every CSV line after the header that reads as a number is
// finite; false names the first that is not.
bool all_finite(const std::string& csv, std::string& bad)
{
    const std::vector<std::string> lines = split_lines(csv);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        for (const std::string& field : split_fields(lines[i], ',')) {
            char* end = nullptr;
            const double value = std::strtod(field.c_str(), &end);
            if (!field.empty() && end == field.c_str() + field.size() && !std::isfinite(value)) {
                bad = lines[i];
                return false;
            }
        }
    }
    return lines.size() > 1;
}

// One line, status 2, nothing on standard output, and the line begins with
// "bubble: <option> accepts ".
void expect_refused(const std::vector<std::string>& args, const std::string& option, const ProcessResult& result)
{
    const std::string line = command_line(args);
    EXPECT_TRUE(result.exited) << line << ": signal " << result.signal;
    EXPECT_EQ(result.status, status_usage) << line << ": " << result.err;
    EXPECT_EQ(result.out, "") << line;
    EXPECT_TRUE(is_one_line(result.err)) << line << ": " << result.err;
    EXPECT_TRUE(starts_with(result.err, "bubble: " + option + " accepts ")) << line << ": " << result.err;
}

struct NfRule {
    const char* what;
    std::vector<std::string> band;  // the options that set the band
    double t, t1, t2, mu;           // the same band, for the test's own rule
    const char* temperature;
    int smallest;  // the smallest NF with a cut-off of 4 max|eps|
    int chosen;    // the default: the smallest NF >= 16 with 16 max|eps|
};

const NfRule nf_rules[] = {
    {"the default band at T 0.01", {}, 2, 0, 0, 0, "0.01", 512, 2048},
    {"a t1 band at T 0.1", {"--hopping", "2,0.5"}, 2, 0.5, 0, 0, "0.1", 128, 256},
    {"the default band at T 1", {}, 2, 0, 0, 0, "1", 8, 32},
    {"the default band at T 10", {}, 2, 0, 0, 0, "10", 2, 16},
    {"a shifted band at T 0.1", {"--mu", "1"}, 2, 0, 0, 1, "0.1", 64, 256},
    {"a t1, t2 band at T 0.05", {"--hopping", "1,0.3,0.1"}, 1, 0.3, 0.1, 0, "0.05", 128, 512},
};

}  // namespace

// An explicit --nf is refused one power of two below the smallest NF whose
// cut-off reaches 4 max|eps|, with one line that names that NF and the
// option that accepts the risk; that NF itself runs; the refused NF runs with
// --accept-unconverged-nf and in the study, which exists to run such NF; and
// the default NF is the rule's, doubled as the route's check asks.
TEST(CommandConvergence, TheNfRuleRefusesOnlyTooFewFrequencies)
{
    for (const NfRule& c : nf_rules) {
        const double largest = largest_energy(c.t, c.t1, c.t2, c.mu, 16);
        ASSERT_EQ(smallest_nf(std::stod(c.temperature), largest, 4, 1), c.smallest) << c.what;
        ASSERT_EQ(smallest_nf(std::stod(c.temperature), largest, 16, 16), c.chosen) << c.what;
        const std::vector<std::string> run =
            with(c.band, {"--temperature", c.temperature, "--route", "fft", "--frequencies", "2", "--quiet"});
        const std::string too_few = std::to_string(c.smallest / 2);
        const std::string enough = std::to_string(c.smallest);

        const std::vector<std::string> refused = with(run, {"--nf", too_few});
        const ProcessResult result = run_bubble(refused);
        expect_refused(refused, "--nf", result);
        EXPECT_NE(result.err.find("NF >= " + enough + " "), std::string::npos) << c.what << ": " << result.err;
        EXPECT_NE(result.err.find("--accept-unconverged-nf"), std::string::npos) << c.what << ": " << result.err;
        EXPECT_NE(result.err.find("got " + too_few + "\n"), std::string::npos) << c.what << ": " << result.err;

        const std::pair<std::vector<std::string>, std::string> runs[] = {
            {with(run, {"--nf", enough}), enough}, {with(run, {"--nf", too_few, "--accept-unconverged-nf"}), too_few}};
        for (const auto& r : runs) {
            EXPECT_NE(output_of(r.first).find(", NF " + r.second + ","), std::string::npos) << command_line(r.first);
        }
        const std::string study = output_of(
            with(c.band, {"--temperature", c.temperature, "--sweep-nf", too_few, "--format", "csv", "--quiet"}));
        EXPECT_EQ(split_lines(study).size(), 4u) << c.what << ": " << study;
        EXPECT_NE(study.find("," + too_few + ",fft_tail_on,"), std::string::npos) << c.what << ": " << study;

        // The default NF starts at the rule's and is doubled until the
        // route's check holds its default accuracy.
        const nlohmann::json chosen = nlohmann::json::parse(output_of(with(run, {"--format", "json"})));
        const int nf = chosen.at("parameters").at("nf").get<int>();
        EXPECT_TRUE(nf >= c.chosen && nf % c.chosen == 0) << c.what << ": NF " << nf;
        EXPECT_LE(chosen.at("error_bounds").at("fft").get<double>(), 1e-8) << c.what;
        EXPECT_NE(output_of(run).find(", NF " + std::to_string(nf) + ","), std::string::npos) << c.what;
    }
}

// The two programs' parameter sets through the command, on the programs'
// routes, stay accepted as they are.
TEST(CommandConvergence, TheProgramsParameterSetsStayAccepted)
{
    const std::pair<const char*, const char*> sets[] = {{"0.1", "64"}, {"1", "16"}};
    for (const auto& set : sets) {
        const std::string table =
            output_of({"--temperature", set.first, "--nf", set.second, "--tail-correction", "off", "--equal-energies",
                       "omit", "--route", "fft,direct", "--quiet"});
        EXPECT_NE(table.find(std::string("NF ") + set.second + ", tail correction off, equal energies omit"),
                  std::string::npos)
            << table;
    }
}

// Every default run, at low and high temperature and for other bands and
// fillings, writes converged values: the fft route's default NF within
// 1e-8 max|chi0| of the exact sum, the dlr route within 10 times its
// tolerance, at every grid point and frequency.
TEST(CommandConvergence, DefaultRunsWriteConvergedValues)
{
    const std::vector<std::vector<std::string>> runs = {
        {"--temperature", "0.01"},
        {"--temperature", "0.1"},
        {"--temperature", "1"},
        {"--temperature", "100"},
        {"--temperature", "0.05", "--hopping", "2,-0.6,0.2", "--density", "0.85"},
        {"--temperature", "0.2", "--hopping", "1,0.3", "--mu", "-0.7", "--lattice", "8"},
    };
    for (const std::vector<std::string>& run : runs) {
        const std::vector<std::string> args =
            with(run, {"--route", "fft,direct,dlr", "--q", "all", "--format", "csv", "--quiet"});
        auto values = values_by_route(output_of(args));
        ASSERT_EQ(values.size(), 3u) << command_line(args);
        const double scale = max_magnitude(values["direct"]);
        EXPECT_LE(max_difference(values["fft"], values["direct"]), 1e-8 * scale) << command_line(args);
        EXPECT_LE(max_difference(values["dlr"], values["direct"]), 10 * 1e-12 * scale) << command_line(args);
    }
}

// Where the fft route's check cannot hold its default accuracy 1e-8 (at low
// temperature, where the tail correction rounds), the run says so in one
// line on standard error with the bound reached, which bounds the error
// measured against the exact sum; above that temperature it says nothing
// and is within 1e-8.
TEST(CommandConvergence, ALowTemperatureFftRunStatesTheBoundItReached)
{
    const std::string says = "bubble: the fft route's check (NF ";
    const std::string bound_text = "bounds its error by ";
    for (const char* temperature : {"0.1", "0.01", "0.001", "0.0005"}) {
        const std::vector<std::string> args = {"--route", "fft,direct", "--temperature", temperature, "--q", "all",
                                               "--lattice", "8", "--format", "csv", "--quiet"};
        const ProcessResult result = run_bubble(args);
        ASSERT_TRUE(result.exited && result.status == 0) << command_line(args) << ": " << result.err;
        auto values = values_by_route(result.out);
        const double scale = max_magnitude(values["direct"]);
        const double error = max_difference(values["fft"], values["direct"]) / scale;
        if (std::stod(temperature) >= 0.01) {
            EXPECT_EQ(result.err, "") << temperature;
            EXPECT_LE(error, 1e-8) << temperature;
            continue;
        }
        EXPECT_TRUE(is_one_line(result.err)) << temperature << ": " << result.err;
        ASSERT_TRUE(starts_with(result.err, says)) << temperature << ": " << result.err;
        const std::size_t at = result.err.find(bound_text);
        ASSERT_NE(at, std::string::npos) << result.err;
        const std::size_t from = at + bound_text.size();
        const double bound = read_double(result.err.substr(from, result.err.find(' ', from) - from));
        EXPECT_GT(bound, 1e-8) << temperature << ": the note is not needed";
        EXPECT_NE(result.err.find("cubic moment and remainder cancel"), std::string::npos) << result.err;
        EXPECT_LE(error, bound) << temperature << ": measured " << error << " beyond the bound stated: " << result.err;
    }
}

// The temperatures 1e-10 and 1e10 are accepted and what runs there is finite;
// just outside them the temperature is refused with its limits in the
// message, and so is a temperature at which the fft route has no NF.
TEST(CommandConvergence, TemperaturesAtTheirLimits)
{
    const std::vector<std::vector<std::string>> accepted = {
        {"--temperature", "1e-10", "--route", "direct"},
        {"--temperature", "1e10", "--route", "direct"},
        {"--temperature", "1e-10"},
        {"--temperature", "1e10"},
        {"--temperature", "1e10", "--route", "fft,direct,dlr", "--q", "all"},
        {"--temperature", "1e-10", "--route", "direct,dlr", "--density", "0.6", "--hopping", "2,-0.5"},
        {"--temperature", "1e-10", "--route", "direct", "--interaction", "1", "--q", "all"},
        {"--temperature", "1e10", "--route", "direct", "--real-frequencies", "-1e10:1e10:5", "--broadening",
         "1e8"},
        {"--temperature", "1e-10", "--instability"},
        {"--temperature", "1e10", "--instability"},
        {"--temperature", "1e-10", "--instability", "--interaction", "1", "--temperature-range", "1e-10:1e10"},
    };
    for (const std::vector<std::string>& run : accepted) {
        const std::vector<std::string> args = with(run, {"--format", "csv", "--quiet"});
        const ProcessResult result = run_bubble(args);
        EXPECT_TRUE(result.exited && result.status == 0) << command_line(args) << ": " << result.err;
        std::string bad;
        EXPECT_TRUE(all_finite(result.out, bad)) << command_line(args) << ": " << bad;
    }

    const std::string limits = "a temperature from 1e-10 to 1e+10";
    struct Refused {
        std::vector<std::string> args;
        const char* option;
        std::string says;
    };
    const Refused refused[] = {
        {{"--temperature", "9.9999999999999984e-11", "--route", "direct"}, "--temperature", limits},
        {{"--temperature", "10000000000.000002", "--route", "direct"}, "--temperature", limits},
        {{"--temperature", "1e-300", "--route", "direct"}, "--temperature", limits},
        {{"--temperature", "1e300"}, "--temperature", limits},
        {{"--temperature", "1e-10", "--route", "fft"}, "--nf", "which none is at this temperature"},
    };
    for (const Refused& c : refused) {
        const ProcessResult result = run_bubble(with(c.args, {"--quiet"}));
        expect_refused(c.args, c.option, result);
        EXPECT_NE(result.err.find(c.says), std::string::npos) << command_line(c.args) << ": " << result.err;
    }
}

// The dlr route's own limit, beta W at most its largest cut-off, is refused
// in its own words with the lowest temperature it serves for the band; at
// that temperature it runs, and finitely, and a little below it is refused.
TEST(CommandConvergence, TheDlrRouteServesTheTemperatureItStates)
{
    const std::vector<std::string> wide_band = {"--hopping", "1000", "--frequencies", "3", "--format", "csv",
                                                "--quiet"};
    const std::vector<std::string> too_cold = with(wide_band, {"--temperature", "1e-10"});
    const ProcessResult result = run_bubble(too_cold);
    expect_refused(too_cold, "--temperature", result);
    const std::string says = "for the dlr route a cut-off beta W of at most ";
    ASSERT_NE(result.err.find(says), std::string::npos) << result.err;
    const std::string::size_type at = result.err.find("T >= ");
    ASSERT_NE(at, std::string::npos) << result.err;
    const std::string bound = result.err.substr(at + 5, result.err.find(' ', at + 5) - at - 5);
    const double lowest = read_double(bound);
    ASSERT_GT(lowest, 1e-10) << result.err;

    const std::string values = output_of(with(wide_band, {"--temperature", bound}));
    std::string bad;
    EXPECT_TRUE(all_finite(values, bad)) << bound << ": " << bad;
    EXPECT_EQ(values_by_route(values).count("dlr"), 1u) << values;

    char below[32];
    std::snprintf(below, sizeof below, "%.17g", lowest * (1 - 1e-9));
    const std::vector<std::string> colder = with(wide_band, {"--temperature", below});
    const ProcessResult refused = run_bubble(colder);
    expect_refused(colder, "--temperature", refused);
    EXPECT_NE(refused.err.find(says), std::string::npos) << refused.err;
}

namespace {

struct StudyRowText {
    std::string temperature, lattice, nf, route;
    double max_error = 0.0;
};

std::vector<StudyRowText> study_rows(const std::string& csv)
{
    std::vector<StudyRowText> rows;
    const std::vector<std::string> lines = split_lines(csv);
    EXPECT_FALSE(lines.empty());
    if (lines.empty()) {
        return rows;
    }
    EXPECT_EQ(lines[0], "temperature,lattice,nf,route,max_error");
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> f = split_fields(lines[i], ',');
        EXPECT_EQ(f.size(), 5u) << lines[i];
        if (f.size() == 5) {
            rows.push_back({f[0], f[1], f[2], f[3], read_double(f[4])});
        }
    }
    return rows;
}

struct StudyCase {
    std::vector<std::string> run;  // band, temperature, lattice and points, given to every run
    std::vector<int> nf;
    const char* temperature_text;
    const char* lattice_text;
};

const StudyCase study_cases[] = {
    {{"--temperature", "0.1", "--q", "1,2/8,8"}, {4, 16, 64}, "0.1", "16"},
    {{"--temperature", "0.5", "--hopping", "2,-0.5", "--density", "0.8", "--lattice", "8", "--q", "all"},
     {32, 2, 8},
     "0.5",
     "8"},
};

}  // namespace

// --sweep-nf writes for each NF, in its order, the rows fft_tail_off,
// fft_tail_on and direct_omit, whose errors are max |chi0 - exact| of the
// command's own CSV runs at that NF, exact being the direct route with equal
// energies at their limit, at M = min(17, smallest NF + 1): the same doubles.
TEST(CommandConvergence, TheStudyWritesTheErrorsOfTheCommandsOwnRuns)
{
    for (const StudyCase& c : study_cases) {
        std::string list;
        int smallest = c.nf.front();
        for (int nf : c.nf) {
            list += (list.empty() ? "" : ",") + std::to_string(nf);
            smallest = nf < smallest ? nf : smallest;
        }
        const std::vector<StudyRowText> rows =
            study_rows(output_of(with(c.run, {"--sweep-nf", list, "--format", "csv", "--quiet"})));
        ASSERT_EQ(rows.size(), 3 * c.nf.size()) << list;

        const std::string m = std::to_string(smallest + 1 < 17 ? smallest + 1 : 17);
        auto route_values = [&](std::vector<std::string> more) {
            return values_by_route(output_of(with(c.run, with(more, {"--frequencies", m, "--format", "csv", "--quiet"}))))
                .begin()
                ->second;
        };
        const auto exact = route_values({"--route", "direct", "--equal-energies", "limit"});
        const auto omit = route_values({"--route", "direct", "--equal-energies", "omit"});
        for (std::size_t i = 0; i < c.nf.size(); ++i) {
            const std::string nf = std::to_string(c.nf[i]);
            const char* routes[] = {"fft_tail_off", "fft_tail_on", "direct_omit"};
            for (int r = 0; r < 3; ++r) {
                const StudyRowText& row = rows[3 * i + r];
                EXPECT_EQ(row.temperature, c.temperature_text);
                EXPECT_EQ(row.lattice, c.lattice_text);
                EXPECT_EQ(row.nf, nf) << "row " << 3 * i + r;
                EXPECT_EQ(row.route, routes[r]) << "row " << 3 * i + r;
            }
            for (int r = 0; r < 2; ++r) {
                const auto fft = route_values({"--route", "fft", "--nf", nf, "--accept-unconverged-nf",
                                               "--tail-correction", r == 0 ? "off" : "on"});
                EXPECT_TRUE(same_bits(rows[3 * i + r].max_error, max_difference(fft, exact)))
                    << routes[r] << " at NF " << nf << ": " << rows[3 * i + r].max_error << " where the runs give "
                    << max_difference(fft, exact);
            }
            EXPECT_TRUE(same_bits(rows[3 * i + 2].max_error, max_difference(omit, exact)))
                << "direct_omit at NF " << nf;
        }
    }
}

// --sweep-accuracy writes for each tolerance the rank and cut-off that the
// dlr route's own run at that tolerance reports, and max |dlr - exact| of
// the command's own runs.
TEST(CommandConvergence, TheAccuracyStudyWritesTheErrorsOfTheCommandsOwnRuns)
{
    const std::vector<std::vector<std::string>> runs = {
        {"--temperature", "0.1", "--q", "1,2/8,8"},
        {"--temperature", "0.02", "--hopping", "2,-0.5", "--density", "0.8", "--lattice", "8", "--q", "path"},
    };
    const std::vector<std::string> tolerances = {"1e-4", "1e-8", "1e-12"};
    for (const std::vector<std::string>& run : runs) {
        const std::vector<std::string> lines = split_lines(
            output_of(with(run, {"--sweep-accuracy", "1e-4,1e-8,1e-12", "--format", "csv", "--quiet"})));
        ASSERT_EQ(lines.size(), 1 + tolerances.size()) << command_line(run);
        EXPECT_EQ(lines[0], "temperature,lattice,accuracy,rank,cutoff,max_error");
        const auto exact =
            values_by_route(output_of(with(run, {"--route", "direct", "--format", "csv", "--quiet"})))["direct"];
        for (std::size_t i = 0; i < tolerances.size(); ++i) {
            const std::vector<std::string> f = split_fields(lines[i + 1], ',');
            ASSERT_EQ(f.size(), 6u) << lines[i + 1];
            const std::vector<std::string> dlr = with(run, {"--route", "dlr", "--accuracy", tolerances[i], "--quiet"});
            const nlohmann::json parameters =
                nlohmann::json::parse(output_of(with(dlr, {"--format", "json"}))).at("parameters");
            EXPECT_EQ(read_double(f[2]), read_double(tolerances[i])) << lines[i + 1];
            EXPECT_EQ(read_int(f[3]), parameters.at("dlr_rank").get<int>()) << lines[i + 1];
            EXPECT_TRUE(same_bits(read_double(f[4]), parameters.at("dlr_cutoff").get<double>())) << lines[i + 1];
            const auto values = values_by_route(output_of(with(dlr, {"--format", "csv"})))["dlr"];
            EXPECT_TRUE(same_bits(read_double(f[5]), max_difference(values, exact)))
                << lines[i + 1] << " where the runs give " << max_difference(values, exact);
        }
    }
}

// The studies' numbers depend on neither the threads nor the format: the
// rows of --threads 1 and 6 and of csv, json and table hold the same doubles.
TEST(CommandConvergence, TheStudiesDoNotDependOnThreadsOrFormat)
{
    const std::vector<std::vector<std::string>> studies = {
        {"--sweep-nf", "4,16,64", "--q", "all", "--lattice", "8"},
        {"--sweep-accuracy", "1e-6,1e-10", "--q", "all", "--lattice", "8"},
    };
    for (const std::vector<std::string>& study : studies) {
        const std::string csv = output_of(with(study, {"--threads", "1", "--format", "csv", "--quiet"}));
        EXPECT_EQ(output_of(with(study, {"--threads", "6", "--format", "csv", "--quiet"})), csv) << study[0];
        // The numbers of the CSV, row by row, as the last column (max_error)
        // and, for the accuracy study, rank and cut-off.
        std::vector<double> errors;
        for (const std::string& line : split_lines(csv)) {
            if (!starts_with(line, "temperature")) {
                errors.push_back(read_double(split_fields(line, ',').back()));
            }
        }
        const nlohmann::json json =
            nlohmann::json::parse(output_of(with(study, {"--threads", "3", "--format", "json", "--quiet"})));
        ASSERT_EQ(json.at("rows").size(), errors.size()) << study[0];
        std::vector<std::string> table_errors;
        for (const std::string& line : split_lines(output_of(with(study, {"--threads", "2", "--quiet"})))) {
            const std::vector<std::string> f = split_fields(line, ' ');
            if (!line.empty() && line[0] != '#' && !f.empty() && line.find("max error") == std::string::npos) {
                table_errors.push_back(f.back());
            }
        }
        ASSERT_EQ(table_errors.size(), errors.size()) << study[0];
        for (std::size_t i = 0; i < errors.size(); ++i) {
            EXPECT_TRUE(same_bits(json.at("rows")[i].at("max_error").get<double>(), errors[i])) << study[0] << " row " << i;
            EXPECT_TRUE(same_bits(read_double(table_errors[i]), errors[i])) << study[0] << " row " << i;
        }
    }
}
