// The Program dialog's controller, driven one tick at a time over a recording flash
// engine, a scripted link and an in-memory image, for every chip family.
#include <gtest/gtest.h>

#include <optional>

#include <deque>
#include <map>
#include <memory>
#include <set>

#include "../files/reader_support.h"
#include "amd_sequences.h"
#include "file_nodes.h"
#include "files/SectorTable.h"
#include "files/IOUtil.h"
#include "files/LargeIniFile.h"
#include "frame_doubles.h"
#include "operation_fixture.h"
#include "files/ReadS19.h"
#include "operations/OperationAdapters.h"
#include "operations/OperationCommon.h"
#include "operations/PrgmDlg.h"
#include "operations/VerfyDlg.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "test_support.h"

namespace {

using bhtest::ops::FakeImage;
using bhtest::ops::FakeLink;
using bhtest::ops::RecordingProbe;

const std::string kFlashIni = std::string() + "[AMD:LV8/16]\n" + bhtest::ops::kAmdProgram + R"(32Program1A=$555
32Program1D=$AA
32Program2A=$2AA
32Program2D=$55
32Program3A=$555
32Program3D=$A0
)" +
                               bhtest::ops::kAmdSectorErase8 +
                               R"(BuffProgSequence=5
8BuffProg1A=$555
8BuffProg1D=$AA
8BuffProg2A=$2AA
8BuffProg2D=$55
8BuffProg3A=0
8BuffProg3D=$25
8BuffProg4A=0
8BuffProg4D=COUNT
8BuffProg5A=0
8BuffProg5D=$29

; AMD-style with the steps that read a sector's protection (status word 2 of the sector)
[AMD:PROT]
)" + bhtest::ops::kAmdProgram + bhtest::ops::kAmdSectorErase8 + R"(ResetSequence=1
8Reset1A=0
8Reset1D=$F0
)" + bhtest::ops::kAmdGetProtection8 + R"(
[WAIT:5]
ProgramSequence=1
8Program1A=$555
8Program1D=$A0
SectorEraseSequence=1
8SectorErase1A=WRITE
8SectorErase1D=$30
SectorEraseWaitTime=5

[NOD:ERASE]
ProgramSequence=1
8Program1A=$555
8Program1D=$A0
SectorEraseSequence=2
8SectorErase1A=$555
8SectorErase1D=$AA
8SectorErase2A=$2AA

[ATMEL:C8]
)" + bhtest::ops::kPageProgram + R"(
[ATMEL:SAM7]
ProgramSequence=0

[FREESCALE:MPC5554]
ProgramSequence=0

[CMF:A]
ProgramSequence=0

[CHIP8]
SectorCount=8
SectorSize=$1000

[PAGE256]
SectorCount=64
SectorSize=256
SectorSize1=256

[BIGPAGE]
SectorCount=2
SectorSize=20000
SectorSize1=20000

[BUF]
SectorCount=4
SectorSize=$600

[SAM7CHIP]
TargetRamSize=$2000
SectorCount=16
SectorSize=256
SectorSize1=256
FlashBankCount=1
FlashBankAddr1=$100000
FlashBankSize1=$10000

[SAM7RUNS]
TargetRamSize=$2000
SectorCount=64
SectorSize=256
SectorSize1=256
FlashBankCount=1
FlashBankAddr1=$100000
FlashBankSize1=$4000

[CMFCHIP]
TargetRamSize=$2000
SectorCount=4
SectorSize=$1000
CmfBankCount=2
CmfBankSectorCount1=2
CmfBankBaseAddress1=0
CmfBankSectorCount2=2
CmfBankBaseAddress2=$2000

[CMFZERO]
SectorCount=4
SectorSize=$1000
CmfBankCount=3
CmfBankSectorCount1=2
CmfBankBaseAddress1=$8000
CmfBankSectorCount2=0
CmfBankBaseAddress2=$9000
CmfBankSectorCount3=2
CmfBankBaseAddress3=$A000

[CMFSHORT]
SectorCount=4
SectorSize=$1000
CmfBankCount=1
CmfBankSectorCount1=2
CmfBankBaseAddress1=$8000

[CMFNONE]
SectorCount=4
SectorSize=$1000
CmfBankCount=0

[CMFMANY]
SectorCount=4
SectorSize=$1000
CmfBankCount=101
CmfBankSectorCount1=4
CmfBankBaseAddress1=$8000

[NOCOUNT]
SectorSize=256
SectorSize1=256
)";

struct Selection {
    std::string chip = "CHIP8";
    std::string command = "AMD:LV8/16";
    std::string vendor = "AMD";
    int bits = 8;
    int chips = 1;
    uint64_t base = 0;
    uint8_t buffered = 0;
    uint8_t swap = 0;
    int digits = 8;
    std::string secondChip = "NONE";
    std::optional<uint64_t> last;  // the flash's last byte; none: the sector table's
};

// The flashes chosen most: the 8-bit chip on a wider bus, the MPC5554's flash (32-bit
// bus, written in 8-byte doublewords), the CMF on-chip flash (64-byte blocks) and a
// page-write chip of 256-byte pages.
Selection Bus(int bits) {
    Selection s;
    s.bits = bits;
    return s;
}
Selection Mpc5554() {
    Selection s = Bus(32);
    s.command = "FREESCALE:MPC5554";
    return s;
}
Selection Cmf() {
    Selection s;
    s.chip = "CMFCHIP";
    s.command = "CMF:A";
    s.vendor = "MotCMF";
    return s;
}
Selection Page256() {
    Selection s;
    s.chip = "PAGE256";
    s.command = "ATMEL:C8";
    return s;
}

struct ProgramFixture : bhtest::ops::OperationFixture {
    RecordingProbe probe;
    FakeImage image;
    std::map<uint64_t, uint8_t> flash;
    uint8_t busy = 0;
    std::unique_ptr<TProgramDialog> dlg;
    std::string file;
    // The simulated target: a started routine runs for `busyPolls` polls.
    int busyPolls = 2;
    bool running = false;
    int runPolls = 0;

    void SetUp() override {
        TIOUtils::SetDisplayHexAs(DISPLAY_AS_0x);
        LoadFlashIni(kFlashIni);
        file = dir.file("image.s19");
        bhtest::WriteFile(file, "S9030000FC\n");
        probe.flash = &flash;
        probe.onStart = [this] {
            running = true;
            runPolls = 0;
        };
        link.onPoll = [this] {
            if (running && ++runPolls >= busyPolls) running = false;
            link.status = running ? 0 : 4;
        };
        link.memory = &flash;
    }

    // The image reader the dialog is given (unset: the in-memory one).
    TOperationImage* imagePort = nullptr;

    void Make(const Selection& s = Selection{}) {
        dlg = std::make_unique<TProgramDialog>(link, probe, imagePort ? *imagePort : image);
        dlg->SetBusyFlag(&busy);
        dlg->SetAddressDisplayWidth(s.digits);
        dlg->SetFlashIniFile(ini.get());
        dlg->SetFlashVendor(s.vendor);
        dlg->SetFlashType(s.chip);
        dlg->SetFlashCommandType(s.command);
        dlg->SetSwapBytes(s.swap);
        dlg->SetFileType(".s19");
        dlg->SetBufferedProgramming(s.buffered);
        dlg->SetFlashStartAddress(s.base);
        const bh::SectorTable table = bh::BuildSectorTable(*ini, s.chip, static_cast<uint32_t>(s.chips), s.base,
                                                           bh::MaxAddressFor(s.digits / 2));
        dlg->SetSectorTable(table);
        dlg->SetFlashRange(s.last ? bh::FlashRange{s.base, *s.last, false} : table.range);
        dlg->SetFlashWidth(s.bits);
        dlg->SetFlashChipsPerSector(s.chips);
        dlg->SetSecondChipStart(s.secondChip);
        dlg->FormCreate();
        dlg->FormShow();
        sink.Clear();
    }

    bool Choose(std::vector<FakeImage::Image> images) {
        image.images = std::move(images);
        image.opens = 0;
        dlg->fields.ProgramFromFileEdit = file;
        dlg->ProgramFromFileEditExit();
        return dlg->View().StartEnabled;
    }

    // Ticks until the dialog is idle; returns the number of ticks.
    int Run(int maxTicks = 100000) { return RunTicks(*dlg, 2, maxTicks); }

    std::vector<uint8_t> Flash(uint64_t at, size_t n) {
        std::vector<uint8_t> out;
        for (size_t i = 0; i < n; ++i) {
            auto it = flash.find(at + i);
            out.push_back(it == flash.end() ? 0xFF : it->second);
        }
        return out;
    }
};

std::vector<uint8_t> Seq(size_t n, uint8_t first = 1) {
    std::vector<uint8_t> v;
    for (size_t i = 0; i < n; ++i) v.push_back(static_cast<uint8_t>(first + i));
    return v;
}

TEST_F(ProgramFixture, PlainImageIsProgrammedBlockByBlock) {
    Make();
    ASSERT_TRUE(Choose({FakeImage::Bytes(0x100, 2500)}));
    EXPECT_EQ(dlg->fields.LoadImageStartsAtEdit, "0x00000100");
    EXPECT_EQ(dlg->fields.LoadImageEndsAtEdit, "0x00000AC3");
    EXPECT_EQ(dlg->fields.StartProgrammingAtEdit, "0x00000100");
    EXPECT_EQ(dlg->BlockCount(), 2u);
    dlg->ProgramButtonClick();
    EXPECT_EQ(busy, 1);
    EXPECT_EQ(dlg->State(), 2);
    EXPECT_EQ(dlg->View().Label, "Programming/Verifying Flash");
    EXPECT_FALSE(dlg->View().StartEnabled);
    Run();
    EXPECT_EQ(dlg->View().Label, "Program/Verify Complete");
    EXPECT_EQ(dlg->View().Gauge, 100);
    EXPECT_TRUE(dlg->View().StartEnabled);
    EXPECT_EQ(Flash(0x100, 2500), Seq(2500));
    // Steps: chip address scaled to the bus and moved to the flash base; one load.
    const auto loads = probe.Of("Load");
    ASSERT_EQ(loads.size(), 1u);
    ASSERT_EQ(loads[0]->steps.size(), 3u);
    EXPECT_EQ(loads[0]->steps[0].Address, 0x555u);
    EXPECT_EQ(loads[0]->steps[2].Data, 0xA0u);
    const auto blocks = probe.Of("Program");
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0]->block.Address, 0x100u);
    EXPECT_EQ(blocks[0]->block.Length, 1024u);
    EXPECT_EQ(blocks[0]->block.Width, 1u);
    EXPECT_EQ(blocks[2]->block.Length, 452u);
    EXPECT_EQ(probe.results, 3);  // one result per block
    EXPECT_EQ(image.open, false);
}

