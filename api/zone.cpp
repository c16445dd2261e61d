// The whole zone from the folded grid (api/bubble.h, full_zone).
#include <string>
#include <vector>

#include "api/bubble.h"

namespace bubble {

// Unfolds values on 0..L/2 in both directions to all L x L points by reflecting x to L - x and y
// to L - y separately. The input holds folded[i M + m] in the order of the result's points, the
// output full[(x L + y) M + m]. x and y are not exchanged, so the folded square must be complete.
std::vector<Complex> full_zone(const Result& result, const std::vector<Complex>& folded)
{
    const int lattice = result.request.lattice;
    const int half = lattice / 2;
    // A result without Matsubara frequencies is one on the real axis, whose count is that of `w`.
    const std::size_t frequencies = result.nu.empty() ? result.w.size() : result.nu.size();
    const char* const accepts = "a result that holds every point of the folded grid (q = all)";
    if (!result.momenta.empty()) {
        throw InvalidArgument("points", accepts, "momenta off the grid");
    }
    if (lattice < min_lattice || lattice > max_lattice || lattice % 2 != 0) {
        throw InvalidArgument("lattice", accepted_values("lattice"), std::to_string(lattice));
    }
    // Where each point of the folded grid is among the result's points.
    const std::size_t side = static_cast<std::size_t>(half) + 1;
    // The number of points is no valid index and so marks a place not found yet. Points may come
    // in any order; those outside the folded square are passed over, and of duplicates the last
    // one counts.
    std::vector<std::size_t> index(side * side, result.points.size());
    for (std::size_t i = 0; i < result.points.size(); ++i) {
        const GridPoint& p = result.points[i];
        if (p.x >= 0 && p.x <= half && p.y >= 0 && p.y <= half) {
            index[static_cast<std::size_t>(p.x) * side + static_cast<std::size_t>(p.y)] = i;
        }
    }
    // `at` is split back into coordinates for the message: with L = 8, side is 5 and at = 7 names
    // the point (1, 2).
    for (std::size_t at = 0; at < index.size(); ++at) {
        if (index[at] == result.points.size()) {
            throw InvalidArgument("points", accepts,
                                  "a result without the point (" + std::to_string(at / side) + ", " +
                                      std::to_string(at % side) + ")");
        }
    }
    // The copy below goes through raw pointers, so this check is what keeps its reads within
    // `folded`.
    if (folded.size() != result.points.size() * frequencies) {
        throw InvalidArgument("values",
                              "an array of " + std::to_string(result.points.size()) + " points x " +
                                  std::to_string(frequencies) + " frequencies, laid out as the result's values",
                              std::to_string(folded.size()) + " values");
    }
    const std::size_t l = static_cast<std::size_t>(lattice);
    std::vector<Complex> full(l * l * frequencies);
    for (std::size_t x = 0; x < l; ++x) {
        // For L = 8, x = 5 folds to 3, while x = 4 is its own mirror image and stays 4.
        const std::size_t fx = x <= l - x ? x : l - x;
        for (std::size_t y = 0; y < l; ++y) {
            const std::size_t fy = y <= l - y ? y : l - y;
            const Complex* from = folded.data() + index[fx * side + fy] * frequencies;
            Complex* to = full.data() + (x * l + y) * frequencies;
            for (std::size_t m = 0; m < frequencies; ++m) {
                to[m] = from[m];
            }
        }
    }
    return full;
}

std::vector<Complex> full_zone(const Result& result, Route route)
{
    const RouteValues* values = result.find(route);
    // The refusal lists the routes that did run, separated by commas.
    if (values == nullptr) {
        std::string ran;
        for (const RouteValues& r : result.routes) {
            ran += (ran.empty() ? "" : ", ") + std::string(route_name(r.route));
        }
        throw InvalidArgument("routes", "a route of the result (" + ran + ")", route_name(route));
    }
    return full_zone(result, values->values);
}

// Recognises a selection from the points and their order alone; full_zone() accepts any order,
// this does not. Whatever matches neither pattern exactly is reported as plain points.
QSelection selection_of(const Result& result)
{
    const int half = result.request.lattice / 2;
    const std::vector<GridPoint>& points = result.points;
    if (!result.momenta.empty() || half < 1) {
        return QSelection::points;
    }
    const std::size_t side = static_cast<std::size_t>(half) + 1;
    // The full square in row order, y running fastest: with L = 4, side is 3 and point 5 must be
    // (1, 2).
    if (points.size() == side * side) {
        bool grid = true;
        for (std::size_t i = 0; i < points.size() && grid; ++i) {
            grid = static_cast<std::size_t>(points[i].x) == i / side && static_cast<std::size_t>(points[i].y) == i % side;
        }
        if (grid) {
            return QSelection::all;
        }
    }
    // (0, 0) .. (L/2, 0), (L/2, 1) .. (L/2, L/2), (L/2 - 1, L/2 - 1) .. (1, 1).
    if (points.size() == static_cast<std::size_t>(3 * half)) {
        // The three legs have L/2 + 1, L/2 and L/2 - 1 points, hence 3 L/2 in all: 5 + 4 + 3 = 12
        // for L = 8. Corners are counted once and the return to (0, 0) is left out. `i` runs on
        // across the loops, so their order is the order of the path.
        std::size_t i = 0;
        bool path = true;
        for (int x = 0; x <= half && path; ++x, ++i) {
            path = points[i].x == x && points[i].y == 0;
        }
        for (int y = 1; y <= half && path; ++y, ++i) {
            path = points[i].x == half && points[i].y == y;
        }
        for (int d = half - 1; d >= 1 && path; --d, ++i) {
            path = points[i].x == d && points[i].y == d;
        }
        if (path) {
            return QSelection::path;
        }
    }
    return QSelection::points;
}

}  // namespace bubble
