// The RPA of a model: its vertices, its responses from a computed bubble, and
// the leading static instability over the mesh with its critical
// temperatures.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <fstream>
#include <sstream>

#include "api/accuracy_rules.h"
#include "api/bubble.h"
#include "api/request_rules.h"
#include "pairing/eliashberg.h"
#include "pairing/symmetry.h"
#include "responses/instability.h"
#include "responses/orbital_rpa.h"
#include "routes/parallel.h"

namespace bubble {

using detail::number_text;

// One value makes u and u_prime equal and turns both exchange terms off, the same parameters that
// rotational(u, 0) gives.
Kanamori Kanamori::hubbard(double u)
{
    return Kanamori{u, u, 0.0, 0.0};
}

// Derives u_prime and j_prime from the two given values, so u = 4 and j = 0.5 become {4, 3, 0.5,
// 0.5}. Nothing stops u_prime from going negative when j exceeds u / 2.
Kanamori Kanamori::rotational(double u, double j)
{
    return Kanamori{u, u - 2.0 * j, j, j};
}

// The count of values picks the form: one is hubbard, two is rotational, four are taken in the
// order u, u_prime, j, j_prime. Other counts, an empty list included, give nullopt. Magnitudes are
// not checked here; Vertex::kanamori does that.
std::optional<Kanamori> Kanamori::from_values(const std::vector<double>& values)
{
    switch (values.size()) {
    case 1:
        return hubbard(values[0]);
    case 2:
        return rotational(values[0], values[1]);
    case 4:
        return Kanamori{values[0], values[1], values[2], values[3]};
    default:
        return std::nullopt;
    }
}

namespace {

// Keeps later arithmetic finite: the squared modulus of an entry at this limit in both parts is
// 2e300, still inside the range of a double, so frobenius() can sum squares without overflow.
constexpr double largest_parameter = 1e150;

// Widens to size_t before multiplying, so the product is not formed in int. Two orbitals give 16
// entries, three give 81.
std::size_t quadruples(int orbitals)
{
    const std::size_t n = static_cast<std::size_t>(orbitals);
    return n * n * n * n;
}

// Gives the vertex refusals of this code one parameter name and one text of accepted values.
// Callers rely on it not returning: the code after a call assumes the check has passed.
[[noreturn]] void refuse_vertex(const std::string& value)
{
    throw InvalidArgument("vertex", accepted_values("vertex"), value);
}

}  // namespace

// The order of the checks matters. The orbital count bounds n^4, the sizes are then compared with
// it, and after that hermitian_defect may read n^4 entries through a bare pointer.
void validate(const Vertex& vertex)
{
    if (vertex.orbitals < 1 || vertex.orbitals > max_orbitals) {
        refuse_vertex("a vertex of " + std::to_string(vertex.orbitals) + " orbitals");
    }
    const std::size_t size = quadruples(vertex.orbitals);
    if (vertex.spin.size() != size || vertex.charge.size() != size) {
        refuse_vertex("spin and charge vertices of " + std::to_string(vertex.spin.size()) + " and " +
                      std::to_string(vertex.charge.size()) + " entries for " + std::to_string(vertex.orbitals) +
                      " orbitals");
    }
    double largest = 0.0;
    for (const std::vector<Complex>* part : {&vertex.spin, &vertex.charge}) {
        for (const Complex& z : *part) {
            // Written as a negated "within range" test so that a NaN, which fails every ordered
            // comparison, is refused along with infinities and oversized values.
            if (!(std::fabs(z.real()) <= largest_parameter && std::fabs(z.imag()) <= largest_parameter)) {
                refuse_vertex("an entry " + number_text(z.real()) + (z.imag() < 0 ? " - " : " + ") +
                              number_text(std::fabs(z.imag())) + "i");
            }
            // |re| + |im| is never below the modulus and at most sqrt(2) times it, so it serves as
            // a cheap scale for the tolerance below.
            largest = std::max(largest, std::fabs(z.real()) + std::fabs(z.imag()));
        }
    }
    const std::pair<const char*, const std::vector<Complex>*> parts[] = {{"spin", &vertex.spin},
                                                                       {"charge", &vertex.charge}};
    for (const auto& part : parts) {
        const double defect = detail::hermitian_defect(vertex.orbitals, part.second->data());
        // The tolerance is relative to the largest entry of both channels together: with a largest
        // entry of 4 a defect up to about 7e-15 passes as rounding. For an all-zero vertex the
        // tolerance is zero, and so is the defect.
        if (defect > 8.0 * DBL_EPSILON * largest) {
            refuse_vertex(std::string("a ") + part.first + " vertex whose U_ba,cd and conj(U_dc,ab) differ by " +
                          number_text(defect));
        }
    }
}

// Builds both channels from one interaction. Parameters are checked first and reported as
// "kanamori", the orbital count afterwards as "vertex", so the caller learns which input was at
// fault. The result is not passed through validate() here; rpa, leading_instability and eliashberg
// do that on entry.
Vertex Vertex::kanamori(int orbitals, const Kanamori& interaction)
{
    const double values[] = {interaction.u, interaction.u_prime, interaction.j, interaction.j_prime};
    for (const double value : values) {
        if (!(std::fabs(value) <= largest_parameter)) {
            throw InvalidArgument("kanamori", accepted_values("kanamori"), number_text(value));
        }
    }
    if (orbitals < 1 || orbitals > max_orbitals) {
        refuse_vertex("a vertex of " + std::to_string(orbitals) + " orbitals");
    }
    const detail::ChannelVertices vertices = detail::channel_vertices(
        detail::kanamori_interaction(orbitals, interaction.u, interaction.u_prime, interaction.j, interaction.j_prime));
    Vertex vertex;
    vertex.orbitals = orbitals;
    vertex.spin = vertices.spin;
    vertex.charge = vertices.charge;
    return vertex;
}

// Reads one entry a line, "spin a b c d re im" or the same with charge, with orbitals counted from
// 1 and im optional. Text from # on and blank lines are skipped. Quadruples the file does not list
// stay zero, and an entry's Hermitian partner is not filled in: it has to be listed too, or the
// final validate() refuses the vertex.
Vertex Vertex::from_file(const std::string& path, int orbitals)
{
    std::ifstream in(path);
    if (!in) {
        refuse_vertex(path + ": cannot be read");
    }
    if (orbitals < 1 || orbitals > max_orbitals) {
        refuse_vertex("a vertex of " + std::to_string(orbitals) + " orbitals");
    }
    Vertex vertex;
    vertex.orbitals = orbitals;
    vertex.spin.assign(quadruples(orbitals), Complex(0.0, 0.0));
    vertex.charge.assign(vertex.spin.size(), Complex(0.0, 0.0));
    // Holds the line on which each entry was set, spin in the first half and charge in the second.
    // Zero can mean "not yet set" because line numbers start at 1.
    std::vector<int> given_at(2 * vertex.spin.size(), 0);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        // Counted before the skip of blank and comment lines, so that messages give the line as an
        // editor shows it.
        ++number;
        const std::string where = path + ":" + std::to_string(number) + ": ";
        const std::size_t comment = line.find('#');
        // Without a # find returns npos, and substr(0, npos) is the whole line.
        std::istringstream fields(line.substr(0, comment));
        std::string channel;
        if (!(fields >> channel)) {
            continue;
        }
        if (channel != "spin" && channel != "charge") {
            refuse_vertex(where + "\"" + channel + "\" where spin or charge was expected");
        }
        long long index[4];
        for (long long& i : index) {
            if (!(fields >> i)) {
                refuse_vertex(where + "four orbitals a b c d were expected after " + channel);
            }
            if (i < 1 || i > orbitals) {
                refuse_vertex(where + "orbital " + std::to_string(i) + " outside 1 .. " + std::to_string(orbitals));
            }
        }
        double re = 0.0;
        double im = 0.0;
        if (!(fields >> re)) {
            refuse_vertex(where + "a value was expected after the orbitals");
        }
        // A missing imaginary part leaves the stream in a failed state. It has to be cleared, or
        // the following read of rest would fail without looking at what remains on the line.
        if (!(fields >> im)) {
            im = 0.0;
            fields.clear();
        }
        std::string rest;
        if (fields >> rest) {
            refuse_vertex(where + "\"" + rest + "\" after the value");
        }
        const std::size_t n = static_cast<std::size_t>(orbitals);
        // Row-major position with d running fastest, after the shift to orbitals from 0. For two
        // orbitals "1 2 2 1" becomes 0, 1, 1, 0 and lands at ((0 * 2 + 1) * 2 + 1) * 2 + 0 = 6;
        // its charge slot in given_at is 16 + 6 = 22.
        const std::size_t at = ((static_cast<std::size_t>(index[0] - 1) * n + static_cast<std::size_t>(index[1] - 1)) *
                                    n +
                                static_cast<std::size_t>(index[2] - 1)) *
                                   n +
                               static_cast<std::size_t>(index[3] - 1);
        const std::size_t slot = (channel == "spin" ? 0 : vertex.spin.size()) + at;
        // A repeated quadruple is refused even when it carries the same value, so neither line
        // silently wins over the other.
        if (given_at[slot] != 0) {
            refuse_vertex(where + channel + " " + std::to_string(index[0]) + " " + std::to_string(index[1]) + " " +
                          std::to_string(index[2]) + " " + std::to_string(index[3]) + " given already on line " +
                          std::to_string(given_at[slot]));
        }
        given_at[slot] = number;
        (channel == "spin" ? vertex.spin : vertex.charge)[at] = Complex(re, im);
    }
    try {
        // Hermiticity and magnitude can be judged once all lines are in. The refusal is thrown
        // again with the path in front, since validate() does not know where the vertex came from.
        validate(vertex);
    } catch (const InvalidArgument& error) {
        refuse_vertex(path + ": " + error.value());
    }
    return vertex;
}

