// The Verify, Erase, Blank Check and Checksum launchers over a recording target
// session: the launcher table, the setters the dialogs receive, what is remembered,
// the sequence timer reaching the shown dialog, and the clean-up on every path.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "app/Launchers.h"
#include "app/Launchers_Verify.h"
#include "app/MainLogic.h"
#include "erase_doubles.h"
#include "launch_doubles.h"
#include "files/IOUtil.h"
#include "operations/BlankChk.h"
#include "operations/VerfyDlg.h"
#include "platform/Clock.h"
#include "platform/Convert.h"
#include "platform/Messages.h"
#include "test_support.h"

namespace {

using bhtest::ops::FakeImage;
using bhtest::ops::FakeLink;
using bhtest::ops::RecordingBus;
using bhtest::ops::ScanProbe;

// Runs the check launchers over the fixture's recording session: bus records bus cycles, and the
// checksum callback hands back `sum` and reports success.
struct CheckLaunchFixture : bhtest::ops::LaunchFixtureBase<ScanProbe> {
    RecordingBus bus;
    std::unique_ptr<bh::CheckLaunchers> checks;
    // Shown by the Checksum dialog as "Check Sum = 0000CAFE".
    uint32_t sum = 0xCAFE;

    void SetUp() override {
        session.briefSetup = true;
        StartLaunchers();
        // After a fatal failure in StartLaunchers there is nothing to build the launchers on.
        if (HasFatalFailure()) return;
        // The 16-bit width gives the dialogs 2-byte bus accesses and verify blocks of width 16.
        state.form.FlashWidthComboBox = "16";
        checks = std::make_unique<bh::CheckLaunchers>(*launchers, *settings, link, probe, image, bus,
                                                      [this](uint32_t& s) {
                                                          s = sum;
                                                          return true;
                                                      });
        // Every poll of the link reports status 4.
        link.onPoll = [this] { link.status = 4; };
        // The chip's protection status reads (Erase asks before it erases): none is protected.
        link.onRead = [](uint64_t, uint32_t length, uint8_t* out) { std::fill(out, out + length, 0); };
        sink.Clear();
    }