TEST_F(ProgramFixture, StaleStopBeforeTheFirstPollIsNotTakenAsTheResult) {
    Make();
    ASSERT_TRUE(Choose({FakeImage::Bytes(0, 16)}));
    link.status = 4;      // the reply before the start said "stopped"
    link.pollOk = true;
    busyPolls = 1000000;  // the routine never finishes
    link.onPoll = [this] { link.status = running ? 0 : 4; };
    dlg->ProgramButtonClick();
    // The start poll has been answered "running": the dialog keeps polling.
    for (int i = 0; i < 10; ++i) dlg->ProcessSequence(0, link.status);
    EXPECT_EQ(probe.results, 0);
    EXPECT_TRUE(dlg->InProgress());
}

TEST_F(ProgramFixture, RangeCheckUsesTheLastByteOfTheFlash) {
    struct Case {
        uint64_t at;        // image start (= start programming)
        size_t len;
        uint64_t last;      // the flash's last byte given to the dialog
        bool accepted;
        const char* message;
    };
    const Case cases[] = {
        {0x7F00, 0x100, 0x7FFF, true, ""},                  // ends on the last byte
        {0x7F01, 0x100, 0x7FFF, false, "0x00007F01 - 0x00008000 is not within flash address range 0x00000000 - 0x00007FFF"},
        {0xFFFFFF00, 0x100, 0xFFFFFFFF, true, ""},          // flash reaching the top
        {0xFFFFFF00, 0x100, 0xFFFFFFFE, false,              // one byte short of the top
         "0xFFFFFF00 - 0xFFFFFFFF is not within flash address range 0xFFFF8000 - 0xFFFFFFFE"},
    };
    for (const Case& c : cases) {
        Selection s;
        s.last = c.last;
        s.base = c.last >= 0xFFFF8000 ? 0xFFFF8000 : 0;
        Make(s);
        ASSERT_TRUE(Choose({FakeImage::Bytes(c.at & ~0ull, c.len)})) << std::hex << c.at;
        // The width is 1 byte, so any start is aligned.
        dlg->fields.StartProgrammingAtEdit = TIOUtils::NumberToString(static_cast<int64_t>(c.at), 8);
        dlg->ProgramButtonClick();
        EXPECT_EQ(dlg->InProgress(), c.accepted) << std::hex << c.at;
        if (!c.accepted) {
            EXPECT_EQ(sink.Last(), c.message);
        }
        if (c.accepted) {
            Run();
            EXPECT_EQ(dlg->View().Label, "Program/Verify Complete");
        }
    }
    // A start one byte below the flash names the moved range.
    Selection s;
    s.base = 0x1000;
    Make(s);
    ASSERT_TRUE(Choose({FakeImage::Bytes(0x1000, 16)}));
    dlg->fields.StartProgrammingAtEdit = "$FFF";
    dlg->ProgramButtonClick();
    EXPECT_FALSE(dlg->InProgress());
    EXPECT_EQ(sink.Last(), "0x00000FFF - 0x0000100E is not within flash address range 0x00001000 - 0x00008FFF");
}

TEST_F(ProgramFixture, CompletionFollowsTheImageNotTheScannedBlockCount) {
    Make();
    // Scanned with one block (when chosen and when Program is pressed); while it is
    // programmed the file has grown to three.
    const auto grown = FakeImage::Image{{0, Seq(1024)}, {0x400, Seq(1024, 7)}, {0x800, Seq(10, 9)}};
    ASSERT_TRUE(Choose({FakeImage::Bytes(0, 1024), FakeImage::Bytes(0, 1024), grown}));
    EXPECT_EQ(dlg->BlockCount(), 0u);
    dlg->ProgramButtonClick();
    Run();
    EXPECT_EQ(dlg->View().Label, "Program/Verify Complete");
    EXPECT_EQ(Flash(0x400, 1024), Seq(1024, 7));
    EXPECT_EQ(Flash(0x800, 10), Seq(10, 9));

    // A file that now reaches outside the flash fails instead of dropping data.
    sink.Clear();
    flash.clear();
    const auto outside = FakeImage::Image{{0, Seq(16)}, {0x9000, Seq(16)}};
    ASSERT_TRUE(Choose({FakeImage::Bytes(0, 16), FakeImage::Bytes(0, 16), outside}));
    dlg->ProgramButtonClick();
    Run();
    EXPECT_EQ(dlg->View().Label, "Sequence Aborted");  // no longer "Programming/Verifying Flash"
    EXPECT_EQ(dlg->View().Gauge, 0);
    EXPECT_FALSE(dlg->InProgress());
    EXPECT_EQ(sink.Last(), "0x00009000 - 0x0000900F is not within flash address range 0x00000000 - 0x00007FFF");
    EXPECT_TRUE(dlg->View().StartEnabled);
}

TEST_F(ProgramFixture, EveryBlockTheFirstIncludedIsCheckedForLengthAndAlignment) {
    Selection s;
    s.bits = 16;
    Make(s);
    EXPECT_FALSE(Choose({FakeImage::Image{{0x101, Seq(4)}}}));
    EXPECT_EQ(sink.Last(),
              "image.s19 Contains a Record That Starts at an Address (00000101) NOT Divisible by the Flash Width (2 bytes)");
    sink.Clear();
    EXPECT_FALSE(Choose({FakeImage::Image{{0x100, Seq(4)}, {0x203, Seq(4)}}}));
    EXPECT_NE(sink.Last().find("(00000203) NOT Divisible by the Flash Width (2 bytes)"), std::string::npos);
    // In the run too: a file changed to a misaligned record fails there.
    sink.Clear();
    ASSERT_TRUE(Choose({FakeImage::Bytes(0x100, 4), FakeImage::Bytes(0x100, 4),
                        FakeImage::Image{{0x100, Seq(4)}, {0x301, Seq(2)}}}));
    dlg->ProgramButtonClick();
    Run();
    EXPECT_EQ(dlg->View().Label, "Sequence Aborted");  // no longer "Programming/Verifying Flash"
    EXPECT_EQ(dlg->View().Gauge, 0);
    EXPECT_FALSE(dlg->InProgress());
    EXPECT_NE(sink.Last().find("(00000301) NOT Divisible"), std::string::npos);
}

TEST_F(ProgramFixture, ThreeByteBlockOnA16BitBusIsSentAsFourWithFF) {
    Selection s;
    s.bits = 16;
    Make(s);
    ASSERT_TRUE(Choose({FakeImage::Bytes(0x10, 3, 0x11)}));
    dlg->ProgramButtonClick();
    Run();
    const auto blocks = probe.Of("Program");
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0]->data, (std::vector<uint8_t>{0x11, 0x12, 0x13, 0xFF}));
    EXPECT_EQ(blocks[0]->block.Width, 2u);
    // 16-bit chip: steps scaled by 2.
    EXPECT_EQ(probe.Of("Load")[0]->steps[0].Address, 0xAAAu);
}

// The bytes of the first and last unit that lie outside the image (the pad in front
// of it, a gap inside it, the rounding after its end) are sent with what the flash
// holds there, read once per stretch: a unit written whole leaves them unchanged.
// Blocks of image data only cost no read.
TEST_F(ProgramFixture, BytesOutsideTheImageInItsUnitsKeepTheFlashContents) {
    using Block = FakeImage::Block;
    struct Case {
        const char* name;
        Selection sel;
        FakeImage::Image image;
        std::map<uint64_t, uint8_t> old;
        std::vector<std::pair<uint64_t, std::vector<uint8_t>>> sent;  // the program calls, in order
        size_t reads;
    };
    const Selection bus16 = Bus(16), bus32 = Bus(32), mpc5554 = Mpc5554(), cmf = Cmf(), page = Page256();
    Selection swapped = Bus(32);
    swapped.swap = 1;
    const Case cases[] = {
        {"after the end", bus32, {Block{0x10, {1, 2, 3, 4, 5}}}, {{0x15, 0x55}, {0x16, 0x66}, {0x17, 0x77}},
         {{0x10, {1, 2, 3, 4, 5, 0x55, 0x66, 0x77}}}, 1},
        {"before the start", bus32, {Block{0x20, {0xFF, 0xFF, 1, 2}, {{0, 2}}}}, {{0x20, 0xAA}, {0x21, 0xBB}},
         {{0x20, {0xAA, 0xBB, 1, 2}}}, 1},
        {"a gap", bus16, {Block{0x30, {1, 0xFF, 0xFF, 4}, {{1, 3}}}}, {{0x31, 0x5A}, {0x32, 0x00}},
         {{0x30, {1, 0x5A, 0x00, 4}}}, 1},
        {"an $FF of the image is data", bus16, {Block{0x30, {1, 0xFF}}}, {{0x31, 0x5A}}, {{0x30, {1, 0xFF}}}, 0},
        // Image byte 0 lands at the group's byte 3: the flash's own bytes 0 and 1 are kept.
        {"swapped", swapped, {Block{0x40, {1, 2}}}, {{0x40, 0xC0}, {0x41, 0xC1}},
         {{0x40, {0xC0, 0xC1, 2, 1}}}, 1},
        {"doubleword", mpc5554, {Block{0xF0, {0xFF, 0xFF, 0xFF, 3, 4, 5, 6, 7}, {{0, 3}}}},
         {{0xF0, 0x10}, {0xF1, 0x11}, {0xF2, 0x12}}, {{0xF0, {0x10, 0x11, 0x12, 3, 4, 5, 6, 7}}}, 1},
        {"middle blocks read nothing", bus32, {Block{0x100, std::vector<uint8_t>(3001, 0x42), {{0, 1}}}},
         {{0x100, 0x01}, {0xCB9, 0x02}, {0xCBA, 0x03}, {0xCBB, 0x04}},
         {{0x100, {}}, {0x500, {}}, {0x900, {}}}, 2},
        // CMF blocks of 64 bytes; the block at $2040 holds nothing of the image.
        {"CMF blocks", cmf, {Block{0x2010, Seq(0x10)}, Block{0x2080, Seq(0x40)}}, {{0x2000, 0x77}, {0x203F, 0x78}},
         {{0x2000, {}}, {0x2080, Seq(0x40)}}, 2},
        {"page-write pad", page, {Block{0x400, {0xFF, 7}, {{0, 1}}}}, {{0x400, 0x3C}, {0x402, 0x3D}}, {{0x400, {}}}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        flash = c.old;
        probe.calls.clear();
        Make(c.sel);
        ASSERT_TRUE(Choose({c.image})) << sink.Last();
        link.reads.clear();
        dlg->ProgramButtonClick();
        Run();
        EXPECT_EQ(dlg->View().Label, c.sel.command == "FREESCALE:MPC5554" ? "Program Complete" : "Program/Verify Complete")
            << sink.Last();
        const auto calls = probe.Of("Program");
        ASSERT_EQ(calls.size(), c.sent.size());
        for (size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i]->block.Address, c.sent[i].first) << i;
            if (!c.sent[i].second.empty()) {
                EXPECT_EQ(calls[i]->data, c.sent[i].second) << i;
            }
        }
        EXPECT_EQ(link.reads.size(), c.reads);
        // Every old byte outside the image is still there, every image byte is written.
        const auto isFiller = [](const Block& b, size_t i) {
            for (const auto& [from, to] : b.filler)
                if (i >= from && i < to) return true;
            return false;
        };
        for (const auto& b : c.image)
            for (size_t i = 0; i < b.bytes.size(); ++i) {
                const uint64_t at = b.address + i;
                if (isFiller(b, i) || c.sel.swap) continue;
                EXPECT_EQ(Flash(at, 1)[0], b.bytes[i]) << std::hex << at;
            }
        for (const auto& [at, v] : c.old) {
            bool inImage = false;
            for (const auto& b : c.image)
                for (size_t i = 0; i < b.bytes.size(); ++i)
                    inImage = inImage || (!isFiller(b, i) && b.address + i == at);
            if (!inImage) {
                EXPECT_EQ(Flash(at, 1)[0], v) << std::hex << at;
            }
        }
    }
}

