// Every value of both routes of the program, against the values pinned in
// tests/data for the two programs' parameter sets.  The pinned values were
// checked one by one against a separate implementation; the bit comparison
// catches a reordered or rewritten operation even where the report's six
// digits hide it.  Sets without pinned data skip these tests.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "programs/experiment.h"
#include "programs/routes.h"
#include "tests/support/bits.h"
#include "tests/support/text.h"

using namespace bubble::program;

TEST(PinnedValues, BothRoutesEqualThePinnedValuesBitForBit)
{
    std::vector<PinnedValue> pinned;
    if (!read_pinned_values(std::string(BUBBLE_PINNED_DIR) + "/" + BUBBLE_PROGRAM_NAME + "_values.csv", pinned)) {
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
