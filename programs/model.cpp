/*
 * One-argument forms that forward to the two-argument overloads with program_model fixed.
 */
#include "programs/model.h"

Complex fermion_freq(int n)
{
    return fermion_freq(program_model, n);
}

Complex boson_freq(int m)
{
    return boson_freq(program_model, m);
}

double fermi(double x)
{
    return fermi(program_model, x);
}