TEST_F(ProgramFixture, FailedBlockShowsItsAddressAndNoCompletion) {
    Make();
    ASSERT_TRUE(Choose({FakeImage::Bytes(0, 3000)}));
    probe.programResults = {true, false};
    probe.failAddress = 0x412;
    dlg->ProgramButtonClick();
    Run();
    EXPECT_EQ(dlg->View().Label, "Location: 00000412 Failed to Program");
    EXPECT_EQ(dlg->View().Gauge, 0);
    EXPECT_TRUE(dlg->View().StartEnabled);
    EXPECT_FALSE(image.open);
    // The last block failing: no completion either.
    probe.programResults = {true, true, false};
    probe.failAddress = 0x812;
    dlg->ProgramButtonClick();
    Run();
    EXPECT_EQ(dlg->View().Label, "Location: 00000812 Failed to Program");
}

// An engine that names no address for a failure (the MPC5554 driver's return code):
// the line names the block it was handed, never an address 0 it did not name.
TEST_F(ProgramFixture, AFailureWithoutAnAddressNamesItsBlock) {
    struct Case {
        std::deque<bool> results;
        std::string label;
    };
    const Case cases[] = {
        {{false}, "Block 00000000 - 000003FF Failed to Program"},
        {{true, false}, "Block 00000400 - 000007FF Failed to Program"},
        {{true, true, false}, "Block 00000800 - 00000BB7 Failed to Program"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Make();
        ASSERT_TRUE(Choose({FakeImage::Bytes(0, 3000)}));
        probe.programResults = c.results;
        probe.failNamesAddress = false;
        dlg->ProgramButtonClick();
        Run();
        EXPECT_EQ(dlg->View().Label, c.label);
        EXPECT_EQ(dlg->View().Gauge, 0);
        EXPECT_TRUE(dlg->View().StartEnabled);
    }
}

TEST_F(ProgramFixture, HangingRoutineTimesOutAfter3000PollsAndWallTime) {
    Make();
    ASSERT_TRUE(Choose({FakeImage::Bytes(0, 16)}));
    busyPolls = 1 << 30;
    dlg->ProgramButtonClick();
    int ticks = 0;
    while (dlg->InProgress() && ticks < 10000) {
        clock.Advance(16);
        dlg->ProcessSequence(0, link.status);
        ++ticks;
    }
    // Several polls a tick pass the 3000 polls long before the time: 3000 x 15.6 ms
    // at 16 ms a tick.
    EXPECT_EQ(ticks, 2925);
    EXPECT_EQ(link.stops, 1);
    EXPECT_EQ(dlg->View().Label, "Sequence Aborted");
    EXPECT_EQ(sink.Last(), "Unable to Program Target Flash : Sequence Aborted. Erase Flash and Try again");
    EXPECT_TRUE(dlg->View().StartEnabled);
    EXPECT_FALSE(image.open);
}

TEST_F(ProgramFixture, ErrorByteMidRunAbortsEvenAfterAnEarlierAbort) {
    Make();
    ASSERT_TRUE(Choose({FakeImage::Bytes(0, 4000)}));
    for (int round = 0; round < 2; ++round) {
        dlg->ProgramButtonClick();
        for (int i = 0; i < 5; ++i) dlg->ProcessSequence(0, link.status);
        dlg->ProcessSequence(3, link.status);
        EXPECT_FALSE(dlg->InProgress());
        EXPECT_EQ(dlg->View().Label, "Sequence Aborted");
        EXPECT_EQ(link.errorsShown.size(), static_cast<size_t>(round + 1));
        EXPECT_FALSE(image.open);
        // Program stays off after the abort; choosing the file again turns it on.
        EXPECT_FALSE(dlg->View().StartEnabled);
        EXPECT_TRUE(dlg->View().CloseEnabled);
    }
    EXPECT_TRUE(Choose({FakeImage::Bytes(0, 4000)}));
}

TEST_F(ProgramFixture, FailureAddressDigitsDependOnTheBlock) {
    // The first block's result names the address with the display width's digits,
    // every later block's with 8 digits (more only when the address needs them).
    struct Case {
        int digits;
        std::deque<bool> results;
        uint64_t fail;
        const char* label;
    };
    const Case cases[] = {
        {16, {false}, 0x412, "Location: 0000000000000412 Failed to Program"},
        {16, {true, false}, 0x412, "Location: 00000412 Failed to Program"},
        {8, {false}, 0x412, "Location: 00000412 Failed to Program"},
        {8, {true, true, false}, 0x812, "Location: 00000812 Failed to Program"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Selection s;
        s.digits = c.digits;
        Make(s);
        ASSERT_TRUE(Choose({FakeImage::Bytes(0, 3000)}));
        probe.programResults = c.results;
        probe.failAddress = c.fail;
        dlg->ProgramButtonClick();
        Run();
        EXPECT_EQ(dlg->View().Label, c.label);
    }
}

TEST_F(ProgramFixture, CmfGaugeCountsTheFirstLoadedBlockAsSent) {
    const Selection s = Cmf();
    Make(s);
    // Three runs of 64 64-byte blocks of the loaded image each.
    ASSERT_TRUE(Choose({FakeImage::Bytes(0x1000, 3 * TProgramDialog::kRunBytes)}));
    dlg->ProgramButtonClick();
    std::vector<int> gauges{dlg->View().Gauge};
    RunTicks(*dlg, 2, 1000, [&] {
        if (gauges.back() != dlg->View().Gauge) gauges.push_back(dlg->View().Gauge);
    });
    EXPECT_EQ(dlg->View().Label, "Program/Verify Complete");
    EXPECT_EQ(probe.Of("Program").size(), 3u);
    // Blocks 65-128 and 129-192 of 192 sent, then the completion.
    EXPECT_EQ(gauges, (std::vector<int>{0, 66, 99, 100}));
}

TEST_F(ProgramFixture, PageWriteReadBackFailureNamesTheFileOnlyForTheFirstBlock) {
    const Selection s = Page256();
    // The first block cannot read its page back: the file is named and Program stays off.
    Make(s);
    ASSERT_TRUE(Choose({FakeImage::Bytes(0x0, 0x40)}));
    link.readFails = true;
    dlg->ProgramButtonClick();
    EXPECT_FALSE(dlg->InProgress());
    EXPECT_EQ(sink.Last(), file + " Read Error");
    EXPECT_FALSE(dlg->View().StartEnabled);
    EXPECT_FALSE(image.open);
    EXPECT_TRUE(probe.Of("Program").empty());
    // A later block in another page: "Read Error", and Program is on again.
    link.readFails = false;
    sink.Clear();
    Make(s);
    ASSERT_TRUE(Choose({FakeImage::Image{{0x0, Seq(0x40)}, {0x300, Seq(0x40)}}}));
    dlg->ProgramButtonClick();
    ASSERT_TRUE(dlg->InProgress());
    link.readFails = true;
    Run();
    EXPECT_EQ(sink.Last(), "Read Error");
    EXPECT_NE(dlg->View().Label, "Program/Verify Complete");
    EXPECT_TRUE(dlg->View().StartEnabled);
    EXPECT_FALSE(image.open);
}

// A start that moves the image by an amount that is not a multiple of the bus words the
// flash is written in (8 bytes on the MPC5554) is refused before anything is erased or
// written, naming the width; a move by a multiple programs the image where typed. The
// CMF flash keeps its own rule.
TEST_F(ProgramFixture, AStartThatMovesTheImageOffItsBusWordsIsRefusedBeforeAnythingIsWritten) {
    const Selection bus16 = Bus(16), bus32 = Bus(32), mpc5554 = Mpc5554(), cmf = Cmf();
    struct Case {
        const char* name;
        Selection sel;
        int64_t move;
        uint32_t refusedWidth;  // 0: accepted
    } cases[] = {
        {"16-bit bus, +1", bus16, 1, 2},    {"16-bit bus, +2", bus16, 2, 0},   {"32-bit bus, +2", bus32, 2, 4},
        {"32-bit bus, -3", bus32, -3, 4},   {"32-bit bus, +4", bus32, 4, 0},   {"32-bit bus, -4", bus32, -4, 0},
        {"MPC5554, +4", mpc5554, 4, 8},     {"MPC5554, -8", mpc5554, -8, 0},   {"CMF, -3", cmf, -3, 0},
    };
    for (const Case& c : cases) {
        // Erase first only where the start is refused: nothing is erased then either (the
        // fixture's erase steps are those of an 8-bit chip).
        for (bool erase : {false, true}) {
            if (erase && c.refusedWidth == 0) continue;
            SCOPED_TRACE(std::string(c.name) + (erase ? ", erase first" : ""));
            Make(c.sel);
            flash.clear();
            probe.calls.clear();
            ASSERT_TRUE(Choose({FakeImage::Bytes(0x1100, 0x40)}));
            dlg->fields.StartProgrammingAtEdit = TIOUtils::NumberToString(0x1100 + c.move, 8);
            dlg->fields.EraseBeforeProgramCheckBox = erase && dlg->fields.EraseBeforeProgramEnabled;
            sink.Clear();
            dlg->ProgramButtonClick();
            if (c.refusedWidth != 0) {
                EXPECT_EQ(sink.Texts(), std::vector<std::string>{"Start Programming at Flash Address Must Move the Image "
                                                                 "by a Multiple of the Flash Width (" +
                                                                 std::to_string(c.refusedWidth) + " bytes)"});
                EXPECT_FALSE(dlg->InProgress());
                EXPECT_TRUE(probe.calls.empty());
                EXPECT_TRUE(flash.empty());
                EXPECT_FALSE(dlg->View().StartEnabled);
                continue;
            }
            Run();
            EXPECT_EQ(sink.Count(), 0u) << sink.Last();
            EXPECT_EQ(Flash(0x1100 + c.move, 0x40), Seq(0x40));
        }
    }
}

TEST_F(ProgramFixture, EraseFirstErasesTheCoveredSectorsThenPrograms) {
    Make();
    // From the middle of sector 2 through the first byte of sector 3.
    ASSERT_TRUE(Choose({FakeImage::Bytes(0x1800, 0x801)}));
    dlg->fields.EraseBeforeProgramCheckBox = true;
    dlg->ProgramButtonClick();
    EXPECT_EQ(dlg->State(), 1);
    EXPECT_EQ(dlg->FirstEraseSector(), 2u);
    EXPECT_EQ(dlg->LastEraseSector(), 3u);
    std::vector<std::string> labels;
    int erasedTicks = 0;
    while (dlg->InProgress()) {
        dlg->ProcessSequence(0, link.status);
        if (dlg->View().Label == "Sectors 2 to 3 Erased") ++erasedTicks;
        if (labels.empty() || labels.back() != dlg->View().Label) labels.push_back(dlg->View().Label);
    }
    EXPECT_EQ(erasedTicks, 70);
    EXPECT_EQ(labels.back(), "Program/Verify Complete");
    EXPECT_NE(std::find(labels.begin(), labels.end(), "Erasing Sector 3"), labels.end());
    // Two erases at the sector starts (length 0), with the sector in the WRITE step.
    std::vector<uint64_t> erased;
    for (const auto& c : probe.calls)
        if (c.what == "Program" && c.block.Length == 0) erased.push_back(c.block.Address);
    EXPECT_EQ(erased, (std::vector<uint64_t>{0x1000, 0x2000}));
    const auto loads = probe.Of("Load");
    ASSERT_GE(loads.size(), 3u);
    EXPECT_EQ(loads[0]->steps.back().Address, 0x1001u);
    EXPECT_EQ(loads[0]->steps.back().Data, 0x30u);
    EXPECT_EQ(loads[1]->steps.back().Address, 0x2001u);
    EXPECT_EQ(Flash(0x1800, 0x801), Seq(0x801));
    // The first block is programmed twice after an erase.
    int firstBlock = 0;
    for (const auto& c : probe.calls)
        if (c.what == "Program" && c.block.Address == 0x1800 && c.block.Length == 1024) ++firstBlock;
    EXPECT_EQ(firstBlock, 2);
}

// The file rewritten while the run erases (after the scan the run started with): a block
// outside the sectors erased for the scanned image ends the run before it is written,
// with the file named; blocks in the erased sectors go on as before.
TEST_F(ProgramFixture, AFileRewrittenDuringTheEraseNeverWritesOutsideTheErasedSectors) {
    Make();
    const FakeImage::Image scanned = FakeImage::Bytes(0x1800, 0x400);
    // Chosen, scanned again when Program is pressed, then read by the run.
    ASSERT_TRUE(Choose({scanned, scanned, FakeImage::Image{{0x1800, Seq(0x400)}, {0x3000, Seq(0x10)}}}));
    dlg->fields.EraseBeforeProgramCheckBox = true;
    dlg->ProgramButtonClick();
    Run();
    EXPECT_EQ(dlg->View().Label, "Sequence Aborted");
    EXPECT_EQ(sink.Last(), TImageFrame::ChangedDuringRunText(file));
    EXPECT_EQ(Flash(0x1800, 0x400), Seq(0x400));  // written where it was erased for
    for (const auto& c : probe.calls)
        EXPECT_FALSE(c.what == "Program" && c.block.Address >= 0x3000) << std::hex << c.block.Address;
    EXPECT_TRUE(dlg->View().StartEnabled);

    // Without erase first nothing was erased for it: the run takes the file as it reads.
    sink.Clear();
    ASSERT_TRUE(Choose({scanned, scanned, FakeImage::Image{{0x1800, Seq(0x400)}, {0x3000, Seq(0x10)}}}));
    dlg->fields.EraseBeforeProgramCheckBox = false;
    dlg->ProgramButtonClick();
    Run();
    EXPECT_EQ(dlg->View().Label, "Program/Verify Complete") << sink.Last();
    EXPECT_EQ(Flash(0x3000, 0x10), Seq(0x10));
}

// On a chip that reports its protection, erase first asks every sector the image
// covers before it erases one: a protected one stops the run with nothing erased or
// programmed. A program that fails in a protected sector names it.
TEST_F(ProgramFixture, AProtectedSectorStopsEraseFirstBeforeAnythingIsErased) {
    struct Case {
        bool eraseFirst;
        std::set<uint32_t> locked;
        std::string label;
        std::vector<uint64_t> erased;  // sector starts handed to the erase
    };
    const Case cases[] = {
        {true, {3}, "Sector 3 (00002000) is protected: nothing was erased", {}},
        {true, {2, 3}, "Sector 2 (00001000) is protected: nothing was erased", {}},
        {true, {1, 4}, "Program/Verify Complete", {0x1000, 0x2000}},
        {false, {3}, "Location: 00002000 Failed to Program: sector 3 is protected", {}},
        {false, {}, "Location: 00002000 Failed to Program", {}},
    };
    bhtest::ops::ProtectingChip chip;
    chip.Attach(link);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        chip.locked = c.locked;
        flash.clear();
        for (uint64_t a = 0x1000; a < 0x3000; ++a) flash[a] = 0x42;  // old contents
        probe.calls.clear();
        Selection sel;
        sel.command = "AMD:PROT";
        Make(sel);
        // From the middle of sector 2 through the first byte of sector 3.
        ASSERT_TRUE(Choose({FakeImage::Bytes(0x1800, 0x801)}));
        dlg->fields.EraseBeforeProgramCheckBox = c.eraseFirst;
        if (!c.eraseFirst) {
            // The old contents stop the program at sector 3 (a block of its own).
            probe.programResults = {true, true, false};
            probe.failAddress = 0x2000;
        }
        dlg->ProgramButtonClick();
        Run();
        EXPECT_EQ(dlg->View().Label, c.label);
        EXPECT_FALSE(dlg->InProgress());
        EXPECT_TRUE(dlg->View().StartEnabled);
        EXPECT_FALSE(chip.autoselect);  // back in read-array mode
        std::vector<uint64_t> erased;
        for (const auto& call : probe.calls)
            if (call.what == "Program" && call.block.Length == 0) erased.push_back(call.block.Address);
        EXPECT_EQ(erased, c.erased);
        if (c.label.starts_with("Sector ")) {
            EXPECT_EQ(busy, 0);
            EXPECT_TRUE(probe.Of("Program").empty());
            EXPECT_EQ(Flash(0x1000, 0x2000), std::vector<uint8_t>(0x2000, 0x42));
        }
        probe.programResults.clear();
    }
}

TEST_F(ProgramFixture, EraseWaitTimeCountsTicksFromTheSectorStart) {
    Selection s;
    s.command = "WAIT:5";
    Make(s);
    ASSERT_TRUE(Choose({FakeImage::Bytes(0x0, 0x1001)}));
    dlg->fields.EraseBeforeProgramCheckBox = true;
    busyPolls = 1;
    dlg->ProgramButtonClick();
    int ticks = 0;
    while (dlg->InProgress() && probe.Of("Program").size() < 2) {
        dlg->ProcessSequence(0, link.status);
        ++ticks;
    }
    // The poll of the first tick finds the erase done; ticks are counted from the
    // sector's start, polls included, until 5 have passed; the next sector starts then.
    EXPECT_EQ(ticks, 5);
}

TEST_F(ProgramFixture, MissingEraseKeyFailsCleanlyAndTheDialogStaysUsable) {
    Selection s;
    s.command = "NOD:ERASE";
    Make(s);
    ASSERT_TRUE(Choose({FakeImage::Bytes(0x0, 16)}));
    dlg->fields.EraseBeforeProgramCheckBox = true;
    dlg->ProgramButtonClick();
    EXPECT_TRUE(bhtest::NamesIniKey({sink.Last()}, "NOD:ERASE", "8SectorErase2D")) << sink.Last();
    EXPECT_FALSE(dlg->InProgress());
    EXPECT_TRUE(probe.Of("Program").empty());
    // Without erase first the same dialog still programs: the tick gate is open.
    dlg->fields.EraseBeforeProgramCheckBox = false;
    dlg->ProgramButtonClick();
    Run();
    EXPECT_EQ(dlg->View().Label, "Program/Verify Complete");
}

TEST_F(ProgramFixture, ExceptionInsideATickLeavesTheDialogIdleAndUsable) {
    Selection s;
    s.secondChip = "zz";  // raises when the erase reaches it
    Make(s);
    ASSERT_TRUE(Choose({FakeImage::Bytes(0x0, 16)}));
    dlg->fields.EraseBeforeProgramCheckBox = true;
    dlg->ProgramButtonClick();
    EXPECT_FALSE(dlg->InProgress());
    EXPECT_TRUE(bhtest::NamesIniKey({sink.Last()}, "CHIP8", "2ndChipStartAddress")) << sink.Last();
    EXPECT_TRUE(dlg->View().StartEnabled);
    EXPECT_TRUE(dlg->View().CloseEnabled);
}

TEST_F(ProgramFixture, SecondChipMovesTheFirstEraseStep) {
    Selection s;
    s.secondChip = "$4000";
    Make(s);
    ASSERT_TRUE(Choose({FakeImage::Bytes(0x3F00, 0x200)}));
    dlg->fields.EraseBeforeProgramCheckBox = true;
    dlg->ProgramButtonClick();
    Run();
    const auto loads = probe.Of("Load");
    // Sector 4 (at $3000) is below the second chip; sector 5 (at $4000) is not.
    EXPECT_EQ(loads[0]->steps[0].Address, 0x555u);
    EXPECT_EQ(loads[1]->steps[0].Address, 0x4555u);
    EXPECT_EQ(loads[1]->steps[1].Address, 0x2AAu);
}

TEST_F(ProgramFixture, BufferedBlocksAreSplitAtSectorEndsWithEveryPlaceholderFilled) {
    Selection s;
    s.chip = "BUF";
    s.buffered = 1;
    Make(s);
    ASSERT_TRUE(Choose({FakeImage::Bytes(0x0, 0x900)}));
    dlg->ProgramButtonClick();
    Run();
    EXPECT_EQ(dlg->View().Label, "Program/Verify Complete");
    EXPECT_EQ(Flash(0, 0x900), Seq(0x900));
    const auto bufs = probe.Of("Buffered");
    std::vector<std::pair<uint64_t, uint16_t>> pieces;
    for (auto* b : bufs) pieces.emplace_back(b->block.Address, b->block.Length);
    EXPECT_EQ(pieces, (std::vector<std::pair<uint64_t, uint16_t>>{
                          {0x0, 0x400}, {0x400, 0x200}, {0x600, 0x200}, {0x800, 0x100}}));
    // Each piece loads its steps with every placeholder set to its sector's start.
    std::vector<uint64_t> starts;
    for (const auto& c : probe.calls) {
        if (c.what != "Load") continue;
        ASSERT_EQ(c.steps.size(), 5u);
        EXPECT_EQ(c.steps[0].Address, 0x555u);
        EXPECT_EQ(c.steps[2].Address, c.steps[3].Address);
        EXPECT_EQ(c.steps[2].Address, c.steps[4].Address);
        EXPECT_EQ(c.steps[3].Data, 0u);  // COUNT
        starts.push_back(c.steps[2].Address);
    }
    EXPECT_EQ(starts, (std::vector<uint64_t>{0x0, 0x0, 0x600, 0x600}));
}

TEST_F(ProgramFixture, PageWriteBlockCrossingPagesWaitsForThePreviousPage) {
    const Selection s = Page256();
    Make(s);
    EXPECT_FALSE(dlg->fields.EraseBeforeProgramEnabled);
    for (uint64_t a = 0x400; a < 0x600; ++a) flash[a] = 0xEE;  // old contents of pages 5 and 6
    busyPolls = TProgramDialog::kPollsPerTick + 3;  // longer than one tick's polls
    ASSERT_TRUE(Choose({FakeImage::Bytes(0x480, 0x100)}));
    dlg->ProgramButtonClick();
    EXPECT_EQ(dlg->State(), 3);
    // Page 5 ($400) has been read back and written; page 6 waits for its result.
    EXPECT_EQ(probe.Of("Program").size(), 1u);
    EXPECT_EQ(link.reads.front(), (std::pair<uint64_t, uint32_t>{0x400, 128}));
    dlg->ProcessSequence(0, link.status);  // still running
    EXPECT_EQ(probe.Of("Program").size(), 1u);
    EXPECT_TRUE(probe.Of("Verify").empty());
    busyPolls = 3;
    Run();
    EXPECT_EQ(dlg->View().Label, "Program/Verify Complete");
    // Page 5 written, page 5 verified, page 6 read, merged, written, verified at the end.
    std::vector<std::string> order;
    for (const auto& c : probe.calls)
        if (c.what != "Load") order.push_back(c.what + "@" + std::to_string(c.block.Address));
    EXPECT_EQ(order, (std::vector<std::string>{"Program@1024", "Verify@1024", "Program@1280", "Verify@1280"}));
    EXPECT_EQ(Flash(0x400, 0x80), std::vector<uint8_t>(0x80, 0xEE));
    EXPECT_EQ(Flash(0x480, 0x100), Seq(0x100));
    EXPECT_EQ(Flash(0x580, 0x80), std::vector<uint8_t>(0x80, 0xEE));
    for (auto* p : probe.Of("Program")) EXPECT_EQ(p->block.Length, 256u);
}

TEST_F(ProgramFixture, PageWriteVerifyMismatchEndsWithoutCompletion) {
    const Selection s = Page256();
    Make(s);
    ASSERT_TRUE(Choose({FakeImage::Bytes(0x0, 0x100)}));
    probe.verifyResults = {false};
    probe.failAddress = 0x42;
    dlg->ProgramButtonClick();
    Run();
    EXPECT_EQ(dlg->View().Label, "Verify Mismatch at: 00000042 Expected : 12 Actual : 34");
    EXPECT_EQ(probe.downloadData, (std::vector<bool>{false, true}));
    // An engine that compares chip words: the word's address and both words whole.
    Make(s);
    ASSERT_TRUE(Choose({FakeImage::Bytes(0x0, 0x100)}));
    probe.verifyResults = {false};
    probe.failAddress = 0x43;
    probe.verifyValueBytes = 2;
    probe.verifyExpected = 0x0012;
    probe.verifyActual = 0x0034;
    dlg->ProgramButtonClick();
    Run();
    EXPECT_EQ(dlg->View().Label, "Verify Mismatch at: 00000042 Expected : 0012 Actual : 0034");
}

TEST_F(ProgramFixture, PageSizesThatCannotBeWrittenAreRefused) {
    Selection s;
    s.chip = "BIGPAGE";
    s.command = "ATMEL:C8";
    Make(s);
    EXPECT_FALSE(Choose({FakeImage::Bytes(0x0, 0x100)}));
    EXPECT_EQ(sink.Last(), "Page Size of 20000 Bytes is not supported");
}

TEST_F(ProgramFixture, Sam7UsesItsBankControllerAndRefusesAStartOutsideTheBanks) {
    Selection s;
    s.chip = "SAM7CHIP";
    s.command = "ATMEL:SAM7";
    s.bits = 32;
    s.base = 0x100000;
    Make(s);
    ASSERT_TRUE(Choose({FakeImage::Bytes(0x100000, 0x180)}));
    EXPECT_EQ(dlg->Sam7Controller(), 0xFFFFFF60u);
    EXPECT_EQ(dlg->BlockSize(), 4096u);  // whole pages, several a run
    dlg->ProgramButtonClick();
    Run();
    EXPECT_EQ(dlg->View().Label, "Program/Verify Complete");
    for (auto* p : probe.Of("Program")) {
        EXPECT_EQ(p->block.ArrayBase, 0xFFFFFF60u);
        EXPECT_EQ(p->block.Width, 4u);
        EXPECT_EQ(p->block.PageSize, 256u);
    }
    s.base = 0x200000;
    Make(s);
    EXPECT_FALSE(Choose({FakeImage::Bytes(0x200000, 0x10)}));
    EXPECT_EQ(sink.Last(), "0x00200000 is not within a SAM7 flash bank address range");
}

// A run takes 4 KB of data only where the chip's section, or else the CPU's, says that
// the target RAM from B holds it (TargetRamSize: the data at B + 1024, the LPC21xx's
// IAP stack of $80 bytes above it); otherwise 1 KB, as before the larger runs. Every
// block programmed and verified (both go to B + 1024) is at most that long, and the
// image is written whole.
TEST_F(ProgramFixture, RunsTakeFourKilobytesOnlyWhereTheDescriptionsSayTheRamHoldsThem) {
    struct Family {
        const char* command;
        const char* vendor;
        int bits;
        uint64_t base;
        int32_t cpuType;
        const char* lines;
    };
    const Family sam7{"ATMEL:SAM7", "Atmel", 32, 0x100000, 12,
                      "SectorCount=64\nSectorSize=256\nSectorSize1=256\nFlashBankCount=1\n"
                      "FlashBankAddr1=$100000\nFlashBankSize1=$10000\n"};
    const Family pic32{"PIC32", "Microchip", 32, 0, 98, "SectorCount=16\nSectorSize=$1000\nRowSize=512\n"};
    const Family lpc{"LPC21XX", "Phillips", 32, 0, 12, "SectorCount=16\nSectorSize=$1000\n"};
    const Family sc520byte{"AMD:LV8/16", "AMD", 8, 0, 40, "SectorCount=8\nSectorSize=$1000\n"};
    const Family sc520half{"AMD:LV8/16", "AMD", 16, 0, 40, "SectorCount=8\nSectorSize=$1000\n"};
    const Family cmf{"CMF:A", "MotCMF", 32, 0, 2,
                     "SectorCount=4\nSectorSize=$1000\nCmfBankCount=1\nCmfBankSectorCount1=4\n"
                     "CmfBankBaseAddress1=0\n"};
    struct Case {
        const char* what;
        const Family* family;
        const char* chipKeys;  // lines of the chip's section
        const char* cpuKeys;   // lines of the CPU's section
        uint32_t run;
    };
    const Case cases[] = {
        {"SAM7, nothing said", &sam7, "", "", 1024},
        {"SAM7, the chip's RAM holds 4 KB", &sam7, "TargetRamSize=$1400\n", "", 4096},
        {"SAM7, one byte short", &sam7, "TargetRamSize=$13FF\n", "", 1024},
        {"SAM7, the board's RAM", &sam7, "", "TargetRamSize=$2000\n", 4096},
        {"SAM7, the chip's section first", &sam7, "TargetRamSize=$1000\n", "TargetRamSize=$2000\n", 1024},
        {"PIC32, nothing said", &pic32, "", "", 1024},
        {"PIC32, the chip's RAM", &pic32, "TargetRamSize=$2000\n", "", 4096},
        {"LPC, nothing said", &lpc, "", "", 1024},
        {"LPC, no room for the IAP stack", &lpc, "TargetRamSize=$1400\n", "", 1024},
        {"LPC, room for the IAP stack", &lpc, "TargetRamSize=$1480\n", "", 4096},
        {"LPC, IapCopySize", &lpc, "IapCopySize=4096\n", "", 4096},
        {"LPC, TargetRamSize before IapCopySize", &lpc, "TargetRamSize=$1000\nIapCopySize=4096\n", "", 1024},
        {"SC520, nothing said", &sc520half, "", "", 1024},
        {"SC520, the board's RAM", &sc520half, "", "TargetRamSize=$2000\n", 4096},
        {"SC520, byte-wide bus", &sc520byte, "", "TargetRamSize=$2000\n", 2048},
        {"CMF, nothing said", &cmf, "", "", 1024},
        {"CMF, the chip's RAM", &cmf, "TargetRamSize=$2000\n", "", 4096},
    };
    constexpr uint32_t kImage = 3 * TProgramDialog::kRunBytes;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Family& f = *c.family;
        LoadFlashIni(kFlashIni + "\n[PIC32]\nProgramSequence=0\n\n[LPC21XX]\nProgramSequence=0\n\n[RUNCHIP]\n" +
                     c.chipKeys + f.lines);
        bhtest::WriteFile(dir.file("cpu.ini"), std::string("[RUNCPU]\nCpuType=1\n") + c.cpuKeys);
        const TLargeIniFile cpuIni(dir.file("cpu.ini"));
        Selection s;
        s.chip = "RUNCHIP";
        s.command = f.command;
        s.vendor = f.vendor;
        s.bits = f.bits;
        s.base = f.base;
        Make(s);
        dlg->SetCpuIniFile(&cpuIni);
        dlg->SetCpu("RUNCPU");
        dlg->SetCpuType(f.cpuType);
        probe.calls.clear();
        flash.clear();
        const std::vector<uint8_t> bytes = Seq(kImage, 7);
        ASSERT_TRUE(Choose({FakeImage::Bytes(f.base, kImage, 7)})) << sink.Last();
        EXPECT_EQ(dlg->RunBytes(), c.run == 2048 ? 4096u : c.run);
        dlg->ProgramButtonClick();
        Run();
        EXPECT_EQ(dlg->View().Label, "Program/Verify Complete") << sink.Last();
        EXPECT_EQ(Flash(f.base, kImage), bytes);
        uint32_t longest = 0;
        size_t runs = 0;
        for (const auto& call : probe.calls) {
            if (call.what != "Program" && call.what != "Verify") continue;
            longest = std::max<uint32_t>(longest, call.block.Length);
            runs += call.what == "Program";
        }
        EXPECT_EQ(longest, c.run);
        EXPECT_EQ(runs, kImage / c.run);
    }
}

