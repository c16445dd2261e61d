/*
 * Writes either kind of result into the new file that OutputFile holds, when the build has HDF5.
 * Both public overloads go through one template, which turns a storage error into false and a
 * reason.
 */
#include "command/hdf5_output.h"

#if defined(BUBBLE_HAVE_HDF5)
#include "storage/hdf5_file.h"
#endif

namespace bubble::command {

namespace {

template <typename AnyResult>
bool write_any(const AnyResult& result, const OutputFile& output, std::string& problem)
{
#if defined(BUBBLE_HAVE_HDF5)
    try {
        storage::write_hdf5_here(output.new_file(), result);
        return true;
    } catch (const storage::FileError& error) {
        // Only FileError becomes a false return; an exception of another type passes through to
        // the caller.
        problem = error.reason();
        return false;
    }
#else
    (void)result;
    (void)output;
    problem = "--format hdf5 needs a build with HDF5";
    return false;
#endif
}

}  // namespace

bool hdf5_available()
{
#if defined(BUBBLE_HAVE_HDF5)
    return true;
#else
    return false;
#endif
}

bool write_hdf5_output(const Result& result, const OutputFile& output, std::string& problem)
{
    return write_any(result, output, problem);
}

bool write_hdf5_output(const ModelResult& result, const OutputFile& output, std::string& problem)
{
    return write_any(result, output, problem);
}

}  // namespace bubble::command
