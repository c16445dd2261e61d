// Tight-binding models: the hopping-file reader (a hand-written file read to
// its blocks, a table of damaged files refused at the right line), the checks
// and the symmetrisation of a model, the phase tables, and H(k) against its
// closed forms and a long-double sum with the sign exp(+2 pi i k.R).
#include "lattice/tight_binding.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/bits.h"

namespace {

using namespace bubble::detail;

using ComplexLong = std::complex<long double>;

constexpr long double pi_l = 3.141592653589793238462643383279502884L;

// Two orbitals on a chain, blocks R = 0, 1, -1 with degeneracies 1, 2, 2; the
// lines of each block in an order of their own.
const std::vector<std::string> two_orbital_lines = {
    "written by hand for the tests",
    "2",
    "3",
    "    1    2    2",
    "0 0 0 1 1 -1.0 0.0",
    "0 0 0 2 1 0.25 -0.5",
    "0 0 0 1 2 0.25 0.5",
    "0 0 0 2 2 3.0 0.0",
    "1 0 0 1 1 2.0 0.0",
    "1 0 0 2 1 0.5 1.0",
    "1 0 0 1 2 -0.5 0.0",
    "1 0 0 2 2 -1.0 0.0",
    "-1 0 0 2 2 -1.0 0.0",
    "-1 0 0 1 1 2.0 0.0",
    "-1 0 0 2 1 -0.5 0.0",
    "-1 0 0 1 2 0.5 -1.0",
};

// The blocks the file stands for, the degeneracies divided out.
TightBinding two_orbital_model()
{
    TightBinding model;
    model.orbitals = 2;
    model.blocks = {
        {{0, 0, 0}, {{-1.0, 0.0}, {0.25, 0.5}, {0.25, -0.5}, {3.0, 0.0}}},
        {{1, 0, 0}, {{1.0, 0.0}, {-0.25, 0.0}, {0.25, 0.5}, {-0.5, 0.0}}},
        {{-1, 0, 0}, {{1.0, 0.0}, {0.25, -0.5}, {-0.25, 0.0}, {-0.5, 0.0}}},
    };
    return model;
}

std::string joined(const std::vector<std::string>& lines, const std::string& end = "\n")
{
    std::string text;
    for (const std::string& line : lines) {
        text += line + end;
    }
    return text;
}

TightBinding parsed(const std::string& text)
{
    std::istringstream in(text);
    return parse_hr(in, "model_hr.dat");
}

void expect_same_model(const TightBinding& got, const TightBinding& expected)
{
    EXPECT_EQ(got.orbitals, expected.orbitals);
    ASSERT_EQ(got.blocks.size(), expected.blocks.size());
    for (std::size_t i = 0; i < got.blocks.size(); ++i) {
        EXPECT_EQ(got.blocks[i].r, expected.blocks[i].r) << "block " << i;
        EXPECT_TRUE(same_bits(got.blocks[i].h, expected.blocks[i].h)) << "block " << i;
    }
}

// The message of the std::invalid_argument that action throws, or a failure.
std::string refusal(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::invalid_argument& refused) {
        return refused.what();
    }
    ADD_FAILURE() << "not refused";
    return "";
}

// A 1-orbital model from (R, H(R)) pairs.
TightBinding one_orbital(const std::vector<std::pair<std::array<int, 3>, Complex>>& hoppings)
{
    TightBinding model;
    model.orbitals = 1;
    for (const auto& [r, h] : hoppings) {
        model.blocks.push_back({r, {h}});
    }
    return model;
}

// exp(2 pi i x) in long double.
ComplexLong turn(long double x)
{
    return ComplexLong(std::cos(2.0L * pi_l * x), std::sin(2.0L * pi_l * x));
}