TEST_F(ProgramFixture, ByteSwapRefusedOnANarrowBusAndSwapsGroupsOfFour) {
    Selection s;
    s.bits = 16;
    s.swap = 1;
    Make(s);
    ASSERT_TRUE(Choose({FakeImage::Bytes(0x0, 6, 0x11)}));
    dlg->ProgramButtonClick();
    EXPECT_FALSE(dlg->InProgress());
    EXPECT_EQ(sink.Last(), "Byte Swap Needs a Flash Bus Width of at Least 4 Bytes");
    s.bits = 32;
    Make(s);
    ASSERT_TRUE(Choose({FakeImage::Image{{0x0, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66}}}}));
    dlg->ProgramButtonClick();
    Run();
    ASSERT_EQ(probe.Of("Program").size(), 1u) << sink.Last();
    EXPECT_EQ(probe.Of("Program")[0]->data,
              (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11, 0xFF, 0xFF, 0x66, 0x55}));
}

TEST_F(ProgramFixture, CmfProgramsTheLoadedImageWithBankAndBlockNumbers) {
    const Selection s = Cmf();
    Make(s);
    EXPECT_FALSE(dlg->fields.EraseBeforeProgramEnabled);
    ASSERT_TRUE(Choose({FakeImage::Image{{0x1FC0, Seq(0x80)}}}));
    dlg->ProgramButtonClick();
    EXPECT_EQ(dlg->State(), 3);
    Run();
    EXPECT_EQ(dlg->View().Label, "Program/Verify Complete");
    const auto blocks = probe.Of("Program");
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0]->block.Address, 0x1FC0u);
    EXPECT_EQ(blocks[0]->block.Block, 2u);  // sector 2 of bank 1
    EXPECT_EQ(blocks[0]->block.ArrayBase, 0u);
    EXPECT_EQ(blocks[1]->block.Block, 1u);  // sector 3 = sector 1 of bank 2
    EXPECT_EQ(blocks[1]->block.ArrayBase, 0x2000u);
    EXPECT_EQ(blocks[1]->block.Width, 1u);
    EXPECT_EQ(Flash(0x1FC0, 0x80), Seq(0x80));
    // A start that is not on 64 bytes with a positive offset is refused.
    ASSERT_TRUE(Choose({FakeImage::Bytes(0x1000, 0x40)}));
    dlg->fields.StartProgrammingAtEdit = "$1010";
    dlg->ProgramButtonClick();
    EXPECT_EQ(sink.Last(), "Start Programming At Flash Address Must Be Divisable by 64");
}

