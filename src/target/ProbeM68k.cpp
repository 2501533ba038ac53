// The 68000 line of the flash engine: CPU32 (0), FidoA (76) and ColdFire (4, 70).
//
// Every starter starts from the register block as the target holds it and changes
// only the registers of the job's roles, so the status register, the stack
// pointer and every other register keep the values the CPU holds (FidoA's status
// register is set to $2700 as its preparation sets it). The block is read once per
// prepared session and then kept (Probe.h): a block of programming costs the data
// download, the block write, the run command and the result read.
#include <algorithm>
#include <array>
#include <vector>

#include "platform/Clock.h"
#include "target/Probe.h"
#include "target/TargtCom.h"

namespace {

constexpr const char* kInterrupted = "Operation interrupted by target processor";

// Slots of the register block.
constexpr int D(int n) { return n; }
constexpr int A(int n) { return 8 + n; }

}  // namespace

struct TFlashProbe::M68kMap {
    uint16_t first;      // first register of the block
    uint16_t last;       // last register read
    uint16_t written;    // registers written back from `first`
    int pc;              // slot of the program counter
    uint16_t statusReg;  // register number of D5, read alone
    int srSlot;          // slot of the status register forced to $2700, -1 for none
    int verifyFailReg;   // slot of the failing address of an interrupted verify
};

const TFlashProbe::M68kMap& TFlashProbe::MapOf(TProbeFamily Family) const {
    static const M68kMap kCpu32{0, 18, 18, 16, 5, -1, A(4)};
    static const M68kMap kFidoA{0x8000, 0x8012, 19, 0x11, 0x8005, 0x12, A(4)};
    static const M68kMap kColdFire{0, 21, 22, 21, 5, -1, A(3)};
    switch (Family) {
        case TProbeFamily::FidoA: return kFidoA;
        case TProbeFamily::ColdFire: return kColdFire;
        default: return kCpu32;
    }
}

bool TFlashProbe::M68kPrepare(TProbeFamily Family, bool StatusRegister) {
    TTargetComm& link = Link();
    const uint32_t sr = 0x2700;
    const bool current = CacheCurrent(Family);
    switch (Family) {
        case TProbeFamily::Cpu32: {
            const bool ok = link.WriteRegister(18, 4, 1, &sr) && link.WaitForCommAndReport();
            NoteOwnRegisterWrite(current, ok, 18, sr);
            return ok;
        }
        case TProbeFamily::FidoA: {
            if (StatusRegister) {
                const bool ok = link.WriteRegister(0x8012, 4, 1, &sr) && link.WaitForCommAndReport();
                NoteOwnRegisterWrite(current, ok, 0x12, sr);
                if (!ok) return false;
            }
            uint8_t bytes[4];
            BusValueBytes(static_cast<uint32_t>(RamStart) + 56, 4, bytes);
            if (!link.WriteMemory(0x010A0410, 4, 0, 4, bytes) || !link.WaitForCommAndReport()) return false;
            const uint8_t control[4] = {0x00, 0x00, 0x80, 0x20};
            return link.WriteMemory(0x010A041C, 4, 0, 4, control) && link.WaitForCommAndReport();
        }
        case TProbeFamily::ColdFire: {
            const uint32_t vbr = 0x10000001;
            const bool ok = link.WriteRegister(23, 4, 1, &vbr) && link.WaitForCommAndReport();
            NoteOwnRegisterWrite(current, ok, -1, vbr);  // register 23 lies outside the block
            return ok;
        }
        default:
            return false;
    }
}

// The block as the target holds it: the kept image while it is current, else read
// (and kept).
bool TFlashProbe::M68kStarterBlock(TProbeFamily Family, uint32_t* Block) {
    const M68kMap& m = MapOf(Family);
    return KeptStarter(Family, m.first, m.last, Block);
}

bool TFlashProbe::M68kReadBlock(TProbeFamily Family, uint32_t* Block) {
    const M68kMap& m = MapOf(Family);
    return KeptRead(Family, m.first, m.last, Block);
}

bool TFlashProbe::M68kRun(TProbeFamily Family, uint32_t* Block) {
    const M68kMap& m = MapOf(Family);
    Block[m.pc] = static_cast<uint32_t>(TargetRamBase);
    if (m.srSlot >= 0) Block[m.srSlot] = 0x2700;
    return KeptRun(Family, m.first, m.last, m.written, Block);
}

