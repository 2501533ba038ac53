/*
 * Writes a flash range into an S-record file one chunk per tick. StartUpload checks the range,
 * opens the atomic file, writes the header, reads the first chunk and sets state 1. Each Step in
 * state 1 polls the target, then reads the next chunk until current_ passes end_, and moves to
 * state 2. State 2 writes the trailer and commits the file; every abort path discards the
 * temporary.
 */
#include "operations/UploadDlg.h"

#include <algorithm>

#include "files/IOUtil.h"
#include "operations/OperationCommon.h"
#include "platform/Messages.h"
#include "ui/UiSeams.h"

// The count byte covers 4 address bytes, the data and 1 checksum byte. The checksum is the one's
// complement of the low byte of the sum of all of them. Example: one byte 0x12 at address 0 gives
// bytes 06 00 00 00 00 12, sum 0x18, line "S3060000000012E7".
std::string SRecordLine(uint32_t address, const uint8_t* data, size_t count) {
    std::vector<uint8_t> bytes{static_cast<uint8_t>(count + 5), static_cast<uint8_t>(address >> 24),
                               static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 8),
                               static_cast<uint8_t>(address)};
    bytes.insert(bytes.end(), data, data + count);
    std::string line = "S3";
    uint32_t sum = 0;
    for (uint8_t b : bytes) {
        sum += b;
        line += bh_ops::HexByte(b);
    }
    return line + bh_ops::HexByte(~sum & 0xFF);
}

// ---------------------------------------------------------------- the dialog

bool TUploadDialog::FourByteRule() const {
    // These CPU types read in aligned 4-byte units (see AccessFor).
    switch (cpuType_) {
        case 90: case 93: case 94: case 95: case 98: case 135: case 140: case 143: case 144: return true;
        default: return false;
    }
}

// Called where the run ends or has not begun: a step sets the state to idle first.
void TUploadDialog::UpdateUploadButton() { EnableStart(!fields.UploadToFileEdit.empty() && state_ == 0); }

void TUploadDialog::FormActivate() {
    // The first activation sets the range to the whole flash and clears gauge and label; later
    // ones only refresh the button when no run is under way.
    RunHandler([&] {
        if (!activated_) {
            // The whole flash: its base to its last byte.
            activated_ = true;
            fields.StartUploadAtEdit = TIOUtils::NumberToString(static_cast<int64_t>(flashStart_), displayWidth_);
            fields.EndUploadAtEdit = TIOUtils::NumberToString(static_cast<int64_t>(flash_.LastShown()), displayWidth_);
            SetGauge(0);
            SetLabel("");
        }
        // An activation while a step waits on the target changes nothing of the run.
        if (InProgress()) return;
        UpdateUploadButton();
        WriteBusy(false);
    });
}

void TUploadDialog::ProgramBrowseButtonClick() {
    RunHandler([&] {
        if (InProgress()) return;
        // A chooser set through SetFileChooser is used instead of the default one.
        bh::FileChooser& chooser = chooser_ ? *chooser_ : bh::Files();
        std::string initial;
        // The dialog opens in the typed file's folder, the separator included.
        const size_t slash = fields.UploadToFileEdit.find_last_of("/\\");
        if (slash != std::string::npos) initial = fields.UploadToFileEdit.substr(0, slash + 1);
        bh::FileRequest request;
        request.caption = "Upload Flash to .s19 File";
        request.filter = ".s19 Files|*.s19";
        request.directory = initial;
        request.fileName = "*.s19";
        const std::string chosen = chooser.SaveFileName(nullptr, request);
        // A cancelled choice disables start until a file is chosen.
        if (chosen.empty()) {
            EnableStart(false);
            return;
        }
        fields.UploadToFileEdit = chosen;
        EnableStart(true);
        SetLabel("");
    });
}

void TUploadDialog::UploadButtonClick() {
    RunHandler([&] {
        if (InProgress()) return;
        StartUpload();
    });
}

// Example with the four-byte rule: address 0x1002 and length 5 start the read at 0x1000 with 2 + 5
// = 7 rounded up to 8 bytes, size 4. Otherwise access width 16 at 0x1001 falls back to size 1
// because the address is odd.
uint8_t TUploadDialog::AccessFor(uint64_t address, uint32_t length, uint64_t& aligned, uint32_t& readLength) const {
    aligned = address;
    readLength = length;
    if (FourByteRule()) {
        aligned = address & ~uint64_t{3};
        readLength = static_cast<uint32_t>(address - aligned) + length;
        readLength = (readLength + 3) & ~uint32_t{3};
        return 4;
    }
    uint8_t size = 1;
    switch (accessWidth_) {
        case 16: size = 2; break;
        case 32:
        case 64: size = 4; break;
        default: size = 1; break;
    }
    // Ragged ends are read a byte at a time.
    if (address % size != 0 || length % size != 0) size = 1;
    return size;
}

bool TUploadDialog::ReadUploadRange(uint64_t& start, uint64_t& end) const {
    const int64_t s = TIOUtils::StringToNumber64(fields.StartUploadAtEdit);
    // Each conversion is checked right after it is made.
    if (!TIOUtils::LastConversionValid()) return false;
    const int64_t e = TIOUtils::StringToNumber64(fields.EndUploadAtEdit);
    if (!TIOUtils::LastConversionValid()) return false;
    start = static_cast<uint64_t>(s);
    end = static_cast<uint64_t>(e);
    // Only flash bytes: End is at most the last one, and one byte is a range.
    if (start > end) {
        bh::ShowMessage(bh_ops::BackwardsText("Addresses", Num(start), Num(end), "start", "end") + ", Upload Aborted");
        return false;
    }
    if (!InFlash(start, end)) {
        bh::ShowMessage(OutsideFlashText(start, end) + ", Upload Aborted");
        return false;
    }
    // S3 records hold 32-bit addresses, so the range must end at or below 0xFFFFFFFF.
    if (end > 0xFFFFFFFFull) {
        bh::ShowMessage("Addresses above $FFFFFFFF do not fit S3 records, Upload Aborted");
        return false;
    }
    return true;
}

