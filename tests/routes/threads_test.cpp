// The routes give the same bits on any number of threads, with held or
// per-call work areas: every thread writes only its own indices and no sum is
// split between threads.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "tests/routes/route_runs.h"
#include "tests/support/bits.h"

namespace {

struct Size {
    double temperature;
    int nf;
    int size;
};

// L = 32, NF = 32: more points and slots than threads.  L = 8, NF = 4: four
// fermionic slots, five bosonic ones, and 25 points for 8 threads, so some
// threads of the lattice stages get no slot.
const Size sizes[] = {{0.2, 32, 32}, {0.7, 4, 8}};

struct Variant {
    int threads;
    bool hold_scratch;
};

const Variant variants[] = {{1, true}, {3, false}, {3, true}, {8, false}, {8, true}};

}  // namespace

TEST(Threads, FftRouteArraysAreBitIdentical)
{
    for (const Size& s : sizes) {
        const Model model = make_model(s.temperature, s.nf, s.size);
        for (TailCorrection tail : {TailCorrection::off, TailCorrection::on}) {
            RouteOptions options = plain_options();
            options.tail_correction = tail;
            const FftRun reference = run_fft_route(model, options);
            for (const Variant& v : variants) {
                options.threads = v.threads;
                options.hold_scratch = v.hold_scratch;
                const FftRun run = run_fft_route(model, options);
                const auto where = [&] {
                    return testing::Message() << "L = " << s.size << ", NF = " << s.nf << ", tail "
                                              << (tail == TailCorrection::on ? "on" : "off") << ", threads "
                                              << v.threads << ", hold_scratch " << v.hold_scratch;
                };
                EXPECT_TRUE(same_bits(run.green_kw, reference.green_kw)) << "green_kw, " << where();
                EXPECT_TRUE(same_bits(run.green_rt, reference.green_rt)) << "green_rt, " << where();
                EXPECT_TRUE(same_bits(run.bubble_rt, reference.bubble_rt)) << "bubble_rt, " << where();
                EXPECT_TRUE(same_bits(run.bubble_qw, reference.bubble_qw)) << "bubble_qw, " << where();
            }
        }
    }
}

TEST(Threads, DirectRouteValuesAreBitIdentical)
{
    for (const Size& s : sizes) {
        const Model model = make_model(s.temperature, s.nf, s.size);
        for (EqualEnergies equal : {EqualEnergies::omit, EqualEnergies::limit}) {
            RouteOptions options = plain_options();
            options.equal_energies = equal;
            const std::vector<Complex> reference = run_direct_route(model, options);
            for (const Variant& v : variants) {
                options.threads = v.threads;
                options.hold_scratch = v.hold_scratch;
                EXPECT_TRUE(same_bits(run_direct_route(model, options), reference))
                    << "L = " << s.size << ", NF = " << s.nf << ", equal energies "
                    << (equal == EqualEnergies::limit ? "limit" : "omit") << ", threads " << v.threads
                    << ", hold_scratch " << v.hold_scratch;
            }
        }
    }
}

// The progress counter ends at the route's whole work whatever the split:
// fft_route_work units for the FFT route, one per grid point for the direct one.
TEST(Threads, ProgressAddsUpToTheWholeWork)
{
    const Model model = make_model(0.7, 4, 8);
    for (TailCorrection tail : {TailCorrection::off, TailCorrection::on}) {
        for (int threads : {1, 3, 8}) {
            std::atomic<long> fft_done{0};
            std::atomic<long> direct_done{0};
            RouteOptions options = plain_options();
            options.tail_correction = tail;
            options.threads = threads;
            options.progress = &fft_done;
            run_fft_route(model, options);
            options.progress = &direct_done;
            run_direct_route(model, options);
            EXPECT_EQ(fft_done.load(), fft_route_work(model))
                << "tail " << (tail == TailCorrection::on ? "on" : "off") << ", threads " << threads;
            EXPECT_EQ(direct_done.load(), folded_points(model)) << "threads " << threads;
        }
    }
}
