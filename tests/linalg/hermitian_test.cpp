// The Jacobi eigen-decomposition of Hermitian matrices: the residual
// ||H U - U diag(e)|| and the orthonormality ||U^dagger U - 1||, both in long
// double, for a table of matrices; the eigenvalues against independent
// references (the 2 x 2 closed form, the characteristic polynomial's
// coefficients); projectors onto degenerate eigenspaces against the known
// ones; and the inputs it must refuse.
#include "linalg/hermitian.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tests/support/bits.h"

namespace {

using namespace bubble::detail;

using Complex = std::complex<double>;
using ComplexLong = std::complex<long double>;

// A row-major n x n matrix and its size.
struct Matrix {
    int n = 0;
    std::vector<Complex> h;
    Complex& operator()(int a, int b) { return h[static_cast<std::size_t>(a * n + b)]; }
    Complex operator()(int a, int b) const { return h[static_cast<std::size_t>(a * n + b)]; }
};

Matrix zeros(int n)
{
    return Matrix{n, std::vector<Complex>(static_cast<std::size_t>(n * n))};
}

struct Decomposition {
    bool converged = false;
    std::vector<double> e;
    Matrix u;
};

Decomposition decompose(const Matrix& m)
{
    Decomposition d;
    d.e.assign(static_cast<std::size_t>(m.n), 0.0);
    d.u = zeros(m.n);
    std::vector<Complex> work(hermitian_eigen_work(m.n));
    d.converged = hermitian_eigen(m.n, m.h.data(), d.e.data(), d.u.h.data(), work.data());
    return d;
}

// Uniform in [-1, 1) from the generator's raw 64 bits, which the standard
// fixes for a seed (the distributions it leaves to the library).
double uniform(std::mt19937_64& bits)
{
    return static_cast<double>(bits() >> 11) * 0x1p-52 - 1.0;
}

Matrix random_hermitian(int n, std::uint64_t seed)
{
    std::mt19937_64 bits(seed);
    Matrix m = zeros(n);
    for (int a = 0; a < n; ++a) {
        m(a, a) = Complex(uniform(bits), 0.0);
        for (int b = a + 1; b < n; ++b) {
            m(a, b) = Complex(uniform(bits), uniform(bits));
            m(b, a) = std::conj(m(a, b));
        }
    }
    return m;
}

// A random unitary matrix in long double: Gram-Schmidt (twice) on random
// columns.
std::vector<ComplexLong> random_unitary(int n, std::uint64_t seed)
{
    std::mt19937_64 bits(seed);
    std::vector<ComplexLong> u(static_cast<std::size_t>(n * n));
    for (ComplexLong& z : u) {
        z = ComplexLong(uniform(bits), uniform(bits));
    }
    for (int col = 0; col < n; ++col) {
        for (int pass = 0; pass < 2; ++pass) {
            for (int prev = 0; prev < col; ++prev) {
                ComplexLong dot = 0.0L;
                for (int k = 0; k < n; ++k) {
                    dot += std::conj(u[k * n + prev]) * u[k * n + col];
                }
                for (int k = 0; k < n; ++k) {
                    u[k * n + col] -= dot * u[k * n + prev];
                }
            }
        }
        long double norm = 0.0L;
        for (int k = 0; k < n; ++k) {
            norm += std::norm(u[k * n + col]);
        }
        norm = std::sqrt(norm);
        for (int k = 0; k < n; ++k) {
            u[k * n + col] /= norm;
        }
    }
    return u;
}

// U diag(spectrum) U^dagger, formed in long double and rounded once.
Matrix with_spectrum(const std::vector<long double>& spectrum, std::uint64_t seed)
{
    const int n = static_cast<int>(spectrum.size());
    const std::vector<ComplexLong> u = random_unitary(n, seed);
    Matrix m = zeros(n);
    for (int a = 0; a < n; ++a) {
        for (int b = 0; b < n; ++b) {
            ComplexLong sum = 0.0L;
            for (int nu = 0; nu < n; ++nu) {
                sum += u[a * n + nu] * spectrum[static_cast<std::size_t>(nu)] * std::conj(u[b * n + nu]);
            }
            m(a, b) = Complex(static_cast<double>(sum.real()), static_cast<double>(sum.imag()));
        }
    }
    for (int a = 0; a < n; ++a) {
        m(a, a) = Complex(m(a, a).real(), 0.0);
        for (int b = a + 1; b < n; ++b) {
            m(b, a) = std::conj(m(a, b));
        }
    }
    return m;
}

Matrix diagonal(const std::vector<double>& values)
{
    Matrix m = zeros(static_cast<int>(values.size()));
    for (int a = 0; a < m.n; ++a) {
        m(a, a) = values[static_cast<std::size_t>(a)];
    }
    return m;
}

Matrix from_rows(int n, const std::vector<Complex>& upper_and_lower)
{
    return Matrix{n, upper_and_lower};
}

// 2 I + v v^dagger with v = (1, i, 1 + i): every entry exact, eigenvalues 2, 2
// and 2 + |v|^2 = 6, the eigenspace of 6 spanned by v.
Matrix rank_one_update()
{
    const Complex v[3] = {{1.0, 0.0}, {0.0, 1.0}, {1.0, 1.0}};
    Matrix m = zeros(3);
    for (int a = 0; a < 3; ++a) {
        for (int b = 0; b < 3; ++b) {
            m(a, b) = v[a] * std::conj(v[b]) + (a == b ? 2.0 : 0.0);
        }
    }
    return m;
}

// Wilkinson's W21+: tridiagonal, |10 - i| on the diagonal, ones beside it;
// its largest eigenvalues come in pairs that agree to 1e-14 and less.
Matrix wilkinson()
{
    Matrix m = zeros(21);
    for (int a = 0; a < 21; ++a) {
        m(a, a) = std::fabs(10.0 - a);
        if (a + 1 < 21) {
            m(a, a + 1) = 1.0;
            m(a + 1, a) = 1.0;
        }
    }
    return m;
}

// Entries from 1e-12 to 1e12 in one matrix, and their complex phases.
Matrix graded()
{
    Matrix m = random_hermitian(6, 606);
    for (int a = 0; a < 6; ++a) {
        for (int b = 0; b < 6; ++b) {
            m(a, b) *= std::pow(10.0, 2.0 * (a + b) - 12.0);
        }
    }
    return m;
}

long double frobenius(const Matrix& m)
{
    long double sum = 0.0L;
    for (const Complex& z : m.h) {
        sum += std::norm(ComplexLong(z.real(), z.imag()));
    }
    return std::sqrt(sum);
}

// ||H U - U diag(e)||_F, with H read as the whole stored matrix.
long double residual(const Matrix& m, const Decomposition& d)
{
    long double sum = 0.0L;
    for (int a = 0; a < m.n; ++a) {
        for (int nu = 0; nu < m.n; ++nu) {
            ComplexLong hu = 0.0L;
            for (int b = 0; b < m.n; ++b) {
                hu += ComplexLong(m(a, b).real(), m(a, b).imag()) * ComplexLong(d.u(b, nu).real(), d.u(b, nu).imag());
            }
            hu -= ComplexLong(d.u(a, nu).real(), d.u(a, nu).imag()) * static_cast<long double>(d.e[nu]);
            sum += std::norm(hu);
        }
    }
    return std::sqrt(sum);
}

// ||U^dagger U - 1||_F.
long double orthonormality(const Decomposition& d)
{
    const int n = d.u.n;
    long double sum = 0.0L;
    for (int mu = 0; mu < n; ++mu) {
        for (int nu = 0; nu < n; ++nu) {
            ComplexLong dot = mu == nu ? -1.0L : 0.0L;
            for (int k = 0; k < n; ++k) {
                dot += ComplexLong(d.u(k, mu).real(), -d.u(k, mu).imag()) *
                       ComplexLong(d.u(k, nu).real(), d.u(k, nu).imag());
            }
            sum += std::norm(dot);
        }
    }
    return std::sqrt(sum);
}

// sum_nu U_a,nu conj(U_b,nu) over the columns first .. last - 1.
std::vector<ComplexLong> projector(const Decomposition& d, int first, int last)
{
    const int n = d.u.n;
    std::vector<ComplexLong> p(static_cast<std::size_t>(n * n));
    for (int a = 0; a < n; ++a) {
        for (int b = 0; b < n; ++b) {
            for (int nu = first; nu < last; ++nu) {
                p[a * n + b] += ComplexLong(d.u(a, nu).real(), d.u(a, nu).imag()) *
                                ComplexLong(d.u(b, nu).real(), -d.u(b, nu).imag());
            }
        }
    }
    return p;
}

long double distance(const std::vector<ComplexLong>& x, const std::vector<ComplexLong>& y)
{
    long double sum = 0.0L;
    for (std::size_t i = 0; i < x.size(); ++i) {
        sum += std::norm(x[i] - y[i]);
    }
    return std::sqrt(sum);
}

// The determinant by Gaussian elimination with partial pivoting, in long
// double.
ComplexLong determinant(std::vector<ComplexLong> m, int n)
{
    ComplexLong det = 1.0L;
    for (int col = 0; col < n; ++col) {
        int pivot = col;
        for (int row = col + 1; row < n; ++row) {
            if (std::abs(m[row * n + col]) > std::abs(m[pivot * n + col])) {
                pivot = row;
            }
        }
        if (m[pivot * n + col] == ComplexLong(0.0L)) {
            return 0.0L;
        }
        if (pivot != col) {
            for (int k = 0; k < n; ++k) {
                std::swap(m[col * n + k], m[pivot * n + k]);
            }
            det = -det;
        }
        det *= m[col * n + col];
        for (int row = col + 1; row < n; ++row) {
            const ComplexLong factor = m[row * n + col] / m[col * n + col];
            for (int k = col; k < n; ++k) {
                m[row * n + k] -= factor * m[col * n + k];
            }
        }
    }
    return det;
}

// The coefficients c_k of det(x - H) = sum_k (-1)^k c_k x^(n-k): c_k the sum
// of H's principal k x k minors, in long double.  For the eigenvalues these
// are the elementary symmetric polynomials, which makes an independent check
// of the spectrum for small n.
std::vector<long double> principal_minor_sums(const Matrix& m)
{
    const int n = m.n;
    std::vector<long double> sums(static_cast<std::size_t>(n + 1), 0.0L);
    for (unsigned subset = 0; subset < (1u << n); ++subset) {
        std::vector<int> rows;
        for (int a = 0; a < n; ++a) {
            if (subset & (1u << a)) {
                rows.push_back(a);
            }
        }
        const int k = static_cast<int>(rows.size());
        std::vector<ComplexLong> minor(static_cast<std::size_t>(k * k));
        for (int i = 0; i < k; ++i) {
            for (int j = 0; j < k; ++j) {
                const Complex z = m(rows[i], rows[j]);
                minor[i * k + j] = ComplexLong(z.real(), z.imag());
            }
        }
        sums[static_cast<std::size_t>(k)] += k == 0 ? 1.0L : determinant(minor, k).real();
    }
    return sums;
}

std::vector<long double> elementary_symmetric(const std::vector<double>& e)
{
    std::vector<long double> c(e.size() + 1, 0.0L);
    c[0] = 1.0L;
    for (double value : e) {
        for (std::size_t k = c.size() - 1; k > 0; --k) {
            c[k] += c[k - 1] * value;
        }
    }
    return c;
}

struct Case {
    std::string name;
    std::function<Matrix()> make;
};

const std::vector<Case>& cases()
{
    static const std::vector<Case> table = {
        {"random 1", [] { return random_hermitian(1, 11); }},
        {"random 2", [] { return random_hermitian(2, 12); }},
        {"random 3", [] { return random_hermitian(3, 13); }},
        {"random 5", [] { return random_hermitian(5, 15); }},
        {"random 8", [] { return random_hermitian(8, 18); }},
        {"random 16", [] { return random_hermitian(16, 116); }},
        {"random 32", [] { return random_hermitian(32, 132); }},
        {"random 64", [] { return random_hermitian(64, 164); }},
        {"zero 4", [] { return zeros(4); }},
        {"diagonal", [] { return diagonal({3.0, -1.0, 2.0, 0.0, -7.5}); }},
        {"diagonal with ties", [] { return diagonal({2.0, 1.0, 2.0, 1.0}); }},
        {"U diag(1, 1, 2) U^dagger", [] { return with_spectrum({1.0L, 1.0L, 2.0L}, 3); }},
        {"U diag(-1, 3, -1, 3, -1, 0) U^dagger", [] { return with_spectrum({-1.0L, 3.0L, -1.0L, 3.0L, -1.0L, 0.0L}, 6); }},
        {"2 I + v v^dagger", rank_one_update},
        {"tiny off-diagonal, distinct diagonal",
         [] { return from_rows(2, {{1.0, 0.0}, {0.0, 1e-20}, {0.0, -1e-20}, {2.0, 0.0}}); }},
        {"tiny off-diagonal, equal diagonal",
         [] { return from_rows(2, {{1.0, 0.0}, {3e-300, 4e-300}, {3e-300, -4e-300}, {1.0, 0.0}}); }},
        {"imaginary off-diagonal", [] { return from_rows(2, {{0.0, 0.0}, {0.0, 1.0}, {0.0, -1.0}, {0.0, 0.0}}); }},
        {"large entries", [] { return from_rows(2, {{1e300, 0.0}, {1e300, 1e300}, {1e300, -1e300}, {-1e300, 0.0}}); }},
        {"entries from 1e-12 to 1e12", graded},
        {"Wilkinson W21+", wilkinson},
    };
    return table;
}

}  // namespace

