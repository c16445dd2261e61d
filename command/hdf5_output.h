// --format hdf5: the result written as an HDF5 file (storage/hdf5_file.h)
// into the new file that --output made, which OutputFile::commit() renames
// into place.
#pragma once

#include <cstddef>
#include <string>

#include "api/bubble.h"
#include "command/output_file.h"

namespace bubble::command {

// Whether this build writes HDF5 files (storage/ was built: HDF5 was found).
bool hdf5_available();

// False, with the reason, when the file could not be written.
bool write_hdf5_output(const Result& result, const OutputFile& output, std::string& problem);
bool write_hdf5_output(const ModelResult& result, const OutputFile& output, std::string& problem);

// Bytes that the HDF5 library holds while it writes a file, beside the
// result: its caches of metadata and its buffers of a few MiB, and the
// writer's own blocks of 32768 rows of momenta.
constexpr std::size_t hdf5_writer_bytes = std::size_t{8} << 20;

}  // namespace bubble::command