// sum_R H_ab(R) exp(2 pi i k.R) in long double, k = (i1/L1, i2/L2, i3/L3).
std::vector<ComplexLong> bloch_reference(const TightBinding& model, const int sizes[3], const int index[3])
{
    const int n = model.orbitals;
    std::vector<ComplexLong> h(static_cast<std::size_t>(n * n));
    for (const HoppingBlock& block : model.blocks) {
        long double k_dot_r = 0.0L;
        for (int axis = 0; axis < 3; ++axis) {
            k_dot_r += static_cast<long double>(index[axis]) * block.r[axis] / sizes[axis];
        }
        const ComplexLong phase = turn(k_dot_r);
        for (int e = 0; e < n * n; ++e) {
            h[e] += ComplexLong(block.h[e].real(), block.h[e].imag()) * phase;
        }
    }
    return h;
}

// A random Hermitian model of n orbitals in three dimensions: R = 0 and pairs
// +-R for the vectors given.
TightBinding random_model(int n, const std::vector<std::array<int, 3>>& vectors, std::uint64_t seed)
{
    std::mt19937_64 bits(seed);
    const auto uniform = [&bits] { return static_cast<double>(bits() >> 11) * 0x1p-52 - 1.0; };
    TightBinding model;
    model.orbitals = n;
    HoppingBlock local{{0, 0, 0}, std::vector<Complex>(static_cast<std::size_t>(n * n))};
    for (int a = 0; a < n; ++a) {
        local.h[a * n + a] = uniform();
        for (int b = a + 1; b < n; ++b) {
            local.h[a * n + b] = Complex(uniform(), uniform());
            local.h[b * n + a] = std::conj(local.h[a * n + b]);
        }
    }
    model.blocks.push_back(local);
    for (const std::array<int, 3>& r : vectors) {
        HoppingBlock plus{r, std::vector<Complex>(static_cast<std::size_t>(n * n))};
        HoppingBlock minus{{-r[0], -r[1], -r[2]}, std::vector<Complex>(static_cast<std::size_t>(n * n))};
        for (int a = 0; a < n; ++a) {
            for (int b = 0; b < n; ++b) {
                plus.h[a * n + b] = Complex(uniform(), uniform());
                minus.h[b * n + a] = std::conj(plus.h[a * n + b]);
            }
        }
        model.blocks.push_back(plus);
        model.blocks.push_back(minus);
    }
    return model;
}

}  // namespace

// The hand-written file, from a file on disk and in the other spellings the
// layout allows (CR line ends, tabs, trailing white space, '+' signs, blank
// lines at the end): the same blocks, in the file's order, divided by their
// degeneracies, bit for bit.
TEST(HoppingFile, ReadsTheBlocksWithTheirDegeneracies)
{
    char pattern[] = "/tmp/tight_binding_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr) << std::strerror(errno);
    const std::string path = std::string(pattern) + "/model_hr.dat";
    {
        std::ofstream out(path);
        out << joined(two_orbital_lines);
    }
    const TightBinding from_file = read_hr_file(path);
    std::remove(path.c_str());
    rmdir(pattern);
    expect_same_model(from_file, two_orbital_model());

    std::vector<std::string> spelled = two_orbital_lines;
    spelled[4] = "\t0  0\t0 1 1   -1.0e0 +0.0  \t";
    spelled[7] = "+0 0 -0 2 +2 3. 0";
    expect_same_model(parsed(joined(spelled, "\r\n") + "\r\n\n  \n"), two_orbital_model());
    expect_same_model(parsed(joined(spelled) + "\n \t"), two_orbital_model());
}

