// The Blank Check and Checksum controllers, one tick at a time over a scripted flash
// engine and link: ranges, labels, the creep, the checksum's ten polls, results that
// never arrived, and the failures.
#include <gtest/gtest.h>

#include <memory>

#include "erase_doubles.h"
#include "files/IOUtil.h"
#include "files/LargeIniFile.h"
#include "operation_fixture.h"
#include "operations/BlankChk.h"
#include "operations/CkSumDlg.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "test_support.h"

namespace {

using bhtest::ops::FakeLink;
using bhtest::ops::ScanProbe;
using bhtest::ops::SimTarget;

const char* const kFlashIni = R"([FOUR64K]
SectorCount=4
SectorSize=$10000

[GROWS]
SectorCount=6
SectorSize=$1000
SectorSize2=$2000

[NOSECTORS]
SectorSize=$1000

[ZEROSECTORS]
SectorCount=0
SectorSize=$1000

[TOOMANY]
SectorCount=4097
SectorSize=16
)";

// Drives either scan dialog through the base pointer dlg, so one test body can cover both Blank
// Check and Checksum. The scripted probe records the ranges it is asked to scan. The fields below
// set what the checksum reader answers.
struct ScanFixture : bhtest::ops::OperationFixture {
    ScanProbe probe;
    // Built from the fixture's link and from probe, which is declared above it, so probe already
    // exists when target is constructed.
    SimTarget target{link, probe};
    // The dialog writes this flag through the pointer given to SetBusyFlag. The tests expect
    // StartClick to set it to 1 and only FormClose to clear it.
    uint8_t busy = 0;
    // The checksum reader's answer: when sumOk is false, the reader writes 0 and reports failure.
    // sumReads counts how often the dialog asked.
    bool sumOk = true;
    uint32_t sum = 0x1234;
    int sumReads = 0;
    std::unique_ptr<TFlashScanDialog> dlg;

    void SetUp() override {
        // Hex is shown with a $ prefix, and typed sector numbers are read as decimal unless they
        // start with $, so "$3" is hex 3.
        TIOUtils::SetDisplayHexAs(DISPLAY_AS_DOLLAR);
        TIOUtils::SetDefaultInputRadix(DECIMAL_RADIX);
        LoadFlashIni(kFlashIni);
    }

    // Every setter runs before FormShow, because FormShow is where a chip's sector count is
    // checked and a refusal is reported.
    void Configure(const std::string& chip, int chips, uint64_t base, int digits) {
        dlg->SetBusyFlag(&busy);
        dlg->SetFlashIniFile(ini.get());
        dlg->SetFlashType(chip);
        dlg->SetFlashStartAddress(base);
        dlg->SetAddressDisplayWidth(digits);
        dlg->SetFlashChipsPerSector(chips);
        dlg->FormShow();
    }
    // Each call replaces dlg with a fresh dialog, so state never carries over from an earlier case
    // in a loop.
    void MakeBlank(const std::string& chip = "FOUR64K", int chips = 1, uint64_t base = 0x10000000, int digits = 8) {
        dlg = std::make_unique<TBlankCheckDialog>(link, probe);
        Configure(chip, chips, base, digits);
    }
    void MakeSum(const std::string& chip = "FOUR64K", int chips = 1, uint64_t base = 0x10000000) {
        dlg = std::make_unique<TChecksumDialog>(link, probe, [this](uint32_t& s) {
            ++sumReads;
            s = sumOk ? sum : 0;
            return sumOk;
        });
        Configure(chip, chips, base, 8);
    }
    // Switches the method first, then fills in both texts; the texts are only read when StartClick
    // runs.
    void Specific(const std::string& from, const std::string& to) {
        dlg->MethodClick(TFlashScanDialog::SCAN_SPECIFIC_SECTORS);
        dlg->lists.FromText = from;
        dlg->lists.ToText = to;
    }
    // Hands the dialog to the shared RunTicks helper, with 20 and the tick cap; each, when given,
    // is called along the way.
    int Run(int maxTicks = 100000, const std::function<void()>& each = nullptr) {
        return RunTicks(*dlg, 20, maxTicks, each);
    }
};

