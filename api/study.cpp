// The convergence study: how the routes approach the exact bubble as NF grows.
#include <cmath>
#include <new>
#include <utility>

#include "api/bubble.h"
#include "api/request_rules.h"

namespace bubble {

namespace {

// max |a - b| over all values of two runs at the same points and frequencies.
double max_difference(const RouteValues& a, const RouteValues& b)
{
    // The loop is bounded by `a` alone, so `b` must hold at least as many values, laid out alike.
    // Two runs of the same points and frequencies meet this; empty runs give 0.
    double worst = 0.0;
    for (std::size_t i = 0; i < a.values.size(); ++i) {
        const double d = std::abs(a.values[i] - b.values[i]);
        worst = d > worst ? d : worst;
    }
    return worst;
}

// A copy of `request` narrowed to one route. `nf` and `tail` are used for the FFT route alone and
// `equal` for the others alone, so a caller may pass anything for the argument that does not
// apply. The fields of the other branch keep what `request` holds, which is why `base` below is
// cleared of its FFT settings first.
Request route_request(const Request& request, int nf, Route route, TailCorrection tail, EqualEnergies equal)
{
    Request r = request;
    r.routes = {route};
    if (route == Route::fft) {
        r.nf = nf;
        r.accept_unconverged_nf = true;
        r.tail_correction = tail;
    } else {
        r.equal_energies = equal;
    }
    return r;
}

// Each request passed here names exactly one route, so the front of the result's routes is that
// route's values.
RouteValues run(const Request& request, Progress* progress)
{
    return compute(request, progress).routes.front();
}

[[noreturn]] void refuse(const char* parameter, const std::string& accepts, const std::string& value)
{
    throw InvalidArgument(parameter, accepts, value);
}

}  // namespace

std::vector<StudyRow> convergence_study(const Request& request, const std::vector<int>& nf_values, Progress* progress)
{
    const std::string list_accepts = accepted_values("nf_values");
    if (nf_values.empty()) {
        refuse("nf_values", list_accepts, "an empty list");
    }
    // The study runs its own routes at its own NF: the request's are refused
    // rather than ignored.
    if (!request.routes.empty()) {
        refuse("routes", "no routes in the study, which runs fft and direct itself", "a list");
    }
    if (request.nf != 0) {
        refuse("nf", "no NF in the study, which runs nf_values", std::to_string(request.nf));
    }
    // The optional settings are tested for presence, not for their value: a tail correction
    // explicitly set to off is refused too. When several are set, the refusal names the first in
    // the order of the conditional below.
    if (request.tail_correction || request.equal_energies || request.accept_unconverged_nf || request.sampled_check) {
        refuse(request.tail_correction   ? "tail_correction"
               : request.equal_energies  ? "equal_energies"
               : request.sampled_check   ? "sampled_check"
                                         : "accept_unconverged_nf",
               "no value in the study, which runs both variants", "a value");
    }
    if (request.real_frequencies.count != 0 || !request.momenta.empty() || !request.interactions.empty()) {
        refuse("nf_values", "a study of chi0 at Matsubara frequencies on grid points, without responses",
               "other quantities");
    }
    // Reading the front is valid because an empty list was refused above.
    int smallest = nf_values.front();
    int largest = nf_values.front();
    for (int nf : nf_values) {
        if (!detail::is_power_of_two(nf) || nf > max_nf) {
            refuse("nf_values", list_accepts, std::to_string(nf));
        }
        smallest = nf < smallest ? nf : smallest;
        largest = nf > largest ? nf : largest;
    }
    // Every run writes the same frequencies, so the smallest NF bounds them.
    Request first = route_request(request, smallest, Route::fft, TailCorrection::on, EqualEnergies::limit);
    // Validation comes before the default is filled in, at the smallest NF, which has the least
    // room for frequencies. The count is then fixed for all runs: with a smallest NF of 8 the
    // default is 9, while a direct run left to choose for itself would take 17, and
    // max_difference() would compare arrays of different layouts.
    validate(first);
    if (first.frequencies == 0) {
        first.frequencies = detail::default_frequencies(first);
    }
    // Refused before anything runs: the largest of the runs is the FFT route
    // at the largest NF.
    detail::check_memory(route_request(first, largest, Route::fft, TailCorrection::on, EqualEnergies::limit),
                         "the study's largest run");

    // Keeps the fixed frequency count but drops the FFT settings that `first` was given, since
    // route_request() does not clear them for the direct route.
    Request base = first;
    base.nf = 0;
    base.accept_unconverged_nf = false;
    base.tail_correction.reset();
    // The reference of every row: the direct route with the limit taken at equal energies. The
    // tail argument is ignored here.
    const RouteValues exact =
        run(route_request(base, 0, Route::direct, TailCorrection::on, EqualEnergies::limit), progress);
    const RouteValues omit =
        run(route_request(base, 0, Route::direct, TailCorrection::on, EqualEnergies::omit), progress);
    // The direct route has no NF, so this error is computed once and repeated in the rows of each
    // NF.
    const double omit_error = max_difference(omit, exact);

    std::vector<StudyRow> rows;
    // Three rows for each NF, in the order of `nf_values`: FFT without the tail correction, FFT
    // with it, then the direct route that omits equal energies. The list 16, 32 gives six rows; an
    // NF listed twice is run and reported twice.
    for (int nf : nf_values) {
        for (TailCorrection tail : {TailCorrection::off, TailCorrection::on}) {
            const RouteValues fft = run(route_request(base, nf, Route::fft, tail, EqualEnergies::limit), progress);
            rows.push_back(StudyRow{nf, tail == TailCorrection::on ? "fft_tail_on" : "fft_tail_off",
                                    max_difference(fft, exact)});
        }
        rows.push_back(StudyRow{nf, "direct_omit", omit_error});
    }
    return rows;
}

// Measures the dlr route against one direct run, giving a row for each accuracy in the order of
// the list. All refusals and memory checks come before the first run.
std::vector<AccuracyRow> accuracy_study(const Request& request, const std::vector<double>& accuracies,
                                        Progress* progress)
{
    const std::string list_accepts = accepted_values("accuracies");
    if (accuracies.empty()) {
        refuse("accuracies", list_accepts, "an empty list");
    }
    if (!request.routes.empty()) {
        refuse("routes", "no routes in the study, which runs dlr and direct itself", "a list");
    }
    // Pairs each setting that the study chooses itself with whether the request sets it. The loop
    // below refuses the first one set, in this order.
    const std::pair<const char*, bool> own_settings[] = {{"nf", request.nf != 0},
                                                          {"accept_unconverged_nf", request.accept_unconverged_nf},
                                                          {"tail_correction", request.tail_correction.has_value()},
                                                          {"equal_energies", request.equal_energies.has_value()},
                                                          {"accuracy", request.accuracy.has_value()},
                                                          {"sampled_check", request.sampled_check}};
    for (const auto& setting : own_settings) {
        if (setting.second) {
            refuse(setting.first, "no value in the study, which runs its own", "a value");
        }
    }
    if (request.real_frequencies.count != 0 || !request.momenta.empty() || !request.interactions.empty()) {
        refuse("accuracies", "a study of chi0 at Matsubara frequencies on grid points, without responses",
               "other quantities");
    }
    for (double eps : accuracies) {
        // Written as a negated range so that a NaN is refused as well: both comparisons are false
        // for it, and `eps < min || eps > max` would let it through.
        if (!(eps >= min_accuracy && eps <= max_accuracy)) {
            refuse("accuracies", list_accepts, detail::number_text(eps));
        }
    }
    // The frequency count need not be fixed as in convergence_study(): neither route here is the
    // FFT one, so a count of 0 takes the same default in both runs.
    Request exact_request = request;
    exact_request.routes = {Route::direct};
    validate(exact_request);
    // Checked for the whole list up front, so that a later accuracy that does not fit is refused
    // before the direct run has been spent.
    for (double eps : accuracies) {
        Request r = request;
        r.routes = {Route::dlr};
        r.accuracy = eps;
        detail::check_memory(r, "the study's run");
    }
    const RouteValues exact = run(exact_request, progress);

    std::vector<AccuracyRow> rows;
    for (double eps : accuracies) {
        Request r = request;
        r.routes = {Route::dlr};
        r.accuracy = eps;
        // The whole result is kept, unlike in run(), because the rank and cut-off are read from
        // its parameters.
        const Result result = compute(r, progress);
        AccuracyRow row;
        row.accuracy = eps;
        // Parameters are looked up by name, so their order does not matter; one that is absent
        // leaves the row's field at its initial value. std::get throws if the stored type is
        // another one, so these types must match what compute() writes.
        for (const Parameter& p : result.parameters) {
            if (p.name == "dlr_rank") {
                row.rank = static_cast<int>(std::get<long long>(p.value));
            }
            if (p.name == "dlr_cutoff") {
                row.cutoff = std::get<double>(p.value);
            }
        }
        row.max_error = max_difference(result.routes.front(), exact);
        rows.push_back(row);
    }
    return rows;
}

}  // namespace bubble
