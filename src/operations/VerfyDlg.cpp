#include "operations/VerfyDlg.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "files/IOUtil.h"
#include "operations/OperationCommon.h"
#include "platform/Convert.h"
#include "platform/Messages.h"

namespace {

constexpr uint32_t kNoValue = ~uint32_t{0};

using bh_ops::ParseQuiet;

// Parses an address edit; a bad entry is reported and stops the caller.
bool ParseLoud(const std::string& text, int64_t& value) {
    try {
        value = TIOUtils::StringToNumber64(text);
        return TIOUtils::LastConversionValid();
    } catch (const bh::EConvertError&) {
        bh::ShowMessage(text + " is not a valid number. Entry Ignored");
        return false;
    }
}

}  // namespace

TVerifyDialog::TVerifyDialog(TOperationLink& link, TOperationProbe& probe, TOperationImage& image)
    : TImageFrame(link, probe, image) {
    keepWidthInBits_ = true;
}

// The program dialog swaps the bytes of every 4-byte group of a block, rounded up to
// whole program writes, for every chip but the page-write and CMF ones; verify
// compares against the same bytes.
bool TVerifyDialog::Swapping() const { return swapBytes_ && !IsPageWrite() && !IsCmfVendor(); }
uint32_t TVerifyDialog::CompareWidth() const { return IsMpc5554() ? 8u : BusBits() / 8; }

std::string TVerifyDialog::Num(uint64_t value) const {
    return TIOUtils::NumberToString(static_cast<int64_t>(value), displayWidth_);
}

void TVerifyDialog::SetFileType(const std::string& ext) {
    TOperationFrame::SetFileType(ext);
    bh_ops::ChooserPreselection(ext, fields.FilterIndex, fields.ChooserFileName);
}

// ---------------------------------------------------------------- showing

void TVerifyDialog::FormShow() {
    RunHandler([&] {
        state_ = 0;
        SetGauge(0);
        EnableClose(true);
        scanOk_ = false;
        startRefused_ = false;
        // The start carried over holds only for the image it was given for.
        const std::string carriedImageStart = fields.LoadImageStartsAtEdit;
        bool ok = !fields.VerifyFromFileEdit.empty() && std::filesystem::is_regular_file(fields.VerifyFromFileEdit) &&
                  ScanWithCarriedStart(fields.VerifyFromFileEdit, carriedImageStart, fields.StartVerifyingEdit);
        if (ok) {
            int64_t start = 0, end = 0, at = 0;
            ok = ParseQuiet(fields.LoadImageStartsAtEdit, start) && ParseQuiet(fields.LoadImageEndsAtEdit, end) &&
                 end != 0 && ParseQuiet(fields.StartVerifyingEdit, at);
        }
        if (!ok) {
            fields.VerifyFromFileEdit.clear();
            fields.StartVerifyingEdit = "0";
            fields.LoadImageEndsAtEdit = "0";
            fields.LoadImageStartsAtEdit = "0";
        }
        for (std::string* edit : {&fields.LoadImageStartsAtEdit, &fields.LoadImageEndsAtEdit, &fields.StartVerifyingEdit}) {
            int64_t v = 0;
            if (ParseQuiet(*edit, v)) *edit = Num(static_cast<uint64_t>(v));
        }
        scanOk_ = ok;
        EnableStart(ok);
        WriteBusy(InProgress());
        Changed();
    });
}

void TVerifyDialog::VerifyBrowseButtonClick() {
    BrowseImage("Compare Flash To", kChooserFilter, fields.FilterIndex, fields.ChooserFileName,
                fields.VerifyFromFileEdit, fields.StartVerifyingEdit);
}

void TVerifyDialog::VerifyFromFileEditExit() {
    FileEditExit(fields.VerifyFromFileEdit, fields.StartVerifyingEdit);
}

void TVerifyDialog::ScanStep() {
    int64_t end = 0;
    const bool ok = ScanImage(fields.VerifyFromFileEdit) && ParseQuiet(fields.LoadImageEndsAtEdit, end) &&
                    static_cast<uint32_t>(end) != 0;
    scanOk_ = ok;
    EnableStart(ok);
    Changed();
}

void TVerifyDialog::ClearImageRange() {
    imageStart_ = imageEnd_ = 0;
    fields.LoadImageStartsAtEdit.clear();
    fields.LoadImageEndsAtEdit.clear();
    Changed();
}

