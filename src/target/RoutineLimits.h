#pragma once
// How much one run of a target routine can take: the engine refuses more, and the
// Program dialog sizes its blocks by it.
//
// Target RAM from B (the target RAM start): the routine below B + 976, the step
// table at B + 976, a run's data at B + 1024 and, on the LPC21xx, the boot ROM's
// stack above the data. How much of the RAM from B the runs may take is the key
// TargetRamSize (bytes): the chip's section of flash.ini says it where the RAM is
// the part's own, else the CPU's section of cpu.ini where the RAM is the board's.
// A run takes 4 KB of data where that RAM holds it (B + $1400, B + $1480 with the
// LPC21xx IAP stack); else 1 KB, as it always did, and every run stays within 4 KB
// from B. An LPC chip section's IapCopySize=4096 says the same as a TargetRamSize
// that holds a 4 KB copy.
#include <cstdint>
#include <string>

class TLargeIniFile;

namespace bh {

constexpr int32_t kSc520CpuType = 40;
// The SC520 routine counts the bus writes of a program run in 12 bits.
constexpr uint32_t kSc520MaxBusWrites = 0xFFF;
// The largest copy from RAM to flash the LPC21xx boot ROM takes in one call.
constexpr uint32_t kLpcMaxCopy = 4096;

// The key, and the RAM from B a run may take without it.
inline constexpr const char* kTargetRamSizeKey = "TargetRamSize";
constexpr uint32_t kDefaultTargetRamSize = 4096;
// Where a run's data starts (from B), and the data of a run: 1 KB, or 4 KB where the
// RAM holds it.
constexpr uint32_t kRunDataOffset = 1024;
constexpr uint32_t kSmallRunBytes = 1024;
constexpr uint32_t kLargeRunBytes = 4096;
// The LPC21xx IAP call's stack above a copy's data.
constexpr uint32_t kLpcIapStackBytes = 0x80;
// The RAM a 4 KB LPC21xx copy takes from B (what IapCopySize=4096 says).
constexpr uint32_t kLpcLargeCopyRam = kRunDataOffset + kLargeRunBytes + kLpcIapStackBytes;

// The RAM from B the runs may take: TargetRamSize of the chip's section in FlashIni
// (else its IapCopySize=4096), else TargetRamSize of the CPU's section in CpuIni,
// else kDefaultTargetRamSize. Either file may be null. A value that is no number of
// bytes from 0 to $FFFFFFFF (hexadecimal read unsigned) throws bh::EConvertError with
// the text that names its file, section and key (IniValueText); so does a RAM the runs
// with StackBytes of stack do not fit in (RunRamBytes of it is more than it holds),
// naming where the descriptions give it and what the runs need. Nothing runs on a
// refused value.
uint32_t TargetRamSize(const TLargeIniFile* FlashIni, const std::string& Chip, const TLargeIniFile* CpuIni,
                       const std::string& Cpu, uint32_t StackBytes = 0);

// The stack a run of the flash's command set keeps above its data (the LPC21xx IAP
// call's), 0 for the others.
inline uint32_t RunStackBytes(const std::string& CommandType) {
    return CommandType == "LPC21XX" ? kLpcIapStackBytes : 0;
}

// The highest CPU clock of the LPC21xx parts, in kHz.
constexpr int32_t kMaxLpcIapClockKhz = 75000;
// The clock the LPC21xx boot ROM's erase and copy calls are given (kHz): IapClockKhz
// of the chip's section in FlashIni, else 12000. A value that is no number, or one
// outside 1 to kMaxLpcIapClockKhz, throws bh::EConvertError naming the file, the
// section and the key (TLargeIniFile::ReadInteger, IniValueText).
uint32_t LpcIapClockKhz(const TLargeIniFile& FlashIni, const std::string& Chip);

// The data of one run in RamSize bytes from B, with StackBytes of stack above the
// data: 4 KB where they fit, else 1 KB.
constexpr uint32_t RunBytes(uint32_t RamSize, uint32_t StackBytes = 0) {
    return uint64_t{kRunDataOffset} + kLargeRunBytes + StackBytes <= RamSize ? kLargeRunBytes : kSmallRunBytes;
}

// The RAM from B such a run takes: routine, step table, data and stack.
constexpr uint32_t RunRamBytes(uint32_t RamSize, uint32_t StackBytes = 0) {
    return kRunDataOffset + RunBytes(RamSize, StackBytes) + StackBytes;
}

// What else the runs take from B beyond RunRamBytes: the set-up's RAM test takes the
// routine's 2 KB buffer at least; the MPC8540 preparation puts its stopping stubs (one
// word each) at B + $860 and B + $8F0; the MPC5554 driver calls keep their own layout
// within 4 KB from B.
constexpr uint32_t kRoutineBufferBytes = 0x800;
constexpr uint32_t kMpc8540ProgramStubOffset = 0x860;
constexpr uint32_t kMpc8540DebugStubOffset = 0x8F0;
constexpr int32_t kMpc8540CpuType = 86;
constexpr uint32_t kMpc5554DriverRamBytes = 0x1000;

// The run area: the bytes from B that the set-up and the runs write (the RAM test,
// the routine, its step table, a run's data and stack, the family's own places), for
// runs that take `RunRam` (RunRamBytes) on a CPU of `CpuType` with the flash's
// `CommandType`.
uint32_t RunAreaBytes(uint32_t RunRam, int32_t CpuType, const std::string& CommandType);

// The refusal of a target RAM start whose run area of `AreaBytes` would pass the top of
// the address space (`MaxAddress`): the addresses past it are no RAM of the board, and a
// write there would wrap round to address 0. "" when the area fits. `StartText` is the
// start as the user entered it; addresses are shown with `Digits` digits.
std::string RunAreaPastTopText(const std::string& StartText, uint64_t RamStart, uint32_t AreaBytes,
                               uint64_t MaxAddress, int Digits);

}  // namespace bh
