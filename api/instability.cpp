// The leading instability of the paramagnet: the static bubble's maximum over
// the zone, the Stoner interaction, and the critical temperature.
#include <cmath>
#include <new>
#include <utility>

#include "api/bubble.h"
#include "api/request_rules.h"
#include "lattice/filling.h"
#include "responses/instability.h"

namespace bubble {

namespace {

[[noreturn]] void refuse(const char* parameter, const std::string& accepts, const std::string& value)
{
    throw InvalidArgument(parameter, accepts, value);
}

// The search finds the maximum of the exact static sum (the direct route's,
// found through the dlr route's values), at temperatures of its own: every
// field of the request that would choose anything else is refused rather
// than ignored.
void check_search_request(const Request& request, const InstabilitySearch& search)
{
    const bool direct_only =
        request.routes.empty() || (request.routes.size() == 1 && request.routes.front() == Route::direct);
    if (!direct_only) {
        refuse("routes", "direct alone in the instability search, which uses the exact static sum", "a list");
    }
    const std::pair<const char*, bool> route_settings[] = {{"nf", request.nf != 0},
                                                            {"accept_unconverged_nf", request.accept_unconverged_nf},
                                                            {"tail_correction", request.tail_correction.has_value()},
                                                            {"accuracy", request.accuracy.has_value()},
                                                            {"sampled_check", request.sampled_check}};
    for (const auto& setting : route_settings) {
        if (setting.second) {
            refuse(setting.first, "no value in the instability search, which runs the direct route alone",
                   "a value");
        }
    }
    if (request.equal_energies && *request.equal_energies != EqualEnergies::limit) {
        refuse("equal_energies", "limit in the instability search, the exact static sum", "omit");
    }
    if (request.frequencies != 0) {
        refuse("frequencies", "no frequencies in the instability search, which is static", "a value");
    }
    if (request.real_frequencies.count != 0 || request.real_frequencies.broadening != 0.0) {
        refuse(request.real_frequencies.count != 0 ? "real_frequencies" : "broadening",
               "no value in the instability search, which is static", "a value");
    }
    if (!request.momenta.empty()) {
        refuse("momenta", "no momenta in the instability search, which runs over the whole folded grid", "a value");
    }
    if (request.q != QSelection::points || !request.points.empty()) {
        refuse("points", "no grid points in the instability search, which runs over the whole folded grid",
               "a value");
    }
    if (!request.interactions.empty()) {
        refuse("interactions", "none in the request: the search takes its one interaction", "a list");
    }
    if (search.interaction && !(std::isfinite(*search.interaction) && *search.interaction > 0.0)) {
        refuse("interaction", accepted_values("interaction"), detail::number_text(*search.interaction));
    }
    if (!(search.low >= min_temperature && search.high <= max_temperature && search.low < search.high)) {
        refuse("temperature_range", accepted_values("temperature_range"),
               detail::number_text(search.low) + ":" + detail::number_text(search.high));
    }
}

// U_c = 1 / chi0, none where chi0 underflowed to 0 or its inverse overflows
// (chi0 below 1 / DBL_MAX): the caller is never handed an infinity.
StaticMaximum maximum_of(const detail::StaticPeak& peak, double temperature)
{
    StaticMaximum maximum{temperature, GridPoint{peak.x, peak.y}, peak.chi0, std::nullopt};
    if (peak.chi0 > 0.0 && std::isfinite(1.0 / peak.chi0)) {
        maximum.critical_interaction = 1.0 / peak.chi0;
    }
    return maximum;
}

}  // namespace

Instability leading_instability(const Request& request, const InstabilitySearch& search, Progress* progress)
{
    check_search_request(request, search);
    Request grid = request;
    grid.routes = {Route::direct};
    grid.q = QSelection::all;
    grid.frequencies = 1;
    validate(grid);
    const std::size_t needed = memory_needed(grid);
    detail::check_memory(grid, "the instability search");
    const Request resolved_grid = resolved(grid);

    // The model at temperature T: with the filling held, mu is found anew at
    // every temperature.
    const std::atomic<bool>* stop = progress != nullptr ? &progress->stop : nullptr;
    auto model_at = [&](double temperature) {
        Request r = request;
        r.temperature = temperature;
        if (r.density) {
            r.band.mu = detail::chemical_potential_of(detail::band_model(r, 1), *r.density, stop);
        }
        if (progress != nullptr) {
            progress->done.store(0);
        }
        return detail::band_model(r, 1);
    };
    std::atomic<long>* counter = nullptr;
    std::size_t dlr_bytes = 0;
    try {
        // One dlr basis for every temperature of the run, that of the lowest
        // (the largest cut-off beta W, which holds every smaller one), built
        // once; the exact sum at the few points near the maximum keeps every
        // peak, and so every step of the search, that of the exact sum.
        // Where the basis or the route's arrays would not fit, the exact sum
        // over the grid alone (rank 0), which needs far less.
        const detail::Model first = model_at(request.temperature);
        const double lowest = search.interaction && search.low < request.temperature ? search.low : request.temperature;
        const double cutoff = detail::dlr_cutoff(first) * (request.temperature / lowest);
        const std::size_t available = memory_available();
        detail::DlrRepresentation representation;
        if (cutoff <= detail::dlr_max_cutoff && detail::dlr_basis_bytes(cutoff) <= available) {
            dlr_bytes = detail::dlr_basis_bytes(cutoff);
            representation = detail::static_representation(first, lowest);
        }
        if (representation.rank() > 0) {
            // The route's arrays beside its values and their bounds.
            const std::size_t points = static_cast<std::size_t>(detail::folded_points(first));
            dlr_bytes = detail::dlr_route_bytes(first, representation.rank(), 1, resolved_grid.threads) +
                        points * (sizeof(Complex) + 2 * sizeof(double));
            if (dlr_bytes > available) {
                representation = detail::DlrRepresentation();
                dlr_bytes = 0;
            }
        }
        if (progress != nullptr) {
            progress->total.store(detail::dlr_holds(first, representation)
                                      ? detail::dlr_route_work(first, representation.rank(), 1, true)
                                      : static_cast<long>(resolved_grid.points.size()));
            progress->label.store(search.interaction ? "instability search" : "static bubble");
            counter = &progress->done;
        }
        Instability result;
        result.at_temperature = maximum_of(
            detail::static_peak(first, representation, resolved_grid.threads, counter, stop), request.temperature);
        result.steps = 1;
        result.interaction = search.interaction;
        if (search.interaction) {
            result.low = search.low;
            result.high = search.high;
            const detail::CriticalTemperatures critical = detail::critical_temperatures(
                model_at, *search.interaction, search.low, search.high, instability_scan_ratio,
                temperature_tolerance, representation, resolved_grid.threads, counter, stop);
            for (const detail::Crossing& c : critical.crossings) {
                result.crossings.push_back(Crossing{maximum_of(c.peak, c.temperature), c.unstable_below});
            }
            result.at_low = maximum_of(critical.low_peak, search.low);
            result.at_high = maximum_of(critical.high_peak, search.high);
            result.crossing = !result.crossings.empty();
            if (result.crossing) {
                result.at_critical_temperature = result.crossings.front().maximum;
            }
            result.may_cross_below = critical.may_cross_below;
            result.may_cross_above = critical.may_cross_above;
            result.steps += critical.steps;
        }
        return result;
    } catch (const std::bad_alloc&) {
        detail::memory_ran_out(needed > dlr_bytes ? needed : dlr_bytes);
    } catch (const detail::Stopped&) {
        throw Cancelled();
    }
}

}  // namespace bubble
