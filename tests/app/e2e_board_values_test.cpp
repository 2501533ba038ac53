// A board file (.kvr) value takes the range of the dialog or entry that edits it: a
// value outside is refused where the file is read, with one message naming the file,
// the section and the key, nothing of the file is applied and nothing reaches the
// board. Each case is the shipped sample.kvr with one key changed, read as File > Open
// reads it on the simulated CPU32 board; the values the dialogs take run through.
#include <gtest/gtest.h>

#include <QPushButton>

#include "app/BoardFile.h"
#include "app/BoardFileWindow.h"
#include "app/CpDialog.h"
#include "app/MainLogic.h"
#include "board_log.h"
#include "e2e_window_fixture.h"

namespace {

using e2e::Last;

// `text` with the line of `key` replaced by `line` ("" takes it out); a key the file
// lacks gets `line` at the end.
std::string WithKey(const std::string& text, const std::string& key, const std::string& line) {
    std::string out;
    bool found = false;
    size_t at = 0;
    while (at < text.size()) {
        const size_t eol = std::min(text.find('\n', at), text.size());
        const std::string l = text.substr(at, eol - at);
        if (l.rfind(key + "=", 0) == 0) {
            found = true;
            if (!line.empty()) out += line + "\n";
        } else {
            out += l + "\n";
        }
        at = eol + 1;
    }
    if (!found && !line.empty()) out += line + "\n";
    return out;
}

class BoardValues : public e2e::WindowEndToEnd {
protected:
    void SetUp() override {
        SetUpWindowTest([](const std::string& name) {
            return name == "cpu.ini" || name == "flash.ini" || name.ends_with(".mcs") || name.ends_with(".kvr");
        });
        kvr_ = bhtest::ReadFile(dir_.file("sample.kvr"));
        ASSERT_NO_FATAL_FAILURE(OpenWindow("board.ini"));
    }
    // Commands the board received from `from` on, other than opening and closing the link.
    size_t TargetCommands(size_t from) {
        const auto log = bhtest::BoardLog(api_);
        size_t n = 0;
        for (size_t i = from; i < log.size(); ++i)
            if (log[i].size() > 1 && log[i][1] != 0xF0 && log[i][1] != 0x1C) ++n;
        return n;
    }

