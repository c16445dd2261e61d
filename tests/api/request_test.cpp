// The public library as a caller meets it first: which requests validate()
// refuses and with which parameter(), and the defaults that resolved()
// chooses, as api/bubble.h states them.
#include "api/bubble.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "lattice/filling.h"
#include "lattice/model.h"

namespace {

using bubble::Band;
using bubble::EqualEnergies;
using bubble::GridPoint;
using bubble::InvalidArgument;
using bubble::Momentum;
using bubble::QSelection;
using bubble::Request;
using bubble::Route;
using bubble::TailCorrection;

constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

struct Refusal {
    const char* what;        // the bad field, as a reader of the table sees it
    const char* parameter;   // what InvalidArgument::parameter() must name
    std::function<void(Request&)> make_bad;
};

}  // namespace

// Each request differs from the default, which validates, in one field, and
// is refused naming that field; the message is "<parameter> accepts
// <accepts>, got <value>".
TEST(Validate, RefusesEachBadFieldByItsName)
{
    const Refusal refusals[] = {
        {"temperature 0", "temperature", [](Request& r) { r.temperature = 0.0; }},
        {"temperature NaN", "temperature", [](Request& r) { r.temperature = not_a_number; }},
        {"temperature above 1e10", "temperature", [](Request& r) { r.temperature = 2e10; }},
        {"dlr cut-off beta W above 1e12", "temperature", [](Request& r) { r.temperature = 1e-10; r.band.t = 200.0; }},
        {"lattice not a power of two", "lattice", [](Request& r) { r.lattice = 12; }},
        {"lattice below 4", "lattice", [](Request& r) { r.lattice = 2; }},
        {"lattice above 4096", "lattice", [](Request& r) { r.lattice = 8192; }},
        {"t NaN", "t", [](Request& r) { r.band.t = not_a_number; }},
        {"t1 infinite", "t1", [](Request& r) { r.band.t1 = infinity; }},
        {"t2 infinite", "t2", [](Request& r) { r.band.t2 = -infinity; }},
        {"mu NaN", "mu", [](Request& r) { r.band.mu = not_a_number; }},
        {"mu with a density", "mu", [](Request& r) { r.band.mu = 0.1; r.density = 0.5; }},
        {"density 2", "density", [](Request& r) { r.density = 2.0; }},
        {"density 0", "density", [](Request& r) { r.density = 0.0; }},
        {"a route twice", "routes", [](Request& r) { r.routes = {Route::direct, Route::direct}; }},
        {"a route outside the enumeration", "routes", [](Request& r) { r.routes = {static_cast<Route>(7)}; }},
        {"tail correction without fft", "tail_correction", [](Request& r) { r.tail_correction = TailCorrection::on; }},
        {"equal energies without direct", "equal_energies",
         [](Request& r) { r.routes = {Route::fft}; r.equal_energies = EqualEnergies::limit; }},
        {"unconverged NF without fft", "accept_unconverged_nf",
         [](Request& r) { r.routes = {Route::direct}; r.accept_unconverged_nf = true; }},
        {"accuracy with the direct route alone", "accuracy",
         [](Request& r) { r.routes = {Route::direct}; r.accuracy = 1e-12; }},
        {"accuracy below 1e-14", "accuracy", [](Request& r) { r.accuracy = 1e-16; }},
        {"accuracy above 1e-2", "accuracy", [](Request& r) { r.accuracy = 0.1; }},
        {"NF without fft", "nf", [](Request& r) { r.routes = {Route::direct}; r.nf = 64; }},
        {"NF not a power of two", "nf", [](Request& r) { r.routes = {Route::fft}; r.nf = 48; }},
        {"NF whose cut-off is below 4 max|eps|", "nf", [](Request& r) { r.routes = {Route::fft}; r.nf = 16; }},
        {"no NF reaches the cut-off", "nf", [](Request& r) { r.routes = {Route::fft}; r.temperature = 1e-10; }},
        {"real frequencies beside dlr", "real_frequencies", [](Request& r) { r.real_frequencies = {-1.0, 1.0, 3, 0.1, {}}; }},
        {"real frequencies not ascending", "real_frequencies",
         [](Request& r) { r.routes = {Route::direct}; r.real_frequencies = {1.0, 1.0, 3, 0.1, {}}; }},
        {"broadening 0", "broadening",
         [](Request& r) { r.routes = {Route::direct}; r.real_frequencies = {-1.0, 1.0, 3, 0.0, {}}; }},
        {"Matsubara frequencies with real ones", "frequencies",
         [](Request& r) { r.routes = {Route::direct}; r.real_frequencies = {-1.0, 1.0, 3, 0.1, {}}; r.frequencies = 5; }},
        {"broadening without real frequencies", "broadening", [](Request& r) { r.real_frequencies.broadening = 0.1; }},
        {"frequencies negative", "frequencies", [](Request& r) { r.frequencies = -1; }},
        {"frequencies above NF + 1", "frequencies", [](Request& r) { r.routes = {Route::fft}; r.nf = 64; r.frequencies = 66; }},
        {"a point off the folded grid", "points", [](Request& r) { r.points = {GridPoint{9, 0}}; }},
        {"momenta beside dlr", "momenta", [](Request& r) { r.momenta = {Momentum{0.5, 0.5}}; }},
        {"momenta with grid points", "momenta",
         [](Request& r) { r.routes = {Route::direct}; r.momenta = {Momentum{0.5, 0.5}}; r.points = {GridPoint{1, 1}}; }},
        {"momentum NaN", "momenta", [](Request& r) { r.routes = {Route::direct}; r.momenta = {Momentum{not_a_number, 0.5}}; }},
        {"interaction NaN", "interactions", [](Request& r) { r.interactions = {1.0, not_a_number}; }},
        {"threads negative", "threads", [](Request& r) { r.threads = -1; }},
        {"threads above 4096", "threads", [](Request& r) { r.threads = 4097; }},
        // Values outside their enumerations, cast from integers.
        {"a tail correction outside the enumeration", "tail_correction",
         [](Request& r) { r.routes = {Route::fft}; r.tail_correction = static_cast<TailCorrection>(5); }},
        {"equal energies outside the enumeration", "equal_energies",
         [](Request& r) { r.routes = {Route::direct}; r.equal_energies = static_cast<EqualEnergies>(9); }},
        {"a selection of q outside the enumeration", "q", [](Request& r) { r.q = static_cast<QSelection>(7); }},
        // Numbers whose arithmetic would leave the doubles: the band's bound
        // 4|t| + 4|t1| + 4|t2| + |mu| names its largest term.
        {"4|t| beyond the doubles", "t", [](Request& r) { r.routes = {Route::direct}; r.band.t = 1e308; }},
        {"4|t1| above 1e300", "t1", [](Request& r) { r.routes = {Route::direct}; r.band.t1 = -1e300; }},
        {"4|t2| the largest term of a sum above 1e300", "t2",
         [](Request& r) { r.routes = {Route::direct}; r.band = Band{1e299, 0.0, 2e299, 0.0}; }},
        {"|mu| above 1e300", "mu", [](Request& r) { r.routes = {Route::direct}; r.band.mu = 1.5e300; }},
        {"the fft route's beta max|eps| above 1e12", "temperature",
         [](Request& r) { r.routes = {Route::fft}; r.nf = 16; r.accept_unconverged_nf = true; r.band.t = 1e12; }},
        {"real frequencies whose step overflows", "real_frequencies",
         [](Request& r) { r.routes = {Route::direct}; r.real_frequencies = {-1e308, 1e308, 3, 0.1, {}}; }},
        {"one real frequency above 1e300", "real_frequencies",
         [](Request& r) { r.routes = {Route::direct}; r.real_frequencies = {0.0, 2e300, 1, 0.1, {}}; }},
        {"a real frequency NaN", "real_frequencies",
         [](Request& r) { r.routes = {Route::direct}; r.real_frequencies = {not_a_number, 1.0, 3, 0.1, {}}; }},
        {"a subnormal broadening", "broadening",
         [](Request& r) { r.routes = {Route::direct}; r.real_frequencies = {0.0, 1.0, 3, 5e-324, {}}; }},
        {"a broadening just below 1e-300", "broadening",
         [](Request& r) { r.routes = {Route::direct}; r.real_frequencies = {0.0, 1.0, 3, 0.99e-300, {}}; }},
        {"an infinite broadening", "broadening",
         [](Request& r) { r.routes = {Route::direct}; r.real_frequencies = {0.0, 1.0, 3, infinity, {}}; }},
        {"interaction infinite", "interactions", [](Request& r) { r.interactions = {-infinity}; }},
        // 2^15 points x 2^20 frequencies x (1 + 2 x 2^15 interactions) values
        // are more than 2^48.
        {"more values than 2^48", "interactions",
         [](Request& r) {
             r.routes = {Route::direct};
             r.points.assign(1 << 15, GridPoint{1, 1});
             r.frequencies = 1 << 20;
             r.interactions.assign(1 << 15, 0.5);
         }},
    };
    EXPECT_NO_THROW(bubble::validate(Request()));
    for (const Refusal& refusal : refusals) {
        Request request;
        refusal.make_bad(request);
        try {
            bubble::validate(request);
            ADD_FAILURE() << refusal.what << ": accepted";
        } catch (const InvalidArgument& e) {
            EXPECT_EQ(e.parameter(), refusal.parameter) << refusal.what << ": " << e.what();
            EXPECT_FALSE(e.accepts().empty()) << refusal.what;
            EXPECT_EQ(std::string(e.what()), e.parameter() + " accepts " + e.accepts() + ", got " + e.value())
                << refusal.what;
        }
    }
}

