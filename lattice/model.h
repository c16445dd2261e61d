// The lattice model: an L x L square lattice with periodic boundaries, one
// tight-binding band, non-interacting electrons at temperature T.  The sizes,
// the temperature and the band of a computation are carried by a Model value.
#pragma once

#include <atomic>
#include <complex>
#include <cstddef>
#include <exception>

namespace bubble::detail {

// The exact results rely on the runtime's complex arithmetic: a product of two
// values is (a.re b.re - a.im b.im, a.re b.im + a.im b.re) and a quotient is the
// runtime's full complex division (never a limited-range or fused form).  A
// Complex times or divided by a double acts on each part separately.
using Complex = std::complex<double>;

// Model constants.
constexpr double pi = 3.141592653589793;
constexpr double boltzmann = 1.0;
constexpr double lattice_const = 1.0;
constexpr double band_offset = 5.0;         // added to every band energy ...
constexpr double offset_removed = 5.0;      // ... and subtracted again, in two rounded steps
constexpr double eta = 1e-16;               // imaginary shift of the direct-sum denominator

constexpr Complex imag_unit(0.0, 1.0);
constexpr Complex i_eta(0.0, eta);

// The band
//   eps(k) = 2 t (cos kx + cos ky) + 4 t1 cos kx cos ky + 2 t2 (cos 2kx + cos 2ky) - mu
// with a = 1.  With t > 0 it is largest at k = 0 (the sign convention of the
// programs, whose band is t = 2, t1 = t2 = mu = 0: from -8 to +8, half filled).
// Every band of this form is even in kx and in ky separately, which is what
// the folded grid relies on.
struct Band {
    double t = 2.0;   // nearest-neighbour hopping
    double t1 = 0.0;  // next-nearest neighbours, along the diagonals
    double t2 = 0.0;  // third neighbours, two sites along an axis
    double mu = 0.0;  // chemical potential
};

// cos(k a) and cos(2 k a) of one momentum component: the band depends on k
// only through these, so callers that tabulate them per axis form every energy
// from four table entries.
struct AxisCosines {
    double c1 = 1.0;
    double c2 = 1.0;
};

AxisCosines axis_cosines(double k);

// cos(pi a) for an angle a in units of pi.  The remainder of |a| by 2, the
// reflections r -> 2 - r and r -> 1 - r and the complement 1/2 - r are
// exact in floating point, so the cosine is taken of an angle in [0, 1/4]
// (or the sine of its complement), and equal or opposite angles give equal
// or opposite cosines to the bit; cos(pi/2) is 0.
double cos_pi(double a);

// The cosines of the angle a pi and of 2 a pi by cos_pi.
AxisCosines pi_cosines(double a);

// The same for the angle a = k + q (units of pi) as the exact sum of the two
// doubles: its rounding is carried along the exact reductions and enters as
// the first-order term of the cosine, so that the cosines are those of k + q
// to rounding, not those of its double.
AxisCosines pi_cosines_of_sum(double k, double q);

// eps(k) in the order
//   e = (cx + cy) (2 t);  e += (4 t1) (cx cy);  e += (2 t2) (c2x + c2y);
//   e = e + 5.0;  e = e - 5.0;  e = e - mu,
// every step a rounded double operation.  The offset and its removal are two
// separately rounded steps that do not cancel: every energy passes through a
// value near 5.0, so small energies come out on the 2^-50 grid of doubles near
// 5.0 (an absolute change of at most 4.5e-16), and values of at most 2^-51
// become exactly 0.0.  The programs' direct sum compares these energies for
// exact equality, so the steps stay as written.  For t1 = t2 = 0 the two extra
// terms add a zero, which changes no result after the offset.  With exact
// (the library's exact routes, whose cosines are reduced exactly) the offset
// steps are left out: a small energy then keeps its relative rounding, and
// one that is 0 in exact arithmetic is 0, where beta times the grid's 4.5e-16
// would move a Fermi factor at low temperature.
double band_energy(const Band& band, AxisCosines x, AxisCosines y, bool exact = false);

// The run's grids.  Frequencies: w_n = (2n + 1) pi/beta for n = 0 .. nf-1,
// nu_m = 2 m pi/beta for m = 0 .. nf (nb values), time slices tau_l = l beta/nt,
// nt = 2 nf.  Lattice: size x size sites (size a power of two, at least 2);
// lattice arrays live on the folded grid of folded = size/2 + 1 indices per
// axis, index x standing for the coordinates x and size - x.
struct Model {
    double temperature = 0.0;
    double beta = 0.0;          // 1 / (k_B T)
    int nf = 0;
    int nt = 0;
    int nb = 0;
    int size = 0;
    int folded = 0;
    double lattice_size = 0.0;  // size as a double
    double num_sites = 0.0;     // lattice_size * lattice_size
    double dk = 0.0;            // momentum step 2 pi / (L a)
    Band band;
};

// The derived values in double precision, in the order beta, then dk.
constexpr Model make_model(double temperature, int nf, int size, Band band = Band())
{
    Model model;
    model.temperature = temperature;
    model.beta = 1.0 / (boltzmann * temperature);
    model.nf = nf;
    model.nt = 2 * nf;
    model.nb = nf + 1;
    model.size = size;
    model.folded = size / 2 + 1;
    model.lattice_size = static_cast<double>(size);
    model.num_sites = model.lattice_size * model.lattice_size;
    model.dk = (2.0 * pi) / (model.lattice_size * lattice_const);
    model.band = band;
    return model;
}

// Number of points of the folded grid.
constexpr int folded_points(const Model& model)
{
    return model.folded * model.folded;
}

// A lattice array on the folded grid holds `slots` values per point, indexed
// [x][y][slot] with the slot fastest: point (x, y) starts at
// (x folded + y) slots.
constexpr std::size_t folded_offset(const Model& model, int x, int y, int slots)
{
    return (static_cast<std::size_t>(x) * static_cast<std::size_t>(model.folded) + static_cast<std::size_t>(y)) *
           static_cast<std::size_t>(slots);
}

// i w_n = i (2n + 1) pi / beta, formed as ((imag_unit * pi) * (2.0 n + 1.0)) / beta.
// The cosines of the grid momentum index dk: axis_cosines(index dk)
// (exact false, the programs' cosines) or pi_cosines(2 index / L) (exact
// true).
AxisCosines grid_cosines(const Model& model, int index, bool exact);

Complex fermion_freq(const Model& model, int n);

// i nu_m = i 2 m pi / beta, formed as ((imag_unit * pi) * (2.0 m)) / beta.
Complex boson_freq(const Model& model, int m);

// The model's band energy at k = (kx, ky).
double dispersion(const Model& model, double kx, double ky);

// G(k, w) = 1 / (w - eps(k)).
Complex green_function(const Model& model, double kx, double ky, Complex w);

// Fermi occupation 1 / (exp(beta x) + 1) of energy x.
double fermi(const Model& model, double x);

// A run of consecutive indices begin .. end-1 (grid points, slots): the share
// of the work that one thread takes.
// Thrown at a stop point once a stop was asked for (RouteOptions::stop, the
// chemical potential's stop); the public layer turns it into
// bubble::Cancelled.
class Stopped : public std::exception {
public:
    const char* what() const noexcept override { return "stopped"; }
};

// A stop point: throws Stopped once `stop` (null: never) is set.
inline void check_stop(const std::atomic<bool>* stop)
{
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
        throw Stopped();
    }
}

struct IndexRange {
    int begin = 0;
    int end = 0;
};

}  // namespace bubble::detail
