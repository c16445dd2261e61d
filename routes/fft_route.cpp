#include "routes/fft_route.h"

#include <vector>

#include "routes/parallel.h"
#include "transforms/lattice_fft.h"
#include "transforms/matsubara.h"

namespace {

// One set of transform work areas per thread, or none at all.
class ThreadScratch {
public:
    ThreadScratch(const Model& model, const RouteOptions& options)
    {
        if (options.hold_scratch) {
            for (int t = 0; t < options.threads; ++t) {
                areas_.push_back(acquire_transform_scratch(model));
            }
        }
    }
    ~ThreadScratch()
    {
        for (TransformScratch& s : areas_) {
            release_transform_scratch(s);
        }
    }
    ThreadScratch(const ThreadScratch&) = delete;
    ThreadScratch& operator=(const ThreadScratch&) = delete;

    TransformScratch* of(int t) { return areas_.empty() ? nullptr : &areas_[static_cast<std::size_t>(t)]; }

private:
    std::vector<TransformScratch> areas_;
};

void tabulate_green(const Model& model, Complex* green_kw, IndexRange points)
{
    for (int p = points.begin; p < points.end; ++p) {
        const int x = p / model.folded;
        const int y = p % model.folded;
        // green_function(x dk, y dk, i w_n) with the band energy formed once
        // per point: the energy is the same double for every frequency.
        const double e = dispersion(x * model.dk, y * model.dk);
        Complex* g = green_kw + static_cast<std::size_t>(p) * model.nf;
        for (int n = 0; n < model.nf; ++n) {
            g[n] = Complex(1.0, 0.0) / (fermion_freq(model, n) - e);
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

}  // namespace

long fft_route_work(const Model& model)
{
    return 4L * folded_points(model) + model.nf + model.nb;
}

void fft_route_bubble(const Model& model, const FftRouteArrays& arrays, const RouteOptions& options)
{
    const int points = folded_points(model);
    const int threads = options.threads;
    ThreadScratch scratch(model, options);

    parallel_for(points, threads, [&](IndexRange range, int) {
        tabulate_green(model, arrays.green_kw, range);
        report_progress(options, range.end - range.begin);
    });
    parallel_for(model.nf, threads, [&](IndexRange range, int t) {
        lattice_fft(model, arrays.green_kw, model.nf, to_real_space, range, scratch.of(t));
        report_progress(options, range.end - range.begin);
    });
    parallel_for(points, threads, [&](IndexRange range, int t) {
        matsubara_fft_fermion(model, arrays.green_rt, arrays.green_kw, to_imaginary_time, range, scratch.of(t));
        report_progress(options, range.end - range.begin);
    });
    parallel_for(points, threads, [&](IndexRange range, int) {
        product_in_time(model, arrays.green_rt, arrays.bubble_rt, range);
        report_progress(options, range.end - range.begin);
    });
    arrays.bubble_rt[0] = arrays.bubble_rt[0] + Complex(origin_term, 0.0);
    parallel_for(points, threads, [&](IndexRange range, int t) {
        matsubara_fft_boson(model, arrays.bubble_rt, arrays.bubble_qw, to_matsubara_frequency, range,
                            scratch.of(t));
        report_progress(options, range.end - range.begin);
    });
    parallel_for(model.nb, threads, [&](IndexRange range, int t) {
        lattice_fft(model, arrays.bubble_qw, model.nb, to_momentum_space, range, scratch.of(t));
        report_progress(options, range.end - range.begin);
    });
}
