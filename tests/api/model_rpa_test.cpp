// The RPA of a model through the public header: its vertices against the
// interaction they come from (in Fock space) and against a self-consistent
// Hartree-Fock mean field on a small cluster, its limits (one orbital, decoupled
// orbitals), the leading instability against the one-band search, and the
// refusals.
#include "api/bubble.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "linalg/hermitian.h"
#include "tests/api/allocation_count.h"
#include "tests/api/kept_tables.h"
#include "responses/orbital_rpa.h"

namespace {

using bubble::Complex;
using bubble::Hopping;
using bubble::Kanamori;
using bubble::MeshPoint;
using bubble::ModelRequest;
using bubble::ModelResult;
using bubble::Orbitals;
using bubble::Route;
using bubble::TightBinding;
using bubble::Vertex;

// Flattens four orbital indices row-major with a slowest, so (a, b) is the row and (c, d) the
// column of an n^2 x n^2 matrix. For n = 2, quad(2, 1, 1, 0, 0) = ((1*2 + 1)*2 + 0)*2 + 0 = 12,
// row 3 and column 0 of 4 x 4. Indices count from 0.
std::size_t quad(int n, int a, int b, int c, int d)
{
    return ((static_cast<std::size_t>(a) * n + b) * n + c) * n + d;
}

// Adds H(R) and H(-R) = H(R)^dagger.
void add_pair(TightBinding& model, std::array<int, 3> r, const std::vector<Complex>& h)
{
    // r must not be the zero vector: the on-site matrix is its own mirror and would enter twice,
    // as H + H^dagger. That is why two_orbital_model() pushes its on-site term directly.
    const int n = model.orbitals;
    model.hoppings.push_back(Hopping{r, h});
    std::vector<Complex> mirror(h.size());
    for (int a = 0; a < n; ++a) {
        for (int b = 0; b < n; ++b) {
            // Element (b, a) of the mirror is the conjugate of (a, b). With both matrices in the
            // model the phases at R and -R are conjugate too, and H(k) comes out Hermitian for any
            // h.
            mirror[static_cast<std::size_t>(b * n + a)] = std::conj(h[static_cast<std::size_t>(a * n + b)]);
        }
    }
    model.hoppings.push_back(Hopping{{-r[0], -r[1], -r[2]}, mirror});
}

// Two orbitals on the square lattice, split on site, with a complex
// inter-orbital hopping: no symmetry that could hide an exchange of indices.
TightBinding two_orbital_model()
{
    TightBinding model;
    model.orbitals = 2;
    model.hoppings.push_back(Hopping{{0, 0, 0}, {Complex(0.3, 0), Complex(0, 0), Complex(0, 0), Complex(-0.2, 0)}});
    // H(R) itself need not be Hermitian: element (0, 1) is 0.15 + 0.1i and (1, 0) is 0.05 - 0.1i,
    // which are not conjugates. Only the sum with the mirror at -R is.
    add_pair(model, {1, 0, 0}, {Complex(-1.0, 0), Complex(0.15, 0.1), Complex(0.05, -0.1), Complex(-0.7, 0)});
    add_pair(model, {0, 1, 0}, {Complex(-1.0, 0), Complex(-0.1, 0.05), Complex(0.2, 0), Complex(-0.6, 0)});
    return model;
}

// H(k) = sum_R H(R) exp(2 pi i k.R) at k = (i1/L1, i2/L2).
std::vector<Complex> bloch(const TightBinding& model, int i1, int l1, int i2, int l2)
{
    const int n = model.orbitals;
    std::vector<Complex> h(static_cast<std::size_t>(n * n));
    const double pi = std::acos(-1.0);
    for (const Hopping& hop : model.hoppings) {
        // The cast comes before the division, or i1 / l1 would be cut to 0. With i1 = 3, l1 = 6
        // and r = (1, 0, 0) the phase is pi and e = -1. r[2] is not read, so the model has to be
        // planar.
        const double phase = 2.0 * pi * (static_cast<double>(i1) * hop.r[0] / l1 + static_cast<double>(i2) * hop.r[1] / l2);
        const Complex e(std::cos(phase), std::sin(phase));
        for (std::size_t i = 0; i < h.size(); ++i) {
            h[i] += hop.matrix[i] * e;
        }
    }
    return h;
}

// ---- the interaction in Fock space: 2n spin-orbitals i = 2a + s -------------

using Matrix = std::vector<double>;  // real, dim x dim, row-major

// Real matrices are enough because the operators have entries 0 and +-1 in the occupation basis. A
// basis state is a bit pattern, bit i set when mode i is filled, so four modes give dim = 16.
struct Fock {
    int modes = 0;
    int dim = 0;
    std::vector<Matrix> annihilate;  // c_i
};

// Builds each c_i by running over the states that have mode i filled and clearing that bit. States
// with the mode empty leave their column at zero, which is c_i acting on an empty mode.
Fock fock_space(int modes)
{
    Fock fock;
    fock.modes = modes;
    fock.dim = 1 << modes;
    for (int i = 0; i < modes; ++i) {
        Matrix c(static_cast<std::size_t>(fock.dim) * fock.dim, 0.0);
        for (int state = 0; state < fock.dim; ++state) {
            if (state & (1 << i)) {
                // The sign is the parity of the filled modes below i. It makes operators of
                // different modes anticommute; without it the exchange and pair-hopping products
                // would lose the sign that their order carries.
                int below = 0;
                for (int j = 0; j < i; ++j) {
                    below += (state >> j) & 1;
                }
                // The row is the state reached and the column the state acted on. For i = 1 and
                // state 3 (modes 0 and 1 filled) one mode lies below, so element (1, 3) is -1.
                c[static_cast<std::size_t>(state ^ (1 << i)) * fock.dim + state] = below % 2 ? -1.0 : 1.0;
            }
        }
        fock.annihilate.push_back(c);
    }
    return fock;
}

// Plain dim^3 product of row-major square matrices. The result is a new matrix, so x and y may be
// the same object.
Matrix multiply(const Matrix& x, const Matrix& y, int dim)
{
    Matrix z(x.size(), 0.0);
    for (int i = 0; i < dim; ++i) {
        for (int k = 0; k < dim; ++k) {
            for (int j = 0; j < dim; ++j) {
                z[static_cast<std::size_t>(i) * dim + j] +=
                    x[static_cast<std::size_t>(i) * dim + k] * y[static_cast<std::size_t>(k) * dim + j];
            }
        }
    }
    return z;
}

// A transpose is the whole adjoint here, since the matrices are real. It turns c_i into c+_i,
// which is why only the annihilators are stored.
Matrix dagger(const Matrix& x, int dim)
{
    Matrix z(x.size());
    for (int i = 0; i < dim; ++i) {
        for (int j = 0; j < dim; ++j) {
            z[static_cast<std::size_t>(j) * dim + i] = x[static_cast<std::size_t>(i) * dim + j];
        }
    }
    return z;
}

// Adds in place. The loop runs over the size of sum, so x has to hold at least as many elements.
void add_to(Matrix& sum, const Matrix& x, double scale)
{
    for (std::size_t i = 0; i < sum.size(); ++i) {
        sum[i] += scale * x[i];
    }
}

// Builds one 16 x 16 operator twice, from products of named operators and from the tensor, and
// compares the two. Comparing operators leaves the tensor free in how it shares a coupling among
// equivalent index orders, for example W_ijkl and W_jilk.
TEST(ModelRpa, KanamoriTensorIsTheHamiltonianWrittenTermByTerm)
{
    const int n = 2;
    // Four different values, so that two couplings exchanged between terms change the matrix and
    // are noticed.
    const Kanamori k{1.3, 0.7, 0.25, 0.11};
    const Fock f = fock_space(2 * n);
    const int dim = f.dim;
    auto c = [&](int a, int s) { return f.annihilate[static_cast<std::size_t>(2 * a + s)]; };
    auto cd = [&](int a, int s) { return dagger(c(a, s), dim); };
    auto number = [&](int a, int s) { return multiply(cd(a, s), c(a, s), dim); };
    // Multiplies from left to right in the order written. An empty z marks that no factor has been
    // taken yet, which saves building a unit matrix.
    auto product = [&](std::initializer_list<Matrix> factors) {
        Matrix z;
        for (const Matrix& m : factors) {
            z = z.empty() ? m : multiply(z, m, dim);
        }
        return z;
    };
    Matrix written(static_cast<std::size_t>(dim) * dim, 0.0);
    for (int a = 0; a < n; ++a) {
        add_to(written, multiply(number(a, 0), number(a, 1), dim), k.u);
        // Each unordered pair of orbitals is counted once, with all four spin combinations.
        // Starting b at 0 would double both U' and J.
        for (int b = a + 1; b < n; ++b) {
            for (int s = 0; s < 2; ++s) {
                for (int t = 0; t < 2; ++t) {
                    add_to(written, multiply(number(a, s), number(b, t), dim), k.u_prime);
                    // For equal spins this product is -n_a n_b, so the pair costs U' - J, here 0.7
                    // - 0.25 = 0.45. For opposite spins it exchanges the spins of the two
                    // orbitals.
                    add_to(written, product({cd(a, s), cd(b, t), c(a, t), c(b, s)}), k.j);
                }
            }
        }
        // Pair hopping runs over ordered pairs: a to b and b to a are different terms, each the
        // Hermitian conjugate of the other. Leaving one out would make the operator non-Hermitian.
        for (int b = 0; b < n; ++b) {
            if (b != a) {
                add_to(written, product({cd(a, 0), cd(a, 1), c(b, 1), c(b, 0)}), k.j_prime);
            }
        }
    }
    const bubble::detail::SiteInteraction w = bubble::detail::kanamori_interaction(n, k.u, k.u_prime, k.j, k.j_prime);
    const int m = 2 * n;
    Matrix from_tensor(written.size(), 0.0);
    for (int i = 0; i < m; ++i) {
        for (int j = 0; j < m; ++j) {
            for (int kk = 0; kk < m; ++kk) {
                for (int l = 0; l < m; ++l) {
                    const double value = w.w[((static_cast<std::size_t>(i) * m + j) * m + kk) * m + l];
                    // Skipping zeros changes nothing in the sum. It spares three 16 x 16 products
                    // and the adjoints for each of the 256 elements that is zero.
                    if (value != 0.0) {
                        // The order is c+_i c+_j c_l c_k, with l before k; swapping the last two
                        // would reverse the sign. No factor 1/2 stands in front of the sum over
                        // all i and j, so the tensor has to carry the right weight itself.
                        add_to(from_tensor,
                               product({dagger(f.annihilate[i], dim), dagger(f.annihilate[j], dim), f.annihilate[l],
                                        f.annihilate[kk]}),
                               value);
                    }
                }
            }
        }
    }
    for (std::size_t i = 0; i < written.size(); ++i) {
        ASSERT_NEAR(from_tensor[i], written[i], 1e-14) << i;
    }
}

// With one orbital the vertex and chi0 are 1 x 1, and the matrix equation reduces to x / (1 - U x)
// for spin and x / (1 + U x) for charge. Each value can then be checked by itself.
TEST(ModelRpa, OneOrbitalVerticesAreUAndTheResponsesTheScalarOnes)
{
    const Vertex v = Vertex::kanamori(1, Kanamori::hubbard(1.7));
    EXPECT_EQ(v.spin, std::vector<Complex>{Complex(1.7, 0)});
    EXPECT_EQ(v.charge, std::vector<Complex>{Complex(1.7, 0)});

    ModelRequest request;
    request.model = TightBinding::square_band(1.0, -0.3);
    request.mesh = {16, 16, 1};
    request.temperature = 0.2;
    request.mu = -0.4;
    // The RPA needs the response with all orbital indices. The default selection is refused by
    // rpa(), as RefusesWhatItCannotAnswer checks.
    request.orbitals = Orbitals::all;
    request.routes = {Route::direct};
    request.points = {MeshPoint{8, 8, 0}, MeshPoint{3, 5, 0}};
    request.frequencies = 3;
    const ModelResult chi0 = compute(request);
    const bubble::Rpa rpa = bubble::rpa(chi0, v);
    // Asserted rather than expected, because the loop below reads routes[0].
    ASSERT_EQ(rpa.routes.size(), 1u);
    for (std::size_t i = 0; i < chi0.routes[0].values.size(); ++i) {
        const Complex x = chi0.routes[0].values[i];
        const Complex spin = x / (1.0 - 1.7 * x);
        const Complex charge = x / (1.0 + 1.7 * x);
        EXPECT_LE(std::abs(rpa.routes[0].spin[i] - spin), 1e-14 * std::abs(spin)) << i;
        EXPECT_LE(std::abs(rpa.routes[0].charge[i] - charge), 1e-14 * std::abs(charge)) << i;
        // Exact equality is meant: with a single orbital the trace has one term, so no rounding
        // can enter.
        EXPECT_EQ(rpa.routes[0].spin_trace[i], rpa.routes[0].spin[i]);
    }
}

TEST(ModelRpa, DecoupledIdenticalOrbitalsRespondEachAsTheOneBand)
{
    // Two copies of a band without hopping between them and with U alone:
    // every orbital is its own Hubbard model, and chi_aa,aa its RPA.
    TightBinding two;
    two.orbitals = 2;
    for (const Hopping& hop : TightBinding::square_band(1.0, 0.2).hoppings) {
        // The one-band hopping matrix is 1 x 1, so its only element goes on both diagonal places.
        // The zeros off the diagonal are what keeps the orbitals apart.
        const Complex t = hop.matrix[0];
        two.hoppings.push_back(Hopping{hop.r, {t, Complex(0, 0), Complex(0, 0), t}});
    }
    ModelRequest request;
    request.model = two;
    request.mesh = {12, 12, 1};
    request.temperature = 0.25;
    request.mu = 0.3;
    request.orbitals = Orbitals::all;
    request.routes = {Route::direct};
    request.points = {MeshPoint{6, 6, 0}, MeshPoint{2, 0, 0}};
    request.frequencies = 2;
    const double u = 1.1;
    const bubble::Rpa rpa = bubble::rpa(compute(request), Vertex::kanamori(2, Kanamori{u, 0.0, 0.0, 0.0}));
    // Copied from the two-orbital request, so that both runs have the same points and frequencies
    // in the same order. The loop below relies on this when it uses one block number for both.
    ModelRequest one = request;
    one.model = TightBinding::square_band(1.0, 0.2);
    const ModelResult chi0 = compute(one);
    for (std::size_t block = 0; block < chi0.routes[0].values.size(); ++block) {
        const Complex x = chi0.routes[0].values[block];
        // A block holds 2^4 = 16 elements for two orbitals, while the one-band result has a single
        // value for the same point and frequency.
        const Complex* spin = rpa.routes[0].spin.data() + block * 16;
        const Complex* charge = rpa.routes[0].charge.data() + block * 16;
        for (int a = 0; a < 2; ++a) {
            EXPECT_LE(std::abs(spin[quad(2, a, a, a, a)] - x / (1.0 - u * x)), 1e-13 * std::abs(x));
            EXPECT_LE(std::abs(charge[quad(2, a, a, a, a)] - x / (1.0 + u * x)), 1e-13 * std::abs(x));
        }
        // Elements 3 and 12 of the block join the density of one orbital to that of the other.
        // With neither hopping nor U', J or J' between the orbitals, nothing can feed them.
        EXPECT_LE(std::abs(spin[quad(2, 0, 0, 1, 1)]), 1e-15);
        EXPECT_LE(std::abs(charge[quad(2, 1, 1, 0, 0)]), 1e-15);
    }
}

// ---- Hartree-Fock on a cluster: the uniform response to a static field -------

struct Cluster {
    TightBinding model;
    // Side of the cluster in cells and also of its k mesh, so 6 gives 36 k points. It has to equal
    // the mesh of the request that the response is compared with.
    int l = 6;
    double beta = 0.0;
    // Held fixed while the field acts, so the particle number may change. At fixed density the
    // charge response would be a different quantity.
    double mu = 0.0;
    // Flat, row-major, with m = 2n values for each index: W_ijkl is at ((i m + j) m + k) m + l,
    // where i = 2a + s as in the Fock-space part.
    std::vector<double> w;  // W_ijkl, 2n spin-orbitals
};

// rho[s][a n + b] = <c+_{a s} c_{b s}> with H_s(k) = H(k) + field[s].
std::vector<std::vector<Complex>> densities(const Cluster& cluster, const std::vector<std::vector<Complex>>& field)
{
    const int n = cluster.model.orbitals;
    std::vector<std::vector<Complex>> rho(2, std::vector<Complex>(static_cast<std::size_t>(n * n)));
    std::vector<double> e(static_cast<std::size_t>(n));
    std::vector<Complex> u(static_cast<std::size_t>(n * n));
    std::vector<Complex> work(bubble::detail::hermitian_eigen_work(n));
    for (int s = 0; s < 2; ++s) {
        for (int i1 = 0; i1 < cluster.l; ++i1) {
            for (int i2 = 0; i2 < cluster.l; ++i2) {
                std::vector<Complex> h = bloch(cluster.model, i1, cluster.l, i2, cluster.l);
                for (std::size_t i = 0; i < h.size(); ++i) {
                    // The same matrix is added at every k, which makes the field uniform. It must
                    // be Hermitian, or the eigenvalue routine would be given a matrix it is not
                    // meant for.
                    h[i] += field[static_cast<std::size_t>(s)][i];
                }
                // Expected, not asserted: a fatal assertion returns without a value, which this
                // function cannot do.
                EXPECT_TRUE(bubble::detail::hermitian_eigen(n, h.data(), e.data(), u.data(), work.data()));
                for (int a = 0; a < n; ++a) {
                    for (int b = 0; b < n; ++b) {
                        Complex sum(0, 0);
                        for (int nu = 0; nu < n; ++nu) {
                            const double f = 1.0 / (std::exp(cluster.beta * (e[nu] - cluster.mu)) + 1.0);
                            // Eigenvectors are the columns of u, so u[a n + nu] is the component
                            // of state nu on orbital a. The conjugate goes with the first index
                            // because that one belongs to c+_a. A level at mu is half filled, f =
                            // 0.5.
                            sum += std::conj(u[a * n + nu]) * u[b * n + nu] * f;
                        }
                        // Averages over the k points, so rho is per cell and does not grow with
                        // the cluster.
                        rho[static_cast<std::size_t>(s)][a * n + b] += sum / static_cast<double>(cluster.l * cluster.l);
                    }
                }
            }
        }
    }
    return rho;
}

// The self-consistent d rho for an external field (per spin, coupling as
// sum_ab field_ab c+_a c_b), the mean field h_pq = dE/d rho_pq of
// E = sum W_ijkl (rho_ik rho_jl - rho_il rho_jk) taken term by term.
std::vector<std::vector<Complex>> hartree_fock_response(const Cluster& cluster,
                                                        const std::vector<std::vector<Complex>>& external)
{
    const int n = cluster.model.orbitals;
    const int m = 2 * n;
    const std::size_t pairs = static_cast<std::size_t>(n * n);
    const std::vector<std::vector<Complex>> zero(2, std::vector<Complex>(pairs));
    // The reference state is that of the bare H(k). Below, the mean field is built from d rho
    // alone, so the undisturbed state gets no interaction shift. That matches an RPA built on the
    // bare chi0.
    const std::vector<std::vector<Complex>> rho0 = densities(cluster, zero);
    std::vector<std::vector<Complex>> d_rho(2, std::vector<Complex>(pairs));
    // Starting from d rho = 0, the first pass gives the bare response, and later passes add the
    // field that the response itself makes. If the bound is not met in 400 passes, the last d rho
    // is returned as it stands.
    for (int iteration = 0; iteration < 400; ++iteration) {
        // spin-orbital d rho, block-diagonal in spin
        std::vector<Complex> rho(static_cast<std::size_t>(m * m));
        for (int s = 0; s < 2; ++s) {
            for (int a = 0; a < n; ++a) {
                for (int b = 0; b < n; ++b) {
                    // Interleaves the two spin blocks in the order i = 2a + s. For n = 2, a = 1, b
                    // = 0 and s = 1 the element goes to row 3, column 1, index 13. Elements
                    // between different spins stay zero.
                    rho[static_cast<std::size_t>((2 * a + s) * m + 2 * b + s)] = d_rho[s][a * n + b];
                }
            }
        }
        std::vector<Complex> h(rho.size());
        for (int i = 0; i < m; ++i) {
            for (int j = 0; j < m; ++j) {
                for (int k = 0; k < m; ++k) {
                    for (int l = 0; l < m; ++l) {
                        const double w = cluster.w[((static_cast<std::size_t>(i) * m + j) * m + k) * m + l];
                        if (w == 0.0) {
                            continue;
                        }
                        // Every term of E is a product of two rho, so its derivative has two
                        // parts: the first two lines are the direct term, the last two the
                        // exchange. For W_0101 = w, h_00 gains w rho_11 and h_11 gains w rho_00,
                        // while the exchange parts use rho_10 and rho_01, zero between different
                        // spins.
                        h[i * m + k] += w * rho[j * m + l];
                        h[j * m + l] += w * rho[i * m + k];
                        h[i * m + l] -= w * rho[j * m + k];
                        h[j * m + k] -= w * rho[i * m + l];
                    }
                }
            }
        }
        // Begins again from the external field in every pass; adding to the previous field would
        // count the mean field repeatedly.
        std::vector<std::vector<Complex>> field = external;
        for (int s = 0; s < 2; ++s) {
            for (int a = 0; a < n; ++a) {
                for (int b = 0; b < n; ++b) {
                    field[s][a * n + b] += h[static_cast<std::size_t>((2 * a + s) * m + 2 * b + s)];
                }
            }
        }
        const std::vector<std::vector<Complex>> rho_new = densities(cluster, field);
        double change = 0.0;
        for (int s = 0; s < 2; ++s) {
            for (std::size_t i = 0; i < pairs; ++i) {
                const Complex next = rho_new[s][i] - rho0[s][i];
                change = std::max(change, std::abs(next - d_rho[s][i]));
                // Half of the old value is kept for stability; the fixed point stays where next
                // equals d rho. An error that one full step multiplies by -0.9 is multiplied by (1
                // - 0.9) / 2 = 0.05 instead.
                d_rho[s][i] = 0.5 * d_rho[s][i] + 0.5 * next;
            }
        }
        // The change is measured before mixing, so it is the full distance from self-consistency,
        // not half of it.
        if (change < 1e-17) {
            break;
        }
    }
    return d_rho;
}

// Applies small static fields of both signs to the interacting cluster and compares the slope of
// the density matrix with the RPA. No vertex enters the Hartree-Fock side, only W, so a wrong
// index order in the vertices shows up as a difference.
TEST(ModelRpa, VerticesReproduceTheSelfConsistentMeanFieldResponse)
{
    Cluster cluster;
    cluster.model = two_orbital_model();
    cluster.l = 6;
    // The inverse of the request's temperature 0.35 below. Cluster and request describe one system
    // and have to be changed together, as do the mesh and mu.
    cluster.beta = 1.0 / 0.35;
    cluster.mu = -0.25;
    // Deliberately not rotationally invariant: J and J' apart, U' unrelated.
    const Kanamori kanamori{0.9, 0.5, 0.2, 0.07};
    cluster.w = bubble::detail::kanamori_interaction(2, kanamori.u, kanamori.u_prime, kanamori.j, kanamori.j_prime).w;

    ModelRequest request;
    request.model = cluster.model;
    request.mesh = {cluster.l, cluster.l, 1};
    request.temperature = 0.35;
    request.mu = cluster.mu;
    request.orbitals = Orbitals::all;
    request.routes = {Route::direct};
    // A uniform, constant field is answered by the response at q = 0 and the lowest frequency, so
    // one point and one frequency are enough.
    request.points = {MeshPoint{0, 0, 0}};
    request.frequencies = 1;
    const bubble::Rpa rpa = bubble::rpa(compute(request), Vertex::kanamori(2, kanamori));

    // A Hermitian field with every pair of orbitals in it.
    const std::vector<Complex> x = {Complex(1.0, 0), Complex(0.3, 0.2), Complex(0.3, -0.2), Complex(-0.5, 0)};
    const double h = 1e-5;
    for (const bool spin : {true, false}) {
        std::vector<std::vector<Complex>> plus(2, x);
        std::vector<std::vector<Complex>> minus(2, x);
        for (int s = 0; s < 2; ++s) {
            // A spin field acts with opposite sign on the two spins, a charge field with the same
            // sign.
            const double sign = spin && s == 1 ? -1.0 : 1.0;
            for (std::size_t i = 0; i < 4; ++i) {
                plus[s][i] *= sign * h;
                minus[s][i] *= -sign * h;
            }
        }
        // Two solutions at +h and -h are taken so that the terms even in h cancel in the
        // difference, which leaves an error of order h^2 in the slope.
        const auto up = hartree_fock_response(cluster, plus);
        const auto down = hartree_fock_response(cluster, minus);
        const std::vector<Complex>& chi = spin ? rpa.routes[0].spin : rpa.routes[0].charge;
        for (int a = 0; a < 2; ++a) {
            for (int b = 0; b < 2; ++b) {
                // d rho_up -+ d rho_down = -2 sum_cd chi_ab,cd x_cd h
                const std::size_t ab = static_cast<std::size_t>(a * 2 + b);
                const Complex measured = spin ? (up[0][ab] - up[1][ab] - down[0][ab] + down[1][ab]) / (2.0 * h)
                                              : (up[0][ab] + up[1][ab] - down[0][ab] - down[1][ab]) / (2.0 * h);
                Complex predicted(0, 0);
                for (std::size_t cd = 0; cd < 4; ++cd) {
                    // The minus sign is there because raising an orbital's energy empties it while
                    // chi is positive. The 2 comes from the spins: without interaction each
                    // changes by chi0 x h in size, and the combination measured adds the two.
                    predicted += -2.0 * chi[ab * 4 + cd] * x[cd];
                }
                // The central difference's h^2 term and the loop's 1e-17
                // convergence over h leave about 1e-9.
                EXPECT_LE(std::abs(measured - predicted), 1e-8 * std::abs(predicted) + 1e-10)
                    << (spin ? "spin " : "charge ") << a << b << ": " << measured << " against " << predicted;
            }
        }
    }
}

// Checks the library's eigenpair in two ways: its value against a power iteration done here, and
// its vector by putting it back into the equation.
TEST(ModelRpa, LeadingModeIsTheLargestEigenpairOfTheNonHermitianProduct)
{
    ModelRequest request;
    request.model = two_orbital_model();
    request.mesh = {8, 8, 1};
    request.temperature = 0.3;
    request.mu = 0.1;
    request.orbitals = Orbitals::all;
    request.routes = {Route::direct};
    request.points = {MeshPoint{0, 0, 0}, MeshPoint{4, 4, 0}, MeshPoint{3, 1, 0}};
    request.frequencies = 1;
    const ModelResult chi0 = compute(request);
    const Vertex vertex = Vertex::kanamori(2, Kanamori{1.4, 0.6, 0.3, 0.1});
    std::vector<Complex> work(bubble::detail::leading_mode_work(2));
    for (std::size_t p = 0; p < request.points.size(); ++p) {
        for (const double sign : {1.0, -1.0}) {
            // One block of 16 per point, as only one frequency was asked for.
            const Complex* x = chi0.routes[0].values.data() + p * 16;
            const std::vector<Complex>& u = sign > 0 ? vertex.spin : vertex.charge;
            // M = chi0 (s U), its eigenvalues real; shifted by its Frobenius
            // norm they are all >= 0 and the power iteration finds the
            // largest.
            std::vector<Complex> m(16);
            double norm = 0.0;
            for (int i = 0; i < 4; ++i) {
                for (int k = 0; k < 4; ++k) {
                    for (int j = 0; j < 4; ++j) {
                        m[i * 4 + k] += sign * x[i * 4 + j] * u[static_cast<std::size_t>(j * 4 + k)];
                    }
                }
            }
            for (const Complex& z : m) {
                norm += std::norm(z);
            }
            norm = std::sqrt(norm);
            // The iteration can only find a mode that its start vector contains, so the start has
            // unequal weights and phases on all four components.
            std::vector<Complex> v = {Complex(1, 0.1), Complex(0.3, -0.2), Complex(-0.4, 0.5), Complex(0.7, 0)};
            double rayleigh = 0.0;
            for (int iteration = 0; iteration < 20000; ++iteration) {
                std::vector<Complex> next(4);
                double size = 0.0;
                for (int i = 0; i < 4; ++i) {
                    // Applies M + norm, not M. Without the shift a negative eigenvalue larger in
                    // size than the positive one would win.
                    next[i] = norm * v[i];
                    for (int j = 0; j < 4; ++j) {
                        next[i] += m[i * 4 + j] * v[j];
                    }
                    size += std::norm(next[i]);
                }
                // v has unit length from the second pass on, so the length of the image tends to
                // lambda + norm. With norm = 2 and lambda = 0.5 the size is 6.25, its root 2.5,
                // and 0.5 is left. Only the last pass's value is used.
                rayleigh = std::sqrt(size) - norm;
                for (int i = 0; i < 4; ++i) {
                    v[i] = next[i] / std::sqrt(size);
                }
            }
            double eigenvalue = 0.0;
            std::vector<Complex> mode(4);
            ASSERT_TRUE(bubble::detail::leading_mode(2, x, u.data(), sign, eigenvalue, mode.data(), work.data()));
            EXPECT_NEAR(eigenvalue, rayleigh, 1e-9 * norm) << p << " " << sign;
            // and chi0 (s U) mode = lambda mode
            for (int i = 0; i < 4; ++i) {
                // A mode is fixed only up to a phase, so it is not compared with v element by
                // element. The residual does not depend on that phase.
                Complex image(0, 0);
                for (int j = 0; j < 4; ++j) {
                    image += m[i * 4 + j] * mode[j];
                }
                EXPECT_LE(std::abs(image - eigenvalue * mode[i]), 1e-13 * norm) << p << " " << sign << " " << i;
            }
        }
    }
}

// Runs the same band through the one-band search and the model search. Band, mesh, temperature,
// density and search range are written twice and have to stay equal in both requests.
TEST(ModelRpa, OneOrbitalInstabilityIsTheBandSearchs)
{
    const double u = 2.2;
    bubble::Request band;
    band.band = bubble::Band{1.0, -0.25, 0.0, 0.0};
    band.lattice = 16;
    band.temperature = 0.2;
    band.density = 0.9;
    bubble::InstabilitySearch search;
    search.interaction = u;
    search.low = 0.02;
    search.high = 2.0;
    const bubble::Instability expected = bubble::leading_instability(band, search);

    ModelRequest request;
    request.model = TightBinding::square_band(1.0, -0.25);
    request.mesh = {16, 16, 1};
    request.temperature = 0.2;
    request.density = 0.9;
    bubble::ModelInstabilitySearch model_search;
    model_search.critical_temperatures = true;
    model_search.low = 0.02;
    model_search.high = 2.0;
    const bubble::ModelInstability found =
        bubble::leading_instability(request, Vertex::kanamori(1, Kanamori::hubbard(u)), model_search);

    const bubble::StaticMode& spin = found.at_temperature.spin;
    EXPECT_EQ(spin.q.i1, expected.at_temperature.q.x);
    EXPECT_EQ(spin.q.i2, expected.at_temperature.q.y);
    // For one orbital the eigenvalue is U chi0, and the instability is where it reaches 1, at chi0
    // = 1 / 2.2 = 0.4545 here.
    EXPECT_NEAR(spin.eigenvalue, u * expected.at_temperature.chi0, 1e-13 * spin.eigenvalue);
    EXPECT_LT(found.at_temperature.charge.eigenvalue, 0.0);  // -U chi0 for U > 0
    // The counts have to agree before the crossings are compared by index.
    ASSERT_EQ(found.crossings.size(), expected.crossings.size());
    for (std::size_t i = 0; i < expected.crossings.size(); ++i) {
        const double tc = expected.crossings[i].maximum.temperature;
        // Both critical temperatures come from a search with a finite tolerance, so the bound
        // leaves room for an error of one tolerance in each.
        EXPECT_NEAR(found.crossings[i].maximum.temperature, tc, 2.0 * bubble::temperature_tolerance * tc);
        EXPECT_EQ(found.crossings[i].unstable_below, expected.crossings[i].unstable_below);
    }
    EXPECT_EQ(found.may_cross_below, expected.may_cross_below);
    EXPECT_EQ(found.may_cross_above, expected.may_cross_above);
}

TEST(ModelRpa, VertexFilesAreReadOrRefusedWithTheLine)
{
    const std::string path = testing::TempDir() + "vertex_test.dat";
    auto write = [&](const std::string& text) {
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // the path is handed to the reader. Each call overwrites the file of the one before.
        std::ofstream(path) << text;
        return path;
    };
    // The one-orbital Hubbard vertex, by file.
    const Vertex read = Vertex::from_file(write("# U = 2\nspin 1 1 1 1 2.0\ncharge 1 1 1 1 2 0\n"), 1);
    // Orbitals count from 1 in the file. The spin line gives only a real part and the charge line
    // a real and an imaginary part, so both forms are covered.
    EXPECT_EQ(read.spin, Vertex::kanamori(1, Kanamori::hubbard(2.0)).spin);
    EXPECT_EQ(read.charge, Vertex::kanamori(1, Kanamori::hubbard(2.0)).charge);

    const struct {
        const char* text;
        // A part of the expected message, searched for anywhere in it, so that the path in front
        // does not matter.
        const char* says;
    } refused[] = {
        {"spin 1 1 1 3 1.0\n", ":1: orbital 3 outside 1 .. 2"},
        {"spin 1 1 1 1 1.0\nspin 1 1 1 1 2.0\n", ":2: spin 1 1 1 1 given already on line 1"},
        {"density 1 1 1 1 1.0\n", "\"density\" where spin or charge was expected"},
        {"charge 1 1 1\n", "four orbitals a b c d were expected"},
        {"charge 1 1 1 1\n", "a value was expected"},
        {"charge 1 1 1 1 1 0 7\n", "\"7\" after the value"},
        {"spin 1 2 1 2 1.0\n", "differ by 1"},  // U_12,12 without its mirror U_12,12's partner U_21,21
        {"spin 1 1 1 1 nan\n", "a value was expected"},
    };
    // All are read for two orbitals, which is why orbital 3 is out of range. A text that is
    // accepted is recorded as a failure and the remaining ones still run.
    for (const auto& c : refused) {
        try {
            Vertex::from_file(write(c.text), 2);
            ADD_FAILURE() << c.text << " was read";
        } catch (const bubble::InvalidArgument& error) {
            EXPECT_EQ(error.parameter(), "vertex");
            EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << error.what();
        }
    }
    // The removal has to come before the last check, which reads the same path to see that a
    // missing file is refused.
    std::remove(path.c_str());
    EXPECT_THROW(Vertex::from_file(path, 1), bubble::InvalidArgument);
}

TEST(ModelRpa, RefusesWhatItCannotAnswer)
{
    ModelRequest request;
    request.model = TightBinding::square_band(1.0);
    request.mesh = {8, 8, 1};
    request.routes = {Route::direct};
    request.frequencies = 1;
    // Made before orbitals is set to all, so this result lacks the orbital indices that the vertex
    // needs.
    const ModelResult charge_only = compute(request);
    EXPECT_THROW(bubble::rpa(charge_only, Vertex::kanamori(1, Kanamori::hubbard(1.0))), bubble::InvalidArgument);
    request.orbitals = Orbitals::all;
    const ModelResult all = compute(request);
    // Here chi0 is complete but has one orbital while the vertex has two, so the sizes do not fit.
    EXPECT_THROW(bubble::rpa(all, Vertex::kanamori(2, Kanamori::hubbard(1.0))), bubble::InvalidArgument);
    EXPECT_THROW(Vertex::kanamori(1, Kanamori{std::nan(""), 0, 0, 0}), bubble::InvalidArgument);
}

}  // namespace

