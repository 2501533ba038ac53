// The ARM line of the flash engine: ARM7/9/11 (12, 21-24, 64, 71, 130, and the
// XScale parts when they run from RAM), Cortex-M3 (25, 26) and the SAM7 path of
// code 12.
//
// The block is R0-R15 as registers 1-16. The self-test, checksum and blank-check
// starters change only their roles in the block as the target holds it (kept
// between jobs, Probe.h); the program and verify starters write a fresh block in
// which the registers without a role are 0.
//
// Roles: command R7, status R5, result R0; start R11 and length R3 for the
// checksum and the blank check; program width R2/R6, count R3, step count R4,
// byte sum R5, buffer R10, flash address R11, step table R12, busy mask R13;
// verify length R3, byte sum R5, buffer R10, flash address R11. Failures: program
// R11; verify R11 - 1 with the expected byte in R2 and the actual one in R1;
// blank check R11 - 1 with the byte in R0. The checksum and blank-check starters
// put 0 into the status register: a routine that never ran is told by the PC
// still standing at B.
#include <array>
#include <cstring>

#include "target/Probe.h"
#include "target/TargtCom.h"

namespace {

constexpr const char* kInterrupted = "Operation interrupted by target processor";

constexpr uint16_t kFirst = 1;  // R0
constexpr uint16_t kLast = 16;  // R15
constexpr uint16_t kStatusRegister = 6;  // R5
constexpr uint16_t kPcRegister = 16;     // R15
constexpr int R(int n) { return n; }

// Watchpoint 0 set to stop the CPU on the stop word, any address.
constexpr uint32_t kStopWord = 0xDEFEDEFE;

using Block = std::array<uint32_t, 32>;

}  // namespace

bool TFlashProbe::ArmPrepare() {
    struct Write {
        uint16_t reg;
        uint32_t value;
    };
    static constexpr Write kWatchpoint[] = {{52, 0},         {53, 0xFFFFFFFFu}, {54, kStopWord},
                                            {55, 0},         {56, 0x100},       {57, 0xF7}};
    TTargetComm& link = Link();
    for (const Write& w : kWatchpoint)
        if (!link.WriteRegister(w.reg, 4, 1, &w.value) || !link.WaitForCommAndReport()) return false;
    return true;
}

bool TFlashProbe::ArmRun(TProbeFamily Family, uint32_t* b) {
    b[R(15)] = static_cast<uint32_t>(TargetRamBase);
    return KeptRun(Family, kFirst, kLast, kLast - kFirst + 1, b);
}

bool TFlashProbe::ArmNeverRan(const uint32_t* b) const {
    return b[R(15)] == static_cast<uint32_t>(TargetRamBase);
}

bool TFlashProbe::ArmTest(TProbeFamily Family) {
    Block b{};
    if (!KeptStarter(Family, kFirst, kLast, b.data())) return false;
    // The signature comes back in R1, R2, R8, R9 (Cortex-M3: R1-R4).
    if (Family == TProbeFamily::CortexM3) b[R(1)] = b[R(2)] = b[R(3)] = b[R(4)] = 0;
    else b[R(1)] = b[R(2)] = b[R(8)] = b[R(9)] = 0;
    b[R(7)] = kCmdSelfTest;
    return ArmRun(Family, b.data());
}

bool TFlashProbe::ArmTestReply(TProbeFamily Family) {
    Block b{};
    if (!KeptRead(Family, kFirst, kLast, b.data())) return false;
    if (Family == TProbeFamily::CortexM3)
        return b[R(1)] == 0xD1 && b[R(2)] == 0xD2 && b[R(3)] == 0xA1 && b[R(4)] == 0xA2;
    return b[R(1)] == 0xD1 && b[R(2)] == 0xD2 && b[R(8)] == 0xA1 && b[R(9)] == 0xA2;
}

bool TFlashProbe::ArmStartChecksum(TProbeFamily Family, uint32_t Start, uint32_t End) {
    Block b{};
    if (!KeptStarter(Family, kFirst, kLast, b.data())) return false;
    b[R(0)] = 0;
    b[R(3)] = End - Start;
    b[R(5)] = 0;
    b[R(7)] = kCmdChecksum;
    b[R(11)] = Start;
    return ArmRun(Family, b.data());
}

