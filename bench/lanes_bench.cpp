// The direct route's divisions, 81 grid points x 65 frequencies x 256 terms
// (beta = 10, eta = 1e-16, de and df tabulated before timing), summed
//
// - scalar_loop: by sum_real_over_complex_scalar, one runtime complex
//   division per term;
// - lanes: by sum_real_over_complex, four frequencies per vector;
// - division_baseline: no sums, only real divisions, three per term as the
//   lanes' ordinary path makes, four at a time in vectors of the lanes' width
//   (AVX2 where the processor has it), on independent operands.
//
// At the end the program prints each time divided by the baseline's, and the
// scalar loop's divided by the lanes', from the fastest of the repetitions.
#include <benchmark/benchmark.h>

#include "bench/bench_support.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "lanes/complex_division.h"

using namespace bubble::detail;

namespace {

constexpr int lattice_extent = 16;
constexpr int folded_extent = lattice_extent / 2 + 1;
constexpr int num_points = folded_extent * folded_extent;
constexpr int num_terms = lattice_extent * lattice_extent;
constexpr int num_frequencies = 65;
constexpr long long num_terms_per_pass =
    static_cast<long long>(num_points) * num_frequencies * num_terms;

// The route's operands: per grid point the 256 (de, df), and the frequencies
// z_m = (0, 2 pi m / beta) with i eta + z_m.
struct RouteOperands {
    std::vector<double> de;  // [point][k]
    std::vector<double> df;
    std::vector<Complex> z;
    std::vector<Complex> i_eta_z;
};

double band_energy(double cx, double cy)
{
    double e = (cx + cy) * 4.0;
    e = e + 5.0;
    e = e - 5.0;
    return e;
}

const RouteOperands& route_operands()
{
    static const RouteOperands operands = [] {
        const double pi = 3.141592653589793;
        const double beta = 10.0;
        const double eta = 1e-16;
        const double dk = 2.0 * pi / lattice_extent;
        auto occupation = [&](double e) { return 1.0 / (std::exp(beta * e) + 1.0); };
        RouteOperands built;
        built.de.resize(num_points * num_terms);
        built.df.resize(num_points * num_terms);
        for (int p = 0; p < num_points; ++p) {
            const int qx = p / folded_extent;
            const int qy = p % folded_extent;
            for (int x = 0; x < lattice_extent; ++x) {
                for (int y = 0; y < lattice_extent; ++y) {
                    const double e_k = band_energy(std::cos(x * dk), std::cos(y * dk));
                    const double e_kq =
                        band_energy(std::cos(x * dk + qx * dk), std::cos(y * dk + qy * dk));
                    const int k = p * num_terms + lattice_extent * x + y;
                    built.de[k] = e_kq - e_k;
                    built.df[k] = occupation(e_kq) - occupation(e_k);
                }
            }
        }
        for (int m = 0; m < num_frequencies; ++m) {
            built.z.push_back(Complex(0.0, 2.0 * m * pi / beta));
            built.i_eta_z.push_back(Complex(0.0, eta) + built.z.back());
        }
        return built;
    }();
    return operands;
}

typedef void SumRoutine(int, const double*, const double*, int, const Complex*, const Complex*,
                        Complex*);

void sum_route(SumRoutine* sum, std::vector<Complex>& sums)
{
    const RouteOperands& ops = route_operands();
    for (int p = 0; p < num_points; ++p) {
        sum(num_terms, &ops.de[p * num_terms], &ops.df[p * num_terms], num_frequencies,
            ops.z.data(), ops.i_eta_z.data(), &sums[p * num_frequencies]);
    }
}

void scalar_loop(benchmark::State& state)
{
    std::vector<Complex> sums(num_points * num_frequencies);
    for (auto _ : state) {
        sum_route(sum_real_over_complex_scalar, sums);
        benchmark::DoNotOptimize(sums.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * num_terms_per_pass);
}

void lanes(benchmark::State& state)
{
    std::vector<Complex> sums(num_points * num_frequencies);
    for (auto _ : state) {
        sum_route(sum_real_over_complex, sums);
        benchmark::DoNotOptimize(sums.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * num_terms_per_pass);
}

// Four doubles; with AVX2 one register, otherwise two SSE2 registers, as in
// the lanes.
typedef double Lanes __attribute__((vector_size(32)));
constexpr int lane_width = 4;
constexpr int table_size = 256;

#if defined(__x86_64__) && defined(__ELF__) && !defined(__AVX2__)
#define BUBBLE_BENCH_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define BUBBLE_BENCH_CLONES
#endif

// 3 x (terms per pass) real divisions, lane_width at a time: three quotients
// of table entries per step, each added into its own accumulator (two sets,
// so that the additions do not chain the steps).  The 16 KB table stays in
// the first-level cache.
BUBBLE_BENCH_CLONES
void divide_baseline(const double* num, const double* den, double* out)
{
    constexpr long long steps = 3 * num_terms_per_pass / (3 * lane_width);
    static_assert(3 * num_terms_per_pass % (6 * lane_width) == 0, "whole pairs of steps");
    const Lanes* n = reinterpret_cast<const Lanes*>(num);
    const Lanes* d = reinterpret_cast<const Lanes*>(den);
    Lanes acc[6];
    for (Lanes& a : acc) {
        a = n[0] - n[0];
    }
    for (long long s = 0; s < steps; s += 2) {
        const int t = static_cast<int>(s % table_size);
        const int u = t + 1;
        const int v = (t + 2) % table_size;
        acc[0] += n[t] / d[t];
        acc[1] += d[t] / n[u];
        acc[2] += n[u] / d[u];
        acc[3] += d[u] / n[v];
        acc[4] += n[t] / d[u];
        acc[5] += n[u] / d[t];
    }
    for (int l = 0; l < lane_width; ++l) {
        out[l] = acc[0][l] + acc[1][l] + acc[2][l] + acc[3][l] + acc[4][l] + acc[5][l];
    }
}

void division_baseline(benchmark::State& state)
{
    // Operands of the size the lanes divide: real parts of denominators and
    // the frequencies of the route, none zero or subnormal.
    const RouteOperands& ops = route_operands();
    alignas(32) static double num[table_size * lane_width];
    alignas(32) static double den[table_size * lane_width];
    for (int i = 0; i < table_size * lane_width; ++i) {
        const int k = i / lane_width;
        const int m = 1 + (i % lane_width) * 16;
        num[i] = ops.i_eta_z[m].real() - ops.de[8 * num_terms + k] + 0.5;
        den[i] = ops.i_eta_z[m].imag() + 0.25 * (k % 7);
    }
    double out[lane_width];
    for (auto _ : state) {
        divide_baseline(num, den, out);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * num_terms_per_pass);
}

}  // namespace

BENCHMARK(division_baseline)->Unit(benchmark::kMillisecond)->ComputeStatistics("fastest", fastest);
BENCHMARK(lanes)->Unit(benchmark::kMillisecond)->ComputeStatistics("fastest", fastest);
BENCHMARK(scalar_loop)->Unit(benchmark::kMillisecond)->ComputeStatistics("fastest", fastest);

int main(int argc, char** argv)
{
    // Timing sums that differ would time the wrong thing.
    std::vector<Complex> from_lanes(num_points * num_frequencies);
    std::vector<Complex> from_loop(num_points * num_frequencies);
    sum_route(sum_real_over_complex, from_lanes);
    sum_route(sum_real_over_complex_scalar, from_loop);
    if (std::memcmp(from_lanes.data(), from_loop.data(), from_loop.size() * sizeof(Complex)) != 0) {
        std::fprintf(stderr, "lane sums differ from the scalar loop's\n");
        return 1;
    }

    // Fifteen repetitions of each, interleaved at random, unless the command
    // line says otherwise.
    TimesReporter reporter("fastest");
    if (run_benchmarks(argc, argv,
                       {"--benchmark_repetitions=15", "--benchmark_enable_random_interleaving=true",
                        "--benchmark_report_aggregates_only=true"},
                       &reporter) != 0) {
        return 1;
    }

    std::printf("\n%lld terms per pass, %lld real divisions in the baseline\n",
                num_terms_per_pass, 3 * num_terms_per_pass);
    const double* baseline = reporter.time("division_baseline");
    const double* lane_time = reporter.time("lanes");
    const double* scalar_time = reporter.time("scalar_loop");
    if (baseline != nullptr) {
        if (lane_time != nullptr) {
            std::printf("lanes / division_baseline = %.3f\n", *lane_time / *baseline);
        }
        if (scalar_time != nullptr) {
            std::printf("scalar_loop / division_baseline = %.3f\n", *scalar_time / *baseline);
        }
    }
    if (lane_time != nullptr && scalar_time != nullptr) {
        std::printf("scalar_loop / lanes = %.3f\n", *scalar_time / *lane_time);
    }
    return 0;
}
