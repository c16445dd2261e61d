#include "programs/routes.h"

namespace {

// One thread, work areas per transform, the routes as the programs report them.
constexpr RouteOptions program_options{};

}  // namespace

Complex bare_bubble(double qx, double qy, Complex z)
{
    return bare_bubble(program_model, qx, qy, z, EqualEnergies::omit);
}

void bare_bubble_boson_frequencies(double qx, double qy, Complex* chi)
{
    bare_bubble_boson_frequencies(program_model, qx, qy, NB, chi, EqualEnergies::omit);
}

void direct_bubble(FoldedGrid<NB>& bubble_direct)
{
    // Every point of the folded grid in storage order, x outer, y inner.
    GridPoint points[folded_extent * folded_extent];
    for (int x = 0; x < folded_extent; ++x) {
        for (int y = 0; y < folded_extent; ++y) {
            points[folded_extent * x + y] = GridPoint{x, y};
        }
    }
    direct_bubble(program_model, points, folded_extent * folded_extent, NB, &bubble_direct[0][0][0],
                  program_options);
}

void fft_route_bubble(FoldedGrid<NF>& green_kw, FoldedGrid<NT>& green_rt, FoldedGrid<NT>& bubble_rt,
                      FoldedGrid<NB>& bubble_qw)
{
    const FftRouteArrays arrays{&green_kw[0][0][0], &green_rt[0][0][0], &bubble_rt[0][0][0], &bubble_qw[0][0][0]};
    fft_route_bubble(program_model, arrays, program_options);
}

Complex rpa_response_minus(double qx, double qy, Complex z)
{
    return rpa_response_minus(program_model, qx, qy, z);
}

Complex rpa_response_plus(double qx, double qy, Complex z)
{
    return rpa_response_plus(program_model, qx, qy, z);
}
