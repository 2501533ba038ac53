// The PowerPC families of the flash engine: PowerPC BDM (MPC5xx/8xx, with the CMF
// on-chip flash of the MPC5xx), PowerPC 40x, Book-E 4xx, MPC740/745 and MPC8540. They
// share one register block (r0-r31 as 2048-2079, the PC as 2147) and one set of
// result members; they differ in their preparation and in the debug-register steps
// taken between the block write and the run command.
//
// Register roles: command r7, status r5, result r0, signature r1-r4; checksum and
// blank check start r1, length r2; program width r2 and r6, count r3, step count r4,
// byte sum r5, buffer r8, flash address r9, busy mask r14, step table r15, length
// r16, failure r1; verify flash address r1, length r2, buffer r3, byte sum r5,
// failure r1 with the expected byte in r4 and the actual byte in r0.
#include <algorithm>
#include <array>
#include <cstring>

#include "target/Probe.h"
#include "target/TargtCom.h"

namespace {

constexpr const char* kInterrupted = "Operation interrupted by target processor";
constexpr const char* kVerifyInterrupted = "Operation Interrupted by Target";

constexpr uint16_t kR0 = 2048;
constexpr uint16_t kMsr = 2146;
constexpr uint16_t kPc = 2147;
constexpr uint16_t kStatusRegister = kR0 + 5;
constexpr uint16_t kSrr0 = 26, kSrr1 = 27, kDer = 149, kDbsr = 304, kDbcr0 = 308, kImmr = 638;
constexpr uint16_t kSpr1008 = 1008, kSpr1010 = 1010;

// Slots of the block: r0-r31, then the PC.
constexpr int kPcSlot = 32;

bool IsCmfVendor(const std::string& v) { return v == "MotCMF" || v == "MotCMFI" || v == "MotC3F"; }

}  // namespace

// ---------------------------------------------------------------- the register block

bool TFlashProbe::PpcReadBlock(uint32_t* Block) {
    InvalidateRegisterCache();
    if (!ReadBlock(kR0, kR0 + 31, Block)) return false;
    const uint64_t pc = Link().ReadRegisterValue(kPc);
    if (pc == BAD_REGISTER_VALUE) return false;
    Block[kPcSlot] = static_cast<uint32_t>(pc);
    return true;
}

bool TFlashProbe::PpcWriteBlock(const uint32_t* Block) {
    InvalidateRegisterCache();
    if (!WriteBlock(kR0, 32, Block)) return false;
    TTargetComm& link = Link();
    const uint32_t pc = Block[kPcSlot];
    return link.WriteRegister(kPc, 4, 1, &pc) && link.WaitForCommAndReport();
}

// One debug-register write; its reply is waited for but not examined.
void TFlashProbe::PpcSetSpr(uint16_t Register, uint32_t Value) {
    TTargetComm& link = Link();
    if (link.WriteRegister(Register, 4, 1, &Value)) link.WaitForCommAndReport();
}

bool TFlashProbe::PpcDebugSteps(std::initializer_list<TPpcStep> Steps) {
    TTargetComm& link = Link();
    for (TPpcStep step : Steps) {
        switch (step) {
            case TPpcStep::SingleStep:
                if (!link.SingleStep() || !link.WaitForCommAndReport()) return false;
                break;
            case TPpcStep::ClearDebugStatus: PpcSetSpr(kSpr1008, 0xFFFFFFFFu); break;
            case TPpcStep::SetBookEDebugControl: PpcSetSpr(kDbcr0, 0x81000000u); break;
            case TPpcStep::ClearBookEDebugStatus: PpcSetSpr(kDbsr, 0xFFFFFFFFu); break;
            case TPpcStep::SetBookEMachineState: PpcSetSpr(kMsr, 0x02000200u); break;
            case TPpcStep::AckBookEDebugEvent: {
                // Written back only on the strength of a value that was read.
                const uint64_t v = link.ReadRegisterValue(kDbsr);
                if (v != BAD_REGISTER_VALUE && (v & 0x01000000u) == 0x01000000u) PpcSetSpr(kDbsr, 0x01000000u);
                break;
            }
        }
    }
    return true;
}

