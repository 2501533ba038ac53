#pragma once
// The Fill dialog: one 8-, 16- or 32-bit value written over a range of flash by the
// resident program routine, block by block on the sequence timer. Page-write chips
// are filled page by page: the page is read back, the pattern merged in, the whole
// page programmed and then compared on the target.
//
// TFillDialog is the controller the tests drive one tick at a time; TFillDialogForm
// is its thin QDialog (caption "Fill Flash").
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "operations/FormCommon.h"
#include "operations/OperationFrame.h"

class QComboBox;
class QLineEdit;

// The dialog's entries as the user typed or chose them.
struct TFillFields {
    std::string FillValueEdit = "$00";
    std::string FillSizeComboBox = "8";
    std::string FillFromEdit = "$0000";
    std::string FillToEdit = "$0000";
    // The value, size and range entries take input (off while a fill runs).
    bool InputsEnabled = true;
};

class TFillDialog : public TOperationFrame {
public:
    // Polls of one block before the fill gives up.
    static constexpr uint32_t kPollLimit = 1000;
    // Bytes of one pattern block on plain chips.
    static constexpr uint32_t kBlockSize = 1024;
    // The largest SAM7 page.
    static constexpr uint32_t kMaxSam7Page = 16384;
    // The page image buffer (a page must fit it).
    static constexpr uint32_t kPageBuffer = 16500;

    TFillDialog(TOperationLink& link, TOperationProbe& probe) : TOperationFrame(link, probe) {}

    TFillFields fields;

    // FormShow: the page size, the sector table and the entries re-shown.
    void FormShow();
    // Fill pressed: checks the entries, loads the program steps and starts the first
    // block. Nothing is written when a check fails.
    void FillButtonClick();
    void FillCancelButtonClick() { CloseClicked(); }

    // Range and blocks of the run under way (for tests and the form).
    uint64_t FillStart() const { return start_; }
    uint64_t FillEnd() const { return end_; }
    uint32_t BlockCount() const { return blockCount_; }

protected:
    void Step(int32_t state, uint8_t status) override;
    void OnSequenceAborted() override { Idle(); }
    void OnTimedOut() override { Idle(); }
    void OnStepFailed() override { Idle(); }
    void OnCloseClicked() override { Idle(); }
    void OnFormClose() override {
        state_ = 0;
        Idle();
    }

private:
    // Back to idle: Fill and the entries usable again.
    void Idle();
    bool CheckEntries(uint32_t& width, uint64_t& value, uint64_t& start, uint64_t& end);
    bool LoadProgramSteps();
    // How the flash takes its data: the unit it programs whole (bus words; doublewords
    // on MPC5554; 64-byte blocks on CMF; pages on SAM7), the block handed to the routine
    // and the routine's write width. False after a message.
    bool ChooseBlocks();
    // The pattern byte for flash address `a` inside the range.
    uint8_t PatternAt(uint64_t a) const;
    // Plain chips: the bus-aligned block at `at` of `length` bytes, the range's bytes
    // from the pattern and the rest of its bus words as the flash holds them.
    bool WriteBlock(uint64_t at, uint32_t length);
    // Page chips: the page of sector `page` (0-based) with the range's bytes merged in.
    bool WritePage(size_t page);
    bool StartRoutine(uint64_t at, uint32_t length);
    // Page chips: compares the page just programmed on the target.
    bool VerifyPage();
    void RunningStep(uint8_t status);
    bool ReadFlash(uint64_t at, uint32_t length, uint8_t* out);

    // The run, captured when Fill was pressed.
    uint32_t widthBytes_ = 1;
    std::array<uint8_t, 4> unit_{};
    uint64_t start_ = 0, end_ = 0;           // the range, End inclusive
    uint64_t alignedStart_ = 0, alignedLast_ = 0;  // whole bus words, both ends inclusive
    uint64_t next_ = 0;                      // next address to write (plain chips)
    size_t page_ = 0, lastPage_ = 0;         // pages of the range (page chips)
    uint32_t blockCount_ = 0, blocksDone_ = 0;
    bool pagePath_ = false;
    uint32_t unitBytes_ = 1;                 // programmed whole: partial ones are completed
    uint32_t blockSize_ = kBlockSize;
    uint32_t programWidth_ = 1;
    uint32_t sam7Controller_ = 0;
    std::vector<uint32_t> bankBase_, bankNumber_;  // CMF: per sector
    std::vector<uint8_t> head_, tail_;       // the first and last units as read back
    std::vector<uint8_t> buffer_;
    uint64_t written_ = 0;                   // address of the block or page last handed on
    uint32_t writtenLength_ = 0;
};

class TFillDialogForm : public TOperationForm {
public:
    explicit TFillDialogForm(TFillDialog& controller, QWidget* parent = nullptr);
    void Refresh() override;
    TFillDialog& Controller() { return ctl_; }

    QLineEdit* FillValueEdit = nullptr;
    QComboBox* FillSizeComboBox = nullptr;
    QLineEdit* FillFromEdit = nullptr;
    QLineEdit* FillToEdit = nullptr;
    QPushButton* FillButton = nullptr;
    QPushButton* FillCancelButton = nullptr;
    QProgressBar* FillInProgressGauge = nullptr;
    QLabel* FillInProgressLabel = nullptr;

protected:
    void Prepare() override { ctl_.FormShow(); }

private:
    void PullEdits();
    TFillDialog& ctl_;
};
