#include "tests/support/reference_bubble.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace {

constexpr long double pi_long = 3.141592653589793238462643383279502884L;

// What the sum needs of a pair of energies e1 = eps(k), e2 = eps(k+q).
struct Pair {
    long double difference = 0.0L;   // f(e2) - f(e1)
    long double static_term = 0.0L;  // [f(e2) - f(e1)] / (e1 - e2), the term at z = 0
    long double d = 0.0L;            // e2 - e1
};

// f(a) - f(b) = sinh(beta (b - a)/2) / (2 cosh(beta a/2) cosh(beta b/2)).
// Writing sinh x = sign x e^|x| (1 - e^(-2|x|))/2 and cosh x = e^|x| (1 + e^(-2|x|))/2,
//   f(a) - f(b) = sign(b - a) exp(-beta m) (1 - exp(-beta |b - a|))
//                 / ((1 + exp(-beta |a|)) (1 + exp(-beta |b|))),
// where m = (|a| + |b| - |b - a|)/2 is min(|a|, |b|) when a and b lie on the
// same side of 0 and 0 otherwise; m is taken as that, not formed as the sum,
// so that nothing cancels, and exp(-beta m) is then the larger of
// exp(-beta |a|) and exp(-beta |b|), or 1.  Every exponent is <= 0: nothing
// overflows at any beta |e|, and two occupied states lose nothing to 1 - 1.
//
// At z = 0 the term divides by e1 - e2: with d = |e2 - e1| it is
//   exp(-beta m) [(1 - exp(-beta d)) / d] / ((1 + exp(-beta |e1|)) (1 + exp(-beta |e2|))) > 0,
// whose middle factor is beta at d = 0, where the term is
// beta exp(-beta |e|) / (1 + exp(-beta |e|))^2 = f(e) f(-e)/T, the limit -f'(e).
Pair pair_of(long double beta, long double e1, long double e2)
{
    const long double x1 = std::exp(-beta * std::fabs(e1));
    const long double x2 = std::exp(-beta * std::fabs(e2));
    const bool same_side = (e1 > 0.0L && e2 > 0.0L) || (e1 < 0.0L && e2 < 0.0L);
    const long double nearer = same_side ? std::max(x1, x2) : 1.0L;
    const long double d = std::fabs(e2 - e1);
    const long double gap = -std::expm1(-beta * d);
    const long double scale = nearer / ((1.0L + x1) * (1.0L + x2));
    Pair pair;
    pair.difference = e1 > e2 ? scale * gap : -scale * gap;
    pair.static_term = scale * (d == 0.0L ? beta : gap / d);
    pair.d = e2 - e1;
    return pair;
}

// One term of the sum, [f(e2) - f(e1)] / (z - (e2 - e1)) at z = i nu: at
// nu = 0 the static term, otherwise F / (i nu - d) = F (-d - i nu) / (d^2 + nu^2).
std::complex<long double> term(const Pair& pair, long double nu)
{
    if (nu == 0.0L) {
        return pair.static_term;
    }
    const long double denominator = pair.d * pair.d + nu * nu;
    return {pair.difference * -pair.d / denominator, pair.difference * -nu / denominator};
}

// An energy that is a double (0, and the band's edges, wherever the cosines
// are 0 or +-1 and the sums of doubles exact) is one that a double
// computation can form without rounding.
bool is_double(long double e)
{
    return static_cast<long double>(static_cast<double>(e)) == e;
}

}  // namespace

long double cos_pi(long double s)
{
    s = std::fabs(s);
    s = s - 2.0L * std::floor(s / 2.0L);
    if (s > 1.0L) {
        s = 2.0L - s;
    }
    long double sign = 1.0L;
    if (s > 0.5L) {
        sign = -1.0L;
        s = 1.0L - s;
    }
    return s > 0.25L ? sign * std::sin(pi_long * (0.5L - s)) : sign * std::cos(pi_long * s);
}

ReferenceBubble::ReferenceBubble(const ReferenceBand& band, long double temperature, int lattice)
    : band_(band), temperature_(temperature), lattice_(lattice),
      e_k_(static_cast<std::size_t>(lattice) * static_cast<std::size_t>(lattice))
{
    for (int i = 0; i < lattice; ++i) {
        for (int j = 0; j < lattice; ++j) {
            e_k_[static_cast<std::size_t>(i * lattice + j)] =
                energy(2.0L * static_cast<long double>(i) / lattice, 2.0L * static_cast<long double>(j) / lattice);
        }
    }
}

