// Complex FFTs of any length n >= 1 on std::complex<double> data.
//
// Convention (transforms/README.md, engine rows):
//   X[k] = sum_{j < n} x[j] exp(s 2 pi i j k / n), s = +1 when flag >= 0, s = -1 when flag < 0;
// no scaling (a transform with one sign followed by one with the other
// multiplies the data by n); in place, the result in natural order.
//
// Algorithms, chosen once per length by the plan (algorithm() names the one)
// from an estimate of their times, fitted to measured ones:
//   mixed_radix  self-sorting (Stockham, after FFTPACK) passes of radix 4, 2,
//                3, 5, 7, with every pass's twiddles precomputed; a prime
//                factor p from 11 to max_direct_radix may instead get a
//                direct pass of radix p (O(p) operations per value), where
//                that is the cheapest way (in practice p up to about 50).
//   rader        n prime: Rader's cyclic convolution of length n - 1, through
//                mixed-radix transforms of length n - 1.
//   bluestein    any n: the chirp-z transform, a convolution of a 7-smooth
//                length M >= 2n - 1, a multiple of 4, through two
//                mixed-radix transforms of length M (the first pass of the
//                first, whose input is zero above n, and the last pass of the
//                second, whose outputs above n are not needed, pruned).
// Lengths whose prime factors are all <= 7 always run mixed_radix. Measured
// against the next 7-smooth length (bench/any_length_bench.cpp): direct
// passes and Rader 1.5 to 3 times its time, Bluestein 3.5 to 5 times.
//
// Tables: every twiddle and root is std::cos/std::sin of an angle 2 pi a/b
// reduced in integer arithmetic to the first octant, so no entry loses
// accuracy for large indices; Bluestein's chirp exp(i pi j^2/n) takes
// j^2 mod 2n in 64-bit integers.
//
// Threads: a plan is read-only after construction; any number of threads may
// transform with one plan at once, each with a work area of its own. The
// transforms allocate nothing and never read the work area's contents on
// entry, so the result does not depend on which work area is passed: the same
// input gives the same bits. The arithmetic is IEEE double in a fixed order
// (no fused multiply-add: the build forbids contraction; where the passes are
// vectorised every lane does the scalar operations as written), the same for
// any stride and for one sequence or a block of them.
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

namespace bubble::detail {

enum class AnyLengthAlgorithm { automatic, mixed_radix, rader, bluestein };

// Largest prime factor that a mixed-radix plan takes as a direct pass.
constexpr int max_direct_radix = 127;

// The smallest m >= n (n >= 1) whose prime factors are all <= 7; 0 when it
// does not fit an int.
int next_smooth_length(int n);

class AnyLengthFft {
public:
    // The plan of length n: the cheapest algorithm, or the one asked for
    // (mixed_radix needs every prime factor <= max_direct_radix, rader a
    // prime n >= 3 whose n - 1 has that property; bluestein takes any n).
    // Throws std::invalid_argument for n < 1 or an algorithm that cannot
    // serve n, std::bad_alloc when the tables do not fit.
    explicit AnyLengthFft(int n, AnyLengthAlgorithm algorithm = AnyLengthAlgorithm::automatic);

    int length() const { return n_; }
    AnyLengthAlgorithm algorithm() const { return algorithm_; }

    // Bytes of the tables this plan holds (sizeof(AnyLengthFft) not included).
    std::size_t bytes() const;

    // Complex values of the work area of one call of transform: 2 n for a
    // mixed-radix plan, 2 (n - 1) for Rader, 2 M for Bluestein.
    std::size_t work_values() const;
    // Complex values of the work area of one call of transform_many with
    // that count: 2 n count for a mixed-radix plan, work_values() otherwise.
    std::size_t many_work_values(int count) const;

    // One sequence: x[j] = data[j * stride], j < n, stride >= 1. work:
    // work_values() values.
    void transform(std::complex<double>* data, std::ptrdiff_t stride, int flag, std::complex<double>* work) const;

    // `count` sequences at once: x_c[j] = data[j * stride + c * distance],
    // c < count, j < n (stride, distance >= 1, no two positions the same),
    // each transformed as transform would (the same bits). A mixed-radix
    // plan transforms the block as [j][c], every butterfly running along the
    // count values of a row: columns side by side (distance 1) are read by
    // the first pass and written by the last one where they are, runs of
    // count consecutive values; any other spacing (rows: stride 1) is copied
    // into the work area and back. Rader and Bluestein plans transform the
    // sequences one by one. work: many_work_values(count) values.
    void transform_many(std::complex<double>* data, std::ptrdiff_t stride, std::ptrdiff_t distance, int count,
                        int flag, std::complex<double>* work) const;

    // The plan's internals (defined in any_length.cpp).
    struct Pass {
        int radix = 0;
        std::size_t l1 = 0;      // product of the radices of the earlier passes
        std::size_t ido = 0;     // n / (l1 radix)
        std::size_t twiddles = 0;  // complex offset in table of its (radix - 1)(ido - 1) twiddles
        std::size_t roots = 0;     // complex offset in table of a direct pass's radix roots of unity
    };
    struct MixedRadix {
        std::size_t n = 0;
        std::vector<Pass> passes;
        std::vector<double> table;  // complex values, real and imaginary parts interleaved
    };

private:
    int n_ = 0;
    AnyLengthAlgorithm algorithm_ = AnyLengthAlgorithm::mixed_radix;
    MixedRadix inner_;                 // length n, n - 1 (rader) or M (bluestein)
    std::vector<double> chirp_;        // bluestein: c_j = exp(i pi j^2/n), then c_j conj(exp(2 pi i j/M)), j < n
    std::vector<double> kernel_;       // the convolution kernel's transform over its length, divided by it
    std::vector<int> gather_;          // rader: input r of the convolution is x[g^-r mod n]
    std::vector<int> scatter_;         // rader: output q of the convolution is X[g^q mod n]
};

// What AnyLengthFft(n) would hold and ask for, without making it (0 for n < 1).
std::size_t any_length_fft_bytes(int n);
std::size_t any_length_fft_work_values(int n);
std::size_t any_length_fft_many_work_values(int n, int count);

}  // namespace bubble::detail
