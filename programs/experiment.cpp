#include "programs/experiment.h"

#include <cstdio>
#include <memory>

#include "programs/report.h"
#include "programs/routes.h"

namespace bubble::program {

int run_experiment(std::ostream& out)
{
    const std::unique_ptr<LatticeArrays> arrays(new LatticeArrays());

    fft_route_bubble(arrays->green_kw, arrays->green_rt, arrays->bubble_rt, arrays->bubble_qw);

    // The first block is written and flushed before the direct route, the
    // longer of the two computations, starts.
    write_report_block(out, arrays->bubble_qw);

    direct_bubble(arrays->bubble_direct);
    write_report_block(out, arrays->bubble_direct);

    // Every line was flushed, so a full disk or a closed standard output has
    // shown itself in the stream's state by now.
    if (!out) {
        std::fputs("error: the report could not be written to standard output\n", stderr);
        return 1;
    }
    return 0;
}

}  // namespace bubble::program
