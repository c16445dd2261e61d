// The orbital-resolved bubble of a tight-binding model through the public
// header: its two routes against each other and against the built-in band's
// exact sum, the identities the convention implies, and the refusals.
#include "api/bubble.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "tests/api/allocation_count.h"
#include "tests/api/kept_tables.h"

namespace {

using bubble::Complex;
using bubble::Hopping;
using bubble::Mesh;
using bubble::MeshPoint;
using bubble::ModelRequest;
using bubble::ModelResult;
using bubble::Orbitals;
using bubble::QSelection;
using bubble::Route;
using bubble::TightBinding;

// Adds H(R) and its partner H(-R) = H(R)^dagger (once for R = 0).
void add_pair(TightBinding& model, std::array<int, 3> r, const std::vector<Complex>& h)
{
    const int n = model.orbitals;
    model.hoppings.push_back(Hopping{r, h});
    if (r[0] == 0 && r[1] == 0 && r[2] == 0) {
        return;
    }
    std::vector<Complex> dagger(h.size());
    for (int a = 0; a < n; ++a) {
        for (int b = 0; b < n; ++b) {
            dagger[static_cast<std::size_t>(a * n + b)] = std::conj(h[static_cast<std::size_t>(b * n + a)]);
        }
    }
    model.hoppings.push_back(Hopping{{-r[0], -r[1], -r[2]}, dagger});
}

// Two orbitals on the square lattice with an inter-orbital hopping and
// different on-site energies.
TightBinding two_orbital_square()
{
    TightBinding model;
    model.orbitals = 2;
    add_pair(model, {0, 0, 0}, {Complex(0.3, 0), Complex(0.1, 0), Complex(0.1, 0), Complex(-0.4, 0)});
    add_pair(model, {1, 0, 0}, {Complex(-1.0, 0), Complex(0.2, 0), Complex(0.15, 0), Complex(-0.5, 0)});
    add_pair(model, {0, 1, 0}, {Complex(-0.5, 0), Complex(0.15, 0), Complex(0.2, 0), Complex(-1.0, 0)});
    add_pair(model, {1, 1, 0}, {Complex(0.1, 0), Complex(0, 0), Complex(0, 0), Complex(0.05, 0)});
    return model;
}

// The honeycomb lattice (two sites per cell, nearest-neighbour t) with a
// complex second-neighbour hopping t2 exp(i phi) on the same sublattice,
// opposite for the two: no time-reversal symmetry, a complex charge bubble at
// nu_m > 0.
TightBinding honeycomb(double phi)
{
    TightBinding model;
    model.orbitals = 2;
    const double t = -1.0;
    const Complex t2 = 0.2 * std::exp(Complex(0.0, phi));
    add_pair(model, {0, 0, 0}, {Complex(0.1, 0), Complex(t, 0), Complex(t, 0), Complex(-0.1, 0)});
    // A -> B bonds to the cells (-1, 0) and (0, -1): H_AB(R) = t, orbital 0 = A.
    add_pair(model, {1, 0, 0}, {t2, Complex(0, 0), Complex(t, 0), std::conj(t2)});
    add_pair(model, {0, 1, 0}, {std::conj(t2), Complex(0, 0), Complex(t, 0), t2});
    add_pair(model, {1, -1, 0}, {t2, Complex(0, 0), Complex(0, 0), std::conj(t2)});
    return model;
}

// Two orbitals split by 4 on site and mixed so that a gap of about 2 stays
// around mu = 0, with a complex inter-orbital hopping: an insulator, whose
// chi0 at low temperature is small against beta W times its equal-time value.
TightBinding gapped_two_orbitals()
{
    TightBinding model;
    model.orbitals = 2;
    add_pair(model, {0, 0, 0}, {Complex(2.0, 0), Complex(0.3, 0), Complex(0.3, 0), Complex(-2.0, 0)});
    add_pair(model, {1, 0, 0}, {Complex(0.25, 0), Complex(0.1, 0.1), Complex(0.1, -0.1), Complex(-0.25, 0)});
    add_pair(model, {0, 1, 0}, {Complex(0.25, 0), Complex(0, 0.1), Complex(0, 0.1), Complex(-0.25, 0)});
    return model;
}

// A file of docs/examples, found from the path of this source, which the
// build passes whole.
std::string example_path(const std::string& name)
{
    const std::string here = __FILE__;
    return here.substr(0, here.rfind("tests/api/")) + "docs/examples/" + name;
}

// Two orbitals on the simple cubic lattice.
TightBinding two_orbital_cubic()
{
    TightBinding model;
    model.orbitals = 2;
    add_pair(model, {0, 0, 0}, {Complex(0.2, 0), Complex(0.3, 0), Complex(0.3, 0), Complex(-0.2, 0)});
    add_pair(model, {1, 0, 0}, {Complex(-0.5, 0), Complex(0.1, 0.05), Complex(0.1, -0.05), Complex(-0.3, 0)});
    add_pair(model, {0, 1, 0}, {Complex(-0.5, 0), Complex(0, 0), Complex(0, 0), Complex(-0.3, 0)});
    add_pair(model, {0, 0, 1}, {Complex(-0.3, 0), Complex(0, 0.1), Complex(0, 0.1), Complex(-0.5, 0)});
    return model;
}

ModelRequest request_of(const TightBinding& model, Mesh mesh, double temperature, std::vector<Route> routes)
{
    ModelRequest request;
    request.model = model;
    request.mesh = mesh;
    request.temperature = temperature;
    request.routes = std::move(routes);
    request.q = QSelection::all;
    request.frequencies = 5;
    request.threads = 4;
    return request;
}

double largest_abs(const std::vector<Complex>& values)
{
    double largest = 0.0;
    for (const Complex& v : values) {
        largest = std::fmax(largest, std::abs(v));
    }
    return largest;
}

double largest_difference(const std::vector<Complex>& a, const std::vector<Complex>& b)
{
    double largest = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        largest = std::fmax(largest, std::abs(a[i] - b[i]));
    }
    return largest;
}

}  // namespace

