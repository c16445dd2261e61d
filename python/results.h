// The module's two result classes, shared between module.cpp (which makes
// them and binds their arrays) and data.cpp (which saves, loads, pickles and
// reshapes them).
#pragma once

#include <pybind11/pybind11.h>

#include <vector>

#include "api/bubble.h"

namespace bubble_python {

namespace py = pybind11;

// The result, owned by Python; its arrays are handed out as views whose base
// is this object, so they live as long as any of them does.
struct PyResult {
    bubble::Result result;
    std::vector<py::ssize_t> shape;  // of one route's values
};

// A model's result, owned by Python as PyResult is: its arrays are views
// whose base is this object.
struct PyModelResult {
    bubble::ModelResult result;
    std::vector<py::ssize_t> shape;  // of one route's values
};

// The shape of one route's values as chi0() gives it: (L/2 + 1, L/2 + 1, M)
// for q = "all" on the grid, else (P, M); a model's (L1, L2, L3, M) for
// q = "all", else (P, M), and four axes of n more with every quadruple.
std::vector<py::ssize_t> values_shape(const bubble::Result& result);
std::vector<py::ssize_t> values_shape(const bubble::ModelResult& result);

// Result.save, ModelResult.save, bubble.load, pickling, Result.full_zone,
// Result.path_q, Result.path_distance and Result.to_xarray, bound onto the
// module's classes Result and ModelResult once they are made.
void bind_data(py::module_& module);

}  // namespace bubble_python
