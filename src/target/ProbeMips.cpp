// The MIPS families of the flash engine: MIPS32 (90, 93, 98, 99, 135, 141-144),
// with the PIC32 program path through its flash controller (142), and MIPS64 (94,
// 95, 140) with 64-bit registers, addresses and failure addresses. Also the
// dispatch of the SC520 and MIPS operations (the SC520 members: ProbeX86.cpp).
//
// Register block: r0-r31 (register numbers 0-31) and the PC (536). The routine
// (tag families 49-51) takes the command in r7 and leaves the status in r5.
#include <algorithm>
#include <array>
#include <cstring>

#include "target/Probe.h"
#include "target/TargtCom.h"

namespace {

// Set whenever the CPU is found still at the routine's start address, or when a status register
// holds a value other than 0 or the failure pattern.
constexpr const char* kInterrupted = "Operation interrupted by target processor";
constexpr uint16_t kPc = 536;
// The block keeps the PC in slot 32, after r0-r31, so a Block has 33 entries even though the PC is
// register 536 on the link.
constexpr int kPcSlot = 32;
// Preset into r5 before a run, so a routine that stops before writing its status leaves the low 16
// bits all ones, which the result readers treat as a failure.
constexpr uint32_t kStatusPreset = 0xFFFF;  // the routine writes 0 when the job ended well

// PIC32 flash controller: NVMCON, the unlock keys and the NVMCON values.
constexpr uint32_t kNvmCon = 0xBF80F400u;
// r4 and r6 of a PIC32 run carry these two values.
constexpr uint32_t kNvmKey1 = 0xAA996655u;
constexpr uint32_t kNvmKey2 = 0x556699AAu;
// Pic32ProgramBlock picks one of these four values for r2 from the block length, the address and
// the row size.
constexpr uint32_t kNvmWordProgram = 0x4001;
constexpr uint32_t kNvmRowProgram = 0x4003;
constexpr uint32_t kNvmPageErase = 0x4004;
constexpr uint32_t kNvmEraseAll = 0x4005;

using Block = std::array<uint64_t, 33>;

}  // namespace

// ---------------------------------------------------------------- dispatch

bool TFlashProbe::OwnX86Mips(TProbeOp Op) const {
    // True only for the three families whose operations this file dispatches.
    const TProbeFamily f = FamilyFor(Op);
    return f == TProbeFamily::Sc520 || f == TProbeFamily::Mips32 || f == TProbeFamily::Mips64;
}

// CPU type 40 goes to the X86 members and any other type to the Mips ones; every Xm method below
// splits the same way.
bool TFlashProbe::XmTest() { return CpuType == 40 ? X86Test() : MipsTest(); }
bool TFlashProbe::XmTestReply() { return CpuType == 40 ? X86TestReply() : MipsTestReply(); }

bool TFlashProbe::XmStartChecksum(uint64_t Start, uint64_t End) {
    // The X86 members take 32-bit addresses, so the upper halves of Start and End are dropped
    // here.
    if (CpuType == 40) return X86StartChecksum(static_cast<uint32_t>(Start), static_cast<uint32_t>(End));
    // Checksum and blank check share one MIPS starter and differ only in the command placed in r7.
    return MipsStartRange(kCmdChecksum, Start, End);
}

bool TFlashProbe::XmGetChecksum(uint32_t& Sum) { return CpuType == 40 ? X86GetChecksum(Sum) : MipsGetChecksum(Sum); }

bool TFlashProbe::XmStartBlankCheck(uint64_t Start, uint64_t End) {
    if (CpuType == 40) return X86StartBlankCheck(static_cast<uint32_t>(Start), static_cast<uint32_t>(End));
    return MipsStartRange(kCmdBlankCheck, Start, End);
}

bool TFlashProbe::XmGetBlankCheckResult(uint64_t& FailAddress, uint32_t& Value) {
    return CpuType == 40 ? X86GetBlankCheckResult(FailAddress, Value) : MipsGetBlankCheckResult(FailAddress, Value);
}

