#include "routes/orbital_dlr.h"

#include <vector>

#include "dlr/dlr.h"
#include "dlr/dlr_lanes.h"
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
// into chi_values[((quad N + p) 2 + part) r + j], the fit's layout.
void node_products(const OrbitalProblem& problem, const DlrBasis& basis, const MeshFftPlan& plan,
                   const std::vector<std::size_t>& negative, int j, const Sizes& s, Complex* green, Complex* mirror,
                   Complex* fft_work, double* chi_values)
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
    if (!problem.all_quadruples) {
        // sum_{a,c} G_ac(r, tau) G_ca(-r, beta - tau)
        for (std::size_t p = 0; p < s.points; ++p) {
            const std::size_t minus_p = negative[p];
            Complex sum(0.0, 0.0);
            for (int a = 0; a < n; ++a) {
                for (int c = 0; c < n; ++c) {
                    sum += green[static_cast<std::size_t>(a * n + c) * s.points + p] *
                           mirror[static_cast<std::size_t>(c * n + a) * s.points + minus_p];
                }
            }
            chi_values[(p * 2) * r + jj] = sum.real();
            chi_values[(p * 2 + 1) * r + jj] = sum.imag();
        }
        return;
    }
    // One quadruple at a time, the points inner: the writes then run at one
    // constant stride.
    for (int a = 0; a < n; ++a) {
        for (int b = 0; b < n; ++b) {
            for (int c = 0; c < n; ++c) {
                const Complex* g_bc = green + static_cast<std::size_t>(b * n + c) * s.points;
                for (int d = 0; d < n; ++d) {
                    const Complex* g_da = mirror + static_cast<std::size_t>(d * n + a) * s.points;
                    const std::size_t quad = static_cast<std::size_t>(((a * n + b) * n + c) * n + d);
                    double* to = chi_values + (quad * s.points * 2) * r + jj;
                    for (std::size_t p = 0; p < s.points; ++p) {
                        const Complex chi = g_bc[p] * g_da[negative[p]];
                        to[(p * 2) * r] = chi.real();
                        to[(p * 2 + 1) * r] = chi.imag();
                    }
                }
            }
        }
    }
}

// The l-th value of function (quad, p), at the nodes or, after the fit, of
// its coefficients, as a complex number.
Complex value_of(const double* chi_values, const Sizes& s, std::size_t quad, std::size_t p, std::size_t l)
{
    const double* c = chi_values + ((quad * s.points + p) * 2) * s.rank;
    return Complex(c[l], c[s.rank + l]);
}

// beta Khat_m(x_l) split into parts, [l][m] with m fastest and M padded to
// a multiple of four (the padding zero), for the sums below.  (Folding the
// fit into this map, T = K A^-1 applied to the values at the nodes, would
// save the fit but loses six digits: A^-1 formed explicitly is as
// ill-conditioned as the basis's kernel matrix, where the pivoted
// factorisation's solve is not.)
struct FrequencyKernel {
    std::size_t padded = 0;
    std::vector<double> re;
    std::vector<double> im;
};

FrequencyKernel frequency_kernel(const DlrBasis& basis, double beta, std::size_t frequencies)
{
    FrequencyKernel kernel;
    kernel.padded = (frequencies + 3) / 4 * 4;
    const std::size_t r = basis.omega.size();
    kernel.re.assign(r * kernel.padded, 0.0);
    kernel.im.assign(r * kernel.padded, 0.0);
    for (std::size_t l = 0; l < r; ++l) {
        for (std::size_t m = 0; m < frequencies; ++m) {
            const Complex k = beta * dlr_boson_transform(static_cast<int>(m), basis.omega[l]);
            kernel.re[l * kernel.padded + m] = k.real();
            kernel.im[l * kernel.padded + m] = k.imag();
        }
    }
    return kernel;
}

