// Every field of a Result and of a ModelResult compared to the bit, for the
// round trips of storage/ (HDF5 files) and python/state.h (pickle).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/bubble.h"
#include "tests/support/bits.h"

namespace result_equality {

// Element by element, each to the bit (same_bits of its type).
template <typename Value>
bool same_vector(const std::vector<Value>& a, const std::vector<Value>& b)
{
    // The loop below runs to a.size() and reads b at the same index, so unequal lengths must leave
    // here first. Two empty vectors skip the loop and count as equal.
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The overload follows from Value: a double is compared as one pattern, a complex value as
        // its real and then its imaginary part. With == a NaN would differ from itself, and -0.0
        // would pass for +0.0.
        if (!same_bits(a[i], b[i])) {
            return false;
        }
    }
    return true;
}

// same_vector answers only true or false, for a wrong length as for a wrong value, so the message
// adds both sizes to tell the two cases apart.
inline void expect_same(const std::vector<bubble::Complex>& a, const std::vector<bubble::Complex>& b,
                        const std::string& what)
{
    EXPECT_TRUE(same_vector(a, b)) << what << ": " << a.size() << " and " << b.size() << " values";
}

inline void expect_same(const std::vector<double>& a, const std::vector<double>& b, const std::string& what)
{
    EXPECT_TRUE(same_vector(a, b)) << what;
}

// ASSERT_EQ needs a function that returns void, and on failure it leaves only this helper: the
// caller goes on with its next field.
inline void expect_same(const std::optional<double>& a, const std::optional<double>& b, const std::string& what)
{
    ASSERT_EQ(a.has_value(), b.has_value()) << what;
    // Presence is known to agree here, so testing a alone also makes *b valid. Two empty optionals
    // pass without a further comparison.
    if (a) {
        EXPECT_TRUE(same_bits(*a, *b)) << what << ": " << *a << " and " << *b;
    }
}

inline void expect_same(const std::vector<bubble::GridPoint>& a, const std::vector<bubble::GridPoint>& b,
                        const std::string& what)
{
    // Stops before the loop when the lengths differ, since b[i] is read for every index of a.
    ASSERT_EQ(a.size(), b.size()) << what;
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_TRUE(a[i].x == b[i].x && a[i].y == b[i].y) << what << " " << i;
    }
}

inline void expect_same(const std::vector<bubble::Momentum>& a, const std::vector<bubble::Momentum>& b,
                        const std::string& what)
{
    ASSERT_EQ(a.size(), b.size()) << what;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Coordinates of momenta are compared as patterns, unlike the grid points above, for which
        // == is enough. The index in the message finds the pair that differs.
        EXPECT_TRUE(same_bits(a[i].qx, b[i].qx) && same_bits(a[i].qy, b[i].qy)) << what << " " << i;
    }
}

// Only EXPECT checks stand here, so one wrong field does not hide the others. The fields are
// listed by hand: one added to bubble::Request goes unchecked until it gets its own line. The
// labels start with "request." because Result has fields such as points and momenta too.
inline void expect_same(const bubble::Request& a, const bubble::Request& b)
{
    EXPECT_TRUE(same_bits(a.temperature, b.temperature));
    EXPECT_TRUE(same_bits(a.band.t, b.band.t) && same_bits(a.band.t1, b.band.t1) && same_bits(a.band.t2, b.band.t2) &&
                same_bits(a.band.mu, b.band.mu));
    expect_same(a.density, b.density, "request.density");
    EXPECT_EQ(a.lattice, b.lattice);
    EXPECT_EQ(a.routes, b.routes);
    EXPECT_EQ(a.sampled_check, b.sampled_check);
    EXPECT_EQ(a.nf, b.nf);
    EXPECT_EQ(a.accept_unconverged_nf, b.accept_unconverged_nf);
    EXPECT_EQ(a.frequencies, b.frequencies);
    EXPECT_EQ(a.q, b.q);
    expect_same(a.points, b.points, "request.points");
    expect_same(a.momenta, b.momenta, "request.momenta");
    EXPECT_TRUE(same_bits(a.real_frequencies.w0, b.real_frequencies.w0));
    EXPECT_TRUE(same_bits(a.real_frequencies.w1, b.real_frequencies.w1));
    EXPECT_EQ(a.real_frequencies.count, b.real_frequencies.count);
    EXPECT_TRUE(same_bits(a.real_frequencies.broadening, b.real_frequencies.broadening));
    expect_same(a.real_frequencies.values, b.real_frequencies.values, "request.real_frequencies.values");
    expect_same(a.interactions, b.interactions, "request.interactions");
    EXPECT_EQ(a.tail_correction, b.tail_correction);
    EXPECT_EQ(a.equal_energies, b.equal_energies);
    expect_same(a.accuracy, b.accuracy, "request.accuracy");
    EXPECT_EQ(a.threads, b.threads);
}