// Each case's expected range, traced through the table. FOUR64K with 2 chips over the whole chip
// gives 4 × $10000 × 2 = 512K. Sectors 2 to 3 of FOUR64K start at $10000 and end at $30000. GROWS
// "$3" to "6" covers four $2000 sectors from $3000, which ends at $B000.
TEST_F(ScanFixture, RangesFollowTheSectorTable) {
    struct Case {
        const char* chip;
        int chips;
        const char* from;  // nullptr: the entire chip
        const char* to;
        uint64_t start, end;
    };
    const uint64_t b = 0x10000000;
    const Case cases[] = {
        {"FOUR64K", 2, nullptr, nullptr, b, b + 512 * 1024},
        {"FOUR64K", 1, "2", "3", b + 0x10000, b + 0x30000},
        {"GROWS", 1, "2", "3", b + 0x1000, b + 0x5000},
        {"GROWS", 1, "$3", "6", b + 0x3000, b + 0xB000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + " " + (c.from ? c.from : "all"));
        // Pass 0 runs Blank Check and pass 1 runs Checksum over the same case. Both recorders are
        // cleared first, so size 1 means this StartClick alone asked for one range.
        for (int which = 0; which < 2; ++which) {
            probe.blankRanges.clear();
            probe.checksumRanges.clear();
            if (which == 0) MakeBlank(c.chip, c.chips);
            else MakeSum(c.chip, c.chips);
            if (c.from) Specific(c.from, c.to);
            dlg->StartClick();
            const auto& ranges = which == 0 ? probe.blankRanges : probe.checksumRanges;
            ASSERT_EQ(ranges.size(), 1u);
            EXPECT_EQ(ranges[0], std::make_pair(c.start, c.end));
        }
    }
}

// State 1 is the running state. StartClick itself polls once, so one poll is counted before any
// tick. The run also shows "Blank Check Complete" before it settles on "Passed".
TEST_F(ScanFixture, BlankCheckPassesAfterTheRoutineStops) {
    MakeBlank();
    dlg->StartClick();
    EXPECT_EQ(dlg->View().Label, "Blank Check in Progress");
    EXPECT_EQ(dlg->State(), 1);
    EXPECT_EQ(busy, 1);
    EXPECT_FALSE(dlg->View().StartEnabled);
    EXPECT_EQ(link.polls, 1);  // the start's own poll
    bool sawComplete = false;
    Run(100000, [&] { sawComplete = sawComplete || dlg->View().Label == "Blank Check Complete"; });
    EXPECT_TRUE(sawComplete);
    EXPECT_EQ(dlg->View().Label, "Blank Check Passed");
    EXPECT_EQ(dlg->View().Gauge, 100);
    EXPECT_TRUE(dlg->View().StartEnabled);
    EXPECT_EQ(probe.results, 1);
    // Another run in the same showing.
    dlg->StartClick();
    Run();
    EXPECT_EQ(probe.results, 2);
}

