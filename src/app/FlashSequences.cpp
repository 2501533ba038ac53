/*
 * Sends a flash chip's reset, read and unprotect command sequences over the target link, taking
 * their steps from the chip's command section of flash.ini. Reset and read share one helper: it
 * reads the bus geometry from the form's edits, checks it against the widths the caller passes,
 * has TFlashSteps parse the whole step list, and only then issues one write or read per step,
 * waiting for each reply. The unprotect sequence first reads the chip's sector sizes, then repeats
 * its parsed steps once per sector, moving a running sector address on by each sector's size. The
 * first problem ends a sequence with false.
 */
#include "app/FlashSequences.h"

#include <vector>

#include "files/IOUtil.h"
#include "files/LargeIniFile.h"
#include "platform/Clock.h"
#include "platform/Convert.h"
#include "platform/Messages.h"
#include "target/FlashSteps.h"
#include "target/Probe.h"
#include "target/TargtCom.h"

namespace bh {
namespace {

// A decimal integer from an edit; the conversion's own text when it is none.
bool EditInteger(const std::string& text, int32_t& out) {
    // StrToInt throws EConvertError for text that is not an integer. The exception's own message
    // is shown unchanged, and `out` keeps the value it had before.
    try {
        out = StrToInt(text);
        return true;
    } catch (const EConvertError& e) {
        ShowMessage(e.what());
        return false;
    }
}

// Reset and read: A values by the number entry scaled by the bus width, D values as
// signed integers, "READ" pauses and reads the bus width.
bool RunBusSequence(MainState& state, TTargetComm& comm, const TFlashProbe& probe, const std::string& stem,
                    int32_t count, int32_t chip_width, int32_t bytes_per_chip) {
    // A count of 0 or less succeeds before flash.ini or any edit is looked at, so nothing is
    // checked or sent.
    if (count <= 0) return true;
    // Without a flash.ini reader there are no steps to parse; this returns false without a message
    // of its own.
    if (!state.flash_iniFile) return false;

    int32_t bits = 0, chips = 0;
    if (!EditInteger(state.form.FlashWidthEdit, bits) || !EditInteger(state.form.FlashChipsPerSectorEdit, chips))
        return false;
    // The flash start is read as a 64-bit number. The conversion shows its own error, so only its
    // flag is checked here.
    const int64_t base = TIOUtils::StringToNumber64(state.form.FlashStartsAtEdit);
    if (!TIOUtils::LastConversionValid()) return false;  // reported by the number entry
    // Example: two 16-bit chips give bits 16 and chips 2. The caller must then pass bytes_per_chip
    // 2 and chip_width 4, otherwise the unsupported-bus text is shown and nothing is sent.
    if (chips <= 0 || bits <= 0 || bits / 8 != bytes_per_chip || chips * bytes_per_chip != chip_width) {
        ShowMessage(TFlashSteps::UnsupportedBusText(chips, bits));
        return false;
    }

    TStepSequenceDef seq;
    seq.Section = state.FlashCommandType();
    seq.Stem = stem;
    seq.ChipBits = bits;
    seq.Chips = static_cast<uint16_t>(chips);
    // A values are scaled by the whole bus in bytes (chip_width) and placed from the flash start.
    // Unprotect scales by one chip instead.
    seq.AddressScale = static_cast<uint64_t>(chip_width);
    seq.Base = static_cast<uint64_t>(base);
    seq.AddressRule = STEP_NUMBER_ENTRY_64;
    seq.DataRule = STEP_PLAIN_INTEGER;
    seq.AllowRead = true;
    seq.CpuType = state.CpuType();
    std::vector<TFlashStep> steps;
    // The whole sequence is parsed before the first cycle goes out, so a bad key sends nothing.
    if (!TFlashSteps::Parse(*state.flash_iniFile, seq, count, steps)) return false;

    const auto bus = static_cast<uint32_t>(chip_width);
    for (const TFlashStep& step : steps) {
        if (step.Read) {
            // Only read steps pause, kReadStepPauseMs each. The bytes read are not used here; only
            // the reply status is checked.
            Sleep(kReadStepPauseMs);
            comm.ReadBigMemory(step.Address, static_cast<uint8_t>(bus), 0, bus);
        } else {
            // Write data is laid out in the state's shared TargetSpecificBuffer, so whatever that
            // buffer held before is overwritten.
            probe.BusValueBytes(step.Data, bus, state.TargetSpecificBuffer.data());
            comm.WriteBigMemory(step.Address, static_cast<uint8_t>(bus), 0, 0, bus, state.TargetSpecificBuffer.data());
        }
        // The first failed reply ends the sequence. Steps already sent stay done.
        if (!comm.WaitForCommAndReport()) return false;
    }
    return true;
}

}  // namespace

bool FlashResetSequence(MainState& state, TTargetComm& comm, const TFlashProbe& probe, int32_t count,
                        int32_t chip_width, int32_t bytes_per_chip) {
    return RunBusSequence(state, comm, probe, "Reset", count, chip_width, bytes_per_chip);
}

bool FlashReadSequence(MainState& state, TTargetComm& comm, const TFlashProbe& probe, int32_t count,
                       int32_t chip_width, int32_t bytes_per_chip) {
    return RunBusSequence(state, comm, probe, "Read", count, chip_width, bytes_per_chip);
}

bool FlashUnProtectSequence(MainState& state, TTargetComm& comm, const TFlashProbe& probe,
                            uint64_t flash_address, int32_t count, int32_t bytes_per_chip) {
    if (!state.flash_iniFile) return false;
    const TLargeIniFile& ini = *state.flash_iniFile;
    const std::string chip = state.FlashChipName();

    // The chip's sector list, read whole before anything is sent.
    int32_t sectors = 0, chips = 0, bits = 0;
    std::vector<uint64_t> sizes;
    try {
        // A SingleUnPro of 1 makes one pass for the whole chip; otherwise there is one pass per
        // SectorCount. Fewer than one pass ends with success before any edit is read.
        sectors = ini.ReadInteger(chip, "SingleUnPro", 0) == 1 ? 1 : ini.ReadInteger(chip, "SectorCount", 0);
        if (sectors < 1) return true;
        if (!EditInteger(state.form.FlashChipsPerSectorComboBox, chips) ||
            !EditInteger(state.form.FlashWidthEdit, bits))
            return false;
        // SectorSize is the default per-chip size, widened through uint32 and multiplied by the
        // chip count. A SectorSize<k> that is not 0 replaces it from sector k onward. Example:
        // SectorSize 0x10000, 2 chips and SectorSize3 0x4000 give sizes 0x20000, 0x20000, 0x8000,
        // 0x8000 and so on.
        uint64_t size = static_cast<uint64_t>(static_cast<uint32_t>(ini.ReadInteger(chip, "SectorSize", 0))) *
                        static_cast<uint32_t>(chips);
        for (int32_t k = 1; k <= sectors; ++k) {
            const int32_t own = ini.ReadInteger(chip, "SectorSize" + std::to_string(k), 0);
            if (own != 0) size = static_cast<uint64_t>(static_cast<uint32_t>(own)) * static_cast<uint32_t>(chips);
            sizes.push_back(size);
        }
    } catch (const EConvertError& e) {
        ShowMessage(e.what());
        return false;
    }
    // The step count is checked only after the sector list is read, so a bad sector key is
    // reported even when there are no steps.
    if (count <= 0) return true;
    if (chips <= 0 || bits / 8 != bytes_per_chip) {
        ShowMessage(TFlashSteps::UnsupportedBusText(chips, bits));
        return false;
    }

    TStepSequenceDef seq;
    seq.Section = state.FlashCommandType();
    seq.Stem = "UnprotectSector";
    seq.ChipBits = bits;
    seq.Chips = static_cast<uint16_t>(chips);
    // A values are scaled by the bytes of one chip, not the bus, and the sector start is added per
    // pass instead of a base.
    seq.AddressScale = static_cast<uint64_t>(bytes_per_chip);  // by the chip, not the bus
    seq.Base = 0;
    seq.AddressRule = STEP_NUMBER_ENTRY_64;
    seq.DataRule = STEP_NUMBER_ENTRY_64;
    seq.AllowRead = true;
    std::vector<TFlashStep> steps;
    if (!TFlashSteps::Parse(ini, seq, count, steps)) return false;

    // The bus is rebuilt from the two widths; unlike the reset and read path, no chip_width is
    // passed in to check it against.
    const auto bus = static_cast<uint32_t>(bytes_per_chip * chips);
    // A local buffer keeps the state's TargetSpecificBuffer untouched during unprotect.
    uint8_t buffer[8] = {};
    uint64_t sector_address = flash_address;
    for (int32_t k = 1; k <= sectors; ++k) {
        for (const TFlashStep& step : steps) {
            // The step's own offset plus the current sector's start go through TFlashSteps'
            // CPU-dependent address rule before use. Read steps here have no pause.
            const uint64_t address = TFlashSteps::ApplyXScaleRule(state.CpuType(), step.Address + sector_address);
            if (step.Read) {
                comm.ReadBigMemory(address, static_cast<uint8_t>(bus), 0, bus);
            } else {
                probe.BusValueBytes(step.Data, bus, buffer);
                comm.WriteBigMemory(address, static_cast<uint8_t>(bus), 0, 0, bus, buffer);
            }
            if (!comm.WaitForCommAndReport()) return false;
        }
        // UnlockDelayTime, when positive, is waited once after each sector's steps.
        if (state.target.UnlockDelayTime > 0) Sleep(static_cast<uint32_t>(state.target.UnlockDelayTime));
        // sizes holds one entry per pass, so index k - 1 always exists. Sector k starts at
        // flash_address plus the sizes of sectors 1 to k - 1.
        sector_address += sizes[static_cast<size_t>(k - 1)];
    }
    return true;
}

}  // namespace bh
