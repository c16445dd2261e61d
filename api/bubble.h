// bubble: the bare particle-hole bubble chi0(q, i nu_m) of a square-lattice
// tight-binding band, computed by independent routes that check each other.
//
// This is the library's whole public surface; it needs nothing but the C++17
// standard library.  The library never ends the process and never writes to a
// stream: every failure reaches the caller as one of the exceptions at the end
// of this header, whose message says what would work.
//
// Conventions, used by every field below (k_B = 1, lattice constant a = 1):
//
//   band        eps(k) = 2 t (cos kx + cos ky) + 4 t1 cos kx cos ky
//                        + 2 t2 (cos 2kx + cos 2ky) - mu
//   bubble      chi0(q, z) = (1/L^2) sum_k [f(eps(k+q)) - f(eps(k))]
//                                      / (z - (eps(k+q) - eps(k))),
//               f(e) = 1 / (exp(e/T) + 1); chi0(q, 0) > 0, and the sum over
//               both spins is 2 chi0
//   frequencies nu_m = 2 pi m T (bosonic), w_n = (2n + 1) pi T (fermionic)
//   lattice     L x L sites, momenta on the grid q = (x, y) 2 pi/L.  Every band
//               of this form is even in qx and in qy, so results live on the
//               folded grid x, y = 0 .. L/2 (index x stands for x and L - x)
//   Fourier     f(r) = (1/L^2) sum_k F(k) exp(+i k.r),  F(q) = sum_r f(r) exp(-i q.r),
//               G(tau) = T sum_n G(i w_n) exp(-i w_n tau),
//               chi(i nu_m) = integral_0^beta chi(tau) exp(+i nu_m tau) dtau
#pragma once

#include <atomic>
#include <complex>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace bubble {

using Complex = std::complex<double>;

// The routes to chi0(q, i nu_m).
enum class Route {
    fft,     // G tabulated at NF fermionic frequencies, through real space and
             // imaginary time by FFTs, multiplied into chi0(r, tau), and back
    direct,  // the momentum sum above, term by term over the L^2 momenta
};

// The FFT route's high-frequency tail of G.
enum class TailCorrection {
    off,  // the plain truncated transforms (the two programs' route), error ~1/NF
    on,   // the first four moments of G in closed form, error ~NF^-5
};

// The direct route at z = 0, where eps(k+q) = eps(k) makes a term 0/0.
enum class EqualEnergies {
    omit,   // such terms are left out (the two programs' route)
    limit,  // every pair of (nearly) equal energies contributes its limit
            // -f'(e) = f(e) f(-e)/T: the exact lattice sum
};

// Which momenta of the folded grid are computed.
enum class QSelection {
    points,  // the grid points listed in Request::points
    all,     // every point of the folded grid, x outer, y inner
};

// The band's hopping amplitudes and chemical potential.  The defaults are the
// half-filled nearest-neighbour band of the two programs, from -8 to +8.
struct Band {
    double t = 2.0;   // nearest neighbours
    double t1 = 0.0;  // next-nearest neighbours (the diagonals)
    double t2 = 0.0;  // third neighbours (two sites along an axis)
    double mu = 0.0;  // chemical potential
};

// A point (x, y) of the folded grid, 0 <= x, y <= L/2: q = (x, y) 2 pi/L.
struct GridPoint {
    int x = 0;
    int y = 0;
};

// What to compute.  Every field has a default; validate() says which values
// are accepted, and its messages name the fields as they are named here.
struct Request {
    double temperature = 0.1;                                // T > 0
    Band band;
    int lattice = 16;                                        // L: a power of two, 4 .. 4096
    std::vector<Route> routes{Route::fft, Route::direct};    // in the order of the result
    int nf = 64;                                             // FFT route: n = 0 .. NF-1 kept, a power of two
    int frequencies = 0;                                     // M: m = 0 .. M-1; 0 chooses min(17, NF + 1)
    QSelection q = QSelection::points;
    std::vector<GridPoint> points;                           // empty: the one point (L/2, L/2), q = (pi, pi)
    TailCorrection tail_correction = TailCorrection::on;
    EqualEnergies equal_energies = EqualEnergies::limit;
    int threads = 0;                                         // 0: every hardware thread; the values never
                                                             // depend on it
};

