// Runs of the program at the limits of memory and tree depth. Built only without sanitizers:
// the shadow memory of AddressSanitizer does not fit under an address-space limit, and the
// deep run would take far longer there.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "program_run.h"

namespace fs = std::filesystem;

namespace {

const fs::path data_dir = fs::path(TARNFOLD_TEST_DATA);

class Limits : public ::testing::Test {
  protected:
    void SetUp() override { dir_ = program_run::make_temp_dir("tarnfold-limits"); }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

// concdb_d2 needs well over a gigabyte; under a 300 MB address space the allocation that fails
// must end the run with the out-of-memory message, not a crash.
TEST_F(Limits, ExhaustedMemoryEndsWithOutOfMemory) {
    program_run::Options limits;
    limits.address_space = 300u << 20;
    const program_run::Outcome o =
        program_run::run({(data_dir.parent_path() / "nets" / "soter" / "concdb_d2.pnml").string()},
                         dir_ / "run", limits);
    EXPECT_TRUE(program_run::failed_cleanly(o));
    EXPECT_EQ(o.err,
              "Note: initial marking 1000 of place l0 read as omega; --tokens=16 or 32 keeps it "
              "finite\nError: out of memory\n");
}

// An allocation that fails in the sanity checks, after the computation, must not leave part of
// the report on standard output. The checks of the million-marking counter need some 30 MB more
// than its computation, so as the limit rises the run first fails early, then late, then
// succeeds: every run must either succeed or fail without standard output. The least limit that
// succeeds is found by bisection, and the limits just below it, where the checks run out, are
// then tried one by one.
TEST_F(Limits, MemoryExhaustedInTheChecksLeavesNoPartialReport) {
    auto run_under = [&](rlim_t megabytes) {
        SCOPED_TRACE(std::to_string(megabytes) + " MB");
        program_run::Options limits;
        limits.address_space = megabytes << 20;
        const program_run::Outcome o =
            program_run::run({"-d", "--acc", "-c", "-o", (dir_ / "set.xml").string(),
                              (data_dir / "limits" / "counter-100x3.pnml").string()},
                             dir_ / "run", limits);
        if (o.status != 0) {
            EXPECT_TRUE(program_run::failed_cleanly(o));
        }
        return o.status == 0;
    };
    rlim_t low = 192;    // fails
    rlim_t high = 1024;  // succeeds
    ASSERT_FALSE(run_under(low));
    ASSERT_TRUE(run_under(high));
    while (high - low > 8) {
        const rlim_t middle = (low + high) / 2;
        (run_under(middle) ? high : low) = middle;
    }
    for (rlim_t megabytes = high - 8; megabytes + 32 > high && megabytes > low; megabytes -= 8) {
        EXPECT_FALSE(run_under(megabytes));
    }
}

// A report that cannot be written (a full disk) is a failure, not a silent success.
TEST_F(Limits, FullStandardOutputIsAFailure) {
    program_run::Options options;
    options.output_file = "/dev/full";
    const program_run::Outcome o = program_run::run(
        {(data_dir / "limits" / "dfs-repeated-markings.pnml").string()}, dir_ / "run", options);
    EXPECT_EQ(o.signal, 0);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "Error: cannot write to standard output\n");
}

// counter-100x3.pnml is a three-digit counter in base 100: places x_k and y_k hold digit k and
// 99 minus it, and inc_k adds one at digit k when the digits below are 99, resetting them. Each
// marking enables exactly one transition, the counts of a pair always add up to 99, so no
// marking covers another: the tree is one path through all 1,000,000 states, the deepest a
// depth-first run here builds, and the set is all of them.
TEST_F(Limits, MillionNodePathEndsNormally) {
    const auto start = std::chrono::steady_clock::now();
    const program_run::Outcome o = program_run::run(
        {"-d", "--acc", "-s", (data_dir / "limits" / "counter-100x3.pnml").string()}, dir_ / "run");
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(o.signal, 0);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    RecordProperty("seconds", std::to_string(seconds));

    // A million lines: read with strtol rather than streams to keep the test quick.
    std::vector<bool> seen(1000000, false);
    std::size_t distinct = 0;
    int markings = 0;
    bool complementary = true;
    const char* p = o.out.c_str();
    while (*p != '\0' && *p != 'N') {
        ++markings;
        int state = 0;
        for (int digit = 0; digit < 3; ++digit) {
            char* end = nullptr;
            const long x = std::strtol(p, &end, 10);
            const long y = std::strtol(end, &end, 10);
            p = end;
            complementary = complementary && x >= 0 && x <= 99 && x + y == 99;
            state = state * 100 + static_cast<int>(complementary ? x : 0);
        }
        if (!seen[state]) {
            seen[state] = true;
            ++distinct;
        }
        while (*p == ' ' || *p == '\n') ++p;
    }
    EXPECT_EQ(markings, 1000000);
    EXPECT_EQ(distinct, 1000000u);
    EXPECT_TRUE(complementary);
    EXPECT_NE(o.out.find("\nNb nodes: 1000000\nNb min. cover. set: 1000000\n"), std::string::npos);
}

}  // namespace