// The degeneracies fill 15 a line, the last line the rest: a chain with
// hoppings to 8 neighbours each side, nrpts = 17, on lines of 15 and 2.
TEST(HoppingFile, DegeneraciesFifteenALine)
{
    std::vector<std::string> lines = {"chain", "1", "17", "4 1 1 1 1 1 1 1 2 1 1 1 1 1 1", "1 4"};
    for (int r = -8; r <= 8; ++r) {
        lines.push_back(std::to_string(r) + " 0 0 1 1 " + std::to_string(9 - std::abs(r)) + " 0");
    }
    const TightBinding model = parsed(joined(lines));
    ASSERT_EQ(model.blocks.size(), 17u);
    for (int i = 0; i < 17; ++i) {
        const double degeneracy = i == 8 ? 2.0 : i == 0 || i == 16 ? 4.0 : 1.0;
        EXPECT_EQ(model.blocks[i].r, (std::array<int, 3>{i - 8, 0, 0}));
        EXPECT_EQ(model.blocks[i].h[0], Complex((9 - std::abs(i - 8)) / degeneracy, 0.0)) << "block " << i;
    }
    EXPECT_EQ(model_dimension(model), 1);
}

// Each damaged file is refused at the line where it stops fitting, with the
// offending text quoted: "<name>, line <N>: expected ..., got ...".
TEST(HoppingFile, RefusesDamagedFilesAtTheirLine)
{
    struct Damage {
        const char* what;
        std::function<void(std::vector<std::string>&)> apply;
        int line;
        const char* got;  // part of the message after "got "
    };
    const auto set = [](int line, const char* text) {
        return [line, text](std::vector<std::string>& lines) { lines[line - 1] = text; };
    };
    const auto cut = [](int kept) { return [kept](std::vector<std::string>& lines) { lines.resize(kept); }; };
    const Damage damages[] = {
        {"an empty file", cut(0), 1, "the end of the file"},
        {"no num_wann", cut(1), 2, "the end of the file"},
        {"num_wann zero", set(2, "0"), 2, "\"0\""},
        {"num_wann negative", set(2, "-2"), 2, "\"-2\""},
        {"num_wann not a number", set(2, "two"), 2, "\"two\""},
        {"num_wann beyond any model", set(2, "1000001"), 2, "\"1000001\""},
        {"num_wann with a second field", set(2, "2 3"), 2, "\"2 3\""},
        {"nrpts not an integer", set(3, "3.0"), 3, "\"3.0\""},
        {"nrpts zero", set(3, "0"), 3, "\"0\""},
        {"nrpts beyond an int", set(3, "4294967296"), 3, "\"4294967296\""},
        {"a degeneracy missing", set(4, "1 2"), 4, "\"1 2\""},
        {"a degeneracy too many", set(4, "1 2 2 1"), 4, "\"1 2 2 1\""},
        {"a degeneracy zero", set(4, "1 0 2"), 4, "\"0\""},
        {"a degeneracy not an integer", set(4, "1 2.5 2"), 4, "\"2.5\""},
        {"a line of six fields", set(6, "0 0 0 2 1 0.25"), 6, "\"0 0 0 2 1 0.25\""},
        {"a line of eight fields", set(6, "0 0 0 2 1 0.25 -0.5 0"), 6, "\"0 0 0 2 1 0.25 -0.5 0\""},
        {"a blank line inside a block", set(6, ""), 6, "\"\""},
        {"R not an integer", set(9, "0.5 0 0 1 1 2.0 0.0"), 9, "\"0.5\""},
        {"Re not a number", set(7, "0 0 0 1 2 abc 0.5"), 7, "\"abc\""},
        {"Im not a number", set(7, "0 0 0 1 2 0.25 0.5x"), 7, "\"0.5x\""},
        {"Re a NaN", set(7, "0 0 0 1 2 nan 0.5"), 7, "\"nan\""},
        {"Im infinite", set(7, "0 0 0 1 2 0.25 -inf"), 7, "\"-inf\""},
        {"Re beyond a double", set(7, "0 0 0 1 2 1e999 0.5"), 7, "\"1e999\""},
        {"Fortran's overflow stars", set(7, "0 0 0 1 2 ********** 0.5"), 7, "\"**********\""},
        {"m above num_wann", set(7, "0 0 0 3 2 0.25 0.5"), 7, "\"3\""},
        {"n zero", set(7, "0 0 0 1 0 0.25 0.5"), 7, "\"0\""},
        {"R changes inside a block", set(7, "1 0 0 1 2 0.25 0.5"), 7, "\"1 0 0 1 2 0.25 0.5\""},
        {"a pair twice in a block", set(8, "0 0 0 2 1 3.0 0.0"), 8, "\"0 0 0 2 1 3.0 0.0\""},
        {"a block twice",
         [](std::vector<std::string>& lines) {
             for (int i = 12; i < 16; ++i) {
                 lines[i] = lines[i - 4];
             }
         },
         13, "\"1 0 0 1 1 2.0 0.0\""},
        {"a block cut short", cut(14), 15, "the end of the file"},
        {"fewer blocks than nrpts", cut(12), 13, "the end of the file"},
        {"text after the last block",
         [](std::vector<std::string>& lines) {
             lines.push_back("");
             lines.push_back("0 0 0 1 1 1.0 0.0");
         },
         18, "\"0 0 0 1 1 1.0 0.0\""},
        {"control characters quoted", set(7, "0 0 0 1 2 0.25\x01\x7f\"\\ 0.5"), 7, "\"0.25\\x01\\x7f\\\"\\\\\""},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.what);
        std::vector<std::string> lines = two_orbital_lines;
        damage.apply(lines);
        const std::string message = refusal([&] { parsed(joined(lines)); });
        const std::string prefix = "model_hr.dat, line " + std::to_string(damage.line) + ": expected ";
        EXPECT_EQ(message.substr(0, prefix.size()), prefix) << message;
        const std::string ending = std::string(", got ") + damage.got;
        EXPECT_TRUE(message.size() >= ending.size() && message.substr(message.size() - ending.size()) == ending)
            << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
}

