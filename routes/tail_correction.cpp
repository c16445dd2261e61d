#include "routes/tail_correction.h"

#include <cmath>

namespace bubble::detail {

namespace {

// The midpoint rule's tail of sum_{j > terms} 1/(j + u)^4 is 1/(3 (terms + 1/2 + u)^3),
// good to a relative 4e-9 with 32 terms summed explicitly.
constexpr int alias_terms = 32;

// sum_{j != 0} 1/(u + j)^4 for 0 <= u <= 1/2, the smallest terms first.  The
// closed form (pi^4/sin^4 - 2 pi^4/(3 sin^2) - 1/u^4) cancels two terms of
// order 1/u^4 down to 2 zeta(4) and keeps only a few digits at small u.
double inverse_fourth_power_sum(double u)
{
    const double above = alias_terms + 0.5 + u;
    const double below = alias_terms + 0.5 - u;
    double sum = 1.0 / (3.0 * ((above * above) * above)) + 1.0 / (3.0 * ((below * below) * below));
    for (int j = alias_terms; j >= 1; --j) {
        const double plus = j + u;
        const double minus = j - u;
        sum += 1.0 / ((plus * plus) * (plus * plus)) + 1.0 / ((minus * minus) * (minus * minus));
    }
    return sum;
}

}  // namespace

void moment_tables(const Model& model, MomentTables& tables)
{
    const double beta = model.beta;
    const double beta3 = (beta * beta) * beta;
    const std::size_t nt = static_cast<std::size_t>(model.nt);
    tables.m1.resize(nt);
    tables.m2.resize(nt);
    tables.m3.resize(nt);
    for (int l = 0; l < model.nt; ++l) {
        const double tau = (beta * l) / model.nt;
        tables.m1[l] = (2.0 * tau - beta) / 4.0;
        tables.m2[l] = (tau * (beta - tau)) / 4.0;
        tables.m3[l] = (beta3 / 48.0 - (beta * (tau * tau)) / 8.0) + ((tau * tau) * tau) / 12.0;
    }
}

void alias_tables(const Model& model, AliasTables& tables)
{
    const double nt = model.nt;
    const double scale = model.beta / (2.0 * pi);
    const double scale2 = scale * scale;
    const std::size_t nb = static_cast<std::size_t>(model.nb);
    tables.a2.resize(nb);
    tables.a4.resize(nb);
    for (int m = 0; m < model.nb; ++m) {
        // sum_{j != 0} 1/(m + j nt)^2 = (pi/nt)^2 / sin^2(pi m/nt) - 1/m^2, and
        // pi^2/(3 nt^2) at m = 0.  The two terms cancel to within a few ulps
        // of 1/m^2 (measured: 3.4 eps (beta/2pi)^2/m^2 in A2); times D, of
        // order max|e|, that is 5e-14 at T = 0.01 and 2e-12 at T = 0.001,
        // below the route's own rounding floor there.
        double s2 = pi * pi / (3.0 * nt * nt);
        if (m != 0) {
            const double s = std::sin((pi * m) / nt);
            const double a = (pi / nt) * (pi / nt);
            s2 = a / (s * s) - 1.0 / (static_cast<double>(m) * m);
        }
        const double s4 = inverse_fourth_power_sum(m / nt) / ((nt * nt) * (nt * nt));
        tables.a2[m] = scale2 * s2;
        tables.a4[m] = (scale2 * scale2) * s4;
    }
}

void tail_values(const Model& model, double e, double values[tail_slots])
{
    values[slot_e1] = e;
    values[slot_e2] = e * e;
    values[slot_e3] = (e * e) * e;
    // G^(n)(0+) = -(-e)^n f(-e), G^(n)(beta-) = -(-e)^n f(e); f(-e) rather than
    // 1 - f(e) keeps its relative accuracy where f(e) is close to 1.
    double at_start = -fermi(model, -e);
    double at_end = -fermi(model, e);
    for (int n = 0; n < 4; ++n) {
        values[slot_p0 + n] = at_start;
        values[slot_q0 + n] = at_end;
        at_start = at_start * (-e);
        at_end = at_end * (-e);
    }
}

Complex tail_remainder(double e, double w, Complex g)
{
    const double s = e / w;
    const double s2 = s * s;
    const double s4 = s2 * s2;
    return Complex(s4 * g.real(), s4 * g.imag());
}

double moment_sum(const MomentTables& tables, int l, double e0, const double point[tail_slots])
{
    return ((e0 * -0.5 + point[slot_e1] * tables.m1[l]) + point[slot_e2] * tables.m2[l]) +
           point[slot_e3] * tables.m3[l];
}

double alias_correction(const AliasTables& tables, int m, const double point[tail_slots])
{
    const double* p = point + slot_p0;
    const double* q = point + slot_q0;
    const double d = 2.0 * (p[0] * q[1] - p[1] * q[0]);
    const double j3 = -2.0 * (((p[3] * q[0] - 3.0 * (p[2] * q[1])) + 3.0 * (p[1] * q[2])) - p[0] * q[3]);
    return (-d) * tables.a2[m] + j3 * tables.a4[m];
}

}  // namespace bubble::detail
