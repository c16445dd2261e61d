// The run-time routes at the two programs' parameters against every value
// pinned for the programs: the run-time sizes must not change a bit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/routes/route_runs.h"
#include "tests/support/bits.h"

namespace {

struct PinnedValue {
    std::string route;
    int x = 0;
    int y = 0;
    int m = 0;
    Complex value;
};

// "route,qx,qy,m,re,im" lines after one header line; strtod reads each number
// back as the double that was written.
std::vector<PinnedValue> read_pinned_values(const std::string& path)
{
    std::vector<PinnedValue> values;
    std::ifstream in(path);
    std::string line;
    if (!std::getline(in, line)) {
        ADD_FAILURE() << "cannot read " << path;
        return values;
    }
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string field[6];
        for (std::string& f : field) {
            std::getline(fields, f, ',');
        }
        PinnedValue v;
        v.route = field[0];
        v.x = std::atoi(field[1].c_str());
        v.y = std::atoi(field[2].c_str());
        v.m = std::atoi(field[3].c_str());
        v.value = Complex(std::strtod(field[4].c_str(), nullptr), std::strtod(field[5].c_str(), nullptr));
        values.push_back(v);
    }
    return values;
}

struct ProgramSet {
    const char* name;
    double temperature;
    int nf;
};

}  // namespace

TEST(PinnedValues, RunTimeRoutesEqualTheProgramsValuesBitForBit)
{
    const ProgramSet sets[] = {{"bubble64", 0.1, 64}, {"bubble16", 1.0, 16}};
    for (const ProgramSet& set : sets) {
        const Model model = make_model(set.temperature, set.nf, 16);
        const std::vector<PinnedValue> pinned =
            read_pinned_values(std::string(BUBBLE_PINNED_DIR) + "/" + set.name + "_values.csv");
        ASSERT_EQ(pinned.size(), static_cast<std::size_t>(2 * folded_points(model) * model.nb)) << set.name;

        RouteOptions options = plain_options();
        options.threads = 4;
        options.hold_scratch = true;
        const std::vector<Complex> fft = run_fft_route(model, options).bubble_qw;
        const std::vector<Complex> direct = run_direct_route(model, options);

        int mismatches = 0;
        for (const PinnedValue& p : pinned) {
            ASSERT_TRUE(p.route == "fft" || p.route == "direct") << p.route;
            const std::vector<Complex>& computed = p.route == "fft" ? fft : direct;
            const Complex got = computed[folded_offset(model, p.x, p.y, model.nb) + static_cast<std::size_t>(p.m)];
            if (!same_bits(got, p.value) && ++mismatches <= 10) {
                ADD_FAILURE() << set.name << ": " << p.route << " (" << p.x << ", " << p.y << ") m = " << p.m
                              << ": " << got << " instead of " << p.value;
            }
        }
        EXPECT_EQ(mismatches, 0) << set.name;
    }
}
