#include "routes/orbital_dlr.h"

#include <cmath>
#include <vector>

#include "dlr/dlr.h"
#include "dlr/dlr_lanes.h"
#include "routes/dlr_sums.h"
#include "routes/parallel.h"
#include "routes/route_array.h"
#include "transforms/lattice_fft.h"
#include "transforms/mesh_fft.h"

namespace bubble::detail {

namespace {

int route_threads(int threads)
{
    return threads > 1 ? threads : 1;
}

// Whether step 4 transforms the r coefficients rather than the M frequencies.
bool transforms_coefficients(const OrbitalShape& shape, int rank)
{
    return static_cast<std::size_t>(rank) < shape.frequencies;
}

// The sizes of one run: N points, n orbitals, Q slots, r nodes, M frequencies.
struct Sizes {
    std::size_t points;
    std::size_t n;
    std::size_t pairs;
    std::size_t slots;
    std::size_t rank;
    std::size_t frequencies;
};

// Mesh points between two stop points in the per-node loops: G or the
// products at 4096 points, well under a millisecond.
constexpr std::size_t mesh_points_per_stop = 4096;

Sizes sizes_of(const OrbitalShape& shape, int rank)
{
    const std::size_t n = static_cast<std::size_t>(shape.orbitals);
    return Sizes{mesh_points(shape.sizes), n, n * n, orbital_slots(shape), static_cast<std::size_t>(rank),
                 shape.frequencies};
}

// Step 1 at one time t = tau/beta, held as the pair (t, 1 - t): G at tau and
// beta - tau for every orbital pair (green[(pair) N + k] and mirror[...]),
// taken to real space.
void green_in_real_space(const OrbitalProblem& problem, const DlrNode& time, const MeshFftPlan& plan,
                         const Sizes& s, Complex* green, Complex* mirror, Complex* fft_work,
                         const RouteOptions& options)
{
    const MeshBands& bands = problem.bands;
    const double beta = problem.beta;
    const double tau = beta * time.t;
    const double tau_mirror = beta * time.t_mirror;
    const int n = bands.orbitals;
    std::vector<double> g_tau(s.n);
    std::vector<double> g_mirror(s.n);
    for (std::size_t k = 0; k < s.points; ++k) {
        if (k % mesh_points_per_stop == 0) {
            check_stop(options);
        }
        const double* e = bands.energies.data() + k * s.n;
        const Complex* u = bands.vectors.data() + k * s.pairs;
        for (int nu = 0; nu < n; ++nu) {
            const double level = e[nu] - problem.mu;
            g_tau[static_cast<std::size_t>(nu)] = green_in_time(level, tau, tau_mirror, beta);
            g_mirror[static_cast<std::size_t>(nu)] = green_in_time(level, tau_mirror, tau, beta);
        }
        // G_ab = sum_nu U_a,nu conj(U_b,nu) g_nu, g_nu already negative.
        for (int a = 0; a < n; ++a) {
            for (int b = 0; b < n; ++b) {
                Complex at_tau(0.0, 0.0);
                Complex at_mirror(0.0, 0.0);
                for (int nu = 0; nu < n; ++nu) {
                    const Complex projector = u[a * n + nu] * std::conj(u[b * n + nu]);
                    at_tau += projector * g_tau[static_cast<std::size_t>(nu)];
                    at_mirror += projector * g_mirror[static_cast<std::size_t>(nu)];
                }
                const std::size_t pair = static_cast<std::size_t>(a * n + b);
                green[pair * s.points + k] = at_tau;
                mirror[pair * s.points + k] = at_mirror;
            }
        }
    }
    for (std::size_t pair = 0; pair < s.pairs; ++pair) {
        check_stop(options);
        mesh_fft(plan, green + pair * s.points, to_real_space, fft_work);
        mesh_fft(plan, mirror + pair * s.points, to_real_space, fft_work);
    }
}

// Step 2 from step 1's arrays: put(quad, p, chi0_ab,cd(r_p, tau)) for every
// slot and point, chi0_ab,cd(r, tau) = G_bc(r, tau) G_da(-r, beta - tau), or
// the charge bubble sum_{a,c} G_ac(r, tau) G_ca(-r, beta - tau) in slot 0.
// The quadruples one at a time, the points inner: the node stage's writes
// then run at one constant stride.
template <typename Put>
void products(const OrbitalProblem& problem, const Sizes& s, const std::vector<std::size_t>& negative,
              const Complex* green, const Complex* mirror, const RouteOptions& options, Put put)
{
    const int n = problem.bands.orbitals;
    if (!problem.all_quadruples) {
        for (std::size_t p = 0; p < s.points; ++p) {
            if (p % mesh_points_per_stop == 0) {
                check_stop(options);
            }
            const std::size_t minus_p = negative[p];
            Complex sum(0.0, 0.0);
            for (int a = 0; a < n; ++a) {
                for (int c = 0; c < n; ++c) {
                    sum += green[static_cast<std::size_t>(a * n + c) * s.points + p] *
                           mirror[static_cast<std::size_t>(c * n + a) * s.points + minus_p];
                }
            }
            put(std::size_t{0}, p, sum);
        }
        return;
    }
    for (int a = 0; a < n; ++a) {
        for (int b = 0; b < n; ++b) {
            for (int c = 0; c < n; ++c) {
                const Complex* g_bc = green + static_cast<std::size_t>(b * n + c) * s.points;
                for (int d = 0; d < n; ++d) {
                    const Complex* g_da = mirror + static_cast<std::size_t>(d * n + a) * s.points;
                    const std::size_t quad = static_cast<std::size_t>(((a * n + b) * n + c) * n + d);
                    check_stop(options);
                    for (std::size_t p = 0; p < s.points; ++p) {
                        put(quad, p, g_bc[p] * g_da[negative[p]]);
                    }
                }
            }
        }
    }
}

// Step 1 and 2 at node j, the products into chi_values[((quad N + p) 2 +
// part) r + j], the fit's layout.
void node_products(const OrbitalProblem& problem, const DlrBasis& basis, const MeshFftPlan& plan,
                   const std::vector<std::size_t>& negative, int j, const Sizes& s, Complex* green, Complex* mirror,
                   Complex* fft_work, double* chi_values, const RouteOptions& options)
{
    green_in_real_space(problem, basis.nodes[static_cast<std::size_t>(j)], plan, s, green, mirror, fft_work,
                        options);
    const std::size_t r = s.rank;
    double* at_node = chi_values + static_cast<std::size_t>(j);
    products(problem, s, negative, green, mirror, options, [&](std::size_t quad, std::size_t p, Complex chi) {
        double* to = at_node + ((quad * s.points + p) * 2) * r;
        to[0] = chi.real();
        to[r] = chi.imag();
    });
}

// The l-th value of function (quad, p), at the nodes or, after the fit, of
// its coefficients, as a complex number.
Complex value_of(const double* chi_values, const Sizes& s, std::size_t quad, std::size_t p, std::size_t l)
{
    const double* c = chi_values + ((quad * s.points + p) * 2) * s.rank;
    return Complex(c[l], c[s.rank + l]);
}

// The check (orbital_dlr.h) from the coefficients c_l(r) in chi_values:
// error[i] for every asked point.  Each check time is one thread's from G
// to |e(q, t)|, and every sum runs in a fixed order: the estimate does not
// depend on the threads.
void check_fit(const OrbitalProblem& problem, const DlrBasis& basis, const MeshFftPlan& plan,
               const std::vector<std::size_t>& negative, const Sizes& s, const double* chi_values,
               ThreadTeam& team, std::vector<std::vector<Complex>>& work, const RouteOptions& options, double* error)
{
    const DlrCheckTimes check = dlr_check_times_of(basis);
    const std::size_t count = check.times.size();
    const std::size_t asked = problem.q.size();
    const std::size_t r = s.rank;
    // |e(q_i, t_c)| of every slot: magnitude[(c asked + i) Q + quad].
    std::vector<double> magnitude(count * asked * s.slots);
    team.run(static_cast<int>(count), [&](IndexRange range, int t) {
        std::vector<Complex> green(s.pairs * s.points);
        std::vector<Complex> mirror(s.pairs * s.points);
        std::vector<Complex> residual(s.slots * s.points);
        std::vector<double> kernel(r);
        Complex* fft_work = work[static_cast<std::size_t>(t)].data();
        for (int index = range.begin; index < range.end; ++index) {
            const std::size_t sample = static_cast<std::size_t>(index);
            const DlrNode& time = check.times[sample];
            for (std::size_t l = 0; l < r; ++l) {
                kernel[l] = dlr_kernel(time, basis.omega[l]);
            }
            green_in_real_space(problem, time, plan, s, green.data(), mirror.data(), fft_work, options);
            // e(r, t) = sum_l c_l(r) K(t, x_l) - chi0(r, t), real and imaginary
            // parts fitted apart.
            const auto put = [&](std::size_t quad, std::size_t p, Complex chi) {
                const double* c_re = chi_values + ((quad * s.points + p) * 2) * r;
                const double* c_im = c_re + r;
                double fitted_re = 0.0;
                double fitted_im = 0.0;
                for (std::size_t l = 0; l < r; ++l) {
                    fitted_re += c_re[l] * kernel[l];
                    fitted_im += c_im[l] * kernel[l];
                }
                residual[quad * s.points + p] = Complex(fitted_re - chi.real(), fitted_im - chi.imag());
            };
            products(problem, s, negative, green.data(), mirror.data(), options, put);
            for (std::size_t quad = 0; quad < s.slots; ++quad) {
                Complex* e = residual.data() + quad * s.points;
                mesh_fft(plan, e, to_momentum_space, fft_work);
                for (std::size_t i = 0; i < asked; ++i) {
                    magnitude[(sample * asked + i) * s.slots + quad] = std::abs(e[problem.q[i]]);
                }
            }
            report_progress(options, 1);
        }
    });
    // beta sum over the gaps of width times the larger residual of the
    // nearest samples, per point the largest over its slots.
    for (std::size_t i = 0; i < asked; ++i) {
        double largest = 0.0;
        for (std::size_t quad = 0; quad < s.slots; ++quad) {
            double sum = 0.0;
            for (std::size_t gap = 0; gap < check.widths.size(); ++gap) {
                const int left = check.left[gap];
                const int right = check.right[gap];
                const double a =
                    left >= 0 ? magnitude[(static_cast<std::size_t>(left) * asked + i) * s.slots + quad] : 0.0;
                const double b =
                    right >= 0 ? magnitude[(static_cast<std::size_t>(right) * asked + i) * s.slots + quad] : 0.0;
                sum += check.widths[gap] * (a > b ? a : b);
            }
            const double estimate = problem.beta * sum;
            largest = estimate > largest ? estimate : largest;
        }
        error[i] = largest;
    }
}

// The largest prime factor of n >= 1 (1 for n = 1).
int largest_prime_factor(int n)
{
    int largest = 1;
    for (int p = 2; p * p <= n; ++p) {
        while (n % p == 0) {
            largest = p;
            n /= p;
        }
    }
    return n > 1 ? n : largest;
}

}  // namespace

double orbital_dlr_transform_ulps(const MeshSizes& sizes)
{
    // Per axis above 1 (the engine of any length): 4 ulps for each radix-2
    // to 7 pass, at most log2 L of them; where L has a larger prime factor
    // p, whichever of its algorithms the plan takes: a direct pass of p
    // terms (p ulps, and a plan takes one for p up to 127 alone) besides the
    // others, or the convolutions of Rader and Bluestein, three transforms
    // of a length below 4 L and the chirp's products.
    double ulps = 0.0;
    for (int length : sizes) {
        if (length <= 1) {
            continue;
        }
        const double passes = 4.0 * std::log2(static_cast<double>(length));
        const int p = largest_prime_factor(length);
        if (p <= 7) {
            ulps += passes;
            continue;
        }
        const double direct = passes + (p < 128 ? p : 128.0);
        const double convolution = 12.0 * std::log2(4.0 * length) + 8.0;
        ulps += direct > convolution ? direct : convolution;
    }
    return ulps;
}

long orbital_dlr_work(const OrbitalShape& shape, int rank)
{
    const Sizes s = sizes_of(shape, rank);
    const std::size_t transforms = transforms_coefficients(shape, rank) ? s.rank : s.frequencies;
    const std::size_t check = static_cast<std::size_t>(dlr_check_count(rank));
    return static_cast<long>(s.rank + s.slots + check + s.slots * transforms + shape.points);
}

std::size_t orbital_dlr_bytes(const OrbitalShape& shape, int rank, int threads)
{
    const Sizes s = sizes_of(shape, rank);
    const MeshSizes& m = shape.sizes;
    const std::size_t team = static_cast<std::size_t>(route_threads(threads));
    const std::size_t fit = s.slots * s.points * 2 * s.rank * sizeof(double);
    const std::size_t transforms = transforms_coefficients(shape, rank) ? s.rank : s.frequencies;
    const std::size_t transformed = s.slots * transforms * s.points * sizeof(Complex);
    // The plan is a few tables per axis: made here to read its work area.
    const std::size_t fft_work = mesh_fft_work_values(mesh_fft_plan(m[0], m[1], m[2])) * sizeof(Complex);
    // Per thread while the nodes run: G and its mirror for every pair, the
    // bands' factors; while the fit runs, its lanes (fewer).
    const std::size_t per_thread_nodes = 2 * s.pairs * s.points * sizeof(Complex) + 2 * s.n * sizeof(double);
    const std::size_t stage_one = team * per_thread_nodes;
    // The representation (frequencies, nodes, the factorised r x r matrix),
    // the points' mirror table, the kernel's transforms, the plan, every
    // thread's transform work area, and the team's bookkeeping.
    const std::size_t representation =
        s.rank * (sizeof(double) + sizeof(DlrNode) + sizeof(int)) + s.rank * s.rank * sizeof(double);
    const std::size_t bookkeeping = team > 1 ? team * thread_job_bytes + 1024 : 0;
    // The kernel's parts, M padded to four; per thread the sums' work.
    const std::size_t padded = (s.frequencies + 3) / 4 * 4;
    const std::size_t sums = (2 * s.rank + 2 * padded) * sizeof(double);
    const std::size_t shared = representation + s.points * sizeof(std::size_t) + 2 * padded * s.rank * sizeof(double) +
                               mesh_fft_plan_bytes(m[0], m[1], m[2]) +
                               team * (fft_work + sizeof(std::vector<Complex>) + sums) + bookkeeping;
    // While the check runs: per check time (a thread each) G and its mirror,
    // the residual of every slot, the bands' factors and the kernel's row; the
    // magnitudes at the asked points, and the check's times, gaps and their
    // construction.
    const std::size_t count = static_cast<std::size_t>(dlr_check_count(rank));
    const std::size_t check_team = team < count ? team : count;
    const std::size_t per_thread_check = (2 * s.pairs + s.slots) * s.points * sizeof(Complex) +
                                         (2 * s.n + s.rank) * sizeof(double);
    const std::size_t gaps = s.rank + 1;
    const std::size_t check_times = 2 * count * sizeof(DlrNode) + gaps * (sizeof(double) + 2 * sizeof(int)) +
                                    (gaps + 1) * sizeof(DlrNode) + gaps * sizeof(int);
    const std::size_t check = check_team * per_thread_check + count * shape.points * s.slots * sizeof(double) +
                              check_times;
    std::size_t stage = stage_one > transformed ? stage_one : transformed;
    stage = check > stage ? check : stage;
    return shared + fit + stage;
}

void orbital_dlr_bubble(const OrbitalProblem& problem, const DlrRepresentation& representation, Complex* out,
                        double* error, const RouteOptions& options)
{
    const DlrBasis& basis = representation.basis;
    const int rank = basis.rank();
    const OrbitalShape shape = shape_of(problem);
    const Sizes s = sizes_of(shape, rank);
    const MeshSizes& m = problem.bands.sizes;
    const MeshFftPlan plan = mesh_fft_plan(m[0], m[1], m[2]);
    const std::size_t fft_work = mesh_fft_work_values(plan);
    ThreadTeam team(route_threads(options.threads));
    std::vector<std::vector<Complex>> work(static_cast<std::size_t>(team.size()));
    for (std::vector<Complex>& area : work) {
        area.resize(fft_work);
    }
    std::vector<std::size_t> negative(s.points);
    for (std::size_t p = 0; p < s.points; ++p) {
        negative[p] = mesh_negative(m, p);
    }

    // 1-2. Per node: G, its transforms, the products.
    RouteArray<double> chi_values = route_array<double>(s.slots * s.points * 2 * s.rank);
    team.run(rank, [&](IndexRange range, int t) {
        std::vector<Complex> green(s.pairs * s.points);
        std::vector<Complex> mirror(s.pairs * s.points);
        for (int j = range.begin; j < range.end; ++j) {
            node_products(problem, basis, plan, negative, j, s, green.data(), mirror.data(),
                          work[static_cast<std::size_t>(t)].data(), chi_values.get(), options);
            report_progress(options, 1);
        }
    });

    // 3. The coefficients of every function (quad, point, part), in place.
    const int functions = static_cast<int>(s.slots * s.points * 2);
    team.run(functions, [&](IndexRange range, int) {
        for (int first = range.begin; first < range.end; first += points_per_piece) {
            check_stop(options);
            const int count = range.end - first < points_per_piece ? range.end - first : points_per_piece;
            dlr_coefficients(representation.fit, count, chi_values.get() + static_cast<std::size_t>(first) * s.rank,
                             chi_values.get() + static_cast<std::size_t>(first) * s.rank);
        }
    });
    report_progress(options, static_cast<long>(s.slots));

    check_fit(problem, basis, plan, negative, s, chi_values.get(), team, work, options, error);

    const FrequencyKernel kernel = frequency_kernel(basis, problem.beta, s.frequencies);

    if (transforms_coefficients(shape, rank)) {
        // 4a. c_l(q) for every l, then the closed-form sums at the asked points.
        const RouteArray<Complex> chi_qt = route_array<Complex>(s.slots * s.rank * s.points);
        const int count = static_cast<int>(s.slots * s.rank);
        team.run(count, [&](IndexRange range, int t) {
            for (int f = range.begin; f < range.end; ++f) {
                const std::size_t quad = static_cast<std::size_t>(f) / s.rank;
                const std::size_t l = static_cast<std::size_t>(f) % s.rank;
                Complex* c = chi_qt.get() + static_cast<std::size_t>(f) * s.points;
                for (std::size_t p = 0; p < s.points; ++p) {
                    c[p] = value_of(chi_values.get(), s, quad, p, l);
                }
                mesh_fft(plan, c, to_momentum_space, work[static_cast<std::size_t>(t)].data());
                report_progress(options, 1);
            }
        });
        chi_values.reset();
        team.run(static_cast<int>(problem.q.size()), [&](IndexRange range, int) {
            std::vector<double> c(2 * s.rank);
            std::vector<double> sums(2 * kernel.padded);
            for (int i = range.begin; i < range.end; ++i) {
                const std::size_t q = problem.q[static_cast<std::size_t>(i)];
                for (std::size_t quad = 0; quad < s.slots; ++quad) {
                    const Complex* values = chi_qt.get() + quad * s.rank * s.points + q;
                    for (std::size_t l = 0; l < s.rank; ++l) {
                        c[l] = values[l * s.points].real();
                        c[s.rank + l] = values[l * s.points].imag();
                    }
                    frequency_sums(s.rank, c.data(), c.data() + s.rank, kernel, sums.data(),
                                   sums.data() + kernel.padded);
                    for (std::size_t j = 0; j < s.frequencies; ++j) {
                        out[(static_cast<std::size_t>(i) * s.frequencies + j) * s.slots + quad] =
                            Complex(sums[j], sums[kernel.padded + j]);
                    }
                }
                report_progress(options, 1);
            }
        });
        return;
    }

    // 4b. chi0(r, i nu_m) in closed form, then M transforms per slot.
    const RouteArray<Complex> chi_rm = route_array<Complex>(s.slots * s.frequencies * s.points);
    team.run(static_cast<int>(s.points), [&](IndexRange range, int) {
        std::vector<double> sums(2 * kernel.padded);
        for (int index = range.begin; index < range.end; ++index) {
            if ((index - range.begin) % points_per_piece == 0) {
                check_stop(options);
            }
            const std::size_t p = static_cast<std::size_t>(index);
            for (std::size_t quad = 0; quad < s.slots; ++quad) {
                const double* c = chi_values.get() + ((quad * s.points + p) * 2) * s.rank;
                frequency_sums(s.rank, c, c + s.rank, kernel, sums.data(), sums.data() + kernel.padded);
                for (std::size_t j = 0; j < s.frequencies; ++j) {
                    chi_rm[(quad * s.frequencies + j) * s.points + p] = Complex(sums[j], sums[kernel.padded + j]);
                }
            }
        }
    });
    chi_values.reset();
    team.run(static_cast<int>(s.slots * s.frequencies), [&](IndexRange range, int t) {
        for (int f = range.begin; f < range.end; ++f) {
            mesh_fft(plan, chi_rm.get() + static_cast<std::size_t>(f) * s.points, to_momentum_space,
                     work[static_cast<std::size_t>(t)].data());
            report_progress(options, 1);
        }
    });
    for (std::size_t i = 0; i < problem.q.size(); ++i) {
        for (std::size_t j = 0; j < s.frequencies; ++j) {
            for (std::size_t quad = 0; quad < s.slots; ++quad) {
                out[(i * s.frequencies + j) * s.slots + quad] =
                    chi_rm[(quad * s.frequencies + j) * s.points + problem.q[i]];
            }
        }
    }
    report_progress(options, static_cast<long>(problem.q.size()));
}

}  // namespace bubble::detail
