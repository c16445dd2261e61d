// Every route's error as a caller sees it, through compute(), measured against
// the independent long-double reference of tests/support/reference_bubble.h:
// a table of bands that differ in kind, temperatures and dlr tolerances at
// every point of the folded grid; the direct route against the particle-hole
// mirror of each band; momenta off the grid at the lowest temperature.
//
// The error of a route is max|chi0 - reference| / max|reference| over its
// whole output (every point and frequency), the measure in which each route
// states its accuracy.
//
// The program also runs without GoogleTest:
//   accuracy_bounds_tests --print
//       the measured errors of a wider table, one line per case and route,
//       with each error over the route's bound (above 1 marks a failure);
//   accuracy_bounds_tests --summary
//       the README's accuracy tables (markdown): for each band and
//       temperature of the table the dlr route at accuracies 1e-8 and the
//       default, the fft route with its default NF and the direct route,
//       each cell the error
//       measured and the bound the route states (tests/docs checks that the
//       README holds these very lines);
//   accuracy_bounds_tests --reference grid|momentum T t t1 t2 mu L qx qy M
//       the reference's chi0 at m = 0 .. M-1, q the grid point (qx, qy) or the
//       momentum (qx, qy) pi, one "re im" line per m, for the check against
//       mpmath (tests/support/reference_bubble_check.py).
#include "api/bubble.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/reference_bubble.h"
#include "tests/support/references.h"

