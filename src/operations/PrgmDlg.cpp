#include "operations/PrgmDlg.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "ui/UiSeams.h"
#include "files/IOUtil.h"
#include "files/LargeIniFile.h"
#include "operations/OperationCommon.h"
#include "platform/Clock.h"
#include "platform/Convert.h"
#include "platform/Messages.h"
#include "target/FlashSteps.h"
#include "target/RoutineLimits.h"

namespace {

const char* const kPollTimeoutText =
    "Unable to Program Target Flash : Sequence Aborted. Erase Flash and Try again";

using bh_ops::ParseQuiet;
using bh_ops::kNoFailAddress;

static_assert(TProgramDialog::kRunBytes == bh::kLargeRunBytes);

}  // namespace

TProgramDialog::TProgramDialog(TOperationLink& link, TOperationProbe& probe, TOperationImage& image)
    : TImageFrame(link, probe, image) {}

// ---------------------------------------------------------------- helpers

TProgramDialog::TFamily TProgramDialog::Family() const {
    if (IsCmfVendor()) return FAMILY_CMF;
    if (IsPageWrite()) return FAMILY_PAGE;
    if (commandType_ == "ATMEL:SAM7") return FAMILY_SAM7;
    if (IsMpc5554()) return FAMILY_MPC5554;
    if (buffered_) return FAMILY_BUFFERED;
    return FAMILY_OTHER;
}

uint32_t TProgramDialog::ProgramWidth() const { return IsMpc5554() ? 8u : BusBytes(); }

std::string TProgramDialog::Num(uint64_t value) const {
    return TIOUtils::NumberToString(static_cast<int64_t>(value), displayWidth_);
}

uint32_t TProgramDialog::SectorOf(uint64_t address) const {
    uint32_t n = 1;
    const uint32_t count = static_cast<uint32_t>(sectors_.Count());
    while (n < count && sectors_.sectors[n].start <= address) ++n;
    return n;
}

