#include "alloc/alloc.h"

#include <climits>
#include <cstddef>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/memory.h"

namespace {

using namespace bubble::detail;

struct Shape {
    int d1;
    int d2;
    int d3;
};

// Writes the block through the pointer of its first row as one run of
// consecutive elements and reads it back through the row pointers.
template <typename T>
void expect_matrix_layout(T** m, int nrow, int ncol)
{
    T* const block = m[0];
    for (int i = 0; i < nrow * ncol; ++i) {
        block[i] = static_cast<T>(i + 1);
    }
    for (int r = 0; r < nrow; ++r) {
        EXPECT_EQ(m[r], block + r * ncol) << "row " << r;
        for (int k = 0; k < ncol; ++k) {
            EXPECT_EQ(m[r][k], static_cast<T>(r * ncol + k + 1)) << "(" << r << ", " << k << ")";
        }
    }
}

template <typename T>
void expect_cube_layout(T*** t, const Shape& s)
{
    T** const middle = t[0];
    T* const block = middle[0];
    for (int i = 0; i < s.d1 * s.d2 * s.d3; ++i) {
        block[i] = static_cast<T>(i + 1);
    }
    for (int i = 0; i < s.d1; ++i) {
        EXPECT_EQ(t[i], middle + i * s.d2) << "top " << i;
        for (int j = 0; j < s.d2; ++j) {
            for (int k = 0; k < s.d3; ++k) {
                const int element = (i * s.d2 + j) * s.d3 + k;
                EXPECT_EQ(&t[i][j][k], block + element) << "(" << i << ", " << j << ", " << k << ")";
                EXPECT_EQ(t[i][j][k], static_cast<T>(element + 1));
            }
        }
    }
}

TEST(Allocation, MatrixRowsPointIntoOneBlockInRowOrder)
{
    // 16 x 32 is the row array of the lattice transform.
    const Shape shapes[] = {{16, 32, 0}, {1, 7, 0}, {5, 1, 0}, {3, 4, 0}};
    for (const Shape& s : shapes) {
        SCOPED_TRACE(testing::Message() << s.d1 << " x " << s.d2);
        double** real_matrix = new_real_matrix(s.d1, s.d2);
        expect_matrix_layout(real_matrix, s.d1, s.d2);
        delete_real_matrix(real_matrix);

        int** int_matrix = new_int_matrix(s.d1, s.d2);
        expect_matrix_layout(int_matrix, s.d1, s.d2);
        delete_int_matrix(int_matrix);
    }
}

TEST(Allocation, CubeTablesPointIntoOneBlockInRowOrder)
{
    const Shape shapes[] = {{2, 3, 4}, {1, 1, 1}, {3, 1, 5}, {4, 2, 1}};
    for (const Shape& s : shapes) {
        SCOPED_TRACE(testing::Message() << s.d1 << " x " << s.d2 << " x " << s.d3);
        int*** int_cube = new_int_cube(s.d1, s.d2, s.d3);
        expect_cube_layout(int_cube, s);
        delete_int_cube(int_cube);

        double*** real_cube = new_real_cube(s.d1, s.d2, s.d3);
        expect_cube_layout(real_cube, s);
        delete_real_cube(real_cube);
    }
}

TEST(Allocation, CubeOfTwoByThreeByFour)
{
    int*** t = new_int_cube(2, 3, 4);
    EXPECT_EQ(t[1], t[0] + 3);
    EXPECT_EQ(t[1][0], t[0][0] + 12);
    EXPECT_EQ(&t[1][2][3], t[0][0] + 23);
    delete_int_cube(t);
}

// Drops the lines that a sanitizer runtime adds on its own ("==pid==..."),
// as AddressSanitizer does when its allocator returns null for a size it
// cannot serve; everything the helpers themselves wrote stays.
std::string without_sanitizer_lines(const std::string& text)
{
    std::string kept;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        end = (end == std::string::npos) ? text.size() : end + 1;
        const std::string line = text.substr(begin, end - begin);
        const std::size_t digits = line.find_first_not_of("0123456789", 2);
        const bool sanitizer_line = line.compare(0, 2, "==") == 0 && digits != std::string::npos && digits > 2 &&
                                    line.compare(digits, 2, "==") == 0;
        if (!sanitizer_line) {
            kept += line;
        }
        begin = end;
    }
    return kept;
}

struct RefusedRequest {
    const char* what;
    void (*request)();
};

// Each refused request throws std::bad_alloc to its caller, writes nothing to
// either stream, and leaves nothing allocated: the tables granted before the
// block was refused go back with it.
TEST(Allocation, RefusedRequestThrowsBadAllocAndLeavesNothingBehind)
{
    const RefusedRequest cases[] = {
        // 2^53 and 2^52 bytes: beyond any address space, so the allocator
        // itself refuses them after the 8 MiB row table was granted.
        {"real matrix of 2^50 doubles", [] { new_real_matrix(1 << 20, 1 << 30); }},
        {"int matrix of 2^50 ints", [] { new_int_matrix(1 << 20, 1 << 30); }},
        // A block of 2^50 bytes behind an 8 MiB middle table.
        {"real cube of 2^47 doubles", [] { new_real_cube(1, 1 << 20, 1 << 27); }},
        {"int cube of 2^47 ints behind both tables", [] { new_int_cube(2, 1 << 19, 1 << 28); }},
        // 2^63 ints are 2^65 bytes, and 2^31 cubed elements overflow the count itself.
        {"int cube beyond size_t bytes", [] { new_int_cube(1 << 21, 1 << 21, 1 << 21); }},
        {"real cube beyond size_t elements", [] { new_real_cube(INT_MAX, INT_MAX, INT_MAX); }},
        {"empty int vector", [] { new_int_vector(0); }},
        {"negative real vector", [] { new_real_vector(-1); }},
        {"matrix without rows", [] { new_real_matrix(0, 4); }},
        {"matrix of negative width", [] { new_int_matrix(4, -2); }},
        {"cube with an empty middle axis", [] { new_real_cube(2, 0, 3); }},
        {"cube with a negative last axis", [] { new_int_cube(2, 3, -1); }},
    };
    for (const RefusedRequest& c : cases) {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        bool refused = false;
        const long long kept = bytes_kept_by_refused(c.request, refused);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(refused) << "no std::bad_alloc";
        EXPECT_EQ(kept, 0) << "bytes still allocated after the refusal";
        EXPECT_EQ(out, "");
        EXPECT_EQ(without_sanitizer_lines(err), "");
    }
}

}  // namespace
