#include "responses/instability.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "lattice/filling.h"
#include "routes/direct_bubble.h"

namespace bubble::detail {

StaticPeak static_peak(const Model& model, int threads, std::atomic<long>* progress,
                       const std::atomic<bool>* stop)
{
    std::vector<Momentum> momenta;
    for (int x = 0; x < model.folded; ++x) {
        for (int y = 0; y < model.folded; ++y) {
            momenta.push_back(grid_momentum(model, GridPoint{x, y}));
        }
    }
    const Complex zero(0.0, 0.0);
    std::vector<Complex> chi(momenta.size());
    RouteOptions options;
    options.threads = threads;
    options.equal_energies = EqualEnergies::limit;
    options.progress = progress;
    options.stop = stop;
    direct_bubble(model, momenta.data(), static_cast<int>(momenta.size()), &zero, 1, chi.data(), options);
    double largest = chi[0].real();
    for (const Complex& value : chi) {
        largest = value.real() > largest ? value.real() : largest;
    }
    // Points that the band's symmetries make equal (q and its mirror image
    // across the diagonal) come out of their sums a few ulps apart; within
    // that the first in grid order is the maximiser, so that which of them
    // is named does not depend on rounding.
    const double tie = largest - 16.0 * DBL_EPSILON * std::fabs(largest);
    for (std::size_t i = 0; i < chi.size(); ++i) {
        if (chi[i].real() >= tie) {
            return StaticPeak{static_cast<int>(i) / model.folded, static_cast<int>(i) % model.folded, largest,
                              static_cast<int>(chi.size())};
        }
    }
    return StaticPeak{0, 0, largest, static_cast<int>(chi.size())};
}

bool dlr_holds(const Model& model, const DlrRepresentation& representation)
{
    return representation.rank() > 0 && dlr_cutoff(model) <= representation.cutoff;
}

DlrRepresentation static_representation(const Model& model, double lowest)
{
    const EnergyRange range = band_range(model);
    // 1e-9 above W / lowest: another temperature's beta W rounds
    // differently, and mu moves the band's ends by their rounding.
    double cutoff = (range.largest - range.smallest) / lowest * (1.0 + 1e-9);
    cutoff = cutoff > 1.0 ? cutoff : 1.0;
    if (!(cutoff <= dlr_max_cutoff)) {
        return DlrRepresentation();
    }
    return dlr_representation_at(cutoff, static_dlr_tolerance);
}

StaticPeak static_peak(const Model& model, const DlrRepresentation& representation, int threads,
                       std::atomic<long>* progress, const std::atomic<bool>* stop)
{
    if (!dlr_holds(model, representation)) {
        return static_peak(model, threads, progress, stop);
    }
    const int points = folded_points(model);
    const std::size_t count = static_cast<std::size_t>(points);
    std::vector<Complex> chi_dlr(count);
    std::vector<double> fit_error(count);
    RouteOptions options;
    options.threads = threads;
    options.hold_scratch = true;
    options.exact_cosines = true;
    options.progress = progress;
    options.stop = stop;
    dlr_route_bubble(model, representation, 1, chi_dlr.data(), options, fit_error.data());

    // Each value's bound: twice the check's estimate (an estimate, measured
    // 5 to 13 times above the error), and the rounding of the sums over the
    // coefficients and of the transform back to momenta, 4 log2 N + 16 units
    // of the largest value (api/accuracy_rules.h, transform_rounding).
    double largest_magnitude = 0.0;
    for (const Complex& value : chi_dlr) {
        largest_magnitude = std::max(largest_magnitude, std::fabs(value.real()));
    }
    const double rounding = (4.0 * std::log2(static_cast<double>(model.num_sites)) + 16.0) * (0.5 * DBL_EPSILON) *
                            largest_magnitude;
    std::vector<double> bound(count);
    double lower = -INFINITY;  // the largest value that the maximum is sure to reach
    bool finite = std::isfinite(largest_magnitude);
    for (std::size_t p = 0; p < count; ++p) {
        bound[p] = 2.0 * (fit_error[p] + rounding);
        finite = finite && std::isfinite(bound[p]) && std::isfinite(chi_dlr[p].real());
        lower = std::max(lower, chi_dlr[p].real() - bound[p]);
    }

    // The exact sums at the points whose value may reach `floor`, in grid
    // order; false where they are too many to save work or a value falls
    // outside its bound.
    std::vector<int> summed;
    std::vector<double> exact;
    const Complex zero(0.0, 0.0);
    RouteOptions direct;
    direct.threads = threads;
    direct.equal_energies = EqualEnergies::limit;
    direct.stop = stop;
    const auto sum_exactly = [&](double floor) {
        std::vector<int> added;
        std::vector<Momentum> momenta;
        for (int p = 0; p < points; ++p) {
            const std::size_t i = static_cast<std::size_t>(p);
            if (chi_dlr[i].real() + bound[i] >= floor && !std::binary_search(summed.begin(), summed.end(), p)) {
                added.push_back(p);
                momenta.push_back(grid_momentum(model, GridPoint{p / model.folded, p % model.folded}));
            }
        }
        if (summed.size() + added.size() > count / 4) {
            return false;
        }
        std::vector<Complex> chi(added.size());
        direct_bubble(model, momenta.data(), static_cast<int>(momenta.size()), &zero, 1, chi.data(), direct);
        for (std::size_t a = 0; a < added.size(); ++a) {
            const std::size_t i = static_cast<std::size_t>(added[a]);
            if (!(std::fabs(chi[a].real() - chi_dlr[i].real()) <= bound[i])) {
                return false;
            }
            const auto at = std::lower_bound(summed.begin(), summed.end(), added[a]);
            exact.insert(exact.begin() + (at - summed.begin()), chi[a].real());
            summed.insert(at, added[a]);
        }
        return true;
    };
    // Every point that may be the maximiser has a value within its bound of
    // `lower` at least; the exact maximum M is then among them, and every
    // point within the tie of M has a value that reaches the tie.
    if (finite && sum_exactly(lower)) {
        double largest = exact.front();
        for (double value : exact) {
            largest = value > largest ? value : largest;
        }
        const double tie = largest - 16.0 * DBL_EPSILON * std::fabs(largest);
        if (sum_exactly(tie)) {
            for (std::size_t i = 0; i < summed.size(); ++i) {
                if (exact[i] >= tie) {
                    return StaticPeak{summed[i] / model.folded, summed[i] % model.folded, largest,
                                      static_cast<int>(summed.size())};
                }
            }
        }
    }
    StaticPeak peak = static_peak(model, threads, nullptr, stop);
    peak.exact_sums += static_cast<int>(summed.size());
    return peak;
}

namespace {

// g at s = log T, and which evaluation it was.
struct Sample {
    double s = 0.0;
    double temperature = 0.0;
    double g = 0.0;
    int index = 0;
};

}  // namespace

LogRoots log_temperature_roots(const std::function<double(double)>& g_at, double low, double high,
                               double scan_ratio, double relative_tolerance)
{
    LogRoots result;
    auto sample = [&](double s, double temperature) {
        Sample at{s, temperature, g_at(temperature), result.steps};
        ++result.steps;
        return at;
    };
    auto root_at = [](const Sample& at, bool unstable_below) { return LogRoots::Root{at.index, unstable_below}; };

    // The scan, from high down so that the crossings come out highest first;
    // its ends are low and high themselves, not exp(log T).
    const double s_low = std::log(low);
    const double s_high = std::log(high);
    const double span = s_high - s_low;
    int intervals = std::max(1, static_cast<int>(std::ceil(span / std::log(scan_ratio))));
    while (std::exp(span / intervals) >= scan_ratio) {
        ++intervals;
    }
    std::vector<Sample> scan;
    scan.reserve(static_cast<std::size_t>(intervals) + 1);
    for (int i = intervals; i >= 0; --i) {
        if (i == intervals || i == 0) {
            scan.push_back(sample(i == 0 ? s_low : s_high, i == 0 ? low : high));
        } else {
            const double s = s_low + span * i / intervals;
            scan.push_back(sample(s, std::exp(s)));
        }
    }
    result.scanned = static_cast<int>(scan.size());
    result.high_sample = scan.front().index;
    result.low_sample = scan.back().index;

    for (std::size_t i = 0; i + 1 < scan.size(); ++i) {
        Sample upper = scan[i];
        Sample lower = scan[i + 1];
        if ((lower.g > 0.0) == (upper.g > 0.0)) {
            continue;
        }
        const bool unstable_below = lower.g > 0.0;
        if (lower.g == 0.0 || upper.g == 0.0) {
            result.roots.push_back(root_at(upper.g == 0.0 ? upper : lower, unstable_below));
            continue;
        }
        // Regula falsi, with the function value at an end that stays twice
        // in a row halved (Illinois), so that both ends close in; a
        // bisection where rounding puts the secant's root on an end.  The
        // weights are the halved values, lower.g and upper.g stay g's own.
        double w_lower = lower.g;
        double w_upper = upper.g;
        int kept = 0;  // +1: the lower end stayed last time, -1: the upper end
        bool exact = false;
        while (std::exp(upper.s - lower.s) - 1.0 > 0.5 * relative_tolerance) {
            double s = lower.s + (upper.s - lower.s) * (w_lower / (w_lower - w_upper));
            if (!(s > lower.s && s < upper.s)) {
                s = 0.5 * (lower.s + upper.s);
                if (!(s > lower.s && s < upper.s)) {
                    break;  // adjacent doubles
                }
            }
            const Sample at = sample(s, std::exp(s));
            if (at.g == 0.0) {
                result.roots.push_back(root_at(at, unstable_below));
                exact = true;
                break;
            }
            if ((at.g > 0.0) == (lower.g > 0.0)) {
                lower = at;
                w_lower = at.g;
                if (kept == -1) {
                    w_upper *= 0.5;
                }
                kept = -1;
            } else {
                upper = at;
                w_upper = at.g;
                if (kept == 1) {
                    w_lower *= 0.5;
                }
                kept = 1;
            }
        }
        if (!exact) {
            // The crossing lies in the final bracket, of ratio at most
            // 1 + tolerance / 2: either end is within the tolerance of it.
            result.roots.push_back(root_at(std::fabs(lower.g) <= std::fabs(upper.g) ? lower : upper, unstable_below));
        }
    }

    // Whether a crossing may lie beyond an end: g moving towards 0 past it
    // by more than rounding (a relative 16 DBL_EPSILON in the maximum).
    constexpr double rounding = 16.0 * DBL_EPSILON;
    const Sample& at_low = scan.back();
    const Sample& above_low = scan[scan.size() - 2];
    result.may_cross_below = at_low.g > 0.0 ? at_low.g < above_low.g - rounding : at_low.g > above_low.g + rounding;
    const Sample& at_high = scan.front();
    result.may_cross_above = at_high.g > 0.0 || at_high.g > scan[1].g + rounding;
    return result;
}

CriticalTemperatures critical_temperatures(const std::function<Model(double)>& model_at, double interaction,
                                           double low, double high, double scan_ratio, double relative_tolerance,
                                           const DlrRepresentation& representation, int threads,
                                           std::atomic<long>* progress,
                                           const std::atomic<bool>* stop)
{
    // A band far from mu has chi0 = 0 to underflow, and there g = -inf: it
    // is on the stable side, and a secant through it is NaN (a bisection).
    std::vector<Crossing> samples;
    const auto g_at = [&](double temperature) {
        const StaticPeak peak = static_peak(model_at(temperature), representation, threads, progress, stop);
        samples.push_back(Crossing{temperature, peak, true});
        return std::log(interaction * peak.chi0);
    };
    const LogRoots roots = log_temperature_roots(g_at, low, high, scan_ratio, relative_tolerance);
    CriticalTemperatures result;
    for (const LogRoots::Root& root : roots.roots) {
        Crossing crossing = samples[static_cast<std::size_t>(root.sample)];
        crossing.unstable_below = root.unstable_below;
        result.crossings.push_back(crossing);
    }
    result.low_peak = samples[static_cast<std::size_t>(roots.low_sample)].peak;
    result.high_peak = samples[static_cast<std::size_t>(roots.high_sample)].peak;
    result.may_cross_below = roots.may_cross_below;
    result.may_cross_above = roots.may_cross_above;
    result.scanned = roots.scanned;
    result.steps = roots.steps;
    return result;
}

}  // namespace bubble::detail
