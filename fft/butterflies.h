// Radix-4 and radix-2 butterflies over runs of values, shared by the one- and
// two-dimensional stages.
//
// A run is count doubles (count/2 complex values) starting at each of the
// pointers y0 .. y3; the butterfly for j combines the values at y0[j], y1[j],
// y2[j], y3[j]. A stage of span l in one buffer passes y0 = a + start and
// y1 .. y3 spaced l doubles apart with count = l; the column passes of the
// two-dimensional transform pass four rows with count = n2. The runs never
// overlap, which the restrict qualifiers tell the compiler so that it can
// vectorise along the run; every value is still computed by the same scalar
// operations in the same order.
//
// Radix-4 butterfly with twiddles t1, t2, t3 and exponent sign s:
//   x0 = y0 + y1, x1 = y0 - y1, x2 = y2 + y3, x3 = y2 - y3,
//   y0 <- x0 + x2, y1 <- t1 (x1 + s i x3), y2 <- t2 (x0 - x2), y3 <- t3 (x1 - s i x3),
// where x1 + i x3 = (x1r - x3i, x1i + x3r) and x1 - i x3 = (x1r + x3i, x1i - x3r).
// A product t u is (tr ur - ti ui, tr ui + ti ur); the minus variants multiply
// by the conjugate, (tr ur + ti ui, tr ui - ti ur).
#ifndef BUBBLE_FFT_BUTTERFLIES_H
#define BUBBLE_FFT_BUTTERFLIES_H

#define BUBBLE_RESTRICT __restrict__

// Twiddles of radix-4 block k >= 2: W1 = table entry k, W2 = W1^2, W3 = W1^3.
// W2 is entry k/2 for even k and i times entry (k-1)/2 for odd k, and W3 comes
// from W1 and the sine of W2, W3 = (W1r - 2 W2i W1i, 2 W2i W1r - W1i).
struct BlockTwiddles {
    double w1r, w1i, w2r, w2i, w3r, w3i;
};

inline BlockTwiddles block_twiddles(int k, const double* w)
{
    BlockTwiddles t;
    t.w1r = w[2 * k];
    t.w1i = w[2 * k + 1];
    if (k % 2 == 0) {
        t.w2r = w[k];
        t.w2i = w[k + 1];
    } else {
        t.w2r = -w[k];
        t.w2i = w[k - 1];
    }
    double s2 = 2.0 * t.w2i;
    t.w3r = t.w1r - s2 * t.w1i;
    t.w3i = s2 * t.w1r - t.w1i;
    return t;
}

// Twiddles 1, 1, 1; s = +1.
inline void radix4_plain_plus(int count, double* BUBBLE_RESTRICT y0, double* BUBBLE_RESTRICT y1,
                              double* BUBBLE_RESTRICT y2, double* BUBBLE_RESTRICT y3)
{
    for (int j = 0; j < count; j += 2) {
        double x0r = y0[j] + y1[j];
        double x0i = y0[j + 1] + y1[j + 1];
        double x1r = y0[j] - y1[j];
        double x1i = y0[j + 1] - y1[j + 1];
        double x2r = y2[j] + y3[j];
        double x2i = y2[j + 1] + y3[j + 1];
        double x3r = y2[j] - y3[j];
        double x3i = y2[j + 1] - y3[j + 1];
        y0[j] = x0r + x2r;
        y0[j + 1] = x0i + x2i;
        y2[j] = x0r - x2r;
        y2[j + 1] = x0i - x2i;
        y1[j] = x1r - x3i;
        y1[j + 1] = x1i + x3r;
        y3[j] = x1r + x3i;
        y3[j + 1] = x1i - x3r;
    }
}

// Twiddles 1, 1, 1; s = -1.
inline void radix4_plain_minus(int count, double* BUBBLE_RESTRICT y0, double* BUBBLE_RESTRICT y1,
                               double* BUBBLE_RESTRICT y2, double* BUBBLE_RESTRICT y3)
{
    for (int j = 0; j < count; j += 2) {
        double x0r = y0[j] + y1[j];
        double x0i = y0[j + 1] + y1[j + 1];
        double x1r = y0[j] - y1[j];
        double x1i = y0[j + 1] - y1[j + 1];
        double x2r = y2[j] + y3[j];
        double x2i = y2[j + 1] + y3[j + 1];
        double x3r = y2[j] - y3[j];
        double x3i = y2[j + 1] - y3[j + 1];
        y0[j] = x0r + x2r;
        y0[j + 1] = x0i + x2i;
        y2[j] = x0r - x2r;
        y2[j + 1] = x0i - x2i;
        y1[j] = x1r + x3i;
        y1[j + 1] = x1i - x3r;
        y3[j] = x1r - x3i;
        y3[j + 1] = x1i + x3r;
    }
}