// Computes both channels' responses block by block, a block being the n^4 entries of chi0 at one
// point and frequency. Each route of chi0 is treated separately and keeps its own entry in the
// result, so routes can still be compared after the RPA.
Rpa rpa(const ModelResult& chi0, const Vertex& vertex)
{
    validate(vertex);
    // The matrix equation couples all orbital pairs, so a bubble computed for a subset of
    // quadruples cannot be used.
    if (chi0.selection != Orbitals::all) {
        throw InvalidArgument("orbitals", "all: the RPA needs every quadruple of chi0", "charge");
    }
    if (vertex.orbitals != chi0.orbitals) {
        refuse_vertex("a vertex of " + std::to_string(vertex.orbitals) + " orbitals for a model of " +
                      std::to_string(chi0.orbitals));
    }
    const int n = chi0.orbitals;
    const std::size_t slots = quadruples(n);
    // A bubble with nu values is counted by those, otherwise by w. This count has to match the
    // layout of route.values, because blocks are mapped back to points with it.
    const std::size_t frequencies = chi0.nu.empty() ? chi0.w.size() : chi0.nu.size();
    Rpa result;
    result.orbitals = n;
    result.points = chi0.points.size();
    result.frequencies = frequencies;
    // One scratch buffer serves all blocks and both channels, which works because the calls follow
    // one another. Running the loop in parallel would need one buffer per thread.
    std::vector<Complex> work(detail::rpa_work(n));
    for (const ModelRouteValues& route : chi0.routes) {
        RpaValues values;
        values.route = route.route;
        values.spin.resize(route.values.size());
        values.charge.resize(route.values.size());
        // Frequencies run fastest within a point. With 4 frequencies, block 9 is point 9 / 4 = 2
        // and frequency 9 % 4 = 1, the split used in the error below.
        const std::size_t blocks = route.values.size() / slots;
        values.spin_trace.resize(blocks);
        values.charge_trace.resize(blocks);
        for (std::size_t block = 0; block < blocks; ++block) {
            const Complex* chi0_block = route.values.data() + block * slots;
            // The sign separates the channels: +1 gives the spin response with 1 - U chi0, -1 the
            // charge response with 1 + U chi0.
            const bool spin_ok = detail::rpa_response(n, chi0_block, vertex.spin.data(), 1.0,
                                                      values.spin.data() + block * slots, work.data());
            const bool charge_ok = detail::rpa_response(n, chi0_block, vertex.charge.data(), -1.0,
                                                        values.charge.data() + block * slots, work.data());
            // The first singular block ends the whole call and no partial result is returned. If
            // both channels fail at that block, spin is the one named.
            if (!spin_ok || !charge_ok) {
                const MeshPoint& p = chi0.points[block / frequencies];
                throw InvalidArgument("interaction", "a vertex below its instability, where 1 -+ U chi0 is invertible",
                                      std::string(spin_ok ? "charge" : "spin") + " channel singular at q = (" +
                                          std::to_string(p.i1) + ", " + std::to_string(p.i2) + ", " +
                                          std::to_string(p.i3) + "), frequency " +
                                          std::to_string(block % frequencies));
            }
            values.spin_trace[block] = detail::pair_trace(n, values.spin.data() + block * slots);
            values.charge_trace[block] = detail::pair_trace(n, values.charge.data() + block * slots);
        }
        result.routes.push_back(std::move(values));
    }
    return result;
}