// H U = U diag(e) and U^dagger U = 1 to n times the rounding of ||H||, the
// eigenvalues ascending: together the proof that e is H's spectrum and U an
// orthonormal basis of eigenvectors.
TEST(HermitianEigen, ResidualAndOrthonormalityOverATableOfMatrices)
{
    constexpr long double rounding = 1e-15L;
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const Matrix m = c.make();
        const Decomposition d = decompose(m);
        ASSERT_TRUE(d.converged);
        const long double scale = frobenius(m);
        EXPECT_LE(residual(m, d), m.n * rounding * scale);
        EXPECT_LE(orthonormality(d), m.n * rounding);
        for (int nu = 1; nu < m.n; ++nu) {
            EXPECT_LE(d.e[nu - 1], d.e[nu]) << "eigenvalue " << nu;
        }
    }
}

// Only the upper triangle and the real parts of the diagonal are read: other
// values there, even NaN, change no bit of the result.
TEST(HermitianEigen, ReadsTheUpperTriangleAlone)
{
    const Matrix clean = random_hermitian(7, 77);
    Matrix dirty = clean;
    for (int a = 0; a < dirty.n; ++a) {
        dirty(a, a) = Complex(dirty(a, a).real(), 5.0);
        for (int b = 0; b < a; ++b) {
            dirty(a, b) = a % 2 == 0 ? Complex(std::numeric_limits<double>::quiet_NaN(), 1.0) : Complex(9.0, 9.0);
        }
    }
    const Decomposition reference = decompose(clean);
    const Decomposition got = decompose(dirty);
    ASSERT_TRUE(reference.converged);
    ASSERT_TRUE(got.converged);
    EXPECT_TRUE(same_bits(got.e, reference.e));
    EXPECT_TRUE(same_bits(got.u.h, reference.u.h));
}

