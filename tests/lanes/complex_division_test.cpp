// The lane sums against the plain loop of runtime divisions, compared as bytes:
// on the direct route's own operands, on a table of operands at and around
// every branch of the runtime's division, and on operands of every magnitude.
//
// NaN operands carry the bits of the NaN the processor generates itself
// (sign set, quiet, zero payload), so every NaN of a computation has the same
// bits and the comparison does not depend on which operand of an addition the
// compiler puts first.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "lanes/complex_division.h"
#include "tests/support/bits.h"

namespace {

using bubble::detail::Complex;
using bubble::detail::divide_real_by_complex;
using bubble::detail::sum_real_over_complex;
using bubble::detail::sum_real_over_complex_scalar;

const double inf = std::numeric_limits<double>::infinity();
const double nan_value = -std::numeric_limits<double>::quiet_NaN();
const double rbig = DBL_MAX / 2;
const double rmax2 = (DBL_MAX / 2) * DBL_EPSILON;

double below(double x)
{
    return std::nextafter(x, 0.0);
}

std::string hex(Complex v)
{
    std::uint64_t re;
    std::uint64_t im;
    std::memcpy(&re, &v, sizeof re);
    std::memcpy(&im, reinterpret_cast<const char*>(&v) + sizeof re, sizeof im);
    char text[64];
    std::snprintf(text, sizeof text, "(%016llx, %016llx)",
                  static_cast<unsigned long long>(re), static_cast<unsigned long long>(im));
    return text;
}

::testing::AssertionResult match_bit_for_bit(const Complex* lanes, const Complex* scalar, int n)
{
    for (int j = 0; j < n; ++j) {
        if (!same_bits(lanes[j], scalar[j])) {
            return ::testing::AssertionFailure()
                   << "lane " << j << " of " << n << ": lanes " << hex(lanes[j]) << " = "
                   << lanes[j] << ", scalar loop " << hex(scalar[j]) << " = " << scalar[j];
        }
    }
    return ::testing::AssertionSuccess();
}

// Both routines on the same operands; the lanes' output starts as garbage so
// that an unwritten sum shows.
::testing::AssertionResult lanes_match_loop(int count, const double* de, const double* df,
                                            int lanes, const Complex* z, const Complex* i_eta_z)
{
    std::vector<Complex> from_lanes(lanes, Complex(nan_value, -1.0));
    std::vector<Complex> from_loop(lanes);
    sum_real_over_complex(count, de, df, lanes, z, i_eta_z, from_lanes.data());
    sum_real_over_complex_scalar(count, de, df, lanes, z, i_eta_z, from_loop.data());
    return match_bit_for_bit(from_lanes.data(), from_loop.data(), lanes);
}

// The direct route's terms on the 16 x 16 lattice: k = (x, y) 2 pi / 16,
// eps = 4 (cos kx + cos ky) + 5.0 - 5.0 (two rounded steps),
// de = eps(k + q) - eps(k), df = f(eps(k + q)) - f(eps(k)), f(e) = 1 / (exp(beta e) + 1).
constexpr int lattice_extent = 16;
constexpr int num_terms = lattice_extent * lattice_extent;
constexpr int num_frequencies = 65;
const double pi = 3.141592653589793;

double band_energy(double cx, double cy)
{
    double e = (cx + cy) * 4.0;
    e = e + 5.0;
    e = e - 5.0;
    return e;
}

double occupation(double beta, double e)
{
    return 1.0 / (std::exp(beta * e) + 1.0);
}

void route_terms(double beta, int qx, int qy, double* de, double* df)
{
    const double dk = 2.0 * pi / lattice_extent;
    for (int x = 0; x < lattice_extent; ++x) {
        for (int y = 0; y < lattice_extent; ++y) {
            const double e_k = band_energy(std::cos(x * dk), std::cos(y * dk));
            const double e_kq = band_energy(std::cos(x * dk + qx * dk), std::cos(y * dk + qy * dk));
            de[lattice_extent * x + y] = e_kq - e_k;
            df[lattice_extent * x + y] = occupation(beta, e_kq) - occupation(beta, e_k);
        }
    }
}

TEST(ComplexDivisionLanes, RouteOperandsMatchScalarLoop)
{
    const double eta = 1e-16;
    for (const double beta : {10.0, 1.0}) {
        std::vector<Complex> z(num_frequencies);
        std::vector<Complex> i_eta_z(num_frequencies);
        for (int m = 0; m < num_frequencies; ++m) {
            z[m] = Complex(0.0, 2.0 * m * pi / beta);
            i_eta_z[m] = Complex(0.0, eta) + z[m];
        }
        int skipped = 0;
        for (int qx = 0; qx <= lattice_extent / 2; ++qx) {
            for (int qy = 0; qy <= lattice_extent / 2; ++qy) {
                double de[num_terms];
                double df[num_terms];
                route_terms(beta, qx, qy, de, df);
                for (int k = 0; k < num_terms; ++k) {
                    skipped += de[k] == 0.0 ? 1 : 0;
                }
                EXPECT_TRUE(lanes_match_loop(num_terms, de, df, num_frequencies, z.data(),
                                             i_eta_z.data()))
                    << "beta " << beta << ", q = (" << qx << ", " << qy << ") 2 pi / 16";
            }
        }
        // The m = 0 sums leave out the terms with de = 0 exactly; the
        // comparison covers them only if the grid has some.
        EXPECT_GT(skipped, 0);
    }
}

// Numerators df and denominators (c, d) at and around the runtime's branches:
// its thresholds are RBIG = DBL_MAX / 2, RMAX2 = RBIG DBL_EPSILON (about
// 2^971), RMIN2 = DBL_EPSILON and DBL_MIN, each met exactly and one step below.
const double edge_numerators[] = {
    1.0, -1.0, 0.0, -0.0, 0.3, -7.25e-3, 0x1.7f46b50f23438p-10, 4.9e-324, -1e-310, DBL_MIN,
    below(rmax2), rmax2, -1e300, DBL_MAX, inf, -inf, nan_value,
};

const Complex edge_denominators[] = {
    // zeros of both signs
    {0.0, 0.0}, {-0.0, 0.0}, {0.0, -0.0}, {-0.0, -0.0},
    // one part zero: ratio 0, the runtime's small-ratio formulas
    {1.0, 0.0}, {-1.0, -0.0}, {0.0, 1.0}, {-0.0, -2.5}, {0.0, 1e-16},
    // subnormal ratios, ratios of exactly DBL_MIN (still the small-ratio
    // formulas, which round differently from the others for the numerator
    // 0x1.7f46b50f23438p-10) and one just above
    {1e-310, 1.0}, {1.0, 3e-320}, {-0.7, 1e-309}, {2.5e-308, 1.5}, {1.0, 3.3e-308},
    {3 * DBL_MIN, 3.0}, {-3.0, 3 * DBL_MIN},
    {0x1.5e0cd39ef9c29p-1022, 0x1.5e0cd39ef9c29p+0},
    {-0x1.5e0cd39ef9c29p+0, 0x1.5e0cd39ef9c29p-1022},
    // magnitudes near overflow
    {DBL_MAX, 1.0}, {1.0, -DBL_MAX}, {DBL_MAX, DBL_MAX}, {rbig, 3.0}, {below(rbig), 3.0},
    {rmax2, 1.0}, {below(rmax2), 1.0}, {1.5, rmax2}, {-1.5, below(rmax2)}, {1e300, 1e299},
    // both parts at least RMAX2 but small enough to be scaled by 2^52 without
    // overflow: the runtime does not scale them, and the scaled denom would
    // overflow
    {rmax2, rmax2}, {-rmax2, below(rmax2)}, {2.6e292, 3.6e292}, {2.5e292, 1.99e292},
    // the bounds under which a group of lanes skips the range test:
    // RMIN2 <= |d|, |c| <= RMAX2 / 4
    {0.5, DBL_EPSILON}, {0.5, below(DBL_EPSILON)}, {rmax2 / 4, 3.0},
    {std::nextafter(rmax2 / 4, inf), -3.0}, {4.9e291, 3.95e292},
    // magnitudes near underflow, c and d both tiny
    {DBL_MIN, DBL_MIN}, {3 * DBL_MIN, -DBL_MIN}, {4.9e-324, 4.9e-324}, {1e-310, -2e-310},
    {1e-200, 1e-180}, {DBL_EPSILON, 0.5 * DBL_EPSILON}, {below(DBL_EPSILON), 1e-17},
    {0.0, 1e-300}, {-1e-300, 0.0},
    {0.3 * DBL_EPSILON, -DBL_EPSILON}, {1e-16, 1e-16}, {8.881784197001252e-16, 1e-16},
    // equal magnitudes take the |c| >= |d| branch
    {2.0, 2.0}, {-3.0, 3.0},
    // ordinary
    {0.37, 1.9}, {-5.5, 1e-16}, {1.0, 1.0e-3}, {-7.0, -12.5},
    // infinities and NaN
    {inf, 1.0}, {1.0, inf}, {-inf, -inf}, {inf, 0.0}, {0.0, -inf}, {-inf, 2.0},
    {nan_value, 1.0}, {1.0, nan_value}, {nan_value, nan_value}, {nan_value, inf}, {0.0, nan_value},
};

TEST(ComplexDivisionLanes, SingleDivisionsOnEdgeOperandsMatchRuntime)
{
    for (const double a : edge_numerators) {
        for (const Complex& den : edge_denominators) {
            const Complex lanes = divide_real_by_complex(a, den);
            const Complex runtime = Complex(a, 0.0) / den;
            EXPECT_TRUE(match_bit_for_bit(&lanes, &runtime, 1)) << a << " / " << den;
        }
    }
}

// A value with a random sign, 52 random fraction bits and a random binary
// exponent in [-1074, max_exponent]: every magnitude is as likely as any
// other, so the thresholds of the runtime's branches are crossed in all
// directions.
double random_magnitude(std::mt19937_64& bits, int max_exponent = 1023)
{
    const std::uint64_t word = bits();
    const std::uint64_t exponents = static_cast<std::uint64_t>(max_exponent + 1075);
    const int exponent = static_cast<int>(bits() % exponents) - 1074;
    const double fraction = 1.0 + static_cast<double>(word >> 12) * 0x1p-52;
    const double value = std::ldexp(fraction, exponent);
    return (word & 1) != 0 ? -value : value;
}

TEST(ComplexDivisionLanes, SingleDivisionsOfEveryMagnitudeMatchRuntime)
{
    std::mt19937_64 bits(20240611);
    int mismatches = 0;
    for (int i = 0; i < 400000 && mismatches < 10; ++i) {
        const double a = random_magnitude(bits);
        // Half of the denominators with parts of similar size, where neither
        // ratio is tiny.
        const double c = random_magnitude(bits);
        const double d = (i & 1) != 0 ? random_magnitude(bits)
                                      : std::ldexp(c, static_cast<int>(bits() % 9) - 4) * 0.7;
        const Complex den(c, d);
        const Complex lanes = divide_real_by_complex(a, den);
        const Complex runtime = Complex(a, 0.0) / den;
        const ::testing::AssertionResult same = match_bit_for_bit(&lanes, &runtime, 1);
        EXPECT_TRUE(same) << a << " / " << den;
        mismatches += same ? 0 : 1;
    }
}

// Lanes that are ordinary at every finite term below: i eta + z with a real
// part of its own, so that no term divides by a pure imaginary.
Complex ordinary_z(int j)
{
    return Complex(0.25 * j + 0.1, 0.7 * (j + 1));
}

struct EdgeLane {
    Complex z;
    Complex i_eta_z;
};

// The terms the edge lanes are summed over.  With de = 0 the denominator is
// i_eta_z itself; the other de move its real part, among them |de| = RMAX2 / 4
// and just above, the bound for skipping the range test, and de that makes
// |c| >= RMAX2 next to |d| just below RMAX2.  The non-finite numerators come
// last: a sum stays NaN or infinite once it has met one.
const double edge_de[] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.5,
                          -0.0, 2.0, -1e-300, 1e308, rmax2 / 4, -std::nextafter(rmax2 / 4, inf),
                          -2.5e292, 0.0, 0.0, 0.0};