// A tie goes to spin, since charge has to be strictly larger. The reference points into this
// object and is valid no longer than it.
const StaticMode& ModelStaticMaximum::leading() const
{
    return charge.eigenvalue > spin.eigenvalue ? charge : spin;
}

namespace {

struct PointModes {
    std::vector<double> eigenvalue;  // [point]
    std::vector<Complex> mode;       // [point n^2 + pair]
};

// The leading mode of s U chi0 at every point of values (n^4 per point).
PointModes modes_of(int n, const std::vector<Complex>& values, const std::vector<Complex>& vertex, double sign)
{
    // The number of points follows from the size of values, so the same function serves the whole
    // mesh and a short list of candidates. Results are in the order of the input blocks, and the
    // caller maps an index back to its mesh point.
    const std::size_t slots = quadruples(n);
    const std::size_t pairs = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    const std::size_t points = values.size() / slots;
    PointModes modes;
    modes.eigenvalue.resize(points);
    modes.mode.resize(points * pairs);
    std::vector<Complex> work(detail::leading_mode_work(n));
    for (std::size_t p = 0; p < points; ++p) {
        double eigenvalue = 0.0;
        // The mode is written straight into its place in modes.mode, so the array must be sized
        // before the loop and not grow during it.
        if (!detail::leading_mode(n, values.data() + p * slots, vertex.data(), sign, eigenvalue,
                                  modes.mode.data() + p * pairs, work.data())) {
            throw InvalidArgument("vertex", accepted_values("vertex"),
                                  "a static bubble whose eigen-decomposition did not converge");
        }
        modes.eigenvalue[p] = eigenvalue;
    }
    return modes;
}

// ||A||_2 from above: the Frobenius norm of the n^2 x n^2 vertex.
double frobenius(const std::vector<Complex>& vertex)
{
    double sum = 0.0;
    for (const Complex& z : vertex) {
        sum += std::norm(z);
    }
    return std::sqrt(sum);
}

// Inverts p = (i1 * l2 + i2) * l3 + i3. With l2 = 4 and l3 = 2, p = 13 gives i1 = 13 / 8 = 1, i2 =
// 6 % 4 = 2 and i3 = 1, and (1 * 4 + 2) * 2 + 1 is 13 again.
MeshPoint point_at(const Mesh& mesh, std::size_t p)
{
    const std::size_t l2 = static_cast<std::size_t>(mesh.l2);
    const std::size_t l3 = static_cast<std::size_t>(mesh.l3);
    return MeshPoint{static_cast<int>(p / (l2 * l3)), static_cast<int>((p / l3) % l2), static_cast<int>(p % l3)};
}

// Turns a raw eigenvector into a reported mode. An eigenvector is defined up to a phase, so the
// phase is fixed to make results comparable between runs, and the mode is then named by its
// channel and its weight on the density.
StaticMode mode_at(int n, Channel channel, double eigenvalue, const MeshPoint& q, const Complex* mode)
{
    StaticMode result;
    result.channel = channel;
    result.eigenvalue = eigenvalue;
    result.q = q;
    const std::size_t pairs = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    result.mode.assign(mode, mode + pairs);
    // The phase that makes the largest component real and positive (the
    // first of equals in pair order).
    std::size_t largest = 0;
    for (std::size_t i = 1; i < pairs; ++i) {
        if (std::abs(result.mode[i]) > std::abs(result.mode[largest])) {
            largest = i;
        }
    }
    const double size = std::abs(result.mode[largest]);
    // A zero vector has no phase; skipping it avoids a division by zero.
    if (size > 0.0) {
        const Complex phase = std::conj(result.mode[largest]) / size;
        for (Complex& z : result.mode) {
            z *= phase;
        }
        // Set explicitly because the multiplication can leave a tiny imaginary part from rounding.
        result.mode[largest] = Complex(size, 0.0);
    }
    Complex trace(0.0, 0.0);
    for (int a = 0; a < n; ++a) {
        trace += result.mode[static_cast<std::size_t>(a * n + a)];
    }
    // The weight of a unit-norm mode on the uniform density, between 0 and 1. For two orbitals (1,
    // 0, 0, 1) / sqrt(2) has trace sqrt(2) and weight 2 / 2 = 1, while (1, 0, 0, -1) / sqrt(2) has
    // trace 0 and weight 0, which in the charge channel is named "orbital".
    result.density_part = std::norm(trace) / n;
    result.kind = channel == Channel::spin ? "spin" : (result.density_part >= 0.5 ? "charge" : "orbital");
    return result;
}

// The request's static bubble, every quadruple at every mesh point, by the
// dlr route.
ModelRequest static_request(const ModelRequest& request)
{
    // Starts from a copy, so the model, mesh, temperature, filling and accuracy settings carry
    // over. Points and real frequencies are cleared because they belong to the selections replaced
    // here.
    ModelRequest dlr = request;
    dlr.routes = {Route::dlr};
    dlr.q = QSelection::all;
    dlr.points.clear();
    dlr.frequencies = 1;
    dlr.orbitals = Orbitals::all;
    dlr.real_frequencies = RealFrequencies();
    return dlr;
}

// The static maximum at the request's temperature: the dlr route on the whole
// mesh, then the exact sum at every point whose eigenvalue lies within twice
// the bound of its channel's largest.
ModelStaticMaximum static_maximum(const ModelRequest& request, const Vertex& vertex, Progress* progress)
{
    const ModelRequest dlr = static_request(request);
    const ModelResult chi0 = compute(dlr, progress);
    const int n = chi0.orbitals;
    const std::vector<Complex>& values = chi0.routes.front().values;
    // The route's bound is relative to the largest value; multiplying by that value makes it an
    // absolute error per entry.
    const double chi0_bound = chi0.routes.front().error_bound * detail::largest_magnitude(values);
    // |E|_2 <= |E|_F <= n^2 max|E_ij|; an eigenvalue of the Hermitian form
    // moves by at most |A|_2 |E|_2 where the vertex A is semidefinite, and
    // to first order otherwise.
    const double spread = static_cast<double>(n) * n * chi0_bound;
    const PointModes spin = modes_of(n, values, vertex.spin, 1.0);
    const PointModes charge = modes_of(n, values, vertex.charge, -1.0);
    const double spin_margin = frobenius(vertex.spin) * spread;
    const double charge_margin = frobenius(vertex.charge) * spread;

    const double spin_top = *std::max_element(spin.eigenvalue.begin(), spin.eigenvalue.end());
    const double charge_top = *std::max_element(charge.eigenvalue.begin(), charge.eigenvalue.end());
    std::vector<std::size_t> candidates;
    for (std::size_t p = 0; p < spin.eigenvalue.size(); ++p) {
        // Twice the margin because both eigenvalues may be off: the top may be too high by one
        // margin and this point too low by another. With a top of 0.90 and a margin of 0.01,
        // points from 0.88 up could be the true maximum. Candidates of both channels share one
        // list.
        if (spin.eigenvalue[p] >= spin_top - 2.0 * spin_margin || charge.eigenvalue[p] >= charge_top - 2.0 * charge_margin) {
            candidates.push_back(p);
        }
    }
    const std::size_t pairs = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    ModelStaticMaximum result;
    result.temperature = chi0.temperature;
    result.mu = chi0.mu;
    // Caps the cost of the exact sums. A flat eigenvalue over the mesh can make a great many
    // points candidates, and then the dlr values are reported with their wider bound.
    constexpr std::size_t most_exact_points = 64;
    // Points the model's symmetries make equal come out of their sums a few
    // ulps apart: within that the first in mesh order is the maximiser.
    const auto first_at = [](const std::vector<double>& eigenvalue, double tie_width) {
        const double top = *std::max_element(eigenvalue.begin(), eigenvalue.end());
        const double tie = top - tie_width;
        std::size_t first = 0;
        // Ends without a bounds check because the largest element itself is not below tie, as long
        // as tie_width is not negative.
        while (eigenvalue[first] < tie) {
            ++first;
        }
        return first;
    };
    // The exact pass keeps the chemical potential found by the first one and drops the density, so
    // both describe the same state and mu is not solved for again. The accuracy request is dropped
    // with the change of route.
    if (candidates.size() <= most_exact_points) {
        ModelRequest exact = dlr;
        exact.routes = {Route::direct};
        exact.q = QSelection::points;
        exact.accuracy.reset();
        exact.mu = chi0.mu;
        exact.density.reset();
        // Appends to a list that static_request() left empty, so index i of the exact result
        // belongs to candidates[i].
        for (const std::size_t p : candidates) {
            exact.points.push_back(point_at(request.mesh, p));
        }
        const ModelResult summed = compute(exact, progress);
        const std::vector<Complex>& exact_values = summed.routes.front().values;
        const PointModes exact_spin = modes_of(n, exact_values, vertex.spin, 1.0);
        const PointModes exact_charge = modes_of(n, exact_values, vertex.charge, -1.0);
        const double rounding = summed.routes.front().error_bound * detail::largest_magnitude(exact_values) * n * n;
        // The tie width is the error bound of the sums, but at least a few units of rounding of
        // the eigenvalue. For n = 2 and a top of 0.9 that floor is 16 * 2.2e-16 * 4 * 0.9, about
        // 1.3e-14.
        const double spin_tie = std::max(rounding * frobenius(vertex.spin),
                                         16.0 * DBL_EPSILON * n * n * std::fabs(spin_top));
        const double charge_tie = std::max(rounding * frobenius(vertex.charge),
                                           16.0 * DBL_EPSILON * n * n * std::fabs(charge_top));
        const std::size_t s = first_at(exact_spin.eigenvalue, spin_tie);
        const std::size_t c = first_at(exact_charge.eigenvalue, charge_tie);
        // s and c count candidates, not mesh points, so they pass through candidates[] for q but
        // index the exact modes directly.
        result.spin = mode_at(n, Channel::spin, exact_spin.eigenvalue[s], point_at(request.mesh, candidates[s]),
                              exact_spin.mode.data() + s * pairs);
        result.charge = mode_at(n, Channel::charge, exact_charge.eigenvalue[c], point_at(request.mesh, candidates[c]),
                                exact_charge.mode.data() + c * pairs);
        result.error_bound = std::max(spin_tie, charge_tie);
        result.exact_points = static_cast<int>(candidates.size());
        return result;
    }
    // Too many candidates for exact sums: here s and c are mesh points themselves, and the tie
    // width is the same band that selected the candidates.
    const std::size_t s = first_at(spin.eigenvalue, 2.0 * spin_margin);
    const std::size_t c = first_at(charge.eigenvalue, 2.0 * charge_margin);
    result.spin = mode_at(n, Channel::spin, spin.eigenvalue[s], point_at(request.mesh, s), spin.mode.data() + s * pairs);
    result.charge =
        mode_at(n, Channel::charge, charge.eigenvalue[c], point_at(request.mesh, c), charge.mode.data() + c * pairs);
    result.error_bound = std::max(spin_margin, charge_margin);
    return result;
}

}  // namespace

