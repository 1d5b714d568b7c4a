/*
 * Writes small PNML documents to disk, reads them with PnmlReader and compares the resulting
 * PetriNet, or the exception, with tables of cases. Helpers build the documents from fragments and
 * turn nets back into short strings, so one comparison covers a whole list of records. A file that
 * is not XML or lacks pnml/net/page gives a runtime_error with a fixed first line; faulty content
 * gives a logic_error or one of two types derived from it. The last two tests read stored files
 * against tab-separated tables.
 */
#include "pnmlreader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "marking.h"
#include "petrinet.h"

namespace tarnfold {

namespace fs = std::filesystem;

namespace {

// Wraps page content into the smallest document the reader accepts.
std::string on_page(const std::string& content) {
    return "<?xml version=\"1.0\"?>\n<pnml>\n<net id=\"n\" type=\"ptnet\">\n<page id=\"pg\">\n" +
           content + "</page>\n</net>\n</pnml>\n";
}

// The marking text is not escaped either, which lets a case put an element where the number
// belongs.
std::string place_with_id(const std::string& id, const std::string& marking_text) {
    return "<place id=\"" + id + "\"><initialMarking><text>" + marking_text +
           "</text></initialMarking></place>\n";
}

// The fixed id p1 is what the rejection cases look for in the message.
std::string place_marked(const std::string& marking_text) {
    return place_with_id("p1", marking_text);
}

// One place p1, one transition t1 and an arc a1 from p1 to t1 whose inscription is given.
std::string arc_inscribed(const std::string& inscription) {
    return "<place id=\"p1\"/><transition id=\"t1\"/>\n<arc id=\"a1\" source=\"p1\" "
           "target=\"t1\">" +
           inscription + "</arc>\n";
}

// Gives a whole inscription element. Passing an empty string to arc_inscribed instead leaves the
// element out, which is a different case from weight("") with its empty text.
std::string weight(const std::string& text) {
    return "<inscription><text>" + text + "</text></inscription>";
}

// Compares addresses, not ids, so two records with the same id are told apart and a pointer into
// another net is noticed.
template <typename Record>
long position_in(const std::deque<Record>& records, const Record* record) {
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (&records[i] == record) return static_cast<long>(i);
    }
    return -1;  // the arc points outside the net it belongs to
}

std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    // The separator depends on the text so far, so a single empty part gives the same result as no
    // parts at all. That is why the case with empty ids expects an empty string for its one
    // transition.
    for (const auto& part : parts) text += (text.empty() ? "" : ", ") + part;
    return text;
}

// "p1=2, p2=0": ids and initial counts in place order.
std::string places_of(const PetriNet& net) {
    std::vector<std::string> parts;
    for (const auto& place : net.places) {
        // std::to_string promotes an 8-bit count to int and gives its digits, whereas streaming
        // such a type would print a character.
        parts.push_back(place.id + "=" + std::to_string(place.init_mark));
    }
    return joined(parts);
}

std::string transitions_of(const PetriNet& net) {
    std::vector<std::string> parts;
    for (const auto& transition : net.transitions) parts.push_back(transition.id);
    return joined(parts);
}

// "a1 p1[0]->t1[0] 2": the positions show which record of a repeated id the arc points at.
std::string arcs_p_t_of(const PetriNet& net) {
    std::vector<std::string> parts;
    for (const auto& arc : net.arcs_p_t) {
        parts.push_back(arc.id + " " + arc.source->id + "[" +
                        std::to_string(position_in(net.places, arc.source)) + "]->" +
                        arc.target->id + "[" +
                        std::to_string(position_in(net.transitions, arc.target)) + "] " +
                        std::to_string(arc.value));
    }
    return joined(parts);
}

// The mirror of arcs_p_t_of: here the source is looked up among the transitions and the target
// among the places.
std::string arcs_t_p_of(const PetriNet& net) {
    std::vector<std::string> parts;
    for (const auto& arc : net.arcs_t_p) {
        parts.push_back(arc.id + " " + arc.source->id + "[" +
                        std::to_string(position_in(net.transitions, arc.source)) + "]->" +
                        arc.target->id + "[" + std::to_string(position_in(net.places, arc.target)) +
                        "] " + std::to_string(arc.value));
    }
    return joined(parts);
}

// How the reader sorts faulty content: logic_error for something missing, invalid_argument for
// something malformed or not supported, out_of_range for a whole number outside the allowed range.
enum class Raises { logic_error, invalid_argument, out_of_range };

const char* name_of(Raises kind) {
    switch (kind) {
        case Raises::logic_error:
            return "std::logic_error";
        case Raises::invalid_argument:
            return "std::invalid_argument";
        // Leaves the switch for the final return, so the function returns a value on all paths
        // without a default label. A compiler that warns about unhandled enumerators can then
        // point out a new one.
        case Raises::out_of_range:
            break;
    }
    return "std::out_of_range";
}

// invalid_argument and out_of_range derive from logic_error, yet a missing value must not be
// reported as a malformed number, nor a malformed number as a missing value.
bool is_of_kind(const std::exception& error, Raises kind) {
    // A catch clause for logic_error would also take both derived types, so the two are tested
    // first and then excluded. Other types derived from logic_error, such as length_error, still
    // count as logic_error here.
    const bool invalid = dynamic_cast<const std::invalid_argument*>(&error) != nullptr;
    const bool range = dynamic_cast<const std::out_of_range*>(&error) != nullptr;
    switch (kind) {
        case Raises::logic_error:
            return dynamic_cast<const std::logic_error*>(&error) != nullptr && !invalid && !range;
        case Raises::invalid_argument:
            return invalid;
        case Raises::out_of_range:
            break;
    }
    return range;
}

// Runs `action`, which must throw `kind` with a message containing every fragment.
void expect_raises(const std::function<void()>& action, Raises kind,
                   const std::vector<std::string>& fragments) {
    try {
        action();
        // This records a failure and carries on without an exception of its own, so the catch
        // below is not entered when the action returns normally.
        ADD_FAILURE() << "no exception, expected " << name_of(kind);
    } catch (const std::exception& error) {
        // The exception is caught by reference to its base, and typeid then names the type that
        // was really thrown, in the compiler's own spelling.
        EXPECT_TRUE(is_of_kind(error, kind)) << "got " << typeid(error).name() << " ("
                                             << error.what() << "), expected " << name_of(kind);
        const std::string message = error.what();
        // The fragments may stand anywhere in the message and in any order. Its wording can
        // therefore change as long as the id, the value and the key words remain.
        for (const auto& fragment : fragments) {
            EXPECT_NE(message.find(fragment), std::string::npos)
                << "message \"" << message << "\" lacks \"" << fragment << "\"";
        }
    }
}

