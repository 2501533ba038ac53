// The SC520, MIPS32, PIC32 and MIPS64 boards end to end: the main window headless on
// the simulated board of data/board_<family>.ini, the CPU and flash chosen as a user
// does, and Program, Verify, Erase, Blank Check and Checksum pressed in the window
// and started in their dialogs, the sequence timer ticked until the dialog is idle.
// The flash must equal the image byte for byte with nothing outside it changed, and
// injected faults must end in their failure texts, never a completion text.
#include <gtest/gtest.h>

#include <QTimer>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "app/CpuSelect.h"
#include "app/MainLogic.h"
#include "board_log.h"
#include "e2e_window_fixture.h"

namespace {

// One board as a user sets it up: the board file, the CPU and flash chosen in the
// window, and the flash compared.
struct Board {
    const char* name;
    const char* file;                                        // data/<file>
    std::vector<std::pair<std::string, std::string>> edits;  // board file text replaced
    e2e::Choice choice;
    uint64_t flashBase;
    uint64_t flashSize;
    std::vector<const char*> images;
};

const Board kMips32Big{"MIPS32 big-endian", "board_mips32.ini", {},
                       {"MIPS", "MIPS32_4KC", "AMD", "Am29LV160DB", 16, "$BFC00000", "$A0000000", "BIG"},
                       0xBFC00000, 0x200000, {"mips32_app.s19", "mips32_app.hex", "mips32_app.elf"}};
const Board kMips32Little{"MIPS32 little-endian", "board_mips32.ini",
                          {{"CpuType=90", "CpuType=144"}, {"ByteOrder=Big", "ByteOrder=Little"}},
                          {"MIPS", "MIPS32_24K", "AMD", "Am29LV160DB", 16, "$BFC00000", "$A0000000", "LITTLE"},
                          0xBFC00000, 0x200000, {"mips32_app.s19", "mips32_app.hex", "mips32_app.elf"}};
const Board kSc520{"SC520", "board_sc520.ini", {},
                   {"AdvancedMicroDevices", "SC520", "AMD", "Am29LV160DB", 16, "$FFC00000", "$4000", "LITTLE"},
                   0xFFC00000, 0x200000, {"sc520_app.s19", "sc520_app.hex", "sc520_app.elf"}};
// The same board with its flash in byte mode (the unlock cycles at $AAA and $555): a
// byte-wide bus.
const Board kSc520Byte{"SC520 byte-wide", "board_sc520.ini",
                       {{"ChipWidth=16", "ChipWidth=8\nUnlock1=$AAA\nUnlock2=$555\nAddressMask=$FFF"}},
                       {"AdvancedMicroDevices", "SC520", "AMD", "Am29LV160DB", 8, "$FFC00000", "$4000", "LITTLE"},
                       0xFFC00000, 0x200000, {"sc520_app.s19", "sc520_app.hex", "sc520_app.elf"}};
const Board kPic32{"PIC32", "board_pic32.ini", {},
                   {"Microchip", "PIC32MX360F512L", "Microchip", "PIC32MX360F512L", 32, "$BD000000", "$A0000000",
                    "LITTLE"},
                   0xBD000000, 0x80000, {"pic32_app.s19", "pic32_app.hex", "pic32_app.elf"}};
const Board kMips64{"MIPS64", "board_mips64.ini", {},
                    {"MIPS", "MIPS64_5K", "AMD", "Am29LV160DB", 16, "$0000000180000000", "$00000000A0000000", "BIG"},
                    0x180000000ull, 0x200000, {"mips64_app.elf"}};

const Board* const kBoards[] = {&kMips32Big, &kMips32Little, &kSc520, &kSc520Byte, &kPic32, &kMips64};

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

using e2e::ImageBytes;

class FamiliesEndToEnd : public e2e::WindowEndToEnd {
protected:
    void SetUp() override {
        SetUpWindowTest([](const std::string& name) {
            return name == "cpu.ini" || name == "flash.ini" || name.ends_with(".mcs") ||
                   name.find("_app.") != std::string::npos;
        });
    }

