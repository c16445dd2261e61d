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
