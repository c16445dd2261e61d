// Speed of the FFT engine, and of the system's FFTW on the same transforms
// when it was found at configure time (BUBBLE_BENCH_FFTW). Every transform
// runs in place and repeatedly on the same buffer; since no direction
// normalises, the input is copied back every restore_every calls before the
// values can overflow, for the engine and for FFTW alike. At the end the
// program prints each engine time as a ratio to FFTW's time for the same
// transform in the same run.
#include "fft/fft.h"

#include <benchmark/benchmark.h>

#include "bench/bench_support.h"

#ifdef BUBBLE_BENCH_FFTW
#include <fftw3.h>
#endif

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace bubble::detail;

namespace {

// Work areas with room for every benchmarked size.
struct WorkAreas {
    std::vector<int> fft_index = std::vector<int>(64, 0);
    std::vector<double> fft_twiddle = std::vector<double>(1024, 0.0);
};

// Engine, one dimension. state.range(0) = N complex values, range(1) = flag,
// range(2) = 1 to keep the table between calls, 0 to start each call from
// fresh work areas (fft_index[0] = 0) as the transform adapters do.
void engine_1d(benchmark::State& state)
{
    const int n = 2 * static_cast<int>(state.range(0));
    const int flag = static_cast<int>(state.range(1));
    const bool held = state.range(2) != 0;
    const std::vector<double> input = random_doubles(n);
    std::vector<double> a = input;
    WorkAreas work;
    int calls = 0;
    for (auto _ : state) {
        if (!held) {
            work.fft_index[0] = 0;
        }
        fft1d(n, flag, a.data(), work.fft_index.data(), work.fft_twiddle.data());
        benchmark::DoNotOptimize(a.data());
        if (++calls == restore_every) {
            a = input;
            calls = 0;
        }
    }
}

// Engine, 16 x 16 complex values: 16 rows of 32 doubles.
void engine_2d(benchmark::State& state)
{
    const int n1 = 16, n2 = 32;
    const int flag = static_cast<int>(state.range(0));
    const bool held = state.range(1) != 0;
    const std::vector<double> input = random_doubles(n1 * n2);
    std::vector<double> data = input;
    std::vector<double*> rows(n1);
    for (int r = 0; r < n1; ++r) {
        rows[r] = data.data() + r * n2;
    }
    WorkAreas work;
    int calls = 0;
    for (auto _ : state) {
        if (!held) {
            work.fft_index[0] = 0;
        }
        fft2d(n1, n2, flag, rows.data(), work.fft_index.data(), work.fft_twiddle.data());
        benchmark::DoNotOptimize(data.data());
        if (++calls == restore_every) {
            data = input;
            calls = 0;
        }
    }
}

BENCHMARK(engine_1d)
    ->ArgNames({"N", "flag", "held"})
    ->ArgsProduct({{64, 256, 1024}, {positive_exponent, negative_exponent}, {1, 0}})
    ->ComputeStatistics("min", fastest);
BENCHMARK(engine_2d)
    ->ArgNames({"flag", "held"})
    ->ArgsProduct({{positive_exponent, negative_exponent}, {1, 0}})
    ->ComputeStatistics("min", fastest);

#ifdef BUBBLE_BENCH_FFTW

void fftw_2d(benchmark::State& state)
{
    const int dims[2] = {16, 16};
    run_fftw(state, 2, dims, static_cast<int>(state.range(0)));
}

BENCHMARK(fftw_1d)
    ->ArgNames({"N", "flag"})
    ->ArgsProduct({{64, 256, 1024}, {positive_exponent, negative_exponent}})
    ->ComputeStatistics("min", fastest);
BENCHMARK(fftw_2d)
    ->ArgNames({"flag"})
    ->Args({positive_exponent})
    ->Args({negative_exponent})
    ->ComputeStatistics("min", fastest);

// Console output as usual, then every engine time over FFTW's time for the
// same transform, which is what the figures in the README are.
// One time per transform: the fastest repetition when repetitions were asked
// for, else the shortest run.
class RatioReporter : public TimesReporter {
public:
    RatioReporter() : TimesReporter("min") {}

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\nengine time / FFTW time, same transform, same run:\n");
        for (int flag : {positive_exponent, negative_exponent}) {
            for (int count : {64, 256, 1024}) {
                std::string f = std::to_string(flag);
                std::string base = "/N:" + std::to_string(count) + "/flag:" + f;
                print_ratio("1d N = " + std::to_string(count) + ", flag " + f,
                            "engine_1d" + base, "fftw_1d" + base);
            }
            std::string f = std::to_string(flag);
            print_ratio("2d 16 x 16, flag " + f, "engine_2d/flag:" + f, "fftw_2d/flag:" + f);
        }
    }

private:
    void print_ratio(const std::string& label, const std::string& engine, const std::string& fftw)
    {
        const double* held = time(engine + "/held:1");
        const double* fresh = time(engine + "/held:0");
        const double* base = time(fftw);
        if (held == nullptr || fresh == nullptr || base == nullptr) {
            return;
        }
        std::printf("  %-22s table held %5.2f   fresh table %5.2f\n", label.c_str(), *held / *base, *fresh / *base);
    }
};

#endif

}  // namespace

int main(int argc, char** argv)
{
#ifdef BUBBLE_BENCH_FFTW
    RatioReporter reporter;
    return run_benchmarks(argc, argv, {}, &reporter);
#else
    std::printf("FFTW not found at configure time: engine timings only, no comparison.\n");
    return run_benchmarks(argc, argv, {}, nullptr);
#endif
}