// The token counts 0..omega-1 are finite; every bound below follows the build's token type.
const long long largest_finite = static_cast<long long>(omega) - 1;
// Twenty digits, more than a signed or unsigned 64-bit integer can hold, so the number fails while
// it is being converted, before it could be compared with a limit.
const std::string twenty_nines = "99999999999999999999";

// Gives each test an empty directory of its own to write documents into, and the two ways of using
// them: read_document for input that must be accepted and expect_rejected for input that must not.
class PnmlReaderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Per process, so that parallel runs from several build trees never meet. The name holds
        // no element kind or id, so that a message fragment cannot be found in the path alone.
        dir_ = fs::path(::testing::TempDir()) / ("tarnfold_pnml_" + std::to_string(getpid()));
        fs::create_directories(dir_);
    }
    // Runs after a failed assertion too, so files of one test do not reach the next one in the
    // same process.
    void TearDown() override { fs::remove_all(dir_); }

    // The stream is a temporary and closes at the end of its statement, so the file is complete on
    // disk before the path is returned. Binary mode keeps line ends as given, and a second write
    // under the same name replaces the first.
    std::string write(const std::string& name, const std::string& content) const {
        const fs::path path = dir_ / name;
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }

    // The reader is a temporary that is gone when this returns, so the tests also rely on the net
    // standing on its own, without the reader or its XML document.
    PetriNet read_document(const std::string& document, long long limit = pnml_omega_limit) {
        return PnmlReader().read(write("net.pnml", document), limit);
    }

    // Reads the document and expects the reader to throw and to print nothing.
    void expect_rejected(const std::string& document, Raises kind,
                         std::vector<std::string> fragments) {
        const std::string path = write("bad.pnml", document);
        // The path joins the fragments, so each rejection must also name the file it is about.
        fragments.push_back(path);
        // Both streams are captured around the read alone and fetched afterwards: the reader
        // reports through the exception and leaves printing to its caller.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        expect_raises([&] { PnmlReader().read(path, pnml_omega_limit); }, kind, fragments);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }

    fs::path dir_;
};