namespace {

// The smallest power of two NF >= 16 whose cut-off pi T (2 NF - 1) reaches
// 16 max|eps|, for a band whose largest |eps| the caller knows.
int expected_nf(double temperature, double largest)
{
    int nf = 16;
    while (bubble::detail::pi * temperature * (2.0 * nf - 1.0) < 16.0 * largest) {
        nf *= 2;
    }
    return nf;
}

}  // namespace

// What a request left at its defaults becomes: the exact routes dlr and
// direct with equal energies at their limit and the default tolerance, 17
// frequencies, the one point (pi, pi), every hardware thread; no FFT-route
// setting, since that route does not run.
TEST(Resolved, DefaultsOfARequestLeftAlone)
{
    const Request r = bubble::resolved(Request());
    EXPECT_EQ(r.routes, (std::vector<Route>{Route::dlr, Route::direct}));
    ASSERT_TRUE(r.equal_energies.has_value());
    EXPECT_EQ(*r.equal_energies, EqualEnergies::limit);
    ASSERT_TRUE(r.accuracy.has_value());
    EXPECT_EQ(*r.accuracy, bubble::default_accuracy);
    EXPECT_FALSE(r.tail_correction.has_value());
    EXPECT_EQ(r.nf, 0);
    EXPECT_EQ(r.frequencies, 17);
    ASSERT_EQ(r.points.size(), 1u);
    EXPECT_EQ(r.points[0].x, 8);
    EXPECT_EQ(r.points[0].y, 8);
    const unsigned hardware = std::thread::hardware_concurrency();
    EXPECT_EQ(r.threads, hardware > 0 ? static_cast<int>(hardware) : 1);
}

