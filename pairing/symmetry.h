// The point-group symmetry of a gap Delta_ab(k) on the full mesh
// (gap[k n^2 + a n + b], k = (i1 L2 + i2) L3 + i3, as pairing/eliashberg.h).
//
// The group acts on the reduced momentum by signed permutations G of its
// components, and on the orbitals in one of two ways:
//   invariant: (g Delta)_ab(k) = Delta_ab(G^T k), each orbital mapped to
//     itself (s orbitals, one orbital of each kind on a site of full
//     symmetry);
//   vector: the n orbitals are the Cartesian components of a vector, n = 2
//     for D4 and 3 for O_h (p orbitals, or (xz, yz) in a layer, where D4 is
//     realised as C4v with z fixed), and
//     (g Delta)(k) = G Delta(G^T k) G^T,  (G Delta G^T)_ab = s_a s_b Delta_{p(a) p(b)}
//     for (G k)_a = s_a k_{p(a)}: the pair's two orbitals turn with it.
// Other multiplets (the t2g or eg orbitals, ...) need their own
// representation, which this does not take.
//
//   square lattice, mesh L x L x 1: D4 (C4v in the plane), the 8 signed
//     permutations of (k1, k2); irreps A1 "s", A2 "g", B1 "d_x2-y2",
//     B2 "d_xy", E "p"
//   simple cubic lattice, mesh L x L x L (L > 1): O_h, the 48 signed
//     permutations of (k1, k2, k3); irreps A1g "s", A2g, Eg "d_x2-y2/d_3z2-r2",
//     T1g, T2g "d_xy/d_yz/d_zx", A1u, A2u "f_xyz", Eu, T1u "p", T2u "f"
//   any other mesh: unclassified.
//
// For each irrep G of dimension d_G, with the characters chi_G of the group's
// table (real for both groups, every element in its inverse's class),
//   P_G Delta = (d_G / |G|) sum_g chi_G(g) (g Delta),
//   weight_G = ||P_G Delta||^2 / ||Delta||^2,  ||Delta||^2 = sum_{k,ab} |Delta_ab(k)|^2;
// the weights sum to 1.  The on-site weight is that of the k-independent
// part, N sum_ab |(1/N) sum_k Delta_ab(k)|^2 / ||Delta||^2, which lies in A1
// (A1g); the rest of A1 is the extended s-wave.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "lattice/mesh_bands.h"
#include "lattice/model.h"

namespace bubble::detail {

enum class PointGroup { unclassified, d4, oh };

enum class OrbitalSymmetry { invariant, vector };

// D4 for L x L x 1, O_h for L x L x L with L > 1, else unclassified.
PointGroup point_group_of(const MeshSizes& sizes);

struct IrrepWeight {
    std::string name;   // "B1", "T2g", ...
    std::string label;  // "d_x2-y2", "d_xy/d_yz/d_zx", ...; the name where none is common
    double weight = 0.0;
};

struct GapSymmetry {
    PointGroup group = PointGroup::unclassified;
    std::vector<IrrepWeight> irreps;  // in the order of the character table above
    std::size_t leading = 0;          // the largest weight (the first of equal ones)
    // The leading irrep's label; for A1 (A1g) "s" where the on-site weight is
    // at least the extended part, "extended s" otherwise; "unclassified".
    std::string label = "unclassified";
    double onsite = 0.0;
    double extended = 0.0;  // weight of A1 (A1g) less the on-site weight
};

// Throws std::invalid_argument for fewer than one orbital, a mesh size below
// 1, a non-finite value, a gap that is zero everywhere (on a mesh that a
// group acts on), or vector orbitals whose count is not the group's
// dimension.
GapSymmetry classify_gap(const MeshSizes& sizes, int orbitals, const Complex* gap,
                         OrbitalSymmetry orbital_symmetry = OrbitalSymmetry::invariant);

}  // namespace bubble::detail