// A file that cannot be opened or read: its path and the system's reason.
TEST(HoppingFile, RefusesAFileThatCannotBeRead)
{
    const std::string missing = "/nonexistent/directory/model_hr.dat";
    EXPECT_EQ(refusal([&] { read_hr_file(missing); }),
              missing + ": cannot be read: " + std::strerror(ENOENT));
    EXPECT_EQ(refusal([&] { read_hr_file("/tmp"); }), std::string("/tmp: cannot be read: ") + std::strerror(EISDIR));
}

// The model read is checked: a file whose blocks are not Hermitian is refused
// with its name, the lattice vector and the orbitals.
TEST(HoppingFile, RefusesANonHermitianFile)
{
    std::vector<std::string> lines = two_orbital_lines;
    lines[15] = "-1 0 0 1 2 0.5 1.0";
    const std::string message = refusal([&] { parsed(joined(lines)); });
    const std::string expected = "model_hr.dat: the model is not Hermitian: H(-R) differs from H(R)^dagger at "
                                 "R = (1, 0, 0), orbitals 1, 0 (0-based): ";
    EXPECT_EQ(message.substr(0, expected.size()), expected) << message;
}

// Every refusal of check_tight_binding names what is wrong and where; the
// refused model is left as it was.
TEST(TightBindingCheck, RefusesModelsNamingTheBlockAndOrbitals)
{
    struct Refused {
        const char* what;
        std::function<void(TightBinding&)> damage;
        std::string message;  // the message, or its beginning
    };
    const Refused cases[] = {
        {"no orbitals", [](TightBinding& m) { m.orbitals = 0; }, "the model needs at least one orbital, got 0"},
        {"a block of the wrong size", [](TightBinding& m) { m.blocks[1].h.pop_back(); },
         "the block of R = (1, 0, 0) has 3 entries, not orbitals^2 = 4"},
        {"a lattice vector twice", [](TightBinding& m) { m.blocks.push_back(m.blocks[1]); },
         "the model has two blocks for R = (1, 0, 0)"},
        {"a non-finite hopping", [](TightBinding& m) { m.blocks[2].h[1] = Complex(0.0, INFINITY); },
         "the model has a non-finite hopping at R = (-1, 0, 0), orbitals 0, 1 (0-based): (0, inf)"},
        {"a missing partner", [](TightBinding& m) { m.blocks.pop_back(); },
         "the model has no block for R = (-1, 0, 0), the partner of R = (1, 0, 0)"},
        {"H(-R) not H(R)^dagger", [](TightBinding& m) { m.blocks[2].h[1] = Complex(0.25, 0.5); },
         "the model is not Hermitian: H(-R) differs from H(R)^dagger at R = (1, 0, 0), orbitals 1, 0 (0-based): "
         "H_ab(R) = (0.25, 0.5), conj H_ba(-R) = (0.25, -0.5)"},
        {"H(0) not Hermitian", [](TightBinding& m) { m.blocks[0].h[2] = Complex(0.25, -0.4); },
         "the model is not Hermitian: H(-R) differs from H(R)^dagger at R = (0, 0, 0), orbitals 0, 1 (0-based)"},
        {"a complex diagonal", [](TightBinding& m) { m.blocks[0].h[3] = Complex(3.0, 1e-5); },
         "the model is not Hermitian: H(-R) differs from H(R)^dagger at R = (0, 0, 0), orbitals 1, 1 (0-based)"},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.what);
        TightBinding model = two_orbital_model();
        c.damage(model);
        const TightBinding before = model;
        const std::string message = refusal([&] { check_tight_binding(model); });
        EXPECT_EQ(message.substr(0, c.message.size()), c.message) << message;
        expect_same_model(model, before);
    }
}