// Twiddles 1, 1, 1, s = +1, and every value written conjugated: the
// imaginary parts are negated while the first sums are formed,
// x0i = -y0i - y1i and x1i = -y0i + y1i.
inline void radix4_plain_conj(int count, double* BUBBLE_RESTRICT y0, double* BUBBLE_RESTRICT y1,
                              double* BUBBLE_RESTRICT y2, double* BUBBLE_RESTRICT y3)
{
    for (int j = 0; j < count; j += 2) {
        double x0r = y0[j] + y1[j];
        double x0i = -y0[j + 1] - y1[j + 1];
        double x1r = y0[j] - y1[j];
        double x1i = -y0[j + 1] + y1[j + 1];
        double x2r = y2[j] + y3[j];
        double x2i = y2[j + 1] + y3[j + 1];
        double x3r = y2[j] - y3[j];
        double x3i = y2[j + 1] - y3[j + 1];
        y0[j] = x0r + x2r;
        y0[j + 1] = x0i - x2i;
        y2[j] = x0r - x2r;
        y2[j + 1] = x0i + x2i;
        y1[j] = x1r - x3i;
        y1[j + 1] = x1i - x3r;
        y3[j] = x1r + x3i;
        y3[j + 1] = x1i + x3r;
    }
}

// Twiddles of the second block of a stage, t1 = g (1 + i), t2 = i,
// t3 = g (-1 + i) with g = cos(pi/4), applied without general products:
// g (1 + i) u = (g (ur - ui), g (ur + ui)), g (-1 + i) u = (g (-ur - ui), g (ur - ui)).
// This one-dimensional form writes i (x0 - x2) as (x2i - x0i, x0r - x2r).
inline void radix4_eighth_plus(int count, double g, double* BUBBLE_RESTRICT y0,
                               double* BUBBLE_RESTRICT y1, double* BUBBLE_RESTRICT y2,
                               double* BUBBLE_RESTRICT y3)
{
    for (int j = 0; j < count; j += 2) {
        double x0r = y0[j] + y1[j];
        double x0i = y0[j + 1] + y1[j + 1];
        double x1r = y0[j] - y1[j];
        double x1i = y0[j + 1] - y1[j + 1];
        double x2r = y2[j] + y3[j];
        double x2i = y2[j + 1] + y3[j + 1];
        double x3r = y2[j] - y3[j];
        double x3i = y2[j + 1] - y3[j + 1];
        y0[j] = x0r + x2r;
        y0[j + 1] = x0i + x2i;
        y2[j] = x2i - x0i;
        y2[j + 1] = x0r - x2r;
        double ur = x1r - x3i;
        double ui = x1i + x3r;
        y1[j] = g * (ur - ui);
        y1[j + 1] = g * (ur + ui);
        ur = x1r + x3i;
        ui = x1i - x3r;
        y3[j] = g * (-ur - ui);
        y3[j + 1] = g * (ur - ui);
    }
}

// The same twiddles in the two-dimensional form, which forms z = x0 - x2 and
// writes i z as (-zi, zr).
inline void radix4_eighth_plus_2d(int count, double g, double* BUBBLE_RESTRICT y0,
                                  double* BUBBLE_RESTRICT y1, double* BUBBLE_RESTRICT y2,
                                  double* BUBBLE_RESTRICT y3)
{
    for (int j = 0; j < count; j += 2) {
        double x0r = y0[j] + y1[j];
        double x0i = y0[j + 1] + y1[j + 1];
        double x1r = y0[j] - y1[j];
        double x1i = y0[j + 1] - y1[j + 1];
        double x2r = y2[j] + y3[j];
        double x2i = y2[j + 1] + y3[j + 1];
        double x3r = y2[j] - y3[j];
        double x3i = y2[j + 1] - y3[j + 1];
        y0[j] = x0r + x2r;
        y0[j + 1] = x0i + x2i;
        double zr = x0r - x2r;
        double zi = x0i - x2i;
        y2[j] = -zi;
        y2[j + 1] = zr;
        zr = x1r - x3i;
        zi = x1i + x3r;
        y1[j] = g * (zr - zi);
        y1[j + 1] = g * (zr + zi);
        zr = x1r + x3i;
        zi = x1i - x3r;
        y3[j] = g * (-zr - zi);
        y3[j + 1] = g * (zr - zi);
    }
}

// The conjugates of those twiddles with s = -1 (two-dimensional form):
// -i z = (zi, -zr), g (1 - i) z = (g (zr + zi), g (zi - zr)),
// g (-1 - i) z = (g (zi - zr), g (-zr - zi)).
inline void radix4_eighth_minus_2d(int count, double g, double* BUBBLE_RESTRICT y0,
                                   double* BUBBLE_RESTRICT y1, double* BUBBLE_RESTRICT y2,
                                   double* BUBBLE_RESTRICT y3)
{
    for (int j = 0; j < count; j += 2) {
        double x0r = y0[j] + y1[j];
        double x0i = y0[j + 1] + y1[j + 1];
        double x1r = y0[j] - y1[j];
        double x1i = y0[j + 1] - y1[j + 1];
        double x2r = y2[j] + y3[j];
        double x2i = y2[j + 1] + y3[j + 1];
        double x3r = y2[j] - y3[j];
        double x3i = y2[j + 1] - y3[j + 1];
        y0[j] = x0r + x2r;
        y0[j + 1] = x0i + x2i;
        double zr = x0r - x2r;
        double zi = x0i - x2i;
        y2[j] = zi;
        y2[j + 1] = -zr;
        zr = x1r + x3i;
        zi = x1i - x3r;
        y1[j] = g * (zr + zi);
        y1[j + 1] = g * (zi - zr);
        zr = x1r - x3i;
        zi = x1i + x3r;
        y3[j] = g * (zi - zr);
        y3[j + 1] = g * (-zr - zi);
    }
}