std::string TProgramDialog::BaseName(const std::string& path) const {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ---------------------------------------------------------------- showing

void TProgramDialog::SetFileType(const std::string& ext) {
    TOperationFrame::SetFileType(ext);
    bh_ops::ChooserPreselection(ext, fields.FilterIndex, fields.ChooserFileName);
}

void TProgramDialog::FormCreate() {
    WriteBusy(InProgress());
    steps_.clear();
    placeholder_.clear();
}

bool TProgramDialog::BuildBankTable() {
    bankBase_.assign(sectors_.Count(), 0);
    bankNumber_.assign(sectors_.Count(), 0);
    if (!IsCmfVendor()) return true;
    return BuildCmfBanks(bankBase_, bankNumber_);
}

void TProgramDialog::ClearImageRange() {
    imageStart_ = imageEnd_ = 0;
    fields.LoadImageStartsAtEdit.clear();
    fields.LoadImageEndsAtEdit.clear();
    Changed();
}

bool TProgramDialog::CheckGeometry() {
    // Page-write and buffered blocks are placed by the sector table: without one there
    // is nowhere to put them.
    const TFamily family = Family();
    if ((family == FAMILY_PAGE || family == FAMILY_BUFFERED) && sectors_.Count() == 0) {
        bh::ShowMessage("Invalid Flash INI file : SectorCount");
        return false;
    }
    if (sectors_.Count() > bh::kMaxDialogSectors) {
        bh::ShowMessage(flashType_ + " has " + std::to_string(sectors_.Count()) +
                        " sectors; at most 4096 are supported");
        return false;
    }
    return true;
}

void TProgramDialog::FormShow() {
    RunHandler([&] {
        steps_.clear();
        placeholder_.clear();
        ReadPageSize();
        EnableClose(true);
        scanOk_ = false;
        startRefused_ = false;
        EnableStart(false);
        geometryOk_ = CheckGeometry() && BuildBankTable();

        bool ok = false;
        // The start carried over holds only for the image it was given for.
        const std::string carriedImageStart = fields.LoadImageStartsAtEdit;
        if (geometryOk_ && !fields.ProgramFromFileEdit.empty() &&
            std::filesystem::is_regular_file(fields.ProgramFromFileEdit) &&
            ScanWithCarriedStart(fields.ProgramFromFileEdit, carriedImageStart, fields.StartProgrammingAtEdit)) {
            int64_t end = 0, start = 0;
            ok = ParseQuiet(fields.LoadImageEndsAtEdit, end) && end > 0 &&
                 ParseQuiet(fields.StartProgrammingAtEdit, start);
        }
        if (!ok) {
            fields.ProgramFromFileEdit.clear();
            static const std::string kZero = "0";
            fields.LoadImageStartsAtEdit = kZero;
            fields.LoadImageEndsAtEdit = kZero;
            fields.StartProgrammingAtEdit = kZero;
        }
        int64_t v = 0;
        if (ParseQuiet(fields.LoadImageStartsAtEdit, v)) fields.LoadImageStartsAtEdit = Num(v);
        if (ParseQuiet(fields.LoadImageEndsAtEdit, v)) fields.LoadImageEndsAtEdit = Num(v);
        if (fields.StartProgrammingAtEdit.empty()) fields.StartProgrammingAtEdit = Num(flashStart_);
        if (ParseQuiet(fields.StartProgrammingAtEdit, v)) fields.StartProgrammingAtEdit = Num(v);

        if (IsPageWrite() || IsMpc5554() || IsCmfVendor()) {
            fields.EraseBeforeProgramCheckBox = false;
            fields.EraseBeforeProgramEnabled = false;
        } else {
            fields.EraseBeforeProgramEnabled = true;
        }
        scanOk_ = ok;
        EnableStart(ok);
    });
}

// ---------------------------------------------------------------- image choice and scan

void TProgramDialog::ProgramBrowseButtonClick() {
    BrowseImage("Read Program from", kChooserFilter, fields.FilterIndex, fields.ChooserFileName,
                fields.ProgramFromFileEdit, fields.StartProgrammingAtEdit);
}

void TProgramDialog::ProgramFromFileEditExit() {
    FileEditExit(fields.ProgramFromFileEdit, fields.StartProgrammingAtEdit);
}

void TProgramDialog::ScanStep() {
    int64_t end = 0;
    // A flash the dialog refused when it was shown is never programmed.
    if (geometryOk_ && ScanImage(fields.ProgramFromFileEdit) && ParseQuiet(fields.LoadImageEndsAtEdit, end) &&
        end != 0) {
        scanOk_ = true;
        EnableStart(true);
        EnableClose(true);
    } else {
        EnableStart(false);
    }
}

bool TProgramDialog::ReadBlock(uint64_t& address, uint16_t& length) {
    const uint16_t maxLen = static_cast<uint16_t>(std::min<uint32_t>(blockSize_, kBufferSize));
    return bh_ops::ReadImageBlock(image_, displayWidth_ == 16, maxLen, data_.data(), address, length);
}

bool TProgramDialog::CheckBlock(uint64_t address, uint32_t length, const std::string& fileName,
                                bool) {
    if (length > blockSize_) {
        bh::ShowMessage(BaseName(fileName) + " Contains Buffer Size of " + std::to_string(length));
        return false;
    }
    const uint32_t width = ProgramWidth();
    if (width != 0 && address % width != 0) {
        bh::ShowMessage(BaseName(fileName) + " Contains a Record That Starts at an Address (" +
                        Hex(address) + ") NOT Divisible by the Flash Width (" +
                        bh_ops::BytesText(width) + ")");
        return false;
    }
    return true;
}

bool TProgramDialog::ScanImage(const std::string& fileName) {
    if (fileName.empty()) return false;
    imageStart_ = imageEnd_ = 0;
    sam7Controller_ = 0;
    rowSize_ = 0;
    alignedRuns_ = false;
    const uint32_t width = ProgramWidth();
    if (width == 0) {
        bh::ShowMessage("Invalid Flash Width");
        return false;
    }
    // Block size by family. A run takes 4 KB of data only where the target RAM from
    // B holds it (TargetRamSize), else 1 KB.
    const bool lpc = commandType_ == "LPC21XX";
    // A TargetRamSize the runs cannot use is refused by name; nothing is scanned.
    const uint32_t stack = bh::RunStackBytes(commandType_);
    try {
        runBytes_ = bh::RunBytes(bh::TargetRamSize(flashIni_, flashType_, cpuIni_, cpu_, stack), stack);
    } catch (const bh::EConvertError& e) {
        bh::ShowMessage(e.what());
        return false;
    }
    switch (Family()) {
        case FAMILY_PAGE: {
            uint64_t size = sectors_.Count() ? sectors_.sectors[0].size : 0;
            if (size == 0 && flashIni_) {
                const int32_t s1 = flashIni_->ReadInteger(flashType_, "SectorSize1", 0);
                size = static_cast<uint64_t>(s1 != 0 ? s1 : flashIni_->ReadInteger(flashType_, "SectorSize", 0)) *
                       chips_;
            }
            // Every page must hold a whole block and fit the page buffer, so that a
            // block touches at most two pages.
            bool bad = size == 0 || size > kBufferSize;
            for (const auto& s : sectors_.sectors) bad = bad || s.size < size || s.size > kBufferSize;
            if (bad) {
                bh::ShowMessage("Page Size of " + std::to_string(size) + " Bytes is not supported");
                return false;
            }
            blockSize_ = static_cast<uint32_t>(size);
            break;
        }
        case FAMILY_SAM7: {
            const int32_t size = flashIni_ ? flashIni_->ReadInteger(flashType_, "SectorSize1", 0) : 0;
            if (size <= 0 || static_cast<uint32_t>(size) > 16384) {
                bh::ShowMessage("Page Size of " + std::to_string(size) + " Bytes is not supported");
                return false;
            }
            // As many whole pages as a run takes: the routine writes every page its
            // data touches.
            blockSize_ = static_cast<uint32_t>(size) * std::max<uint32_t>(1, runBytes_ / static_cast<uint32_t>(size));
            alignedRuns_ = true;
            bool readable = true;
            if (!FindSam7Controller(sam7Controller_, readable)) {
                // No flash controller to drive: refuse rather than program through address 0.
                if (readable) bh::ShowMessage(bh_ops::NotInSam7BankText(flashStart_, HexWidth()));
                return false;
            }
            break;
        }
        case FAMILY_CMF: blockSize_ = 64; break;
        default: {
            blockSize_ = 1024;
            // The PIC32 flash controller programs a whole row in one operation: the
            // routine takes several rows a run.
            const int32_t row = IsPic32() && flashIni_ ? flashIni_->ReadInteger(flashType_, "RowSize", 0) : 0;
            if (row >= 8 && row <= static_cast<int32_t>(runBytes_) && (row & (row - 1)) == 0) {
                rowSize_ = static_cast<uint32_t>(row);
                blockSize_ = runBytes_;
                alignedRuns_ = true;
            } else if (lpc) {
                // The boot ROM copies up to 4 KB at once where the RAM holds the copy and
                // its stack; blocks end on 4 KB boundaries, so that a copy is whole lines
                // of one run.
                if (runBytes_ == bh::kLpcMaxCopy) {
                    blockSize_ = runBytes_;
                    alignedRuns_ = true;
                }
            } else if (cpuType_ == bh::kSc520CpuType) {
                // Whole runs of the SC520 routine: 4 KB, or 2 KB of a byte-wide bus.
                blockSize_ = runBytes_ / width <= bh::kSc520MaxBusWrites ? runBytes_ : runBytes_ / 2;
            }
            break;
        }
    }

    const uint16_t maxLen = static_cast<uint16_t>(std::min<uint32_t>(blockSize_, kBufferSize));
    TImageExtent extent;
    if (!ScanExtent(fileName, width, maxLen, data_.data(),
                    [&](uint64_t address, uint32_t length, bool) { return CheckBlock(address, length, fileName, false); },
                    extent))
        return false;
    imageStart_ = extent.Start;
    imageEnd_ = extent.End;
    blockCount_ = extent.FurtherBlocks;
    fields.LoadImageStartsAtEdit = Num(imageStart_);
    fields.LoadImageEndsAtEdit = Num(imageEnd_);
    if (fields.StartProgrammingAtEdit.empty())
        fields.StartProgrammingAtEdit =
            Num(InFlash(imageStart_, imageStart_) ? imageStart_ : flashStart_);
    Changed();
    return true;
}

// ---------------------------------------------------------------- Program pressed

bool TProgramDialog::CheckStart() {
    const int64_t start = TIOUtils::StringToNumber64(fields.StartProgrammingAtEdit);
    if (!TIOUtils::LastConversionValid()) return false;
    const int64_t loadStart = TIOUtils::StringToNumber64(fields.LoadImageStartsAtEdit);
    if (!TIOUtils::LastConversionValid()) return false;
    const int64_t offset = static_cast<int64_t>(static_cast<uint64_t>(start) - static_cast<uint64_t>(loadStart));

    if (!MovedImageInFlash(imageStart_, imageEnd_, offset)) return false;
    if (IsCmfVendor() && (static_cast<uint32_t>(start) % 64) != 0 && offset > 0) {
        bh::ShowMessage("Start Programming At Flash Address Must Be Divisable by 64");
        return false;
    }
    // The image lands whole bus words where the file puts them, moved by a multiple of
    // their width; the CMF flash places the loaded image byte by byte (its own rule above).
    if (!MoveKeepsBusWords(offset, ProgramWidth())) {
        bh::ShowMessage("Start Programming at Flash Address Must Move the Image by a Multiple of the Flash Width (" +
                        bh_ops::BytesText(ProgramWidth()) + ")");
        return false;
    }
    offset_ = offset;
    return true;
}

void TProgramDialog::StartProgrammingAtEditChange() { StartEdited(); }

void TProgramDialog::ProgramButtonClick() {
    RunHandler([&] {
        // A flash refused when the dialog was shown, or a file that did not scan
        // cleanly, is never programmed; Program stays off.
        if (!geometryOk_ || !scanOk_) return;
        // Nothing is erased or written on an old scan: the file may have been rebuilt
        // since it was chosen.
        if (!ScanAgainForRun(fields.ProgramFromFileEdit, fields.LoadImageStartsAtEdit, fields.StartProgrammingAtEdit))
            return;
        WriteBusy(true);
        SetGauge(0);
        ResetPollCount();
        pageHeld_ = 0;
        eraseFirst_ = eraseLast_ = 0;  // set when this run erases first

        if (!AcceptStart()) return;
        const uint64_t a = imageStart_ + static_cast<uint64_t>(offset_);
        const uint64_t b = imageEnd_ + static_cast<uint64_t>(offset_);
        // Byte swapping works on groups of 4 bytes; a narrower bus would lose bytes.
        const TFamily family = Family();
        if (swapBytes_ && family != FAMILY_PAGE && family != FAMILY_CMF && ProgramWidth() < 4) {
            bh::ShowMessage("Byte Swap Needs a Flash Bus Width of at Least 4 Bytes");
            SetLabel("");
            return;
        }
        BeginRun();
        EnableStart(false);
        EnableClose(true);
        // The program steps are read before anything is sent: a sequence flash.ini
        // gets wrong refuses the run with the flash as it was, never after erasing it.
        if (!BuildProgramSteps()) return;

        if (fields.EraseBeforeProgramCheckBox && fields.EraseBeforeProgramEnabled) {
            SetProgress("Erasing Flash");
            if (sectors_.Count() == 0) {
                bh::ShowMessage("Invalid Flash INI file : SectorCount");
                EnableStart(true);
                return;
            }
            eraseFirst_ = SectorOf(a);
            eraseLast_ = SectorOf(b);
            if (!SectorEraseReadable(eraseFirst_, STEP_PLAIN_INTEGER)) {
                EnableStart(true);
                WriteBusy(false);
                return;
            }
            // Nothing is erased when a sector the image covers is protected.
            uint32_t locked = 0;
            if (!FirstProtectedSector(eraseFirst_, eraseLast_, locked) || locked != 0) {
                // A link that failed on the way has said why, and the run did not complete.
                if (locked != 0) SetLabel(ProtectedRefusalText(locked));
                EnableStart(true);
                WriteBusy(false);
                return;
            }
            eraseCurrent_ = eraseFirst_;
            pauseCounter_ = 0;
            state_ = 1;
            if (!EraseSector(eraseFirst_)) state_ = 0;
            return;
        }
        // The run is under way from here: a start that fails did not complete.
        SetProgress(IsMpc5554() ? "Programming Flash" : "Programming/Verifying Flash");
        if (StartProgramming()) state_ = (IsPageWrite() || IsCmfVendor()) ? 3 : 2;
    });
}

// ---------------------------------------------------------------- erase first

bool TProgramDialog::EraseSector(uint32_t n) {
    if (!flashIni_) throw std::runtime_error("No flash description file");
    std::vector<TFlashCommandStep> steps;
    if (!BuildSectorEraseSteps(n, STEP_PLAIN_INTEGER, eraseWaitTime_, steps)) return false;
    if (!LoadSteps(steps)) return false;
    const uint64_t sectorStart = sectors_.sectors[n - 1].start;
    TOperationProbe::TBlock block = FlashBlock(sectorStart, ProgramWidth(), 0, data_.data());
    block.ArrayBase = sam7Controller_;
    if (Family() == FAMILY_SAM7 && pageSize_ != 0) {
        // The routine erases every page from this sector to the end of the last one
        // in one run.
        const auto& lastSector = sectors_.sectors[eraseLast_ - 1];
        block.Block = static_cast<uint32_t>((lastSector.start + lastSector.size - sectorStart + pageSize_ - 1) / pageSize_);
        eraseCurrent_ = eraseLast_;
    }
    if (!StartSectorEraseRoutine(block)) return false;
    eraseResultTaken_ = false;
    return true;
}

void TProgramDialog::ContinueErase(uint8_t status) {
    state_ = 0;
    EnableClose(true);
    if (!eraseResultTaken_) {
        if (!HasStopped(status, 1)) return;
        uint64_t fail = 0;
        if (!probe_.GetProgramResult(fail)) {
            SetGauge(0);
            SetLabel("Address: " + Num(fail) + " Failed to Erase" + ProtectedSuffix(fail));
            EnableStart(true);
            EnableClose(true);
            return;
        }
        eraseResultTaken_ = true;
    }
    if (PollCount() < static_cast<uint32_t>(std::max(eraseWaitTime_, 0))) {
        CountTick();
        state_ = 1;
        return;
    }
    if (eraseCurrent_ < eraseLast_) {
        ++eraseCurrent_;
        SetGauge(static_cast<int>((eraseCurrent_ - eraseFirst_) * 100 / (eraseLast_ - eraseFirst_)));
        SetProgress("Erasing Sector " + std::to_string(eraseCurrent_));
        state_ = 1;
        if (!EraseSector(eraseCurrent_)) state_ = 0;
        return;
    }
    if (pauseCounter_ >= kErasePauseTicks) {
        SetGauge(0);
        SetProgress("Programming/Verifying in Progress");
        if (StartProgramming()) state_ = 2;
        return;
    }
    ++pauseCounter_;
    SetProgress(eraseFirst_ == eraseLast_
                    ? "Sector " + std::to_string(eraseFirst_) + " Erased"
                    : "Sectors " + std::to_string(eraseFirst_) + " to " + std::to_string(eraseLast_) + " Erased");
    SetGauge(100);
    state_ = 1;
}

// ---------------------------------------------------------------- programming

bool TProgramDialog::BuildProgramSteps() {
    if (!flashIni_) throw std::runtime_error("No flash description file");
    const bool buffered = Family() == FAMILY_BUFFERED;
    const std::string name = buffered ? "BuffProg" : "Program";
    // The routine's step table holds six program steps; the buffered routine takes its
    // own table. A chip programmed by command steps needs them: a count it cannot use
    // refuses the run before anything is erased.
    const int most = buffered ? kMaxSteps : kMaxProgramSteps;
    const bool required = buffered || IsPageWrite() || bh_ops::UsesProgramSteps(RunFlash());
    const int32_t count = required ? TFlashSteps::ReadRequiredCount(*flashIni_, commandType_, name, most)
                                   : TFlashSteps::ReadSequenceCount(*flashIni_, commandType_, name, 0);
    if (required && count == 0) return false;
    TStepSequenceDef seq;
    seq.Section = commandType_;
    seq.Stem = name;
    seq.ChipBits = chipWidth_ * 8;
    seq.Chips = chips_;
    seq.AddressScale = ProgramWidth();
    seq.Base = 0;
    seq.AddressRule = STEP_PLAIN_INTEGER;
    seq.DataRule = STEP_PLAIN_INTEGER;
    seq.AllowCount = true;
    seq.MaxSteps = most;
    seq.MaxAddress = MaxAddress() - flashStart_;
    std::vector<TFlashStep> parsed;
    steps_.clear();
    placeholder_.clear();
    if (count > 0 && !TFlashSteps::Parse(*flashIni_, seq, count, parsed)) return false;
    steps_ = TFlashSteps::ToCommandSteps(parsed);
    for (auto& step : steps_) {
        // In the buffered sequence an address of 0 stands for the sector being written.
        const bool isPlaceholder = buffered && step.Address == 0;
        placeholder_.push_back(isPlaceholder);
        if (!isPlaceholder) step.Address += flashStart_;
    }
    return true;
}

bool TProgramDialog::StartProgramming() {
    ResetPollCount();
    blocksSent_ = 0;
    pending_.clear();
    firstBlock_ = true;
    resultTaken_ = true;
    // The program steps were read when the run started (ProgramButtonClick).
    if (Family() != FAMILY_BUFFERED && !LoadSteps(steps_)) return false;
    CloseImage();
    const std::string& file = RunFile();
    const TFamily family = Family();
    if (family == FAMILY_CMF) {
        uint32_t count = 0;
        const uint64_t s1 = sectors_.Count() ? sectors_.sectors[0].start : flashStart_;
        const uint32_t size1 = sectors_.Count() ? static_cast<uint32_t>(sectors_.sectors[0].size) : 0;
        if (!image_.LoadImage(file, static_cast<uint32_t>(offset_), count, 64,
                              static_cast<uint32_t>(sectors_.Count()), size1, static_cast<uint32_t>(s1))) {
            CloseImage();  // the reader has said why
            return false;
        }
        blockCount_ = count;
    } else {
        const uint32_t granularity = family == FAMILY_PAGE ? BusBytes() : ProgramWidth();
        // Aligned runs: every block ends where a run ends in the flash, wherever the
        // block itself starts (the image moved by the offset).
        TBlockBoundary runEnds;
        if (alignedRuns_) runEnds = {blockSize_, static_cast<uint64_t>(offset_)};
        if (!image_.OpenObjectFile(file, granularity, runEnds)) {
            CloseImage();  // the reader has said why
            return false;
        }
    }
    imageOpen_ = true;
    bool exhausted = false;
    if (!NextImageBlock(exhausted)) {
        CloseImage();
        return false;
    }
    if (exhausted) {
        CloseImage();
        bh::ShowMessage(file + " Read Error");
        return false;
    }
    // The loaded image counts its first blocks among those sent.
    if (family == FAMILY_CMF) blocksSent_ = chunkBlocks_;
    const TSegment seg = pending_.front();
    pending_.pop_front();
    if (!SendSegment(seg)) {
        CloseImage();
        return false;
    }
    return true;
}

// Reads the next image block and queues the pieces it is sent in. False after a
// reported failure; `exhausted` when the image has no further block.
bool TProgramDialog::NextImageBlock(bool& exhausted) {
    exhausted = false;
    pending_.clear();
    chunkBlocks_ = 1;
    const std::string& file = RunFile();
    const TFamily family = Family();
    for (;;) {
        uint64_t address = 0;
        uint16_t length = 0;
        if (family == FAMILY_CMF) {
            // The whole image is laid out in 64-byte blocks from the flash base and
            // handed out several blocks at a time.
            uint32_t a32 = 0;
            if (!image_.GetImageBlock(static_cast<uint16_t>(runBytes_), a32, data_.data(), length)) {
                exhausted = true;
                return true;
            }
            // Runs that hold nothing of the image (a gap between its parts) are not
            // programmed.
            if (length == 0 || FillerOnly(0, length)) continue;
            std::fill(data_.begin() + length, data_.end(), 0xFF);
            uint32_t sent = length;
            // The bytes outside the image keep what the flash holds (read from the flash
            // when the run lies in it; $FF programs nothing).
            if (InFlash(a32, a32 + length - 1) && !BlockForFlash(a32, data_.data(), length, 1, false, sent))
                return false;
            QueueCmfRun(a32, sent);
            if (pending_.empty()) continue;
            chunkBlocks_ = (length + blockSize_ - 1) / blockSize_;
            return true;
        }
        bool got = false;
        try {
            got = ReadBlock(address, length);
        } catch (const bh::EConvertError&) {
            // The file no longer reads cleanly: Program stays off until it scans again.
            scanOk_ = false;
            throw;
        }
        if (!got) {
            if (image_.ReadFailed()) {
                // A file that cannot be read to its end is never programmed "complete".
                SetGauge(0);
                SetLabel("Error reading file");
                return false;
            }
            exhausted = true;
            return true;
        }
        if (length == 0) continue;
        // The file may have changed since the scan: every block is checked again. A
        // refused block stops the run, and the status line no longer says it goes on.
        const auto refused = [this] {
            EndNotCompleted();
            return false;
        };
        if (!CheckBlock(address, length, file, true)) return refused();
        const uint64_t target = address + static_cast<uint64_t>(offset_);
        if (!BlockInFlash(target, length)) return refused();
        const uint64_t last = target + length - 1;
        // After an erase first every block lies in the sectors erased for the image the
        // run scanned: a block outside them comes from a file rewritten since, and is
        // never written over contents that were not erased.
        if (eraseLast_ != 0 && (SectorOf(target) < eraseFirst_ || SectorOf(last) > eraseLast_)) {
            bh::ShowMessage(ChangedDuringRunText(file));
            return refused();
        }
        std::fill(data_.begin() + length, data_.end(), 0xFF);
        return QueueBlock(target, length);
    }
}

void TProgramDialog::QueueCmfRun(uint64_t address, uint32_t length) {
    TSegment piece;
    bool open = false;
    for (uint32_t off = 0; off < length; off += blockSize_) {
        const uint32_t end = std::min(off + blockSize_, length);
        const uint64_t at = address + off;
        // Blocks outside the flash, and blocks holding nothing of the image, are not
        // part of a run; a run stays in one sector (CMF block of one module).
        const bool skip = !InFlash(at, at + (end - off) - 1) || FillerOnly(off, end);
        if (open && (skip || SectorOf(at) != SectorOf(piece.Target))) {
            pending_.push_back(piece);
            open = false;
        }
        if (skip) continue;
        if (!open) {
            piece = TSegment{at, off, 0, 0};
            open = true;
        }
        piece.Length += end - off;
    }
    if (open) pending_.push_back(piece);
}

bool TProgramDialog::QueueBlock(uint64_t target, uint16_t length) {
    const TFamily family = Family();
    if (family == FAMILY_PAGE) {
        // The page is written whole from what it holds: the bytes of the block outside
        // the image keep what the flash holds.
        uint32_t sent = 0;
        if (!BlockForFlash(target, data_.data(), length, 1, false, sent)) return false;
        const uint32_t page = SectorOf(target);
        const auto& ps = sectors_.sectors[page - 1];
        const uint64_t pageEnd = ps.start + ps.size;
        if (target + length > pageEnd) {
            const uint32_t first = static_cast<uint32_t>(pageEnd - target);
            if (page >= sectors_.Count() ||
                length - first > sectors_.sectors[page].size) {
                bh::ShowMessage(OutsideFlashText(target, target + length - 1));
                return false;
            }
            pending_.push_back({target, 0, first, page});
            pending_.push_back({pageEnd, first, length - first, page + 1});
        } else {
            pending_.push_back({target, 0, length, page});
        }
        return true;
    }
    // Whole bus writes, swapped as Verify compares them; the bytes of the first and last
    // write outside the image keep what the flash holds.
    uint32_t len = 0;
    if (!BlockForFlash(target, data_.data(), length, ProgramWidth(), swapBytes_ != 0, len)) return false;
    if (family == FAMILY_BUFFERED) {
        // The chip's write buffer works within one sector: split at sector ends.
        uint32_t done = 0;
        while (done < len) {
            const uint64_t at = target + done;
            const uint32_t s = SectorOf(at);
            const auto& sec = sectors_.sectors[s - 1];
            uint64_t room = sec.start + sec.size > at ? sec.start + sec.size - at : len - done;
            if (s == sectors_.Count() || room == 0) room = len - done;
            const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(room, len - done));
            pending_.push_back({at, done, piece, s});
            done += piece;
        }
        return true;
    }
    pending_.push_back({target, 0, len, 0});
    return true;
}