TEST_F(PnmlReaderTest, InitialMarkingTexts) {
    struct Case {
        std::string label;
        std::string place;
        token_t expected;
    };
    // The limit must be applied before the count is narrowed. With 8-bit tokens omega is 127 and
    // the largest finite count 126, so 126 + 874 = 1000; narrowed first, 1000 would become -24 and
    // the 64-bit maximum -1. Of repeated elements the first one counts, and a place without a
    // marking has 0 tokens.
    const std::vector<Case> cases = {
        {"no initialMarking", "<place id=\"p1\"/>", 0},
        {"zero", place_marked("0"), 0},
        {"largest finite count", place_marked(std::to_string(largest_finite)), omega - 1},
        {"omega itself", place_marked(std::to_string(omega)), omega},
        {"far above omega (1000 with 8-bit counts)",
         place_marked(std::to_string(largest_finite + 874)), omega},
        {"64-bit maximum", place_marked("9223372036854775807"), omega},
        {"white space around", place_marked(" 7 "), 7},
        {"line breaks and tabs around", place_marked("\n\t7\n"), 7},
        {"explicit plus sign", place_marked("+5"), 5},
        {"leading zeros", place_marked("007"), 7},
        {"graphics before the text",
         "<place id=\"p1\"><initialMarking><graphics><offset x=\"1\" y=\"2\"/></graphics>"
         "<text>4</text></initialMarking></place>",
         4},
        {"only the first initialMarking",
         "<place id=\"p1\"><initialMarking><text>3</text></initialMarking>"
         "<initialMarking><text>5</text></initialMarking></place>",
         3},
        {"only the first text",
         "<place id=\"p1\"><initialMarking><text>3</text><text>5</text></initialMarking></place>",
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const PetriNet net = read_document(on_page(c.place));
        // Ends the test here when the count is wrong, since the next lines use the first place.
        ASSERT_EQ(net.places.size(), 1u);
        EXPECT_EQ(net.places[0].init_mark, c.expected);
        EXPECT_EQ(net.initial_marking(), Marking{c.expected});
    }
}

TEST_F(PnmlReaderTest, CallerLimitTurnsMarkingsIntoOmega) {
    // With limit 3, the count 2 stays, while 3 reaches the limit and 100 exceeds it, so both
    // become omega.
    const PetriNet net = read_document(
        on_page("<place id=\"a\"><initialMarking><text>2</text></initialMarking></place>"
                "<place id=\"b\"><initialMarking><text>3</text></initialMarking></place>"
                "<place id=\"c\"><initialMarking><text>100</text></initialMarking></place>"),
        3);
    EXPECT_EQ(net.initial_marking(), (Marking{2, omega, omega}));
}

// The places whose finite count in the file became omega are kept for the notes, in place
// order; omega written as itself and the counts below the limit are not, and each read starts
// afresh.
TEST_F(PnmlReaderTest, RecordsTheCountsReadAsOmega) {
    // One reader serves both calls, because the record of replaced counts is a member and the
    // second call has to clear it.
    PnmlReader reader;
    const std::string above = std::to_string(largest_finite + 874);
    // With limit 3, places a, e and f are replaced and recorded, f because a count equal to the
    // limit is enough. Place b holds omega as written, so nothing was changed there; c has no
    // marking and d stays below the limit.
    const PetriNet net = reader.read(
        write("net.pnml",
              on_page(place_with_id("a", above) + place_with_id("b", std::to_string(omega)) +
                      "<place id=\"c\"/>" + place_with_id("d", "2") +
                      place_with_id("e", "9223372036854775807") + place_with_id("f", "3"))),
        3);
    EXPECT_EQ(net.initial_marking(), (Marking{omega, omega, 0, 2, omega, omega}));
    ASSERT_EQ(reader.read_as_omega.size(), 3u);
    EXPECT_EQ(reader.read_as_omega[0].place_id, "a");
    // The record keeps the number from the file in a type wide enough for it, not the omega that
    // took its place in the net.
    EXPECT_EQ(reader.read_as_omega[0].count, largest_finite + 874);
    EXPECT_EQ(reader.read_as_omega[1].place_id, "e");
    EXPECT_EQ(reader.read_as_omega[1].count, 9223372036854775807LL);
    EXPECT_EQ(reader.read_as_omega[2].place_id, "f");
    EXPECT_EQ(reader.read_as_omega[2].count, 3);

    // The one count here is far below the default limit, so an entry left in the list could only
    // come from the first read.
    reader.read(write("finite.pnml", on_page(place_with_id("a", "2"))), pnml_omega_limit);
    EXPECT_TRUE(reader.read_as_omega.empty());
}

TEST_F(PnmlReaderTest, RejectedPlaces) {
    struct Case {
        std::string label;
        std::string place;
        Raises kind;
        std::vector<std::string> fragments;
    };
    // Three groups, told apart by type: text that is not a whole number is an invalid_argument, a
    // whole number that is negative or too large is out_of_range, and missing or empty text is a
    // logic_error. The coloured marking is refused because skipping it would read the place as
    // holding 0 tokens.
    const std::vector<Case> cases = {
        {"negative count", place_marked("-1"), Raises::out_of_range, {"p1", "-1"}},
        // Narrowed to 8 bits before the check, -1000 would pass as 24.
        {"large negative count", place_marked("-1000"), Raises::out_of_range, {"p1", "-1000"}},
        {"text not a number", place_marked("x7"), Raises::invalid_argument, {"p1", "x7"}},
        // Each of these would read as its leading digits, a count other than the file's.
        {"trailing letters", place_marked("7x"), Raises::invalid_argument, {"p1", "\"7x\""}},
        {"decimal fraction", place_marked("2.9"), Raises::invalid_argument, {"p1", "2.9"}},
        {"exponent", place_marked("1e3"), Raises::invalid_argument, {"p1", "1e3"}},
        {"hexadecimal", place_marked("0x10"), Raises::invalid_argument, {"p1", "0x10"}},
        {"a word after the number",
         place_marked("3 apples"),
         Raises::invalid_argument,
         {"p1", "3 apples", "whole number"}},
        {"two numbers", place_marked("1 2"), Raises::invalid_argument, {"p1", "1 2"}},
        {"sign apart from the digits", place_marked("- 1"), Raises::invalid_argument, {"p1"}},
        {"sign without digits", place_marked("-"), Raises::invalid_argument, {"p1"}},
        {"twenty nines", place_marked(twenty_nines), Raises::out_of_range, {"p1", twenty_nines}},
        {"empty text element", place_marked(""), Raises::logic_error, {"p1"}},
        {"text holding an element", place_marked("<b>7</b>"), Raises::logic_error, {"p1"}},
        {"initialMarking without text",
         "<place id=\"p1\"><initialMarking><value>3</value></initialMarking></place>",
         Raises::logic_error,
         {"p1"}},
        {"number directly in initialMarking",
         "<place id=\"p1\"><initialMarking>3</initialMarking></place>",
         Raises::logic_error,
         {"p1"}},
        {"coloured marking",
         "<place id=\"p1\"><hlinitialMarking><text>1'a</text></hlinitialMarking></place>",
         Raises::invalid_argument,
         {"p1", "hlinitialMarking"}},
        {"place without id",
         "<place><initialMarking><text>1</text></initialMarking></place>",
         Raises::logic_error,
         {"place"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A good place first, so that the fault lies on an element other than the first.
        expect_rejected(on_page("<place id=\"p0\"/>\n" + c.place), c.kind, c.fragments);
    }
}

TEST_F(PnmlReaderTest, ArcWeights) {
    struct Case {
        std::string label;
        std::string inscription;
        token_t expected;
    };
    // An arc without an inscription has weight 1, but a written 0 is kept as 0. The largest weight
    // accepted is omega - 1.
    const std::vector<Case> cases = {
        {"no inscription", "", 1},
        {"zero", weight("0"), 0},
        {"two", weight("2"), 2},
        {"largest finite weight", weight(std::to_string(largest_finite)), omega - 1},
        {"white space around", weight(" 3 "), 3},
        {"only the first inscription",
         "<inscription><text>2</text></inscription><inscription><text>5</text></inscription>", 2},
        {"graphics and toolspecific around",
         "<graphics><position x=\"1\" y=\"1\"/></graphics><inscription><text>4</text>"
         "</inscription><toolspecific tool=\"x\" version=\"1\"><w>9</w></toolspecific>",
         4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const PetriNet net = read_document(on_page(arc_inscribed(c.inscription)));
        // Guards the access to the first arc two lines further on.
        ASSERT_EQ(net.arcs_p_t.size(), 1u);
        EXPECT_EQ(net.arcs_p_t[0].value, c.expected);
        EXPECT_EQ(net.mapping_p_t(), std::vector<Marking>{Marking{c.expected}});
        // Nothing is produced, so the difference is 0 minus the weight: weight 2 gives -2.
        // Negating an 8-bit value yields an int, and the cast brings it back to the token type, as
        // list initialisation does not allow narrowing.
        EXPECT_EQ(net.mapping_diff(), std::vector<Marking>{Marking{token_t(-c.expected)}});
    }
}

TEST_F(PnmlReaderTest, RejectedArcs) {
    struct Case {
        std::string label;
        std::string arc;
        Raises kind;
        std::vector<std::string> fragments;
    };
    // Omega is accepted as an initial count but refused as a weight, so an arc has to carry a
    // finite number.
    const std::string omega_text = std::to_string(omega);
    const std::string far_above = std::to_string(largest_finite + 174);
    // An arc type must be absent or "normal"; an empty type is refused like "inhibitor", not
    // treated as absent. Where the arc has no id, the message can name no more than the kind of
    // element, so that is all the case asks for.
    const std::vector<Case> cases = {
        {"weight omega",
         arc_inscribed(weight(omega_text)),
         Raises::out_of_range,
         {"a1", omega_text}},
        // 300 with 8-bit counts, where narrowing first would let it pass as 44.
        {"weight far above omega",
         arc_inscribed(weight(far_above)),
         Raises::out_of_range,
         {"a1", far_above}},
        // Narrowing to 16 bits first would let it pass as 4464.
        {"weight beyond 16 bits",
         arc_inscribed(weight("70000")),
         Raises::out_of_range,
         {"a1", "70000"}},
        {"negative weight", arc_inscribed(weight("-1")), Raises::out_of_range, {"a1", "-1"}},
        {"weight not a number",
         arc_inscribed(weight("two")),
         Raises::invalid_argument,
         {"a1", "two"}},
        {"weight with a fraction",
         arc_inscribed(weight("2.9")),
         Raises::invalid_argument,
         {"a1", "2.9", "whole number"}},
        {"weight with a unit",
         arc_inscribed(weight("3 tokens")),
         Raises::invalid_argument,
         {"a1", "3 tokens"}},
        {"weight of twenty nines",
         arc_inscribed(weight(twenty_nines)),
         Raises::out_of_range,
         {"a1", twenty_nines}},
        {"empty weight text", arc_inscribed(weight("")), Raises::logic_error, {"a1"}},
        {"inscription without text",
         arc_inscribed("<inscription><value>2</value></inscription>"),
         Raises::logic_error,
         {"a1"}},
        {"coloured inscription",
         arc_inscribed("<hlinscription><text>1'x</text></hlinscription>"),
         Raises::invalid_argument,
         {"a1", "hlinscription"}},
        {"bad weight on an arc that would be dropped",
         "<place id=\"p1\"/><arc id=\"a1\" source=\"p1\" target=\"nowhere\">" + weight("x") +
             "</arc>",
         Raises::invalid_argument,
         {"a1"}},
        {"inhibitor arc",
         "<place id=\"p1\"/><transition id=\"t1\"/>"
         "<arc id=\"a1\" source=\"p1\" target=\"t1\" type=\"inhibitor\"/>",
         Raises::invalid_argument,
         {"a1", "inhibitor"}},
        {"empty arc type",
         "<place id=\"p1\"/><transition id=\"t1\"/>"
         "<arc id=\"a1\" source=\"p1\" target=\"t1\" type=\"\"/>",
         Raises::invalid_argument,
         {"a1"}},
        {"arc without id",
         "<place id=\"p1\"/><transition id=\"t1\"/><arc source=\"p1\" target=\"t1\"/>",
         Raises::logic_error,
         {"arc"}},
        {"arc without source",
         "<place id=\"p1\"/><transition id=\"t1\"/><arc id=\"a1\" target=\"t1\"/>",
         Raises::logic_error,
         {"a1", "source"}},
        {"arc without target",
         "<place id=\"p1\"/><transition id=\"t1\"/><arc id=\"a1\" source=\"p1\"/>",
         Raises::logic_error,
         {"a1", "target"}},
        {"transition without id",
         "<place id=\"p1\"/><transition/>",
         Raises::logic_error,
         {"transition"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        expect_rejected(on_page(c.arc), c.kind, c.fragments);
    }
}

TEST_F(PnmlReaderTest, NetStructure) {
    // The expected net written twice: as strings in the form the helpers above produce, and as the
    // views derived from it. What transitions produce has no column of its own and is covered by
    // diff, which is produced minus consumed.
    struct Case {
        std::string label;
        std::string document;
        std::string places;
        std::string transitions;
        std::string arcs_p_t;
        std::string arcs_t_p;
        Marking initial;
        std::vector<Marking> consumed;  // mapping_p_t
        std::vector<Marking> diff;      // mapping_diff
    };
    // When a place and a transition share an id, the first place in the file that is an end of the
    // arc settles the direction. With p2 before s, the arc from s to p2 takes p2 as its place, so
    // s must be the transition. RejectedNetStructure has the same arc with s first, where it joins
    // two places. Arcs may come before their ends, so the ends can be matched only once the page
    // has been gone through.
    const std::vector<Case> cases = {
        {"two places, one transition, one arc each way",
         on_page("<place id=\"p1\"><initialMarking><text>2</text></initialMarking></place>"
                 "<place id=\"p2\"/><transition id=\"t1\"/>"
                 "<arc id=\"a1\" source=\"p1\" target=\"t1\">" +
                 weight("2") + "</arc><arc id=\"a2\" source=\"t1\" target=\"p2\"/>"),
         "p1=2, p2=0",
         "t1",
         "a1 p1[0]->t1[0] 2",
         "a2 t1[0]->p2[1] 1",
         Marking{2, 0},
         {Marking{2, 0}},
         {Marking{-2, 1}}},
        {"empty page", on_page(""), "", "", "", "", Marking{}, {}, {}},
        {"transitions only",
         on_page("<transition id=\"t1\"/><transition id=\"t2\"/>"),
         "",
         "t1, t2",
         "",
         "",
         Marking{},
         {Marking{}, Marking{}},
         {Marking{}, Marking{}}},
        {"kinds interleaved, arcs before their ends",
         on_page("<arc id=\"a1\" source=\"t1\" target=\"p2\"/><place id=\"p1\"/>"
                 "<transition id=\"t1\"/><arc id=\"a2\" source=\"p1\" target=\"t1\"/>"
                 "<place id=\"p2\"/>"),
         "p1=0, p2=0",
         "t1",
         "a2 p1[0]->t1[0] 1",
         "a1 t1[0]->p2[1] 1",
         Marking{0, 0},
         {Marking{1, 0}},
         {Marking{-1, 1}}},
        {"shared id, place first: the place decides",
         on_page("<place id=\"s\"/><place id=\"p2\"/><transition id=\"s\"/>"
                 "<transition id=\"t1\"/>"
                 "<arc id=\"x1\" source=\"s\" target=\"t1\"/>"
                 "<arc id=\"x2\" source=\"t1\" target=\"s\"/>"),
         "s=0, p2=0",
         "s, t1",
         "x1 s[0]->t1[1] 1",
         "x2 t1[1]->s[0] 1",
         Marking{0, 0},
         {Marking{0, 0}, Marking{1, 0}},
         {Marking{0, 0}, Marking{0, 0}}},
        {"shared id, other place first: the arc leaves the transition",
         on_page("<place id=\"p2\"/><place id=\"s\"/><transition id=\"s\"/>"
                 "<arc id=\"x3\" source=\"s\" target=\"p2\"/>"),
         "p2=0, s=0",
         "s",
         "",
         "x3 s[0]->p2[0] 1",
         Marking{0, 0},
         {Marking{0, 0}},
         {Marking{1, 0}}},
        {"repeated arcs and arc ids all kept, the last decides the views",
         on_page("<place id=\"p\"/><transition id=\"t\"/>"
                 "<arc id=\"a\" source=\"p\" target=\"t\">" +
                 weight("2") + "</arc><arc id=\"a\" source=\"p\" target=\"t\">" + weight("3") +
                 "</arc><arc id=\"a\" source=\"t\" target=\"p\">" + weight("5") + "</arc>"),
         "p=0",
         "t",
         "a p[0]->t[0] 2, a p[0]->t[0] 3",
         "a t[0]->p[0] 5",
         Marking{0},
         {Marking{3}},
         {Marking{2}}},
        {"empty ids match each other",
         on_page("<place id=\"\"/><transition id=\"\"/><arc id=\"a\" source=\"\" target=\"\"/>"),
         "=0",
         "",
         "a [0]->[0] 1",
         "",
         Marking{0},
         {Marking{1}},
         {Marking{-1}}},
        {"arc type normal accepted",
         on_page("<place id=\"p\"/><transition id=\"t\"/>"
                 "<arc id=\"a\" source=\"p\" target=\"t\" type=\"normal\"/>"),
         "p=0",
         "t",
         "a p[0]->t[0] 1",
         "",
         Marking{0},
         {Marking{1}},
         {Marking{-1}}},
        {"prefixed and unknown elements ignored",
         on_page("<x:place xmlns:x=\"urn:x\" id=\"q\"/><place id=\"p\"/><name><text>n</text>"
                 "</name><referencePlace id=\"r\" ref=\"p\"/><transition id=\"t\"/>"
                 "<x:arc xmlns:x=\"urn:x\" id=\"b\" source=\"p\" target=\"p\"/>"
                 "<x:page xmlns:x=\"urn:x\" id=\"inner\"/>"),
         "p=0",
         "t",
         "",
         "",
         Marking{0},
         {Marking{0}},
         {Marking{0}}},
        {"second net ignored",
         "<pnml><net id=\"n1\"><page id=\"pg\"><place id=\"p\"/></page></net>"
         "<net id=\"n2\"><page id=\"pg\"><place id=\"q\"/><transition id=\"t\"/></page></net>"
         "</pnml>",
         "p=0",
         "",
         "",
         "",
         Marking{0},
         {},
         {}},
        {"content beside the pnml element ignored",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><!-- exported -->"
         "<pnml><net id=\"n\"><page id=\"pg\"><place id=\"p\"/></page></net></pnml>",
         "p=0",
         "",
         "",
         "",
         Marking{0},
         {},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Content that is skipped on purpose, such as prefixed elements or a second net, must be
        // skipped without a warning.
        testing::internal::CaptureStderr();
        const PetriNet net = read_document(c.document);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(places_of(net), c.places);
        EXPECT_EQ(transitions_of(net), c.transitions);
        EXPECT_EQ(arcs_p_t_of(net), c.arcs_p_t);
        EXPECT_EQ(arcs_t_p_of(net), c.arcs_t_p);
        EXPECT_EQ(net.initial_marking(), c.initial);
        EXPECT_EQ(net.mapping_p_t(), c.consumed);
        EXPECT_EQ(net.mapping_diff(), c.diff);
    }
}

// Content that the reader cannot read as the file means it: read any other way, each of these
// would give a different net than the file describes.
TEST_F(PnmlReaderTest, RejectedNetStructure) {
    // There is no column for the exception type, as these cases all expect invalid_argument: the
    // XML is in order, but the net it describes is one the reader does not take.
    struct Case {
        std::string label;
        std::string document;
        std::vector<std::string> fragments;
    };
    // Two records of each kind with distinct ids, so that the arc added by a case is the sole
    // thing wrong with its document.
    const std::string p_and_t =
        "<place id=\"p1\"/><place id=\"p2\"/><transition id=\"t1\"/>"
        "<transition id=\"t2\"/>";
    // An id may not repeat within a kind, though a place and a transition may share one, as
    // NetStructure shows. PetriNet itself accepts repeats and lets the last record win, so
    // refusing them is the reader's task. If both ends of an arc are unknown, the source is the
    // one named.
    const std::vector<Case> cases = {
        {"repeated place id",
         on_page("<place id=\"p\"><initialMarking><text>1</text></initialMarking></place>"
                 "<transition id=\"t\"/><place id=\"p\"/>"),
         {"place p", "earlier place"}},
        {"repeated transition id",
         on_page("<place id=\"p\"/><transition id=\"t\"/><transition id=\"t\"/>"),
         {"transition t", "earlier transition"}},
        {"repeated empty id", on_page("<place id=\"\"/><place id=\"\"/>"), {"earlier place"}},
        {"arc between two places",
         on_page(p_and_t + "<arc id=\"pp\" source=\"p1\" target=\"p2\"/>"),
         {"arc pp", "two places", "p1", "p2"}},
        {"arc between two transitions",
         on_page(p_and_t + "<arc id=\"tt\" source=\"t1\" target=\"t2\"/>"),
         {"arc tt", "two transitions", "t1", "t2"}},
        {"arc to an unknown id",
         on_page(p_and_t + "<arc id=\"a\" source=\"p1\" target=\"x\"/>"),
         {"arc a", "target x"}},
        {"arc from an unknown id",
         on_page(p_and_t + "<arc id=\"a\" source=\"x\" target=\"p2\"/>"),
         {"arc a", "source x"}},
        {"arc from a transition to an unknown id",
         on_page(p_and_t + "<arc id=\"a\" source=\"t1\" target=\"y\"/>"),
         {"arc a", "target y"}},
        {"arc between two unknown ids",
         on_page(p_and_t + "<arc id=\"a\" source=\"x\" target=\"y\"/>"),
         {"arc a", "source x"}},
        {"arc to a prefixed place, which is not read",
         on_page("<x:place xmlns:x=\"urn:x\" id=\"q\"/><transition id=\"t\"/>"
                 "<arc id=\"a\" source=\"q\" target=\"t\"/>"),
         {"arc a", "source q"}},
        // The places decide: s is the place, so the arc joins s and p2.
        {"shared id, place first: an arc to another place",
         on_page("<place id=\"s\"/><place id=\"p2\"/><transition id=\"s\"/>"
                 "<arc id=\"x3\" source=\"s\" target=\"p2\"/>"),
         {"arc x3", "two places", "s", "p2"}},
        {"arc from a place to itself",
         on_page("<place id=\"p\"/><arc id=\"loop\" source=\"p\" target=\"p\"/>"),
         {"arc loop", "two places"}},
        {"place in the net before the page",
         "<pnml><net id=\"n\"><place id=\"outside\"/><transition id=\"tout\"/>"
         "<page id=\"pg\"><place id=\"p\"/></page></net></pnml>",
         {"place outside", "outside the first page", "only single-page nets are read"}},
        {"transition in the net after the page",
         "<pnml><net id=\"n\"><page id=\"pg\"><place id=\"p\"/></page>"
         "<transition id=\"after\"/></net></pnml>",
         {"transition after", "outside the first page", "single-page"}},
        {"arc in the net beside the page",
         "<pnml><net id=\"n\"><page id=\"pg\"><place id=\"p\"/><transition id=\"t\"/>"
         "</page><arc id=\"a\" source=\"p\" target=\"t\"/></net></pnml>",
         {"arc a", "outside the first page", "single-page"}},
        {"second page",
         "<pnml><net id=\"n\"><page id=\"pg1\"><place id=\"p\"/></page>"
         "<page id=\"pg2\"><place id=\"q\"/></page></net></pnml>",
         {"page pg2", "outside the first page", "single-page"}},
        {"page nested in the page",
         on_page("<place id=\"p\"/><page id=\"inner\"><place id=\"q\"/>"
                 "<transition id=\"t\"/></page>"),
         {"page inner", "nested in the first page", "single-page"}},
        // Document order decides which one is named.
        {"nested page before a second page",
         "<pnml><net id=\"n\"><page id=\"pg1\"><page id=\"inner\"/></page>"
         "<page id=\"pg2\"/></net></pnml>",
         {"page inner", "nested"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        expect_rejected(c.document, Raises::invalid_argument, c.fragments);
    }
}

TEST_F(PnmlReaderTest, InvalidFilesThrowTheOneMessageAndTheReason) {
    struct Case {
        std::string label;
        // An optional keeps a missing file apart from an empty one, which is an empty string here;
        // the two give different reasons.
        std::optional<std::string> content;  // none: the file does not exist
        std::string reason;                  // the start of the second line after "Reason: "
    };
    // Shared by the cases whose XML parses but has no unprefixed pnml, net and page nested in that
    // order from the top.
    const std::string no_page = "no pnml/net/page element";
    const std::vector<Case> cases = {
        {"missing file", std::nullopt, "No such file or directory"},
        {"empty file", "", "not XML (line 0: XML_ERROR_EMPTY_DOCUMENT"},
        {"not XML", "places: p1 p2\ntransitions: t1\n", "not XML (line 1: "},
        {"unclosed elements", "<pnml><net id=\"n\">\n<page id=\"pg\">\n<place id=\"p\"/>",
         "not XML (line 2: "},
        {"top element not pnml", "<petrinet><net><page><place id=\"p\"/></page></net></petrinet>",
         no_page},
        {"pnml not at the top", "<doc><pnml><net><page/></net></pnml></doc>", no_page},
        {"pnml without net", "<pnml><page><place id=\"p\"/></page></pnml>", no_page},
        {"net without page", "<pnml><net id=\"n\"><place id=\"p\"/></net></pnml>", no_page},
        {"prefixed pnml",
         "<p:pnml xmlns:p=\"urn:p\"><p:net><p:page><p:place id=\"q\"/></p:page></p:net></p:pnml>",
         no_page},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // No case writes absent.pnml, and the directory is new for this test, so the path is sure
        // to be missing.
        const std::string path =
            c.content ? write("invalid.pnml", *c.content) : (dir_ / "absent.pnml").string();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // Written out here because expect_raises knows logic_error and its derived types, while
        // these failures are runtime_errors.
        try {
            PnmlReader().read(path, pnml_omega_limit);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& error) {
            const std::string start =
                "Error: The file " + path + " is not a valid PNML file\nReason: " + c.reason;
            const std::string message = error.what();
            EXPECT_EQ(message.substr(0, start.size()), start);
            // A further line break would mean a third line or a trailing newline; the message is
            // exactly two lines and leaves the final newline to whoever prints it.
            EXPECT_EQ(message.find('\n', start.size()), std::string::npos) << message;
        } catch (const std::exception& error) {
            // Reached for a logic_error, for instance, which would mean that an unreadable file
            // was reported as faulty content.
            ADD_FAILURE() << "not a std::runtime_error: " << error.what();
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
}

// Exported the way editors and the model-checking competition write PNML: default namespace,
// names, graphics and tool-specific data on every element.
TEST_F(PnmlReaderTest, RealWorldLookingFile) {
    // TARNFOLD_TEST_DATA is a string literal supplied by the build and is joined to the next
    // literal at compile time.
    const PetriNet net =
        PnmlReader().read(TARNFOLD_TEST_DATA "/pnml/realworld.pnml", pnml_omega_limit);
    EXPECT_EQ(places_of(net), "Idle=3, Busy=0, Pool=" + std::to_string(omega));
    EXPECT_EQ(transitions_of(net), "start, finish");
    EXPECT_EQ(arcs_p_t_of(net), "a1 Idle[0]->start[0] 1, a3 Busy[1]->finish[1] 1");
    EXPECT_EQ(arcs_t_p_of(net),
              "a2 start[0]->Busy[1] 2, a4 finish[1]->Idle[0] 1, a5 finish[1]->Pool[2] 1");
    EXPECT_EQ(net.initial_marking(), (Marking{3, 0, omega}));
    EXPECT_EQ(net.mapping_p_t(), (std::vector<Marking>{Marking{1, 0, 0}, Marking{0, 1, 0}}));
    // Transition start takes 1 from Idle and puts 2 into Busy, which gives -1, 2, 0. Transition
    // finish takes 1 from Busy and adds 1 to Idle and 1 to Pool, which gives 1, -1, 1. The omega
    // in Pool plays no part, as the views depend on arcs alone.
    EXPECT_EQ(net.mapping_diff(), (std::vector<Marking>{Marking{-1, 2, 0}, Marking{1, -1, 1}}));
}

// A reader that raised keeps nothing of that file: the same reader then reads a good file as if
// it were its first, and a later failure names its own file. The bad file fails on its last
// arc, after places, transitions and an arc have been built.
TEST_F(PnmlReaderTest, ReaderIsReusableAfterARaise) {
    // The second arc has no id, which raises a logic_error.
    const std::string bad = write("bad.pnml", on_page("<place id=\"p1\"/><transition id=\"t1\"/>"
                                                      "<arc id=\"a1\" source=\"p1\" target=\"t1\"/>"
                                                      "<arc source=\"t1\" target=\"p1\"/>"));
    const std::string good =
        write("good.pnml", on_page("<place id=\"q\"/><transition id=\"u\"/>"
                                   "<arc id=\"b\" source=\"q\" target=\"u\"/>"));
    const std::string other_bad = write("other.pnml", on_page(place_marked("x")));
    PnmlReader reader;
    expect_raises([&] { reader.read(bad, pnml_omega_limit); }, Raises::logic_error, {bad});
    // The page lived in the document of that call.
    EXPECT_EQ(reader.page, nullptr);
    // Places, transitions or arcs kept from the bad file would appear as extra entries in the
    // strings below, or shift the positions in brackets.
    const PetriNet net = reader.read(good, pnml_omega_limit);
    EXPECT_EQ(places_of(net), "q=0");
    EXPECT_EQ(transitions_of(net), "u");
    EXPECT_EQ(arcs_p_t_of(net), "b q[0]->u[0] 1");
    EXPECT_EQ(arcs_t_p_of(net), "");
    try {
        // Just invalid_argument is caught, the type for a marking that is not a number; another
        // type would leave the test and fail it.
        reader.read(other_bad, pnml_omega_limit);
        ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find(other_bad), std::string::npos) << message;
        // The path of the file read before must not appear, which it would if the reader held on
        // to an old name.
        EXPECT_EQ(message.find(good), std::string::npos) << message;
    }
}

// One line of a tab-separated table, by column name.
using Row = std::map<std::string, std::string>;

// Takes the column names from the first line and returns one row for each line after it. A missing
// file and an empty one both give no rows, so callers have to check for that before they loop, or
// they would pass without testing anything.
std::vector<Row> read_table(const fs::path& path) {
    std::vector<Row> rows;
    std::ifstream in(path);
    std::string line;
    if (!std::getline(in, line)) return rows;
    std::vector<std::string> header;
    std::istringstream names(line);
    for (std::string name; std::getline(names, name, '\t');) header.push_back(name);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Row row;
        // row[name] creates the entry before the field is read, so a short line leaves its last
        // columns empty instead of absent, and row.at still finds them. Fields beyond the header
        // are dropped, and a blank line becomes a row of empty fields.
        for (const auto& name : header) std::getline(fields, row[name], '\t');
        rows.push_back(row);
    }
    return rows;
}

// Searches subdirectories too. The extension is given with its dot, and each comparison adds 1 or
// 0 to the count.
std::size_t count_files(const fs::path& dir, const std::string& extension) {
    std::size_t count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        count += entry.path().extension() == extension;
    }
    return count;
}

// Number of counts on the first line of a reference set, or 0 when there is no such file.
std::size_t width_of_first_marking(const fs::path& set_file) {
    std::ifstream set(set_file);
    std::string marking;
    // An empty file gives 0 as well.
    if (!std::getline(set, marking)) return 0;
    std::istringstream counts(marking);
    std::size_t width = 0;
    // The counts are read as words and not converted, so this measures how many there are,
    // whatever they say.
    for (std::string count; counts >> count;) ++width;
    return width;
}

// Copies of PNML files written by other tools: the "mcs" ones read, the "rejected" ones raise
// the error their reason names.
TEST(PnmlReaderField, ExpectedOutcomes) {
    // The field directory lies beside the test data directory. The path in the macro must not end
    // in a slash, because parent_path would then remove just the slash.
    const fs::path field = fs::path(TARNFOLD_TEST_DATA).parent_path() / "field";
    const std::vector<Row> rows = read_table(field / "EXPECTED.tsv");
    ASSERT_FALSE(rows.empty()) << "no EXPECTED.tsv in " << field;
    // Catches a file added without a line in the table; the check inside the loop catches a line
    // whose file is gone.
    EXPECT_EQ(rows.size(), count_files(field, ".pnml"))
        << "every .pnml file needs a line in EXPECTED.tsv";
    // Counted so that a table with outcomes of one kind alone fails at the end.
    int reads = 0;
    int rejects = 0;
    for (const Row& row : rows) {
        const std::string& file = row.at("file");
        const std::string& outcome = row.at("outcome");
        const std::string& reason = row.at("reason");
        SCOPED_TRACE(file + " " + outcome + " " + reason);
        const std::string path = (field / file).string();
        ASSERT_TRUE(fs::exists(path));
        if (outcome == "mcs") {
            ++reads;
            // Caught for each file, so that one unreadable net is reported and the loop goes on to
            // the others.
            try {
                const PetriNet net = PnmlReader().read(path, pnml_omega_limit);
                EXPECT_EQ(net.initial_marking().tokens.size(), net.places.size());
                const fs::path set = field / (fs::path(file).stem().string() + ".mcs");
                // A reference set is optional. Where there is one, the length of its first marking
                // must equal the number of places.
                if (fs::exists(set)) {
                    EXPECT_EQ(width_of_first_marking(set), net.places.size());
                }
            } catch (const std::exception& error) {
                ADD_FAILURE() << "threw: " << error.what();
            }
            continue;
        }
        // An outcome other than the two known ones ends the whole test, since a misspelt word
        // would otherwise be taken for a rejection.
        ASSERT_EQ(outcome, "rejected");
        ++rejects;
        // This reason belongs to the runtime_error family, so it is checked here instead of
        // through expect_raises, and against the complete message.
        if (reason == "no page") {
            try {
                PnmlReader().read(path, pnml_omega_limit);
                ADD_FAILURE() << "no exception";
            } catch (const std::runtime_error& error) {
                EXPECT_EQ(error.what(), "Error: The file " + path +
                                            " is not a valid PNML file\nReason: no pnml/net/page "
                                            "element");
            }
        } else if (reason == "coloured net") {
            // The prefix hl is shared by the coloured elements hlinitialMarking and hlinscription,
            // so either one in the message satisfies this.
            expect_raises([&] { PnmlReader().read(path, pnml_omega_limit); },
                          Raises::invalid_argument, {path, "hl"});
        } else if (reason.rfind("weight ", 0) == 0) {
            // The reason is itself the fragment: the message must contain the word weight followed
            // by the same number as in the table.
            expect_raises([&] { PnmlReader().read(path, pnml_omega_limit); }, Raises::out_of_range,
                          {path, reason});
        } else if (reason.rfind("arc type ", 0) == 0) {
            // "arc type " is nine characters long, so "arc type inhibitor" leaves inhibitor as the
            // fragment to find.
            expect_raises([&] { PnmlReader().read(path, pnml_omega_limit); },
                          Raises::invalid_argument, {path, reason.substr(9)});
        } else {
            ADD_FAILURE() << "unknown reason";
        }
    }
    EXPECT_GT(reads, 0);
    EXPECT_GT(rejects, 0);
}

// Throws when the column does not exist or the field does not begin with a number, so a damaged
// table ends the test and is not read as 0.
long long number_in(const Row& row, const std::string& column) {
    return std::stoll(row.at(column));
}

// Every benchmark net reads, and what the reader built agrees with the figures of INDEX.tsv:
// the records, the lengths of the views, and counts taken over the views themselves.
TEST(PnmlReaderBenchmarkNets, AgreeWithIndex) {
    const fs::path nets = fs::path(TARNFOLD_TEST_DATA).parent_path() / "nets";
    const std::vector<Row> rows = read_table(nets / "INDEX.tsv");
    ASSERT_FALSE(rows.empty()) << "no INDEX.tsv in " << nets;
    // Compared with places times transitions, the number of entries in one view. A net of 2000
    // places and 3000 transitions comes to exactly 6,000,000 and is still checked in full.
    const std::size_t view_budget = 6'000'000;
    EXPECT_EQ(rows.size(), count_files(nets, ".pnml"))
        << "every .pnml file needs a line in INDEX.tsv";
    for (const Row& row : rows) {
        const std::string& file = row.at("net");
        SCOPED_TRACE(file);
        const auto places = static_cast<std::size_t>(number_in(row, "places"));
        const auto transitions = static_cast<std::size_t>(number_in(row, "transitions"));
        const auto arcs = static_cast<std::size_t>(number_in(row, "arcs"));
        const long long omega_places = number_in(row, "omega_places");
        const long long max_weight = number_in(row, "max_weight");
        // The optional lets the net be built inside the try block and used after it. If reading
        // throws, the loop moves on to the next net.
        std::optional<PetriNet> net;
        try {
            net.emplace(PnmlReader().read((nets / file).string(), pnml_omega_limit));
        } catch (const std::exception& error) {
            ADD_FAILURE() << "threw: " << error.what();
            continue;
        }
        EXPECT_EQ(net->places.size(), places);
        EXPECT_EQ(net->transitions.size(), transitions);
        EXPECT_EQ(net->arcs_p_t.size() + net->arcs_t_p.size(), arcs);

        const Marking initial = net->initial_marking();
        ASSERT_EQ(initial.tokens.size(), places);
        // The nets write "arbitrarily many" as 1000, which only a token type wider than 8 bits
        // keeps as a number.
        const long long unbounded = std::min<long long>(omega, 1000);
        // With 8-bit tokens the threshold is min(127, 1000) = 127, the omega that 1000 was turned
        // into. With a wider type it is 1000, which matches the number as it was kept.
        EXPECT_EQ(std::count_if(initial.tokens.begin(), initial.tokens.end(),
                                [&](token_t count) { return count >= unbounded; }),
                  omega_places);

        // Starts at 0, so a net without arcs has to list 0 as its largest weight.
        long long heaviest = 0;
        for (const ArcPT& arc : net->arcs_p_t) heaviest = std::max<long long>(heaviest, arc.value);
        for (const ArcTP& arc : net->arcs_t_p) heaviest = std::max<long long>(heaviest, arc.value);
        EXPECT_EQ(heaviest, max_weight);

        // Drops the extension but keeps subdirectories: a/b.pnml leads to a/b.mcs and a/b.peer.mcs
        // under the nets directory. Either set may be absent.
        const fs::path stem = nets / fs::path(file).replace_extension("");
        for (const char* suffix : {".mcs", ".peer.mcs"}) {
            const fs::path set = stem.string() + suffix;
            if (fs::exists(set)) {
                EXPECT_EQ(width_of_first_marking(set), places) << set;
            }
        }

        // The dense views cost one entry per place and transition; on the five largest nets (12
        // to 150 million entries) they would take most of the time, so those nets stop here.
        if (places * transitions > view_budget) continue;
        // Each call builds its view anew from the arcs, so the results are held in variables and
        // the loops below do not ask again.
        const std::vector<Marking> consumed = net->mapping_p_t();
        const std::vector<Marking> produced = net->mapping_t_p();
        const std::vector<Marking> diff = net->mapping_diff();
        // These end the test on a wrong length, because the loop below indexes all three views by
        // transition.
        ASSERT_EQ(consumed.size(), transitions);
        ASSERT_EQ(produced.size(), transitions);
        ASSERT_EQ(diff.size(), transitions);
        // With no repeated arc and no zero weight in these nets, every arc owns one non-zero
        // entry of the two views, and the largest entry is the largest weight.
        std::size_t entries = 0;
        long long largest = 0;
        // Mismatches are counted and checked once after the loops. An expectation on each entry
        // would run millions of times and could print as many failures.
        std::size_t wrong_lengths = 0;
        std::size_t wrong_differences = 0;
        for (std::size_t t = 0; t < transitions; ++t) {
            if (consumed[t].tokens.size() != places || produced[t].tokens.size() != places ||
                diff[t].tokens.size() != places) {
                ++wrong_lengths;
                // A marking of the wrong length is skipped, as reading it up to the number of
                // places could run past its end.
                continue;
            }
            for (std::size_t p = 0; p < places; ++p) {
                const token_t in = consumed[t].tokens[p];
                const token_t out = produced[t].tokens[p];
                entries += (in != 0) + (out != 0);
                // The explicit long long lets the running maximum and the two token values go into
                // one list.
                largest = std::max<long long>({largest, in, out});
                // The subtraction may be done in int, without wrap-around, and still agrees with
                // the view: weights lie between 0 and omega - 1, so the difference fits the token
                // type.
                wrong_differences += diff[t].tokens[p] != out - in;
            }
        }
        EXPECT_EQ(wrong_lengths, 0u) << "transitions whose markings are not " << places << " long";
        EXPECT_EQ(wrong_differences, 0u)
            << "entries of mapping_diff that are not produced - consumed";
        // An arc lost, doubled or put on top of another would change the number of non-zero
        // entries.
        EXPECT_EQ(entries, arcs);
        EXPECT_EQ(largest, max_weight);
    }
}

}  // namespace

}  // namespace tarnfold
