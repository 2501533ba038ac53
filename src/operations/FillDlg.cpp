/*
 * Runs the Fill dialog: it fills a flash address range with a repeating 8, 16 or 32 bit value. The
 * work goes either sector by sector on the page-write path or in blocks through the resident
 * program routine. FillButtonClick validates the entries, loads the program steps, stores the
 * pattern and range in members, and starts the first page or block. Each later tick arrives in
 * Step, where RunningStep polls the routine and checks its result. It also verifies the page on
 * the page path, then starts the next write until the range is done. state_ carries the run
 * between ticks: 1 while a write runs, 2 once complete, 0 otherwise.
 */
#include "operations/FillDlg.h"

#include <algorithm>

#include "files/IOUtil.h"
#include "files/LargeIniFile.h"
#include "operations/OperationCommon.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "target/FlashSteps.h"

namespace {

const char* const kTimeoutText = "Unable to Fill Flash Location : Erase Flash and Try Again";
const char* const kCommsText = "Target Communications Error";
using bh_ops::kNoFailAddress;


}  // namespace

// Puts the dialog back into accepting input: Start and the entry fields are enabled, and the form
// is told to refresh.
void TFillDialog::Idle() {
    EnableStart(true);
    fields.InputsEnabled = true;
    Changed();
}

void TFillDialog::FormShow() {
    RunHandler([&] {
        state_ = 0;
        SetGauge(0);
        EnableClose(true);
        ReadPageSize();
        // The table is rebuilt only when there is an INI and the table is empty or starts
        // somewhere other than the current flash base.
        if (flashIni_ && (sectors_.Count() == 0 || sectors_.sectors[0].start != flashStart_))
            sectors_ = bh::BuildSectorTable(*flashIni_, flashType_, chips_, flashStart_,
                                            bh::MaxAddressFor(displayWidth_ / 2));
        flash_ = sectors_.range;
        // Entries that parse are shown again in the current number format; an address
        // of 0 becomes the flash base.
        for (std::string* edit : {&fields.FillFromEdit, &fields.FillToEdit}) {
            int64_t v = 0;
            if (bh_ops::ParseQuiet(*edit, v))
                *edit = TIOUtils::NumberToString(v == 0 ? static_cast<int64_t>(flashStart_) : v, displayWidth_);
        }
        int64_t value = 0;
        int64_t bits = 0;
        // The value is shown again with bits/4 digits, so a 16-bit size gives 4 digits. It stays
        // as typed when it or the size fails to parse, or when it falls outside 0..0xFFFFFFFF.
        if (bh_ops::ParseQuiet(fields.FillValueEdit, value) && bh_ops::ParseQuiet(fields.FillSizeComboBox, bits) &&
            value >= 0 && value <= 0xFFFFFFFFll)
            fields.FillValueEdit = TIOUtils::NumberToString(value, static_cast<int>(bits / 4));
        Idle();
        WriteBusy(InProgress());
    });
}

