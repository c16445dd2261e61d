// The dlr route's stages against the machine's limits, measured in the same
// run:
//
//   dlr_stages_bench [--rounds R] [threads ...]     (default: R = 5, 1 thread)
//
// The route runs as compute() runs it for the library's default accuracy
// (api/compute.cpp, run_dlr_route): the model of the band t = 2 at half
// filling with NF = 1, the representation for the first tolerance
// first_tolerance(default_accuracy) = default_accuracy / 4, held work
// areas, exactly reduced cosines, every point of the folded grid, and the
// check.  Three sizes: L 32 T 1e-3 M 17; L 128 T 1e-4 M 128; L 256 T 1e-3
// M 1024.  Each runs R times; the table takes the fastest of the rounds per
// stage (the machine is shared and the slower rounds measure the
// neighbours too).
//
// The limits, with P = (L/2 + 1)^2 the folded grid's points, N = L^2 the
// lattice's, r the rank, M the frequencies, and one complex lattice
// transform counted as 5 N log2 N flops:
//   G at the nodes        4 r P std::exp calls (G at tau_j and at beta - tau_j
//                         per node and point, two exp per value) at the cost
//                         of one std::exp measured on the route's own
//                         arguments
//   to real space         2 r transforms on the folded grid (lattice_dct):
//                         per slot 2 axes of L/2 + 1 lines of 2 real lanes,
//                         each an engine transform of L/2 complex values,
//                         D = 2 (L/2 + 1) 2 5 (L/2) log2(L/2) flops, so
//                         2 r D flops
//   products and fit      2 r^2 flops per point: r products, and the solve
//                         pair of dlr/fit.cpp, r (r - 1) / 2 multiply-subtracts
//                         forward and as many backward (2 flops each) and r
//                         divisions (counted as one flop, though a division
//                         costs several multiplies)
//   check                 measured only
//   to momentum space     min(r, M) transforms (the route takes the r
//                         coefficients when r < M, else the M frequencies):
//                         min(r, M) D flops
//   sums                  2 r M flops per point (a multiply and an add per
//                         node and frequency)
// A flop limit is the count at the peak of one core with four double lanes
// and no fused multiply-add (times the threads), measured by a loop of
// independent lane multiply-adds, as dlr/dlr_lanes.h's Lanes with
// BUBBLE_DLR_CLONES run them.  Every stage also has a memory limit, the
// bytes of its arrays read and written once at the streaming bandwidth
// (the larger of a sum and a copy of 512 MiB, on as many threads); a stage's
// limit is the larger of the two, its `bound` column says which.
//
// Below each size's table, the route's two transform stages apart, on one
// thread with held work areas: G's 2 r slots to real space and the r
// coefficients to momentum space, on the folded grid (lattice_dct, in the
// route's pieces) against the rebuilt L x L lattice (lattice_fft, in its
// pieces, as the route ran them before), with the ratio of the two; a
// transform of the rebuilt lattice counted as 5 N log2 N flops. The arrays
// are real, as the route's are (lattice_dct skips their imaginary parts),
// and the limits count both parts all the same.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "api/accuracy_rules.h"
#include "api/bubble.h"
#include "dlr/dlr_lanes.h"
#include "lattice/model.h"
#include "routes/dlr_route.h"
#include "routes/options.h"
#include "transforms/lattice_dct.h"
#include "transforms/lattice_fft.h"
#include "transforms/scratch.h"

