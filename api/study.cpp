// The convergence study: how the routes approach the exact bubble as NF grows.
#include <cmath>

#include "api/bubble.h"
#include "api/request_rules.h"

namespace bubble {

namespace {

// max |a - b| over all values of two runs at the same points and frequencies.
double max_difference(const RouteValues& a, const RouteValues& b)
{
    double worst = 0.0;
    for (std::size_t i = 0; i < a.values.size(); ++i) {
        const double d = std::abs(a.values[i] - b.values[i]);
        worst = d > worst ? d : worst;
    }
    return worst;
}

Request route_request(const Request& request, int nf, Route route, TailCorrection tail, EqualEnergies equal)
{
    Request r = request;
    r.nf = nf;
    r.routes = {route};
    r.tail_correction = tail;
    r.equal_energies = equal;
    return r;
}

RouteValues run(const Request& request, Progress* progress)
{
    return compute(request, progress).routes.front();
}

}  // namespace

std::vector<StudyRow> convergence_study(const Request& request, const std::vector<int>& nf_values, Progress* progress)
{
    if (nf_values.empty()) {
        throw InvalidArgument("nf_values", "a non-empty list of powers of two from 1 to " + std::to_string(max_nf),
                              "an empty list");
    }
    // The direct route does not depend on NF: its exact and its omitting sums
    // are computed once, at the smallest NF, which bounds the frequencies.
    int smallest = nf_values.front();
    int largest = nf_values.front();
    for (int nf : nf_values) {
        smallest = nf < smallest ? nf : smallest;
        largest = nf > largest ? nf : largest;
    }
    Request first = request;
    first.nf = smallest;
    validate(first);
    if (first.frequencies == 0) {
        first.frequencies = detail::default_frequencies(smallest);
    }
    for (int nf : nf_values) {
        Request r = first;
        r.nf = nf;
        if (r.nf < 1 || r.nf > max_nf || (r.nf & (r.nf - 1)) != 0) {
            throw InvalidArgument("nf_values", accepted_values("nf"), std::to_string(nf));
        }
    }
    // Refused before anything runs: the largest of the runs is the FFT route
    // at the largest NF.
    const Request biggest = route_request(first, largest, Route::fft, TailCorrection::on, EqualEnergies::limit);
    detail::check_memory(biggest, "the study's largest run");

    const RouteValues exact =
        run(route_request(first, smallest, Route::direct, TailCorrection::on, EqualEnergies::limit), progress);
    const RouteValues omit =
        run(route_request(first, smallest, Route::direct, TailCorrection::on, EqualEnergies::omit), progress);
    const double omit_error = max_difference(omit, exact);

    std::vector<StudyRow> rows;
    for (int nf : nf_values) {
        for (TailCorrection tail : {TailCorrection::off, TailCorrection::on}) {
            const RouteValues fft = run(route_request(first, nf, Route::fft, tail, EqualEnergies::limit), progress);
            rows.push_back(StudyRow{nf, tail == TailCorrection::on ? "fft_tail_on" : "fft_tail_off",
                                    max_difference(fft, exact)});
        }
        rows.push_back(StudyRow{nf, "direct_omit", omit_error});
    }
    return rows;
}

}  // namespace bubble
