/*
 * Runs the bubble routes that a request selects and gathers their values, and estimates beforehand
 * how much memory that takes. The estimate in memory_needed follows the allocations made further
 * down, so a change to the arrays or to their lifetimes has to be made in both places. In compute
 * the FFT route, if selected, comes first and frees its lattice arrays before the direct route
 * starts; only the values copied out for the requested points and frequencies stay. While a route
 * runs it advances a shared counter, which a separate thread reads to draw a progress line.
 */
#include "command/compute.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <ostream>
#include <thread>

#include "routes/fft_route.h"
#include "routes/tail_correction.h"
#include "transforms/scratch.h"

namespace {

RouteOptions route_options(const Request& request)
{
    RouteOptions options;
    options.threads = request.threads;
    options.hold_scratch = true;
    options.tail_correction = request.tail_correction;
    options.equal_energies = request.equal_energies;
    return options;
}

// This test and the next work by exclusion: a choice that is neither direct nor fft passes both,
// and so runs both routes.
bool runs_fft(const Request& request)
{
    return request.route != RouteChoice::direct;
}

bool runs_direct(const Request& request)
{
    return request.route != RouteChoice::fft;
}

// Writes "route: done/total grid points, elapsed" (or, for a route whose work
// is not counted in grid points, "route: percent of its work (what), elapsed")
// to a terminal every half second once the route has run for a second, and
// clears the line at the end.
class ProgressLine {
public:
    ProgressLine(std::ostream* stream, std::string label, long total, std::string unit, bool as_percent)
        : stream_(stream), label_(std::move(label)), total_(total), unit_(std::move(unit)), as_percent_(as_percent)
    {
        // Without a stream no thread is started, and the destructor and counter() test the same
        // pointer, so the object then does nothing.
        if (stream_ != nullptr) {
            thread_ = std::thread([this] { watch(); });
        }
    }
    ~ProgressLine()
    {
        if (stream_ == nullptr) {
            return;
        }
        {
            // The flag is set under the mutex so that it cannot change between the watcher's test
            // of it and its going to sleep; the notification would otherwise be missed and the
            // join would last until the next timeout.
            std::lock_guard<std::mutex> lock(mutex_);
            finished_ = true;
        }
        wake_.notify_all();
        thread_.join();
        // Reading shown_ without the lock is sound here because the thread that writes it has been
        // joined.
        if (shown_) {
            *stream_ << "\r\033[K" << std::flush;
        }
    }
    // The watcher thread works through this object's address, so the object has to stay where it
    // was built.
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // Null tells the route that nothing is to be counted. Otherwise the pointer is valid only as
    // long as this object lives.
    std::atomic<long>* counter() { return stream_ != nullptr ? &done_ : nullptr; }

private:
    void watch()
    {
        const auto start = std::chrono::steady_clock::now();
        std::unique_lock<std::mutex> lock(mutex_);
        // A route that ends within the first second returns here and leaves no trace on the
        // terminal.
        if (wake_.wait_for(lock, std::chrono::seconds(1), [this] { return finished_; })) {
            return;
        }
        do {
            const double elapsed =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // Relaxed order is enough, since the count is only displayed and no other data is read
            // on the strength of it.
            const long done = done_.load(std::memory_order_relaxed);
            char line[160];
            if (as_percent_) {
                // The division is in integers and rounds down: 2 of 3 units show as 66%. A total
                // of zero shows as 100% instead of dividing by zero.
                std::snprintf(line, sizeof line, "\r%s: %3ld%% (%s), %.1f s\033[K", label_.c_str(),
                              total_ > 0 ? 100 * done / total_ : 100, unit_.c_str(), elapsed);
            } else {
                std::snprintf(line, sizeof line, "\r%s: %ld/%ld %s, %.1f s\033[K", label_.c_str(), done, total_,
                              unit_.c_str(), elapsed);
            }
            *stream_ << line << std::flush;
            shown_ = true;
        } while (!wake_.wait_for(lock, std::chrono::milliseconds(500), [this] { return finished_; }));
    }

    std::ostream* stream_;
    std::string label_;
    long total_;
    std::string unit_;
    bool as_percent_;
    std::atomic<long> done_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool finished_ = false;
    bool shown_ = false;
    std::thread thread_;
};

// Storage for values that the route writes completely before it reads them:
// left uninitialised, so that its pages are first touched by the route's
// threads instead of being zeroed here on one.  Running out of memory ends the
// run through operator new's handler (alloc/alloc.h).
struct ReleaseStorage {
    void operator()(Complex* values) const { ::operator delete(values); }
};
using RouteArray = std::unique_ptr<Complex[], ReleaseStorage>;

RouteArray route_array(std::size_t count)
{
    return RouteArray(static_cast<Complex*>(::operator new(count * sizeof(Complex))));
}

std::size_t complex_bytes(std::size_t count)
{
    return count * sizeof(Complex);
}

}  // namespace