namespace {

TEST(ModelRpa, SpinFlipLadderAndDirectBareVertexAgreeAsSpinRotationAsks)
{
    // The exchanged ladder's first order U^s_ad,bc is the bare interaction of
    // the pair, (U^s + U^c)_ac,bd / 2, only for a spin-rotation invariant
    // interaction: Kanamori's is, for any U, U', J, J'.
    const int n = 3;
    // Three orbitals bring in index sets with three different orbitals, which two cannot give. J
    // and J' differ, so the identity is not tested only at the point J = J'.
    const Vertex v = Vertex::kanamori(n, Kanamori{1.9, 0.8, 0.33, 0.21});
    for (int a = 0; a < n; ++a) {
        for (int b = 0; b < n; ++b) {
            for (int c = 0; c < n; ++c) {
                for (int d = 0; d < n; ++d) {
                    const Complex ladder = v.spin[quad(n, a, d, b, c)];
                    const Complex bare = 0.5 * (v.spin[quad(n, a, c, b, d)] + v.charge[quad(n, a, c, b, d)]);
                    // Compared exactly over all 81 index sets. On a single orbital both sides are
                    // plainly U: 1.9 against (1.9 + 1.9) / 2.
                    EXPECT_EQ(ladder, bare) << a << b << c << d;
                }
            }
        }
    }
}

TEST(ModelRpa, OneOrbitalPairingKernelsAreTheSpinFluctuationForms)
{
    const double u = 1.6;
    const Vertex v = Vertex::kanamori(1, Kanamori::hubbard(u));
    std::vector<Complex> work(bubble::detail::pairing_kernel_work(1));
    // The largest value gives U x = 0.88, so 1 - U x stays positive and all three lie below the
    // spin instability.
    for (const double x : {0.05, 0.3, 0.55}) {
        const Complex chi0(x, 0.0);
        const double chi_s = x / (1.0 - u * x);
        const double chi_c = x / (1.0 + u * x);
        Complex singlet;
        Complex triplet;
        // The argument 1 asks for the singlet kernel and -1 for the triplet one; the same work
        // buffer serves both calls.
        ASSERT_TRUE(bubble::detail::pairing_kernel(1, &chi0, v.spin.data(), v.charge.data(), 1, &singlet, work.data()));
        ASSERT_TRUE(bubble::detail::pairing_kernel(1, &chi0, v.spin.data(), v.charge.data(), -1, &triplet, work.data()));
        // For x = 0.3, chi_s = 0.3 / 0.52 = 0.577 and chi_c = 0.3 / 1.48 = 0.203, which gives 1.6
        // + 2.215 - 0.259 = 3.556.
        EXPECT_NEAR(singlet.real(), u + 1.5 * u * u * chi_s - 0.5 * u * u * chi_c, 1e-14 * u * u * chi_s);
        // The constant -U does not depend on momentum, so it has no effect on a gap that is odd in
        // k. For x = 0.3 the kernel is -1.6 - 0.998 = -2.598.
        EXPECT_NEAR(triplet.real(), -u - 0.5 * u * u * (chi_s + chi_c), 1e-14 * u * u * chi_s);
    }
}

}  // namespace

