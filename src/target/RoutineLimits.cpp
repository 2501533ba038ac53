/*
 * Works out how much target RAM, counted from the RAM start, the routine runs may use, and refuses
 * a value the runs cannot fit in. ReadSize reads one key and throws on a bad value. ReadTargetRam
 * tries three sources in order and records which file, section and key gave the answer.
 * TargetRamSize turns that record into the text it throws when the RAM is too small. RunAreaBytes
 * and RunAreaPastTopText size everything the set-up writes from the start and check it against the
 * top of the address space, and LpcIapClockKhz range-checks the boot ROM clock.
 */
#include "target/RoutineLimits.h"

#include "files/IOUtil.h"
#include "files/IniValues.h"
#include "files/LargeIniFile.h"
#include "platform/Convert.h"

namespace bh {

namespace {

// The range text a refusal names; it matches the bounds ReadIniRange is given below, 0 to
// $FFFFFFFF.
constexpr const char* kRamTakes = "the bytes of RAM from the target RAM start that the runs may use, a number from $0 to $FFFFFFFF";

// The key's value in Section, or nullopt when the section does not hold it.
std::optional<int64_t> ReadSize(const TLargeIniFile* Ini, const std::string& Section, const char* Key,
                                const char* Takes) {
    // A null file, or a key that is absent or has an empty value, counts as unsaid, so the caller
    // moves on to its next source.
    if (!Ini || Ini->ReadString(Section, Key, "").empty()) return std::nullopt;
    std::string why;
    // A key that is present but is no number, or is out of range, leaves value empty with the
    // reason in why. That becomes an exception, so a bad key never falls through to a later
    // source.
    const std::optional<int64_t> value = ReadIniRange(*Ini, Section, Key, 0, 0, 0xFFFFFFFFll, Takes, why);
    if (!value) throw EConvertError(why);
    return value;
}

// What the descriptions say of the RAM from B the runs may take, and where they say it.
struct TTargetRam {
    // Kept when no source gives a size; file then stays empty.
    uint32_t size = kDefaultTargetRamSize;
    std::string file, section, key;  // file empty: nothing said, the default
};

TTargetRam ReadTargetRam(const TLargeIniFile* FlashIni, const std::string& Chip, const TLargeIniFile* CpuIni,
                         const std::string& Cpu) {
    TTargetRam ram;
    // Records the size and where it came from, and returns the finished record so each branch can
    // return at once. Ini is non-null here because ReadSize only yields a value for a non-null
    // file.
    auto said = [&](const TLargeIniFile* Ini, const std::string& Section, const char* Key, int64_t size) {
        ram.size = static_cast<uint32_t>(size);
        ram.file = IniFileName(*Ini);
        ram.section = Section;
        ram.key = Key;
        return ram;
    };
    // The chip's own TargetRamSize wins over every other source.
    if (auto size = ReadSize(FlashIni, Chip, kTargetRamSizeKey, kRamTakes))
        return said(FlashIni, Chip, kTargetRamSizeKey, *size);
    // Only an IapCopySize of exactly kLpcMaxCopy counts, and it stands for kLpcLargeCopyRam: 1024
    // + 4096 + 128 = 5248 bytes. Any other valid copy size falls through to the CPU's section.
    if (auto copy = ReadSize(FlashIni, Chip, "IapCopySize", "the bytes of one IAP copy: 256, 512, 1024 or 4096");
        copy && *copy == int64_t{kLpcMaxCopy})
        return said(FlashIni, Chip, "IapCopySize", kLpcLargeCopyRam);
    // The board's RAM, from the CPU's section, is the last source before the default.
    if (auto size = ReadSize(CpuIni, Cpu, kTargetRamSizeKey, kRamTakes)) return said(CpuIni, Cpu, kTargetRamSizeKey, *size);
    return ram;
}

std::string TargetRamTooSmallText(const TTargetRam& Ram, uint32_t StackBytes) {
    // RunRamBytes is judged against the size itself. With size 1500 and no stack, RunBytes picks 1
    // KB because 1024 + 4096 > 1500, so need is 2048 and the size is refused. With 5248 and a 128
    // stack, 1024 + 4096 + 128 fits, so need is 5248 and it passes.
    const uint32_t need = RunRamBytes(Ram.size, StackBytes);
    if (Ram.size >= need) return "";
    // The stack is named in the text only when there is one.
    const std::string stack =
        StackBytes != 0 ? " and the " + TIOUtils::NumberToString(StackBytes, 0) + " stack" : std::string();
    return Ram.file + ", section [" + Ram.section + "], key " + Ram.key + ": the RAM of " +
           TIOUtils::NumberToString(Ram.size, 0) + " bytes it gives is too small for the runs, which need " +
           TIOUtils::NumberToString(need, 0) + " bytes from the target RAM start (1 KB of data" + stack +
           " above the RAM start + " + TIOUtils::NumberToString(kRunDataOffset, 0) + ")";
}

}  // namespace

uint32_t TargetRamSize(const TLargeIniFile* FlashIni, const std::string& Chip, const TLargeIniFile* CpuIni,
                       const std::string& Cpu, uint32_t StackBytes) {
    // Reads first and checks after, so a refusal can name the key that gave the size.
    const TTargetRam ram = ReadTargetRam(FlashIni, Chip, CpuIni, Cpu);
    const std::string small = TargetRamTooSmallText(ram, StackBytes);
    if (!small.empty()) throw EConvertError(small);
    return ram.size;
}

uint32_t RunAreaBytes(uint32_t RunRam, int32_t CpuType, const std::string& CommandType) {
    // The set-up's RAM test takes the 2 KB routine buffer even when the runs need less.
    uint32_t area = RunRam > kRoutineBufferBytes ? RunRam : kRoutineBufferBytes;
    // Raised to cover the MPC8540 stub word at $8F0 through $8F3. For example, a RunRam of 2048 on
    // that CPU becomes 2292.
    if (CpuType == kMpc8540CpuType && area < kMpc8540DebugStubOffset + 4) area = kMpc8540DebugStubOffset + 4;
    if (CommandType == "FREESCALE:MPC5554" && area < kMpc5554DriverRamBytes) area = kMpc5554DriverRamBytes;
    return area;
}

std::string RunAreaPastTopText(const std::string& StartText, uint64_t RamStart, uint32_t AreaBytes,
                               uint64_t MaxAddress, int Digits) {
    // Written as a subtraction so that nothing overflows. With MaxAddress $FFFFFFFF and a start of
    // $FFFFF000, an area of 4096 ends exactly at the top and fits, while 4097 is refused. An area
    // of 0 always fits.
    if (AreaBytes == 0 || (RamStart <= MaxAddress && AreaBytes - 1 <= MaxAddress - RamStart)) return "";
    return "Target RAM Starts at " + StartText + " leaves too little room below the top of the address space: the " +
           "runs use " + TIOUtils::NumberToString(AreaBytes, 0) + " bytes of RAM from the start, which would pass " +
           TIOUtils::NumberToString(static_cast<int64_t>(MaxAddress), Digits) + ". Nothing was written to the target";
}

uint32_t LpcIapClockKhz(const TLargeIniFile& FlashIni, const std::string& Chip) {
    // 12000 when the key is absent. ReadInteger throws for text that is not a number.
    const int32_t khz = FlashIni.ReadInteger(Chip, "IapClockKhz", 12000);
    // Zero, negative values and clocks above the fastest part are refused, naming the raw text as
    // written in the file.
    if (khz < 1 || khz > kMaxLpcIapClockKhz)
        throw EConvertError(IniValueText(FlashIni.FileName(), Chip, "IapClockKhz", FlashIni.ReadString(Chip, "IapClockKhz", ""),
                                         "the CPU clock in kHz the boot ROM's calls are given, 1 to " +
                                             std::to_string(kMaxLpcIapClockKhz)));
    return static_cast<uint32_t>(khz);
}

}  // namespace bh