std::size_t memory_needed(const Request& request)
{
    const Model model = make_model(request.temperature, request.nf, request.lattice);
    const std::size_t points = static_cast<std::size_t>(folded_points(model));
    // The FFT route holds work areas for at most as many threads as it has
    // grid points or slots to share among them.
    const std::size_t pieces = std::max(static_cast<std::size_t>(folded_points(model)),
                                        static_cast<std::size_t>(model.nb));
    // With 81 folded points, 64 bosonic slots and 200 requested threads, for example, 81 threads
    // are counted.
    const std::size_t threads = std::min(static_cast<std::size_t>(request.threads), pieces);
    const std::size_t sites = static_cast<std::size_t>(model.size) * static_cast<std::size_t>(model.size);
    const std::size_t nf = static_cast<std::size_t>(model.nf);
    const std::size_t nt = static_cast<std::size_t>(model.nt);
    const std::size_t nb = static_cast<std::size_t>(model.nb);
    const std::size_t written = request.all_points ? points : 1;
    const std::size_t kept = complex_bytes(written * static_cast<std::size_t>(request.frequencies));

    std::size_t fft = 0;
    if (runs_fft(request)) {
        // The four lattice arrays, the tail values, and per thread the
        // transforms' work areas (transforms/scratch.cpp): the period, the
        // unfolded lattices, one point's slots, the row pointers and the
        // engine's table.
        const std::size_t block = static_cast<std::size_t>(lattice_block(model.size));
        // nt enters twice because the Green's function and the bubble each have an array over it.
        const std::size_t arrays = complex_bytes(points * (nf + nt + nt + nb + tail_slots));
        const std::size_t scratch = complex_bytes(4 * nf + block * sites + nt + nb) +
                                    static_cast<std::size_t>(model.size) * sizeof(double*) +
                                    (2 * nf + sites) * sizeof(double);
        fft = arrays + threads * scratch + kept;
    }
    std::size_t direct = 0;
    if (runs_direct(request)) {
        // The two energies, their difference and the Fermi factors' of every
        // term of one q, per thread.
        direct = kept + threads * 4 * sites * sizeof(double) + (runs_fft(request) ? kept : 0);
    }
    // The larger figure suffices, not the sum, because the FFT arrays are gone before the direct
    // route begins.
    return fft > direct ? fft : direct;
}

// Starts from the installed physical memory, not from what is free at the moment, and lowers it to
// the soft limits on address space and data. On a 16 GiB machine with a 4 GiB address space limit
// the result is 4 GiB. If the system does not report its memory, the start is the largest size_t,
// so that any finite limit below it takes over.
std::size_t memory_available()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGE_SIZE);
    std::size_t available = pages > 0 && page_size > 0
                                ? static_cast<std::size_t>(pages) * static_cast<std::size_t>(page_size)
                                : static_cast<std::size_t>(-1);
    for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        rlimit limit{};
        if (getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
            limit.rlim_cur < available) {
            available = static_cast<std::size_t>(limit.rlim_cur);
        }
    }
    return available;
}

// Results are appended to computation.routes, which is not cleared here as points is, so the
// caller passes it in empty. The FFT route's values come before the direct route's.
void compute(const Request& request, Computation& computation, std::ostream* progress_stream)
{
    const Model model = make_model(request.temperature, request.nf, request.lattice);
    computation.model = model;
    computation.frequencies = request.frequencies;
    computation.points.clear();
    if (request.all_points) {
        for (int x = 0; x < model.folded; ++x) {
            for (int y = 0; y < model.folded; ++y) {
                // y runs fastest, and the values of each route follow this order of points.
                computation.points.push_back(GridPoint{x, y});
            }
        }
    } else {
        computation.points.push_back(GridPoint{request.qx, request.qy});
    }
    const std::size_t count = computation.points.size();
    const std::size_t frequencies = static_cast<std::size_t>(request.frequencies);
    RouteOptions options = route_options(request);

    if (runs_fft(request)) {
        // The FFT route fills the whole folded lattice even when a single point is requested; the
        // selection happens in the copy below.
        const std::size_t points = static_cast<std::size_t>(folded_points(model));
        const RouteArray green_kw = route_array(points * static_cast<std::size_t>(model.nf));
        const RouteArray green_rt = route_array(points * static_cast<std::size_t>(model.nt));
        const RouteArray bubble_rt = route_array(points * static_cast<std::size_t>(model.nt));
        const RouteArray bubble_qw = route_array(points * static_cast<std::size_t>(model.nb));
        {
            // The inner scope stops the watcher and clears its line before the copying starts. The
            // counter dies with it, so options.progress has to be set again before options serves
            // another route, as the direct branch does.
            ProgressLine progress(progress_stream, "fft route", fft_route_work(model),
                                  std::to_string(points) + " grid points", true);
            options.progress = progress.counter();
            fft_route_bubble(model, FftRouteArrays{green_kw.get(), green_rt.get(), bubble_rt.get(), bubble_qw.get()},
                             options);
        }
        RouteValues fft{"fft", std::vector<Complex>(count * frequencies)};
        for (std::size_t i = 0; i < count; ++i) {
            const Complex* chi = bubble_qw.get() + folded_offset(model, computation.points[i].x,
                                                                   computation.points[i].y, model.nb);
            // Each point has model.nb values in bubble_qw, so the requested frequencies must not
            // exceed that number.
            for (std::size_t m = 0; m < frequencies; ++m) {
                // Values are packed by point, then frequency: with 5 frequencies, point 2 and m =
                // 3 land at index 13.
                fft.values[i * frequencies + m] = chi[m];
            }
        }
        computation.routes.push_back(std::move(fft));
    }

    if (runs_direct(request)) {
        RouteValues direct{"direct", std::vector<Complex>(count * frequencies)};
        ProgressLine progress(progress_stream, "direct route", static_cast<long>(count), "grid points", false);
        options.progress = progress.counter();
        direct_bubble(model, computation.points.data(), static_cast<int>(count), request.frequencies,
                      direct.values.data(), options);
        computation.routes.push_back(std::move(direct));
    }
}