namespace {

// The one-band Hubbard model near half filling, close to its spin
// instability at (pi, pi).
ModelRequest hubbard_near_half_filling(int size)
{
    ModelRequest request;
    request.model = TightBinding::square_band(-1.0);
    request.mesh = {size, size, 1};
    request.temperature = 0.05;
    // The filling is given, not mu. A test that sets mu itself resets the density first.
    request.density = 0.9;
    return request;
}

TEST(ModelPairing, OneBandNearItsSpinInstabilityPairsInDxy2AndTheSingletLeads)
{
    const ModelRequest request = hubbard_near_half_filling(32);
    // U is chosen to bring the spin eigenvalue between 0.9 and 1, as checked below: near enough
    // for spin fluctuations to decide the pairing, but not past the instability, where the request
    // is refused.
    const Vertex vertex = Vertex::kanamori(1, Kanamori::hubbard(1.85));
    bubble::PairingRequest singlet;
    singlet.eigenvalues = 2;
    const bubble::Pairing even = bubble::eliashberg(request, vertex, singlet);
    ASSERT_EQ(even.gaps.size(), 2u);
    EXPECT_GT(even.spin_eigenvalue, 0.9);
    EXPECT_LT(even.spin_eigenvalue, 1.0);
    EXPECT_EQ(even.point_group, "D4");
    EXPECT_EQ(even.gaps[0].symmetry, "d_x2-y2");
    EXPECT_GT(even.gaps[0].irreps[3 - 1].weight, 0.99);  // A1, A2, B1, B2, E: B1
    EXPECT_LE(even.gaps[0].residual, 1e-10);
    // Copied, so that both channels are solved with the same settings apart from the channel
    // itself.
    bubble::PairingRequest triplet = singlet;
    triplet.channel = bubble::PairingChannel::triplet;
    const bubble::Pairing odd = bubble::eliashberg(request, vertex, triplet);
    EXPECT_LT(odd.gaps[0].eigenvalue, even.gaps[0].eigenvalue);
    EXPECT_EQ(odd.gaps[0].symmetry, "p");
}

TEST(ModelPairing, LeadingEigenvaluesAreThoseOfTheDenseEquationBuiltHere)
{
    // An independent small-mesh build of the same equation: the kernel
    // U + (3/2) U^2 chi_s - (1/2) U^2 chi_c from the library's exact static
    // bubble, the pair weight tanh(beta e/2)/(2e), the dense matrix
    // -(1/N) V(k - k') P(k') made Hermitian by sqrt(P) on either side.
    ModelRequest request = hubbard_near_half_filling(8);
    request.temperature = 0.2;
    // The density has to go before mu can fix the filling. A given mu also lets the dispersion
    // below be written down without searching for one.
    request.density.reset();
    request.mu = -0.3;
    const double u = 1.8;
    const int size = 8;
    const int points = size * size;
    ModelRequest exact = request;
    exact.routes = {Route::direct};
    exact.q = bubble::QSelection::all;
    exact.frequencies = 1;
    const ModelResult chi0 = compute(exact);
    std::vector<double> v(static_cast<std::size_t>(points));
    for (int q = 0; q < points; ++q) {
        const double x = chi0.routes[0].values[static_cast<std::size_t>(q)].real();
        // V(q) for each of the 64 mesh points, stored as q1 * 8 + q2, the layout in which it is
        // read back for k - k'. It holds only while U x stays below 1.
        v[q] = u + 1.5 * u * u * x / (1.0 - u * x) - 0.5 * u * u * x / (1.0 + u * x);
    }
    const double pi = std::acos(-1.0);
    std::vector<double> weight(static_cast<std::size_t>(points));
    for (int i1 = 0; i1 < size; ++i1) {
        for (int i2 = 0; i2 < size; ++i2) {
            const double e = -2.0 * (std::cos(2 * pi * i1 / size) + std::cos(2 * pi * i2 / size)) - request.mu;
            // At e = 0 the quotient would be 0 / 0; its limit is 1 / (4 T), here 1.25. Elsewhere
            // tanh and e have the same sign, so the weight is positive and its square root real.
            weight[i1 * size + i2] = e == 0.0 ? 0.5 / request.temperature * 0.5
                                              : std::tanh(e / (2 * request.temperature)) / (2 * e);
        }
    }
    std::vector<Complex> dense(static_cast<std::size_t>(points * points));
    for (int k = 0; k < points; ++k) {
        for (int kp = 0; kp < points; ++kp) {
            // The remainder of a negative number is negative in C++, hence the added size. For
            // rows 1 and 6 the difference is -5, and -5 + 8 = 3.
            const int d1 = ((k / size - kp / size) % size + size) % size;
            const int d2 = ((k % size - kp % size) % size + size) % size;
            // Moving sqrt(P) to either side is a similarity transformation, so the eigenvalues are
            // those of -V P / N. The matrix is symmetric because V(q) = V(-q).
            dense[k * points + kp] =
                -std::sqrt(weight[k]) * v[d1 * size + d2] * std::sqrt(weight[kp]) / static_cast<double>(points);
        }
    }
    std::vector<double> eigenvalues(static_cast<std::size_t>(points));
    std::vector<Complex> vectors(dense.size());
    std::vector<Complex> work(bubble::detail::hermitian_eigen_work(points));
    ASSERT_TRUE(bubble::detail::hermitian_eigen(points, dense.data(), eigenvalues.data(), vectors.data(), work.data()));
    // The channel's eigenvalues are among the dense ones (which hold both
    // parities): the largest singlet one is the largest with an even vector.
    bubble::PairingRequest pairing;
    pairing.eigenvalues = 3;
    const bubble::Pairing found = bubble::eliashberg(request, Vertex::kanamori(1, Kanamori::hubbard(u)), pairing);
    for (const bubble::GapFunction& gap : found.gaps) {
        double nearest = 1e300;
        for (const double e : eigenvalues) {
            // Each eigenvalue found has to lie close to some dense one. This alone would not
            // notice a skipped leading eigenvalue, which the part below checks.
            nearest = std::min(nearest, std::fabs(e - gap.eigenvalue));
        }
        EXPECT_LE(nearest, 1e-11 * std::fabs(found.gaps[0].eigenvalue)) << gap.eigenvalue;
    }
    // and none of the dense equation's even eigenvalues above the first is missed
    double largest_even = -1e300;
    for (int i = 0; i < points; ++i) {
        double odd_part = 0.0;
        for (int k = 0; k < points; ++k) {
            // Index of -k on the mesh. For k = 10, row 1 and column 2, it is 7 * 8 + 6 = 62; the
            // outer remainder maps 0 to itself rather than to 8.
            const int minus = ((size - k / size) % size) * size + (size - k % size) % size;
            // Zero for an even vector and 4 for an odd one of unit length. The factor sqrt(P) in
            // the vector is even in k, so it does not change the parity of the gap.
            odd_part += std::norm(vectors[k * points + i] - vectors[minus * points + i]);
        }
        if (odd_part < 1e-12) {
            largest_even = std::max(largest_even, eigenvalues[i]);
        }
    }
    EXPECT_NEAR(found.gaps[0].eigenvalue, largest_even, 1e-11 * std::fabs(largest_even));
}

TEST(ModelPairing, RefusesBeyondTheInstabilityAndCountsBeyondTheSpace)
{
    // U = 6 makes the spin eigenvalue exceed 1, and the check is on both the parameter named and
    // the text of its value. U = 1 in the second case leaves the number of eigenvalues as the only
    // thing to refuse.
    ModelRequest request = hubbard_near_half_filling(8);
    try {
        bubble::eliashberg(request, Vertex::kanamori(1, Kanamori::hubbard(6.0)), bubble::PairingRequest());
        ADD_FAILURE() << "an interaction beyond the instability was taken";
    } catch (const bubble::InvalidArgument& error) {
        EXPECT_EQ(error.parameter(), "interaction");
        EXPECT_NE(error.value().find("the spin channel's eigenvalue"), std::string::npos) << error.what();
    }
    bubble::PairingRequest too_many;
    // Four momenta of an even mesh are their own negatives, and the other 60 form 30 pairs, so
    // even functions have 30 + 4 = 34 free values.
    too_many.eigenvalues = 1000;  // the singlet space of 8 x 8 has (64 + 4) / 2 = 34
    try {
        bubble::eliashberg(request, Vertex::kanamori(1, Kanamori::hubbard(1.0)), too_many);
        ADD_FAILURE() << "1000 eigenvalues were taken";
    } catch (const bubble::InvalidArgument& error) {
        EXPECT_EQ(error.parameter(), "eigenvalues");
        EXPECT_NE(std::string(error.what()).find("34 here"), std::string::npos) << error.what();
    }
}

}  // namespace

