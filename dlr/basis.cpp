#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstddef>
#include <stdexcept>
#include <vector>

#include "dlr/dlr.h"
#include "dlr/dlr_lanes.h"

namespace bubble::detail {

namespace {

// Chebyshev points per panel.  On a dyadic panel [a, 2a] of either variable
// K is exp(-c (1 + s)), s in [0, 1], up to a smooth factor, with c = a times
// the other variable; the hardest c (near 11) is interpolated to 1.5e-13 by
// 16 first-kind points and to 1e-16 by 20.  The basis is as good with 16
// points all the same: the best approximation of K(., x) from the chosen
// frequencies, measured on a fine t grid for 1500 x across [-lambda, lambda],
// stays within 3 eps for lambda up to 1e8 and eps down to 1e-15 with either,
// the ranks differ by at most 2, and 20 points take 1.6 times as long.
constexpr int points_per_panel = 16;

// The first x panel is [0, lambda 2^-K] and the first t panel [0, 2^-N], the
// smallest K and N with lambda 2^-K <= 1 and lambda 2^-N <= 1: on either the
// exponent x t is at most 1 in size, and K a polynomial of low degree in the
// panel's variable.  Three more t panels towards t = 0 (and 1) changed the
// ranks by at most 1 and the errors not at all, at 20 % more time.
constexpr double first_x_panel_width = 1.0;
constexpr double first_t_panel_extent = 1.0;

// The smallest k >= 0 with width 2^-k <= target; ldexp is exact, so the
// count is a function of the doubles alone.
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

// The partial sums below are four lanes of dlr/dlr_lanes.h: lane i carries
// the sum of every fourth term from i on, as four scalar chains would.

// sum_i a[i] b[i] over i < count in four interleaved partial sums, added in
// a fixed order at the end: the same rounding on every build, and four
// independent chains of additions instead of one.
BUBBLE_DLR_CLONES double dot(const double* a, const double* b, int count)
{
    Lanes sum = {0.0, 0.0, 0.0, 0.0};
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        Lanes x;
        Lanes y;
        BUBBLE_DLR_LOAD(x, a + i);
        BUBBLE_DLR_LOAD(y, b + i);
        sum += x * y;
    }
    double s0 = sum[0];
    for (; i < count; ++i) {
        s0 += a[i] * b[i];
    }
    return (s0 + sum[1]) + (sum[2] + sum[3]);
}

// a[i] -= w v[i] for i < count, then the dot product of the new a with u in
// the order of dot(): the update of one reflection and the product of the
// next in one pass over the column, with the bits of the two passes.
BUBBLE_DLR_CLONES double update_and_dot(double* a, const double* v, double w, const double* u, int count)
{
    const Lanes wide_w = {w, w, w, w};
    Lanes sum = {0.0, 0.0, 0.0, 0.0};
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        Lanes x;
        Lanes y;
        Lanes z;
        BUBBLE_DLR_LOAD(x, a + i);
        BUBBLE_DLR_LOAD(y, v + i);
        BUBBLE_DLR_LOAD(z, u + i);
        const Lanes updated = x - wide_w * y;
        sum += updated * z;
        BUBBLE_DLR_STORE(a + i, updated);
    }
    double s0 = sum[0];
    for (; i < count; ++i) {
        a[i] -= w * v[i];
        s0 += a[i] * u[i];
    }
    return (s0 + sum[1]) + (sum[2] + sum[3]);
}

BUBBLE_DLR_CLONES void update(double* a, const double* v, double w, int count)
{
    const Lanes wide_w = {w, w, w, w};
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        Lanes x;
        Lanes y;
        BUBBLE_DLR_LOAD(x, a + i);
        BUBBLE_DLR_LOAD(y, v + i);
        const Lanes updated = x - wide_w * y;
        BUBBLE_DLR_STORE(a + i, updated);
    }
    for (; i < count; ++i) {
        a[i] -= w * v[i];
    }
}

