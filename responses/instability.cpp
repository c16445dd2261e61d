#include "responses/instability.h"

#include <cfloat>
#include <cmath>
#include <vector>

#include "routes/direct_bubble.h"

namespace bubble::detail {

StaticPeak static_peak(const Model& model, int threads, std::atomic<long>* progress)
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
            return StaticPeak{static_cast<int>(i) / model.folded, static_cast<int>(i) % model.folded, largest};
        }
    }
    return StaticPeak{0, 0, largest};
}

CriticalTemperature critical_temperature(const std::function<Model(double)>& model_at, double interaction,
                                         double low, double high, double relative_tolerance, int threads,
                                         std::atomic<long>* progress)
{
    CriticalTemperature result;
    auto evaluate = [&](double temperature, StaticPeak& peak) {
        peak = static_peak(model_at(temperature), threads, progress);
        ++result.steps;
        return std::log(interaction * peak.chi0);
    };
    StaticPeak low_peak;
    StaticPeak high_peak;
    double s_low = std::log(low);
    double s_high = std::log(high);
    double g_low = evaluate(low, low_peak);
    double g_high = evaluate(high, high_peak);
    if (g_low == 0.0 || g_high == 0.0) {
        result.crossing = true;
        result.temperature = g_low == 0.0 ? low : high;
        result.peak = g_low == 0.0 ? low_peak : high_peak;
        return result;
    }
    if ((g_low > 0.0) == (g_high > 0.0)) {
        return result;
    }
    result.crossing = true;
    int kept = 0;  // +1: the low end stayed last time, -1: the high end
    while (std::exp(s_high - s_low) - 1.0 > relative_tolerance) {
        // Regula falsi, with the function value at an end that stays twice
        // in a row halved (Illinois), so that both ends close in; a
        // bisection where rounding puts the secant's root on an end.
        double s = (s_low * g_high - s_high * g_low) / (g_high - g_low);
        if (!(s > s_low && s < s_high)) {
            s = 0.5 * (s_low + s_high);
        }
        StaticPeak peak;
        const double g = evaluate(std::exp(s), peak);
        if (g == 0.0) {
            s_low = s;
            s_high = s;
            low_peak = peak;
            break;
        }
        if ((g > 0.0) == (g_low > 0.0)) {
            s_low = s;
            g_low = g;
            low_peak = peak;
            if (kept == -1) {
                g_high *= 0.5;
            }
            kept = -1;
        } else {
            s_high = s;
            g_high = g;
            high_peak = peak;
            if (kept == 1) {
                g_low *= 0.5;
            }
            kept = 1;
        }
    }
    // The crossing lies in the final bracket; its midpoint in log T is
    // within the tolerance of it.
    const double s_c = 0.5 * (s_low + s_high);
    result.temperature = std::exp(s_c);
    result.peak = static_peak(model_at(result.temperature), threads, progress);
    ++result.steps;
    return result;
}

}  // namespace bubble::detail
