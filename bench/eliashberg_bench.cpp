// The gap equation's solve in operator applications' worth:
//
//   eliashberg_bench [--rounds R] [threads]     (default: R = 5, 1 thread)
//
// One band eps(k) = -2 (cos k1 + cos k2) + 0.6 cos k1 cos k2 on 64 x 64, mu =
// -0.4, T = 0.01, the singlet spin-fluctuation kernel U + 1.5 U^2 chi_s -
// 0.5 U^2 chi_c with U chi0(Q) = 0.97 (chi0 the exact static bubble, a
// direct sum), 4 eigenvalues at the default block and Krylov sizes.  One
// application of A (the FFT convolution and the two P^{1/2} products) is
// timed in the same run as the baseline, the fastest of R rounds of 50; the
// solve, the fastest of R rounds, is reported as a multiple of it beside
// the count of applications it made: their difference is the cost of the
// orthogonalisation, the projected eigenproblems and the restarts.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lattice/mesh_bands.h"
#include "pairing/eliashberg.h"
#include "pairing/symmetry.h"
#include "routes/orbital_bubble.h"

namespace {

using bubble::detail::Complex;

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv)
{
    int rounds = 5;
    int threads = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
        } else {
            threads = std::atoi(argv[i]);
        }
    }
    if (rounds < 1 || threads < 1) {
        std::fprintf(stderr, "usage: eliashberg_bench [--rounds R >= 1] [threads >= 1]\n");
        return 2;
    }

    const int l = 64;
    const double beta = 100.0;
    const double mu = -0.4;
    const double two_pi = 6.283185307179586;
    bubble::detail::MeshBands bands;
    bands.orbitals = 1;
    bands.sizes = {l, l, 1};
    const std::size_t points = bubble::detail::mesh_points(bands.sizes);
    bands.energies.resize(points);
    bands.vectors.assign(points, Complex(1.0, 0.0));
    for (int i1 = 0; i1 < l; ++i1) {
        for (int i2 = 0; i2 < l; ++i2) {
            const double c1 = std::cos(two_pi * i1 / l);
            const double c2 = std::cos(two_pi * i2 / l);
            bands.energies[static_cast<std::size_t>(i1 * l + i2)] = -2.0 * (c1 + c2) + 0.6 * c1 * c2;
        }
    }
    std::vector<double> chi0_q(points);
    double largest = 0.0;
    for (std::size_t q = 0; q < points; ++q) {
        double sum = 0.0;
        for (std::size_t k = 0; k < points; ++k) {
            const std::size_t kq = bubble::detail::mesh_sum(bands.sizes, k, q);
            sum += bubble::detail::static_weight(beta, bands.energies[kq] - mu, bands.energies[k] - mu);
        }
        chi0_q[q] = sum / static_cast<double>(points);
        largest = chi0_q[q] > largest ? chi0_q[q] : largest;
    }
    const double u = 0.97 / largest;
    std::vector<Complex> kernel_q(points);
    for (std::size_t q = 0; q < points; ++q) {
        const double spin = chi0_q[q] / (1.0 - u * chi0_q[q]);
        const double charge = chi0_q[q] / (1.0 + u * chi0_q[q]);
        kernel_q[q] = Complex(u + 1.5 * u * u * spin - 0.5 * u * u * charge, 0.0);
    }

    bubble::detail::PairingOptions options;
    options.count = 4;
    options.threads = threads;
    bubble::detail::GapEquation equation(bands, beta, mu, kernel_q.data(), options);
    std::vector<Complex> y(equation.vector_size());
    std::vector<Complex> ay(equation.vector_size());
    for (std::size_t x = 0; x < y.size(); ++x) {
        y[x] = Complex(std::cos(0.37 * static_cast<double>(x)), std::sin(0.11 * static_cast<double>(x)));
    }
    const int repeats = 50;
    double application = 0.0;
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        for (int r = 0; r < repeats; ++r) {
            equation.apply(y.data(), ay.data());
        }
        const double each = seconds_since(start) / repeats;
        application = round == 0 || each < application ? each : application;
    }
    double solve = 0.0;
    bubble::detail::PairingResult result;
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        result = equation.solve();
        const double taken = seconds_since(start);
        solve = round == 0 || taken < solve ? taken : solve;
    }

    std::printf("one band %d x %d, T %g, U chi0(Q) 0.97, %d eigenvalues, block %d, threads %d\n", l, l, 1.0 / beta,
                options.count, options.count, threads);
    std::printf("solve: %.1f applications' worth, %ld applications, %d restarts (%.2f x per application)\n",
                solve / application, result.applications, result.restarts,
                solve / application / static_cast<double>(result.applications));
    for (std::size_t i = 0; i < result.eigenvalues.size(); ++i) {
        const auto symmetry = bubble::detail::classify_gap(
            bands.sizes, 1, result.gaps.data() + i * static_cast<std::size_t>(equation.vector_size()));
        std::printf("lambda %.12f  residual %.2e  %s (%.6f)\n", result.eigenvalues[i], result.residuals[i],
                    symmetry.label.c_str(), symmetry.irreps[symmetry.leading].weight);
    }
    return result.converged ? 0 : 1;
}
