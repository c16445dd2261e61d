// The DLR route against the exact lattice sum: the direct route with equal
// energies at their limit, at every point of the folded grid and every
// computed frequency, over a table of temperatures, lattices and
// tolerances; its thread invariance and its progress.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <vector>

#include "lattice/filling.h"
#include "routes/dlr_route.h"
#include "tests/routes/route_runs.h"
#include "tests/support/bits.h"

namespace {

// What a run's representation was: its cut-off and rank.
struct DlrShape {
    double cutoff = 0.0;
    int rank = 0;
};

struct DlrRun {
    std::vector<Complex> chi_qw;
    DlrShape shape;
};

DlrRun run_dlr_route(const Model& model, double accuracy, int frequencies, const RouteOptions& options)
{
    DlrRun run;
    run.chi_qw.resize(static_cast<std::size_t>(folded_points(model)) * static_cast<std::size_t>(frequencies));
    const DlrRepresentation representation = dlr_representation(model, accuracy);
    run.shape = DlrShape{representation.cutoff, representation.rank()};
    dlr_route_bubble(model, representation, frequencies, run.chi_qw.data(), options);
    return run;
}

RouteOptions exact_options()
{
    RouteOptions options;
    options.threads = 4;
    options.hold_scratch = true;
    options.equal_energies = EqualEnergies::limit;
    return options;
}

// max |dlr - exact| over every grid point and m < frequencies, in units of
// accuracy times max |exact|: the tolerance of the representation is
// relative to the largest value.
double error_in_tolerances(const Model& model, double accuracy, int frequencies, DlrShape& shape)
{
    const DlrRun dlr = run_dlr_route(model, accuracy, frequencies, exact_options());
    shape = dlr.shape;
    const std::vector<Complex> exact = run_direct_route(model, all_grid_points(model), frequencies, exact_options());
    double error = 0.0;
    double largest = 0.0;
    for (std::size_t i = 0; i < exact.size(); ++i) {
        error = std::fmax(error, std::abs(dlr.chi_qw[i] - exact[i]));
        largest = std::fmax(largest, std::abs(exact[i]));
    }
    return error / (accuracy * largest);
}

struct Table {
    double temperature;
    int size;
    int frequencies;
};

const double accuracies[] = {1e-6, 1e-10, 1e-14};

}  // namespace

// The programs' band, half filled, T from 1 down to 0.001 (cut-offs beta W
// from 16 to 16000): at each tolerance the route lies within a small multiple
// of eps max|chi0| of the exact sum.  Measured: at most 0.72 eps (T = 0.1,
// L = 8, eps = 1e-14; over the table 0.006 to 0.72 eps, and 0.03 to 0.10 eps
// for the 1024 frequencies at T = 0.001), against the 10 eps documented;
// the bound is 2 eps.  The cut-off is beta (8 - (-8)) exactly, and the rank
// within the bound that the memory estimate assumes.  A wrong sign or branch
// of G at the nodes, a product other than G(tau) G(beta - tau), a coefficient
// not solved, a wrong transform to nu_m or a lattice transform in the wrong
// direction is off by far more than eps everywhere.
TEST(DlrRoute, AgreesWithTheExactSumWithinTwiceItsTolerance)
{
    const Table table[] = {
        {1.0, 8, 17},   {1.0, 16, 17},   {0.1, 8, 17},     {0.1, 16, 17}, {0.01, 8, 17},
        {0.01, 16, 17}, {0.01, 32, 17},  {0.001, 8, 17},   {0.001, 16, 17}, {0.001, 8, 1024},
    };
    constexpr double bound = 2.0;
    double worst = 0.0;
    for (const Table& row : table) {
        const Model model = make_model(row.temperature, 1, row.size);
        for (double accuracy : accuracies) {
            DlrShape shape;
            const double ratio = error_in_tolerances(model, accuracy, row.frequencies, shape);
            worst = std::fmax(worst, ratio);
            EXPECT_LE(ratio, bound) << "T " << row.temperature << ", L " << row.size << ", M " << row.frequencies
                                    << ", eps " << accuracy << ": rank " << shape.rank;
            EXPECT_EQ(shape.cutoff, 16.0 * model.beta);
        }
    }
    testing::Test::RecordProperty("worst_error_in_tolerances", std::to_string(worst));
}

