// The bare particle-hole bubble chi0(q = (pi, pi), i nu_m) of the 16 x 16
// tight-binding lattice, by the FFT route and by the direct momentum sum.
// No input; the report goes to standard output.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>

#include "programs/experiment.h"

namespace {

// Running out of memory anywhere ends the run the same way, whether operator
// new or the allocation helpers were asked: output written so far comes out
// first and is not lost, then "Allocation Failure!" and status 1.
[[noreturn]] void allocation_failure()
{
    std::cout.flush();
    std::fflush(stdout);
    std::fputs("Allocation Failure!\n", stderr);
    std::exit(1);
}

}  // namespace

int main()
{
    // operator new calls the handler instead of throwing, so that nothing
    // unwinds under a memory limit; the allocation helpers throw, and end
    // here.
    std::set_new_handler(allocation_failure);
    try {
        return bubble::program::run_experiment(std::cout);
    } catch (const std::bad_alloc&) {
        allocation_failure();
    }
}
