/*
 * Checks that an input source delivers the same text whether a file holds it plain or as gzip
 * data, and that damaged or unreadable input yields a failure text instead. Each test writes its
 * files into a temporary directory of its own through the fixture, with gzipped and long_text
 * supplying the stored bytes, then constructs the source and queries its results. The last test
 * swaps the process's standard input and has to put it back.
 */
#include "inputsource.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "program_run.h"

namespace tarnfold {

namespace fs = std::filesystem;

namespace {

// `text` as one gzip member, the way gzip writes it.
std::string gzipped(const std::string& text) {
    z_stream stream{};
    // Adding 16 to the window bits asks for a gzip header and trailer in place of the zlib ones.
    if (deflateInit2(&stream, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    // deflateBound gives an upper limit for the compressed size, so the single Z_FINISH call below
    // has room to end the stream; any result but Z_STREAM_END means it did not.
    std::string out(deflateBound(&stream, text.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    // Frees the state before the result is looked at, so the throw below does not leak it.
    // total_out is a field of stream itself and stays readable.
    deflateEnd(&stream);
    if (result != Z_STREAM_END) throw std::runtime_error("deflate failed");
    out.resize(stream.total_out);
    return out;
}

// Text that compresses well and spans many read and inflate chunks.
std::string long_text() {
    std::string text;
    for (int i = 0; text.size() < (3u << 20); ++i)
        text += "<place id=\"p" + std::to_string(i) + "\"/>\n";
    return text;
}

class InputSourceTest : public ::testing::Test {
  protected:
    void SetUp() override { dir_ = program_run::make_temp_dir("tarnfold-input"); }
    void TearDown() override { fs::remove_all(dir_); }

    std::string write(const std::string& name, const std::string& content) const {
        const fs::path path = dir_ / name;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the path is returned. A name used again replaces the earlier content.
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }

    fs::path dir_;
};

TEST_F(InputSourceTest, ReadsPlainAndGzipContentWhole) {
    struct Case {
        std::string label;
        std::string stored;    // the bytes of the file
        std::string expected;  // what the source holds
        bool compressed;
    };
    const std::string text = long_text();
    const std::string half = text.substr(0, text.size() / 2);
    const std::string rest = text.substr(text.size() / 2);
    // In the case of one magic byte the literal is split because a, b and c are hex digits and
    // would otherwise be taken into the \x1f escape.
    const std::vector<Case> cases = {
        {"empty file", "", "", false},
        {"plain text", "<pnml/>\n", "<pnml/>\n", false},
        {"plain text of many chunks", text, text, false},
        {"only the first magic byte is plain",
         "\x1f"
         "abc",
         "\x1f"
         "abc",
         false},
        {"gzip", gzipped("<pnml/>\n"), "<pnml/>\n", true},
        {"gzip of many chunks", gzipped(text), text, true},
        {"two gzip members read one after the other", gzipped(half) + gzipped(rest), text, true},
        {"gzip of nothing", gzipped(""), "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const InputSource input(write("input", c.stored));
        EXPECT_TRUE(input.ok()) << input.failure();
        EXPECT_EQ(input.failure(), "");
        EXPECT_EQ(input.was_compressed(), c.compressed);
        EXPECT_EQ(input.content().size(), c.expected.size());
        // Compared with == inside EXPECT_TRUE so that a mismatch does not print megabytes of text.
        EXPECT_TRUE(input.content() == c.expected);
    }
}

TEST_F(InputSourceTest, DamagedGzipDataIsAFailure) {
    const std::string compressed = gzipped(long_text());
    struct Case {
        std::string label;
        std::string stored;
        std::string failure;  // the start of the failure text
    };
    // gzipped writes a 10-byte header, the deflate data and an 8-byte trailer of check sum and
    // length. Keeping 10 bytes thus leaves a whole header before the \xff bytes, whose first bits
    // name a reserved block type, and replacing the last 8 damages only the trailer.
    const std::vector<Case> cases = {
        {"cut off", compressed.substr(0, compressed.size() / 2),
         "bad gzip data (unexpected end of input)"},
        {"magic bytes alone", compressed.substr(0, 2), "bad gzip data (unexpected end of input)"},
        {"damaged deflate data", compressed.substr(0, 10) + std::string(64, '\xff'),
         "bad gzip data ("},
        {"wrong check sum", compressed.substr(0, compressed.size() - 8) + std::string(8, '\0'),
         "bad gzip data ("},
        {"garbage after the member", compressed + "trailing", "bad gzip data ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const InputSource input(write("input.gz", c.stored));
        EXPECT_FALSE(input.ok());
        EXPECT_EQ(input.failure().substr(0, c.failure.size()), c.failure);
        EXPECT_EQ(input.failure().back(), ')');
        EXPECT_EQ(input.content(), "");
    }
}

TEST_F(InputSourceTest, InputThatCannotBeReadGivesTheSystemsReason) {
    const InputSource missing((dir_ / "none").string());
    EXPECT_FALSE(missing.ok());
    EXPECT_EQ(missing.failure(), "No such file or directory");
    // Linux lets a directory be opened for reading; it is the read that fails with EISDIR.
    const InputSource directory(dir_.string());
    EXPECT_FALSE(directory.ok());
    EXPECT_EQ(directory.failure(), "Is a directory");
    const InputSource below_a_file((fs::path(write("file", "x")) / "net.pnml").string());
    EXPECT_EQ(below_a_file.failure(), "Not a directory");
}

TEST_F(InputSourceTest, FileWithoutReadPermissionGivesTheSystemsReason) {
    const std::string locked = write("locked", "<pnml/>");
    // TearDown can still delete the file, since removal needs write permission on the directory,
    // not on the file.
    fs::permissions(locked, fs::perms::none);
    // Root reads any file, whatever its mode.
    if (access(locked.c_str(), R_OK) == 0) GTEST_SKIP() << "the file stays readable (root)";
    const InputSource unreadable(locked);
    EXPECT_FALSE(unreadable.ok());
    EXPECT_EQ(unreadable.failure(), "Permission denied");
}

// "-" reads the process's standard input, here a gzip file put in its place for the test.
TEST_F(InputSourceTest, DashReadsStandardInput) {
    const std::string text = long_text();
    const std::string path = write("stdin.gz", gzipped(text));
    // Keeps a second descriptor for the real standard input, so that it can be put back after dup2
    // has replaced descriptor 0.
    const int saved = dup(STDIN_FILENO);
    const int file = open(path.c_str(), O_RDONLY);
    ASSERT_GE(saved, 0);
    ASSERT_GE(file, 0);
    ASSERT_EQ(dup2(file, STDIN_FILENO), STDIN_FILENO);
    close(file);
    const InputSource input("-");
    // Standard input stays open: only a file that the source opened is closed.
    const bool still_open = fcntl(STDIN_FILENO, F_GETFD) != -1;
    // Put back before the checks, which also means that the content must have been read by the
    // constructor.
    dup2(saved, STDIN_FILENO);
    close(saved);
    EXPECT_TRUE(still_open);
    EXPECT_TRUE(input.ok()) << input.failure();
    EXPECT_TRUE(input.was_compressed());
    EXPECT_TRUE(input.content() == text);
}

}  // namespace

}  // namespace tarnfold
