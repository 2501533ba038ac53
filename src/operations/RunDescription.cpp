/*
 * Checks a flash description in flash.ini before a run uses it: sector sizes, the step sequences
 * of the command section, the erase wait, the second chip's offset and the protection check, plus
 * bank and driver settings that only some chip families use. CheckRunDescription runs these checks
 * in order and stops at the first one that fails. Chip keys are read from the flash.chip section
 * and step keys from the flash.commandType section. The public readers, such as CommandSequence,
 * ReadEraseWaitTime, ReadSecondChipOffset, ReadCmfBanks and ReadSam7Controller, are also used here
 * for validation only, and their results are thrown away.
 */
#include "operations/RunDescription.h"

#include <unistd.h>

#include <filesystem>

#include "files/IOUtil.h"
#include "files/IniValues.h"
#include "files/LargeIniFile.h"
#include "operations/SectorProtection.h"
#include "platform/Convert.h"
#include "platform/Messages.h"
#include "platform/RegularFile.h"
#include "target/RoutineLimits.h"

namespace bh_ops {
namespace {

// Upper bound of the range checks for 32-bit addresses and sizes.
constexpr int64_t kMax32 = 0xFFFFFFFFll;
const char* const kAddress32 = "a 32-bit address (decimal, or hexadecimal after $ or 0x)";

// A checked 32-bit read of the chip's section; false after the message.
bool Read32(const TRunFlash& flash, const std::string& key, int64_t fallback, const std::string& takes,
            uint32_t& out) {
    std::string why;
    // When the read fails, why holds the text that is then shown.
    const std::optional<int64_t> v = bh::ReadIniRange(*flash.ini, flash.chip, key, fallback, 0, kMax32, takes, why);
    if (!v) {
        bh::ShowMessage(why);
        return false;
    }
    // The range check to kMax32 makes this narrowing lossless.
    out = static_cast<uint32_t>(*v);
    return true;
}

// UsesProgramSteps is true exactly for the chips not matched here.
bool IsOnChipModule(const TRunFlash& flash) {
    const std::string& t = flash.commandType;
    return IsCmfVendor(flash.vendor) || t == "ATMEL:SAM7" || t == "FREESCALE:MPC5554" || t == "LPC21XX" ||
           t == "PIC32" || t == "PIC32BFM";
}

// Every sector size the table takes is a whole number of chip words.
bool SectorSizesUsable(const TRunFlash& flash) {
    bh::SectorLayout layout;
    try {
        // A bad sector table throws, and the exception's text is the message.
        layout = bh::ReadSectorLayout(*flash.ini, flash.chip);
    } catch (const std::exception& e) {
        bh::ShowMessage(e.what());
        return false;
    }
    const std::string takes = "the bytes of one chip's sector, a multiple of the chip width (" +
                              std::to_string(flash.chipBytes) + (flash.chipBytes == 1 ? " byte)" : " bytes)");
    auto refuse = [&](const std::string& key, uint32_t size) {
        // Shows the key's text as written in the file, or the number when the key is absent.
        bh::ShowMessage(bh::IniValueText(bh::IniFileName(*flash.ini), flash.chip, key,
                                         flash.ini->ReadString(flash.chip, key, std::to_string(size)), takes));
        return false;
    };
    // SectorSize holds up to the first SectorSize<n>, which holds for the sectors after it.
    if (layout.count > 0 && layout.size_from[0] == 0 && layout.default_size % flash.chipBytes != 0)
        return refuse("SectorSize", layout.default_size);
    // Example: with chipBytes 2 and SectorSize3 = 0x3FFF, 0x3FFF % 2 is 1, so SectorSize3 is
    // refused; an own size of 0 means sector n sets none.
    for (uint32_t n = 1; n <= layout.count; ++n) {
        const uint32_t own = layout.size_from[n - 1];
        if (own != 0 && own % flash.chipBytes != 0) return refuse("SectorSize" + std::to_string(n), own);
    }
    return true;
}

// The count "<name>Sequence" as given: 0 when absent or 0 (the operation that needs the
// steps refuses that when it reads them), else 1..most. -1 after the message.
int32_t StepCount(const TRunFlash& flash, const std::string& name, int most) {
    int32_t count = 0;
    try {
        count = TFlashSteps::ReadSequenceCount(*flash.ini, flash.commandType, name, 0);
    } catch (const bh::EConvertError& e) {
        bh::ShowMessage(e.what());
        return -1;
    }
    // A conversion error and an out-of-range count both give -1, so callers can tell a failure
    // from 0, which means no steps.
    if (count < 0 || count > most) {
        bh::ShowMessage(TFlashSteps::SequenceCountText(*flash.ini, flash.commandType, name, most));
        return -1;
    }
    return count;
}

// The steps a run sends from the command section.
bool StepsUsable(const TRunFlash& flash) {
    const TLargeIniFile& ini = *flash.ini;
    const bool page = IsPageWriteCommands(flash.commandType);
    // WriteAddress of the erase sequences: the first sector's start plus one bus width, for
    // example 0 + 2 = 2 on a 16-bit bus; 0 when there are no sectors.
    const uint64_t write = flash.sectors.Count() ? flash.sectors.sectors[0].start + flash.BusBytes() : 0;
    const int32_t program = StepCount(flash, "Program", kMaxProgramSteps);
    // A page-write chip erases a page by programming it.
    const int32_t erase = page ? 0 : StepCount(flash, "SectorErase", kMaxCommandSteps);
    const int32_t chipErase = StepCount(flash, "ChipErase", kMaxCommandSteps);
    const int32_t buffered = flash.buffered ? StepCount(flash, "BuffProg", kMaxCommandSteps) : 0;
    // All counts are read before any sequence is parsed, so a bad count stops the check before any
    // steps are parsed.
    if (program < 0 || erase < 0 || chipErase < 0 || buffered < 0) return false;
    // steps only takes the parsed output; nothing here reads it.
    std::vector<TFlashStep> steps;
    // Program and BuffProg may not use write-address steps; BuffProg may also use count steps.
    if (program > 0) {
        TStepSequenceDef seq = CommandSequence(flash, "Program", STEP_PLAIN_INTEGER, 0);
        seq.AllowWriteAddress = false;
        seq.MaxSteps = kMaxProgramSteps;
        if (!TFlashSteps::Parse(ini, seq, program, steps)) return false;
    }
    if (buffered > 0) {
        TStepSequenceDef seq = CommandSequence(flash, "BuffProg", STEP_PLAIN_INTEGER, 0);
        seq.AllowWriteAddress = false;
        seq.AllowCount = true;
        if (!TFlashSteps::Parse(ini, seq, buffered, steps)) return false;
    }
    // Program's erase first reads the erase steps as plain integers, Erase by the number entry.
    for (const TStepNumberRule rule : {STEP_PLAIN_INTEGER, STEP_NUMBER_ENTRY_64})
        if (erase > 0 && !TFlashSteps::Parse(ini, CommandSequence(flash, "SectorErase", rule, write), erase, steps))
            return false;
    // A ChipErase count of 0 passes; otherwise its steps are parsed with the number-entry rule.
    return chipErase == 0 ||
           TFlashSteps::Parse(ini, CommandSequence(flash, "ChipErase", STEP_NUMBER_ENTRY_64, write), chipErase, steps);
}

// The protection check of Erase and Program's erase first, for chips that report it.
bool ProtectionCheckUsable(const TRunFlash& flash) {
    if (flash.BusBytes() >= 8) return true;  // a 64-bit bus has no status to read
    int32_t count = 0;
    try {
        count = TFlashSteps::ReadSequenceCount(*flash.ini, flash.commandType, "GetProtection", 0);
    } catch (const bh::EConvertError& e) {
        bh::ShowMessage(e.what());
        return false;
    }
    // No GetProtection steps means there is no check to validate.
    if (count == 0) return true;
    TSectorProtection::TChip chip;
    chip.ini = flash.ini;
    chip.commandType = flash.commandType;
    chip.chipBytes = flash.chipBytes;
    chip.chips = flash.chips;
    chip.flashStart = flash.flashStart;
    chip.maxAddress = flash.maxAddress;
    return TSectorProtection::Readable(chip);
}

// The MPC5554 driver images the runs load, each a file of the program's data folder.
bool DriverImagesUsable(const TRunFlash& flash) {
    // Every one of these keys must name a file, or the check fails.
    static const char* const kKeys[] = {"TestFile",  "SetLockFile", "BlankCheckFile", "EraseFile",
                                        "ProgramFile", "VerifyFile", "CheckSumFile"};
    const std::string file = bh::IniFileName(*flash.ini);
    const std::string takes = "the name of a driver image (S-records) in the program's data folder";
    for (const char* key : kKeys) {
        const std::string name = flash.ini->ReadString(flash.commandType, key, "");
        if (name.empty()) {
            bh::ShowMessage(bh::IniMissingText(file, flash.commandType, key, takes));
            return false;
        }
        // Names are relative to flash.homeDirectory.
        const std::string path = (std::filesystem::path(flash.homeDirectory) / name).string();
        bh::ReadProblem problem;
        // The file is opened only to confirm it can be, and is closed at once.
        const int fd = bh::OpenRegularFile(path, problem);
        if (fd < 0) {
            bh::ShowMessage(bh::IniFileValueText(file, flash.commandType, key, path, problem.Reason()));
            return false;
        }
        ::close(fd);
    }
    return true;
}

}  // namespace

bool IsCmfVendor(const std::string& vendor) { return vendor == "MotCMF" || vendor == "MotCMFI" || vendor == "MotC3F"; }

bool IsPageWriteCommands(const std::string& type) { return type == "ATMEL:C8" || type == "ATMEL:C16"; }

bool UsesProgramSteps(const TRunFlash& flash) { return !IsOnChipModule(flash); }

// Addresses are scaled by the bus width from flashStart up to maxAddress, and addresses and data
// use the same number rule; callers override fields such as MaxSteps, which StepsUsable raises to
// kMaxProgramSteps for Program.
TStepSequenceDef CommandSequence(const TRunFlash& flash, const std::string& stem, TStepNumberRule rule,
                                 uint64_t writeAddress) {
    TStepSequenceDef seq;
    seq.Section = flash.commandType;
    seq.Stem = stem;
    seq.ChipBits = static_cast<int>(flash.chipBytes * 8);
    seq.Chips = flash.chips;
    seq.AddressScale = flash.BusBytes();
    seq.Base = flash.flashStart;
    seq.MaxAddress = flash.maxAddress;
    seq.AddressRule = rule;
    seq.DataRule = rule;
    seq.AllowWriteAddress = true;
    seq.WriteAddress = writeAddress;
    seq.MaxSteps = kMaxCommandSteps;
    return seq;
}

std::optional<int32_t> ReadEraseWaitTime(const TRunFlash& flash) {
    int32_t ticks = 0;
    try {
        ticks = flash.ini->ReadInteger(flash.commandType, "SectorEraseWaitTime", 0);
    } catch (const bh::EConvertError& e) {
        bh::ShowMessage(e.what());
        return std::nullopt;
    }
    // The accepted range is 0 to kMaxEraseWaitTicks; the message shows the raw text.
    if (ticks < 0 || ticks > kMaxEraseWaitTicks) {
        bh::ShowMessage(bh::IniValueText(bh::IniFileName(*flash.ini), flash.commandType, "SectorEraseWaitTime",
                                         flash.ini->ReadString(flash.commandType, "SectorEraseWaitTime", ""),
                                         "the ticks of 15.6 ms to wait after each sector's erase, 0 to " +
                                             std::to_string(kMaxEraseWaitTicks) + " (one minute)"));
        return std::nullopt;
    }
    return ticks;
}

std::optional<uint64_t> ReadSecondChipOffset(const TRunFlash& flash, const std::string& text) {
    // Empty or NONE means no second chip, which gives offset 0.
    if (text.empty() || text == "NONE") return 0;
    // Largest offset: range.last minus flashStart, for example 0x13FFFFF - 0x1000000 = 0x3FFFFF;
    // with an empty range, or one that ends before flashStart, any 32-bit offset is allowed.
    const uint64_t room =
        !flash.range.empty && flash.range.last >= flash.flashStart ? flash.range.last - flash.flashStart : kMax32;
    std::optional<int64_t> value;
    // Text that cannot be converted leaves value empty and gets the same message as an
    // out-of-range value.
    try {
        value = bh::StrToInt64(text);
    } catch (const bh::EConvertError&) {
    }
    if (!value || *value < 0 || static_cast<uint64_t>(*value) > room) {
        bh::ShowMessage(bh::IniValueText(bh::IniFileName(*flash.ini), flash.chip, "2ndChipStartAddress", text,
                                         "NONE, or the second chip's offset from the flash start, 0 to " +
                                             TIOUtils::NumberToString(static_cast<int64_t>(room), 8)));
        return std::nullopt;
    }
    return static_cast<uint64_t>(*value);
}

bool ReadCmfBanks(const TRunFlash& flash, std::vector<uint32_t>& arrayBase, std::vector<uint32_t>& blockNumber) {
    const size_t count = flash.sectors.Count();
    // Both vectors always match the sector count and are all zero on failure, since fail zeroes
    // them again.
    arrayBase.assign(count, 0);
    blockNumber.assign(count, 0);
    // Without an ini file, every sector gets base 0 and block 0, and the read succeeds.
    if (!flash.ini) return true;
    const std::string file = bh::IniFileName(*flash.ini);
    std::string why;
    auto fail = [&](const std::string& text) {
        arrayBase.assign(count, 0);
        blockNumber.assign(count, 0);
        bh::ShowMessage(text);
        return false;
    };
    const std::optional<int64_t> banks =
        bh::ReadIniRange(*flash.ini, flash.chip, "CmfBankCount", 1, 1, 100, "the number of flash banks, 1 to 100", why);
    if (!banks) return fail(why);
    size_t n = 0;  // sectors placed so far
    // Banks fill the sector table in order. Example: two banks holding 3 and 5 sectors with a
    // table of 6 gives sectors 0 to 2 bank 1 blocks 1 to 3, and sectors 3 to 5 bank 2 blocks 1 to
    // 3; the bank's other two sectors are ignored.
    for (int64_t k = 1; k <= *banks && n < count; ++k) {
        const std::string bank = std::to_string(k);
        const std::optional<int64_t> held =
            bh::ReadIniRange(*flash.ini, flash.chip, "CmfBankSectorCount" + bank, 0, 0, 0xFFFF,
                             "the number of sectors (blocks) of bank " + bank + ", 0 to 65535", why);
        if (!held) return fail(why);
        uint32_t base = 0;
        std::optional<int64_t> b =
            bh::ReadIniRange(*flash.ini, flash.chip, "CmfBankBaseAddress" + bank, 0, 0, kMax32, kAddress32, why);
        if (!b) return fail(why);
        base = static_cast<uint32_t>(*b);
        for (uint32_t i = 1; i <= static_cast<uint32_t>(*held) && n < count; ++i, ++n) {
            arrayBase[n] = base;
            blockNumber[n] = i;
        }
    }
    // The banks hold fewer sectors than the table, so the last bank's count key is named.
    if (n < count) {
        // Named by the last bank's count: the banks end short of the sector table.
        const std::string key = "CmfBankSectorCount" + std::to_string(*banks);
        const std::string takes = "the sectors of bank " + std::to_string(*banks) + "; the " +
                                  std::to_string(*banks) + " banks (CmfBankCount) hold " + std::to_string(n) +
                                  " of the " + std::to_string(count) + " sectors SectorCount gives";
        const std::string text = flash.ini->ReadString(flash.chip, key, "");
        return fail(text.empty() ? bh::IniMissingText(file, flash.chip, key, takes)
                                 : bh::IniValueText(file, flash.chip, key, text, takes));
    }
    return true;
}

// If the flash start lies in bank 1, its controller address is used (default 0xFFFFFF60); bank 2
// is only looked at when FlashBankCount is 2. inBank stays false when neither bank holds it, and
// the result is still true, so the caller decides.
bool ReadSam7Controller(const TRunFlash& flash, uint32_t& controller, bool& inBank) {
    inBank = false;
    uint32_t addr1 = 0, size1 = 0, addr2 = 0, size2 = 0, banks = 0;
    if (!Read32(flash, "FlashBankAddr1", 0, kAddress32, addr1) ||
        !Read32(flash, "FlashBankSize1", 0, "the bytes of flash bank 1, a 32-bit number", size1) ||
        !Read32(flash, "FlashBankCount", 0, "the number of flash banks, 1 or 2", banks))
        return false;
    // The end is summed in 64 bits, so 0xFFFF0000 + 0x10000 gives 0x100000000 instead of wrapping
    // to 0.
    if (flash.flashStart >= addr1 && flash.flashStart < static_cast<uint64_t>(addr1) + size1) {
        if (!Read32(flash, "FlashCtrlBankAddr1", 0xFFFFFF60u, kAddress32, controller)) return false;
        inBank = true;
        return true;
    }
    // A count of 0 or 1, or any value other than 2, means there is no second bank to search.
    if (banks != 2) return true;
    if (!Read32(flash, "FlashBankAddr2", 0, kAddress32, addr2) ||
        !Read32(flash, "FlashBankSize2", 0, "the bytes of flash bank 2, a 32-bit number", size2))
        return false;
    if (flash.flashStart >= addr2 && flash.flashStart < static_cast<uint64_t>(addr2) + size2) {
        if (!Read32(flash, "FlashCtrlBankAddr2", 0xFFFFFF70u, kAddress32, controller)) return false;
        inBank = true;
    }
    return true;
}

std::string NotInSam7BankText(uint64_t flashStart, int digits) {
    return TIOUtils::NumberToString(static_cast<int64_t>(flashStart), digits) +
           " is not within a SAM7 flash bank address range";
}

bool CheckRunDescription(const TRunFlash& flash) {
    // Without an ini file there is nothing to check.
    if (!flash.ini) return true;
    // The optionals are tested for presence, so an erase wait of 0 ticks and an offset of 0 both
    // pass.
    if (!SectorSizesUsable(flash) || !StepsUsable(flash) || !ReadEraseWaitTime(flash) ||
        !ReadSecondChipOffset(flash, flash.ini->ReadString(flash.chip, "2ndChipStartAddress", "NONE")) || !ProtectionCheckUsable(flash))
        return false;
    if (IsCmfVendor(flash.vendor)) {
        std::vector<uint32_t> base, block;
        // The banks are read only to validate them; base and block are thrown away.
        if (!ReadCmfBanks(flash, base, block)) return false;
    }
    if (flash.commandType == "ATMEL:SAM7") {
        uint32_t controller = 0;
        bool inBank = false;
        if (!ReadSam7Controller(flash, controller, inBank)) return false;
        // A SAM7 run needs its flash start inside one of the banks.
        if (!inBank) {
            bh::ShowMessage(NotInSam7BankText(flash.flashStart, 8));
            return false;
        }
    }
    if (flash.commandType == "LPC21XX") {
        try {
            // Called only to surface a conversion error; the clock value is not used.
            bh::LpcIapClockKhz(*flash.ini, flash.chip);
        } catch (const bh::EConvertError& e) {
            bh::ShowMessage(e.what());
            return false;
        }
    }
    if (flash.commandType == "FREESCALE:MPC5554" && !DriverImagesUsable(flash)) return false;
    return true;
}

}  // namespace bh_ops
