#include "transforms/mesh_fft.h"

#include <stdexcept>
#include <vector>

#include "fft/any_length.h"
#include "transforms/lattice_fft.h"

namespace bubble::detail {

// One plan per distinct axis length above 1; the axes of length 1 are
// skipped.
struct MeshFftPlanData {
    std::vector<AnyLengthFft> plans;
    int plan_of_axis[3] = {-1, -1, -1};
    std::size_t work_values = 0;
};

namespace {

// Columns of an outer axis transformed together: each row of a block is one
// run of this many consecutive values (512 bytes) that the first pass reads
// and the last one writes where they are; the passes between them run in the
// work area, two buffers of L x 32 values. Rows of the contiguous axis
// transformed together, copied into the work area as columns (0 would take
// each row alone, through the one-sequence transform). Measured on
// 64 x 64 .. 256 x 256 and 48^3 meshes against blocks of 8, 16 and 32 and
// rows one at a time: these were the fastest, rows one at a time 10 to 30 %
// slower.
constexpr int column_block = 32;
constexpr int row_block = 16;

// Values between consecutive points of the axis: the product of the later
// sizes.
std::size_t axis_stride(const int sizes[3], int axis)
{
    std::size_t stride = 1;
    for (int a = axis + 1; a < 3; ++a) {
        stride *= static_cast<std::size_t>(sizes[a]);
    }
    return stride;
}

int block_of(std::size_t available, int block)
{
    return available < static_cast<std::size_t>(block) ? static_cast<int>(available) : block;
}

// values[i] times factor, part by part: what Complex *= double does. The
// loop has nothing but products, which no contraction can touch, so g++'s
// vectoriser, off in the build, is turned on for it.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("tree-vectorize")))
#endif
void scale(std::complex<double>* values, std::size_t count, double factor)
{
    double* parts = reinterpret_cast<double*>(values);
    for (std::size_t i = 0; i < 2 * count; ++i) {
        parts[i] *= factor;
    }
}

void check_sizes(int l1, int l2, int l3)
{
    if (l1 < 1 || l2 < 1 || l3 < 1) {
        throw std::invalid_argument("mesh_fft_plan: every size must be at least 1");
    }
}

}  // namespace

MeshFftPlan mesh_fft_plan(int l1, int l2, int l3)
{
    check_sizes(l1, l2, l3);
    auto data = std::make_shared<MeshFftPlanData>();
    MeshFftPlan plan;
    plan.sizes[0] = l1;
    plan.sizes[1] = l2;
    plan.sizes[2] = l3;
    std::vector<int> lengths;
    for (int axis = 0; axis < 3; ++axis) {
        const int size = plan.sizes[axis];
        if (size == 1) {
            continue;
        }
        int found = -1;
        for (std::size_t p = 0; p < lengths.size(); ++p) {
            if (lengths[p] == size) {
                found = static_cast<int>(p);
            }
        }
        if (found < 0) {
            found = static_cast<int>(lengths.size());
            lengths.push_back(size);
        }
        data->plan_of_axis[axis] = found;
    }
    data->plans.reserve(lengths.size());
    for (int size : lengths) {
        data->plans.emplace_back(size);
    }
    for (int axis = 0; axis < 3; ++axis) {
        if (data->plan_of_axis[axis] < 0) {
            continue;
        }
        const AnyLengthFft& fft = data->plans[static_cast<std::size_t>(data->plan_of_axis[axis])];
        const std::size_t stride = axis_stride(plan.sizes, axis);
        const std::size_t total = static_cast<std::size_t>(l1) * l2 * l3;
        const std::size_t rows = total / static_cast<std::size_t>(plan.sizes[axis]);
        const std::size_t need = stride != 1          ? fft.many_work_values(block_of(stride, column_block))
                                 : row_block > 0 ? fft.many_work_values(block_of(rows, row_block))
                                                 : fft.work_values();
        if (need > data->work_values) {
            data->work_values = need;
        }
    }
    plan.data = std::move(data);
    return plan;
}

std::size_t mesh_fft_plan_bytes(int l1, int l2, int l3)
{
    check_sizes(l1, l2, l3);
    const int sizes[3] = {l1, l2, l3};
    std::size_t bytes = sizeof(MeshFftPlanData);
    for (int axis = 0; axis < 3; ++axis) {
        bool first = sizes[axis] > 1;
        for (int earlier = 0; earlier < axis; ++earlier) {
            if (sizes[earlier] == sizes[axis]) {
                first = false;
            }
        }
        if (first) {
            bytes += sizeof(AnyLengthFft) + any_length_fft_bytes(sizes[axis]);
        }
    }
    return bytes;
}

std::size_t mesh_fft_work_values(const MeshFftPlan& plan)
{
    return plan.data ? plan.data->work_values : 0;
}

void mesh_fft(const MeshFftPlan& plan, std::complex<double>* values, int flag, std::complex<double>* work)
{
    // The real-space direction carries exp(+2 pi i k.r): the engine's flag is
    // minus the mesh's, as for the lattice transforms.
    const int engine_flag = flag > 0 ? -1 : +1;
    const std::size_t total = static_cast<std::size_t>(plan.sizes[0]) * static_cast<std::size_t>(plan.sizes[1]) *
                              static_cast<std::size_t>(plan.sizes[2]);
    if (plan.data) {
        const MeshFftPlanData& data = *plan.data;
        // The contiguous axis first, then outwards.
        for (int axis = 2; axis >= 0; --axis) {
            if (data.plan_of_axis[axis] < 0) {
                continue;
            }
            const AnyLengthFft& fft = data.plans[static_cast<std::size_t>(data.plan_of_axis[axis])];
            const std::size_t length = static_cast<std::size_t>(plan.sizes[axis]);
            const std::size_t stride = axis_stride(plan.sizes, axis);
            if (stride == 1) {
                // Rows of `length` consecutive values, one after the other.
                const std::size_t rows = total / length;
                if (row_block == 0) {
                    for (std::size_t r = 0; r < rows; ++r) {
                        fft.transform(values + r * length, 1, engine_flag, work);
                    }
                    continue;
                }
                const int block = block_of(rows, row_block);
                for (std::size_t r = 0; r < rows; r += static_cast<std::size_t>(block)) {
                    const int count = block_of(rows - r, block);
                    fft.transform_many(values + r * length, 1, static_cast<std::ptrdiff_t>(length), count,
                                       engine_flag, work);
                }
                continue;
            }
            // Columns `stride` values apart, in blocks of adjacent columns
            // within each outer index.
            const std::size_t span = length * stride;
            const std::size_t outer = total / span;
            const int block = block_of(stride, column_block);
            for (std::size_t o = 0; o < outer; ++o) {
                std::complex<double>* base = values + o * span;
                for (std::size_t c = 0; c < stride; c += static_cast<std::size_t>(block)) {
                    const int count = block_of(stride - c, block);
                    fft.transform_many(base + c, static_cast<std::ptrdiff_t>(stride), 1, count, engine_flag, work);
                }
            }
        }
    }
    if (flag == to_real_space) {
        // As lattice_fft scales: every value times the double 1/N.
        scale(values, total, 1.0 / static_cast<double>(total));
    }
}

}  // namespace bubble::detail
