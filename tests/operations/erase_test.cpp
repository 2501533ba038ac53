// The Erase dialog's controller, one tick at a time over a recording flash engine,
// a scripted link and a recording bus: chip erase, sector ranges, failures, the
// final reset sequence and the chip families.
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "amd_sequences.h"
#include "files/SectorTable.h"
#include "erase_doubles.h"
#include "files/IOUtil.h"
#include "files/LargeIniFile.h"
#include "operation_fixture.h"
#include "operations/EraseDlg.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "target/Probe.h"
#include "test_support.h"

namespace {

using bhtest::ops::FakeLink;
using bhtest::ops::RecordingBus;
using bhtest::ops::RecordingProbe;
using bhtest::ops::SimTarget;

const std::string kFlashIni = std::string() + R"([AMD:LV8/16]
)" +
                               bhtest::ops::kAmdChipErase + bhtest::ops::kAmdSectorErase8 + bhtest::ops::kAmdSectorErase16 +
                               R"(ResetSequence=1
8Reset1A=0
8Reset1D=$F0
16Reset1A=0
16Reset1D=$F0

; AMD-style with the steps that read a sector's protection (status word 2 of the sector)
[AMD:PROT]
)" + bhtest::ops::kAmdChipErase + bhtest::ops::kAmdSectorErase8 + R"(ResetSequence=1
8Reset1A=0
8Reset1D=$F0
)" + bhtest::ops::kAmdGetProtection8 + R"(
[INTEL:8/16]
SectorEraseSequence=2
8SectorErase1A=WRITE
8SectorErase1D=$20
8SectorErase2A=WRITE
8SectorErase2D=$D0
ResetSequence=2
8Reset1A=WRITE
8Reset1D=$FF
8Reset2A=4
8Reset2D=READ

[WAIT:5]
SectorEraseSequence=1
8SectorErase1A=WRITE
8SectorErase1D=$30
SectorEraseWaitTime=5
ResetSequence=0

[NOKEY]
ChipEraseSequence=2
8ChipErase1A=$555
8ChipErase1D=$AA
8ChipErase2A=$2AA
SectorEraseSequence=2
8SectorErase1A=$555
8SectorErase1D=$AA
8SectorErase2A=$2AA
ResetSequence=0

[NORESET]
SectorEraseSequence=1
8SectorErase1A=WRITE
8SectorErase1D=$30

[NOSECTOR]
ResetSequence=0

[AMD:LV8]
ChipEraseSequence=3
8ChipErase1A=$555
8ChipErase1D=$AA
8ChipErase2A=$2AA
8ChipErase2D=$55
8ChipErase3A=$555
8ChipErase3D=$10
ResetSequence=0

[PIC32]
ChipEraseSequence=1
8ChipErase1A=0
8ChipErase1D=$5
ResetSequence=0

[ATMEL:C8]
)" + bhtest::ops::kPageProgram + R"(ResetSequence=1
8Reset1A=0
8Reset1D=$F0

[ATMEL:SAM7]
SectorEraseSequence=1
8SectorErase1A=0
8SectorErase1D=0
ResetSequence=0

[FREESCALE:MPC5554]
SectorEraseSequence=1
8SectorErase1A=0
8SectorErase1D=0
ResetSequence=0

[CMF:A]
SectorEraseSequence=1
8SectorErase1A=0
8SectorErase1D=0
ResetSequence=0

[CHIP8]
SectorCount=8
SectorSize=$1000

[ONE]
SectorCount=1
SectorSize=$1000

[GROWS]
SectorCount=8
SectorSize=$1000
SectorSize5=$4000

[PAGE]
SectorCount=4
SectorSize=128

[BIGPAGE]
SectorCount=2
SectorSize=20000

[SAM7CHIP]
SectorCount=4
SectorSize=256
SectorSize1=256
FlashBankCount=2
FlashBankAddr1=$100000
FlashBankSize1=$10000
FlashBankAddr2=$110000
FlashBankSize2=$10000
FlashCtrlBankAddr2=$FFFFFF80

[CMFCHIP]
SectorCount=5
SectorSize=$1000
CmfBankCount=2
CmfBankSectorCount1=2
CmfBankBaseAddress1=$8000
CmfBankSectorCount2=3
CmfBankBaseAddress2=$9000

[CMFZERO]
SectorCount=4
SectorSize=$1000
CmfBankCount=4
CmfBankSectorCount1=0
CmfBankBaseAddress1=$7000
CmfBankSectorCount2=2
CmfBankBaseAddress2=$8000
CmfBankSectorCount3=0
CmfBankBaseAddress3=$9000
CmfBankSectorCount4=2
CmfBankBaseAddress4=$A000

[CMFSHORT]
SectorCount=4
SectorSize=$1000
CmfBankCount=2
CmfBankSectorCount1=2
CmfBankBaseAddress1=$8000
CmfBankSectorCount2=0
CmfBankBaseAddress2=$9000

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

[NOSECTORS]
SectorSize=$1000

[TOOMANY]
SectorCount=5000
SectorSize=16
)";

// Defaults describe one 8-bit chip using the AMD:LV8/16 steps and the CHIP8 table at base
// 0x400000. Each test changes only the fields it needs, and Make passes every field to the
// dialog's setter unchanged.
struct Selection {
    std::string chip = "CHIP8";
    std::string command = "AMD:LV8/16";
    std::string vendor = "AMD";
    int bits = 8;
    int chips = 1;
    uint64_t base = 0x400000;
    int cpuType = 0;
    uint8_t xscaleRam = 0;
    std::string secondChip = "NONE";
};

// Wires the recording probe and bus and a simulated target to the fixture's link. `busy` is the
// flag the dialog raises while an erase runs: the tests expect 1 after a start and 0 after an
// abort.
struct EraseFixture : bhtest::ops::OperationFixture {
    RecordingProbe probe;
    RecordingBus bus;
    // Members are built in declaration order, so the probe must be declared before the target that
    // takes it by reference.
    SimTarget target{link, probe};
    uint8_t busy = 0;
    std::unique_ptr<TEraseDialog> dlg;

