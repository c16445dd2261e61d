// Speed of the transforms at the sizes the FFT route runs them, against the
// system's FFTW in the same run when it was found at configure time
// (BUBBLE_BENCH_FFTW), and of the route itself on one thread and on all.
//
// - adapter_1d, adapter_2d: fft_complex and fft_lattice as the route calls
//   them, with a held TransformScratch (pack into the interleaved buffer, the
//   engine with its table kept, unpack).
// - engine_1d, engine_2d: fft1d and fft2d alone on an interleaved buffer,
//   table held.
// - fftw_1d, fftw_2d: the same transforms through FFTW, in place, plans made
//   with FFTW_MEASURE outside the timed loop.
// - lattice_slots / lattice_contiguous: lattice_fft over all nf slots of a
//   folded lattice array (unfold each slot, fft_lattice, fold back) against
//   as many fft_lattice calls on one contiguous lattice: the price of the
//   slot-fastest layout.
// - fft_route: fft_route_bubble with held scratch on 1 thread and on every
//   hardware thread, arrays allocated outside the timed loop.
//
// Nothing normalises, so inputs are copied back every restore_every calls
// before the values can overflow, on every side alike. The program ends with
// a table of ratios formed from the fastest repetition of each benchmark:
// CPU time for the single-threaded benchmarks, wall time for the route.
#include "fft/fft.h"
#include "lattice/model.h"
#include "routes/fft_route.h"
#include "transforms/fft_adapters.h"
#include "transforms/lattice_fft.h"
#include "transforms/scratch.h"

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
#include <thread>
#include <vector>

using namespace bubble::detail;

