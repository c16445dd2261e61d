// Results kept in HDF5 files: a Result or a ModelResult written to a file
// that h5py and the field's tools read as they are, and read back into the
// same C++ types with every value and every parameter equal to the bit.
//
// A client of the public header alone (api/bubble.h), built only where the
// HDF5 C library is found; the command (--format hdf5) and the Python module
// (Result.save, bubble.load) write and read through it.  Like the library it
// never prints: HDF5's own printing of its error stack is silenced for the
// calls made here (and restored after them), and every failure is a
// FileError, one of the library's InvalidArgument, whose message names the
// file and the reason.
//
// Layout (every number in the byte order of the machine that wrote it, as
// HDF5 records it; strings variable-length UTF-8):
//
//   /                 attributes: format ("bubble result" or "bubble model
//                     result"), format_version, version (of the library that
//                     wrote it), kind-specific parameters (below), routes (the
//                     route names in order), q ("points", "all" or "path"),
//                     axis ("imaginary" or "real"), frequencies (M), notes,
//                     error_bound_<route> for each route
//   /nu or /w         float64 (M,): the Matsubara frequencies nu_m = 2 pi m T,
//                     or the real frequencies w_j
//   /<route>/values   complex (HDF5 compound {"r": float64, "i": float64}, which
//                     h5py reads as complex128), attribute axes naming its
//                     dimensions; attribute error_bound on the group
//
// A band's result ("bubble result"):
//   / attributes      every entry of Result::parameters under its name
//                     (temperature, beta, nf, lattice, frequencies,
//                     tail_correction, equal_energies, t, t1, t2, mu, accuracy,
//                     dlr_cutoff and dlr_rank, density, broadening where the run
//                     has them; the interactions as one array, interactions),
//                     parameter_order (the names in Result::parameters' order);
//                     the fields beta, density, dlr_cutoff and dlr_rank under
//                     their names where the parameters lack them (where they
//                     have them, the parameter must be the field)
//   /points           int32 (P, 2): the grid points (x, y), q = (x, y) 2 pi/L;
//                     or /momenta float64 (P, 2) off the grid, in units of pi
//   /q                float64 (P, 2): the same momenta in radians (not read back)
//   /<route>/values   (L/2 + 1, L/2 + 1, M) indexed [x, y, m] for q = all, else
//                     (P, M) indexed [point, m]
//   /<route>/interactions, /<route>/spin, /<route>/charge   with responses: the
//                     U (float64 (U,)) and the channels, complex (U, ...) with the
//                     shape of the values after the first axis
//   /unstable/<k>     one group per entry of Result::unstable, in order: attributes
//                     route, interaction, channel, point, chi0 and the dataset
//                     points (uint64); the group's attribute count
//   /sampled_check    with Request::sampled_check: its fields
//   /request          attributes (and datasets for its lists): every field of
//                     Result::request as it ran
//
// A model's result ("bubble model result"):
//   / attributes      mesh (L1, L2, L3), orbitals, dimension, selection ("charge"
//                     or "all"), temperature, beta, mu, density (when asked),
//                     accuracy, dlr_cutoff, dlr_rank, broadening
//   /points           int32 (P, 3): the mesh points (i1, i2, i3); /q float64
//                     (P, 3) their reduced momenta (i1/L1, i2/L2, i3/L3)
//   /<route>/values   (L1, L2, L3, M[, n, n, n, n]) for q = all, else (P, M[, n, n,
//                     n, n]); the four orbital axes a, b, c, d with selection all
#pragma once

#include <string>

#include "api/bubble.h"

namespace bubble::storage {

// The layout's version, in each file's format_version; a file of a later
// version is refused.
constexpr long long format_version = 1;

// What went wrong with a file: what() is "path accepts <accepts>, got
// '<path>' (<reason>)", the path quoted with its control characters escaped.
class FileError : public InvalidArgument {
public:
    FileError(const std::string& path, const std::string& accepts, const std::string& reason);
    const std::string& path() const { return path_; }
    const std::string& reason() const { return reason_; }

private:
    std::string path_;
    std::string reason_;
};

// Writes the result to a new file beside path (same folder, a name starting
// ".bubble-hdf5-"), with the permissions of the file at path or those of a
// new file, and renames it over path once it is complete: a write that fails
// removes the new file and leaves a file at path as it was.  A symbolic link
// at path keeps pointing where it points (the file it names is replaced).
// Throws FileError for a path that cannot be written (a folder that is not
// there or cannot be written, a directory, a device), for a write that fails
// (a full disk, a file-size limit), and for a result whose arrays do not
// have the sizes of its points and frequencies.
void write_hdf5(const std::string& path, const Result& result);
void write_hdf5(const std::string& path, const ModelResult& result);

// The same written at path itself, created or truncated, for a caller that
// makes the new file and renames it into place (the command's --output,
// whose new file its signal handlers remove).
void write_hdf5_here(const std::string& path, const Result& result);
void write_hdf5_here(const std::string& path, const ModelResult& result);

// Which result a file holds.
enum class Contents {
    result,        // a band's, Result
    model_result,  // a model's, ModelResult
};

// Throws FileError for a file that is not there, cannot be read, is not an
// HDF5 file, or is not one of these (or of a later format_version).
Contents contents(const std::string& path);

// The result as it was written.  Throws FileError as contents() does, for a
// file that holds the other kind of result, and for one whose datasets or
// attributes are missing or of another type or size than the layout's.
Result read_result(const std::string& path);
ModelResult read_model_result(const std::string& path);

}  // namespace bubble::storage
