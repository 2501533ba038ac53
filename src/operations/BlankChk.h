#pragma once
// The Blank Check dialog, and the frame it shares with the Checksum dialog: both let
// the resident routine scan the whole chip or a range of sectors in one call, follow
// it on the sequence timer and fetch its result when the target has stopped.
//
// TFlashScanDialog is that shared controller, TBlankCheckDialog the blank check
// (every byte reads $FF) and TBlankCheckDialogForm its thin QDialog.
#include <cstdint>
#include <string>

#include "operations/EraseDlgSectors.h"
#include "operations/FormCommon.h"
#include "operations/SectorRangeFrame.h"

class TFlashScanDialog : public TSectorRangeFrame {
public:
    enum TMethod { SCAN_ENTIRE_CHIP = kEntireChip, SCAN_SPECIFIC_SECTORS = kSpecificSectors };

    TFlashScanDialog(TOperationLink& link, TOperationProbe& probe);

    void FormShow() override;
    void StartClick() override;

    // The range of the last start (end exclusive).
    uint64_t RangeStart() const { return start_; }
    uint64_t RangeEnd() const { return end_; }

protected:
    struct TWords {
        const char* progress;       // label while the routine runs
        const char* complete;       // label when the routine has completed its scan
        TSectorNumberRule rule;     // how typed sector numbers are read
        uint32_t minPolls;          // status polls before a stop counts
    };
    virtual TWords Words() const = 0;
    virtual void PrepareShow() {}
    virtual bool StartRoutine(uint64_t start, uint64_t end) = 0;
    // Reads the routine's result once the target has stopped: true with the text that
    // reports it (a pass, a sum), false with the text of the failure.
    virtual bool ReadResult(std::string& text) = 0;

    void Step(int32_t state, uint8_t status) override;
    void OnSequenceAborted() override;
    void OnStepFailed() override;

    uint64_t start_ = 0, end_ = 0;

private:
    void RunningPoll(uint8_t status);
    std::string result_;  // the text of a completed run, shown on the next tick
};

class TBlankCheckDialog : public TFlashScanDialog {
public:
    TBlankCheckDialog(TOperationLink& link, TOperationProbe& probe) : TFlashScanDialog(link, probe) {
        emptyListTextIsError_ = true;
    }

    // The form's handlers, by their names.
    void BlankCheckRadioGroupClick(int index) { MethodClick(index); }
    void BlankCheckFromComboBoxEnter() { FromListEnter(); }
    void BlankCheckToComboBoxEnter() { ToListEnter(); }
    void BlankCheckOkButtonClick() { StartClick(); }
    void BlankCheckCancelButtonClick() { CloseClicked(); }

protected:
    TWords Words() const override;
    void PrepareShow() override;
    bool StartRoutine(uint64_t start, uint64_t end) override;
    bool ReadResult(std::string& text) override;

private:
    int shownDigits_ = 8;
};

// The form shared by the two dialogs (captions and names per dialog).
class TFlashScanForm : public TSectorRangeForm {
public:
    TFlashScanForm(TFlashScanDialog& controller, const TNames& names, QWidget* parent)
        : TSectorRangeForm(controller, names, parent) {}
};

// The thin Qt dialog over TBlankCheckDialog (caption "Blank Check").
class TBlankCheckDialogForm : public TFlashScanForm {
public:
    explicit TBlankCheckDialogForm(TBlankCheckDialog& controller, QWidget* parent = nullptr);
    QComboBox* BlankCheckFromComboBox() const { return FromComboBox; }
    QComboBox* BlankCheckToComboBox() const { return ToComboBox; }
    QPushButton* BlankCheckOkButton() const { return StartButton; }
    QPushButton* BlankCheckCancelButton() const { return CancelButton; }
    QProgressBar* BlankCheckInProgressGauge() const { return Gauge; }
    QLabel* BlankCheckInProgressLabel() const { return ProgressLabel; }
};
