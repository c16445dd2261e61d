// Speed of the FFT of any length (fft/any_length.h) and of the full-mesh
// transform built on it (transforms/mesh_fft.h), reported as ratios formed in
// the same run:
//
// - any_1d/N:n/flag:f: AnyLengthFft::transform of n contiguous values, plan
//   and work area made outside the timed loop.
// - engine_1d/N:1024/flag:f: the power-of-two engine (fft1d) on 1024 values,
//   its table held.
// - mesh/L1:../L2:../L3:../flag:f: mesh_fft with a held plan and work area
//   (flag to_momentum_space is unscaled, to_real_space adds the 1/N pass).
// - engine_2d/L:../flag:f: the power-of-two engine's fft2d on L x L through
//   row pointers, table held (the transform behind fft_lattice).
// - fftw_1d, fftw_mesh: the same transforms through FFTW when it was found
//   at configure time (BUBBLE_BENCH_FFTW).
//
// Nothing but to_real_space normalises, so inputs are copied back every
// restore_every calls before the values can overflow. The program ends with
// the ratios: each prime length (and a length with a large prime factor)
// against the next 7-smooth length, 7-smooth lengths against the
// power-of-two engine at 1024, and the mesh transform against fft2d.
#include "fft/any_length.h"
#include "fft/fft.h"
#include "transforms/lattice_fft.h"
#include "transforms/mesh_fft.h"

#include <benchmark/benchmark.h>

#include "bench/bench_support.h"

#ifdef BUBBLE_BENCH_FFTW
#include <fftw3.h>
#endif

#include <complex>
#include <cstdio>
#include <string>
#include <vector>

using namespace bubble::detail;