// NF from the temperature: the smallest power of two >= 16 with
// pi T (2 NF - 1) >= 16 max|eps|.  max|eps| is 8 for the programs' band and
// 10 with mu = 2 (eps(pi, pi) = -8 - 2), which doubles NF at T = 0.1; the
// FFT route's tail correction defaults to on, and M to 17, or to NF + 1 for
// an NF below 16 accepted as unconverged.
TEST(Resolved, NfFromTheTemperatureAndFrequenciesFromNf)
{
    struct Case {
        double temperature;
        double mu;
        double largest;
    };
    const Case cases[] = {{10.0, 0.0, 8.0}, {1.0, 0.0, 8.0}, {0.1, 0.0, 8.0}, {0.1, 2.0, 10.0}, {0.01, 0.0, 8.0}};
    for (const Case& c : cases) {
        Request request;
        request.routes = {Route::fft};
        request.temperature = c.temperature;
        request.band.mu = c.mu;
        const Request r = bubble::resolved(request);
        EXPECT_EQ(r.nf, expected_nf(c.temperature, c.largest)) << "T " << c.temperature << ", mu " << c.mu;
        EXPECT_EQ(r.frequencies, 17) << "T " << c.temperature;
        ASSERT_TRUE(r.tail_correction.has_value());
        EXPECT_EQ(*r.tail_correction, TailCorrection::on);
        EXPECT_FALSE(r.equal_energies.has_value());
    }
    Request coarse;
    coarse.routes = {Route::fft, Route::direct};
    coarse.temperature = 10.0;
    coarse.nf = 8;
    coarse.accept_unconverged_nf = true;
    EXPECT_EQ(bubble::resolved(coarse).frequencies, 9);
    coarse.routes = {Route::direct};
    coarse.nf = 0;
    coarse.accept_unconverged_nf = false;
    EXPECT_EQ(bubble::resolved(coarse).frequencies, 17);
}

