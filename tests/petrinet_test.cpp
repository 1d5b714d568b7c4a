/*
 * Builds small nets from layouts that name records by position and checks what PetriNet derives
 * from them: the initial marking, the id maps, the three arc mappings and the listing. Places and
 * transitions are added before arcs, because an arc holds the addresses of its two ends. A mapping
 * has one marking per transition with one count per place, and the difference is what a transition
 * puts into a place minus what it takes. Moving a net must leave those addresses valid.
 */
#include "petrinet.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace tarnfold {

namespace {

// An arc given by the positions of its place and transition in the net.
struct ArcLayout {
    // True for an arc from the place to the transition, false for the reverse; PT and TP name the
    // two values in the tables.
    bool place_to_transition;
    // This index and the next one are used unchecked, so they must lie within the places and
    // transitions of the same layout.
    std::size_t place;
    std::size_t transition;
    token_t value;
};

// Filled by nested braces in member order: {{{"p", 1}}, {"t"}, {{PT, 0, 0, 2}}} is a place p with
// one token, a transition t, and an arc of weight 2 from p to t.
struct NetLayout {
    std::vector<std::pair<std::string, token_t>> places;
    std::vector<std::string> transitions;
    std::vector<ArcLayout> arcs;
};

// Adds the records the way the reader does: places, then transitions, then arcs in order.
PetriNet build(const NetLayout& layout) {
    PetriNet net;
    for (const auto& [id, init] : layout.places) net.add_place(Place{id, init});
    for (const std::string& id : layout.transitions) net.add_transition(Transition{id});
    int number = 0;
    for (const ArcLayout& arc : layout.arcs) {
        // One counter serves both directions, so an id tells the position in the layout: the third
        // arc is a2 even when it is the first from a transition to a place.
        const std::string id = "a" + std::to_string(number++);
        // The addresses stay valid because no place or transition is added once the arcs have
        // begun.
        Place* place = &net.places[arc.place];
        Transition* transition = &net.transitions[arc.transition];
        if (arc.place_to_transition) {
            net.add_arc_p_t(ArcPT{id, place, transition, arc.value});
        } else {
            net.add_arc_t_p(ArcTP{id, transition, place, arc.value});
        }
    }
    return net;
}

std::string listing_of(const PetriNet& net) {
    std::ostringstream os;
    os << net;
    return os.str();
}

constexpr bool PT = true;
constexpr bool TP = false;

TEST(PetriNetTest, EmptyNetHasEmptyViewsAndListsHeadingsOnly) {
    const PetriNet net;
    EXPECT_TRUE(net.initial_marking().tokens.empty());
    EXPECT_TRUE(net.mapping_p_t().empty());
    EXPECT_TRUE(net.mapping_t_p().empty());
    EXPECT_TRUE(net.mapping_diff().empty());
    EXPECT_EQ(listing_of(net),
              "Places:\nTransitions:\nArcs places->transitions:\nArcs transitions->places:\n");
}

TEST(PetriNetTest, InitialMarkingCopiesCountsInPlaceOrder) {
    // The second p keeps its own count: the marking goes by position and does not merge records
    // with equal ids.
    const PetriNet net = build({{{"p", 3}, {"q", omega}, {"r", 0}, {"p", 5}}, {}, {}});
    EXPECT_EQ(net.initial_marking(), (Marking{3, omega, 0, 5}));
}

TEST(PetriNetTest, IndexMapsKeepTheLastPositionOfARepeatedId) {
    // x stands at 0, 2 and 4, so its entry ends as 4; t stands at 0 and 2 and ends as 2.
    const PetriNet net =
        build({{{"x", 0}, {"y", 0}, {"x", 0}, {"z", 0}, {"x", 0}}, {"t", "x", "t", "u"}, {}});
    EXPECT_EQ(compute_places_ind(net.places),
              (std::map<std::string, unsigned long>{{"x", 4}, {"y", 1}, {"z", 3}}));
    // A transition may share an id with a place: the maps are separate.
    EXPECT_EQ(compute_transitions_ind(net.transitions),
              (std::map<std::string, unsigned long>{{"t", 2}, {"u", 3}, {"x", 1}}));
    EXPECT_TRUE(compute_places_ind({}).empty());
}

// The expected views of one net. Each entry of diff is the t_p entry minus the p_t entry.
struct MappingCase {
    const char* name;
    NetLayout net;
    std::vector<Marking> p_t;
    std::vector<Marking> t_p;
    std::vector<Marking> diff;
};

TEST(PetriNetTest, MappingsPlaceArcWeightsByPositionLastArcWinning) {
    // In the repeated place id case the first arc points at place 0, but its weight goes to column
    // 2, the last p, where the later weight 3 replaces it. With 2 produced there, the difference
    // is 2 - 3 = -1, and column 0 stays 0 throughout.
    const std::vector<MappingCase> cases = {
        {"transitions without places",
         {{}, {"t0", "t1"}, {}},
         {Marking(), Marking()},
         {Marking(), Marking()},
         {Marking(), Marking()}},
        {"a place without arcs has 0 in its column",
         {{{"p", 1}, {"idle", 4}}, {"t"}, {{PT, 0, 0, 2}, {TP, 0, 0, 1}}},
         {{2, 0}},
         {{1, 0}},
         {{-1, 0}}},
        {"repeated arcs between one place and one transition: the last decides",
         {{{"p", 0}}, {"t"}, {{PT, 0, 0, 2}, {PT, 0, 0, 3}, {TP, 0, 0, 5}, {TP, 0, 0, 1}}},
         {{3}},
         {{1}},
         {{-2}}},
        {"input 1 and output 3 change the place by +2",
         {{{"p", 0}}, {"t"}, {{PT, 0, 0, 1}, {TP, 0, 0, 3}}},
         {{1}},
         {{3}},
         {{2}}},
        {"a loop of equal weights changes nothing but still demands tokens",
         {{{"p", 0}}, {"t"}, {{PT, 0, 0, 2}, {TP, 0, 0, 2}}},
         {{2}},
         {{2}},
         {{0}}},
        {"rows follow transition order, columns place order",
         {{{"p0", 0}, {"p1", 0}, {"p2", 0}},
          {"t0", "t1"},
          {{TP, 2, 1, 4}, {PT, 1, 0, 1}, {PT, 0, 1, 2}, {TP, 0, 0, 7}}},
         {{0, 1, 0}, {2, 0, 0}},
         {{7, 0, 0}, {0, 0, 4}},
         {{7, -1, 0}, {-2, 0, 4}}},
        {"a repeated place id sends every weight to the later place",
         {{{"p", 1}, {"q", 0}, {"p", 2}},
          {"t"},
          {{PT, 0, 0, 1}, {TP, 1, 0, 1}, {PT, 2, 0, 3}, {TP, 0, 0, 2}}},
         {{0, 0, 3}},
         {{0, 1, 2}},
         {{0, 1, -1}}},
        {"a repeated transition id sends every arc to the later transition",
         {{{"p", 0}, {"q", 0}}, {"t", "u", "t"}, {{PT, 0, 0, 1}, {TP, 1, 2, 2}, {PT, 1, 1, 4}}},
         {{0, 0}, {0, 4}, {1, 0}},
         {{0, 0}, {0, 0}, {0, 2}},
         {{0, 0}, {0, -4}, {-1, 2}}},
    };
    for (const MappingCase& c : cases) {
        SCOPED_TRACE(c.name);
        const PetriNet net = build(c.net);
        EXPECT_EQ(net.mapping_p_t(), c.p_t);
        EXPECT_EQ(net.mapping_t_p(), c.t_p);
        EXPECT_EQ(net.mapping_diff(), c.diff);
    }
}

// The difference is taken in the token type with two's-complement wrap-around; omega means
// nothing special to it.
TEST(PetriNetTest, MappingDiffWrapsAroundInTheTokenType) {
    constexpr token_t lowest = std::numeric_limits<token_t>::min();
    struct Case {
        token_t produced;
        token_t consumed;
        token_t expected;
    };
    // In 8 bits 100 - (-100) = 200 becomes 200 - 256 = -56, while a wider type keeps 200. As omega
    // is the largest value, omega + 1 wraps to the lowest.
    const std::vector<Case> cases = {
        {100, -100, static_cast<token_t>(omega == 127 ? -56 : 200)},
        {omega, -1, lowest},
        {omega, 1, omega - 1},
        {0, omega, -omega},
        {-2, omega, omega},  // lowest - 1 wraps round to the largest value
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.produced) + " - " + std::to_string(c.consumed));
        // One arc each way between a single place and transition, so the one entry of the
        // difference is produced minus consumed.
        const PetriNet net =
            build({{{"p", 0}}, {"t"}, {{TP, 0, 0, c.produced}, {PT, 0, 0, c.consumed}}});
        EXPECT_EQ(net.mapping_diff(), std::vector<Marking>{{c.expected}});
    }
}