// The built-in band as a one-orbital model: both model routes against the
// band's exact direct sum at every grid point of the folded grid (q = (x, y)
// 2 pi/L is the mesh point (x, y)), the direct route to rounding and the dlr
// route within ten times its tolerance of the largest value, from T = 1 to
// T = 0.001.
TEST(ModelBubble, OneOrbitalModelIsTheBuiltInBand)
{
    const double temperatures[] = {1.0, 0.1, 0.01, 0.001};
    for (double temperature : temperatures) {
        bubble::Request band;
        band.band = bubble::Band{1.0, -0.3, 0.1, 0.4};
        band.lattice = 16;
        band.temperature = temperature;
        band.routes = {Route::direct};
        band.q = QSelection::all;
        band.frequencies = 5;
        const bubble::Result reference = bubble::compute(band);
        const std::vector<Complex>& exact = reference.routes[0].values;

        ModelRequest request = request_of(TightBinding::square_band(1.0, -0.3, 0.1), Mesh{16, 16, 1}, temperature,
                                          {Route::direct, Route::dlr});
        request.mu = 0.4;
        const ModelResult result = bubble::compute(request);
        const double scale = largest_abs(exact);
        for (const bubble::ModelRouteValues& route : result.routes) {
            const double bound = route.route == Route::direct ? 1e-13 : 10.0 * bubble::default_accuracy;
            double error = 0.0;
            for (std::size_t p = 0; p < reference.points.size(); ++p) {
                const MeshPoint q{reference.points[p].x, reference.points[p].y, 0};
                const std::size_t at = static_cast<std::size_t>(q.i1 * 16 + q.i2);
                for (std::size_t m = 0; m < 5; ++m) {
                    error = std::fmax(error, std::abs(route.values[at * 5 + m] - exact[p * 5 + m]));
                }
            }
            EXPECT_LE(error, bound * scale) << bubble::route_name(route.route) << " at T = " << temperature;
        }
    }
}

