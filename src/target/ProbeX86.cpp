// The SC520 family of the flash engine (CpuType 40), and the relocation of its
// routine image for the target RAM start.
//
// Register block, 16 slots: 0-13 EAX, ECX, EDX, EBX, ESP, EBP, ESI, EDI, ES, CS,
// SS, DS, FS, GS (register numbers 4-17), 14 the instruction pointer (22), 15
// register 49. The routine is entered at B + 35 and stops at B + 32, where the
// interface takes the CPU back once PrepareX86Run has told it so.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "target/Probe.h"
#include "target/RoutineLimits.h"
#include "target/TargtCom.h"

namespace {

constexpr const char* kInterrupted = "Operation interrupted by target processor";

// Slots 0-13 follow register numbers 4-17 in order, so X86ReadBlock and X86WriteBlock move them as
// one run. EIP and R49 are not next to them and are handled one at a time. kSlots is the count,
// 16.
enum Slot { EAX, ECX, EDX, EBX, ESP, EBP, ESI, EDI, ES, CS, SS, DS, FS, GS, EIP, R49, kSlots };
constexpr uint16_t kFirstRegister = 4;
constexpr uint16_t kIpRegister = 22;
constexpr uint16_t kRegister49 = 49;
// PrepareX86Run writes B + kDoneOffset here so that the interface takes the CPU back when the
// routine reaches that address.
constexpr uint16_t kDoneRegister = 54;
constexpr uint16_t kConfigRegister = 60;
constexpr uint16_t kControlRegister = 0;
constexpr uint32_t kEntryOffset = 35;
constexpr uint32_t kDoneOffset = 32;
// Checksum and verify preset ESI to this value and blank check presets it to 0. Every result
// reader counts an ESI of 0 as success.
constexpr uint32_t kStatusPreset = 0xFFFF;

// Fields of the routine image that hold addresses relative to its start.
constexpr uint16_t kWordField = 96;  // 16 bits
// The byte offset of a little-endian 32-bit field, bytes 26-29. The 16-bit field sits at bytes
// 96-97.
constexpr uint16_t kLongField = 26;  // 32 bits
// With a start above $FF00, a routine field placed near the start could run past the first 64K.
// Such starts are refused outright.
constexpr uint32_t kHighestRamStart = 0xFF00;

using Slots = std::array<uint64_t, kSlots>;

// Prints no "$", zero-padded to at least `digits` hexadecimal digits; a larger value prints more
// digits.
std::string Hex(uint64_t v, int digits) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*llX", digits, static_cast<unsigned long long>(v));
    return buf;
}

}  // namespace

// Adds RamStart to both address fields of the image in place. For example, a word field of $0120
// with RamStart $4000 becomes $4120, stored back as bytes $20, $41. Either refusal leaves the
// image unchanged.
bool TFlashProbe::RelocateX86Code(uint32_t RamStart, uint8_t* Block, uint16_t Length) {
    if (RamStart > kHighestRamStart) {
        SetError("AMD CPUs require that the Target RAM resides in the First 64K of Memory");
        return false;
    }
    // 98 bytes reach the end of the word field, and that also covers the long field, which ends at
    // byte 29.
    if (!Block || Length < kWordField + 2) {
        SetError("The SC520 routine is too short to be relocated: " + std::to_string(Length) + " bytes, at least " +
                 std::to_string(kWordField + 2) + " needed");
        return false;
    }
    const uint32_t word = Block[kWordField] | uint32_t{Block[kWordField + 1]} << 8;
    uint64_t lng = 0;
    // The long is assembled from its highest byte (29) down, so byte 26 is the least significant.
    for (int i = 3; i >= 0; --i) lng = (lng << 8) | Block[kLongField + i];
    // A field that would pass its width points somewhere else than the routine
    // expects: refused rather than wrapped.
    if (word + RamStart > 0xFFFF || lng + RamStart > 0xFFFFFFFFull) {
        SetError("The SC520 routine cannot run at Target RAM $" + Hex(RamStart, 4) + ": its address field $" +
                 Hex(word, 4) + " would pass $FFFF");
        return false;
    }
    // These sums are taken only after the check, so neither can wrap its field.
    const uint32_t newWord = word + RamStart;
    const uint64_t newLong = lng + RamStart;
    Block[kWordField] = static_cast<uint8_t>(newWord);
    Block[kWordField + 1] = static_cast<uint8_t>(newWord >> 8);
    // The long is written back lowest byte first, the same order it was read in.
    for (int i = 0; i < 4; ++i) Block[kLongField + i] = static_cast<uint8_t>(newLong >> (8 * i));
    return true;
}