bool TFlashProbe::XmProgramBlock(uint16_t Length, uint32_t Width, uint64_t Address, uint16_t ChipCount,
                                 uint32_t RowSize, const std::string& Commands, const uint8_t* Data) {
    // The PIC32 path is taken before the geometry check because it uses RowSize and ignores Width
    // and ChipCount.
    if (CpuType == 142 && (Commands == "PIC32" || Commands == "PIC32BFM"))
        return Pic32ProgramBlock(Length, static_cast<uint32_t>(Address), RowSize, Data);
    if (!ValidGeometry(Width, ChipCount)) return false;
    if (CpuType == 40)
        return X86ProgramBlock(Length, Width, static_cast<uint32_t>(Address), ChipCount, Commands, Data);
    return MipsProgramBlock(Length, Width, Address, ChipCount, Commands, Data);
}

bool TFlashProbe::XmGetProgramResult(uint64_t& FailAddress) {
    return CpuType == 40 ? X86GetProgramResult(FailAddress) : MipsGetProgramResult(FailAddress);
}

bool TFlashProbe::XmStartVerify(uint32_t BusWidth, uint16_t Length, uint64_t Address, const uint8_t* Data) {
    if (CpuType == 40) return X86StartVerify(BusWidth, Length, static_cast<uint32_t>(Address), Data);
    return MipsStartVerify(Length, Address, Data);
}

bool TFlashProbe::XmGetVerifyResult(uint64_t& FailAddress, uint32_t& Expected, uint32_t& Actual) {
    return CpuType == 40 ? X86GetVerifyResult(FailAddress, Expected, Actual)
                         : MipsGetVerifyResult(FailAddress, Expected, Actual);
}

// ---------------------------------------------------------------- register block

bool TFlashProbe::MipsWide() const { return FamilyFor(TProbeOp::Test) == TProbeFamily::Mips64; }

bool TFlashProbe::MipsReadBlock(uint64_t* Regs) {
    TTargetComm& link = Link();
    const size_t width = MipsWide() ? 8 : 4;
    // r0-r31 come back in one reply of 32 registers at the register width.
    if (!link.ReadRegister(0, 31) || !link.WaitForCommAndReport()) return false;
    // 256 bytes hold 32 registers of 8 bytes, the wide case.
    std::array<uint8_t, 256> data{};
    // A short reply fails the whole read rather than leaving part of Regs stale.
    if (link.ReplyData(data.data(), 32 * width) < 32 * width) {
        SetError("Target Register Read Failure");
        return false;
    }
    for (size_t i = 0; i < 32; ++i) {
        if (width == 8) {
            std::memcpy(&Regs[i], &data[8 * i], 8);
        } else {
            // Narrow values are zero-extended into the 64-bit slots.
            uint32_t v;
            std::memcpy(&v, &data[4 * i], 4);
            Regs[i] = v;
        }
    }
    // The PC is read on its own because register 536 does not follow r31.
    return ReadOneRegister(kPc, Regs[kPcSlot]);
}

bool TFlashProbe::MipsWriteBlock(const uint64_t* Regs) {
    TTargetComm& link = Link();
    if (MipsWide()) {
        // r0-r30: 31 values of 8 bytes is what one register write carries.
        if (!link.WriteRegister(0, 8, 31, Regs) || !link.WaitForCommAndReport()) return false;
        return link.WriteRegister(kPc, 8, 1, &Regs[kPcSlot]) && link.WaitForCommAndReport();
    }
    // Each slot is cut to 32 bits, and all 33 entries are copied so the PC slot comes along.
    std::array<uint32_t, 33> narrow{};
    for (size_t i = 0; i < narrow.size(); ++i) narrow[i] = static_cast<uint32_t>(Regs[i]);
    if (!link.WriteRegister(0, 4, 32, narrow.data()) || !link.WaitForCommAndReport()) return false;
    return link.WriteRegister(kPc, 4, 1, &narrow[kPcSlot]) && link.WaitForCommAndReport();
}

bool TFlashProbe::MipsRun(uint64_t* Regs) {
    // The routine starts at the RAM base; MipsInterrupted compares against this same value,
    // truncated the same way on 32-bit parts.
    Regs[kPcSlot] = MipsWide() ? TargetRamBase : static_cast<uint32_t>(TargetRamBase);
    if (!MipsWriteBlock(Regs)) return false;
    TTargetComm& link = Link();
    return link.RunTargetFromPC() && link.WaitForCommAndReport();
}