// The dlr route against the direct route for several orbitals on square,
// honeycomb (without time-reversal symmetry) and cubic lattices, odd and
// prime meshes among them, every quadruple, within ten times the tolerance
// of the largest value.
TEST(ModelBubble, DlrRouteAgreesWithTheDirectRoute)
{
    struct Case {
        const char* name;
        TightBinding model;
        Mesh mesh;
        double temperature;
        double density;
    };
    const Case cases[] = {
        {"two orbitals, square 8 x 8, T 1", two_orbital_square(), {8, 8, 1}, 1.0, 1.3},
        {"two orbitals, square 12 x 10, T 0.01", two_orbital_square(), {12, 10, 1}, 0.01, 1.3},
        {"two orbitals, square 7 x 5, T 0.001", two_orbital_square(), {7, 5, 1}, 0.001, 2.1},
        {"honeycomb, complex t2, 9 x 9, T 0.05", honeycomb(0.7), {9, 9, 1}, 0.05, 1.7},
        {"honeycomb, complex t2, 13 x 6, T 0.001", honeycomb(1.3), {13, 6, 1}, 0.001, 2.4},
        {"two orbitals, cubic 4 x 4 x 4, T 0.1", two_orbital_cubic(), {4, 4, 4}, 0.1, 1.0},
        {"two orbitals, cubic 5 x 3 x 2, T 0.002", two_orbital_cubic(), {5, 3, 2}, 0.002, 1.5},
    };
    for (const Case& c : cases) {
        for (Orbitals orbitals : {Orbitals::charge, Orbitals::all}) {
            ModelRequest request = request_of(c.model, c.mesh, c.temperature, {Route::dlr, Route::direct});
            request.density = c.density;
            request.orbitals = orbitals;
            const ModelResult result = bubble::compute(request);
            const std::vector<Complex>& dlr = result.find(Route::dlr)->values;
            const std::vector<Complex>& direct = result.find(Route::direct)->values;
            ASSERT_EQ(dlr.size(), direct.size());
            EXPECT_LE(largest_difference(dlr, direct), 10.0 * result.accuracy * largest_abs(direct))
                << c.name << (orbitals == Orbitals::all ? ", every quadruple" : ", charge");
        }
    }
}

// The charge bubble is real and positive at nu = 0 for every model; without
// time-reversal symmetry it is complex at nu_m > 0 (a transposed pair of
// orbitals, a missing conjugate or a flipped q would make it real), and its
// components sum to it.  At q = 0 it is dn/dmu / 2 at z = 0 and zero at every
// nu_m != 0: z = 0 is the static limit, not z -> i0+.
TEST(ModelBubble, ChargeBubbleIdentities)
{
    ModelRequest request = request_of(honeycomb(0.9), Mesh{9, 9, 1}, 0.05, {Route::direct, Route::dlr});
    request.density = 1.6;
    const ModelResult charge = bubble::compute(request);
    request.orbitals = Orbitals::all;
    const ModelResult all = bubble::compute(request);
    const std::size_t frequencies = charge.nu.size();
    for (std::size_t r = 0; r < charge.routes.size(); ++r) {
        const std::vector<Complex>& values = charge.routes[r].values;
        double largest_imaginary = 0.0;
        for (std::size_t p = 0; p < charge.points.size(); ++p) {
            EXPECT_GT(values[p * frequencies].real(), 0.0);
            EXPECT_LE(std::fabs(values[p * frequencies].imag()), 1e-12 * values[p * frequencies].real());
            for (std::size_t m = 1; m < frequencies; ++m) {
                largest_imaginary = std::fmax(largest_imaginary, std::fabs(values[p * frequencies + m].imag()));
            }
            // sum_{a,c} chi0_aa,cc from the quadruples.
            for (std::size_t m = 0; m < frequencies; ++m) {
                Complex sum(0.0, 0.0);
                for (int a = 0; a < 2; ++a) {
                    for (int c = 0; c < 2; ++c) {
                        sum += all.routes[r].values[(p * frequencies + m) * 16 + static_cast<std::size_t>(((a * 2 + a) * 2 + c) * 2 + c)];
                    }
                }
                EXPECT_LE(std::abs(sum - values[p * frequencies + m]), 1e-12 * largest_abs(values));
            }
        }
        EXPECT_GT(largest_imaginary, 1e-4 * largest_abs(values)) << "the charge bubble is real at nu_m > 0";
    }
    // q = 0: dn/dmu / 2 = (1/N) sum_k sum_nu beta f (1 - f), from the two
    // eigenvalues of each 2 x 2 H(k) in closed form, in long double.
    ModelRequest at_zero = request_of(honeycomb(0.9), Mesh{9, 9, 1}, 0.05, {Route::direct, Route::dlr});
    at_zero.q = QSelection::points;
    at_zero.points = {MeshPoint{0, 0, 0}};
    at_zero.mu = 0.3;
    const ModelResult static_q0 = bubble::compute(at_zero);
    const TightBinding model = honeycomb(0.9);
    const long double two_pi = 6.283185307179586476925286766559L;
    long double half_dn_dmu = 0.0L;
    for (int i1 = 0; i1 < 9; ++i1) {
        for (int i2 = 0; i2 < 9; ++i2) {
            std::complex<long double> h[4];
            for (const Hopping& hopping : model.hoppings) {
                const long double angle = two_pi * (i1 * hopping.r[0] + i2 * hopping.r[1]) / 9.0L;
                const std::complex<long double> phase(std::cos(angle), std::sin(angle));
                for (int e = 0; e < 4; ++e) {
                    h[e] += phase * std::complex<long double>(hopping.matrix[static_cast<std::size_t>(e)]);
                }
            }
            const long double middle = (h[0].real() + h[3].real()) / 2.0L;
            const long double half = (h[0].real() - h[3].real()) / 2.0L;
            const long double split = std::sqrt(half * half + std::norm(h[1]));
            for (long double e : {middle - split, middle + split}) {
                const long double f = 1.0L / (std::exp((e - 0.3L) / 0.05L) + 1.0L);
                half_dn_dmu += f * (1.0L - f) / 0.05L;
            }
        }
    }
    half_dn_dmu /= 81.0L;
    for (const bubble::ModelRouteValues& route : static_q0.routes) {
        EXPECT_NEAR(route.values[0].real(), static_cast<double>(half_dn_dmu), 1e-11 * static_cast<double>(half_dn_dmu))
            << bubble::route_name(route.route);
    }
    for (std::size_t m = 1; m < static_q0.nu.size(); ++m) {
        // Only pairs of distinct bands at the same k enter, with overlaps
        // that vanish to rounding.
        EXPECT_LE(std::abs(static_q0.routes[0].values[m]), 1e-14 * half_dn_dmu) << "direct route, m = " << m;
        EXPECT_LE(std::abs(static_q0.routes[1].values[m]), 10.0 * static_q0.accuracy * half_dn_dmu)
            << "dlr route, m = " << m;
    }
}

