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

const fs::path data_dir = fs::path(TARNFOLD_TEST_DATA) / "malformed";

std::string not_pnml(const std::string& path) {
    return "Error: The file " + path + " is not a valid PNML file\n";
}

void write_file(const fs::path& path, const std::string& content) {
    std::ofstream file(path, std::ios::binary);
    file << content;
}

const std::string head =
    "<?xml version=\"1.0\"?>\n<pnml>\n<net id=\"n\" "
    "type=\"http://www.pnml.org/version-2009/grammar/ptnet\">\n<page id=\"pg\">\n";
const std::string tail = "</page>\n</net>\n</pnml>\n";

class MalformedInput : public ::testing::Test {
  protected:
    void SetUp() override { dir_ = program_run::make_temp_dir("tarnfold-malformed"); }
    void TearDown() override {
        std::error_code ignored;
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
    bool file_message;     // the failure is the reader's "not a valid PNML file"
    std::string out;       // non-empty: the run succeeds with this output
    std::string err = "";  // and with this on standard error
};

std::function<std::string(const fs::path&)> fixture(const std::string& file) {
    return [file](const fs::path&) { return (data_dir / file).string(); };
}

std::function<std::string(const fs::path&)> made(const std::string& file,
                                                 std::function<std::string()> content) {
    return [file, content](const fs::path& dir) {
        write_file(dir / file, content());
        return (dir / file).string();
    };
}

const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        // Files the reader cannot use.
        {"empty file", made("empty.pnml", [] { return std::string(); }), true, ""},
        {"truncated XML", fixture("truncated.pnml"), true, ""},
        {"binary garbage",
         made("garbage.pnml",
              [] {
                  std::string bytes;
                  for (unsigned i = 0; i < 4096; ++i) {
                      bytes += static_cast<char>((i * 2654435761u) >> 24);
                  }
                  return bytes;
              }),
         true, ""},
        {"100000 levels of nesting",
         made("deep.pnml",
              [] {
                  std::string open, close;
                  for (int i = 0; i < 100000; ++i) {
                      open += "<a>";
                      close += "</a>";
                  }
                  return head + "<place id=\"p\">" + open + close + "</place>\n" + tail;
              }),
         true, ""},
        {"no pnml element", fixture("no-pnml-element.pnml"), true, ""},
        {"no page", fixture("no-page.pnml"), true, ""},
        {"a path that does not exist", [](const fs::path& dir) { return (dir / "none").string(); },
         true, ""},
        {"a directory", [](const fs::path& dir) { return dir.string(); }, true, ""},
        // Content of the page.
        {"place without id", fixture("place-without-id.pnml"), false, ""},
        {"transition without id", fixture("transition-without-id.pnml"), false, ""},
        {"arc without id", fixture("arc-without-id.pnml"), false, ""},
        {"arc without source", fixture("arc-without-source.pnml"), false, ""},
        {"arc without target", fixture("arc-without-target.pnml"), false, ""},
        {"empty text of a marking", fixture("marking-text-empty.pnml"), false, ""},
        {"self-closing text of a weight", fixture("weight-text-self-closing.pnml"), false, ""},
        {"text holding an element", fixture("marking-text-holds-element.pnml"), false, ""},
        {"initialMarking without text", fixture("marking-without-text.pnml"), false, ""},
        {"inscription without text", fixture("weight-without-text.pnml"), false, ""},
        {"marking beyond 64 bits", fixture("marking-beyond-64-bits.pnml"), false, ""},
        {"weight beyond 64 bits", fixture("weight-beyond-64-bits.pnml"), false, ""},
        {"marking that is not a number", fixture("marking-not-a-number.pnml"), false, ""},
        {"negative marking", fixture("marking-negative.pnml"), false, ""},
        {"negative weight", fixture("weight-negative.pnml"), false, ""},
        {"weight beyond the token counts", fixture("weight-beyond-counts.pnml"), false, ""},
        {"inhibitor arc", fixture("arc-inhibitor.pnml"), false, ""},
        {"high-level marking", fixture("marking-high-level.pnml"), false, ""},
        // Inputs that are odd but fine.
        {"largest 64-bit marking reads as omega", fixture("marking-largest-64-bit.pnml"), false,
         "w\n", "Note: initial marking 9223372036854775807 of place p1 read as omega\n"},
        {"50 MB of ignored content",
         made("large.pnml",
              [] {
                  return head +
                         "<place id=\"p\"><initialMarking><text>3</"
                         "text></initialMarking><toolspecific>" +
                         std::string(50u << 20, 'x') + "</toolspecific></place>\n" + tail;
              }),
         false, "3\n"},
    };
    return table;
}

TEST_F(MalformedInput, EndsWithOneErrorLineOrTheCorrectResult) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const std::string path = c.make(dir_);
        const Outcome o = run({path});
        ASSERT_EQ(o.signal, 0);
        if (!c.out.empty()) {
            EXPECT_EQ(o.status, 0);
            EXPECT_EQ(o.out, c.out);
            EXPECT_EQ(o.err, c.err);
        } else {
            EXPECT_TRUE(failed_cleanly(o));
            if (c.file_message) {
                EXPECT_EQ(o.err, not_pnml(path));
            }
        }
    }
}

TEST_F(MalformedInput, UnreadableFileIsNotAValidPnmlFile) {
    const fs::path path = dir_ / "locked.pnml";
    fs::copy_file(data_dir / "marking-largest-64-bit.pnml", path);
    fs::permissions(path, fs::perms::none);
    // Root reads any file, whatever its mode.
    if (access(path.c_str(), R_OK) == 0) GTEST_SKIP() << "the file stays readable (root)";
    const Outcome o = run({path.string()});
    EXPECT_TRUE(failed_cleanly(o));
    EXPECT_EQ(o.err, not_pnml(path.string()));
}

TEST_F(MalformedInput, ResultFileThatCannotBeCreatedFails) {
    const Outcome o = run({"-o", (dir_ / "missing" / "out.xml").string(),
                           (data_dir / "marking-largest-64-bit.pnml").string()});
    EXPECT_TRUE(failed_cleanly(o));
}

}  // namespace