namespace {

using bubble::detail::Complex;
using bubble::detail::Lanes;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// work(t) on `threads` threads at once (t = 0 on the calling thread); the
// wall time of the whole.
template <typename Work>
double timed_on_threads(int threads, Work work)
{
    std::vector<std::thread> others;
    const Clock::time_point start = Clock::now();
    for (int t = 1; t < threads; ++t) {
        others.emplace_back(work, t);
    }
    work(0);
    for (std::thread& other : others) {
        other.join();
    }
    return seconds_since(start);
}

// a_i = a_i * c + d on twelve independent accumulators of four lanes: a
// multiply and an add per lane and step, 8 flops per accumulator and step.
// Twelve chains of a multiply and an add in flight keep two multiply and two
// add pipes busy at their latencies; -ffp-contract=off keeps them unfused.
constexpr int peak_accumulators = 12;

BUBBLE_DLR_CLONES void multiply_adds(long steps, const double* seed, double* out)
{
    Lanes a[peak_accumulators];
    for (int i = 0; i < peak_accumulators; ++i) {
        BUBBLE_DLR_LOAD(a[i], seed + 4 * i);
    }
    Lanes c;
    Lanes d;
    BUBBLE_DLR_LOAD(c, seed + 4 * peak_accumulators);
    BUBBLE_DLR_LOAD(d, seed + 4 * peak_accumulators + 4);
    for (long s = 0; s < steps; ++s) {
        for (int i = 0; i < peak_accumulators; ++i) {
            a[i] = a[i] * c + d;
        }
    }
    for (int i = 0; i < peak_accumulators; ++i) {
        BUBBLE_DLR_STORE(out + 4 * i, a[i]);
    }
}

// The flop rate of multiply_adds on `threads` threads, fastest of `trials`.
double peak_flops(int threads, int trials)
{
    const long steps = 20000000;
    std::vector<double> seed(4 * peak_accumulators + 8);
    for (std::size_t i = 0; i < seed.size(); ++i) {
        seed[i] = 1.0 + 1e-3 * static_cast<double>(i);
    }
    // c < 1 and d > 0: every accumulator tends to d / (1 - c), far from
    // overflow and from subnormals.
    std::fill(seed.begin() + 4 * peak_accumulators, seed.begin() + 4 * peak_accumulators + 4, 0.9999999);
    std::fill(seed.begin() + 4 * peak_accumulators + 4, seed.end(), 1e-7);
    std::vector<std::vector<double>> out(static_cast<std::size_t>(threads), std::vector<double>(4 * peak_accumulators));
    double best = 1e300;
    for (int trial = 0; trial < trials; ++trial) {
        best = std::min(best, timed_on_threads(threads, [&](int t) {
            multiply_adds(steps, seed.data(), out[static_cast<std::size_t>(t)].data());
        }));
    }
    double check = 0.0;
    for (const std::vector<double>& o : out) {
        check += o[0];
    }
    if (!std::isfinite(check)) {
        std::fprintf(stderr, "the peak loop diverged\n");
    }
    return static_cast<double>(steps) * peak_accumulators * 8.0 * threads / best;
}

BUBBLE_DLR_CLONES double lane_sum(const double* x, std::size_t n)
{
    Lanes s0 = {0.0, 0.0, 0.0, 0.0};
    Lanes s1 = s0;
    Lanes s2 = s0;
    Lanes s3 = s0;
    for (std::size_t i = 0; i + 16 <= n; i += 16) {
        Lanes v0;
        Lanes v1;
        Lanes v2;
        Lanes v3;
        BUBBLE_DLR_LOAD(v0, x + i);
        BUBBLE_DLR_LOAD(v1, x + i + 4);
        BUBBLE_DLR_LOAD(v2, x + i + 8);
        BUBBLE_DLR_LOAD(v3, x + i + 12);
        s0 = s0 + v0;
        s1 = s1 + v1;
        s2 = s2 + v2;
        s3 = s3 + v3;
    }
    const Lanes s = (s0 + s1) + (s2 + s3);
    return (s[0] + s[1]) + (s[2] + s[3]);
}

struct Bandwidth {
    double sum = 0.0;   // bytes read per second
    double copy = 0.0;  // bytes read and written per second
    double best() const { return std::max(sum, copy); }
};

// A sum over 512 MiB and a copy of 512 MiB into another 512 MiB, split
// among the threads, fastest of `trials`.
Bandwidth streaming_bandwidth(int threads, int trials)
{
    const std::size_t n = std::size_t(64) << 20;
    std::vector<double> from(n, 1.0);
    std::vector<double> to(n, 0.0);
    const std::size_t share = n / static_cast<std::size_t>(threads) / 16 * 16;
    std::vector<double> sums(static_cast<std::size_t>(threads));
    double sum_time = 1e300;
    double copy_time = 1e300;
    for (int trial = 0; trial < trials; ++trial) {
        sum_time = std::min(sum_time, timed_on_threads(threads, [&](int t) {
            sums[static_cast<std::size_t>(t)] = lane_sum(from.data() + share * static_cast<std::size_t>(t), share);
        }));
        copy_time = std::min(copy_time, timed_on_threads(threads, [&](int t) {
            const std::size_t first = share * static_cast<std::size_t>(t);
            std::memcpy(to.data() + first, from.data() + first, share * sizeof(double));
        }));
    }
    if (sums[0] != static_cast<double>(share) || to[n / 2] != 1.0) {
        std::fprintf(stderr, "the bandwidth loops lost data\n");
    }
    const double bytes = static_cast<double>(share) * static_cast<double>(threads) * sizeof(double);
    return Bandwidth{bytes / sum_time, 2.0 * bytes / copy_time};
}

// The exponents that green_in_time forms (routes/dlr_route.cpp): for e >= 0,
// -e tau and -beta e; for e < 0, e tau_mirror and beta e; at every
// `stride`-th point of the folded grid and every node.
std::vector<double> route_exponents(const bubble::detail::Model& model, const bubble::detail::DlrBasis& basis,
                                    int stride)
{
    using namespace bubble::detail;
    std::vector<double> exponents;
    const double beta = model.beta;
    for (int p = 0; p < folded_points(model); p += stride) {
        const double e = band_energy(model.band, grid_cosines(model, p / model.folded, true),
                                     grid_cosines(model, p % model.folded, true), true);
        for (const DlrNode& node : basis.nodes) {
            const double tau = beta * node.t;
            const double tau_mirror = beta * node.t_mirror;
            // G(tau_j) and G(beta - tau_j): the same pair with tau and its
            // mirror exchanged.
            exponents.push_back(e >= 0.0 ? -e * tau : e * tau_mirror);
            exponents.push_back(e >= 0.0 ? -beta * e : beta * e);
            exponents.push_back(e >= 0.0 ? -e * tau_mirror : e * tau);
            exponents.push_back(e >= 0.0 ? -beta * e : beta * e);
        }
    }
    return exponents;
}

// Seconds per std::exp over the route's exponents, on one thread, fastest
// of `trials` passes of at least 2^22 calls.
double exp_seconds(const std::vector<double>& exponents, int trials)
{
    std::vector<double> out(exponents.size());
    const std::size_t passes = std::max<std::size_t>(1, (std::size_t(1) << 22) / exponents.size());
    double best = 1e300;
    for (int trial = 0; trial < trials; ++trial) {
        const Clock::time_point start = Clock::now();
        for (std::size_t pass = 0; pass < passes; ++pass) {
            for (std::size_t i = 0; i < exponents.size(); ++i) {
                out[i] = std::exp(exponents[i]);
            }
            // A use of every pass's values, so that no pass is left out.
            out[pass % out.size()] += 1.0;
        }
        best = std::min(best, seconds_since(start));
    }
    double total = 0.0;
    for (const double v : out) {
        total += v;
    }
    if (!(total >= 0.0)) {
        std::fprintf(stderr, "the exp loop gave %g\n", total);
    }
    return best / static_cast<double>(passes * exponents.size());
}

struct Size {
    int lattice;
    double temperature;
    int frequencies;
};

struct Limits {
    double flops;      // per second, on the run's threads
    double bandwidth;  // bytes per second, on the run's threads
    double one_thread_flops;  // per second, on one thread (the transforms apart)
};

struct StageLimit {
    double seconds;     // 0: measured only
    const char* bound;  // "flops", "memory", "exp", or "-"
};

StageLimit limit_of(double flops, double bytes, const Limits& limits)
{
    const double flop_time = flops / limits.flops;
    const double memory_time = bytes / limits.bandwidth;
    return flop_time >= memory_time ? StageLimit{flop_time, "flops"} : StageLimit{memory_time, "memory"};
}

// Seconds of the fastest of `rounds` transforms of every slot of `input`
// (a folded array of `slots` values per point), each round on a fresh copy;
// transform(values, range) runs one piece.
template <typename Transform>
double fastest_transform(const std::vector<Complex>& input, int slots, int piece, int rounds, Transform transform)
{
    double best = 1e300;
    std::vector<Complex> values;
    for (int round = 0; round < rounds; ++round) {
        values = input;
        const Clock::time_point start = Clock::now();
        for (int first = 0; first < slots; first += piece) {
            transform(values.data(), bubble::detail::IndexRange{first, std::min(slots, first + piece)});
        }
        best = std::min(best, seconds_since(start));
    }
    if (!std::isfinite(std::abs(values[values.size() / 2]))) {
        std::fprintf(stderr, "a transform gave %g\n", std::abs(values[values.size() / 2]));
    }
    return best;
}

void compare_transforms(const bubble::detail::Model& model, int rank, int rounds, const Limits& limits)
{
    using namespace bubble::detail;
    const double n = model.num_sites;
    const double half = model.size / 2;
    const double lattice_flops = 5.0 * n * std::log2(n);
    const double folded_flops = 2.0 * model.folded * 2.0 * 5.0 * half * std::log2(half);
    const Model fft_model = make_model(model.temperature, 1, model.size, model.band);
    TransformScratch fft_scratch = acquire_transform_scratch(fft_model);
    LatticeDctScratch dct_scratch(model.size);
    struct Stage {
        const char* name;
        int slots;
        int flag;
    };
    const Stage stages[] = {{"G to real space", 2 * rank, to_real_space},
                            {"coefficients to momentum space", rank, to_momentum_space}};
    std::printf("  %-32s %12s %12s %8s %16s %16s\n", "transform, 1 thread", "lattice ms", "folded ms",
                "ratio", "lattice/limit", "folded/limit");
    for (const Stage& stage : stages) {
        std::vector<Complex> input(static_cast<std::size_t>(folded_points(model)) *
                                   static_cast<std::size_t>(stage.slots));
        for (std::size_t i = 0; i < input.size(); ++i) {
            input[i] = Complex(std::cos(0.37 * static_cast<double>(i)), 0.0);
        }
        const double lattice = fastest_transform(input, stage.slots, lattice_block(model.size), rounds,
                                                 [&](Complex* values, IndexRange range) {
            lattice_fft(fft_model, values, stage.slots, stage.flag, range, &fft_scratch);
        });
        const double folded = fastest_transform(input, stage.slots, lattice_dct_piece(model.size), rounds,
                                                [&](Complex* values, IndexRange range) {
            lattice_dct(model, values, stage.slots, stage.flag, range, &dct_scratch);
        });
        const double flop_rate = limits.one_thread_flops;
        std::printf("  %-32s %12.3f %12.3f %8.2f %16.2f %16.2f\n", stage.name, 1e3 * lattice, 1e3 * folded,
                    lattice / folded, lattice / (stage.slots * lattice_flops / flop_rate),
                    folded / (stage.slots * folded_flops / flop_rate));
    }
    release_transform_scratch(fft_scratch);
}

void run_size(const Size& size, int threads, int rounds, const Limits& limits)
{
    using namespace bubble::detail;
    const Model model = make_model(size.temperature, 1, size.lattice, Band());
    const double tolerance = first_tolerance(bubble::default_accuracy);
    const DlrRepresentation representation = dlr_representation(model, tolerance);
    const int rank = representation.rank();
    const int frequencies = size.frequencies;
    const double points = folded_points(model);
    const double r = rank;
    const double m = frequencies;
    // One slot's cosine transforms on the folded grid (lattice_dct).
    const double half = size.lattice / 2;
    const double transform = 2.0 * model.folded * 2.0 * 5.0 * half * std::log2(half);
    const double moved = std::min(r, m);

    RouteOptions options;
    options.threads = threads;
    options.hold_scratch = true;
    options.exact_cosines = true;
    std::vector<Complex> chi_qw(static_cast<std::size_t>(points) * static_cast<std::size_t>(frequencies));
    std::vector<double> fit_error(static_cast<std::size_t>(points));
    std::vector<double> best(dlr_stage_count, 1e300);
    double best_total = 1e300;
    for (int round = 0; round < rounds; ++round) {
        std::vector<double> seconds(dlr_stage_count, 0.0);
        options.stage_seconds = seconds.data();
        const Clock::time_point start = Clock::now();
        dlr_route_bubble(model, representation, frequencies, chi_qw.data(), options, fit_error.data());
        best_total = std::min(best_total, seconds_since(start));
        for (int s = 0; s < dlr_stage_count; ++s) {
            best[static_cast<std::size_t>(s)] = std::min(best[static_cast<std::size_t>(s)], seconds[static_cast<std::size_t>(s)]);
        }
    }
    // The check's estimate relative to the largest value, as run_dlr_route
    // forms the bound (without the transforms' rounding): above the
    // accuracy, compute() would run again on a tighter basis.
    const double error = *std::max_element(fit_error.begin(), fit_error.end());
    const double bound = relative_bound(error, largest_magnitude(chi_qw));

    const double sixteen = sizeof(Complex);
    const double eight = sizeof(double);
    std::vector<StageLimit> stage_limits(dlr_stage_count);
    // std::exp's cost on this size's own exponents, about 2^16 of them
    // sampled evenly over the grid; the threads' calls are independent, so
    // the limit divides by the threads.
    const double exp_calls = 4.0 * r * points;
    const int stride = std::max(1, static_cast<int>(exp_calls / 65536.0));
    const double exp_cost = exp_seconds(route_exponents(model, representation.basis, stride), 7);
    stage_limits[dlr_stage_green] = StageLimit{exp_calls * exp_cost / threads, "exp"};
    // The bytes: each stage's arrays read and written once (folded grid).
    stage_limits[dlr_stage_to_real_space] =
        limit_of(2.0 * r * transform, 2.0 * points * 2.0 * r * sixteen, limits);
    stage_limits[dlr_stage_fit] =
        limit_of(2.0 * r * r * points, points * (2.0 * r * sixteen + r * eight), limits);
    stage_limits[dlr_stage_check] = StageLimit{0.0, "-"};
    stage_limits[dlr_stage_to_momentum_space] =
        limit_of(moved * transform, 2.0 * points * moved * sixteen + (r < m ? points * r * (eight + sixteen) : 0.0),
                 limits);
    stage_limits[dlr_stage_sums] =
        limit_of(2.0 * r * m * points, points * (m * sixteen + r * (r < m ? sixteen : eight)), limits);

    static const char* const names[dlr_stage_count] = {"G at the nodes", "to real space", "products and fit",
                                                        "check",          "to momentum space", "sums"};
    std::printf("\nL %d  T %g  M %d  rank %d  (tolerance %g, cut-off %.6g)  %d thread%s, fastest of %d rounds\n",
                size.lattice, size.temperature, frequencies, rank, tolerance, representation.cutoff, threads,
                threads == 1 ? "" : "s", rounds);
    std::printf("  std::exp on this size's exponents: %.2f ns per call\n", 1e9 * exp_cost);
    std::printf("  check's estimate / max|chi0| = %.3g%s\n", bound,
                bound > bubble::default_accuracy ? "  (above the accuracy: compute() would tighten the basis)" : "");
    std::printf("  %-20s %12s %12s %8s  %s\n", "stage", "measured ms", "limit ms", "ratio", "bound");
    double stages = 0.0;
    for (int s = 0; s < dlr_stage_count; ++s) {
        const double t = best[static_cast<std::size_t>(s)];
        const StageLimit& limit = stage_limits[static_cast<std::size_t>(s)];
        stages += t;
        if (limit.seconds > 0.0) {
            std::printf("  %-20s %12.3f %12.3f %8.2f  %s\n", names[s], 1e3 * t, 1e3 * limit.seconds,
                        t / limit.seconds, limit.bound);
        } else {
            std::printf("  %-20s %12.3f %12s %8s  %s\n", names[s], 1e3 * t, "-", "-", limit.bound);
        }
    }
    std::printf("  %-20s %12.3f\n", "sum of the stages", 1e3 * stages);
    std::printf("  %-20s %12.3f   (whole call, fastest round)\n", "route", 1e3 * best_total);
    compare_transforms(model, rank, rounds, limits);
}

int parse_count(const char* text, const char* what)
{
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 1 || value > 4096) {
        std::fprintf(stderr, "dlr_stages_bench: %s must be an integer from 1 to 4096, got '%s'\n", what, text);
        std::exit(2);
    }
    return static_cast<int>(value);
}

}  // namespace

