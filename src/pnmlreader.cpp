#include "pnmlreader.h"

#include <tinyxml2.h>

#include <cctype>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "inputsource.h"

namespace tarnfold {
inline namespace TARNFOLD_WIDTH_NAMESPACE {

using tinyxml2::XMLElement;

namespace {
const long long largest_finite = static_cast<long long>(omega) - 1;

std::string limits_text() {
    return "0.." + std::to_string(largest_finite);
}

// Describes an element for messages: its kind and, when it has one, its id.
std::string describe(const XMLElement* element) {
    const char* id = element->Attribute("id");
    return std::string(element->Name()) + (id != nullptr ? " " + std::string(id) : " without id");
}

std::string required_attribute(const XMLElement* element, const char* name,
                               const std::string& where) {
    const char* value = element->Attribute(name);
    if (value == nullptr) {
        throw std::logic_error(where + ": " + describe(element) + " has no " + name + " attribute");
    }
    return value;
}

bool is_space(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Optional white space, an optional sign, decimal digits, optional white space: anything else
// (a fraction, an exponent, a unit after the number) would otherwise be cut off silently.
bool is_whole_number(const char* text) {
    while (is_space(*text)) ++text;
    if (*text == '+' || *text == '-') ++text;
    const char* digits = text;
    while (*text >= '0' && *text <= '9') ++text;
    if (text == digits) return false;
    while (is_space(*text)) ++text;
    return *text == '\0';
}

// The number held by the "text" child of `holder` (an initialMarking or an inscription).
long long number_of(const XMLElement* holder, const std::string& where) {
    const XMLElement* text_element = holder->FirstChildElement("text");
    if (text_element == nullptr) {
        throw std::logic_error(where + ": " + holder->Name() + " has no text element");
    }
    const char* text = text_element->GetText();
    if (text == nullptr) {
        throw std::logic_error(where + ": the text of " + holder->Name() + " is empty");
    }
    if (!is_whole_number(text)) {
        throw std::invalid_argument(where + ": " + holder->Name() + " \"" + text +
                                    "\" is not a whole number");
    }
    try {
        return std::stoll(text, nullptr, 10);
    } catch (const std::out_of_range&) {
        throw std::out_of_range(where + ": " + holder->Name() + " " + text + " is out of range");
    }
}

token_t initial_count(long long value, long long limit, const std::string& where) {
    if (value >= limit) return omega;
    if (value < 0 || value > largest_finite) {
        throw std::out_of_range(where + ": initial marking " + std::to_string(value) +
                                " is outside " + limits_text());
    }
    return static_cast<token_t>(value);
}

// Maps each id to the position of its first record, the one a search from the front finds.
template <typename Record>
std::unordered_map<std::string, std::size_t> first_positions(const std::deque<Record>& records) {
    std::unordered_map<std::string, std::size_t> positions;
    positions.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) positions.emplace(records[i].id, i);
    return positions;
}

std::size_t position_of(const std::unordered_map<std::string, std::size_t>& positions,
                        const std::string& id) {
    const auto found = positions.find(id);
    return found == positions.end() ? SIZE_MAX : found->second;
}

bool is_net_content(const XMLElement* element) {
    const std::string name = element->Name();
    return name == "place" || name == "transition" || name == "arc" || name == "page";
}

// Rejects the first place, transition, arc or page, in document order, that lies beside the
// first page in the net or is a page nested in it: the reader would otherwise return a smaller
// net than the file describes.
void expect_single_page(const XMLElement* net, const XMLElement* page, const std::string& where) {
    const std::string single = ": only single-page nets are read";
    for (const XMLElement* child = net->FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement()) {
        if (child == page) {
            const XMLElement* nested = page->FirstChildElement("page");
            if (nested != nullptr) {
                throw std::invalid_argument(where + ": " + describe(nested) +
                                            " is nested in the first page" + single);
            }
        } else if (is_net_content(child)) {
            throw std::invalid_argument(where + ": " + describe(child) +
                                        " lies outside the first page" + single);
        }
    }
}

// The one error of an input that gives no document to read: the first line stays the same
// whatever the cause, the second gives the cause.
std::runtime_error invalid_file(const std::string& filename, const std::string& reason) {
    return std::runtime_error("Error: The file " + filename +
                              " is not a valid PNML file\nReason: " + reason);
}

// tinyxml2's error as "line 3: XML_ERROR_MISMATCHED_ELEMENT: XMLElement name=page", without the
// code and line number that its error text repeats.
std::string parse_error(const tinyxml2::XMLDocument& document) {
    const std::string line = std::to_string(document.ErrorLineNum());
    std::string text = "line " + line + ": " + document.ErrorName();
    const std::string full = document.ErrorStr();
    const std::string details_after = "Line number=" + line + ": ";
    const std::size_t details = full.find(details_after);
    if (details != std::string::npos) text += ": " + full.substr(details + details_after.size());
    return text;
}

// Reads the whole input and parses it; the input's bytes are released once the document holds
// its own copy.
void load(tinyxml2::XMLDocument& document, const std::string& filename) {
    const InputSource input(filename);
    if (!input.ok()) throw invalid_file(filename, input.failure());
    if (document.Parse(input.content().data(), input.content().size()) != tinyxml2::XML_SUCCESS) {
        throw invalid_file(filename, "not XML (" + parse_error(document) + ")");
    }
}

std::invalid_argument repeated_id(const std::string& where, const std::string& kind) {
    return std::invalid_argument(where + ": the id is already taken by an earlier " + kind);
}

// An arc whose one end is a place and whose other end (`end`, at place position `end_place`,
// SIZE_MAX when it is no place) is not a transition.
std::invalid_argument unlinked_arc(const std::string& where, const std::string& source,
                                   const std::string& target, std::size_t end_place,
                                   const std::string& end) {
    if (end_place != SIZE_MAX) {
        return std::invalid_argument(where + " joins two places, " + source + " and " + target);
    }
    return std::invalid_argument(where + ": " + end + " " + (end == "source" ? source : target) +
                                 " is no place or transition of the page");
}
}  // namespace

PetriNet PnmlReader::read(const std::string& filename, long long limit) {
    PetriNet net;
    filename_ = filename;
    read_as_omega.clear();
    tinyxml2::XMLDocument document;
    load(document, filename);
    const XMLElement* pnml = document.FirstChildElement("pnml");
    const XMLElement* net_element = pnml ? pnml->FirstChildElement("net") : nullptr;
    page = net_element ? net_element->FirstChildElement("page") : nullptr;
    if (page == nullptr) throw invalid_file(filename, "no pnml/net/page element");

    try {
        expect_single_page(net_element, page, filename_);
        read_places(limit, net);
        read_transitions(net);
        read_arcs(net);
    } catch (...) {
        // The page belongs to the document, which goes away with this call.
        page = nullptr;
        throw;
    }
    page = nullptr;
    return net;
}

void PnmlReader::read_places(long long limit, PetriNet& net) {
    std::unordered_set<std::string> ids;
    for (const XMLElement* place = page->FirstChildElement("place"); place != nullptr;
         place = place->NextSiblingElement("place")) {
        std::string id = required_attribute(place, "id", filename_);
        const std::string where = filename_ + ": place " + id;
        if (place->FirstChildElement("hlinitialMarking") != nullptr) {
            throw std::invalid_argument(
                where + " has an hlinitialMarking: coloured (high-level) nets are not supported");
        }
        const XMLElement* marking = place->FirstChildElement("initialMarking");
        token_t count = 0;
        if (marking != nullptr) {
            const long long value = number_of(marking, where);
            count = initial_count(value, limit, where);
            if (count == omega && value != omega) read_as_omega.push_back(OmegaReading{id, value});
        }
        if (!ids.insert(id).second) throw repeated_id(where, "place");
        net.add_place(Place{std::move(id), count});
    }
}

void PnmlReader::read_transitions(PetriNet& net) const {
    std::unordered_set<std::string> ids;
    for (const XMLElement* transition = page->FirstChildElement("transition");
         transition != nullptr; transition = transition->NextSiblingElement("transition")) {
        std::string id = required_attribute(transition, "id", filename_);
        if (!ids.insert(id).second) {
            throw repeated_id(filename_ + ": transition " + id, "transition");
        }
        net.add_transition(Transition{std::move(id)});
    }
}

void PnmlReader::read_arcs(PetriNet& net) const {
    const auto place_positions = first_positions(net.places);
    const auto transition_positions = first_positions(net.transitions);
    for (const XMLElement* arc = page->FirstChildElement("arc"); arc != nullptr;
         arc = arc->NextSiblingElement("arc")) {
        std::string id = required_attribute(arc, "id", filename_);
        const std::string source = required_attribute(arc, "source", filename_);
        const std::string target = required_attribute(arc, "target", filename_);
        const std::string where = filename_ + ": arc " + id;
        const char* type = arc->Attribute("type");
        if (type != nullptr && std::string(type) != "normal") {
            throw std::invalid_argument(where + " has type \"" + type +
                                        "\": only normal arcs are supported");
        }
        if (arc->FirstChildElement("hlinscription") != nullptr) {
            throw std::invalid_argument(
                where + " has an hlinscription: coloured (high-level) nets are not supported");
        }
        const XMLElement* inscription = arc->FirstChildElement("inscription");
        const long long weight = inscription != nullptr ? number_of(inscription, where) : 1;
        if (weight < 0 || weight > largest_finite) {
            throw std::out_of_range(where + ": weight " + std::to_string(weight) + " is outside " +
                                    limits_text());
        }
        const auto value = static_cast<token_t>(weight);

        // The first place, in order, whose id is the source or the target decides the direction,
        // so that an id shared by a place and a transition stands for the place.
        const std::size_t as_source = position_of(place_positions, source);
        const std::size_t as_target = position_of(place_positions, target);
        const std::size_t t_source = position_of(transition_positions, source);
        const std::size_t t_target = position_of(transition_positions, target);
        if (as_source != SIZE_MAX && as_source <= as_target) {
            if (t_target == SIZE_MAX)
                throw unlinked_arc(where, source, target, as_target, "target");
            net.add_arc_p_t(
                ArcPT{std::move(id), &net.places[as_source], &net.transitions[t_target], value});
        } else if (as_target != SIZE_MAX) {
            if (t_source == SIZE_MAX)
                throw unlinked_arc(where, source, target, as_source, "source");
            net.add_arc_t_p(
                ArcTP{std::move(id), &net.transitions[t_source], &net.places[as_target], value});
        } else if (t_source != SIZE_MAX && t_target != SIZE_MAX) {
            throw std::invalid_argument(where + " joins two transitions, " + source + " and " +
                                        target);
        } else {
            throw unlinked_arc(where, source, target, SIZE_MAX,
                               t_source == SIZE_MAX ? "source" : "target");
        }
    }
}

}  // namespace TARNFOLD_WIDTH_NAMESPACE
}  // namespace tarnfold
