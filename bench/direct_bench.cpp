// The direct route, direct_bubble over the 81 grid points and NB bosonic
// frequencies, 256 terms each, timed against two references in the same run:
//
// - division_baseline: the same number of divisions Complex(df, 0) / den,
//   81 x NB x 256, on operands the route divides (df and
//   den = (i eta + i nu_m) - de of the terms at q = (pi, pi), tabulated before
//   timing), accumulated as the route accumulates them.  The terms the route
//   omits at m = 0 are divided here all the same, so the baseline does a few
//   more divisions than the route;
// - per_term_route: the straightforward evaluation, both band energies and
//   Fermi factors formed for every term.
//
// At the end the program prints each time divided by the baseline's.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/per_term_bubble.h"
#include "programs/routes.h"

using namespace bubble::detail;
using namespace bubble::program;

namespace {

constexpr int num_momenta = lattice_extent * lattice_extent;
constexpr int num_points = folded_extent * folded_extent;
constexpr long long num_divisions = static_cast<long long>(num_points) * NB * num_momenta;

struct BubbleGrid {
    FoldedGrid<NB> bubble_qw;
};

// The operands of the sum at q = (pi, pi), the grid point the report prints:
// the numerators df_k and the denominators (i eta + i nu_m) - de_k, indexed
// [m][k] with k = 16 kx + ky.  One point's table (NB x 256 values) stays in
// the cache, so the baseline times the divisions and not a stream from memory.
struct DivisionOperands {
    double df_k[num_momenta];
    Complex den_wk[NB][num_momenta];
};

const DivisionOperands& division_operands()
{
    static const std::unique_ptr<DivisionOperands> operands = [] {
        std::unique_ptr<DivisionOperands> built(new DivisionOperands());
        const double q = 8 * dk;
        double de_k[num_momenta];
        for (int k = 0; k < num_momenta; ++k) {
            const double kx = (k / lattice_extent) * dk;
            const double ky = (k % lattice_extent) * dk;
            const double e_kq = dispersion(program_model, kx + q, ky + q);
            const double e_k = dispersion(program_model, kx, ky);
            de_k[k] = e_kq - e_k;
            built->df_k[k] = fermi(program_model, e_kq) - fermi(program_model, e_k);
        }
        for (int m = 0; m < NB; ++m) {
            const Complex i_eta_z = i_eta + boson_freq(program_model, m);
            for (int k = 0; k < num_momenta; ++k) {
                built->den_wk[m][k] = i_eta_z - de_k[k];
            }
        }
        return built;
    }();
    return *operands;
}

void direct_route(benchmark::State& state)
{
    const std::unique_ptr<BubbleGrid> grid(new BubbleGrid());
    for (auto _ : state) {
        direct_bubble(grid->bubble_qw);
        benchmark::DoNotOptimize(grid->bubble_qw);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * num_divisions);
}

// As many divisions as the route makes, one table of operands for every
// grid point, each sum stored where the route stores it.
void division_baseline(benchmark::State& state)
{
    const DivisionOperands& operands = division_operands();
    const std::unique_ptr<BubbleGrid> grid(new BubbleGrid());
    for (auto _ : state) {
        for (int x = 0; x < folded_extent; ++x) {
            for (int y = 0; y < folded_extent; ++y) {
                for (int m = 0; m < NB; ++m) {
                    Complex sum(0.0, 0.0);
                    for (int k = 0; k < num_momenta; ++k) {
                        sum += Complex(operands.df_k[k], 0.0) / operands.den_wk[m][k];
                    }
                    grid->bubble_qw[x][y][m] = sum;
                }
            }
        }
        benchmark::DoNotOptimize(grid->bubble_qw);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * num_divisions);
}

void per_term_route(benchmark::State& state)
{
    const std::unique_ptr<BubbleGrid> grid(new BubbleGrid());
    for (auto _ : state) {
        for (int x = 0; x < folded_extent; ++x) {
            for (int y = 0; y < folded_extent; ++y) {
                for (int m = 0; m < NB; ++m) {
                    grid->bubble_qw[x][y][m] = per_term_bubble(x * dk, y * dk, boson_freq(program_model, m));
                }
            }
        }
        benchmark::DoNotOptimize(grid->bubble_qw);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * num_divisions);
}

}  // namespace

BENCHMARK(division_baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(direct_route)->Unit(benchmark::kMillisecond);
BENCHMARK(per_term_route)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // Medians of five repetitions, the machine being shared, unless the
    // command line says otherwise.
    TimesReporter reporter("median");
    if (run_benchmarks(argc, argv, {"--benchmark_repetitions=5", "--benchmark_report_aggregates_only=true"},
                       &reporter) != 0) {
        return 1;
    }

    const double* baseline = reporter.time("division_baseline");
    if (baseline == nullptr) {
        return 0;
    }
    std::printf("\nNB = %d: %lld divisions per pass\n", NB, num_divisions);
    for (const char* name : {"direct_route", "per_term_route"}) {
        if (const double* timed = reporter.time(name)) {
            std::printf("%s / division_baseline = %.3f\n", name, *timed / *baseline);
        }
    }
    return 0;
}