// A band with next-nearest neighbours at a filling of 0.85, its chemical
// potential found at each temperature and lattice: the nodes see both
// branches of G (e of either sign) and a band that is not symmetric.
// Measured: at most 3.99 eps max|chi0| (T = 0.001, L = 16, eps = 1e-14),
// 3.66 eps at T = 0.01; the bound is the 10 eps that the library documents.
TEST(DlrRoute, AGeneralBandAtAFillingAgreesWithTheExactSum)
{
    const Table table[] = {{1.0, 8, 17}, {1.0, 16, 17}, {0.1, 8, 17},    {0.1, 16, 17},
                           {0.01, 8, 17}, {0.01, 16, 17}, {0.001, 8, 17}, {0.001, 16, 17}};
    constexpr double bound = 10.0;
    double worst = 0.0;
    for (const Table& row : table) {
        const Band band{2.0, -0.6, 0.0, 0.0};
        const double mu = chemical_potential_of(make_model(row.temperature, 1, row.size, band), 0.85);
        const Model model = make_model(row.temperature, 1, row.size, Band{2.0, -0.6, 0.0, mu});
        for (double accuracy : accuracies) {
            DlrShape shape;
            const double ratio = error_in_tolerances(model, accuracy, row.frequencies, shape);
            worst = std::fmax(worst, ratio);
            EXPECT_LE(ratio, bound) << "T " << row.temperature << ", L " << row.size << ", mu " << mu << ", eps "
                                    << accuracy << ": rank " << shape.rank;
        }
    }
    testing::Test::RecordProperty("worst_error_in_tolerances", std::to_string(worst));
}

// Every share writes only its own points, slots and frequencies, and no sum
// is split: 1, 3 and 8 threads, with work areas held or taken per transform,
// give the same bits.  L = 8 has 25 points, fewer than the 2 r slots of the
// transforms to real space, so the two stages split differently.
TEST(DlrRoute, ValuesAreBitIdenticalOnAnyThreads)
{
    struct Variant {
        int threads;
        bool hold_scratch;
    };
    const Variant variants[] = {{1, true}, {3, false}, {3, true}, {8, false}, {8, true}};
    for (int size : {8, 32}) {
        const Model model = make_model(0.01, 1, size, Band{2.0, -0.6, 0.0, 0.3});
        RouteOptions options;
        const DlrRun reference = run_dlr_route(model, 1e-10, 17, options);
        for (const Variant& v : variants) {
            options.threads = v.threads;
            options.hold_scratch = v.hold_scratch;
            const DlrRun run = run_dlr_route(model, 1e-10, 17, options);
            EXPECT_TRUE(same_bits(run.chi_qw, reference.chi_qw))
                << "L " << size << ", threads " << v.threads << ", hold_scratch " << v.hold_scratch;
            EXPECT_EQ(run.shape.rank, reference.shape.rank);
        }
    }
}

// The progress counter ends at dlr_route_work for the rank the route used,
// whatever the split.
TEST(DlrRoute, ProgressAddsUpToTheWholeWork)
{
    const Model model = make_model(0.1, 1, 8);
    for (int threads : {1, 3, 8}) {
        std::atomic<long> done{0};
        RouteOptions options;
        options.threads = threads;
        options.progress = &done;
        const DlrRun run = run_dlr_route(model, 1e-8, 5, options);
        EXPECT_EQ(done.load(), dlr_route_work(model, run.shape.rank, 5)) << "threads " << threads;
    }
}