// The values of one route: values[i M + m] = chi0(q_i, i nu_m) for the i-th
// point of Result::points and m < M.  With QSelection::all this is the
// C-ordered array [qx][qy][m] of shape (L/2 + 1, L/2 + 1, M).
struct RouteValues {
    Route route = Route::fft;
    std::vector<Complex> values;
};

// One entry of a result's parameter list: a name and a number or a text.
struct Parameter {
    std::string name;
    std::variant<long long, double, std::string> value;
};

struct Result {
    std::vector<GridPoint> points;    // the momenta computed, in order
    std::vector<double> nu;           // nu_m = 2 pi m T, m < M
    std::vector<RouteValues> routes;  // in the order of Request::routes
    // Every parameter of the run, defaults resolved, in a fixed order:
    // temperature, beta, nf, lattice, frequencies, tail_correction,
    // equal_energies, t, t1, t2, mu.
    std::vector<Parameter> parameters;

    // The values of a route, or null when it was not run.
    const RouteValues* find(Route route) const;
};

// How far a computation has come, for a display on another thread: the
// library sets `label` and `total` when a stage starts and adds to `done` as
// it goes.  Every field may be read at any time.
struct Progress {
    std::atomic<const char*> label{""};  // "fft route", "direct route", ...
    std::atomic<long> total{0};
    std::atomic<long> done{0};
};

// Throws InvalidArgument naming the first field that is not accepted.
void validate(const Request& request);

// The request with its defaults resolved (frequencies, points, threads).
Request resolved(const Request& request);

// Bytes that compute() holds at its peak for this request: the sum of what
// each layer states it needs, the result's arrays included.
std::size_t memory_needed(const Request& request);

// Bytes this process may use: the physical memory, or less under a limit on
// its address space or data segment.
std::size_t memory_available();

// Runs the request's routes.  Refuses, before allocating anything, a request
// that is not valid (InvalidArgument) or whose memory_needed() exceeds
// memory_available() (OutOfMemory).
Result compute(const Request& request, Progress* progress = nullptr);

// The convergence study: for each NF of nf_values, at the request's
// temperature, band, lattice, points and frequencies, the largest
// |chi0 - exact| over the points and m < M, with `exact` the direct route
// with equal energies at their limit.  Routes: "fft_tail_off", "fft_tail_on"
// and "direct_omit" (which does not depend on NF).
struct StudyRow {
    int nf = 0;
    std::string route;
    double max_error = 0.0;
};
std::vector<StudyRow> convergence_study(const Request& request, const std::vector<int>& nf_values,
                                        Progress* progress = nullptr);

// Limits of the requests the library accepts.
constexpr int max_nf = 1 << 20;
constexpr int min_lattice = 4;
constexpr int max_lattice = 4096;
constexpr int max_threads = 4096;

// "fft", "direct"; "on"/"off"; "limit"/"omit".
const char* route_name(Route route);
const char* choice_name(TailCorrection tail_correction);
const char* choice_name(EqualEnergies equal_energies);

// The library's version, "major.minor.patch".
const char* version();

// A field that is not accepted: what() is "<parameter> accepts <accepts>, got
// <value>", for example "nf accepts a power of two from 1 to 1048576, got 12".
class InvalidArgument : public std::invalid_argument {
public:
    InvalidArgument(std::string parameter, std::string accepts, std::string value);
    const std::string& parameter() const { return parameter_; }
    const std::string& accepts() const { return accepts_; }
    const std::string& value() const { return value_; }

private:
    std::string parameter_;
    std::string accepts_;
    std::string value_;
};

// A computation whose memory would not fit, refused before it allocated, or
// memory that ran out while computing.
class OutOfMemory : public std::runtime_error {
public:
    OutOfMemory(const std::string& message, std::size_t bytes_needed);
    std::size_t bytes_needed() const { return bytes_needed_; }

private:
    std::size_t bytes_needed_;
};

// What a field of the request accepts, as InvalidArgument says it (ranges
// that depend on other fields, such as the grid points on the lattice, are
// those of `request`); "" for a name that is not a field.
std::string accepted_values(const std::string& parameter, const Request& request = Request());

}  // namespace bubble