TEST_F(ProgramFixture, ACmfBankOfNoSectorsIsPassedOver) {
    Selection s;
    s.chip = "CMFZERO";
    s.command = "CMF:A";
    s.vendor = "MotCMF";
    Make(s);
    ASSERT_TRUE(Choose({FakeImage::Image{{0x1FC0, Seq(0x80)}, {0x3000, Seq(0x40)}, {0x3FC0, Seq(0x40)}}}));
    dlg->ProgramButtonClick();
    Run();
    EXPECT_EQ(dlg->View().Label, "Program/Verify Complete");
    EXPECT_EQ(sink.Count(), 0u);
    // Sector 2 is the last of bank 1; sectors 3 and 4 are the first two of bank 3.
    const std::map<uint64_t, std::pair<uint32_t, uint32_t>> expected = {
        {0x1FC0, {2, 0x8000}}, {0x2000, {1, 0xA000}}, {0x3000, {2, 0xA000}}, {0x3FC0, {2, 0xA000}}};
    int seen = 0;
    for (const auto* call : probe.Of("Program")) {
        const auto it = expected.find(call->block.Address);
        if (it == expected.end()) continue;
        ++seen;
        SCOPED_TRACE(call->block.Address);
        EXPECT_EQ(call->block.Block, it->second.first);
        EXPECT_EQ(call->block.ArrayBase, it->second.second);
    }
    EXPECT_EQ(seen, 4);
}