    // Addresses are shown with a `$` prefix, as in "$00200000", and typed numbers are read as
    // decimal, so sector text "12" means twelve.
    void SetUp() override {
        TIOUtils::SetDisplayHexAs(DISPLAY_AS_DOLLAR);
        TIOUtils::SetDefaultInputRadix(DECIMAL_RADIX);
        LoadFlashIni(kFlashIni);
    }

    // Builds a fresh dialog every time, dropping any earlier one with its state. FormShow comes
    // last, after every setter. Tests check sector-table and bank errors right after Make, before
    // any click.
    void Make(const Selection& s = Selection{}) {
        dlg = std::make_unique<TEraseDialog>(link, probe, bus);
        dlg->SetBusyFlag(&busy);
        dlg->SetCpu("CPU");
        dlg->SetCpuType(s.cpuType);
        dlg->SetFlashVendor(s.vendor);
        dlg->SetFlashType(s.chip);
        dlg->SetFlashCommandType(s.command);
        dlg->SetFlashIniFile(ini.get());
        dlg->SetFlashWidth(s.bits);
        dlg->SetFlashChipsPerSector(s.chips);
        dlg->SetSecondChipStart(s.secondChip);
        dlg->SetFlashStartAddress(s.base);
        // Eight digits is why failure labels read like "00401000".
        dlg->SetAddressDisplayWidth(8);
        dlg->SetXScaleUseRam(s.xscaleRam);
        dlg->FormShow();
    }

    // Switches to sector mode and writes the combo texts directly. They are parsed only when
    // EraseButtonClick runs, so bad text is reported there and not here.
    void Specific(const std::string& from, const std::string& to) {
        dlg->EraseMethodRadioGroupClick(TEraseDialog::ERASE_SPECIFIC_SECTORS);
        dlg->lists.FromText = from;
        dlg->lists.ToText = to;
    }

    // Ticks until the dialog is idle; `each` sees the dialog after every tick.
    int Run(int maxTicks = 100000, const std::function<void()>& each = nullptr) {
        // Returns the number of ticks taken. The wait-time test uses that count as a lower bound.
        return RunTicks(*dlg, 20, maxTicks, each);
    }

    // The engine records each erase it is handed as a "Program" call. The call's block holds the
    // address, length, width and flags.
    std::vector<const RecordingProbe::Call*> Erases() const { return probe.Of("Program"); }
};

// A chip erase in five bus shapes. `scale` is bus bytes per step, bits/8 times chips, and data are
// repeated once per chip. For 16 bits and 2 chips, scale is 4, so step 0 lands at 0x400000 +
// 0x555*4 = 0x401554 and the $10 step becomes 0x00100010.
TEST_F(EraseFixture, ChipEraseLoadsTheScaledStepsStartsTheRoutineAndResetsTheFlash) {
    struct Case {
        int bits, chips;
        uint64_t scale, data10, reset;
    };
    for (const Case c : {Case{8, 1, 1, 0x10, 0xF0}, Case{16, 1, 2, 0x10, 0xF0}, Case{8, 2, 2, 0x1010, 0xF0F0},
                         Case{16, 2, 4, 0x00100010, 0x00F000F0}, Case{8, 4, 4, 0x10101010, 0xF0F0F0F0}}) {
        SCOPED_TRACE(std::to_string(c.chips) + "x" + std::to_string(c.bits));
        // The fixture lives across the loop, so each case clears the recorders first.
        probe.calls.clear();
        bus.cycles.clear();
        Selection s;
        s.bits = c.bits;
        s.chips = c.chips;
        Make(s);
        dlg->EraseButtonClick();
        // The routine is loaded and started inside the click, so the dialog is already in state 1
        // before any tick.
        EXPECT_EQ(dlg->State(), 1);
        EXPECT_EQ(busy, 1);
        EXPECT_EQ(dlg->View().Label, "Erasing Flash");
        EXPECT_FALSE(dlg->View().StartEnabled);
        const auto loads = probe.Of("Load");
        ASSERT_EQ(loads.size(), 1u);
        ASSERT_EQ(loads[0]->steps.size(), 6u);
        EXPECT_EQ(loads[0]->steps[0].Address, 0x400000 + 0x555 * c.scale);
        EXPECT_EQ(loads[0]->steps[1].Address, 0x400000 + 0x2AA * c.scale);
        EXPECT_EQ(loads[0]->steps[5].Data, c.data10);
        // Exactly one erase call with Length 0 is expected, and the test never runs this path
        // sector by sector.
        ASSERT_EQ(Erases().size(), 1u);
        const auto& b = Erases()[0]->block;
        EXPECT_EQ(b.Length, 0);
        EXPECT_EQ(b.Address, 0x400000u);
        EXPECT_EQ(b.Width, c.scale);
        EXPECT_EQ(b.Chips, c.chips);
        EXPECT_TRUE(b.Erase);
        EXPECT_EQ(b.CommandType, "AMD:LV8/16");
        Run();
        EXPECT_EQ(dlg->View().Label, "Chip Erase Complete");
        EXPECT_EQ(dlg->View().Gauge, 100);
        EXPECT_TRUE(dlg->View().StartEnabled);
        // After completion the reset sequence is one write cycle at the flash base, as wide as the
        // bus, with $F0 repeated per chip.
        EXPECT_EQ(bus.cycles, (std::vector<RecordingBus::Cycle>{{false, 0x400000, static_cast<uint32_t>(c.scale), c.reset}}));
        EXPECT_EQ(sink.Count(), 0u);
    }
}

