// Bad input through the whole program: every case must end either with one "Error: " line on
// standard error, nothing on standard output and exit status 1, or with the correct result;
// never with a signal or a hang. Small inputs are fixtures in tests/data/malformed; the large
// and odd ones are made at test time.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "program_run.h"

namespace fs = std::filesystem;
using program_run::failed_cleanly;
using program_run::Outcome;

namespace {

// TARNFOLD_TEST_DATA is a macro that this code does not define, so the build has to supply it as a
// string literal holding the directory of the fixtures.
const fs::path data_dir = fs::path(TARNFOLD_TEST_DATA) / "malformed";

// The path has to be spelled exactly as it was given to the program, because the line is compared
// character by character.
std::string not_pnml(const std::string& path) {
    return "Error: The file " + path + " is not a valid PNML file\n";
}

// The reader's two lines for an input it cannot use: the fixed first line, then the reason,
// which begins with `reason` (the rest of a "not XML" reason is tinyxml2's text).
::testing::AssertionResult invalid_with_reason(const Outcome& o, const std::string& path,
                                               const std::string& reason) {
    // The expected beginning runs past the first newline into the second line, so a search that
    // starts at its length can only meet the newline that ends the reason.
    const std::string start = not_pnml(path) + "Reason: " + reason;
    // The first newline after the expected beginning must also be the last character, which rules
    // out a third line. The test for emptiness comes first because back() on an empty string is
    // undefined. When the text is shorter than the expected beginning, find gives npos, which
    // never equals size() - 1 here.
    const bool two_lines = !o.err.empty() && o.err.back() == '\n' &&
                           o.err.find('\n', start.size()) == o.err.size() - 1;
    if (o.signal == 0 && o.status == 1 && o.out.empty() &&
        o.err.compare(0, start.size(), start) == 0 && two_lines) {
        return ::testing::AssertionSuccess();
    }
    // Both texts are cut before they go into the message, so that a run which prints a great deal
    // still leaves a readable failure.
    return ::testing::AssertionFailure()
           << "status " << o.status << ", signal " << o.signal << ", stdout \""
           << o.out.substr(0, 200) << "\", stderr \"" << o.err.substr(0, 400)
           << "\", expected to begin \"" << start << "\"";
}

// Binary mode keeps the bytes as they are given, which the garbage case needs. The stream is
// flushed and closed when the function returns, so the program started afterwards finds the whole
// file.
void write_file(const fs::path& path, const std::string& content) {
    std::ofstream file(path, std::ios::binary);
    file << content;
}

const std::string head =
    "<?xml version=\"1.0\"?>\n<pnml>\n<net id=\"n\" "
    "type=\"http://www.pnml.org/version-2009/grammar/ptnet\">\n<page id=\"pg\">\n";
const std::string tail = "</page>\n</net>\n</pnml>\n";

// Every test gets a directory of its own from SetUp, and both the inputs made at test time and the
// program runs use it. A test may take permissions away from its files, because TearDown gives
// them back before deleting.
class MalformedInput : public ::testing::Test {
  protected:
    void SetUp() override { dir_ = program_run::make_temp_dir("tarnfold-malformed"); }
    void TearDown() override {
        std::error_code ignored;
        // The directory comes before its entries, since they cannot be listed or changed without
        // its own permissions. The bits are added to those already there. Errors go into an
        // ignored code, so that a failed cleanup step is not reported as a failure of the test.
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ignored);
        for (const auto& entry : fs::directory_iterator(dir_, ignored)) {
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
        fs::remove_all(dir_, ignored);
    }
    Outcome run(const std::vector<std::string>& args) {
        return program_run::run(args, dir_ / "run");
    }