bool TFlashProbe::ArmGetChecksum(TProbeFamily Family, uint32_t& Sum) {
    Block b{};
    if (!KeptRead(Family, kFirst, kLast, b.data())) return false;
    if (b[R(5)] != 0 || ArmNeverRan(b.data())) {
        SetError(kInterrupted);
        return false;
    }
    Sum = b[R(0)];
    return true;
}

bool TFlashProbe::ArmStartBlankCheck(TProbeFamily Family, uint32_t Start, uint32_t End) {
    Block b{};
    if (!KeptStarter(Family, kFirst, kLast, b.data())) return false;
    b[R(3)] = End - Start;
    b[R(5)] = 0;
    b[R(7)] = kCmdBlankCheck;
    b[R(11)] = Start;
    return ArmRun(Family, b.data());
}

bool TFlashProbe::ArmGetBlankCheckResult(TProbeFamily Family, uint64_t& FailAddress, uint32_t& Value) {
    Block b{};
    if (!KeptRead(Family, kFirst, kLast, b.data())) return false;
    if (ArmNeverRan(b.data())) {
        // Stopped at the entry point: the status the starter wrote is no result.
        SetError(kInterrupted);
        return false;
    }
    if (b[R(5)] == 0) return true;
    FailAddress = static_cast<uint32_t>(b[R(11)] - 1);
    Value = b[R(0)] & 0xFF;
    return false;
}

// The block padded with $FF to whole bus words, downloaded to B + 1024 in whole
// longs.
bool TFlashProbe::ArmStage(uint16_t Length, uint32_t Width, const uint8_t* Data, uint32_t& Padded) {
    Padded = (Length + Width - 1) / Width * Width;
    const uint32_t download = (Padded + 3) / 4 * 4;
    if (download > MAX_BIG_MEMORY_LENGTH_32) {
        SetError("Program block of " + std::to_string(Length) + " bytes is too long");
        return false;
    }
    if (Length > 0 && !Data) return false;
    stage_.assign(download, 0xFF);
    if (Length > 0) std::memcpy(stage_.data(), Data, Length);
    TTargetComm& link = Link();
    return download == 0 || (link.WriteBigMemory(TargetRamBase + kDataBufferOffset, 4, 0, 0, download, stage_.data()) &&
                             link.WaitForCommAndReport());
}

bool TFlashProbe::ArmProgramBlock(TProbeFamily Family, uint16_t Length, uint32_t Width, uint32_t Address,
                                  uint16_t ChipCount, const std::string& Commands, const uint8_t* Data) {
    uint64_t busyMask = 0;
    if (!BusyMask(Commands, Width, ChipCount, busyMask)) return false;
    uint32_t padded = 0;
    if (!ArmStage(Length, Width, Data, padded)) return false;
    const uint32_t sum = ByteSum(padded, stage_.data());
    Block b{};
    b[R(2)] = Width;
    b[R(3)] = padded / Width;
    b[R(4)] = StepCount;
    b[R(5)] = sum;
    b[R(6)] = Width;
    b[R(7)] = AlgorithmCode(Commands);
    b[R(10)] = static_cast<uint32_t>(TargetRamBase + kDataBufferOffset);
    b[R(11)] = Address;
    b[R(12)] = static_cast<uint32_t>(TargetRamBase + kStepTableOffset);
    b[R(13)] = static_cast<uint32_t>(busyMask);
    ambiguous_status_ = sum == 0;
    return ArmRun(Family, b.data());
}

