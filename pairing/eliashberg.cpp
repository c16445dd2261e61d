/*
 * Finds the largest eigenvalues of the linearised gap equation in one parity channel, as those of
 * the Hermitian operator A = -P S V S: S is the root of the pair weight, V the convolution with
 * the kernel, P the parity projection. The constructor checks its input and tabulates the weights
 * and the real-space kernel. solve() then diagonalises A whole when the channel fits into the
 * Krylov basis, and otherwise runs a restarted block iteration. It ends by measuring residuals and
 * turning eigenvectors into gaps. Working vectors are component-major, [(a n + b) N + k], while
 * the kernel passed in and the gaps returned have the mesh point outermost.
 */
#include "pairing/eliashberg.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <stdexcept>

#include "linalg/hermitian.h"
#include "routes/orbital_bubble.h"
#include "routes/parallel.h"
#include "transforms/mesh_fft.h"

namespace bubble::detail {

namespace {

// The signs handed to mesh_fft. The kernel and the vectors must go to real space with the same
// sign and the product must return with the opposite one, or the pointwise product would not be a
// convolution in momentum.
constexpr int to_real_space = -1;
constexpr int to_momentum_space = +1;

// A new basis vector whose norm the orthogonalisation took below this
// fraction of its norm before lies in the basis to rounding: a deterministic
// pseudo-random vector takes its place.
constexpr double breakdown_ratio = 1e-10;

// The basis sizes in use once the zeros in the options have been replaced. For count = 4 with
// block and krylov 0, resolve gives block 2, krylov max(12, 40) = 40 and kept min(6, 38) = 6.
struct Resolved {
    int block = 0;
    int krylov = 0;
    int kept = 0;
};

// block 0: min(count, 2), which finds both copies of a doubly degenerate
// eigenvalue (E of D4); krylov 0: count + 4 block, and at least 40, a basis
// wide enough that the wanted pairs converge within a few restarts (a
// narrower one, restarted often, took four times the applications at
// 64 x 64); kept = min(count + block, krylov - block), at least count since
// krylov >= count + block.
Resolved resolve(int count, int block, int krylov)
{
    Resolved r;
    r.block = block > 0 ? block : std::min(count, 2);
    r.krylov = krylov > 0 ? krylov : std::max(count + 4 * r.block, 40);
    // The second bound leaves room for one more block after a restart: count = 3, block = 2,
    // krylov = 5 gives kept = min(5, 3) = 3, and the next expansion fills the five columns
    // exactly.
    r.kept = std::min(count + r.block, r.krylov - r.block);
    return r;
}

// Unpacks a flat mesh index, third axis fastest, for the messages: on a 4 x 4 x 1 mesh index 6
// reads q = (1, 2, 0).
std::string where(const MeshSizes& sizes, std::size_t q)
{
    const std::size_t l2 = static_cast<std::size_t>(sizes[1]);
    const std::size_t l3 = static_cast<std::size_t>(sizes[2]);
    std::ostringstream text;
    text << "q = (" << q / (l2 * l3) << ", " << (q / l3) % l2 << ", " << q % l3 << ")";
    return text.str();
}

// Splits a kernel slot into its base-n digits, a the most significant: for n = 2, slot 6 is (0, 1,
// 1, 0).
std::string quadruple(int n, std::size_t slot)
{
    const std::size_t s = static_cast<std::size_t>(n);
    std::ostringstream text;
    text << "(a, b, c, d) = (" << slot / (s * s * s) << ", " << (slot / (s * s)) % s << ", " << (slot / s) % s
         << ", " << slot % s << ")";
    return text.str();
}

std::string number(double value)
{
    // Seventeen significant digits identify a double uniquely, so a refused value just beside its
    // limit does not print as the limit itself.
    std::ostringstream text;
    text.precision(17);
    text << value;
    return text.str();
}

bool finite(Complex z)
{
    return std::isfinite(z.real()) && std::isfinite(z.imag());
}

// The largest Hermitian defect and where it is.
struct Defect {
    double size = 0.0;
    std::size_t q = 0;
    std::size_t slot = 0;
};

// Compares each entry with its conjugate partner at -q and returns the largest absolute
// difference. Each pair is met from both sides, and the strict comparison keeps the first place
// found. A NaN difference would compare false and go unnoticed, which is why refuse_kernel tests
// for finite entries first.
Defect hermitian_defect_of(const MeshSizes& sizes, int orbitals, const Complex* kernel)
{
    const std::size_t points = mesh_points(sizes);
    const std::size_t pairs = static_cast<std::size_t>(orbitals) * static_cast<std::size_t>(orbitals);
    const std::size_t slots = pairs * pairs;
    Defect defect;
    for (std::size_t q = 0; q < points; ++q) {
        const std::size_t mq = mesh_negative(sizes, q);
        for (std::size_t ab = 0; ab < pairs; ++ab) {
            for (std::size_t cd = 0; cd < pairs; ++cd) {
                const double size =
                    std::abs(kernel[q * slots + ab * pairs + cd] - std::conj(kernel[mq * slots + cd * pairs + ab]));
                if (size > defect.size) {
                    defect = Defect{size, q, ab * pairs + cd};
                }
            }
        }
    }
    return defect;
}

// splitmix64: the start vectors and the rare replacement of a vector that
// lies in the basis, the same on every machine.
std::uint64_t next_random(std::uint64_t& state)
{
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

double uniform(std::uint64_t& state)
{
    // The upper 53 bits, as many as a double holds, scaled by 2^-53 give a value in [0, 1) without
    // rounding; the shift makes it [-0.5, 0.5).
    return static_cast<double>(next_random(state) >> 11) * 0x1p-53 - 0.5;
}

// The sums over a vector run in four lanes, lane j taking the entries
// x = j mod 4 in ascending order, and end as (s0 + s1) + (s2 + s3): four
// independent chains of additions instead of one, the same bits on every
// machine (each lane's operations are fixed; no reassociation within one).
constexpr std::size_t lanes = 4;

// sum_x conj(a_x) b_x in its real parts:
//   re += a.re b.re + a.im b.im;  im += a.re b.im - a.im b.re.
Complex dot(const Complex* a, const Complex* b, std::size_t size)
{
    double re[lanes] = {0.0, 0.0, 0.0, 0.0};
    double im[lanes] = {0.0, 0.0, 0.0, 0.0};
    const std::size_t whole = size - size % lanes;
    for (std::size_t x = 0; x < whole; x += lanes) {
        for (std::size_t j = 0; j < lanes; ++j) {
            re[j] += a[x + j].real() * b[x + j].real() + a[x + j].imag() * b[x + j].imag();
            im[j] += a[x + j].real() * b[x + j].imag() - a[x + j].imag() * b[x + j].real();
        }
    }
    // The tail starts at a multiple of four, so x - whole is still x mod 4: with size 6, entries 4
    // and 5 go to lanes 0 and 1, as the lane rule demands.
    for (std::size_t x = whole; x < size; ++x) {
        const std::size_t j = x - whole;
        re[j] += a[x].real() * b[x].real() + a[x].imag() * b[x].imag();
        im[j] += a[x].real() * b[x].imag() - a[x].imag() * b[x].real();
    }
    return Complex((re[0] + re[1]) + (re[2] + re[3]), (im[0] + im[1]) + (im[2] + im[3]));
}

// w_x -= c v_x (w -= v c), x in `range`, in its real parts; each entry's
// updates by successive vectors run in the vectors' order.
void subtract_multiple(Complex* w, const Complex* v, Complex c, IndexRange range)
{
    const double cr = c.real();
    const double ci = c.imag();
    for (int x = range.begin; x < range.end; ++x) {
        const double vr = v[x].real();
        const double vi = v[x].imag();
        w[x] = Complex(w[x].real() - (vr * cr - vi * ci), w[x].imag() - (vr * ci + vi * cr));
    }
}

// The Euclidean norm, summed by the same lane rule as dot, so that it too has fixed bits.
double norm(const Complex* a, std::size_t size)
{
    double sum[lanes] = {0.0, 0.0, 0.0, 0.0};
    const std::size_t whole = size - size % lanes;
    for (std::size_t x = 0; x < whole; x += lanes) {
        for (std::size_t j = 0; j < lanes; ++j) {
            sum[j] += a[x + j].real() * a[x + j].real() + a[x + j].imag() * a[x + j].imag();
        }
    }
    for (std::size_t x = whole; x < size; ++x) {
        sum[x - whole] += a[x].real() * a[x].real() + a[x].imag() * a[x].imag();
    }
    return std::sqrt((sum[0] + sum[1]) + (sum[2] + sum[3]));
}

}  // namespace

// The base class is initialised before the member, so the message has been built from the
// parameter name by the time the name is moved away.
PairingRefused::PairingRefused(std::string parameter, const std::string& message)
    : std::invalid_argument(parameter + ": " + message), parameter_(std::move(parameter))
{
}

// Counts the independent entries under the exchange (a, b, k) -> (b, a, -k). Entries it maps to
// themselves survive in the even channel and vanish in the odd one; the others pair up and give
// one to each. One orbital on 4 x 4 x 1 has 16 entries, 4 of them fixed: 10 even and 6 odd.
std::size_t channel_dimension(const MeshSizes& sizes, int orbitals, int parity)
{
    std::size_t self_negative = 1;
    for (int axis = 0; axis < 3; ++axis) {
        // An even axis has two points equal to their own negative, 0 and L/2, an odd one only 0. A
        // fixed entry also needs a = b, hence the factor n below.
        self_negative *= sizes[axis] % 2 == 0 ? 2 : 1;
    }
    const std::size_t n = static_cast<std::size_t>(orbitals);
    const std::size_t all = n * n * mesh_points(sizes);
    const std::size_t fixed = n * self_negative;
    return parity > 0 ? (all + fixed) / 2 : (all - fixed) / 2;
}

// Adds up the arrays that the constructor and solve() allocate, without allocating them. It must
// be kept in step with Data, Krylov and solve(). For one orbital on 32 x 32 x 1 with count 1, the
// vectors alone are 40 + 1 + 2 + 2 + 4 = 49 times 1024 complex values, 802816 bytes.
std::size_t gap_equation_bytes(const PairingShape& shape)
{
    const Resolved r = resolve(shape.count, shape.block, shape.krylov);
    const std::size_t points = mesh_points(shape.sizes);
    const std::size_t n = static_cast<std::size_t>(shape.orbitals);
    const std::size_t pairs = n * n;
    const std::size_t vector = pairs * points;
    const std::size_t threads = static_cast<std::size_t>(shape.threads > 1 ? shape.threads : 1);
    const std::size_t m = static_cast<std::size_t>(r.krylov);
    const std::size_t p = static_cast<std::size_t>(r.block);
    const std::size_t count = static_cast<std::size_t>(shape.count);
    std::size_t bytes = pairs * pairs * points * sizeof(Complex);  // the kernel in real space
    bytes += pairs * points * sizeof(double) + points * sizeof(std::size_t);
    bytes += mesh_fft_plan_bytes(shape.sizes[0], shape.sizes[1], shape.sizes[2]);
    // Each thread's FFT work area: at most 64 times the longest axis
    // (transforms/mesh_fft.h), and its n x n matrices.
    const std::size_t longest =
        static_cast<std::size_t>(std::max(shape.sizes[0], std::max(shape.sizes[1], shape.sizes[2])));
    bytes += threads * (64 * longest + 2 * pairs) * sizeof(Complex);
    // Basis, residual block, restart vectors, the Ritz vectors and the
    // gaps, four work vectors.
    bytes += (m + p + static_cast<std::size_t>(r.kept) + 2 * count + 4) * vector * sizeof(Complex);
    // The projected matrix, its copy and eigenvectors, hermitian_eigen's
    // work, the Gram matrix of the residuals, the coefficients.
    bytes += (3 * m * m + hermitian_eigen_work(r.krylov) + p * p + 2 * m) * sizeof(Complex) + m * sizeof(double);
    // Room for the entry list of the dense solution, which is used only when the channel has at
    // most krylov entries.
    bytes += m * sizeof(std::size_t);
    return bytes;
}

// The absolute defect; the constructor refuses a kernel by comparing this with its tolerance times
// the largest |K|.
double kernel_hermitian_defect(const MeshSizes& sizes, int orbitals, const Complex* kernel)
{
    return hermitian_defect_of(sizes, orbitals, kernel).size;
}

struct GapEquation::Data {
    // Not owned: apply_root reads the eigenvectors through this pointer in each application, so
    // the bands must outlive the equation. The kernel, in contrast, is copied into kernel_r and is
    // not needed after construction.
    const MeshBands* bands = nullptr;
    int n = 0;
    std::size_t pairs = 0;
    std::size_t points = 0;
    std::size_t vector = 0;
    PairingOptions options;
    // The resolved basis sizes, not the mesh; the mesh sizes are bands->sizes.
    Resolved sizes;
    std::size_t dimension = 0;
    std::vector<std::size_t> negative;  // -k
    std::vector<double> root_weight;    // [k n^2 + mu n + nu] = P(e_mu(k), e_nu(-k))^{1/2}
    std::vector<Complex> kernel_r;      // [((ab) n^2 + cd) N + r] = K_ab,cd(r)
    MeshFftPlan plan;
    std::size_t fft_values = 0;
    std::vector<Complex> fft_work;    // one area per thread
    std::vector<Complex> point_work;  // 2 n^2 per thread
    std::vector<Complex> u;           // S y, and its transform
    // After convolve_root this holds V S y until the next application. solve() relies on that to
    // get the gap without a second convolution.
    std::vector<Complex> g;           // K(r) u(r), and V S y
    std::uint64_t random_state = 0;
};

namespace {

// Checks run in an order where later ones may rely on earlier ones: the default sizes in resolve()
// make sense only for a valid count and block. A channel of dimension 0, such as the odd one of a
// single orbital on 2 x 2 x 1, refuses every count.
void refuse_options(const PairingOptions& options, std::size_t dimension)
{
    if (options.parity != even_parity && options.parity != odd_parity) {
        throw PairingRefused("parity", "expected +1 (even) or -1 (odd), got " + std::to_string(options.parity));
    }
    if (options.count < 1 || static_cast<std::size_t>(options.count) > dimension) {
        throw PairingRefused("count", std::to_string(options.count) + " eigenvalues asked for; the channel has " +
                                          std::to_string(dimension) + " independent Delta_ab(k)");
    }
    if (options.block < 0) {
        throw PairingRefused("block", "expected 0 (as many as count) or more, got " + std::to_string(options.block));
    }
    const Resolved r = resolve(options.count, options.block, options.krylov);
    // resolve() takes a negative krylov for the default, so the sign has to be tested on the
    // option itself. With count = 4 and block = 0 the block becomes 2, and an explicit krylov of 5
    // is refused because 6 is the least.
    if (options.krylov < 0 || r.krylov < options.count + r.block) {
        throw PairingRefused("krylov", "expected 0 (count + 4 block) or at least count + block = " +
                                           std::to_string(options.count + r.block) + ", got " +
                                           std::to_string(options.krylov));
    }
    // Written as a negated comparison so that NaN is refused too.
    if (!(options.tolerance > 0.0) || !std::isfinite(options.tolerance)) {
        throw PairingRefused("tolerance", "expected a finite value above 0, got " + number(options.tolerance));
    }
    if (!(options.hermitian_tolerance >= 0.0) || !std::isfinite(options.hermitian_tolerance)) {
        throw PairingRefused("hermitian_tolerance",
                             "expected a finite value of at least 0, got " + number(options.hermitian_tolerance));
    }
    if (options.max_restarts < 0) {
        throw PairingRefused("max_restarts", "expected 0 or more, got " + std::to_string(options.max_restarts));
    }
}

void refuse_bands(const MeshBands& bands, double beta, double mu)
{
    if (bands.orbitals < 1) {
        throw PairingRefused("bands", "expected at least one orbital, got " + std::to_string(bands.orbitals));
    }
    for (int axis = 0; axis < 3; ++axis) {
        if (bands.sizes[axis] < 1) {
            throw PairingRefused("bands", "mesh size " + std::to_string(bands.sizes[axis]) + " below 1");
        }
    }
    const std::size_t points = mesh_points(bands.sizes);
    const std::size_t n = static_cast<std::size_t>(bands.orbitals);
    // The loops over points, components, kernel slots and vector entries pass their lengths to the
    // thread team as int. All of these are at most n^4 N, so this one bound covers the casts.
    if (n * n * n * n * points > static_cast<std::size_t>(INT_MAX)) {
        throw PairingRefused("bands", "n^4 N above " + std::to_string(INT_MAX));
    }
    if (bands.energies.size() != points * n || bands.vectors.size() != points * n * n) {
        throw PairingRefused("bands", "energies and vectors do not hold N n and N n^2 values");
    }
    for (std::size_t i = 0; i < bands.energies.size(); ++i) {
        if (!std::isfinite(bands.energies[i])) {
            throw PairingRefused("bands", "energy " + std::to_string(i % n) + " at " + where(bands.sizes, i / n) +
                                              " is not finite");
        }
    }
    for (std::size_t i = 0; i < bands.vectors.size(); ++i) {
        if (!finite(bands.vectors[i])) {
            throw PairingRefused("bands", "eigenvector component at " + where(bands.sizes, i / (n * n)) +
                                              " is not finite");
        }
    }
    if (!(beta > 0.0) || !std::isfinite(beta)) {
        throw PairingRefused("beta", "expected a finite value above 0, got " + number(beta));
    }
    if (!std::isfinite(mu)) {
        throw PairingRefused("mu", "expected a finite value, got " + number(mu));
    }
}

// Finiteness is checked over the whole kernel first, which also yields the largest modulus that
// the Hermitian defect is measured against. A kernel of zeros passes: its defect 0 is not above 0.
// With a largest |K| of 5 and a tolerance of 1e-6, defects up to 5e-6 are accepted.
void refuse_kernel(const MeshSizes& sizes, int orbitals, const Complex* kernel, double tolerance)
{
    const std::size_t points = mesh_points(sizes);
    const std::size_t n = static_cast<std::size_t>(orbitals);
    const std::size_t slots = n * n * n * n;
    double largest = 0.0;
    for (std::size_t i = 0; i < points * slots; ++i) {
        if (!finite(kernel[i])) {
            throw PairingRefused("kernel", "K at " + where(sizes, i / slots) + ", " + quadruple(orbitals, i % slots) +
                                               " is not finite");
        }
        largest = std::max(largest, std::abs(kernel[i]));
    }
    const Defect defect = hermitian_defect_of(sizes, orbitals, kernel);
    if (defect.size > tolerance * largest) {
        throw PairingRefused("kernel", "not Hermitian, K_ab,cd(q) != conj(K_cd,ab(-q)): largest defect " +
                                           number(defect.size) + " at " + where(sizes, defect.q) + ", " +
                                           quadruple(orbitals, defect.slot) + ", largest |K| " + number(largest) +
                                           ", tolerance " + number(tolerance) + " of it");
    }
}

}  // namespace

GapEquation::GapEquation(const MeshBands& bands, double beta, double mu, const Complex* kernel,
                         const PairingOptions& options)
    : data_(std::make_unique<Data>())
{
    // The order matters: the channel's dimension needs valid mesh sizes and orbitals, the count is
    // checked against that dimension, and the extent read from the kernel follows from the bands.
    refuse_bands(bands, beta, mu);
    const std::size_t dimension = channel_dimension(bands.sizes, bands.orbitals, options.parity);
    refuse_options(options, dimension);
    if (kernel == nullptr) {
        throw PairingRefused("kernel", "no values");
    }
    refuse_kernel(bands.sizes, bands.orbitals, kernel, options.hermitian_tolerance);

    Data& d = *data_;
    d.bands = &bands;
    d.n = bands.orbitals;
    d.pairs = static_cast<std::size_t>(d.n) * static_cast<std::size_t>(d.n);
    d.points = mesh_points(bands.sizes);
    d.vector = d.pairs * d.points;
    d.options = options;
    d.sizes = resolve(options.count, options.block, options.krylov);
    d.dimension = dimension;
    vector_size_ = d.vector;
    const int threads = options.threads > 1 ? options.threads : 1;
    team_ = std::make_unique<ThreadTeam>(threads);

    d.negative.resize(d.points);
    for (std::size_t k = 0; k < d.points; ++k) {
        d.negative[k] = mesh_negative(bands.sizes, k);
    }
    const int n = d.n;
    d.root_weight.resize(d.points * d.pairs);
    team_->run(static_cast<int>(d.points), [&](IndexRange range, int) {
        for (int point = range.begin; point < range.end; ++point) {
            const std::size_t k = static_cast<std::size_t>(point);
            const double* e_k = bands.energies.data() + k * static_cast<std::size_t>(n);
            const double* e_mk = bands.energies.data() + d.negative[k] * static_cast<std::size_t>(n);
            for (int m1 = 0; m1 < n; ++m1) {
                const double a = e_k[m1] - mu;
                for (int n1 = 0; n1 < n; ++n1) {
                    const double b = e_mk[n1] - mu;
                    // The weight of the pair state with band m1 at k and band n1 at -k, both
                    // measured from mu; the energy at k enters with its sign reversed.
                    const double weight = static_weight(beta, b, -a);
                    // A weight that is not above zero becomes 0, so that the root cannot be NaN
                    // and poison every later vector.
                    d.root_weight[k * d.pairs + static_cast<std::size_t>(m1 * n + n1)] =
                        std::sqrt(weight > 0.0 ? weight : 0.0);
                }
            }
        }
    });

    d.plan = mesh_fft_plan(bands.sizes[0], bands.sizes[1], bands.sizes[2]);
    d.fft_values = mesh_fft_work_values(d.plan);
    // At least one value per thread, so that the buffer is not empty when the plan needs no work
    // area.
    d.fft_work.resize(static_cast<std::size_t>(threads) * (d.fft_values > 0 ? d.fft_values : 1));
    d.point_work.resize(static_cast<std::size_t>(threads) * 2 * d.pairs);
    d.u.resize(d.vector);
    d.g.resize(d.vector);

    // The Hermitian part (K(q) + K(-q)^dagger)/2, each component taken to
    // real space.
    const std::size_t slots = d.pairs * d.pairs;
    d.kernel_r.resize(slots * d.points);
    // One task per kernel component: each writes only its own run of N values and transforms it
    // with its thread's work area, so the tasks share nothing they write.
    team_->run(static_cast<int>(slots), [&](IndexRange range, int t) {
        for (int s = range.begin; s < range.end; ++s) {
            const std::size_t slot = static_cast<std::size_t>(s);
            const std::size_t ab = slot / d.pairs;
            const std::size_t cd = slot % d.pairs;
            Complex* out = d.kernel_r.data() + slot * d.points;
            for (std::size_t q = 0; q < d.points; ++q) {
                const Complex here = kernel[q * slots + slot];
                // The partner component cd,ab at -q. When the loop reaches that partner the two
                // terms swap roles, so the stored pair is conjugate to the bit. A is then
                // Hermitian to rounding, which the solvers need because hermitian_eigen reads only
                // the upper triangle.
                const Complex there = std::conj(kernel[d.negative[q] * slots + cd * d.pairs + ab]);
                out[q] = (here + there) * 0.5;
            }
            // Asked before each component's transform, since with many orbitals this loop runs n^4
            // of them.
            check_stop(options.stop);
            mesh_fft(d.plan, out, to_real_space, d.fft_work.data() + static_cast<std::size_t>(t) * d.fft_values);
        }
    });
}

// Defined here, where Data is a complete type, because destroying the unique_ptr requires it.
GapEquation::~GapEquation() = default;

namespace {

// out(k) = sign S(k) in(k) on the points of `range`, channel vectors
// component-major; work: 2 n^2 values.
//   Z = U(k)^dagger Y conj(U(-k)),  Z_mu,nu *= P_mu,nu^{1/2},  out = U(k) Z U(-k)^T.
void apply_root(const GapEquation::Data& d, const Complex* in, Complex* out, double sign, IndexRange range,
                Complex* work)
{
    // Four n x n products per point cost of order n^3 operations instead of the n^4 of S(k) as a
    // matrix on pairs. The phases of the eigenvectors drop out, as each column enters once plain
    // and once conjugated: for one orbital the result is sign times the root weight times in(k).
    const int n = d.n;
    const std::size_t s = static_cast<std::size_t>(n);
    const std::size_t points = d.points;
    Complex* first = work;
    Complex* second = work + d.pairs;
    for (int point = range.begin; point < range.end; ++point) {
        const std::size_t k = static_cast<std::size_t>(point);
        const Complex* u = d.bands->vectors.data() + k * d.pairs;
        const Complex* w = d.bands->vectors.data() + d.negative[k] * d.pairs;
        // first = Y conj(U(-k)): first[c n + nu] = sum_d Y_cd conj(W_d,nu).
        for (std::size_t c = 0; c < s; ++c) {
            for (std::size_t nu = 0; nu < s; ++nu) {
                Complex sum(0.0, 0.0);
                for (std::size_t dd = 0; dd < s; ++dd) {
                    sum += in[(c * s + dd) * points + k] * std::conj(w[dd * s + nu]);
                }
                first[c * s + nu] = sum;
            }
        }
        // second = U(k)^dagger first, times the root weights.
        const double* root = d.root_weight.data() + k * d.pairs;
        for (std::size_t mu = 0; mu < s; ++mu) {
            for (std::size_t nu = 0; nu < s; ++nu) {
                Complex sum(0.0, 0.0);
                for (std::size_t c = 0; c < s; ++c) {
                    sum += std::conj(u[c * s + mu]) * first[c * s + nu];
                }
                second[mu * s + nu] = sum * root[mu * s + nu];
            }
        }
        // first = second U(-k)^T: first[mu n + d] = sum_nu Z_mu,nu W_d,nu.
        for (std::size_t mu = 0; mu < s; ++mu) {
            for (std::size_t dd = 0; dd < s; ++dd) {
                Complex sum(0.0, 0.0);
                for (std::size_t nu = 0; nu < s; ++nu) {
                    sum += second[mu * s + nu] * w[dd * s + nu];
                }
                first[mu * s + dd] = sum;
            }
        }
        for (std::size_t c = 0; c < s; ++c) {
            for (std::size_t dd = 0; dd < s; ++dd) {
                Complex sum(0.0, 0.0);
                for (std::size_t mu = 0; mu < s; ++mu) {
                    sum += u[c * s + mu] * first[mu * s + dd];
                }
                // The sign comes in at the last product, so the same routine serves as S in
                // convolve_root and as -S in negative_root.
                out[(c * s + dd) * points + k] = sum * sign;
            }
        }
    }
}

// y <- (y + p T y)/2, (T y)_ab(k) = y_ba(-k), each pair of entries once.
void project(const GapEquation::Data& d, Complex* y, ThreadTeam& team)
{
    const int p = d.options.parity;
    const std::size_t s = static_cast<std::size_t>(d.n);
    const std::size_t points = d.points;
    // A task with a <= b also writes the block (b, a), and the tasks with a > b do nothing, so no
    // two threads touch the same entries.
    team.run(static_cast<int>(d.pairs), [&](IndexRange range, int) {
        for (int pair = range.begin; pair < range.end; ++pair) {
            const std::size_t a = static_cast<std::size_t>(pair) / s;
            const std::size_t b = static_cast<std::size_t>(pair) % s;
            if (a > b) {
                continue;
            }
            Complex* here = y + (a * s + b) * points;
            Complex* there = y + (b * s + a) * points;
            for (std::size_t k = 0; k < points; ++k) {
                const std::size_t mk = d.negative[k];
                // Within a diagonal block k and -k lie in the same array; handling the pair a
                // second time would be wasted work, so only the lower index does it. A point with
                // k = -k is still handled.
                if (a == b && mk < k) {
                    continue;
                }
                // In the odd channel entries 3 and 1 give a mean of (3 - 1)/2 = 1 and become 1 and
                // -1. An entry that is its own partner keeps its value in the even channel and
                // becomes zero in the odd one.
                const Complex mean = (here[k] + there[mk] * static_cast<double>(p)) * 0.5;
                here[k] = mean;
                there[mk] = mean * static_cast<double>(p);
            }
        }
    });
}

// d.g = V (S y).
void convolve_root(GapEquation::Data& d, const Complex* y, ThreadTeam& team, const std::atomic<bool>* stop)
{
    // One look at the stop flag per application of A, which bounds the wait inside both solvers to
    // about one convolution.
    check_stop(stop);
    const std::size_t points = d.points;
    const std::size_t pairs = d.pairs;
    // The parallel direction changes from step to step: S and the kernel product couple components
    // at one point and split over points, while the transforms couple points and split over
    // components. Each run must finish before the next starts, since it reads what all threads
    // wrote.
    team.run(static_cast<int>(points), [&](IndexRange range, int t) {
        apply_root(d, y, d.u.data(), 1.0, range, d.point_work.data() + static_cast<std::size_t>(t) * 2 * pairs);
    });
    team.run(static_cast<int>(pairs), [&](IndexRange range, int t) {
        for (int c = range.begin; c < range.end; ++c) {
            mesh_fft(d.plan, d.u.data() + static_cast<std::size_t>(c) * points, to_real_space,
                     d.fft_work.data() + static_cast<std::size_t>(t) * d.fft_values);
        }
    });
    // g_ab(r) = sum_cd K_ab,cd(r) u_cd(r), cd ascending.
    team.run(static_cast<int>(points), [&](IndexRange range, int) {
        const std::size_t begin = static_cast<std::size_t>(range.begin);
        const std::size_t end = static_cast<std::size_t>(range.end);
        for (std::size_t ab = 0; ab < pairs; ++ab) {
            Complex* out = d.g.data() + ab * points;
            // Each thread clears and fills only its own stretch of points. The order of the sum
            // over cd does not depend on how the points are split, so neither do the bits.
            std::fill(out + begin, out + end, Complex(0.0, 0.0));
            for (std::size_t cd = 0; cd < pairs; ++cd) {
                const Complex* kernel = d.kernel_r.data() + (ab * pairs + cd) * points;
                const Complex* in = d.u.data() + cd * points;
                for (std::size_t r = begin; r < end; ++r) {
                    out[r] += kernel[r] * in[r];
                }
            }
        }
    });
    team.run(static_cast<int>(pairs), [&](IndexRange range, int t) {
        for (int c = range.begin; c < range.end; ++c) {
            mesh_fft(d.plan, d.g.data() + static_cast<std::size_t>(c) * points, to_momentum_space,
                     d.fft_work.data() + static_cast<std::size_t>(t) * d.fft_values);
        }
    });
}

// The left half of A, -P S. The projection comes last because V alone may mix the parities; with
// it the result is back in the channel, and A is Hermitian there.
void negative_root(GapEquation::Data& d, const Complex* in, Complex* out, ThreadTeam& team)
{
    team.run(static_cast<int>(d.points), [&](IndexRange range, int t) {
        apply_root(d, in, out, -1.0, range, d.point_work.data() + static_cast<std::size_t>(t) * 2 * d.pairs);
    });
    project(d, out, team);
}

}  // namespace

// A y for a component-major y in the chosen channel. y itself is not projected, so a vector with a
// part of the other parity would not see the Hermitian operator. The count feeds
// PairingResult::applications.
void GapEquation::apply(const Complex* y, Complex* out)
{
    convolve_root(*data_, y, *team_, data_->options.stop);
    negative_root(*data_, data_->g.data(), out, *team_);
    ++applications_;
}

namespace {

// The block Krylov-Schur iteration's state and steps (eliashberg.h).
class Krylov {
public:
    Krylov(GapEquation& equation, GapEquation::Data& d, ThreadTeam& team)
        : equation_(equation), d_(d), team_(team), size_(d.vector), m_(static_cast<std::size_t>(d.sizes.krylov)),
          p_(static_cast<std::size_t>(d.sizes.block))
    {
        basis_.resize(m_ * size_);
        residual_.resize(p_ * size_);
        kept_.resize(static_cast<std::size_t>(d.sizes.kept) * size_);
        projected_.assign(m_ * m_, Complex(0.0, 0.0));
        matrix_.resize(m_ * m_);
        vectors_.resize(m_ * m_);
        values_.resize(m_);
        eigen_work_.resize(hermitian_eigen_work(static_cast<int>(m_)));
        coefficients_.resize(m_);
        gram_.resize(p_ * p_);
    }