// The CPU stopped where it was started: the routine never ran, whatever the
// registers say.
bool TFlashProbe::MipsInterrupted(const uint64_t* Regs) {
    const uint64_t base = MipsWide() ? TargetRamBase : static_cast<uint32_t>(TargetRamBase);
    if (Regs[kPcSlot] != base) return false;
    SetError(kInterrupted);
    return true;
}

// The data buffer at B + 1024, whole 32-bit words; ReverseWords turns the bytes of
// every word round (PIC32) in a copy of the caller's data.
bool TFlashProbe::MipsDownload(const uint8_t* Data, uint32_t Length, bool ReverseWords) {
    // With nothing to send, the caller still goes on to run the routine.
    if (Length == 0) return true;
    uint32_t padded = 0, download = 0;
    // StageBlock fills stage_ and returns the download size in whole 32-bit words, for example 6
    // bytes giving 8.
    if (!StageBlock(static_cast<uint16_t>(Length), 1, 4, Data, padded, download)) return false;
    if (ReverseWords)
        for (uint32_t at = 0; at < download; at += 4) std::reverse(stage_.begin() + at, stage_.begin() + at + 4);
    TTargetComm& link = Link();
    return link.WriteBigMemory(TargetRamBase + kDataBufferOffset, 4, 0, 0, download, stage_.data()) &&
           link.WaitForCommAndReport();
}

// The busy mask of the caller's bus, and the block padded to whole bus words and
// downloaded to B + 1024 in whole 32-bit words (nothing for an erase).
bool TFlashProbe::MipsStageProgram(uint16_t Length, uint32_t Width, uint16_t ChipCount, const std::string& Commands,
                                   const uint8_t* Data, uint64_t& BusyMaskOut, uint32_t& Padded) {
    // The busy mask is computed first, so a failure there stops before anything is written to the
    // target.
    if (!BusyMask(Commands, Width, ChipCount, BusyMaskOut)) return false;
    uint32_t download = 0;
    if (!StageBlock(Length, Width, 4, Data, Padded, download)) return false;
    TTargetComm& link = Link();
    // A download size of 0, the erase case, writes nothing and succeeds.
    return download == 0 ||
           (link.WriteBigMemory(TargetRamBase + kDataBufferOffset, 4, 0, 0, download, stage_.data()) &&
            link.WaitForCommAndReport());
}

// ---------------------------------------------------------------- members

bool TFlashProbe::MipsTest() {
    Block r{};
    if (!MipsReadBlock(r.data())) return false;
    // r1-r4 are cleared, so MipsTestReply's check of them can only pass if the routine itself
    // wrote them.
    r[1] = r[2] = r[3] = r[4] = 0;
    r[7] = kCmdSelfTest;
    return MipsRun(r.data());
}

bool TFlashProbe::MipsTestReply() {
    Block r{};
    if (!MipsReadBlock(r.data())) return false;
    // Wide parts compare all 64 bits; narrow parts compare only the low 32.
    if (MipsWide()) return r[1] == 0xA1 && r[2] == 0xA2 && r[3] == 0xD1 && r[4] == 0xD2;
    return static_cast<uint32_t>(r[1]) == 0xA1 && static_cast<uint32_t>(r[2]) == 0xA2 &&
           static_cast<uint32_t>(r[3]) == 0xD1 && static_cast<uint32_t>(r[4]) == 0xD2;
}

bool TFlashProbe::MipsStartRange(uint32_t Command, uint64_t Start, uint64_t End) {
    Block r{};
    if (!MipsReadBlock(r.data())) return false;
    if (!MipsWide()) {
        // On 32-bit parts the addresses are cut before the length is taken, so Start 0x1_0000_1000
        // becomes 0x1000.
        Start = static_cast<uint32_t>(Start);
        End = static_cast<uint32_t>(End);
    }
    r[3] = Start;
    // r4 holds End - Start; for example Start 0x1000 and End 0x3000 give 0x2000. On 32-bit parts
    // the difference wraps modulo 2^32.
    r[4] = MipsWide() ? End - Start : static_cast<uint32_t>(End - Start);
    r[5] = 0;
    r[7] = Command;
    return MipsRun(r.data());
}

