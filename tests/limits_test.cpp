// Limits of the token type, through the program: a net whose bounded counts pass what the
// 8-bit build holds must stop with the overflow error there, and be computed exactly by a build
// with wider counts.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "marking.h"
#include "program_run.h"

namespace tarnfold {

namespace fs = std::filesystem;

namespace {

const fs::path data_dir = fs::path(TARNFOLD_TEST_DATA) / "limits";

std::vector<std::string> sorted_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// doubling.pnml: 100 tokens in `source`, and `double` moves one of them into two in `sink`. Every
// reachable marking (100 - k, 2k) is maximal, so the set has 101 members and `sink` reaches 200.
TEST(TokenRange, CountsBeyondTheTokenTypeOverflowOrAreComputedExactly) {
    const fs::path dir = program_run::make_temp_dir("tarnfold-limits");
    const program_run::Outcome o = program_run::run({(data_dir / "doubling.pnml").string()}, dir);
    fs::remove_all(dir);
    if (omega <= 200) {
        EXPECT_TRUE(program_run::failed_cleanly(o));
        EXPECT_NE(o.err.find("overflow"), std::string::npos) << o.err;
        return;
    }
    std::vector<std::string> expected;
    for (int k = 0; k <= 100; ++k) {
        expected.push_back(std::to_string(100 - k) + " " + std::to_string(2 * k));
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(sorted_lines(o.out), expected);
}

}  // namespace

}  // namespace tarnfold