// Always evaluates the request's own temperature, then on demand scans a range for temperatures
// where the leading eigenvalue crosses 1. Each evaluation computes a full static bubble, so the
// arguments are checked before the first one.
ModelInstability leading_instability(const ModelRequest& request, const Vertex& vertex,
                                     const ModelInstabilitySearch& search, Progress* progress)
{
    validate(request);
    validate(vertex);
    if (vertex.orbitals != request.model.orbitals) {
        refuse_vertex("a vertex of " + std::to_string(vertex.orbitals) + " orbitals for a model of " +
                      std::to_string(request.model.orbitals));
    }
    // The negated form also refuses NaN limits and an empty range with low equal to high. The
    // limits are ignored when no search was asked for.
    if (search.critical_temperatures &&
        !(search.low >= min_temperature && search.low < search.high && search.high <= max_temperature)) {
        throw InvalidArgument("temperature_range", accepted_values("temperature_range"),
                              number_text(search.low) + ":" + number_text(search.high));
    }
    ModelInstability result;
    result.at_temperature = static_maximum(request, vertex, progress);
    // Counts the evaluation at the request's temperature; those of the search are added at the
    // end.
    result.steps = 1;
    if (!search.critical_temperatures) {
        return result;
    }
    result.searched = true;
    result.low = search.low;
    result.high = search.high;
    std::vector<ModelStaticMaximum> samples;
    // The root finder sees log(lambda), which is zero exactly where lambda is 1, negative on the
    // stable side and positive on the unstable one. Each call appends one sample, so the finder's
    // sample numbers index samples in call order; an evaluation that skipped the push would shift
    // them all.
    const auto g_at = [&](double temperature) {
        ModelRequest at = request;
        at.temperature = temperature;
        samples.push_back(static_maximum(at, vertex, progress));
        const double lambda = samples.back().leading().eigenvalue;
        // lambda <= 0: no channel grows, the stable side.
        return lambda > 0.0 ? std::log(lambda) : -HUGE_VAL;
    };
    const detail::LogRoots roots = detail::log_temperature_roots(g_at, search.low, search.high,
                                                                 instability_scan_ratio, temperature_tolerance);
    // The stored sample gives the whole state at a crossing, mode and q included, without
    // computing the bubble again.
    for (const detail::LogRoots::Root& root : roots.roots) {
        result.crossings.push_back(ModelCrossing{samples[static_cast<std::size_t>(root.sample)], root.unstable_below});
    }
    result.at_low = samples[static_cast<std::size_t>(roots.low_sample)];
    result.at_high = samples[static_cast<std::size_t>(roots.high_sample)];
    result.may_cross_below = roots.may_cross_below;
    result.may_cross_above = roots.may_cross_above;
    result.steps += roots.steps;
    return result;
}

