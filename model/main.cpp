// The bare particle-hole bubble chi0(q = (pi, pi), i nu_m) of the 16 x 16
// tight-binding lattice, by the FFT route and by the direct momentum sum.
// No input; the report goes to standard output.
#include <iostream>

#include "model/experiment.h"

int main()
{
    return run_experiment(std::cout);
}
