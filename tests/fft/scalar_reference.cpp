/*
 * Computes the transforms one complex value at a time, with the order of sums and the form of
 * products fixed, since the results are compared by their bits. The caller builds a table with
 * twiddles and passes it to fft1d or fft2d. Both permute the input by bit reversal, run radix-4
 * stages, and end in radix 2 when the length is not a power of four. They treat the negative
 * exponent differently: fft1d conjugates the input and the output, fft2d carries the sign into
 * each butterfly.
 */
#include "scalar_reference.h"

#include <cmath>
#include <utility>

namespace reference {

namespace {

struct Cx {
    double re, im;
};

Cx add(Cx a, Cx b) { return {a.re + b.re, a.im + b.im}; }
Cx sub(Cx a, Cx b) { return {a.re - b.re, a.im - b.im}; }
Cx conj(Cx a) { return {a.re, -a.im}; }
Cx mul(Cx t, Cx u) { return {t.re * u.re - t.im * u.im, t.re * u.im + t.im * u.re}; }
Cx conj_mul(Cx t, Cx u) { return {t.re * u.re + t.im * u.im, t.re * u.im - t.im * u.re}; }
Cx plus_i(Cx x, Cx y) { return {x.re - y.im, x.im + y.re}; }   // x + i y
Cx minus_i(Cx x, Cx y) { return {x.re + y.im, x.im - y.re}; }  // x - i y

// Reverses the log2(count) low bits of q: with count = 8, 6 (110) gives 3 (011). Applied twice it
// returns q, so scattering and gathering by rev are the same permutation.
int rev(int q, int count)
{
    int r = 0;
    for (int bit = 1; bit < count; bit <<= 1) {
        r = (r << 1) | ((q & bit) != 0);
    }
    return r;
}

std::vector<Cx> unpack(const std::vector<double>& a)
{
    std::vector<Cx> x(a.size() / 2);
    for (size_t q = 0; q < x.size(); ++q) {
        x[q] = {a[2 * q], a[2 * q + 1]};
    }
    return x;
}

// Does not resize a, which must already hold two doubles per value.
void pack(const std::vector<Cx>& x, std::vector<double>& a)
{
    for (size_t q = 0; q < x.size(); ++q) {
        a[2 * q] = x[q].re;
        a[2 * q + 1] = x[q].im;
    }
}

enum Kind { one, eighth, table };

// One-dimensional butterfly B(j, l; t1, t2, t3) on values (not doubles):
// positions j, j + L, j + 2L, j + 3L.
void butterfly_1d(std::vector<Cx>& x, int j, int span, Kind kind, double g, Cx t1, Cx t2, Cx t3)
{
    // All four values are read before the first is written, because the results go back to the
    // same positions.
    Cx y0 = x[j], y1 = x[j + span], y2 = x[j + 2 * span], y3 = x[j + 3 * span];
    Cx x0 = add(y0, y1), x1 = sub(y0, y1), x2 = add(y2, y3), x3 = sub(y2, y3);
    Cx u1 = plus_i(x1, x3), u2 = sub(x0, x2), u3 = minus_i(x1, x3);
    x[j] = add(x0, x2);
    if (kind == one) {
        x[j + span] = u1;
        x[j + 2 * span] = u2;
        x[j + 3 * span] = u3;
    } else if (kind == eighth) {
        x[j + span] = {g * (u1.re - u1.im), g * (u1.re + u1.im)};
        // i * u2 without negating a difference: equal imaginary parts give +0.0 here, where
        // -(x0.im - x2.im) would give -0.0.
        x[j + 2 * span] = {x2.im - x0.im, x0.re - x2.re};
        x[j + 3 * span] = {g * (-u3.re - u3.im), g * (u3.re - u3.im)};
    } else {
        x[j + span] = mul(t1, u1);
        x[j + 2 * span] = mul(t2, u2);
        x[j + 3 * span] = mul(t3, u3);
    }
}

// Radix-4 stage of span l doubles: blocks of 8 l doubles, two halves each.
void stage_1d(std::vector<Cx>& x, int n, int l, const std::vector<double>& w)
{
    // cos(pi/4): bit reversal puts the middle angle of the table in its second slot. l and j count
    // doubles, hence the halves passed to butterfly_1d.
    double g = w[2];
    for (int k = 0; k < n; k += 8 * l) {
        for (int half = 0; half < 2; ++half) {
            int start = k + half * 4 * l;
            int b = k / (8 * l);
            Kind kind = b > 0 ? table : (half == 0 ? one : eighth);
            Cx t1{}, t2{}, t3{};
            if (b > 0) {
                Cx wk2{w[2 * b], w[2 * b + 1]};
                // s is sin 2a for t1 at angle a, and t3 is t1 cubed: cos 3a = cos a - 2 sin 2a sin
                // a, sin 3a = 2 sin 2a cos a - sin a. In the second half t2 is i * wk2, so its
                // sine is wk2.re. For b = 1, half 0, t1 = (0.924, 0.383) and s = 0.707 give t3 =
                // (0.383, 0.924).
                double s = half == 0 ? wk2.im : wk2.re;
                t1 = {w[4 * b + 2 * half], w[4 * b + 2 * half + 1]};
                t2 = half == 0 ? wk2 : Cx{-wk2.im, wk2.re};
                t3 = {t1.re - 2.0 * s * t1.im, 2.0 * s * t1.re - t1.im};
            }
            for (int j = start; j < start + l; j += 2) {
                butterfly_1d(x, j / 2, l / 2, kind, g, t1, t2, t3);
            }
        }
    }
}

// Last stage, no twiddles; conjugating for the negative exponent.
void last_stage_1d(std::vector<Cx>& x, int n, int l, bool conjugate)
{
    int span = l / 2;
    for (int j = 0; j < span; ++j) {
        // l arrives as n / 4 or n / 2: n = 32 comes with l = 8 and ends in radix 4, n = 16 also
        // with l = 8 but ends in radix 2.
        if (4 * l == n) {
            Cx y0 = x[j], y1 = x[j + span], y2 = x[j + 2 * span], y3 = x[j + 3 * span];
            Cx x0 = add(y0, y1), x1 = sub(y0, y1), x2 = add(y2, y3), x3 = sub(y2, y3);
            if (!conjugate) {
                x[j] = add(x0, x2);
                x[j + span] = plus_i(x1, x3);
                x[j + 2 * span] = sub(x0, x2);
                x[j + 3 * span] = minus_i(x1, x3);
            } else {
                // The conjugation is folded into the sums. For y0.im = 0.5 and y1.im = -0.5 this
                // gives +0.0; negating the finished sum would give -0.0.
                x0.im = -y0.im - y1.im;
                x1.im = -y0.im + y1.im;
                x[j] = {x0.re + x2.re, x0.im - x2.im};
                x[j + span] = {x1.re - x3.im, x1.im - x3.re};
                x[j + 2 * span] = {x0.re - x2.re, x0.im + x2.im};
                x[j + 3 * span] = {x1.re + x3.im, x1.im + x3.re};
            }
        } else {
            Cx u = x[j], v = x[j + span];
            x[j] = {u.re + v.re, conjugate ? -u.im - v.im : u.im + v.im};
            x[j + span] = {u.re - v.re, conjugate ? -u.im + v.im : u.im - v.im};
        }
    }
}

// Two-dimensional butterfly with sign s on positions q, q + L, q + 2L, q + 3L
// of block k.
void butterfly_2d(std::vector<Cx>& x, int q, int span, int k, int s, const std::vector<double>& w)
{
    Cx x0 = x[q], x1 = x[q + span], x2 = x[q + 2 * span], x3 = x[q + 3 * span];
    Cx t0 = add(x0, x1), t1 = sub(x0, x1), t2 = add(x2, x3), t3 = sub(x2, x3);
    // Reversing the exponent swaps the two odd outputs; their twiddles are conjugated further
    // down.
    Cx z1 = s > 0 ? plus_i(t1, t3) : minus_i(t1, t3);
    Cx z2 = sub(t0, t2);
    Cx z3 = s > 0 ? minus_i(t1, t3) : plus_i(t1, t3);
    x[q] = add(t0, t2);
    if (k == 0) {
        x[q + span] = z1;
        x[q + 2 * span] = z2;
        x[q + 3 * span] = z3;
    } else if (k == 1) {
        double c = w[2];
        if (s > 0) {
            x[q + span] = {c * (z1.re - z1.im), c * (z1.re + z1.im)};
            // Unlike the matching case of butterfly_1d, this negates the finished difference, so
            // equal imaginary parts give -0.0. The two forms are not interchangeable.
            x[q + 2 * span] = {-z2.im, z2.re};
            x[q + 3 * span] = {c * (-z3.re - z3.im), c * (z3.re - z3.im)};
        } else {
            x[q + span] = {c * (z1.re + z1.im), c * (z1.im - z1.re)};
            x[q + 2 * span] = {z2.im, -z2.re};
            x[q + 3 * span] = {c * (z3.im - z3.re), c * (-z3.re - z3.im)};
        }
    } else {
        Cx w1{w[2 * k], w[2 * k + 1]};
        // w2 is the square of w1. Slot k / 2 holds it for even k; for odd k it is i times that
        // slot, so k = 3 reads (-w[3], w[2]).
        Cx w2 = k % 2 == 0 ? Cx{w[k], w[k + 1]} : Cx{-w[k], w[k - 1]};
        Cx w3{w1.re - (2.0 * w2.im) * w1.im, (2.0 * w2.im) * w1.re - w1.im};
        x[q + span] = s > 0 ? mul(w1, z1) : conj_mul(w1, z1);
        x[q + 2 * span] = s > 0 ? mul(w2, z2) : conj_mul(w2, z2);
        x[q + 3 * span] = s > 0 ? mul(w3, z3) : conj_mul(w3, z3);
    }
}

// All two-dimensional stages along one sequence (a row, or one column: the
// column passes treat every column alike and independently).
void passes_2d(std::vector<Cx>& x, int s, const std::vector<double>& w)
{
    int count = static_cast<int>(x.size());
    int span = 1;
    // Runs while at least a factor of four is left: count = 8 does span 1 and leaves span 4 to the
    // radix-2 step, count = 16 does spans 1 and 4 and leaves nothing, count = 1 skips both.
    for (; 2 * span < count; span *= 4) {
        for (int k = 0; 4 * span * k < count; ++k) {
            for (int q = 4 * span * k; q < 4 * span * k + span; ++q) {
                butterfly_2d(x, q, span, k, s, w);
            }
        }
    }
    if (span < count) {
        for (int q = 0; q < span; ++q) {
            Cx u = x[q], v = x[q + span];
            x[q] = add(u, v);
            x[q + span] = sub(u, v);
        }
    }
}

}  // namespace

std::vector<double> twiddles(int nw)
{
    // Up to nw = 2 the table is empty, and the transforms that ask for so little never index it.
    std::vector<double> w(nw > 2 ? nw : 0);
    if (nw <= 2) {
        return w;
    }
    int h = nw / 2;
    double delta = std::atan(1.0) / h;
    std::vector<Cx> natural(h);
    natural[0] = {1.0, 0.0};
    // One cosine fills both parts, so they agree to the last bit. The loop below likewise takes
    // slot h - k from slot k by swapping cosine and sine, as their angles add up to pi/2.
    natural[h / 2] = {std::cos(h * delta), std::cos(h * delta)};
    for (int k = 1; k < h / 2; ++k) {
        double x = std::cos(2 * k * delta), y = std::sin(2 * k * delta);
        natural[k] = {x, y};
        natural[h - k] = {y, x};
    }
    std::vector<Cx> reversed(h);
    // For nw = 8 the angles 0, pi/8, pi/4, 3pi/8 are stored as 0, pi/4, pi/8, 3pi/8. In this order
    // a block's number is its index into the table.
    for (int k = 0; k < h; ++k) {
        reversed[rev(k, h)] = natural[k];
    }
    pack(reversed, w);
    return w;
}

void fft1d(std::vector<double>& a, int flag, const std::vector<double>& w)
{
    int n = static_cast<int>(a.size());
    if (n <= 2) {
        return;
    }
    std::vector<Cx> in = unpack(a), x(in.size());
    for (size_t q = 0; q < x.size(); ++q) {
        int r = rev(static_cast<int>(q), static_cast<int>(x.size()));
        // Conjugating input and output turns the positive exponent into the negative one. Two
        // points (n = 4) need only the roots 1 and -1, so both signs share one path.
        x[r] = flag < 0 && n > 4 ? conj(in[q]) : in[q];
    }
    int l = 2;
    if (n > 8) {
        // l takes the values 2, 8, 32 and so on, stopping with one radix-4 or radix-2 stage to go.
        for (; 4 * l < n; l = l == 2 ? 8 : 4 * l) {
            stage_1d(x, n, l, w);
        }
    }
    last_stage_1d(x, n, l, flag < 0 && n > 4);
    pack(x, a);
}

void fft2d(std::vector<double>& a, int n1, int n2, int flag, const std::vector<double>& w)
{
    int count2 = n2 / 2;
    int s = flag < 0 ? -1 : 1;
    std::vector<std::vector<Cx>> x(n1, std::vector<Cx>(count2));
    for (int j1 = 0; j1 < n1; ++j1) {
        for (int j2 = 0; j2 < count2; ++j2) {
            x[rev(j1, n1)][rev(j2, count2)] = {a[j1 * n2 + 2 * j2], a[j1 * n2 + 2 * j2 + 1]};
        }
    }
    // Rows come before columns; the other order would round differently. Both axes read the same
    // w, so it must be sized for the longer one.
    for (auto& row : x) {
        passes_2d(row, s, w);
    }
    for (int j2 = 0; j2 < count2; ++j2) {
        std::vector<Cx> column(n1);
        for (int j1 = 0; j1 < n1; ++j1) {
            column[j1] = x[j1][j2];
        }
        passes_2d(column, s, w);
        for (int j1 = 0; j1 < n1; ++j1) {
            x[j1][j2] = column[j1];
        }
    }
    for (int j1 = 0; j1 < n1; ++j1) {
        for (int j2 = 0; j2 < count2; ++j2) {
            a[j1 * n2 + 2 * j2] = x[j1][j2].re;
            a[j1 * n2 + 2 * j2 + 1] = x[j1][j2].im;
        }
    }
}

}  // namespace reference
