#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <vector>

#include "dlr/dlr.h"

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
        if (a[p * r + k] == 0.0) {
            singular = true;
            break;
        }
        if (p != k) {
            std::swap_ranges(a + k * r, a + (k + 1) * r, a + p * r);
        }
        const double* row_k = a + k * r;
        for (int i = k + 1; i < r; ++i) {
            double* row_i = a + i * r;
            const double multiplier = row_i[k] / row_k[k];
            row_i[k] = multiplier;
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

void dlr_coefficients(const DlrFit& fit, int count, const double* values, double* coefficients)
{
    if (count < 0) {
        throw std::invalid_argument("dlr_coefficients: count must be >= 0");
    }
    if (count > 0 && (values == nullptr || coefficients == nullptr)) {
        throw std::invalid_argument("dlr_coefficients: values and coefficients must not be null when count > 0");
    }
    const int r = fit.rank;
    const double* a = fit.lu.data();
    for (int f = 0; f < count; ++f) {
        const double* g = values + static_cast<std::size_t>(f) * r;
        double* c = coefficients + static_cast<std::size_t>(f) * r;
        if (c != g) {
            std::copy(g, g + r, c);
        }
        // P A c = P g: the row swaps in the order of the factorisation, then
        // L y = P g forward and U c = y backward.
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
        for (int i = r - 1; i >= 0; --i) {
            double sum = c[i];
            for (int k = i + 1; k < r; ++k) {
                sum -= a[i * r + k] * c[k];
            }
            c[i] = sum / a[i * r + i];
        }
    }
}

}  // namespace bubble::detail