// k = (sx, sy) pi.
long double ReferenceBubble::energy(long double sx, long double sy) const
{
    const long double cx = cos_pi(sx);
    const long double cy = cos_pi(sy);
    const long double c2x = cos_pi(2.0L * sx);
    const long double c2y = cos_pi(2.0L * sy);
    return 2.0L * band_.t * (cx + cy) + 4.0L * band_.t1 * (cx * cy) + 2.0L * band_.t2 * (c2x + c2y) - band_.mu;
}

std::vector<long double> ReferenceBubble::grid_energies(int x, int y) const
{
    const int l = lattice_;
    std::vector<long double> e_kq(e_k_.size());
    for (int i = 0; i < l; ++i) {
        const int iq = ((i + x) % l + l) % l;
        for (int j = 0; j < l; ++j) {
            const int jq = ((j + y) % l + l) % l;
            e_kq[static_cast<std::size_t>(i * l + j)] = e_k_[static_cast<std::size_t>(iq * l + jq)];
        }
    }
    return e_kq;
}

std::vector<long double> ReferenceBubble::momentum_energies(long double qx, long double qy) const
{
    const int l = lattice_;
    std::vector<long double> e_kq(e_k_.size());
    for (int i = 0; i < l; ++i) {
        for (int j = 0; j < l; ++j) {
            e_kq[static_cast<std::size_t>(i * l + j)] =
                energy(2.0L * static_cast<long double>(i) / l + qx, 2.0L * static_cast<long double>(j) / l + qy);
        }
    }
    return e_kq;
}

std::vector<std::complex<long double>> ReferenceBubble::at_grid_point(int x, int y, int frequencies) const
{
    return sum(grid_energies(x, y), frequencies);
}

std::vector<std::complex<long double>> ReferenceBubble::at_momentum(long double qx, long double qy,
                                                                    int frequencies) const
{
    return sum(momentum_energies(qx, qy), frequencies);
}

std::vector<long double> ReferenceBubble::shift_at_grid_point(int x, int y, int frequencies, long double h) const
{
    return shift(grid_energies(x, y), frequencies, h);
}

std::vector<long double> ReferenceBubble::shift_at_momentum(long double qx, long double qy, int frequencies,
                                                            long double h) const
{
    return shift(momentum_energies(qx, qy), frequencies, h);
}

std::vector<std::complex<long double>> ReferenceBubble::sum(const std::vector<long double>& e_kq,
                                                            int frequencies) const
{
    const long double beta = 1.0L / temperature_;
    std::vector<std::complex<long double>> bubble_w(static_cast<std::size_t>(frequencies));
    for (std::size_t k = 0; k < e_k_.size(); ++k) {
        const Pair pair = pair_of(beta, e_k_[k], e_kq[k]);
        for (int m = 0; m < frequencies; ++m) {
            bubble_w[static_cast<std::size_t>(m)] += term(pair, nu(m));
        }
    }
    for (std::complex<long double>& v : bubble_w) {
        v /= static_cast<long double>(e_k_.size());
    }
    return bubble_w;
}

std::vector<long double> ReferenceBubble::shift(const std::vector<long double>& e_kq, int frequencies,
                                                long double h) const
{
    const long double beta = 1.0L / temperature_;
    std::vector<long double> shift_w(static_cast<std::size_t>(frequencies));
    for (std::size_t k = 0; k < e_k_.size(); ++k) {
        const long double e1 = e_k_[k];
        const long double e2 = e_kq[k];
        const Pair at = pair_of(beta, e1, e2);
        const Pair moved[2] = {pair_of(beta, e1 + (is_double(e1) ? 0.0L : h), e2),
                               pair_of(beta, e1, e2 + (is_double(e2) ? 0.0L : h))};
        for (int m = 0; m < frequencies; ++m) {
            const std::complex<long double> value = term(at, nu(m));
            shift_w[static_cast<std::size_t>(m)] +=
                std::abs(term(moved[0], nu(m)) - value) + std::abs(term(moved[1], nu(m)) - value);
        }
    }
    for (long double& v : shift_w) {
        v /= static_cast<long double>(e_k_.size());
    }
    return shift_w;
}

long double ReferenceBubble::nu(int m) const
{
    return 2.0L * pi_long * static_cast<long double>(m) * temperature_;
}
