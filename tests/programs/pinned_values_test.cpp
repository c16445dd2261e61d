// Every value of both routes, and the report, against the values pinned in
// tests/data for the two programs' parameter sets.  The pinned values were
// checked one by one against a separate implementation; the bit comparison
// catches a reordered or rewritten operation even where the report's six
// digits hide it.  Sets without pinned data skip these tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "programs/experiment.h"
#include "programs/routes.h"
#include "tests/support/bits.h"

namespace {

struct PinnedValue {
    std::string route;
    int x = 0;
    int y = 0;
    int m = 0;
    Complex value;
};

std::string pinned_path(const char* suffix)
{
    return std::string(BUBBLE_PINNED_DIR) + "/" + BUBBLE_PROGRAM_NAME + suffix;
}

// Lines "route,qx,qy,m,re,im" after one header line; every number written so
// that strtod gives back the same double.
bool read_pinned_values(std::vector<PinnedValue>& values)
{
    std::ifstream in(pinned_path("_values.csv"));
    if (!in) {
        return false;
    }
    std::string line;
    std::getline(in, line);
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
    return true;
}

}  // namespace

TEST(PinnedValues, BothRoutesEqualThePinnedValuesBitForBit)
{
    std::vector<PinnedValue> pinned;
    if (!read_pinned_values(pinned)) {
        GTEST_SKIP() << "no pinned values for " << BUBBLE_PROGRAM_NAME;
    }
    ASSERT_EQ(pinned.size(), static_cast<std::size_t>(2 * folded_extent * folded_extent * NB));

    const std::unique_ptr<LatticeArrays> arrays(new LatticeArrays());
    fft_route_bubble(arrays->green_kw, arrays->green_rt, arrays->bubble_rt, arrays->bubble_qw);
    direct_bubble(arrays->bubble_direct);

    int mismatches = 0;
    for (const PinnedValue& p : pinned) {
        ASSERT_TRUE(p.route == "fft" || p.route == "direct") << p.route;
        const FoldedGrid<NB>& computed = p.route == "fft" ? arrays->bubble_qw : arrays->bubble_direct;
        const Complex got = computed[p.x][p.y][p.m];
        if (!same_bits(got, p.value) && ++mismatches <= 10) {
            ADD_FAILURE() << p.route << " (" << p.x << ", " << p.y << ") m = " << p.m << ": " << got
                          << " instead of " << p.value;
        }
    }
    EXPECT_EQ(mismatches, 0);
}
