#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <vector>

#include "dlr/dlr.h"

namespace bubble {

namespace {

// Chebyshev points per panel.  With 20 first-kind points the interpolant of
// K on every panel of the grids below is exact to rounding: on the x panels
// [a, 2a] the kernel's poles at +-i pi stay as far away, relative to the
// panel's width, as on the first panel [0, at most 1], and on the t panels
// the product x t spans at most a factor 2.  Fewer points (16) changed ranks
// at eps = 1e-14; more (24) changed nothing but the time.
constexpr int points_per_panel = 20;

// The first x panel is [0, lambda 2^-K] with lambda 2^-K <= 1, the first t
// panel [0, 2^-N] with lambda 2^-N <= 1/8: there K(t, x) is a polynomial of
// low degree in each variable for the other anywhere in its range.
constexpr double first_x_panel_width = 1.0;
constexpr double first_t_panel_extent = 0.125;

// The smallest k >= 0 with width 2^-k <= target.  frexp and ldexp are exact,
// so the count is a deterministic function of the doubles alone.
int dyadic_refinements(double width, double target)
{
    int k = 0;
    while (width > target) {
        width = std::ldexp(width, -1);
        ++k;
    }
    return k;
}

// sin(phi) for |phi| < pi/2 by its Taylor series in a fixed order of plain
// operations: the grid points then do not depend on the platform's sin or
// cos, or on a compiler folding them.  The terms fall below 2^-60 of the sum
// well before the last one; the series is odd term by term, so
// sin(-phi) = -sin(phi) holds to the bit and every panel is symmetric.
double series_sin(double phi)
{
    const double phi2 = phi * phi;
    double term = phi;
    double sum = phi;
    for (int k = 1; k <= 14; ++k) {
        term = -term * phi2 / static_cast<double>((2 * k) * (2 * k + 1));
        sum += term;
    }
    return sum;
}

// The p first-kind Chebyshev points of [-1, 1], ascending:
// -cos(pi (2k + 1) / (2p)) = sin(pi (2k + 1 - p) / (2p)).
std::vector<double> chebyshev_points()
{
    constexpr double pi = 3.141592653589793;
    const int p = points_per_panel;
    std::vector<double> points(p);
    for (int k = 0; k < p; ++k) {
        points[k] = series_sin(pi * static_cast<double>(2 * k + 1 - p) / static_cast<double>(2 * p));
    }
    return points;
}

// Appends the points of [a, b] in ascending order.
void add_panel(double a, double b, const std::vector<double>& reference, std::vector<double>& points)
{
    const double mid = 0.5 * (a + b);
    const double half = 0.5 * (b - a);
    for (double c : reference) {
        points.push_back(mid + half * c);
    }
}

// x in [-lambda, lambda], ascending: the panels [0, lambda 2^-K],
// [lambda 2^-K, lambda 2^-(K-1)], .., [lambda/2, lambda] and their mirror
// images, each negative point the exact negation of a positive one.
std::vector<double> frequency_grid(double lambda, const std::vector<double>& reference)
{
    const int refinements = dyadic_refinements(lambda, first_x_panel_width);
    std::vector<double> positive;
    add_panel(0.0, std::ldexp(lambda, -refinements), reference, positive);
    for (int k = refinements; k > 0; --k) {
        add_panel(std::ldexp(lambda, -k), std::ldexp(lambda, -(k - 1)), reference, positive);
    }
    std::vector<double> grid;
    grid.reserve(2 * positive.size());
    for (std::size_t i = positive.size(); i > 0; --i) {
        grid.push_back(-positive[i - 1]);
    }
    grid.insert(grid.end(), positive.begin(), positive.end());
    return grid;
}

// t in [0, 1], ascending: the points s of [0, 1/2] on the panels [0, 2^-N],
// [2^-N, 2^-(N-1)], .., [1/4, 1/2], held as (s, 1 - s), then the mirror half
// as (1 - s, s).  At least the one panel [0, 1/2].
std::vector<DlrNode> time_grid(double lambda, const std::vector<double>& reference)
{
    const int refinements = std::max(1, dyadic_refinements(lambda, first_t_panel_extent));
    std::vector<double> half;
    add_panel(0.0, std::ldexp(1.0, -refinements), reference, half);
    for (int k = refinements; k > 1; --k) {
        add_panel(std::ldexp(1.0, -k), std::ldexp(1.0, -(k - 1)), reference, half);
    }
    std::vector<DlrNode> grid;
    grid.reserve(2 * half.size());
    for (double s : half) {
        grid.push_back({s, 1.0 - s});
    }
    for (std::size_t i = half.size(); i > 0; --i) {
        const double s = half[i - 1];
        grid.push_back({1.0 - s, s});
    }
    return grid;
}

// sum_i a[i] b[i] over i < count in four interleaved partial sums, added in
// a fixed order at the end: the same rounding on every build, and four
// independent chains of additions instead of one.
double dot(const double* a, const double* b, int count)
{
    double s0 = 0.0;
    double s1 = 0.0;
    double s2 = 0.0;
    double s3 = 0.0;
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        s0 += a[i] * b[i];
        s1 += a[i + 1] * b[i + 1];
        s2 += a[i + 2] * b[i + 2];
        s3 += a[i + 3] * b[i + 3];
    }
    for (; i < count; ++i) {
        s0 += a[i] * b[i];
    }
    return (s0 + s1) + (s2 + s3);
}

// Column-pivoted Householder QR of the column-major rows x columns matrix a
// (overwritten), stopped before the first pivot whose column norm is below
// tolerance times the first pivot's (tolerance = 0: never) or after
// max_pivots pivots.  Returns the original indices of the pivot columns in
// the order chosen.  The pivot is the column of largest remaining norm, the
// lowest index among equals.
//
// The remaining norms are downdated, |a_j|^2 -= R_kj^2, as LAPACK's xGEQP3
// does; once the downdates have cancelled the norm to below sqrt(DBL_EPSILON)
// times its last computed value, it is no longer accurate and is summed
// afresh.
std::vector<int> pivoted_qr_columns(std::vector<double>& a, int rows, int columns, double tolerance,
                                    int max_pivots)
{
    const double recompute_below = 1.4901161193847656e-08;  // sqrt(DBL_EPSILON) = 2^-26
    std::vector<int> index(columns);
    std::vector<double> norm(columns);
    std::vector<double> norm_at_sum(columns);
    for (int j = 0; j < columns; ++j) {
        const double* column = a.data() + static_cast<std::size_t>(j) * rows;
        index[j] = j;
        norm[j] = std::sqrt(dot(column, column, rows));
        norm_at_sum[j] = norm[j];
    }
    std::vector<int> chosen;
    const int steps = std::min(std::min(rows, columns), max_pivots);
    double first = 0.0;
    for (int k = 0; k < steps; ++k) {
        int p = k;
        for (int j = k + 1; j < columns; ++j) {
            if (norm[j] > norm[p]) {
                p = j;
            }
        }
        if (k == 0) {
            first = norm[p];
        }
        if (norm[p] == 0.0 || norm[p] < tolerance * first) {
            break;
        }
        chosen.push_back(index[p]);
        double* pivot = a.data() + static_cast<std::size_t>(k) * rows;
        if (p != k) {
            std::swap_ranges(pivot, pivot + rows, a.data() + static_cast<std::size_t>(p) * rows);
            std::swap(index[p], index[k]);
            std::swap(norm[p], norm[k]);
            std::swap(norm_at_sum[p], norm_at_sum[k]);
        }
        if (k + 1 == steps) {
            break;
        }

        // The reflector H = I - tau v v^T with v = (1, v_{k+1}, ..) maps the
        // pivot column's rows k.. to (beta, 0, ..), |beta| its norm; the sign
        // of beta opposite to the leading entry avoids cancellation in
        // alpha - beta.  v is kept in the pivot column below row k.
        const int length = rows - k - 1;
        double* below = pivot + k + 1;
        // With nothing below row k the column is already reduced: H = I.
        const double alpha = pivot[k];
        const double tail = dot(below, below, length);
        double tau = 0.0;
        if (tail > 0.0) {
            const double beta = -std::copysign(std::sqrt(alpha * alpha + tail), alpha);
            tau = (beta - alpha) / beta;
            const double scale = 1.0 / (alpha - beta);
            for (int i = 0; i < length; ++i) {
                below[i] *= scale;
            }
        }

        for (int j = k + 1; j < columns; ++j) {
            double* column = a.data() + static_cast<std::size_t>(j) * rows;
            const double w = tau * (column[k] + dot(below, column + k + 1, length));
            column[k] -= w;
            double* column_below = column + k + 1;
            for (int i = 0; i < length; ++i) {
                column_below[i] -= w * below[i];
            }
            if (norm[j] == 0.0) {
                continue;
            }
            const double ratio = std::fabs(column[k]) / norm[j];
            const double remaining = std::max(0.0, (1.0 - ratio) * (1.0 + ratio));
            const double relative = norm[j] / norm_at_sum[j];
            if (remaining * relative * relative <= recompute_below) {
                norm[j] = std::sqrt(dot(column_below, column_below, length));
                norm_at_sum[j] = norm[j];
            } else {
                norm[j] *= std::sqrt(remaining);
            }
        }
    }
    return chosen;
}

}  // namespace

