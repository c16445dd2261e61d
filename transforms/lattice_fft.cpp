#include "transforms/lattice_fft.h"

#include <memory>

#include "transforms/fft_adapters.h"

namespace {

// Lattice coordinate a = 0 .. L-1 is stored at index a, or at its mirror
// L - a when a is above L/2; 0 and L/2 are their own mirrors.
int fold(const Model& model, int a)
{
    return a < model.folded ? a : model.size - a;
}

}  // namespace

void lattice_fft(const Model& model, Complex* values, int slots, int flag, IndexRange range,
                 TransformScratch* scratch)
{
    const int size = model.size;
    const int folded = model.folded;
    const double inverse_num_sites = 1.0 / model.num_sites;
    // One full-lattice buffer serves every slot; every element is rewritten.
    std::unique_ptr<Complex[]> own_lattice(scratch != nullptr ? nullptr
                                                               : new Complex[static_cast<std::size_t>(size) * size]);
    Complex* lattice = scratch != nullptr ? scratch->lattice : own_lattice.get();

    for (int n = range.begin; n < range.end; ++n) {
        for (int a = 0; a < size; ++a) {
            for (int b = 0; b < size; ++b) {
                lattice[size * a + b] = values[folded_offset(model, fold(model, a), fold(model, b), slots) + n];
            }
        }

        // The lattice convention takes exp(+i k.r) to real space, the flag
        // -1 there, so the adapter receives the flag negated.
        fft_lattice(lattice, size, -flag, scratch);

        for (int x = 0; x < folded; ++x) {
            for (int y = 0; y < folded; ++y) {
                Complex& v = values[folded_offset(model, x, y, slots) + n];
                v = lattice[size * x + y];
                if (flag == to_real_space) {
                    v *= inverse_num_sites;
                }
            }
        }
    }
}
