// A failed run says so on every sample board, in the dialog whose previous run completed
// too: each board opened from its .kvr in the main window, every timed dialog it offers
// run to completion and then failed in its first step (a pulled cable, an error reply,
// a protected sector, an upload file in a missing folder) and in the middle of a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "e2e_window_fixture.h"

namespace {

// The on-chip flashes; every other sample board has NOR chips on its bus.
bool OnChipFlash(const std::string& board) {
    for (const char* file : {"board_mpc555.ini", "board_mpc5554.ini", "board_sam7.ini", "board_lpc2138.ini",
                             "board_pic32.ini"})
        if (board == file) return true;
    return false;
}

class FailedRunsEndToEnd : public e2e::EveryBoardEndToEnd {};

TEST_P(FailedRunsEndToEnd, ARunThatFailsSaysSoEvenInItsFirstStepAfterACompletedRun) {
    const std::string& board = GetParam();
    ASSERT_NO_FATAL_FAILURE(OpenDescribed(board));
    const bh::SectorTable& sectors = window_->State().sectors;
    ASSERT_GE(sectors.Count(), 2u);
    // An image of two runs in the first two sectors.
    const uint64_t first = sectors.sectors[0].start, second = sectors.sectors[1].start;
    std::map<uint64_t, uint8_t> bytes;
    for (uint64_t a = first + 0x100; a < first + 0x500; ++a) bytes[a] = static_cast<uint8_t>(0x80 | (a * 7 & 0x7F));
    for (uint64_t a = second + 0x40; a < second + 0x80; ++a) bytes[a] = static_cast<uint8_t>(a * 3);
    const bool elf64 = second > 0xFFFFFFFFull;
    const std::string image = WriteImage(bytes, elf64 ? "failed.elf" : "failed.s19", elf64);

    const std::vector<std::string> ran = ExpectCommFailuresEndRunsAsNotCompleted(image);
    const auto has = [&](const std::string& c) { return std::find(ran.begin(), ran.end(), c) != ran.end(); };
    EXPECT_TRUE(has("Erase: cable pulled before the start"));
    EXPECT_TRUE(has("Program with erase first: error reply to the first command"));
    // The NOR chips report their protected sectors (the Intel chip of the ARM9 board
    // is unprotected by every erase, so a locked sector is no failure there).
    if (!OnChipFlash(board) && board != "board_arm9_be.ini") {
        EXPECT_TRUE(has("Erase: protected sector"));
        EXPECT_TRUE(has("Program with erase first: protected sector"));
    }
    // S-records hold no upload above $FFFFFFFF.
    if (!elf64) {
        EXPECT_TRUE(has("Upload: upload file in a missing folder"));
    }
}

INSTANTIATE_TEST_SUITE_P(EveryBoard, FailedRunsEndToEnd, ::testing::ValuesIn(e2e::BoardFiles()),
                         e2e::BoardParamName);

}  // namespace
