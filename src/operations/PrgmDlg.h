#pragma once
// The Program dialog: scans an image file, checks it against the flash, optionally
// erases the sectors it covers and programs it block by block, for every chip
// family (plain, buffered, page-write, SAM7, CMF, MPC5554).
//
// TProgramDialog is the controller (all the logic, driven one tick at a time);
// TProgramDialogForm is the thin QDialog over it.
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "operations/FormCommon.h"
#include "operations/ImageFrame.h"
#include "operations/OperationCommon.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

// The dialog's edits and boxes as the controller sees them.
struct TProgramFields {
    std::string ProgramFromFileEdit;
    std::string LoadImageStartsAtEdit = "$0000";
    std::string LoadImageEndsAtEdit = "$0000";
    std::string StartProgrammingAtEdit = "$0000";
    bool EraseBeforeProgramCheckBox = false;
    bool EraseBeforeProgramEnabled = true;
    // The file chooser's preselection (SetFileType).
    int FilterIndex = 1;
    std::string ChooserFileName = "*.elf";
};

class TProgramDialog : public TImageFrame {
public:
    static constexpr size_t kBufferSize = 16501;  // one TBuffer
    static constexpr uint32_t kPollLimit = 3000;
    static constexpr int kErasePauseTicks = 70;
    // The most bytes handed to the routine per run on the flashes whose routine takes
    // several units (CMF 64-byte blocks of one module, SAM7 pages, PIC32 rows) in one
    // run; a run takes that much only where the target RAM holds it (RunBytes).
    static constexpr uint32_t kRunBytes = 4096;
    // A running routine is polled again within the same tick while it runs, for at
    // most this many polls and this much time (one tick of the window's timer).
    static constexpr uint32_t kPollsPerTick = 64;
    static constexpr uint64_t kPollTickMs = 2;
    static constexpr const char* kChooserFilter = bh_ops::kImageFilter;

    TProgramDialog(TOperationLink& link, TOperationProbe& probe, TOperationImage& image);

    // ---- launcher interface
    void SetFileType(const std::string& ext) override;
    void GoToDefaults() { fields.ProgramFromFileEdit.clear(); }
    void FormCreate();
    void FormShow();

    // ---- user actions (the form forwards them)
    void ProgramBrowseButtonClick();
    void ProgramFromFileEditExit();
    void ProgramButtonClick();
    // The user changed the start or the image start edit.
    void StartProgrammingAtEditChange();
    void ProgramCancelButtonClick() { CloseClicked(); }
    // The form is closing (also reached through Close).
    void ProgramFormClose() { FormClose(); }

    TProgramFields fields;

    // ---- what tests and the form may read
    enum TFamily { FAMILY_OTHER, FAMILY_BUFFERED, FAMILY_PAGE, FAMILY_SAM7, FAMILY_CMF, FAMILY_MPC5554 };
    TFamily Family() const;
    uint32_t ProgramWidth() const;
    uint32_t BlockSize() const { return blockSize_; }
    uint32_t BlockCount() const { return blockCount_; }
    uint32_t BlocksSent() const { return blocksSent_; }
    uint64_t ImageStart() const override { return imageStart_; }
    uint64_t ImageEnd() const override { return imageEnd_; }
    uint32_t Sam7Controller() const { return sam7Controller_; }
    uint32_t FirstEraseSector() const { return eraseFirst_; }
    uint32_t LastEraseSector() const { return eraseLast_; }
    uint32_t HeldPage() const { return pageHeld_; }
    // PIC32: the row the flash controller programs in one operation (flash.ini
    // RowSize; 0 every word on its own).
    uint32_t RowSize() const { return rowSize_; }
    // The data of one run the target RAM from B holds (bh::RunBytes of the chip's or
    // CPU's TargetRamSize): kRunBytes, or 1 KB.
    uint32_t RunBytes() const { return runBytes_; }

protected:
    void Step(int32_t state, uint8_t status) override;
    void OnSequenceAborted() override;
    void OnTimedOut() override;
    void OnStepFailed() override;
    void OnCloseClicked() override;
    void OnFormClose() override;

private:
    // One piece of an image block handed to the target: a whole block, or the part of
    // a block that lies in one page (page-write) or one sector (buffered).
    struct TSegment {
        uint64_t Target = 0;     // flash address
        uint32_t Source = 0;     // offset in the data buffer
        uint32_t Length = 0;
        uint32_t Page = 0;       // page-write: sector number of the page
    };

    std::string Num(uint64_t value) const;  // NumberToString with the display width
    uint32_t SectorOf(uint64_t address) const;  // 1-based, last whose start <= address
    std::string BaseName(const std::string& path) const;

