#include "routes/direct_bubble.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "lanes/complex_division.h"
#include "routes/parallel.h"

namespace bubble::detail {

namespace {

// The band energies e_k and Fermi factors f(e_k) of the L^2 momenta
// k = (x dk, y dk), at position L x + y: the same for every q.  With equal
// energies at their limit also f(-e_k) = 1 - f(e_k), for the exact
// differences below.
struct LatticeEnergies {
    std::vector<double> e_k;
    std::vector<double> f_k;
    std::vector<double> f_minus_k;
};

// What the L^2 terms of chi0(q, z) share for every z: de = eps(k+q) - eps(k)
// and df = f(eps(k+q)) - f(eps(k)); in the exact sum also the larger of the
// two occupations' curvatures f(e) f(-e) = -f'(e) / beta, for the static
// sum's sensitivity to its energies.
struct BubbleTerms {
    std::vector<double> de;
    std::vector<double> df;
    std::vector<double> spread;
};

// |beta de| below which two energies count as equal for the static limit.
// The limit beta f(e) f(-e) at the midpoint differs from the difference
// quotient (f(e1) - f(e2)) / (e2 - e1) by at most a relative x^2/24 with
// x = beta de (its next Taylor term; f''' / f' = beta^2 (1 - 6 f (1 - f))),
// and the quotient of the exact differences below is good to a few ulps, so
// 2^-24 puts both errors at rounding.
constexpr double equal_energy_tolerance = 0x1p-24;

// Below this |beta de| the plain difference f(e1) - f(e2) cancels to fewer
// than all digits (its error is an ulp of the larger factor), and the exact
// form takes over.
constexpr double exact_difference_below = 0.5;

// The band energy depends on k only through the cosines of its components,
// so they are formed once per axis.  With equal energies at their limit the
// lattice's energies are those of the folded grid, e(L - x) taken as e(x):
// the one set of doubles that every route uses, in which e(k + q) for a grid
// q is an entry of the table itself, so that the sum's symmetries (k and
// k + q exchanged, k reflected) hold exactly and no rounding of the band
// enters as a spurious difference of energies; their cosines are reduced
// exactly (grid_cosines), so that energies equal, opposite or zero in exact
// arithmetic are so as doubles.  The omitting sum keeps the programs'
// energies, the cosines of every lattice momentum as it stands.
void lattice_energies(const Model& model, EqualEnergies equal_energies, LatticeEnergies& energies)
{
    const int size = model.size;
    const bool exact = equal_energies == EqualEnergies::limit;
    std::vector<AxisCosines> cos_k(static_cast<std::size_t>(size));
    for (int i = 0; i < size; ++i) {
        const int folded = exact && i > size / 2 ? size - i : i;
        cos_k[i] = grid_cosines(model, folded, exact);
    }
    const std::size_t count = static_cast<std::size_t>(size) * size;
    energies.e_k.resize(count);
    energies.f_k.resize(count);
    energies.f_minus_k.resize(exact ? count : 0);
    for (int x = 0; x < size; ++x) {
        for (int y = 0; y < size; ++y) {
            const std::size_t k = static_cast<std::size_t>(size) * x + y;
            energies.e_k[k] = band_energy(model.band, cos_k[x], cos_k[y], exact);
            energies.f_k[k] = fermi(model, energies.e_k[k]);
            if (exact) {
                energies.f_minus_k[k] = fermi(model, -energies.e_k[k]);
            }
        }
    }
}

// f(e_kq) - f(e_k) without cancellation, de = e_kq - e_k:
//   f(a) - f(b) = (exp(beta b) - exp(beta a)) f(a) f(b) = -expm1(beta (a - b)) f(a) f(-b),
// every factor at most 1 in size and formed to a few ulps, so the difference
// keeps all its digits however close the energies or however high the
// temperature.  Where |beta de| is not small the plain difference is as good
// unless both states are occupied: then f(e) = 1 - f(-e) and the difference
// is that of the two small holes, f(-b) - f(-a), which 1 - 1 would lose.
double exact_difference(const Model& model, double e_kq, double e_k, double f_kq, double f_k, double f_minus_kq,
                        double f_minus_k)
{
    const double x = model.beta * (e_kq - e_k);
    if (std::fabs(x) < exact_difference_below) {
        return (-std::expm1(x) * f_kq) * f_minus_k;
    }
    if (e_kq < 0.0 && e_k < 0.0) {
        return f_minus_k - f_minus_kq;
    }
    return f_kq - f_k;
}

// Components of k + q are the double sums x dk + qx, not reduced into the
// first Brillouin zone, but for the exact sum of a momentum in units of pi,
// whose angles are reduced exactly (cos_pi).
void bubble_terms(const Model& model, const LatticeEnergies& energies, Momentum q, BubbleTerms& terms)
{
    const bool exact = !energies.f_minus_k.empty();
    const int size = model.size;
    if (exact && q.grid_x >= 0 && q.grid_y >= 0) {
        // k + q on the lattice: the energies and Fermi factors of the table.
        const std::size_t count = static_cast<std::size_t>(size) * size;
        terms.de.resize(count);
        terms.df.resize(count);
        terms.spread.resize(count);
        for (int x = 0; x < size; ++x) {
            for (int y = 0; y < size; ++y) {
                const std::size_t k = static_cast<std::size_t>(size) * x + y;
                const std::size_t kq = static_cast<std::size_t>(size) * ((x + q.grid_x) % size) + (y + q.grid_y) % size;
                terms.de[k] = energies.e_k[kq] - energies.e_k[k];
                terms.df[k] = exact_difference(model, energies.e_k[kq], energies.e_k[k], energies.f_k[kq],
                                               energies.f_k[k], energies.f_minus_k[kq], energies.f_minus_k[k]);
                terms.spread[k] = std::max(energies.f_k[kq] * energies.f_minus_k[kq],
                                           energies.f_k[k] * energies.f_minus_k[k]);
            }
        }
        return;
    }
    std::vector<AxisCosines> cos_kqx(static_cast<std::size_t>(size));
    std::vector<AxisCosines> cos_kqy(static_cast<std::size_t>(size));
    // An axis on which q is a grid momentum takes k + q from the grid, as
    // the exact sum's own energies do (folded); the other axis the double
    // sum k + q.
    // k = 2 i / L in units of pi, exact.
    auto cosines = [&](int i, int g, double q_radians, double q_pi) {
        if (exact && g >= 0) {
            const int index = (i + g) % size;
            return grid_cosines(model, index > size / 2 ? size - index : index, true);
        }
        if (exact && q.in_pi) {
            return pi_cosines_of_sum(2.0 * i / size, q_pi);
        }
        return axis_cosines(i * model.dk + q_radians);
    };
    for (int i = 0; i < size; ++i) {
        cos_kqx[i] = cosines(i, q.grid_x, q.qx, q.qx_pi);
        cos_kqy[i] = cosines(i, q.grid_y, q.qy, q.qy_pi);
    }
    const std::size_t count = static_cast<std::size_t>(size) * size;
    terms.de.resize(count);
    terms.df.resize(count);
    terms.spread.resize(exact ? count : 0);
    for (int x = 0; x < size; ++x) {
        for (int y = 0; y < size; ++y) {
            const double e_kq = band_energy(model.band, cos_kqx[x], cos_kqy[y], exact);
            const std::size_t k = static_cast<std::size_t>(size) * x + y;
            terms.de[k] = e_kq - energies.e_k[k];
            const double f_kq = fermi(model, e_kq);
            if (exact) {
                const double f_minus_kq = fermi(model, -e_kq);
                terms.df[k] = exact_difference(model, e_kq, energies.e_k[k], f_kq, energies.f_k[k], f_minus_kq,
                                               energies.f_minus_k[k]);
                terms.spread[k] = std::max(f_kq * f_minus_kq, energies.f_k[k] * energies.f_minus_k[k]);
            } else {
                terms.df[k] = f_kq - energies.f_k[k];
            }
        }
    }
}

// chi[j] = chi0(q, z[j]) for j < count: the sum over the terms in ascending k
// of Complex(df, 0) / ((i eta + z) - de), a term left out where z - de is
// exactly zero (at z = 0: two equal energies, whose quotient over i eta alone
// would be a second-order pole), then divided by the number of sites.  The
// shift i eta serves only the omitting sum at z = 0: with equal energies at
// their limit, z = 0 is the static limit's and every other z has an imaginary
// part of its own, so the denominators are z - de, and nothing bounds how
// small nu_m may be.  The frequencies share the terms, so they are summed
// several at a time in vector lanes, each quotient bit for bit the runtime's
// complex division.
void sum_terms(const Model& model, const BubbleTerms& terms, int count, const Complex* z, Complex* chi,
               EqualEnergies equal_energies)
{
    std::vector<Complex> i_eta_z(static_cast<std::size_t>(count));
    for (int j = 0; j < count; ++j) {
        i_eta_z[j] = equal_energies == EqualEnergies::limit ? z[j] : i_eta + z[j];
    }
    sum_real_over_complex(static_cast<int>(terms.de.size()), terms.de.data(), terms.df.data(), count, z,
                          i_eta_z.data(), chi);
    for (int j = 0; j < count; ++j) {
        chi[j] = chi[j] / model.num_sites;
    }
}

// chi0(q, 0) as the exact lattice sum: a pair of equal or nearly equal
// energies contributes the limit -f'(e) = beta f(e) f(-e) at its midpoint,
// every other pair its difference quotient, in real arithmetic.  No i eta is
// needed, and the result is real.
//
// With `sensitivity`, also the most that the sum moves, per unit, when every
// energy moves by at most one unit: the energies are doubles, each a few
// ulps of the band's scale from the lattice's, and beta times that moves a
// Fermi factor near mu at low temperature.  A term (f(a) - f(b)) / (b - a)
// is -f'(xi) for some xi between a and b: where |beta de| < 1 it moves by
// at most max |f''| = beta^2 f (1 - f) |tanh(beta xi / 2)| over the energies
// and their shift, f (1 - f) within e^2 of its larger value at either end
// (spread) and |tanh| <= beta (max(|a|, |b|) + 1 unit) / 2; elsewhere each
// energy moves it by |f'(e)| / |de| + |df| / de^2.  sensitivity[1] bounds
// what the Fermi factors' exponents move the sum by, per unit roundoff: f(e)
// is good to its exponent beta e times the roundoff, relatively, and 1 - f
// as well, so a term of close energies (the product form) moves by
// |term| beta (|a| + |b|), one of energies apart by f (1 - f) beta (|a| +
// |b|) / |de|; this decides the values where every term is exponentially
// small (a filled or an empty band).
Complex static_limit(const Model& model, const LatticeEnergies& energies, const BubbleTerms& terms,
                     double unit, double* sensitivity)
{
    double sum = 0.0;
    double moved = 0.0;
    double exponents = 0.0;
    const double beta = model.beta;
    const std::size_t count = terms.de.size();
    for (std::size_t k = 0; k < count; ++k) {
        const double de = terms.de[k];
        double term = 0.0;
        if (std::fabs(beta * de) <= equal_energy_tolerance) {
            const double middle = energies.e_k[k] + 0.5 * de;
            term = (beta * fermi(model, middle)) * fermi(model, -middle);
        } else {
            term = terms.df[k] / (-de);
        }
        sum += term;
        if (sensitivity != nullptr) {
            const double x = std::fabs(beta * de);
            const double exponent = beta * (std::fabs(energies.e_k[k]) + std::fabs(energies.e_k[k] + de));
            const double inverse = x < 0.5 ? 0.0 : 1.0 / std::fabs(de);
            // Close energies: the product form's factors f(a) f(-b), each to
            // its exponent's rounding; apart: f(a) - f(b), whose factors move
            // by f (1 - f) times that.
            exponents += x < 0.5 ? std::fabs(term) * exponent : terms.spread[k] * exponent * inverse;
            if (x < 1.0) {
                const double largest = std::max(std::fabs(energies.e_k[k]), std::fabs(energies.e_k[k] + de)) + unit;
                const double slope = std::min(1.0, 0.5 * beta * largest);
                moved += (beta * beta) * (7.4 * terms.spread[k]) * slope;
            } else {
                moved += 2.0 * (beta * terms.spread[k] + std::fabs(terms.df[k]) * inverse) * inverse;
            }
        }
    }
    if (sensitivity != nullptr) {
        sensitivity[0] = moved / model.num_sites;
        sensitivity[1] = exponents / model.num_sites;
    }
    return Complex(sum / model.num_sites, 0.0);
}

// The sums at z[j], with the static limit in place of the omitting sum at
// z = 0 when asked for (and its sensitivity, see static_limit).  The sum over
// z - de is taken only at the other frequencies, each run of them between
// two z = 0 at once: every frequency's sum is the scalar loop's to the bit
// however the frequencies share the lanes, and at z = 0 it would only be
// overwritten.
void sum_terms(const Model& model, const LatticeEnergies& energies, const BubbleTerms& terms, int count,
               const Complex* z, Complex* chi, EqualEnergies equal_energies, double unit, double* sensitivity)
{
    if (equal_energies != EqualEnergies::limit) {
        sum_terms(model, terms, count, z, chi, equal_energies);
        return;
    }
    int run = 0;  // the first frequency of the run of nonzero ones not yet summed
    for (int j = 0; j <= count; ++j) {
        const bool at_zero = j < count && z[j].real() == 0.0 && z[j].imag() == 0.0;
        if (j == count || at_zero) {
            if (j > run) {
                sum_terms(model, terms, j - run, z + run, chi + run, equal_energies);
            }
            run = j + 1;
        }
        if (at_zero) {
            chi[j] = static_limit(model, energies, terms, unit, sensitivity);
            sensitivity = nullptr;
        }
    }
}

// chi0(q, z_j) for j < z_count at one q.
void momentum_terms(const Model& model, const LatticeEnergies& energies, Momentum q, int z_count, const Complex* z,
                    Complex* chi, EqualEnergies equal_energies, double unit = 0.0, double* sensitivity = nullptr)
{
    BubbleTerms terms;
    bubble_terms(model, energies, q, terms);
    sum_terms(model, energies, terms, z_count, z, chi, equal_energies, unit, sensitivity);
}

}  // namespace

Momentum grid_momentum(const Model& model, GridPoint point)
{
    return Momentum{point.x * model.dk, point.y * model.dk, point.x, point.y};
}

Complex bare_bubble(const Model& model, Momentum q, Complex z, EqualEnergies equal_energies)
{
    LatticeEnergies energies;
    lattice_energies(model, equal_energies, energies);
    Complex chi;
    momentum_terms(model, energies, q, 1, &z, &chi, equal_energies);
    return chi;
}

void direct_bubble(const Model& model, const Momentum* q, int q_count, const Complex* z, int z_count, Complex* chi,
                   const RouteOptions& options, double unit, double* sensitivity)
{
    LatticeEnergies energies;
    lattice_energies(model, options.equal_energies, energies);
    parallel_for(q_count, direct_route_threads(q_count, options.threads), [&](IndexRange range, int) {
        for (int i = range.begin; i < range.end; ++i) {
            momentum_terms(model, energies, q[i], z_count, z, chi + static_cast<std::size_t>(i) * z_count,
                           options.equal_energies, unit,
                           sensitivity != nullptr ? sensitivity + 2 * static_cast<std::size_t>(i) : nullptr);
            report_progress(options, 1);
        }
    });
}

std::vector<Complex> boson_frequencies(const Model& model, int count)
{
    std::vector<Complex> z(static_cast<std::size_t>(count));
    for (int m = 0; m < count; ++m) {
        z[m] = boson_freq(model, m);
    }
    return z;
}

int direct_route_threads(int q_count, int threads)
{
    return threads < q_count ? threads : (q_count > 0 ? q_count : 1);
}

std::size_t direct_route_bytes(const Model& model, int q_count, int z_count, int threads)
{
    const std::size_t sites = static_cast<std::size_t>(model.size) * static_cast<std::size_t>(model.size);
    const std::size_t axis = static_cast<std::size_t>(model.size);
    const std::size_t shared = 3 * sites * sizeof(double) + axis * sizeof(AxisCosines);
    // One q's terms (de, df and, for the exact sum, spread), its cosines
    // along both axes, and the shifted frequencies of sum_terms.
    const std::size_t per_thread = 3 * sites * sizeof(double) + 2 * axis * sizeof(AxisCosines) +
                                   static_cast<std::size_t>(z_count) * sizeof(Complex);
    return shared + static_cast<std::size_t>(direct_route_threads(q_count, threads)) * per_thread;
}

}  // namespace bubble::detail