// A status of 4 already waiting when the routine starts must not count as completion.
TEST_F(EraseFixture, ChipEraseTakesNoStatusFourThatPredatesTheStart) {
    Make();
    dlg->EraseButtonClick();
    link.status = 4;  // the reply stored before the routine was started
    // A direct call with no error byte and status 4 makes the dialog poll the link once and read
    // no result; it stays in state 1 until a fresh status arrives.
    dlg->ProcessSequence(0, 4);
    EXPECT_EQ(probe.results, 0);
    EXPECT_EQ(link.polls, 1);
    EXPECT_EQ(dlg->State(), 1);
    Run();
    EXPECT_EQ(probe.results, 1);
    EXPECT_EQ(dlg->View().Label, "Chip Erase Complete");
}

// With 3000 busy polls the gauge creeps upward while state 1 lasts. It must peak at exactly 95,
// leaving 100 for the real result.
TEST_F(EraseFixture, ChipEraseCreepsAndNeverShowsMoreThan95BeforeTheResult) {
    Make();
    target.busyPolls = 3000;
    dlg->EraseButtonClick();
    int highest = 0;
    Run(100000, [&] {
        if (dlg->State() == 1) highest = std::max(highest, dlg->View().Gauge);
    });
    EXPECT_EQ(highest, 95);
    EXPECT_EQ(dlg->View().Label, "Chip Erase Complete");
}

// Gauge is (sector - from) * 100 / (to - from). For sectors 2 to 5 that gives 0, 33, 66 and 100,
// and the label changes with each sector.
TEST_F(EraseFixture, ARangeOfSectorsMovesTheBarAndNamesTheRange) {
    Make();
    Specific("2", "5");
    dlg->EraseButtonClick();
    EXPECT_EQ(dlg->View().Label, "Erasing Sector 2");
    std::vector<std::pair<int, std::string>> seen;
    Run(100000, [&] {
        if (seen.empty() || seen.back().second != dlg->View().Label) seen.emplace_back(dlg->View().Gauge, dlg->View().Label);
    });
    // The final 100 repeats because the completion label keeps the last sector's gauge.
    const std::vector<std::pair<int, std::string>> expected{{0, "Erasing Sector 2"},
                                                            {33, "Erasing Sector 3"},
                                                            {66, "Erasing Sector 4"},
                                                            {100, "Erasing Sector 5"},
                                                            {100, "Erasure of Sectors 2 to 5 Complete"}};
    EXPECT_EQ(seen, expected);
    ASSERT_EQ(Erases().size(), 4u);
    for (int i = 0; i < 4; ++i) {
        // Sector n starts at base + 0x1000 * (n - 1), so sectors 2 to 5 start at 0x401000 through
        // 0x404000.
        EXPECT_EQ(Erases()[i]->block.Address, 0x400000u + 0x1000u * static_cast<uint64_t>(i + 1));
        // "WRITE" is the sector start plus the bus bytes.
        EXPECT_EQ(probe.Of("Load")[i]->steps[5].Address, 0x400000u + 0x1000u * static_cast<uint64_t>(i + 1) + 1);
    }
    // A sector range still ends with a single reset, not one per sector.
    EXPECT_EQ(bus.cycles.size(), 1u);
}

// A one-sector range uses the singular completion label and makes one erase call.
TEST_F(EraseFixture, OneSectorAndTheWholeChipSectorBySector) {
    Make();
    Specific("3", "3");
    dlg->EraseButtonClick();
    Run();
    EXPECT_EQ(dlg->View().Label, "Erasure of Sector 3 Complete");
    EXPECT_EQ(Erases().size(), 1u);

    probe.calls.clear();
    bus.cycles.clear();
    Selection s;
    // [INTEL:8/16] has no chip-erase sequence. Its whole-chip erase is expected to run sector by
    // sector: it starts at sector 1, makes eight erase calls, and still ends with the chip-erase
    // label.
    s.command = "INTEL:8/16";
    Make(s);
    dlg->EraseButtonClick();
    EXPECT_EQ(dlg->View().Label, "Erasing Sector 1");
    Run();
    EXPECT_EQ(dlg->View().Label, "Chip Erase Complete");
    EXPECT_EQ(Erases().size(), 8u);
    // The reset sequence: "WRITE" is the flash base, "READ" reads the bus.
    EXPECT_EQ(bus.cycles, (std::vector<RecordingBus::Cycle>{{false, 0x400000, 1, 0xFF}, {true, 0x400004, 1, 0}}));
}

TEST_F(EraseFixture, EveryFailedResultIsAFailureWhateverItsAddress) {
    // 0x10 lies outside the flash and 0x402345 inside it. Both must be reported the same way, with
    // the probe's fail address in eight hex digits.
    for (uint64_t address : {uint64_t{0x10}, uint64_t{0x402345}}) {
        SCOPED_TRACE(address);
        bus.cycles.clear();
        Make();
        Specific("1", "4");
        // The first sector succeeds and the second fails, so the run stops with sector 2 current.
        probe.programResults = {true, false};
        probe.failAddress = address;
        dlg->EraseButtonClick();
        Run();
        EXPECT_EQ(dlg->View().Label, "Address: " + std::string(address == 0x10 ? "00000010" : "00402345") +
                                         " Failed to Erase");
        EXPECT_EQ(dlg->View().Gauge, 0);
        EXPECT_TRUE(dlg->View().StartEnabled);
        EXPECT_EQ(dlg->CurrentSector(), 2u);  // stopped at the failing sector
        EXPECT_TRUE(bus.cycles.empty());      // no reset sequence after a failure
        probe.calls.clear();
    }
}

