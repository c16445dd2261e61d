// Checked allocation of one-, two- and three-dimensional numeric arrays.
//
// Layouts (elements are not initialised):
//   vector  v[k]: one block of n elements.
//   matrix  m[r][k]: a table of nrow row pointers into one block of nrow * ncol
//           elements; m[r] = m[0] + r * ncol, so m[0] read as nrow * ncol
//           consecutive elements is the whole matrix in row order.
//   cube    t[i][j][k]: a top table of d1 pointers into a middle table of
//           d1 * d2 pointers into one block of d1 * d2 * d3 elements;
//           t[i] = t[0] + i * d2 and t[i][j][k] is block element (i d2 + j) d3 + k.
//
// A request that cannot be met throws std::bad_alloc, with nothing left
// allocated behind it; the caller decides what running out of memory means
// (the programs end with "Allocation Failure!" and status 1, the library
// reports it to its own caller).  Dimensions below 1 and byte counts that do
// not fit std::size_t count as such a request.  A result is never null.
//
// Each array goes back through its own delete_ function, which releases all
// its pieces together: the block first, then the tables from the inside out.
#pragma once

namespace bubble::detail {

int* new_int_vector(int n);
double* new_real_vector(int n);
int** new_int_matrix(int nrow, int ncol);
double** new_real_matrix(int nrow, int ncol);
int*** new_int_cube(int d1, int d2, int d3);
double*** new_real_cube(int d1, int d2, int d3);

void delete_int_vector(int* v);
void delete_real_vector(double* v);
void delete_int_matrix(int** m);
void delete_real_matrix(double** m);
void delete_int_cube(int*** t);
void delete_real_cube(double*** t);

}  // namespace bubble::detail
