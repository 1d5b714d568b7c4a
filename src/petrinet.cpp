/*
 * Holds a Petri net as lists of places, transitions and arcs, and turns them into the markings and
 * weight tables used for computing with it. Places and transitions are numbered by their position
 * in the lists, and every marking built here uses a place's position as its column. The weight
 * tables have one row per transition; they are rebuilt from the arcs on each call, so they reflect
 * whatever has been added by then.
 */
#include "petrinet.h"

#include <type_traits>
#include <utility>

namespace tarnfold {
inline namespace TARNFOLD_WIDTH_NAMESPACE {

// Move construction hands over the containers' storage, so pointers to places and transitions stay
// valid in the new net. Clearing the source leaves it an empty net.
PetriNet::PetriNet(PetriNet&& other) noexcept
    : places(std::move(other.places)),
      transitions(std::move(other.transitions)),
      arcs_p_t(std::move(other.arcs_p_t)),
      arcs_t_p(std::move(other.arcs_t_p)) {
    other.places.clear();
    other.transitions.clear();
    other.arcs_p_t.clear();
    other.arcs_t_p.clear();
}

// Arcs go first, so that none is left referring to a place or transition already destroyed.
PetriNet::~PetriNet() {
    arcs_t_p.clear();
    arcs_p_t.clear();
    transitions.clear();
    places.clear();
}

// Appending to a deque does not move its existing elements, so pointers to earlier places survive.
void PetriNet::add_place(Place&& place) {
    places.push_back(std::move(place));
}

void PetriNet::add_transition(Transition&& transition) {
    transitions.push_back(std::move(transition));
}

void PetriNet::add_arc_p_t(ArcPT&& arc) {
    arcs_p_t.push_back(std::move(arc));
}

void PetriNet::add_arc_t_p(ArcTP&& arc) {
    arcs_t_p.push_back(std::move(arc));
}

Marking PetriNet::initial_marking() const {
    Marking marking(places.size(), 0);
    for (std::size_t i = 0; i < places.size(); ++i) marking.tokens[i] = places[i].init_mark;
    return marking;
}

namespace {
// One marking per transition holding the weights of `arcs` at their places; a later arc
// between the same place and transition overwrites an earlier one.
template <typename Arc, typename TransitionOf, typename PlaceOf>
std::vector<Marking> weights_by_transition(const std::deque<Place>& places,
                                           const std::deque<Transition>& transitions,
                                           const std::vector<Arc>& arcs, TransitionOf transition_of,
                                           PlaceOf place_of) {
    const auto place_ind = compute_places_ind(places);
    const auto transition_ind = compute_transitions_ind(transitions);
    std::vector<Marking> result(transitions.size(), Marking(places.size(), 0));
    for (const Arc& arc : arcs) {
        // Ends are matched by id, not by address. An id that the net does not hold makes `at`
        // throw std::out_of_range.
        const unsigned long row = transition_ind.at(transition_of(arc)->id);
        const unsigned long column = place_ind.at(place_of(arc)->id);
        result[row].tokens[column] = arc.value;
    }
    return result;
}
}  // namespace

std::vector<Marking> PetriNet::mapping_p_t() const {
    return weights_by_transition(
        places, transitions, arcs_p_t, [](const ArcPT& arc) { return arc.target; },
        [](const ArcPT& arc) { return arc.source; });
}

std::vector<Marking> PetriNet::mapping_t_p() const {
    return weights_by_transition(
        places, transitions, arcs_t_p, [](const ArcTP& arc) { return arc.source; },
        [](const ArcTP& arc) { return arc.target; });
}

// The net effect of firing each transition: tokens produced minus tokens consumed. A place with
// equal weights both ways gets 0, the same as an unconnected one, so this table cannot show what a
// transition needs in order to fire.
std::vector<Marking> PetriNet::mapping_diff() const {
    std::vector<Marking> result(transitions.size(), Marking(places.size(), 0));
    const std::vector<Marking> produced = mapping_t_p();
    const std::vector<Marking> consumed = mapping_p_t();
    for (std::size_t i = 0; i < transitions.size(); ++i) {
        for (std::size_t j = 0; j < places.size(); ++j) {
            // Two's-complement wrap-around, as the subtraction of two token counts.
            using unsigned_token = std::make_unsigned_t<token_t>;
            // Types narrower than int are promoted before subtracting, so the outer unsigned cast
            // brings the result back into range: with 8 bits, 1 - 3 becomes 254, which a signed
            // token then holds as -2.
            result[i].tokens[j] = static_cast<token_t>(
                static_cast<unsigned_token>(static_cast<unsigned_token>(produced[i].tokens[j]) -
                                            static_cast<unsigned_token>(consumed[i].tokens[j])));
        }
    }
    return result;
}

namespace {
// If an id occurs twice, the last position wins; the earlier record's row or column then receives
// no weights.
template <typename Record>
std::map<std::string, unsigned long> index_by_id(const std::deque<Record>& records) {
    std::map<std::string, unsigned long> index;
    for (std::size_t i = 0; i < records.size(); ++i) index[records[i].id] = i;
    return index;
}
}  // namespace

std::map<std::string, unsigned long> compute_places_ind(const std::deque<Place>& places) {
    return index_by_id(places);
}

std::map<std::string, unsigned long> compute_transitions_ind(
    const std::deque<Transition>& transitions) {
    return index_by_id(transitions);
}

// Token counts are cast to int because a character-sized type would be printed as a character.
std::ostream& operator<<(std::ostream& os, const PetriNet& net) {
    os << "Places:" << std::endl;
    for (const Place& place : net.places) {
        os << "id: " << place.id << ", init. mark.: " << static_cast<int>(place.init_mark)
           << std::endl;
    }
    os << "Transitions:" << std::endl;
    for (const Transition& transition : net.transitions) os << "id: " << transition.id << std::endl;
    os << "Arcs places->transitions:" << std::endl;
    for (const ArcPT& arc : net.arcs_p_t) {
        os << "id: " << arc.id << ", source: " << arc.source->id << " -> target: " << arc.target->id
           << ", value: " << static_cast<int>(arc.value) << std::endl;
    }
    os << "Arcs transitions->places:" << std::endl;
    for (const ArcTP& arc : net.arcs_t_p) {
        os << "id: " << arc.id << ", source: " << arc.source->id << " -> target: " << arc.target->id
           << ", value: " << static_cast<int>(arc.value) << std::endl;
    }
    return os;
}

}  // namespace TARNFOLD_WIDTH_NAMESPACE
}  // namespace tarnfold