// Before an erase starts, every sector it would erase is asked; when one is
// protected nothing is erased and the status line names the first such sector.
TEST_F(EraseFixture, AProtectedSectorInTheRangeStopsTheEraseBeforeAnythingIsErased) {
    // Expected erase calls are listed by block address. A whole-chip erase is one call at the
    // base.
    struct Case {
        const char* from;  // nullptr: the whole chip
        const char* to;
        std::set<uint32_t> locked;
        std::string label;
        std::vector<uint64_t> erased;  // sectors handed to the routine
    };
    // In case two, sectors 8 and 3 are locked, yet the label names 3: the check follows range
    // order, not set order. In case five, the locked sectors 2 and 5 lie outside 3 to 4 and do not
    // stop the erase.
    const Case cases[] = {
        {"1", "3", {2}, "Sector 2 (00401000) is protected: nothing was erased", {}},
        {"1", "8", {8, 3}, "Sector 3 (00402000) is protected: nothing was erased", {}},
        {"1", "1", {1}, "Sector 1 (00400000) is protected: nothing was erased", {}},
        {nullptr, nullptr, {8}, "Sector 8 (00407000) is protected: nothing was erased", {}},
        {"3", "4", {2, 5}, "Erasure of Sectors 3 to 4 Complete", {0x402000, 0x403000}},
        {nullptr, nullptr, {}, "Chip Erase Complete", {0x400000}},
    };
    // The simulated chip answers protection-status reads through the link. Its base must match the
    // Selection base so sector addresses line up.
    bhtest::ops::ProtectingChip chip;
    chip.base = 0x400000;
    chip.Attach(link);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        chip.locked = c.locked;
        Selection sel;
        sel.command = "AMD:PROT";
        Make(sel);
        if (c.from) Specific(c.from, c.to);
        else dlg->EraseMethodRadioGroupClick(TEraseDialog::ERASE_ENTIRE_CHIP);
        // Cleared after Make so only the click's own accesses and calls are counted.
        probe.calls.clear();
        link.accesses.clear();
        dlg->EraseButtonClick();
        Run();
        EXPECT_EQ(dlg->View().Label, c.label);
        std::vector<uint64_t> erased;
        for (const auto* call : Erases()) erased.push_back(call->block.Address);
        EXPECT_EQ(erased, c.erased);
        EXPECT_TRUE(dlg->View().StartEnabled);
        EXPECT_FALSE(dlg->InProgress());
        // The status reads ended with the chip back in read-array mode.
        EXPECT_FALSE(link.accesses.empty());
        EXPECT_FALSE(chip.autoselect);
    }
    // A status read the link fails (it says why): nothing is erased either.
    chip.locked.clear();
    Selection sel;
    sel.command = "AMD:PROT";
    Make(sel);
    Specific("1", "3");
    probe.calls.clear();
    link.accesses.clear();
    // The link is made to fail one access during the pre-check. No erase may follow, and the
    // dialog must return to idle with Start enabled.
    link.failAccess = 3;  // the status read of sector 2
    dlg->EraseButtonClick();
    Run();
    // Reset so the failure does not leak into later uses of the link.
    link.failAccess = -1;
    EXPECT_TRUE(Erases().empty());
    EXPECT_TRUE(dlg->View().StartEnabled);
    EXPECT_FALSE(dlg->InProgress());
}

// A failure in a sector the chip reports protected names the sector; where the chip
// reports nothing, or cannot report it (no such steps), the line stays as it was.
TEST_F(EraseFixture, AFailureInAProtectedSectorNamesIt) {
    // Protection appears only after the pre-check has passed. Only the AMD:PROT steps can read it
    // back, so the AMD:LV8/16 case keeps the plain label.
    struct Case {
        const char* command;
        bool lockedAtFailure;
        std::string label;
    };
    const Case cases[] = {
        {"AMD:PROT", true, "Address: 00401000 Failed to Erase: sector 2 is protected"},
        {"AMD:PROT", false, "Address: 00401000 Failed to Erase"},
        {"AMD:LV8/16", true, "Address: 00401000 Failed to Erase"},
    };
    bhtest::ops::ProtectingChip chip;
    chip.base = 0x400000;
    chip.Attach(link);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        chip.locked.clear();
        Selection sel;
        sel.command = c.command;
        Make(sel);
        Specific("1", "3");
        probe.calls.clear();
        probe.programResults = {true, false};
        probe.failAddress = 0x401000;
        // The protection turns up while the erase runs (set by another tool between
        // the check and the sector's erase).
        const std::function<void()> started = probe.onStart;  // the simulated target's
        probe.onStart = [&] {
            started();
            if (c.lockedAtFailure && Erases().size() == 2) chip.locked = {2};
        };
        dlg->EraseButtonClick();
        Run();
        EXPECT_EQ(dlg->View().Label, c.label);
        EXPECT_EQ(Erases().size(), 2u);
        // The hook captures the loop's `c` and `chip` by reference, so it is swapped back before
        // `c` goes out of scope.
        probe.onStart = started;
    }
}

TEST_F(EraseFixture, AResultThatCouldNotBeReadNamesNoAddress) {
    // A probe whose program result cannot be read at all.
    struct UnreadableProbe : RecordingProbe {
        bool GetProgramResult(uint64_t&) override { return false; }
    } unreadable;
    // The target is built on this probe so the routine finishes and the dialog comes to ask for
    // the result.
    SimTarget t{link, unreadable};
    // Built without Make and with only the setters a chip erase needs; no busy flag is set.
    dlg = std::make_unique<TEraseDialog>(link, unreadable, bus);
    dlg->SetFlashIniFile(ini.get());
    dlg->SetFlashType("CHIP8");
    dlg->SetFlashCommandType("AMD:LV8/16");
    dlg->SetFlashWidth(8);
    dlg->SetFlashStartAddress(0x400000);
    dlg->FormShow();
    dlg->EraseButtonClick();
    Run();
    // With no result to read, the label gives no address.
    EXPECT_EQ(dlg->View().Label, "Erase Failed");
}