// Two identical orbitals that do not couple: every H(k) is a multiple of the
// identity, so the eigenvectors are any basis of a degenerate space, and
// chi0_ab,cd = delta_bc delta_ad chi0 of the band whatever basis comes out;
// the charge bubble is 2 chi0.  A fixed rotation of the orbitals of two
// different bands leaves the charge bubble unchanged.
TEST(ModelBubble, DegenerateAndRotatedOrbitals)
{
    TightBinding pair;
    pair.orbitals = 2;
    add_pair(pair, {1, 0, 0}, {Complex(1.0, 0), Complex(0, 0), Complex(0, 0), Complex(1.0, 0)});
    add_pair(pair, {0, 1, 0}, {Complex(1.0, 0), Complex(0, 0), Complex(0, 0), Complex(1.0, 0)});
    ModelRequest request = request_of(pair, Mesh{8, 8, 1}, 0.2, {Route::direct, Route::dlr});
    request.mu = 0.5;
    request.orbitals = Orbitals::all;
    const ModelResult result = bubble::compute(request);
    ModelRequest single = request_of(TightBinding::square_band(1.0), Mesh{8, 8, 1}, 0.2, {Route::direct});
    single.mu = 0.5;
    const std::vector<Complex> chi0 = bubble::compute(single).routes[0].values;
    const std::size_t frequencies = result.nu.size();
    for (const bubble::ModelRouteValues& route : result.routes) {
        double error = 0.0;
        for (std::size_t p = 0; p < result.points.size(); ++p) {
            for (std::size_t m = 0; m < frequencies; ++m) {
                for (int quad = 0; quad < 16; ++quad) {
                    const int a = quad / 8;
                    const int b = (quad / 4) % 2;
                    const int c = (quad / 2) % 2;
                    const int d = quad % 2;
                    const Complex expected = (b == c && a == d) ? chi0[p * frequencies + m] : Complex(0.0, 0.0);
                    error = std::fmax(error, std::abs(route.values[(p * frequencies + m) * 16 + static_cast<std::size_t>(quad)] - expected));
                }
            }
        }
        EXPECT_LE(error, 1e-11 * largest_abs(chi0)) << bubble::route_name(route.route);
    }

    // Bands 2 t (cos + cos) and an on-site split band, rotated by a fixed
    // unitary V: H(R) = V diag(h1(R), h2(R)) V^dagger.
    const Complex v[4] = {Complex(0.6, 0.0), Complex(0.0, 0.8), Complex(0.0, 0.8), Complex(0.6, 0.0)};
    auto rotated = [&](Complex h1, Complex h2) {
        std::vector<Complex> h(4);
        for (int a = 0; a < 2; ++a) {
            for (int b = 0; b < 2; ++b) {
                h[static_cast<std::size_t>(a * 2 + b)] =
                    v[a * 2 + 0] * h1 * std::conj(v[b * 2 + 0]) + v[a * 2 + 1] * h2 * std::conj(v[b * 2 + 1]);
            }
        }
        return h;
    };
    TightBinding turned;
    turned.orbitals = 2;
    turned.hoppings.push_back(Hopping{{0, 0, 0}, rotated(Complex(0.0, 0), Complex(0.7, 0))});
    add_pair(turned, {1, 0, 0}, rotated(Complex(1.0, 0), Complex(-0.4, 0)));
    add_pair(turned, {0, 1, 0}, rotated(Complex(1.0, 0), Complex(-0.4, 0)));
    TightBinding plain;
    plain.orbitals = 2;
    plain.hoppings.push_back(Hopping{{0, 0, 0}, {Complex(0, 0), Complex(0, 0), Complex(0, 0), Complex(0.7, 0)}});
    add_pair(plain, {1, 0, 0}, {Complex(1.0, 0), Complex(0, 0), Complex(0, 0), Complex(-0.4, 0)});
    add_pair(plain, {0, 1, 0}, {Complex(1.0, 0), Complex(0, 0), Complex(0, 0), Complex(-0.4, 0)});
    ModelRequest a = request_of(turned, Mesh{10, 10, 1}, 0.05, {Route::direct, Route::dlr});
    a.mu = 0.2;
    ModelRequest b = a;
    b.model = plain;
    const ModelResult ra = bubble::compute(a);
    const ModelResult rb = bubble::compute(b);
    for (std::size_t r = 0; r < ra.routes.size(); ++r) {
        EXPECT_LE(largest_difference(ra.routes[r].values, rb.routes[r].values),
                  1e-11 * largest_abs(rb.routes[r].values))
            << bubble::route_name(ra.routes[r].route);
    }
}