TEST_F(ProgramFixture, CmfBanksThatDoNotHoldEverySectorAreRefused) {
    struct Case {
        const char* chip;
        const char* key;
    };
    for (const Case c : {Case{"CMFSHORT", "CmfBankSectorCount1"}, Case{"CMFNONE", "CmfBankCount"},
                         Case{"CMFMANY", "CmfBankCount"}}) {
        SCOPED_TRACE(c.chip);
        probe.calls.clear();
        Selection s;
        s.chip = c.chip;
        s.command = "CMF:A";
        s.vendor = "MotCMF";
        Make(s);
        dlg->FormShow();  // Make forgets the messages of its own showing
        EXPECT_TRUE(bhtest::NamesIniKey(sink.Texts(), c.chip, c.key)) << sink.Last();
        // No image makes the flash usable, and Program does not reach the target.
        EXPECT_FALSE(Choose({FakeImage::Bytes(0x3000, 0x40)}));
        dlg->ProgramButtonClick();
        EXPECT_FALSE(dlg->InProgress());
        EXPECT_TRUE(probe.Of("Program").empty());
        EXPECT_TRUE(probe.Of("Load").empty());
    }
}

TEST_F(ProgramFixture, AnImageWithoutBlocksIsNotScanned) {
    Make();
    EXPECT_FALSE(Choose({FakeImage::Image{}}));
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{"Error Reading " + file});
    EXPECT_FALSE(image.open);
}

TEST_F(ProgramFixture, Mpc5554ProgramsEightByteWritesWithItsOwnTexts) {
    const Selection s = Mpc5554();
    Make(s);
    EXPECT_FALSE(Choose({FakeImage::Image{{0x104, Seq(4)}}}));
    EXPECT_NE(sink.Last().find("NOT Divisible by the Flash Width (8 bytes)"), std::string::npos);
    ASSERT_TRUE(Choose({FakeImage::Bytes(0x100, 3)}));
    dlg->ProgramButtonClick();
    EXPECT_EQ(dlg->View().Label, "Programming Flash");
    Run();
    EXPECT_EQ(dlg->View().Label, "Program Complete");
    const auto blocks = probe.Of("Program");
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0]->block.Length, 8u);
    EXPECT_EQ(blocks[0]->block.Width, 8u);
}