namespace {

// memory_needed() of the gap equation against the most that eliashberg()
// holds at once, the bases kept for the process counted apart.
TEST(ModelPairing, StatesTheMostItHoldsAtOnce)
{
    if (!allocations_counted()) {
        GTEST_SKIP() << "allocations are not counted under AddressSanitizer";
    }
    ModelRequest one = hubbard_near_half_filling(24);
    // With one thread the peak does not depend on how the buffers of several threads happen to
    // overlap in time.
    one.threads = 1;
    ModelRequest two;
    two.model = two_orbital_model();
    two.mesh = {12, 12, 1};
    two.temperature = 0.1;
    two.mu = 0.1;
    two.threads = 1;
    const struct {
        const char* name;
        ModelRequest request;
        Vertex vertex;
        int eigenvalues;
    } cases[] = {
        {"one band", one, Vertex::kanamori(1, Kanamori::hubbard(1.5)), 4},
        {"two orbitals", two, Vertex::kanamori(2, Kanamori{1.0, 0.5, 0.2, 0.1}), 2},
    };
    for (const auto& c : cases) {
        bubble::PairingRequest pairing;
        pairing.eigenvalues = c.eigenvalues;
        // Asked for before the kept tables are released and the count begins, so nothing this call
        // allocates or keeps can enter the measured run.
        const std::size_t needed = bubble::memory_needed(c.request, pairing);
        release_kept_tables();
        // The order matters: first empty the tables, then note the level, then restart the peak
        // from it. The peak is an absolute level, so this value is subtracted afterwards.
        const std::size_t before = bytes_allocated();
        reset_peak_allocated();
        const bubble::Pairing found = bubble::eliashberg(c.request, c.vertex, pairing);
        const std::size_t peak = peak_allocated() - before;
        // Read after the run. The tables were emptied before it, so what they hold now was added
        // by this run and is part of the peak.
        const std::size_t kept = kept_basis_bytes();
        EXPECT_GE(needed + kept, peak) << c.name << ": " << needed << " stated, " << peak << " allocated";
        // The statement may exceed the use by a tenth at most, so a generous guess fails as well.
        // With a peak of 120 and 20 kept, between 100 and 110 may be stated.
        EXPECT_LE(static_cast<double>(needed), 1.1 * static_cast<double>(peak - kept))
            << c.name << ": " << needed << " stated, " << peak << " allocated";
        EXPECT_EQ(found.gaps.size(), static_cast<std::size_t>(c.eigenvalues));
    }
}

}  // namespace
