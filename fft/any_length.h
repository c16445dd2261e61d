// Complex FFTs of any length n >= 1 on std::complex<double> data.
//
// Convention (transforms/README.md, engine rows):
//   X[k] = sum_{j < n} x[j] exp(s 2 pi i j k / n), s = +1 when flag >= 0, s = -1 when flag < 0;
// no scaling (a transform with one sign followed by one with the other
// multiplies the data by n); in place, the result in natural order.
//
// Algorithms, chosen once per length by the plan (algorithm() names the one):
//   mixed_radix  self-sorting (Stockham) passes of radix 4, 2, 3, 5, 7, with
//                twiddles precomputed per pass; a prime factor p above 7 gets
//                a direct pass of radix p (O(p) operations per value), used
//                only where it is the cheapest of the three.
//   rader        n prime: Rader's cyclic convolution of length n - 1, through a
//                mixed-radix plan of length n - 1.
//   bluestein    any n: the chirp-z transform, a convolution of a 7-smooth
//                length M >= 2n - 1 (two mixed-radix transforms of length M).
// Lengths whose prime factors are all <= 7 always run mixed_radix; the exact
// slower paths cost at most a few times the next 7-smooth length (see
// bench/any_length_bench.cpp for the measured ratios).
//
// Tables: every twiddle is std::cos/std::sin of an angle 2 pi a/b reduced in
// integer arithmetic to the first octant, so no table entry loses accuracy
// for large indices; Bluestein's chirp exp(i pi j^2/n) takes j^2 mod 2n in
// 64-bit integers.
//
// Threads: a plan is read-only after construction; any number of threads may
// transform with one plan at once, each with a work area of its own. The
// transforms allocate nothing and never read the work area's contents on
// entry, so the result does not depend on which work area is passed: the same
// input gives the same bits. The arithmetic is scalar IEEE double in a fixed
// order (no fused multiply-add: the build forbids contraction), the same for
// either stride, for one sequence or a block of columns.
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

    // Complex values of the work area of one call of transform.
    std::size_t work_values() const;
    // Complex values of the work area of one call of transform_many with
    // that count.
    std::size_t many_work_values(int count) const;

    // One sequence: x[j] = data[j * stride], j < n (any nonzero stride, the
    // values must not overlap). work: work_values() values.
    void transform(std::complex<double>* data, std::ptrdiff_t stride, int flag, std::complex<double>* work) const;

    // `count` sequences at once: x_c[j] = data[j * stride + c * distance],
    // c < count, j < n, each transformed as transform would (the same bits).
    // The block is copied into the work area as [j][c] and transformed there
    // with every butterfly running along the count values of a row. For
    // columns side by side (distance 1) each access to data is a run of count
    // consecutive values; for rows (stride 1) each is a run along one row.
    // The sequences must not overlap. work: many_work_values(count) values.
    void transform_many(std::complex<double>* data, std::ptrdiff_t stride, std::ptrdiff_t distance, int count,
                        int flag, std::complex<double>* work) const;

    // The plan's internals (defined in any_length.cpp).
    struct Pass {
        int radix = 0;
        std::size_t l1 = 0;      // product of the radices of the earlier passes
        std::size_t ido = 0;     // n / (l1 radix)
        std::size_t twiddles = 0;  // offset in table of its (radix - 1)(ido - 1) twiddles: real parts, then imaginary
        std::size_t roots = 0;     // offset in table of a direct pass's radix-th roots: cosines, then sines
    };
    struct MixedRadix {
        std::size_t n = 0;
        std::vector<Pass> passes;
        std::vector<double> table;
    };

private:
    int n_ = 0;
    AnyLengthAlgorithm algorithm_ = AnyLengthAlgorithm::mixed_radix;
    MixedRadix inner_;                 // length n, n - 1 (rader) or M (bluestein)
    std::vector<double> chirp_;        // bluestein: exp(i pi j^2/n), j < n (real parts, then imaginary)
    std::vector<double> kernel_;       // the convolution kernel's transform over its length, split likewise
    std::vector<int> gather_;          // rader: input r of the convolution is x[g^-r mod n]
    std::vector<int> scatter_;         // rader: output q of the convolution is X[g^q mod n]
};

// What AnyLengthFft(n) would hold and ask for, without making it (0 for n < 1).
std::size_t any_length_fft_bytes(int n);
std::size_t any_length_fft_work_values(int n);
std::size_t any_length_fft_many_work_values(int n, int count);

}  // namespace bubble::detail