// Writes the block, takes the family's steps before the run and runs from the PC;
// the Book-E families acknowledge the debug event once the run was accepted.
bool TFlashProbe::PpcRun(TProbeFamily Family, TPpcJob Job, uint32_t* Block) {
    Block[kPcSlot] = static_cast<uint32_t>(TargetRamBase);
    if (!PpcWriteBlock(Block)) return false;
    bool ack = false;
    bool ok = true;
    switch (Family) {
        case TProbeFamily::PpcBdm: break;
        case TProbeFamily::Ppc4xx:
            if (Job == TPpcJob::SelfTest) ok = PpcDebugSteps({TPpcStep::ClearDebugStatus});
            else ok = PpcDebugSteps({TPpcStep::SingleStep, TPpcStep::ClearDebugStatus});
            break;
        case TProbeFamily::BookE:
            switch (Job) {
                case TPpcJob::SelfTest: ok = PpcDebugSteps({TPpcStep::ClearDebugStatus}); break;
                case TPpcJob::Check:
                    ok = PpcDebugSteps({TPpcStep::ClearBookEDebugStatus, TPpcStep::SetBookEMachineState,
                                        TPpcStep::SetBookEDebugControl});
                    ack = true;
                    break;
                case TPpcJob::Program:
                    ok = PpcDebugSteps({TPpcStep::ClearDebugStatus, TPpcStep::SetBookEMachineState,
                                        TPpcStep::SetBookEDebugControl, TPpcStep::ClearBookEDebugStatus});
                    break;
                case TPpcJob::Verify:
                    ok = PpcDebugSteps({TPpcStep::SingleStep, TPpcStep::ClearBookEDebugStatus,
                                        TPpcStep::SetBookEMachineState, TPpcStep::SetBookEDebugControl});
                    ack = true;
                    break;
            }
            break;
        case TProbeFamily::Ppc7xx:
            if (Job != TPpcJob::SelfTest) ok = PpcDebugSteps({TPpcStep::SingleStep});
            break;
        case TProbeFamily::Mpc8540:
            if (Job == TPpcJob::Verify)
                ok = PpcDebugSteps({TPpcStep::SingleStep, TPpcStep::ClearDebugStatus, TPpcStep::SetBookEMachineState});
            else
                ok = PpcDebugSteps({TPpcStep::ClearDebugStatus, TPpcStep::SetBookEMachineState});
            break;
        default: return false;
    }
    if (!ok) return false;
    TTargetComm& link = Link();
    if (!link.RunTargetFromPC() || !link.WaitForCommAndReport()) return false;
    if (ack) PpcDebugSteps({TPpcStep::AckBookEDebugEvent});
    return true;
}

// ---------------------------------------------------------------- preparations

