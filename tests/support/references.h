// Independent references in long double for the tests.
#pragma once

#include <cmath>

// f(e) = 1 / (exp(beta e) + 1), written with exp(-beta |e|) <= 1 so that no
// step overflows whatever beta is: d / (1 + d) for e > 0, 1 / (1 + d)
// otherwise, d = exp(-beta |e|).
inline long double fermi_long(long double beta, long double e)
{
    const long double decay = std::exp(-beta * std::fabs(e));
    return e > 0.0L ? decay / (1.0L + decay) : 1.0L / (1.0L + decay);
}
