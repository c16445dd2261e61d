// The program's report computed the straightforward way: the same FFT route,
// and the direct route term by term with nothing tabulated.  It prints the same
// 38 lines; timed as a whole process against the program itself, it is the
// baseline of the program's speed (bench/README.md).
#include <iostream>
#include <memory>

#include "bench/per_term_bubble.h"
#include "programs/experiment.h"
#include "programs/report.h"
#include "programs/routes.h"

using namespace bubble::detail;
using namespace bubble::program;

int main()
{
    const std::unique_ptr<LatticeArrays> arrays(new LatticeArrays());
    fft_route_bubble(arrays->green_kw, arrays->green_rt, arrays->bubble_rt, arrays->bubble_qw);
    write_report_block(std::cout, arrays->bubble_qw);
    for (int x = 0; x < folded_extent; ++x) {
        for (int y = 0; y < folded_extent; ++y) {
            for (int m = 0; m < NB; ++m) {
                arrays->bubble_direct[x][y][m] = per_term_bubble(x * dk, y * dk, boson_freq(program_model, m));
            }
        }
    }
    write_report_block(std::cout, arrays->bubble_direct);
    return std::cout ? 0 : 1;
}