bool TFlashProbe::PpcPrepare(TProbeFamily Family) {
    TTargetComm& link = Link();
    auto write = [&](uint16_t reg, uint32_t value) {
        return link.WriteRegister(reg, 4, 1, &value) && link.WaitForCommAndReport();
    };
    InvalidateRegisterCache();
    switch (Family) {
        case TProbeFamily::PpcBdm: {
            if (CpuType != 2) return true;  // the other BDM codes need none
            if (!write(kDer, 0x20024000u)) return false;
            if (CpuName == "MPC505") return true;
            // A failed read leaves no base to write to.
            const uint64_t read = link.ReadRegisterValue(kImmr);
            if (read == BAD_REGISTER_VALUE) {
                SetError("Unable To Read Target IMMR Register");
                return false;
            }
            uint32_t v = static_cast<uint32_t>(read);
            uint32_t base = 0;
            if (CpuName == "MPC555" || CpuName == "MPC555-K2" || CpuName == "MPC565") {
                v |= 0x800;
                if (!write(kImmr, v)) {
                    SetError("Unable To Write to Target IMMR Register");
                    return false;
                }
                base = 0x2FC000;
            } else {
                base = v & 0xFFFF0000u;
            }
            // SYPCR: the watchdog off.
            uint8_t bytes[4];
            BusValueBytes(0xFFFFFF88u, 4, bytes);
            return link.WriteMemory(base + 4, 4, 0, 4, bytes) && link.WaitForCommAndReport();
        }
        case TProbeFamily::Ppc4xx: {
            if (CpuName == "IOP480") {
                if (!link.SetTargetOption(97) || !link.WaitForCommAndReport()) return true;
            }
            if (!write(kSpr1010, 0x83000000u) || !write(kSpr1008, 0xFFFFFFFFu)) return false;
            const uint64_t msr = link.ReadRegisterValue(kMsr);
            if (msr == BAD_REGISTER_VALUE) return false;
            const uint32_t v = static_cast<uint32_t>(msr) | 0x200;
            return write(kMsr, v) && write(kSrr1, v) && write(kSrr0, static_cast<uint32_t>(TargetRamBase));
        }
        case TProbeFamily::BookE:
            return write(kMsr, 0x200) && write(kDbcr0, 0x81000000u);
        case TProbeFamily::Ppc7xx:
            return write(kSpr1010, 0xFFF00702u);
        case TProbeFamily::Mpc8540:
            return Mpc8540Prepare();
        default:
            return false;
    }
}

// ---------------------------------------------------------------- starters

bool TFlashProbe::PpcTest(TProbeFamily Family) {
    std::array<uint32_t, 33> b{};
    if (!PpcReadBlock(b.data())) return false;
    b[1] = b[2] = b[3] = b[4] = 0;
    b[7] = kCmdSelfTest;
    return PpcRun(Family, TPpcJob::SelfTest, b.data());
}

bool TFlashProbe::PpcStartCheck(TProbeFamily Family, uint32_t Command, uint32_t Start, uint32_t End) {
    if ((Family == TProbeFamily::PpcBdm || Family == TProbeFamily::Ppc4xx || Family == TProbeFamily::Ppc7xx) &&
        !InitializeRegisters())
        return false;
    std::array<uint32_t, 33> b{};
    if (!PpcReadBlock(b.data())) return false;
    b[0] = 0;
    b[1] = Start;
    b[2] = End - Start;
    b[3] = b[4] = b[5] = b[6] = 0;
    b[7] = Command;
    ambiguous_status_ = true;  // a status of 0 is only a result once the CPU left B
    return PpcRun(Family, TPpcJob::Check, b.data());
}

