// The momentum <-> real-space transforms of lattice arrays on the folded grid,
// on NF and on NB slots per point, at the sizes of every tested model.
#include "transforms/lattice_fft.h"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/transforms/transform_test_support.h"

namespace {

using namespace bubble::detail;
using namespace transform_test;

// A lattice array of the folded grid with `slots` values per point.
struct Lattice {
    int slots = 0;
    std::vector<Complex> values;

    Complex& at(const Model& model, int x, int y, int n) { return values[folded_offset(model, x, y, slots) + n]; }
    const Complex& at(const Model& model, int x, int y, int n) const
    {
        return values[folded_offset(model, x, y, slots) + n];
    }
};

Lattice zero_lattice(const Model& model, int slots)
{
    return Lattice{slots, std::vector<Complex>(static_cast<std::size_t>(folded_points(model)) * slots)};
}

Lattice sample_lattice(const Model& model, int slots, unsigned seed)
{
    return Lattice{slots, sample_values(folded_points(model) * slots, seed)};
}

// The whole array, every slot.
bool transform(const Model& model, Lattice& lattice, int flag)
{
    return lattice_fft(model, lattice.values.data(), lattice.slots, flag, IndexRange{0, lattice.slots}, nullptr);
}

// Slot n of the result, point (x, y), with fold(a) = a for a <= L/2 and L - a above:
//   to_real_space:     (1/L^2) sum_{a, b} v[fold(a)][fold(b)][n] exp(+2 pi i (a x + b y) / L)
//   to_momentum_space:          sum_{a, b} v[fold(a)][fold(b)][n] exp(-2 pi i (a x + b y) / L)
std::vector<LongComplex> folded_lattice_sum(const Model& model, const Lattice& v, int n, int flag)
{
    const int size = model.size;
    const int sign = flag == to_real_space ? +1 : -1;
    const long double scale = flag == to_real_space ? 1.0L / (static_cast<long double>(size) * size) : 1.0L;
    const auto fold = [size](int a) { return a <= size / 2 ? a : size - a; };
    std::vector<LongComplex> roots(static_cast<std::size_t>(size));
    for (int p = 0; p < size; ++p) {
        roots[p] = root_of_unity(sign * p, size);
    }
    std::vector<LongComplex> sum(static_cast<std::size_t>(folded_points(model)));
    for (int x = 0; x < model.folded; ++x) {
        for (int y = 0; y < model.folded; ++y) {
            LongComplex total;
            for (int a = 0; a < size; ++a) {
                for (int b = 0; b < size; ++b) {
                    const Complex& f = v.at(model, fold(a), fold(b), n);
                    total += LongComplex(f.real(), f.imag()) * roots[(a * x + b * y) % size];
                }
            }
            sum[model.folded * x + y] = scale * total;
        }
    }
    return sum;
}

std::vector<Complex> slot_of(const Model& model, const Lattice& v, int n)
{
    std::vector<Complex> slot(static_cast<std::size_t>(folded_points(model)));
    for (int x = 0; x < model.folded; ++x) {
        for (int y = 0; y < model.folded; ++y) {
            slot[model.folded * x + y] = v.at(model, x, y, n);
        }
    }
    return slot;
}

class LatticeFft : public testing::TestWithParam<TransformModel> {
protected:
    const Model model = GetParam().model();
    const int points = folded_points(model);
    // An L x L FFT on values of size 1, and the sums built from them.
    const double lattice_tolerance = fft_tolerance(model.size * model.size);

    // Runs a check on NF and on NB slots, the two slot counts of the route.
    template <typename Check>
    void for_both_slot_counts(Check check)
    {
        for (const int slots : {model.nf, model.nb}) {
            SCOPED_TRACE(testing::Message() << slots << " slots");
            check(slots);
        }
    }
};

}  // namespace

BUBBLE_INSTANTIATE_FOR_EVERY_TRANSFORM_MODEL(LatticeFft);

TEST_P(LatticeFft, MatchesTheFoldedLatticeSumInBothDirections)
{
    for_both_slot_counts([&](int slots) {
        for (const int flag : {to_real_space, to_momentum_space}) {
            SCOPED_TRACE(testing::Message() << "flag " << flag);
            const Lattice input = sample_lattice(model, slots, 3u);
            Lattice lattice = input;
            EXPECT_TRUE(transform(model, lattice, flag));
            for (int n = 0; n < slots; ++n) {
                const std::vector<LongComplex> expected = folded_lattice_sum(model, input, n, flag);
                EXPECT_LT(relative_l2_error(slot_of(model, lattice, n).data(), expected.data(), points),
                          lattice_tolerance)
                    << "slot " << n;
            }
        }
    });
}

