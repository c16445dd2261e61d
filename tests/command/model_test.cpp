// The command for a tight-binding model: a hopping file in, the
// orbital-resolved bubble out, bit for bit the library's values, and one line
// with status 2 for what it does not accept.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/bubble.h"
#include "tests/command/bubble_run.h"

namespace {

// Two orbitals on the square lattice, with a complex inter-orbital hopping,
// in the standard _hr.dat layout: the R = 0 block and four neighbours, the
// degeneracy of (1, 0, 0) and its partner 2.
// Each test writes a file of its own name: the tests run as separate
// processes, at the same time.
std::string write_two_orbital_file(const std::string& name)
{
    const std::string path = testing::TempDir() + name + "_hr.dat";
    std::ofstream file(path);
    file << "two orbitals, written by the test\n         2\n         5\n    1    2    2    1    1\n";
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
        // Column n outer, row m inner, as such files are written.
        for (int n = 0; n < 2; ++n) {
            for (int m = 0; m < 2; ++m) {
                char line[160];
                std::snprintf(line, sizeof line, "%5d%5d%5d%5d%5d%12.6f%12.6f\n", block.r[0], block.r[1], block.r[2],
                              m + 1, n + 1, block.h[m * 2 + n][0], block.h[m * 2 + n][1]);
                file << line;
            }
        }
    }
    return path;
}

}  // namespace

// The CSV of a model run: its header, one row per point, frequency and
// quadruple (the orbitals empty for the charge bubble), and the library's
// values for the same request to the bit.
TEST(Model, WritesTheLibrarysValues)
{
    const std::string path = write_two_orbital_file("command_model_values");
    for (const char* orbitals : {"charge", "all"}) {
        const std::vector<std::string> args = {"--model", path,   "--mesh",      "6,5",     "--q",
                                               "all",     "--orbitals", orbitals, "--frequencies", "3",
                                               "--density", "1.4", "--route",  "dlr,direct", "--format",
                                               "csv",     "--quiet"};
        const std::vector<std::string> lines = split_lines(output_of(args));
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], "route,q1,q2,q3,m,a,b,c,d,re,im,nu");

        bubble::ModelRequest request;
        request.model = bubble::TightBinding::from_file(path);
        request.mesh = bubble::Mesh{6, 5, 1};
        request.q = bubble::QSelection::all;
        request.orbitals = std::string(orbitals) == "all" ? bubble::Orbitals::all : bubble::Orbitals::charge;
        request.frequencies = 3;
        request.density = 1.4;
        request.routes = {bubble::Route::dlr, bubble::Route::direct};
        const bubble::ModelResult result = bubble::compute(request);
        const std::size_t slots = result.slots();
        ASSERT_EQ(lines.size(), 1 + 2 * 30 * 3 * slots) << orbitals;
        std::size_t row = 1;
        for (const bubble::ModelRouteValues& route : result.routes) {
            for (std::size_t p = 0; p < 30; ++p) {
                for (std::size_t m = 0; m < 3; ++m) {
                    for (std::size_t quad = 0; quad < slots; ++quad, ++row) {
                        const std::vector<std::string> f = split_fields(lines[row], ',');
                        ASSERT_EQ(f.size(), 12u) << lines[row];
                        EXPECT_EQ(f[0], bubble::route_name(route.route));
                        EXPECT_EQ(read_int(f[1]), result.points[p].i1);
                        EXPECT_EQ(read_int(f[2]), result.points[p].i2);
                        EXPECT_EQ(read_int(f[4]), static_cast<int>(m));
                        if (slots == 1) {
                            EXPECT_EQ(f[5] + f[6] + f[7] + f[8], "") << lines[row];
                        } else {
                            EXPECT_EQ(read_int(f[5]) * 8 + read_int(f[6]) * 4 + read_int(f[7]) * 2 + read_int(f[8]),
                                      static_cast<int>(quad));
                        }
                        const bubble::Complex v = route.values[(p * 3 + m) * slots + quad];
                        EXPECT_EQ(read_double(f[9]), v.real()) << lines[row];
                        EXPECT_EQ(read_double(f[10]), v.imag()) << lines[row];
                    }
                }
            }
        }
    }
    std::remove(path.c_str());
}

// The --hopping band on a mesh is the one-orbital model: on an L x L mesh
// its values at the folded grid's points are those of the band's own exact
// sum, to rounding; and a mesh that is no power of two runs.
TEST(Model, MeshOfTheBuiltInBand)
{
    const std::vector<std::string> band_args = {"--hopping", "1,-0.25", "--mu", "0.3", "--temperature", "0.05",
                                                "--frequencies", "2", "--format", "csv", "--quiet"};
    const std::vector<ValueRow> band =
        read_value_rows(output_of(with(band_args, {"--lattice", "8", "--q", "all", "--route", "direct"})),
                        "route,qx,qy,m,re,im,nu");
    const std::vector<std::string> model =
        split_lines(output_of(with(band_args, {"--mesh", "8", "--q", "all", "--route", "direct"})));
    ASSERT_EQ(model.size(), 1u + 64 * 2);
    for (const ValueRow& row : band) {
        const std::vector<std::string> f = split_fields(model[1 + static_cast<std::size_t>((row.qx * 8 + row.qy) * 2 + row.m)], ',');
        EXPECT_NEAR(read_double(f[9]), row.re, 1e-14) << row.qx << "," << row.qy << " m " << row.m;
        EXPECT_NEAR(read_double(f[10]), row.im, 1e-14) << row.qx << "," << row.qy << " m " << row.m;
    }
    const std::vector<std::string> odd = split_lines(output_of(with(band_args, {"--mesh", "12,7", "--q", "all"})));
    EXPECT_EQ(odd.size(), 1u + 84 * 2);
}

