#include "routes/dlr_route.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "dlr/basis_cache.h"
#include "dlr/dlr.h"
#include "lattice/filling.h"
#include "routes/dlr_sums.h"
#include "routes/parallel.h"
#include "routes/route_array.h"
#include "transforms/lattice_dct.h"

namespace bubble::detail {

double green_denominator(double e, double beta)
{
    return e >= 0.0 ? 1.0 + std::exp(-beta * e) : 1.0 + std::exp(beta * e);
}

double green_from_denominator(double e, double tau, double tau_mirror, double denominator)
{
    if (e >= 0.0) {
        return -std::exp(-e * tau) / denominator;
    }
    return -std::exp(e * tau_mirror) / denominator;
}

double green_in_time(double e, double tau, double tau_mirror, double beta)
{
    return green_from_denominator(e, tau, tau_mirror, green_denominator(e, beta));
}

namespace {

// Adds the wall time from its start, or from the last next(), to the stage
// it times in options.stage_seconds (when set); dlr_stage_count times
// nothing.
class StageClock {
public:
    StageClock(const RouteOptions& options, DlrStage stage)
        : seconds_(options.stage_seconds), stage_(stage), start_(std::chrono::steady_clock::now())
    {
    }
    ~StageClock() { next(dlr_stage_count); }
    StageClock(const StageClock&) = delete;
    StageClock& operator=(const StageClock&) = delete;

    void next(DlrStage stage)
    {
        const auto now = std::chrono::steady_clock::now();
        if (seconds_ != nullptr && stage_ != dlr_stage_count) {
            seconds_[stage_] += std::chrono::duration<double>(now - start_).count();
        }
        stage_ = stage;
        start_ = now;
    }

private:
    double* seconds_;
    DlrStage stage_;
    std::chrono::steady_clock::time_point start_;
};

// Whether the route takes its r coefficients to momentum space rather than
// its M frequencies (the fewer lattice transforms).
bool transforms_coefficients(int rank, int frequencies)
{
    return rank < frequencies;
}

// One set of lattice_dct work areas per thread, or none at all (threads = 0:
// every transform then takes areas of its own).
class DctScratch {
public:
    DctScratch(int size, int threads)
    {
        areas_.reserve(static_cast<std::size_t>(threads));
        for (int t = 0; t < threads; ++t) {
            areas_.emplace_back(size);
        }
    }

