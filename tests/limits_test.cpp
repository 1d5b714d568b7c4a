// Limits of the token counts, through the program: the width that --tokens chooses (8 bits
// unless asked), the initial markings read as omega and the notes about them, the overflow of
// a count beyond the width, and the widths that are not accepted.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "program_run.h"

namespace fs = std::filesystem;

namespace {

const fs::path data_dir = fs::path(TARNFOLD_TEST_DATA) / "limits";
const fs::path field_dir = fs::path(TARNFOLD_TEST_DATA) / ".." / "field";

std::vector<std::string> sorted_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::string slurp(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A net of one place per count, marked with it, and no transitions: its set is the one
// marking, each count as the width reads it.
std::string marked_places(const std::vector<std::string>& counts) {
    std::string places;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        places += "<place id=\"p" + std::to_string(i + 1) + "\"><initialMarking><text>" +
                  counts[i] + "</text></initialMarking></place>\n";
    }
    return "<?xml version=\"1.0\"?>\n<pnml><net id=\"n\"><page id=\"pg\">\n" + places +
           "</page></net></pnml>\n";
}

// The reachable markings (from - k, to + k) of a net that moves `from` tokens one by one.
std::vector<std::string> moved(int from, int to) {
    std::vector<std::string> lines;
    for (int k = 0; k <= from; ++k) {
        lines.push_back(std::to_string(from - k) + " " + std::to_string(to + k));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

class TokenWidth : public ::testing::Test {
  protected:
    void SetUp() override { dir_ = program_run::make_temp_dir("tarnfold-limits"); }
    void TearDown() override { fs::remove_all(dir_); }

    program_run::Outcome run(const std::vector<std::string>& args) {
        return program_run::run(args, dir_ / "run");
    }
    std::string write(const std::string& name, const std::string& content) {
        const fs::path path = dir_ / name;
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }

    fs::path dir_;
};

const std::string note_200 =
    "Note: initial marking 200 of place p1 read as omega; --tokens=16 or 32 keeps it finite\n";

// The 200 tokens of move200.pnml read as omega in 8 bits, with a note, and stay exact in
// the wider widths.
TEST_F(TokenWidth, TwoHundredTokensAreOmegaInEightBitsAndExactWider) {
    const std::string net = (data_dir / ".." / "cli" / "move200.pnml").string();
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> set;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{net}, {"w w"}, note_200},
        {{"--tokens=8", net}, {"w w"}, note_200},
        {{"--tokens", "8", net}, {"w w"}, note_200},
        {{"--tokens=16", net}, moved(200, 0), ""},
        {{"--tokens=32", net}, moved(200, 0), ""},
        {{"--tokens=16", "-c", net}, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        const program_run::Outcome o = run(c.args);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.err, c.err);
        if (c.set.empty()) {
            EXPECT_NE(o.out.find("Result is an antichain: true\nResult is a covering set: true\n"),
                      std::string::npos);
        } else {
            EXPECT_EQ(sorted_lines(o.out), c.set);
        }
    }
}

// Kanban-PT-02000 holds 2000 tokens in four places: in 8 bits its known set (every place
// unbounded) comes with one note per place, in place order.
TEST_F(TokenWidth, KanbanWithTwoThousandTokensNotesEveryPlaceReadAsOmega) {
    const program_run::Outcome o = run({(field_dir / "mcc-Kanban-PT-02000.pnml").string()});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, slurp(field_dir / "mcc-Kanban-PT-02000.mcs"));
    std::string notes;
    for (const char* place : {"P3", "P4", "P1", "P2"}) {
        notes += std::string("Note: initial marking 2000 of place ") + place +
                 " read as omega; --tokens=16 or 32 keeps it finite\n";
    }
    EXPECT_EQ(o.err, notes);
}

// Omega itself, the usual way to write an unbounded count, gives no note; every larger count
// does, and names the wider widths whose finite counts reach it.
TEST_F(TokenWidth, NoteForEveryCountAboveOmegaAndNoneForOmegaItself) {
    struct Case {
        std::string width;
        std::string count;
        std::string out;
        // After "Note: initial marking COUNT of place p1 read as omega"; "." for none after it,
        // "" for no note.
        std::string note;
    };
    const std::vector<Case> cases = {
        {"", "126", "126", ""},
        {"", "127", "w", ""},
        {"", "128", "w", "; --tokens=16 or 32 keeps it finite"},
        {"", "32766", "w", "; --tokens=16 or 32 keeps it finite"},
        {"", "32767", "w", "; --tokens=32 keeps it finite"},
        {"", "2147483646", "w", "; --tokens=32 keeps it finite"},
        {"", "2147483647", "w", "."},
        {"8", "127", "w", ""},
        {"16", "127", "127", ""},
        {"16", "32766", "32766", ""},
        {"16", "32767", "w", ""},
        {"16", "32768", "w", "; --tokens=32 keeps it finite"},
        {"32", "32768", "32768", ""},
        {"32", "2147483647", "w", ""},
        {"32", "9223372036854775807", "w", "."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("--tokens=" + c.width + ", initial marking " + c.count);
        const std::string net = write("one-place.pnml", marked_places({c.count}));
        const program_run::Outcome o =
            c.width.empty() ? run({net}) : run({"--tokens=" + c.width, net});
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, c.out + "\n");
        std::string err;
        if (!c.note.empty()) {
            err = "Note: initial marking " + c.count + " of place p1 read as omega" +
                  (c.note == "." ? "" : c.note) + "\n";
        }
        EXPECT_EQ(o.err, err);
    }
}

