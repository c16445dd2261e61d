// Results of every shape the round trips must keep: the grid, the path,
// momenta off the grid, the real axis, responses with unstable points, a
// density, an accuracy asked, the sampled check, and fields that no run makes
// (NaN payloads, signed zeros, texts with control characters and UTF-8);
// and models of one and two orbitals.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "api/bubble.h"

namespace sample_results {

// Copies the pattern unchanged into a double. A cast would convert the integer's numeric value
// instead, and could not yield a NaN with a chosen payload.
inline double with_bits(std::uint64_t bits)
{
    double d = 0.0;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// Every call runs all the computations again, so a caller that needs several samples should keep
// the vector. Each block has its own Request, so no setting leaks into the next sample. The order
// matters: the last block copies the first entry, and the pickle test takes front() as well.
inline std::vector<std::pair<std::string, bubble::Result>> band_results()
{
    std::vector<std::pair<std::string, bubble::Result>> results;
    {
        bubble::Request r;
        r.lattice = 8;
        r.q = bubble::QSelection::all;
        r.frequencies = 3;
        r.band = bubble::Band{2.0, -0.6, 0.1, 0.0};
        r.density = 0.9;
        r.interactions = {1.6, -0.5};
        r.threads = 2;
        results.push_back({"grid with responses and a density", bubble::compute(r)});
    }
    {
        bubble::Request r;
        r.lattice = 16;
        r.q = bubble::QSelection::path;
        r.routes = {bubble::Route::fft, bubble::Route::direct, bubble::Route::dlr};
        r.nf = 64;
        r.tail_correction = bubble::TailCorrection::off;
        r.equal_energies = bubble::EqualEnergies::omit;
        r.frequencies = 4;
        r.threads = 1;
        results.push_back({"path by every route, the fft route's note", bubble::compute(r)});
    }
    {
        bubble::Request r;
        r.lattice = 8;
        r.routes = {bubble::Route::direct};
        r.momenta = {{0.3, -0.7}, {1.0, 1.0}, {-0.25, 0.5}};
        // The list at the end stays empty, so the axis is described by the other four members. A
        // filled list occurs only in the hand-made result below.
        r.real_frequencies = bubble::RealFrequencies{0.0, 6.0, 5, 0.1, {}};
        r.interactions = {2.0};
        results.push_back({"momenta off the grid on the real axis", bubble::compute(r)});
    }
    {
        bubble::Request r;
        r.lattice = 32;
        r.q = bubble::QSelection::all;
        r.routes = {bubble::Route::dlr};
        r.sampled_check = true;
        r.accuracy = 1e-10;
        r.frequencies = 2;
        results.push_back({"dlr with its sampled check, accuracy asked", bubble::compute(r)});
    }
    {
        // What no run makes, but a caller may hold.
        bubble::Result made = results.front().second;
        // made is a copy, so the first sample stays as computed. The indexing is unchecked: the
        // first sample must keep at least one route with two values or more. This entry pairs a
        // NaN whose low bits hold 0x123 with a negative zero, and both would escape a comparison
        // by value.
        made.routes.front().values[0] = {with_bits(0x7ff8000000000123ULL), -0.0};
        // Infinity and the negative subnormal nearest zero are the ends of the range. A step that
        // flushed subnormals to zero would lose the second.
        made.routes.front().values[1] = {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::denorm_min()};
        // The last note is empty on purpose: it must come back as an entry of its own, so that the
        // list still has three.
        made.notes = {"a note with a tab\tand a newline\n", "UTF-8: \xc3\xa9\xc3\xbc \xcf\x87\xe2\x82\x80", ""};
        // The space after \x01 ends the escape. Without it the c of "control", a hexadecimal
        // digit, would be read as part of the number.
        made.parameters.push_back({"label", std::string("\x01 control")});
        made.parameters.push_back({"count", 42LL});
        made.request.points = {{1, 2}, {3, 0}};
        made.request.momenta = {{0.5, -0.5}};
        // Unsorted and with 1.5 twice, so a round trip that sorted the list or dropped repeats
        // would be noticed.
        made.request.real_frequencies.values = {1.5, -2.0, 1.5};
        made.request.tail_correction = bubble::TailCorrection::on;
        made.request.accept_unconverged_nf = true;
        results.push_back({"fields no run makes", std::move(made)});
    }
    return results;
}

inline bubble::TightBinding two_orbitals()
{
    bubble::TightBinding model;
    model.orbitals = 2;
    const bubble::Complex hop(0.3, 0.2);
    model.hoppings.push_back({{0, 0, 0}, {1.0, 0.5, 0.5, -1.0}});
    model.hoppings.push_back({{1, 0, 0}, {-1.0, hop, 0.0, -0.5}});
    model.hoppings.push_back({{-1, 0, 0}, {-1.0, 0.0, std::conj(hop), -0.5}});
    // These matrices are real and diagonal, hence their own conjugate transposes, and both
    // directions can carry the same numbers.
    model.hoppings.push_back({{0, 1, 0}, {-1.0, 0.0, 0.0, -0.5}});
    model.hoppings.push_back({{0, -1, 0}, {-1.0, 0.0, 0.0, -0.5}});
    return model;
}

inline std::vector<std::pair<std::string, bubble::ModelResult>> model_results()
{
    std::vector<std::pair<std::string, bubble::ModelResult>> results;
    {
        bubble::ModelRequest r;
        r.model = bubble::TightBinding::square_band(1.0, -0.3);
        // Three different lengths, so that exchanged axes would show in the comparison of the
        // mesh.
        r.mesh = {4, 3, 2};
        r.q = bubble::QSelection::all;
        r.frequencies = 3;
        r.density = 0.8;
        results.push_back({"the band on a mesh, every point", bubble::compute(r)});
    }
    {
        bubble::ModelRequest r;
        r.model = two_orbitals();
        r.mesh = {4, 4, 1};
        r.routes = {bubble::Route::dlr, bubble::Route::direct};
        r.orbitals = bubble::Orbitals::all;
        r.points = {{0, 0, 0}, {2, 1, 0}};
        r.frequencies = 2;
        results.push_back({"two orbitals, every quadruple", bubble::compute(r)});
    }
    {
        bubble::ModelRequest r;
        r.model = two_orbitals();
        r.mesh = {3, 3, 1};
        r.routes = {bubble::Route::direct};
        r.real_frequencies = bubble::RealFrequencies{-1.0, 2.0, 4, 0.05, {}};
        r.mu = 0.2;
        results.push_back({"two orbitals on the real axis", bubble::compute(r)});
    }
    return results;
}

}  // namespace sample_results
