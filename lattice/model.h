// The lattice model: an L x L square lattice with periodic boundaries, one
// tight-binding band, non-interacting electrons at temperature T.  The sizes
// and the temperature of a computation are carried by a Model value; the band
// itself has no parameter that changes between computations.
#pragma once

#include <complex>
#include <cstddef>

// The exact results rely on the runtime's complex arithmetic: a product of two
// values is (a.re b.re - a.im b.im, a.re b.im + a.im b.re) and a quotient is the
// runtime's full complex division (never a limited-range or fused form).  A
// Complex times or divided by a double acts on each part separately.
using Complex = std::complex<double>;

// Model constants.
constexpr double pi = 3.141592653589793;
constexpr double boltzmann = 1.0;
constexpr double hopping = 2.0;
constexpr double lattice_const = 1.0;
constexpr double band_offset = 5.0;         // added to the band energy ...
constexpr double chemical_potential = 5.0;  // ... and subtracted again, in two rounded steps
constexpr double interaction = 2.0;         // U of the RPA responses
constexpr double eta = 1e-16;               // imaginary shift of the direct-sum denominator

constexpr Complex imag_unit(0.0, 1.0);
constexpr Complex i_eta(0.0, eta);

// The run's grids.  Frequencies: w_n = (2n + 1) pi/beta for n = 0 .. nf-1,
// nu_m = 2 m pi/beta for m = 0 .. nf (nb values), time slices tau_l = l beta/nt,
// nt = 2 nf.  Lattice: size x size sites (size a power of two, at least 4);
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
};

// The derived values in double precision, in the order beta, then dk.
constexpr Model make_model(double temperature, int nf, int size)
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
Complex fermion_freq(const Model& model, int n);

// i nu_m = i 2 m pi / beta, formed as ((imag_unit * pi) * (2.0 m)) / beta.
Complex boson_freq(const Model& model, int m);

// Band energy measured from the chemical potential:
//   eps(k) = 2 t (cos(kx a) + cos(ky a)) + 5.0 - 5.0.
double dispersion(double kx, double ky);

// The same energy from the two cosines cos(kx a) and cos(ky a), for callers
// that tabulate the cosines; bit for bit equal to dispersion().
double dispersion_from_cosines(double cx, double cy);

// G(k, w) = 1 / (w - eps(k)).
Complex green_function(double kx, double ky, Complex w);

// Fermi occupation 1 / (exp(beta x) + 1) of energy x.
double fermi(const Model& model, double x);

// A run of consecutive indices begin .. end-1 (grid points, slots): the share
// of the work that one thread takes.
struct IndexRange {
    int begin = 0;
    int end = 0;
};