// The path Gamma -> X -> M -> Gamma visits each grid point once, in order;
// `all` is the whole folded grid, x outer, y inner.
TEST(Resolved, PathAndWholeGridPointsInOrder)
{
    Request request;
    request.lattice = 8;
    request.q = QSelection::path;
    const std::vector<std::pair<int, int>> path = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {4, 1},
                                                   {4, 2}, {4, 3}, {4, 4}, {3, 3}, {2, 2}, {1, 1}};
    const Request on_path = bubble::resolved(request);
    ASSERT_EQ(on_path.points.size(), path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        EXPECT_EQ(on_path.points[i].x, path[i].first) << "point " << i;
        EXPECT_EQ(on_path.points[i].y, path[i].second) << "point " << i;
    }
    EXPECT_EQ(on_path.q, QSelection::points);

    request.q = QSelection::all;
    const Request everywhere = bubble::resolved(request);
    ASSERT_EQ(everywhere.points.size(), 25u);
    for (std::size_t i = 0; i < everywhere.points.size(); ++i) {
        EXPECT_EQ(everywhere.points[i].x, static_cast<int>(i) / 5) << "point " << i;
        EXPECT_EQ(everywhere.points[i].y, static_cast<int>(i) % 5) << "point " << i;
    }
}

// Values at the edges of the bounds above are accepted: a band and real
// frequencies just within 1e300, the smallest broadening, the fft route's
// largest beta max|eps| (t = 25: max|eps| = 4t = 100 at T = 1e-10), and
// 2^48 - 2^35 values.
TEST(Validate, AcceptsTheEdgesOfItsBounds)
{
    const std::pair<const char*, std::function<void(Request&)>> edges[] = {
        {"4|t| + |mu| = 9.8e299",
         [](Request& r) { r.routes = {Route::direct}; r.band = Band{1.2e299, 0.0, 0.0, 5e299}; }},
        {"|W0| = |W1| = 1e300 and a broadening of 1e-300",
         [](Request& r) { r.routes = {Route::direct}; r.real_frequencies = {-1e300, 1e300, 3, 1e-300, {}}; }},
        {"one real frequency, W1 below W0",
         [](Request& r) { r.routes = {Route::direct}; r.real_frequencies = {1e300, -1e300, 1, 1e300, {}}; }},
        {"beta max|eps| = 1e12 on the fft route",
         [](Request& r) {
             r.routes = {Route::fft};
             r.nf = 16;
             r.accept_unconverged_nf = true;
             r.temperature = 1e-10;
             r.band.t = 25.0;
         }},
        {"beta max|eps| far above 1e12 on the fft route without its tail correction",
         [](Request& r) {
             r.routes = {Route::fft};
             r.nf = 16;
             r.accept_unconverged_nf = true;
             r.tail_correction = TailCorrection::off;
             r.band.t = 1e200;
         }},
        {"2^15 points x 2^20 frequencies x (1 + 2 (2^12 - 1) interactions)",
         [](Request& r) {
             r.routes = {Route::direct};
             r.points.assign(1 << 15, GridPoint{1, 1});
             r.frequencies = 1 << 20;
             r.interactions.assign((1 << 12) - 1, 0.5);
         }},
    };
    for (const auto& [what, make] : edges) {
        Request request;
        make(request);
        EXPECT_NO_THROW(bubble::validate(request)) << what;
    }
}