// A diagonal matrix comes back as it is: its diagonal sorted, the unit vectors
// permuted with it, equal values in their original order, every bit exact.
// One element: Re(H_00) and the vector 1.
TEST(HermitianEigen, DiagonalMatricesExactlyAndStablySorted)
{
    struct Row {
        std::vector<double> diagonal;
        std::vector<int> order;  // the source column of each sorted column
    };
    const Row rows[] = {
        {{-0.75}, {0}},
        {{5e-324}, {0}},
        {{3.0, -1.0, 2.0, 0.0, -7.5}, {4, 1, 3, 2, 0}},
        {{2.0, 1.0, 2.0, 1.0}, {1, 3, 0, 2}},
        {{0.0, -0.0, 5.0, 0.0}, {0, 1, 3, 2}},
    };
    for (const Row& row : rows) {
        const int n = static_cast<int>(row.diagonal.size());
        SCOPED_TRACE(n);
        Matrix m = diagonal(row.diagonal);
        m(0, 0) = Complex(m(0, 0).real(), 0.5);
        const Decomposition d = decompose(m);
        ASSERT_TRUE(d.converged);
        for (int nu = 0; nu < n; ++nu) {
            EXPECT_TRUE(same_bits(d.e[nu], row.diagonal[row.order[nu]])) << "eigenvalue " << nu;
            for (int a = 0; a < n; ++a) {
                EXPECT_TRUE(same_bits(d.u(a, nu), Complex(a == row.order[nu] ? 1.0 : 0.0, 0.0)))
                    << "U_" << a << "," << nu;
            }
        }
    }
}

