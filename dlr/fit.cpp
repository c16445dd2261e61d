/*
 * Turns a basis into a linear solver: the kernel matrix is factorised once, and any number of
 * right-hand sides are then solved against the stored factors. dlr_fit fills one row-major array
 * that ends up holding both L and U, plus the list of row swaps; the solvers only read these, so
 * one fit serves many calls. dlr_coefficients copies the values to the output unless they are
 * already there, then overwrites them with the solution, four functions at a time and the
 * remainder singly.
 */
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <vector>

#include "dlr/dlr.h"
#include "dlr/dlr_lanes.h"

namespace bubble::detail {

DlrFit dlr_fit(const DlrBasis& basis)
{
    const int r = basis.rank();
    if (r == 0 || basis.nodes.size() != basis.omega.size()) {
        throw std::invalid_argument("dlr_fit: the basis must hold at least one frequency and as many nodes");
    }
    DlrFit fit;
    fit.rank = r;
    fit.lu.resize(static_cast<std::size_t>(r) * r);
    fit.pivots.resize(r);
    double* a = fit.lu.data();
    for (int j = 0; j < r; ++j) {
        for (int l = 0; l < r; ++l) {
            // Rows follow the nodes and columns the frequencies, which fixes the order of the
            // values and of the coefficients in every later solve.
            a[j * r + l] = dlr_kernel(basis.nodes[j], basis.omega[l]);
        }
    }

    // Row k of the reduced matrix is the one of largest |a[i][k]| among
    // i >= k, the lowest i among equals; the multipliers overwrite the
    // entries they eliminate.
    bool singular = false;
    for (int k = 0; k < r && !singular; ++k) {
        int p = k;
        for (int i = k + 1; i < r; ++i) {
            if (std::fabs(a[i * r + k]) > std::fabs(a[p * r + k])) {
                p = i;
            }
        }
        fit.pivots[k] = p;
        // The pivot has the largest magnitude left in its column, so an exact zero here means the
        // whole remaining column is zero. A tiny nonzero pivot is accepted.
        if (a[p * r + k] == 0.0) {
            singular = true;
            break;
        }
        if (p != k) {
            // Whole rows move, including the multipliers already stored left of column k. That
            // lets the solvers apply all swaps first and only then use L.
            std::swap_ranges(a + k * r, a + (k + 1) * r, a + p * r);
        }
        const double* row_k = a + k * r;
        for (int i = k + 1; i < r; ++i) {
            double* row_i = a + i * r;
            const double multiplier = row_i[k] / row_k[k];
            row_i[k] = multiplier;
            // Starts at k + 1 because column k now holds the multiplier. For rows (1, 2) and (4,
            // 6): the swap puts (4, 6) first, the multiplier is 0.25, and 2 - 0.25 * 6 leaves 0.5;
            // pivots become 1, 1.
            for (int c = k + 1; c < r; ++c) {
                row_i[c] -= multiplier * row_k[c];
            }
        }
    }
    if (singular) {
        throw std::invalid_argument("dlr_fit: the kernel matrix of the basis is singular; "
                                    "the basis must have distinct nodes and frequencies");
    }
    return fit;
}

namespace {

// P A c = P g for one function: the row swaps in the order of the
// factorisation, then L y = P g forward and U c = y backward.
void solve_one(const DlrFit& fit, double* c)
{
    const int r = fit.rank;
    const double* a = fit.lu.data();
    // Swaps must run in ascending k, as each one acts on the order left by those before it.
    for (int k = 0; k < r; ++k) {
        std::swap(c[k], c[fit.pivots[k]]);
    }
    for (int i = 1; i < r; ++i) {
        double sum = c[i];
        for (int k = 0; k < i; ++k) {
            sum -= a[i * r + k] * c[k];
        }
        c[i] = sum;
    }
    // Runs upwards from the last row, since row i needs the finished c[k] of every k > i.
    // Continuing the 2 x 2 example with g = (5, 16): swapped to (16, 5), forward gives 5 - 0.25 *
    // 16 = 1, then 1 / 0.5 = 2 and (16 - 6 * 2) / 4 = 1.
    for (int i = r - 1; i >= 0; --i) {
        double sum = c[i];
        for (int k = i + 1; k < r; ++k) {
            sum -= a[i * r + k] * c[k];
        }
        c[i] = sum / a[i * r + i];
    }
}

// The same for four functions at once, function j in lane j of lanes[k]
// (k < r): every lane the operations of solve_one in its order.
BUBBLE_DLR_CLONES void solve_four(const DlrFit& fit, double* const* c, double* lanes)
{
    const int r = fit.rank;
    const double* a = fit.lu.data();
    // Interleaves the four functions so that entry k of all of them is contiguous and loads as one
    // vector.
    for (int k = 0; k < r; ++k) {
        for (int j = 0; j < 4; ++j) {
            lanes[4 * k + j] = c[j][k];
        }
    }
    for (int k = 0; k < r; ++k) {
        const int p = fit.pivots[k];
        for (int j = 0; j < 4; ++j) {
            std::swap(lanes[4 * k + j], lanes[4 * p + j]);
        }
    }
    for (int i = 1; i < r; ++i) {
        Lanes sum;
        BUBBLE_DLR_LOAD(sum, lanes + 4 * i);
        for (int k = 0; k < i; ++k) {
            const double f = a[i * r + k];
            const Lanes factor = {f, f, f, f};
            Lanes ck;
            BUBBLE_DLR_LOAD(ck, lanes + 4 * k);
            sum -= factor * ck;
        }
        BUBBLE_DLR_STORE(lanes + 4 * i, sum);
    }
    for (int i = r - 1; i >= 0; --i) {
        Lanes sum;
        BUBBLE_DLR_LOAD(sum, lanes + 4 * i);
        for (int k = i + 1; k < r; ++k) {
            const double f = a[i * r + k];
            const Lanes factor = {f, f, f, f};
            Lanes ck;
            BUBBLE_DLR_LOAD(ck, lanes + 4 * k);
            sum -= factor * ck;
        }
        const double d = a[i * r + i];
        const Lanes diagonal = {d, d, d, d};
        sum = sum / diagonal;
        BUBBLE_DLR_STORE(lanes + 4 * i, sum);
    }
    for (int k = 0; k < r; ++k) {
        for (int j = 0; j < 4; ++j) {
            c[j][k] = lanes[4 * k + j];
        }
    }
}

}  // namespace

void dlr_coefficients(const DlrFit& fit, int count, const double* values, double* coefficients)
{
    if (count < 0) {
        throw std::invalid_argument("dlr_coefficients: count must be >= 0");
    }
    if (count > 0 && (values == nullptr || coefficients == nullptr)) {
        throw std::invalid_argument("dlr_coefficients: values and coefficients must not be null when count > 0");
    }
    const int r = fit.rank;
    const std::size_t stride = static_cast<std::size_t>(r);
    if (coefficients != values) {
        std::copy(values, values + static_cast<std::size_t>(count) * stride, coefficients);
    }
    // Scratch for one group of four, refilled by each solve_four call.
    std::vector<double> lanes(4 * stride);
    int f = 0;
    // With count = 10, groups start at 0 and 4, and functions 8 and 9 go through solve_one.
    for (; f + 4 <= count; f += 4) {
        double* c[4] = {coefficients + f * stride, coefficients + (f + 1) * stride, coefficients + (f + 2) * stride,
                        coefficients + (f + 3) * stride};
        solve_four(fit, c, lanes.data());
    }
    for (; f < count; ++f) {
        solve_one(fit, coefficients + f * stride);
    }
}

}  // namespace bubble::detail
