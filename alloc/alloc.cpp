/*
 * Builds arrays whose pointer tables lead into a single contiguous block of elements, and releases
 * them again. Sizes pass through element_count and byte_count, request then obtains each piece
 * from malloc, and the templates link the pieces together. The exported functions only fix the
 * element type to int or double. Because the memory comes from malloc, it must go back through
 * free and not delete[].
 */
#include "alloc/alloc.h"

#include <cstddef>
#include <cstdlib>
#include <limits>
#include <new>

namespace bubble::detail {

namespace {

constexpr std::size_t size_max = std::numeric_limits<std::size_t>::max();

// count * dimension; a dimension below 1 or a product beyond std::size_t is a
// request that no allocator can meet.
std::size_t element_count(std::size_t count, int dimension)
{
    // Tested before the cast: -1 would turn into a huge extent, and 0 would divide by zero below.
    if (dimension < 1) {
        throw std::bad_alloc();
    }
    const std::size_t extent = static_cast<std::size_t>(dimension);
    if (count > size_max / extent) {
        throw std::bad_alloc();
    }
    return count * extent;
}

std::size_t byte_count(std::size_t count, std::size_t element_size)
{
    // Dividing avoids the wrap it tests for: with a 64-bit size_t and 8-byte elements, 2^61
    // elements would multiply to 0 bytes.
    if (count > size_max / element_size) {
        throw std::bad_alloc();
    }
    return count * element_size;
}

// One block of the given size, or the pieces requested before it released
// and std::bad_alloc thrown.
void* request(std::size_t bytes, void* earlier = nullptr, void* earliest = nullptr)
{
    void* block = std::malloc(bytes);
    // Callers pass at least one byte, so null here means failure and not an empty request. Freeing
    // an unused null argument does nothing.
    if (block == nullptr) {
        std::free(earlier);
        std::free(earliest);
        throw std::bad_alloc();
    }
    return block;
}

// Every byte count is validated before the first request, so a refused size
// leaves nothing half built behind it.

template <typename T>
T* new_vector(int n)
{
    const std::size_t bytes = byte_count(element_count(1, n), sizeof(T));
    return static_cast<T*>(request(bytes));
}

template <typename T>
T** new_matrix(int nrow, int ncol)
{
    const std::size_t rows = element_count(1, nrow);
    const std::size_t cells = element_count(rows, ncol);
    const std::size_t row_bytes = byte_count(rows, sizeof(T*));
    const std::size_t cell_bytes = byte_count(cells, sizeof(T));

    T** m = static_cast<T**>(request(row_bytes));
    m[0] = static_cast<T*>(request(cell_bytes, m));
    for (std::size_t r = 1; r < rows; ++r) {
        m[r] = m[r - 1] + ncol;
    }
    return m;
}

template <typename T>
T*** new_cube(int d1, int d2, int d3)
{
    const std::size_t tops = element_count(1, d1);
    const std::size_t middles = element_count(tops, d2);
    const std::size_t cells = element_count(middles, d3);
    const std::size_t top_bytes = byte_count(tops, sizeof(T**));
    const std::size_t middle_bytes = byte_count(middles, sizeof(T*));
    const std::size_t cell_bytes = byte_count(cells, sizeof(T));

    T*** t = static_cast<T***>(request(top_bytes));
    t[0] = static_cast<T**>(request(middle_bytes, t));
    for (std::size_t i = 1; i < tops; ++i) {
        t[i] = t[i - 1] + d2;
    }
    T** middle = t[0];
    middle[0] = static_cast<T*>(request(cell_bytes, middle, t));
    // One pass fills the whole middle table across top-level boundaries. For 2 x 3 x 4, middle[3]
    // is t[1][0] and lies 12 elements into the block.
    for (std::size_t q = 1; q < middles; ++q) {
        middle[q] = middle[q - 1] + d3;
    }
    return t;
}

template <typename T>
void delete_matrix(T** m)
{
    // The block is reachable only through m[0], so m[0] must be non-null-table storage still
    // holding the block's start, and is read before the table goes.
    std::free(m[0]);
    std::free(m);
}

template <typename T>
void delete_cube(T*** t)
{
    std::free(t[0][0]);
    std::free(t[0]);
    std::free(t);
}

}  // namespace

int* new_int_vector(int n) { return new_vector<int>(n); }
double* new_real_vector(int n) { return new_vector<double>(n); }
int** new_int_matrix(int nrow, int ncol) { return new_matrix<int>(nrow, ncol); }
double** new_real_matrix(int nrow, int ncol) { return new_matrix<double>(nrow, ncol); }
int*** new_int_cube(int d1, int d2, int d3) { return new_cube<int>(d1, d2, d3); }
double*** new_real_cube(int d1, int d2, int d3) { return new_cube<double>(d1, d2, d3); }

void delete_int_vector(int* v) { std::free(v); }
void delete_real_vector(double* v) { std::free(v); }
void delete_int_matrix(int** m) { delete_matrix(m); }
void delete_real_matrix(double** m) { delete_matrix(m); }
void delete_int_cube(int*** t) { delete_cube(t); }
void delete_real_cube(double*** t) { delete_cube(t); }

}  // namespace bubble::detail
