// The folded-grid cosine transforms against the transforms of the rebuilt
// lattice (lattice_fft), which compute the same sums for even arrays.
#include "transforms/lattice_dct.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <complex>
#include <vector>

#include <gtest/gtest.h>

#include "tests/transforms/transform_test_support.h"
#include "transforms/lattice_fft.h"

namespace {

using namespace bubble::detail;
using namespace transform_test;

Model model_of_size(int size)
{
    return make_model(0.1, 1, size);
}

// max_i |got_i - expected_i| / max_i |expected_i|.
double relative_max_error(const std::vector<Complex>& got, const std::vector<Complex>& expected)
{
    double difference = 0.0;
    double largest = 0.0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        difference = std::max(difference, std::abs(got[i] - expected[i]));
        largest = std::max(largest, std::abs(expected[i]));
    }
    return difference / largest;
}

// Rounding of either transform of a lattice of side L relative to the
// largest value: about an ulp per radix-2 level of the two axes' engine
// transforms (measured: 1.7 eps between the two at L 256, 3.6 eps over a
// round trip).
double dct_tolerance(int size)
{
    return 2.0 * std::log2(static_cast<double>(size)) * DBL_EPSILON;
}

std::vector<Complex> dct_of(const Model& model, std::vector<Complex> values, int slots, int flag, IndexRange range,
                            LatticeDctScratch* scratch)
{
    EXPECT_TRUE(lattice_dct(model, values.data(), slots, flag, range, scratch));
    return values;
}

struct SizeCase {
    int size;
    int slots;
};

// Sizes from the smallest lattice on, slot counts below, at and above a
// block of lattice_dct_block slots, odd ones among them.
const SizeCase size_cases[] = {{4, 3}, {8, 17}, {16, 16}, {64, 5}, {256, 19}};

}  // namespace

TEST(LatticeDct, MatchesTheRebuiltLatticeTransformInBothDirections)
{
    // Real arrays too: their zero imaginary parts skip the engine.
    for (const SizeCase& c : size_cases) {
        const Model model = model_of_size(c.size);
        LatticeDctScratch scratch(c.size);
        for (const bool real_only : {false, true}) {
            const std::vector<Complex> input = sample_values(folded_points(model) * c.slots, 5u, real_only);
            for (const int flag : {to_real_space, to_momentum_space}) {
                SCOPED_TRACE(testing::Message() << "L " << c.size << ", " << c.slots << " slots, flag " << flag
                                                << (real_only ? ", real" : ""));
                const IndexRange all{0, c.slots};
                std::vector<Complex> expected = input;
                ASSERT_TRUE(lattice_fft(model, expected.data(), c.slots, flag, all, nullptr));
                const std::vector<Complex> held = dct_of(model, input, c.slots, flag, all, &scratch);
                EXPECT_LT(relative_max_error(held, expected), dct_tolerance(c.size));
                // Work areas of the call's own give the same bits as held ones.
                EXPECT_TRUE(same_bits(dct_of(model, input, c.slots, flag, all, nullptr), held));
            }
        }
    }
}

TEST(LatticeDct, RoundTripsReturnTheInput)
{
    for (const SizeCase& c : size_cases) {
        const Model model = model_of_size(c.size);
        const std::vector<Complex> input = sample_values(folded_points(model) * c.slots, 11u);
        const int orders[][2] = {{to_real_space, to_momentum_space}, {to_momentum_space, to_real_space}};
        for (const auto& order : orders) {
            SCOPED_TRACE(testing::Message() << "L " << c.size << ", flag " << order[0] << " then " << order[1]);
            const IndexRange all{0, c.slots};
            const std::vector<Complex> back =
                dct_of(model, dct_of(model, input, c.slots, order[0], all, nullptr), c.slots, order[1], all, nullptr);
            EXPECT_LT(relative_max_error(back, input), 2.0 * dct_tolerance(c.size));
        }
    }
}