TEST_F(ProgramFixture, SixtyFourBitAddressesAreKeptWhole) {
    Selection s;
    s.digits = 16;
    s.base = 0x100000000ull;
    Make(s);
    ASSERT_TRUE(Choose({FakeImage::Bytes(0x100000F00ull, 0x600)}));
    EXPECT_EQ(dlg->fields.LoadImageStartsAtEdit, "0x0000000100000F00");
    probe.programResults = {true, false};
    probe.failAddress = 0x100001234ull;
    dlg->ProgramButtonClick();
    Run();
    // A later block's failure shows its address with at least 8 digits.
    EXPECT_EQ(dlg->View().Label, "Location: 100001234 Failed to Program");
    EXPECT_EQ(probe.Of("Program")[0]->block.Address, 0x100000F00ull);
    // The same image moved below the flash by its low 32 bits only is refused.
    dlg->fields.StartProgrammingAtEdit = "$F00";
    dlg->ProgramButtonClick();
    EXPECT_FALSE(dlg->InProgress());
    EXPECT_EQ(sink.Last(), "0x0000000000000F00 - 0x00000000000014FF is not within flash address range 0x0000000100000000 - 0x0000000100007FFF");
}

TEST_F(ProgramFixture, ShowingWithAMissingFileResetsTheEdits) {
    Make();
    dlg->fields.ProgramFromFileEdit = dir.file("gone.s19");
    dlg->fields.StartProgrammingAtEdit = "$100";
    dlg->FormShow();
    EXPECT_EQ(dlg->fields.ProgramFromFileEdit, "");
    EXPECT_EQ(dlg->fields.LoadImageStartsAtEdit, "0x00000000");
    EXPECT_EQ(dlg->fields.StartProgrammingAtEdit, "0x00000000");
    EXPECT_FALSE(dlg->View().StartEnabled);
    EXPECT_EQ(sink.Count(), 0u);
}

TEST_F(ProgramFixture, CloseWhileProgrammingStopsTicksAndFormCloseClearsTheFlag) {
    Make();
    ASSERT_TRUE(Choose({FakeImage::Bytes(0x0, 4000)}));
    dlg->ProgramButtonClick();
    dlg->ProcessSequence(0, link.status);
    dlg->ProgramCancelButtonClick();
    EXPECT_FALSE(dlg->InProgress());
    EXPECT_EQ(probe.aborts, 1);
    EXPECT_EQ(busy, 1);
    dlg->ProgramFormClose();
    EXPECT_EQ(busy, 0);
    EXPECT_FALSE(image.open);
    EXPECT_EQ(dlg->View().Gauge, 0);
}

}  // namespace

TEST_F(ProgramFixture, AReadErrorPartWayIsAFailureNeverCompletion) {
    Make();
    // Reading fails during the scan: the scan is not complete and Program stays off.
    image.failReadAfterBlocks = 1;
    EXPECT_FALSE(Choose({FakeImage::Bytes(0, 3000)}));
    // The scan reads the whole file; the run then meets a damaged record after one block.
    image.failReadAfterBlocks = -1;
    ASSERT_TRUE(Choose({FakeImage::Bytes(0, 3000)}));
    image.failReadAfterBlocks = 1;
    image.failFromOpen = image.opens + 1;  // the run's read, after the scan when Program is pressed
    dlg->ProgramButtonClick();
    Run();
    EXPECT_EQ(probe.Of("Program").size(), 1u);
    EXPECT_EQ(dlg->View().Label, "Error reading file");
    EXPECT_EQ(dlg->View().Gauge, 0);
    EXPECT_TRUE(dlg->View().StartEnabled);
    EXPECT_FALSE(dlg->InProgress());
}

namespace {

// The Program dialog over the program's own image reader and real files.
struct ProgramFileFixture : ProgramFixture {
    TObjectReader reader;
    TObjectReaderImage port{reader};

    void SetUp() override {
        ProgramFixture::SetUp();
        imagePort = &port;
    }
    // Chooses `name` with `content` as a user would type it; true when Program is on.
    bool ChooseFile(const std::string& name, const std::string& content) {
        file = dir.file(name);
        bhtest::WriteFile(file, content);
        dlg->fields.ProgramFromFileEdit = file;
        dlg->ProgramFromFileEditExit();
        return dlg->View().StartEnabled;
    }
    // A Verify dialog beside the Program dialog, on the same link, probe and image port:
    // a 16-bit bus of `chips` chips from 0 to $10000, the 8-bit chip's commands, S-records.
    std::unique_ptr<TVerifyDialog> MakeVerify(int chips, uint8_t swap = 0) {
        auto verify = std::make_unique<TVerifyDialog>(link, probe, port);
        verify->SetBusyFlag(&verifyBusy);
        verify->SetAddressDisplayWidth(8);
        verify->SetFlashStartAddress(0);
        verify->SetFlashRange(bh::FlashRange{0, 0xFFFF, false});
        verify->SetFlashWidth(16);
        verify->SetFlashChipsPerSector(chips);
        verify->SetSwapBytes(swap);
        verify->SetFlashCommandType("AMD:LV8/16");
        verify->SetFileType(".s19");
        return verify;
    }
    uint8_t verifyBusy = 0;
};

// S1 record with a correct checksum.
std::string S1(uint16_t address, const std::vector<uint8_t>& data) {
    unsigned sum = static_cast<unsigned>(data.size()) + 3 + (address >> 8) + (address & 0xFF);
    std::string line = "S1" + bh_ops::HexDigits(data.size() + 3, 2) + bh_ops::HexDigits(address, 4);
    for (uint8_t b : data) {
        line += bh_ops::HexDigits(b, 2);
        sum += b;
    }
    return line + bh_ops::HexDigits(~sum & 0xFF, 2) + "\n";
}

// A file the scan refuses is never programmed: not by Program, not after a start
// address is typed, not with erase first; and nothing of the previous file or run
// stays on screen.
TEST_F(ProgramFileFixture, AFileThatDidNotScanCleanlyIsNeverProgrammed) {
    Make();
    ASSERT_TRUE(ChooseFile("good.s19", S1(0x1000, Seq(32)) + "S9030000FC\n"));
    dlg->ProgramButtonClick();
    Run();
    ASSERT_EQ(dlg->View().Label, "Program/Verify Complete");
    ASSERT_EQ(dlg->View().Gauge, 100);

    std::string badPair = S1(0x2000, Seq(16));
    badPair.replace(8, 2, "G6");
    std::string badSum = S1(0x2000, Seq(16));
    badSum[badSum.size() - 2] = badSum[badSum.size() - 2] == '0' ? '1' : '0';
    struct Case {
        const char* name;
        std::string content;
        std::string message;
    } cases[] = {
        {"a non-hex data pair", S1(0x3000, Seq(16)) + badPair,
         "Error reading file " + dir.file("bad.s19") + ", line 2: 'G6' at column 9 is not a hexadecimal byte (data byte 1)"},
        {"a bad checksum", S1(0x3000, Seq(16)) + badSum,
         "Error reading file " + dir.file("bad.s19") + ", line 2: bad S-record checksum"},
    };
    for (const Case& c : cases) {
        for (bool eraseFirst : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (eraseFirst ? ", erase first" : ""));
            probe.calls.clear();
            sink.Clear();
            EXPECT_FALSE(ChooseFile("bad.s19", c.content));
            EXPECT_EQ(sink.Texts(), std::vector<std::string>{c.message});
            EXPECT_EQ(dlg->View().Label, "");
            EXPECT_EQ(dlg->View().Gauge, 0);
            EXPECT_EQ(dlg->fields.LoadImageStartsAtEdit, "");
            EXPECT_EQ(dlg->fields.LoadImageEndsAtEdit, "");
            // The user types a start and presses Program anyway.
            dlg->fields.StartProgrammingAtEdit = "$4000";
            dlg->fields.EraseBeforeProgramCheckBox = eraseFirst;
            dlg->ProgramButtonClick();
            Run();
            EXPECT_FALSE(dlg->InProgress());
            EXPECT_TRUE(probe.calls.empty());
            EXPECT_FALSE(dlg->View().StartEnabled);
        }
    }
    EXPECT_EQ(Flash(0x2000, 16), std::vector<uint8_t>(16, 0xFF));
    EXPECT_EQ(Flash(0x4000, 16), std::vector<uint8_t>(16, 0xFF));
    // A file that scans cleanly turns Program on again.
    dlg->fields.EraseBeforeProgramCheckBox = false;
    ASSERT_TRUE(ChooseFile("good.s19", S1(0x1000, Seq(32)) + "S9030000FC\n"));
    EXPECT_EQ(dlg->fields.LoadImageStartsAtEdit, "0x00001000");
}

// A FIFO (named or linked) or a device node made here, typed in "Read Program from"
// or "Compare Flash To" and left: refused at once with the name and the reason, the
// window never waits on it, and the start button stays off.
TEST_F(ProgramFileFixture, AnImageEntryThatIsAFifoOrADeviceIsRefusedWithoutWaiting) {
    Make();
    const std::string fifo = dir.file("pipe.s19");
    ASSERT_TRUE(bhtest::MakeFifo(fifo));
    std::filesystem::create_symlink("pipe.s19", dir.file("link.s19"));
    std::vector<std::string> entries = {fifo, dir.file("link.s19")};
    if (bhtest::MakeDeviceNode(dir.file("zero.s19"), bhtest::MemDevice::Zero).empty())
        entries.push_back(dir.file("zero.s19"));
    const auto made = MakeVerify(1);
    TVerifyDialog& verify = *made;
    for (const std::string& entry : entries) {
        SCOPED_TRACE(entry);
        const std::vector<std::string> refused{"Error reading file " + entry + ": not a regular file"};
        sink.Clear();
        dlg->fields.ProgramFromFileEdit = entry;
        ASSERT_TRUE(bhtest::FinishesWithoutWaitingOn(fifo, [&] { dlg->ProgramFromFileEditExit(); }));
        EXPECT_EQ(sink.Texts(), refused);
        EXPECT_FALSE(dlg->View().StartEnabled);
        sink.Clear();
        verify.fields.VerifyFromFileEdit = entry;
        ASSERT_TRUE(bhtest::FinishesWithoutWaitingOn(fifo, [&] { verify.VerifyFromFileEditExit(); }));
        EXPECT_EQ(sink.Texts(), refused);
        EXPECT_FALSE(verify.View().StartEnabled);
    }
    EXPECT_TRUE(probe.calls.empty());
}

