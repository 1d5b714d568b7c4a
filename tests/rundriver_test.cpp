/*
 * Checks the texts RunDriver produces for the user: notes about initial markings read as omega,
 * and the message for a token overflow. Expected strings are computed from omega, so they follow
 * the token width of the build.
 */
#include "rundriver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "marking.h"
#include "petrinet.h"

namespace tarnfold {

namespace {

// The wider widths that the messages suggest, at the width the tests are built with.
std::string wider_widths() {
    // 127 tops a signed 8-bit count, so two wider widths remain; 32767 tops 16 bits and leaves
    // one. Another omega gives an empty string, and the overflow test then expects no suggestion.
    if (omega == 127) return "--tokens=16 or --tokens=32";
    if (omega == 32767) return "--tokens=32";
    return "";
}

TEST(RunDriverTest, OmegaNotesShowTheFirstPlacesThenCountTheOthers) {
    // Widened before the addition, since omega + 1 need not fit the token type.
    const long long above = static_cast<long long>(omega) + 1;
    const std::vector<OmegaReading> readings = {
        {"p1", above}, {"p2", 9223372036854775807LL}, {"p3", above}, {"p4", above}};
    const std::vector<std::string> notes = RunDriver::omega_notes(readings, 2);
    ASSERT_EQ(notes.size(), 3u);
    const std::string above_text = std::to_string(above);
    // rfind from position 0 is a starts-with test, so the first note may go on after this prefix;
    // the second is compared whole.
    EXPECT_EQ(
        notes[0].rfind("Note: initial marking " + above_text + " of place p1 read as omega", 0), 0u)
        << notes[0];
    EXPECT_EQ(notes[1], "Note: initial marking 9223372036854775807 of place p2 read as omega");
    EXPECT_EQ(notes[2], "Note: and 2 more places read as omega");

    EXPECT_EQ(RunDriver::omega_notes(readings, 3).back(), "Note: and 1 more place read as omega");
    EXPECT_EQ(RunDriver::omega_notes(readings).size(), 4u);
    EXPECT_TRUE(RunDriver::omega_notes({}).empty());
}

TEST(RunDriverTest, OverflowMessageNamesThePlaceById) {
    PetriNet net;
    net.add_place(Place{"first", 0});
    net.add_place(Place{"second", 0});
    // Index 1 is the place added second. With omega 127 the message speaks of 130 tokens against a
    // largest finite count of 126.
    const TokenOverflow overflow(1, static_cast<long long>(omega) + 3);
    const std::string expected = "token count overflow: place second would hold " +
                                 std::to_string(static_cast<long long>(omega) + 3) +
                                 " tokens, beyond the largest finite count " +
                                 std::to_string(static_cast<long long>(omega) - 1);
    const std::string widths = wider_widths();
    EXPECT_EQ(RunDriver::overflow_message(overflow, net),
              widths.empty() ? expected : expected + "; try " + widths);
}

}  // namespace

}  // namespace tarnfold
