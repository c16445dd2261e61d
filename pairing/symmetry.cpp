/*
 * Splits a gap on the full mesh into the irreps of the mesh's point group and names the strongest
 * one. classify_gap picks the group from the mesh sizes, takes its signed permutations with their
 * class numbers, and adds up the transformed gaps class by class. Each irrep's projection is then
 * a character-weighted combination of those few class sums, so the group is run over once instead
 * of once per irrep. The class numbers set by the two operation builders must match the columns of
 * the character tables, since nothing else ties them together.
 */
#include "pairing/symmetry.h"

#include <array>
#include <cmath>
#include <stdexcept>

namespace bubble::detail {

namespace {

// One operation: (g k)_a = sign[a] k_{axis[a]}.
struct Operation {
    std::array<int, 3> axis{0, 1, 2};
    std::array<int, 3> sign{1, 1, 1};
    // Column of the character table for this operation, and the block of classify_gap's sums it
    // adds to.
    int group_class = 0;
};

struct Irrep {
    const char* name;
    const char* label;
    int dimension;
    // One character per class. A D4 row fills five entries; the zeros behind them are not read,
    // because the class loop stops at d4_classes.
    std::array<int, 10> characters;
};

// D4, classes E, 2C4, C2, 2sigma_v (the axes: (k1, -k2)), 2sigma_d (the
// diagonals: (k2, k1)).
constexpr int d4_classes = 5;
// The trivial irrep has to stay first: classify_gap takes entry 0 for the extended part and for
// the "extended s" label. The squared dimensions add up to the group's order, 1 + 1 + 1 + 1 + 4 =
// 8, a quick check after an edit.
constexpr Irrep d4_irreps[] = {
    {"A1", "s", 1, {1, 1, 1, 1, 1}},
    {"A2", "g", 1, {1, 1, 1, -1, -1}},
    {"B1", "d_x2-y2", 1, {1, -1, 1, 1, -1}},
    {"B2", "d_xy", 1, {1, -1, 1, -1, 1}},
    {"E", "p", 2, {2, 0, -2, 0, 0}},
};

// O_h = O x {E, i}, classes E, 8C3, 3C2 (= C4^2), 6C4, 6C2' and the same
// times the inversion (i, 8S6, 3sigma_h, 6S4, 6sigma_d): chi(i g) = chi(g)
// for the g irreps, -chi(g) for the u irreps.
constexpr int oh_classes = 10;
constexpr Irrep oh_irreps[] = {
    {"A1g", "s", 1, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    {"A2g", "A2g", 1, {1, 1, 1, -1, -1, 1, 1, 1, -1, -1}},
    {"Eg", "d_x2-y2/d_3z2-r2", 2, {2, -1, 2, 0, 0, 2, -1, 2, 0, 0}},
    {"T1g", "T1g", 3, {3, 0, -1, 1, -1, 3, 0, -1, 1, -1}},
    {"T2g", "d_xy/d_yz/d_zx", 3, {3, 0, -1, -1, 1, 3, 0, -1, -1, 1}},
    {"A1u", "A1u", 1, {1, 1, 1, 1, 1, -1, -1, -1, -1, -1}},
    {"A2u", "f_xyz", 1, {1, 1, 1, -1, -1, -1, -1, -1, 1, 1}},
    {"Eu", "Eu", 2, {2, -1, 2, 0, 0, -2, 1, -2, 0, 0}},
    {"T1u", "p", 3, {3, 0, -1, 1, -1, -3, 0, 1, -1, 1}},
    {"T2u", "f", 3, {3, 0, -1, -1, 1, -3, 0, 1, 1, -1}},
};

std::vector<Operation> d4_operations()
{
    std::vector<Operation> operations;
    for (int swap = 0; swap < 2; ++swap) {
        for (int s0 = 1; s0 >= -1; s0 -= 2) {
            for (int s1 = 1; s1 >= -1; s1 -= 2) {
                Operation g;
                g.axis = swap ? std::array<int, 3>{1, 0, 2} : std::array<int, 3>{0, 1, 2};
                g.sign = {s0, s1, 1};
                if (!swap) {
                    // Equal signs give the identity (class 0) or the half turn (class 2); a single
                    // flipped sign is an axis mirror (class 3).
                    g.group_class = s0 == 1 && s1 == 1 ? 0 : (s0 == -1 && s1 == -1 ? 2 : 3);
                } else {
                    // det = -s0 s1: +1 a quarter turn, -1 a diagonal mirror.
                    g.group_class = s0 * s1 == -1 ? 1 : 4;
                }
                operations.push_back(g);
            }
        }
    }
    return operations;
}

std::vector<Operation> oh_operations()
{
    constexpr int permutations[6][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}, {1, 0, 2}, {0, 2, 1}, {2, 1, 0}};
    constexpr int permutation_sign[6] = {1, 1, 1, -1, -1, -1};
    std::vector<Operation> operations;
    for (int p = 0; p < 6; ++p) {
        // Bit a of signs flips component a, so 0 .. 7 run through every sign choice and the two
        // loops give 6 x 8 = 48 operations.
        for (int signs = 0; signs < 8; ++signs) {
            Operation g;
            for (int a = 0; a < 3; ++a) {
                g.axis[static_cast<std::size_t>(a)] = permutations[p][a];
                g.sign[static_cast<std::size_t>(a)] = (signs >> a) & 1 ? -1 : 1;
            }
            const int det = permutation_sign[p] * g.sign[0] * g.sign[1] * g.sign[2];
            // The proper rotation R = det M, classed by its trace (E 3, C3 0,
            // C4 1, C2 and C2' -1, told apart by the permutation).
            int trace = 0;
            for (int a = 0; a < 3; ++a) {
                // Only an axis mapped to itself has a diagonal entry: the two cyclic permutations
                // give trace 0, an exchange of two axes gives +1 or -1.
                if (g.axis[static_cast<std::size_t>(a)] == a) {
                    trace += g.sign[static_cast<std::size_t>(a)] * det;
                }
            }
            int rotation = 0;
            if (trace == 3) {
                rotation = 0;
            } else if (trace == 0) {
                rotation = 1;
            } else if (trace == 1) {
                rotation = 3;
            } else {
                // Trace -1 without a permutation is a half turn about a mesh axis; with two axes
                // exchanged it is one about a diagonal.
                rotation = p == 0 ? 2 : 4;
            }
            // The inversion, p = 0 with all signs -1, has det = -1 and R = E with trace 3, so it
            // lands in class 0 + 5 = 5.
            g.group_class = rotation + (det < 0 ? 5 : 0);
            operations.push_back(g);
        }
    }
    return operations;
}

}  // namespace

PointGroup point_group_of(const MeshSizes& sizes)
{
    // Tested first, so a 1 x 1 x 1 mesh counts as D4.
    if (sizes[0] == sizes[1] && sizes[2] == 1) {
        return PointGroup::d4;
    }
    if (sizes[0] == sizes[1] && sizes[1] == sizes[2] && sizes[0] > 1) {
        return PointGroup::oh;
    }
    return PointGroup::unclassified;
}

GapSymmetry classify_gap(const MeshSizes& sizes, int orbitals, const Complex* gap, OrbitalSymmetry orbital_symmetry)
{
    if (orbitals < 1) {
        throw std::invalid_argument("gap: expected at least one orbital, got " + std::to_string(orbitals));
    }
    for (int axis = 0; axis < 3; ++axis) {
        if (sizes[axis] < 1) {
            throw std::invalid_argument("gap: mesh size " + std::to_string(sizes[axis]) + " below 1");
        }
    }
    GapSymmetry result;
    result.group = point_group_of(sizes);
    // Leaves before the gap is read: on such a mesh its values are not checked and irreps stays
    // empty.
    if (result.group == PointGroup::unclassified) {
        return result;
    }
    const std::size_t points = mesh_points(sizes);
    const std::size_t pairs = static_cast<std::size_t>(orbitals) * static_cast<std::size_t>(orbitals);
    const std::size_t values = points * pairs;
    double total = 0.0;
    for (std::size_t x = 0; x < values; ++x) {
        if (!std::isfinite(gap[x].real()) || !std::isfinite(gap[x].imag())) {
            throw std::invalid_argument("gap: value " + std::to_string(x) + " is not finite");
        }
        total += std::norm(gap[x]);
    }
    // total is the denominator of every weight. Values so small that their squares underflow to
    // zero are refused here too.
    if (!(total > 0.0)) {
        throw std::invalid_argument("gap: zero everywhere, no symmetry to classify");
    }

    const bool square = result.group == PointGroup::d4;
    const bool vector = orbital_symmetry == OrbitalSymmetry::vector;
    // g.axis[a] serves as an orbital index below, so the count must equal the number of axes the
    // group permutes; D4 leaves axis 2 alone.
    if (vector && orbitals != (square ? 2 : 3)) {
        throw std::invalid_argument("gap: vector orbitals are the " + std::string(square ? "2" : "3") +
                                    " components of a vector, got " + std::to_string(orbitals) + " orbitals");
    }
    const std::vector<Operation> operations = square ? d4_operations() : oh_operations();
    const int classes = square ? d4_classes : oh_classes;
    const Irrep* irreps = square ? d4_irreps : oh_irreps;
    const std::size_t irrep_count = square ? std::size(d4_irreps) : std::size(oh_irreps);

    // sums[c values + k n^2 + ab] = sum_{g in class c} (g Delta)_ab(k), with
    // (G^T k)_{p(a)} = s_a k_a.
    std::vector<Complex> sums(static_cast<std::size_t>(classes) * values, Complex(0.0, 0.0));
    const long l2 = sizes[1];
    const long l3 = sizes[2];
    const std::size_t n = static_cast<std::size_t>(orbitals);
    for (const Operation& g : operations) {
        Complex* sum = sums.data() + static_cast<std::size_t>(g.group_class) * values;
        for (std::size_t k = 0; k < points; ++k) {
            const long index[3] = {static_cast<long>(k) / (l2 * l3), (static_cast<long>(k) / l3) % l2,
                                   static_cast<long>(k) % l3};
            long image[3];
            for (int a = 0; a < 3; ++a) {
                const std::size_t to = static_cast<std::size_t>(g.axis[static_cast<std::size_t>(a)]);
                const long size = sizes[to];
                const long moved = g.sign[static_cast<std::size_t>(a)] * index[a];
                // The remainder of a negative number is not positive in C++, hence the added size:
                // index 1 with sign -1 on 4 points gives -1 + 4 = 3, while index 0 stays 0.
                image[to] = ((moved % size) + size) % size;
            }
            const std::size_t gk = static_cast<std::size_t>((image[0] * l2 + image[1]) * l3 + image[2]);
            if (!vector) {
                for (std::size_t ab = 0; ab < pairs; ++ab) {
                    sum[k * pairs + ab] += gap[gk * pairs + ab];
                }
                continue;
            }
            for (std::size_t a = 0; a < n; ++a) {
                for (std::size_t b = 0; b < n; ++b) {
                    // Both orbital indices turn. For the quarter turn with axis {1, 0} and signs
                    // (1, -1), entry (0, 1) receives -1 times entry (1, 0) at the image point.
                    const std::size_t from = static_cast<std::size_t>(g.axis[a]) * n + static_cast<std::size_t>(g.axis[b]);
                    const double sign = static_cast<double>(g.sign[a] * g.sign[b]);
                    sum[k * pairs + a * n + b] += sign * gap[gk * pairs + from];
                }
            }
        }
    }

    const double order = static_cast<double>(operations.size());
    for (std::size_t i = 0; i < irrep_count; ++i) {
        const Irrep& irrep = irreps[i];
        const double factor = static_cast<double>(irrep.dimension) / order;
        double weight = 0.0;
        for (std::size_t x = 0; x < values; ++x) {
            Complex projected(0.0, 0.0);
            for (int c = 0; c < classes; ++c) {
                // For cos k1 - cos k2 the D4 class sums are 1, -2, 1, 2, -2 times the gap; the B1
                // characters make that 1 + 2 + 1 + 2 + 2 = 8, and the factor 1/8 returns the gap
                // itself, weight 1.
                projected += sums[static_cast<std::size_t>(c) * values + x] *
                             static_cast<double>(irrep.characters[static_cast<std::size_t>(c)]);
            }
            weight += std::norm(projected * factor);
        }
        result.irreps.push_back(IrrepWeight{irrep.name, irrep.label, weight / total});
        // The strict comparison keeps the earlier irrep on a tie.
        if (result.irreps[i].weight > result.irreps[result.leading].weight) {
            result.leading = i;
        }
    }

    // Holds the plain sum over k, not yet divided by the point count.
    std::vector<Complex> mean(pairs, Complex(0.0, 0.0));
    for (std::size_t k = 0; k < points; ++k) {
        for (std::size_t ab = 0; ab < pairs; ++ab) {
            mean[ab] += gap[k * pairs + ab];
        }
    }
    double onsite = 0.0;
    for (std::size_t ab = 0; ab < pairs; ++ab) {
        onsite += std::norm(mean[ab]);
    }
    // One division by points suffices, as N |sum / N|^2 = |sum|^2 / N. A constant one-orbital gap
    // c gives N^2 |c|^2 / N / (N |c|^2) = 1.
    result.onsite = onsite / static_cast<double>(points) / total;
    result.extended = result.irreps[0].weight - result.onsite;
    result.label = result.irreps[result.leading].label;
    if (result.leading == 0 && result.extended > result.onsite) {
        result.label = "extended s";
    }
    return result;
}

}  // namespace bubble::detail
