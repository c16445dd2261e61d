/*
 * Turns a site's interaction tensor into spin and charge vertices, then combines them with a bare
 * bubble into RPA responses, the leading instability and a pairing kernel. kanamori_interaction
 * fills the tensor over spin-orbitals and channel_vertices folds it into two n^2 x n^2 matrices
 * over orbital pairs, the layout in which rpa_response, leading_mode and pairing_kernel read their
 * vertex arguments. pairing_kernel calls rpa_response once per channel and dresses each vertex
 * with the result. No state survives a call: the caller owns the outputs and the work arrays,
 * which the *_work functions size and the solvers divide by pointer offsets.
 */
#include "responses/orbital_rpa.h"

#include <cmath>

#include "linalg/hermitian.h"

namespace bubble::detail {

namespace {

// Row-major position, last index fastest. Called with m = n it is also entry (ab) n^2 + (cd) of a
// pair matrix, so four-index loops and matrix loops address the same array: for n = 2, (0, 1, 1,
// 0) gives 6, which is row 1, column 2.
std::size_t index4(int m, int i, int j, int k, int l)
{
    // Widened before multiplying, so that products up to m^4 are not formed in int.
    const std::size_t s = static_cast<std::size_t>(m);
    return ((static_cast<std::size_t>(i) * s + static_cast<std::size_t>(j)) * s + static_cast<std::size_t>(k)) * s +
           static_cast<std::size_t>(l);
}

// The two spins of an orbital are neighbours: orbital 1 has up at 2 and down at 3. The tensor is
// filled and read through this one numbering.
int spin_orbital(int orbital, int spin)
{
    return 2 * orbital + spin;
}

bool finite(const Complex& z)
{
    return std::isfinite(z.real()) && std::isfinite(z.imag());
}

// out = x y over n^2 x n^2 matrices of pairs, each sum over the inner pair
// ascending.
void multiply(std::size_t m, const Complex* x, const Complex* y, Complex* out)
{
    // out must not overlap x or y, whose entries are still being read while out is written.
    for (std::size_t i = 0; i < m; ++i) {
        for (std::size_t k = 0; k < m; ++k) {
            Complex sum(0.0, 0.0);
            for (std::size_t j = 0; j < m; ++j) {
                sum += x[i * m + j] * y[j * m + k];
            }
            out[i * m + k] = sum;
        }
    }
}

}  // namespace

SiteInteraction kanamori_interaction(int orbitals, double u, double u_prime, double j, double j_prime)
{
    const int m = 2 * orbitals;
    SiteInteraction interaction;
    interaction.orbitals = orbitals;
    interaction.w.assign(static_cast<std::size_t>(m) * m * m * m, 0.0);
    std::vector<double>& w = interaction.w;
    // Each term written as c+_i c+_j c_l c_k adds to W_ijkl.
    for (int a = 0; a < orbitals; ++a) {
        const int up = spin_orbital(a, 0);
        const int down = spin_orbital(a, 1);
        // U n_up n_down = U c+_up c+_down c_down c_up
        w[index4(m, up, down, up, down)] += u;
        for (int b = 0; b < orbitals; ++b) {
            if (b == a) {
                continue;
            }
            // The U' and J sums run over unordered pairs, so they are added once, for a < b. The
            // pair hopping below runs over both orders: with two orbitals it fills W_0123 and
            // W_2301, which are each other's Hermitian conjugates.
            if (a < b) {
                for (int s = 0; s < 2; ++s) {
                    for (int t = 0; t < 2; ++t) {
                        // For s = t both terms act on the same two electrons, U' at (as, bs, as,
                        // bs) and J at (as, bs, bs, as). channel_vertices subtracts the exchanged
                        // order, which leaves U' - J between parallel spins.
                        const int as = spin_orbital(a, s);
                        const int bt = spin_orbital(b, t);
                        // U' n_as n_bt = U' c+_as c+_bt c_bt c_as
                        w[index4(m, as, bt, as, bt)] += u_prime;
                        // J c+_as c+_bt c_at c_bs: c_l = c_at, c_k = c_bs
                        w[index4(m, as, bt, spin_orbital(b, s), spin_orbital(a, t))] += j;
                    }
                }
            }
            // J' c+_a,up c+_a,down c_b,down c_b,up
            w[index4(m, up, down, spin_orbital(b, 0), spin_orbital(b, 1))] += j_prime;
        }
    }
    return interaction;
}

ChannelVertices channel_vertices(const SiteInteraction& interaction)
{
    const int n = interaction.orbitals;
    const int m = 2 * n;
    const std::vector<double>& w = interaction.w;
    // Two direct terms less two exchange terms. Both orders of the pair (p, r) are read, so a term
    // stored under a single order still counts in full: for one orbital U sits at W_0101 alone,
    // and the up-down element is U while the up-up element is 0.
    auto gamma = [&](int p, int q, int r, int s) {
        return w[index4(m, p, r, q, s)] + w[index4(m, r, p, s, q)] - w[index4(m, p, r, s, q)] -
               w[index4(m, r, p, q, s)];
    };
    ChannelVertices vertices;
    vertices.orbitals = n;
    vertices.spin.resize(static_cast<std::size_t>(n) * n * n * n);
    vertices.charge.resize(vertices.spin.size());
    for (int a = 0; a < n; ++a) {
        for (int b = 0; b < n; ++b) {
            for (int c = 0; c < n; ++c) {
                for (int d = 0; d < n; ++d) {
                    // The first pair is fixed to spin up; the blocks starting from spin down are
                    // taken as equal by SU(2) symmetry and are not read. An interaction without
                    // that symmetry is not described by these two vertices.
                    const double same = gamma(spin_orbital(a, 0), spin_orbital(b, 0), spin_orbital(c, 0),
                                              spin_orbital(d, 0));
                    const double opposite = gamma(spin_orbital(a, 0), spin_orbital(b, 0), spin_orbital(c, 1),
                                                  spin_orbital(d, 1));
                    const std::size_t at = index4(n, a, b, c, d);
                    // With two Kanamori orbitals, a = b = 0 and c = d = 1 give same = U' - J and
                    // opposite = U', hence a spin vertex of J and a charge vertex of 2U' - J.
                    vertices.spin[at] = Complex(opposite - same, 0.0);
                    vertices.charge[at] = Complex(opposite + same, 0.0);
                }
            }
        }
    }
    return vertices;
}

double hermitian_defect(int orbitals, const Complex* vertex)
{
    const int n = orbitals;
    double defect = 0.0;
    for (int a = 0; a < n; ++a) {
        for (int b = 0; b < n; ++b) {
            for (int c = 0; c < n; ++c) {
                for (int d = 0; d < n; ++d) {
                    // (P U)_ab,cd = U_ba,cd against conj((P U)_cd,ab) = conj(U_dc,ab)
                    const Complex difference = vertex[index4(n, b, a, c, d)] - std::conj(vertex[index4(n, d, c, a, b)]);
                    // |Re| + |Im| is at least the modulus and at most sqrt(2) times it. Where (ab)
                    // = (cd) an entry meets its own conjugate, so twice its imaginary part counts.
                    const double size = std::fabs(difference.real()) + std::fabs(difference.imag());
                    defect = size > defect ? size : defect;
                }
            }
        }
    }
    return defect;
}

std::size_t rpa_work(int orbitals)
{
    // Room for one pair matrix, n^4 values: the matrix that rpa_response eliminates.
    const std::size_t m = static_cast<std::size_t>(orbitals) * static_cast<std::size_t>(orbitals);
    return m * m;
}

bool rpa_response(int orbitals, const Complex* chi0, const Complex* vertex, double sign, Complex* chi, Complex* work)
{
    const int m = orbitals * orbitals;
    const std::size_t size = static_cast<std::size_t>(m);
    // work must not overlap chi, since the matrix and its right-hand sides are updated side by
    // side.
    Complex* a = work;
    // a = 1 - s chi0 U, each entry's sum over the inner pair in order.
    for (int i = 0; i < m; ++i) {
        for (int k = 0; k < m; ++k) {
            Complex sum(0.0, 0.0);
            for (int j = 0; j < m; ++j) {
                sum += chi0[static_cast<std::size_t>(i) * size + static_cast<std::size_t>(j)] *
                       vertex[static_cast<std::size_t>(j) * size + static_cast<std::size_t>(k)];
            }
            // For one orbital with U = 2 and chi0 = 0.25, s = +1 gives a = 0.5 and chi = 0.5,
            // while s = -1 gives a = 1.5 and chi = 1/6.
            const Complex scaled = Complex(sign, 0.0) * sum;
            a[static_cast<std::size_t>(i) * size + static_cast<std::size_t>(k)] =
                (i == k ? Complex(1.0, 0.0) : Complex(0.0, 0.0)) - scaled;
        }
    }
    // The solution is built in chi from a copy, so the caller's chi0 survives; pairing_kernel
    // needs it again for its second channel.
    for (std::size_t i = 0; i < size * size; ++i) {
        chi[i] = chi0[i];
    }
    // Elimination with partial pivoting (the largest |Re| + |Im| below the
    // diagonal, the first of equals), the right-hand sides the columns of chi.
    for (int col = 0; col < m; ++col) {
        int pivot = col;
        // A column of zeros ends with largest = 0 and a column of NaN, whose comparisons fail,
        // with -1; the test after the search rejects both.
        double largest = -1.0;
        for (int row = col; row < m; ++row) {
            const Complex& z = a[static_cast<std::size_t>(row) * size + static_cast<std::size_t>(col)];
            const double size_z = std::fabs(z.real()) + std::fabs(z.imag());
            if (size_z > largest) {
                largest = size_z;
                pivot = row;
            }
        }
        if (!(largest > 0.0) || !std::isfinite(largest)) {
            return false;
        }
        if (pivot != col) {
            // Both sides swap together, so each row remains one equation. The unknowns keep their
            // order and no permutation has to be undone at the end.
            for (int k = 0; k < m; ++k) {
                std::swap(a[static_cast<std::size_t>(pivot) * size + static_cast<std::size_t>(k)],
                          a[static_cast<std::size_t>(col) * size + static_cast<std::size_t>(k)]);
                std::swap(chi[static_cast<std::size_t>(pivot) * size + static_cast<std::size_t>(k)],
                          chi[static_cast<std::size_t>(col) * size + static_cast<std::size_t>(k)]);
            }
        }
        const Complex diagonal = a[static_cast<std::size_t>(col) * size + static_cast<std::size_t>(col)];
        for (int row = col + 1; row < m; ++row) {
            // Taken before the loop below overwrites this entry. That loop can start at col
            // because entries further left no longer enter the solution, whereas the right-hand
            // side needs its full row.
            const Complex factor = a[static_cast<std::size_t>(row) * size + static_cast<std::size_t>(col)] / diagonal;
            for (int k = col; k < m; ++k) {
                a[static_cast<std::size_t>(row) * size + static_cast<std::size_t>(k)] -=
                    factor * a[static_cast<std::size_t>(col) * size + static_cast<std::size_t>(k)];
            }
            for (int k = 0; k < m; ++k) {
                chi[static_cast<std::size_t>(row) * size + static_cast<std::size_t>(k)] -=
                    factor * chi[static_cast<std::size_t>(col) * size + static_cast<std::size_t>(k)];
            }
        }
    }
    // Upwards from the last row, so the rows of chi below the current one already hold the
    // solution. A nonzero pivot can still let a quotient overflow, hence the check on each value;
    // after a false return chi is partly overwritten and is no response.
    for (int row = m - 1; row >= 0; --row) {
        const Complex diagonal = a[static_cast<std::size_t>(row) * size + static_cast<std::size_t>(row)];
        for (int k = 0; k < m; ++k) {
            Complex value = chi[static_cast<std::size_t>(row) * size + static_cast<std::size_t>(k)];
            for (int j = row + 1; j < m; ++j) {
                value -= a[static_cast<std::size_t>(row) * size + static_cast<std::size_t>(j)] *
                         chi[static_cast<std::size_t>(j) * size + static_cast<std::size_t>(k)];
            }
            value = value / diagonal;
            if (!finite(value)) {
                return false;
            }
            chi[static_cast<std::size_t>(row) * size + static_cast<std::size_t>(k)] = value;
        }
    }
    return true;
}

Complex pair_trace(int orbitals, const Complex* chi)
{
    const int n = orbitals;
    Complex sum(0.0, 0.0);
    for (int a = 0; a < n; ++a) {
        for (int c = 0; c < n; ++c) {
            // For n = 2 these are entries 0, 3, 12 and 15 of the 16.
            sum += chi[index4(n, a, a, c, c)];
        }
    }
    return sum;
}

std::size_t leading_mode_work(int orbitals)
{
    const std::size_t m = static_cast<std::size_t>(orbitals) * static_cast<std::size_t>(orbitals);
    // Must match the division of work in leading_mode: five pair matrices, one row of eigenvalues,
    // then the eigensolver's own space.
    return 5 * m * m + m + hermitian_eigen_work(static_cast<int>(m));
}

bool leading_mode(int orbitals, const Complex* chi0, const Complex* vertex, double sign, double& eigenvalue,
                  Complex* mode, Complex* work)
{
    const int n = orbitals;
    const int m = n * n;
    const std::size_t size = static_cast<std::size_t>(m);
    Complex* h = work;                 // chi0 P
    Complex* vectors = h + size * size;
    Complex* root = vectors + size * size;   // H^1/2
    Complex* product = root + size * size;   // (s P U) H^1/2, then H^1/2 (s P U) H^1/2
    Complex* kernel = product + size * size;
    Complex* values = kernel + size * size;  // eigenvalues, real parts
    Complex* eigen_work = values + size;
    std::vector<double> eigenvalues(size);
    auto at = [size](int row, int column) {
        return static_cast<std::size_t>(row) * size + static_cast<std::size_t>(column);
    };
    for (int a = 0; a < n; ++a) {
        for (int b = 0; b < n; ++b) {
            for (int c = 0; c < n; ++c) {
                for (int d = 0; d < n; ++d) {
                    // Exchanging c and d applies P to the columns: for n = 2, column (01) of h is
                    // column (10) of chi0. The decomposition needs h Hermitian, which holds for
                    // the static bubble.
                    h[at(a * n + b, c * n + d)] = chi0[index4(n, a, b, d, c)];
                }
            }
        }
    }
    if (!hermitian_eigen(m, h, eigenvalues.data(), vectors, eigen_work)) {
        return false;
    }
    // H^1/2 = V diag(sqrt(max(e, 0))) V^dagger: rounding leaves the null
    // directions of H a few ulps either side of 0.
    for (int i = 0; i < m; ++i) {
        const double e = eigenvalues[static_cast<std::size_t>(i)];
        values[i] = Complex(e > 0.0 ? std::sqrt(e) : 0.0, 0.0);
    }
    // The eigenvectors are the columns of vectors. root has to be complete before the second
    // decomposition reuses vectors and eigenvalues.
    for (int i = 0; i < m; ++i) {
        for (int j = 0; j < m; ++j) {
            Complex sum(0.0, 0.0);
            for (int k = 0; k < m; ++k) {
                sum += vectors[at(i, k)] * values[k] * std::conj(vectors[at(j, k)]);
            }
            root[at(i, j)] = sum;
        }
    }
    // product = (s P U) H^1/2, (P U)_ab,cd = U_ba,cd.
    for (int a = 0; a < n; ++a) {
        for (int b = 0; b < n; ++b) {
            for (int j = 0; j < m; ++j) {
                Complex sum(0.0, 0.0);
                for (int k = 0; k < m; ++k) {
                    sum += vertex[static_cast<std::size_t>(b * n + a) * size + static_cast<std::size_t>(k)] *
                           root[at(k, j)];
                }
                product[at(a * n + b, j)] = Complex(sign, 0.0) * sum;
            }
        }
    }
    // Placing H^1/2 on both sides keeps the kernel Hermitian as long as P U is, which
    // hermitian_defect measures. For one orbital with U = 2, chi0 = 0.25 and s = +1, root is 0.5,
    // product 1 and kernel 0.5, which is U chi0.
    multiply(size, root, product, kernel);
    if (!hermitian_eigen(m, kernel, eigenvalues.data(), vectors, eigen_work)) {
        return false;
    }
    // Relies on hermitian_eigen returning ascending eigenvalues; the matching eigenvector is
    // column m - 1, used below.
    eigenvalue = eigenvalues[size - 1];
    // d rho = H^1/2 y, y the eigenvector of the largest eigenvalue: then
    // chi0 (s U) d rho = H P (s U) H^1/2 y = H^1/2 (H^1/2 (s P U) H^1/2) y.
    double norm = 0.0;
    for (int i = 0; i < m; ++i) {
        Complex sum(0.0, 0.0);
        for (int k = 0; k < m; ++k) {
            sum += root[at(i, k)] * vectors[at(k, m - 1)];
        }
        mode[i] = sum;
        // std::norm is the squared modulus, so the root is taken once, after the sum.
        norm += std::norm(sum);
    }
    norm = std::sqrt(norm);
    // A mode of H's null space carries no eigenvalue other than 0; the
    // eigenvector y itself then stands for it.
    for (int i = 0; i < m; ++i) {
        mode[i] = norm > 0.0 ? mode[i] / norm : vectors[at(i, m - 1)];
    }
    // Here eigenvalue and mode are written even if the result is false; a failed decomposition
    // returns earlier and leaves both untouched.
    return std::isfinite(eigenvalue);
}

}  // namespace bubble::detail

