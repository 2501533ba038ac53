#pragma once
// The Checksum dialog: the resident routine adds up the whole chip or a range of
// sectors and the dialog shows the sum. The twin of the Blank Check dialog
// (TFlashScanDialog holds what they share).
#include <cstdint>
#include <functional>

#include "operations/BlankChk.h"

// Reads the routine's sum; false when it could not be read (the flash engine has
// said why). The program reads it through TFlashProbe::GetChecksum(Sum).
using TChecksumReader = std::function<bool(uint32_t& sum)>;

class TChecksumDialog : public TFlashScanDialog {
public:
    // A stop is taken only after this many polls of a run.
    static constexpr uint32_t kMinPolls = 10;

    TChecksumDialog(TOperationLink& link, TOperationProbe& probe, TChecksumReader reader)
        : TFlashScanDialog(link, probe), reader_(std::move(reader)) {}

    void ChecksumMethodRadioGroupClick(int index) { MethodClick(index); }
    void CheckSumFromComboBoxEnter() { FromListEnter(); }
    void CheckSumToComboBoxEnter() { ToListEnter(); }
    void CheckSumButtonClick() { StartClick(); }
    void CheckSumCancelButtonClick() { CloseClicked(); }

protected:
    TWords Words() const override;
    bool StartRoutine(uint64_t start, uint64_t end) override;
    bool ReadResult(std::string& text) override;

private:
    TChecksumReader reader_;
};

// The thin Qt dialog over TChecksumDialog (caption "Checksum Flash").
class TChecksumDialogForm : public TFlashScanForm {
public:
    explicit TChecksumDialogForm(TChecksumDialog& controller, QWidget* parent = nullptr);
    QComboBox* CheckSumFromComboBox() const { return FromComboBox; }
    QComboBox* CheckSumToComboBox() const { return ToComboBox; }
    QPushButton* CheckSumButton() const { return StartButton; }
    QPushButton* CheckSumCancelButton() const { return CancelButton; }
    QProgressBar* CheckSumInProgressGauge() const { return Gauge; }
    QLabel* ChecksumInProgressLabel() const { return ProgressLabel; }
};