const double edge_df[] = {1.0, -1.0, 0.0, -0.0, 0.3, -7.25e-3, 0x1.7f46b50f23438p-10,
                          4.9e-324, -1e-310, DBL_MIN,
                          below(rmax2), rmax2, -1e300, 0.6, -0.45, 1.25, 1e-3, 2.0, 0.75, -0.5,
                          1.5, DBL_MAX, inf, nan_value};
constexpr int num_edge_terms = sizeof(edge_de) / sizeof(edge_de[0]);
static_assert(sizeof(edge_df) == sizeof(edge_de), "one numerator per term");

std::vector<EdgeLane> edge_lanes()
{
    std::vector<EdgeLane> lanes;
    // Every edge denominator, as i eta + z at the de = 0 terms; z off the
    // real axis so that no term is skipped.
    for (const Complex& den : edge_denominators) {
        lanes.push_back({Complex(den.real(), 1.0), den});
    }
    // Exact gaps: z = de for some term, imaginary part zero of either sign,
    // including -0.0 - 0.0 and 0.0 - (-0.0).  The denominator there is
    // (0, eta): not skipping it would add a quotient of order df / eta.
    const double eta = 1e-16;
    for (const Complex z : {Complex(0.0, 0.0), Complex(-0.0, 0.0), Complex(0.0, -0.0),
                            Complex(0.5, 0.0), Complex(2.0, -0.0), Complex(-1e-300, 0.0),
                            Complex(1e308, 0.0)}) {
        lanes.push_back({z, Complex(0.0, eta) + z});
    }
    // Near misses: the real gap is zero but not the imaginary one, or the
    // real gap is one step away from zero.
    lanes.push_back({Complex(0.0, 1e-300), Complex(0.0, eta) + Complex(0.0, 1e-300)});
    lanes.push_back({Complex(0.5, 4.9e-324), Complex(0.0, eta) + Complex(0.5, 4.9e-324)});
    lanes.push_back({Complex(std::nextafter(0.5, 1.0), 0.0),
                     Complex(0.0, eta) + Complex(std::nextafter(0.5, 1.0), 0.0)});
    // A skip and a zero denominator at once: z = 0 with i eta + z = 0.
    lanes.push_back({Complex(0.0, 0.0), Complex(0.0, 0.0)});
    // |d| just below RMAX2, for the term with de = -2.5e292.
    lanes.push_back({Complex(0.0, 1.99e292), Complex(0.0, 1.99e292)});
    return lanes;
}