// A start address refused after a complete run leaves no completion on screen, and
// Program stays off until a start it accepts is typed; nothing reaches the flash.
TEST_F(ProgramFixture, ARefusedStartClearsThePreviousRunAndKeepsProgramOff) {
    struct Case {
        const char* start;
        const char* loadStart;  // the image start edit, as typed
        std::string message;
    } cases[] = {
        {"$12G4", "0x00001000", "'$12G4' is not a valid integer value"},
        {"$9000", "0x00001000", "0x00009000 - 0x0000900F is not within flash address range 0x00000000 - 0x00007FFF"},
        {"$7FF8", "0x00001000", "0x00007FF8 - 0x00008007 is not within flash address range 0x00000000 - 0x00007FFF"},
        {"$1000", "$1G", "'$1G' is not a valid integer value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start + std::string(" / ") + c.loadStart);
        Make();
        ASSERT_TRUE(Choose({FakeImage::Bytes(0x1000, 16)}));
        dlg->ProgramButtonClick();
        Run();
        ASSERT_EQ(dlg->View().Label, "Program/Verify Complete");
        ASSERT_EQ(dlg->View().Gauge, 100);
        ASSERT_TRUE(dlg->View().StartEnabled);
        probe.calls.clear();
        sink.Clear();

        dlg->fields.StartProgrammingAtEdit = c.start;
        dlg->fields.LoadImageStartsAtEdit = c.loadStart;
        dlg->StartProgrammingAtEditChange();
        EXPECT_TRUE(dlg->View().StartEnabled);  // no refusal yet: typing alone changes nothing
        EXPECT_TRUE(sink.Texts().empty());
        dlg->ProgramButtonClick();
        Run();
        EXPECT_EQ(sink.Texts(), std::vector<std::string>{c.message});
        EXPECT_EQ(dlg->View().Label, "");
        EXPECT_EQ(dlg->View().Gauge, 0);
        EXPECT_FALSE(dlg->View().StartEnabled);
        EXPECT_FALSE(dlg->InProgress());
        EXPECT_EQ(busy, 0);
        EXPECT_TRUE(probe.calls.empty());
        // The file's range stays: it still describes the file.
        EXPECT_EQ(dlg->fields.LoadImageEndsAtEdit, "0x0000100F");

        // Another refused entry keeps Program off, silently while typing.
        sink.Clear();
        dlg->fields.StartProgrammingAtEdit = "$FFFFFF";
        dlg->StartProgrammingAtEditChange();
        EXPECT_FALSE(dlg->View().StartEnabled);
        EXPECT_TRUE(sink.Texts().empty());

        // An accepted start turns Program on; the image lands there.
        dlg->fields.StartProgrammingAtEdit = "$2000";
        dlg->fields.LoadImageStartsAtEdit = "0x00001000";
        dlg->StartProgrammingAtEditChange();
        EXPECT_TRUE(dlg->View().StartEnabled);
        EXPECT_TRUE(sink.Texts().empty());
        flash.clear();
        dlg->ProgramButtonClick();
        Run();
        EXPECT_EQ(dlg->View().Label, "Program/Verify Complete");
        EXPECT_EQ(Flash(0x2000, 16), Seq(16));
    }
}

// A page-write or buffered chip whose section has no SectorCount has no sector table
// to place its blocks by: the dialog refuses it when shown, as Erase does.
TEST_F(ProgramFixture, PageWriteAndBufferedChipsWithoutSectorCountAreRefusedWhenShown) {
    struct Case {
        const char* command;
        uint8_t buffered;
    } cases[] = {{"ATMEL:C8", 0}, {"AMD:LV8/16", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        Selection s;
        s.chip = "NOCOUNT";
        s.command = c.command;
        s.buffered = c.buffered;
        s.last = 0xFFFF;
        Make(s);
        dlg->FormShow();
        EXPECT_EQ(sink.Last(), "Invalid Flash INI file : SectorCount");
        EXPECT_FALSE(Choose({FakeImage::Bytes(0x0, 0x300)}));
        dlg->fields.StartProgrammingAtEdit = "0";
        dlg->ProgramButtonClick();
        Run();
        EXPECT_TRUE(probe.Of("Program").empty());
        EXPECT_TRUE(probe.Of("Buffered").empty());
    }
}

// Verify compares swapped bytes in the groups Program wrote them in, also for a run of
// records that starts off a 4-byte boundary; both read the same file through the
// program's image reader.
TEST_F(ProgramFileFixture, ByteSwappedVerifyMatchesWhatProgramWrote) {
    Selection s;
    s.bits = 16;
    s.chips = 2;
    s.swap = 1;
    Make(s);
    std::string image = S1(0x1000, Seq(6, 0x11)) + S1(0x1102, Seq(6, 0x21)) + S1(0x1209, Seq(5, 0x31));
    // A run of more than one block from an odd address.
    for (uint16_t a = 0x1301; a < 0x1301 + 1200; a += 30) image += S1(a, Seq(30, static_cast<uint8_t>(a)));
    image += "S9030000FC\n";
    ASSERT_TRUE(ChooseFile("swap.s19", image));
    dlg->ProgramButtonClick();
    Run();
    ASSERT_EQ(dlg->View().Label, "Program/Verify Complete") << sink.Last();
    // The flash holds every 4-byte group reversed: the record at $1102 lands at $1101.
    EXPECT_EQ(Flash(0x1100, 8), (std::vector<uint8_t>{0x22, 0x21, 0xFF, 0xFF, 0x26, 0x25, 0x24, 0x23}));

    // The compare routine: the block against the flash.
    probe.onStart = [this] {
        running = true;
        runPolls = 0;
        const auto& call = probe.calls.back();
        if (call.what != "Verify") return;
        bool same = true;
        for (size_t i = 0; i < call.data.size(); ++i) {
            auto it = flash.find(call.block.Address + i);
            same = same && (it == flash.end() ? 0xFF : it->second) == call.data[i];
        }
        probe.verifyResults.push_back(same);
    };
    const auto made = MakeVerify(2, 1);
    TVerifyDialog& verify = *made;
    verify.fields.VerifyFromFileEdit = file;
    verify.fields.StartVerifyingEdit = "";
    verify.FormShow();
    ASSERT_TRUE(verify.View().StartEnabled) << sink.Last();
    verify.VerifyButtonClick();
    RunTicks(verify, 2, 100000);
    EXPECT_EQ(verify.View().Label, "Flash Content Matches File");
    EXPECT_GE(probe.Of("Verify").size(), 5u);

    // A byte changed in the flash is found.
    flash[0x1302] ^= 0x01;
    verify.VerifyButtonClick();
    RunTicks(verify, 2, 100000);
    EXPECT_EQ(verify.View().Label.rfind("Verify Mismatch", 0), 0u) << verify.View().Label;
}

// The SAM7 takes 4 KB of pages a run: every run the dialog hands over ends on a 4 KB
// boundary of the flash, wherever the image's runs end and wherever the start moves
// the image; the flash then holds the image and the bytes of its units outside it keep
// what they held.
TEST_F(ProgramFileFixture, Sam7RunsEndOnTheFlashsRunBoundariesWhereverTheImageEnds) {
    Selection s;
    s.chip = "SAM7RUNS";
    s.command = "ATMEL:SAM7";
    s.bits = 32;
    s.base = 0x100000;
    using Runs = std::vector<std::pair<uint32_t, uint32_t>>;  // file address, length
    using Calls = std::vector<std::pair<uint64_t, uint32_t>>;  // flash address, length handed over
    struct Case {
        const char* name;
        Runs runs;
        const char* start;  // "" the image's own start
        Calls calls;
    } cases[] = {
        {"a run ending 3 bytes before a boundary, a run after it", {{0x101000, 0xFFD}, {0x103000, 0x10}}, "",
         {{0x101000, 0x1000}, {0x103000, 0x10}}},
        {"a run ending 1 byte before a boundary, a run after it", {{0x101000, 0xFFF}, {0x103004, 0x10}}, "",
         {{0x101000, 0x1000}, {0x103004, 0x10}}},
        {"a run over a boundary with odd ends", {{0x101FF3, 0x18}, {0x102801, 2}}, "",
         {{0x101FF0, 0x10}, {0x102000, 0xC}, {0x102800, 4}}},
        {"moved by half a run", {{0x101000, 0xFFD}, {0x103000, 0x10}}, "$101800",
         {{0x101800, 0x800}, {0x102000, 0x800}, {0x103800, 0x10}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Make(s);
        flash.clear();
        // The image's byte at file address X is the low byte of X.
        std::string text;
        for (const auto& [at, n] : c.runs)
            for (uint32_t off = 0; off < n; off += 16)
                text += readertest::SRec(3, at + off, Seq(std::min<uint32_t>(16, n - off), static_cast<uint8_t>(at + off))) +
                        "\n";
        ASSERT_TRUE(ChooseFile("runs.s19", text + "S70500000000FA\n")) << sink.Last();
        if (*c.start) dlg->fields.StartProgrammingAtEdit = c.start;
        const uint64_t move = *c.start ? std::stoull(c.start + 1, nullptr, 16) - c.runs[0].first : 0;
        // Old contents in the bus words the image covers, blank under the image.
        std::map<uint64_t, uint8_t> want;
        for (const auto& [at, n] : c.runs)
            for (uint64_t a = (at + move) / 4 * 4; a < (at + move + n + 3) / 4 * 4; ++a) flash[a] = want[a] = 0x5A;
        for (const auto& [at, n] : c.runs)
            for (uint32_t i = 0; i < n; ++i) {
                flash[at + move + i] = 0xFF;
                want[at + move + i] = static_cast<uint8_t>(at + i);
            }
        probe.calls.clear();
        dlg->ProgramButtonClick();
        Run();
        EXPECT_EQ(dlg->View().Label, "Program/Verify Complete") << sink.Last();
        Calls calls;
        for (const auto* p : probe.Of("Program")) calls.emplace_back(p->block.Address, p->block.Length);
        EXPECT_EQ(calls, c.calls);
        std::map<uint64_t, uint8_t> got;
        for (const auto& [a, v] : want) got[a] = Flash(a, 1)[0];
        EXPECT_EQ(got, want);
    }
}

}  // namespace