    // Restarted expansions until the `count` largest Ritz pairs meet the
    // tolerance or the restarts run out; returns whether they met it.
    bool run(int& restarts)
    {
        // p_ random start vectors stand in for the residual block, so that the first expand()
        // works like the later ones.
        for (std::size_t i = 0; i < p_; ++i) {
            random_vector(residual_.data() + i * size_);
        }
        const std::size_t count = static_cast<std::size_t>(d_.options.count);
        const std::size_t kept = static_cast<std::size_t>(d_.sizes.kept);
        while (true) {
            expand();
            // Before this there are fewer columns than wanted pairs, so there is nothing to test.
            if (columns_ >= count) {
                diagonalise();
                if (estimates_met(count)) {
                    return true;
                }
            }
            // Another block no longer fits. Since krylov >= count + block, columns_ exceeds count
            // here, so diagonalise() has already run in this pass and restart() finds current Ritz
            // pairs. With count 4 and the defaults, 20 expansions fill 40 columns, the restart
            // keeps 6, and 17 more fill them again.
            if (columns_ + p_ > m_) {
                if (restarts >= d_.options.max_restarts) {
                    diagonalise();
                    return false;
                }
                restart(kept);
                ++restarts;
            }
        }
    }

    // The i-th largest Ritz value and its vector (into out), after run().
    double ritz(std::size_t i, Complex* out)
    {
        const std::size_t j = columns_;
        // Eigenvalues are ascending, so the largest is in the last column: with j = 40, i = 0
        // reads column 39. The coefficients are stored with stride j, so columns_ must not have
        // changed since the last diagonalise().
        const std::size_t column = j - 1 - i;
        // out = sum_l v_l s_l as out -= v_l (-s_l), l ascending: the same
        // order for each entry.
        team_.run(static_cast<int>(size_), [&](IndexRange range, int) {
            std::fill(out + range.begin, out + range.end, Complex(0.0, 0.0));
            for (std::size_t l = 0; l < j; ++l) {
                subtract_multiple(out, basis_.data() + l * size_, -vectors_[l * j + column], range);
            }
        });
        return values_[column];
    }