namespace {

using bubble::Band;
using bubble::Complex;
using bubble::Momentum;
using bubble::Request;
using bubble::Result;
using bubble::Route;
using LongComplex = std::complex<long double>;

constexpr int lattice = 16;
constexpr int frequencies = 8;
constexpr double machine_epsilon = DBL_EPSILON;

static_assert(LDBL_MANT_DIG >= 64, "the reference needs long double with at least a 64-bit significand");

struct BandCase {
    const char* name;
    Band band;
    std::optional<double> density;
    std::vector<double> temperatures;
};

const std::vector<double> table_temperatures = {1.0, 1e-2, 1e-4, 1e-6, 1e-8};

// Bands that differ in kind.  The filled band is the one whose values are
// exp(-2.23/T) small; below T = 3e-3 they leave the double range, so it runs
// at the temperatures where they are doubles, its own among them.
std::vector<BandCase> band_cases()
{
    return {
        {"gapped: lowest level filled", Band{1.0, 0.0, 0.0, 0.0}, 2.0 / (lattice * lattice), table_temperatures},
        {"band edge: mu at the bottom", Band{1.0, 0.0, 0.0, -4.0}, std::nullopt, table_temperatures},
        {"wide band", Band{24.0, 0.0, 0.0, 10.0}, std::nullopt, table_temperatures},
        {"nesting: half filling", Band{}, std::nullopt, table_temperatures},
        {"t1 dominant", Band{0.3, 1.0, 0.0, 0.2}, std::nullopt, table_temperatures},
        {"dilute: density 1e-6", Band{1.0, 0.0, 0.0, 0.0}, 1e-6, table_temperatures},
        {"filled: every state occupied", Band{-0.449, 0.0, 0.0, 4.0245}, std::nullopt, {1.0, 0.0145311, 1e-2}},
    };
}

// The dlr tolerances of the table; nullopt is the default, default_accuracy.
const std::vector<std::optional<double>> table_accuracies = {1e-4, 1e-8, std::nullopt};

Request request_of(const BandCase& c, double temperature)
{
    Request request;
    request.band = c.band;
    request.density = c.density;
    request.temperature = temperature;
    request.lattice = lattice;
    request.frequencies = frequencies;
    request.q = bubble::QSelection::all;
    return request;
}

long double largest_magnitude(const std::vector<LongComplex>& values)
{
    long double largest = 0.0L;
    for (const LongComplex& v : values) {
        largest = std::max(largest, std::abs(v));
    }
    return largest;
}

// The reference at every point of a result, laid out as its values, and the
// condition of those values: how far, relative to the largest, they move
// when every energy moves by h = eps S, a double's rounding of an energy
// summed from terms up to S = 4|t| + 4|t1| + 4|t2| + |mu|.
struct Reference {
    std::vector<LongComplex> values;
    double condition = 0.0;
};

Reference reference_of(const Result& result)
{
    const Request& r = result.request;
    const ReferenceBubble reference(ReferenceBand{r.band.t, r.band.t1, r.band.t2, r.band.mu}, r.temperature,
                                    r.lattice);
    const long double h =
        machine_epsilon * (4.0 * (std::fabs(r.band.t) + std::fabs(r.band.t1) + std::fabs(r.band.t2)) +
                           std::fabs(r.band.mu));
    Reference ref;
    long double largest_shift = 0.0L;
    auto add = [&](const std::vector<LongComplex>& bubble_w, const std::vector<long double>& shift_w) {
        ref.values.insert(ref.values.end(), bubble_w.begin(), bubble_w.end());
        largest_shift = std::max(largest_shift, *std::max_element(shift_w.begin(), shift_w.end()));
    };
    for (const Momentum& q : result.momenta) {
        add(reference.at_momentum(q.qx, q.qy, r.frequencies),
            reference.shift_at_momentum(q.qx, q.qy, r.frequencies, h));
    }
    if (result.momenta.empty()) {
        for (const bubble::GridPoint& q : result.points) {
            add(reference.at_grid_point(q.x, q.y, r.frequencies),
                reference.shift_at_grid_point(q.x, q.y, r.frequencies, h));
        }
    }
    ref.condition = static_cast<double>(largest_shift / largest_magnitude(ref.values));
    return ref;
}

// max|got - ref| / max|ref|, in long double.
double relative_error(const std::vector<LongComplex>& got, const std::vector<LongComplex>& ref)
{
    long double error = 0.0L;
    for (std::size_t i = 0; i < ref.size(); ++i) {
        error = std::max(error, std::abs(got[i] - ref[i]));
    }
    return static_cast<double>(error / largest_magnitude(ref));
}

double relative_error(const std::vector<Complex>& got, const std::vector<LongComplex>& ref)
{
    return relative_error(std::vector<LongComplex>(got.begin(), got.end()), ref);
}

// The direct route's bound: rounding, measured up to 2.6e-15 of max|chi0| on
// the table's 16 x 16 lattices and bounded by 1e-14, plus the values' own
// condition under the rounding of double energies (four times it: energies
// within a few ulps of S), which no route computed from double energies
// avoids.  The condition is at most 4e-14 on the table; it is larger where
// levels that are not doubles lie within a few T of mu: 8.6e-13 for t = 1,
// t1 = -0.3 at density 0.85 and T = 1e-3, where the error is 3.5e-13.
double rounding_bound(const Reference& ref)
{
    return 1e-14 + 4.0 * ref.condition;
}

// The NF up to which the table runs the fft route: its cost is NF L^2.
constexpr int largest_table_nf = 4096;

// The NF the fft route chooses for a request, or max_nf + 1 where it chooses
// none (at low T no NF reaches its cut-off, and the route is refused).
int fft_nf(const Request& request)
{
    try {
        const int nf = bubble::resolved(request).nf;
        return nf > 0 ? nf : bubble::max_nf + 1;
    } catch (const bubble::InvalidArgument&) {
        return bubble::max_nf + 1;
    }
}

struct MomentumCase {
    const char* name;
    Band band;
    Momentum q;
};

// A momentum off the grid, and (pi, pi) given as a momentum, at half filling
// and in a band without nesting.  At half filling both are dominated by pairs
// of energies within 1e-15 of 0 (e(k) = 0 exactly, e(k+q) = 0 but for the
// doubles 0.3 and 0.55), each a term beta/4 that moves only to second order
// in beta e.
std::vector<MomentumCase> momentum_cases()
{
    return {
        {"half filling, (0.3, 0.55) pi", Band{}, Momentum{0.3, 0.55}},
        {"half filling, (pi, pi) as a momentum", Band{}, Momentum{1.0, 1.0}},
        {"t1 dominant, (0.3, 0.55) pi", Band{0.3, 1.0, 0.0, 0.2}, Momentum{0.3, 0.55}},
        {"t1 dominant, (pi, pi) as a momentum", Band{0.3, 1.0, 0.0, 0.2}, Momentum{1.0, 1.0}},
    };
}

Request momentum_request(const MomentumCase& c)
{
    Request request;
    request.band = c.band;
    request.temperature = bubble::min_temperature;
    request.lattice = lattice;
    request.frequencies = frequencies;
    request.momenta = {c.q};
    request.routes = {Route::direct};
    return request;
}

// The direct route's values of a result against those of the band's
// particle-hole mirror (see DirectRouteIsItsParticleHoleMirror), conjugated:
// max|chi0 - conj(chi0 of the mirror)| / max|conj(chi0 of the mirror)|.
double mirror_error(const Result& result)
{
    Request mirror = result.request;
    const Band& b = result.request.band;
    mirror.band = Band{-b.t, -b.t1, -b.t2, -b.mu};
    mirror.routes = {Route::direct};
    mirror.momenta = result.momenta;
    if (mirror.q == bubble::QSelection::points) {
        mirror.points = result.points;
    }
    const Result mirrored = bubble::compute(mirror);
    std::vector<LongComplex> conjugates;
    for (const Complex& v : mirrored.find(Route::direct)->values) {
        conjugates.emplace_back(v.real(), -v.imag());
    }
    return relative_error(result.find(Route::direct)->values, conjugates);
}

std::string number_text(double x)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", x);
    return text;
}