// The address is printed at the set display width: 8 digits pads $9000 to $00009000. The 16-digit
// case expects the unpadded $123400000010. Expected is always FF, and Actual is two hex digits.
TEST_F(ScanFixture, BlankCheckFailureLabels) {
    struct Case {
        uint64_t base;
        uint64_t fail;
        uint32_t value;
        bool readFails;
        std::string label;
    };
    const Case cases[] = {
        {0x10000000, 0x10012345, 0x7E, false, "Blank Check Failed At : $10012345 Expected : FF  Actual : 7E"},
        {0x8000, 0x9000, 0x00, false, "Blank Check Failed At : $00009000 Expected : FF  Actual : 00"},
        {0x123400000000ull, 0x123400000010ull, 0xA5, false,
         "Blank Check Failed At : $123400000010 Expected : FF  Actual : A5"},
        // A result the link could not read names no address.
        {0x10000000, 0, 0, true, "Blank Check Failed"},
        // Nor does an address outside the range checked.
        {0x10000000, 0x0FFFFFFF, 0x12, false, "Blank Check Failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A base beyond 32 bits gets a display width of 16, all others 8.
        MakeBlank("FOUR64K", 1, c.base, c.base > 0xFFFFFFFFull ? 16 : 8);
        probe.blankPass = false;
        probe.blankFail = c.fail;
        probe.blankValue = c.value;
        probe.blankReadFails = c.readFails;
        dlg->StartClick();
        Run();
        EXPECT_EQ(dlg->View().Label, c.label);
        EXPECT_TRUE(dlg->View().StartEnabled);
    }
}

// The target is done after its first poll, yet the checksum still polls ten times before it takes
// the stop. That makes 11 ticks, and 11 link polls counting the start's own poll.
TEST_F(ScanFixture, ChecksumTakesAStopOnlyAfterTenPolls) {
    MakeSum();
    target.busyPolls = 1;  // the routine is done at once
    dlg->StartClick();
    EXPECT_EQ(dlg->View().Label, "Check sum in Progress");
    int ticks = 0;
    // State 1 is the running state; each pass feeds the link's current status in as one tick.
    while (dlg->State() == 1) {
        dlg->ProcessSequence(0, link.status);
        ++ticks;
    }
    EXPECT_EQ(ticks, 11);      // ten polls of the run, then the stop is taken
    EXPECT_EQ(link.polls, 11); // the start's poll and ten more
    // The sum is read when the stop is taken: only a sum that arrived completes the run.
    EXPECT_EQ(dlg->View().Label, "Check Sum Complete");
    EXPECT_EQ(sumReads, 1);
    // One more tick in the Complete state turns the label into the sum. Status 4 is the value the
    // end-to-end Program helper treats as stopped.
    dlg->ProcessSequence(0, 4);
    EXPECT_EQ(dlg->View().Label, "Check Sum = 00001234");
    EXPECT_EQ(dlg->View().Gauge, 100);
    EXPECT_TRUE(dlg->View().StartEnabled);
    // The flag stays set after the run; only FormClose clears it.
    EXPECT_EQ(busy, 1);
}

TEST_F(ScanFixture, ChecksumLabels) {
    // The sum is shown as eight uppercase hex digits, zero-padded; for example, 5 is shown as
    // 00000005.
    for (uint32_t value : {0u, 0xABCDEF12u, 0x5u}) {
        MakeSum();
        sum = value;
        dlg->StartClick();
        Run();
        char text[32];
        std::snprintf(text, sizeof text, "Check Sum = %08X", value);
        EXPECT_EQ(dlg->View().Label, text);
    }
    // A sum that could not be read is a failure, not a sum of 0.
    MakeSum();
    sumOk = false;
    dlg->StartClick();
    Run();
    EXPECT_EQ(dlg->View().Label, "Check Sum Failed");
    EXPECT_TRUE(dlg->View().StartEnabled);
}

// A run that fails never shows the completion text, not even for one tick, and its
// bar does not stand full beside the failure.
TEST_F(ScanFixture, ARunThatFailsNeverShowsItsCompletionText) {
    struct Case {
        bool blank;
        bool readFails;  // blank check: the result never arrives; checksum: the sum
        std::string label;
    };
    const Case cases[] = {
        {true, false, "Blank Check Failed At : $10012345 Expected : FF  Actual : 7E"},
        {true, true, "Blank Check Failed"},
        {false, true, "Check Sum Failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.blank) {
            MakeBlank();
            probe.blankPass = false;
            probe.blankFail = 0x10012345;
            probe.blankValue = 0x7E;
            probe.blankReadFails = c.readFails;
        } else {
            MakeSum();
            sumOk = !c.readFails;
        }
        dlg->StartClick();
        std::vector<std::string> labels;
        Run(100000, [&] {
            if (labels.empty() || labels.back() != dlg->View().Label) labels.push_back(dlg->View().Label);
        });
        labels.push_back(dlg->View().Label);
        for (const std::string& l : labels) {
            EXPECT_EQ(l.find("Complete"), std::string::npos) << l;
            EXPECT_EQ(l.find("Passed"), std::string::npos) << l;
        }
        EXPECT_EQ(dlg->View().Label, c.label);
        EXPECT_EQ(dlg->View().Gauge, 0);
        EXPECT_TRUE(dlg->View().StartEnabled);
        EXPECT_FALSE(dlg->InProgress());
        // The fixture's knobs outlive each dialog, so they are put back before the next case.
        probe.blankPass = true;
        probe.blankReadFails = false;
        sumOk = true;
    }
}

// The target stays busy for 3000 polls. The gauge must already be 95 by poll 2304 and never go
// above 95 while running, then jump to 100 when the result arrives.
TEST_F(ScanFixture, TheCreepReaches95AndStaysThereUntilTheResult) {
    MakeSum();
    target.busyPolls = 3000;
    dlg->StartClick();
    int at2304 = -1, highest = 0, polls = 0;
    Run(100000, [&] {
        if (dlg->State() == 1) {
            ++polls;
            highest = std::max(highest, dlg->View().Gauge);
            if (polls == 2304) at2304 = dlg->View().Gauge;
        }
    });
    EXPECT_EQ(at2304, 95);
    EXPECT_EQ(highest, 95);
    EXPECT_EQ(dlg->View().Gauge, 100);
}

// Each unusable sector count gives exactly one message at FormShow, and Start stays disabled. A
// StartClick anyway scans nothing and leaves state 0.
TEST_F(ScanFixture, SectorCountsTheDialogCannotUseAreRefusedWhenShown) {
    for (const char* chip : {"NOSECTORS", "ZEROSECTORS", "TOOMANY"}) {
        for (int which = 0; which < 2; ++which) {
            SCOPED_TRACE(std::string(chip) + (which ? " checksum" : " blank check"));
            sink.Clear();
            if (which == 0) MakeBlank(chip);
            else MakeSum(chip);
            EXPECT_EQ(sink.Count(), 1u);
            EXPECT_FALSE(dlg->View().StartEnabled);
            dlg->StartClick();
            EXPECT_TRUE(probe.blankRanges.empty());
            EXPECT_TRUE(probe.checksumRanges.empty());
            EXPECT_EQ(dlg->State(), 0);
        }
    }
}

// FOUR64K has sectors 1 to 4. Out-of-range, backwards and unreadable entries each give one
// message, scan nothing, and leave the dialog ready. For an empty From text only the count is
// checked, since its text comes from the conversion.
TEST_F(ScanFixture, TypedRangesAreChecked) {
    struct Case {
        bool blank;
        const char* from;
        const char* to;
        std::string message;
    };
    const Case cases[] = {
        {true, "0", "2", "Sectors 0 to 2 are not within Sectors 1 to 4"},
        {true, "3", "2", "Sectors 3 to 2 are backwards: the From sector must not be after the To sector"},
        {true, "1", "5", "Sectors 1 to 5 are not within Sectors 1 to 4"},
        {true, "zz", "2", "zz is not a valid number. Entry Ignored"},
        {false, "4", "9", "Sectors 4 to 9 are not within Sectors 1 to 4"},
        {false, "4", "1", "Sectors 4 to 1 are backwards: the From sector must not be after the To sector"},
        {false, "", "2", ""},  // the conversion's own text
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + "-" + c.to);
        if (c.blank) MakeBlank();
        else MakeSum();
        sink.Clear();
        Specific(c.from, c.to);
        dlg->StartClick();
        ASSERT_EQ(sink.Count(), 1u);
        if (!c.message.empty()) {
            EXPECT_EQ(sink.Last(), c.message);
        }
        EXPECT_TRUE(probe.blankRanges.empty());
        EXPECT_TRUE(probe.checksumRanges.empty());
        EXPECT_TRUE(dlg->View().StartEnabled);
        EXPECT_EQ(dlg->State(), 0);
    }
}