bool TFillDialog::CheckEntries(uint32_t& width, uint64_t& value, uint64_t& start, uint64_t& end) {
    const std::string& size = fields.FillSizeComboBox;
    // Any size text other than exactly "8", "16" or "32" is refused.
    width = size == "8" ? 8 : size == "16" ? 16 : size == "32" ? 32 : 0;
    if (width == 0) {
        bh::ShowMessage("Fill Size of " + size + " Bits is not supported");
        return false;
    }
    const int64_t v = TIOUtils::StringToNumber64(fields.FillValueEdit);
    if (!TIOUtils::LastConversionValid()) return false;
    // Only values the unit holds: a negative or wider value would be cut silently.
    if (v < 0 || v > static_cast<int64_t>((uint64_t{1} << width) - 1)) {
        bh::ShowMessage("Fill value of " + fields.FillValueEdit + " does not fit in " + std::to_string(width) +
                        " bits");
        return false;
    }
    // The value now fits in `width` bits; for 16 bits, 0x10000 was refused above.
    value = static_cast<uint64_t>(v);
    const int64_t s = TIOUtils::StringToNumber64(fields.FillFromEdit);
    if (!TIOUtils::LastConversionValid()) return false;
    const int64_t e = TIOUtils::StringToNumber64(fields.FillToEdit);
    if (!TIOUtils::LastConversionValid()) return false;
    start = static_cast<uint64_t>(s);
    end = static_cast<uint64_t>(e);
    // A range that runs backwards is said so first: its ends' alignment is not the fault.
    if (start > end) {
        bh::ShowMessage("Fill From Address Must be less than Fill To Address");
        return false;
    }
    // A 16-bit fill must start even and end odd, so 0x1000..0x1003 passes and 0x1000..0x1002
    // fails. A 32-bit fill needs start%4 == 0 and end%4 == 3, as in 0x1000..0x100B.
    if (width == 16 && start % 2 != 0) {
        bh::ShowMessage("16 Bit Fills Must Start on an Even Address");
        return false;
    }
    if (width == 32 && start % 4 != 0) {
        bh::ShowMessage("32 Bit Fills Must Start on an Address Divisable by 4");
        return false;
    }
    if (width == 16 && end % 2 == 0) {
        bh::ShowMessage("16 Bit Fills Must End on an Odd Address");
        return false;
    }
    if (width == 32 && end % 4 != 3) {
        bh::ShowMessage("32 Bit Fills Must End on Addresses Divisable by 4 plus 3");
        return false;
    }
    // Only flash is filled: never RAM, the routine or device registers beside it.
    if (sectors_.Count() == 0) {
        bh::ShowMessage("Invalid Flash INI file : SectorCount");
        return false;
    }
    if (!InFlash(start, end)) {
        bh::ShowMessage(OutsideFlashText(start, end));
        return false;
    }
    // WritePage builds a whole sector in buffer_, so every sector the range touches must be
    // non-empty and no larger than kPageBuffer.
    if (IsPageWrite()) {
        if (pageSize_ == 0) {
            bh::ShowMessage("Invalid Flash INI file : SectorSize1");
            return false;
        }
        const size_t first = SectorIndexOf(start), last = SectorIndexOf(end);
        if (first >= sectors_.Count() || last >= sectors_.Count()) {
            bh::ShowMessage(OutsideFlashText(start, end));
            return false;
        }
        for (size_t i = first; i <= last; ++i) {
            const uint64_t page = sectors_.sectors[i].size;
            if (page == 0 || page > kPageBuffer) {
                bh::ShowMessage("Page Size of " + std::to_string(page) + " Bytes is not supported");
                return false;
            }
        }
    }
    return true;
}

bool TFillDialog::LoadProgramSteps() {
    std::vector<TFlashCommandStep> steps;
    return BuildProgramSteps(steps) && LoadSteps(steps);
}