std::string label_of(const BandCase& c, double temperature)
{
    return std::string(c.name) + ", T " + number_text(temperature);
}

// A route's measured error, relative to the largest |value| of its output,
// against the bound it is held to.
void expect_within(const bubble::RouteValues& values, double measured, double bound, const std::string& label)
{
    EXPECT_LE(measured, bound) << label << ", " << bubble::route_name(values.route) << " route: error " << measured
                               << " of max|chi0|, bound " << bound;
}

// A route of a result against the reference and against its own check: the
// error measured is within the bound the route states (beside the values'
// condition, which no route computed from double energies avoids), the bound
// is within the accuracy asked for, and a default accuracy that the bound
// exceeds is said in the notes.
void expect_checked(const Result& result, Route route, const Reference& ref, std::optional<double> accuracy,
                    double default_accuracy, const std::string& label)
{
    const bubble::RouteValues& values = *result.find(route);
    expect_within(values, relative_error(values.values, ref.values), values.error_bound + rounding_bound(ref),
                  label);
    if (accuracy) {
        EXPECT_LE(values.error_bound, *accuracy) << label << ", " << bubble::route_name(route) << " route";
    } else if (values.error_bound > default_accuracy) {
        bool said = false;
        for (const std::string& note : result.notes) {
            said = said || note.find(std::string("the ") + bubble::route_name(route) + " route's check") == 0;
        }
        EXPECT_TRUE(said) << label << ", " << bubble::route_name(route) << " route: bound " << values.error_bound
                          << " above its default accuracy " << default_accuracy << " without a note";
    }
}

}  // namespace