// A range's slots come out with the bits they have when the whole array is
// transformed, whatever block they fall in (so the threads' split of the
// slots changes nothing), and every other slot keeps its bits. A part that
// is zero everywhere stays exactly zero.
TEST(LatticeDct, ARangeTransformsItsSlotsAloneAndTheSameWay)
{
    const Model model = model_of_size(16);
    const int slots = 37;
    const int points = folded_points(model);
    const std::vector<Complex> input = sample_values(points * slots, 7u, true);
    const std::vector<Complex> whole = dct_of(model, input, slots, to_real_space, IndexRange{0, slots}, nullptr);
    const IndexRange ranges[] = {{3, 4}, {5, 27}, {0, 37}, {20, 37}};
    for (const IndexRange& range : ranges) {
        SCOPED_TRACE(testing::Message() << "slots " << range.begin << " .. " << range.end);
        const std::vector<Complex> got = dct_of(model, input, slots, to_real_space, range, nullptr);
        int wrong = 0;
        for (int p = 0; p < points; ++p) {
            for (int n = 0; n < slots; ++n) {
                const std::size_t i = static_cast<std::size_t>(p) * slots + n;
                const bool inside = n >= range.begin && n < range.end;
                const Complex& expected = inside ? whole[i] : input[i];
                wrong += same_bits(got[i], expected) && got[i].imag() == 0.0 ? 0 : 1;
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

// The largest lattices against closed forms: 1 at [1][0] (lattice points
// (+-1, 0)) to momentum space is 2 cos(2 pi x / L) at every y, a constant z
// to real space is z at [0][0] alone.
TEST(LatticeDct, ImpulsesAndConstantsAtTheLargestLatticesGiveTheirClosedForms)
{
    for (const int size : {1024, 4096}) {
        SCOPED_TRACE(testing::Message() << "L " << size);
        const Model model = model_of_size(size);
        const int points = folded_points(model);
        const Complex z(0.5, -2.0);
        std::vector<Complex> impulse(static_cast<std::size_t>(points));
        impulse[folded_offset(model, 1, 0, 1)] = 1.0;
        const std::vector<Complex> constant(static_cast<std::size_t>(points), z);
        std::vector<Complex> expected_impulse(static_cast<std::size_t>(points));
        std::vector<Complex> expected_constant(static_cast<std::size_t>(points));
        for (int x = 0; x < model.folded; ++x) {
            const double cosine = static_cast<double>(2.0L * root_of_unity(x, size).real());
            for (int y = 0; y < model.folded; ++y) {
                expected_impulse[folded_offset(model, x, y, 1)] = cosine;
            }
        }
        expected_constant[0] = z;
        const IndexRange all{0, 1};
        EXPECT_LT(relative_max_error(dct_of(model, impulse, 1, to_momentum_space, all, nullptr), expected_impulse),
                  dct_tolerance(size));
        EXPECT_LT(relative_max_error(dct_of(model, constant, 1, to_real_space, all, nullptr), expected_constant),
                  dct_tolerance(size));
    }
}

TEST(LatticeDct, AnUnknownFlagOrWorkAreasOfAnotherSizeLeaveTheValuesAlone)
{
    const Model model = model_of_size(8);
    const std::vector<Complex> input = sample_values(folded_points(model) * 2, 3u);
    LatticeDctScratch eight(8);
    LatticeDctScratch sixteen(16);
    struct BadCall {
        int flag;
        LatticeDctScratch* scratch;
    };
    const BadCall calls[] = {{0, nullptr}, {2, nullptr}, {-2, &eight}, {to_real_space, &sixteen}};
    for (const BadCall& call : calls) {
        SCOPED_TRACE(testing::Message() << "flag " << call.flag << ", work areas for L "
                                        << (call.scratch != nullptr ? call.scratch->size() : 0));
        std::vector<Complex> values = input;
        EXPECT_FALSE(lattice_dct(model, values.data(), 2, call.flag, IndexRange{0, 2}, call.scratch));
        EXPECT_TRUE(same_bits(values, input));
    }
}