namespace bubble::detail {

std::size_t pairing_kernel_work(int orbitals)
{
    const std::size_t m = static_cast<std::size_t>(orbitals) * static_cast<std::size_t>(orbitals);
    // Four pair matrices (the response, two dressed vertices, a scratch product) and the space
    // rpa_response needs.
    return 4 * m * m + rpa_work(orbitals);
}

namespace {

// out = (x y) z over the pairs.
void triple_product(std::size_t m, const Complex* x, const Complex* y, const Complex* z, Complex* scratch, Complex* out)
{
    // scratch must be distinct from out and from the three factors, as multiply cannot work in
    // place.
    multiply(m, x, y, scratch);
    multiply(m, scratch, z, out);
}

}  // namespace

bool pairing_kernel(int orbitals, const Complex* chi0, const Complex* spin_vertex, const Complex* charge_vertex,
                    int parity, Complex* kernel, Complex* work)
{
    const int n = orbitals;
    const std::size_t m = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    Complex* chi = work;
    Complex* spin = chi + m * m;     // U^s chi_s U^s
    Complex* charge = spin + m * m;  // U^c chi_c U^c
    Complex* scratch = charge + m * m;
    Complex* rpa_scratch = scratch + m * m;
    if (!rpa_response(n, chi0, spin_vertex, 1.0, chi, rpa_scratch)) {
        return false;
    }
    // Formed before the charge channel's rpa_response overwrites chi, which both channels share.
    triple_product(m, spin_vertex, chi, spin_vertex, scratch, spin);
    if (!rpa_response(n, chi0, charge_vertex, -1.0, chi, rpa_scratch)) {
        return false;
    }
    triple_product(m, charge_vertex, chi, charge_vertex, scratch, charge);
    const Complex half(0.5, 0.0);
    const Complex p(static_cast<double>(parity), 0.0);
    for (int a = 0; a < n; ++a) {
        for (int b = 0; b < n; ++b) {
            for (int c = 0; c < n; ++c) {
                for (int d = 0; d < n; ++d) {
                    // The kernel's pairs (ab), (cd) regroup the vertex's indices as (ac), (bd).
                    // For n = 2, (a, b, c, d) = (0, 1, 0, 1) reads entry 3 and writes entry 5.
                    const std::size_t ac_bd = static_cast<std::size_t>(a * n + c) * m + static_cast<std::size_t>(b * n + d);
                    const Complex chain = half * (spin[ac_bd] - charge[ac_bd]);
                    const Complex ladder = spin_vertex[ac_bd] + spin[ac_bd];
                    // For one orbital with U = 2 and chi0 = 0.25, spin = 2 and charge = 2/3, so
                    // chain = 2/3 and ladder = 4: the kernel is 14/3 for parity +1 and -10/3 for
                    // -1.
                    kernel[index4(n, a, b, c, d)] = chain + p * ladder;
                }
            }
        }
    }
    return true;
}

}  // namespace bubble::detail