TEST_F(EraseFixture, TypedRangesOutsideTheTableAreRefused) {
    struct Case {
        const char* from;
        const char* to;
        const char* message;
    };
    // "9" to "4" and "-1" to "2" are reported as out of range, not backwards, so the bounds check
    // comes before the order check.
    const Case cases[] = {
        {"0", "3", "Sectors 0 to 3 are not within Sectors 1 to 8"},
        {"2", "9", "Sectors 2 to 9 are not within Sectors 1 to 8"},
        {"5", "4", "Sectors 5 to 4 are backwards: the From sector must not be after the To sector"},
        {"8", "1", "Sectors 8 to 1 are backwards: the From sector must not be after the To sector"},
        {"9", "4", "Sectors 9 to 4 are not within Sectors 1 to 8"},
        {"-1", "2", "Sectors -1 to 2 are not within Sectors 1 to 8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from + std::string(" ") + c.to);
        Make();
        sink.Clear();
        Specific(c.from, c.to);
        dlg->EraseButtonClick();
        EXPECT_EQ(sink.Texts(), std::vector<std::string>{c.message});
        EXPECT_EQ(dlg->State(), 0);
        EXPECT_TRUE(dlg->View().StartEnabled);
        // A refused range reaches the engine not at all: nothing is loaded or started.
        EXPECT_TRUE(probe.calls.empty());
    }
    Make();
    sink.Clear();
    // Text that is not a number gives exactly one message and, again, no probe calls.
    Specific("two", "3");
    dlg->EraseButtonClick();
    EXPECT_EQ(sink.Count(), 1u);
    EXPECT_TRUE(probe.calls.empty());
}

TEST_F(EraseFixture, SectorTablesThatTheDialogCannotHoldAreRefusedWhenShown) {
    for (const char* chip : {"NOSECTORS", "TOOMANY"}) {
        SCOPED_TRACE(chip);
        sink.Clear();
        Selection s;
        s.chip = chip;
        Make(s);
        ASSERT_EQ(sink.Count(), 1u);
        EXPECT_EQ(sink.Last(), std::string(chip) == "NOSECTORS"
                                   ? "Invalid Flash INI file : SectorCount"
                                   : "Sector Count of 5000 is above the limit of 4096 Sectors");
        EXPECT_FALSE(dlg->View().StartEnabled);
        // Even when clicked anyway, the dialog stays idle and calls nothing.
        dlg->EraseButtonClick();
        EXPECT_EQ(dlg->State(), 0);
        EXPECT_TRUE(probe.calls.empty());
    }
}

// Missing step keys are found while the sequence is built, before any Load. The busy flag is never
// raised.
TEST_F(EraseFixture, AMissingStepKeyStopsBeforeAnythingIsStarted) {
    Selection s;
    s.command = "NOKEY";
    Make(s);
    dlg->EraseButtonClick();
    EXPECT_TRUE(bhtest::NamesIniKey(sink.Texts(), "NOKEY", "8ChipErase2D")) << sink.Last();
    EXPECT_TRUE(probe.calls.empty());
    EXPECT_EQ(dlg->State(), 0);
    EXPECT_EQ(busy, 0);

    sink.Clear();
    // The same section in sector mode needs the sector-erase keys instead, so the message names
    // 8SectorErase2D.
    Specific("1", "2");
    dlg->EraseButtonClick();
    EXPECT_TRUE(bhtest::NamesIniKey(sink.Texts(), "NOKEY", "8SectorErase2D")) << sink.Last();
    EXPECT_TRUE(probe.calls.empty());

    sink.Clear();
    // A section with no SectorEraseSequence at all is named by that key.
    s.command = "NOSECTOR";
    Make(s);
    Specific("1", "2");
    dlg->EraseButtonClick();
    EXPECT_TRUE(bhtest::NamesIniKey(sink.Texts(), "NOSECTOR", "SectorEraseSequence")) << sink.Last();
    EXPECT_TRUE(probe.calls.empty());
}

// A failed Load stops before any erase call.
TEST_F(EraseFixture, FailuresOfTheEngineAtTheStart) {
    Make();
    probe.loadOk = false;
    dlg->EraseButtonClick();
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{"Probe Write Memory Error"});
    EXPECT_TRUE(Erases().empty());
    EXPECT_EQ(dlg->State(), 0);

    sink.Clear();
    probe.loadOk = true;
    // When the load succeeds but the start command fails, the label changes to "Erase Failed" and
    // Close is enabled again.
    probe.programOk = false;
    Specific("1", "1");
    dlg->EraseButtonClick();
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{"ProgramFlash Command Error"});
    EXPECT_EQ(dlg->View().Label, "Erase Failed");
    EXPECT_TRUE(dlg->View().CloseEnabled);
    EXPECT_EQ(dlg->State(), 0);
}

// With cpu type 61, program-from-RAM off and base 0, the flash base is taken from step 6's
// address. That is 0 + 0x555 = 0x555, and both the erase block and the later reset use it.
TEST_F(EraseFixture, XScaleTakesTheFlashBaseFromTheSixthStepAndRefusesShorterSequences) {
    Selection s;
    s.cpuType = 61;
    s.base = 0x0;
    Make(s);
    dlg->EraseButtonClick();
    EXPECT_EQ(dlg->FlashBase(), 0x555u);  // step 6's address, kept
    EXPECT_EQ(Erases()[0]->block.Address, 0x555u);
    Run();
    EXPECT_EQ(bus.cycles[0].address, 0x555u);  // the reset goes to the new base

    // With program-from-RAM on the rule does not apply.
    probe.calls.clear();
    // With program-from-RAM on, the base stays 0.
    s.xscaleRam = 1;
    Make(s);
    dlg->EraseButtonClick();
    EXPECT_EQ(dlg->FlashBase(), 0u);

    probe.calls.clear();
    sink.Clear();
    s.xscaleRam = 0;
    // [AMD:LV8] has only three chip-erase steps, so the sixth step's address key is reported
    // missing and nothing is started.
    s.command = "AMD:LV8";
    Make(s);
    dlg->EraseButtonClick();
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{"Invalid Flash INI file : ChipErase6A"});
    EXPECT_TRUE(probe.calls.empty());
    EXPECT_EQ(dlg->State(), 0);
}