// The values do not depend on the threads, to the bit.
TEST(ModelBubble, ValuesDoNotDependOnTheThreads)
{
    ModelRequest request = request_of(honeycomb(0.4), Mesh{9, 6, 1}, 0.02, {Route::dlr, Route::direct});
    request.orbitals = Orbitals::all;
    request.density = 1.9;
    request.threads = 1;
    const ModelResult one = bubble::compute(request);
    for (int threads : {3, 7}) {
        request.threads = threads;
        const ModelResult many = bubble::compute(request);
        EXPECT_EQ(many.mu, one.mu);
        for (std::size_t r = 0; r < one.routes.size(); ++r) {
            EXPECT_TRUE(many.routes[r].values == one.routes[r].values) << threads << " threads";
            EXPECT_EQ(many.routes[r].error_bound, one.routes[r].error_bound) << threads << " threads";
        }
        EXPECT_EQ(many.notes, one.notes) << threads << " threads";
    }
}

// A model's request refused before anything runs, naming the field.
TEST(ModelRequest, RefusesWhatItCannotCompute)
{
    struct Case {
        const char* name;
        ModelRequest request;
        const char* parameter;
    };
    auto base = [] {
        ModelRequest r;
        r.model = two_orbital_square();
        r.mesh = Mesh{6, 6, 1};
        return r;
    };
    std::vector<Case> cases;
    {
        ModelRequest r = base();
        r.model.hoppings[2].matrix[1] = Complex(0.9, 0.0);
        cases.push_back({"not Hermitian", r, "model"});
    }
    {
        ModelRequest r = base();
        r.model.hoppings.pop_back();
        cases.push_back({"a block without its partner", r, "model"});
    }
    {
        ModelRequest r = base();
        r.model.hoppings[0].matrix.pop_back();
        cases.push_back({"a block of the wrong size", r, "model"});
    }
    {
        ModelRequest r = base();
        r.model.hoppings.push_back(r.model.hoppings[2]);
        cases.push_back({"a lattice vector twice", r, "model"});
    }
    {
        ModelRequest r = base();
        r.mesh = Mesh{0, 6, 1};
        cases.push_back({"mesh size 0", r, "mesh"});
    }
    {
        ModelRequest r = base();
        r.mesh = Mesh{1 << 16, 1 << 16, 2};
        cases.push_back({"a mesh beyond the limit", r, "mesh"});
    }
    {
        ModelRequest r = base();
        r.points = {MeshPoint{6, 0, 0}};
        cases.push_back({"q outside the mesh", r, "points"});
    }
    {
        ModelRequest r = base();
        r.routes = {Route::fft};
        cases.push_back({"the fft route", r, "routes"});
    }
    {
        ModelRequest r = base();
        r.density = 4.0;
        cases.push_back({"a density of full bands", r, "density"});
    }
    {
        ModelRequest r = base();
        r.q = QSelection::path;
        cases.push_back({"a path", r, "q"});
    }
    // Values outside their enumerations, cast from integers.
    {
        ModelRequest r = base();
        r.q = static_cast<QSelection>(7);
        cases.push_back({"QSelection(7)", r, "q"});
    }
    {
        ModelRequest r = base();
        r.orbitals = static_cast<Orbitals>(3);
        cases.push_back({"Orbitals(3)", r, "orbitals"});
    }
    {
        ModelRequest r = base();
        r.routes = {Route::direct, static_cast<Route>(9)};
        cases.push_back({"Route(9)", r, "routes"});
    }
    for (const Case& c : cases) {
        try {
            bubble::validate(c.request);
            ADD_FAILURE() << c.name << " was accepted";
        } catch (const bubble::InvalidArgument& e) {
            EXPECT_EQ(e.parameter(), c.parameter) << c.name << ": " << e.what();
        }
    }
}