namespace {

using Complex = std::complex<double>;

// Lengths with a prime factor above 7 and the next 7-smooth length of each.
const std::vector<long> slow_lengths = {97, 131, 257, 1009, 2026, 4099, 8191, 10007};
// 7-smooth lengths against the power-of-two engine at 1024.
const std::vector<long> smooth_lengths = {768, 1000, 1024};

// The extents are long so that they pass into Args and the %ld formats without a cast; mesh
// narrows them to int.
struct MeshShape {
    long l1, l2, l3;
};
// L3 = 1 makes a plane. The 64 and 256 squares are the shapes that engine_2d times too, so they
// must stay here for the fft2d ratios; the other shapes appear in the table of times and in the
// FFTW ratios.
const std::vector<MeshShape> mesh_shapes = {{64, 64, 1}, {256, 256, 1}, {48, 48, 48}, {60, 60, 1}, {96, 96, 1}};

// Puts each slow length next to its 7-smooth partner, for example 97 and then 98, and appends
// smooth_lengths. Repeats stay in: 1024 comes both as the partner of 1009 and from smooth_lengths,
// so two benchmarks share that run name, and the reporter keeps the later aggregate or, without
// aggregates, the shorter run.
std::vector<long> timed_lengths()
{
    std::vector<long> lengths;
    for (long n : slow_lengths) {
        lengths.push_back(n);
        lengths.push_back(next_smooth_length(static_cast<int>(n)));
    }
    for (long n : smooth_lengths) {
        lengths.push_back(n);
    }
    return lengths;
}

// Value j takes doubles 2j and 2j + 1 of the fixed-seed sequence, so any_1d at 1024 starts from
// the same numbers as engine_1d, which uses that sequence directly as interleaved pairs.
std::vector<Complex> random_complex(std::size_t n)
{
    const std::vector<double> d = random_doubles(2 * n);
    std::vector<Complex> z(n);
    for (std::size_t j = 0; j < n; ++j) {
        z[j] = Complex(d[2 * j], d[2 * j + 1]);
    }
    return z;
}

void any_1d(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const int flag = static_cast<int>(state.range(1));
    const AnyLengthFft plan(n);
    std::vector<Complex> work(plan.work_values());
    const std::vector<Complex> input = random_complex(static_cast<std::size_t>(n));
    std::vector<Complex> a = input;
    int calls = 0;
    for (auto _ : state) {
        plan.transform(a.data(), 1, flag, work.data());
        benchmark::DoNotOptimize(a.data());
        // The restoring copy is inside the timed loop, so one call in sixteen carries its cost.
        // The engine and FFTW loops do the same, which keeps the ratios comparable.
        if (++calls == restore_every) {
            a = input;
            calls = 0;
        }
    }
}

void engine_1d(benchmark::State& state)
{
    // fft1d is given the count of doubles, two per complex value: range(0) = 1024 gives n = 2048.
    const int n = 2 * static_cast<int>(state.range(0));
    const int flag = static_cast<int>(state.range(1));
    const std::vector<double> input = random_doubles(static_cast<std::size_t>(n));
    std::vector<double> a = input;
    // Both arrays are declared outside the loop so that what fft1d keeps in them carries over from
    // one call to the next.
    std::vector<int> fft_index(64, 0);
    std::vector<double> fft_twiddle(4096, 0.0);
    int calls = 0;
    for (auto _ : state) {
        fft1d(n, flag, a.data(), fft_index.data(), fft_twiddle.data());
        benchmark::DoNotOptimize(a.data());
        if (++calls == restore_every) {
            a = input;
            calls = 0;
        }
    }
}

void mesh(benchmark::State& state)
{
    // The indices follow the order of Args in register_benchmarks: L1, L2, L3, flag.
    const int l1 = static_cast<int>(state.range(0));
    const int l2 = static_cast<int>(state.range(1));
    const int l3 = static_cast<int>(state.range(2));
    const int flag = static_cast<int>(state.range(3));
    const MeshFftPlan plan = mesh_fft_plan(l1, l2, l3);
    std::vector<Complex> work(mesh_fft_work_values(plan));
    // The cast on l1 makes the whole product std::size_t, since the multiplications go from left
    // to right.
    const std::vector<Complex> input = random_complex(static_cast<std::size_t>(l1) * l2 * l3);
    std::vector<Complex> a = input;
    int calls = 0;
    for (auto _ : state) {
        mesh_fft(plan, a.data(), flag, work.data());
        benchmark::DoNotOptimize(a.data());
        // The 48 x 48 x 48 mesh has 110592 points, more than 2^16, but sixteen unscaled calls
        // still grow the data by at most about 2^268, far below the 2^1024 where a double
        // overflows.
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
    const std::vector<double> input = random_doubles(2 * static_cast<std::size_t>(size) * size);
    std::vector<double> data = input;
    std::vector<double*> rows(static_cast<std::size_t>(size));
    for (int r = 0; r < size; ++r) {
        // Row r starts 2 r L doubles into the one contiguous block. For L = 64, row 1 starts at
        // 128 and row 63 at 8064, ending at 8192 = 2 x 64 x 64.
        rows[static_cast<std::size_t>(r)] = data.data() + 2 * static_cast<std::size_t>(r) * size;
    }
    std::vector<int> fft_index(64, 0);
    std::vector<double> fft_twiddle(4096, 0.0);
    int calls = 0;
    for (auto _ : state) {
        fft2d(size, 2 * size, flag, rows.data(), fft_index.data(), fft_twiddle.data());
        benchmark::DoNotOptimize(data.data());
        if (++calls == restore_every) {
            // The two vectors have equal sizes, so the assignment reuses data's buffer and the
            // pointers in rows stay valid. Swapping or moving a vector in here would leave them
            // pointing elsewhere.
            data = input;
            calls = 0;
        }
    }
}

// The library builds each run name from the family name, ArgNames and Args, as in
// any_1d/N:97/flag:1, and RatioReporter looks times up by that exact text. A change to a name, an
// argument label or their order must be made in one_d, mesh_name and the literals in Finalize as
// well.
void register_benchmarks()
{
    for (long n : timed_lengths()) {
        // Finalize asks for flags +1 and -1 by number, so these constants must have those values
        // for the lookups to succeed.
        for (int flag : {positive_exponent, negative_exponent}) {
            benchmark::RegisterBenchmark("any_1d", any_1d)
                ->ArgNames({"N", "flag"})
                ->Args({n, flag})
                ->ComputeStatistics("min", fastest);
        }
    }
    for (int flag : {positive_exponent, negative_exponent}) {
        benchmark::RegisterBenchmark("engine_1d", engine_1d)
            ->ArgNames({"N", "flag"})
            ->Args({1024, flag})
            ->ComputeStatistics("min", fastest);
    }
    for (const MeshShape& m : mesh_shapes) {
        for (int flag : {to_momentum_space, to_real_space}) {
            benchmark::RegisterBenchmark("mesh", mesh)
                ->ArgNames({"L1", "L2", "L3", "flag"})
                ->Args({m.l1, m.l2, m.l3, flag})
                ->ComputeStatistics("min", fastest);
        }
    }
    // These sizes are repeated in Finalize, and each needs an {L, L, 1} entry in mesh_shapes.
    for (long size : {64, 256}) {
        for (int flag : {positive_exponent, negative_exponent}) {
            benchmark::RegisterBenchmark("engine_2d", engine_2d)
                ->ArgNames({"L", "flag"})
                ->Args({size, flag})
                ->ComputeStatistics("min", fastest);
        }
    }
#ifdef BUBBLE_BENCH_FFTW
    // One direction is timed here, and Finalize sets it against any_1d with flag +1.
    for (long n : timed_lengths()) {
        benchmark::RegisterBenchmark("fftw_1d", fftw_1d)
            ->ArgNames({"N", "flag"})
            ->Args({n, positive_exponent})
            ->ComputeStatistics("min", fastest);
    }
    for (const MeshShape& m : mesh_shapes) {
        // The direction is fixed inside the lambda, so the run name has no flag part. The negative
        // exponent is the one that goes with to_momentum_space, which Finalize uses for the
        // numerator.
        benchmark::RegisterBenchmark("fftw_mesh", [](benchmark::State& state) {
            const int dims[3] = {static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                                 static_cast<int>(state.range(2))};
            run_fftw(state, 3, dims, negative_exponent);
        })
            ->ArgNames({"L1", "L2", "L3"})
            ->Args({m.l1, m.l2, m.l3})
            ->ComputeStatistics("min", fastest);
    }
#endif
}

std::string one_d(long n, int flag)
{
    return "any_1d/N:" + std::to_string(n) + "/flag:" + std::to_string(flag);
}

std::string mesh_name(const MeshShape& m, int flag)
{
    return "mesh/L1:" + std::to_string(m.l1) + "/L2:" + std::to_string(m.l2) + "/L3:" + std::to_string(m.l3) +
           "/flag:" + std::to_string(flag);
}

// TimesReporter collects the times while the benchmarks run; this class turns them into ratios
// once the runs are over.
class RatioReporter : public TimesReporter {
public:
    // The name must match the one given to ComputeStatistics, or the aggregates would be passed
    // over.
    RatioReporter() : TimesReporter("min") {}

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\nlength with a prime factor above 7 / next 7-smooth length, same run (flag +1 / -1):\n");
        for (long n : slow_lengths) {
            const long smooth = next_smooth_length(static_cast<int>(n));
            // This plan is built just to ask which algorithm the length gets; nothing is timed
            // with it.
            const AnyLengthFft plan(static_cast<int>(n));
            const char* kind = plan.algorithm() == AnyLengthAlgorithm::rader       ? "rader"
                               : plan.algorithm() == AnyLengthAlgorithm::bluestein ? "bluestein"
                                                                                     : "direct pass";
            std::printf("  %6ld (%-11s) / %6ld   %s\n", n, kind, smooth,
                        both(one_d(n, +1), one_d(smooth, +1), one_d(n, -1), one_d(smooth, -1)).c_str());
        }
        std::printf("\n7-smooth length / power-of-two engine fft1d at 1024, same run (flag +1 / -1):\n");
        // The times are not scaled by length: at equal cost per point, 768 against 1024 would show
        // 0.75, not 1. Only the 1024 row compares equal lengths.
        for (long n : smooth_lengths) {
            std::printf("  %6ld / 1024   %s\n", n,
                        both(one_d(n, +1), "engine_1d/N:1024/flag:1", one_d(n, -1), "engine_1d/N:1024/flag:-1")
                            .c_str());
        }
        std::printf("\nmesh_fft / power-of-two engine fft2d on the same L x L, same run "
                    "(to_momentum_space against flag -1, to_real_space against flag +1):\n");
        for (long size : {64, 256}) {
            const MeshShape m{size, size, 1};
            const std::string e = "engine_2d/L:" + std::to_string(size) + "/flag:";
            // The second ratio includes the 1/N pass that to_real_space makes and fft2d does not.
            std::printf("  %3ld x %3ld   %s\n", size, size,
                        both(mesh_name(m, to_momentum_space), e + "-1", mesh_name(m, to_real_space), e + "1").c_str());
        }
        std::printf("\nmesh_fft, fastest repetition (to_momentum_space / to_real_space):\n");
        for (const MeshShape& m : mesh_shapes) {
            const double* a = time(mesh_name(m, to_momentum_space));
            const double* b = time(mesh_name(m, to_real_space));
            if (a != nullptr && b != nullptr) {
                // No benchmark here sets a unit, so times are in the library's default,
                // nanoseconds, and dividing by 1e3 gives microseconds. Calling Unit at
                // registration would require changing this divisor.
                std::printf("  %3ld x %3ld x %3ld   %10.1f us / %10.1f us\n", m.l1, m.l2, m.l3, *a / 1e3, *b / 1e3);
            }
        }
#ifdef BUBBLE_BENCH_FFTW
        std::printf("\nagainst FFTW (FFTW_MEASURE), same run:\n");
        for (long n : timed_lengths()) {
            print_one("  any_1d N = " + std::to_string(n), one_d(n, +1), "fftw_1d/N:" + std::to_string(n) + "/flag:1");
        }
        for (const MeshShape& m : mesh_shapes) {
            print_one("  mesh " + std::to_string(m.l1) + " x " + std::to_string(m.l2) + " x " + std::to_string(m.l3),
                      mesh_name(m, to_momentum_space),
                      "fftw_mesh/L1:" + std::to_string(m.l1) + "/L2:" + std::to_string(m.l2) +
                          "/L3:" + std::to_string(m.l3));
        }
#endif
    }

private:
    // Either time is null when its benchmark was filtered out or failed; the placeholder is five
    // characters wide, like %5.2f, so the columns stay aligned.
    std::string ratio(const std::string& top, const std::string& bottom) const
    {
        const double* t = time(top);
        const double* b = time(bottom);
        if (t == nullptr || b == nullptr) {
            return "  -  ";
        }
        char text[32];
        std::snprintf(text, sizeof text, "%5.2f", *t / *b);
        return text;
    }

    std::string both(const std::string& t1, const std::string& b1, const std::string& t2, const std::string& b2) const
    {
        return ratio(t1, b1) + " / " + ratio(t2, b2);
    }

    void print_one(const std::string& label, const std::string& top, const std::string& bottom) const
    {
        std::printf("%-28s %s\n", label.c_str(), ratio(top, bottom).c_str());
    }
};

}  // namespace

// Registration has to come before run_benchmarks, which runs what is registered and has the
// reporter print the ratios at its end. No default arguments are given, so unless the command line
// asks for repetitions there is no "min" aggregate and the ratios use the shortest plain run.
int main(int argc, char** argv)
{
    register_benchmarks();
    RatioReporter reporter;
    return run_benchmarks(argc, argv, {}, &reporter);
}
