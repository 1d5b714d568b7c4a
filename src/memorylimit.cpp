/*
 * Turns a size text or the machine's own memory figures into a byte count, and sets such a count
 * as the soft limit on the process's address space. A reading of 0 means unknown, and
 * default_limit falls back on whichever of its two readings is left. Nothing is stored between
 * calls; the limit itself lives in the kernel. With the address sanitizer built in, apply succeeds
 * without touching it.
 */
#include "memorylimit.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <limits>
#include <string>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define TARNFOLD_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARNFOLD_ADDRESS_SANITIZER 1
#endif
#endif

namespace tarnfold {

std::optional<std::uint64_t> MemoryLimit::parse_size(const std::string& text) {
    std::size_t digits = 0;
    // The cast matters: isdigit is undefined for a negative char.
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) {
        ++digits;
    }
    // At most one character may follow the digits, so "4G" passes while "4GB" and "4 G" are
    // refused.
    if (digits == 0 || text.size() - digits > 1) return std::nullopt;
    unsigned shift = 0;
    if (digits < text.size()) {
        switch (std::toupper(static_cast<unsigned char>(text[digits]))) {
            case 'K':
                shift = 10;
                break;
            case 'M':
                shift = 20;
                break;
            case 'G':
                shift = 30;
                break;
            default:
                return std::nullopt;
        }
    }
    constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        const auto digit = static_cast<std::uint64_t>(text[i] - '0');
        // Tested before the multiplication, which would otherwise wrap around unnoticed.
        if (value > (most - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    // The shift must not push bits out: with G, the largest number accepted is 2^34 - 1.
    if (value == 0 || value > (most >> shift)) return std::nullopt;
    return value << shift;
}

std::uint64_t MemoryLimit::physical_memory() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

std::uint64_t MemoryLimit::available_in_meminfo(std::istream& meminfo) {
    std::string name;
    std::uint64_t kilobytes = 0;
    std::string unit;
    while (meminfo >> name >> kilobytes) {
        // Drops the rest of the line, with or without a unit, so that the next read starts at a
        // name.
        std::getline(meminfo, unit);
        if (name == "MemAvailable:") return kilobytes << 10;
    }
    return 0;
}

std::uint64_t MemoryLimit::available_memory() {
    std::ifstream meminfo("/proc/meminfo");
    return available_in_meminfo(meminfo);
}

std::uint64_t MemoryLimit::default_limit() {
    // A thirty-second of the available memory: 0.7 GiB of 23.
    constexpr unsigned kept_share = 32;
    const std::uint64_t physical = physical_memory();
    const std::uint64_t available = available_memory();
    // If both readings failed, this returns 0.
    if (available == 0) return physical;
    const std::uint64_t usable = available - available / kept_share;
    return physical == 0 ? usable : std::min(physical, usable);
}

bool MemoryLimit::enforced() {
#ifdef TARNFOLD_ADDRESS_SANITIZER
    return false;
#else
    return true;
#endif
}

bool MemoryLimit::apply(std::uint64_t bytes) {
#ifdef TARNFOLD_ADDRESS_SANITIZER
    (void)bytes;
    return true;
#else
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0) return false;
    // A lower limit set from outside stays.
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur <= bytes) return true;
    // An unprivileged process cannot go above the hard limit, so a larger request is cut down to
    // it and still counts as success.
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < bytes) bytes = limit.rlim_max;
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    return setrlimit(RLIMIT_AS, &limit) == 0;
#endif
}

void MemoryLimit::return_free_memory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace tarnfold