bool TProgramDialog::SendSegment(const TSegment& seg) {
    current_ = seg;
    resultTaken_ = false;
    ResetPollCount();
    const TFamily family = Family();
    if (family == FAMILY_PAGE) {
        if (!WritePage(seg.Page, seg.Target, seg.Length, seg.Source)) {
            // The first block names the file and leaves Program off; later ones re-enable it.
            if (blocksSent_ == 0)
                bh::ShowMessage(RunFile() + " Read Error");
            else
                ReportReadError();
            return false;
        }
        return true;
    }
    if (firstBlock_) {
        firstSeg_ = seg;
        firstData_.assign(data_.begin() + seg.Source, data_.begin() + seg.Source + seg.Length);
    }
    bool ok;
    if (family == FAMILY_CMF) {
        const uint32_t s = SectorOf(seg.Target);
        TOperationProbe::TBlock block = FlashBlock(seg.Target, 1, seg.Length, data_.data() + seg.Source);
        block.Block = s <= bankNumber_.size() ? bankNumber_[s - 1] : 0;
        block.ArrayBase = s <= bankBase_.size() ? bankBase_[s - 1] : 0;
        ok = probe_.ProgramBlock(block);
        if (ok) NoteRoutineStarted();
    } else {
        ok = ProgramBuffer(seg.Target, data_.data() + seg.Source, seg.Length);
    }
    if (!ok) {
        bh::ShowMessage("Target Communications Error");
        return false;
    }
    return SendStartPoll();
}

