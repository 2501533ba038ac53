// A run the user stops ends as stopped, in every dialog that runs the resident
// routine: Close pressed while a routine start waits for the target (the worker's
// wait lets the click through, and the interrupted start then fails) shows no box,
// leaves no failed or complete status line and starts nothing more.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "amd_sequences.h"
#include "erase_doubles.h"
#include "files/IOUtil.h"
#include "files/LargeIniFile.h"
#include "operation_fixture.h"
#include "operations/BlankChk.h"
#include "operations/CkSumDlg.h"
#include "operations/EraseDlg.h"
#include "operations/FillDlg.h"
#include "operations/PrgmDlg.h"
#include "operations/VerfyDlg.h"

namespace {

using bhtest::ops::FakeImage;
using bhtest::ops::RecordingBus;
using bhtest::ops::ScanProbe;

constexpr uint64_t kBase = 0x100000;

const std::string kFlashIni = std::string() + R"([CHIP]
SectorCount=8
SectorSize=$1000
[AMD:LV8/16]
ResetSequence=0
)" + bhtest::ops::kAmdSectorErase8 + bhtest::ops::kAmdProgram;

struct StopFixture : bhtest::ops::OperationFixture {
    ScanProbe probe;
    RecordingBus bus;
    FakeImage image;
    std::map<uint64_t, uint8_t> flash;
    uint8_t busy = 0;
    std::string file;
    // Routine starts so far; at start number `closeAt` the user presses Close while
    // the start waits, and the start fails as an abandoned worker's does.
    int starts = 0, closeAt = 0;
    TOperationFrame* running = nullptr;
    bool routineRuns = false;
    int runPolls = 0;

    void SetUp() override {
        TIOUtils::SetDisplayHexAs(DISPLAY_AS_DOLLAR);
        TIOUtils::SetDefaultInputRadix(DECIMAL_RADIX);
        LoadFlashIni(kFlashIni);
        file = dir.file("image.s19");
        bhtest::WriteFile(file, "S9030000FC\n");
        probe.flash = &flash;
        link.memory = &flash;
        probe.onStart = [this] {
            if (++starts == closeAt) {
                running->CloseClicked();  // the form's Close: the run ends ...
                running->FormClose();     // ... and the dialog closes
                probe.programOk = probe.verifyStartOk = probe.scanStartOk = false;
                return;
            }
            routineRuns = true;
            runPolls = 0;
        };
        link.onPoll = [this] {
            if (routineRuns && ++runPolls >= 2) routineRuns = false;
            link.status = routineRuns ? 0 : 4;
        };
    }
    void Configure(TOperationFrame& d) { ConfigureChip(d, busy, kBase, kBase + 0x8000); }
};

// Each dialog, made and started over several routine starts (three sectors, three
// blocks, ...; the scans have one start).
struct Dialog {
    const char* name;
    int starts;
    std::function<std::unique_ptr<TOperationFrame>(StopFixture&)> start;
};

const Dialog kDialogs[] = {
    {"Erase", 3,
     [](StopFixture& f) {
         auto d = std::make_unique<TEraseDialog>(f.link, f.probe, f.bus);
         f.Configure(*d);
         f.running = d.get();
         d->FormShow();
         d->EraseMethodRadioGroupClick(TEraseDialog::ERASE_SPECIFIC_SECTORS);
         d->lists.FromText = "2";
         d->lists.ToText = "4";
         d->EraseButtonClick();
         return d;
     }},
    {"Blank Check", 1,
     [](StopFixture& f) {
         auto d = std::make_unique<TBlankCheckDialog>(f.link, f.probe);
         f.Configure(*d);
         f.running = d.get();
         d->FormShow();
         d->StartClick();
         return d;
     }},
    {"Checksum", 1,
     [](StopFixture& f) {
         auto d = std::make_unique<TChecksumDialog>(f.link, f.probe, [](uint32_t& s) {
             s = 1;
             return true;
         });
         f.Configure(*d);
         f.running = d.get();
         d->FormShow();
         d->StartClick();
         return d;
     }},
    {"Program", 3,
     [](StopFixture& f) {
         f.image.images = {FakeImage::Bytes(kBase, 3000)};
         auto d = std::make_unique<TProgramDialog>(f.link, f.probe, f.image);
         f.Configure(*d);
         f.running = d.get();
         d->fields.ProgramFromFileEdit = f.file;
         d->fields.StartProgrammingAtEdit = "";
         d->FormCreate();
         d->FormShow();
         d->ProgramButtonClick();
         return d;
     }},
    {"Verify", 3,
     [](StopFixture& f) {
         f.image.images = {FakeImage::Bytes(kBase, 3000)};
         auto d = std::make_unique<TVerifyDialog>(f.link, f.probe, f.image);
         f.Configure(*d);
         f.running = d.get();
         d->fields.VerifyFromFileEdit = f.file;
         d->fields.StartVerifyingEdit = "";
         d->FormShow();
         d->VerifyButtonClick();
         return d;
     }},
    {"Fill", 3,
     [](StopFixture& f) {
         auto d = std::make_unique<TFillDialog>(f.link, f.probe);
         f.Configure(*d);
         f.running = d.get();
         d->FormShow();
         d->fields.FillValueEdit = "$A5";
         d->fields.FillFromEdit = "$100000";
         d->fields.FillToEdit = "$100AFF";
         d->FillButtonClick();
         return d;
     }},
};

TEST_F(StopFixture, ARunTheUserStopsEndsAsStopped) {
    for (const Dialog& d : kDialogs) {
        // Close at the first routine start (in the start button's handler) and at a
        // later one (in a tick of the sequence timer).
        for (int at : {1, d.starts}) {
            SCOPED_TRACE(std::string(d.name) + " stopped at start " + std::to_string(at));
            sink.Clear();
            starts = 0;
            closeAt = at;
            routineRuns = false;
            probe.programOk = probe.verifyStartOk = probe.scanStartOk = true;
            std::unique_ptr<TOperationFrame> dlg = d.start(*this);
            std::vector<std::string> labels{dlg->View().Label};
            RunTicks(*dlg, 20, 10000, [&] { labels.push_back(dlg->View().Label); });
            EXPECT_EQ(starts, at) << "a start after the Close";
            EXPECT_FALSE(dlg->InProgress());
            EXPECT_FALSE(dlg->StopPending());
            EXPECT_EQ(sink.Texts(), std::vector<std::string>{});
            EXPECT_TRUE(sink.Questions().empty());
            EXPECT_EQ(dlg->View().Label, "");
            EXPECT_EQ(dlg->View().Gauge, 0);
            EXPECT_TRUE(dlg->View().StartEnabled);
            EXPECT_EQ(busy, 0);
            for (const std::string& l : labels)
                for (const char* claim : {"Failed", "Complete", "Passed", "Matches", "Error", "Aborted"})
                    EXPECT_EQ(l.find(claim), std::string::npos) << l;
            // The dialog still works: a new run completes and reports again.
            sink.Clear();
            starts = 0;
            closeAt = 0;
            probe.programOk = probe.verifyStartOk = probe.scanStartOk = true;
            dlg = d.start(*this);
            RunTicks(*dlg, 20, 10000);
            EXPECT_EQ(sink.Texts(), std::vector<std::string>{});
            EXPECT_EQ(dlg->View().Gauge, 100) << dlg->View().Label;
        }
    }
}

}  // namespace
