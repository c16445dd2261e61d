/*
 * Adapts the dlr and direct calculations to one pair of plan and run signatures and keeps them in
 * a table searched by name. Both functions of an entry must be given the same settings, since the
 * dlr plan is sized by the rank of the representation that its run uses.
 */
#include "routes/orbital_routes.h"

#include <cstring>

#include "routes/orbital_dlr.h"

namespace bubble::detail {

namespace {

OrbitalPlan plan_dlr(const OrbitalShape& shape, const OrbitalSettings& settings, int threads)
{
    // Dereferenced unchecked, so the representation, null by default, must be set before planning
    // too.
    const int rank = settings.representation->rank();
    return OrbitalPlan{orbital_dlr_bytes(shape, rank, threads), orbital_dlr_work(shape, rank)};
}

void run_dlr(const OrbitalProblem& problem, const OrbitalSettings& settings, Complex* out, double* error,
             const RouteOptions& options)
{
    orbital_dlr_bubble(problem, *settings.representation, out, error, options);
}

OrbitalPlan plan_direct(const OrbitalShape& shape, const OrbitalSettings&, int threads)
{
    return OrbitalPlan{orbital_direct_bytes(shape, threads), static_cast<long>(shape.points)};
}

void run_direct(const OrbitalProblem& problem, const OrbitalSettings&, Complex* out, double* error,
                const RouteOptions& options)
{
    orbital_direct_bubble(problem, out, error, options);
}

}  // namespace

const std::vector<OrbitalRoute>& orbital_routes()
{
    // Built on the first call and kept until exit, so pointers to entries stay valid. The flags
    // are positional, real_axis then representation: swapped, they would still compile.
    static const std::vector<OrbitalRoute> routes = {
        {"dlr", "dlr route", false, true, plan_dlr, run_dlr},
        {"direct", "direct route", true, false, plan_direct, run_direct},
    };
    return routes;
}

const OrbitalRoute* orbital_route(const char* name)
{
    for (const OrbitalRoute& route : orbital_routes()) {
        // Compares the text exactly, case included; name must not be null.
        if (std::strcmp(route.name, name) == 0) {
            return &route;
        }
    }
    return nullptr;
}

}  // namespace bubble::detail