TEST_P(LatticeFft, ImpulsesAndConstantsGiveTheirClosedForms)
{
    const int size = model.size;
    const int half = size / 2;
    const double num_sites = model.num_sites;
    const Complex z(0.5, -2.0);
    struct ClosedFormCase {
        std::string name;
        int flag;
        int x0;  // the one stored point [x0][0] that is set, or -1 for all of them
        Complex value;
        std::function<Complex(int x, int y)> expected;
    };
    const ClosedFormCase cases[] = {
        {"1 at [0][0] to momentum space", to_momentum_space, 0, 1.0, [](int, int) { return Complex(1.0); }},
        // [1][0] stands for lattice points 1 and L - 1 on the first axis.
        {"1 at [1][0] to momentum space", to_momentum_space, 1, 1.0,
         [size](int x, int) { return Complex(2.0 * std::cos(2.0 * pi * x / size)); }},
        // [L/2][0] is its own mirror and enters once.
        {"1 at [L/2][0] to momentum space", to_momentum_space, half, 1.0,
         [](int x, int) { return Complex(x % 2 == 0 ? 1.0 : -1.0); }},
        {"1 at [0][0] to real space", to_real_space, 0, 1.0, [num_sites](int, int) { return Complex(1.0 / num_sites); }},
        {"z everywhere to real space", to_real_space, -1, z,
         [z](int x, int y) { return x == 0 && y == 0 ? z : Complex(0.0); }},
    };
    for_both_slot_counts([&](int slots) {
        // Every case on the first and the last slot, the others left at zero.
        for (const ClosedFormCase& c : cases) {
            for (const int n : {0, slots - 1}) {
                SCOPED_TRACE(testing::Message() << c.name << ", slot " << n);
                Lattice lattice = zero_lattice(model, slots);
                for (int x = 0; x < model.folded; ++x) {
                    for (int y = 0; y < model.folded; ++y) {
                        if (c.x0 < 0 || (x == c.x0 && y == 0)) {
                            lattice.at(model, x, y, n) = c.value;
                        }
                    }
                }
                transform(model, lattice, c.flag);
                for (int x = 0; x < model.folded; ++x) {
                    for (int y = 0; y < model.folded; ++y) {
                        const Complex expected = c.expected(x, y);
                        EXPECT_NEAR(lattice.at(model, x, y, n).real(), expected.real(), lattice_tolerance)
                            << "[" << x << "][" << y << "]";
                        EXPECT_NEAR(lattice.at(model, x, y, n).imag(), expected.imag(), lattice_tolerance)
                            << "[" << x << "][" << y << "]";
                    }
                }
            }
        }
    });
}

TEST_P(LatticeFft, RoundTripsReturnEverySlot)
{
    for_both_slot_counts([&](int slots) {
        const Lattice input = sample_lattice(model, slots, 9u);
        const int orders[][2] = {{to_real_space, to_momentum_space}, {to_momentum_space, to_real_space}};
        for (const auto& order : orders) {
            SCOPED_TRACE(testing::Message() << "flag " << order[0] << " then " << order[1]);
            Lattice lattice = input;
            transform(model, lattice, order[0]);
            transform(model, lattice, order[1]);
            for (int n = 0; n < slots; ++n) {
                std::vector<LongComplex> expected(static_cast<std::size_t>(points));
                for (int p = 0; p < points; ++p) {
                    const Complex v = input.at(model, p / model.folded, p % model.folded, n);
                    expected[p] = LongComplex(v.real(), v.imag());
                }
                EXPECT_LT(relative_l2_error(slot_of(model, lattice, n).data(), expected.data(), points),
                          2.0 * lattice_tolerance)
                    << "slot " << n;
            }
        }
    });
}

