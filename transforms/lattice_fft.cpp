#include "transforms/lattice_fft.h"

#include "transforms/fft_adapters.h"

namespace {

// Lattice coordinate a = 0 .. 15 is stored at index a, or at its mirror
// 16 - a when a is above 8; 0 and 8 are their own mirrors.
int fold(int a)
{
    return a < folded_extent ? a : lattice_extent - a;
}

// One operation for both slot counts K.
template <int K>
void lattice_fft(FoldedGrid<K>& values, int flag)
{
    const double inverse_num_sites = 1.0 / num_sites;
    Complex lattice[lattice_extent * lattice_extent];

    for (int n = 0; n < K; ++n) {
        for (int a = 0; a < lattice_extent; ++a) {
            for (int b = 0; b < lattice_extent; ++b) {
                lattice[lattice_extent * a + b] = values[fold(a)][fold(b)][n];
            }
        }

        // The lattice convention takes exp(+i k.r) to real space, the flag
        // -1 there, so the adapter receives the flag negated.
        fft_lattice_16x16(lattice, -flag);

        for (int x = 0; x < folded_extent; ++x) {
            for (int y = 0; y < folded_extent; ++y) {
                values[x][y][n] = lattice[lattice_extent * x + y];
                if (flag == to_real_space) {
                    values[x][y][n] *= inverse_num_sites;
                }
            }
        }
    }
}

}  // namespace

void lattice_fft_nf(FoldedGrid<NF>& values, int flag)
{
    lattice_fft<NF>(values, flag);
}

void lattice_fft_nb(FoldedGrid<NB>& values, int flag)
{
    lattice_fft<NB>(values, flag);
}
