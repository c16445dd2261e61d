#include "transforms/lattice_fft.h"

#include <memory>

#include "transforms/fft_adapters.h"

namespace bubble::detail {

namespace {

// Lattice coordinate a = 0 .. L-1 is stored at index a, or at its mirror
// L - a when a is above L/2; 0 and L/2 are their own mirrors.
int fold(const Model& model, int a)
{
    return a < model.folded ? a : model.size - a;
}

}  // namespace

bool lattice_fft(const Model& model, Complex* values, int slots, int flag, IndexRange range,
                 TransformScratch* scratch)
{
    const int size = model.size;
    const int folded = model.folded;
    const std::size_t sites = static_cast<std::size_t>(size) * size;
    const double inverse_num_sites = 1.0 / model.num_sites;
    // The full-lattice buffers are rewritten for every block of slots: one
    // buffer of the call's own, or lattice_block(size) buffers of held work areas.
    const int block = scratch != nullptr ? lattice_block(size) : 1;
    std::unique_ptr<Complex[]> own_lattice(scratch != nullptr ? nullptr : new Complex[sites]);
    Complex* lattices = scratch != nullptr ? scratch->lattice : own_lattice.get();

    bool valid = true;
    for (int first = range.begin; first < range.end; first += block) {
        const int count = range.end - first < block ? range.end - first : block;
        for (int a = 0; a < size; ++a) {
            for (int b = 0; b < size; ++b) {
                const Complex* v = values + folded_offset(model, fold(model, a), fold(model, b), slots) + first;
                for (int j = 0; j < count; ++j) {
                    lattices[j * sites + static_cast<std::size_t>(size * a + b)] = v[j];
                }
            }
        }

        // The lattice convention takes exp(+i k.r) to real space, the flag
        // -1 there, so the adapter receives the flag negated.
        for (int j = 0; j < count; ++j) {
            valid = fft_lattice(lattices + j * sites, size, -flag, scratch) && valid;
        }

        for (int x = 0; x < folded; ++x) {
            for (int y = 0; y < folded; ++y) {
                Complex* v = values + folded_offset(model, x, y, slots) + first;
                for (int j = 0; j < count; ++j) {
                    v[j] = lattices[j * sites + static_cast<std::size_t>(size * x + y)];
                    if (flag == to_real_space) {
                        v[j] *= inverse_num_sites;
                    }
                }
            }
        }
    }
    return valid;
}

}  // namespace bubble::detail