void TFillDialog::FillButtonClick() {
    RunHandler([&] {
        // A click while a run is in progress is ignored.
        if (InProgress()) return;
        uint32_t width = 0;
        uint64_t value = 0, start = 0, end = 0;
        if (!CheckEntries(width, value, start, end)) {
            ClearOutcome();
            return;
        }
        // From here on the run is under way: a start that fails did not complete.
        BeginRun();
        SetProgress("Fill In Progress");
        ResetPollCount();
        if (!LoadProgramSteps()) return;

        // The run works on what was entered now; later edits change nothing.
        widthBytes_ = width / 8;
        // The value is stored high byte first, so width 16 and value 0x1234 give unit_ = {0x12,
        // 0x34}.
        for (uint32_t i = 0; i < widthBytes_; ++i) unit_[i] = static_cast<uint8_t>(value >> (8 * (widthBytes_ - 1 - i)));
        start_ = start;
        end_ = end;
        pagePath_ = IsPageWrite();
        blocksDone_ = 0;
        bool ok = false;
        if (pagePath_) {
            page_ = SectorIndexOf(start_);
            lastPage_ = SectorIndexOf(end_);
            // The page count is inclusive, so a range over sectors 2 to 4 makes three pages.
            blockCount_ = static_cast<uint32_t>(lastPage_ - page_ + 1);
            ok = WritePage(page_);
        } else {
            if (!ChooseBlocks()) return;
            const uint32_t unit = unitBytes_;
            // Example with unit 4, start 0x1002 and end 0x1009: alignedStart_ is 0x1000 and
            // alignedLast_ is 0x1009 + (3 - 1) = 0x100B. The head unit at 0x1000 and the tail unit
            // at 0x1008 are read back first.
            alignedStart_ = start_ - start_ % unit;
            // The last byte of the last whole unit (never past the top of the address space).
            alignedLast_ = end_ + (unit - 1 - end_ % unit);
            // The 0xFF defaults are never used when an end is already aligned, since that end's
            // unit then lies wholly inside the range.
            head_.assign(unit, 0xFF);
            tail_.assign(unit, 0xFF);
            // Units the range covers only in part keep their other bytes.
            if (alignedStart_ != start_ && !ReadFlash(alignedStart_, unit, head_.data())) return;
            if (alignedLast_ != end_ && !ReadFlash(alignedLast_ - (unit - 1), unit, tail_.data())) return;
            const uint64_t total = alignedLast_ - alignedStart_ + 1;
            // The block count rounds up, so 12 bytes in 8-byte blocks make 2 blocks.
            blockCount_ = static_cast<uint32_t>((total + blockSize_ - 1) / blockSize_);
            next_ = alignedStart_;
            ok = WriteBlock(next_, static_cast<uint32_t>(std::min<uint64_t>(blockSize_, total)));
        }
        if (!ok) return;
        // Only after the first write has started does the run enter state 1 and lock the inputs.
        state_ = 1;
        EnableStart(false);
        fields.InputsEnabled = false;
        Changed();
        WriteBusy(InProgress());
    });
}

// The pattern lines up with start_, not with the unit. With start 0x1001 and unit_ {0x12, 0x34},
// address 0x1001 gets 0x12 and 0x1002 gets 0x34.
uint8_t TFillDialog::PatternAt(uint64_t a) const { return unit_[(a - start_) % widthBytes_]; }

bool TFillDialog::ReadFlash(uint64_t at, uint32_t length, uint8_t* out) {
    // Reads in chunks of at most 128 bytes, so a 300-byte read becomes 128, 128 and 44.
    for (uint32_t done = 0; done < length; done += 128) {
        const uint32_t n = std::min<uint32_t>(128, length - done);
        if (!link_.ReadSized(at + done, 1, 0, n, out + done)) {
            bh::ShowMessage("Flash Read Failed");
            return false;
        }
    }
    return true;
}

bool TFillDialog::ChooseBlocks() {
    // By default units are bus-wide and blocks are kBlockSize. CMF and SAM7 override both, and
    // MPC5554 overrides only the unit and program width.
    unitBytes_ = programWidth_ = BusBytes();
    blockSize_ = kBlockSize;
    sam7Controller_ = 0;
    // CMF uses 64-byte units and blocks programmed one byte wide, plus the per-sector bank tables
    // that StartRoutine looks up.
    if (IsCmfVendor()) {
        unitBytes_ = blockSize_ = 64;
        programWidth_ = 1;
        return BuildCmfBanks(bankBase_, bankNumber_);
    }
    if (commandType_ == "ATMEL:SAM7") {
        // SAM7 writes whole pages of SectorSize1 bytes, which must lie in 1..kMaxSam7Page.
        const int32_t page = flashIni_->ReadInteger(flashType_, "SectorSize1", 0);
        if (page <= 0 || static_cast<uint32_t>(page) > kMaxSam7Page) {
            bh::ShowMessage("Page Size of " + std::to_string(page) + " Bytes is not supported");
            return false;
        }
        bool readable = true;
        if (!FindSam7Controller(sam7Controller_, readable)) {
            // The not-in-bank message is shown only while `readable` stays true; otherwise nothing
            // is shown here.
            if (readable) bh::ShowMessage(bh_ops::NotInSam7BankText(flashStart_, displayWidth_));
            return false;
        }
        unitBytes_ = blockSize_ = static_cast<uint32_t>(page);
        return true;
    }
    if (IsMpc5554()) unitBytes_ = programWidth_ = 8;
    return true;
}

