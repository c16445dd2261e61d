// The run-time routes at the two programs' parameters against every value
// pinned for the programs, and the exact static sum against its pinned
// values: the run-time sizes must not change a bit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/routes/route_runs.h"
#include "tests/support/bits.h"
#include "tests/support/text.h"

namespace {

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
        std::vector<PinnedValue> pinned;
        ASSERT_TRUE(read_pinned_values(std::string(BUBBLE_PINNED_DIR) + "/" + set.name + "_values.csv", pinned))
            << set.name;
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

// chi0(q, 0) by the exact static sum (equal energies at their limit) at every
// point of the folded 16 x 16 grid at the two programs' temperatures, against
// tests/data/static_limit_values.csv: values written from the direct route
// (shortest round-trip text) when its arithmetic last changed (two occupied
// states differenced by their holes, the grid's cosines reduced exactly),
// not derived independently.  They pin the exact sum's arithmetic, which the
// programs' pinned values do not cover: the folded grid's energies, the exact
// Fermi differences and the limit at the midpoint.  Other tests bound its
// accuracy; this one says that no change of the code moves a bit.
TEST(PinnedValues, ExactStaticLimitEqualsThePinnedValuesBitForBit)
{
    std::ifstream in(std::string(BUBBLE_PINNED_DIR) + "/static_limit_values.csv");
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    ASSERT_EQ(line, "temperature,qx,qy,re,im");
    struct Pinned {
        double temperature;
        GridPoint q;
        Complex value;
    };
    std::vector<Pinned> pinned;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string field[5];
        for (std::string& f : field) {
            std::getline(fields, f, ',');
        }
        pinned.push_back(Pinned{std::strtod(field[0].c_str(), nullptr),
                                GridPoint{std::atoi(field[1].c_str()), std::atoi(field[2].c_str())},
                                Complex(std::strtod(field[3].c_str(), nullptr), std::strtod(field[4].c_str(), nullptr))});
    }
    for (double temperature : {0.1, 1.0}) {
        const Model model = make_model(temperature, 1, 16);
        RouteOptions options;
        options.threads = 4;
        options.equal_energies = EqualEnergies::limit;
        const std::vector<Complex> chi = run_direct_route(model, all_grid_points(model), 1, options);
        int rows = 0;
        for (const Pinned& p : pinned) {
            if (p.temperature != temperature) {
                continue;
            }
            ++rows;
            const Complex got = chi[static_cast<std::size_t>(p.q.x * model.folded + p.q.y)];
            EXPECT_TRUE(same_bits(got, p.value))
                << "T " << temperature << ", q (" << p.q.x << ", " << p.q.y << "): " << got << " instead of " << p.value;
        }
        EXPECT_EQ(rows, folded_points(model)) << "T " << temperature;
    }
}
