#include "model/experiment.h"

#include <memory>

#include "model/direct_bubble.h"
#include "model/fft_route.h"
#include "model/report.h"

int run_experiment(std::ostream& out)
{
    const std::unique_ptr<LatticeArrays> arrays(new LatticeArrays());

    fft_route_bubble(arrays->green_kw, arrays->green_rt, arrays->bubble_rt, arrays->bubble_qw);

    // The first block is written and flushed before the direct route, the
    // longer of the two computations, starts.
    write_report_block(out, arrays->bubble_qw);

    direct_bubble(arrays->bubble_direct);
    write_report_block(out, arrays->bubble_direct);
    return 0;
}
