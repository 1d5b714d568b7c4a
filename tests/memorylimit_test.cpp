#include "memorylimit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "program_run.h"

namespace tarnfold {

namespace fs = std::filesystem;

namespace {

const fs::path nets_dir = fs::path(TARNFOLD_TEST_DATA) / ".." / "nets";

TEST(MemoryLimit, ParsesBytesWithBinarySuffixes) {
    struct Case {
        std::string text;
        std::uint64_t bytes;
    };
    const std::vector<Case> cases = {
        {"1", 1},
        {"4096", 4096},
        {"3K", 3ull << 10},
        {"3k", 3ull << 10},
        {"200M", 200ull << 20},
        {"16G", 16ull << 30},
        {"18446744073709551615", 18446744073709551615ull},
    };
    for (const Case& c : cases) {
        const auto parsed = MemoryLimit::parse_size(c.text);
        ASSERT_TRUE(parsed.has_value()) << c.text;
        EXPECT_EQ(*parsed, c.bytes) << c.text;
    }
}

TEST(MemoryLimit, RejectsMalformedSizes) {
    for (const std::string text : {"", "0", "0G", "G", "-1", "+5", "1.5G", "12X", "4GB", "4 G",
                                   " 4G", "18446744073709551616", "17179869184G"}) {
        EXPECT_FALSE(MemoryLimit::parse_size(text).has_value()) << '"' << text << '"';
    }
}

TEST(MemoryLimit, PhysicalMemoryIsKnown) {
    // Every machine this runs on has at least some megabytes.
    EXPECT_GT(MemoryLimit::physical_memory(), 1ull << 20);
}

TEST(MemoryLimit, ReadsTheAvailableMemoryFromMeminfo) {
    std::istringstream meminfo(
        "MemTotal:       24678056 kB\nMemFree:        24503008 kB\n"
        "MemAvailable:   24306680 kB\nBuffers:            2048 kB\n");
    EXPECT_EQ(MemoryLimit::available_in_meminfo(meminfo), 24306680ull * 1024);
    // Kernels before 3.14 have no such line.
    std::istringstream old_kernel("MemTotal:       24678056 kB\nMemFree:        24503008 kB\n");
    EXPECT_EQ(MemoryLimit::available_in_meminfo(old_kernel), 0u);
}

// The kernel kills a process that takes all the physical memory before it gets there: by
// default the limit stays below what is free for the run.
TEST(MemoryLimit, DefaultLimitLeavesRoomForTheSystem) {
    const std::uint64_t available = MemoryLimit::available_memory();
    const std::uint64_t limit = MemoryLimit::default_limit();
    EXPECT_GT(limit, 1ull << 20);
    EXPECT_LE(limit, MemoryLimit::physical_memory());
    if (available != 0) {
        EXPECT_LT(limit, available);
    }
}

// medical needs about 40 MB of address space; under a 24 MB limit it must end as an
// out-of-memory failure, not with a signal, and with enough room it gives its set.
TEST(MemoryLimitProgram, ARunBeyondTheLimitEndsWithOutOfMemory) {
    // The memory checker of the sanitizers reserves far more address space than it uses.
    if (!MemoryLimit::enforced()) GTEST_SKIP() << "no address-space limit in this build";
    const fs::path dir = program_run::make_temp_dir("tarnfold-memory");
    const std::string net = (nets_dir / "medical" / "medical.pnml").string();
    const program_run::Outcome small = program_run::run({"--max-memory=24M", "-s", net}, dir);
    const program_run::Outcome large =
        program_run::run({"--max-memory=4G", "-s", "--output=", net}, dir);
    fs::remove_all(dir);
    EXPECT_TRUE(program_run::failed_cleanly(small));
    EXPECT_EQ(small.err, "Error: out of memory\n");
    EXPECT_EQ(large.status, 0) << large.err;
    EXPECT_NE(large.out.find("Nb min. cover. set: 9718\n"), std::string::npos) << large.out;
}

TEST(MemoryLimitProgram, MalformedSizeIsACommandLineError) {
    const fs::path dir = program_run::make_temp_dir("tarnfold-memory");
    const std::string net = (nets_dir / "mist-PN" / "basicME.pnml").string();
    for (const std::string size : {"0", "12X", "-3", "1.5G", ""}) {
        const program_run::Outcome o = program_run::run({"--max-memory=" + size, net}, dir);
        EXPECT_EQ(o.status, 1) << size;
        EXPECT_EQ(o.out, "") << size;
        EXPECT_EQ(o.err.rfind("Invalid size for --max-memory: " + size + " ", 0), 0u) << o.err;
        EXPECT_NE(o.err.find("Usage: tarnfold"), std::string::npos) << size;
    }
    fs::remove_all(dir);
}

}  // namespace

}  // namespace tarnfold
