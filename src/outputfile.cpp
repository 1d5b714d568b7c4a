#include "outputfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tarnfold {

namespace fs = std::filesystem;

namespace {
// More links than this in a row are taken for a loop, as the system does.
constexpr int most_links = 40;

// Where a name leads: the file to replace, and what is there now; or why nothing can be
// written there.
struct Target {
    std::string path;
    bool exists = false;
    struct stat status {};
    int error = 0;
};

// Follows a dangling chain of symbolic links to the name that the file will get, the way
// opening the name for writing would create it. Empty for a loop.
std::string end_of_dangling_links(const std::string& name) {
    fs::path path = name;
    for (int hops = 0; hops < most_links; ++hops) {
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(path, error))) return path.string();
        const fs::path link = fs::read_symlink(path, error);
        if (error) return path.string();
        path = link.is_absolute() ? link : path.parent_path() / link;
    }
    return "";
}

Target locate(const std::string& name) {
    Target target;
    if (name.empty()) {
        target.error = ENOENT;
        return target;
    }
    if (stat(name.c_str(), &target.status) == 0) {
        target.exists = true;
        target.path = name;
        // A regular file is replaced where its links lead; anything else (a device, a pipe,
        // /dev/stdout) is opened by its own name, which the system resolves.
        if (S_ISDIR(target.status.st_mode)) target.error = EISDIR;
        if (S_ISREG(target.status.st_mode)) {
            std::error_code error;
            const fs::path canonical = fs::canonical(name, error);
            if (!error) target.path = canonical.string();
        }
        return target;
    }
    target.path = errno == ELOOP ? "" : end_of_dangling_links(name);
    if (target.path.empty()) target.error = ELOOP;
    return target;
}

std::string folder_of(const std::string& path) {
    const fs::path parent = fs::path(path).parent_path();
    return parent.empty() ? "." : parent.string();
}

// Creates a new, empty temporary file beside `path`; returns its descriptor (or -1 with
// errno set) and its name.
int make_temporary_beside(const std::string& path, std::string& temporary) {
    const fs::path target = path;
    temporary =
        (fs::path(folder_of(path)) / ("." + target.filename().string() + ".tarnfold-XXXXXX"))
            .string();
    std::vector<char> pattern(temporary.begin(), temporary.end());
    pattern.push_back('\0');
    const int fd = mkstemp(pattern.data());
    temporary = pattern.data();
    return fd;
}

// The permissions that the replaced file had, or that a new file gets.
mode_t mode_for(const Target& target) {
    if (target.exists) return target.status.st_mode & 07777;
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// Writes the text into the open temporary file; returns 0 or the error that stopped it.
int fill_temporary(int fd, const std::string& temporary, mode_t mode,
                   const std::function<void(std::ostream&)>& fill) {
    if (fchmod(fd, mode) != 0) return errno;
    std::ofstream file(temporary, std::ios::out | std::ios::trunc | std::ios::binary);
    errno = 0;
    if (file) fill(file);
    if (!file) return errno != 0 ? errno : EIO;
    file.close();
    if (file.fail()) return errno != 0 ? errno : EIO;
    // Some file systems report a failed write only when the data reaches them.
    if (fsync(fd) != 0) return errno;
    return 0;
}
}  // namespace

OutputFile::OutputFile(std::string role, std::string name)
    : role_(std::move(role)), name_(std::move(name)) {}

OutputFile::~OutputFile() {
    if (!pending_.empty()) unlink(pending_.c_str());
}

void OutputFile::fail(int error) const {
    throw std::runtime_error("cannot write the " + role_ + " " + name_ + ": " +
                             std::strerror(error));
}

void OutputFile::refuse_same_file_as(const std::string& other) const {
    struct stat mine {};
    struct stat theirs {};
    if (stat(name_.c_str(), &mine) != 0 || stat(other.c_str(), &theirs) != 0) return;
    if (mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino) {
        throw std::runtime_error("the " + role_ + " " + name_ + " is the input file");
    }
}

void OutputFile::check_writable() const {
    const Target target = locate(name_);
    if (target.error != 0) fail(target.error);
    if (target.exists && !S_ISREG(target.status.st_mode)) {
        if (access(target.path.c_str(), W_OK) != 0) fail(errno);
        return;
    }
    std::string temporary;
    const int fd = make_temporary_beside(target.path, temporary);
    if (fd >= 0) {
        close(fd);
        unlink(temporary.c_str());
        return;
    }
    const int error = errno;
    // A folder that takes no new files still lets an existing writable file be written.
    if (target.exists && access(target.path.c_str(), W_OK) == 0) return;
    fail(error);
}

void OutputFile::write(const std::function<void(std::ostream&)>& fill) {
    const Target target = locate(name_);
    if (target.error != 0) fail(target.error);
    target_ = target.path;
    if (target.exists && !S_ISREG(target.status.st_mode)) {
        write_in_place(fill);
        return;
    }
    std::string temporary;
    const int fd = make_temporary_beside(target.path, temporary);
    if (fd < 0) {
        const int error = errno;
        if (target.exists && access(target.path.c_str(), W_OK) == 0) {
            write_in_place(fill);
            return;
        }
        fail(error);
    }
    pending_ = temporary;
    int error = 0;
    try {
        error = fill_temporary(fd, temporary, mode_for(target), fill);
    } catch (...) {
        close(fd);
        discard_pending();
        throw;
    }
    if (close(fd) != 0 && error == 0) error = errno;
    if (error != 0) {
        discard_pending();
        fail(error);
    }
}

void OutputFile::discard_pending() {
    unlink(pending_.c_str());
    pending_.clear();
}

void OutputFile::write_in_place(const std::function<void(std::ostream&)>& fill) const {
    std::ofstream file(target_, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!file) fail(errno != 0 ? errno : EIO);
    errno = 0;
    fill(file);
    if (!file) fail(errno != 0 ? errno : EIO);
    file.close();
    if (file.fail()) fail(errno != 0 ? errno : EIO);
}

void OutputFile::commit() {
    if (pending_.empty()) return;
    if (rename(pending_.c_str(), target_.c_str()) != 0) {
        const int error = errno;
        discard_pending();
        fail(error);
    }
    pending_.clear();
}

void OutputFile::store(const std::function<void(std::ostream&)>& fill) {
    write(fill);
    commit();
}

}  // namespace tarnfold