// A model Hermitian to within the tolerance becomes exactly Hermitian, each
// pair its mean (to one rounding); an exactly Hermitian one is unchanged.
TEST(TightBindingCheck, SymmetrisesPairsToTheirMean)
{
    TightBinding exact = two_orbital_model();
    check_tight_binding(exact);
    expect_same_model(exact, two_orbital_model());

    const TightBinding reference = random_model(3, {{1, 0, 0}, {0, 1, 0}, {1, -1, 2}}, 42);
    TightBinding model = reference;
    std::mt19937_64 bits(7);
    for (HoppingBlock& block : model.blocks) {
        for (Complex& h : block.h) {
            const double shift = 2e-7 * (static_cast<double>(bits() >> 11) * 0x1p-52 - 1.0);
            h += Complex(shift, -0.5 * shift);
        }
    }
    const TightBinding perturbed = model;
    check_tight_binding(model);
    const int n = model.orbitals;
    for (std::size_t i = 0; i < model.blocks.size(); ++i) {
        const HoppingBlock& block = model.blocks[i];
        std::size_t j = 0;
        while (model.blocks[j].r != std::array<int, 3>{-block.r[0], -block.r[1], -block.r[2]}) {
            ++j;
        }
        for (int a = 0; a < n; ++a) {
            for (int b = 0; b < n; ++b) {
                SCOPED_TRACE(testing::Message() << "block " << i << ", " << a << ", " << b);
                // Equal as values: a zero imaginary part may be +0 on one side
                // and -0 on the other.
                EXPECT_EQ(block.h[a * n + b], std::conj(model.blocks[j].h[b * n + a]));
                const Complex mean = (perturbed.blocks[i].h[a * n + b] +
                                      std::conj(perturbed.blocks[j].h[b * n + a])) * 0.5;
                EXPECT_NEAR(block.h[a * n + b].real(), mean.real(), DBL_EPSILON);
                EXPECT_NEAR(block.h[a * n + b].imag(), mean.imag(), DBL_EPSILON);
            }
        }
    }
}