// Column-pivoted Householder QR of the column-major rows x columns matrix a
// (overwritten), stopped before the first pivot whose remaining column norm
// is below tolerance times the first pivot's (tolerance = 0: never) or after
// max_pivots pivots.  Returns the original indices of the pivot columns in
// the order chosen.  The pivot is the column of largest remaining norm, the
// lowest original index among equals.
//
// The remaining norms are downdated, |a_j|^2 -= R_kj^2, as LAPACK's xGEQP3
// does; once the downdates have cancelled a norm to below sqrt(DBL_EPSILON)
// of its last summed value, it is no longer accurate and is summed afresh.
//
// The reflection of step k-1 (a_j -= w_j v) and the product w_j' of step k
// share one pass over each column: the pivot of step k needs only row k-1 of
// the reflected columns (R_{k-1,j} = a_j[k-1] - w_j) and the norms, so it is
// chosen, and its reflector formed, before the pass.
std::vector<int> pivoted_qr(std::vector<double>& a, int rows, int columns, double tolerance, int max_pivots)
{
    const double recompute_below = 1.4901161193847656e-08;  // sqrt(DBL_EPSILON) = 2^-26
    const std::size_t stride = static_cast<std::size_t>(rows);
    std::vector<int> index(columns);
    std::vector<double> norm(columns);
    std::vector<double> norm_at_sum(columns);
    std::vector<double> w(columns, 0.0);      // tau v^T a_j of the last reflector, not yet applied
    std::vector<char> reflected(columns, 0);  // ... or applied already, below its row
    for (int j = 0; j < columns; ++j) {
        const double* column = a.data() + j * stride;
        index[j] = j;
        norm[j] = std::sqrt(dot(column, column, rows));
        norm_at_sum[j] = norm[j];
    }
    const auto swap_columns = [&](int p, int k) {
        std::swap_ranges(a.data() + k * stride, a.data() + (k + 1) * stride, a.data() + p * stride);
        std::swap(index[p], index[k]);
        std::swap(norm[p], norm[k]);
        std::swap(norm_at_sum[p], norm_at_sum[k]);
        std::swap(w[p], w[k]);
        std::swap(reflected[p], reflected[k]);
    };

    std::vector<int> chosen;
    const int steps = std::min(std::min(rows, columns), max_pivots);
    double threshold = 0.0;  // tolerance times the first pivot's norm
    for (int k = 0; k < steps; ++k) {
        // Row k-1 of the columns right of the last pivot after its reflection,
        // and their norms below that row.
        const double* v = k > 0 ? a.data() + (k - 1) * stride + k : nullptr;  // the reflector of step k-1, from row k
        for (int j = k; j < columns && v != nullptr; ++j) {
            double* column = a.data() + j * stride;
            column[k - 1] -= w[j];
            reflected[j] = 0;
            if (norm[j] == 0.0) {
                continue;
            }
            const double ratio = std::fabs(column[k - 1]) / norm[j];
            const double remaining = std::max(0.0, (1.0 - ratio) * (1.0 + ratio));
            const double relative = norm[j] / norm_at_sum[j];
            if (remaining * relative * relative <= recompute_below) {
                update(column + k, v, w[j], rows - k);
                reflected[j] = 1;
                norm[j] = std::sqrt(dot(column + k, column + k, rows - k));
                norm_at_sum[j] = norm[j];
            } else {
                norm[j] *= std::sqrt(remaining);
            }
        }

        int p = k;
        for (int j = k + 1; j < columns; ++j) {
            if (norm[j] > norm[p] || (norm[j] == norm[p] && index[j] < index[p])) {
                p = j;
            }
        }
        if (k == 0) {
            threshold = tolerance * norm[p];
        }
        if (norm[p] == 0.0 || norm[p] < threshold) {
            break;
        }
        if (p != k) {
            swap_columns(p, k);
        }
        double* pivot = a.data() + k * stride;
        if (v != nullptr && reflected[k] == 0) {
            update(pivot + k, v, w[k], rows - k);
        }
        chosen.push_back(index[k]);
        if (k + 1 == steps) {
            break;
        }

        // The reflector H = I - tau u u^T, u = (1, u_{k+1}, ..), that maps
        // the pivot's rows k.. to (beta, 0, ..), |beta| their norm, beta of
        // the sign opposite to the leading entry so that alpha - beta does
        // not cancel; H = I when nothing is left below row k.  u is kept
        // below the diagonal of the pivot column.
        double* u = pivot + k + 1;
        const int length = rows - k - 1;
        const double alpha = pivot[k];
        const double tail = dot(u, u, length);
        double tau = 0.0;
        if (tail > 0.0) {
            const double beta = -std::copysign(std::sqrt(alpha * alpha + tail), alpha);
            tau = (beta - alpha) / beta;
            const double scale = 1.0 / (alpha - beta);
            for (int i = 0; i < length; ++i) {
                u[i] *= scale;
            }
            pivot[k] = beta;
        }

        // Step k-1's reflection of the columns right of the pivot, fused with
        // step k's products w_j = tau (a_j[k] + u^T a_j[k+1 ..]).
        for (int j = k + 1; j < columns; ++j) {
            double* column = a.data() + j * stride;
            double product;
            if (v != nullptr && reflected[j] == 0) {
                column[k] -= w[j] * v[0];
                product = update_and_dot(column + k + 1, v + 1, w[j], u, length);
            } else {
                product = dot(column + k + 1, u, length);
            }
            w[j] = tau * (column[k] + product);
        }
    }
    return chosen;
}