// First the probe's scan start fails, so no poll is made. Then the start succeeds but its first
// poll fails. Both cases give one communications message and leave state 0.
TEST_F(ScanFixture, FailuresAtTheStartLeaveTheDialogReady) {
    MakeBlank();
    probe.scanStartOk = false;
    dlg->StartClick();
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{"Target Communications Error"});
    EXPECT_EQ(dlg->State(), 0);
    EXPECT_TRUE(dlg->View().StartEnabled);
    EXPECT_EQ(link.polls, 0);

    sink.Clear();
    probe.scanStartOk = true;
    link.pollResults = {false};
    dlg->StartClick();
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{"Target Communications Error"});
    EXPECT_EQ(dlg->State(), 0);
    EXPECT_TRUE(dlg->View().StartEnabled);
}

// One good tick runs first, then the next poll fails mid-run. For both dialogs, that ends the run
// with one message and gives the Start button back.
TEST_F(ScanFixture, AFailedPollEndsTheRunAndGivesTheButtonBack) {
    for (int which = 0; which < 2; ++which) {
        if (which == 0) MakeBlank();
        else MakeSum();
        target.busyPolls = 50;
        dlg->StartClick();
        dlg->ProcessSequence(0, link.status);
        sink.Clear();
        link.pollResults = {false};
        dlg->ProcessSequence(0, link.status);
        EXPECT_EQ(sink.Texts(), std::vector<std::string>{"Target Communications Error"});
        EXPECT_EQ(dlg->State(), 0);
        EXPECT_TRUE(dlg->View().StartEnabled);
    }
}

