#pragma once
// Every value of flash.ini that a run of the chosen flash reads, read and checked in
// one place before anything reaches the board: the set-up of every operation
// (Program, Verify, Erase, Blank Check, Checksum, Fill, Protect, Flash ID, Upload,
// Target Memory) calls CheckRunDescription before it opens the link, and the dialogs
// read the same values through the same functions when they use them, so what one
// operation refuses, every operation refuses, with the same one message naming the
// file, the section and the key (bh::IniValueText, bh::IniMissingText).
//
// Only the chosen chip and its command section are read, when an operation starts:
// nothing is scanned at start-up.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "files/SectorTable.h"
#include "target/FlashSteps.h"

class TLargeIniFile;

// The chosen flash as a run addresses it.
struct TRunFlash {
    const TLargeIniFile* ini = nullptr;
    std::string vendor, chip, commandType;
    uint32_t chipBytes = 1;
    uint16_t chips = 1;
    uint64_t flashStart = 0;
    // The flash's bytes (empty: not known).
    bh::FlashRange range;
    // The top of the CPU's address space: no step address passes it.
    uint64_t maxAddress = 0xFFFFFFFFull;
    bh::SectorTable sectors;
    std::string homeDirectory;  // where the MPC5554 driver images lie
    bool buffered = false;      // buffered programming chosen
    uint32_t BusBytes() const { return chipBytes * chips; }
};

namespace bh_ops {

// Steps of a command sequence (erase, chip erase) the engine takes.
constexpr int kMaxCommandSteps = 20;
// Program steps the routine's step table holds.
constexpr int kMaxProgramSteps = 6;
// The longest wait after a sector's erase (SectorEraseWaitTime), in ticks of the
// sequence timer (15.6 ms): about a minute.
constexpr int32_t kMaxEraseWaitTicks = 3840;

// The on-chip modules that erase and program in their own way.
bool IsCmfVendor(const std::string& vendor);       // MotCMF, MotCMFI, MotC3F
bool IsPageWriteCommands(const std::string& type);  // ATMEL:C8, ATMEL:C16
// Whether runs of this flash write the command section's program steps
// (ProgramSequence): every chip but the on-chip modules that program themselves.
bool UsesProgramSteps(const TRunFlash& flash);

// A command sequence of the chip's section addressed from the flash base in bus
// writes, with a WRITE address; `rule` reads both its addresses and its data. Its
// steps may not pass the top of the CPU's address space.
TStepSequenceDef CommandSequence(const TRunFlash& flash, const std::string& stem, TStepNumberRule rule,
                                 uint64_t writeAddress);

// SectorEraseWaitTime, 0 to kMaxEraseWaitTicks (0 when absent); nullopt after its message.
std::optional<int32_t> ReadEraseWaitTime(const TRunFlash& flash);
// 2ndChipStartAddress of the chip, `text` as the chip's section gives it: its offset
// from the flash base (nullopt after the message for a value that is no offset within
// the flash), 0 for "NONE" or none.
std::optional<uint64_t> ReadSecondChipOffset(const TRunFlash& flash, const std::string& text);

// The CMF banks of the chip section (CmfBankCount, 1 to 100, default 1;
// CmfBankSectorCount<k>, 16-bit; CmfBankBaseAddress<k>, 32-bit) laid over the sector
// table in order: for every sector, the base of the bank that holds it and its number
// within that bank (from 1). A bad value, or sectors beyond the listed banks, is
// refused: false after the message, both columns zero.
bool ReadCmfBanks(const TRunFlash& flash, std::vector<uint32_t>& arrayBase, std::vector<uint32_t>& blockNumber);

// The SAM7 flash controller of the bank holding the flash base (FlashBankCount,
// FlashBankAddr<k>, FlashBankSize<k>, FlashCtrlBankAddr<k>, 32-bit each). False after
// the message for a value that is no 32-bit number; `inBank` tells whether the base
// lies in a bank.
bool ReadSam7Controller(const TRunFlash& flash, uint32_t& controller, bool& inBank);
// "<flash start> is not within a SAM7 flash bank address range", the start with
// `digits` hexadecimal digits.
std::string NotInSam7BankText(uint64_t flashStart, int digits);

// The whole check: the sector sizes, the program, sector-erase and chip-erase steps
// the section gives (by both number rules the dialogs read them with; a count of 0 or
// none is refused by the run that needs the steps, when it reads them before its first
// command), the erase wait, the second chip,
// the protection-check steps with their mask and value, the CMF banks, the SAM7
// banks, the LPC21xx IAP clock and the MPC5554 driver images. False after the one
// message of the first value that cannot be used.
bool CheckRunDescription(const TRunFlash& flash);

}  // namespace bh_ops