TEST(TightBinding, ModelDimensionIsTheHighestAxisUsed)
{
    struct Row {
        std::vector<std::array<int, 3>> vectors;
        int dimension;
    };
    const Row rows[] = {
        {{{0, 0, 0}}, 1},
        {{{0, 0, 0}, {3, 0, 0}, {-3, 0, 0}}, 1},
        {{{0, 2, 0}, {0, -2, 0}}, 2},
        {{{1, 1, 0}, {-1, -1, 0}, {1, 0, 0}}, 2},
        {{{0, 0, 1}, {0, 0, -1}}, 3},
        {{{1, 0, 0}, {0, 0, -5}, {0, 1, 0}}, 3},
    };
    for (const Row& row : rows) {
        TightBinding model;
        model.orbitals = 1;
        for (const std::array<int, 3>& r : row.vectors) {
            model.blocks.push_back({r, {Complex(1.0, 0.0)}});
        }
        EXPECT_EQ(model_dimension(model), row.dimension) << row.vectors.size() << " vectors";
    }
}

// phase[L - j] = conj(phase[j]) to the bit (the half turn, its own mirror,
// -1 with +0), 1, i, -1, -i exact at the quarter turns, every value exp(2 pi i j/L) to the roundings of its angle, cosine
// and sine.
TEST(TightBinding, AxisPhasesAreSymmetricAndExactAtQuarterTurns)
{
    for (const int size : {1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 17, 30, 64, 100, 1024}) {
        SCOPED_TRACE(size);
        const std::vector<Complex> phases = axis_phases(size);
        ASSERT_EQ(phases.size(), static_cast<std::size_t>(size));
        EXPECT_TRUE(same_bits(phases[0], Complex(1.0, 0.0)));
        for (int j = 1; j < size; ++j) {
            if (2 * j != size) {
                EXPECT_TRUE(same_bits(phases[size - j], std::conj(phases[j]))) << j;
            }
            const ComplexLong exact = turn(static_cast<long double>(j) / size);
            EXPECT_LE(std::abs(ComplexLong(phases[j].real(), phases[j].imag()) - exact), 4.0L * DBL_EPSILON) << j;
        }
        if (size % 2 == 0) {
            EXPECT_TRUE(same_bits(phases[size / 2], Complex(-1.0, 0.0)));
        }
        if (size % 4 == 0) {
            EXPECT_TRUE(same_bits(phases[size / 4], Complex(0.0, 1.0)));
            EXPECT_TRUE(same_bits(phases[3 * size / 4], Complex(0.0, -1.0)));
        }
    }
    EXPECT_FALSE(refusal([] { axis_phases(0); }).empty());
}

// The square lattice, hoppings t to the four neighbours:
// H(k) = 2 t (cos 2 pi k1 + cos 2 pi k2) to rounding on an 8 x 6 mesh, and the
// mesh index taken modulo L for any index, negative or far beyond L.
TEST(BlochHamiltonian, SquareLatticeBand)
{
    const double t = -0.7;
    const TightBinding model = one_orbital({{{1, 0, 0}, t}, {{-1, 0, 0}, t}, {{0, 1, 0}, t}, {{0, -1, 0}, t}});
    EXPECT_EQ(model_dimension(model), 2);
    const std::vector<Complex> phases1 = axis_phases(8);
    const std::vector<Complex> phases2 = axis_phases(6);
    const std::vector<Complex> phases3 = axis_phases(1);
    for (int i1 = 0; i1 < 8; ++i1) {
        for (int i2 = 0; i2 < 6; ++i2) {
            SCOPED_TRACE(testing::Message() << i1 << ", " << i2);
            Complex h;
            bloch_hamiltonian(model, phases1, phases2, phases3, i1, i2, 0, &h);
            const long double band = 2.0L * t * (std::cos(2.0L * pi_l * i1 / 8) + std::cos(2.0L * pi_l * i2 / 6));
            EXPECT_NEAR(h.real(), band, 8.0 * DBL_EPSILON * std::fabs(t));
            EXPECT_NEAR(h.imag(), 0.0, 8.0 * DBL_EPSILON * std::fabs(t));
            for (const int shift : {-1, -3, 1 << 20, -(1 << 20)}) {
                Complex shifted;
                bloch_hamiltonian(model, phases1, phases2, phases3, i1 + 8 * 6 * shift, i2 - 6 * shift, 5, &shifted);
                EXPECT_TRUE(same_bits(shifted, h)) << shift;
            }
        }
    }
}