// True when the CPU still stands at the routine's entry point: it stopped without
// running the job, so a status of 0 that the starter itself wrote is no result.
bool TFlashProbe::M68kStartedWithoutStatus(TProbeFamily Family) {
    const M68kMap& m = MapOf(Family);
    const uint64_t pc = Link().ReadRegisterValue(static_cast<uint16_t>(m.first + m.pc));
    return pc == BAD_REGISTER_VALUE || static_cast<uint32_t>(pc) == static_cast<uint32_t>(TargetRamBase);
}

// The block read after a checksum or blank check: the PC still at the routine's entry
// point means the CPU stopped without running the job.
bool TFlashProbe::M68kNeverRan(TProbeFamily Family, const uint32_t* Block) const {
    return Block[MapOf(Family).pc] == static_cast<uint32_t>(TargetRamBase);
}

bool TFlashProbe::M68kTest(TProbeFamily Family) {
    if (Family == TProbeFamily::FidoA && !M68kPrepare(Family, false)) return false;
    std::array<uint32_t, 32> b{};
    if (!M68kStarterBlock(Family, b.data())) return false;
    b[D(1)] = b[D(2)] = b[A(1)] = b[A(2)] = 0;
    b[D(7)] = kCmdSelfTest;
    return M68kRun(Family, b.data());
}

bool TFlashProbe::M68kTestReply(TProbeFamily Family) {
    std::array<uint32_t, 32> b{};
    if (!M68kReadBlock(Family, b.data())) return false;
    return b[D(1)] == 0xD1 && b[D(2)] == 0xD2 && b[A(1)] == 0xA1 && b[A(2)] == 0xA2;
}

bool TFlashProbe::M68kStartChecksum(TProbeFamily Family, uint32_t Start, uint32_t End) {
    if (Family != TProbeFamily::Cpu32 && !M68kPrepare(Family, false)) return false;
    std::array<uint32_t, 32> b{};
    if (!M68kStarterBlock(Family, b.data())) return false;
    b[D(0)] = 0;
    b[D(3)] = End - Start;
    b[D(5)] = 0;
    b[D(7)] = kCmdChecksum;
    b[A(3)] = Start;
    if (!M68kRun(Family, b.data())) return false;
    if (Family == TProbeFamily::Cpu32) bh::Sleep(100);
    return true;
}

bool TFlashProbe::M68kGetChecksum(TProbeFamily Family, uint32_t& Sum) {
    std::array<uint32_t, 32> b{};
    if (!M68kReadBlock(Family, b.data())) return false;
    // The status starts at 0: a CPU that stopped without leaving the entry point never
    // ran the job, whatever the status reads.
    if (b[D(5)] != 0 || M68kNeverRan(Family, b.data())) {
        SetError(kInterrupted);
        return false;
    }
    Sum = b[D(0)];
    return true;
}

bool TFlashProbe::M68kStartBlankCheck(TProbeFamily Family, uint32_t Start, uint32_t End) {
    if (Family == TProbeFamily::FidoA && !M68kPrepare(Family, false)) return false;
    std::array<uint32_t, 32> b{};
    if (!M68kStarterBlock(Family, b.data())) return false;
    b[D(3)] = End - Start;
    b[D(5)] = 0;
    b[D(7)] = kCmdBlankCheck;
    b[A(3)] = Start;
    return M68kRun(Family, b.data());
}

bool TFlashProbe::M68kGetBlankCheckResult(TProbeFamily Family, uint64_t& FailAddress, uint32_t& Value) {
    std::array<uint32_t, 32> b{};
    if (!M68kReadBlock(Family, b.data())) return false;
    if (M68kNeverRan(Family, b.data())) {
        SetError(kInterrupted);
        return false;
    }
    if (b[D(5)] == 0) return true;
    FailAddress = static_cast<uint32_t>(b[A(3)] - 1);
    Value = b[D(0)] & 0xFF;
    return false;
}

