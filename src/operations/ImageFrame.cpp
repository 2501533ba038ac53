/*
 * Chooses and scans the image file of an operation, keeps the start address entry consistent with
 * the scanned image, and checks that target ranges lie in flash. It also turns image blocks into
 * bus blocks whose bytes outside the image come from the flash itself. A new file goes through
 * BeginScan, which clears the scan state, and then ScanStep. A run first passes AcceptStart, and a
 * refused start is re-enabled only by StartEdited. The flags scanOk_ and startRefused_ and the
 * open image are shared by these steps.
 */
#include "operations/ImageFrame.h"

#include <algorithm>
#include <vector>

#include "files/IOUtil.h"
#include "operations/OperationCommon.h"
#include "platform/Convert.h"
#include "platform/Messages.h"

void TImageFrame::BrowseImage(const char* caption, const char* filter, int filterIndex, const std::string& fileName,
                              std::string& fileEdit, std::string& startEdit) {
    RunHandler([&] {
        // The image of a run in progress never changes under it.
        if (!chooser_ || InProgress()) return;
        const std::string chosen =
            bh_ops::ChooseImageFile(*chooser_, caption, filter, filterIndex, fileName, fileEdit, homeDirectory_);
        // An empty name means nothing was chosen, and the file and start entries keep their
        // values.
        if (chosen.empty()) return;
        // The start is cleared so that the new scan proposes one for the new image.
        startEdit.clear();
        fileEdit = chosen;
        BeginScan();
        ScanStep();
    });
}

void TImageFrame::FileEditExit(const std::string& fileEdit, std::string& startEdit) {
    if (fileEdit.empty() || InProgress()) return;
    RunHandler([&] {
        startEdit.clear();
        BeginScan();
        ScanStep();
    });
}

std::string TImageFrame::MovedImageText(const std::string& fileName, const std::string& newStart) {
    return fileName + " has changed since it was scanned and now starts at " + newStart +
           ": check the start address and start again";
}

std::string TImageFrame::ChangedDuringRunText(const std::string& fileName) {
    return fileName + " has changed during the run: the run ended; start it again";
}

// Keeps the user's start only when the image start it was given for equals the freshly scanned
// one. For example, a carried image start of $8000 with a scan that finds 0x8000 keeps the start;
// an unparsable carried start leaves it cleared.
bool TImageFrame::ScanWithCarriedStart(const std::string& fileName, const std::string& carriedImageStart,
                                       std::string& startEdit) {
    const std::string carried = startEdit;
    int64_t carriedFor = 0;
    const bool known = !carried.empty() && bh_ops::ParseQuiet(carriedImageStart, carriedFor);
    startEdit.clear();  // the scan proposes a start
    if (!ScanImage(fileName)) return false;
    if (known && static_cast<uint64_t>(carriedFor) == ImageStart()) {
        startEdit = carried;
        Changed();
    }
    return true;
}

bool TImageFrame::ScanAgainForRun(const std::string& fileName, std::string& imageStartEdit, std::string& startEdit) {
    const uint64_t wasStart = ImageStart();
    const std::string shownImageStart = imageStartEdit, shownStart = startEdit;
    int64_t from = 0, to = 0;
    // The image counts as moved unless both entries parse to the same value. For example, image
    // start $1000 with start $2000 is moved.
    const bool moved = !(bh_ops::ParseQuiet(shownImageStart, from) && bh_ops::ParseQuiet(shownStart, to) && from == to);
    // The last run's outcome says nothing of this one, also under a refusal of the scan.
    ClearOutcome();
    if (!ScanImage(fileName)) {
        // The scan has said why; nothing of the old scan is left to run on.
        scanOk_ = false;
        EnableStart(false);
        ClearImageRange();
        return false;
    }
    runFile_ = fileName;
    // An unchanged image start restores both entries as the user left them.
    if (ImageStart() == wasStart) {
        imageStartEdit = shownImageStart;
        startEdit = shownStart;
        Changed();
        return true;
    }
    // A start given for the old image means nothing for this one.
    startEdit = TIOUtils::NumberToString(static_cast<int64_t>(ImageStart()), displayWidth_);
    startRefused_ = false;
    Changed();
    // An image that was not moved simply runs at the new start. A moved one, e.g. from $1000 to
    // $2000 while the image now starts at $1100, stops with a message, since the old offset no
    // longer holds.
    if (!moved) return true;
    bh::ShowMessage(MovedImageText(fileName, startEdit));
    return false;
}

void TImageFrame::BeginScan() {
    scanOk_ = false;
    startRefused_ = false;  // the scan proposes a start afresh
    EnableStart(false);
    ClearOutcome();
    ClearImageRange();
}

// A refusal, whether by a failed check or a conversion error, sets startRefused_, which
// StartEdited waits for. The error is rethrown after the refusal so that the caller still reports
// it.
bool TImageFrame::AcceptStart() {
    const auto refuse = [this] {
        startRefused_ = true;
        ClearOutcome();
        EnableStart(false);
        WriteBusy(false);
    };
    try {
        if (!CheckStart()) {
            refuse();
            return false;
        }
    } catch (const bh::EConvertError&) {
        refuse();
        throw;
    }
    startRefused_ = false;
    return true;
}

