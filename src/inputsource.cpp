#include "inputsource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace tarnfold {

namespace {
constexpr std::size_t chunk_size = 1 << 16;

// Appends everything that `fd` still holds to `content`; returns 0 or the errno of the failure.
int read_to_end(int fd, std::string& content) {
    struct stat status {};
    // A regular file tells its size, which saves the copies of a growing buffer.
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
        content.reserve(static_cast<std::size_t>(status.st_size));
    }
    char buffer[chunk_size];
    for (;;) {
        const ssize_t count = read(fd, buffer, sizeof buffer);
        if (count > 0) {
            content.append(buffer, static_cast<std::size_t>(count));
        } else if (count == 0) {
            return 0;
        } else if (errno != EINTR) {
            return errno;
        }
    }
}

// Closes a file that it opened, also when an allocation fails while the file is read.
struct OpenedFile {
    int fd;
    bool owned;
    ~OpenedFile() {
        if (owned && fd >= 0) close(fd);
    }
};

// Ends the inflation, also when an allocation fails on the way.
struct Inflation {
    z_stream stream{};
    ~Inflation() { inflateEnd(&stream); }
};

bool starts_with_gzip_magic(const std::string& content) {
    return content.size() >= 2 && static_cast<unsigned char>(content[0]) == 0x1f &&
           static_cast<unsigned char>(content[1]) == 0x8b;
}

// Inflates `compressed`, member after member as gzip -d does, into `inflated`; returns what is
// wrong with the data, or an empty text.
std::string gunzip(const std::string& compressed, std::string& inflated) {
    Inflation inflation;
    z_stream& stream = inflation.stream;
    // 16 + MAX_WBITS: a gzip header and trailer around the deflate data.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) throw std::bad_alloc();
    // avail_in is 32 bits wide: larger inputs are handed over in pieces.
    const std::size_t piece = std::numeric_limits<uInt>::max();
    std::size_t offset = 0;
    char buffer[chunk_size];
    std::string failure;
    for (;;) {
        if (stream.avail_in == 0 && offset < compressed.size()) {
            const std::size_t size = std::min(piece, compressed.size() - offset);
            stream.next_in =
                reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data() + offset));
            stream.avail_in = static_cast<uInt>(size);
            offset += size;
        }
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        const int result = inflate(&stream, Z_NO_FLUSH);
        inflated.append(buffer, sizeof buffer - stream.avail_out);
        const bool input_left = stream.avail_in > 0 || offset < compressed.size();
        if (result == Z_STREAM_END) {
            if (!input_left) break;
            inflateReset(&stream);
        } else if (result == Z_MEM_ERROR) {
            throw std::bad_alloc();
        } else if (result == Z_BUF_ERROR && !input_left) {
            // With fresh room for output, no progress means that the input ended too early.
            failure = "bad gzip data (unexpected end of input)";
            break;
        } else if (result != Z_OK) {
            failure = std::string("bad gzip data (") +
                      (stream.msg != nullptr ? stream.msg : zError(result)) + ")";
            break;
        }
    }
    return failure;
}
}  // namespace

InputSource::InputSource(const std::string& name) {
    const bool standard_input = name == "-";
    const OpenedFile file{standard_input ? STDIN_FILENO : open(name.c_str(), O_RDONLY | O_CLOEXEC),
                          !standard_input};
    if (file.fd < 0) {
        failure_ = std::strerror(errno);
        return;
    }
    std::string raw;
    const int error = read_to_end(file.fd, raw);
    if (error != 0) {
        failure_ = std::strerror(error);
        return;
    }
    if (!starts_with_gzip_magic(raw)) {
        content_ = std::move(raw);
        return;
    }
    compressed_ = true;
    failure_ = gunzip(raw, content_);
    if (!failure_.empty()) content_.clear();
}

}  // namespace tarnfold
