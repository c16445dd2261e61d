// The program entry: the lattice arrays, the two routes of the experiment and
// the report.
#pragma once

#include <ostream>

#include "programs/model.h"

namespace bubble::program {

// Every lattice array of the run, on the folded grid.  Value-initialised
// (new LatticeArrays()) they are all (0, 0).
struct LatticeArrays {
    FoldedGrid<NF> green_kw;       // G(k, i w_n), then G(r, i w_n)
    FoldedGrid<NT> green_rt;       // G(r, tau_d)
    FoldedGrid<NB> bubble_qw;      // chi0(r, i nu_m), then chi0(q, i nu_m): the FFT route
    FoldedGrid<NT> bubble_rt;      // chi0(r, tau_d)
    FoldedGrid<NB> bubble_direct;  // chi0(q, i nu_m): the direct route
};

// Runs the experiment once and writes the 38-line report to out: the FFT
// route's block, then the direct route's.  Returns the exit status: 0 when
// every line reached out, 1 after one line on standard error when the report
// could not be written.
int run_experiment(std::ostream& out);

}  // namespace bubble::program