// The PIC32 steps keep addresses built from the 0x400000 base, while the erase call itself and
// FlashBase use 0.
TEST_F(EraseFixture, Pic32ErasesFromAddressZero) {
    Selection s;
    s.command = "PIC32";
    Make(s);
    dlg->EraseButtonClick();
    EXPECT_EQ(dlg->FlashBase(), 0u);
    EXPECT_EQ(Erases()[0]->block.Address, 0u);
    EXPECT_EQ(probe.Of("Load")[0]->steps[0].Address, 0x400000u);  // the steps were built before
}

// A chip erase gives up after 5000 polls and a sector after 1000. The expected poll count is one
// more than the limit, followed by exactly one stop of the target.
TEST_F(EraseFixture, TimeOutsStopTheTarget) {
    struct Case {
        bool chip;
        uint32_t limit;
    };
    for (const Case c : {Case{true, 5000}, Case{false, 1000}}) {
        SCOPED_TRACE(c.limit);
        Make();
        link.stops = 0;
        link.polls = 0;
        sink.Clear();
        target.hang = true;
        if (!c.chip) Specific("2", "3");
        dlg->EraseButtonClick();
        Run();
        EXPECT_EQ(link.polls, static_cast<int>(c.limit) + 1);
        EXPECT_EQ(link.stops, 1);
        EXPECT_EQ(sink.Texts(), std::vector<std::string>{"Unable to Erase Target Flash : Sequence Aborted"});
        EXPECT_EQ(dlg->View().Label, "Sequence Aborted");
        EXPECT_EQ(dlg->View().Gauge, 0);
        // Unlike a failed result, an abort leaves Start disabled and sends no reset.
        EXPECT_FALSE(dlg->View().StartEnabled);
        EXPECT_TRUE(bus.cycles.empty());
        target.hang = false;
    }
}

// The first argument of ProcessSequence is an error byte. A nonzero one aborts the run even though
// status 4 arrives with it. The byte goes to the link's error display, busy is cleared, and no
// result is read.
TEST_F(EraseFixture, AnErrorByteOrAFailedPollEndsTheRun) {
    Make();
    dlg->EraseButtonClick();
    dlg->ProcessSequence(0, 0);
    dlg->ProcessSequence(3, 4);
    EXPECT_EQ(dlg->State(), 0);
    EXPECT_EQ(dlg->View().Label, "Sequence Aborted");
    EXPECT_EQ(link.errorsShown, std::vector<uint8_t>{3});
    EXPECT_EQ(busy, 0);
    EXPECT_TRUE(dlg->View().CloseEnabled);
    EXPECT_EQ(probe.results, 0);

    Make();
    Specific("1", "2");
    dlg->EraseButtonClick();
    // A failed poll ends the run with a communications message. A completion status arriving after
    // that is ignored.
    link.pollResults = {false};
    dlg->ProcessSequence(0, 0);
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{"Target Communications Error"});
    EXPECT_EQ(dlg->State(), 0);
    dlg->ProcessSequence(0, 4);
    EXPECT_EQ(probe.results, 0);
}

// [WAIT:5] sets a five-tick wait per sector. The target finishes after one busy poll, yet each
// sector must still take at least six ticks: 2 sectors * 6 = 12 in total.
TEST_F(EraseFixture, TheWaitTimeIsCountedFromTheSectorsStart) {
    Selection s;
    s.command = "WAIT:5";
    Make(s);
    target.busyPolls = 1;
    Specific("1", "2");
    dlg->EraseButtonClick();
    const int ticks = Run();
    // Each sector waits more than five ticks although its routine ended at once.
    EXPECT_GE(ticks, 2 * 6);
    EXPECT_EQ(probe.results, 2);
    EXPECT_EQ(dlg->View().Label, "Erasure of Sectors 1 to 2 Complete");
}

// A second chip from $4000 shifts only step 0, and only for sectors starting at or above base +
// $4000. Sector 4 starts at 0x403000 and is unshifted, sector 5 starts at 0x404000 and is shifted,
// and step 1 stays at 0x4002AA.
TEST_F(EraseFixture, TheSecondChipMovesOnlyTheFirstStep) {
    Selection s;
    s.secondChip = "$4000";
    Make(s);
    Specific("4", "5");
    dlg->EraseButtonClick();
    Run();
    const auto loads = probe.Of("Load");
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_EQ(loads[0]->steps[0].Address, 0x400555u);           // sector 4 starts below base + $4000
    EXPECT_EQ(loads[1]->steps[0].Address, 0x400555u + 0x4000);  // sector 5 at base + $4000
    EXPECT_EQ(loads[1]->steps[1].Address, 0x4002AAu);
}

// Sizes are multiplied by the chips per sector. The default $1000 becomes 0x2000, and SectorSize5
// ($4000) applies to sector 5 at index 4, giving 0x8000. So index 5 starts at 0x400000 + 4*0x2000
// + 0x8000 = 0x410000.
TEST_F(EraseFixture, SectorSizesFollowTheOneSectorRule) {
    Selection s;
    s.chip = "GROWS";
    s.chips = 2;
    s.bits = 8;
    Make(s);
    ASSERT_EQ(dlg->SectorCount(), 8u);
    EXPECT_EQ(dlg->Sectors().sectors[3].size, 0x2000u);
    EXPECT_EQ(dlg->Sectors().sectors[4].size, 0x8000u);
    EXPECT_EQ(dlg->Sectors().sectors[5].start, 0x400000u + 4 * 0x2000 + 0x8000);
}

