/*
 * Erases a flash chip, whole or sector by sector, through the resident routine, driven by a state
 * machine on the sequence timer. EraseButtonClick checks the table, the range, the erase steps and
 * protection before anything runs, then starts a chip erase (state 1) or the first sector erase
 * (state 2). Step dispatches each tick: the poll methods wait for the routine to stop and read its
 * result. State 3 runs Finish, which re-enables the buttons and writes the chip's reset cycles.
 * FormShow builds the sector table and, for SAM7 and CMF chips, the per-sector controller and bank
 * numbers that StartSectorErase puts in each block.
 */
#include "operations/EraseDlg.h"

#include <algorithm>
#include <stdexcept>

#include "files/IOUtil.h"
#include "files/LargeIniFile.h"
#include "platform/Convert.h"
#include "platform/Messages.h"
#include "target/FlashSteps.h"
#include "target/Probe.h"
#include "target/TargtCom.h"

namespace {

// GetProgramResult leaves the address alone when it could not read the routine's
// registers; the label then names no address.
constexpr uint64_t kNoAddress = ~uint64_t{0};

}  // namespace

// ---------------------------------------------------------------- the link's bus

bool TTargetCommEraseBus::WriteBus(uint64_t address, uint32_t bytes, uint64_t value) {
    // Only widths the 8-byte buffer can hold are written; any other width fails without touching
    // the target.
    if (bytes != 1 && bytes != 2 && bytes != 4 && bytes != 8) return false;
    uint8_t buffer[8] = {};
    probe_.BusValueBytes(value, bytes, buffer);
    // True only when the write is sent and the link then reports completion.
    return comm_.WriteMemory(address, static_cast<uint8_t>(bytes), 0, bytes, buffer) && comm_.WaitForCommAndReport();
}

bool TTargetCommEraseBus::ReadBus(uint64_t address, uint32_t bytes) {
    // The value read is discarded; only whether the read completed is reported.
    return comm_.ReadMemory(address, static_cast<uint8_t>(bytes), bytes) && comm_.WaitForCommAndReport();
}

// ---------------------------------------------------------------- controller

TEraseDialog::TEraseDialog(TOperationLink& link, TOperationProbe& probe, TEraseBus& bus)
    : TSectorRangeFrame(link, probe), bus_(bus) {}

void TEraseDialog::FormShow() {
    RunHandler([&] {
        state_ = 0;
        SetGauge(0);
        EnableStart(true);
        EnableClose(true);
        ReadPageSize();
        // Cleared before the banks are rebuilt, so a controller found on an earlier show is not
        // reused; banks are built only when the sector table was.
        sam7Controller_ = 0;
        if (BuildRangeTable()) BuildBanks();
        ShowRangeLists();
        WriteBusy(InProgress());
        Changed();
    });
}

// The SAM7 flash controller of the flash base, and the CMF banks of every sector.
void TEraseDialog::BuildBanks() {
    const uint32_t count = SectorCount();
    // One entry per sector, 0 when the chip needs none; StartSectorErase indexes them by n - 1.
    arrayBase_.assign(count, 0);
    blockNumber_.assign(count, 0);
    if (commandType_ == "ATMEL:SAM7") {
        bool readable = true;
        if (!FindSam7Controller(sam7Controller_, readable)) {
            // Without a flash controller there is nothing to erase through.
            if (readable) bh::ShowMessage(bh_ops::NotInSam7BankText(flashStart_, 8));
            // With tableOk_ false, EraseButtonClick refuses every run.
            tableOk_ = false;
            return;
        }
        // Every SAM7 sector goes through the one controller; block numbers stay 0.
        std::fill(arrayBase_.begin(), arrayBase_.end(), sam7Controller_);
        return;
    }
    if (IsCmfVendor() && !BuildCmfBanks(arrayBase_, blockNumber_)) tableOk_ = false;
}