    // Ticks the window's timer until the dialog is idle.
    void Tick(TOperationFrame& d) {
        // At most 1000 ticks, ending as soon as the dialog is idle, so a stuck dialog cannot hang
        // the test.
        for (int i = 0; i < 1000 && d.InProgress(); ++i) launchers->SequenceTimerTimer();
    }
};

TEST_F(CheckLaunchFixture, EachLauncherFollowsItsRowOfTheTable) {
    struct Case {
        const char* name;
        void (bh::CheckLaunchers::*click)();
        std::vector<std::string> log;
        // Points at the OperationDialogs member that holds this launcher's dialog while it is
        // shown.
        TOperationFrame* bh::OperationDialogs::*slot;
    };
    const Case cases[] = {
        {"verify", &bh::CheckLaunchers::VerifyBtnClick, {"probe:VerifyFile", "mcs:00", "setup:0", "close"},
         &bh::OperationDialogs::Verify},
        {"erase", &bh::CheckLaunchers::EraseFlashBtnClick,
         {"probe:EraseFile", "mcs:01", "setup:1", "stop", "close"}, &bh::OperationDialogs::Erase},
        {"blank check", &bh::CheckLaunchers::BlankCheckBtnClick,
         {"probe:BlankCheckFile", "mcs:00", "setup:0", "stop", "close"}, &bh::OperationDialogs::BlankCheck},
        {"checksum", &bh::CheckLaunchers::ChecksumBtnClick,
         {"probe:CheckSumFile", "mcs:00", "setup:0", "stop", "close"}, &bh::OperationDialogs::Checksum},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        session.log.clear();
        timer.clear();
        int shows = 0;
        // While the dialog shows, it sits in its slot and the sequence timer is on.
        checks->ShowDialog = [&](TOperationFrame& d) {
            ++shows;
            EXPECT_EQ(launchers->dialogs.*c.slot, &d);
            EXPECT_EQ(timer, std::vector<std::string>{"on"});
            return 0;
        };
        (checks.get()->*c.click)();
        EXPECT_EQ(shows, 1);
        // Every log ends in "close"; only Verify has no "stop" before it.
        EXPECT_EQ(session.log, c.log);
        // Once the dialog returns the timer is off again and the slot is cleared.
        EXPECT_EQ(timer, (std::vector<std::string>{"on", "off"}));
        EXPECT_EQ(launchers->dialogs.*c.slot, nullptr);
    }
}

// A failed setup shows no dialog and starts no timer, but still closes the connection and leaves
// both slots empty.
TEST_F(CheckLaunchFixture, AFailedSetUpShowsNothingAndClosesTheConnection) {
    session.setupOk = false;
    int shows = 0;
    checks->ShowDialog = [&](TOperationFrame&) { return ++shows; };
    checks->EraseFlashBtnClick();
    checks->BlankCheckBtnClick();
    EXPECT_EQ(shows, 0);
    EXPECT_TRUE(timer.empty());
    EXPECT_EQ(session.log, (std::vector<std::string>{"probe:EraseFile", "mcs:01", "setup:1", "close",
                                                     "probe:BlankCheckFile", "mcs:00", "setup:0", "close"}));
    EXPECT_EQ(launchers->dialogs.Erase, nullptr);
    EXPECT_EQ(launchers->dialogs.BlankCheck, nullptr);
}

TEST_F(CheckLaunchFixture, TheEraseDialogGetsTheSelectionAndRunsOnTheTimer) {
    checks->ShowDialog = [&](TOperationFrame& frame) {
        auto& d = static_cast<TEraseDialog&>(frame);
        EXPECT_EQ(d.SectorCount(), 35u);
        // From the 16-bit flash width set in SetUp.
        EXPECT_EQ(d.BusBytes(), 2u);
        EXPECT_TRUE(d.View().StartEnabled);
        d.EraseButtonClick();
        // EraseBusy is raised while the erase runs and lowered again once the launcher returns.
        EXPECT_EQ(state.EraseBusy, 1);
        Tick(d);
        EXPECT_EQ(d.View().Label, "Chip Erase Complete");
        return 1;
    };
    checks->EraseFlashBtnClick();
    EXPECT_EQ(state.EraseBusy, 0);
    // After the dialog closes the bus saw one cycle: $F0 written as two bytes, matching the 16-bit
    // width.
    ASSERT_EQ(bus.cycles.size(), 1u);  // the reset sequence
    EXPECT_EQ(bus.cycles[0].value, 0xF0u);
    EXPECT_EQ(bus.cycles[0].bytes, 2u);
}

TEST_F(CheckLaunchFixture, BlankCheckAndChecksumRunOnTheTimer) {
    checks->ShowDialog = [&](TOperationFrame& frame) {
        auto& d = static_cast<TFlashScanDialog&>(frame);
        EXPECT_EQ(d.SectorCount(), 35u);
        d.StartClick();
        Tick(d);
        return 1;
    };
    checks->BlankCheckBtnClick();
    ASSERT_EQ(probe.blankRanges.size(), 1u);
    EXPECT_EQ(probe.blankRanges[0], std::make_pair(uint64_t{0}, uint64_t{0x200000}));
    EXPECT_EQ(state.BlankCheckBusy, 0);

    std::string label;
    checks->ShowDialog = [&](TOperationFrame& frame) {
        auto& d = static_cast<TFlashScanDialog&>(frame);
        d.StartClick();
        Tick(d);
        label = d.View().Label;
        return 1;
    };
    checks->ChecksumBtnClick();
    // The callback's sum, shown as eight hex digits.
    EXPECT_EQ(label, "Check Sum = 0000CAFE");
    EXPECT_EQ(state.ChecksumBusy, 0);
}

TEST_F(CheckLaunchFixture, VerifyShowsTheLastFileAndRemembersTheChoice) {
    const std::string first = dir.file("first.s19"), second = dir.file("second.s19");
    bhtest::WriteFile(first, "S9030000FC\n");
    bhtest::WriteFile(second, "S9030000FC\n");
    image.images = {FakeImage::Bytes(0x1000, 64)};
    settings->WriteLastFile(first);
    // The start Program was closed with on that file, for the image starting at $1000.
    state.LastStartFile = first;
    state.LastLoadStart = "$1000";
    state.LastProgramStart = "$2000";
    state.VerifyDefaults = 1;  // the edit is cleared, then filled from the settings
    checks->ShowDialog = [&](TOperationFrame& frame) {
        auto& d = static_cast<TVerifyDialog&>(frame);
        EXPECT_EQ(d.fields.VerifyFromFileEdit, first);
        // The start comes from LastProgramStart, not LastLoadStart, shown in the 0x form chosen
        // before the click.
        EXPECT_EQ(d.fields.StartVerifyingEdit, "0x00002000");
        EXPECT_TRUE(d.View().StartEnabled);
        d.VerifyButtonClick();
        EXPECT_EQ(state.VerifyBusy, 1);
        Tick(d);
        EXPECT_EQ(d.View().Label, "Flash Content Matches File");
        EXPECT_EQ(probe.Of("Verify")[0]->block.Address, 0x2000u);
        EXPECT_EQ(probe.Of("Verify")[0]->block.Width, 16u);
        // A second file typed and left: the dialog reads it, and it is the one remembered.
        d.fields.VerifyFromFileEdit = second;
        // Leaving the edit makes the dialog read the typed file.
        d.VerifyFromFileEditExit();
        EXPECT_EQ(d.LastReadFile(), second);
        return 1;
    };
    // Set before the launch so the dialog's fields use the 0x form.
    TIOUtils::SetDisplayHexAs(DISPLAY_AS_0x);
    checks->VerifyBtnClick();
    // Once the dialog returns, the launcher stores the file it read last as the last file.
    EXPECT_EQ(settings->ReadLastFile(), second);
    EXPECT_EQ(state.VerifyBusy, 0);
    EXPECT_EQ(session.log.back(), "close");
}

TEST_F(CheckLaunchFixture, AConversionErrorEndsTheLauncherAndFreesTheDialog) {
    state.form.FlashChipsPerSectorComboBox = "two";
    checks->ShowDialog = [&](TOperationFrame&) { return 1; };
    // The non-numeric chips-per-sector entry throws out of the launcher, yet the slot is freed and
    // the connection closed.
    EXPECT_THROW(checks->ChecksumBtnClick(), bh::EConvertError);
    EXPECT_EQ(launchers->dialogs.Checksum, nullptr);
    EXPECT_EQ(session.log.back(), "close");
}

}  // namespace
