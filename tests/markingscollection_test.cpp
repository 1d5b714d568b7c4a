/*
 * Checks MarkingsCollection: its text and XML forms, reading from a file, and the answers of
 * is_antichain, is_covering_set and the comparison operators. The XML form is first pinned down by
 * literal strings in memory; the file tests then compare written files with that stream form, and
 * read back what was written. The predicates run over tables of small sets worked out by hand, and
 * two random tests recompute the expected answer from the definition with plain loops. The file
 * tests share a fixture whose scratch directory supplies their paths.
 */
#include "markingscollection.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "scratch_dir_test.h"

namespace tarnfold {

namespace {

namespace fs = std::filesystem;

// Result files in a scratch directory.
class MarkingsCollectionFileTest : public ScratchDirTest {};

// Also printed when a predicate gives the wrong answer, so a failure shows the set it failed on.
std::string text_of(const MarkingsCollection& collection) {
    std::ostringstream os;
    os << collection;
    return os.str();
}

// Goes through the stream overload of write; the overload that takes a path returns a bool and is
// compared against this result.
std::string xml_of(const MarkingsCollection& collection) {
    std::ostringstream os;
    collection.write(os);
    return os.str();
}

// Takes the vector by value, so a braced list can be passed straight in and then moved into the
// constructor.
MarkingsCollection set_of(std::vector<Marking> markings) {
    return MarkingsCollection(std::move(markings));
}

// Shared by expected output and by the input for bad.xml, so a change here alters what the reader
// is fed as well as what the writer must produce.
const std::string header = "<?xml version=\"1.0\" ?>\n<minCovSet id=\"mcs0\">\n";
const std::string footer = "</minCovSet>\n";

std::string wrap(const std::string& body) {
    return header + body + footer;
}

// One place p and one transition that takes one token from p and puts two back.
PetriNet doubling_net() {
    // Firing at (1) gives 1 - 1 + 2 = 2, so each firing adds one token. The place and the
    // transition have to exist before the arcs, which take their addresses by index.
    PetriNet net;
    net.add_place(Place{"p", 1});
    net.add_transition(Transition{"t"});
    net.add_arc_p_t(ArcPT{"in", &net.places[0], &net.transitions[0], 1});
    net.add_arc_t_p(ArcTP{"out", &net.transitions[0], &net.places[0], 2});
    return net;
}

TEST(MarkingsCollectionTest, VectorConstructorTakesOverInOrder) {
    std::vector<Marking> markings = {{1, 2}, {omega, 0}};
    const MarkingsCollection collection(std::move(markings));
    // A moved-from vector is guaranteed empty after move construction, so this tells a takeover of
    // the storage from a copy, which would leave both markings behind.
    EXPECT_TRUE(markings.empty());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(collection.markings, (std::vector<Marking>{{1, 2}, {omega, 0}}));
    EXPECT_TRUE(MarkingsCollection().markings.empty());
}

TEST(MarkingsCollectionTest, TextFormIsOneLinePerMarking) {
    EXPECT_EQ(text_of(MarkingsCollection()), "");
    // A marking without places still produces its line break, which keeps a set holding one such
    // marking apart from an empty set.
    EXPECT_EQ(text_of(set_of({Marking()})), "\n");
    EXPECT_EQ(text_of(set_of({{0, omega, 12}, {3, 0, 0}})), "0 w 12\n3 0 0\n");
}

TEST(MarkingsCollectionTest, XmlFormIsByteExact) {
    EXPECT_EQ(xml_of(MarkingsCollection()),
              "<?xml version=\"1.0\" ?>\n<minCovSet id=\"mcs0\">\n</minCovSet>\n");
    EXPECT_EQ(xml_of(set_of({{0, omega, 12}, {3, 0, 0}})),
              "<?xml version=\"1.0\" ?>\n"
              "<minCovSet id=\"mcs0\">\n"
              "  <omegaMarking id=\"om0\">0 w 12</omegaMarking>\n"
              "  <omegaMarking id=\"om1\">3 0 0</omegaMarking>\n"
              "</minCovSet>\n");
    // An empty marking gets separate opening and closing tags with nothing between them, and still
    // uses up an id.
    EXPECT_EQ(xml_of(set_of({Marking()})), wrap("  <omegaMarking id=\"om0\"></omegaMarking>\n"));

    // Twelve markings take the ids past one digit: the last two must be om10 and om11, without
    // padding and in vector order.
    std::vector<Marking> twelve;
    std::string body;
    for (int k = 0; k < 12; ++k) {
        twelve.push_back({static_cast<token_t>(k)});
        body += "  <omegaMarking id=\"om" + std::to_string(k) + "\">" + std::to_string(k) +
                "</omegaMarking>\n";
    }
    EXPECT_EQ(xml_of(set_of(std::move(twelve))), wrap(body));
}

TEST_F(MarkingsCollectionFileTest, WriteToFileTruncatesAndMatchesStreamForm) {
    // The old content is far longer than the XML, so without truncation a tail of x characters
    // would remain and the comparison would fail.
    const std::string file = put("out.xml", std::string(4096, 'x'));
    const MarkingsCollection collection = set_of({{1, omega}, {0, 2}});
    EXPECT_TRUE(collection.write(file));
    EXPECT_EQ(contents(file), xml_of(collection));
    // Writes a shorter document over a longer one, the same truncation check with real output.
    EXPECT_TRUE(MarkingsCollection().write(file));
    EXPECT_EQ(contents(file), xml_of(MarkingsCollection()));
}

TEST_F(MarkingsCollectionFileTest, WriteToUnwritablePathReturnsFalse) {
    const MarkingsCollection collection = set_of({{1}});
    fs::create_directory(path("a-directory"));
    EXPECT_FALSE(collection.write(path("a-directory")));
    EXPECT_FALSE(collection.write(path("missing-folder/out.xml")));
    // A failed write must not create the missing parent folder as a side effect.
    EXPECT_FALSE(fs::exists(path("missing-folder")));
    EXPECT_FALSE(collection.write(""));
}

struct ReadCase {
    const char* name;
    std::string body;  // between the minCovSet tags
    std::vector<Marking> expected;
};

// Only omegaMarking elements directly under minCovSet count, taken in document order. An element
// without text is itself added as a marking without places, and the ones after it are not read: 1,
// empty, 2 gives {1} and an empty marking.
TEST_F(MarkingsCollectionFileTest, ReadParsesTokensAndStopsAtFirstEmptyElement) {
    // An omega of 127 is taken as the sign of a one-byte token_t. There 300 = 256 + 44 keeps 44; a
    // wider type holds 300 unchanged.
    const token_t narrowed_300 = omega == 127 ? 44 : 300;  // low 8 bits of 300 in a byte
    // A token starting with w reads as omega whatever follows, so wx and w7 do too. Other tokens
    // are read as decimal numbers up to the first character that does not fit: 12x gives 12, and
    // 007 gives 7.
    const std::vector<ReadCase> cases = {
        {"no omegaMarking child", "  <other>1 2</other>\n", {}},
        {"set without children", "", {}},
        {"omega tokens", "<omegaMarking>w wx w7 0</omegaMarking>", {{omega, omega, omega, 0}}},
        {"numbers with signs and trailing letters",
         "<omegaMarking>12x -3 +5 007</omegaMarking>",
         {{12, -3, 5, 7}}},
        {"narrowed without a range check",
         "<omegaMarking>300 -1</omegaMarking>",
         {{narrowed_300, -1}}},
        {"any white space separates tokens",
         "<omegaMarking>\n   1\t2  \n 3 </omegaMarking>",
         {{1, 2, 3}}},
        {"ids are not read, document order is kept",
         "<omegaMarking id=\"om1\">2</omegaMarking><omegaMarking id=\"om0\">1</omegaMarking>",
         {{2}, {1}}},
        {"other elements are passed over",
         "<omegaMarking>1</omegaMarking><note>9</note><omegaMarking>2</omegaMarking>",
         {{1}, {2}}},
        {"an element without text ends the reading",
         "<omegaMarking>1</omegaMarking><omegaMarking/><omegaMarking>2</omegaMarking>",
         {{1}, Marking()}},
        {"an empty marking first", "<omegaMarking></omegaMarking>", {Marking()}},
        {"nested children are not markings",
         "<group><omegaMarking>5</omegaMarking></group><omegaMarking>6</omegaMarking>",
         {{6}}},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = put("in.xml", "<?xml version=\"1.0\" ?>\n<minCovSet id=\"mcs0\">" +
                                                   c.body + "</minCovSet>\n");
        MarkingsCollection collection = set_of({{9, 9}});  // replaced by the read
        collection.read(file);
        EXPECT_EQ(collection.markings, c.expected);
    }
}

TEST_F(MarkingsCollectionFileTest, ReadThrowsOnBadTokensKeepingWhatWasRead) {
    struct Case {
        const char* token;
        bool out_of_range;
    };
    // The first two hold no digits to convert, while the third has twenty digits and exceeds the
    // range of long long, so the two exception types of std::stoll are both reached.
    for (const Case& c : {Case{"x", false}, Case{"-", false}, Case{"99999999999999999999", true}}) {
        SCOPED_TRACE(c.token);
        const std::string file =
            put("bad.xml", wrap("<omegaMarking>5</omegaMarking><omegaMarking>1 " +
                                std::string(c.token) + " 3</omegaMarking>"));
        MarkingsCollection collection;
        try {
            collection.read(file);
            ADD_FAILURE() << "no exception";
        } catch (const std::out_of_range& e) {
            EXPECT_TRUE(c.out_of_range);
            // The wording of what() belongs to the standard library; libstdc++ and libc++ name the
            // function in it. Finding the name shows that the conversion's own exception reaches
            // the caller.
            EXPECT_NE(std::string(e.what()).find("stoll"), std::string::npos);
        } catch (const std::invalid_argument& e) {
            EXPECT_FALSE(c.out_of_range);
            EXPECT_NE(std::string(e.what()).find("stoll"), std::string::npos);
        }
        // The failing marking stays in the collection, already three places long. Its tokens are
        // filled from the left, so 1 is stored, the bad second token leaves 0, and the third is
        // never reached.
        EXPECT_EQ(collection.markings, (std::vector<Marking>{{5}, {1, 0, 0}}));
    }
}

TEST_F(MarkingsCollectionFileTest, ReadThrowsOnUnloadableFileOrMissingSet) {
    // The put calls run while this table is built, so the files exist before the loop starts; each
    // has its own name and none overwrites another.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"missing file", path("absent.xml")},
        {"directory", path("")},
        {"not XML", put("text.xml", "1 2 3\n")},
        {"unclosed element", put("broken.xml", "<minCovSet><omegaMarking>1</minCovSet>")},
        {"empty file", put("empty.xml", "")},
        {"other root element", put("other.xml", "<?xml version=\"1.0\" ?>\n<set>\n</set>\n")},
        {"set not at the top level",
         put("nested.xml", "<root><minCovSet><omegaMarking>1</omegaMarking></minCovSet></root>")},
    };
    for (const auto& [name, file] : cases) {
        SCOPED_TRACE(name);
        MarkingsCollection collection = set_of({{1}});
        // Bad tokens throw std::invalid_argument or std::out_of_range, which derive from
        // std::logic_error. Expecting std::runtime_error therefore keeps failures of the document
        // apart from failures of a token.
        EXPECT_THROW(collection.read(file), std::runtime_error);
    }
}

TEST_F(MarkingsCollectionFileTest, WrittenFileReadsBackInOrder) {
    // The marking without places appears only as the sole member, because reading ends at such an
    // element and later markings would be lost. The value omega - 1 must come back as a number and
    // not merge with omega.
    const std::vector<std::vector<Marking>> cases = {
        {},
        {Marking()},
        {{0, omega, 12}, {3, 0, 0}},
        {{omega - 1, 0, omega}, {-7, 1, 2}, {0, 0, 0}, {omega, omega, omega}},
    };
    for (const std::vector<Marking>& markings : cases) {
        // The constructor takes over its vector, so it gets a copy and the original stays
        // available for the comparison. The braces matter: with parentheses this line would
        // declare a function.
        const MarkingsCollection written{std::vector<Marking>(markings)};
        SCOPED_TRACE(text_of(written));
        ASSERT_TRUE(written.write(path("round.xml")));
        MarkingsCollection read;
        read.read(path("round.xml"));
        EXPECT_EQ(read.markings, markings);
    }
}

TEST(MarkingsCollectionTest, IsAntichain) {
    // Equal markings cover each other, so a repeated marking breaks the property, even one without
    // places. Omega lies above every number, which makes {1, 2} and {1, omega} comparable in
    // either order.
    const std::vector<std::pair<std::vector<Marking>, bool>> cases = {
        {{}, true},
        {{{1, 2}}, true},
        {{Marking()}, true},
        {{Marking(), Marking()}, false},
        {{{1, 2}, {2, 1}}, true},
        {{{1, 2}, {1, 2}}, false},
        {{{1, 2}, {1, omega}}, false},
        {{{1, omega}, {1, 2}}, false},
        {{{omega, 0}, {0, omega}}, true},
        {{{0, 0, 5}, {3, 1, 0}, {1, 3, 0}, {0, 4, 4}}, true},
        {{{0, 0, 5}, {3, 1, 0}, {1, 3, 0}, {2, 3, 5}}, false},  // first under last
        {{{omega, omega, omega}, {3, 1, 0}, {1, 3, 0}}, false},
        // Markings of different lengths never cover each other, whichever comes first.
        {{Marking(40, 0), {omega, omega, omega}}, true},
        {{{omega, omega, omega}, Marking(40, omega)}, true},
        {{Marking(40, 0), {0, 0, 0}, Marking(40, 1)}, false},
    };
    for (const auto& [markings, expected] : cases) {
        const MarkingsCollection collection{std::vector<Marking>(markings)};
        EXPECT_EQ(collection.is_antichain(), expected) << text_of(collection);
    }
}

// The definition, pair by pair, against random sets of markings with repeats and omegas.
TEST(MarkingsCollectionTest, IsAntichainMatchesPairwiseDefinitionOnRandomSets) {
    // A fixed seed gives std::mt19937 the same sequence with every standard library, so a failing
    // trial can be repeated.
    std::mt19937 random(7);
    // With four values and at most four places, repeats and comparable pairs turn up often, so
    // both answers are exercised.
    const token_t values[] = {0, 1, 2, omega};
    for (int trial = 0; trial < 500; ++trial) {
        const std::size_t places = 1 + random() % 4;
        std::vector<Marking> markings(random() % 7, Marking(places));
        for (Marking& m : markings) {
            for (token_t& token : m.tokens) token = values[random() % 4];
        }
        bool expected = true;
        for (std::size_t a = 0; a < markings.size(); ++a) {
            // Runs over all positions, not just later ones, because <= has a direction. The test a
            // != b below compares positions, not values, so two equal markings still make the
            // expected answer false.
            for (std::size_t b = 0; b < markings.size(); ++b) {
                if (a != b && markings[a] <= markings[b]) expected = false;
            }
        }
        const MarkingsCollection collection{std::vector<Marking>(markings)};
        ASSERT_EQ(collection.is_antichain(), expected) << text_of(collection);
    }
}

TEST(MarkingsCollectionTest, IsCoveringSetOnTheDoublingNet) {
    const PetriNet net = doubling_net();
    // A set passes when, for each member and each transition enabled there, some member covers the
    // result. From (5) the result (6) lies under omega, and omega stays omega. An empty set has
    // nothing to fire from and passes.
    const std::vector<std::pair<std::vector<Marking>, bool>> cases = {
        {{{omega}}, true},
        {{{1}}, false},  // (2) is not covered
        {{{0}}, true},   // not enabled at (0)
        {{}, true},
        {{{1}, {2}}, false},  // (3) is not covered
        {{{0}, {omega}}, true},
        {{{5}, {omega}}, true},
    };
    for (const auto& [markings, expected] : cases) {
        const MarkingsCollection collection{std::vector<Marking>(markings)};
        EXPECT_EQ(collection.is_covering_set(net), expected) << text_of(collection);
    }
}

TEST(MarkingsCollectionTest, IsCoveringSetOnSeveralTransitions) {
    // t0 moves a token from p0 to p1; t1 needs nothing and adds a token to p2.
    PetriNet net;
    for (const char* id : {"p0", "p1", "p2"}) net.add_place(Place{id, 0});
    net.add_transition(Transition{"t0"});
    net.add_transition(Transition{"t1"});
    net.add_arc_p_t(ArcPT{"a", &net.places[0], &net.transitions[0], 1});
    net.add_arc_t_p(ArcTP{"b", &net.transitions[0], &net.places[1], 1});
    net.add_arc_t_p(ArcTP{"c", &net.transitions[1], &net.places[2], 1});
    // Since t1 is enabled everywhere, a finite last count is always exceeded by one, so the
    // passing sets all have omega there. In the last case t0 leads from (2, 0, w) to (1, 1, w) to
    // (0, 2, w), where p0 is empty and it stops.
    const std::vector<std::pair<std::vector<Marking>, bool>> cases = {
        {{{1, 0, omega}, {0, 1, omega}}, true},
        {{{1, 0, omega}}, false},                 // t0 leads to (0, 1, w)
        {{{0, 1, 5}}, false},                     // t1 leads to (0, 1, 6)
        {{{0, 0, omega}, {2, 0, omega}}, false},  // (1, 1, w) is not covered
        {{{omega, omega, omega}}, true},
        {{{2, 0, omega}, {1, 1, omega}, {0, 2, omega}}, true},
    };
    for (const auto& [markings, expected] : cases) {
        const MarkingsCollection collection{std::vector<Marking>(markings)};
        EXPECT_EQ(collection.is_covering_set(net), expected) << text_of(collection);
    }
    // Without transitions every set is closed.
    PetriNet still;
    still.add_place(Place{"p", 0});
    EXPECT_TRUE(set_of({{3}}).is_covering_set(still));
}

// The definition, member by member and transition by transition, against random small nets.
TEST(MarkingsCollectionTest, IsCoveringSetMatchesDefinitionOnRandomNets) {
    std::mt19937 random(11);
    const token_t values[] = {0, 1, 2, 3, omega};
    for (int trial = 0; trial < 500; ++trial) {
        const std::size_t places = 1 + random() % 3;
        const std::size_t transitions = random() % 3;
        PetriNet net;
        for (std::size_t p = 0; p < places; ++p) net.add_place(Place{"p" + std::to_string(p), 0});
        for (std::size_t t = 0; t < transitions; ++t) {
            net.add_transition(Transition{"t" + std::to_string(t)});
            for (std::size_t p = 0; p < places; ++p) {
                // Weights run from 0 to 2, and 0 means that no arc is added, so transitions
                // without input or without output occur too.
                if (const auto in = static_cast<token_t>(random() % 3); in != 0) {
                    net.add_arc_p_t(ArcPT{"i", &net.places[p], &net.transitions[t], in});
                }
                if (const auto out = static_cast<token_t>(random() % 3); out != 0) {
                    net.add_arc_t_p(ArcTP{"o", &net.transitions[t], &net.places[p], out});
                }
            }
        }
        std::vector<Marking> markings(random() % 5, Marking(places));
        for (Marking& m : markings) {
            for (token_t& token : m.tokens) token = values[random() % 5];
        }

        // Both mappings are indexed by transition first and place second: pre holds what a firing
        // takes, post what it puts back.
        const std::vector<Marking> pre = net.mapping_p_t();
        const std::vector<Marking> post = net.mapping_t_p();
        bool expected = true;
        for (const Marking& m : markings) {
            for (std::size_t t = 0; t < transitions; ++t) {
                bool enabled = true;
                Marking next(places);
                for (std::size_t p = 0; p < places; ++p) {
                    enabled = enabled && pre[t].tokens[p] <= m.tokens[p];
                    // Omega absorbs any change. A finite count reaches at most 3 - 0 + 2 = 5, far
                    // below omega. For a transition that is not enabled the result can be
                    // negative, but it is dropped before being compared.
                    next.tokens[p] = m.tokens[p] == omega
                                         ? omega
                                         : static_cast<token_t>(m.tokens[p] - pre[t].tokens[p] +
                                                                post[t].tokens[p]);
                }
                if (!enabled) continue;
                bool covered = false;
                // The member fired from counts as well, so a transition that puts back exactly
                // what it took is covered by that member itself.
                for (const Marking& r : markings) covered = covered || next <= r;
                expected = expected && covered;
            }
        }
        const MarkingsCollection collection{std::vector<Marking>(markings)};
        ASSERT_EQ(collection.is_covering_set(net), expected) << text_of(collection) << net;
    }
}

TEST(MarkingsCollectionTest, EqualityIsMultisetComparisonInAnyOrder) {
    struct Case {
        std::vector<Marking> left;
        std::vector<Marking> right;
        bool equal;
    };
    // Counts of repeats matter, not just which markings occur: two (1, 2) and one (3, 4) differ
    // from one (1, 2) and two (3, 4), though size and distinct members agree.
    const std::vector<Case> cases = {
        {{}, {}, true},
        {{Marking()}, {Marking()}, true},
        {{{1, 2}, {3, 4}}, {{3, 4}, {1, 2}}, true},
        {{{1, 2}, {3, 4}, {omega, 0}}, {{omega, 0}, {1, 2}, {3, 4}}, true},
        {{{1, 2}, {1, 2}}, {{1, 2}, {3, 4}}, false},
        {{{1, 2}, {3, 4}}, {{1, 2}, {1, 2}}, false},
        {{{1, 2}, {1, 2}, {3, 4}}, {{1, 2}, {3, 4}, {3, 4}}, false},
        {{{1, 2}}, {{1, 2}, {3, 4}}, false},
        {{}, {{1, 2}}, false},
        {{{1}}, {{1, 0}}, false},
        {{{1, omega}}, {{1, omega - 1}}, false},
        // Markings of one set share a length; a mismatch met on the way answers false.
        {{{1}, {1, 2}}, {{1, 2}, {1}}, false},
    };
    for (const Case& c : cases) {
        const MarkingsCollection left{std::vector<Marking>(c.left)};
        const MarkingsCollection right{std::vector<Marking>(c.right)};
        SCOPED_TRACE(text_of(left) + "against\n" + text_of(right));
        EXPECT_EQ(left == right, c.equal);
        // Checked beside == so that the two operators cannot drift apart.
        EXPECT_EQ(left != right, !c.equal);
    }
}

}  // namespace

}  // namespace tarnfold