    // The window on the board, powered on afresh, with its CPU and flash chosen.
    void Open(const Board& b) {
        board_ = &b;
        ASSERT_NO_FATAL_FAILURE(StartWindow());
        std::string text = ReadText(bhtest::BinDir() + "/" + b.file);
        for (const auto& [from, to] : b.edits) {
            const size_t at = text.find(from);
            ASSERT_NE(at, std::string::npos) << from;
            text.replace(at, from.size(), to);
        }
        ASSERT_EQ(api_.configure_text(text.c_str()), 0) << LastSimError();
        ASSERT_NO_FATAL_FAILURE(Choose(b.choice));
    }

    std::vector<uint8_t> Flash() { return Peek(board_->flashBase, board_->flashSize); }

    // The flash equals `before` with the image's bytes put in.
    void ExpectFlashIsImageOver(const std::vector<uint8_t>& before, const std::string& image) {
        std::vector<uint8_t> want = before;
        const auto bytes = ImageBytes(dir_.file(image));
        ASSERT_FALSE(bytes.empty());
        for (const auto& [a, v] : bytes) {
            ASSERT_GE(a, board_->flashBase);
            ASSERT_LT(a - board_->flashBase, want.size());
            want[a - board_->flashBase] = v;
        }
        const std::vector<uint8_t> got = Flash();
        size_t first = 0;
        while (first < got.size() && got[first] == want[first]) ++first;
        EXPECT_EQ(first, got.size()) << image << " first difference at +" << std::hex << first;
    }

    const Board* board_ = nullptr;
};

// Erase, Blank Check, Program (plain and erase first), Verify and Checksum of every
// sample image on every board; nothing outside the image changes.
TEST_F(FamiliesEndToEnd, EveryOperationOnEveryBoard) {
    for (const Board* b : kBoards) {
        for (const char* image : b->images) {
            SCOPED_TRACE(std::string(b->name) + " " + image);
            Open(*b);
            if (HasFatalFailure()) return;

            Outcome o = Scan(window_->EraseFlashBtn);
            ASSERT_TRUE(o.shown);
            EXPECT_EQ(o.label, "Chip Erase Complete") << (o.messages.empty() ? "" : o.messages.back());
            EXPECT_EQ(Flash(), std::vector<uint8_t>(b->flashSize, 0xFF));
            o = Scan(window_->BlankCheckBtn);
            EXPECT_EQ(o.label, "Blank Check Passed") << (o.messages.empty() ? "" : o.messages.back());

            // Old contents around the image stay (plain program).
            const auto bytes = ImageBytes(dir_.file(image));
            const uint64_t first = bytes.begin()->first;
            const std::vector<uint8_t> old(16, 0x5A);
            api_.poke(first - 16, old.data(), old.size());
            const std::vector<uint8_t> before = Flash();
            o = Program(image, false);
            EXPECT_EQ(o.label, "Program/Verify Complete") << (o.messages.empty() ? "" : o.messages.back());
            ExpectFlashIsImageOver(before, image);

            o = Verify(image);
            EXPECT_EQ(o.label, "Flash Content Matches File") << (o.messages.empty() ? "" : o.messages.back());

            o = Scan(window_->BlankCheckBtn);
            EXPECT_EQ(o.label.rfind("Blank Check Failed At : $", 0), 0u) << o.label;

            uint32_t sum = 0;
            for (uint8_t v : Flash()) sum += v;
            char want[32];
            std::snprintf(want, sizeof want, "Check Sum = %08X", sum);
            o = Scan(window_->ChecksumBtn);
            EXPECT_EQ(o.label, want);
        }
    }
}

TEST_F(FamiliesEndToEnd, EraseFirstClearsTheCoveredSectorsOnly) {
    for (const Board* b : kBoards) {
        SCOPED_TRACE(b->name);
        Open(*b);
        if (HasFatalFailure()) return;
        const std::string image = b->images.front();
        const auto bytes = ImageBytes(dir_.file(image));
        // A gap inside a covered sector is erased; the last byte of the flash is not.
        const uint64_t gap = e2e::FirstGap(bytes);
        ASSERT_NE(gap, 0u);
        const std::vector<uint8_t> old(16, 0x00);
        api_.poke(gap, old.data(), old.size());
        const uint64_t last = b->flashBase + b->flashSize - 16;
        api_.poke(last, old.data(), old.size());
        const Outcome o = Program(image, true);
        EXPECT_EQ(o.label, "Program/Verify Complete") << (o.messages.empty() ? "" : o.messages.back());
        EXPECT_EQ(Peek(gap, 16), std::vector<uint8_t>(16, 0xFF));
        EXPECT_EQ(Peek(last, 16), old);
        for (const auto& [a, v] : bytes) {
            uint8_t got = 0;
            api_.peek(a, &got, 1);
            ASSERT_EQ(got, v) << std::hex << a;
        }
    }
}

// Old contents in the first and last bus word of an image and around a gap inside
// one stay on every board, with and without erase first (erased there); Verify
// matches. The 64-bit board takes an ELF image.
TEST_F(FamiliesEndToEnd, BytesOutsideTheImageInItsBusWordsKeepTheFlashContents) {
    for (const Board* b : kBoards) {
        for (bool erase : {false, true}) {
            SCOPED_TRACE(std::string(b->name) + (erase ? " erase first" : ""));
            Open(*b);
            if (HasFatalFailure()) return;
            ExpectEdgesKeepTheFlashContents(b->flashBase + 0x2180, static_cast<uint32_t>(b->choice.bits / 8), erase,
                                            "Program/Verify Complete", b == &kMips64);
        }
    }
}

// The SC520 routine counts a run's bus writes in 12 bits: it is handed 4 KB a run on
// the 16-bit bus and 2 KB on the byte-wide one (one run more: the set-up's self-test).
// The flash holds the image either way.
TEST_F(FamiliesEndToEnd, Sc520RunsAreAsLargeAsItsRoutineCounts) {
    for (const auto& [b, runs] : {std::pair{&kSc520, 1 + 3}, std::pair{&kSc520Byte, 1 + 6}}) {
        SCOPED_TRACE(b->name);
        Open(*b);
        if (HasFatalFailure()) return;
        const std::string image = WriteRunImage(0xFFC02000, 0x3000);
        api_.log_enable(1);
        api_.log_clear();
        const Outcome o = Program(image, false);
        const auto log = bhtest::BoardLog(api_);
        EXPECT_EQ(o.label, "Program/Verify Complete") << (o.messages.empty() ? "" : o.messages.back());
        ExpectImageInFlash(image);
        EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const auto& p) { return p.size() > 1 && p[1] == 0x20; }),
                  runs);
    }
}

