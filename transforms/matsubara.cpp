#include "transforms/matsubara.h"

#include "transforms/fft_adapters.h"

namespace {

// Slots of the doubled period handed to fft_complex_4nf. On the time side
// slot j is the time j beta/NT, so slots NT .. 2 NT - 1 cover [beta, 2 beta).
// On the frequency side slot j is the frequency j pi/beta for j < 2 NF and
// (j - 4 NF) pi/beta above: w_n sits in slot 2n + 1 and -w_n in 4 NF - (2n + 1),
// nu_m in slot 2m and -nu_m in 4 NF - 2m, slot 2 NF being its own mirror.
// A freshly declared buffer is all (0, 0), std::complex's default value.
constexpr int period_length = 4 * NF;

using Kernel = void (*)(const Complex*, Complex*);

enum class Statistics { fermion, boson };

// The normalised FFT times beta is beta/(4 NF) times the sum over the doubled
// period, which equals beta/NT times the sum over [0, beta) because the
// continuation repeats the same terms. Output k is read from period slot
// 2k + 1 for fermions, 2k for bosons; the other parity, zero to rounding, and
// the negative frequencies are dropped.
void time_to_freq(const Complex* input, Complex* output, Statistics statistics, int count)
{
    const bool fermion = statistics == Statistics::fermion;
    Complex period_buffer[period_length];
    for (int l = 0; l < NT; ++l) {
        period_buffer[l] = input[l];
    }
    // G(tau + beta) = -G(tau) for fermions, negating both parts (not the
    // conjugate); chi(tau + beta) = chi(tau) for bosons.
    for (int l = 0; l < NT; ++l) {
        period_buffer[NT + l] = fermion ? -input[l] : input[l];
    }
    fft_complex_4nf(period_buffer, positive_exponent, scale_by_inverse_length);
    for (int k = 0; k < count; ++k) {
        output[k] = period_buffer[2 * k + (fermion ? 1 : 0)] * beta;
    }
}

// The frequency side is filled; the unscaled FFT divided by beta gives the
// time function, and the continuation over [beta, 2 beta) is dropped.
void period_to_time(Complex* period_buffer, Complex* output)
{
    fft_complex_4nf(period_buffer, negative_exponent, unscaled);
    for (int l = 0; l < NT; ++l) {
        output[l] = period_buffer[l] / beta;
    }
}

// Applies kernel at every grid point: the From slots of the point in source,
// copied out, give the To slots of the same point in target.
template <int From, int To>
void apply_at_every_point(const FoldedGrid<From>& source, FoldedGrid<To>& target, Kernel kernel)
{
    Complex source_values[From];
    Complex target_values[To];
    for (int x = 0; x < folded_extent; ++x) {
        for (int y = 0; y < folded_extent; ++y) {
            for (int i = 0; i < From; ++i) {
                source_values[i] = source[x][y][i];
            }
            kernel(source_values, target_values);
            for (int i = 0; i < To; ++i) {
                target[x][y][i] = target_values[i];
            }
        }
    }
}

// One operation for both statistics, K frequency slots per grid point.
template <int K>
void transform_grid(FoldedGrid<NT>& time_array, FoldedGrid<K>& freq_array, int flag,
                    Kernel time_to_freq_kernel, Kernel freq_to_time_kernel)
{
    if (flag == to_matsubara_frequency) {
        apply_at_every_point<NT, K>(time_array, freq_array, time_to_freq_kernel);
    }
    if (flag == to_imaginary_time) {
        apply_at_every_point<K, NT>(freq_array, time_array, freq_to_time_kernel);
    }
}

}  // namespace

void fermion_freq_to_time(const Complex input[NF], Complex output[NT])
{
    Complex period_buffer[period_length];
    for (int n = 0; n < NF; ++n) {
        period_buffer[2 * n + 1] = input[n];
    }
    // -w_n in slot 4 NF - (2n + 1), filled in the order of the slots.
    for (int s = NF; s < 2 * NF; ++s) {
        period_buffer[2 * s + 1] = std::conj(input[2 * NF - 1 - s]);
    }
    // The even (bosonic) slots stay (0, 0).
    period_to_time(period_buffer, output);
}

void fermion_time_to_freq(const Complex input[NT], Complex output[NF])
{
    time_to_freq(input, output, Statistics::fermion, NF);
}

void boson_time_to_freq(const Complex input[NT], Complex output[NB])
{
    time_to_freq(input, output, Statistics::boson, NB);
}

void boson_freq_to_time(const Complex input[NB], Complex output[NT])
{
    Complex period_buffer[period_length];
    for (int m = 0; m < NF; ++m) {
        period_buffer[2 * m] = input[m];
    }
    // -nu_m in slot 4 NF - 2m, filled in the order of the slots; m = NF lands
    // on slot 2 NF itself.
    for (int s = NF; s < 2 * NF; ++s) {
        period_buffer[2 * s] = std::conj(input[2 * NF - s]);
    }
    // nu_0 and nu_NF are their own mirrors, so only their real parts can
    // belong to a function that is real in imaginary time.
    period_buffer[2 * NF] = Complex(input[NF].real(), 0.0);
    period_buffer[0] = Complex(input[0].real(), 0.0);
    // The odd (fermionic) slots stay (0, 0).
    period_to_time(period_buffer, output);
}

void matsubara_fft_fermion(FoldedGrid<NT>& time_array, FoldedGrid<NF>& freq_array, int flag)
{
    transform_grid<NF>(time_array, freq_array, flag, fermion_time_to_freq, fermion_freq_to_time);
}

void matsubara_fft_boson(FoldedGrid<NT>& time_array, FoldedGrid<NB>& freq_array, int flag)
{
    transform_grid<NB>(time_array, freq_array, flag, boson_time_to_freq, boson_freq_to_time);
}