// A non-zero error byte aborts the run even when status is 4. The sum is never read, and the error
// is shown once. After that the dialog is idle and ignores further ticks.
TEST_F(ScanFixture, AnErrorByteAbortsWhateverTheStatus) {
    MakeSum();
    dlg->StartClick();
    dlg->ProcessSequence(0x11, 4);
    EXPECT_EQ(dlg->View().Label, "Sequence Aborted");
    EXPECT_EQ(dlg->View().Gauge, 0);
    EXPECT_TRUE(dlg->View().StartEnabled);
    EXPECT_EQ(link.errorsShown, std::vector<uint8_t>{0x11});
    EXPECT_EQ(sumReads, 0);
    // Idle: further ticks do nothing, even with an error byte.
    dlg->ProcessSequence(0x11, 4);
    EXPECT_EQ(link.errorsShown.size(), 1u);
}

// Close aborts the probe's routine once and sends no stop over the link. FormClose then clears the
// busy flag and the label.
TEST_F(ScanFixture, CloseLeavesTheRoutineAndFormCloseClearsTheFlag) {
    MakeBlank();
    target.busyPolls = 50;
    dlg->StartClick();
    dlg->CloseClicked();
    EXPECT_EQ(dlg->State(), 0);
    EXPECT_EQ(probe.aborts, 1);
    EXPECT_EQ(link.stops, 0);
    dlg->FormClose();
    EXPECT_EQ(busy, 0);
    EXPECT_EQ(dlg->View().Label, "");
}

// Entering To lists the sectors from From to the last sector and selects the last one. Entering
// From lists the sectors from 1 to To, capped at the table's six sectors. An unreadable To text is
// reported once, when To is left.
TEST_F(ScanFixture, BlankCheckListsSelectAroundTheOtherBox) {
    MakeBlank("GROWS");
    dlg->lists.FromText = "3";
    dlg->ToListEnter();
    EXPECT_EQ(dlg->lists.ToItems, (std::vector<std::string>{"3", "4", "5", "6"}));
    EXPECT_EQ(dlg->lists.ToText, "6");
    dlg->lists.ToText = "$2";
    dlg->FromListEnter();
    EXPECT_EQ(dlg->lists.FromItems, (std::vector<std::string>{"1", "2"}));
    // A To text beyond the table lists no more sectors than there are.
    dlg->lists.ToText = "40";
    dlg->FromListEnter();
    EXPECT_EQ(dlg->lists.FromItems.size(), 6u);
    // An unreadable To text is reported once, when To is left; entering From then
    // leaves its list empty without a second message.
    sink.Clear();
    dlg->lists.ToText = "abc";
    EXPECT_FALSE(dlg->ToListLeave());
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{"'abc' is not a valid integer value"});
    dlg->FromListEnter();
    EXPECT_TRUE(dlg->lists.FromItems.empty());
    EXPECT_EQ(sink.Count(), 1u);
}

TEST_F(ScanFixture, AnEmptyListIsAConversionErrorForBlankCheckOnly) {
    // Blank Check converts a list's text as it is when the list is left; Checksum lets
    // an empty list pass. Entering the other list leaves it empty in both, quietly.
    for (const bool blank : {true, false}) {
        SCOPED_TRACE(blank ? "blank check" : "checksum");
        blank ? MakeBlank("GROWS") : MakeSum("GROWS");
        for (const bool emptyTo : {true, false}) {
            sink.Clear();
            dlg->lists.FromText = emptyTo ? "2" : "";
            dlg->lists.ToText = emptyTo ? "" : "4";
            EXPECT_EQ(emptyTo ? dlg->ToListLeave() : dlg->FromListLeave(), !blank);
            EXPECT_EQ(sink.Count(), blank ? 1u : 0u);
            if (emptyTo) dlg->FromListEnter();
            else dlg->ToListEnter();
            EXPECT_TRUE(emptyTo ? dlg->lists.FromItems.empty() : dlg->lists.ToItems.empty());
            EXPECT_EQ(sink.Count(), blank ? 1u : 0u);
        }
    }
}

}  // namespace