bool TFlashProbe::M68kProgramBlock(TProbeFamily Family, uint16_t Length, uint32_t Width, uint32_t Address,
                                   uint16_t ChipCount, const std::string& Commands, const uint8_t* Data) {
    if (Family == TProbeFamily::FidoA && !M68kPrepare(Family, false)) return false;
    // The busy mask is that of the bus the caller describes (its command set, width
    // and chips), not of the engine's own set-up.
    uint64_t busyMask = 0;
    if (!BusyMask(Commands, Width, ChipCount, busyMask)) return false;
    // The block padded with $FF to whole bus words, and the download to whole longs.
    uint32_t padded = 0, download = 0;
    if (!StageBlock(Length, Width, 4, Data, padded, download)) return false;
    TTargetComm& link = Link();
    if (download > 0 &&
        (!link.WriteBigMemory(TargetRamBase + kDataBufferOffset, 4, 0, 0, download, stage_.data()) ||
         !link.WaitForCommAndReport()))
        return false;

    std::array<uint32_t, 32> b{};
    if (!M68kStarterBlock(Family, b.data())) return false;
    const uint32_t code = AlgorithmCode(Commands);
    uint32_t sum = ByteSum(padded, stage_.data());
    if (code == 5 && Family != TProbeFamily::ColdFire) sum = 0;
    b[D(2)] = Width;
    b[D(3)] = padded / Width;
    b[D(4)] = StepCount;
    b[D(5)] = sum;
    b[D(6)] = Width;
    b[D(7)] = code;
    b[A(3)] = static_cast<uint32_t>(TargetRamBase + kDataBufferOffset);
    b[A(4)] = Address;
    b[A(5)] = static_cast<uint32_t>(TargetRamBase + kStepTableOffset);
    b[A(6)] = static_cast<uint32_t>(busyMask);
    ambiguous_status_ = sum == 0;
    return M68kRun(Family, b.data());
}

bool TFlashProbe::M68kGetProgramResult(TProbeFamily Family, uint64_t& FailAddress) {
    const M68kMap& m = MapOf(Family);
    if (Link().ReadRegisterValue(m.statusReg) == 0) {
        if (ambiguous_status_ && M68kStartedWithoutStatus(Family)) {
            SetError(kInterrupted);
            FailAddress = 0xFFFFFFFFu;
            return false;
        }
        return true;
    }
    std::array<uint32_t, 32> b{};
    if (!M68kReadBlock(Family, b.data())) return false;
    FailAddress = b[A(4)];
    if (b[D(5)] == 0) {
        // A clean block after an unclean single read: the job ended well, unless the
        // CPU never left the entry point.
        if (ambiguous_status_ && static_cast<uint32_t>(b[m.pc]) == static_cast<uint32_t>(TargetRamBase)) {
            SetError(kInterrupted);
            return false;
        }
        return true;
    }
    if ((b[D(5)] & 0xFFFF) == 0xFFFF) return false;
    SetError(kInterrupted);
    return false;
}

bool TFlashProbe::M68kStartVerify(TProbeFamily Family, uint16_t Length, uint32_t Address, const uint8_t* Data) {
    if (Length > 0 && !Data) return false;
    if (Family == TProbeFamily::FidoA && !M68kPrepare(Family, false)) return false;
    TTargetComm& link = Link();
    if (DownloadData && Length > 0 &&
        (!link.WriteBigMemory(TargetRamBase + kDataBufferOffset, 0, 0, 0, Length, Data) ||
         !link.WaitForCommAndReport()))
        return false;
    std::array<uint32_t, 32> b{};
    if (!M68kStarterBlock(Family, b.data())) return false;
    const uint32_t sum = ByteSum(Length, Data);
    b[D(3)] = Length;
    b[D(5)] = sum;
    b[D(7)] = kCmdVerify;
    b[A(3)] = Address;
    b[A(4)] = static_cast<uint32_t>(TargetRamBase + kDataBufferOffset);
    ambiguous_status_ = sum == 0;
    return M68kRun(Family, b.data());
}

bool TFlashProbe::M68kGetVerifyResult(TProbeFamily Family, uint64_t& FailAddress, uint32_t& Expected,
                                      uint32_t& Actual) {
    const M68kMap& m = MapOf(Family);
    if (Link().ReadRegisterValue(m.statusReg) == 0) {
        if (ambiguous_status_ && M68kStartedWithoutStatus(Family)) {
            SetError(kInterrupted);
            return false;
        }
        return true;
    }
    std::array<uint32_t, 32> b{};
    if (!M68kReadBlock(Family, b.data())) return false;
    if (b[D(5)] == 0) {
        if (ambiguous_status_ && static_cast<uint32_t>(b[m.pc]) == static_cast<uint32_t>(TargetRamBase)) {
            SetError(kInterrupted);
            return false;
        }
        return true;
    }
    if ((b[D(5)] & 0xFFFF) == 0xFFFF) {
        FailAddress = b[A(3)];
        Expected = b[D(2)] & 0xFF;
        Actual = b[D(1)] & 0xFF;
        return false;
    }
    SetError(kInterrupted);
    FailAddress = b[m.verifyFailReg];
    return false;
}