// A hopping file read into the model it describes: the degeneracies divide,
// the orbitals are 1-based in the file, and the result equals the model
// built from arrays to the bit.
TEST(ModelRequest, ReadsAHoppingFile)
{
    const std::string path = testing::TempDir() + "model_test_hr.dat";
    {
        std::ofstream file(path);
        file << "square lattice, one orbital\n1\n5\n    1    2    2    2    2\n";
        file << "    0    0    0    1    1   0.400000   0.000000\n";
        file << "    1    0    0    1    1   2.000000   0.000000\n";
        file << "   -1    0    0    1    1   2.000000   0.000000\n";
        file << "    0    1    0    1    1   2.000000   0.000000\n";
        file << "    0   -1    0    1    1   2.000000   0.000000\n";
    }
    const TightBinding from_file = TightBinding::from_file(path);
    std::remove(path.c_str());
    ASSERT_EQ(from_file.orbitals, 1);
    ASSERT_EQ(from_file.hoppings.size(), 5u);
    EXPECT_EQ(from_file.hoppings[1].matrix[0], Complex(1.0, 0.0));

    TightBinding built = TightBinding::square_band(1.0);
    built.hoppings.insert(built.hoppings.begin(), Hopping{{0, 0, 0}, {Complex(0.4, 0.0)}});
    ModelRequest a = request_of(from_file, Mesh{6, 6, 1}, 0.1, {Route::dlr});
    ModelRequest b = a;
    b.model = built;
    EXPECT_TRUE(bubble::compute(a).routes[0].values == bubble::compute(b).routes[0].values);

    try {
        TightBinding::from_file(testing::TempDir() + "no_such_model_hr.dat");
        ADD_FAILURE() << "a missing file was read";
    } catch (const bubble::InvalidArgument& e) {
        EXPECT_EQ(e.parameter(), "model");
    }
}

