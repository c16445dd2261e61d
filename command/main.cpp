// bubble: the bare particle-hole bubble of a square-lattice band at any
// temperature, frequency count, lattice size and momentum, by the FFT route
// and by the direct momentum sum.  bubble --help lists the options.
//
// A client of the library (api/bubble.h): it reads the command line, asks the
// library, and writes what it gets.
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <sstream>
#include <system_error>

#include "api/bubble.h"
#include "command/hdf5_output.h"
#include "command/options.h"
#include "command/output.h"
#include "command/output_file.h"
#include "command/progress.h"

namespace {

using namespace bubble;
using namespace bubble::command;

constexpr int status_failure = 1;
constexpr int status_usage = 2;

// Written without allocating: the line for memory that ran out must not need
// memory itself.
int fail(const char* message)
{
    std::cerr << "bubble: " << message << std::endl;
    return status_failure;
}

int fail(const std::string& message)
{
    return fail(message.c_str());
}

// --help and --version: written through a buffer, so that a full disk or a
// closed standard output is seen and said.
int write_information(const std::string& text)
{
    std::cout << text << std::flush;
    if (!std::cout) {
        return fail("the text could not be written to standard output");
    }
    return 0;
}

// What the library says of the values' accuracy (such as the fft route's
// rounding floor at low temperature), then the values: an HDF5 file, or the
// text that write_text writes.  False, with `problem` said, when the HDF5
// file could not be written.
template <typename AnyResult, typename WriteText>
bool write_values(const AnyResult& result, bool hdf5, OutputFile& output, std::string& problem, WriteText write_text)
{
    for (const std::string& note : result.notes) {
        std::cerr << "bubble: " << note << '\n';
    }
    std::cerr.flush();
    if (hdf5) {
        return write_hdf5_output(result, output, problem);
    }
    write_text();
    return true;
}

// A model's interaction is the library's "interaction"; on this command line
// it is --kanamori or --vertex, whichever was given.
template <typename Work>
auto with_interaction_named(const Invocation& invocation, Work work)
{
    try {
        return work();
    } catch (const InvalidArgument& error) {
        if (error.parameter() != "interaction") {
            throw;
        }
        throw InvalidArgument(invocation.kanamori ? "kanamori" : "vertex", error.accepts(), error.value());
    }
}

int run(const Invocation& invocation)
{
    OutputFile output;
    std::string problem;
    const bool hdf5 = invocation.format == OutputFormat::hdf5;
    if (!output.open(invocation.output_path, problem, hdf5)) {
        std::cerr << "bubble: --output accepts a file that can be written, got " << quoted(invocation.output_path)
                  << " (" << problem << ")" << std::endl;
        return status_usage;
    }

    const bool show_progress = !invocation.quiet && isatty(STDERR_FILENO) == 1;
    Progress progress;
    {
        ProgressLine line(show_progress ? &std::cerr : nullptr, progress);
        switch (invocation.mode) {
        case Mode::study: {
            const std::vector<StudyRow> rows = convergence_study(invocation.request, invocation.sweep_nf, &progress);
            line.finish();
            write_study(invocation, rows, output.stream());
            break;
        }
        case Mode::accuracy_study: {
            const std::vector<AccuracyRow> rows =
                accuracy_study(invocation.request, invocation.sweep_accuracy, &progress);
            line.finish();
            write_accuracy_study(invocation, rows, output.stream());
            break;
        }
        case Mode::instability: {
            const Instability instability = leading_instability(invocation.request, invocation.search, &progress);
            line.finish();
            for (const std::string& note : instability_notes(instability)) {
                std::cerr << note << '\n';
            }
            std::cerr.flush();
            write_instability(invocation, instability, output.stream());
            break;
        }
        case Mode::model_instability: {
            const ModelInstability instability = with_interaction_named(invocation, [&] {
                return leading_instability(invocation.model_request, *invocation.vertex, invocation.model_search,
                                           &progress);
            });
            line.finish();
            write_model_instability(invocation, instability, output.stream());
            break;
        }
        case Mode::pairing: {
            const Pairing pairing = with_interaction_named(invocation, [&] {
                return eliashberg(invocation.model_request, *invocation.vertex, invocation.pairing, &progress);
            });
            line.finish();
            write_pairing(invocation, pairing, output.stream());
            break;
        }
        case Mode::model: {
            const ModelResult result = compute(invocation.model_request, &progress,
                                               model_output_bytes(invocation, invocation.model_request));
            line.finish();
            if (!write_values(result, hdf5, output, problem,
                              [&] { write_model_result(invocation, result, output.stream()); })) {
                return fail("the output could not be written to " + quoted(invocation.output_path) + " (" +
                            problem + ")");
            }
            break;
        }
        case Mode::run: {
            // The library checks the run, this output's own memory included,
            // before it allocates; nothing reaches the output before.  The
            // study and the search check their own runs.
            const Result result =
                compute(*invocation.problem, &progress, output_bytes(invocation, *invocation.problem));
            line.finish();
            for (const std::string& warning : instability_warnings(result)) {
                std::cerr << warning << '\n';
            }
            if (!write_values(result, hdf5, output, problem,
                              [&] { write_result(invocation, result, output.stream()); })) {
                return fail("the output could not be written to " + quoted(invocation.output_path) + " (" +
                            problem + ")");
            }
            break;
        }
        }
    }
    if (!output.commit(problem)) {
        return fail("the output could not be written to " +
                    (invocation.output_path.empty() ? std::string("standard output") : quoted(invocation.output_path)) +
                    " (" + problem + ")");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // A file-size limit makes the write fail with EFBIG, which is reported,
    // instead of ending the process with a signal and a partial file.
    std::signal(SIGXFSZ, SIG_IGN);
#if defined(__GLIBC__)
    // One arena of the allocator for all the threads.  glibc's malloc gives
    // each thread that allocates an arena of its own, 64 MiB of address space
    // (128 MiB while it is made) that no estimate holds and a limit on the
    // address space counts; with one, what the run maps is what its estimate
    // says.  The routes' threads allocate once per point or per solve at
    // most, so they seldom wait for one another.
    mallopt(M_ARENA_MAX, 1);
#endif
    // The command writes through the C++ streams alone: unsynchronised with
    // C's stdio, standard output gets a buffer of its own instead of a call
    // into stdio for every field.
    std::ios_base::sync_with_stdio(false);

    // The parser's checks are the library's: whatever else they throw
    // (memory, a resource) is reported like the run's, not left to abort.
    try {
        Invocation invocation;
        std::ostringstream information;
        switch (parse_command_line(argc, argv, invocation, information, std::cerr)) {
        case ParseStatus::done:
            return write_information(information.str());
        case ParseStatus::error:
            return status_usage;
        case ParseStatus::run:
            break;
        }
        return run(invocation);
    } catch (const InvalidArgument& e) {
        std::cerr << refusal(e) << std::endl;
        return status_usage;
    } catch (const OutOfMemory& e) {
        return fail(e.what());
    } catch (const std::bad_alloc&) {
        return fail("memory ran out; a smaller lattice, NF or fewer threads need less");
    } catch (const std::system_error& e) {
        return fail(std::string("the system refused a resource the run needs: ") + e.what());
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}
