#pragma once

#include <functional>
#include <ostream>
#include <string>

namespace tarnfold {

// A file that a run writes its result to. A regular file is replaced whole or not at all: the
// text goes to a temporary file beside it, which is renamed over it only once the text has been
// written, flushed and closed without error; until then the previous file stays as it was.
// A file that cannot be replaced that way (a device, a pipe, or a writable file in a folder
// that takes no new files) is written in place. Every failure throws std::runtime_error with a
// message that names the file by its role ("result file") and, where the system gave one, the
// reason.
class OutputFile {
  public:
    OutputFile(std::string role, std::string name);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Removes a temporary file that was written but not committed.
    ~OutputFile();

    const std::string& name() const { return name_; }

    // Throws if `other` names the same file (the same device and inode once links are
    // followed), so that a slip on the command line cannot overwrite an input.
    void refuse_same_file_as(const std::string& other) const;
    // Throws, with the system's reason, if the file could not be written; leaves no file
    // behind. Meant for before a long computation, so that it does not end in that error.
    void check_writable() const;

    // Writes what `fill` puts into the stream, completely, to the temporary file (or in place);
    // on a failure the temporary file is removed before the exception leaves.
    void write(const std::function<void(std::ostream&)>& fill);
    // Puts the written text in place of the file.
    void commit();
    // write and then commit.
    void store(const std::function<void(std::ostream&)>& fill);

  private:
    std::string role_;
    std::string name_;
    // The file the name leads to once symbolic links are followed: the one to replace.
    std::string target_;
    // The written but not yet committed temporary file, or empty.
    std::string pending_;

    // Removes the temporary file.
    void discard_pending();
    [[noreturn]] void fail(int error) const;
    void write_in_place(const std::function<void(std::ostream&)>& fill) const;
};

}  // namespace tarnfold