// 2 x 2: (a + d)/2 -+ sqrt(((a - d)/2)^2 + |b|^2) in long double, to a few
// roundings of the largest eigenvalue.
TEST(HermitianEigen, TwoByTwoAgainstTheClosedForm)
{
    struct Row {
        double a;
        Complex b;
        double d;
    };
    const Row rows[] = {
        {1.0, {0.5, -0.25}, -2.0}, {0.0, {0.0, 1.0}, 0.0},          {3.0, {1e-9, 1e-9}, 3.0},
        {1.0, {0.0, 1e-20}, 2.0},  {-4.0, {1e150, -1e150}, 1e140}, {1e-300, {2e-300, 0.0}, -1e-300},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.a << " " << row.b << " " << row.d);
        const Matrix m = from_rows(2, {row.a, row.b, std::conj(row.b), row.d});
        const Decomposition d = decompose(m);
        ASSERT_TRUE(d.converged);
        const long double mean = (static_cast<long double>(row.a) + row.d) / 2.0L;
        const long double half = (static_cast<long double>(row.a) - row.d) / 2.0L;
        const long double radius =
            std::sqrt(half * half + std::norm(ComplexLong(row.b.real(), row.b.imag())));
        const long double tolerance = 4.0L * std::numeric_limits<double>::epsilon() * (std::fabs(mean) + radius);
        EXPECT_NEAR(d.e[0], mean - radius, tolerance);
        EXPECT_NEAR(d.e[1], mean + radius, tolerance);
    }
}