    // The CMF columns of the sector table; false after a message.
    bool BuildBankTable();
    bool CheckGeometry();
    void ScanStep() override;
    void ClearImageRange() override;
    bool ScanImage(const std::string& fileName) override;
    // The start and image start edits: the moved image must lie in the flash.
    bool CheckStart() override;
    bool CheckBlock(uint64_t address, uint32_t length, const std::string& fileName, bool inRun);
    bool ReadBlock(uint64_t& address, uint16_t& length);

    // erase first
    bool EraseSector(uint32_t n);
    void ContinueErase(uint8_t status);

    // programming
    bool BuildProgramSteps();
    bool StartProgramming();
    bool NextImageBlock(bool& exhausted);
    bool QueueBlock(uint64_t address, uint16_t length);
    // CMF: the loaded image's run at `address` in pieces of one sector each (a run
    // of the routine stays in one block of one module); pieces outside the flash are
    // not part of the image.
    void QueueCmfRun(uint64_t address, uint32_t length);
    bool SendSegment(const TSegment& seg);
    bool ProgramBuffer(uint64_t target, const uint8_t* data, uint32_t length);
    bool SendStartedBlockPoll();
    TPoll PollTarget();
    // True when the running routine has stopped; else false, with the state set to
    // `waitState` while it runs, or left idle after a failed or timed-out poll. Polls
    // until the routine has stopped, within kPollsPerTick polls and kPollTickMs.
    bool HasStopped(uint8_t status, int32_t waitState);
    void ConfirmFirstBlock(uint8_t status);
    void ProgramNextBlock(uint8_t status);
    void FinishProgramming();
    // A block's program failed at `fail` (shown with `digits` digits), or, when the
    // engine names no address (kNoAddress), in the block last handed to it.
    void ProgramFailedAt(uint64_t fail, int digits);
    void ReportReadError();
    void EndWithError(const std::string& message);

    // page-write
    bool WritePage(uint32_t page, uint64_t target, uint32_t length, uint32_t source);
    bool VerifyPage(uint32_t page);


    // scan results
    uint64_t imageStart_ = 0, imageEnd_ = 0;
    uint32_t blockSize_ = 1024;
    uint32_t blockCount_ = 0;
    uint32_t blocksSent_ = 0;
    uint32_t chunkBlocks_ = 1;  // scan blocks the last image block read counts for
    uint32_t sam7Controller_ = 0;
    uint32_t rowSize_ = 0;
    uint32_t runBytes_ = kRunBytes;
    // Runs of several units (SAM7 pages, PIC32 rows, LPC21xx 4 KB copies): the image is
    // read in blocks that never reach over the end of a run of the block size in the
    // flash (the reader's boundary), so that a unit is split between two runs only where
    // the image itself ends or breaks off.
    bool alignedRuns_ = false;
    int64_t offset_ = 0;

    // geometry
    std::vector<uint32_t> bankBase_;    // per sector (CMF)
    std::vector<uint32_t> bankNumber_;  // per sector (CMF): number within its bank
    bool geometryOk_ = true;            // the sector and bank tables were accepted when shown

    // erase first
    uint32_t eraseFirst_ = 0, eraseLast_ = 0, eraseCurrent_ = 0;
    int32_t eraseWaitTime_ = 0;
    int pauseCounter_ = 0;
    bool eraseResultTaken_ = false;

    // program steps
    std::vector<TFlashCommandStep> steps_;
    std::vector<bool> placeholder_;  // buffered: step address is the sector start

    // the block being sent
    std::deque<TSegment> pending_;
    TSegment current_;
    bool resultTaken_ = true;         // the running routine's result has been read
    bool firstBlock_ = true;          // state 2 takes the first block's result
    std::vector<uint8_t> firstData_;  // the first block, for the erase-first resend
    TSegment firstSeg_;

    // page-write
    uint32_t pageHeld_ = 0;

    std::array<uint8_t, kBufferSize> data_{};
    std::array<uint8_t, kBufferSize> page_{};
};

// The thin Qt dialog over TProgramDialog (caption "Program Flash").
class TProgramDialogForm : public TOperationForm {
public:
    TProgramDialogForm(TProgramDialog& controller, QWidget* parent = nullptr);
    TProgramDialog& Controller() { return ctl_; }
    // Copies the controller's fields and view into the widgets.
    void Refresh() override;

    QLineEdit* ProgramFromFileEdit = nullptr;
    QPushButton* ProgramBrowseButton = nullptr;
    QLineEdit* LoadImageStartsAtEdit = nullptr;
    QLineEdit* LoadImageEndsAtEdit = nullptr;
    QLineEdit* StartProgrammingAtEdit = nullptr;
    QCheckBox* EraseBeforeProgramCheckBox = nullptr;
    QPushButton* ProgramButton = nullptr;
    QPushButton* ProgramCancelButton = nullptr;
    QProgressBar* ProgramInProgressGauge = nullptr;
    QLabel* ProgramInProgressLabel = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void done(int result) override;

private:
    void PullEdits();
    TProgramDialog& ctl_;
};
