/*
 * Measures how far each route lies from a reference run of the direct sum and writes the largest
 * differences as CSV. The reference and its omitting variant are run once, then the FFT route
 * twice for each NF, and every result is compared with the same reference. All runs keep the
 * request's points and frequencies, which is what lets their values be paired by index.
 */
#include "command/study.h"

#include <cmath>

#include "command/compute.h"
#include "command/output.h"

namespace {

// max |a - b| over all values of two runs at the same points and frequencies.
double max_difference(const RouteValues& a, const RouteValues& b)
{
    double worst = 0.0;
    // Sized by a alone: b must hold at least as many values, in the same order. No values give 0.
    for (std::size_t i = 0; i < a.values.size(); ++i) {
        const double d = std::abs(a.values[i] - b.values[i]);
        worst = d > worst ? d : worst;
    }
    return worst;
}

// The request is taken by value, so the overrides stay local to one run. Pass fft or direct, not
// both, since only the first result is returned.
RouteValues run_route(Request request, int nf, RouteChoice route, TailCorrection tail, EqualEnergies equal,
                      std::ostream* progress_stream)
{
    request.nf = nf;
    request.route = route;
    request.tail_correction = tail;
    request.equal_energies = equal;
    Computation computation;
    compute(request, computation, progress_stream);
    return computation.routes.front();
}

}  // namespace

// Needs a non-empty sweep_nf, as front() is called on it at once.
void write_study(const Request& request, std::ostream& out, std::ostream* progress_stream)
{
    // The direct route does not depend on NF: its exact and its omitting sums
    // are computed once, at the smallest NF, which bounds the frequencies.
    int smallest = request.sweep_nf.front();
    for (int nf : request.sweep_nf) {
        smallest = nf < smallest ? nf : smallest;
    }
    const RouteValues exact =
        run_route(request, smallest, RouteChoice::direct, request.tail_correction, EqualEnergies::limit, progress_stream);
    const RouteValues omit =
        run_route(request, smallest, RouteChoice::direct, request.tail_correction, EqualEnergies::omit, progress_stream);
    const double omit_error = max_difference(omit, exact);

    const std::string prefix = exact_text(request.temperature) + "," + std::to_string(request.lattice) + ",";
    out << "temperature,lattice,nf,route,max_error\n";
    for (int nf : request.sweep_nf) {
        for (TailCorrection tail : {TailCorrection::off, TailCorrection::on}) {
            const RouteValues fft = run_route(request, nf, RouteChoice::fft, tail, request.equal_energies, progress_stream);
            out << prefix << nf << "," << (tail == TailCorrection::on ? "fft_tail_on" : "fft_tail_off") << ","
                << exact_text(max_difference(fft, exact)) << "\n";
        }
        // The same number on each NF's row, so a list of two NF gives six data rows, three apiece.
        out << prefix << nf << ",direct_omit," << exact_text(omit_error) << "\n";
    }
    out.flush();
}
