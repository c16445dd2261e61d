// Held work areas against work areas of the call's own: every transform gives
// the same bits either way, whatever the order of the transforms that share
// one set of areas, and a set that cannot be had throws with nothing held.
#include "transforms/scratch.h"

#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/memory.h"
#include "tests/support/process.h"
#include "tests/transforms/transform_test_support.h"
#include "transforms/fft_adapters.h"
#include "transforms/lattice_fft.h"
#include "transforms/matsubara.h"

namespace {

using namespace bubble::detail;
using namespace transform_test;

class HeldWorkAreas : public testing::TestWithParam<TransformModel> {
protected:
    void SetUp() override { scratch_ = acquire_transform_scratch(model); }
    void TearDown() override { release_transform_scratch(scratch_); }

    // Runs one transform twice on copies of input, once with the held areas
    // and once with areas of its own, and compares the results bit for bit.
    template <typename Transform>
    void expect_same_bits_both_ways(const std::string& what, const std::vector<Complex>& input,
                                    Transform transform)
    {
        SCOPED_TRACE(what);
        std::vector<Complex> held = input;
        std::vector<Complex> own = input;
        transform(held.data(), &scratch_);
        transform(own.data(), nullptr);
        EXPECT_TRUE(same_bits(held, own));
    }

    const Model model = GetParam().model();
    TransformScratch scratch_;
};

}  // namespace

BUBBLE_INSTANTIATE_FOR_EVERY_TRANSFORM_MODEL(HeldWorkAreas);

// The table is first built for a short transform, then rebuilt for the
// longest, then serves shorter ones again; the lattice transform shares it.
TEST_P(HeldWorkAreas, FftAdaptersGiveTheBitsOfOwnWorkAreas)
{
    const int nf = model.nf;
    const int size = model.size;
    struct Call {
        int count;
        int flag;
        int normalize;
    };
    const Call calls[] = {
        {nf, positive_exponent, unscaled},
        {4 * nf, negative_exponent, scale_by_inverse_length},
        {nf, negative_exponent, unscaled},
        {2, positive_exponent, scale_by_inverse_length},
        {4 * nf, positive_exponent, unscaled},
        {2 * nf, 3, unscaled},
    };
    for (const Call& c : calls) {
        const std::vector<Complex> input = sample_values(c.count, 51u + static_cast<unsigned>(c.count));
        expect_same_bits_both_ways("fft_complex of " + std::to_string(c.count) + ", flag " + std::to_string(c.flag),
                                   input, [&](Complex* v, TransformScratch* s) {
                                       const bool valid = fft_complex(v, c.count, c.flag, c.normalize, s);
                                       EXPECT_EQ(valid, c.flag == 1 || c.flag == -1);
                                   });
    }
    for (const int flag : {positive_exponent, negative_exponent, 0}) {
        expect_same_bits_both_ways("fft_lattice, flag " + std::to_string(flag), sample_values(size * size, 53u),
                                   [&](Complex* v, TransformScratch* s) {
                                       EXPECT_EQ(fft_lattice(v, size, flag, s), flag != 0);
                                   });
    }
    expect_same_bits_both_ways("fft_complex of 4 NF after the lattice", sample_values(4 * nf, 55u),
                               [&](Complex* v, TransformScratch* s) {
                                   fft_complex(v, 4 * nf, negative_exponent, unscaled, s);
                               });
}

TEST_P(HeldWorkAreas, MatsubaraKernelsGiveTheBitsOfOwnWorkAreas)
{
    using Kernel = void (*)(const Model&, const Complex*, Complex*, TransformScratch*);
    struct KernelCase {
        const char* name;
        Kernel kernel;
        int input;
        int output;
    };
    const KernelCase cases[] = {
        {"fermion_freq_to_time", fermion_freq_to_time, model.nf, model.nt},
        {"fermion_time_to_freq", fermion_time_to_freq, model.nt, model.nf},
        {"boson_time_to_freq", boson_time_to_freq, model.nt, model.nb},
        {"boson_freq_to_time", boson_freq_to_time, model.nb, model.nt},
    };
    for (const KernelCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Complex> input = sample_values(c.input, 57u);
        std::vector<Complex> held(static_cast<std::size_t>(c.output), Complex(7.0, 7.0));
        std::vector<Complex> own(static_cast<std::size_t>(c.output), Complex(-7.0, -7.0));
        c.kernel(model, input.data(), held.data(), &scratch_);
        c.kernel(model, input.data(), own.data(), nullptr);
        EXPECT_TRUE(same_bits(held, own));
    }
}

