#include "linalg/hermitian.h"

#include <cmath>
#include <cstddef>
#include <limits>

namespace bubble::detail {

namespace {

using Complex = std::complex<double>;

constexpr int max_sweeps = 64;

// The sweeps before this one rotate only the pivots above a fifth of the mean
// off-diagonal modulus (Rutishauser's threshold): the large elements go first,
// and the small ones are not rotated again and again while the large ones
// still feed them.
constexpr int threshold_sweeps = 3;

std::size_t at(int row, int column, int n)
{
    return static_cast<std::size_t>(row) * static_cast<std::size_t>(n) + static_cast<std::size_t>(column);
}

double modulus(const Complex& z)
{
    return std::hypot(z.real(), z.imag());
}

// The rotation G in the plane (p, q) that zeroes a_pq = g e^{i phi}:
//
//   G_pp = c,  G_pq = s e^{i phi},  G_qp = -s e^{-i phi},  G_qq = c,
//
// i.e. D R D^dagger with D = diag(1, e^{-i phi}) and R the real rotation
// [[c, s], [-s, c]] that diagonalises the real block D^dagger [[a_pp, a_pq],
// [a_qp, a_qq]] D = [[a_pp, g], [g, a_qq]].  With tau = (a_qq - a_pp)/(2 g) and
// t = tan(theta) its smaller root, sgn(tau)/(|tau| + sqrt(1 + tau^2)), the block
// becomes diag(a_pp - t g, a_qq + t g).  sqrt(1 + tau^2) is taken as
// hypot(1, tau) and 2 g is never formed, so that neither overflows; a tau too
// large for the denominator gives t = 0, the rotation the rounding leaves.
// The matrix and the vectors become G^dagger A G and V G: with w = s e^{i phi},
//
//   a_kp := c a_kp - conj(w) a_kq,   a_kq := w a_kp + c a_kq   (k != p, q),
//
// and the same for the rows of V.
void rotate(int n, int p, int q, double* diagonal, Complex* a, Complex* vectors)
{
    const Complex a_pq = a[at(p, q, n)];
    const double g = modulus(a_pq);
    const double tau = 0.5 * ((diagonal[q] - diagonal[p]) / g);
    const double t = (tau >= 0.0 ? 1.0 : -1.0) / (std::fabs(tau) + std::hypot(1.0, tau));
    const double c = 1.0 / std::hypot(1.0, t);
    const double s = t * c;
    const Complex w(s * (a_pq.real() / g), s * (a_pq.imag() / g));
    const Complex w_conj = std::conj(w);

    for (int k = 0; k < n; ++k) {
        if (k == p || k == q) {
            continue;
        }
        const Complex a_kp = a[at(k, p, n)];
        const Complex a_kq = a[at(k, q, n)];
        const Complex rotated_kp = c * a_kp - w_conj * a_kq;
        const Complex rotated_kq = w * a_kp + c * a_kq;
        a[at(k, p, n)] = rotated_kp;
        a[at(p, k, n)] = std::conj(rotated_kp);
        a[at(k, q, n)] = rotated_kq;
        a[at(q, k, n)] = std::conj(rotated_kq);
    }
    const double tg = t * g;
    diagonal[p] = diagonal[p] - tg;
    diagonal[q] = diagonal[q] + tg;
    a[at(p, q, n)] = Complex(0.0, 0.0);
    a[at(q, p, n)] = Complex(0.0, 0.0);

    for (int k = 0; k < n; ++k) {
        const Complex v_kp = vectors[at(k, p, n)];
        const Complex v_kq = vectors[at(k, q, n)];
        vectors[at(k, p, n)] = c * v_kp - w_conj * v_kq;
        vectors[at(k, q, n)] = w * v_kp + c * v_kq;
    }
}

// Insertion sort of the eigenvalues, ascending, moving the columns of the
// vectors with them: stable, so equal eigenvalues keep the order the sweeps
// left them in.  column: n values of scratch.
void sort_ascending(int n, double* eigenvalues, Complex* vectors, Complex* column)
{
    for (int i = 1; i < n; ++i) {
        const double value = eigenvalues[i];
        int j = i;
        if (!(eigenvalues[j - 1] > value)) {
            continue;
        }
        for (int k = 0; k < n; ++k) {
            column[k] = vectors[at(k, i, n)];
        }
        while (j > 0 && eigenvalues[j - 1] > value) {
            eigenvalues[j] = eigenvalues[j - 1];
            for (int k = 0; k < n; ++k) {
                vectors[at(k, j, n)] = vectors[at(k, j - 1, n)];
            }
            --j;
        }
        eigenvalues[j] = value;
        for (int k = 0; k < n; ++k) {
            vectors[at(k, j, n)] = column[k];
        }
    }
}

}  // namespace

std::size_t hermitian_eigen_work(int n)
{
    if (n < 1) {
        return 0;
    }
    const std::size_t size = static_cast<std::size_t>(n);
    return size * size + size;
}

bool hermitian_eigen(int n, const std::complex<double>* matrix, double* eigenvalues, std::complex<double>* vectors,
                     std::complex<double>* work)
{
    if (n < 1) {
        return false;
    }
    // The working matrix lives in work, whole (both triangles, kept conjugate
    // to each other), with its diagonal in eigenvalues; n more values of work
    // hold one column while the result is sorted.
    Complex* a = work;
    Complex* column = work + at(n, 0, n);
    bool finite = true;
    for (int row = 0; row < n; ++row) {
        eigenvalues[row] = matrix[at(row, row, n)].real();
        finite = finite && std::isfinite(eigenvalues[row]);
        a[at(row, row, n)] = Complex(0.0, 0.0);
        for (int col = row + 1; col < n; ++col) {
            const Complex h = matrix[at(row, col, n)];
            finite = finite && std::isfinite(h.real()) && std::isfinite(h.imag());
            a[at(row, col, n)] = h;
            a[at(col, row, n)] = std::conj(h);
        }
        for (int col = 0; col < n; ++col) {
            vectors[at(row, col, n)] = Complex(row == col ? 1.0 : 0.0, 0.0);
        }
    }
    if (!finite) {
        return false;
    }

    constexpr double epsilon = std::numeric_limits<double>::epsilon();
    for (int sweep = 0; sweep <= max_sweeps; ++sweep) {
        double off_largest = 0.0;
        double off_sum = 0.0;
        double diagonal_largest = 0.0;
        for (int p = 0; p < n; ++p) {
            diagonal_largest = std::fmax(diagonal_largest, std::fabs(eigenvalues[p]));
            for (int q = p + 1; q < n; ++q) {
                const double g = modulus(a[at(p, q, n)]);
                off_largest = std::fmax(off_largest, g);
                off_sum += g;
            }
        }
        if (!std::isfinite(off_sum) || !std::isfinite(diagonal_largest)) {
            return false;
        }
        // Once every off-diagonal element is below the rounding of the largest
        // diagonal one, the diagonal holds the eigenvalues to that rounding.
        const double negligible = epsilon * diagonal_largest;
        if (off_largest <= negligible) {
            sort_ascending(n, eigenvalues, vectors, column);
            return true;
        }
        if (sweep == max_sweeps) {
            return false;
        }
        const double threshold =
            sweep < threshold_sweeps ? std::fmax(negligible, 0.2 * (off_sum / (static_cast<double>(n) * n)))
                                     : negligible;
        for (int p = 0; p < n - 1; ++p) {
            for (int q = p + 1; q < n; ++q) {
                const double g = modulus(a[at(p, q, n)]);
                if (g <= negligible) {
                    a[at(p, q, n)] = Complex(0.0, 0.0);
                    a[at(q, p, n)] = Complex(0.0, 0.0);
                } else if (g > threshold) {
                    rotate(n, p, q, eigenvalues, a, vectors);
                }
            }
        }
    }
    return false;
}

}  // namespace bubble::detail