// memory_needed() against the most that compute() holds at once.
TEST(ModelMemory, IsTheMostThatComputeHoldsAtOnce)
{
    if (!allocations_counted()) {
        GTEST_SKIP() << "allocations are not counted under AddressSanitizer";
    }
    struct Case {
        const char* name;
        ModelRequest request;
    };
    std::vector<Case> cases;
    for (Route route : {Route::dlr, Route::direct}) {
        for (Orbitals orbitals : {Orbitals::charge, Orbitals::all}) {
            for (int threads : {1, 6}) {
                ModelRequest r = request_of(honeycomb(0.3), Mesh{12, 9, 1}, 0.01, {route});
                r.orbitals = orbitals;
                r.threads = threads;
                r.frequencies = route == Route::dlr && orbitals == Orbitals::all ? 40 : 5;
                // memory_needed() states the first run of the dlr route; an
                // accuracy that this run holds keeps its basis (a tighter
                // one is checked against memory before it runs again).
                if (route == Route::dlr) {
                    r.accuracy = 1e-10;
                }
                cases.push_back({bubble::route_name(route), r});
            }
        }
    }
    // One frequency of every quadruple: the check's residuals and their
    // magnitudes at every point outweigh the transforms back.
    for (int threads : {1, 6}) {
        ModelRequest r = request_of(honeycomb(0.3), Mesh{12, 9, 1}, 0.01, {Route::dlr});
        r.orbitals = Orbitals::all;
        r.threads = threads;
        r.frequencies = 1;
        r.accuracy = 1e-10;
        cases.push_back({"dlr's check", r});
    }
    // The bases kept for the process are not the run's: emptied before the
    // run and counted apart, as in the band's memory test (compute_test.cpp).
    for (const Case& c : cases) {
        const std::size_t needed = bubble::memory_needed(c.request);
        release_kept_tables();
        const std::size_t before = bytes_allocated();
        reset_peak_allocated();
        const ModelResult result = bubble::compute(c.request);
        const std::size_t peak = peak_allocated() - before;
        const std::size_t kept = kept_basis_bytes();
        EXPECT_GE(needed + kept, peak) << c.name << ", " << c.request.threads << " threads: " << needed << " stated, "
                                       << kept << " kept, " << peak << " allocated";
        if (c.request.threads == 1) {
            EXPECT_LE(static_cast<double>(needed), 1.1 * static_cast<double>(peak - kept))
                << c.name << ": " << needed << " stated, " << peak << " allocated";
        }
    }
}

// A model's real axis and broadening are accepted as the band's are: each
// axis is taken by both requests or refused by both, naming the same field.
TEST(ModelRequest, TakesTheRealAxisAsTheBandDoes)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const bubble::RealFrequencies axes[] = {
        {0.0, 4.0, 5, 0.1, {}},                      // accepted
        {1.0, 1.0, 1, 0.1, {}},                      // one frequency, w1 aside
        {-1e300, 1e300, 3, 1e300, {}},               // at the limits
        {-2e300, 0.0, 3, 0.1, {}},                   // beyond max_real_frequency
        {nan, 1.0, 2, 0.1, {}},
        {1.0, 1.0, 2, 0.1, {}},                      // w1 not above w0
        {0.0, 1.0, bubble::max_frequencies + 1, 0.1, {}},
        {0.0, 1.0, -1, 0.1, {}},
        {0.0, 1.0, 3, 1e-301, {}},                   // below min_broadening
        {0.0, 1.0, 3, inf, {}},
        {0.0, 1.0, 3, 0.0, {}},
    };
    const auto refusal = [](auto validate) -> std::string {
        try {
            validate();
        } catch (const bubble::InvalidArgument& e) {
            return e.parameter();
        }
        return "";
    };
    for (const bubble::RealFrequencies& axis : axes) {
        bubble::Request band;
        band.routes = {Route::direct};
        band.real_frequencies = axis;
        ModelRequest model;
        model.model = TightBinding::square_band(2.0);
        model.mesh = Mesh{4, 4, 1};
        model.routes = {Route::direct};
        model.real_frequencies = axis;
        EXPECT_EQ(refusal([&] { bubble::validate(model); }), refusal([&] { bubble::validate(band); }))
            << axis.w0 << ":" << axis.w1 << ":" << axis.count << " broadening " << axis.broadening;
    }
}