    double scale() const { return scale_; }

private:
    void random_vector(Complex* y)
    {
        // Drawn serially in index order, so the numbers do not depend on the thread count. The
        // state moves on between calls, so a replacement differs from the vectors drawn before it.
        for (std::size_t x = 0; x < size_; ++x) {
            const double re = uniform(d_.random_state);
            const double im = uniform(d_.random_state);
            y[x] = Complex(re, im);
        }
        project(d_, y, team_);
    }

    // Two passes of classical Gram-Schmidt of w against the first `columns`
    // basis vectors (w -= v_l h_l, l ascending); their coefficients summed
    // into coefficients_.
    void orthogonalise(Complex* w, std::size_t columns)
    {
        std::fill(coefficients_.begin(), coefficients_.end(), Complex(0.0, 0.0));
        std::vector<Complex> pass(columns);
        // The second pass removes what rounding in the first left along the basis, which is large
        // when w lies nearly in the span. Both passes count towards the coefficients.
        for (int round = 0; round < 2; ++round) {
            // All the products are taken with w as it stood at the start of the pass, and only
            // then is w changed; that is what lets them run in parallel, one basis vector per
            // task.
            team_.run(static_cast<int>(columns), [&](IndexRange range, int) {
                for (int l = range.begin; l < range.end; ++l) {
                    pass[static_cast<std::size_t>(l)] =
                        dot(basis_.data() + static_cast<std::size_t>(l) * size_, w, size_);
                }
            });
            team_.run(static_cast<int>(size_), [&](IndexRange range, int) {
                for (std::size_t l = 0; l < columns; ++l) {
                    subtract_multiple(w, basis_.data() + l * size_, pass[l], range);
                }
            });
            for (std::size_t l = 0; l < columns; ++l) {
                coefficients_[l] += pass[l];
            }
        }
    }

