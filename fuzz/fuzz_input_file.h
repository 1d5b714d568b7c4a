/*
 * Hands in-memory bytes to code that opens files by name; each write replaces the previous
 * contents, and the destructor deletes the file.
 */
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

// The readers take file names, so each input goes through one scratch file per process.
class FuzzInputFile {
  public:
    // Two objects alive in one process need different suffixes, or they share a path.
    explicit FuzzInputFile(const char* suffix) {
        const char* dir = std::getenv("TMPDIR");
        path_ = std::string(dir != nullptr ? dir : "/tmp") + "/tarnfold-fuzz-" +
                std::to_string(getpid()) + suffix;
    }
    ~FuzzInputFile() { std::remove(path_.c_str()); }

    const std::string& write(const uint8_t* data, size_t size) {
        FILE* file = std::fopen(path_.c_str(), "wb");
        // Buffered bytes may fail to reach the file until fclose, so its result counts too; size 0
        // passes and leaves an empty file.
        if (file == nullptr || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0) {
            std::perror(path_.c_str());
            std::abort();
        }
        return path_;
    }

  private:
    std::string path_;
};