// The reference where it cannot cancel (T = 1, every occupation far from 0
// and 1 at once): the plain long-double sum with f from fermi_long, equal
// energies at z = 0 at beta f(e) f(-e).  This checks the reference's layout,
// frequencies and limit by a second, naive, evaluation; mpmath checks its
// hard regimes (reference_bubble_check.py).
TEST(ReferenceBubble, IsTheNaiveSumWhereNothingCancels)
{
    const ReferenceBand band{0.5L, 0.6L, 0.3L, 1.1L};
    const long double temperature = 1.0L;
    const ReferenceBubble reference(band, temperature, lattice);
    const long double pi_long = 3.141592653589793238462643383279502884L;
    auto eps = [&](long double kx, long double ky) {
        return 2.0L * band.t * (std::cos(kx) + std::cos(ky)) + 4.0L * band.t1 * std::cos(kx) * std::cos(ky) +
               2.0L * band.t2 * (std::cos(2.0L * kx) + std::cos(2.0L * ky)) - band.mu;
    };
    const long double dk = 2.0L * pi_long / lattice;
    for (const bubble::GridPoint q : {bubble::GridPoint{0, 0}, bubble::GridPoint{3, 1}, bubble::GridPoint{8, 8}}) {
        const std::vector<LongComplex> bubble_w = reference.at_grid_point(q.x, q.y, frequencies);
        std::vector<LongComplex> naive_w(static_cast<std::size_t>(frequencies));
        for (int m = 0; m < frequencies; ++m) {
            const LongComplex z(0.0L, 2.0L * pi_long * m * temperature);
            LongComplex sum = 0.0L;
            for (int i = 0; i < lattice; ++i) {
                for (int j = 0; j < lattice; ++j) {
                    const long double e1 = eps(i * dk, j * dk);
                    const long double e2 = eps((i + q.x) * dk, (j + q.y) * dk);
                    const long double f1 = fermi_long(1.0L / temperature, e1);
                    const long double f2 = fermi_long(1.0L / temperature, e2);
                    if (m == 0 && std::fabs(e2 - e1) < 1e-15L) {
                        sum += f1 * (1.0L - f1) / temperature;
                    } else {
                        sum += (f2 - f1) / (z - (e2 - e1));
                    }
                }
            }
            naive_w[static_cast<std::size_t>(m)] = sum / static_cast<long double>(lattice * lattice);
        }
        // The naive cosines of far angles and f near 1/2 lose a few ulps of
        // long double each; 1e-16 of the largest value is a hundred of them.
        EXPECT_LE(relative_error(bubble_w, naive_w), 1e-16) << "q (" << q.x << ", " << q.y << ")";
    }
}

// The exact reductions of cos(pi s): a grid point given as a momentum is the
// grid point to the last bit, and cosines equal or opposite in exact
// arithmetic are so here.  At half filling the nesting pairs e(k + (pi, pi))
// = -e(k) = 0 at T = 1e-8 make any ulp visible as beta e.
TEST(ReferenceBubble, GridPointsAsMomentaAreTheGridPoints)
{
    EXPECT_EQ(cos_pi(0.5L), 0.0L);
    EXPECT_EQ(cos_pi(1.0L), -1.0L);
    EXPECT_EQ(cos_pi(0.75L), -cos_pi(0.25L));
    EXPECT_EQ(cos_pi(1.0L / 8.0L), cos_pi(-1.0L / 8.0L));
    EXPECT_EQ(cos_pi(3.0L / 8.0L), -cos_pi(5.0L / 8.0L));
    EXPECT_EQ(cos_pi(15.0L / 8.0L), cos_pi(1.0L / 8.0L));
    const ReferenceBubble reference(ReferenceBand{}, 1e-8L, lattice);
    for (const bubble::GridPoint q : {bubble::GridPoint{8, 8}, bubble::GridPoint{3, 5}, bubble::GridPoint{0, 0}}) {
        const std::vector<LongComplex> grid = reference.at_grid_point(q.x, q.y, 3);
        const std::vector<LongComplex> momentum =
            reference.at_momentum(2.0L * q.x / lattice, 2.0L * q.y / lattice, 3);
        for (int m = 0; m < 3; ++m) {
            EXPECT_EQ(grid[static_cast<std::size_t>(m)], momentum[static_cast<std::size_t>(m)])
                << "q (" << q.x << ", " << q.y << "), m " << m;
        }
    }
}