// General twiddles t1, t2, t3 (block k >= 2 of a stage); s = +1.
inline void radix4_twiddled_plus(int count, const BlockTwiddles& t, double* BUBBLE_RESTRICT y0,
                                 double* BUBBLE_RESTRICT y1, double* BUBBLE_RESTRICT y2,
                                 double* BUBBLE_RESTRICT y3)
{
    const double w1r = t.w1r, w1i = t.w1i, w2r = t.w2r, w2i = t.w2i, w3r = t.w3r, w3i = t.w3i;
    for (int j = 0; j < count; j += 2) {
        double x0r = y0[j] + y1[j];
        double x0i = y0[j + 1] + y1[j + 1];
        double x1r = y0[j] - y1[j];
        double x1i = y0[j + 1] - y1[j + 1];
        double x2r = y2[j] + y3[j];
        double x2i = y2[j + 1] + y3[j + 1];
        double x3r = y2[j] - y3[j];
        double x3i = y2[j + 1] - y3[j + 1];
        y0[j] = x0r + x2r;
        y0[j + 1] = x0i + x2i;
        double ur = x0r - x2r;
        double ui = x0i - x2i;
        y2[j] = w2r * ur - w2i * ui;
        y2[j + 1] = w2r * ui + w2i * ur;
        ur = x1r - x3i;
        ui = x1i + x3r;
        y1[j] = w1r * ur - w1i * ui;
        y1[j + 1] = w1r * ui + w1i * ur;
        ur = x1r + x3i;
        ui = x1i - x3r;
        y3[j] = w3r * ur - w3i * ui;
        y3[j + 1] = w3r * ui + w3i * ur;
    }
}

// Conjugate twiddles and s = -1.
inline void radix4_twiddled_minus(int count, const BlockTwiddles& t, double* BUBBLE_RESTRICT y0,
                                  double* BUBBLE_RESTRICT y1, double* BUBBLE_RESTRICT y2,
                                  double* BUBBLE_RESTRICT y3)
{
    const double w1r = t.w1r, w1i = t.w1i, w2r = t.w2r, w2i = t.w2i, w3r = t.w3r, w3i = t.w3i;
    for (int j = 0; j < count; j += 2) {
        double x0r = y0[j] + y1[j];
        double x0i = y0[j + 1] + y1[j + 1];
        double x1r = y0[j] - y1[j];
        double x1i = y0[j + 1] - y1[j + 1];
        double x2r = y2[j] + y3[j];
        double x2i = y2[j + 1] + y3[j + 1];
        double x3r = y2[j] - y3[j];
        double x3i = y2[j + 1] - y3[j + 1];
        y0[j] = x0r + x2r;
        y0[j + 1] = x0i + x2i;
        double ur = x0r - x2r;
        double ui = x0i - x2i;
        y2[j] = w2r * ur + w2i * ui;
        y2[j + 1] = w2r * ui - w2i * ur;
        ur = x1r + x3i;
        ui = x1i - x3r;
        y1[j] = w1r * ur + w1i * ui;
        y1[j + 1] = w1r * ui - w1i * ur;
        ur = x1r - x3i;
        ui = x1i + x3r;
        y3[j] = w3r * ur + w3i * ui;
        y3[j + 1] = w3r * ui - w3i * ur;
    }
}

// Radix-2 butterflies: u = y0[j], v = y1[j] become u + v and u - v.
inline void radix2_plain(int count, double* BUBBLE_RESTRICT y0, double* BUBBLE_RESTRICT y1)
{
    for (int j = 0; j < count; j += 2) {
        double ur = y0[j];
        double ui = y0[j + 1];
        double vr = y1[j];
        double vi = y1[j + 1];
        y0[j] = ur + vr;
        y0[j + 1] = ui + vi;
        y1[j] = ur - vr;
        y1[j + 1] = ui - vi;
    }
}

// The same, written conjugated: imaginary parts -ui - vi and -ui + vi.
inline void radix2_conj(int count, double* BUBBLE_RESTRICT y0, double* BUBBLE_RESTRICT y1)
{
    for (int j = 0; j < count; j += 2) {
        double ur = y0[j];
        double ui = y0[j + 1];
        double vr = y1[j];
        double vi = y1[j + 1];
        y0[j] = ur + vr;
        y0[j + 1] = -ui - vi;
        y1[j] = ur - vr;
        y1[j + 1] = -ui + vi;
    }
}

#endif
