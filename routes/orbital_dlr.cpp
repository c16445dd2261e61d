#include "routes/orbital_dlr.h"

#include <vector>

#include "dlr/dlr.h"
#include "routes/parallel.h"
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

Sizes sizes_of(const OrbitalShape& shape, int rank)
{
    const std::size_t n = static_cast<std::size_t>(shape.orbitals);
    return Sizes{mesh_points(shape.sizes), n, n * n, orbital_slots(shape), static_cast<std::size_t>(rank),
                 shape.frequencies};
}

// Step 1 and 2 at one node: G at tau_j and beta - tau_j for every orbital pair
// (green[(pair) N + k] and mirror[...]), taken to real space, then the products
// into the fit's array, chi_fit[((quad N + p) 2 + part) r + j].
void node_products(const OrbitalProblem& problem, const DlrBasis& basis, const MeshFftPlan& plan,
                   const std::vector<std::size_t>& negative, int j, const Sizes& s, Complex* green, Complex* mirror,
                   Complex* fft_work, double* chi_fit)
{
    const MeshBands& bands = problem.bands;
    const double beta = problem.beta;
    const double tau = beta * basis.nodes[static_cast<std::size_t>(j)].t;
    const double tau_mirror = beta * basis.nodes[static_cast<std::size_t>(j)].t_mirror;
    const int n = bands.orbitals;
    std::vector<double> g_tau(s.n);
    std::vector<double> g_mirror(s.n);
    for (std::size_t k = 0; k < s.points; ++k) {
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
        mesh_fft(plan, green + pair * s.points, to_real_space, fft_work);
        mesh_fft(plan, mirror + pair * s.points, to_real_space, fft_work);
    }
    const std::size_t r = s.rank;
    const std::size_t jj = static_cast<std::size_t>(j);
    for (std::size_t p = 0; p < s.points; ++p) {
        const std::size_t minus_p = negative[p];
        if (!problem.all_quadruples) {
            // sum_{a,c} G_ac(r, tau) G_ca(-r, beta - tau)
            Complex sum(0.0, 0.0);
            for (int a = 0; a < n; ++a) {
                for (int c = 0; c < n; ++c) {
                    sum += green[static_cast<std::size_t>(a * n + c) * s.points + p] *
                           mirror[static_cast<std::size_t>(c * n + a) * s.points + minus_p];
                }
            }
            chi_fit[(p * 2) * r + jj] = sum.real();
            chi_fit[(p * 2 + 1) * r + jj] = sum.imag();
            continue;
        }
        for (int a = 0; a < n; ++a) {
            for (int b = 0; b < n; ++b) {
                for (int c = 0; c < n; ++c) {
                    const Complex g_bc = green[static_cast<std::size_t>(b * n + c) * s.points + p];
                    for (int d = 0; d < n; ++d) {
                        const Complex chi = g_bc * mirror[static_cast<std::size_t>(d * n + a) * s.points + minus_p];
                        const std::size_t quad = static_cast<std::size_t>(((a * n + b) * n + c) * n + d);
                        chi_fit[((quad * s.points + p) * 2) * r + jj] = chi.real();
                        chi_fit[((quad * s.points + p) * 2 + 1) * r + jj] = chi.imag();
                    }
                }
            }
        }
    }
}

// c_l of function (quad, p) as a complex number.
Complex coefficient(const double* chi_fit, const Sizes& s, std::size_t quad, std::size_t p, std::size_t l)
{
    const double* c = chi_fit + ((quad * s.points + p) * 2) * s.rank;
    return Complex(c[l], c[s.rank + l]);
}

}  // namespace

double orbital_dlr_cutoff(const OrbitalProblem& problem)
{
    const LevelRange range = level_range(problem.bands.energies);
    const double cutoff = problem.beta * (range.largest - range.smallest);
    return cutoff > 1.0 ? cutoff : 1.0;
}

DlrRepresentation orbital_dlr_representation(const OrbitalProblem& problem, double accuracy)
{
    DlrRepresentation representation;
    representation.cutoff = orbital_dlr_cutoff(problem);
    representation.basis = dlr_basis(representation.cutoff, accuracy);
    representation.fit = dlr_fit(representation.basis);
    return representation;
}

long orbital_dlr_work(const OrbitalShape& shape, int rank)
{
    const Sizes s = sizes_of(shape, rank);
    const std::size_t transforms = transforms_coefficients(shape, rank) ? s.rank : s.frequencies;
    return static_cast<long>(s.rank + s.slots + s.slots * transforms + shape.points);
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
    const std::size_t shared = representation + s.points * sizeof(std::size_t) +
                               s.frequencies * s.rank * sizeof(Complex) + mesh_fft_plan_bytes(m[0], m[1], m[2]) +
                               team * (fft_work + sizeof(std::vector<Complex>)) + bookkeeping;
    return shared + fit + (stage_one > transformed ? stage_one : transformed);
}