bool TProgramDialog::ProgramBuffer(uint64_t target, const uint8_t* data, uint32_t length) {
    TOperationProbe::TBlock block = FlashBlock(target, ProgramWidth(), length, data);
    if (Family() == FAMILY_BUFFERED) {
        std::vector<TFlashCommandStep> steps = steps_;
        const uint64_t sectorStart = sectors_.Count() ? sectors_.sectors[SectorOf(target) - 1].start : flashStart_;
        for (size_t i = 0; i < steps.size(); ++i)
            if (placeholder_[i]) steps[i].Address = sectorStart;
        if (!LoadSteps(steps)) return false;
        if (!probe_.BufferedProgramBlock(block)) return false;
    } else {
        block.ArrayBase = sam7Controller_;
        block.RowSize = rowSize_;
        if (!probe_.ProgramBlock(block)) return false;
    }
    NoteRoutineStarted();
    return true;
}

TOperationFrame::TPoll TProgramDialog::PollTarget() { return PollForStop(false, kPollLimit, kPollTimeoutText); }

bool TProgramDialog::HasStopped(uint8_t status, int32_t waitState) {
    if (RoutineStopped(status)) return true;
    const uint64_t start = bh::NowMs();
    for (uint32_t polls = 1;; ++polls) {
        const TPoll poll = PollTarget();
        if (poll != TPoll::Waiting) return poll == TPoll::Stopped;
        const uint64_t now = bh::NowMs();
        if (polls >= kPollsPerTick || now < start || now - start >= kPollTickMs) break;
    }
    state_ = waitState;
    return false;
}