// K(t_i, x) for every node of the grid, the denominator formed once; the same
// bits as dlr_kernel.
void kernel_column(const std::vector<DlrNode>& t_grid, double x, double* column)
{
    const int nt = static_cast<int>(t_grid.size());
    if (x >= 0.0) {
        const double denominator = 1.0 + std::exp(-x);
        for (int i = 0; i < nt; ++i) {
            column[i] = std::exp(-x * t_grid[i].t) / denominator;
        }
    } else {
        const double denominator = 1.0 + std::exp(x);
        for (int i = 0; i < nt; ++i) {
            column[i] = std::exp(x * t_grid[i].t_mirror) / denominator;
        }
    }
}

}  // namespace

std::size_t dlr_basis_bytes(double lambda)
{
    const std::size_t p = static_cast<std::size_t>(points_per_panel);
    const std::size_t nx = 2 * (static_cast<std::size_t>(dyadic_refinements(lambda, first_x_panel_width)) + 1) * p;
    const std::size_t nt = 2 * static_cast<std::size_t>(std::max(1, dyadic_refinements(lambda, first_t_panel_extent))) * p;
    // The kernel on both grids, released before its rows at the chosen
    // frequencies (fewer) are formed, the QR's vectors of a column each, and
    // the grids.
    return (nt * nx + 5 * std::max(nt, nx) + nt + nx + p) * sizeof(double) + nt * sizeof(DlrNode) +
           2 * std::max(nt, nx) * sizeof(int);
}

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
        kernel_column(t_grid, x_grid[j], kernel_tx.data() + static_cast<std::size_t>(j) * nt);
    }
    std::vector<int> x_chosen = pivoted_qr(kernel_tx, nt, nx, eps, nx);
    const int rank = static_cast<int>(x_chosen.size());
    std::vector<double>().swap(kernel_tx);

    // The nodes are picked among the kernel's own rows at the chosen
    // frequencies, column i = K(t_i, x_l) over l, not among the rows of an
    // orthonormal basis of their span: the span's weakest directions, near
    // eps times the first pivot, are set by the rounding of K itself, and an
    // orthonormal basis weighs them as much as the strongest.  Picked that
    // way the nodes' Lebesgue constant, about 5 as a rule, reached thousands
    // for some lambda at eps <= 1e-14; from the kernel's rows it stayed below
    // 30 for every lambda up to 1e10 and eps down to 1e-15.
    std::vector<double> kernel_xt(static_cast<std::size_t>(rank) * nt);
    std::vector<double> row(nt);
    for (int l = 0; l < rank; ++l) {
        kernel_column(t_grid, x_grid[x_chosen[l]], row.data());
        for (int i = 0; i < nt; ++i) {
            kernel_xt[static_cast<std::size_t>(i) * rank + l] = row[i];
        }
    }
    std::vector<int> t_chosen = pivoted_qr(kernel_xt, rank, nt, 0.0, rank);
    std::sort(x_chosen.begin(), x_chosen.end());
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

}  // namespace bubble::detail