// Every field, in the header's order.
inline void expect_same(const bubble::Result& a, const bubble::Result& b)
{
    expect_same(a.points, b.points, "points");
    expect_same(a.momenta, b.momenta, "momenta");
    expect_same(a.nu, b.nu, "nu");
    expect_same(a.w, b.w, "w");
    ASSERT_EQ(a.routes.size(), b.routes.size());
    for (std::size_t r = 0; r < a.routes.size(); ++r) {
        // The name comes from a and serves only as a label. If b holds another route at this
        // position, the next check reports it and the remaining messages still carry a's name.
        const std::string route = bubble::route_name(a.routes[r].route);
        EXPECT_EQ(a.routes[r].route, b.routes[r].route);
        expect_same(a.routes[r].values, b.routes[r].values, route + " values");
        EXPECT_TRUE(same_bits(a.routes[r].error_bound, b.routes[r].error_bound)) << route;
        ASSERT_EQ(a.routes[r].responses.size(), b.routes[r].responses.size()) << route;
        for (std::size_t u = 0; u < a.routes[r].responses.size(); ++u) {
            const bubble::ResponseValues& x = a.routes[r].responses[u];
            const bubble::ResponseValues& y = b.routes[r].responses[u];
            EXPECT_TRUE(same_bits(x.interaction, y.interaction)) << route << " " << u;
            expect_same(x.spin, y.spin, route + " spin");
            expect_same(x.charge, y.charge, route + " charge");
        }
    }
    ASSERT_EQ(a.unstable.size(), b.unstable.size());
    for (std::size_t k = 0; k < a.unstable.size(); ++k) {
        const bubble::Unstable& x = a.unstable[k];
        const bubble::Unstable& y = b.unstable[k];
        // Routes, channels, counts and points go by ==, the two floating values by their bits. All
        // six share one expectation, so a failure tells the position k but not which field
        // differs.
        EXPECT_TRUE(x.route == y.route && x.channel == y.channel && x.points == y.points && x.point == y.point &&
                    same_bits(x.interaction, y.interaction) && same_bits(x.chi0, y.chi0))
            << "unstable " << k;
    }
    EXPECT_EQ(a.notes, b.notes);
    ASSERT_EQ(a.parameters.size(), b.parameters.size());
    for (std::size_t i = 0; i < a.parameters.size(); ++i) {
        const bubble::Parameter& x = a.parameters[i];
        const bubble::Parameter& y = b.parameters[i];
        EXPECT_EQ(x.name, y.name);
        // Both variants must hold the same alternative before their values are read:
        // std::get<double> on y would throw std::bad_variant_access if y held, say, a string where
        // x holds a double.
        ASSERT_EQ(x.value.index(), y.value.index()) << x.name;
        // Doubles need their own branch, because the == of a variant compares them by value: a NaN
        // would fail against its own copy, and 0.0 would match -0.0.
        if (const double* d = std::get_if<double>(&x.value)) {
            EXPECT_TRUE(same_bits(*d, std::get<double>(y.value))) << x.name;
        } else {
            EXPECT_TRUE(x.value == y.value) << x.name;
        }
    }
    expect_same(a.request, b.request);
    expect_same(a.density, b.density, "density");
    EXPECT_TRUE(same_bits(a.beta, b.beta));
    EXPECT_TRUE(same_bits(a.dlr_cutoff, b.dlr_cutoff));
    EXPECT_EQ(a.dlr_rank, b.dlr_rank);
    // Must come before the block below, which tests only a and then dereferences both optionals.
    ASSERT_EQ(a.sampled_check.has_value(), b.sampled_check.has_value());
    if (a.sampled_check) {
        const bubble::SampledCheck& x = *a.sampled_check;
        const bubble::SampledCheck& y = *b.sampled_check;
        EXPECT_EQ(x.indices, y.indices);
        expect_same(x.points, y.points, "sampled_check.points");
        expect_same(x.direct, y.direct, "sampled_check.direct");
        EXPECT_TRUE(same_bits(x.direct_error_bound, y.direct_error_bound) && same_bits(x.difference, y.difference) &&
                    same_bits(x.bound, y.bound) && x.within == y.within && x.point == y.point &&
                    x.frequency == y.frequency);
    }
}

// Works like the overload for Result, with the same rule for ASSERT and EXPECT. The accuracy is a
// plain number here and goes straight to same_bits, while the one in Request is optional and needs
// the helper.
inline void expect_same(const bubble::ModelResult& a, const bubble::ModelResult& b)
{
    EXPECT_TRUE(a.mesh.l1 == b.mesh.l1 && a.mesh.l2 == b.mesh.l2 && a.mesh.l3 == b.mesh.l3);
    EXPECT_EQ(a.orbitals, b.orbitals);
    EXPECT_EQ(a.dimension, b.dimension);
    EXPECT_EQ(a.selection, b.selection);
    EXPECT_TRUE(same_bits(a.temperature, b.temperature));
    EXPECT_TRUE(same_bits(a.beta, b.beta));
    EXPECT_TRUE(same_bits(a.mu, b.mu));
    expect_same(a.density, b.density, "density");
    EXPECT_TRUE(same_bits(a.accuracy, b.accuracy));
    EXPECT_TRUE(same_bits(a.dlr_cutoff, b.dlr_cutoff));
    EXPECT_EQ(a.dlr_rank, b.dlr_rank);
    ASSERT_EQ(a.points.size(), b.points.size());
    for (std::size_t i = 0; i < a.points.size(); ++i) {
        // Mesh points have three indices, so the two-coordinate helper for GridPoint does not fit
        // and they are compared in place.
        EXPECT_TRUE(a.points[i].i1 == b.points[i].i1 && a.points[i].i2 == b.points[i].i2 &&
                    a.points[i].i3 == b.points[i].i3)
            << i;
    }
    EXPECT_EQ(a.q, b.q);
    expect_same(a.nu, b.nu, "nu");
    expect_same(a.w, b.w, "w");
    EXPECT_TRUE(same_bits(a.broadening, b.broadening));
    ASSERT_EQ(a.routes.size(), b.routes.size());
    for (std::size_t r = 0; r < a.routes.size(); ++r) {
        EXPECT_EQ(a.routes[r].route, b.routes[r].route);
        // The vector overload for complex values does the work. The route's name is its label, so
        // a failure shows which route differs along with both lengths.
        expect_same(a.routes[r].values, b.routes[r].values, bubble::route_name(a.routes[r].route));
        EXPECT_TRUE(same_bits(a.routes[r].error_bound, b.routes[r].error_bound));
    }
    EXPECT_EQ(a.notes, b.notes);
}

}  // namespace result_equality