void TProgramDialog::ProgramFailedAt(uint64_t fail, int digits) {
    if (fail != kNoFailAddress) {
        SetLabel("Location: " + bh_ops::HexDigits(fail, digits) + " Failed to Program" + ProtectedSuffix(fail));
    } else {
        // Page-write chips are handed the whole page.
        uint64_t first = current_.Target, length = current_.Length;
        if (Family() == FAMILY_PAGE && current_.Page >= 1 && current_.Page <= sectors_.Count()) {
            first = sectors_.sectors[current_.Page - 1].start;
            length = sectors_.sectors[current_.Page - 1].size;
        }
        SetLabel(bh_ops::FailedBlockText(bh_ops::HexDigits(first, digits),
                                         bh_ops::HexDigits(first + (length ? length - 1 : 0), digits)));
    }
    SetGauge(0);
    CloseImage();
    EnableStart(true);
    EnableClose(true);
}

void TProgramDialog::ReportReadError() {
    bh::ShowMessage("Read Error");
    CloseImage();
    EnableStart(true);
}

// State 2: the first block's result.
void TProgramDialog::ConfirmFirstBlock(uint8_t status) {
    state_ = 0;
    EnableClose(true);
    if (!HasStopped(status, 2)) return;
    uint64_t fail = kNoFailAddress;
    if (!probe_.GetProgramResult(fail)) {
        ProgramFailedAt(fail, HexWidth());
        return;
    }
    resultTaken_ = true;
    if (firstBlock_ && fields.EraseBeforeProgramCheckBox && fields.EraseBeforeProgramEnabled) {
        // After an erase the first block is programmed once more.
        firstBlock_ = false;
        resultTaken_ = false;
        ResetPollCount();
        if (!ProgramBuffer(firstSeg_.Target, firstData_.data(), firstSeg_.Length)) {
            bh::ShowMessage("Target Communications Error");
            CloseImage();
            return;
        }
        if (!SendStartPoll()) {
            CloseImage();
            return;
        }
    }
    firstBlock_ = false;
    state_ = 3;
}

