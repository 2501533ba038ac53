#pragma once
// The Verify dialog: compares the flash with an image file. Each image block of at
// most 1024 bytes is handed to the resident compare routine; the next one follows
// when the target has stopped and the routine reported a match.
//
// TVerifyDialog is the controller (driven one tick at a time); TVerifyDialogForm is
// the thin QDialog over it.
#include <array>
#include <cstdint>
#include <string>

#include "operations/FormCommon.h"
#include "operations/ImageFrame.h"
#include "operations/OperationCommon.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

// The dialog's edits as the controller sees them.
struct TVerifyFields {
    std::string VerifyFromFileEdit;
    std::string LoadImageStartsAtEdit = "0";
    std::string LoadImageEndsAtEdit = "0";
    std::string StartVerifyingEdit = "0";
    // The file chooser's preselection (SetFileType).
    int FilterIndex = 1;
    std::string ChooserFileName = "*.elf";
};

class TVerifyDialog : public TImageFrame {
public:
    static constexpr size_t kBufferSize = 16501;  // one TBuffer
    static constexpr uint16_t kBlockSize = 1024;
    static constexpr const char* kChooserFilter = bh_ops::kImageFilter;

    TVerifyDialog(TOperationLink& link, TOperationProbe& probe, TOperationImage& image);

    // ---- launcher interface
    void SetFileType(const std::string& ext) override;
    void GoToDefaults() { fields.VerifyFromFileEdit.clear(); }
    void FormShow();

    // ---- user actions (the form forwards them)
    void VerifyBrowseButtonClick();
    void VerifyFromFileEditExit();
    void VerifyButtonClick();
    // The user changed the start edit.
    void StartVerifyingEditChange();
    void VerifyCancelButtonClick() { CloseClicked(); }

    TVerifyFields fields;

    // ---- what tests and the form may read
    uint32_t BlockCount() const { return blockCount_; }  // blocks after the first
    uint32_t BlocksDone() const { return blocksDone_; }
    uint64_t ImageStart() const override { return imageStart_; }
    uint64_t ImageEnd() const override { return imageEnd_; }
    int64_t Offset() const { return offset_; }

protected:
    void Step(int32_t state, uint8_t status) override;
    void OnSequenceAborted() override;
    void OnStepFailed() override;
    void OnFormClose() override;

private:
    // Swapped blocks are read as the program dialog reads them, from bus-write
    // boundaries, so that their 4-byte groups match what it wrote.
    uint32_t Granularity() const { return Swapping() ? CompareWidth() : IsMpc5554() ? 8u : 1u; }
    uint32_t BusBits() const { return static_cast<uint32_t>(chipWidth_) * chips_; }
    uint32_t CompareWidth() const;  // bytes a swapped block is rounded to
    bool Swapping() const;
    uint64_t Address(uint64_t a) const { return displayWidth_ == 16 ? a : (a & 0xFFFFFFFFull); }
    std::string Num(uint64_t value) const;

    bool ScanImage(const std::string& fileName) override;
    // The start edit: the moved image must lie in the flash.
    bool CheckStart() override;
    void ScanStep() override;
    void ClearImageRange() override;
    bool ReadImageBlock(uint64_t& address, uint16_t& length);
    enum class TNext { Block, End, Refused };
    TNext NextBlock();
    bool SendBlock();
    void Mismatch(uint64_t address, uint32_t expected, uint32_t actual);
    void VerifyNextBlock(uint8_t status);
    void FinishVerify();


    uint64_t imageStart_ = 0, imageEnd_ = 0;
    uint32_t blockCount_ = 0;  // image blocks after the first (scan)
    uint32_t blocksDone_ = 0;  // blocks compared in this run
    uint32_t blocksRead_ = 0;  // blocks read in this run, in range or not
    int64_t offset_ = 0;
    uint64_t blockAddress_ = 0;
    uint16_t blockLength_ = 0;
    std::array<uint8_t, kBufferSize> data_{};
};

// The thin Qt dialog over TVerifyDialog (caption "Verify Flash").
class TVerifyDialogForm : public TOperationForm {
public:
    TVerifyDialogForm(TVerifyDialog& controller, QWidget* parent = nullptr);
    TVerifyDialog& Controller() { return ctl_; }
    void Refresh() override;

    QLineEdit* VerifyFromFileEdit = nullptr;
    QPushButton* VerifyBrowseButton = nullptr;
    QLineEdit* LoadImageStartsAtEdit = nullptr;
    QLineEdit* LoadImageEndsAtEdit = nullptr;
    QLineEdit* StartVerifyingEdit = nullptr;
    QPushButton* VerifyButton = nullptr;
    QPushButton* VerifyCancelButton = nullptr;
    QProgressBar* VerifyInProgressGauge = nullptr;
    QLabel* VerifyInProgressLabel = nullptr;

protected:
    void Prepare() override { ctl_.FormShow(); }

private:
    void PullEdits();
    TVerifyDialog& ctl_;
};
