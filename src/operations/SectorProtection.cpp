#include "operations/SectorProtection.h"

#include "files/LargeIniFile.h"
#include "operations/LinkSteps.h"
#include "platform/Messages.h"
#include "target/FlashSteps.h"

namespace {

// Steps of the chip's reset sequence.
constexpr int kMaxResetSteps = 20;

// Shows a message unless the caller asked for quiet.
void Say(bool quiet, const std::string& text) {
    if (!quiet) bh::ShowMessage(text);
}

bool ParseSteps(const TLargeIniFile& ini, const TStepSequenceDef& seq, int count, std::vector<TFlashStep>& steps,
                bool quiet) {
    if (!quiet) return TFlashSteps::Parse(ini, seq, count, steps);
    std::vector<std::string> ignored;
    return TLinkSteps::ParseQuiet(ini, seq, count, steps, ignored);
}

}  // namespace

bool TSectorProtection::Reported(const TLargeIniFile& ini, const std::string& commandType) {
    return TFlashSteps::ReadSequenceCount(ini, commandType, "GetProtection", 0) > 0;
}

bool TSectorProtection::HasUnprotectSteps(const TLargeIniFile& ini, const std::string& commandType) {
    return TFlashSteps::ReadSequenceCount(ini, commandType, "Unprotect", 0) > 0;
}

bool TSectorProtection::LoadRows(const TChip& chip, const std::string& stem, std::vector<TRow>& rows,
                                 bool quiet) const {
    rows.clear();
    if (!chip.ini) return false;
    const int32_t count = TFlashSteps::ReadSequenceCount(*chip.ini, chip.commandType, stem, 0);
    if (count <= 0) {
        Say(quiet, "Invalid Flash INI file : " + stem + "Sequence");
        return false;
    }
    const bool set = stem == "SetProtection";
    TStepSequenceDef seq;
    seq.Section = chip.commandType;
    seq.Stem = stem;
    seq.MessageWithBits = set;
    seq.ChipBits = static_cast<int32_t>(chip.chipBytes * 8);
    seq.Chips = chip.chips;
    // Cycles reach every chip of the bus the way the routine's command steps do.
    seq.AddressScale = chip.BusBytes();
    seq.Base = 0;
    seq.AddressRule = STEP_NUMBER_ENTRY_64;
    seq.DataRule = STEP_PLAIN_INTEGER;
    seq.AllowRead = true;
    seq.AllowWriteAddress = set;
    seq.WriteAddress = TFlashSteps::ScaleAddress(chip.chipBytes, chip.BusBytes());
    seq.MaxSteps = kMaxRows;
    std::vector<TFlashStep> steps;
    if (!ParseSteps(*chip.ini, seq, count, steps, quiet)) return false;
    for (const TFlashStep& s : steps) rows.push_back({!s.Read, s.Address, s.Data});
    return true;
}

bool TSectorProtection::Load(const TChip& chip, bool quiet) {
    get_.clear();
    chip_ = chip;
    std::vector<TRow> rows;
    if (!LoadRows(chip, "GetProtection", rows, quiet)) return false;
    const auto mask = static_cast<uint64_t>(chip.ini->ReadInteger(chip.commandType, "ProtectionMask", 0));
    if (mask == 0) {
        Say(quiet, "Invalid Flash INI file : ProtectionMask");
        return false;
    }
    const int32_t value = chip.ini->ReadInteger(chip.commandType, "ProtectionValue", 0xDEAD);
    if (value == 0xDEAD) {
        Say(quiet, "Invalid Flash INI file : ProtectionValue");
        return false;
    }
    // The status of every chip of the bus is tested the same way.
    TFlashSteps::ReplicateLanes(chip.chips, chip.chipBytes, mask, mask_);
    TFlashSteps::ReplicateLanes(chip.chips, chip.chipBytes, static_cast<uint64_t>(value), value_);
    get_ = std::move(rows);
    return true;
}

TSectorProtection::TState TSectorProtection::Read(uint64_t sectorStart) const {
    TLinkSteps bus(link_, probe_, chip_.BusBytes());
    TState state = TState::Unprotected;
    for (const TRow& row : get_) {
        if (row.write) {
            if (!bus.Write(chip_.flashStart + row.address, row.data)) return TState::WriteFailed;
            continue;
        }
        // The status is read in the byte order it was written in.
        uint64_t status = 0;
        if (!bus.Read(sectorStart + row.address, false, status)) return TState::ReadFailed;
        if ((status & mask_) == value_) state = TState::Protected;
    }
    return state;
}

void TSectorProtection::ResetChip() const {
    if (!chip_.ini) return;
    const int32_t count = TFlashSteps::ReadSequenceCount(*chip_.ini, chip_.commandType, "Reset", 0);
    if (count <= 0) return;
    TStepSequenceDef seq;
    seq.Section = chip_.commandType;
    seq.Stem = "Reset";
    seq.ChipBits = static_cast<int32_t>(chip_.chipBytes * 8);
    seq.Chips = chip_.chips;
    seq.AddressScale = chip_.BusBytes();
    seq.Base = chip_.flashStart;
    seq.AddressRule = STEP_NUMBER_ENTRY_64;
    seq.DataRule = STEP_PLAIN_INTEGER;
    seq.AllowRead = true;
    seq.MaxSteps = kMaxResetSteps;
    std::vector<TFlashStep> steps;
    if (!TFlashSteps::Parse(*chip_.ini, seq, count, steps)) return;
    TLinkSteps bus(link_, probe_, chip_.BusBytes());
    for (const TFlashStep& s : steps) {
        uint64_t ignored = 0;
        if (s.Read ? !bus.Read(s.Address, false, ignored) : !bus.Write(s.Address, s.Data)) return;
    }
}
