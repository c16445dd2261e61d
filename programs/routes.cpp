#include "programs/routes.h"

#include <vector>

#include "routes/direct_bubble.h"
#include "routes/fft_route.h"

namespace bubble::program {

namespace {

// One thread, work areas per transform, the routes as the programs report them.
constexpr detail::RouteOptions program_options{};

}  // namespace

void direct_bubble(FoldedGrid<NB>& bubble_direct)
{
    // Every point of the folded grid in storage order, x outer, y inner.
    detail::Momentum momenta[folded_extent * folded_extent];
    for (int x = 0; x < folded_extent; ++x) {
        for (int y = 0; y < folded_extent; ++y) {
            momenta[folded_extent * x + y] = detail::grid_momentum(program_model, detail::GridPoint{x, y});
        }
    }
    const std::vector<Complex> z = detail::boson_frequencies(program_model, NB);
    detail::direct_bubble(program_model, momenta, folded_extent * folded_extent, z.data(), NB,
                          &bubble_direct[0][0][0], program_options);
}

void fft_route_bubble(FoldedGrid<NF>& green_kw, FoldedGrid<NT>& green_rt, FoldedGrid<NT>& bubble_rt,
                      FoldedGrid<NB>& bubble_qw)
{
    const detail::FftRouteArrays arrays{&green_kw[0][0][0], &green_rt[0][0][0], &bubble_rt[0][0][0],
                                        &bubble_qw[0][0][0]};
    detail::fft_route_bubble(program_model, arrays, program_options);
}

}  // namespace bubble::program