void TEraseDialog::EraseButtonClick() {
    RunHandler([&] {
        state_ = 0;
        SetGauge(0);
        ResetPollCount();
        EnableStart(false);
        if (!tableOk_ || !flashIni_) {
            bh::ShowMessage("Invalid Flash INI file : SectorCount");
            return;
        }
        // Nothing is erased when a sector of the range is protected.
        if (method_ != ERASE_ENTIRE_CHIP && !ChosenRange(TSectorNumberRule::Plain, from_, to_)) {
            EnableStart(true);
            return;
        }
        BeginRun();
        uint32_t locked = 0;
        const bool whole = method_ == ERASE_ENTIRE_CHIP;
        // A chip erase is used only for the whole-chip method when flash.ini lists at least one
        // ChipErase cycle; otherwise the whole chip is erased sector by sector.
        const bool chip = whole && TFlashSteps::ReadSequenceCount(*flashIni_, commandType_, "ChipErase", 0) > 0;
        // The erase steps are read before anything is sent (the protection check
        // included): a value flash.ini gets wrong refuses the run untouched.
        std::vector<TFlashCommandStep> chipSteps;
        if (chip ? !BuildChipEraseSteps(chipSteps) : !SectorEraseReadable(whole ? 1 : from_, STEP_NUMBER_ENTRY_64)) {
            EnableStart(true);
            return;
        }
        // A failed check or any locked sector refuses the run; e.g. range 3..5 with sector 4
        // protected gives locked 4 and the refusal label.
        if (!FirstProtectedSector(whole ? 1 : from_, whole ? SectorCount() : to_, locked) || locked != 0) {
            if (locked != 0) SetLabel(ProtectedRefusalText(locked));
            EnableStart(true);
            return;
        }
        if (whole) {
            ResetCreep();
            if (chip) {
                if (StartChipErase(chipSteps)) state_ = 1;
            } else {
                // The sector loop covers 1..SectorCount, so the gauge and the completion label use
                // the full range.
                from_ = 1;
                to_ = SectorCount();
                current_ = from_;
                SetProgress("Erasing Sector " + std::to_string(current_));
                if (StartSectorErase(current_)) state_ = 2;
            }
        } else {
            current_ = from_;
            SetProgress("Erasing Sector " + std::to_string(current_));
            if (StartSectorErase(current_)) state_ = 2;
        }
        WriteBusy(InProgress());
    });
}

bool TEraseDialog::BuildChipEraseSteps(std::vector<TFlashCommandStep>& steps) {
    const int32_t count = TFlashSteps::ReadSequenceCount(*flashIni_, commandType_, "ChipErase", 0);
    return TFlashSteps::BuildCommandSteps(
        *flashIni_, FlashSequence("ChipErase", STEP_NUMBER_ENTRY_64, sectors_.sectors[0].start + BusBytes()), count,
        steps);
}

bool TEraseDialog::StartChipErase(const std::vector<TFlashCommandStep>& steps) {
    SetProgress("Erasing Flash");
    // XScale CPU types 60 to 63 running these AMD command sets from flash take the erase address
    // from the ChipErase cycles.
    const bool xscale = cpuType_ >= 60 && cpuType_ <= 63 && !xscaleUseRam_ &&
                        (commandType_ == "AMD:LV8/16" || commandType_ == "AMD:LV8" || commandType_ == "AMD:PD16" ||
                         commandType_ == "AMD:PL16/32");
    if (xscale) {
        // The flash base is the address of the sixth cycle; without one there is none.
        if (steps.size() < 6) {
            bh::ShowMessage(TFlashSteps::InvalidKeyText("ChipErase6A"));
            return false;
        }
        flashStart_ = steps[5].Address;
    }
    // PIC32 chips erase at address 0.
    if (IsPic32()) flashStart_ = 0;

    if (!LoadSteps(steps)) return false;
    TOperationProbe::TBlock block = FlashBlock(flashStart_, BusBytes(), 0, data_.data());
    // An erase block with no data length; ArrayBase is the SAM7 controller, 0 otherwise.
    block.Block = 0;
    block.ArrayBase = sam7Controller_;
    block.Erase = true;
    if (!probe_.ProgramBlock(block)) {
        bh::ShowMessage("ProgramFlash Command Error");
        return false;
    }
    NoteRoutineStarted();
    // The count restarts so the chip poll limit is counted from this start.
    ResetPollCount();
    return true;
}

bool TEraseDialog::StartSectorErase(uint32_t n) {
    std::vector<TFlashCommandStep> steps;
    if (!BuildSectorEraseSteps(n, STEP_NUMBER_ENTRY_64, waitTime_, steps)) return false;
    const bh::FlashSector& sector = sectors_.sectors[n - 1];

    uint64_t length = 0;
    // The length is capped, e.g. 0x20000 becomes 0xFFFF, which is still non-zero and so still
    // marks a block erase.
    if (commandType_ == "FREESCALE:MPC5554") {
        // A length tells the driver's block erase from the whole array; the blocks of
        // 64 and 128 KB do not fit the 16-bit length, and need not.
        length = std::min<uint64_t>(sector.size, 0xFFFF);
    } else if (IsPageWrite()) {
        // Page-write chips get the sector as a page of $FF bytes; a sector larger than kBufferSize
        // is refused before any step is loaded.
        length = sector.size;
        const uint64_t limit = kBufferSize;
        if (length > limit) {
            bh::ShowMessage("Page Size of " + std::to_string(length) + " Bytes is not supported");
            return false;
        }
        if (IsPageWrite()) std::fill(data_.begin(), data_.begin() + static_cast<ptrdiff_t>(length), 0xFF);
    } else if (IsCmfVendor()) {
        length = 256;
    }

    if (!LoadSteps(steps)) return false;
    TOperationProbe::TBlock block = FlashBlock(sector.start, BusBytes(), static_cast<uint32_t>(length), data_.data());
    // Both arrays stay empty when BuildBanks never ran, and 0 is sent then.
    block.Block = blockNumber_.empty() ? 0 : blockNumber_[n - 1];
    block.ArrayBase = arrayBase_.empty() ? 0 : arrayBase_[n - 1];
    block.Erase = true;
    if (!StartSectorEraseRoutine(block)) {
        EnableClose(true);
        return false;
    }
    // Cleared so SectorErasePoll reads this sector's result exactly once.
    resultTaken_ = false;
    return true;
}