// Small sizes: the elementary symmetric polynomials of the eigenvalues equal
// the sums of principal minors of H, i.e. the eigenvalues are the roots of its
// characteristic polynomial.  c_k scales as ||H||^k; the tolerance is 100
// roundings of that.
TEST(HermitianEigen, SmallSpectraAreRootsOfTheCharacteristicPolynomial)
{
    const Matrix matrices[] = {
        random_hermitian(3, 303), random_hermitian(4, 404), random_hermitian(5, 505), rank_one_update(),
        with_spectrum({1.0L, 1.0L, 2.0L}, 3),
    };
    for (const Matrix& m : matrices) {
        SCOPED_TRACE(m.n);
        const Decomposition d = decompose(m);
        ASSERT_TRUE(d.converged);
        const std::vector<long double> reference = principal_minor_sums(m);
        const std::vector<long double> got = elementary_symmetric(d.e);
        const long double scale = frobenius(m);
        for (int k = 1; k <= m.n; ++k) {
            EXPECT_NEAR(got[k], reference[k], 100.0L * std::numeric_limits<double>::epsilon() * std::pow(scale, k))
                << "c_" << k;
        }
    }
}

// Within a degenerate eigenspace any basis may come out; the projector onto
// it is determined, and equals the known one to a few roundings (the gap to
// the rest of the spectrum is 1 or more in every case).
TEST(HermitianEigen, ProjectorsOntoDegenerateEigenspaces)
{
    constexpr long double tolerance = 1e-14L;
    {
        // 2 I + v v^dagger: eigenvalues 2, 2, 6; P(6) = v v^dagger / 4.
        const Matrix m = rank_one_update();
        const Decomposition d = decompose(m);
        ASSERT_TRUE(d.converged);
        const std::vector<double> expected = {2.0, 2.0, 6.0};
        for (int nu = 0; nu < 3; ++nu) {
            EXPECT_NEAR(d.e[nu], expected[nu], tolerance);
        }
        std::vector<ComplexLong> high(9);
        std::vector<ComplexLong> low(9);
        for (int a = 0; a < 3; ++a) {
            for (int b = 0; b < 3; ++b) {
                const Complex vv = m(a, b) - (a == b ? 2.0 : 0.0);
                high[a * 3 + b] = ComplexLong(vv.real(), vv.imag()) / 4.0L;
                low[a * 3 + b] = (a == b ? 1.0L : 0.0L) - high[a * 3 + b];
            }
        }
        EXPECT_LE(distance(projector(d, 0, 2), low), tolerance);
        EXPECT_LE(distance(projector(d, 2, 3), high), tolerance);
    }
    {
        // U diag(-1, 3, -1, 3, -1, 0) U^dagger: P(-1) from columns 0, 2, 4 of U.
        const std::vector<long double> spectrum = {-1.0L, 3.0L, -1.0L, 3.0L, -1.0L, 0.0L};
        const Matrix m = with_spectrum(spectrum, 6);
        const std::vector<ComplexLong> u = random_unitary(6, 6);
        const Decomposition d = decompose(m);
        ASSERT_TRUE(d.converged);
        std::vector<ComplexLong> lowest(36);
        std::vector<ComplexLong> highest(36);
        for (int a = 0; a < 6; ++a) {
            for (int b = 0; b < 6; ++b) {
                for (int nu = 0; nu < 6; ++nu) {
                    const ComplexLong term = u[a * 6 + nu] * std::conj(u[b * 6 + nu]);
                    if (spectrum[nu] == -1.0L) {
                        lowest[a * 6 + b] += term;
                    } else if (spectrum[nu] == 3.0L) {
                        highest[a * 6 + b] += term;
                    }
                }
            }
        }
        EXPECT_LE(distance(projector(d, 0, 3), lowest), tolerance);
        EXPECT_LE(distance(projector(d, 4, 6), highest), tolerance);
    }
}

// A non-finite value where it is read, and a size below one, are refused.
TEST(HermitianEigen, RefusesNonFiniteInputAndEmptySizes)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Row {
        int a;
        int b;
        Complex value;
    };
    const Row rows[] = {{0, 0, {nan, 0.0}}, {2, 2, {-inf, 0.0}}, {0, 1, {0.0, nan}}, {1, 2, {inf, 1.0}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.a << ", " << row.b);
        Matrix m = random_hermitian(3, 33);
        m(row.a, row.b) = row.value;
        EXPECT_FALSE(decompose(m).converged);
    }
    EXPECT_FALSE(decompose(Matrix{}).converged);
    EXPECT_EQ(hermitian_eigen_work(0), 0u);
}
