#include "transforms/lattice_fft.h"

#include <memory>

#include "transforms/fft_adapters.h"

namespace bubble::detail {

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
        // Each folded value read once and put at its (up to) four lattice
        // points (+-x, +-y) mod L: the reads run at the stride of the slots,
        // the writes within the lattice buffers.
        for (int x = 0; x < folded; ++x) {
            const int mirror_x = x == 0 ? 0 : size - x;
            for (int y = 0; y < folded; ++y) {
                const int mirror_y = y == 0 ? 0 : size - y;
                const Complex* v = values + folded_offset(model, x, y, slots) + first;
                const std::size_t at[4] = {static_cast<std::size_t>(size * x + y),
                                           static_cast<std::size_t>(size * x + mirror_y),
                                           static_cast<std::size_t>(size * mirror_x + y),
                                           static_cast<std::size_t>(size * mirror_x + mirror_y)};
                for (int j = 0; j < count; ++j) {
                    Complex* lattice = lattices + j * sites;
                    lattice[at[0]] = v[j];
                    lattice[at[1]] = v[j];
                    lattice[at[2]] = v[j];
                    lattice[at[3]] = v[j];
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