// One edge lane among ordinary ones, at every position of every lane count
// from 1 to 9 (whole groups and remainders), summed over all terms and over
// each term alone.
TEST(ComplexDivisionLanes, EdgeLaneAmongOrdinaryLanesMatchesScalarLoop)
{
    const std::vector<EdgeLane> edges = edge_lanes();
    for (std::size_t e = 0; e < edges.size(); ++e) {
        for (int lanes = 1; lanes <= 9; ++lanes) {
            for (int position = 0; position < lanes; ++position) {
                std::vector<Complex> z(lanes);
                std::vector<Complex> i_eta_z(lanes);
                for (int j = 0; j < lanes; ++j) {
                    z[j] = ordinary_z(j);
                    i_eta_z[j] = Complex(0.0, 1e-16) + z[j];
                }
                z[position] = edges[e].z;
                i_eta_z[position] = edges[e].i_eta_z;
                EXPECT_TRUE(lanes_match_loop(num_edge_terms, edge_de, edge_df, lanes, z.data(),
                                             i_eta_z.data()))
                    << "edge lane " << e << " (z " << edges[e].z << ", i eta + z "
                    << edges[e].i_eta_z << ") at " << position << " of " << lanes
                    << ", all terms";
                for (int k = 0; k < num_edge_terms; ++k) {
                    EXPECT_TRUE(lanes_match_loop(1, edge_de + k, edge_df + k, lanes, z.data(),
                                                 i_eta_z.data()))
                        << "edge lane " << e << " (z " << edges[e].z << ", i eta + z "
                        << edges[e].i_eta_z << ") at " << position << " of " << lanes
                        << ", term " << k << ": " << edge_df[k] << " over de " << edge_de[k];
                }
            }
        }
    }
}