void orbital_dlr_bubble(const OrbitalProblem& problem, const DlrRepresentation& representation, Complex* out,
                        const RouteOptions& options)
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
    std::vector<double> chi_fit(s.slots * s.points * 2 * s.rank);
    team.run(rank, [&](IndexRange range, int t) {
        std::vector<Complex> green(s.pairs * s.points);
        std::vector<Complex> mirror(s.pairs * s.points);
        for (int j = range.begin; j < range.end; ++j) {
            node_products(problem, basis, plan, negative, j, s, green.data(), mirror.data(),
                          work[static_cast<std::size_t>(t)].data(), chi_fit.data());
            report_progress(options, 1);
        }
    });

    // 3. The coefficients of every function (quad, point, part), in place.
    const int functions = static_cast<int>(s.slots * s.points * 2);
    team.run(functions, [&](IndexRange range, int) {
        dlr_coefficients(representation.fit, range.end - range.begin,
                         chi_fit.data() + static_cast<std::size_t>(range.begin) * s.rank,
                         chi_fit.data() + static_cast<std::size_t>(range.begin) * s.rank);
    });
    report_progress(options, static_cast<long>(s.slots));

    // beta Khat_m(x_l), m < M.
    std::vector<Complex> kernel(s.frequencies * s.rank);
    for (std::size_t j = 0; j < s.frequencies; ++j) {
        for (std::size_t l = 0; l < s.rank; ++l) {
            kernel[j * s.rank + l] = problem.beta * dlr_boson_transform(static_cast<int>(j), basis.omega[l]);
        }
    }

    if (transforms_coefficients(shape, rank)) {
        // 4a. c_l(q) for every l, then the closed-form sums at the asked points.
        std::vector<Complex> coef_q(s.slots * s.rank * s.points);
        const int count = static_cast<int>(s.slots * s.rank);
        team.run(count, [&](IndexRange range, int t) {
            for (int f = range.begin; f < range.end; ++f) {
                const std::size_t quad = static_cast<std::size_t>(f) / s.rank;
                const std::size_t l = static_cast<std::size_t>(f) % s.rank;
                Complex* c = coef_q.data() + static_cast<std::size_t>(f) * s.points;
                for (std::size_t p = 0; p < s.points; ++p) {
                    c[p] = coefficient(chi_fit.data(), s, quad, p, l);
                }
                mesh_fft(plan, c, to_momentum_space, work[static_cast<std::size_t>(t)].data());
                report_progress(options, 1);
            }
        });
        std::vector<double>().swap(chi_fit);
        team.run(static_cast<int>(problem.q.size()), [&](IndexRange range, int) {
            for (int i = range.begin; i < range.end; ++i) {
                const std::size_t q = problem.q[static_cast<std::size_t>(i)];
                for (std::size_t j = 0; j < s.frequencies; ++j) {
                    const Complex* k = kernel.data() + j * s.rank;
                    Complex* chi = out + (static_cast<std::size_t>(i) * s.frequencies + j) * s.slots;
                    for (std::size_t quad = 0; quad < s.slots; ++quad) {
                        const Complex* c = coef_q.data() + quad * s.rank * s.points + q;
                        Complex sum(0.0, 0.0);
                        for (std::size_t l = 0; l < s.rank; ++l) {
                            sum += c[l * s.points] * k[l];
                        }
                        chi[quad] = sum;
                    }
                }
                report_progress(options, 1);
            }
        });
        return;
    }

    // 4b. chi0(r, i nu_m) in closed form, then M transforms per slot.
    std::vector<Complex> chi_rm(s.slots * s.frequencies * s.points);
    team.run(static_cast<int>(s.points), [&](IndexRange range, int) {
        for (int index = range.begin; index < range.end; ++index) {
            const std::size_t p = static_cast<std::size_t>(index);
            for (std::size_t quad = 0; quad < s.slots; ++quad) {
                for (std::size_t j = 0; j < s.frequencies; ++j) {
                    const Complex* k = kernel.data() + j * s.rank;
                    Complex sum(0.0, 0.0);
                    for (std::size_t l = 0; l < s.rank; ++l) {
                        sum += coefficient(chi_fit.data(), s, quad, p, l) * k[l];
                    }
                    chi_rm[(quad * s.frequencies + j) * s.points + p] = sum;
                }
            }
        }
    });
    std::vector<double>().swap(chi_fit);
    team.run(static_cast<int>(s.slots * s.frequencies), [&](IndexRange range, int t) {
        for (int f = range.begin; f < range.end; ++f) {
            mesh_fft(plan, chi_rm.data() + static_cast<std::size_t>(f) * s.points, to_momentum_space,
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