int main(int argc, char** argv)
{
    int rounds = 5;
    std::vector<int> thread_counts;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::printf("usage: dlr_stages_bench [--rounds R] [threads ...]\n"
                        "  --rounds R  runs of every size, the fastest per stage kept (default 5, 1 .. 4096)\n"
                        "  threads     thread counts to run (default 1)\n");
            return 0;
        }
        if (arg == "--rounds") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "dlr_stages_bench: --rounds needs a value\n");
                return 2;
            }
            rounds = parse_count(argv[++i], "--rounds");
        } else {
            thread_counts.push_back(parse_count(argv[i], "a thread count"));
        }
    }
    if (thread_counts.empty()) {
        thread_counts.push_back(1);
    }
    const Size sizes[] = {{32, 1e-3, 17}, {128, 1e-4, 128}, {256, 1e-3, 1024}};

    // The limits of the transforms apart, which run on one thread whatever
    // the route's count.
    const double one_thread_flops = peak_flops(1, 5);
    for (const int threads : thread_counts) {
        const double flops = threads == 1 ? one_thread_flops : peak_flops(threads, 5);
        const Bandwidth bandwidth = streaming_bandwidth(threads, 5);
        std::printf("\n%d thread%s: peak %.2f GFLOP/s (lanes of four doubles, no fused multiply-add), "
                    "streaming %.2f GB/s (sum %.2f, copy %.2f)\n",
                    threads, threads == 1 ? "" : "s", 1e-9 * flops, 1e-9 * bandwidth.best(), 1e-9 * bandwidth.sum,
                    1e-9 * bandwidth.copy);
        const Limits limits{flops, bandwidth.best(), one_thread_flops};
        for (const Size& size : sizes) {
            run_size(size, threads, rounds, limits);
        }
    }
    return 0;
}