// resolved() validates first: a request that validate() refuses it refuses
// with the same InvalidArgument, never with an exception of its own making
// (a lattice of INT_MAX sites per axis would ask for a points list beyond
// any vector).
TEST(Resolved, RefusesWhatValidateRefuses)
{
    const std::function<void(Request&)> bad[] = {
        [](Request& r) { r.lattice = std::numeric_limits<int>::max(); r.q = QSelection::all; },
        [](Request& r) { r.lattice = std::numeric_limits<int>::max(); r.q = QSelection::path; },
        [](Request& r) { r.q = static_cast<QSelection>(7); },
        [](Request& r) { r.band.t = 1e308; },
    };
    for (const auto& make : bad) {
        Request request;
        make(request);
        std::string expected;
        try {
            bubble::validate(request);
        } catch (const InvalidArgument& e) {
            expected = e.what();
        }
        ASSERT_FALSE(expected.empty());
        try {
            bubble::resolved(request);
            ADD_FAILURE() << expected << ": resolved";
        } catch (const InvalidArgument& e) {
            EXPECT_EQ(std::string(e.what()), expected);
        }
    }
}

// A density becomes the chemical potential of that filling at the request's
// temperature and lattice, and is then no longer set.
TEST(Resolved, DensityBecomesTheChemicalPotential)
{
    Request request;
    request.band = Band{2.0, -0.6, 0.0, 0.0};
    request.density = 0.85;
    request.temperature = 0.05;
    request.lattice = 32;
    const Request r = bubble::resolved(request);
    EXPECT_FALSE(r.density.has_value());
    const double mu = bubble::detail::chemical_potential_of(
        bubble::detail::make_model(0.05, 1, 32, bubble::detail::Band{2.0, -0.6, 0.0, 0.0}), 0.85);
    EXPECT_EQ(r.band.mu, mu);
    EXPECT_NE(r.band.mu, 0.0);
}

namespace {

// max|eps_k| over the L x L grid, eps formed from the dispersion as
// api/bubble.h states it.
double grid_largest_energy(const Band& band, int lattice)
{
    double largest = 0.0;
    for (int x = 0; x < lattice; ++x) {
        for (int y = 0; y < lattice; ++y) {
            const double cx = std::cos(2.0 * bubble::detail::pi * x / lattice);
            const double cy = std::cos(2.0 * bubble::detail::pi * y / lattice);
            const double c2x = std::cos(4.0 * bubble::detail::pi * x / lattice);
            const double c2y = std::cos(4.0 * bubble::detail::pi * y / lattice);
            const double e = 2.0 * band.t * (cx + cy) + 4.0 * band.t1 * cx * cy + 2.0 * band.t2 * (c2x + c2y) - band.mu;
            largest = std::fmax(largest, std::fabs(e));
        }
    }
    return largest;
}

// The lowest double temperature at which NF's cut-off pi T (2 NF - 1)
// reaches 16 max|eps|: the rule holds there and fails one double below.
double lowest_temperature_of(int nf, double largest)
{
    const auto holds = [&](double t) { return bubble::detail::pi * t * (2.0 * nf - 1.0) >= 16.0 * largest; };
    double t = 16.0 * largest / (bubble::detail::pi * (2.0 * nf - 1.0));
    while (!holds(t)) {
        t = std::nextafter(t, infinity);
    }
    while (holds(std::nextafter(t, 0.0))) {
        t = std::nextafter(t, 0.0);
    }
    return t;
}

std::string refused_parameter(const Request& request)
{
    try {
        bubble::validate(request);
    } catch (const InvalidArgument& e) {
        return e.parameter();
    }
    return "";
}

}  // namespace

