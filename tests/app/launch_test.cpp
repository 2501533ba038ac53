// The operation launchers and the sequence timer, over a recording target session.
#include <gtest/gtest.h>

#include <filesystem>

#include "../operations/launch_doubles.h"
#include "app/Launchers.h"
#include "app/MainLogic.h"
#include "operations/PrgmDlg.h"
#include "platform/Clock.h"
#include "platform/Convert.h"
#include "platform/Messages.h"
#include "test_support.h"

namespace {

using bhtest::ops::FakeImage;
using bhtest::ops::FakeLink;
using bhtest::ops::RecordingProbe;

// A dialog that counts its ticks.
class CountingDialog : public TOperationFrame {
public:
    using TOperationFrame::TOperationFrame;
    // Counts the calls to Step, so a test can see which dialog the sequence timer served.
    int ticks = 0;
    // Sets the inherited state_ to 1, the value the test gives each dialog before it runs the
    // timer.
    void Begin() { state_ = 1; }

protected:
    // Ignores both arguments and only counts the call.
    void Step(int32_t, uint8_t) override { ++ticks; }
};

struct LaunchFixture : bhtest::ops::LaunchFixtureBase<RecordingProbe> {
    void SetUp() override {
        // Launchers are started first; the sink is then cleared so that any message from start-up
        // is not counted in a test.
        StartLaunchers();
        sink.Clear();
    }
};

TEST_F(LaunchFixture, TimerServesOnlyTheFirstBusyDialogInTheFixedOrder) {
    CountingDialog program(link, probe), erase(link, probe), checksum(link, probe);
    launchers->dialogs.Program = &program;
    launchers->dialogs.Erase = &erase;
    launchers->dialogs.Checksum = &checksum;
    for (auto* d : {&program, &erase, &checksum}) d->Begin();
    // The link's status and error are what the timer reads on each tick.
    link.status = 0x14;
    link.error = 0;
    // With no busy flag set, no dialog is stepped and reply_status stays 0.
    launchers->SequenceTimerTimer();  // no flag set: nothing
    EXPECT_EQ(program.ticks + erase.ticks + checksum.ticks, 0);
    EXPECT_EQ(state.reply_status, 0);
    // With Erase and Checksum both busy, only Erase is stepped, and the link's status 0x14 is
    // copied into state.status.
    state.EraseBusy = 1;
    state.ChecksumBusy = 1;
    launchers->SequenceTimerTimer();
    EXPECT_EQ(erase.ticks, 1);
    EXPECT_EQ(checksum.ticks, 0);
    EXPECT_EQ(state.status, 0x14);
    // Once Program is busy as well, it is served before Erase, giving the order Program, Erase,
    // Checksum.
    state.ProgramBusy = 1;
    launchers->SequenceTimerTimer();
    EXPECT_EQ(program.ticks, 1);
    EXPECT_EQ(erase.ticks, 1);
}

TEST_F(LaunchFixture, ProgramLauncherSetsUpShowsRemembersStopsAndCloses) {
    const std::string file = dir.file("app.s19");
    bhtest::WriteFile(file, "S9030000FC\n");
    // The image contents come from the fake image (32 bytes at 0x4000), not from the file, which
    // holds only an S9 record.
    image.images = {FakeImage::Bytes(0x4000, 32)};
    settings->WriteLastFile(file);
    // Each poll reports status 4, so every routine ends at the next poll.
    link.onPoll = [this] { link.status = 4; };  // every routine is done by the next poll
    int shows = 0;
    // Stands in for showing the dialog modally; the checks inside run while the dialog is
    // registered and the timer is on.
    launchers->ShowProgramDialog = [&](TProgramDialog& d) {
        ++shows;
        EXPECT_EQ(launchers->dialogs.Program, &d);
        EXPECT_EQ(timer.back(), "on");
        EXPECT_EQ(d.fields.ProgramFromFileEdit, file);
        EXPECT_EQ(d.fields.LoadImageStartsAtEdit, "0x00004000");
        // Nothing remembered in this run: the scan proposes the image start, never
        // the flash base (an image linked at $4000 must not land at 0).
        EXPECT_EQ(d.fields.StartProgrammingAtEdit, "0x00004000");
        EXPECT_TRUE(d.View().StartEnabled);
        EXPECT_EQ(d.BusBytes(), 2u);
        d.fields.StartProgrammingAtEdit = "0x00004000";
        d.ProgramButtonClick();
        EXPECT_EQ(state.ProgramBusy, 1);
        // The loop is capped at 1000 ticks, so a sequence that never finishes fails the test
        // instead of hanging it.
        for (int i = 0; i < 1000 && d.InProgress(); ++i) launchers->SequenceTimerTimer();
        EXPECT_EQ(d.View().Label, "Program/Verify Complete");
        return 1;
    };
    launchers->ProgramFlashBtnClick();
    EXPECT_EQ(shows, 1);
    // The session log records, in order: the probe load, the mcs value, a setup with unprotect 1
    // on cpu32, then stop and close.
    EXPECT_EQ(session.log, (std::vector<std::string>{"probe:ProgramFile", "mcs:01", "setup:1:cpu32:2097152",
                                                     "stop", "close"}));
    EXPECT_EQ(timer, (std::vector<std::string>{"on", "off"}));
    // After the dialog closes, its pointer and busy flag are cleared, while both start addresses
    // and the last file are kept.
    EXPECT_EQ(launchers->dialogs.Program, nullptr);
    EXPECT_EQ(state.ProgramBusy, 0);
    EXPECT_EQ(state.LastLoadStart, "0x00004000");
    EXPECT_EQ(state.LastProgramStart, "0x00004000");
    EXPECT_EQ(settings->ReadLastFile(), file);
    // The next run shows the remembered start; after a board file was read the
    // defaults clear the file edit, but "LastFile" fills it again.
    state.ProgramDefaults = 1;
    launchers->ProgramFlashBtnClick();
    EXPECT_EQ(shows, 2);
}

TEST_F(LaunchFixture, FailedSetupOrAnErrorInsideTheLauncherStillClosesAndFrees) {
    // When setup fails, the dialog is never shown and the timer never runs, but the connection is
    // still closed and the pointer cleared.
    session.setupOk = false;
    int shows = 0;
    launchers->ShowProgramDialog = [&](TProgramDialog&) { return ++shows; };
    launchers->ProgramFlashBtnClick();
    EXPECT_EQ(shows, 0);
    EXPECT_EQ(session.log.back(), "close");
    EXPECT_TRUE(timer.empty());
    EXPECT_EQ(launchers->dialogs.Program, nullptr);

    // A width that is not a number: the error reaches the caller, the connection is
    // closed and the dialog is gone.
    session.setupOk = true;
    session.log.clear();
    state.form.FlashWidthEdit = "wide";
    // The conversion error escapes ProgramFlashBtnClick only after the close is logged and the
    // dialog is freed.
    EXPECT_THROW(launchers->ProgramFlashBtnClick(), bh::EConvertError);
    EXPECT_EQ(shows, 0);
    EXPECT_EQ(session.log.back(), "close");
    EXPECT_EQ(launchers->dialogs.Program, nullptr);
    EXPECT_TRUE(timer.empty());
}

TEST_F(LaunchFixture, RowsOfTheLauncherTable) {
    // Flash ID names the empty key, so an earlier operation's driver image is not reused.
    EXPECT_STREQ(bh::launch_rows::FlashID.probe_key, "");
    int shown = 0;
    for (const bh::LauncherRow* row : {&bh::launch_rows::Verify, &bh::launch_rows::Erase}) {
        session.log.clear();
        // Runs each row with a callback that counts shows; the expected log below is built from
        // the row's own flags.
        launchers->Run(*row, false, [&] { ++shown; });
        std::vector<std::string> expected{std::string("probe:") + row->probe_key,
                                          std::string("mcs:0") + (row->program_erase ? "1" : "0"),
                                          std::string("setup:") + (row->unprotect ? "1" : "0") + ":cpu32:2097152"};
        // "stop" is expected only for rows that set stop_after.
        if (row->stop_after) expected.push_back("stop");
        expected.push_back("close");
        EXPECT_EQ(session.log, expected) << row->name;
    }
    EXPECT_EQ(shown, 2);
}

TEST_F(LaunchFixture, BufferedDecisionNeedsTheRoutineAndTheSequence) {
    // CPU32 names no buffered routine.
    EXPECT_FALSE(bh::BufferedProgrammingChosen(state));
    // Scans every vendor and chip; the last CPU whose section names BuffProgLoadFileBE is the one
    // left selected.
    for (int v = 1; v <= state.cpu_device_list.VendorCount(); ++v)
        for (int c = 1; c <= state.cpu_device_list.ChipCount(v); ++c)
            if (!state.cpu_iniFile->ReadString(state.cpu_device_list.ChipName(v, c), "BuffProgLoadFileBE", "").empty()) {
                state.cpu_vendor = v;
                state.cpu_chip = c;
            }
    ASSERT_FALSE(state.cpu_iniFile->ReadString(state.CpuChipName(), "BuffProgLoadFileBE", "").empty());
    // With that CPU, a Spansion S29GL128P gives buffered programming and an AMD Am29LV160DB does
    // not, so the flash chip decides as well.
    ASSERT_TRUE(bh::FlashOutlineClick(state, "Spansion", "S29GL128P"));
    EXPECT_TRUE(bh::BufferedProgrammingChosen(state));
    ASSERT_TRUE(bh::FlashOutlineClick(state, "AMD", "Am29LV160DB"));
    EXPECT_FALSE(bh::BufferedProgrammingChosen(state));
}

TEST(DisplaySize, OnlyWholeBusWidthsAreShown) {
    bh::RecordingSink sink;
    bh::ScopedMessageSink scoped(sink);
    struct Case { int32_t bits, chips, size; bool ok; };
    // For the accepted cases the size is bits/8 times chips: 16x2 gives 4, 32x2 gives 8 and 8x1
    // gives 1.
    for (Case c : {Case{8, 1, 1, true}, Case{16, 2, 4, true}, Case{32, 2, 8, true}, Case{8, 3, 0, false},
                   Case{32, 4, 0, false}, Case{0, 1, 0, false}, Case{4, 1, 0, false}}) {
        int32_t size = 0;
        EXPECT_EQ(bh::ValidDisplaySize(c.bits, c.chips, size), c.ok) << c.bits << "x" << c.chips;
        if (c.ok) {
            EXPECT_EQ(size, c.size);
        }
    }
    // Each of the four rejected cases reports exactly one message.
    EXPECT_EQ(sink.Count(), 4u);
}

}  // namespace
