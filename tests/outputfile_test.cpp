/*
 * Runs OutputFile on real files in a scratch directory and looks at the disk before, during and
 * after the calls. A caller either uses store, or calls write and then commit; until commit the
 * target keeps its old contents. Several tests list the directory as well as read the file, so a
 * leftover temporary file fails them even when the contents are right. Errors are compared as text
 * through failure_of.
 */
#include "outputfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "scratch_dir_test.h"

namespace tarnfold {

namespace {

namespace fs = std::filesystem;

class OutputFileTest : public ScratchDirTest {
  protected:
    // The last component of the scratch path, used to spell a detour through ".." that leads back
    // to the same file.
    std::string dir_name() const { return dir().filename().string(); }

    // The names in the scratch directory, hidden ones (a temporary file) included.
    std::set<std::string> names() const {
        // A set, because directory_iterator gives entries in no fixed order. Subdirectories are
        // listed by name but not entered.
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(dir())) {
            found.insert(entry.path().filename().string());
        }
        return found;
    }

    // The message of the runtime_error that `step` throws, or "no error".
    template <typename Step>
    static std::string failure_of(Step step) {
        // Only runtime_error is turned into text; an exception of another type escapes and fails
        // the test that called.
        try {
            step();
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "no error";
    }
};

const auto new_text = [](std::ostream& os) { os << "new\ntext\n"; };

TEST_F(OutputFileTest, StoreReplacesTheFileWholeAndKeepsItsPermissions) {
    // The old contents are far longer than the 9 bytes of new_text, so writing over the start of
    // the file without cutting it would leave 4087 x characters behind.
    const std::string file = put("out.xml", std::string(4096, 'x'));
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    OutputFile("result file", file).store(new_text);
    EXPECT_EQ(contents(file), "new\ntext\n");
    EXPECT_EQ(fs::status(file).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(names(), (std::set<std::string>{"out.xml"}));
}

TEST_F(OutputFileTest, NewFileGetsTheUsualPermissions) {
    // The mask belongs to the whole process, so it is put back right after the call. With 022 a
    // file created with 0666 ends up as 0644.
    const mode_t mask = umask(022);
    OutputFile("result file", path("new.xml")).store(new_text);
    umask(mask);
    EXPECT_EQ(contents(path("new.xml")), "new\ntext\n");
    struct stat status {};
    ASSERT_EQ(stat(path("new.xml").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644u);
}

TEST_F(OutputFileTest, TheFileChangesOnlyOnCommit) {
    const std::string file = put("out.xml", "previous\n");
    {
        OutputFile output("result file", file);
        output.write(new_text);
        EXPECT_EQ(contents(file), "previous\n");
        EXPECT_EQ(names().size(), 2u) << "the temporary file beside it";
        // Destroyed without commit: the temporary file goes, the previous file stays.
    }
    EXPECT_EQ(contents(file), "previous\n");
    EXPECT_EQ(names(), (std::set<std::string>{"out.xml"}));

    OutputFile output("result file", file);
    output.write(new_text);
    output.commit();
    EXPECT_EQ(contents(file), "new\ntext\n");
    EXPECT_EQ(names(), (std::set<std::string>{"out.xml"}));
}

TEST_F(OutputFileTest, FailedWriteLeavesThePreviousFileAndNoTemporaryFile) {
    const std::string file = put("out.xml", "previous\n");
    // A stream that fails half way, as on a full disk, and a writer that throws.
    const auto failing = [](std::ostream& os) {
        os << "half";
        os.setstate(std::ios::badbit);
    };
    // rfind with position 0 returns 0 only when the message starts with the given text. The reason
    // after the colon is left open, since the stream was failed by hand.
    EXPECT_EQ(failure_of([&] {
                  OutputFile("result file", file).store(failing);
              }).rfind("cannot write the result file " + file + ": ", 0),
              0u);
    // The writer's own exception must come through with its type unchanged, not as the
    // runtime_error used for stream failures.
    EXPECT_THROW(OutputFile("result file", file).store([](std::ostream& os) {
        os << "half";
        throw std::logic_error("stop");
    }),
                 std::logic_error);
    EXPECT_EQ(contents(file), "previous\n");
    EXPECT_EQ(names(), (std::set<std::string>{"out.xml"}));
}

TEST_F(OutputFileTest, SymbolicLinkStaysALinkAndItsTargetIsReplaced) {
    fs::create_directory(path("sub"));
    const std::string target = put("sub/target.xml", "previous\n");
    // The link text is relative to the directory of the link, not to the working directory of the
    // process, so resolving it has to start from there.
    fs::create_symlink("sub/target.xml", path("link.xml"));
    OutputFile("result file", path("link.xml")).store(new_text);
    EXPECT_TRUE(fs::is_symlink(path("link.xml")));
    EXPECT_EQ(contents(target), "new\ntext\n");
    // The temporary file went beside the target, and is gone.
    EXPECT_EQ(names(), (std::set<std::string>{"link.xml", "sub"}));
    EXPECT_EQ(std::distance(fs::directory_iterator(path("sub")), fs::directory_iterator()), 1);

    // A dangling link: the file it names is created, as opening the link would.
    fs::create_symlink("sub/new.xml", path("dangling.xml"));
    OutputFile("result file", path("dangling.xml")).store(new_text);
    EXPECT_TRUE(fs::is_symlink(path("dangling.xml")));
    EXPECT_EQ(contents(path("sub/new.xml")), "new\ntext\n");
}

TEST_F(OutputFileTest, DeviceIsWrittenInPlace) {
    // Replacing by rename would put a regular file where the device was.
    OutputFile("result file", "/dev/null").store(new_text);
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST_F(OutputFileTest, SameFileAsTheInputIsRefused) {
    const std::string input = put("net.pnml", "net\n");
    put("other.pnml", "other\n");
    fs::create_symlink("net.pnml", path("link.xml"));
    fs::create_hard_link(input, path("hard.xml"));
    const std::string refused = " is the input file";
    // Four spellings of one file. Comparing strings would catch the first alone, and comparing
    // resolved paths would still miss the hard link, which has a path of its own.
    for (const std::string& name : std::vector<std::string>{
             input, path("link.xml"), path("hard.xml"), path("../" + dir_name() + "/net.pnml")}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(failure_of([&] { OutputFile("result file", name).refuse_same_file_as(input); }),
                  "the result file " + name + refused);
    }
    for (const std::string& name :
         std::vector<std::string>{path("other.pnml"), path("missing.xml")}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(failure_of([&] { OutputFile("result file", name).refuse_same_file_as(input); }),
                  "no error");
    }
    // An input that does not exist cannot be the same file as an existing output.
    EXPECT_EQ(failure_of([&] {
                  OutputFile("result file", input).refuse_same_file_as(path("missing.pnml"));
              }),
              "no error");
    EXPECT_EQ(contents(input), "net\n");
}

TEST_F(OutputFileTest, CheckWritableGivesTheReasonAndLeavesNoFile) {
    put("plain.txt", "plain\n");
    fs::create_directory(path("folder"));
    // The link points at itself, so resolving it can never end.
    fs::create_symlink("loop", path("loop"));
    struct Case {
        std::string name;
        std::string reason;  // empty: writable
    };
    // The reasons are worded as the system's messages for ENOENT, ENOTDIR, EISDIR and ELOOP.
    const std::vector<Case> cases = {
        {path("new.xml"), ""},
        {path("plain.txt"), ""},
        {path("missing/out.xml"), "No such file or directory"},
        {path("plain.txt/out.xml"), "Not a directory"},
        {path("folder"), "Is a directory"},
        {path("loop"), "Too many levels of symbolic links"},
        {"", "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string expected =
            c.reason.empty() ? "no error"
                             : "cannot write the result file " + c.name + ": " + c.reason;
        EXPECT_EQ(failure_of([&] { OutputFile("result file", c.name).check_writable(); }),
                  expected);
    }
    // new.xml was found writable, yet it must not exist afterwards.
    EXPECT_EQ(names(), (std::set<std::string>{"plain.txt", "folder", "loop"}));
    EXPECT_EQ(contents(path("plain.txt")), "plain\n");
}

}  // namespace

}  // namespace tarnfold
