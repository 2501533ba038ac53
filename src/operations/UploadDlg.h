#pragma once
// The Upload dialog: a range of flash read through the debug link, 1024 bytes a
// tick, into an S-record file ("S00600004844521B", S3 lines of up to 32 bytes, no
// line for a group of $FF bytes, "S705800000007A"), every line ended by CR LF.
//
// The file is written to a temporary beside the chosen one and takes its place only
// when the upload completed (bh::AtomicFile): an abort, Close or a failed read leaves
// the old file as it was; a replaced file keeps its mode.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "operations/FormCommon.h"
#include "operations/OperationFrame.h"
#include "platform/AtomicFile.h"

namespace bh {
class FileChooser;
}

// One S3 line for `count` bytes at a 32-bit `address`.
std::string SRecordLine(uint32_t address, const uint8_t* data, size_t count);

struct TUploadFields {
    std::string UploadToFileEdit;
    std::string StartUploadAtEdit = "$0000";
    std::string EndUploadAtEdit = "$0000";
};

class TUploadDialog : public TOperationFrame {
public:
    static constexpr const char* kHeader = "S00600004844521B";
    static constexpr const char* kTrailer = "S705800000007A";
    static constexpr uint32_t kChunk = 1024;
    // Polls of a target that does not answer stopped before the upload gives up.
    static constexpr uint32_t kPollLimit = 1000;

    TUploadDialog(TOperationLink& link, TOperationProbe& probe) : TOperationFrame(link, probe) {}

    TUploadFields fields;
    void SetAccessWidth(int32_t bits) { accessWidth_ = bits; }
    void SetFileChooser(bh::FileChooser* chooser) { chooser_ = chooser; }

    // The dialog became the active window: the first time the range is the whole
    // flash (base to the last flash byte); later activations keep what was typed.
    void FormActivate();
    void ProgramBrowseButtonClick();
    void UploadButtonClick();
    void UploadCancelBtnClick() { CloseClicked(); }
    // The file the last completed upload wrote ("" when none did): the one remembered.
    // A name that was refused (not a regular file, no folder, read-only) or an upload
    // that did not complete leaves it as it was.
    const std::string& WrittenFile() const { return written_; }

    // Access size of the reads of a chunk at `address` of `length` bytes; `aligned`
    // gets the address the read starts at.
    uint8_t AccessFor(uint64_t address, uint32_t length, uint64_t& aligned, uint32_t& readLength) const;

protected:
    void Step(int32_t state, uint8_t status) override;
    void OnSequenceAborted() override { Abort(); }
    void OnTimedOut() override { Abort(); }
    void OnStepFailed() override { Abort(); }
    void OnCloseClicked() override { Abort(); }
    void OnFormClose() override {
        state_ = 0;
        Abort();
    }
    std::string NotCompletedText() const override { return "Upload Aborted"; }

private:
    void StartUpload();
    // The typed range, checked: flash bytes only, S3 addresses. False after a message.
    bool ReadUploadRange(uint64_t& start, uint64_t& end) const;
    // Reads the next chunk and writes its lines. False after its message (the
    // temporary is then discarded).
    bool ReadChunk();
    // A write to the file failed: the temporary is dropped and the message names the
    // file and the reason.
    void WriteFailed();
    void Abort();
    std::string Num(uint64_t value) const;  // NumberToString with the display width
    void UpdateUploadButton();
    bool FourByteRule() const;

    int32_t accessWidth_ = 8;
    bh::FileChooser* chooser_ = nullptr;
    bool activated_ = false;
    // Appends `line` and CR LF to the file.
    bool WriteLine(const std::string& line) { return file_.Write(line + "\r\n"); }

    bh::AtomicFile file_;
    std::string name_;  // the file being written, as typed
    std::string written_;
    uint64_t start_ = 0, end_ = 0, current_ = 0;
    uint32_t readsDone_ = 0, readsNeeded_ = 0;
    bool dataWritten_ = false;
    std::vector<uint8_t> buffer_;
};

class QLineEdit;

class TUploadFlashForm : public TOperationForm {
public:
    explicit TUploadFlashForm(TUploadDialog& controller, QWidget* parent = nullptr);
    void Refresh() override;
    TUploadDialog& Controller() { return ctl_; }

    QLineEdit* UploadToFileEdit = nullptr;
    QPushButton* ProgramBrowseButton = nullptr;
    QLineEdit* StartUploadAtEdit = nullptr;
    QLineEdit* EndUploadAtEdit = nullptr;
    QPushButton* UploadButton = nullptr;
    QPushButton* UploadCancelBtn = nullptr;
    QProgressBar* UploadInProgressGauge = nullptr;
    QLabel* UploadInProgressLabel = nullptr;

protected:
    void Prepare() override { ctl_.FormActivate(); }
    void changeEvent(QEvent* event) override;

private:
    void PullEdits();
    TUploadDialog& ctl_;
};
