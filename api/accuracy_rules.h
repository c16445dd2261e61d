// The rules by which a route's check becomes the error bound of its values,
// and by which the dlr route holds an accuracy: one implementation for the
// band's request and a model's.
#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "api/bubble.h"
#include "api/request_rules.h"
#include "routes/dlr_route.h"

namespace bubble::detail {

constexpr double unit_roundoff = 0x1p-53;

// The largest |value| (NaNs aside), to the bit std::abs's maximum.  |z| is
// at least a(z) = max(|Re z|, |Im z|) and at most sqrt(2) a(z), so a value
// whose a(z) is below 0.7071 (under 1/sqrt(2)) times the largest a cannot be
// the largest |z|: the exact magnitude (std::abs, a hypot) is taken only for
// the others, the same maximum for a fraction of the work (17 M values at
// L 256 and M 1024: a fifth of a second on one thread).
inline double largest_magnitude(const std::vector<Complex>& values)
{
    double largest_part = 0.0;
    for (const Complex& v : values) {
        const double re = std::fabs(v.real());
        const double im = std::fabs(v.imag());
        const double a = re > im ? re : im;
        largest_part = a > largest_part ? a : largest_part;
    }
    const double threshold = 0.7071 * largest_part;
    double largest = 0.0;
    for (const Complex& v : values) {
        const double re = std::fabs(v.real());
        const double im = std::fabs(v.imag());
        if (re >= threshold || im >= threshold) {
            const double a = std::abs(v);
            largest = a > largest ? a : largest;
        }
    }
    return largest;
}

// An absolute error bound relative to the values: the largest exact value
// is at least the largest computed one less the error, and nothing is
// bounded where the error may be all of it.
inline double relative_bound(double error, double largest)
{
    if (error == 0.0) {
        return 0.0;
    }
    return error < largest ? error / (largest - error) : std::numeric_limits<double>::infinity();
}

// Rounding of the dlr route's last stages relative to the largest value:
// the sums over the r coefficients (kept within the check's rounding) and
// the transform back to momentum space, pass_ulps ulps for its passes (a
// few for each).
inline double transform_rounding(double pass_ulps)
{
    return (pass_ulps + 16.0) * unit_roundoff;
}

// The tolerance of the dlr route's first basis for an accuracy: a quarter
// of it, since the route's check runs a few times above the error it bounds
// (measured: 5 to 13 times), so that the first run holds where the band lets
// it, and a second, tighter one is needed only where it does not.
inline double first_tolerance(double accuracy)
{
    const double tolerance = accuracy / 4.0;
    return tolerance > dlr_min_tolerance ? tolerance : dlr_min_tolerance;
}

// The dlr route's tolerance for a second run, from the first run's bound:
// eps (accuracy / bound) / 4, no tighter than the basis is built for; 0
// when the first run already had that.  At most max_tightenings of them.
constexpr int max_tightenings = 3;

inline double tightened_tolerance(const DlrRepresentation& representation, double accuracy, double bound)
{
    const double tolerance = representation.basis.eps * (accuracy / bound) / 4.0;
    if (representation.basis.eps <= dlr_min_tolerance) {
        return 0.0;
    }
    return tolerance > dlr_min_tolerance ? tolerance : dlr_min_tolerance;
}

// Refuses an accuracy asked of the dlr route that its check could not hold
// at the tightest tolerance it reached; `what` is "band" or "model".
[[noreturn]] inline void refuse_dlr_accuracy(double accuracy, double bound, const char* what)
{
    char accepts[320];
    std::snprintf(accepts, sizeof accepts,
                  "at least %s with the dlr route at this temperature and %s (its check bounds the error by "
                  "%s at the tightest tolerance it reached); the direct route is exact",
                  bound_text(bound * 1.5).c_str(), what, bound_text(bound).c_str());
    throw InvalidArgument("accuracy", accepts, number_text(accuracy));
}

// The note of a default accuracy that the dlr route's check could not hold.
inline std::string dlr_default_accuracy_note(double bound, const char* what)
{
    char text[260];
    std::snprintf(text, sizeof text,
                  "the dlr route's check bounds its error by %s here, above its default accuracy %.2g "
                  "(the %s's chi0 is small against beta W times its equal-time value); ask for an "
                  "accuracy to have it refused instead, or take the direct route",
                  bound_text(bound).c_str(), default_accuracy, what);
    return text;
}

// Throws OutOfMemory "<what> needs X GiB of memory, more than the Y GiB
// available[; <remedy>]" when `needed` exceeds `available`: a check made
// while the run already holds memory, against what was available as it
// began (memory_available() would count what the run holds twice, in what
// it maps and in its estimate).
void check_within(std::size_t needed, std::size_t available, const char* what, const char* remedy = nullptr);

}  // namespace bubble::detail
