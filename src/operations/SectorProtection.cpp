/*
 * Reads a chip's protection check from its command section and runs it over the debug link.
 * LoadRows parses a stem's steps into rows whose addresses stay offsets. ReadCheck adds
 * ProtectionMask and ProtectionValue, each copied to every chip lane. Load keeps rows, mask, value
 * and chip for Read; without a successful Load, Read runs no rows and answers Unprotected.
 * Readable makes the same check and keeps nothing; ResetChip parses and runs the Reset steps of
 * the chip last given to Load.
 */
#include "operations/SectorProtection.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "files/IOUtil.h"
#include "files/IniValues.h"
#include "files/LargeIniFile.h"
#include "platform/Convert.h"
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

// Quiet parsing goes through TLinkSteps::ParseQuiet, whose texts land in a list that is dropped,
// so nothing is shown; otherwise TFlashSteps::Parse runs.
bool ParseSteps(const TLargeIniFile& ini, const TStepSequenceDef& seq, int count, std::vector<TFlashStep>& steps,
                bool quiet) {
    if (!quiet) return TFlashSteps::Parse(ini, seq, count, steps);
    std::vector<std::string> ignored;
    return TLinkSteps::ParseQuiet(ini, seq, count, steps, ignored);
}

}  // namespace

// The count is read with default 0, so an absent GetProtection count means the chip reports no
// protection.
bool TSectorProtection::Reported(const TLargeIniFile& ini, const std::string& commandType) {
    return TFlashSteps::ReadSequenceCount(ini, commandType, "GetProtection", 0) > 0;
}

bool TSectorProtection::HasUnprotectSteps(const TLargeIniFile& ini, const std::string& commandType) {
    return TFlashSteps::ReadSequenceCount(ini, commandType, "Unprotect", 0) > 0;
}

bool TSectorProtection::LoadRows(const TChip& chip, const std::string& stem, std::vector<TRow>& rows, bool quiet) {
    rows.clear();
    if (!chip.ini) return false;
    int32_t count = 0;
    try {
        // A count that is no number throws EConvertError; its text is the message.
        count = TFlashSteps::ReadSequenceCount(*chip.ini, chip.commandType, stem, 0);
    } catch (const bh::EConvertError& e) {
        Say(quiet, e.what());
        return false;
    }
    // Only 1 to kMaxRows (10) steps are taken; 0, an absent count or 11 give the count message.
    if (count <= 0 || count > kMaxRows) {
        Say(quiet, TFlashSteps::SequenceCountText(*chip.ini, chip.commandType, stem, kMaxRows));
        return false;
    }
    // Only SetProtection steps may carry a WRITE address.
    const bool set = stem == "SetProtection";
    TStepSequenceDef seq;
    seq.Section = chip.commandType;
    seq.Stem = stem;
    seq.ChipBits = static_cast<int32_t>(chip.chipBytes * 8);
    seq.Chips = chip.chips;
    // Cycles reach every chip of the bus the way the routine's command steps do.
    seq.AddressScale = chip.BusBytes();
    // Base 0 keeps every address an offset: Read adds the flash base to writes and the sector
    // start to reads.
    seq.Base = 0;
    // Offsets from the flash base or a sector's start: none passes the address space.
    seq.MaxAddress = chip.maxAddress >= chip.flashStart ? chip.maxAddress - chip.flashStart : 0;
    seq.AddressRule = STEP_NUMBER_ENTRY_64;
    seq.DataRule = STEP_PLAIN_INTEGER;
    seq.AllowRead = true;
    seq.AllowWriteAddress = set;
    seq.WriteAddress = TFlashSteps::ScaleAddress(chip.chipBytes, chip.BusBytes());
    seq.MaxSteps = kMaxRows;
    std::vector<TFlashStep> steps;
    if (!ParseSteps(*chip.ini, seq, count, steps, quiet)) return false;
    // A row writes exactly when its step is no read.
    for (const TFlashStep& s : steps) rows.push_back({!s.Read, s.Address, s.Data});
    return true;
}

bool TSectorProtection::ReadCheck(const TChip& chip, bool quiet, std::vector<TRow>& rows, uint64_t& mask,
                                  uint64_t& value) {
    if (!LoadRows(chip, "GetProtection", rows, quiet)) return false;
    const std::string file = bh::IniFileName(*chip.ini);
    // Both the mask and the value are bounded by top, capped at INT64_MAX because ReadIniRange
    // works in int64_t.
    const uint64_t top = TFlashSteps::MaskToBytes(~uint64_t{0}, chip.chipBytes);
    // The status bits of one chip: a mask of none would find every sector unprotected.
    std::string why;
    const std::string maskTakes = "the status bits of one chip that tell a protected sector, 1 to " +
                                  TIOUtils::NumberToString(static_cast<int64_t>(std::min<uint64_t>(top, INT64_MAX)), 0);
    // An absent ProtectionMask yields the default 0, below the minimum of 1, and is reported as
    // missing; an out-of-range value yields nullopt with its reason in why.
    const std::optional<int64_t> m = bh::ReadIniRange(*chip.ini, chip.commandType, "ProtectionMask", 0, 1,
                                                      static_cast<int64_t>(std::min<uint64_t>(top, INT64_MAX)), maskTakes, why);
    if (!m || *m == 0) {
        Say(quiet, m ? bh::IniMissingText(file, chip.commandType, "ProtectionMask", maskTakes) : why);
        return false;
    }
    const std::string valueTakes = "the status bits, under ProtectionMask, of a protected sector";
    // A value of 0 is valid, so an absent ProtectionValue cannot be told by its default: the raw
    // text is tested first.
    if (chip.ini->ReadString(chip.commandType, "ProtectionValue", "").empty()) {
        Say(quiet, bh::IniMissingText(file, chip.commandType, "ProtectionValue", valueTakes));
        return false;
    }
    const std::optional<int64_t> v = bh::ReadIniRange(*chip.ini, chip.commandType, "ProtectionValue", 0, 0,
                                                      static_cast<int64_t>(std::min<uint64_t>(top, INT64_MAX)), valueTakes, why);
    if (!v) {
        Say(quiet, why);
        return false;
    }
    // The status of every chip of the bus is tested the same way.
    TFlashSteps::ReplicateLanes(chip.chips, chip.chipBytes, static_cast<uint64_t>(*m), mask);
    TFlashSteps::ReplicateLanes(chip.chips, chip.chipBytes, static_cast<uint64_t>(*v), value);
    return true;
}

// Shows its message (not quiet) and throws the rows, mask and value away.
bool TSectorProtection::Readable(const TChip& chip) {
    std::vector<TRow> rows;
    uint64_t mask = 0, value = 0;
    return ReadCheck(chip, false, rows, mask, value);
}

// chip_ is replaced even when the check fails, and get_ is emptied first, so Loaded() is false
// after a failed Load.
bool TSectorProtection::Load(const TChip& chip, bool quiet) {
    get_.clear();
    chip_ = chip;
    std::vector<TRow> rows;
    if (!ReadCheck(chip, quiet, rows, mask_, value_)) return false;
    get_ = std::move(rows);
    return true;
}

// Writes go to the flash base plus the offset, reads to the sector start plus the offset. One
// matching read marks the sector Protected and a later mismatch does not undo it; the first failed
// command ends the run with its state.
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

// Unlike GetProtection, the reset steps use the flash base as Base, so their addresses are run as
// parsed; a parse error shows its message, and the run stops quietly at the first failed read or
// write.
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