// Each route's bound as the library states it: in the table's header
// rounded up to two digits, in the JSON to the bit.  A default accuracy that
// the dlr route's check cannot hold is said on standard error beside the
// values; an accuracy asked that it cannot hold is refused in one line.
TEST(Model, StatesEachRoutesBound)
{
    const std::string path = write_two_orbital_file("command_model_bounds");
    const std::vector<std::string> args = {"--model", path, "--mesh", "6,5", "--frequencies", "3",
                                           "--route", "dlr,direct", "--quiet"};
    bubble::ModelRequest request;
    request.model = bubble::TightBinding::from_file(path);
    request.mesh = bubble::Mesh{6, 5, 1};
    request.frequencies = 3;
    request.routes = {bubble::Route::dlr, bubble::Route::direct};
    const bubble::ModelResult result = bubble::compute(request);

    const std::string head = "# error bounds, max|error| / max|value| as each route's check finds it: ";
    std::string line;
    for (const std::string& l : split_lines(output_of(args))) {
        line = starts_with(l, head) ? l : line;
    }
    ASSERT_FALSE(line.empty()) << "no line of error bounds";
    const std::vector<std::string> entries = split_fields(line.substr(head.size()), ',');
    ASSERT_EQ(entries.size(), result.routes.size()) << line;
    const nlohmann::json json = nlohmann::json::parse(output_of(with(args, {"--format", "json"})));
    for (std::size_t r = 0; r < result.routes.size(); ++r) {
        const bubble::ModelRouteValues& route = result.routes[r];
        const std::string name = bubble::route_name(route.route);
        const std::vector<std::string> entry = split_fields(entries[r].substr(entries[r][0] == ' ' ? 1 : 0), ' ');
        ASSERT_EQ(entry.size(), 2u) << line;
        EXPECT_EQ(entry[0], name) << line;
        const double written = read_double(entry[1]);
        EXPECT_TRUE(written >= route.error_bound && written <= 1.1 * route.error_bound)
            << line << ": " << route.error_bound;
        EXPECT_EQ(json.at("error_bounds").at(name).get<double>(), route.error_bound) << name;
    }

    const std::vector<std::string> low = {"--model", path, "--mesh", "6,5", "--frequencies", "3",
                                          "--temperature", "1e-5", "--quiet"};
    const ProcessResult noted = run_bubble(low);
    EXPECT_TRUE(noted.exited && noted.status == 0) << noted.err;
    EXPECT_TRUE(is_one_line(noted.err) && starts_with(noted.err, "bubble: the dlr route's check bounds its error by"))
        << noted.err;
    EXPECT_NE(noted.out.find("\ndlr "), std::string::npos) << noted.out;
    const ProcessResult refused = run_bubble(with(low, {"--accuracy", "1e-12"}));
    EXPECT_TRUE(refused.exited && refused.status == 2) << refused.err;
    EXPECT_TRUE(is_one_line(refused.err) && starts_with(refused.err, "bubble: --accuracy accepts at least"))
        << refused.err;
    EXPECT_EQ(refused.out, "");
    std::remove(path.c_str());
}

// What a model's run does not accept: one line naming the option, status 2,
// nothing on standard output.
TEST(Model, RefusesWithOneLine)
{
    const std::string path = write_two_orbital_file("command_model_refusals");
    const std::string missing = testing::TempDir() + "no_such_file_hr.dat";
    const struct {
        std::vector<std::string> args;
        const char* starts;
    } cases[] = {
        {{"--model", missing}, "bubble: --model accepts"},
        {{"--model", path, "--nf", "16"}, "bubble: --nf accepts"},
        {{"--model", path, "--hopping", "1"}, "bubble: --hopping accepts"},
        {{"--model", path, "--interaction", "2"}, "bubble: --interaction accepts"},
        {{"--model", path, "--mesh", "0,4"}, "bubble: --mesh accepts"},
        {{"--model", path, "--mesh", "6", "--q", "6,0"}, "bubble: --q accepts"},
        {{"--model", path, "--orbitals", "some"}, "bubble: --orbitals accepts"},
        {{"--model", path, "--route", "fft"}, "bubble: --route accepts"},
        {{"--model", path, "--density", "4"}, "bubble: --density accepts"},
        {{"--mesh", "4", "--lattice", "4"}, "bubble: --lattice accepts"},
    };
    for (const auto& c : cases) {
        const ProcessResult result = run_bubble(with(c.args, {"--quiet"}));
        EXPECT_TRUE(result.exited && result.status == 2) << command_line(c.args) << ": " << result.err;
        EXPECT_TRUE(is_one_line(result.err) && starts_with(result.err, c.starts))
            << command_line(c.args) << ": " << result.err;
        EXPECT_EQ(result.out, "") << command_line(c.args);
    }
    std::remove(path.c_str());
}
