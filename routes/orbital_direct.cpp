#include <cmath>
#include <limits>
#include <vector>

#include "routes/orbital_bubble.h"
#include "routes/parallel.h"

namespace bubble::detail {

namespace {

double fermi_at(double beta, double e)
{
    return 1.0 / (std::exp(beta * e) + 1.0);
}

// Below this |beta (a - b)| the plain difference of two Fermi factors loses
// digits to cancellation (its error is an ulp of the larger factor), and the
// product form takes over.
constexpr double close_below = 0.5;

int direct_threads(std::size_t asked, int threads)
{
    const int points = static_cast<int>(asked);
    return threads < points ? (threads > 1 ? threads : 1) : (points > 0 ? points : 1);
}

// The work of one point, one thread's: the weights of one pair of bands at
// every frequency, and the sums, with the sizes of their terms for the bound
// of their rounding (orbital_bubble.h).
struct PointWork {
    std::vector<Complex> weight;   // [mu][j] for the nu at hand
    std::vector<double> size;      // [mu][j]: |Re w| + |Im w|, at least |w|
    std::vector<double> largest;   // [mu]: max_a |U_a,mu(k)|^2, from above
    std::vector<Complex> inner;    // [j][d a]: sum_mu w_mu,nu,j U_d,mu(k) conj(U_a,mu(k))
    std::vector<Complex> outer;    // [b c]: U_b,nu(k+q) conj(U_c,nu(k+q))
    std::vector<Complex> sums;     // [j][quad]
    std::vector<double> terms;     // [j]: A, the sum of the terms' sizes
    std::vector<double> overlaps;  // [j]: B, the sum of |w| |<u_mu(k)|u_nu(k+q)>| (charge bubble)
};

// max_a |U_a,col|^2 of a column of U, from above: (|Re| + |Im|)^2.
double largest_component(const Complex* u, int n, int col)
{
    double largest = 0.0;
    for (int a = 0; a < n; ++a) {
        const Complex c = u[a * n + col];
        const double size = std::fabs(c.real()) + std::fabs(c.imag());
        largest = size > largest ? size : largest;
    }
    return largest * largest;
}

// w(z) of the pair e1 = e_nu(k+q), e2 = e_mu(k): the static weight at z = 0,
// else Complex(f(e1) - f(e2), 0) / (z - (e1 - e2)).
Complex pair_weight(double beta, double e1, double e2, Complex z)
{
    if (z.real() == 0.0 && z.imag() == 0.0) {
        return Complex(static_weight(beta, e1, e2), 0.0);
    }
    return Complex(fermi_difference(beta, e1, e2), 0.0) / (z - (e1 - e2));
}

// chi0 at one point q, every frequency and slot, into out[j Q + quad];
// returns the bound of its rounding there (orbital_bubble.h).
double point_bubble(const OrbitalProblem& problem, std::size_t q, PointWork& work, Complex* out)
{
    const MeshBands& bands = problem.bands;
    const int n = bands.orbitals;
    const std::size_t nn = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    const std::size_t points = mesh_points(bands.sizes);
    const std::size_t frequencies = problem.z.size();
    const std::size_t slots = orbital_slots(problem);
    const double beta = problem.beta;
    work.sums.assign(frequencies * slots, Complex(0.0, 0.0));
    work.terms.assign(frequencies, 0.0);
    work.overlaps.assign(frequencies, 0.0);
    work.weight.resize(static_cast<std::size_t>(n) * frequencies);
    work.size.resize(static_cast<std::size_t>(n) * frequencies);
    work.largest.resize(static_cast<std::size_t>(n));
    work.inner.resize(frequencies * nn);
    work.outer.resize(nn);
    for (std::size_t k = 0; k < points; ++k) {
        const std::size_t kq = mesh_sum(bands.sizes, k, q);
        const double* e_k = bands.energies.data() + k * static_cast<std::size_t>(n);
        const double* e_kq = bands.energies.data() + kq * static_cast<std::size_t>(n);
        const Complex* u_k = bands.vectors.data() + k * nn;
        const Complex* u_kq = bands.vectors.data() + kq * nn;
        if (problem.all_quadruples) {
            for (int mu = 0; mu < n; ++mu) {
                work.largest[static_cast<std::size_t>(mu)] = largest_component(u_k, n, mu);
            }
        }
        for (int nu = 0; nu < n; ++nu) {
            const double e1 = e_kq[nu] - problem.mu;
            for (int mu = 0; mu < n; ++mu) {
                const double e2 = e_k[mu] - problem.mu;
                for (std::size_t j = 0; j < frequencies; ++j) {
                    const Complex w = pair_weight(beta, e1, e2, problem.z[j]);
                    const std::size_t at = static_cast<std::size_t>(mu) * frequencies + j;
                    work.weight[at] = w;
                    work.size[at] = std::fabs(w.real()) + std::fabs(w.imag());
                }
            }
            if (!problem.all_quadruples) {
                // sum_{a,c} chi0_aa,cc: the weight times |<u_mu(k)|u_nu(k+q)>|^2.
                for (int mu = 0; mu < n; ++mu) {
                    Complex overlap(0.0, 0.0);
                    for (int a = 0; a < n; ++a) {
                        overlap += std::conj(u_k[a * n + mu]) * u_kq[a * n + nu];
                    }
                    const double strength = overlap.real() * overlap.real() + overlap.imag() * overlap.imag();
                    const double overlap_size = std::fabs(overlap.real()) + std::fabs(overlap.imag());
                    const std::size_t at = static_cast<std::size_t>(mu) * frequencies;
                    for (std::size_t j = 0; j < frequencies; ++j) {
                        work.sums[j] += work.weight[at + j] * strength;
                        work.terms[j] += work.size[at + j] * strength;
                        work.overlaps[j] += work.size[at + j] * overlap_size;
                    }
                }
                continue;
            }
            // Every term of the pair, w times four components, is at most
            // |w| max_b |U_b,nu(k+q)|^2 max_a |U_a,mu(k)|^2.
            const double largest_kq = largest_component(u_kq, n, nu);
            for (int mu = 0; mu < n; ++mu) {
                const double components = largest_kq * work.largest[static_cast<std::size_t>(mu)];
                const std::size_t at = static_cast<std::size_t>(mu) * frequencies;
                for (std::size_t j = 0; j < frequencies; ++j) {
                    work.terms[j] += work.size[at + j] * components;
                }
            }
            for (int b = 0; b < n; ++b) {
                for (int c = 0; c < n; ++c) {
                    work.outer[static_cast<std::size_t>(b * n + c)] = u_kq[b * n + nu] * std::conj(u_kq[c * n + nu]);
                }
            }
            for (std::size_t j = 0; j < frequencies; ++j) {
                Complex* inner = work.inner.data() + j * nn;
                for (int d = 0; d < n; ++d) {
                    for (int a = 0; a < n; ++a) {
                        Complex sum(0.0, 0.0);
                        for (int mu = 0; mu < n; ++mu) {
                            sum += work.weight[static_cast<std::size_t>(mu) * frequencies + j] *
                                   (u_k[d * n + mu] * std::conj(u_k[a * n + mu]));
                        }
                        inner[d * n + a] = sum;
                    }
                }
            }
            for (std::size_t j = 0; j < frequencies; ++j) {
                const Complex* inner = work.inner.data() + j * nn;
                Complex* sums = work.sums.data() + j * slots;
                for (int a = 0; a < n; ++a) {
                    for (int b = 0; b < n; ++b) {
                        for (int c = 0; c < n; ++c) {
                            const Complex outer = work.outer[static_cast<std::size_t>(b * n + c)];
                            for (int d = 0; d < n; ++d) {
                                sums[((a * n + b) * n + c) * n + d] += outer * inner[d * n + a];
                            }
                        }
                    }
                }
            }
        }
    }
    const double cells = static_cast<double>(points);
    for (std::size_t i = 0; i < frequencies * slots; ++i) {
        out[i] = work.sums[i] / cells;
    }
    const double terms = static_cast<double>(points) * n * n;
    double largest = 0.0;
    for (std::size_t j = 0; j < frequencies; ++j) {
        const double bound = (terms + 24.0) * work.terms[j] + 2.0 * (n + 2.0) * work.overlaps[j];
        largest = bound > largest ? bound : largest;
    }
    return largest * (std::numeric_limits<double>::epsilon() / 2.0) / cells;
}

}  // namespace

OrbitalShape shape_of(const OrbitalProblem& problem)
{
    return OrbitalShape{problem.bands.orbitals, problem.bands.sizes, problem.z.size(), problem.q.size(),
                        problem.all_quadruples};
}

std::size_t orbital_slots(const OrbitalShape& shape)
{
    const std::size_t n = static_cast<std::size_t>(shape.orbitals);
    return shape.all_quadruples ? n * n * n * n : 1;
}

std::size_t orbital_slots(const OrbitalProblem& problem)
{
    return orbital_slots(shape_of(problem));
}

double fermi_difference(double beta, double a, double b)
{
    const double x = beta * (a - b);
    if (std::fabs(x) < close_below) {
        return (-std::expm1(x) * fermi_at(beta, a)) * fermi_at(beta, -b);
    }
    if (a < 0.0 && b < 0.0) {
        // f(e) = 1 - f(-e): two occupied states differ by their small holes.
        return fermi_at(beta, -b) - fermi_at(beta, -a);
    }
    return fermi_at(beta, a) - fermi_at(beta, b);
}

double static_weight(double beta, double a, double b)
{
    const double x = beta * (a - b);
    if (std::fabs(x) < close_below) {
        // -(f(a) - f(b)) / (a - b) = beta f(a) f(-b) expm1(x) / x, with
        // expm1(x) / x -> 1 (exact for x = 0 and, through expm1, to a few
        // ulps for every small x).
        const double ratio = x == 0.0 ? 1.0 : std::expm1(x) / x;
        return ((beta * fermi_at(beta, a)) * fermi_at(beta, -b)) * ratio;
    }
    return -fermi_difference(beta, a, b) / (a - b);
}

void orbital_direct_bubble(const OrbitalProblem& problem, Complex* out, double* error, const RouteOptions& options)
{
    const std::size_t values = problem.z.size() * orbital_slots(problem);
    const int points = static_cast<int>(problem.q.size());
    parallel_for(points, direct_threads(problem.q.size(), options.threads), [&](IndexRange range, int) {
        PointWork work;
        for (int i = range.begin; i < range.end; ++i) {
            error[i] = point_bubble(problem, problem.q[static_cast<std::size_t>(i)], work,
                                    out + static_cast<std::size_t>(i) * values);
            report_progress(options, 1);
        }
    });
}

std::size_t orbital_direct_bytes(const OrbitalShape& shape, int threads)
{
    const std::size_t n = static_cast<std::size_t>(shape.orbitals);
    const std::size_t frequencies = shape.frequencies;
    const std::size_t team = static_cast<std::size_t>(direct_threads(shape.points, threads));
    // One point's work (PointWork) per thread, and the team's bookkeeping.
    const std::size_t per_thread =
        (n * frequencies + frequencies * n * n + n * n + frequencies * orbital_slots(shape)) * sizeof(Complex) +
        (n * frequencies + n + 2 * frequencies) * sizeof(double);
    return team * per_thread + (team > 1 ? team * thread_job_bytes + 1024 : 0);
}

}  // namespace bubble::detail