    // The residual block, orthonormalised, becomes the next basis vectors;
    // A of each, orthogonalised against the whole basis, fills the projected
    // matrix's new columns (upper triangle) and is the next residual block.
    void expand()
    {
        const std::size_t start = columns_;
        for (std::size_t i = 0; i < p_; ++i) {
            Complex* v = basis_.data() + columns_ * size_;
            std::copy(residual_.data() + i * size_, residual_.data() + (i + 1) * size_, v);
            const double before = norm(v, size_);
            // columns_ grows inside the loop, so each vector is also orthogonalised against the
            // earlier ones of its own block. The residuals were already orthogonal to the old
            // basis but not to each other.
            orthogonalise(v, columns_);
            double after = norm(v, size_);
            // The negated test also catches a zero vector and NaN. A norm falling from 2 to 1e-10
            // fails, since the limit is 2e-10.
            if (!(after > breakdown_ratio * before)) {
                random_vector(v);
                const double fresh = norm(v, size_);
                orthogonalise(v, columns_);
                after = norm(v, size_);
                if (!(after > breakdown_ratio * fresh)) {
                    // Even a fresh vector of the channel vanished. solve() takes this path only
                    // for a channel larger than the basis, so a new direction should normally
                    // remain.
                    throw std::runtime_error("gap equation: the basis spans the channel");
                }
            }
            for (std::size_t x = 0; x < size_; ++x) {
                v[x] /= after;
            }
            ++columns_;
        }
        for (std::size_t i = 0; i < p_; ++i) {
            const std::size_t column = start + i;
            Complex* w = residual_.data() + i * size_;
            // The old residuals have been copied into the basis by now, so their storage can take
            // A v. This loop must follow the first one: the coefficients have to cover the whole
            // new block, including its vectors after this one.
            equation_.apply(basis_.data() + column * size_, w);
            orthogonalise(w, columns_);
            // Taken against every earlier column rather than only the last block, so after a
            // restart the couplings between the kept Ritz vectors and the new block enter the
            // matrix as well.
            for (std::size_t l = 0; l <= column; ++l) {
                projected_[l * m_ + column] = coefficients_[l];
            }
        }
    }