bool TFlashProbe::MipsGetChecksum(uint32_t& Sum) {
    Block r{};
    if (!MipsReadBlock(r.data())) return false;
    // The PC check comes first, because a CPU still at the start address means the registers hold
    // nothing from the routine.
    if (MipsInterrupted(r.data())) return false;
    // Any nonzero status from a checksum run is reported as an interruption; otherwise the sum is
    // the low 32 bits of r30.
    if (r[5] != 0) {
        SetError(kInterrupted);
        return false;
    }
    Sum = static_cast<uint32_t>(r[30]);
    return true;
}

bool TFlashProbe::MipsGetBlankCheckResult(uint64_t& FailAddress, uint32_t& Value) {
    Block r{};
    if (!MipsReadBlock(r.data())) return false;
    if (MipsInterrupted(r.data())) return false;
    // A zero status means the range is blank, and FailAddress and Value are left unchanged.
    if (r[5] == 0) return true;
    // r3 holds the first failing address and the low byte of r30 the value found there; false is
    // returned with no error text set.
    FailAddress = MipsWide() ? r[3] : static_cast<uint32_t>(r[3]);
    Value = static_cast<uint32_t>(r[30] & 0xFF);
    return false;
}

bool TFlashProbe::MipsProgramBlock(uint16_t Length, uint32_t Width, uint64_t Address, uint16_t ChipCount,
                                   const std::string& Commands, const uint8_t* Data) {
    uint64_t busyMask = 0;
    uint32_t padded = 0;
    if (!MipsStageProgram(Length, Width, ChipCount, Commands, Data, busyMask, padded)) return false;
    const bool wide = MipsWide();
    // Masks addresses to the register width of the part.
    const uint64_t cut = wide ? ~uint64_t{0} : 0xFFFFFFFFu;  // what a register holds
    const uint32_t code = AlgorithmCode(Commands);
    Block r{};
    r[2] = Width;
    r[3] = padded;
    r[4] = StepCount;
    r[5] = kStatusPreset;
    // Algorithm code 6 gets the busy mask in r6; every other code gets the bus width there
    // instead.
    r[6] = code == 6 ? busyMask & cut : Width;
    r[7] = code;
    r[8] = (TargetRamBase + kDataBufferOffset) & cut;
    r[9] = Address & cut;
    r[10] = (TargetRamBase + kStepTableOffset) & cut;
    // Wide parts also pass the upper half of the address in r14; Address 0x1_2345_6789 gives r14 =
    // 0x1_0000_0000, while r9 keeps the full address.
    if (wide) r[14] = Address & ~uint64_t{0xFFFFFFFF};
    return MipsRun(r.data());
}

bool TFlashProbe::Pic32ProgramBlock(uint16_t Length, uint64_t Address, uint32_t RowSize, const uint8_t* Data) {
    // The words go to the controller with their bytes turned round; the caller's
    // buffer stays as it is (the erase-first path and Fill send the same buffer again).
    if (!MipsDownload(Data, Length, true)) return false;
    // Rows: whole rows of the block in one controller operation each (the routine
    // programs the words of a partly covered row on their own).
    const bool rows = RowSize >= 8 && (RowSize & (RowSize - 1)) == 0;
    Block r{};
    // Length 0 means erase: a page erase when an address is given, the whole erase at address 0.
    // Otherwise a row program when RowSize is a power of two of at least 8 (512 gives a row
    // program, 24 a word program), else a word program.
    r[2] = Length == 0 ? (Address != 0 ? kNvmPageErase : kNvmEraseAll) : rows ? kNvmRowProgram : kNvmWordProgram;
    r[3] = Length;
    r[4] = kNvmKey1;
    r[5] = kStatusPreset;
    r[6] = kNvmKey2;
    // Command 3 is used for programming and 6 for erasing.
    r[7] = Length != 0 ? 3 : 6;
    r[8] = static_cast<uint32_t>(TargetRamBase + kDataBufferOffset);
    r[9] = static_cast<uint32_t>(Address);
    r[11] = kNvmCon;
    // The row size goes in r12 only for row programming.
    if (Length != 0 && rows) r[12] = RowSize;
    return MipsRun(r.data());
}