// A value outside the enumeration gives an empty string rather than an error; eliashberg() refuses
// such a value on its own.
const char* channel_name(PairingChannel channel)
{
    switch (channel) {
    case PairingChannel::singlet:
        return "singlet";
    case PairingChannel::triplet:
        return "triplet";
    }
    return "";
}

namespace {

const char* group_name(detail::PointGroup group)
{
    switch (group) {
    case detail::PointGroup::d4:
        return "D4";
    case detail::PointGroup::oh:
        return "Oh";
    case detail::PointGroup::unclassified:
        break;
    }
    return "none";
}

}  // namespace

namespace {

// One application of the gap equation's operator: the pair amplitude (4 n^3
// a point), n^2 mesh transforms each way (5 N log2 N), the products with the
// kernel (n^4 a point), in some six stages of its own: on a small mesh the
// threads would cost more than they share (routes/parallel.h).
int solver_threads(int n, std::size_t points, int threads)
{
    const double nn = static_cast<double>(n) * n;
    // For n = 2 and 1024 points the terms are 32, about 400 and 16 a point, some 459,000
    // operations in all, mostly transforms. The + 1 inside the logarithm keeps that term positive
    // on a mesh of one point.
    const double application = static_cast<double>(points) *
                               (4.0 * nn * n + 2.0 * nn * 5.0 * std::log2(static_cast<double>(points) + 1.0) + nn * nn);
    return detail::threads_for_work(application, 6, threads);
}

}  // namespace