bool TFillDialog::WriteBlock(uint64_t at, uint32_t length) {
    const uint32_t unit = unitBytes_;
    buffer_.assign(length, 0xFF);
    for (uint32_t i = 0; i < length; ++i) {
        const uint64_t a = at + i;
        // Example from above: 0x1000..0x1001 come from head_, 0x100A..0x100B come from tail_ at
        // indexes 2 and 3, and the rest come from the pattern.
        if (a < start_) buffer_[i] = head_[a - alignedStart_];
        else if (a > end_) buffer_[i] = tail_[a - (alignedLast_ - (unit - 1))];
        else buffer_[i] = PatternAt(a);
    }
    return StartRoutine(at, length);
}

bool TFillDialog::WritePage(size_t page) {
    const bh::FlashSector& sector = sectors_.sectors[page];
    const auto size = static_cast<uint32_t>(sector.size);
    // lo..hi is the part of this sector inside the range. A page the range covers completely is
    // not read back.
    const uint64_t lo = std::max(start_, sector.start);
    const uint64_t hi = std::min(end_, sector.start + size - 1);
    buffer_.assign(size, 0xFF);
    // A page the range covers in part is read back first: the rest of it is kept.
    if ((lo != sector.start || hi != sector.start + size - 1) && !ReadFlash(sector.start, size, buffer_.data()))
        return false;
    for (uint64_t a = lo; a <= hi; ++a) buffer_[a - sector.start] = PatternAt(a);
    return StartRoutine(sector.start, size);
}

bool TFillDialog::StartRoutine(uint64_t at, uint32_t length) {
    written_ = at;
    writtenLength_ = length;
    // Pages are programmed at bus width. Blocks use programWidth_ and the SAM7 controller, or the
    // CMF bank of their sector, with 0 when that sector has no bank entry.
    TOperationProbe::TBlock block = FlashBlock(at, pagePath_ ? BusBytes() : programWidth_, length, buffer_.data());
    if (!pagePath_) {
        block.ArrayBase = sam7Controller_;
        if (IsCmfVendor()) {
            const size_t s = SectorIndexOf(at);
            block.Block = s < bankNumber_.size() ? bankNumber_[s] : 0;
            block.ArrayBase = s < bankBase_.size() ? bankBase_[s] : 0;
        }
    }
    if (!probe_.ProgramBlock(block)) {
        bh::ShowMessage(kCommsText);
        return false;
    }
    // The poll count restarts for each routine run before the start poll is sent.
    NoteRoutineStarted();
    ResetPollCount();
    return SendStartPoll();
}