// sum_m = sum_{l < r} c_l K_lm for every m < padded, each sum over l
// ascending from zero with the product (c_re k_re - c_im k_im, c_re k_im +
// c_im k_re) and the parts added separately: the bits of the scalar loop
// `sum += c[l] * k[l]` over std::complex values (finite ones), four
// frequencies at a time, one lane each.
BUBBLE_DLR_CLONES void frequency_sums(std::size_t r, const double* c_re, const double* c_im,
                                      const FrequencyKernel& kernel, double* sum_re, double* sum_im)
{
    for (std::size_t m = 0; m < kernel.padded; m += 4) {
        Lanes re = {0.0, 0.0, 0.0, 0.0};
        Lanes im = {0.0, 0.0, 0.0, 0.0};
        for (std::size_t l = 0; l < r; ++l) {
            const Lanes a = {c_re[l], c_re[l], c_re[l], c_re[l]};
            const Lanes b = {c_im[l], c_im[l], c_im[l], c_im[l]};
            Lanes k_re;
            Lanes k_im;
            BUBBLE_DLR_LOAD(k_re, kernel.re.data() + l * kernel.padded + m);
            BUBBLE_DLR_LOAD(k_im, kernel.im.data() + l * kernel.padded + m);
            const Lanes product_re = a * k_re - b * k_im;
            const Lanes product_im = a * k_im + b * k_re;
            re = re + product_re;
            im = im + product_im;
        }
        BUBBLE_DLR_STORE(sum_re + m, re);
        BUBBLE_DLR_STORE(sum_im + m, im);
    }
}

}  // namespace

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
    // The kernel's parts, M padded to four; per thread the sums' work.
    const std::size_t padded = (s.frequencies + 3) / 4 * 4;
    const std::size_t sums = (2 * s.rank + 2 * padded) * sizeof(double);
    const std::size_t shared = representation + s.points * sizeof(std::size_t) + 2 * padded * s.rank * sizeof(double) +
                               mesh_fft_plan_bytes(m[0], m[1], m[2]) +
                               team * (fft_work + sizeof(std::vector<Complex>) + sums) + bookkeeping;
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
    std::vector<double> chi_values(s.slots * s.points * 2 * s.rank);
    team.run(rank, [&](IndexRange range, int t) {
        std::vector<Complex> green(s.pairs * s.points);
        std::vector<Complex> mirror(s.pairs * s.points);
        for (int j = range.begin; j < range.end; ++j) {
            node_products(problem, basis, plan, negative, j, s, green.data(), mirror.data(),
                          work[static_cast<std::size_t>(t)].data(), chi_values.data());
            report_progress(options, 1);
        }
    });

    // 3. The coefficients of every function (quad, point, part), in place.
    const int functions = static_cast<int>(s.slots * s.points * 2);
    team.run(functions, [&](IndexRange range, int) {
        dlr_coefficients(representation.fit, range.end - range.begin,
                         chi_values.data() + static_cast<std::size_t>(range.begin) * s.rank,
                         chi_values.data() + static_cast<std::size_t>(range.begin) * s.rank);
    });
    report_progress(options, static_cast<long>(s.slots));

    const FrequencyKernel kernel = frequency_kernel(basis, problem.beta, s.frequencies);

    if (transforms_coefficients(shape, rank)) {
        // 4a. c_l(q) for every l, then the closed-form sums at the asked points.
        std::vector<Complex> chi_qt(s.slots * s.rank * s.points);
        const int count = static_cast<int>(s.slots * s.rank);
        team.run(count, [&](IndexRange range, int t) {
            for (int f = range.begin; f < range.end; ++f) {
                const std::size_t quad = static_cast<std::size_t>(f) / s.rank;
                const std::size_t l = static_cast<std::size_t>(f) % s.rank;
                Complex* c = chi_qt.data() + static_cast<std::size_t>(f) * s.points;
                for (std::size_t p = 0; p < s.points; ++p) {
                    c[p] = value_of(chi_values.data(), s, quad, p, l);
                }
                mesh_fft(plan, c, to_momentum_space, work[static_cast<std::size_t>(t)].data());
                report_progress(options, 1);
            }
        });
        std::vector<double>().swap(chi_values);
        team.run(static_cast<int>(problem.q.size()), [&](IndexRange range, int) {
            std::vector<double> c(2 * s.rank);
            std::vector<double> sums(2 * kernel.padded);
            for (int i = range.begin; i < range.end; ++i) {
                const std::size_t q = problem.q[static_cast<std::size_t>(i)];
                for (std::size_t quad = 0; quad < s.slots; ++quad) {
                    const Complex* values = chi_qt.data() + quad * s.rank * s.points + q;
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
    std::vector<Complex> chi_rm(s.slots * s.frequencies * s.points);
    team.run(static_cast<int>(s.points), [&](IndexRange range, int) {
        std::vector<double> sums(2 * kernel.padded);
        for (int index = range.begin; index < range.end; ++index) {
            const std::size_t p = static_cast<std::size_t>(index);
            for (std::size_t quad = 0; quad < s.slots; ++quad) {
                const double* c = chi_values.data() + ((quad * s.points + p) * 2) * s.rank;
                frequency_sums(s.rank, c, c + s.rank, kernel, sums.data(), sums.data() + kernel.padded);
                for (std::size_t j = 0; j < s.frequencies; ++j) {
                    chi_rm[(quad * s.frequencies + j) * s.points + p] = Complex(sums[j], sums[kernel.padded + j]);
                }
            }
        }
    });
    std::vector<double>().swap(chi_values);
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