// ---------------------------------------------------------------- register block

bool TFlashProbe::X86ReadBlock(uint64_t* S) {
    std::array<uint32_t, 14> v{};
    // Registers 4 to 17 arrive as 14 longs, one for each of the slots EAX through GS.
    if (!ReadBlock(kFirstRegister, kFirstRegister + 13, v.data())) return false;
    std::copy(v.begin(), v.end(), S);
    // EIP and register 49 come from separate reads. Each is cut to 32 bits like the block values.
    for (const auto& [slot, reg] : {std::pair{EIP, kIpRegister}, std::pair{R49, kRegister49}}) {
        uint64_t value = 0;
        if (!ReadOneRegister(reg, value)) return false;
        S[slot] = static_cast<uint32_t>(value);
    }
    return true;
}

bool TFlashProbe::X86WriteBlock(const uint64_t* S) {
    std::array<uint32_t, kSlots> v{};
    for (int i = 0; i < kSlots; ++i) v[i] = static_cast<uint32_t>(S[i]);
    // Only the first 14 entries go in the block write. EIP and R49 follow as single writes, so the
    // IP is written after every other register.
    if (!WriteBlock(kFirstRegister, 14, v.data())) return false;
    TTargetComm& link = Link();
    return link.WriteRegister(kIpRegister, 4, 1, &v[EIP]) && link.WaitForCommAndReport() &&
           link.WriteRegister(kRegister49, 4, 1, &v[R49]) && link.WaitForCommAndReport();
}

// Tells the interface where the routine ends: the completion address, and the two
// control words (read, changed, written; nothing is written on a failed read).
bool TFlashProbe::PrepareX86Run() {
    TTargetComm& link = Link();
    const uint32_t done = static_cast<uint32_t>(TargetRamBase + kDoneOffset);
    if (!link.WriteRegister(kDoneRegister, 4, 1, &done) || !link.WaitForCommAndReport()) return false;
    // Read-modify-write of one register. A failed read returns false before anything is written.
    // Because of the && below, a failure on the config register leaves the control register
    // untouched.
    auto change = [&](uint16_t reg, auto rule) {
        uint64_t v = 0;
        if (!ReadOneRegister(reg, v)) return false;
        const uint32_t next = rule(static_cast<uint32_t>(v));
        return link.WriteRegister(reg, 4, 1, &next) && link.WaitForCommAndReport();
    };
    // The config register gains bit 1 and loses bits 16-19, so $000F0000 becomes $00000002. The
    // control register gains bit 4.
    return change(kConfigRegister, [](uint32_t v) { return (v | 2u) & ~0xF0000u; }) &&
           change(kControlRegister, [](uint32_t v) { return v | 0x10u; });
}

bool TFlashProbe::X86Run(const uint64_t* S) {
    // The run starts from the PC. That PC is the EIP slot just written, so the block must be
    // written before the run.
    if (!X86WriteBlock(S) || !PrepareX86Run()) return false;
    TTargetComm& link = Link();
    return link.RunTargetFromPC() && link.WaitForCommAndReport();
}

// The CPU stopped at the entry point: the routine never ran.
bool TFlashProbe::X86Interrupted(const uint64_t* S) {
    // Only the low 32 bits are compared. An EIP still at B + 35 means the CPU stopped without
    // running the job, and the error message is set here.
    if (static_cast<uint32_t>(S[EIP]) != static_cast<uint32_t>(TargetRamBase + kEntryOffset)) return false;
    SetError(kInterrupted);
    return true;
}

// ---------------------------------------------------------------- members

