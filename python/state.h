// The state of a result for pickle: every field of a Result or a ModelResult
// as bytes, and the result made back from them with every field equal to the
// bit.  Free of Python, so that the tests check it as they check any C++.
//
// The bytes are those of this machine (its byte order and the sizes of the
// library's types, recorded at their head): they cross processes
// (multiprocessing) and files read back on a machine of the same kind, which
// is what pickle is for; an HDF5 file (Result.save) is the result kept for
// anyone else.
#pragma once

#include <string>

#include "api/bubble.h"

namespace bubble_python {

std::string result_state(const bubble::Result& result);
std::string model_result_state(const bubble::ModelResult& result);

// Throws bubble::InvalidArgument ("state") for bytes that are not such a
// state: another kind of result, made on another kind of machine, cut short
// or with more after it.
bubble::Result result_from_state(const std::string& state);
bubble::ModelResult model_result_from_state(const std::string& state);

}  // namespace bubble_python