bool TVerifyDialog::ReadImageBlock(uint64_t& address, uint16_t& length) {
    return bh_ops::ReadImageBlock(image_, displayWidth_ == 16, kBlockSize, data_.data(), address, length);
}

bool TVerifyDialog::ScanImage(const std::string& fileName) {
    // Every block, the first too, is compared whole; no alignment is asked of any.
    const auto check = [&](uint64_t, uint32_t length, bool) {
        if (length <= kBlockSize) return true;
        bh::ShowMessage(fileName + " Contains Buffer Size of " + std::to_string(length));
        return false;
    };
    TImageExtent extent;
    if (!ScanExtent(fileName, Granularity(), kBlockSize, data_.data(), check, extent)) return false;
    blockCount_ = extent.FurtherBlocks;
    // The image starts where Program shows it, at the bus word holding its first byte,
    // so a start carried over from Program moves the image as it did there.
    const uint32_t word = std::max<uint32_t>(1, CompareWidth());
    imageStart_ = Address(extent.Start - extent.Start % word);
    imageEnd_ = Address(extent.End);
    fields.LoadImageStartsAtEdit = Num(imageStart_);
    fields.LoadImageEndsAtEdit = Num(imageEnd_);
    if (fields.StartVerifyingEdit.empty())
        fields.StartVerifyingEdit =
            Num(flash_.empty || imageEnd_ < flash_.first || imageStart_ > flash_.last ? flashStart_ : imageStart_);
    Changed();
    return true;
}

// ---------------------------------------------------------------- verifying

// The next image block. Every block is compared: one that does not lie in the flash
// (the file changed since its scan) ends the run with the message that says so.
TVerifyDialog::TNext TVerifyDialog::NextBlock() {
    uint64_t address = 0;
    uint16_t length = 0;
    if (!ReadImageBlock(address, length)) return TNext::End;
    ++blocksRead_;
    if (!BlockInFlash(Address(address + static_cast<uint64_t>(offset_)), length)) return TNext::Refused;
    blockAddress_ = address;
    blockLength_ = length;
    return TNext::Block;
}

// Hands the block in the data buffer to the compare routine and sends the first poll.
bool TVerifyDialog::SendBlock() {
    // Every byte of the block is compared: a block longer than the compare routine takes
    // (a file changed since the scan) ends the run instead of being cut.
    if (blockLength_ > kBlockSize) {
        bh::ShowMessage(RunFile() + " Contains Buffer Size of " + std::to_string(blockLength_));
        return false;
    }
    const uint32_t read = blockLength_;
    // Never stale data after the block's data in the buffer.
    std::fill(data_.begin() + read, data_.end(), 0xFF);
    const uint64_t target = Address(blockAddress_ + static_cast<uint64_t>(offset_));
    // Compared as Program wrote it: the bytes outside the image are the flash's own,
    // also in the rest of the doubleword the MPC5554 driver compares whole.
    const uint32_t width = Swapping() || IsMpc5554() ? CompareWidth() : 1;
    uint32_t length = 0;
    if (!BlockForFlash(target, data_.data(), read, width, Swapping(), length)) return false;
    if (!probe_.StartVerify(BusBits(), static_cast<uint16_t>(length), target, data_.data())) {
        bh::ShowMessage("Target Communications Error");
        return false;
    }
    NoteRoutineStarted();
    return SendStartPoll();
}

bool TVerifyDialog::CheckStart() {
    int64_t startAt = 0, imageStartEdit = 0;
    // A bad entry stops here: it never counts as 0.
    if (!ParseLoud(fields.StartVerifyingEdit, startAt) || !ParseLoud(fields.LoadImageStartsAtEdit, imageStartEdit))
        return false;
    const int64_t offset = startAt - imageStartEdit;
    // Every byte of the image, where it is compared, lies in the flash: Program's check.
    if (!MovedImageInFlash(imageStart_, imageEnd_, offset)) return false;
    // The start rule of Program: the image compared where Program writes it.
    if (!MoveKeepsBusWords(offset, CompareWidth())) {
        bh::ShowMessage("Start Verifying at Flash Address Must Move the Image by a Multiple of the Flash Width (" +
                        std::to_string(CompareWidth()) + ")");
        return false;
    }
    offset_ = offset;
    return true;
}