bool TFillDialog::VerifyPage() {
    probe_.SetDownloadData(false);  // the page is in target RAM already
    struct Restore {
        TOperationProbe& p;
        ~Restore() { p.SetDownloadData(true); }
    } restore{probe_};
    if (!probe_.StartVerify(BusBytes() * 8, static_cast<uint16_t>(writtenLength_), written_, buffer_.data()) ||
        !link_.VerifyConnection()) {
        bh::ShowMessage(kCommsText);
        return false;
    }
    uint8_t error = 0;
    uint8_t status = link_.ReplyStatus(error);
    // Waits up to 20 more polls, 20 ms apart, for reply status 4, and stops early on a reported
    // error.
    for (int i = 0; i < 20 && status != 4 && error == 0; ++i) {
        bh::Sleep(20);
        if (!link_.VerifyConnection()) {
            bh::ShowMessage(kCommsText);
            return false;
        }
        status = link_.ReplyStatus(error);
    }
    // A reported error takes precedence over the timeout.
    if (error != 0) {
        link_.DisplayBDMError(error);
        return false;
    }
    if (status != 4) {
        // On timeout the target is stopped before the message is shown.
        link_.StopTarget();
        bh::ShowMessage(kTimeoutText);
        return false;
    }
    uint64_t fail = 0;
    uint32_t expected = 0, actual = 0;
    // On a mismatch the label shows the failing value's start address with the expected and actual
    // values.
    if (!probe_.GetVerifyResult(fail, expected, actual)) {
        const uint32_t width = probe_.VerifyValueBytes();
        SetLabel(bh_ops::MismatchText(Hex(bh_ops::ValueStart(fail, width)), expected, actual, width));
        return false;
    }
    return true;
}

// State 1 runs the write loop. Any other state leaves state_ at 0, and state 2 also shows
// completion and re-enables input.
void TFillDialog::Step(int32_t state, uint8_t status) {
    if (state == 1) {
        RunningStep(status);
        return;
    }
    state_ = 0;
    if (state != 2) return;
    SetGauge(100);
    SetLabel("Fill Complete");
    Idle();
}

void TFillDialog::RunningStep(uint8_t status) {
    state_ = 0;
    // While the routine still runs, Poll decides. Waiting keeps state 1 for the next tick, failure
    // labels the abort, and anything else ends the run idle.
    if (!RoutineStopped(status)) {
        switch (Poll(false, kPollLimit, kTimeoutText)) {
            case TPoll::Waiting: state_ = 1; return;
            case TPoll::Failed: SetLabel("Sequence Aborted"); break;  // the fill has ended
            default: break;
        }
        Idle();
        return;
    }
    uint64_t fail = kNoFailAddress;
    if (!probe_.GetProgramResult(fail)) {
        SetGauge(0);
        const auto num = [this](uint64_t a) { return TIOUtils::NumberToString(static_cast<int64_t>(a), displayWidth_); };
        // An engine that names no address: the block handed to it failed.
        if (fail == kNoFailAddress)
            SetLabel(bh_ops::FailedBlockText(num(written_), num(written_ + (writtenLength_ ? writtenLength_ - 1 : 0))));
        else
            SetLabel("Address: " + num(fail) + " Failed to Program" + ProtectedSuffix(fail));
        Idle();
        return;
    }
    if (pagePath_ && !VerifyPage()) {
        SetGauge(0);
        Idle();
        return;
    }
    // More remains until the last page index is reached, or until the last byte written reaches
    // alignedLast_. An 8-byte block at 0x1000 ends at 0x1007, below 0x100B, so another block
    // follows.
    const bool more = pagePath_ ? page_ < lastPage_ : written_ + (writtenLength_ - 1) < alignedLast_;
    if (!more) {
        state_ = 2;
        SetLabel("Fill Complete");
        SetGauge(100);
        return;
    }
    ++blocksDone_;
    // Progress is blocks done out of blockCount_, so 1 of 3 shows 33.
    SetGauge(static_cast<int>(uint64_t{blocksDone_} * 100 / blockCount_));
    bool ok = false;
    if (pagePath_) {
        ok = WritePage(++page_);
    } else {
        next_ = written_ + writtenLength_;
        // The next block is capped at what remains: from 0x1008, 0x100B - 0x1008 + 1 = 4 bytes.
        ok = WriteBlock(next_, static_cast<uint32_t>(std::min<uint64_t>(blockSize_, alignedLast_ - next_ + 1)));
    }
    if (!ok) {
        SetLabel("Sequence Aborted");
        Idle();
        return;
    }
    // The next write is running, so the following tick polls it again.
    state_ = 1;
}