TEST_P(LatticeFft, SlotsDoNotMix)
{
    for_both_slot_counts([&](int slots) {
        const int changed_slot = slots / 2;
        for (const int flag : {to_real_space, to_momentum_space}) {
            SCOPED_TRACE(testing::Message() << "flag " << flag);
            Lattice base = sample_lattice(model, slots, 21u);
            Lattice changed = base;
            const std::vector<Complex> other = sample_values(points, 22u);
            for (int p = 0; p < points; ++p) {
                changed.at(model, p / model.folded, p % model.folded, changed_slot) = other[p];
            }
            transform(model, base, flag);
            transform(model, changed, flag);
            int differing = 0;
            for (int x = 0; x < model.folded; ++x) {
                for (int y = 0; y < model.folded; ++y) {
                    for (int n = 0; n < slots; ++n) {
                        const bool same = same_bits(base.at(model, x, y, n), changed.at(model, x, y, n));
                        if (n == changed_slot) {
                            differing += same ? 0 : 1;
                        } else {
                            EXPECT_TRUE(same) << "[" << x << "][" << y << "][" << n << "]";
                        }
                    }
                }
            }
            EXPECT_EQ(differing, points);
        }
    });
}

// A range of slots transforms those slots, each as the whole array's
// transform does, and leaves the others as they were: the shares that the
// route's threads take.
TEST_P(LatticeFft, ARangeOfSlotsTransformsThoseSlotsAlone)
{
    for_both_slot_counts([&](int slots) {
        const Lattice input = sample_lattice(model, slots, 25u);
        const IndexRange ranges[] = {{0, 1}, {1, slots}, {slots / 3, slots - slots / 3}, {slots - 1, slots}, {2, 2}};
        for (const int flag : {to_real_space, to_momentum_space}) {
            Lattice whole = input;
            transform(model, whole, flag);
            for (const IndexRange& range : ranges) {
                SCOPED_TRACE(testing::Message() << "flag " << flag << ", slots " << range.begin << " .. "
                                                << range.end - 1);
                Lattice lattice = input;
                EXPECT_TRUE(lattice_fft(model, lattice.values.data(), slots, flag, range, nullptr));
                int wrong = 0;
                for (int x = 0; x < model.folded; ++x) {
                    for (int y = 0; y < model.folded; ++y) {
                        for (int n = 0; n < slots; ++n) {
                            const bool inside = n >= range.begin && n < range.end;
                            const Complex& expected = inside ? whole.at(model, x, y, n) : input.at(model, x, y, n);
                            wrong += same_bits(lattice.at(model, x, y, n), expected) ? 0 : 1;
                        }
                    }
                }
                EXPECT_EQ(wrong, 0);
            }
        }
    });
}

// Only to_real_space and to_momentum_space are valid; any other flag reaches
// the engine negated and skips the factor 1/L^2, the call returns false, and
// nothing is printed.
TEST_P(LatticeFft, OtherFlagsAreRefusedAndSkipTheFactor)
{
    for_both_slot_counts([&](int slots) {
        const Lattice input = sample_lattice(model, slots, 27u);
        Lattice to_real = input;
        Lattice to_momentum = input;
        bool valid = false;
        EXPECT_EQ(captured_stdout([&] { valid = transform(model, to_real, to_real_space); }), "");
        EXPECT_TRUE(valid);
        EXPECT_EQ(captured_stdout([&] { valid = transform(model, to_momentum, to_momentum_space); }), "");
        EXPECT_TRUE(valid);

        // 0 and negative flags run the positive exponent of to_real_space, flags
        // above 1 the negative one of to_momentum_space; neither divides by L^2.
        // Multiplying by L^2 undoes the factor 1/L^2 exactly, both being powers
        // of two.
        struct InvalidFlag {
            int flag;
            const Lattice& like;
            double factor;
        };
        const InvalidFlag cases[] = {
            {0, to_real, model.num_sites},
            {-3, to_real, model.num_sites},
            {2, to_momentum, 1.0},
        };
        for (const InvalidFlag& c : cases) {
            SCOPED_TRACE(testing::Message() << "flag " << c.flag);
            Lattice lattice = input;
            valid = true;
            EXPECT_EQ(captured_stdout([&] { valid = transform(model, lattice, c.flag); }), "");
            EXPECT_FALSE(valid);
            for (int x = 0; x < model.folded; ++x) {
                for (int y = 0; y < model.folded; ++y) {
                    for (int n = 0; n < slots; ++n) {
                        const Complex expected = c.like.at(model, x, y, n) * c.factor;
                        EXPECT_TRUE(same_bits(lattice.at(model, x, y, n), expected))
                            << "[" << x << "][" << y << "][" << n << "]: " << lattice.at(model, x, y, n)
                            << " instead of " << expected;
                    }
                }
            }
        }
    });
}