// After a refusal, each edit of the start is checked silently: messages go to a recording sink and
// conversion errors are swallowed. Typing thus never pops a message, and Start returns as soon as
// the start is valid.
void TImageFrame::StartEdited() {
    if (!startRefused_ || InProgress()) return;
    RunHandler([&] {
        bool accepted = false;
        {
            bh::RecordingSink quiet;
            bh::ScopedMessageSink scope(quiet);
            try {
                accepted = CheckStart();
            } catch (const bh::EConvertError&) {
            }
        }
        if (!accepted) return;
        startRefused_ = false;
        EnableStart(true);
    });
}

// __int128 lets an offset range that falls below zero or past 64 bits be caught rather than wrap.
// Only a < 0, b < a, b > MaxAddress or !InFlash reach the message.
bool TImageFrame::RangeInFlash(__int128 a, __int128 b) const {
    const __int128 top = static_cast<__int128>(MaxAddress());
    if (a >= 0 && b >= a && b <= top && InFlash(static_cast<uint64_t>(a), static_cast<uint64_t>(b))) return true;
    bh::ShowMessage(OutsideFlashText(static_cast<uint64_t>(a), static_cast<uint64_t>(b)));
    return false;
}

bool TImageFrame::MovedImageInFlash(uint64_t start, uint64_t end, int64_t offset) const {
    return RangeInFlash(static_cast<__int128>(start) + offset, static_cast<__int128>(end) + offset);
}

bool TImageFrame::BlockInFlash(uint64_t target, uint32_t length) const {
    // A zero length checks the single byte at target. For example, target 0x1000 with length 0x100
    // checks 0x1000..0x10FF.
    return RangeInFlash(target, static_cast<__int128>(target) + (length ? length - 1u : 0u));
}

bool TImageFrame::BlockForFlash(uint64_t target, uint8_t* data, uint32_t length, uint32_t width, bool swap,
                                uint32_t& sent) {
    // sent can exceed length when BusBlock pads the block to whole bus words.
    sent = bh_ops::BusBlock(data, length, width, swap);
    const TOperationImage::TFiller& filler = image_.LastFiller();
    if (filler.empty() && sent == length) return true;
    // Which bytes lie outside the image, moved as the data was when it is swapped.
    std::vector<uint8_t> outside(sent, 0);
    for (const auto& [from, to] : filler)
        std::fill(outside.begin() + std::min(from, length), outside.begin() + std::min(to, length), uint8_t{1});
    std::fill(outside.begin() + length, outside.end(), uint8_t{1});
    bh_ops::BusBlock(outside.data(), length, width, swap);
    // Each run of marked bytes is read back from flash in one call, so those bytes are written
    // with the value the flash already holds.
    for (uint32_t i = 0; i < sent;) {
        if (outside[i] == 0) {
            ++i;
            continue;
        }
        uint32_t end = i;
        while (end < sent && outside[end] != 0) ++end;
        if (!link_.ReadMemory(target + i, end - i, data + i)) {
            // The link has said why; the run does not go on.
            SetGauge(0);
            return false;
        }
        i = end;
    }
    return true;
}

// Sums the overlap of each filler range with [from, to). For example, filler {[0,4), [8,16)} with
// from 2 and to 12 covers 2 + 4 = 6 of 10 bytes, giving false. An empty range gives true.
bool TImageFrame::FillerOnly(uint32_t from, uint32_t to) const {
    uint32_t covered = 0;
    for (const auto& [f, t] : image_.LastFiller())
        if (std::min(t, to) > std::max(f, from)) covered += std::min(t, to) - std::max(f, from);
    return covered >= to - from;
}

void TImageFrame::CloseImage() {
    image_.CloseObjectFile();
    imageOpen_ = false;
}

// The first block is checked with true and later blocks with false. The extent spans every block,
// and FurtherBlocks counts those after the first. The image is closed on every return, and extent
// and lastReadFile_ change only when the whole file read without failure.
bool TImageFrame::ScanExtent(const std::string& fileName, uint32_t granularity, uint16_t maxLen, uint8_t* buffer,
                             const TBlockCheck& check, TImageExtent& extent) {
    CloseImage();
    if (!image_.OpenObjectFile(fileName, granularity, {})) {
        CloseImage();  // the reader has said why
        return false;
    }
    imageOpen_ = true;
    const bool wide = displayWidth_ == 16;
    const auto last = [](uint64_t address, uint16_t length) { return address + (length ? length - 1u : 0u); };
    uint64_t address = 0;
    uint16_t length = 0;
    if (!bh_ops::ReadImageBlock(image_, wide, maxLen, buffer, address, length)) {
        // A failed read has been reported by the reader (with the file and line).
        if (!image_.ReadFailed()) bh::ShowMessage("Error Reading " + fileName);
        CloseImage();
        return false;
    }
    if (!check(address, length, true)) {
        CloseImage();
        return false;
    }
    TImageExtent found{address, last(address, length), 0};
    while (bh_ops::ReadImageBlock(image_, wide, maxLen, buffer, address, length)) {
        if (!check(address, length, false)) {
            CloseImage();
            return false;
        }
        found.Start = std::min(found.Start, address);
        found.End = std::max(found.End, last(address, length));
        ++found.FurtherBlocks;
    }
    // The loop ends on both end of file and a failed read; only ReadFailed tells the two apart.
    const bool complete = !image_.ReadFailed();
    CloseImage();
    if (complete) {
        extent = found;
        lastReadFile_ = fileName;
    }
    return complete;
}