    void diagonalise()
    {
        const std::size_t j = columns_;
        // Repacks the leading j x j part from stride m_ to the stride j that hermitian_eigen
        // expects: with m_ = 40 and j = 6, entry (2, 3) moves from 83 to 15.
        for (std::size_t a = 0; a < j; ++a) {
            for (std::size_t b = 0; b < j; ++b) {
                matrix_[a * j + b] = projected_[a * m_ + b];
            }
        }
        if (!hermitian_eigen(static_cast<int>(j), matrix_.data(), values_.data(), vectors_.data(),
                             eigen_work_.data())) {
            throw std::runtime_error("gap equation: the projected matrix was not diagonalised");
        }
        // The largest |Ritz value| of either sign, an estimate of the norm of A; the tolerance is
        // relative to it, so a strongly negative eigenvalue loosens the test too.
        scale_ = 0.0;
        for (std::size_t i = 0; i < j; ++i) {
            scale_ = std::max(scale_, std::fabs(values_[i]));
        }
    }

    // ||A V s - theta V s|| = ||F t||, t the last block's rows of s, from
    // the residuals' Gram matrix: sqrt(t^dagger G t).
    bool estimates_met(std::size_t count)
    {
        const std::size_t j = columns_;
        // Only the last block has a residual outside the basis, so only its p_ rows of s count.
        // With one vector of norm 1e-3 and a last component of 1e-6 the estimate is 1e-9, found
        // without applying A.
        const std::size_t start = j - p_;
        team_.run(static_cast<int>(p_ * p_), [&](IndexRange range, int) {
            for (int e = range.begin; e < range.end; ++e) {
                const std::size_t a = static_cast<std::size_t>(e) / p_;
                const std::size_t b = static_cast<std::size_t>(e) % p_;
                gram_[a * p_ + b] = dot(residual_.data() + a * size_, residual_.data() + b * size_, size_);
            }
        });
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t column = j - 1 - i;
            Complex sum(0.0, 0.0);
            for (std::size_t a = 0; a < p_; ++a) {
                Complex row(0.0, 0.0);
                for (std::size_t b = 0; b < p_; ++b) {
                    row += gram_[a * p_ + b] * vectors_[(start + b) * j + column];
                }
                sum += std::conj(vectors_[(start + a) * j + column]) * row;
            }
            // t^dagger G t cannot be negative, but its rounded value can; it is then taken as 0.
            const double estimate = std::sqrt(sum.real() > 0.0 ? sum.real() : 0.0);
            if (!(estimate <= d_.options.tolerance * scale_)) {
                return false;
            }
        }
        return true;
    }