bool TFlashProbe::PpcProgramBlock(TProbeFamily Family, uint16_t Length, uint32_t Width, uint32_t Address,
                                  uint16_t ChipCount, uint32_t Block, uint32_t ArrayBase, bool Erase,
                                  const std::string& Commands, const uint8_t* Data) {
    if ((Family == TProbeFamily::BookE || Family == TProbeFamily::Ppc7xx) && !InitializeRegisters()) return false;
    if (Length > 0 && !Data) return false;
    const bool cmf = Family == TProbeFamily::PpcBdm && IsCmfVendor(FlashVendor);
    if (cmf) {
        // Block 0 only for a whole-module erase; any other number outside the 16 blocks
        // of a module would send a mask that touches nothing.
        const bool chipErase = Erase && Length == 0 && Block == 0;
        if (!chipErase && (Block < 1 || Block > 16)) {
            SetError("CMF block number " + std::to_string(Block) + " is not between 1 and 16");
            return false;
        }
    } else if (!ValidGeometry(Width, ChipCount)) {
        return false;
    }
    uint64_t busyMask = 0;
    if (!cmf && !BusyMask(Commands, Width, ChipCount, busyMask)) return false;
    // The block padded with $FF to whole bus words, and the download to whole longs.
    const uint32_t unit = cmf ? 1 : Width;
    const uint32_t padded = (Length + unit - 1) / unit * unit;
    const uint32_t download = (padded + 3) / 4 * 4;
    if (download > MAX_BIG_MEMORY_LENGTH_32) {
        SetError("Program block of " + std::to_string(Length) + " bytes is too long");
        return false;
    }
    stage_.assign(download, 0xFF);
    if (Length > 0) std::memcpy(stage_.data(), Data, Length);
    TTargetComm& link = Link();
    const uint8_t flag = Family == TProbeFamily::Mpc8540 ? 4 : 0;
    if (download > 0 && (!link.WriteBigMemory(TargetRamBase + kDataBufferOffset, 4, 0, flag, download, stage_.data()) ||
                         !link.WaitForCommAndReport()))
        return false;

    std::array<uint32_t, 33> b{};
    const uint32_t code = AlgorithmCode(Commands);
    const uint32_t buffer = static_cast<uint32_t>(TargetRamBase + kDataBufferOffset);
    uint32_t sum = ByteSum(padded, stage_.data());
    if (cmf) {
        b[3] = Length;
        b[4] = Erase ? 4 : 0;
        b[5] = Length == 0 ? 0xFFFF : sum;
        b[6] = Block == 0 ? (Erase && Length == 0 ? 0xFFFF : 0) : 0x8000u >> ((Block - 1) & 31);
        b[7] = code;
        b[8] = buffer;
        b[9] = Address;
        b[10] = ArrayBase;
        b[13] = 850;
        b[16] = Length;
        ambiguous_status_ = false;
    } else {
        if (code == 5 && Family != TProbeFamily::Ppc7xx && Family != TProbeFamily::Mpc8540) sum = 0;
        b[2] = Width;
        b[3] = padded / Width;
        b[4] = StepCount;
        b[5] = sum;
        b[6] = Width;
        b[7] = code;
        b[8] = buffer;
        b[9] = Address;
        b[14] = static_cast<uint32_t>(busyMask);
        b[15] = static_cast<uint32_t>(TargetRamBase + kStepTableOffset);
        b[16] = Length;
        ambiguous_status_ = sum == 0;
    }
    return PpcRun(Family, TPpcJob::Program, b.data());
}

bool TFlashProbe::PpcStartVerify(TProbeFamily Family, uint16_t Length, uint32_t Address, const uint8_t* Data) {
    if (Length > 0 && !Data) return false;
    if ((Family == TProbeFamily::Ppc4xx || Family == TProbeFamily::Ppc7xx) && !InitializeRegisters()) return false;
    const bool wide = Family == TProbeFamily::BookE || Family == TProbeFamily::Mpc8540;
    TTargetComm& link = Link();
    if (DownloadData && Length > 0) {
        // A long-wise download is rounded up to whole longs (the bytes past the block
        // are not compared).
        const uint32_t bytes = wide ? (Length + 3u) / 4u * 4u : Length;
        stage_.assign(bytes, 0xFF);
        std::memcpy(stage_.data(), Data, Length);
        if (!link.WriteBigMemory(TargetRamBase + kDataBufferOffset, wide ? 4 : 0, 0, wide ? 4 : 0, bytes,
                                 stage_.data()) ||
            !link.WaitForCommAndReport())
            return false;
    }
    std::array<uint32_t, 33> b{};
    if (Family != TProbeFamily::PpcBdm && !PpcReadBlock(b.data())) return false;
    const uint32_t sum = ByteSum(Length, Data);
    b[0] = 0;
    b[1] = Address;
    b[2] = Length;
    b[3] = static_cast<uint32_t>(TargetRamBase + kDataBufferOffset);
    b[4] = 0;
    b[5] = sum;
    b[6] = 0;
    b[7] = kCmdVerify;
    ambiguous_status_ = sum == 0;
    return PpcRun(Family, TPpcJob::Verify, b.data());
}