    LatticeDctScratch* of(int t) { return areas_.empty() ? nullptr : &areas_[static_cast<std::size_t>(t)]; }

private:
    std::vector<LatticeDctScratch> areas_;
};

int route_threads(const Model& model, int threads)
{
    const int points = folded_points(model);
    return threads < points ? threads : points;
}

}  // namespace

double dlr_cutoff(const Model& model)
{
    const EnergyRange range = band_range(model);
    const double cutoff = model.beta * (range.largest - range.smallest);
    // A flat band has no frequency but zero; the smallest basis serves it.
    return cutoff > 1.0 ? cutoff : 1.0;
}

DlrRepresentation dlr_representation(const Model& model, double accuracy)
{
    return dlr_representation_at(dlr_cutoff(model), accuracy);
}

DlrRepresentation dlr_representation_at(double cutoff, double accuracy)
{
    DlrRepresentation representation;
    representation.cutoff = cutoff;
    // The process's kept basis for the key (dlr/basis_cache.h), copied.
    const std::shared_ptr<const DlrBasisFit> kept = cached_dlr_basis(cutoff, accuracy);
    representation.basis = kept->basis;
    representation.fit = kept->fit;
    return representation;
}

std::size_t dlr_representation_bytes(const Model& model)
{
    return dlr_basis_bytes(dlr_cutoff(model));
}

namespace {

// Whether the check samples gap i of `gaps`: every dlr_check_stride-th from
// the middle of the first stride on, the last, and all of a few.
bool sampled_gap(int i, int gaps)
{
    return i % dlr_check_stride == dlr_check_stride / 2 || i == gaps - 1 || gaps <= dlr_check_stride;
}

}  // namespace

int dlr_check_count(int rank)
{
    const int gaps = rank + 1;
    int count = 0;
    for (int i = 0; i < gaps; ++i) {
        count += sampled_gap(i, gaps) ? 1 : 0;
    }
    return count;
}

DlrCheckTimes dlr_check_times_of(const DlrBasis& basis)
{
    // The gaps between 0, the nodes and 1, in the order of time, each end as
    // the pair (t, 1 - t).
    std::vector<DlrNode> ends;
    ends.reserve(basis.nodes.size() + 2);
    ends.push_back(DlrNode{0.0, 1.0});
    ends.insert(ends.end(), basis.nodes.begin(), basis.nodes.end());
    ends.push_back(DlrNode{1.0, 0.0});
    const int gaps = static_cast<int>(ends.size()) - 1;
    DlrCheckTimes check;
    // Every dlr_check_stride-th gap sampled, from the middle of the first
    // stride on, and the last gap besides: the nodes cluster geometrically
    // towards t = 0 and 1, so the samples follow them down to the narrowest
    // gaps.  Every other gap takes the larger residual of the nearest sample
    // on either side.
    std::vector<int> sample_of(static_cast<std::size_t>(gaps), -1);
    for (int i = 0; i < gaps; ++i) {
        if (sampled_gap(i, gaps)) {
            sample_of[static_cast<std::size_t>(i)] = static_cast<int>(check.times.size());
            const DlrNode& a = ends[static_cast<std::size_t>(i)];
            const DlrNode& b = ends[static_cast<std::size_t>(i) + 1];
            // Each coordinate from the side where it is small, so that both
            // keep their relative rounding.
            check.times.push_back(DlrNode{0.5 * (a.t + b.t), 0.5 * (a.t_mirror + b.t_mirror)});
        }
    }
    check.widths.resize(static_cast<std::size_t>(gaps));
    check.left.resize(static_cast<std::size_t>(gaps));
    check.right.resize(static_cast<std::size_t>(gaps));
    int last = -1;
    for (int i = 0; i < gaps; ++i) {
        const DlrNode& a = ends[static_cast<std::size_t>(i)];
        const DlrNode& b = ends[static_cast<std::size_t>(i) + 1];
        const double middle = 0.5 * (a.t + b.t);
        check.widths[static_cast<std::size_t>(i)] = middle < 0.5 ? b.t - a.t : a.t_mirror - b.t_mirror;
        last = sample_of[static_cast<std::size_t>(i)] >= 0 ? sample_of[static_cast<std::size_t>(i)] : last;
        check.left[static_cast<std::size_t>(i)] = last;
    }
    last = -1;
    for (int i = gaps - 1; i >= 0; --i) {
        last = sample_of[static_cast<std::size_t>(i)] >= 0 ? sample_of[static_cast<std::size_t>(i)] : last;
        check.right[static_cast<std::size_t>(i)] = last;
    }
    return check;
}

long dlr_route_work(const Model& model, int rank, int frequencies, bool checked)
{
    const long check_times = dlr_check_count(rank);
    const long check = checked ? 2L * folded_points(model) + 3L * check_times : 0L;
    return 2L * rank + 3L * folded_points(model) + (transforms_coefficients(rank, frequencies) ? rank : frequencies) +
           check;
}

std::size_t dlr_route_bytes(const Model& model, int rank, int frequencies, int threads)
{
    const std::size_t points = static_cast<std::size_t>(folded_points(model));
    const std::size_t r = static_cast<std::size_t>(rank);
    // G at the nodes and their mirrors, chi0(r, tau_j) and then its
    // coefficients, the kernel's transforms, the representation itself, the
    // work areas of every thread, the cosines, and 4 KiB for the stages'
    // small bookkeeping (the team's shares and errors).  While the fit runs,
    // every thread holds the lanes of its solves (4 r doubles), while the
    // sums run a point's coefficients and its padded sums, and its copy of
    // the stage's job at once: per thread, beside its transform work area.
    const std::size_t team = static_cast<std::size_t>(route_threads(model, threads));
    const std::size_t padded = (static_cast<std::size_t>(frequencies) + 3) / 4 * 4;
    const std::size_t lanes = 4 * r > r + padded ? 4 * r : r + padded;
    const std::size_t per_thread = LatticeDctScratch::bytes(model.size) + sizeof(LatticeDctScratch) +
                                   lanes * sizeof(double) + thread_job_bytes;
    // The check's array (2 slots per check time) replaces G's once G is
    // freed, and is never larger than it but for the smallest ranks; the
    // coefficients in momentum space (r slots) replace the check's.
    const std::size_t check_slots = 2 * static_cast<std::size_t>(dlr_check_count(rank));
    const std::size_t green_slots = 2 * r > check_slots ? 2 * r : check_slots;
    return points * green_slots * sizeof(Complex) + points * r * sizeof(double) +
           frequency_kernel_bytes(r, static_cast<std::size_t>(frequencies), false) + (r * r + 4 * r) * sizeof(double) +
           team * per_thread + static_cast<std::size_t>(model.folded) * sizeof(AxisCosines) + 4096;
}

namespace {

// G(k, tau) in slot 2j and G(k, beta - tau) in slot 2j + 1 of every point of
// the folded grid, tau = beta times(j).t, then in real space: the route's
// nodes and its check's times alike.
RouteArray<Complex> green_in_real_space(const Model& model, const std::vector<DlrNode>& times, ThreadTeam& team,
                                        DctScratch& scratch, const RouteOptions& options, DlrStage tabulation,
                                        DlrStage transforms)
{
    const int count = static_cast<int>(times.size());
    const int slots = 2 * count;
    const double beta = model.beta;
    std::vector<AxisCosines> cosines(static_cast<std::size_t>(model.folded));
    for (int x = 0; x < model.folded; ++x) {
        cosines[static_cast<std::size_t>(x)] = grid_cosines(model, x, options.exact_cosines);
    }
    RouteArray<Complex> values =
        route_array<Complex>(static_cast<std::size_t>(folded_points(model)) * static_cast<std::size_t>(slots));
    StageClock clock(options, tabulation);
    team.run(folded_points(model), [&](IndexRange range, int) {
        in_pieces(range, points_per_piece, options, [&](IndexRange piece) {
            for (int p = piece.begin; p < piece.end; ++p) {
                const double e = band_energy(model.band, cosines[static_cast<std::size_t>(p / model.folded)],
                                             cosines[static_cast<std::size_t>(p % model.folded)],
                                             options.exact_cosines);
                Complex* g = values.get() + static_cast<std::size_t>(p) * static_cast<std::size_t>(slots);
                // One denominator for every node of the point: one exp per
                // value and one per point, where green_in_time takes two per
                // value.
                const double denominator = green_denominator(e, beta);
                for (int j = 0; j < count; ++j) {
                    const double tau = beta * times[static_cast<std::size_t>(j)].t;
                    const double tau_mirror = beta * times[static_cast<std::size_t>(j)].t_mirror;
                    g[2 * j] = Complex(green_from_denominator(e, tau, tau_mirror, denominator), 0.0);
                    g[2 * j + 1] = Complex(green_from_denominator(e, tau_mirror, tau, denominator), 0.0);
                }
            }
        });
    });
    clock.next(transforms);
    team.run(slots, [&](IndexRange range, int t) {
        in_pieces(range, lattice_dct_piece(model.size), options, [&](IndexRange piece) {
            lattice_dct(model, values.get(), slots, to_real_space, piece, scratch.of(t));
        });
    });
    return values;
}

// fit_error[p] for every point p of the folded grid: the route's check (see
// dlr_route.h), from the coefficients c_l(r) of chi_rl.
void check_fit(const Model& model, const DlrBasis& basis, const double* chi_rl, ThreadTeam& team,
               DctScratch& scratch, const RouteOptions& options, double* fit_error)
{
    const DlrCheckTimes check = dlr_check_times_of(basis);
    const int count = static_cast<int>(check.times.size());
    const int rank = basis.rank();
    const std::size_t r = static_cast<std::size_t>(rank);
    const int points = folded_points(model);
    const double beta = model.beta;
    const int slots = 2 * count;
    // K(t_c, x_l), the fit's prediction at the check times.
    std::vector<double> kernel(static_cast<std::size_t>(count) * r);
    for (int c = 0; c < count; ++c) {
        for (int l = 0; l < rank; ++l) {
            kernel[static_cast<std::size_t>(c) * r + static_cast<std::size_t>(l)] =
                dlr_kernel(check.times[static_cast<std::size_t>(c)], basis.omega[static_cast<std::size_t>(l)]);
        }
    }
    const RouteArray<Complex> values =
        green_in_real_space(model, check.times, team, scratch, options, dlr_stage_check, dlr_stage_check);
    StageClock clock(options, dlr_stage_check);
    // The residual e(r, t_c) = sum_l c_l(r) K(t_c, x_l) - G(r, t_c) G(r, beta - t_c)
    // into slot c, then to momentum space.
    team.run(points, [&](IndexRange range, int) {
        std::vector<double> residual(static_cast<std::size_t>(count));
        in_pieces(range, points_per_piece, options, [&](IndexRange piece) {
        for (int p = piece.begin; p < piece.end; ++p) {
            Complex* g = values.get() + static_cast<std::size_t>(p) * static_cast<std::size_t>(slots);
            const double* coefficients = chi_rl + static_cast<std::size_t>(p) * r;
            for (int c = 0; c < count; ++c) {
                const double* k = kernel.data() + static_cast<std::size_t>(c) * r;
                double fitted = 0.0;
                for (int l = 0; l < rank; ++l) {
                    fitted += coefficients[l] * k[l];
                }
                residual[static_cast<std::size_t>(c)] = fitted - g[2 * c].real() * g[2 * c + 1].real();
            }
            for (int c = 0; c < count; ++c) {
                g[c] = Complex(residual[static_cast<std::size_t>(c)], 0.0);
            }
        }
        });
    });
    team.run(count, [&](IndexRange range, int t) {
        in_pieces(range, lattice_dct_piece(model.size), options, [&](IndexRange piece) {
            lattice_dct(model, values.get(), slots, to_momentum_space, piece, scratch.of(t));
        });
    });
    // Each sample's |e| once (a sample borders several gaps), on the team.
    team.run(points, [&](IndexRange range, int) {
        std::vector<double> magnitude(static_cast<std::size_t>(count));
        for (int p = range.begin; p < range.end; ++p) {
            const Complex* e = values.get() + static_cast<std::size_t>(p) * static_cast<std::size_t>(slots);
            for (int c = 0; c < count; ++c) {
                magnitude[static_cast<std::size_t>(c)] = std::abs(e[c]);
            }
            double sum = 0.0;
            for (std::size_t i = 0; i < check.widths.size(); ++i) {
                const int left = check.left[i];
                const int right = check.right[i];
                const double a = left >= 0 ? magnitude[static_cast<std::size_t>(left)] : 0.0;
                const double b = right >= 0 ? magnitude[static_cast<std::size_t>(right)] : 0.0;
                sum += check.widths[i] * (a > b ? a : b);
            }
            fit_error[p] = beta * sum;
        }
    });
}

}  // namespace

void dlr_route_bubble(const Model& model, const DlrRepresentation& representation, int frequencies, Complex* chi_qw,
                      const RouteOptions& options, double* fit_error)
{
    const DlrBasis& basis = representation.basis;
    const DlrFit& fit = representation.fit;
    const int rank = basis.rank();
    const int points = folded_points(model);
    const int threads = route_threads(model, options.threads);
    const double beta = model.beta;
    const std::size_t r = static_cast<std::size_t>(rank);
    DctScratch scratch(model.size, options.hold_scratch ? threads : 0);
    // One team for every stage: its threads start once for the route.
    ThreadTeam team(threads);

    // 1. G(k, tau_j) in slot 2j and G(k, beta - tau_j) in slot 2j + 1 of every
    //    point, then in real space.
    RouteArray<Complex> green =
        green_in_real_space(model, basis.nodes, team, scratch, options, dlr_stage_green, dlr_stage_to_real_space);
    StageClock clock(options, dlr_stage_fit);

    // 2. chi0(r, tau_j) = G(r, tau_j) G(r, beta - tau_j), both real (the
    //    transforms of real functions even in each component), then its
    //    coefficients in place.
    const RouteArray<double> chi_rl = route_array<double>(static_cast<std::size_t>(points) * r);
    team.run(points, [&](IndexRange range, int) {
        in_pieces(range, points_per_piece, options, [&](IndexRange piece) {
            for (int p = piece.begin; p < piece.end; ++p) {
                const Complex* g = green.get() + static_cast<std::size_t>(p) * 2 * r;
                double* chi = chi_rl.get() + static_cast<std::size_t>(p) * r;
                for (int j = 0; j < rank; ++j) {
                    chi[j] = g[2 * j].real() * g[2 * j + 1].real();
                }
            }
            dlr_coefficients(fit, piece.end - piece.begin, chi_rl.get() + static_cast<std::size_t>(piece.begin) * r,
                             chi_rl.get() + static_cast<std::size_t>(piece.begin) * r);
        });
    });

    green.reset();
    clock.next(dlr_stage_count);
    if (fit_error != nullptr) {
        check_fit(model, basis, chi_rl.get(), team, scratch, options, fit_error);
    }

    // 3-4. chi0(q, i nu_m) = sum_l c_l(q) beta Re Khat_m(x_l).  chi0(r, tau)
    //    and chi0(r, beta - tau) are the same product of the same two
    //    factors, so the transform of chi0(r, tau) over [0, beta) is real:
    //    the imaginary parts of sum_l c_l Khat_m(x_l) are the fit's error
    //    alone, and only the real parts are summed.  The sum over l and the
    //    lattice transform commute: with fewer nodes than frequencies the r
    //    coefficients go to momentum space (r lattice transforms) and the
    //    sums are taken there, otherwise the sums are taken in real space and
    //    the M frequencies go to momentum space.  The transforms of real data
    //    even in each component are real; lattice_dct keeps their imaginary
    //    parts at zero, and they are not summed.
    const FrequencyKernel kernel =
        frequency_kernel(basis, beta, static_cast<std::size_t>(frequencies), false);
    const auto sums_at_points = [&](const auto& coefficients_of) {
        clock.next(dlr_stage_sums);
        team.run(points, [&](IndexRange range, int) {
            std::vector<double> c(r);
            std::vector<double> sums(kernel.padded);
            in_pieces(range, points_per_piece, options, [&](IndexRange piece) {
                for (int p = piece.begin; p < piece.end; ++p) {
                    real_frequency_sums(r, coefficients_of(p, c.data()), kernel, sums.data());
                    Complex* chi = chi_qw + static_cast<std::size_t>(p) * static_cast<std::size_t>(frequencies);
                    for (int m = 0; m < frequencies; ++m) {
                        chi[m] = Complex(sums[static_cast<std::size_t>(m)], 0.0);
                    }
                }
            });
        });
    };
    if (transforms_coefficients(rank, frequencies)) {
        clock.next(dlr_stage_to_momentum_space);
        RouteArray<Complex> chi_ql = route_array<Complex>(static_cast<std::size_t>(points) * r);
        team.run(points, [&](IndexRange range, int) {
            for (int p = range.begin; p < range.end; ++p) {
                const double* c = chi_rl.get() + static_cast<std::size_t>(p) * r;
                Complex* to = chi_ql.get() + static_cast<std::size_t>(p) * r;
                for (int l = 0; l < rank; ++l) {
                    to[l] = Complex(c[l], 0.0);
                }
            }
        });
        team.run(rank, [&](IndexRange range, int t) {
            in_pieces(range, lattice_dct_piece(model.size), options, [&](IndexRange piece) {
                lattice_dct(model, chi_ql.get(), rank, to_momentum_space, piece, scratch.of(t));
            });
        });
        sums_at_points([&](int p, double* c) {
            const Complex* from = chi_ql.get() + static_cast<std::size_t>(p) * r;
            for (int l = 0; l < rank; ++l) {
                c[l] = from[l].real();
            }
            return static_cast<const double*>(c);
        });
        return;
    }
    sums_at_points([&](int p, double*) { return static_cast<const double*>(chi_rl.get() + static_cast<std::size_t>(p) * r); });
    clock.next(dlr_stage_to_momentum_space);
    team.run(frequencies, [&](IndexRange range, int t) {
        in_pieces(range, lattice_dct_piece(model.size), options, [&](IndexRange piece) {
            lattice_dct(model, chi_qw, frequencies, to_momentum_space, piece, scratch.of(t));
        });
    });
}

}  // namespace bubble::detail