void TEraseDialog::Step(int32_t state, uint8_t status) {
    switch (state) {
        case 1: ChipErasePoll(status); break;
        case 2: SectorErasePoll(status); break;
        case 3: Finish(); break;
        default: state_ = 0; break;
    }
}

void TEraseDialog::FailedAt(uint64_t address) {
    SetGauge(0);
    // kNoAddress means GetProgramResult could not read the routine's registers.
    SetLabel(address == kNoAddress ? std::string("Erase Failed")
                                   : "Address: " + Hex(address) + " Failed to Erase" + ProtectedSuffix(address));
    EnableStart(true);
    EnableClose(true);
}

void TEraseDialog::ChipErasePoll(uint8_t status) {
    state_ = 0;
    if (RoutineStopped(status)) {
        uint64_t fail = kNoAddress;
        if (!probe_.GetProgramResult(fail)) {
            FailedAt(fail);
            return;
        }
        SetGauge(100);
        SetLabel("Chip Erase Complete");
        state_ = 3;
        return;
    }
    // The machine stays in state 1 only while Poll reports Waiting; any other outcome leaves state
    // 0 and ends it.
    if (Poll(true, kChipPollLimit, kTimeoutText) == TPoll::Waiting) state_ = 1;
}

void TEraseDialog::SectorErasePoll(uint8_t status) {
    state_ = 0;
    // Once the result is taken, the pause ticks that follow skip straight to the wait.
    if (!resultTaken_) {
        if (!RoutineStopped(status)) {
            if (Poll(false, kSectorPollLimit, kTimeoutText) == TPoll::Waiting) state_ = 2;
            return;
        }
        uint64_t fail = kNoAddress;
        if (!probe_.GetProgramResult(fail)) {
            FailedAt(fail);
            return;
        }
        resultTaken_ = true;
    }
    // The chip may ask for a pause after each sector, counted from the sector's start.
    if (waitTime_ > 0 && PollCount() <= static_cast<uint32_t>(waitTime_)) {
        CountTick();
        state_ = 2;
        return;
    }
    if (current_ < to_) {
        ++current_;
        // Reached only with to_ > from_, so the divisor is non-zero; e.g. from 1 to 5 with current
        // 3 gives (3 - 1) * 100 / 4 = 50.
        SetGauge(static_cast<int>((current_ - from_) * 100 / (to_ - from_)));
        SetProgress("Erasing Sector " + std::to_string(current_));
        if (StartSectorErase(current_)) state_ = 2;
        return;
    }
    SetGauge(100);
    if (method_ == ERASE_ENTIRE_CHIP) SetLabel("Chip Erase Complete");
    else if (from_ != to_) SetLabel("Erasure of Sectors " + std::to_string(from_) + " to " + std::to_string(to_) + " Complete");
    else SetLabel("Erasure of Sector " + std::to_string(from_) + " Complete");
    // State 3 makes the next tick run Finish.
    state_ = 3;
}

void TEraseDialog::Finish() {
    state_ = 0;
    EnableStart(true);
    EnableClose(true);
    SetGauge(100);
    // Page-write chips get no reset cycles.
    if (!IsPageWrite()) RunResetSequence();
}

// Puts the flash back into read mode: the chip's reset cycles, straight on the bus.
void TEraseDialog::RunResetSequence() {
    if (!flashIni_) return;
    // A default of -1 tells a missing count, which is an error, from 0, which means no reset
    // cycles.
    const int32_t count = TFlashSteps::ReadSequenceCount(*flashIni_, commandType_, "Reset", -1);
    if (count < 0) {
        bh::ShowMessage("Invalid Flash INI file : ResetSequence");
        return;
    }
    if (count == 0) return;
    TStepSequenceDef seq = FlashSequence("Reset", STEP_NUMBER_ENTRY_32, flashStart_);
    seq.DataRule = STEP_PLAIN_INTEGER;
    seq.AllowRead = true;
    std::vector<TFlashStep> steps;
    if (!TFlashSteps::Parse(*flashIni_, seq, count, steps)) return;
    const uint32_t bus = BusBytes();
    for (const TFlashStep& step : steps) {
        // A read cycle's result is ignored, while a failed write stops the cycles that remain.
        if (step.Read) {
            bus_.ReadBus(step.Address, bus);
            continue;
        }
        if (!bus_.WriteBus(step.Address, bus, step.Data)) return;
    }
}

void TEraseDialog::OnSequenceAborted() {
    // An aborted sequence clears busy and re-enables Close, leaving Start as it is.
    WriteBusy(false);
    EnableClose(true);
}

void TEraseDialog::OnStepFailed() { EnableStart(true); }