    std::string kvr_;
};

TEST_F(BoardValues, AValueOutsideItsDialogsRangeIsRefusedByFileSectionAndKey) {
    const std::string K = dir_.file("case.kvr");
    const auto bad = [&](const std::string& key, const std::string& value, const std::string& takes) {
        return K + ", section [SETUP], key " + key + ": '" + value + "' is not valid; it takes " + takes;
    };
    const std::string delay = "the delay after reset in ms, 0 to 60000";
    const std::string ms = "a time in ms, 0 to 60000";
    const std::string scrub = "the RAM scrub size in bytes, a multiple of 4 from 0 to 2147483644 (0: no scrub)";
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, const char*>> keys;  // key, its line ("" takes it out)
        std::string message;                                    // "" for a file that reads and erases
    };
    const std::vector<Case> cases = {
        {"as shipped", {}, ""},
        {"ResetDelayTime of 2147483647", {{"ResetDelayTime", "ResetDelayTime=2147483647"}},
         bad("ResetDelayTime", "2147483647", delay)},
        {"ResetDelayTime of -1", {{"ResetDelayTime", "ResetDelayTime=-1"}}, bad("ResetDelayTime", "-1", delay)},
        {"ResetDelayTime of 60000", {{"ResetDelayTime", "ResetDelayTime=60000"}}, ""},
        {"UnlockDelayTime of 99999999", {{"UnlockDelayTime", "UnlockDelayTime=99999999"}},
         bad("UnlockDelayTime", "99999999", ms)},
        {"ArmResetLength of 70000", {{"ArmResetLength", "ArmResetLength=70000"}}, bad("ArmResetLength", "70000", ms)},
        {"ArmSettleLength of $FFFFFFFF", {{"ArmSettleLength", "ArmSettleLength=$FFFFFFFF"}},
         bad("ArmSettleLength", "$FFFFFFFF", ms)},
        {"AfterResetJTAGSpeed of 9", {{"AfterResetJTAGSpeed", "AfterResetJTAGSpeed=9"}},
         bad("AfterResetJTAGSpeed", "9", "the speed before reset, 1 to 8 (0: not set)")},
        {"RAMScrub of 2147483647", {{"RAMScrub", "RAMScrub=2147483647"}}, bad("RAMScrub", "2147483647", scrub)},
        {"RAMScrub of 4098 (not whole longs)", {{"RAMScrub", "RAMScrub=4098"}}, bad("RAMScrub", "4098", scrub)},
        {"RAMScrub of 4096", {{"RAMScrub", "RAMScrub=4096"}}, ""},
        {"XScaleUseRAM of 2147483647 on a CPU32", {{"XScaleUseRAM", "XScaleUseRAM=2147483647"}},
         bad("XScaleUseRAM", "2147483647", "1 (program from RAM) or 0")},
        // The flag means nothing to a CPU32: read, and the CPU's own routine file runs.
        {"XScaleUseRAM of 1 on a CPU32", {{"XScaleUseRAM", "XScaleUseRAM=1"}}, ""},
        {"FlashWidth missing", {{"FlashWidth", ""}},
         K + ", section [SETUP]: the key FlashWidth is missing or empty; it takes the width of one flash chip in "
             "bits, one of the chip's widths: 8, 16"},
        {"FlashWidth empty", {{"FlashWidth", "FlashWidth="}},
         K + ", section [SETUP]: the key FlashWidth is missing or empty; it takes the width of one flash chip in "
             "bits, one of the chip's widths: 8, 16"},
        {"FlashAddress off the 16-bit bus", {{"FlashAddress", "FlashAddress=0x00000001"}},
         bad("FlashAddress", "0x00000001", "the flash start, a multiple of the flash bus width, 2 bytes (16 bits)")},
        {"Mem1 waiting $FFFFFFFF ms", {{"MemoryCount", "MemoryCount=1"}, {"Mem1", "Mem1=WAIT:$FFFFFFFF"}},
         bad("Mem1", "WAIT:$FFFFFFFF", "WAIT:<ms>, a pause of 0 to 60000 ms")},
        {"Mem1 waiting 60000 ms", {{"MemoryCount", "MemoryCount=1"}, {"Mem1", "Mem1=WAIT:60000"}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = kvr_;
        for (const auto& [key, line] : c.keys) text = WithKey(text, key, line);
        if (!c.keys.empty()) {
            ASSERT_NE(text, kvr_);
        }
        bhtest::WriteFile(K, text);
        ASSERT_NO_FATAL_FAILURE(OpenWindow("board.ini"));
        sink_.Clear();
        const size_t before = api_.log_count();
        const bool read = bh::ReadConfigFile(window_->State(), *TargetComm, K);
        bh::ApplyButtonRule(window_->State());
        window_->ShowState();
        if (!c.message.empty()) {
            EXPECT_FALSE(read);
            EXPECT_EQ(sink_.Texts(), std::vector<std::string>{c.message});
            // Nothing of the file was applied, so no operation can start on it.
            EXPECT_FALSE(window_->State().cpu_chosen);
            EXPECT_FALSE(window_->EraseFlashBtn->isEnabled());
            EXPECT_EQ(TargetCommands(before), 0u);
            continue;
        }
        ASSERT_TRUE(read) << Last(sink_.Texts());
        EXPECT_TRUE(sink_.Texts().empty()) << Last(sink_.Texts());
        const Outcome o = Scan(window_->EraseFlashBtn, 1, 1);
        EXPECT_TRUE(o.messages.empty()) << Last(o.messages);
        EXPECT_TRUE(Completed(o.label)) << o.label;
        EXPECT_GT(TargetCommands(before), 0u);
    }
}

// A flash start the CPU can address but the board's address lines do not reach (the
// sample board decodes 24 of them): the erase names the sector whose protection could
// not be read and the address, not a bare "Sequence Aborted", and nothing is erased.
TEST_F(BoardValues, AFlashStartBeyondTheBoardsAddressLinesIsNamed) {
    const std::string K = dir_.file("case.kvr");
    bhtest::WriteFile(K, WithKey(kvr_, "FlashAddress", "FlashAddress=$80000000"));
    std::vector<uint8_t> flash(0x4000);
    for (size_t i = 0; i < flash.size(); ++i) flash[i] = static_cast<uint8_t>(0x40 + (i * 13 & 0x3F));
    Poke(0, flash);
    sink_.Clear();
    ASSERT_TRUE(bh::ReadConfigFile(window_->State(), *TargetComm, K)) << Last(sink_.Texts());
    bh::ApplyButtonRule(window_->State());
    window_->ShowState();
    const Outcome o = Scan(window_->EraseFlashBtn, 1, 1);
    EXPECT_EQ(o.messages, std::vector<std::string>{
                              "Unable to read the protection of sector 1 (80000000): the board gave no answer for "
                              "that address; check Flash Starts at against the board"});
    EXPECT_FALSE(Completed(o.label)) << o.label;
    EXPECT_EQ(Peek(0, 0x4000), flash);
}

}  // namespace

namespace {

// Opening a board file checks the new board's values only: after the MIPS64 board (a
// flash start above $FFFFFFFF), the XScale board's file reads without a word about the
// entries of the board before, and its own values are shown.
TEST_F(BoardValues, OpeningABoardChecksTheNewBoardsValuesOnly) {
    const std::string xscale = bhtest::BinDir() + "/board_xscale.ini";
    ASSERT_EQ(api_.configure(xscale.c_str()), 0) << LastSimError();
    bh::MainState& s = window_->State();
    sink_.Clear();
    ASSERT_TRUE(bh::ReadConfigFile(s, *TargetComm, dir_.file("mips64.kvr"))) << Last(sink_.Texts());
    EXPECT_EQ(s.form.FlashStartsAtEdit, "0x0000000180000000");
    ASSERT_TRUE(bh::ReadConfigFile(s, *TargetComm, dir_.file("xscale.kvr"))) << Last(sink_.Texts());
    EXPECT_TRUE(sink_.Texts().empty()) << Last(sink_.Texts());
    EXPECT_EQ(s.form.FlashStartsAtEdit, "0x00000000");
    EXPECT_EQ(s.form.TargetRamStartEdit, "0xA0000000");
    EXPECT_EQ(s.CpuChipName(), bh::ParseBoardFile(s, dir_.file("xscale.kvr"))->CpuChip);
    // And the other way round.
    ASSERT_TRUE(bh::ReadConfigFile(s, *TargetComm, dir_.file("mips64.kvr"))) << Last(sink_.Texts());
    EXPECT_TRUE(sink_.Texts().empty()) << Last(sink_.Texts());
    EXPECT_EQ(s.form.FlashStartsAtEdit, "0x0000000180000000");
}

}  // namespace
