#include "transforms/matsubara.h"

#include "transforms/fft_adapters.h"

namespace bubble::detail {

namespace {

// Slots of the doubled period handed to fft_complex. On the time side slot j
// is the time j beta/nt, so slots nt .. 2 nt - 1 cover [beta, 2 beta). On the
// frequency side slot j is the frequency j pi/beta for j < 2 nf and
// (j - 4 nf) pi/beta above: w_n sits in slot 2n + 1 and -w_n in 4 nf - (2n + 1),
// nu_m in slot 2m and -nu_m in 4 nf - 2m, slot 2 nf being its own mirror.
//
// The period buffer comes from the caller's scratch or is the kernel's own for
// the call; either way it starts as all (0, 0).
class PeriodBuffer {
public:
    PeriodBuffer(const Model& model, TransformScratch* scratch)
        : length_(4 * model.nf), values_(scratch != nullptr ? scratch->period : new Complex[length_]),
          owned_(scratch == nullptr)
    {
        for (int j = 0; j < length_; ++j) {
            values_[j] = Complex(0.0, 0.0);
        }
    }
    ~PeriodBuffer()
    {
        if (owned_) {
            delete[] values_;
        }
    }
    PeriodBuffer(const PeriodBuffer&) = delete;
    PeriodBuffer& operator=(const PeriodBuffer&) = delete;

    Complex* data() { return values_; }
    int length() const { return length_; }

private:
    int length_;
    Complex* values_;
    bool owned_;
};

using Kernel = void (*)(const Model&, const Complex*, Complex*, TransformScratch*);

enum class Statistics { fermion, boson };

// The normalised FFT times beta is beta/(4 nf) times the sum over the doubled
// period, which equals beta/nt times the sum over [0, beta) because the
// continuation repeats the same terms. Output k is read from period slot
// 2k + 1 for fermions, 2k for bosons; the other parity, zero to rounding, and
// the negative frequencies are dropped.
void time_to_freq(const Model& model, const Complex* input, Complex* output, Statistics statistics, int count,
                  TransformScratch* scratch)
{
    const bool fermion = statistics == Statistics::fermion;
    const int nt = model.nt;
    PeriodBuffer buffer(model, scratch);
    Complex* period = buffer.data();
    for (int l = 0; l < nt; ++l) {
        period[l] = input[l];
    }
    // G(tau + beta) = -G(tau) for fermions, negating both parts (not the
    // conjugate); chi(tau + beta) = chi(tau) for bosons.
    for (int l = 0; l < nt; ++l) {
        period[nt + l] = fermion ? -input[l] : input[l];
    }
    fft_complex(period, buffer.length(), positive_exponent, scale_by_inverse_length, scratch);
    for (int k = 0; k < count; ++k) {
        output[k] = period[2 * k + (fermion ? 1 : 0)] * model.beta;
    }
}

// The frequency side is filled; the unscaled FFT divided by beta gives the
// time function, and the continuation over [beta, 2 beta) is dropped.
void period_to_time(const Model& model, PeriodBuffer& buffer, Complex* output, TransformScratch* scratch)
{
    Complex* period = buffer.data();
    fft_complex(period, buffer.length(), negative_exponent, unscaled, scratch);
    for (int l = 0; l < model.nt; ++l) {
        output[l] = period[l] / model.beta;
    }
}

// The slots of one grid point are copied out, transformed, and copied back,
// so that a kernel never works on the lattice array itself.
class PointSlots {
public:
    PointSlots(const Model& model, TransformScratch* scratch)
        : time_(scratch != nullptr ? scratch->point_time : new Complex[model.nt]),
          freq_(scratch != nullptr ? scratch->point_freq : new Complex[model.nb]), owned_(scratch == nullptr)
    {
    }
    ~PointSlots()
    {
        if (owned_) {
            delete[] freq_;
            delete[] time_;
        }
    }
    PointSlots(const PointSlots&) = delete;
    PointSlots& operator=(const PointSlots&) = delete;