TEST(PetriNetTest, ListingShowsEveryRecordInOrder) {
    const PetriNet net = build({{{"p1", 1}, {"p2", omega}},
                                {"t1", "t2"},
                                {{PT, 0, 0, 2}, {PT, 0, 0, 3}, {TP, 1, 1, -4}, {PT, 1, 1, 1}}});
    // Omega is listed as its number, which depends on the token type, so the text is built from
    // it.
    const std::string w = std::to_string(omega);
    // The listing groups arcs by direction, which is why a3 comes before a2.
    EXPECT_EQ(listing_of(net),
              "Places:\n"
              "id: p1, init. mark.: 1\n"
              "id: p2, init. mark.: " +
                  w +
                  "\n"
                  "Transitions:\n"
                  "id: t1\n"
                  "id: t2\n"
                  "Arcs places->transitions:\n"
                  "id: a0, source: p1 -> target: t1, value: 2\n"
                  "id: a1, source: p1 -> target: t1, value: 3\n"
                  "id: a3, source: p2 -> target: t2, value: 1\n"
                  "Arcs transitions->places:\n"
                  "id: a2, source: t2 -> target: p2, value: -4\n");
}

TEST(PetriNetTest, MoveKeepsArcsPointingAtTheMovedRecords) {
    PetriNet source = build({{{"p", 1}, {"q", 0}},
                             {"t", "u"},
                             {{PT, 0, 0, 1}, {TP, 1, 0, 2}, {PT, 1, 1, 3}, {TP, 0, 1, 1}}});
    // The listing and the views are taken now, since the move empties the source.
    const std::string listing = listing_of(source);
    const std::vector<Marking> p_t = source.mapping_p_t();
    const std::vector<Marking> diff = source.mapping_diff();
    const Place* first_place = &source.places[0];

    PetriNet moved(std::move(source));
    // The source must become an empty net that can still be listed, without arcs into records that
    // now belong to the other net.
    EXPECT_TRUE(source.places.empty());  // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(source.transitions.empty());
    EXPECT_TRUE(source.arcs_p_t.empty());
    EXPECT_TRUE(source.arcs_t_p.empty());
    EXPECT_EQ(listing_of(source),
              "Places:\nTransitions:\nArcs places->transitions:\nArcs transitions->places:\n");

    // An equal address shows that the storage was handed over, not copied. Copied records would
    // leave the arcs pointing into the old net.
    EXPECT_EQ(&moved.places[0], first_place);
    EXPECT_EQ(moved.arcs_p_t[0].source, &moved.places[0]);
    EXPECT_EQ(moved.arcs_p_t[0].target, &moved.transitions[0]);
    EXPECT_EQ(moved.arcs_p_t[1].source, &moved.places[1]);
    EXPECT_EQ(moved.arcs_p_t[1].target, &moved.transitions[1]);
    EXPECT_EQ(moved.arcs_t_p[0].source, &moved.transitions[0]);
    EXPECT_EQ(moved.arcs_t_p[0].target, &moved.places[1]);
    EXPECT_EQ(moved.arcs_t_p[1].source, &moved.transitions[1]);
    EXPECT_EQ(moved.arcs_t_p[1].target, &moved.places[0]);
    EXPECT_EQ(listing_of(moved), listing);
    EXPECT_EQ(moved.mapping_p_t(), p_t);
    EXPECT_EQ(moved.mapping_diff(), diff);
    EXPECT_EQ(moved.initial_marking(), (Marking{1, 0}));

    // Records appended later do not move the earlier ones.
    for (int i = 0; i < 1000; ++i) moved.add_place(Place{"extra", 0});
    // A container that relocates its elements as it grows would have done so within 1000
    // additions, and this pointer would then no longer match.
    EXPECT_EQ(moved.arcs_p_t[1].source, &moved.places[1]);
    EXPECT_EQ(moved.arcs_p_t[1].source->id, "q");
}

}  // namespace

}  // namespace tarnfold
