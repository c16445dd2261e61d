#include "routes/fft_route.h"

#include <cmath>
#include <vector>

#include "routes/parallel.h"
#include "routes/thread_scratch.h"
#include "routes/tail_correction.h"
#include "transforms/lattice_fft.h"
#include "transforms/matsubara.h"
#include "transforms/scratch.h"

namespace bubble::detail {

namespace {

// No stage has more independent pieces than the grid points or the bosonic
// slots, so no more threads than that ever work at once.
int route_threads(const Model& model, const RouteOptions& options)
{
    return fft_route_threads(model, options.threads);
}

std::size_t folded_cosine_bytes(const Model& model)
{
    return static_cast<std::size_t>(model.folded) * sizeof(AxisCosines);
}

// The cosines of x dk for x = 0 .. folded-1: the band energy of grid point
// (x, y) is band_energy of two entries, the same double as dispersion()
// (exact false) or as the exact sum's energies (exact true).
std::vector<AxisCosines> folded_cosines(const Model& model, bool exact)
{
    std::vector<AxisCosines> cosines(static_cast<std::size_t>(model.folded));
    for (int x = 0; x < model.folded; ++x) {
        cosines[x] = grid_cosines(model, x, exact);
    }
    return cosines;
}

// G(k, i w_n) = green_function(x dk, y dk, i w_n) at every point, the band
// energy formed once per point (it is the same double for every frequency).
// With tail_kr, the remainder R(k, i w_n) of G beyond its four moments
// instead, and the point's tail values (band powers and end values) in tail_kr,
// a lattice array of tail_slots slots.
void tabulate_green(const Model& model, const std::vector<AxisCosines>& cosines, bool exact, Complex* green_kw,
                    Complex* tail_kr, IndexRange points)
{
    for (int p = points.begin; p < points.end; ++p) {
        const int x = p / model.folded;
        const int y = p % model.folded;
        const double e = band_energy(model.band, cosines[x], cosines[y], exact);
        Complex* g = green_kw + static_cast<std::size_t>(p) * model.nf;
        for (int n = 0; n < model.nf; ++n) {
            const Complex w = fermion_freq(model, n);
            g[n] = Complex(1.0, 0.0) / (w - e);
            if (tail_kr != nullptr) {
                g[n] = tail_remainder(e, w.imag(), g[n]);
            }
        }
        if (tail_kr != nullptr) {
            double values[tail_slots];
            tail_values(model, e, values);
            Complex* t = tail_kr + static_cast<std::size_t>(p) * tail_slots;
            for (int s = 0; s < tail_slots; ++s) {
                t[s] = Complex(values[s], 0.0);
            }
        }
    }
}

// chi0(r, tau) = G(r, tau) G(r, beta - tau).  Slice nt - d lies at
// beta - tau_d; for d = 0 the partner would be tau = beta, outside the stored
// slices, and antiperiodicity G(beta) = -G(0) stands in for it: a negation of
// both parts, not a conjugate.
void product_in_time(const Model& model, const Complex* green_rt, Complex* bubble_rt, IndexRange points)
{
    const int nt = model.nt;
    for (int p = points.begin; p < points.end; ++p) {
        const Complex* g = green_rt + static_cast<std::size_t>(p) * nt;
        Complex* chi = bubble_rt + static_cast<std::size_t>(p) * nt;
        chi[0] = (-g[0]) * g[0];
        for (int d = 1; d < nt; ++d) {
            chi[d] = g[d] * g[nt - d];
        }
    }
}

// The real-space tail values of point p: real, as transforms of functions that
// are even in both components.
void point_tail(const Complex* tail_kr, int p, double point[tail_slots])
{
    const Complex* t = tail_kr + static_cast<std::size_t>(p) * tail_slots;
    for (int s = 0; s < tail_slots; ++s) {
        point[s] = t[s].real();
    }
}

// chi0(r, tau) = G(r, tau) G(r, beta - tau) with G = R + the moments in closed
// form (real), and chi0(r, 0) = G(r, 0+) G(r, beta-) = P_0 Q_0.
void corrected_product_in_time(const Model& model, const MomentTables& moments, const Complex* tail_rr,
                               const Complex* remainder_rt, Complex* bubble_rt, IndexRange points)
{
    const int nt = model.nt;
    for (int p = points.begin; p < points.end; ++p) {
        double point[tail_slots];
        point_tail(tail_rr, p, point);
        const double e0 = p == 0 ? 1.0 : 0.0;  // E_0(r): the grid point p = 0 is r = 0
        const Complex* r = remainder_rt + static_cast<std::size_t>(p) * nt;
        Complex* chi = bubble_rt + static_cast<std::size_t>(p) * nt;
        chi[0] = Complex(point[slot_p0] * point[slot_q0], 0.0);
        for (int d = 1; d < nt; ++d) {
            const Complex g(r[d].real() + moment_sum(moments, d, e0, point), r[d].imag());
            const Complex g_mirror(r[nt - d].real() + moment_sum(moments, nt - d, e0, point), r[nt - d].imag());
            chi[d] = g * g_mirror;
        }
    }
}

// The aliases of chi's derivative jumps, taken out of chi0(r, i nu_m).
void correct_aliases(const Model& model, const AliasTables& aliases, const Complex* tail_rr, Complex* bubble_qw,
                     IndexRange points)
{
    for (int p = points.begin; p < points.end; ++p) {
        double point[tail_slots];
        point_tail(tail_rr, p, point);
        Complex* chi = bubble_qw + static_cast<std::size_t>(p) * model.nb;
        for (int m = 0; m < model.nb; ++m) {
            chi[m] = Complex(chi[m].real() + alias_correction(aliases, m, point), chi[m].imag());
        }
    }
}

// The route's seven stages.  With the tail corrected (routes/tail_correction.h)
// the transforms carry only the remainder of G beyond its four moments; the
// moments join it in imaginary time, the ends are exact, and the aliases of
// chi's derivative jumps come out at every r before the transform back to
// momentum.  Without, the programs' route: the truncated transforms,
// antiperiodicity standing in for G(beta) at slice 0, and the origin constant.
void run_route(const Model& model, const FftRouteArrays& arrays, const RouteOptions& options, ThreadScratch& scratch)
{
    const bool corrected = options.tail_correction == TailCorrection::on;
    const int points = folded_points(model);
    const int threads = route_threads(model, options);
    const std::vector<AxisCosines> cosines = folded_cosines(model, options.exact_cosines);
    MomentTables moments;
    AliasTables aliases;
    std::vector<Complex> tail;
    if (corrected) {
        moment_tables(model, moments);
        alias_tables(model, aliases);
        tail.resize(static_cast<std::size_t>(points) * tail_slots);
    }
    Complex* const tail_kr = corrected ? tail.data() : nullptr;
    // One team for every stage: its threads start once for the route.
    ThreadTeam team(threads);

    team.run(points, [&](IndexRange range, int) {
        in_pieces(range, points_per_piece, options, [&](IndexRange piece) {
            tabulate_green(model, cosines, options.exact_cosines, arrays.green_kw, tail_kr, piece);
        });
    });
    team.run(model.nf, [&](IndexRange range, int t) {
        in_pieces(range, lattice_block(model.size), options, [&](IndexRange piece) {
            lattice_fft(model, arrays.green_kw, model.nf, to_real_space, piece, scratch.of(t));
        });
    });
    if (corrected) {
        team.run(tail_slots, [&](IndexRange range, int t) {
            lattice_fft(model, tail_kr, tail_slots, to_real_space, range, scratch.of(t));
            check_stop(options);
        });
    }
    team.run(points, [&](IndexRange range, int t) {
        in_pieces(range, points_per_piece, options, [&](IndexRange piece) {
            matsubara_fft_fermion(model, arrays.green_rt, arrays.green_kw, to_imaginary_time, piece, scratch.of(t));
        });
    });
    team.run(points, [&](IndexRange range, int) {
        in_pieces(range, points_per_piece, options, [&](IndexRange piece) {
            if (corrected) {
                corrected_product_in_time(model, moments, tail_kr, arrays.green_rt, arrays.bubble_rt, piece);
            } else {
                product_in_time(model, arrays.green_rt, arrays.bubble_rt, piece);
            }
        });
    });
    if (!corrected) {
        // Element 0 is grid point (0, 0), the origin r = 0, at slice 0, tau = 0.
        arrays.bubble_rt[0] = arrays.bubble_rt[0] + Complex(origin_term, 0.0);
    }
    team.run(points, [&](IndexRange range, int t) {
        in_pieces(range, points_per_piece, options, [&](IndexRange piece) {
            matsubara_fft_boson(model, arrays.bubble_rt, arrays.bubble_qw, to_matsubara_frequency, piece,
                                scratch.of(t));
            if (corrected) {
                correct_aliases(model, aliases, tail_kr, arrays.bubble_qw, piece);
            }
        });
    });
    team.run(model.nb, [&](IndexRange range, int t) {
        in_pieces(range, lattice_block(model.size), options, [&](IndexRange piece) {
            lattice_fft(model, arrays.bubble_qw, model.nb, to_momentum_space, piece, scratch.of(t));
        });
    });
}

}  // namespace

long fft_route_work(const Model& model)
{
    return 4L * folded_points(model) + model.nf + model.nb;
}

void fft_route_bubble(const Model& model, const FftRouteArrays& arrays, const RouteOptions& options)
{
    ThreadScratch scratch(model, options.hold_scratch ? route_threads(model, options) : 0);
    run_route(model, arrays, options, scratch);
}

int fft_route_threads(const Model& model, int threads)
{
    const int pieces = folded_points(model) > model.nb ? folded_points(model) : model.nb;
    return threads < pieces ? threads : pieces;
}

std::size_t fft_route_array_bytes(const Model& model)
{
    const std::size_t points = static_cast<std::size_t>(folded_points(model));
    const std::size_t slots = static_cast<std::size_t>(model.nf) + 2 * static_cast<std::size_t>(model.nt) +
                              static_cast<std::size_t>(model.nb);
    return points * slots * sizeof(Complex);
}

std::size_t fft_route_bytes(const Model& model, const RouteOptions& options)
{
    const std::size_t points = static_cast<std::size_t>(folded_points(model));
    const std::size_t nt = static_cast<std::size_t>(model.nt);
    const std::size_t nb = static_cast<std::size_t>(model.nb);
    std::size_t bytes = 0;
    if (options.tail_correction == TailCorrection::on) {
        // The tail values of every point, the moment and alias tables.
        bytes += points * tail_slots * sizeof(Complex) + 3 * nt * sizeof(double) + 2 * nb * sizeof(double);
    }
    if (options.hold_scratch) {
        bytes += static_cast<std::size_t>(fft_route_threads(model, options.threads)) * transform_scratch_bytes(model);
    }
    return bytes + folded_cosine_bytes(model);
}

}  // namespace bubble::detail
