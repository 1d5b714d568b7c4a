#pragma once

#include <deque>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "marking.h"

namespace tarnfold {
inline namespace TARNFOLD_WIDTH_NAMESPACE {

struct Place {
    std::string id;
    token_t init_mark;
};

struct Transition {
    std::string id;
};

// Arc from a place to a transition; the pointers lead into the owning net.
struct ArcPT {
    std::string id;
    Place* source;
    Transition* target;
    token_t value;
};

// Arc from a transition to a place; the pointers lead into the owning net.
struct ArcTP {
    std::string id;
    Transition* source;
    Place* target;
    token_t value;
};

// A place/transition net as read. Places and transitions are kept in deques so that appending
// never moves a stored record and the arcs' pointers stay valid.
class PetriNet {
  public:
    std::deque<Place> places;
    std::deque<Transition> transitions;
    std::vector<ArcPT> arcs_p_t;
    std::vector<ArcTP> arcs_t_p;

    PetriNet() = default;
    PetriNet(PetriNet&& other) noexcept;
    PetriNet(const PetriNet&) = delete;
    PetriNet& operator=(const PetriNet&) = delete;
    ~PetriNet();

    void add_place(Place&& place);
    void add_transition(Transition&& transition);
    void add_arc_p_t(ArcPT&& arc);
    void add_arc_t_p(ArcTP&& arc);

    Marking initial_marking() const;
    // Per transition: the tokens it needs and consumes in each place.
    std::vector<Marking> mapping_p_t() const;
    // Per transition: the tokens it produces in each place.
    std::vector<Marking> mapping_t_p() const;
    // Per transition: produced minus consumed, per place.
    std::vector<Marking> mapping_diff() const;
};

// Id to position; a repeated id maps to its last position.
std::map<std::string, unsigned long> compute_places_ind(const std::deque<Place>& places);
std::map<std::string, unsigned long> compute_transitions_ind(
    const std::deque<Transition>& transitions);

std::ostream& operator<<(std::ostream& os, const PetriNet& net);

}  // namespace TARNFOLD_WIDTH_NAMESPACE
}  // namespace tarnfold
