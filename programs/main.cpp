// The bare particle-hole bubble chi0(q = (pi, pi), i nu_m) of the 16 x 16
// tight-binding lattice, by the FFT route and by the direct momentum sum.
// No input; the report goes to standard output.
#include <iostream>

#include "alloc/alloc.h"
#include "programs/experiment.h"

int main()
{
    // Memory that runs out anywhere, in operator new as in the allocation
    // helpers, ends the run the same way: "Allocation Failure!" and status 1.
    install_allocation_failure_handler();
    return run_experiment(std::cout);
}
