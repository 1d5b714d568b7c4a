/*
 * Checks how a cover query such as "p3=w,p1=2" is parsed against the places of a net and then
 * answered against a set of markings. Accepted queries are compared by their need, which has one
 * entry per place in net order; refused ones go through message_of, which turns the thrown
 * std::invalid_argument into text. The tests share one constant net of three places and build
 * others only where ids repeat or no place exists.
 */
#include "coverquery.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tarnfold {

namespace {

// Token value omega stands for w, so the greatest count a query can write as a number is one below
// it.
const token_t largest_finite = omega - 1;

// Places only: a query looks at nothing else of the net.
PetriNet net_with_places(const std::vector<std::string>& ids) {
    PetriNet net;
    // Ids are added as given, repeats included, which the test of ambiguous ids needs; their order
    // fixes each place's index in a Marking.
    for (const std::string& id : ids) net.add_place(Place{id, 0});
    return net;
}

const PetriNet three_places = net_with_places({"p1", "p2", "p3"});

// Gives an empty string when the query is accepted, so a query that should have been refused fails
// the caller's checks on the text.
std::string message_of(const std::string& text, const PetriNet& net) {
    try {
        CoverQuery query(text, net);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "";
}

TEST(CoverQueryTest, PairsSetTheNamedPlacesAndLeaveTheOthersAtZero) {
    // Entries follow the net's places, not the order of the pairs: "p3=w,p1=2" gives (2, 0,
    // omega).
    const std::vector<std::pair<std::string, Marking>> cases = {
        {"p1=1", {1, 0, 0}},
        {"p3=w,p1=2", {2, 0, omega}},
        {"p2=0", {0, 0, 0}},
        {"p1=007", {7, 0, 0}},
        {"p1=3,p2=w,p3=" + std::to_string(largest_finite), {3, omega, largest_finite}},
    };
    for (const auto& [text, need] : cases) {
        SCOPED_TRACE(text);
        const CoverQuery query(text, three_places);
        EXPECT_EQ(query.text, text);
        EXPECT_EQ(query.need, need);
    }
}

TEST(CoverQueryTest, RejectsQueriesThatDoNotFitTheNetNamingTheQuery) {
    // The digits of omega itself are the first count out of range, since as a token that value
    // would mean w.
    const std::string beyond = std::to_string(static_cast<long long>(omega));
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "\"\" is not of the form ID=N"},
        {"p1", "\"p1\" is not of the form ID=N"},
        {"=1", "\"=1\" is not of the form ID=N"},
        {"p1=1,", "\"\" is not of the form ID=N"},
        {",p1=1", "\"\" is not of the form ID=N"},
        {"p1=1=2", "\"p1=1=2\" is not of the form ID=N"},
        {"p1==1", "\"p1==1\" is not of the form ID=N"},
        {"p1=", "the count \"\" of place p1 is neither a number nor w"},
        {"p1=-1", "the count \"-1\" of place p1 is neither a number nor w"},
        {"p1=+1", "the count \"+1\" of place p1 is neither a number nor w"},
        {"p1=1.5", "the count \"1.5\" of place p1 is neither a number nor w"},
        {"p1= 1", "the count \" 1\" of place p1 is neither a number nor w"},
        {"p1=W", "the count \"W\" of place p1 is neither a number nor w"},
        {"p1=omega", "the count \"omega\" of place p1 is neither a number nor w"},
        {"p9=1", "no place has the id p9"},
        {"P1=1", "no place has the id P1"},
        {"p1 =1", "no place has the id p1 "},
        {"p1=1,p2=1,p1=2", "place p1 is named twice"},
        {"p2=w,p2=w", "place p2 is named twice"},
        {"p1=" + beyond, "the count " + beyond + " of place p1 is too large"},
        {"p1=99999999999999999999999",
         "the count 99999999999999999999999 of place p1 is too large"},
    };
    for (const auto& [text, fragment] : cases) {
        SCOPED_TRACE(text);
        const std::string message = message_of(text, three_places);
        // rfind from position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(message.rfind("--cover=" + text + ": ", 0), 0u) << message;
        EXPECT_NE(message.find(fragment), std::string::npos) << message;
    }
    // The count's limit is told in terms of the token type.
    const std::string message = message_of("p1=" + beyond, three_places);
    EXPECT_NE(message.find(std::to_string(8 * sizeof(token_t)) + "-bit"), std::string::npos)
        << message;
    EXPECT_NE(message.find("0.." + std::to_string(largest_finite) + " or w"), std::string::npos)
        << message;
}

TEST(CoverQueryTest, AnIdThatSeveralPlacesCarryCannotBeNamed) {
    const PetriNet net = net_with_places({"a", "b", "a"});
    EXPECT_NE(message_of("a=1", net).find("several places have the id a"), std::string::npos);
    // The repeated id spoils only queries that name it: b still resolves to index 1.
    EXPECT_EQ(CoverQuery("b=1", net).need, Marking({0, 1, 0}));
    EXPECT_NE(message_of("a=1", net_with_places({})).find("no place has the id a"),
              std::string::npos);
}

TEST(CoverQueryTest, CoverableWhenSomeMemberCoversTheNeed) {
    // One member must meet the whole need by itself: "p1=1,p3=1" fails because (1, 0, 0) lacks p3
    // and (0, omega, 1) lacks p1.
    const MarkingsCollection set(std::vector<Marking>{{1, 0, 0}, {0, omega, 1}});
    const std::vector<std::pair<std::string, bool>> cases = {
        {"p1=1", true},
        {"p1=0", true},
        {"p1=2", false},
        {"p1=1,p3=1", false},
        {"p2=" + std::to_string(largest_finite) + ",p3=1", true},
        // Only the omega entry covers these.
        {"p2=w", true},
        {"p2=w,p3=1", true},
        {"p2=w,p3=2", false},
        {"p1=w", false},
    };
    for (const auto& [text, coverable] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(CoverQuery(text, three_places).is_coverable_in(set), coverable);
    }
    // With no member there is nothing to cover even the all-zero need.
    EXPECT_FALSE(CoverQuery("p1=0", three_places).is_coverable_in(MarkingsCollection()));
}

}  // namespace

}  // namespace tarnfold
