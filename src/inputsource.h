#pragma once

#include <string>

namespace tarnfold {

// The whole content of one input, read into memory at once, so that standard input, pipes and
// process substitutions, which cannot seek, read like files. Content that begins with the gzip
// magic bytes is inflated.
class InputSource {
  public:
    // The name "-" stands for standard input; any other name is opened as a file. Never throws
    // for an input that cannot be read (see failure()); only exhausted memory raises.
    explicit InputSource(const std::string& name);

    bool ok() const { return failure_.empty(); }
    // The bytes of the input, inflated when it was gzip data.
    const std::string& content() const { return content_; }
    bool was_compressed() const { return compressed_; }
    // Why the input could not be read: the system's text for the error (as strerror gives it),
    // or what is wrong with its gzip data; empty when it was read.
    const std::string& failure() const { return failure_; }

  private:
    std::string content_;
    std::string failure_;
    bool compressed_ = false;
};

}  // namespace tarnfold
