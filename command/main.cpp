// bubble: the bare particle-hole bubble of the square-lattice band at any
// temperature, frequency count, lattice size and momentum, by the FFT route
// and by the direct momentum sum.  bubble --help lists the options.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>

#include "alloc/alloc.h"
#include "command/compute.h"
#include "command/output.h"
#include "command/request.h"
#include "command/study.h"

namespace {

constexpr int status_failure = 1;
constexpr int status_usage = 2;

double gibibytes(std::size_t bytes)
{
    return static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0);
}

}  // namespace

int main(int argc, char** argv)
{
    install_allocation_failure_handler();

    Request request;
    switch (parse_command_line(argc, argv, request, std::cout, std::cerr)) {
    case ParseStatus::done:
        return std::cout.flush() ? 0 : status_failure;
    case ParseStatus::error:
        return status_usage;
    case ParseStatus::run:
        break;
    }

    // A study needs the memory of its largest run.
    Request largest = request;
    for (int nf : request.sweep_nf) {
        largest.nf = nf > largest.nf ? nf : largest.nf;
    }
    const std::size_t needed = memory_needed(largest);
    const std::size_t available = memory_available();
    if (needed > available) {
        std::fprintf(stderr, "bubble: the run needs %.3g GiB of memory for its arrays, more than the %.3g GiB available\n",
                     gibibytes(needed), gibibytes(available));
        return status_failure;
    }

    std::ofstream file;
    if (!request.output_path.empty()) {
        file.open(request.output_path, std::ios::binary | std::ios::trunc);
        if (!file) {
            std::fprintf(stderr, "bubble: --output accepts a file that can be written, got '%s' (%s)\n",
                         request.output_path.c_str(), std::strerror(errno));
            return status_usage;
        }
    }
    std::ostream& out = request.output_path.empty() ? std::cout : file;

    const bool show_progress = !request.quiet && isatty(STDERR_FILENO) == 1;
    if (!request.sweep_nf.empty()) {
        write_study(request, out, show_progress ? &std::cerr : nullptr);
    } else {
        Computation computation;
        compute(request, computation, show_progress ? &std::cerr : nullptr);
        write_output(request, computation, out);
    }
    if (!out) {
        std::fprintf(stderr, "bubble: the output could not be written to %s\n",
                     request.output_path.empty() ? "standard output" : request.output_path.c_str());
        return status_failure;
    }
    return 0;
}
