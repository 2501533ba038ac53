#include "operations/BlankChk.h"

#include "files/LargeIniFile.h"
#include "operations/OperationCommon.h"
#include "platform/Messages.h"

namespace {

constexpr uint64_t kNoAddress = ~uint64_t{0};
constexpr uint32_t kNoValue = ~uint32_t{0};

using bh_ops::HexDigits;

}  // namespace

// ---------------------------------------------------------------- the shared frame

TFlashScanDialog::TFlashScanDialog(TOperationLink& link, TOperationProbe& probe) : TSectorRangeFrame(link, probe) {}

void TFlashScanDialog::FormShow() {
    RunHandler([&] {
        EnableStart(true);
        EnableClose(true);
        SetGauge(0);
        state_ = 0;
        PrepareShow();
        BuildRangeTable();
        ShowRangeLists();
        WriteBusy(InProgress());
        Changed();
    });
}

void TFlashScanDialog::StartClick() {
    RunHandler([&] {
        if (!tableOk_) {
            bh::ShowMessage("Invalid Flash INI file : SectorCount");
            return;
        }
        const TWords words = Words();
        uint32_t from = 1, to = 1;
        if (!ChosenRange(words.rule, from, to)) return;
        BeginRun();
        SetProgress(words.progress);
        const bh::FlashSector& last = sectors_.sectors[to - 1];
        start_ = sectors_.sectors[from - 1].start;
        // One past the last byte: 0 for a flash ending at the top of a 64-bit address
        // space, where the routines' length (end - start) still comes out right.
        end_ = last.start + last.size;
        if (!StartRoutine(start_, end_)) {
            bh::ShowMessage("Target Communications Error");
            return;
        }
        NoteRoutineStarted();
        if (!SendStartPoll()) return;
        ResetCreep();
        EnableStart(false);
        state_ = 1;
        WriteBusy(InProgress());
    });
}

void TFlashScanDialog::Step(int32_t state, uint8_t status) {
    if (state == 1) {
        RunningPoll(status);
        return;
    }
    state_ = 0;
    if (state != 2) return;
    EnableStart(true);
    SetLabel(result_);
}

void TFlashScanDialog::RunningPoll(uint8_t status) {
    state_ = 0;
    const TWords words = Words();
    if (RoutineStopped(status, words.minPolls)) {
        // The completion text only for a run that completed; a failure is shown at once.
        std::string text;
        if (!ReadResult(text)) {
            SetGauge(0);
            SetLabel(text);
            EnableStart(true);
            return;
        }
        result_ = text;
        SetGauge(100);
        SetLabel(words.complete);
        state_ = 2;
        return;
    }
    switch (Poll(true, 0, "")) {
        case TPoll::Waiting: state_ = 1; break;
        default: EnableStart(true); break;  // the run has ended; another may start
    }
}

void TFlashScanDialog::OnSequenceAborted() { EnableStart(true); }
void TFlashScanDialog::OnStepFailed() { EnableStart(true); }

// ---------------------------------------------------------------- blank check

TFlashScanDialog::TWords TBlankCheckDialog::Words() const {
    return {"Blank Check in Progress", "Blank Check Complete", TSectorNumberRule::NumberEntry, 1};
}

void TBlankCheckDialog::PrepareShow() { shownDigits_ = 8; }

bool TBlankCheckDialog::StartRoutine(uint64_t start, uint64_t end) { return probe_.StartBlankCheck(start, end); }

bool TBlankCheckDialog::ReadResult(std::string& text) {
    uint64_t fail = kNoAddress;
    uint32_t value = kNoValue;
    if (probe_.GetBlankCheckResult(fail, value)) {
        text = "Blank Check Passed";
        return true;
    }
    // Only a byte the routine read inside the range is a place that failed; anything
    // else is a result that never arrived (the link or the engine has said why).
    if (value <= 0xFF && fail >= start_ && fail - start_ < end_ - start_)
        text = "Blank Check Failed At : $" + HexDigits(fail, shownDigits_) + " Expected : FF  Actual : " +
               HexDigits(value, 2);
    else
        text = "Blank Check Failed";
    return false;
}