// Every lane an edge lane: groups in which several lanes leave the ordinary
// path at the same term.
TEST(ComplexDivisionLanes, AllEdgeLanesTogetherMatchScalarLoop)
{
    const std::vector<EdgeLane> edges = edge_lanes();
    std::vector<Complex> z;
    std::vector<Complex> i_eta_z;
    for (const EdgeLane& lane : edges) {
        z.push_back(lane.z);
        i_eta_z.push_back(lane.i_eta_z);
    }
    const int lanes = static_cast<int>(edges.size());
    for (int first = 0; first < 4; ++first) {
        EXPECT_TRUE(lanes_match_loop(num_edge_terms, edge_de, edge_df, lanes - first,
                                     z.data() + first, i_eta_z.data() + first))
            << "lanes from " << first;
    }
}

// Sums of many terms with operands of every magnitude, all lanes at once:
// lanes at exact gaps with a term, lanes with i eta + z of the size of the
// terms' de, lanes of unrelated size.
TEST(ComplexDivisionLanes, SumsOfEveryMagnitudeMatchScalarLoop)
{
    std::mt19937_64 bits(77001);
    constexpr int count = 24;
    constexpr int lanes = 11;
    for (int trial = 0; trial < 3000; ++trial) {
        double de[count];
        double df[count];
        for (int k = 0; k < count; ++k) {
            de[k] = random_magnitude(bits);
            df[k] = random_magnitude(bits);
        }
        Complex z[lanes];
        Complex i_eta_z[lanes];
        for (int j = 0; j < lanes; ++j) {
            const int kind = static_cast<int>(bits() % 3);
            const double im = random_magnitude(bits);
            const double re = kind == 1 ? random_magnitude(bits) : de[bits() % count] * 0.5;
            z[j] = kind == 0 ? Complex(de[bits() % count], 0.0) : Complex(re, im);
            i_eta_z[j] = Complex(0.0, std::ldexp(1.0, static_cast<int>(bits() % 120) - 60)) + z[j];
        }
        EXPECT_TRUE(lanes_match_loop(count, de, df, lanes, z, i_eta_z)) << "trial " << trial;
    }
}