// Ten notes at most, in place order, then one line counts the other places.
TEST_F(TokenWidth, AtMostTenNotesThenTheNumberOfTheOthers) {
    for (const int places : {10, 11, 13}) {
        SCOPED_TRACE(std::to_string(places) + " places read as omega");
        std::vector<std::string> counts(static_cast<std::size_t>(places), "1000");
        counts.insert(counts.begin() + 2, "5");  // a finite place among them is not counted
        const program_run::Outcome o = run({write("many.pnml", marked_places(counts))});
        EXPECT_EQ(o.status, 0);
        std::string expected;
        int noted = 0;
        for (std::size_t i = 0; i < counts.size() && noted < 10; ++i) {
            if (counts[i] != "1000") continue;
            expected += "Note: initial marking 1000 of place p" + std::to_string(i + 1) +
                        " read as omega; --tokens=16 or 32 keeps it finite\n";
            ++noted;
        }
        if (places == 11) expected += "Note: and 1 more place read as omega\n";
        if (places == 13) expected += "Note: and 3 more places read as omega\n";
        EXPECT_EQ(o.err, expected);
    }
}

// doubling.pnml: 100 tokens in `source`, and `double` moves one of them into two in `sink`. Every
// reachable marking (100 - k, 2k) is maximal, so the set has 101 members and `sink` reaches 200:
// beyond 8 bits, where the overflow names the place and the widths that hold it.
TEST_F(TokenWidth, OverflowNamesThePlaceAndTheWiderWidths) {
    const std::string doubling = (data_dir / "doubling.pnml").string();
    const std::string overflow = (data_dir / ".." / "cli" / "overflow.pnml").string();
    // p holds 32000; firing t once takes its one token from a and adds 1000 to p.
    const std::string near_16_bits =
        write("near-16-bits.pnml",
              "<?xml version=\"1.0\"?>\n<pnml><net id=\"n\"><page id=\"pg\">\n"
              "<place id=\"a\"><initialMarking><text>1</text></initialMarking></place>\n"
              "<place id=\"p\"><initialMarking><text>32000</text></initialMarking></place>\n"
              "<transition id=\"t\"/>\n<arc id=\"in\" source=\"a\" target=\"t\"/>\n"
              "<arc id=\"out\" source=\"t\" target=\"p\"><inscription><text>1000</text>"
              "</inscription></arc>\n</page></net></pnml>\n");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::string eight_bits =
        " beyond the largest finite count 126; try --tokens=16 or --tokens=32\n";
    const std::vector<Case> cases = {
        {{doubling}, "Error: token count overflow: place sink would hold 128 tokens," + eight_bits},
        {{"-d", doubling},
         "Error: token count overflow: place sink would hold 128 tokens," + eight_bits},
        {{overflow}, "Error: token count overflow: place p1 would hold 130 tokens," + eight_bits},
        {{"--tokens=16", near_16_bits},
         "Error: token count overflow: place p would hold 33000 tokens, beyond the largest "
         "finite count 32766; try --tokens=32\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const program_run::Outcome o = run(c.args);
        EXPECT_TRUE(program_run::failed_cleanly(o));
        EXPECT_EQ(o.err, c.err);
    }

    std::vector<std::string> doubled;
    for (int k = 0; k <= 100; ++k) {
        doubled.push_back(std::to_string(100 - k) + " " + std::to_string(2 * k));
    }
    std::sort(doubled.begin(), doubled.end());
    for (const char* width : {"--tokens=16", "--tokens=32"}) {
        SCOPED_TRACE(width);
        const program_run::Outcome o = run({width, doubling});
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(sorted_lines(o.out), doubled);
    }
    const program_run::Outcome wide = run({"--tokens=32", near_16_bits});
    EXPECT_EQ(wide.status, 0);
    EXPECT_EQ(sorted_lines(wide.out), (std::vector<std::string>{"0 33000", "1 32000"}));
}

// A width other than 8, 16 or 32 is a command-line error: the message, then the help screen,
// on standard error, and nothing computed.
TEST_F(TokenWidth, OtherWidthsAreCommandLineErrors) {
    const std::string help = run({"-h"}).out;
    ASSERT_NE(help.find("--tokens=[BITS]"), std::string::npos);
    const std::string net = (data_dir / ".." / "cli" / "move200.pnml").string();
    for (const std::string width : {"0", "7", "64", "abc", "", "08", "+16", "16 ", "-8"}) {
        SCOPED_TRACE("--tokens=" + width);
        const program_run::Outcome o = run({"--tokens=" + width, net});
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "Invalid width for --tokens: " + width + " (8, 16 or 32)\n" + help);
    }
    const program_run::Outcome missing = run({net, "--tokens"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "Flag 'tokens' requires an argument but received none\n" + help);
}

}  // namespace