    fs::path dir_;
};

// What a case must end with: the failure (when `out` is empty) or exactly this output.
struct Case {
    std::string name;
    std::function<std::string(const fs::path& dir)> make;  // returns the input path
    // When this and `out` are both empty, the case only has to pass failed_cleanly, and the
    // wording of its error is not compared.
    std::string reason;    // non-empty: the reader's "not a valid PNML file" with this reason
    std::string out;       // non-empty: the run succeeds with this output
    std::string err = "";  // and with this on standard error
};

// The directory argument is ignored, because the fixture is read where it lies. It is there to
// give fixtures the same signature as inputs made at test time, so that one table can hold both.
std::function<std::string(const fs::path&)> fixture(const std::string& file) {
    return [file](const fs::path&) { return (data_dir / file).string(); };
}

// The content is passed as a function, not as a string, so that a large input is built only when
// its case runs and is freed right after being written. The lambda captures by value because it
// outlives the parameters of this call.
std::function<std::string(const fs::path&)> made(const std::string& file,
                                                 std::function<std::string()> content) {
    return [file, content](const fs::path& dir) {
        write_file(dir / file, content());
        return (dir / file).string();
    };
}

// The table is a local static, built on the first call. A row with a `reason` expects the reader's
// two lines, a row with an `out` expects success, and a row with neither expects a clean failure.
const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        // Files the reader cannot use.
        {"empty file", made("empty.pnml", [] { return std::string(); }), "not XML (line 0: ", ""},
        {"truncated XML", fixture("truncated.pnml"), "not XML (line 5: ", ""},
        {"binary garbage",
         made("garbage.pnml",
              [] {
                  std::string bytes;
                  for (unsigned i = 0; i < 4096; ++i) {
                      // Unsigned multiplication wraps modulo 2^32 and the shift keeps the top
                      // byte, so the bytes look irregular but are the same on every run. The first
                      // three are 0, 158 and 60.
                      bytes += static_cast<char>((i * 2654435761u) >> 24);
                  }
                  return bytes;
              }),
         "not XML (line 0: ", ""},
        {"100000 levels of nesting",
         made("deep.pnml",
              [] {
                  // The tags are balanced, so only the depth can make this input fail. A reader
                  // that recursed without a limit could exhaust its stack here and end with a
                  // signal, which the test would report.
                  std::string open, close;
                  for (int i = 0; i < 100000; ++i) {
                      open += "<a>";
                      close += "</a>";
                  }
                  return head + "<place id=\"p\">" + open + close + "</place>\n" + tail;
              }),
         "not XML (line 5: ", ""},
        {"no pnml element", fixture("no-pnml-element.pnml"), "no pnml/net/page element", ""},
        {"no page", fixture("no-page.pnml"), "no pnml/net/page element", ""},
        {"a path that does not exist", [](const fs::path& dir) { return (dir / "none").string(); },
         "No such file or directory", ""},
        {"a directory", [](const fs::path& dir) { return dir.string(); }, "Is a directory", ""},
        // Content of the page.
        {"place without id", fixture("place-without-id.pnml"), "", ""},
        {"transition without id", fixture("transition-without-id.pnml"), "", ""},
        {"arc without id", fixture("arc-without-id.pnml"), "", ""},
        {"arc without source", fixture("arc-without-source.pnml"), "", ""},
        {"arc without target", fixture("arc-without-target.pnml"), "", ""},
        {"empty text of a marking", fixture("marking-text-empty.pnml"), "", ""},
        {"self-closing text of a weight", fixture("weight-text-self-closing.pnml"), "", ""},
        {"text holding an element", fixture("marking-text-holds-element.pnml"), "", ""},
        {"initialMarking without text", fixture("marking-without-text.pnml"), "", ""},
        {"inscription without text", fixture("weight-without-text.pnml"), "", ""},
        {"marking beyond 64 bits", fixture("marking-beyond-64-bits.pnml"), "", ""},
        {"weight beyond 64 bits", fixture("weight-beyond-64-bits.pnml"), "", ""},
        {"marking that is not a number", fixture("marking-not-a-number.pnml"), "", ""},
        {"negative marking", fixture("marking-negative.pnml"), "", ""},
        {"negative weight", fixture("weight-negative.pnml"), "", ""},
        {"weight beyond the token counts", fixture("weight-beyond-counts.pnml"), "", ""},
        {"inhibitor arc", fixture("arc-inhibitor.pnml"), "", ""},
        {"high-level marking", fixture("marking-high-level.pnml"), "", ""},
        // Inputs that are odd but fine.
        {"largest 64-bit marking reads as omega", fixture("marking-largest-64-bit.pnml"), "", "w\n",
         "Note: initial marking 9223372036854775807 of place p1 read as omega\n"},
        {"50 MB of ignored content",
         made("large.pnml",
              [] {
                  // The filler is 50 * 2^20 = 52428800 characters inside an element whose content
                  // has no effect on the net. The marking of 3 stands before it, and the output
                  // must be just that count.
                  return head +
                         "<place id=\"p\"><initialMarking><text>3</"
                         "text></initialMarking><toolspecific>" +
                         std::string(50u << 20, 'x') + "</toolspecific></place>\n" + tail;
              }),
         "", "3\n"},
    };
    return table;
}

