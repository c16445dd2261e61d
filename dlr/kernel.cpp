#include <cmath>
#include <complex>

#include "dlr/dlr.h"

namespace bubble::detail {

namespace {

constexpr double two_pi = 6.283185307179586;  // the double nearest 2 pi

}  // namespace

double dlr_kernel(const DlrNode& node, double x)
{
    // Both forms keep the exponents <= 0, so nothing overflows, and the
    // denominator lies in [1, 2].  -0.0 takes the first form, as +0.0 does.
    if (x >= 0.0) {
        return std::exp(-x * node.t) / (1.0 + std::exp(-x));
    }
    return std::exp(x * node.t_mirror) / (1.0 + std::exp(x));
}

std::complex<double> dlr_boson_transform(int m, double x)
{
    // integral_0^1 exp((i nu - x) t) dt / (1 + exp(-x)) with nu = 2 pi m and
    // exp(i nu) = 1 is (exp(-x) - 1) / ((i nu - x)(1 + exp(-x))), and
    // (exp(-x) - 1) / (1 + exp(-x)) = -tanh(x/2), which std::tanh gives to its
    // own relative rounding for every x: the form has no cancellation.
    if (x == 0.0) {
        return {m == 0 ? 0.5 : 0.0, 0.0};
    }
    if (m == 0) {
        // tanh(x/2)/x -> 1/2 - x^2/24: below 2^-30 the correction is under
        // half an ulp of 1/2, and x/2 of a subnormal x would round.
        if (std::fabs(x) < 0x1p-30) {
            return {0.5, 0.0};
        }
        return {std::tanh(0.5 * x) / x, 0.0};
    }
    // -th / (i nu - x) = th (x + i nu) / (x^2 + nu^2), divided as Smith does:
    // through the ratio of the smaller to the larger of |x| and |nu|, so that
    // no square overflows or underflows.
    const double th = std::tanh(0.5 * x);
    const double nu = two_pi * static_cast<double>(m);
    if (std::fabs(nu) >= std::fabs(x)) {
        const double ratio = x / nu;
        const double den = nu + x * ratio;
        return {th * ratio / den, th / den};
    }
    const double ratio = nu / x;
    const double den = x + nu * ratio;
    return {th / den, th * ratio / den};
}

}  // namespace bubble::detail