void TVerifyDialog::StartVerifyingEditChange() { StartEdited(); }

void TVerifyDialog::VerifyButtonClick() {
    RunHandler([&] {
        if (!scanOk_) return;  // a file that did not scan cleanly is not compared
        // The image compared is the one the file holds now, scanned again.
        if (!ScanAgainForRun(fields.VerifyFromFileEdit, fields.LoadImageStartsAtEdit, fields.StartVerifyingEdit)) return;
        WriteBusy(true);
        if (!AcceptStart()) return;
        if (Swapping() && CompareWidth() < 4) {
            bh::ShowMessage("Byte Swap Needs a Flash Bus Width of at Least 4 Bytes");
            SetLabel("");
            return;
        }
        state_ = 0;
        blocksDone_ = 0;
        blocksRead_ = 0;
        BeginRun();
        SetProgress("Verifying Flash");
        EnableStart(false);
        CloseImage();
        if (!image_.OpenObjectFile(RunFile(), Granularity(), {})) {
            CloseImage();  // the reader has said why
            return;
        }
        imageOpen_ = true;
        const TNext first = NextBlock();
        if (first != TNext::Block) {
            if (first == TNext::End) bh::ShowMessage("Error During Verify File Read");
            CloseImage();
            EnableStart(true);
            return;
        }
        if (!SendBlock()) {
            CloseImage();
            return;
        }
        state_ = 1;
    });
}

void TVerifyDialog::Step(int32_t state, uint8_t status) {
    switch (state) {
        case 1: VerifyNextBlock(status); break;
        case 2: FinishVerify(); break;
        default: state_ = 0; break;
    }
}

void TVerifyDialog::Mismatch(uint64_t address, uint32_t expected, uint32_t actual) {
    // Without a result (the link or the engine said why) the text is "Verify Failed".
    const uint32_t width = probe_.VerifyValueBytes();
    SetLabel(bh_ops::MismatchText(Num(bh_ops::ValueStart(address, width)), expected, actual, width));
    SetGauge(0);
    EnableStart(true);
    CloseImage();
}

void TVerifyDialog::VerifyNextBlock(uint8_t status) {
    state_ = 0;
    if (!RoutineStopped(status)) {
        // A failed poll ends the comparison; Verify stays off until a file is chosen again.
        if (Poll(false, 0, "") == TPoll::Waiting)
            state_ = 1;
        else
            CloseImage();
        return;
    }
    // The bar counts the blocks after the first; the last result leaves it for the finish.
    if (blocksDone_ < blockCount_)
        SetGauge(static_cast<int>(std::min<uint64_t>(100, (uint64_t{blocksDone_} + 1) * 100 / blockCount_)));
    ++blocksDone_;
    uint64_t fail = 0;
    uint32_t expected = kNoValue, actual = kNoValue;
    if (!probe_.GetVerifyResult(fail, expected, actual)) {
        Mismatch(fail, expected, actual);
        return;
    }
    // The run ends where the image ends.
    const TNext next = NextBlock();
    if (next == TNext::Refused) {
        SetGauge(0);
        CloseImage();
        EnableStart(true);
        return;
    }
    if (next == TNext::End) {
        const bool readFailed = image_.ReadFailed();
        CloseImage();
        if (readFailed || blocksRead_ < blockCount_ + 1) {
            // The image gave fewer blocks than when it was scanned.
            bh::ShowMessage("Error During Verify File Read");
            EnableStart(true);
            return;
        }
        state_ = 2;
        SetLabel("Verify Complete");
        return;
    }
    if (!SendBlock()) {
        CloseImage();
        return;
    }
    state_ = 1;
}

void TVerifyDialog::FinishVerify() {
    state_ = 0;
    SetGauge(100);
    SetLabel("Flash Content Matches File");
    EnableStart(true);
}

// Verify stays off after an abort until a file is chosen again.
void TVerifyDialog::OnSequenceAborted() { CloseImage(); }

void TVerifyDialog::OnStepFailed() {
    if (imageOpen_) CloseImage();
    EnableStart(!fields.VerifyFromFileEdit.empty());  // only after a clean scan
}

void TVerifyDialog::OnFormClose() {
    if (state_ != 0) EnableStart(true);
    SetGauge(0);
    CloseImage();
    state_ = 0;
}