bool TFlashProbe::X86Test() {
    Slots s{};
    if (!X86ReadBlock(s.data())) return false;
    // ESP, EBP, ESI, EDI, GS and DS... are handled as follows: ESP, EBP, ESI, EDI and GS keep the
    // values just read. X86TestReply expects the routine to answer $A1, $A2, $D1 and $D2 in EAX,
    // EBX, ECX and EDX.
    s[EAX] = s[ECX] = s[EDX] = s[EBX] = 0;
    s[ES] = s[CS] = s[SS] = s[DS] = s[FS] = 0;
    s[R49] = 0;
    s[EIP] = static_cast<uint32_t>(TargetRamBase + kEntryOffset);
    return X86Run(s.data());
}

bool TFlashProbe::X86TestReply() {
    Slots s{};
    if (!X86ReadBlock(s.data())) return false;
    return s[EAX] == 0xA1 && s[EBX] == 0xA2 && s[ECX] == 0xD1 && s[EDX] == 0xD2;
}

// Checksum and blank check: the command in EAX, the range in EDX (start) and ECX
// (length), the status register preset in ESI, run from the entry point.
bool TFlashProbe::X86StartScan(uint32_t Command, uint32_t Start, uint32_t End, uint32_t Status) {
    Slots s{};
    // The block is read first so that registers the scan does not set keep their current values.
    if (!X86ReadBlock(s.data())) return false;
    s[EAX] = Command;
    // The length is End minus Start, so Start $1000 and End $1800 give $800.
    s[ECX] = End - Start;
    s[EDX] = Start;
    s[ESI] = Status;
    s[EIP] = static_cast<uint32_t>(TargetRamBase + kEntryOffset);
    return X86Run(s.data());
}

bool TFlashProbe::X86StartChecksum(uint32_t Start, uint32_t End) {
    return X86StartScan(kCmdChecksum, Start, End, kStatusPreset);
}

bool TFlashProbe::X86GetChecksum(uint32_t& Sum) {
    Slots s{};
    if (!X86ReadBlock(s.data())) return false;
    if (X86Interrupted(s.data())) return false;
    // A non-zero ESI means the checksum routine did not finish, whatever EAX holds.
    if (s[ESI] != 0) {
        SetError(kInterrupted);
        return false;
    }
    Sum = static_cast<uint32_t>(s[EAX]);
    return true;
}

bool TFlashProbe::X86StartBlankCheck(uint32_t Start, uint32_t End) {
    return X86StartScan(kCmdBlankCheck, Start, End, 0);
}

bool TFlashProbe::X86GetBlankCheckResult(uint64_t& FailAddress, uint32_t& Value) {
    Slots s{};
    if (!X86ReadBlock(s.data())) return false;
    if (X86Interrupted(s.data())) return false;
    // When ESI is not zero, the failing address in EDX and the byte in EAX describe the first
    // non-blank location. No error message is set for this.
    if (s[ESI] == 0) return true;
    FailAddress = static_cast<uint32_t>(s[EDX]);
    Value = static_cast<uint32_t>(s[EAX] & 0xFF);
    return false;
}

bool TFlashProbe::X86ProgramBlock(uint16_t Length, uint32_t Width, uint32_t Address, uint16_t ChipCount,
                                  const std::string& Commands, const uint8_t* Data) {
    uint64_t busyMask = 0;
    if (!BusyMask(Commands, Width, ChipCount, busyMask)) return false;
    // The download holds every bus word with its bytes reversed; the byte sum is
    // that of the bytes as they are.
    uint32_t padded = 0, download = 0;
    // The block is padded to whole bus words and the download is aligned to at least 4 bytes.
    // padded and download receive the two lengths.
    if (!StageBlock(Length, Width, std::max<uint32_t>(Width, 4), Data, padded, download)) return false;
    if (padded / Width > bh::kSc520MaxBusWrites) {
        SetError("Program block of " + std::to_string(Length) + " bytes is too long");
        return false;
    }
    // The sum is taken before the reversal below, so it covers the bytes in their given order.
    const uint32_t sum = ByteSum(padded, stage_.data());
    // Each bus word is reversed in place; with Width 2, bytes $12 $34 are sent as $34 $12.
    if (Width > 1)
        for (uint32_t at = 0; at + Width <= download; at += Width)
            std::reverse(stage_.begin() + at, stage_.begin() + at + Width);
    TTargetComm& link = Link();
    if (download > 0 &&
        (!link.WriteBigMemory(TargetRamBase + kDataBufferOffset, static_cast<uint8_t>(Width), 0, 0, download,
                              stage_.data()) ||
         !link.WaitForCommAndReport()))
        return false;
    const uint32_t code = AlgorithmCode(Commands);
    // Unlike the other starters, the block starts from zero rather than from a read, so every
    // register not set here goes to the target as 0.
    Slots s{};
    s[EAX] = code;
    s[ESP] = static_cast<uint32_t>(TargetRamBase + kDataBufferOffset);
    s[EBP] = Address;
    s[ESI] = static_cast<uint32_t>(TargetRamBase + kStepTableOffset);
    s[ES] = static_cast<uint32_t>(busyMask);
    s[SS] = sum;
    // StepCount goes in the low byte and the width above it; StepCount 3 with Width 2 gives $0203.
    s[FS] = StepCount | (Width << 8);
    // The bus-word count, with bit 12 added for algorithm code 5. For example, 64 padded bytes at
    // Width 2 give $20, or $1020 with code 5.
    s[GS] = padded / Width | (code == 5 ? 0x1000u : 0u);
    s[EIP] = static_cast<uint32_t>(TargetRamBase + kEntryOffset);
    return X86Run(s.data());
}

