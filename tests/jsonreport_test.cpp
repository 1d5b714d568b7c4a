/*
 * Checks the JSON document built from a finished run: the keys it always has, the optional answers
 * appended later, and its stream and file forms. ComputedRun keeps a small net, the options, the
 * computer and the resulting set together, since a report is made from all of them. Values are
 * checked by parsing the written text again, while key order is read from the report's own ordered
 * document, because parsing into nlohmann::json sorts the keys.
 */
#include "jsonreport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace tarnfold {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// p1 keeps its token while t1 adds one to p2 on every firing; the set is (1, w).
PetriNet growing_net() {
    PetriNet net;
    net.add_place(Place{"p1", 1});
    net.add_place(Place{"p2", 0});
    net.add_transition(Transition{"t1"});
    // Arcs name their ends by address, so the places and the transition have to be in the net
    // first. Firing t1 leads from (1, 0) to (1, 1), a growth at p2 that can be repeated without
    // end, hence w there.
    net.add_arc_p_t(ArcPT{"a1", &net.places[0], &net.transitions[0], 1});
    net.add_arc_t_p(ArcTP{"a2", &net.transitions[0], &net.places[0], 1});
    net.add_arc_t_p(ArcTP{"a3", &net.transitions[0], &net.places[1], 1});
    return net;
}

// A computed run of the growing net, ready to be reported.
struct ComputedRun {
    PetriNet net = growing_net();
    MonotonePruningParam params;
    // Members are initialized in the order of declaration, so net must stay above computer, which
    // is built from it.
    MinCoverSetComputer computer{net};
    MarkingsCollection set;

    explicit ComputedRun(const MonotonePruningParam& choices = {}) : params(choices) {
        set = computer.compute(params);
    }
    JsonReport report() const {
        return JsonReport("1.0.3", "net.pnml", net, params, computer, set);
    }
};

std::string text_of(const JsonReport& report) {
    std::ostringstream os;
    report.write(os);
    return os.str();
}

std::vector<std::string> keys_of(const nlohmann::ordered_json& document) {
    std::vector<std::string> keys;
    for (const auto& item : document.items()) keys.push_back(item.key());
    return keys;
}

TEST(JsonReportTest, EveryRunReportsTheNetTheSetAndTheCounters) {
    const ComputedRun run;
    const json document = json::parse(text_of(run.report()));
    EXPECT_EQ(document["version"], "1.0.3");
    EXPECT_EQ(document["file"], "net.pnml");
    EXPECT_EQ(document["tokens"], 8 * sizeof(token_t));
    EXPECT_EQ(document["options"], json::parse(R"({"traversal": "breadth-first",
        "accelerate": "walk", "is_dominated": "index", "prune": "index"})"));
    EXPECT_EQ(document["places"], json::parse(R"(["p1", "p2"])"));
    // Finite counts are JSON numbers, omega is the string "w".
    EXPECT_EQ(document["set"], json::parse(R"([[1, "w"]])"));
    EXPECT_EQ(document["stats"]["wait"], run.computer.nb_wait);
    EXPECT_EQ(document["stats"]["accelerated"], run.computer.nb_accelerated);
    EXPECT_EQ(document["stats"]["nodes"], run.computer.nb_nodes);
    EXPECT_EQ(document["stats"]["min_cover_set"], run.computer.nb_min_cover_set);
    // A literal beside the comparisons with the computer, which would also hold if both sides were
    // zero.
    EXPECT_EQ(document["stats"]["wait"], 2);
    EXPECT_DOUBLE_EQ(document["time_s"].get<double>(), run.computer.computation_time);
    // The answers that were not asked for are absent.
    EXPECT_EQ(keys_of(run.report().document),
              (std::vector<std::string>{"version", "file", "tokens", "options", "places", "set",
                                        "stats", "time_s"}));
}

TEST(JsonReportTest, OptionsAreNamedByTheirChoice) {
    // Each choice is the opposite of what the default run reports, so an option that ignored its
    // flag would keep its old name and fail.
    MonotonePruningParam choices;
    choices.breadth_first = false;
    choices.ot_accelerate = true;
    choices.ot_is_dominated = false;
    choices.ot_prune = false;
    const json document = json::parse(text_of(ComputedRun(choices).report()));
    EXPECT_EQ(document["options"], json::parse(R"({"traversal": "depth-first",
        "accelerate": "index", "is_dominated": "walk", "prune": "walk"})"));
}

TEST(JsonReportTest, AnswersFollowInTheOrderOfTheTextReport) {
    const ComputedRun run;
    JsonReport report = run.report();
    report.add_checks(true, false);
    // The net has 2 places. In the set p1 has 1 and p2 has w, so the bounds are (1, w) and bounded
    // is false.
    report.add_bounds(PlaceBounds(run.set, 2));
    // The caller hands in the verdict with the query; repeated calls extend one cover array in
    // call order.
    report.add_cover(CoverQuery("p2=w", run.net), true);
    report.add_cover(CoverQuery("p1=2", run.net), false);
    EXPECT_EQ(
        keys_of(report.document),
        (std::vector<std::string>{"version", "file", "tokens", "options", "places", "set", "stats",
                                  "time_s", "checks", "bounds", "bounded", "cover"}));
    const json document = json::parse(text_of(report));
    EXPECT_EQ(document["checks"], json::parse(R"({"antichain": true, "covering_set": false})"));
    EXPECT_EQ(document["bounds"], json::parse(R"([1, "w"])"));
    EXPECT_EQ(document["bounded"], false);
    EXPECT_EQ(document["cover"], json::parse(R"([{"query": "p2=w", "coverable": true},
        {"query": "p1=2", "coverable": false}])"));
}

TEST(JsonReportTest, StreamFormIsOneLineAndSurvivesNamesThatAreNotUtf8) {
    const ComputedRun run;
    const std::string text = text_of(run.report());
    // The first newline is also the last character.
    EXPECT_EQ(text.find('\n'), text.size() - 1);
    // Byte \xff cannot occur in UTF-8; it comes back as the replacement character U+FFFD, whose
    // three bytes are ef bf bd.
    const JsonReport odd("1.0.3", "net\xff.pnml", run.net, run.params, run.computer, run.set);
    const json document = json::parse(text_of(odd));
    EXPECT_EQ(document["file"], "net\xef\xbf\xbd.pnml");
}

TEST(JsonReportTest, WriteToFileMatchesStreamFormOrReportsFailure) {
    // The process id keeps test programs running at the same time apart; a leftover directory
    // under the same id is removed first.
    const fs::path dir =
        fs::path(::testing::TempDir()) / ("tarnfold-json-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const ComputedRun run;
    const JsonReport report = run.report();
    const std::string file = (dir / "answer.json").string();
    std::ofstream(file) << "an older and much longer content than the document itself, "
                           "which must not survive the write at all, not even in part";
    ASSERT_TRUE(report.write(file));
    std::ifstream in(file);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), text_of(report));
    // Neither path can be opened as a file: the first lacks its parent directory, the second is a
    // directory itself.
    EXPECT_FALSE(report.write((dir / "missing" / "answer.json").string()));
    EXPECT_FALSE(report.write(dir.string()));
    fs::remove_all(dir);
}

}  // namespace

}  // namespace tarnfold