DlrBasis dlr_basis(double lambda, double eps)
{
    if (!(lambda > 0.0 && lambda <= 1e12)) {
        throw std::invalid_argument("dlr_basis: lambda must be in (0, 1e12]");
    }
    if (!(eps >= 1e-15 && eps < 1.0)) {
        throw std::invalid_argument("dlr_basis: eps must be in [1e-15, 1)");
    }
    const std::vector<double> reference = chebyshev_points();
    const std::vector<double> x_grid = frequency_grid(lambda, reference);
    const std::vector<DlrNode> t_grid = time_grid(lambda, reference);
    const int nx = static_cast<int>(x_grid.size());
    const int nt = static_cast<int>(t_grid.size());

    // K on the grids, column j = K(., x_j), column-major.
    std::vector<double> kernel_tx(static_cast<std::size_t>(nt) * nx);
    for (int j = 0; j < nx; ++j) {
        double* column = kernel_tx.data() + static_cast<std::size_t>(j) * nt;
        for (int i = 0; i < nt; ++i) {
            column[i] = dlr_kernel(t_grid[i], x_grid[j]);
        }
    }
    std::vector<int> x_chosen = pivoted_qr_columns(kernel_tx, nt, nx, eps, nx);
    std::sort(x_chosen.begin(), x_chosen.end());
    const int rank = static_cast<int>(x_chosen.size());

    // The transpose at the chosen frequencies, column i = K(t_i, x_l) over l.
    std::vector<double> kernel_xt(static_cast<std::size_t>(rank) * nt);
    for (int i = 0; i < nt; ++i) {
        double* column = kernel_xt.data() + static_cast<std::size_t>(i) * rank;
        for (int l = 0; l < rank; ++l) {
            column[l] = dlr_kernel(t_grid[i], x_grid[x_chosen[l]]);
        }
    }
    std::vector<int> t_chosen = pivoted_qr_columns(kernel_xt, rank, nt, 0.0, rank);
    std::sort(t_chosen.begin(), t_chosen.end());

    DlrBasis basis;
    basis.lambda = lambda;
    basis.eps = eps;
    for (int j : x_chosen) {
        basis.omega.push_back(x_grid[j]);
    }
    for (int i : t_chosen) {
        basis.nodes.push_back(t_grid[i]);
    }
    return basis;
}

}  // namespace bubble
