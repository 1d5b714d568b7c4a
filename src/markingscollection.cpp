#include "markingscollection.h"

#include <tinyxml2.h>

#include <deque>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "enabledtransitions.h"
#include "markingtable.h"
#include "node.h"
#include "orderedtuples.h"
#include "outputfile.h"

namespace tarnfold {
inline namespace TARNFOLD_WIDTH_NAMESPACE {

MarkingsCollection::MarkingsCollection(std::vector<Marking>&& markings_in)
    : markings(std::move(markings_in)) {
    markings_in.clear();
}

namespace {
// Lines gathered into blocks of some tens of kilobytes, each written at once; the stream is
// flushed once at the end, where it was flushed after every line.
class BlockWriter {
  public:
    explicit BlockWriter(std::ostream& os) : os_(os) {}
    std::string& text() { return text_; }
    void end_line() {
        text_ += '\n';
        if (text_.size() >= block_size) write_out();
    }
    void finish() {
        write_out();
        os_.flush();
    }

  private:
    static constexpr std::size_t block_size = 64 * 1024;
    std::ostream& os_;
    std::string text_;
    void write_out() {
        os_.write(text_.data(), static_cast<std::streamsize>(text_.size()));
        text_.clear();
    }
};
}  // namespace

std::ostream& operator<<(std::ostream& os, const MarkingsCollection& collection) {
    BlockWriter out(os);
    for (const Marking& marking : collection.markings) {
        marking.append_text(out.text());
        out.end_line();
    }
    out.finish();
    return os;
}

void MarkingsCollection::write(std::ostream& os) const {
    BlockWriter out(os);
    out.text() += "<?xml version=\"1.0\" ?>";
    out.end_line();
    out.text() += "<minCovSet id=\"mcs0\">";
    out.end_line();
    for (std::size_t k = 0; k < markings.size(); ++k) {
        out.text() += "  <omegaMarking id=\"om" + std::to_string(k) + "\">";
        markings[k].append_text(out.text());
        out.text() += "</omegaMarking>";
        out.end_line();
    }
    out.text() += "</minCovSet>";
    out.end_line();
    out.finish();
}

bool MarkingsCollection::write(const std::string& filename) const {
    try {
        OutputFile("result file", filename).store([this](std::ostream& os) { write(os); });
    } catch (const std::runtime_error&) {
        return false;
    }
    return true;
}

namespace {
token_t narrow_token(long long value) {
    // Keeps the low bits, two's complement, as a stored token count.
    using unsigned_token = std::make_unsigned_t<token_t>;
    return static_cast<token_t>(static_cast<unsigned_token>(value));
}

std::vector<std::string> split_words(const char* text) {
    std::istringstream words(text);
    std::vector<std::string> tokens;
    for (std::string token; words >> token;) tokens.push_back(token);
    return tokens;
}
}  // namespace

void MarkingsCollection::read(const std::string& filename) {
    markings.clear();
    tinyxml2::XMLDocument document;
    if (document.LoadFile(filename.c_str()) != tinyxml2::XML_SUCCESS) {
        throw std::runtime_error("cannot read the result file " + filename);
    }
    const tinyxml2::XMLElement* set = document.FirstChildElement("minCovSet");
    if (set == nullptr) {
        throw std::runtime_error("the file " + filename + " holds no minCovSet element");
    }
    for (const tinyxml2::XMLElement* element = set->FirstChildElement("omegaMarking");
         element != nullptr; element = element->NextSiblingElement("omegaMarking")) {
        const char* text = element->GetText();
        if (text == nullptr) {
            // The writer gives a marking of length 0 no text; nothing can follow it.
            markings.emplace_back();
            return;
        }
        const std::vector<std::string> tokens = split_words(text);
        // Appended before the entries are converted, so that a bad token leaves the entries
        // read so far in the collection.
        markings.emplace_back(tokens.size(), 0);
        Marking& marking = markings.back();
        for (std::size_t j = 0; j < tokens.size(); ++j) {
            marking.tokens[j] = tokens[j][0] == 'w' ? omega : narrow_token(std::stoll(tokens[j]));
        }
    }
}

namespace {
// The index answers "is some other member covering this one" without comparing every pair; it
// needs markings of one common, non-zero length.
bool indexable(const std::vector<Marking>& markings) {
    if (markings.empty() || markings.front().tokens.empty()) return false;
    const std::size_t length = markings.front().tokens.size();
    for (const Marking& marking : markings) {
        if (marking.tokens.size() != length) return false;
    }
    return true;
}

// Tree nodes standing for the members, all active, and an index over them. The index keeps
// tails, as the computer's does, so that it costs about a trie node per member rather than
// one per member and place; every entry is counted active, so that the searches still read
// the flag of each entry they reach and a member set inactive for a moment is passed over.
struct MemberIndex {
    std::deque<Node> nodes;
    OrderedTuples index;
    // Most successors of a member equal a member; the table finds those without a search.
    MarkingTable exact;

    explicit MemberIndex(const std::vector<Marking>& markings) {
        index.track_activity();
        index.compress_tails();
        // The places in which the members differ come first, as in the computer's index.
        if (!markings.empty()) {
            std::vector<char> varies(markings.front().tokens.size(), 0);
            for (const Marking& marking : markings) {
                OrderedTuples::note_varying(marking, markings.front(), varies);
            }
            std::vector<std::uint32_t> order = OrderedTuples::varying_first(varies);
            if (!order.empty()) index.relevel(std::move(order));
        }
        for (const Marking& marking : markings) {
            nodes.emplace_back(Marking(marking), nullptr);
            nodes.back().active = true;
            index.insert(&nodes.back());
            index.set_counted_active(&nodes.back(), true);
            exact.insert(&nodes.back());
        }
    }

    bool covers(const Marking& m) const {
        return exact.find(m) != nullptr || index.is_dominated(m);
    }
};

bool covered_by_some(const Marking& m, const std::vector<Marking>& markings) {
    for (const Marking& r : markings) {
        if (m <= r) return true;
    }
    return false;
}
}  // namespace

bool MarkingsCollection::is_antichain() const {
    if (!indexable(markings)) {
        for (std::size_t a = 0; a < markings.size(); ++a) {
            for (std::size_t b = 0; b < markings.size(); ++b) {
                if (a != b && markings[a] <= markings[b]) return false;
            }
        }
        return true;
    }
    MemberIndex members(markings);
    for (Node& node : members.nodes) {
        // With the member itself set aside, any active covering entry is another member.
        node.active = false;
        const bool covered = members.index.is_dominated(node.marking);
        node.active = true;
        if (covered) return false;
    }
    return true;
}

bool MarkingsCollection::is_covering_set(const PetriNet& net) const {
    const std::vector<Marking> pre = net.mapping_p_t();
    const std::vector<Marking> effect = net.mapping_diff();
    const bool use_index = indexable(markings);
    const MemberIndex members(use_index ? markings : std::vector<Marking>{});
    // Only markings of the net's length can be fired from; others are left to the plain test.
    const bool by_place =
        use_index && !pre.empty() && markings.front().tokens.size() == pre.front().tokens.size();
    EnabledTransitions enabled(by_place ? pre : std::vector<Marking>{});
    std::vector<std::uint32_t> fired;
    for (const Marking& m : markings) {
        fired.clear();
        if (by_place) {
            enabled.list(m, fired);
        } else {
            for (std::uint32_t t = 0; t < pre.size(); ++t) {
                if (pre[t] <= m) fired.push_back(t);
            }
        }
        for (const std::uint32_t t : fired) {
            Marking successor(m);
            successor.add_omegaless_marking(effect[t]);
            const bool covered =
                use_index ? members.covers(successor) : covered_by_some(successor, markings);
            if (!covered) return false;
        }
    }
    return true;
}

bool MarkingsCollection::operator==(const MarkingsCollection& other) const {
    if (markings.size() != other.markings.size()) return false;
    std::vector<bool> matched(other.markings.size(), false);
    for (const Marking& a : markings) {
        bool found = false;
        for (std::size_t j = 0; j < other.markings.size(); ++j) {
            if (matched[j]) continue;
            const Marking& b = other.markings[j];
            if (b.tokens.size() != a.tokens.size()) return false;
            if (a == b) {
                matched[j] = true;
                found = true;
                break;
            }
        }
        if (!found) return false;
    }
    return true;
}

bool MarkingsCollection::operator!=(const MarkingsCollection& other) const {
    return !(*this == other);
}

}  // namespace TARNFOLD_WIDTH_NAMESPACE
}  // namespace tarnfold