// The NF rule at its top, max_nf = 2^20, on the default band (max|eps| = 8):
// at the lowest temperature NF/2 serves, NF/2 is chosen, and one double below
// it 2^20; at the lowest temperature 2^20 serves it is chosen, with up to
// NF + 1 frequencies; one double below it no NF serves and nf = 0 is
// refused, while 2^20 given (held to 4 max|eps|) runs.
TEST(Validate, TheLargestNfIsChosenDownToTheLowestTemperatureItServes)
{
    Request request;
    request.routes = {Route::fft};
    const double half_edge = lowest_temperature_of(bubble::max_nf / 2, 8.0);
    const double edge = lowest_temperature_of(bubble::max_nf, 8.0);
    const std::pair<double, int> chosen[] = {{half_edge, bubble::max_nf / 2},
                                             {std::nextafter(half_edge, 0.0), bubble::max_nf},
                                             {edge, bubble::max_nf}};
    for (const auto& [temperature, nf] : chosen) {
        request.temperature = temperature;
        EXPECT_EQ(bubble::resolved(request).nf, nf) << "T " << temperature;
    }
    request.temperature = edge;
    request.frequencies = bubble::max_nf + 1;
    EXPECT_NO_THROW(bubble::validate(request));
    request.frequencies = bubble::max_nf + 2;
    EXPECT_EQ(refused_parameter(request), "frequencies");
    request.frequencies = 0;
    request.temperature = std::nextafter(edge, 0.0);
    EXPECT_EQ(refused_parameter(request), "nf") << "T " << request.temperature;
    // An NF given there is held to the smaller cut-off 4 max|eps| alone.
    request.nf = bubble::max_nf;
    EXPECT_NO_THROW(bubble::validate(request));
}

// With a density the NF rule reads the energies at the mu found, not at the
// mu = 0 of the request: at density 0.2, mu is near -5 and max|eps| = 8 - mu
// about 13, which at T = 0.1 asks for NF 512 where mu = 0 would give 256; at
// a temperature between the lowest that 2^20 serves for max|eps| = 8 and the
// lowest it serves for 13, the request is refused (with mu = 0 it would run),
// and the frequencies' bound NF + 1, as validate() and accepted_values()
// state it, is that of the NF chosen.
TEST(Validate, TheNfRuleReadsTheChemicalPotentialFoundFromTheDensity)
{
    Request request;
    request.routes = {Route::fft};
    request.density = 0.2;
    const Request r = bubble::resolved(request);
    Band found = request.band;
    found.mu = r.band.mu;
    const double largest = grid_largest_energy(found, request.lattice);
    ASSERT_GT(largest, 12.0) << "mu " << r.band.mu;
    EXPECT_EQ(r.nf, expected_nf(request.temperature, largest));
    ASSERT_NE(expected_nf(request.temperature, largest), expected_nf(request.temperature, 8.0));
    request.frequencies = r.nf + 1;
    EXPECT_NO_THROW(bubble::validate(request));
    request.frequencies = r.nf + 2;
    EXPECT_EQ(refused_parameter(request), "frequencies");
    const std::string accepts = bubble::accepted_values("frequencies", request);
    EXPECT_NE(accepts.find("NF + 1 = " + std::to_string(r.nf + 1) + " "), std::string::npos) << accepts;

    request.frequencies = 0;
    request.temperature = 1.3 * lowest_temperature_of(bubble::max_nf, 8.0);
    Request direct = request;
    direct.routes = {Route::direct};
    found.mu = bubble::resolved(direct).band.mu;
    ASSERT_LT(request.temperature, lowest_temperature_of(bubble::max_nf, grid_largest_energy(found, request.lattice)))
        << "mu " << found.mu;
    EXPECT_EQ(refused_parameter(request), "nf") << "T " << request.temperature;
    Request at_zero = request;
    at_zero.density.reset();
    EXPECT_NO_THROW(bubble::validate(at_zero));
}