    Complex* time() { return time_; }
    Complex* freq() { return freq_; }

private:
    Complex* time_;
    Complex* freq_;
    bool owned_;
};

void copy_slots(const Complex* from, int count, Complex* to)
{
    for (int i = 0; i < count; ++i) {
        to[i] = from[i];
    }
}

// One operation for both statistics, k_slots frequency slots per grid point.
void transform_grid(const Model& model, Complex* time_array, Complex* freq_array, int k_slots, int flag,
                    IndexRange points, TransformScratch* scratch, Kernel time_to_freq_kernel,
                    Kernel freq_to_time_kernel)
{
    if (flag != to_matsubara_frequency && flag != to_imaginary_time) {
        return;
    }
    const int nt = model.nt;
    PointSlots slots(model, scratch);
    for (int p = points.begin; p < points.end; ++p) {
        Complex* time_values = time_array + static_cast<std::size_t>(p) * nt;
        Complex* freq_values = freq_array + static_cast<std::size_t>(p) * k_slots;
        if (flag == to_matsubara_frequency) {
            copy_slots(time_values, nt, slots.time());
            time_to_freq_kernel(model, slots.time(), slots.freq(), scratch);
            copy_slots(slots.freq(), k_slots, freq_values);
        } else {
            copy_slots(freq_values, k_slots, slots.freq());
            freq_to_time_kernel(model, slots.freq(), slots.time(), scratch);
            copy_slots(slots.time(), nt, time_values);
        }
    }
}

}  // namespace

void fermion_freq_to_time(const Model& model, const Complex* input, Complex* output, TransformScratch* scratch)
{
    const int nf = model.nf;
    PeriodBuffer buffer(model, scratch);
    Complex* period = buffer.data();
    for (int n = 0; n < nf; ++n) {
        period[2 * n + 1] = input[n];
    }
    // -w_n in slot 4 nf - (2n + 1), filled in the order of the slots.
    for (int s = nf; s < 2 * nf; ++s) {
        period[2 * s + 1] = std::conj(input[2 * nf - 1 - s]);
    }
    // The even (bosonic) slots stay (0, 0).
    period_to_time(model, buffer, output, scratch);
}

void fermion_time_to_freq(const Model& model, const Complex* input, Complex* output, TransformScratch* scratch)
{
    time_to_freq(model, input, output, Statistics::fermion, model.nf, scratch);
}

void boson_time_to_freq(const Model& model, const Complex* input, Complex* output, TransformScratch* scratch)
{
    time_to_freq(model, input, output, Statistics::boson, model.nb, scratch);
}

void boson_freq_to_time(const Model& model, const Complex* input, Complex* output, TransformScratch* scratch)
{
    const int nf = model.nf;
    PeriodBuffer buffer(model, scratch);
    Complex* period = buffer.data();
    for (int m = 0; m < nf; ++m) {
        period[2 * m] = input[m];
    }
    // -nu_m in slot 4 nf - 2m, filled in the order of the slots; m = nf lands
    // on slot 2 nf itself.
    for (int s = nf; s < 2 * nf; ++s) {
        period[2 * s] = std::conj(input[2 * nf - s]);
    }
    // nu_0 and nu_nf are their own mirrors, so only their real parts can
    // belong to a function that is real in imaginary time.
    period[2 * nf] = Complex(input[nf].real(), 0.0);
    period[0] = Complex(input[0].real(), 0.0);
    // The odd (fermionic) slots stay (0, 0).
    period_to_time(model, buffer, output, scratch);
}

void matsubara_fft_fermion(const Model& model, Complex* time_array, Complex* freq_array, int flag,
                           IndexRange points, TransformScratch* scratch)
{
    transform_grid(model, time_array, freq_array, model.nf, flag, points, scratch, fermion_time_to_freq,
                   fermion_freq_to_time);
}

void matsubara_fft_boson(const Model& model, Complex* time_array, Complex* freq_array, int flag,
                         IndexRange points, TransformScratch* scratch)
{
    transform_grid(model, time_array, freq_array, model.nb, flag, points, scratch, boson_time_to_freq,
                   boson_freq_to_time);
}

}  // namespace bubble::detail