// The same within the bounds under which whole groups of lanes skip the gap
// and range tests (no z on the real axis, RMIN2 <= |d| < RMAX2, |de| and
// |i_eta_z_re| at most RMAX2 / 4): real parts and numerators of every size up
// to 2^960, so that ratios still underflow and parts still vanish.
TEST(ComplexDivisionLanes, SumsOfBoundedMagnitudesMatchScalarLoop)
{
    std::mt19937_64 bits(91357);
    constexpr int count = 24;
    constexpr int lanes = 8;
    for (int trial = 0; trial < 3000; ++trial) {
        double de[count];
        double df[count];
        for (int k = 0; k < count; ++k) {
            de[k] = bits() % 8 == 0 ? 0.0 : random_magnitude(bits, 960);
            df[k] = random_magnitude(bits, 960);
        }
        Complex z[lanes];
        Complex i_eta_z[lanes];
        for (int j = 0; j < lanes; ++j) {
            // Real parts equal to a term's de make c = 0 at that term.
            const double re = bits() % 4 == 0 ? de[bits() % count] : random_magnitude(bits, 960);
            const double im = std::ldexp(1.0 + 0x1p-20 * static_cast<double>(bits() % 1024),
                                         static_cast<int>(bits() % 1010) - 52);
            z[j] = Complex(re, im);
            i_eta_z[j] = z[j];
        }
        EXPECT_TRUE(lanes_match_loop(count, de, df, lanes, z, i_eta_z)) << "trial " << trial;
    }
}

}  // namespace
