#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

namespace tarnfold {

// The most memory a run may take. Applied as a limit on the process's address space, so that
// a run that does not fit fails an allocation and ends with "out of memory" instead of being
// killed by the kernel.
class MemoryLimit {
  public:
    // Bytes, from a whole number with an optional K, M or G suffix (powers of 1024); empty for
    // a malformed or zero text.
    static std::optional<std::uint64_t> parse_size(const std::string& text);
    // The machine's physical memory, or 0 when it cannot be read.
    static std::uint64_t physical_memory();
    // The memory that the system reports available to new allocations ("MemAvailable" of
    // /proc/meminfo), or 0 when it cannot be read.
    static std::uint64_t available_memory();
    // The same from the text of /proc/meminfo.
    static std::uint64_t available_in_meminfo(std::istream& meminfo);
    // The limit of a run that names none: the physical memory, but no more than what is
    // available when the run starts, less a share kept for the system. The kernel kills a
    // process that takes all of its memory before it reaches the physical memory (page
    // tables, the kernel's own pages and other programs): soter/concdb_d2 was killed at 23.2
    // GiB of a machine's 23.5.
    static std::uint64_t default_limit();
    // Limits the address space to `bytes` (nothing when the memory checker of the sanitizers
    // is built in, which reserves far more address space than it uses); false on failure.
    static bool apply(std::uint64_t bytes);
    // Whether apply() limits anything in this build.
    static bool enforced();
    // Hands the free pages inside the heap back to the system, where the C library can (the
    // GNU one): it keeps them for later allocations otherwise, and a run's resident size
    // would then stay at the index's size while the set is built.
    static void return_free_memory();
};

}  // namespace tarnfold