// NF and NB slots per point, every slot and a share of them: the held areas
// unfold up to lattice_block(L) slots together, the own ones one at a time.
TEST_P(HeldWorkAreas, LatticeTransformsGiveTheBitsOfOwnWorkAreas)
{
    for (const int slots : {model.nf, model.nb}) {
        const std::vector<Complex> input = sample_values(folded_points(model) * slots, 59u);
        for (const IndexRange range : {IndexRange{0, slots}, IndexRange{1, slots - 1 > 1 ? slots - 1 : slots}}) {
            for (const int flag : {to_real_space, to_momentum_space, 2}) {
                expect_same_bits_both_ways(std::to_string(slots) + " slots from " + std::to_string(range.begin) +
                                               " to " + std::to_string(range.end) + ", flag " + std::to_string(flag),
                                           input, [&](Complex* v, TransformScratch* s) {
                                               EXPECT_EQ(lattice_fft(model, v, slots, flag, range, s), flag != 2);
                                           });
            }
        }
    }
}

TEST_P(HeldWorkAreas, GridOperationsGiveTheBitsOfOwnWorkAreas)
{
    const int points = folded_points(model);
    const IndexRange range{1, points};
    for (const bool fermion : {true, false}) {
        const int k = fermion ? model.nf : model.nb;
        for (const int flag : {to_matsubara_frequency, to_imaginary_time}) {
            SCOPED_TRACE(testing::Message() << (fermion ? "fermion" : "boson") << ", flag " << flag);
            std::vector<Complex> time_held = sample_values(points * model.nt, 61u);
            std::vector<Complex> freq_held = sample_values(points * k, 63u);
            std::vector<Complex> time_own = time_held;
            std::vector<Complex> freq_own = freq_held;
            const auto operation = fermion ? matsubara_fft_fermion : matsubara_fft_boson;
            operation(model, time_held.data(), freq_held.data(), flag, range, &scratch_);
            operation(model, time_own.data(), freq_own.data(), flag, range, nullptr);
            EXPECT_TRUE(same_bits(time_held, time_own));
            EXPECT_TRUE(same_bits(freq_held, freq_own));
        }
    }
}

// A set of work areas that does not fit under a limit on the address space:
// the 2048 x 2048 lattice alone is 64 MiB, the limit leaves 16.  The request
// throws std::bad_alloc and gives back what it had acquired before.
TEST(TransformScratch, AcquireThatCannotBeMetThrowsAndHoldsNothing)
{
    if (under_address_sanitizer) {
        GTEST_SKIP() << "AddressSanitizer cannot run under a limit on the address space";
    }
    constexpr int limit_not_set = 10;
    constexpr int not_refused = 11;
    constexpr int memory_kept = 12;
    const ProcessResult result = run_in_child([] {
        const Model model = make_model(1.0, 16, 2048);
        if (!limit_address_space(16u << 20)) {
            std::_Exit(limit_not_set);
        }
        bool refused = false;
        const long long kept = bytes_kept_by_refused(
            [&model] {
                TransformScratch scratch = acquire_transform_scratch(model);
                release_transform_scratch(scratch);
            },
            refused);
        std::_Exit(!refused ? not_refused : kept != 0 ? memory_kept : 0);
    });
    ASSERT_TRUE(result.exited) << "signal " << result.signal << "\n" << result.err;
    EXPECT_NE(result.status, limit_not_set) << "the limit could not be set";
    EXPECT_NE(result.status, not_refused) << "64 MiB of work areas were granted under a limit of 16 MiB";
    EXPECT_NE(result.status, memory_kept) << "the refused request kept memory";
    EXPECT_EQ(result.status, 0) << result.err;
}

// transform_scratch_bytes states what acquire_transform_scratch takes: the
// allocator's bytes in use grow by that much, give or take its own headers
// and page rounding, and the small pieces it may hand out from memory that it
// already counts as in use (a few KiB in all).  Every piece above 64 KiB is
// seen: the lattice, the period, the point slots and the table.
TEST(TransformScratch, StatedBytesAreWhatAcquireTakes)
{
    if (under_address_sanitizer) {
        GTEST_SKIP() << "AddressSanitizer replaces the allocator whose counts this reads";
    }
    for (const Model& model : {make_model(0.01, 4096, 256), make_model(0.1, 1024, 512)}) {
        const long long stated = static_cast<long long>(transform_scratch_bytes(model));
        const std::size_t before = bytes_in_use();
        TransformScratch scratch = acquire_transform_scratch(model);
        const long long taken = static_cast<long long>(bytes_in_use()) - static_cast<long long>(before);
        release_transform_scratch(scratch);
        EXPECT_NEAR(static_cast<double>(taken), static_cast<double>(stated), 40.0 * 1024.0)
            << "NF " << model.nf << ", L " << model.size;
    }
}
