// Feeds arbitrary bytes to the PNML reader. A file it cannot use must end in its one
// runtime_error; malformed content in a logic_error (missing values, bad or out-of-range
// numbers, unsupported elements); anything else, or a net whose views disagree, aborts.
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "fuzz_input_file.h"
#include "marking.h"
#include "markingscollection.h"
#include "mincoversetcomputer.h"
#include "petrinet.h"
#include "pnmlreader.h"

namespace tarnfold {

namespace {
[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "fuzz_pnml: %s\n", why.c_str());
    std::abort();
}

template <typename Record, typename Pointer>
bool points_into(const std::deque<Record>& records, Pointer record) {
    for (const Record& r : records) {
        if (&r == record) return true;
    }
    return false;
}

void check_net(const PetriNet& net) {
    const Marking initial = net.initial_marking();
    if (initial.tokens.size() != net.places.size()) fail("initial marking of the wrong length");
    for (token_t count : initial.tokens) {
        if (count < 0) fail("negative initial count");
    }
    const auto pre = net.mapping_p_t();
    const auto diff = net.mapping_diff();
    if (pre.size() != net.transitions.size() || diff.size() != net.transitions.size()) {
        fail("per-transition views of the wrong size");
    }
    for (std::size_t t = 0; t < pre.size(); ++t) {
        if (pre[t].tokens.size() != net.places.size() ||
            diff[t].tokens.size() != net.places.size()) {
            fail("per-transition marking of the wrong length");
        }
        for (token_t need : pre[t].tokens) {
            if (need < 0 || need >= omega) fail("consumption outside 0..omega-1");
        }
    }
    for (const ArcPT& arc : net.arcs_p_t) {
        if (!points_into(net.places, arc.source) || !points_into(net.transitions, arc.target)) {
            fail("place-to-transition arc points outside the net");
        }
    }
    for (const ArcTP& arc : net.arcs_t_p) {
        if (!points_into(net.transitions, arc.source) || !points_into(net.places, arc.target)) {
            fail("transition-to-place arc points outside the net");
        }
    }
}
// Nets as small as those of fuzz_net, but shaped by the reader (ids shared by a place and a
// transition, weights of 0, repeated arcs) go on through the computation: the default
// run and the tree-walk run must agree and give an antichain that is a covering set.
bool small_enough(const PetriNet& net) {
    if (net.places.size() > 5 || net.transitions.size() > 5) return false;
    for (const Place& place : net.places) {
        if (place.init_mark > 5 && place.init_mark != omega) return false;
    }
    for (const ArcPT& arc : net.arcs_p_t) {
        if (arc.value > 3) return false;
    }
    for (const ArcTP& arc : net.arcs_t_p) {
        if (arc.value > 3) return false;
    }
    return true;
}

void check_computation(const PetriNet& net) {
    MonotonePruningParam walks;
    walks.ot_is_dominated = false;
    walks.ot_prune = false;
    MarkingsCollection results[2];
    int overflows = 0;
    for (int i = 0; i < 2; ++i) {
        MinCoverSetComputer computer(net);
        try {
            results[i] = computer.compute(i == 0 ? MonotonePruningParam() : walks);
        } catch (const std::overflow_error&) {
            ++overflows;
        }
    }
    if (overflows == 1) fail("only one of default and tree walks overflows");
    if (overflows == 2) return;
    if (results[0] != results[1]) fail("default and tree walks give different sets");
    if (!results[0].is_antichain()) fail("result is not an antichain");
    if (!results[0].is_covering_set(net)) fail("result is not a covering set");
}
}  // namespace

// C linkage gives the entry point its plain name, inside the namespace as well.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzInputFile input(".pnml");
    const std::string& path = input.write(data, size);
    // The reader's message for an input it cannot use, whose second line gives the reason.
    const std::string unusable = "Error: The file " + path + " is not a valid PNML file\nReason: ";
    try {
        PnmlReader reader;
        const PetriNet net = reader.read(path, pnml_omega_limit);
        check_net(net);
        if (small_enough(net)) {
            try {
                check_computation(net);
            } catch (const std::exception& e) {
                fail(std::string("the computation threw: ") + e.what());
            }
        }
    } catch (const std::logic_error&) {
        // Missing ids or texts, malformed and out-of-range numbers, unsupported elements.
    } catch (const std::runtime_error& e) {
        const std::string message = e.what();
        if (message.compare(0, unusable.size(), unusable) != 0 ||
            message.size() == unusable.size()) {
            fail("unexpected runtime_error: " + message);
        }
    }
    return 0;
}

}  // namespace tarnfold
