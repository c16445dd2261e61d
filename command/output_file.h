// Where the command writes: standard output, or a file that is replaced only
// once the run is complete.
#pragma once

#include <fstream>
#include <ostream>
#include <string>

namespace bubble::command {

// With the path of a regular file (or of nothing yet), the output goes to a
// new file beside it (same folder, so that the final rename is atomic), which
// commit() renames over it; a symbolic link is followed to the file it names.
// open() makes the new file, and refuses a path that the rename could not
// take (a name or a path too long, another user's file in a sticky folder),
// so that nothing is found wrong once the run is done.  A run that fails, or
// is ended by any signal that ends a process by default and can be caught,
// removes the new file and leaves an existing file at the path as it was; the
// signal then ends the process as it would have.  A device, a pipe or a
// socket is written directly.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Empty path: standard output.  False, with the reason in problem, when
    // the new file cannot be created.  With by_path (--format hdf5, whose
    // library writes a file by its name) the path must be a regular file or
    // nothing yet, and the new file is left empty and closed for the caller
    // to write at new_file(); commit() renames it as ever.
    bool open(const std::string& path, std::string& problem, bool by_path = false);

    std::ostream& stream();

    // With by_path: the new file's name.
    const std::string& new_file() const { return temporary_; }

    // Flushes, and renames the new file into place.  False, with the reason,
    // when anything written could not be written.
    bool commit(std::string& problem);

private:
    std::string path_;
    std::string target_;     // the regular file that commit() replaces
    std::string temporary_;
    std::ofstream file_;
    bool by_path_ = false;
    bool committed_ = false;
};

}  // namespace bubble::command