// ---------------------------------------------------------------- results

// True when the CPU still stands at the routine's entry point: it stopped without
// running the job, so a status of 0 is no result.
bool TFlashProbe::PpcNeverRan() {
    if (!ambiguous_status_) return false;
    const uint64_t pc = Link().ReadRegisterValue(kPc);
    return pc == BAD_REGISTER_VALUE || static_cast<uint32_t>(pc) == static_cast<uint32_t>(TargetRamBase);
}

bool TFlashProbe::PpcTestReply() {
    std::array<uint32_t, 33> b{};
    if (!PpcReadBlock(b.data())) return false;
    return b[1] == 0xD1 && b[2] == 0xD2 && b[3] == 0xA1 && b[4] == 0xA2;
}

bool TFlashProbe::PpcGetChecksum(uint32_t& Sum) {
    std::array<uint32_t, 33> b{};
    if (!PpcReadBlock(b.data())) return false;
    if (b[5] != 0 || (ambiguous_status_ && b[kPcSlot] == static_cast<uint32_t>(TargetRamBase))) {
        SetError(kInterrupted);
        return false;
    }
    Sum = b[0];
    return true;
}

bool TFlashProbe::PpcGetBlankCheckResult(uint64_t& FailAddress, uint32_t& Value) {
    std::array<uint32_t, 33> b{};
    if (!PpcReadBlock(b.data())) return false;
    if (b[5] == 0) {
        if (!(ambiguous_status_ && b[kPcSlot] == static_cast<uint32_t>(TargetRamBase))) return true;
        SetError(kInterrupted);
        FailAddress = 0xFFFFFFFFu;
        return false;
    }
    FailAddress = b[1];
    Value = b[0] & 0xFF;
    // A routine that stopped before the end is no blank-check failure at r1.
    if ((b[5] & 0xFFFF) != 0xFFFF) SetError(kInterrupted);
    return false;
}

bool TFlashProbe::PpcGetProgramResult(uint64_t& FailAddress) {
    if (Link().ReadRegisterValue(kStatusRegister) == 0) {
        if (!PpcNeverRan()) return true;
        SetError(kInterrupted);
        FailAddress = 0xFFFFFFFFu;
        return false;
    }
    std::array<uint32_t, 33> b{};
    if (!PpcReadBlock(b.data())) return false;
    if ((b[5] & 0xFFFF) == 0xFFFF) {
        FailAddress = b[1];
        return false;
    }
    if (b[5] == 0 && !(ambiguous_status_ && b[kPcSlot] == static_cast<uint32_t>(TargetRamBase))) return true;
    SetError(kInterrupted);
    FailAddress = 0;
    return false;
}

bool TFlashProbe::PpcGetVerifyResult(uint64_t& FailAddress, uint32_t& Expected, uint32_t& Actual) {
    if (Link().ReadRegisterValue(kStatusRegister) == 0) {
        if (!PpcNeverRan()) return true;
        SetError(kVerifyInterrupted);
        FailAddress = 0;
        Expected = Actual = 0;
        return false;
    }
    std::array<uint32_t, 33> b{};
    if (!PpcReadBlock(b.data())) {
        SetError("ReadRegister Failed");
        return false;
    }
    if ((b[5] & 0xFFFF) == 0xFFFF) {
        FailAddress = b[1];
        Expected = b[4] & 0xFF;
        Actual = b[0] & 0xFF;
        return false;
    }
    if (b[5] == 0 && !(ambiguous_status_ && b[kPcSlot] == static_cast<uint32_t>(TargetRamBase))) return true;
    SetError(kVerifyInterrupted);
    FailAddress = 0;
    Expected = Actual = 0;
    return false;
}