bool TFlashProbe::Sam7ProgramBlock(uint16_t Length, uint32_t Width, uint32_t Address, uint32_t Controller,
                                   uint32_t PageSize, uint32_t ErasePages, const uint8_t* Data) {
    // Without the flash controller of the bank nothing can be written.
    if (Controller == 0) {
        SetError("No SAM7 flash controller for address " + std::to_string(Address));
        return false;
    }
    if (PageSize == 0) {
        SetError("The SAM7 flash page size (SectorSize1) is 0");
        return false;
    }
    uint32_t padded = 0;
    if (!ArmStage(Length, Width, Data, padded)) return false;
    Block b{};
    b[R(1)] = Controller;
    b[R(2)] = PageSize;
    b[R(3)] = padded / Width;
    // The loaded steps: an erase (count 0) carries the flash controller command in
    // its step (flash.ini: a page erase for a sector, erase-all for the chip).
    b[R(4)] = StepCount;
    // An erase of several pages in one run (a program run covers every page its
    // data touches).
    if (Length == 0) b[R(6)] = ErasePages;
    b[R(7)] = kCmdProgram;
    b[R(10)] = static_cast<uint32_t>(TargetRamBase + kDataBufferOffset);
    b[R(11)] = Address;
    b[R(12)] = static_cast<uint32_t>(TargetRamBase + kStepTableOffset);
    b[R(13)] = PageSize - 1;
    ambiguous_status_ = true;  // no byte sum: a status of 0 alone proves nothing
    return ArmRun(TProbeFamily::Arm, b.data());
}

// The status register read alone: 1 the job ended well, 0 the block must be read,
// -1 the CPU stopped at the entry point without running the job (reported).
int TFlashProbe::ArmQuickStatus() {
    TTargetComm& link = Link();
    if (link.ReadRegisterValue(kStatusRegister) != 0) return 0;
    if (!ambiguous_status_) return 1;
    const uint64_t pc = link.ReadRegisterValue(kPcRegister);
    if (pc == BAD_REGISTER_VALUE || static_cast<uint32_t>(pc) == static_cast<uint32_t>(TargetRamBase)) {
        SetError(kInterrupted);
        return -1;
    }
    return 1;
}

bool TFlashProbe::ArmGetProgramResult(TProbeFamily Family, uint64_t& FailAddress) {
    switch (ArmQuickStatus()) {
        case 1: return true;
        case -1: FailAddress = 0xFFFFFFFFu; return false;
        default: break;
    }
    Block b{};
    if (!KeptRead(Family, kFirst, kLast, b.data())) return false;
    FailAddress = b[R(11)];
    if (b[R(5)] == 0) {
        // A clean block after an unclean single read: the job ended well, unless the
        // CPU never left the entry point.
        if (ambiguous_status_ && ArmNeverRan(b.data())) {
            SetError(kInterrupted);
            return false;
        }
        return true;
    }
    if ((b[R(5)] & 0xFFFF) == 0xFFFF) return false;
    SetError(kInterrupted);
    return false;
}

bool TFlashProbe::ArmStartVerify(TProbeFamily Family, uint16_t Length, uint32_t Address, const uint8_t* Data) {
    if (Length > 0 && !Data) return false;
    TTargetComm& link = Link();
    if (DownloadData && Length > 0 &&
        (!link.WriteBigMemory(TargetRamBase + kDataBufferOffset, 0, 0, 0, Length, Data) ||
         !link.WaitForCommAndReport()))
        return false;
    const uint32_t sum = ByteSum(Length, Data);
    Block b{};
    b[R(3)] = Length;
    b[R(5)] = sum;
    b[R(7)] = kCmdVerify;
    b[R(10)] = static_cast<uint32_t>(TargetRamBase + kDataBufferOffset);
    b[R(11)] = Address;
    ambiguous_status_ = sum == 0;
    return ArmRun(Family, b.data());
}

bool TFlashProbe::ArmGetVerifyResult(TProbeFamily Family, uint64_t& FailAddress, uint32_t& Expected,
                                     uint32_t& Actual) {
    switch (ArmQuickStatus()) {
        case 1: return true;
        case -1: return false;
        default: break;
    }
    Block b{};
    if (!KeptRead(Family, kFirst, kLast, b.data())) return false;
    if (b[R(5)] == 0) {
        if (ambiguous_status_ && ArmNeverRan(b.data())) {
            SetError(kInterrupted);
            return false;
        }
        return true;
    }
    FailAddress = static_cast<uint32_t>(b[R(11)] - 1);
    if ((b[R(5)] & 0xFFFF) == 0xFFFF) {
        Expected = b[R(2)] & 0xFF;
        Actual = b[R(1)] & 0xFF;
        return false;
    }
    SetError(kInterrupted);
    return false;
}