// Estimates the peak as the largest of three stages that follow one another: computing the bubble,
// solving the gap equation, and holding the solver's gaps next to the result's. eliashberg() calls
// this before it allocates, so a new large array there has to be counted here too.
std::size_t memory_needed(const ModelRequest& request, const PairingRequest& pairing)
{
    validate(request);
    const int n = request.model.orbitals;
    const std::size_t points = static_cast<std::size_t>(request.mesh.l1) * static_cast<std::size_t>(request.mesh.l2) *
                               static_cast<std::size_t>(request.mesh.l3);
    const std::size_t pairs = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    // A thread count of zero or less means all hardware threads. It has to be resolved as in
    // eliashberg(), since the solver's memory depends on it.
    const int threads = request.threads > 0 ? request.threads : detail::hardware_threads();
    detail::PairingShape shape;
    shape.orbitals = n;
    shape.sizes = {request.mesh.l1, request.mesh.l2, request.mesh.l3};
    // Lets the estimate work for a count below 1, which eliashberg() refuses by itself.
    shape.count = std::max(pairing.eigenvalues, 1);
    shape.threads = solver_threads(n, points, threads);
    const std::size_t values = points * quadruples(n) * sizeof(Complex);
    // The bubble's values and the kernel, the two channels' modes, the bands
    // and the solver; then the gaps twice (the solver's and the result's).
    const std::size_t modes = 2 * points * (sizeof(double) + pairs * sizeof(Complex));
    const std::size_t gaps = static_cast<std::size_t>(shape.count) * points * pairs * sizeof(Complex);
    const std::size_t solve = 2 * values + modes + detail::mesh_bands_bytes(n, points) + detail::gap_equation_bytes(shape);
    const std::size_t end = 2 * values + modes + 2 * gaps;
    // The maximum rather than the sum, because the bubble's working memory is not held during the
    // solve.
    return std::max(memory_needed(static_request(request)), std::max(solve, end));
}