TEST_F(FamiliesEndToEnd, InjectedFaultsEndInTheirFailureTexts) {
    for (const Board* b : kBoards) {
        SCOPED_TRACE(b->name);
        const std::string image = b->images.front();
        const uint64_t first = ImageBytes(dir_.file(image)).begin()->first;

        // A cell that keeps its bits: the program routine fails at that address.
        Open(*b);
        if (HasFatalFailure()) return;
        faults_.flash_stuck_bits(first + 0x20, 0xFF, 0x00);
        Outcome o = Program(image, false);
        EXPECT_NE(o.label, "Program/Verify Complete");
        EXPECT_NE(o.label.find("Failed to Program"), std::string::npos) << o.label;
        faults_.flash_clear_faults();

        // Every job ends with a status the routine does not give: interrupted.
        Open(*b);
        faults_.routine_fault_status(3);
        o = Scan(window_->ChecksumBtn);
        EXPECT_EQ(o.label, "Check Sum Failed");
        EXPECT_NE(std::find(o.messages.begin(), o.messages.end(), "Operation interrupted by target processor"),
                  o.messages.end());
        o = Verify(image);
        EXPECT_NE(o.label, "Flash Content Matches File");
        faults_.routine_clear_faults();

        // The flash differs from the file: the mismatch is named.
        Open(*b);
        o = Verify(image);
        EXPECT_EQ(o.label.rfind("Verify Mismatch at: ", 0), 0u) << o.label;

        // A reply carrying an error byte in the middle of the run.
        Open(*b);
        o = Program(image, false, [&](int tick) {
            if (tick == 1) api_.fault_error_on_command(1, 0x03);
        });
        EXPECT_NE(o.label, "Program/Verify Complete");
        api_.fault_clear();
    }
}

// A pulled cable or an error reply ends a run of every dialog on every board with a
// status line that says the run did not complete.
TEST_F(FamiliesEndToEnd, CommunicationFailuresEndEveryRunAsNotCompleted) {
    for (const Board* b : kBoards) {
        SCOPED_TRACE(b->name);
        Open(*b);
        if (HasFatalFailure()) return;
        ExpectCommFailuresEndRunsAsNotCompleted(b->images.front());
    }
}

}  // namespace
