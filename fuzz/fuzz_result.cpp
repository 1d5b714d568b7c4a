// Feeds arbitrary bytes to MarkingsCollection::read. Only its documented failures may come out
// (runtime_error for an unusable file, invalid_argument and out_of_range for bad tokens). What it
// reads must survive a write and a second read unchanged, and the antichain check must agree
// with a plain pairwise comparison.
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>

#include "fuzz_input_file.h"
#include "markingscollection.h"

namespace tarnfold {

namespace {
[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "fuzz_result: %s\n", why.c_str());
    std::abort();
}

bool covered(const Marking& a, const Marking& b) {
    for (std::size_t i = 0; i < a.tokens.size(); ++i) {
        if (a.tokens[i] > b.tokens[i]) return false;
    }
    return true;
}

bool pairwise_antichain(const MarkingsCollection& c) {
    for (std::size_t a = 0; a < c.markings.size(); ++a) {
        for (std::size_t b = 0; b < c.markings.size(); ++b) {
            if (a != b && covered(c.markings[a], c.markings[b])) return false;
        }
    }
    return true;
}

bool same_markings(const MarkingsCollection& a, const MarkingsCollection& b) {
    if (a.markings.size() != b.markings.size()) return false;
    for (std::size_t i = 0; i < a.markings.size(); ++i) {
        if (a.markings[i].tokens != b.markings[i].tokens) return false;
    }
    return true;
}

bool one_length(const MarkingsCollection& c) {
    for (const Marking& m : c.markings) {
        if (m.tokens.size() != c.markings.front().tokens.size()) return false;
    }
    return true;
}
}  // namespace

// C linkage gives the entry point its plain name, inside the namespace as well.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzInputFile input(".xml");
    static FuzzInputFile copy(".copy.xml");
    MarkingsCollection read;
    try {
        read.read(input.write(data, size));
    } catch (const std::invalid_argument&) {
        return 0;
    } catch (const std::out_of_range&) {
        return 0;
    } catch (const std::runtime_error&) {
        if (!read.markings.empty()) fail("an unusable file left markings behind");
        return 0;
    }

    if (!(read == read)) fail("a collection differs from itself");
    // With mixed lengths the comparison may stop at the first length that differs.
    const bool uniform = read.markings.empty() || one_length(read);
    MarkingsCollection reversed(std::vector<Marking>(read.markings.rbegin(), read.markings.rend()));
    if (uniform && read != reversed) fail("the order of the markings changed equality");

    std::ostringstream xml;
    read.write(xml);
    const std::string text = xml.str();
    MarkingsCollection again;
    try {
        again.read(copy.write(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    } catch (const std::exception& e) {
        fail(std::string("the written file does not read back: ") + e.what());
    }
    if (!same_markings(again, read)) fail("write and read changed the collection");

    // The checks expect markings of one length.
    if (uniform && read.is_antichain() != pairwise_antichain(read)) {
        fail("is_antichain disagrees with the pairwise comparison");
    }
    return 0;
}

}  // namespace tarnfold