// State 3: a block (or a piece of one) has been handed to the target.
void TProgramDialog::ProgramNextBlock(uint8_t status) {
    state_ = 0;
    EnableClose(true);
    if (!resultTaken_) {
        if (!HasStopped(status, 3)) return;
        uint64_t fail = kNoFailAddress;
        if (!probe_.GetProgramResult(fail)) {
            // The later blocks name the address with at least 8 digits, whatever the
            // display width (the first block's result uses the display width).
            ProgramFailedAt(fail, 8);
            return;
        }
        resultTaken_ = true;
    }
    firstBlock_ = false;
    if (pending_.empty()) {
        // The image decides when programming is complete, not the scan's block count.
        bool exhausted = false;
        if (!NextImageBlock(exhausted)) {
            CloseImage();
            EnableStart(true);
            return;
        }
        if (exhausted) {
            CloseImage();
            if (Family() == FAMILY_PAGE && pageHeld_ != 0 && !VerifyPage(pageHeld_)) {
                SetGauge(0);
                EnableStart(true);
                return;
            }
            state_ = 4;
            return;
        }
        blocksSent_ += chunkBlocks_;
        const uint32_t percent = blockCount_ ? blocksSent_ * 100 / blockCount_ : 99;
        SetGauge(static_cast<int>(std::min<uint32_t>(percent, 99)));
    }
    const TSegment seg = pending_.front();
    pending_.pop_front();
    if (!SendSegment(seg)) {
        CloseImage();
        return;
    }
    state_ = 3;
}

