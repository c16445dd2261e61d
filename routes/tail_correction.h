// The high-frequency tail of the FFT route, in closed form.
//
// G(k, i w) = sum_{j < 4} e_k^j / (i w)^(j+1) + R(k, i w),   R = (e_k / w)^4 G(k, i w),
//
// the remainder R falling as 1/w^5 beside the moments.  The moments' transforms
// to imaginary time are known exactly for 0 < tau < beta,
//
//   M_0 = -1/2,  M_1 = (2 tau - beta)/4,  M_2 = tau (beta - tau)/4,
//   M_3 = beta^3/48 - beta tau^2/8 + tau^3/12,
//
// the Taylor coefficients in e of G(e, tau) = -exp(-e tau) f(-e); only the
// remainder goes through the truncated frequency sum.  In real space the
// coefficients e_k^j become E_j(r), the lattice transforms of e_k^j
// (E_0(r) = 1 at r = 0, else 0).
//
// The ends tau = 0+ and beta- are two separate limits, taken exactly from
// G^(n)(k, 0+) = -(-e_k)^n f(-e_k) and G^(n)(k, beta-) = -(-e_k)^n f(e_k):
// their lattice transforms P_n(r) and Q_n(r), n = 0 .. 3.  Then
// chi(r, 0) = P_0 Q_0, and chi(tau) = G(tau) G(beta - tau) is continuous around
// its period with derivative jumps D = chi'(beta-) - chi'(0+) = 2 (P_0 Q_1 - P_1 Q_0)
// and J3 = chi'''(beta-) - chi'''(0+) = -2 (P_3 Q_0 - 3 P_2 Q_1 + 3 P_1 Q_2 - P_0 Q_3).
// The rectangle rule on nt points aliases them: with the exact integral F_m,
//
//   (beta/nt) sum_l chi(tau_l) exp(i nu_m tau_l) = F_m + D A2(m) - J3 A4(m) + O(nt^-6),
//   A2(m) = (beta/2pi)^2 sum_{j != 0} 1/(m + j nt)^2,  A4(m) = (beta/2pi)^4 sum_{j != 0} 1/(m + j nt)^4,
//
// so the corrected route subtracts D A2(m) and adds J3 A4(m) at every r.  The
// error then falls as about nf^-5.  One limit in rounding: R and E_3 M_3 are
// each of order (beta e)^3/48 and cancel to G of order 1/2, which costs about
// (beta e)^3/48 ulps per slot (1e-13 at beta = 10, 1e-10 at beta = 100).
#pragma once

#include <vector>

#include "lattice/model.h"

namespace bubble::detail {

// Per time slice l = 0 .. nt-1 at tau_l = (beta l)/nt: the moments M_1, M_2, M_3
// (M_0 = -1/2 is a constant).
struct MomentTables {
    std::vector<double> m1;
    std::vector<double> m2;
    std::vector<double> m3;
};

void moment_tables(const Model& model, MomentTables& tables);

// Per bosonic frequency m = 0 .. nf: the alias factors A2(m) and A4(m).
struct AliasTables {
    std::vector<double> a2;
    std::vector<double> a4;
};

void alias_tables(const Model& model, AliasTables& tables);

// The scalar tables of one band energy e: e, e^2, e^3, then G^(n)(0+) and
// G^(n)(beta-) of the one-pole G = 1/(i w - e) for n = 0 .. 3.  In real space
// the same slots hold E_1 .. E_3, P_0 .. P_3 and Q_0 .. Q_3 of one point.
constexpr int tail_slots = 11;
enum TailSlot { slot_e1 = 0, slot_e2 = 1, slot_e3 = 2, slot_p0 = 3, slot_q0 = 7 };

void tail_values(const Model& model, double e, double values[tail_slots]);

// R(k, i w_n) = (e/w_n)^4 G(k, i w_n): a real factor times G.
Complex tail_remainder(double e, double w, Complex g);

// E_0 M_0 + E_1 M_1(tau_l) + E_2 M_2(tau_l) + E_3 M_3(tau_l) at one point, with
// e0 = E_0(r) and point = the point's real-space tail values.
double moment_sum(const MomentTables& tables, int l, double e0, const double point[tail_slots]);

// -D A2(m) + J3 A4(m) at one point: what the corrected route adds to the real
// part of chi(r, i nu_m).
double alias_correction(const AliasTables& tables, int m, const double point[tail_slots]);

}  // namespace bubble::detail