// Goes from the bubble to the pairing kernel to the gap equation. Checks run from cheap to costly:
// arguments, then memory, then after the bubble whether the paramagnet is stable, and then whether
// the kernel exists at all points.
Pairing eliashberg(const ModelRequest& request, const Vertex& vertex, const PairingRequest& pairing, Progress* progress)
{
    validate(request);
    validate(vertex);
    if (vertex.orbitals != request.model.orbitals) {
        refuse_vertex("a vertex of " + std::to_string(vertex.orbitals) + " orbitals for a model of " +
                      std::to_string(request.model.orbitals));
    }
    // An enum can hold a value cast from any integer, and without this check an unknown one would
    // be treated as triplet by the next line.
    if (pairing.channel != PairingChannel::singlet && pairing.channel != PairingChannel::triplet) {
        throw InvalidArgument("pairing", "singlet or triplet", "PairingChannel(" +
                                                                  std::to_string(static_cast<int>(pairing.channel)) + ")");
    }
    const int parity = pairing.channel == PairingChannel::singlet ? detail::even_parity : detail::odd_parity;
    const int n = request.model.orbitals;
    const detail::MeshSizes sizes{request.mesh.l1, request.mesh.l2, request.mesh.l3};
    // The channel's parity leaves a subspace of the gap functions, and no more eigenvalues than
    // its dimension can be asked for. The size depends on the mesh, which is why the error text
    // states it.
    const std::size_t dimension = detail::channel_dimension(sizes, n, parity);
    if (pairing.eigenvalues < 1 || static_cast<std::size_t>(pairing.eigenvalues) > dimension) {
        throw InvalidArgument("eigenvalues",
                              "a count from 1 to the channel's dimension, " + std::to_string(dimension) + " here",
                              std::to_string(pairing.eigenvalues));
    }
    if (!(pairing.tolerance >= 1e-14 && pairing.tolerance <= 1e-2)) {
        throw InvalidArgument("tolerance", "a residual from 1e-14 to 0.01", number_text(pairing.tolerance));
    }
    // A vector representation needs as many orbitals as the group's vector has components here, 2
    // for D4 and 3 for Oh. An unclassified mesh passes with any number of orbitals.
    if (pairing.orbital_symmetry == OrbitalSymmetry::vector &&
        detail::point_group_of(sizes) != detail::PointGroup::unclassified &&
        n != (detail::point_group_of(sizes) == detail::PointGroup::d4 ? 2 : 3)) {
        throw InvalidArgument("orbital_symmetry",
                              "vector only for the components of a vector: 2 orbitals on a square mesh, 3 on a "
                              "cubic one",
                              "vector for " + std::to_string(n) + " orbitals");
    }

    // The memory of the run at its peak, before anything is allocated.
    const ModelRequest dlr = static_request(request);
    const std::size_t points = static_cast<std::size_t>(request.mesh.l1) * static_cast<std::size_t>(request.mesh.l2) *
                               static_cast<std::size_t>(request.mesh.l3);
    const int threads = request.threads > 0 ? request.threads : detail::hardware_threads();
    const std::size_t needed = memory_needed(request, pairing);
    if (needed > memory_available()) {
        throw OutOfMemory("the gap equation needs " + std::to_string(needed) + " bytes, more than the " +
                              std::to_string(memory_available()) + " available",
                          needed);
    }

    const ModelResult chi0 = compute(dlr, progress);
    const std::vector<Complex>& values = chi0.routes.front().values;
    const PointModes spin = modes_of(n, values, vertex.spin, 1.0);
    const PointModes charge = modes_of(n, values, vertex.charge, -1.0);
    Pairing result;
    result.mesh = request.mesh;
    result.orbitals = n;
    result.temperature = chi0.temperature;
    result.mu = chi0.mu;
    result.channel = pairing.channel;
    result.dimension = dimension;
    // max_element returns the first of equal maxima, so the point named in a refusal is the first
    // in mesh order.
    const auto top = [](const PointModes& modes) {
        return static_cast<std::size_t>(std::max_element(modes.eigenvalue.begin(), modes.eigenvalue.end()) -
                                        modes.eigenvalue.begin());
    };
    const std::size_t s = top(spin);
    const std::size_t c = top(charge);
    result.spin_eigenvalue = spin.eigenvalue[s];
    result.charge_eigenvalue = charge.eigenvalue[c];
    for (const auto& channel : {std::make_pair("spin", std::make_pair(result.spin_eigenvalue, s)),
                                std::make_pair("charge", std::make_pair(result.charge_eigenvalue, c))}) {
        // An eigenvalue of exactly 1 is refused as well as larger ones, and so is a NaN. This also
        // makes closeness below strictly positive.
        if (!(channel.second.first < 1.0)) {
            const MeshPoint q = point_at(request.mesh, channel.second.second);
            throw InvalidArgument("interaction",
                                  "an interaction below the paramagnet's instability (the RPA's leading static "
                                  "eigenvalue below 1) for the pairing",
                                  std::string("the ") + channel.first + " channel's eigenvalue " +
                                      number_text(channel.second.first) + " at q = (" + std::to_string(q.i1) + ", " +
                                      std::to_string(q.i2) + ", " + std::to_string(q.i3) + ")");
        }
    }

    std::vector<Complex> kernel(points * quadruples(n));
    // One flag per thread, so threads do not write to the same element. A vector<bool> would pack
    // the flags into shared words and make those writes a data race.
    std::vector<char> defined(static_cast<std::size_t>(threads), 1);
    // Points are independent, and each range has its own scratch buffer. A singular point sets the
    // thread's flag instead of throwing inside the worker; the refusal follows after the loop.
    detail::parallel_for(static_cast<int>(points), threads, [&](detail::IndexRange range, int t) {
        std::vector<Complex> work(detail::pairing_kernel_work(n));
        for (int p = range.begin; p < range.end; ++p) {
            const std::size_t at = static_cast<std::size_t>(p) * quadruples(n);
            if (!detail::pairing_kernel(n, values.data() + at, vertex.spin.data(), vertex.charge.data(), parity,
                                        kernel.data() + at, work.data())) {
                defined[static_cast<std::size_t>(t)] = 0;
            }
        }
    });
    for (char ok : defined) {
        if (ok == 0) {
            throw InvalidArgument("interaction", "an interaction whose RPA responses are defined at every q",
                                  "a singular 1 -+ U chi0(q, 0)");
        }
    }

    // The bands must use the chemical potential the kernel was built with, so mu is fixed to
    // chi0's and the density dropped.
    ModelRequest at_mu = request;
    at_mu.density.reset();
    at_mu.mu = chi0.mu;
    detail::PairingOptions options;
    options.parity = parity;
    options.count = pairing.eigenvalues;
    options.tolerance = pairing.tolerance;
    options.threads = solver_threads(n, points, threads);
    // The solver watches the caller's flag through this pointer, so progress has to outlive the
    // solve. Null means it cannot be stopped.
    options.stop = progress != nullptr ? &progress->stop : nullptr;
    // chi0's rounding and its fit's error, amplified near the instability by
    // 1 / (1 - lambda), leave the kernel's mirror entries that far apart.
    const double closeness = 1.0 - std::max(result.spin_eigenvalue, result.charge_eigenvalue);
    // Divides by the square of the distance to the instability. At a leading eigenvalue of 0.9 the
    // factor is 1 / 0.01 = 100, so an error bound of 1e-10 gives 1.6e-7; far from it the floor of
    // 1e-10 applies.
    options.hermitian_tolerance = std::max(1e-10, 16.0 * chi0.routes.front().error_bound / (closeness * closeness));
    detail::PairingResult solved;
    try {
        if (progress != nullptr) {
            progress->label = "gap equation";
        }
        const detail::ModelBands bands = detail::model_bands(at_mu, progress);
        solved = detail::solve_gap_equation(bands.bands, bands.beta, bands.mu, kernel.data(), options);
    } catch (const detail::PairingRefused& error) {
        throw InvalidArgument(error.parameter() == "count" ? "eigenvalues" : "interaction",
                              "a problem the gap equation takes", error.what());
    } catch (const detail::Stopped&) {
        throw Cancelled();
    }
    result.point_group = group_name(detail::point_group_of(sizes));
    result.applications = solved.applications;
    // Passed on, not enforced: gaps are returned whatever its value, so a caller has to check it
    // or the residuals.
    result.converged = solved.converged;
    // The solver returns its gaps end to end in one array; gap i occupies the per_gap entries from
    // i * per_gap.
    const std::size_t per_gap = points * static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    for (std::size_t i = 0; i < solved.eigenvalues.size(); ++i) {
        GapFunction gap;
        gap.eigenvalue = solved.eigenvalues[i];
        gap.residual = solved.residuals[i];
        // Copies rather than moves, since one array holds all gaps. Both copies exist until the
        // end, the factor of two on gaps in memory_needed().
        gap.gap.assign(solved.gaps.begin() + static_cast<std::ptrdiff_t>(i * per_gap),
                       solved.gaps.begin() + static_cast<std::ptrdiff_t>((i + 1) * per_gap));
        // Each gap is classified on its own, with the orbitals transforming as the caller chose,
        // so the labels depend on that choice while eigenvalues and gaps do not.
        const detail::GapSymmetry symmetry = detail::classify_gap(
            sizes, n, gap.gap.data(),
            pairing.orbital_symmetry == OrbitalSymmetry::vector ? detail::OrbitalSymmetry::vector
                                                                : detail::OrbitalSymmetry::invariant);
        gap.symmetry = symmetry.label;
        gap.onsite = symmetry.onsite;
        for (const detail::IrrepWeight& w : symmetry.irreps) {
            gap.irreps.push_back(GapIrrep{w.name, w.label, w.weight});
        }
        result.gaps.push_back(std::move(gap));
    }
    return result;
}

}  // namespace bubble