    // The `kept` largest Ritz vectors become the basis, the projected matrix
    // their Ritz values; the residual block stays (A Y = Y Theta + F E^T S_kept).
    void restart(std::size_t kept)
    {
        // Goes through a separate buffer because each Ritz vector is a sum over the whole old
        // basis, which must stay intact until the last one is formed.
        for (std::size_t i = 0; i < kept; ++i) {
            ritz(i, kept_.data() + i * size_);
        }
        const std::size_t j = columns_;
        std::vector<double> theta(kept);
        for (std::size_t i = 0; i < kept; ++i) {
            theta[i] = values_[j - 1 - i];
        }
        std::copy(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(kept * size_), basis_.begin());
        // Clears the couplings of the old basis. Those between the kept vectors and the next block
        // are filled in by the following expand().
        std::fill(projected_.begin(), projected_.end(), Complex(0.0, 0.0));
        for (std::size_t i = 0; i < kept; ++i) {
            projected_[i * m_ + i] = Complex(theta[i], 0.0);
        }
        // Set last, because ritz() and the lookup of theta above still need the old number of
        // columns.
        columns_ = kept;
    }

    GapEquation& equation_;
    GapEquation::Data& d_;
    ThreadTeam& team_;
    std::size_t size_;
    std::size_t m_;
    std::size_t p_;
    // Orthonormal columns now in the basis, at most m_. It is also the stride of matrix_ and
    // vectors_ as of the last diagonalise().
    std::size_t columns_ = 0;
    double scale_ = 0.0;
    std::vector<Complex> basis_;       // [l size + x]
    std::vector<Complex> residual_;    // [i size + x]
    std::vector<Complex> kept_;        // restart vectors
    std::vector<Complex> projected_;   // [a m + b], upper triangle
    std::vector<Complex> matrix_;      // [a j + b]
    std::vector<Complex> vectors_;     // [a j + column]
    std::vector<double> values_;       // ascending
    std::vector<Complex> eigen_work_;
    std::vector<Complex> coefficients_;
    std::vector<Complex> gram_;
};

// The channel's orthonormal basis: for each pair of entries x <= T x (the
// component-major index x = (a n + b) N + k, T x = (b n + a) N - k), the
// vector (e_x + p e_Tx)/sqrt(2), or e_x where x = T x (even parity only).
std::vector<std::size_t> channel_entries(const GapEquation::Data& d)
{
    std::vector<std::size_t> entries;
    const std::size_t s = static_cast<std::size_t>(d.n);
    for (std::size_t ab = 0; ab < d.pairs; ++ab) {
        const std::size_t ba = (ab % s) * s + ab / s;
        for (std::size_t k = 0; k < d.points; ++k) {
            const std::size_t x = ab * d.points + k;
            const std::size_t tx = ba * d.points + d.negative[k];
            // Each exchanged pair is listed once, by its lower index. An entry that is its own
            // partner is listed only for even parity, so the length matches channel_dimension.
            if (x < tx || (x == tx && d.options.parity > 0)) {
                entries.push_back(x);
            }
        }
    }
    return entries;
}

// The partner T x of an entry; applying it twice gives x back. For two orbitals on 4 x 4 x 1, x =
// 17 is (a, b) = (0, 1) at k = 1, and its partner is (1, 0) at -k = 3, index 2 * 16 + 3 = 35.
std::size_t exchanged(const GapEquation::Data& d, std::size_t x)
{
    const std::size_t s = static_cast<std::size_t>(d.n);
    const std::size_t ab = x / d.points;
    const std::size_t k = x % d.points;
    return ((ab % s) * s + ab / s) * d.points + d.negative[k];
}

// A y on every basis vector of the channel, <b_i, A b_j>, diagonalised whole.
struct Dense {
    std::vector<double> values;     // ascending
    std::vector<Complex> vectors;   // [i dim + column]
    std::vector<std::size_t> entries;
};

// Builds the matrix of A column by column, one application per basis vector, and diagonalises it
// once. The number of applications is the channel's dimension, which solve() keeps at or below
// krylov.
Dense dense_solve(GapEquation& equation, GapEquation::Data& d)
{
    Dense dense;
    dense.entries = channel_entries(d);
    const std::size_t dim = dense.entries.size();
    const double half_root = std::sqrt(0.5);
    const double p = static_cast<double>(d.options.parity);
    std::vector<Complex> y(d.vector, Complex(0.0, 0.0));
    std::vector<Complex> ay(d.vector);
    std::vector<Complex> matrix(dim * dim);
    for (std::size_t j = 0; j < dim; ++j) {
        const std::size_t x = dense.entries[j];
        const std::size_t tx = exchanged(d, x);
        if (x == tx) {
            y[x] = Complex(1.0, 0.0);
        } else {
            y[x] = Complex(half_root, 0.0);
            y[tx] = Complex(half_root * p, 0.0);
        }
        equation.apply(y.data(), ay.data());
        // Only these two entries were set, so clearing them makes y zero again for the next column
        // without a pass over the whole vector.
        y[x] = Complex(0.0, 0.0);
        y[tx] = Complex(0.0, 0.0);
        for (std::size_t i = 0; i <= j; ++i) {
            const std::size_t xi = dense.entries[i];
            const std::size_t txi = exchanged(d, xi);
            // The product of A b_j with b_i, which has at most two non-zero entries. Rows up to j
            // suffice because only the upper triangle is read.
            matrix[i * dim + j] = xi == txi ? ay[xi] : (ay[xi] + ay[txi] * p) * half_root;
        }
    }
    dense.values.resize(dim);
    dense.vectors.resize(dim * dim);
    std::vector<Complex> work(hermitian_eigen_work(static_cast<int>(dim)));
    if (!hermitian_eigen(static_cast<int>(dim), matrix.data(), dense.values.data(), dense.vectors.data(),
                         work.data())) {
        throw std::runtime_error("gap equation: the channel's matrix was not diagonalised");
    }
    return dense;
}

// The vector of the dense solution's `column` in the full space.
void dense_vector(const GapEquation::Data& d, const Dense& dense, std::size_t column, Complex* out)
{
    const std::size_t dim = dense.entries.size();
    const double half_root = std::sqrt(0.5);
    const double p = static_cast<double>(d.options.parity);
    std::fill(out, out + d.vector, Complex(0.0, 0.0));
    for (std::size_t i = 0; i < dim; ++i) {
        const std::size_t x = dense.entries[i];
        const std::size_t tx = exchanged(d, x);
        const Complex c = dense.vectors[i * dim + column];
        if (x == tx) {
            out[x] = c;
        } else {
            // The two halves carry |c|^2/2 each, so a unit eigenvector of the matrix stays a unit
            // vector in the full space.
            out[x] = c * half_root;
            out[tx] = c * (half_root * p);
        }
    }
}

}  // namespace

PairingResult GapEquation::solve()
{
    Data& d = *data_;
    const long applications_before = applications_;
    // Reset on each call, so that solving again starts from the same random vectors.
    d.random_state = 0x243F6A8885A308D3ULL;
    const std::size_t count = static_cast<std::size_t>(d.options.count);
    PairingResult result;
    result.orbitals = d.n;
    result.sizes = d.bands->sizes;
    result.parity = d.options.parity;
    result.dimension = d.dimension;
    result.eigenvalues.resize(count);
    result.residuals.resize(count);
    result.gaps.assign(count * d.vector, Complex(0.0, 0.0));

    std::vector<Complex> y(count * d.vector);
    // A channel no larger than the basis is solved exactly, since Krylov would run out of new
    // directions. One orbital on 4 x 4 x 1 has 10 even entries, below the default of 40, and takes
    // this path.
    if (d.dimension <= static_cast<std::size_t>(d.sizes.krylov)) {
        const Dense dense = dense_solve(*this, d);
        const std::size_t dim = dense.entries.size();
        for (std::size_t i = 0; i < count; ++i) {
            dense_vector(d, dense, dim - 1 - i, y.data() + i * d.vector);
            result.eigenvalues[i] = dense.values[dim - 1 - i];
        }
        for (std::size_t i = 0; i < dim; ++i) {
            result.scale = std::max(result.scale, std::fabs(dense.values[i]));
        }
    } else {
        Krylov krylov(*this, d, *team_);
        // The returned flag is not needed: convergence is judged below from residuals measured
        // with A itself, in the same way for both solvers.
        krylov.run(result.restarts);
        for (std::size_t i = 0; i < count; ++i) {
            result.eigenvalues[i] = krylov.ritz(i, y.data() + i * d.vector);
        }
        result.scale = krylov.scale();
    }

    // Delta = -P V S y / lambda, then normalised; A y = -P S (V S y) from
    // the same convolution.
    std::vector<Complex> gap(d.vector);
    std::vector<Complex> ay(d.vector);
    result.converged = true;
    for (std::size_t i = 0; i < count; ++i) {
        const Complex* yi = y.data() + i * d.vector;
        const double lambda = result.eigenvalues[i];
        // The two halves of apply() are called separately so that V S y stays in d.g for the gap;
        // the application is therefore counted by hand.
        convolve_root(d, yi, *team_, d.options.stop);
        negative_root(d, d.g.data(), ay.data(), *team_);
        ++applications_;
        double defect = 0.0;
        for (std::size_t x = 0; x < d.vector; ++x) {
            const Complex r = ay[x] - yi[x] * lambda;
            defect += r.real() * r.real() + r.imag() * r.imag();
        }
        // Relative to the scale of the spectrum: a defect norm of 1e-10 at scale 0.5 gives 2e-10.
        // If all eigenvalues are zero the absolute norm is reported instead.
        result.residuals[i] = result.scale > 0.0 ? std::sqrt(defect) / result.scale : std::sqrt(defect);
        if (!(result.residuals[i] <= d.options.tolerance)) {
            result.converged = false;
        }
        // The factor -1/lambda goes into the normalisation and the phase.
        std::copy(d.g.begin(), d.g.end(), gap.begin());
        // V can leave a part of the other parity in the vector, which the gap must not contain.
        project(d, gap.data(), *team_);
        const double size = norm(gap.data(), d.vector);
        std::size_t largest = 0;
        for (std::size_t x = 0; x < d.vector; ++x) {
            // Ties keep the lower index, so the choice of phase is the same from run to run.
            if (std::abs(gap[x]) > std::abs(gap[largest])) {
                largest = x;
            }
        }
        Complex phase(0.0, 0.0);
        // Makes the largest component real and positive and the norm 1. If it is -3i and the norm
        // is 5, the phase is 0.2i and the component becomes 0.6. Dropping -1/lambda avoids
        // dividing by a zero eigenvalue; a gap that vanishes stays zero.
        if (size > 0.0 && std::abs(gap[largest]) > 0.0) {
            phase = std::conj(gap[largest]) / std::abs(gap[largest]) / size;
        }
        Complex* out = result.gaps.data() + i * d.vector;
        for (std::size_t ab = 0; ab < d.pairs; ++ab) {
            for (std::size_t k = 0; k < d.points; ++k) {
                // Transposes to the layout with the mesh point outermost: with n = 2 and N = 16,
                // component 1 at k = 3 goes from 19 to 13.
                out[k * d.pairs + ab] = gap[ab * d.points + k] * phase;
            }
        }
    }
    // The applications of this call alone, including one check per returned vector; the dense path
    // thus reports dimension + count.
    result.applications = applications_ - applications_before;
    return result;
}

// Builds the equation, solves it once and drops it, so the bands and the kernel need to live only
// for the duration of the call.
PairingResult solve_gap_equation(const MeshBands& bands, double beta, double mu, const Complex* kernel,
                                 const PairingOptions& options)
{
    GapEquation equation(bands, beta, mu, kernel, options);
    return equation.solve();
}

}  // namespace bubble::detail