bool TFlashProbe::Mips64BufferedProgramBlock(uint16_t Length, uint32_t Width, uint64_t Address, uint16_t ChipCount,
                                             const std::string& Commands, const uint8_t* Data) {
    // Checked before any transfer, so nothing reaches the target when the step count is zero.
    if (StepCount == 0) {
        // The routine is told the steps less one: without steps it has nothing to send.
        SetError("Buffered programming needs the chip's buffer program steps (BuffProgSequence)");
        return false;
    }
    if (!ValidGeometry(Width, ChipCount)) return false;
    uint64_t busyMask = 0;
    uint32_t padded = 0;
    if (!MipsStageProgram(Length, Width, ChipCount, Commands, Data, busyMask, padded)) return false;
    Block r{};
    r[2] = Width;
    r[3] = padded;
    r[4] = StepCount - 1u;
    r[5] = kStatusPreset;
    r[6] = busyMask;
    r[7] = AlgorithmCode(Commands);
    r[8] = TargetRamBase + kDataBufferOffset;
    r[9] = Address;
    r[10] = TargetRamBase + kStepTableOffset;
    // r15 gets 16 * Width - 1; for example, Width 2 gives 31.
    r[15] = 16u * Width - 1u;
    return MipsRun(r.data());
}

bool TFlashProbe::MipsGetProgramResult(uint64_t& FailAddress) {
    // Fast path: only r5 is read, and a zero status succeeds without reading the whole block.
    if (Link().ReadRegisterValue(5) == 0) return true;
    Block r{};
    if (!MipsReadBlock(r.data())) return false;
    // FailAddress is filled before the interruption check, so it is set even when that check
    // returns false.
    FailAddress = MipsWide() ? r[3] : static_cast<uint32_t>(r[3]);
    if (MipsInterrupted(r.data())) return false;
    // On wide parts, a zero status in the full 64-bit r5 also counts as success.
    if (MipsWide() && r[5] == 0) return true;
    // When the low 16 bits are all ones, false is returned with no error text and the caller
    // reports FailAddress; any other value sets the interruption error.
    if ((r[5] & 0xFFFF) != 0xFFFF) SetError(kInterrupted);
    return false;
}

bool TFlashProbe::MipsStartVerify(uint16_t Length, uint64_t Address, const uint8_t* Data) {
    // A null buffer with a nonzero length is rejected before anything is sent.
    if (Length > 0 && !Data) return false;
    // When DownloadData is false, the download is skipped and the routine compares against what
    // the RAM buffer already holds. CPU type 142 gets its words byte-reversed, as on its program
    // path.
    if (DownloadData && !MipsDownload(Data, Length, CpuType == 142)) return false;
    const bool wide = MipsWide();
    Block r{};
    // Wide parts get r1 = 1; narrow parts leave it 0.
    if (wide) r[1] = 1;
    r[2] = Length;
    r[3] = wide ? Address : static_cast<uint32_t>(Address);
    r[4] = wide ? TargetRamBase + kDataBufferOffset : static_cast<uint32_t>(TargetRamBase + kDataBufferOffset);
    r[5] = kStatusPreset;
    r[7] = kCmdVerify;
    return MipsRun(r.data());
}

bool TFlashProbe::MipsGetVerifyResult(uint64_t& FailAddress, uint32_t& Expected, uint32_t& Actual) {
    // The same r5 fast path as MipsGetProgramResult.
    if (Link().ReadRegisterValue(5) == 0) return true;
    Block r{};
    if (!MipsReadBlock(r.data())) return false;
    if (MipsInterrupted(r.data())) return false;
    if (MipsWide() && r[5] == 0) return true;
    FailAddress = MipsWide() ? r[3] : static_cast<uint32_t>(r[3]);
    // A status whose low 16 bits are all ones is a mismatch: the expected byte is the low byte of
    // r29 and the actual byte the low byte of r30.
    if ((r[5] & 0xFFFF) == 0xFFFF) {
        Expected = static_cast<uint32_t>(r[29] & 0xFF);
        Actual = static_cast<uint32_t>(r[30] & 0xFF);
        return false;
    }
    SetError(kInterrupted);
    return false;
}