bool TFlashProbe::X86GetProgramResult(uint64_t& FailAddress) {
    Slots s{};
    if (!X86ReadBlock(s.data())) return false;
    // The failing address is filled in before the entry check, so it is set on every path after a
    // good read.
    FailAddress = static_cast<uint32_t>(s[EBP]);
    if (X86Interrupted(s.data())) return false;
    if (s[ESI] == 0) return true;
    // A low half of $FFFF is a programming failure at EBP with no message set. Any other non-zero
    // status counts as an interruption.
    if ((s[ESI] & 0xFFFF) != 0xFFFF) SetError(kInterrupted);
    return false;
}

bool TFlashProbe::X86StartVerify(uint32_t BusWidth, uint16_t Length, uint32_t Address, const uint8_t* Data) {
    if (Length > 0 && !Data) return false;
    // BusWidth is given in bits, so 16 gives a 2-byte bus word.
    const uint32_t width = BusWidth / 8;
    if (!ValidGeometry(width, 1)) return false;
    // Without DownloadData nothing is sent, and the routine compares against whatever the buffer
    // already holds.
    if (DownloadData && Length > 0) {
        uint32_t padded = 0, download = 0;
        if (!StageBlock(Length, width, 4, Data, padded, download)) return false;
        if (width > 1)
            for (uint32_t at = 0; at + width <= download; at += width)
                std::reverse(stage_.begin() + at, stage_.begin() + at + width);
        TTargetComm& link = Link();
        if (!link.WriteBigMemory(TargetRamBase + kDataBufferOffset, static_cast<uint8_t>(width), 0, 0, download,
                                 stage_.data()) ||
            !link.WaitForCommAndReport())
            return false;
    }
    Slots s{};
    if (!X86ReadBlock(s.data())) return false;
    s[EAX] = kCmdVerify;
    s[EDX] = Length;
    s[ESP] = static_cast<uint32_t>(TargetRamBase + kDataBufferOffset);
    s[EBP] = Address;
    s[ESI] = kStatusPreset;
    s[EIP] = static_cast<uint32_t>(TargetRamBase + kEntryOffset);
    return X86Run(s.data());
}

bool TFlashProbe::X86GetVerifyResult(uint64_t& FailAddress, uint32_t& Expected, uint32_t& Actual) {
    Slots s{};
    if (!X86ReadBlock(s.data())) return false;
    if (X86Interrupted(s.data())) return false;
    if (s[ESI] == 0) return true;
    FailAddress = static_cast<uint32_t>(s[EBP]);
    // A low half of $FFFF is a mismatch at EBP, with the expected byte in EBX and the byte read in
    // EAX. Any other non-zero status counts as an interruption.
    if ((s[ESI] & 0xFFFF) == 0xFFFF) {
        Expected = static_cast<uint32_t>(s[EBX] & 0xFF);
        Actual = static_cast<uint32_t>(s[EAX] & 0xFF);
        return false;
    }
    SetError(kInterrupted);
    return false;
}