void TProgramDialog::FinishProgramming() {
    state_ = 0;
    SetGauge(100);
    SetLabel(IsMpc5554() ? "Program Complete" : "Program/Verify Complete");
    EnableStart(true);
    EnableClose(true);
}

void TProgramDialog::Step(int32_t state, uint8_t status) {
    switch (state) {
        case 1: ContinueErase(status); break;
        case 2: ConfirmFirstBlock(status); break;
        case 3: ProgramNextBlock(status); break;
        case 4: FinishProgramming(); break;
        default: state_ = 0; break;
    }
}

// ---------------------------------------------------------------- page-write chips

bool TProgramDialog::WritePage(uint32_t page, uint64_t target, uint32_t length, uint32_t source) {
    const auto& ps = sectors_.sectors[page - 1];
    const uint32_t size = static_cast<uint32_t>(ps.size);
    if (page != pageHeld_) {
        bh::Sleep(20);
        if (pageHeld_ != 0 && !VerifyPage(pageHeld_)) return false;
        const uint32_t piece = std::min<uint32_t>(size, 128);
        for (uint32_t off = 0; off < size; off += piece) {
            const uint32_t n = std::min(piece, size - off);
            if (!link_.ReadMemory(ps.start + off, n, page_.data() + off)) return false;
        }
        pageHeld_ = page;
    }
    std::memcpy(page_.data() + (target - ps.start), data_.data() + source, length);
    const TOperationProbe::TBlock block = FlashBlock(ps.start, BusBytes(), size, page_.data());
    if (!probe_.ProgramBlock(block)) return false;
    NoteRoutineStarted();
    return SendStartPoll();
}