// A chain with H(1) = i t, H(-1) = -i t breaks time reversal: H(k) =
// i t e^{2 pi i k} - i t e^{-2 pi i k} = -2 t sin(2 pi k), odd in k.  The
// opposite sign of the exponent would give +2 t sin(2 pi k).
TEST(BlochHamiltonian, PhaseSignOfATimeReversalBrokenChain)
{
    const double t = 0.4;
    const TightBinding model = one_orbital({{{0, 0, 0}, 0.0}, {{1, 0, 0}, Complex(0.0, t)}, {{-1, 0, 0}, Complex(0.0, -t)}});
    const std::vector<Complex> phases = axis_phases(10);
    const std::vector<Complex> single = axis_phases(1);
    for (int i = 0; i < 10; ++i) {
        Complex h;
        bloch_hamiltonian(model, phases, single, single, i, 0, 0, &h);
        const long double band = -2.0L * t * std::sin(2.0L * pi_l * i / 10);
        EXPECT_NEAR(h.real(), band, 4.0 * DBL_EPSILON * t) << i;
        EXPECT_NEAR(h.imag(), 0.0, 4.0 * DBL_EPSILON * t) << i;
    }
}

// A three-orbital model in three dimensions with complex hoppings: H(k)
// against the long-double sum over R of H(R) exp(2 pi i k.R), Hermitian to
// rounding, and H(k) != H(-k)^T (no time reversal) at a generic k.
TEST(BlochHamiltonian, GeneralModelAgainstTheSumOverR)
{
    TightBinding model = random_model(3, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, -2, 1}, {2, 1, -1}}, 2024);
    check_tight_binding(model);
    const int sizes[3] = {5, 4, 6};
    const std::vector<Complex> phases[3] = {axis_phases(sizes[0]), axis_phases(sizes[1]), axis_phases(sizes[2])};
    // Eleven blocks of entries below 1.5 in modulus: a few roundings of their
    // sum.
    const long double tolerance = 64.0L * DBL_EPSILON;
    bool time_reversal_broken = false;
    for (int i1 = 0; i1 < sizes[0]; ++i1) {
        for (int i2 = 0; i2 < sizes[1]; ++i2) {
            for (int i3 = 0; i3 < sizes[2]; ++i3) {
                SCOPED_TRACE(testing::Message() << i1 << ", " << i2 << ", " << i3);
                const int index[3] = {i1, i2, i3};
                const int opposite[3] = {-i1, -i2, -i3};
                Complex h[9];
                Complex h_minus[9];
                bloch_hamiltonian(model, phases[0], phases[1], phases[2], i1, i2, i3, h);
                bloch_hamiltonian(model, phases[0], phases[1], phases[2], -i1, -i2, -i3, h_minus);
                const std::vector<ComplexLong> reference = bloch_reference(model, sizes, index);
                const std::vector<ComplexLong> reference_minus = bloch_reference(model, sizes, opposite);
                for (int a = 0; a < 3; ++a) {
                    for (int b = 0; b < 3; ++b) {
                        const ComplexLong got(h[a * 3 + b].real(), h[a * 3 + b].imag());
                        EXPECT_LE(std::abs(got - reference[a * 3 + b]), tolerance) << a << ", " << b;
                        EXPECT_LE(std::abs(h[a * 3 + b] - std::conj(h[b * 3 + a])), tolerance) << a << ", " << b;
                        if (std::abs(reference[a * 3 + b] - reference_minus[b * 3 + a]) > 1e-3L) {
                            time_reversal_broken = true;
                            EXPECT_GT(std::abs(h[a * 3 + b] - h_minus[b * 3 + a]), 1e-3);
                        }
                    }
                }
            }
        }
    }
    EXPECT_TRUE(time_reversal_broken);
}
