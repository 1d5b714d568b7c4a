#include "pnmlreader.h"

#include <tinyxml2.h>

#include <stdexcept>
#include <string>
#include <unordered_map>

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
    try {
        return std::stoll(text, nullptr, 10);
    } catch (const std::invalid_argument&) {
        throw std::invalid_argument(where + ": " + holder->Name() + " \"" + text +
                                    "\" is not a number");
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
}  // namespace

PetriNet PnmlReader::read(const std::string& filename, long long limit) {
    PetriNet net;
    filename_ = filename;
    read_as_omega.clear();
    tinyxml2::XMLDocument document;
    const std::string message = "Error: The file " + filename + " is not a valid PNML file";
    if (document.LoadFile(filename.c_str()) != tinyxml2::XML_SUCCESS) {
        throw std::runtime_error(message);
    }
    const XMLElement* pnml = document.FirstChildElement("pnml");
    const XMLElement* net_element = pnml ? pnml->FirstChildElement("net") : nullptr;
    page = net_element ? net_element->FirstChildElement("page") : nullptr;
    if (page == nullptr) throw std::runtime_error(message);

    try {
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
        net.add_place(Place{std::move(id), count});
    }
}

void PnmlReader::read_transitions(PetriNet& net) const {
    for (const XMLElement* transition = page->FirstChildElement("transition");
         transition != nullptr; transition = transition->NextSiblingElement("transition")) {
        net.add_transition(Transition{required_attribute(transition, "id", filename_)});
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

        // The first place, in order, whose id is the source or the target decides the direction.
        const std::size_t as_source = position_of(place_positions, source);
        const std::size_t as_target = position_of(place_positions, target);
        if (as_source != SIZE_MAX && as_source <= as_target) {
            const std::size_t t = position_of(transition_positions, target);
            if (t == SIZE_MAX) continue;
            net.add_arc_p_t(
                ArcPT{std::move(id), &net.places[as_source], &net.transitions[t], value});
        } else if (as_target != SIZE_MAX) {
            const std::size_t t = position_of(transition_positions, source);
            if (t == SIZE_MAX) continue;
            net.add_arc_t_p(
                ArcTP{std::move(id), &net.transitions[t], &net.places[as_target], value});
        }
    }
}

}  // namespace TARNFOLD_WIDTH_NAMESPACE
}  // namespace tarnfold
