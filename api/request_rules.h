// Rules of the request shared by the library's own sources.
#pragma once

#include <string>

#include "api/bubble.h"

namespace bubble::detail {

// The shortest text that reads back as the same double ("0.1", "1e-16", "inf").
std::string number_text(double value);

bool is_power_of_two(long long n);

// M when the request leaves it at 0: min(17, NF + 1).
int default_frequencies(int nf);

// The threads of a request that leaves them at 0.
int hardware_threads();

// Throws OutOfMemory, naming `what`, when memory_needed(request) exceeds
// memory_available().
void check_memory(const Request& request, const char* what);

}  // namespace bubble::detail
