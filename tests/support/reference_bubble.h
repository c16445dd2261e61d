// An independent reference for the bare bubble, in long double (the x87
// 80-bit format, 64-bit significand, on the machines this runs on), written
// from the formula alone: it shares no code with the library.
//
//   eps(k)     = 2 t (cos kx + cos ky) + 4 t1 cos kx cos ky + 2 t2 (cos 2kx + cos 2ky) - mu
//   chi0(q, z) = (1/L^2) sum_k [f(eps(k+q)) - f(eps(k))] / (z - (eps(k+q) - eps(k))),
//   f(e) = 1 / (exp(e/T) + 1),  z = i nu_m = i 2 pi m T,  k = 2 pi (i, j)/L
//
// with the pairs of equal energies at z = 0 at their limit -f'(e) = f(e) f(-e)/T,
// the exact lattice sum.  What makes it a reference rather than a second
// implementation:
// - cos(pi s) is reduced to [0, pi/4] by exact steps on s before cosl or sinl
//   sees it, so the cosines that are equal (or opposite) in exact arithmetic
//   are equal (or opposite) here, and cos(pi/2) is 0;
// - on the grid, eps(k+q) is read from the same table entry as eps(k + q) of
//   another k, so the pairs of equal energies are found exactly;
// - f(a) - f(b) is formed without cancellation in every regime (see pair_of
//   in the source), and no step overflows at any beta |e|.
#pragma once

#include <complex>
#include <vector>

struct ReferenceBand {
    long double t = 2.0L;
    long double t1 = 0.0L;
    long double t2 = 0.0L;
    long double mu = 0.0L;
};

// Made once for a band, a temperature and a lattice (the energies of the
// grid), then asked for chi0 at any momentum.
class ReferenceBubble {
public:
    ReferenceBubble(const ReferenceBand& band, long double temperature, int lattice);

    // chi0(q, i nu_m) for m = 0 .. frequencies-1 at the grid point
    // q = (x, y) 2 pi/L, any integers x, y.
    std::vector<std::complex<long double>> at_grid_point(int x, int y, int frequencies) const;

    // The same at q = (qx, qy) pi, anywhere in the zone.  A q that is a grid
    // point gives the grid point's values to the last bit whenever 2i/L + qx
    // is exact in long double (qx with at most about 60 significant bits
    // below 2), as for every q that is a double and a grid point.
    std::vector<std::complex<long double>> at_momentum(long double qx, long double qy, int frequencies) const;

    // How far the values at a grid point or momentum move, at most, when
    // every energy that is not a double moves by up to h:
    // (1/L^2) sum_k |term(e_k + h, e_kq) - term| + |term(e_k, e_kq + h) - term|
    // for each m, each shift taken only where that energy is not a double, to
    // first order in h.  With h a double's rounding of the energies, this is
    // the error that no computation from double energies avoids: the
    // problem's own condition, beta h where an occupation is neither 0 nor 1,
    // h/|z - d| in a denominator, and nearly nothing elsewhere.  Energies that
    // are doubles (0 at half filling, the band's edges) a double computation
    // can form exactly, and they are held to that.
    std::vector<long double> shift_at_grid_point(int x, int y, int frequencies, long double h) const;
    std::vector<long double> shift_at_momentum(long double qx, long double qy, int frequencies, long double h) const;

private:
    long double energy(long double sx, long double sy) const;
    std::vector<long double> grid_energies(int x, int y) const;
    std::vector<long double> momentum_energies(long double qx, long double qy) const;
    std::vector<std::complex<long double>> sum(const std::vector<long double>& e_kq, int frequencies) const;
    std::vector<long double> shift(const std::vector<long double>& e_kq, int frequencies, long double h) const;
    long double nu(int m) const;  // 2 pi m T

    ReferenceBand band_;
    long double temperature_;
    int lattice_;
    std::vector<long double> e_k_;  // e_k_[i L + j] = eps(2 pi (i, j)/L)
};

// cos(pi s), reduced exactly: s to [0, 2) by a multiple of 2, then by
// cos(pi (2 - s)) = cos(pi s), cos(pi (1 - s)) = -cos(pi s) and
// cos(pi (1/2 - s)) = sin(pi s) to [0, 1/4], each step exact in binary.
long double cos_pi(long double s);