// A page-write chip has no sector-erase sequence: a page is erased by writing it whole
// with $FF after the chip's program steps.
TEST_F(EraseFixture, PageWriteChipsWriteErasedPagesAndGetNoReset) {
    // PAGE has 128-byte pages. One Load of the three program steps serves the whole range, and
    // each page is then written whole with $FF, page 2 at base + 128 and page 3 at base + 256.
    Selection s;
    s.command = "ATMEL:C8";
    s.chip = "PAGE";
    Make(s);
    Specific("2", "3");
    dlg->EraseButtonClick();
    const auto loads = probe.Of("Load");
    ASSERT_EQ(loads.size(), 1u);
    ASSERT_EQ(loads[0]->steps.size(), 3u);
    EXPECT_EQ(loads[0]->steps[0].Address, s.base + 0x5555);
    EXPECT_EQ(loads[0]->steps[0].Data, 0xAAu);
    EXPECT_EQ(loads[0]->steps[2].Data, 0xA0u);
    ASSERT_EQ(Erases().size(), 1u);
    EXPECT_EQ(Erases()[0]->block.Address, s.base + 128);
    EXPECT_EQ(Erases()[0]->block.Length, 128);
    EXPECT_EQ(Erases()[0]->data, std::vector<uint8_t>(128, 0xFF));
    Run();
    EXPECT_EQ(dlg->View().Label, "Erasure of Sectors 2 to 3 Complete");
    ASSERT_EQ(Erases().size(), 2u);
    EXPECT_EQ(Erases()[1]->block.Address, s.base + 256);
    // No bus cycles follow even though [ATMEL:C8] defines a reset sequence.
    EXPECT_TRUE(bus.cycles.empty());
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{});

    // Without program steps there is no way to write a page.
    s.command = "ATMEL:C16";
    probe.calls.clear();
    Make(s);
    Specific("1", "1");
    dlg->EraseButtonClick();
    EXPECT_TRUE(bhtest::NamesIniKey(sink.Texts(), "ATMEL:C16", "ProgramSequence")) << sink.Last();
    EXPECT_TRUE(probe.calls.empty());

    // BIGPAGE's 20000-byte pages are refused on click, before any probe call.
    s.command = "ATMEL:C8";
    s.chip = "BIGPAGE";
    probe.calls.clear();
    Make(s);
    sink.Clear();
    dlg->EraseButtonClick();
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{"Page Size of 20000 Bytes is not supported"});
    EXPECT_TRUE(probe.calls.empty());
}

// Base 0x110000 lies in bank 2, whose FlashCtrlBankAddr2 gives the controller $FFFFFF80. The erase
// block carries that controller with a 256-byte page and a mask of 255.
TEST_F(EraseFixture, Sam7ErasesThroughTheControllerOfItsBank) {
    Selection s;
    s.command = "ATMEL:SAM7";
    s.chip = "SAM7CHIP";
    s.base = 0x110000;
    Make(s);
    EXPECT_EQ(dlg->Sam7Controller(), 0xFFFFFF80u);
    Specific("3", "3");
    dlg->EraseButtonClick();
    ASSERT_EQ(Erases().size(), 1u);
    EXPECT_EQ(Erases()[0]->block.ArrayBase, 0xFFFFFF80u);
    EXPECT_EQ(Erases()[0]->block.PageSize, 256u);
    EXPECT_EQ(Erases()[0]->block.PageMask, 255u);

    // Bank 1 has no controller key, so the test expects 0xFFFFFF60.
    s.base = 0x100000;
    Make(s);
    EXPECT_EQ(dlg->Sam7Controller(), 0xFFFFFF60u);  // the default of bank 1

    sink.Clear();
    // 0x200000 lies in neither bank, so it is refused when shown and Start stays disabled.
    s.base = 0x200000;
    Make(s);
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{"$00200000 is not within a SAM7 flash bank address range"});
    EXPECT_FALSE(dlg->View().StartEnabled);
}

// Bank 1 holds sectors 1 and 2 at $8000, and bank 2 holds sectors 3 to 5 at $9000. Block numbers
// restart from 1 in each bank, so sector 4 is block 2 of bank 2.
TEST_F(EraseFixture, CmfSectorsCarryTheirBankAndBlockNumber) {
    Selection s;
    s.command = "CMF:A";
    s.chip = "CMFCHIP";
    s.vendor = "MotCMF";
    Make(s);
    const uint32_t bases[] = {0x8000, 0x8000, 0x9000, 0x9000, 0x9000};
    const uint32_t blocks[] = {1, 2, 1, 2, 3};
    for (uint32_t i = 1; i <= 5; ++i) {
        EXPECT_EQ(dlg->ArrayBase(i), bases[i - 1]);
        EXPECT_EQ(dlg->BlockNumber(i), blocks[i - 1]);
    }
    Specific("4", "4");
    dlg->EraseButtonClick();
    EXPECT_EQ(Erases()[0]->block.Length, 256);
    EXPECT_EQ(Erases()[0]->block.Block, 2u);
    EXPECT_EQ(Erases()[0]->block.ArrayBase, 0x9000u);
}

// Banks 1 and 3 hold no sectors and are skipped without a message. Sectors 1 and 2 fall in bank 2
// at $8000, and sectors 3 and 4 in bank 4 at $A000.
TEST_F(EraseFixture, CmfBanksOfNoSectorsArePassedOver) {
    Selection s;
    s.command = "CMF:A";
    s.chip = "CMFZERO";
    s.vendor = "MotCMF";
    Make(s);
    EXPECT_EQ(sink.Count(), 0u);
    const uint32_t bases[] = {0x8000, 0x8000, 0xA000, 0xA000};
    const uint32_t blocks[] = {1, 2, 1, 2};
    for (uint32_t i = 1; i <= 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(dlg->ArrayBase(i), bases[i - 1]);
        EXPECT_EQ(dlg->BlockNumber(i), blocks[i - 1]);
    }
    Specific("3", "3");
    dlg->EraseButtonClick();
    ASSERT_EQ(Erases().size(), 1u);
    EXPECT_EQ(Erases()[0]->block.Block, 1u);
    EXPECT_EQ(Erases()[0]->block.ArrayBase, 0xA000u);
}