namespace {

constexpr double bench_temperature = 0.01;

const std::vector<long> sizes_1d = {256, 1024, 4096, 16384};
const std::vector<long> sizes_2d = {16, 64, 256};

std::vector<Complex> random_complex(std::size_t n)
{
    const std::vector<double> d = random_doubles(2 * n);
    std::vector<Complex> z(n);
    for (std::size_t j = 0; j < n; ++j) {
        z[j] = Complex(d[2 * j], d[2 * j + 1]);
    }
    return z;
}

int hardware_threads()
{
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? static_cast<int>(n) : 1;
}

// Held scratch of a model sized for the transform: nf = count/4 gives the
// 4 nf-point buffer, size the lattice rows.
class HeldScratch {
public:
    explicit HeldScratch(const Model& model) : scratch_(acquire_transform_scratch(model)) {}
    ~HeldScratch() { release_transform_scratch(scratch_); }
    HeldScratch(const HeldScratch&) = delete;
    HeldScratch& operator=(const HeldScratch&) = delete;
    TransformScratch* get() { return &scratch_; }

private:
    TransformScratch scratch_;
};

void adapter_1d(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const int flag = static_cast<int>(state.range(1));
    HeldScratch scratch(make_model(bench_temperature, count / 4, 16));
    const std::vector<Complex> input = random_complex(static_cast<std::size_t>(count));
    std::vector<Complex> values = input;
    int calls = 0;
    for (auto _ : state) {
        fft_complex(values.data(), count, flag, unscaled, scratch.get());
        benchmark::DoNotOptimize(values.data());
        if (++calls == restore_every) {
            values = input;
            calls = 0;
        }
    }
}

void adapter_2d(benchmark::State& state)
{
    const int size = static_cast<int>(state.range(0));
    const int flag = static_cast<int>(state.range(1));
    HeldScratch scratch(make_model(bench_temperature, 16, size));
    const std::vector<Complex> input = random_complex(static_cast<std::size_t>(size) * size);
    std::vector<Complex> values = input;
    int calls = 0;
    for (auto _ : state) {
        fft_lattice(values.data(), size, flag, scratch.get());
        benchmark::DoNotOptimize(values.data());
        if (++calls == restore_every) {
            values = input;
            calls = 0;
        }
    }
}

// Engine work areas for a longest axis of m complex values (fft/fft.h).
struct EngineAreas {
    explicit EngineAreas(int m)
        : fft_index(static_cast<std::size_t>(fft_index_length(m)), 0),
          fft_twiddle(static_cast<std::size_t>(std::max(m / 2, 2)), 0.0)
    {
    }
    std::vector<int> fft_index;
    std::vector<double> fft_twiddle;
};

void engine_1d(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const int flag = static_cast<int>(state.range(1));
    const std::vector<double> input = random_doubles(2 * static_cast<std::size_t>(count));
    std::vector<double> a = input;
    EngineAreas work(count);
    int calls = 0;
    for (auto _ : state) {
        fft1d(2 * count, flag, a.data(), work.fft_index.data(), work.fft_twiddle.data());
        benchmark::DoNotOptimize(a.data());
        if (++calls == restore_every) {
            a = input;
            calls = 0;
        }
    }
}

void engine_2d(benchmark::State& state)
{
    const int size = static_cast<int>(state.range(0));
    const int flag = static_cast<int>(state.range(1));
    const std::size_t row = 2 * static_cast<std::size_t>(size);
    const std::vector<double> input = random_doubles(row * size);
    std::vector<double> data = input;
    std::vector<double*> rows(static_cast<std::size_t>(size));
    for (int r = 0; r < size; ++r) {
        rows[static_cast<std::size_t>(r)] = data.data() + row * r;
    }
    EngineAreas work(size);
    int calls = 0;
    for (auto _ : state) {
        fft2d(size, 2 * size, flag, rows.data(), work.fft_index.data(), work.fft_twiddle.data());
        benchmark::DoNotOptimize(data.data());
        if (++calls == restore_every) {
            data = input;
            calls = 0;
        }
    }
}

// The route's lattice transforms of G(k, i w_n) at L = 64, NF = 1024: every
// slot of the folded array, against the same count of plain lattice
// transforms.
constexpr int slots_size = 64;
constexpr int slots_nf = 1024;

void lattice_slots(benchmark::State& state)
{
    const Model model = make_model(bench_temperature, slots_nf, slots_size);
    HeldScratch scratch(model);
    std::vector<Complex> values = random_complex(static_cast<std::size_t>(folded_points(model)) * model.nf);
    int flag = to_real_space;
    for (auto _ : state) {
        // Alternating directions keep the values bounded.
        lattice_fft(model, values.data(), model.nf, flag, IndexRange{0, model.nf}, scratch.get());
        benchmark::DoNotOptimize(values.data());
        flag = -flag;
    }
}

void lattice_contiguous(benchmark::State& state)
{
    const Model model = make_model(bench_temperature, slots_nf, slots_size);
    HeldScratch scratch(model);
    const std::vector<Complex> input = random_complex(static_cast<std::size_t>(model.size) * model.size);
    std::vector<Complex> values = input;
    for (auto _ : state) {
        for (int n = 0; n < model.nf; ++n) {
            if (n % restore_every == 0) {
                values = input;
            }
            fft_lattice(values.data(), model.size, positive_exponent, scratch.get());
        }
        benchmark::DoNotOptimize(values.data());
    }
}

// The whole FFT route at L = 64, NF = 1024, T = 0.01. range(0): tail
// correction 0 off / 1 on; range(1): threads.
void fft_route(benchmark::State& state)
{
    const Model model = make_model(bench_temperature, slots_nf, slots_size);
    const std::size_t points = static_cast<std::size_t>(folded_points(model));
    std::vector<Complex> green_kw(points * model.nf);
    std::vector<Complex> green_rt(points * model.nt);
    std::vector<Complex> bubble_rt(points * model.nt);
    std::vector<Complex> bubble_qw(points * model.nb);
    RouteOptions options;
    options.threads = static_cast<int>(state.range(1));
    options.hold_scratch = true;
    options.tail_correction = state.range(0) != 0 ? TailCorrection::on : TailCorrection::off;
    const FftRouteArrays arrays{green_kw.data(), green_rt.data(), bubble_rt.data(), bubble_qw.data()};
    for (auto _ : state) {
        fft_route_bubble(model, arrays, options);
        benchmark::DoNotOptimize(bubble_qw.data());
    }
}

BENCHMARK(adapter_1d)
    ->ArgNames({"N", "flag"})
    ->ArgsProduct({sizes_1d, {positive_exponent, negative_exponent}})
    ->ComputeStatistics("min", fastest);
BENCHMARK(engine_1d)
    ->ArgNames({"N", "flag"})
    ->ArgsProduct({sizes_1d, {positive_exponent, negative_exponent}})
    ->ComputeStatistics("min", fastest);
BENCHMARK(adapter_2d)
    ->ArgNames({"L", "flag"})
    ->ArgsProduct({sizes_2d, {positive_exponent, negative_exponent}})
    ->ComputeStatistics("min", fastest);
BENCHMARK(engine_2d)
    ->ArgNames({"L", "flag"})
    ->ArgsProduct({sizes_2d, {positive_exponent, negative_exponent}})
    ->ComputeStatistics("min", fastest);
BENCHMARK(lattice_slots)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK(lattice_contiguous)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK(fft_route)
    ->ArgNames({"tail", "threads"})
    ->ArgsProduct({{0, 1}, {1, hardware_threads()}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", fastest);

#ifdef BUBBLE_BENCH_FFTW

void fftw_2d(benchmark::State& state)
{
    const int size = static_cast<int>(state.range(0));
    const int dims[2] = {size, size};
    run_fftw(state, 2, dims, static_cast<int>(state.range(1)));
}

BENCHMARK(fftw_1d)
    ->ArgNames({"N", "flag"})
    ->ArgsProduct({sizes_1d, {positive_exponent, negative_exponent}})
    ->ComputeStatistics("min", fastest);
BENCHMARK(fftw_2d)
    ->ArgNames({"L", "flag"})
    ->ArgsProduct({sizes_2d, {positive_exponent, negative_exponent}})
    ->ComputeStatistics("min", fastest);

#endif

// Console output as usual, then the ratios of the fastest repetitions.
class RatioReporter : public TimesReporter {
public:
    RatioReporter() : TimesReporter("min") {}

    void Finalize() override
    {
        ConsoleReporter::Finalize();
#ifdef BUBBLE_BENCH_FFTW
        std::printf("\ntime / FFTW time, same transform, same run (adapter goal 2, engine goal 1.5):\n");
        for (int flag : {positive_exponent, negative_exponent}) {
            const std::string f = "/flag:" + std::to_string(flag);
            for (long n : sizes_1d) {
                const std::string base = "/N:" + std::to_string(n) + f;
                print_pair("1d N = " + std::to_string(n) + ", flag " + std::to_string(flag), "adapter_1d" + base,
                           "engine_1d" + base, "fftw_1d" + base);
            }
            for (long l : sizes_2d) {
                const std::string base = "/L:" + std::to_string(l) + f;
                print_pair("2d " + std::to_string(l) + " x " + std::to_string(l) + ", flag " + std::to_string(flag),
                           "adapter_2d" + base, "engine_2d" + base, "fftw_2d" + base);
            }
        }
#else
        std::printf("\nFFTW not found at configure time: no comparison with FFTW.\n");
#endif
        std::printf("\nother ratios, same run:\n");
        print_ratio("lattice_fft over 1024 slots / 1024 contiguous fft_lattice (L = 64)", "lattice_slots",
                    "lattice_contiguous");
        const std::string all = std::to_string(hardware_threads());
        for (const char* tail : {"0", "1"}) {
            print_ratio(std::string("fft_route L = 64, NF = 1024, tail ") + (tail[0] == '1' ? "on" : "off") +
                            ": 1 thread / " + all + " threads",
                        std::string("fft_route/tail:") + tail + "/threads:1/real_time",
                        std::string("fft_route/tail:") + tail + "/threads:" + all + "/real_time");
        }
    }

private:
    // CPU time for the single-threaded benchmarks, which a neighbour on the
    // same core slows in wall time but not in CPU time; wall time for the
    // threaded route (its names end in /real_time).
    double time_of(const Run& run) const override
    {
        const std::string name = run.run_name.str();
        const std::string suffix = "/real_time";
        const bool wall = name.size() >= suffix.size() &&
                          name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
        return wall ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime();
    }

    void print_pair(const std::string& label, const std::string& adapter, const std::string& engine,
                    const std::string& fftw)
    {
        const double* a = time(adapter);
        const double* e = time(engine);
        const double* b = time(fftw);
        if (a == nullptr || e == nullptr || b == nullptr) {
            return;
        }
        std::printf("  %-22s adapter %5.2f   engine %5.2f\n", label.c_str(), *a / *b, *e / *b);
    }

    void print_ratio(const std::string& label, const std::string& num, const std::string& den)
    {
        const double* a = time(num);
        const double* b = time(den);
        if (a == nullptr || b == nullptr) {
            return;
        }
        std::printf("  %-70s %5.2f\n", label.c_str(), *a / *b);
    }

};

}  // namespace

int main(int argc, char** argv)
{
    RatioReporter reporter;
    return run_benchmarks(argc, argv, {}, &reporter);
}