bool TProgramDialog::VerifyPage(uint32_t page) {
    const auto& ps = sectors_.sectors[page - 1];
    probe_.SetDownloadData(false);
    bool result = false;
    if (!probe_.StartVerify(BusBytes() * 8, static_cast<uint16_t>(ps.size), ps.start, page_.data()) ||
        !link_.VerifyConnection()) {
        bh::ShowMessage("Target Communications Error");
        probe_.SetDownloadData(true);
        return false;
    }
    link_.VerifyConnection();
    uint8_t error = 0;
    uint8_t status = link_.ReplyStatus(error);
    int counter = 0;
    while (status != 4 && error == 0 && counter < 20) {
        bh::Sleep(20);
        link_.VerifyConnection();
        ++counter;
        status = link_.ReplyStatus(error);
    }
    if (error != 0) {
        link_.DisplayBDMError(error);
    } else if (counter >= 20) {
        link_.StopTarget();
        bh::ShowMessage("Unable to Fill Flash Location : Erase Flash and Try Again");
    } else {
        uint64_t fail = 0;
        uint32_t expected = 0, actual = 0;
        if (!probe_.GetVerifyResult(fail, expected, actual)) {
            const uint32_t width = probe_.VerifyValueBytes();
            SetLabel(bh_ops::MismatchText(Hex(bh_ops::ValueStart(fail, width)), expected, actual, width));
        } else {
            result = true;
        }
    }
    probe_.SetDownloadData(true);
    return result;
}

// ---------------------------------------------------------------- aborts and closing

// Program stays off after an abort on an error byte, until a file is chosen again.
void TProgramDialog::OnSequenceAborted() {
    CloseImage();
    EnableClose(true);
}

void TProgramDialog::OnTimedOut() {
    CloseImage();
    EnableStart(true);
}

void TProgramDialog::OnStepFailed() {
    CloseImage();
    EnableStart(true);
}

void TProgramDialog::OnCloseClicked() {
    EnableStart(true);
    EnableClose(true);
}

void TProgramDialog::OnFormClose() {
    SetGauge(0);
    CloseImage();
    state_ = 0;
}