// Every route over the table, at every point of the folded grid and m < 8:
// the direct route within its rounding bound, the dlr route within its
// tolerance (plus that rounding bound, which no route computed from double
// energies avoids), the fft route where its NF is small enough to run here.
// Each case runs the dlr route at one tolerance of the table, in turn, so
// that every tolerance meets every band and every temperature at one run per
// case: its representation at beta W = 1e10 takes a few hundred milliseconds
// to build, ten times that under the sanitizers, which therefore leave out
// the dlr route below T = 1e-6 (the release build runs it).
TEST(AccuracyBounds, EveryRouteAgainstTheReference)
{
    const std::vector<BandCase> cases = band_cases();
    for (std::size_t b = 0; b < cases.size(); ++b) {
        const BandCase& c = cases[b];
        for (std::size_t i = 0; i < c.temperatures.size(); ++i) {
            const double temperature = c.temperatures[i];
            Request request = request_of(c, temperature);
            request.routes = {Route::direct};
            const Result direct = bubble::compute(request);
            const Reference ref = reference_of(direct);
            const bubble::RouteValues& direct_values = *direct.find(Route::direct);
            expect_checked(direct, Route::direct, ref, std::nullopt, std::numeric_limits<double>::infinity(),
                           label_of(c, temperature));
            expect_within(direct_values, relative_error(direct_values.values, ref.values), rounding_bound(ref),
                          label_of(c, temperature));

            if (!under_address_sanitizer || temperature >= 1e-6) {
                const std::optional<double> accuracy = table_accuracies[(b + i) % table_accuracies.size()];
                request.routes = {Route::dlr};
                request.accuracy = accuracy;
                const double tolerance = accuracy.value_or(bubble::default_accuracy);
                const std::string label = label_of(c, temperature) + ", accuracy " + number_text(tolerance);
                try {
                    const Result dlr = bubble::compute(request);
                    ASSERT_EQ(dlr.request.band.mu, direct.request.band.mu) << label;
                    expect_checked(dlr, Route::dlr, ref, accuracy, bubble::default_accuracy, label);
                } catch (const bubble::InvalidArgument& refusal) {
                    // The route may decline, by name and saying what it
                    // holds, an accuracy that its check cannot bound here:
                    // a tight one, or any at the lowest temperatures.  A
                    // loose one above them it must meet.
                    EXPECT_EQ(refusal.parameter(), "accuracy") << label << ": " << refusal.what();
                    EXPECT_NE(std::string(refusal.what()).find("at least"), std::string::npos) << refusal.what();
                    EXPECT_TRUE(tolerance < 1e-10 || temperature < 1e-5) << label << ": " << refusal.what();
                }
                request.accuracy.reset();
            }

            request.routes = {Route::fft};
            if (fft_nf(request) <= largest_table_nf) {
                const Result fft = bubble::compute(request);
                expect_checked(fft, Route::fft, ref, std::nullopt, bubble::fft_default_accuracy,
                               label_of(c, temperature));
            }
        }
    }
}

// eps -> -eps maps f(e) to 1 - f(e), and chi0(q, z) to chi0(q, -z), the
// complex conjugate on the imaginary axis.  For this band eps -> -eps is
// (t, t1, t2, mu) -> (-t, -t1, -t2, -mu) on the same grid (t alone may keep
// its sign: k -> k + (pi, pi) changes the sign of t only).  So the band and its
// mirror, one occupied where the other is empty, agree to rounding: a Fermi
// difference of two occupied states formed as 1 - 1 does not.  The reference
// serves only for the values' condition here.
TEST(AccuracyBounds, DirectRouteIsItsParticleHoleMirror)
{
    for (const BandCase& c : band_cases()) {
        for (const double temperature : c.temperatures) {
            Request request = request_of(c, temperature);
            request.routes = {Route::direct};
            const Result result = bubble::compute(request);
            EXPECT_LE(mirror_error(result), 2.0 * rounding_bound(reference_of(result)))
                << label_of(c, temperature) << ": the direct route against its mirror";
        }
    }
}

