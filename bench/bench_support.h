// What the benchmarks share: reproducible data, the statistic they quote, and
// the same transform through FFTW when it is found.
#pragma once

#include <algorithm>
#include <cstddef>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#ifdef BUBBLE_BENCH_FFTW
#include <fftw3.h>
#endif

// 16 transforms of at most 2^16 points grow random data by at most 2^256, so
// the data are restored every 16 calls.
constexpr int restore_every = 16;

inline std::vector<double> random_doubles(std::size_t n)
{
    std::mt19937 gen(12345);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> x(n);
    for (double& v : x) {
        v = dist(gen);
    }
    return x;
}

// The fastest of the repetitions: on a shared machine the others measure the
// neighbours as well.
inline double fastest(const std::vector<double>& times)
{
    return *std::min_element(times.begin(), times.end());
}

// The console output as usual, and one time per benchmark, by its full run
// name, for the ratios that a program prints at the end: the given aggregate
// of its repetitions where there are several, its shortest run otherwise.
// Wall time unless time_of says otherwise.
class TimesReporter : public benchmark::ConsoleReporter {
public:
    explicit TimesReporter(std::string aggregate) : aggregate_(std::move(aggregate)) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.error_occurred) {
                continue;
            }
            const std::string name = run.run_name.str();
            const double t = time_of(run);
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == aggregate_) {
                times_[name] = t;
                from_aggregate_.insert(name);
            } else if (run.run_type == Run::RT_Iteration && from_aggregate_.count(name) == 0) {
                const auto found = times_.find(name);
                if (found == times_.end() || t < found->second) {
                    times_[name] = t;
                }
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The benchmark's time, or null when it did not run.
    const double* time(const std::string& name) const
    {
        const auto found = times_.find(name);
        return found == times_.end() ? nullptr : &found->second;
    }

protected:
    virtual double time_of(const Run& run) const { return run.GetAdjustedRealTime(); }

private:
    std::string aggregate_;
    std::map<std::string, double> times_;
    std::set<std::string> from_aggregate_;
};

// Runs the registered benchmarks, with the arguments in defaults taken as if
// they stood first on the command line (so that the command line can
// override them), through reporter or, when it is null, the library's own.
// Returns the program's exit status: 1 for an argument the library does not
// know.
inline int run_benchmarks(int argc, char** argv, std::vector<std::string> defaults,
                          benchmark::BenchmarkReporter* reporter)
{
    std::vector<char*> args = {argv[0]};
    for (std::string& d : defaults) {
        args.push_back(&d[0]);
    }
    args.insert(args.end(), argv + 1, argv + argc);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
        return 1;
    }
    if (reporter != nullptr) {
        benchmark::RunSpecifiedBenchmarks(reporter);
    } else {
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    return 0;
}

#ifdef BUBBLE_BENCH_FFTW

// FFTW's sign is the exponent's: FFTW_BACKWARD = +1 as the engine's flag +1.
inline int fftw_sign(int flag)
{
    return flag >= 0 ? FFTW_BACKWARD : FFTW_FORWARD;
}

// The transform of dims[0] x ... x dims[rank-1] points through FFTW: in place,
// the plan made once with FFTW_MEASURE outside the timed loop, then executed
// repeatedly.
inline void run_fftw(benchmark::State& state, int rank, const int* dims, int flag)
{
    int points = 1;
    for (int d = 0; d < rank; ++d) {
        points *= dims[d];
    }
    fftw_complex* a = fftw_alloc_complex(static_cast<std::size_t>(points));
    fftw_plan plan = fftw_plan_dft(rank, dims, a, a, fftw_sign(flag), FFTW_MEASURE);
    const std::vector<double> input = random_doubles(2 * static_cast<std::size_t>(points));
    auto restore = [&] {
        for (int j = 0; j < points; ++j) {
            a[j][0] = input[2 * static_cast<std::size_t>(j)];
            a[j][1] = input[2 * static_cast<std::size_t>(j) + 1];
        }
    };
    restore();
    int calls = 0;
    for (auto _ : state) {
        fftw_execute(plan);
        benchmark::DoNotOptimize(a);
        if (++calls == restore_every) {
            restore();
            calls = 0;
        }
    }
    fftw_destroy_plan(plan);
    fftw_free(a);
}

// FFTW on N = range(0) points, flag range(1).
inline void fftw_1d(benchmark::State& state)
{
    const int dims[1] = {static_cast<int>(state.range(0))};
    run_fftw(state, 1, dims, static_cast<int>(state.range(1)));
}

#endif