// The dlr route's check against its measured error, for models that differ
// in kind (the two orbitals of the examples, every quadruple; a gapped
// insulator; the square band as a model) from T = 0.1 to 1e-5 on a small
// mesh: its largest error against the direct route, relative to the largest
// value, within the two routes' bounds, and its bound not far above it.  The
// default accuracy is held, or a note says the bound the tightest tolerance
// reached; an accuracy asked is held, or refused naming accuracy with a
// bound above it.  The table has both: at T = 1e-5 some of the models hold
// 2e-11 and some do not.
TEST(ModelBounds, DlrBoundHoldsItsErrorAgainstTheDirectRoute)
{
    struct Case {
        const char* name;
        TightBinding model;
        double mu;
        Orbitals orbitals;
    };
    const Case cases[] = {
        {"two orbitals of the examples", TightBinding::from_file(example_path("two_orbitals_hr.dat")), 0.3,
         Orbitals::all},
        {"gapped two orbitals", gapped_two_orbitals(), 0.0, Orbitals::charge},
        {"square band", TightBinding::square_band(1.0, -0.3), 0.4, Orbitals::charge},
    };
    const double asked = 2e-11;
    int held = 0;
    int refused = 0;
    for (const Case& c : cases) {
        for (double temperature : {0.1, 1e-3, 1e-5}) {
            const std::string where = std::string(c.name) + " at T = " + std::to_string(temperature);
            ModelRequest request = request_of(c.model, Mesh{6, 6, 1}, temperature, {Route::dlr, Route::direct});
            request.mu = c.mu;
            request.orbitals = c.orbitals;
            request.frequencies = 4;
            const ModelResult result = bubble::compute(request);
            const bubble::ModelRouteValues& dlr = *result.find(Route::dlr);
            const bubble::ModelRouteValues& direct = *result.find(Route::direct);
            const double largest = largest_abs(direct.values);
            const double measured = largest_difference(dlr.values, direct.values) / largest;
            EXPECT_LE(measured, dlr.error_bound + direct.error_bound) << where;
            EXPECT_LE(dlr.error_bound, 100.0 * measured) << where << ": measured " << measured;
            EXPECT_TRUE(direct.error_bound > 0.0 && direct.error_bound < 0.1 * bubble::default_accuracy)
                << where << ": " << direct.error_bound;
            if (dlr.error_bound <= bubble::default_accuracy) {
                EXPECT_TRUE(result.notes.empty()) << where;
            } else {
                ASSERT_EQ(result.notes.size(), 1u) << where;
                EXPECT_NE(result.notes[0].find("above its default accuracy"), std::string::npos) << result.notes[0];
            }

            request.routes = {Route::dlr};
            request.accuracy = asked;
            try {
                const ModelResult at = bubble::compute(request);
                ++held;
                EXPECT_LE(at.routes[0].error_bound, asked) << where;
                EXPECT_TRUE(at.notes.empty()) << where;
                EXPECT_LE(largest_difference(at.routes[0].values, direct.values) / largest,
                          at.routes[0].error_bound + direct.error_bound)
                    << where;
            } catch (const bubble::InvalidArgument& e) {
                ++refused;
                EXPECT_EQ(e.parameter(), "accuracy") << where << ": " << e.what();
                const std::string lead = "at least ";
                ASSERT_EQ(e.accepts().compare(0, lead.size(), lead), 0) << e.what();
                EXPECT_GT(std::strtod(e.accepts().c_str() + lead.size(), nullptr), asked) << e.what();
                EXPECT_NE(e.accepts().find("at this temperature and model"), std::string::npos) << e.what();
            }
        }
    }
    EXPECT_GT(held, 0);
    EXPECT_GT(refused, 0);
}

// The square band as a one-orbital model against the band's own dlr route,
// whose basis differs (the band's cut-off is the spread of its energies, the
// model's the bound of its hoppings): at every point of the folded grid
// within the sum of the two bounds, from T = 0.1 to 1e-5.
TEST(ModelBounds, OneOrbitalDlrAgreesWithTheBandsWithinBothBounds)
{
    for (double temperature : {0.1, 1e-3, 1e-5}) {
        bubble::Request band;
        band.band = bubble::Band{1.0, -0.3, 0.0, 0.4};
        band.lattice = 8;
        band.temperature = temperature;
        band.routes = {Route::dlr};
        band.q = QSelection::all;
        band.frequencies = 4;
        const bubble::Result reference = bubble::compute(band);
        const std::vector<Complex>& folded = reference.routes[0].values;

        ModelRequest request =
            request_of(TightBinding::square_band(1.0, -0.3), Mesh{8, 8, 1}, temperature, {Route::dlr});
        request.mu = 0.4;
        request.frequencies = 4;
        const ModelResult result = bubble::compute(request);
        const std::vector<Complex>& full = result.routes[0].values;
        double difference = 0.0;
        for (std::size_t p = 0; p < reference.points.size(); ++p) {
            const std::size_t at = static_cast<std::size_t>(reference.points[p].x * 8 + reference.points[p].y);
            for (std::size_t m = 0; m < 4; ++m) {
                difference = std::fmax(difference, std::abs(full[at * 4 + m] - folded[p * 4 + m]));
            }
        }
        const double allowed = reference.routes[0].error_bound * largest_abs(folded) +
                               result.routes[0].error_bound * largest_abs(full);
        EXPECT_LE(difference, allowed) << "T = " << temperature;
    }
}