// Momenta off the grid take the direct route alone.  At T = 1e-10 beta
// times an energy's rounding is 1e-6, so only energies that are exact where
// they are 0, angles k + q formed without their rounding, and Fermi
// differences that do not cancel keep the values to 1e-12 of the largest.
// At half filling (0.3, 0.55) pi puts states within 6e-16 of the Fermi
// level, each energy a difference of two cosines of 0.23 that keeps their
// rounding (10 % of it): 1.3e-12 of the largest value.
TEST(AccuracyBounds, MomentaOffTheGridAtTheLowestTemperature)
{
    for (const MomentumCase& c : momentum_cases()) {
        const Result result = bubble::compute(momentum_request(c));
        const Reference ref = reference_of(result);
        ASSERT_LE(ref.condition, 1e-14) << c.name;
        const std::vector<Complex>& values = result.find(Route::direct)->values;
        EXPECT_LE(relative_error(values, ref.values), 2e-12) << c.name;
    }
}

namespace {

// --print: the wider table.

struct PrintCase {
    BandCase band;
    std::vector<bubble::GridPoint> points;  // empty: the whole folded grid
    std::vector<double> accuracies;
};

std::vector<PrintCase> print_cases()
{
    const std::vector<double> accuracies = {1e-4, 1e-6, 1e-8, 1e-10, 1e-12};
    std::vector<PrintCase> cases;
    for (BandCase c : band_cases()) {
        if (c.temperatures == table_temperatures) {
            c.temperatures = {1.0, 1e-2, 1e-3, 1e-4, 1e-6, 1e-7, 1e-8};
        }
        cases.push_back(PrintCase{c, {}, accuracies});
    }
    const BandCase general{"t 0.5, t1 0.6, t2 0.3, mu 1.1", Band{0.5, 0.6, 0.3, 1.1}, std::nullopt, {1e-7}};
    cases.push_back(PrintCase{general, {bubble::GridPoint{0, 1}}, {1e-6}});
    const BandCase filling{"t 1, t1 -0.3, density 0.85", Band{1.0, -0.3, 0.0, 0.0}, 0.85, {1e-3}};
    cases.push_back(PrintCase{filling, {}, {1e-8}});
    return cases;
}

void print_cells(const char* name, double temperature, const char* route, double accuracy, const Reference& ref)
{
    std::printf("%-36s %-9.3g %-6s %-8.0e %-11.4Lg %-10.2e ", name, temperature, route, accuracy,
                largest_magnitude(ref.values), ref.condition);
}

void print_error(double error, double bound)
{
    std::printf("%-11.3e %-11.3g%s\n", error, error / bound, error > bound ? "  FAIL" : "");
}

// One route's line of the table: the error relative to max|chi0| and over
// the bound the route states; a refusal is printed as such.
void print_route(const PrintCase& c, double temperature, Request request, Route route, double accuracy,
                 const Reference& ref)
{
    request.routes = {route};
    if (route == Route::dlr) {
        request.accuracy = accuracy;
    }
    print_cells(c.band.name, temperature, bubble::route_name(route), accuracy, ref);
    try {
        const Result result = bubble::compute(request);
        const bubble::RouteValues& values = *result.find(route);
        print_error(relative_error(values.values, ref.values), values.error_bound + rounding_bound(ref));
    } catch (const std::exception& e) {
        std::printf("refused: %s\n", e.what());
    }
}

void print_table()
{
    std::printf("%-36s %-9s %-6s %-8s %-11s %-10s %-11s %-11s\n", "band", "T", "route", "accuracy", "max|chi0|",
                "condition", "error", "error/bound");
    for (const PrintCase& c : print_cases()) {
        for (const double temperature : c.band.temperatures) {
            Request request = request_of(c.band, temperature);
            if (!c.points.empty()) {
                request.q = bubble::QSelection::points;
                request.points = c.points;
            }
            request.routes = {Route::direct};
            const Result direct = bubble::compute(request);
            const Reference ref = reference_of(direct);
            print_route(c, temperature, request, Route::direct, 0.0, ref);
            const double mirrored = mirror_error(direct);
            print_cells(c.band.name, temperature, "mirror", 0.0, ref);
            print_error(mirrored, 2.0 * rounding_bound(ref));
            for (const double accuracy : c.accuracies) {
                print_route(c, temperature, request, Route::dlr, accuracy, ref);
            }
            request.routes = {Route::fft};
            if (fft_nf(request) <= 4 * largest_table_nf) {
                print_route(c, temperature, request, Route::fft, 0.0, ref);
            }
        }
    }
    for (const MomentumCase& m : momentum_cases()) {
        const Request request = momentum_request(m);
        const PrintCase c{BandCase{m.name, m.band, std::nullopt, {}}, {}, {}};
        print_route(c, request.temperature, request, Route::direct, 0.0, reference_of(bubble::compute(request)));
    }
}

// --reference grid|momentum T t t1 t2 mu L qx qy M: the numbers are read as
// doubles, as the library reads them, so that a check given the same decimal
// texts compares the same problem.
int print_reference(int argc, char** argv)
{
    if (argc != 12) {
        std::fprintf(stderr, "usage: %s --reference grid|momentum T t t1 t2 mu L qx qy M\n", argv[0]);
        return 2;
    }
    const std::string kind = argv[2];
    auto number = [&](int i) { return static_cast<long double>(std::strtod(argv[i], nullptr)); };
    const ReferenceBubble reference(ReferenceBand{number(4), number(5), number(6), number(7)}, number(3),
                                    std::atoi(argv[8]));
    const int count = std::atoi(argv[11]);
    const std::vector<LongComplex> bubble_w =
        kind == "grid" ? reference.at_grid_point(std::atoi(argv[9]), std::atoi(argv[10]), count)
                       : reference.at_momentum(number(9), number(10), count);
    for (const LongComplex& v : bubble_w) {
        std::printf("%.21Lg %.21Lg\n", v.real(), v.imag());
    }
    return 0;
}

// "measured / bound" of a route, "refused" where it declines the accuracy,
// "-" where it does not run (the fft route below the temperatures at which
// an NF within the table's reaches its cut-off).
std::string summary_cell(Request request, Route route, std::optional<double> accuracy, const Reference& ref)
{
    request.routes = {route};
    request.accuracy = accuracy;
    if (route == Route::fft && fft_nf(request) > largest_table_nf) {
        return "-";
    }
    try {
        const Result result = bubble::compute(request);
        const bubble::RouteValues& values = *result.find(route);
        char text[64];
        std::snprintf(text, sizeof text, "%.1e / %.1e", static_cast<double>(relative_error(values.values, ref.values)),
                      values.error_bound);
        return text;
    } catch (const bubble::InvalidArgument& refusal) {
        return "refused";
    }
}

void print_summary()
{
    struct Column {
        const char* title;
        Route route;
        std::optional<double> accuracy;
    };
    const Column columns[] = {{"dlr, accuracy 1e-8", Route::dlr, 1e-8},
                              {"dlr, default accuracy 1e-12", Route::dlr, std::nullopt},
                              {"fft, default NF", Route::fft, std::nullopt},
                              {"direct", Route::direct, std::nullopt}};
    for (const Column& column : columns) {
        std::printf("| %s | T = 1 | 1e-2 | 1e-4 | 1e-6 | 1e-8 |\n|---|---|---|---|---|---|\n", column.title);
        for (const BandCase& c : band_cases()) {
            std::printf("| %s |", c.name);
            for (const double temperature : table_temperatures) {
                // The filled band's values leave the doubles below T = 1e-2.
                std::string cell = "no doubles";
                for (const double t : c.temperatures) {
                    if (t == temperature) {
                        Request request = request_of(c, temperature);
                        request.routes = {Route::direct};
                        const Reference ref = reference_of(bubble::compute(request));
                        cell = summary_cell(request, column.route, column.accuracy, ref);
                    }
                }
                std::printf(" %s |", cell.c_str());
            }
            std::printf("\n");
        }
        std::printf("\n");
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && std::string(argv[1]) == "--print") {
        print_table();
        return 0;
    }
    if (argc >= 2 && std::string(argv[1]) == "--summary") {
        print_summary();
        return 0;
    }
    if (argc >= 2 && std::string(argv[1]) == "--reference") {
        return print_reference(argc, argv);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