// The cases run one after another in the same directory, so inputs made at test time need
// different file names or have to accept being overwritten.
TEST_F(MalformedInput, EndsWithOneErrorLineOrTheCorrectResult) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const std::string path = c.make(dir_);
        const Outcome o = run({path});
        // This is an ASSERT, so a run killed by a signal ends the whole test and the remaining
        // cases are not tried. The checks below it can take for granted that the program exited by
        // itself.
        ASSERT_EQ(o.signal, 0);
        if (!c.out.empty()) {
            EXPECT_EQ(o.status, 0);
            EXPECT_EQ(o.out, c.out);
            EXPECT_EQ(o.err, c.err);
        } else {
            if (c.reason.empty()) {
                EXPECT_TRUE(failed_cleanly(o));
            } else {
                EXPECT_TRUE(invalid_with_reason(o, path, c.reason));
            }
        }
    }
}

// Files that would otherwise read, with status 0, as another net than the one they describe:
// a count cut down to its leading digits, a repeated id, an arc that cannot be linked, content
// outside the first page. Each fails with one line naming the file, the element and the value.
TEST_F(MalformedInput, ContentThatWouldReadAsAnotherNetIsRejected) {
    // Each row is a complete document with one defect, and its message is compared in full, unlike
    // the reasons in the table above, of which only the beginning is fixed.
    struct Rejected {
        std::string name;
        std::string document;
        std::string message;  // the line after "Error: <path>: "
    };
    // This is a sound base without arcs: p holds one token, t is a transition and q is empty. A
    // row adds its own defect to it, so the ids p, q and t are already taken.
    const std::string two_places =
        "<place id=\"p\"><initialMarking><text>1</text></initialMarking></place>"
        "<transition id=\"t\"/><place id=\"q\"/>";
    const auto marking = [](const std::string& text) {
        return head + "<place id=\"p1\"><initialMarking><text>" + text +
               "</text></initialMarking></place>\n" + tail;
    };
    // The arc has an id and joins an existing place to an existing transition, so the text of the
    // weight is the only thing left to reject.
    const auto weighted = [](const std::string& text) {
        return head +
               "<place id=\"p1\"/><transition id=\"t1\"/><arc id=\"a1\" source=\"p1\" "
               "target=\"t1\"><inscription><text>" +
               text + "</text></inscription></arc>\n" + tail;
    };
    // Rows whose defect lies beside the page write their own pnml and net elements, because head
    // and tail would enclose everything in a single page.
    const std::vector<Rejected> table = {
        {"fraction", marking("2.9"), "place p1: initialMarking \"2.9\" is not a whole number"},
        {"exponent", marking("1e3"), "place p1: initialMarking \"1e3\" is not a whole number"},
        {"hexadecimal", marking("0x10"), "place p1: initialMarking \"0x10\" is not a whole number"},
        {"letter after the digits", marking("7x"),
         "place p1: initialMarking \"7x\" is not a whole number"},
        {"word after the number", marking("3 apples"),
         "place p1: initialMarking \"3 apples\" is not a whole number"},
        {"weight with a fraction", weighted("2.9"),
         "arc a1: inscription \"2.9\" is not a whole number"},
        // Read, the arcs would attach to the first p and the views would use the second.
        {"repeated place id",
         head + two_places +
             "<place id=\"p\"/><arc id=\"a\" source=\"p\" target=\"t\"/>"
             "<arc id=\"b\" source=\"t\" target=\"q\"/>\n" +
             tail,
         "place p: the id is already taken by an earlier place"},
        {"repeated transition id", head + two_places + "<transition id=\"t\"/>\n" + tail,
         "transition t: the id is already taken by an earlier transition"},
        {"arc between two places",
         head + two_places + "<arc id=\"pq\" source=\"p\" target=\"q\"/>\n" + tail,
         "arc pq joins two places, p and q"},
        {"arc between two transitions",
         head + two_places + "<transition id=\"u\"/><arc id=\"tu\" source=\"t\" target=\"u\"/>\n" +
             tail,
         "arc tu joins two transitions, t and u"},
        {"arc from an unknown id",
         head + two_places + "<arc id=\"a\" source=\"x\" target=\"q\"/>\n" + tail,
         "arc a: source x is no place or transition of the page"},
        {"arc to an unknown id",
         head + two_places + "<arc id=\"a\" source=\"p\" target=\"x\"/>\n" + tail,
         "arc a: target x is no place or transition of the page"},
        {"second page",
         "<pnml><net id=\"n\"><page id=\"pg\">" + two_places +
             "</page><page id=\"pg2\"><place id=\"r\"/></page></net></pnml>\n",
         "page pg2 lies outside the first page: only single-page nets are read"},
        {"page nested in the first page",
         head + two_places + "<page id=\"inner\"><place id=\"r\"/></page>\n" + tail,
         "page inner is nested in the first page: only single-page nets are read"},
        {"place directly under the net",
         "<pnml><net id=\"n\"><place id=\"r\"/><page id=\"pg\">" + two_places +
             "</page></net></pnml>\n",
         "place r lies outside the first page: only single-page nets are read"},
        {"arc directly under the net",
         "<pnml><net id=\"n\"><page id=\"pg\">" + two_places +
             "</page><arc id=\"a\" source=\"p\" target=\"t\"/></net></pnml>\n",
         "arc a lies outside the first page: only single-page nets are read"},
    };
    for (const Rejected& c : table) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir_ / "defective.pnml";
        // The same file is used for every row. Opening an ofstream for output truncates it, so
        // nothing of a longer earlier document is left behind.
        write_file(path, c.document);
        // The extra options are given so that the empty standard output checked below also covers
        // them: none may print anything before the net is rejected.
        const Outcome o = run({"-t", "-s", "-c", path.string()});
        EXPECT_EQ(o.signal, 0);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "Error: " + path.string() + ": " + c.message + "\n");
    }
}

TEST_F(MalformedInput, UnreadableFileIsNotAValidPnmlFile) {
    const fs::path path = dir_ / "locked.pnml";
    // The fixture is copied so that the change of mode touches only the temporary file. It reads
    // successfully in the table above, which leaves the missing permission as the only cause of
    // failure.
    fs::copy_file(data_dir / "marking-largest-64-bit.pnml", path);
    fs::permissions(path, fs::perms::none);
    // Root reads any file, whatever its mode.
    if (access(path.c_str(), R_OK) == 0) GTEST_SKIP() << "the file stays readable (root)";
    const Outcome o = run({path.string()});
    EXPECT_TRUE(invalid_with_reason(o, path.string(), "Permission denied"));
}

TEST_F(MalformedInput, ResultFileThatCannotBeCreatedFails) {
    // The directory `missing` is never created, so the result file cannot be opened. The input
    // itself is a net that reads without error, so the failure must come from the output side.
    const Outcome o = run({"-o", (dir_ / "missing" / "out.xml").string(),
                           (data_dir / "marking-largest-64-bit.pnml").string()});
    EXPECT_TRUE(failed_cleanly(o));
}

}  // namespace