TEST_F(EraseFixture, CmfBanksThatDoNotHoldEverySectorAreRefused) {
    struct Case {
        const char* chip;
        const char* key;
    };
    // CMFSHORT's banks hold 2 of its 4 sectors, and the message names the last bank's count.
    // CMFNONE has no banks, and CMFMANY's 101 banks are refused by the count key.
    for (const Case c : {Case{"CMFSHORT", "CmfBankSectorCount2"}, Case{"CMFNONE", "CmfBankCount"},
                         Case{"CMFMANY", "CmfBankCount"}}) {
        SCOPED_TRACE(c.chip);
        sink.Clear();
        probe.calls.clear();
        Selection s;
        s.command = "CMF:A";
        s.chip = c.chip;
        s.vendor = "MotCMF";
        Make(s);
        EXPECT_TRUE(bhtest::NamesIniKey(sink.Texts(), c.chip, c.key)) << sink.Last();
        EXPECT_FALSE(dlg->View().StartEnabled);
        dlg->EraseButtonClick();
        EXPECT_FALSE(dlg->InProgress());
        EXPECT_TRUE(Erases().empty());
    }
}

// For this family the erase length is the sector size.
TEST_F(EraseFixture, Mpc5554ErasesBySectorSize) {
    Selection s;
    s.command = "FREESCALE:MPC5554";
    Make(s);
    Specific("1", "1");
    dlg->EraseButtonClick();
    EXPECT_EQ(Erases()[0]->block.Length, 0x1000);
}

// A missing reset sequence does not fail the erase: the label still reports completion, and one
// message names ResetSequence.
TEST_F(EraseFixture, AMissingResetSequenceIsSaid) {
    Selection s;
    s.command = "NORESET";
    s.chip = "ONE";
    Make(s);
    dlg->EraseButtonClick();
    Run();
    EXPECT_EQ(dlg->View().Label, "Chip Erase Complete");
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{"Invalid Flash INI file : ResetSequence"});
}

// In chip mode the lists show all eight sectors as 1 to 8 but stay disabled until sector mode is
// chosen.
TEST_F(EraseFixture, TheListsOfferTheSectorsAroundTheOtherBox) {
    Make();
    EXPECT_EQ(dlg->lists.FromItems.size(), 8u);
    EXPECT_EQ(dlg->lists.FromText, "1");
    EXPECT_EQ(dlg->lists.ToText, "8");
    EXPECT_FALSE(dlg->lists.Enabled);
    dlg->EraseMethodRadioGroupClick(TEraseDialog::ERASE_SPECIFIC_SECTORS);
    EXPECT_TRUE(dlg->lists.Enabled);

    dlg->lists.FromText = "7";
    // Entering the To box offers only sectors from the From text onward and keeps a To text that
    // is still offered.
    dlg->EraseToSectorComboBoxEnter();
    EXPECT_EQ(dlg->lists.ToItems, (std::vector<std::string>{"7", "8"}));
    EXPECT_EQ(dlg->lists.ToText, "8");

    dlg->lists.ToText = "3";
    // Entering the From box offers only sectors up to the To text.
    dlg->EraseFromSectorComboBoxEnter();
    EXPECT_EQ(dlg->lists.FromItems, (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(dlg->lists.FromText, "1");

    // An empty box leaves the other list empty; texts survive the next showing.
    dlg->lists.ToText = "";
    dlg->EraseFromSectorComboBoxEnter();
    EXPECT_TRUE(dlg->lists.FromItems.empty());
    dlg->lists.FromText = "2";
    dlg->lists.ToText = "6";
    // Showing the form again keeps texts that are in range. The out-of-range "12" resets both
    // boxes to the full 1 to 8.
    dlg->FormShow();
    EXPECT_EQ(dlg->lists.FromText, "2");
    EXPECT_EQ(dlg->lists.ToText, "6");
    dlg->lists.ToText = "12";
    dlg->FormShow();
    EXPECT_EQ(dlg->lists.FromText, "1");
    EXPECT_EQ(dlg->lists.ToText, "8");
}

// The byte order follows CpuLittleEndian alone. The cpuType column only labels the trace, and
// 0x00F0 on two big-endian bytes gives 00 F0 while little-endian gives F0 00.
TEST(EraseBusBytes, ResetDataGoOutInTheTargetsByteOrder) {
    TFlashProbe engine(nullptr);
    struct Case {
        uint32_t cpuType;
        bool little;
        uint32_t bytes;
        uint64_t value;
        std::vector<uint8_t> out;
    };
    const Case cases[] = {
        {0, false, 1, 0xF0, {0xF0}},                                  // CPU32
        {0, false, 2, 0x00F0, {0x00, 0xF0}},                          // big-endian bus: high byte first
        {0, false, 4, 0x00F000F0, {0x00, 0xF0, 0x00, 0xF0}},
        {4, false, 2, 0x0098, {0x00, 0x98}},                          // ColdFire
        {12, true, 2, 0x00F0, {0xF0, 0x00}},                          // little-endian ARM
        {12, true, 4, 0x00F000F0, {0xF0, 0x00, 0xF0, 0x00}},
        {12, false, 2, 0x00F0, {0x00, 0xF0}},                         // big-endian ARM
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.cpuType) + (c.little ? " little " : " big ") + std::to_string(c.bytes));
        engine.CpuLittleEndian = c.little;
        std::vector<uint8_t> out(c.bytes);
        engine.BusValueBytes(c.value, c.bytes, out.data());
        EXPECT_EQ(out, c.out);
    }
}

}  // namespace