void TUploadDialog::StartUpload() {
    // state_ 0 keeps Step idle until the first chunk has been read.
    state_ = 0;
    dataWritten_ = false;
    uint64_t start = 0, end = 0;
    if (!ReadUploadRange(start, end)) {
        ClearOutcome();  // no completion beside a refused range
        return;
    }
    // From here on the run is under way: a file that does not open ends it as aborted.
    BeginRun();
    const std::string& name = fields.UploadToFileEdit;
    if (!file_.Open(name) || !WriteLine(kHeader)) {
        file_.Discard();  // keeps Error()
        bh::ShowError("Error opening " + name + ": " + file_.Error());
        return;
    }
    name_ = name;
    start_ = start;
    end_ = end;
    current_ = start;
    // Example: start 0x1002 and end 0x1401 with the four-byte rule begin at 0x1000; 0x401 / 1024 +
    // 1 gives 2 reads.
    const uint64_t first = FourByteRule() ? start & ~uint64_t{3} : start;
    readsNeeded_ = static_cast<uint32_t>((end - first) / kChunk + 1);
    readsDone_ = 0;
    ResetPollCount();
    SetProgress("Upload in Progress");
    // A failed first read leaves state 0 and the start button as it was.
    if (!ReadChunk()) return;
    EnableStart(false);
    state_ = 1;
    WriteBusy(InProgress());
}

bool TUploadDialog::ReadChunk() {
    const uint64_t left = end_ - current_ + 1;
    const auto length = static_cast<uint32_t>(std::min<uint64_t>(left, kChunk));
    uint64_t at = current_;
    uint32_t readLength = length;
    const uint8_t size = AccessFor(current_, length, at, readLength);
    // Bytes the link does not fill stay 0xFF and count as blank.
    buffer_.assign(readLength, 0xFF);
    if (!link_.ReadSized(at, size, 0, readLength, buffer_.data())) {
        file_.Discard();
        bh::ShowMessage("Flash Read Failed, Upload Aborted");
        return false;
    }
    // 32-byte groups from the chunk's start; bytes outside the range are never written.
    for (uint32_t off = 0; off < readLength; off += 32) {
        const uint64_t first = at + off;
        const uint64_t last = first + std::min<uint32_t>(32, readLength - off) - 1;
        const uint64_t lo = std::max(first, start_), hi = std::min(last, end_);
        if (lo > hi) continue;
        const uint8_t* bytes = buffer_.data() + (lo - at);
        const size_t n = static_cast<size_t>(hi - lo + 1);
        if (std::all_of(bytes, bytes + n, [](uint8_t b) { return b == 0xFF; })) continue;
        if (!WriteLine(SRecordLine(static_cast<uint32_t>(lo), bytes, n))) {
            WriteFailed();
            return false;
        }
        dataWritten_ = true;
    }
    // The next chunk starts after the bytes actually read, so aligned reads stay aligned.
    current_ = at + readLength;
    return true;
}

void TUploadDialog::WriteFailed() {
    file_.Discard();  // keeps Error()
    bh::ShowError("Error writing " + name_ + ": " + file_.Error() + ", Upload Aborted");
}

std::string TUploadDialog::Num(uint64_t value) const {
    return TIOUtils::NumberToString(static_cast<int64_t>(value), displayWidth_);
}

void TUploadDialog::Abort() {
    file_.Discard();
    UpdateUploadButton();
}

void TUploadDialog::Step(int32_t state, uint8_t status) {
    state_ = 0;
    if (state == 1) {
        // Any status but 4 is polled until kPollLimit; a time-out or an ended wait aborts the run.
        if (status != 4) {
            switch (Poll(false, kPollLimit, "No response from Target, Upload Aborted")) {
                case TPoll::Waiting: state_ = 1; return;
                case TPoll::TimedOut: Abort(); return;
                default:
                    SetLabel("Upload Aborted");
                    Abort();
                    return;
            }
        }
        ResetPollCount();
        // While current_ has not passed end_, bytes remain: the gauge counts chunks against
        // readsNeeded_, capped at 100.
        if (current_ <= end_ && current_ > start_) {
            ++readsDone_;
            SetGauge(static_cast<int>(std::min<uint64_t>(100, uint64_t{readsDone_} * 100 / readsNeeded_)));
            if (!ReadChunk()) {
                SetLabel("Upload Aborted");
                Abort();
                return;
            }
            state_ = 1;
            return;
        }
        state_ = 2;
        return;
    }
    if (state != 2) return;
    // A blank range writes no trailer, only the header; Commit puts the temporary in place of the
    // chosen file, and only then is written_ updated.
    if (dataWritten_ && !WriteLine(kTrailer)) {
        WriteFailed();
        UpdateUploadButton();
        return;
    }
    if (!file_.Commit()) {
        WriteFailed();
        UpdateUploadButton();
        return;
    }
    written_ = name_;
    // The upload has completed: its status line stands under the note of a blank range.
    SetGauge(100);
    SetLabel("Upload Complete");
    UpdateUploadButton();
    if (!dataWritten_) bh::ShowMessage("Flash within address range is blank. Resulting file is empty");
}
