// Register roles of the MIPS routines (tag families 49 MIPS32, 50 MIPS64, 51
// PIC32), r0-r31 numbered 0-31, PC 536:
//   command r7, status r5; self-test signature r1=$A1, r2=$A2, r3=$D1, r4=$D2;
//   checksum and blank check: start r3, length r4, sum r30; a blank-check failure
//   leaves the address in r3 and the byte in the low byte of r30;
//   verify: length r2, flash r3, buffer r4 (no byte sum); a mismatch leaves the
//   address in r3, expected in r29, actual in r30;
//   program: width r2, length in bytes r3, step count r4, busy mask r6 (algorithm
//   6; otherwise r6 repeats the width), algorithm r7, buffer r8, flash r9, step
//   table r10; MIPS64 forms every step address as r14 OR the step's 32 bits;
//   a failure leaves the address in r3.
// The PIC32 routine programs through the flash controller (Pic32Routine.cpp) when
// r11 holds the controller's address, and reads its program and verify buffers as
// 32-bit words stored with their bytes reversed.
#include "routine/MipsRoutine.h"
#include "routine/Runner.h"

namespace sim {

namespace {

constexpr int kPc = 536;

bool In(int v, std::initializer_list<int> list) {
    for (int x : list)
        if (v == x) return true;
    return false;
}

}  // namespace

bool MipsAbi::FitsCpu(int cpuType) const {
    if (cpuType < 0) return true;
    switch (family_) {
        case routine::kMips32: return In(cpuType, {90, 93, 98, 99, 135, 141, 142, 143, 144});
        case routine::kMips64: return In(cpuType, {94, 95, 140});
        case routine::kPic32: return cpuType == 142;
        default: return false;
    }
}

JobArgs MipsAbi::Decode(CpuContext& cpu, uint64_t, const routine::Tag&) const {
    const bool wide = family_ == routine::kMips64;
    auto r = [&](int n) { return wide ? cpu.Reg(n) : (cpu.Reg(n) & 0xFFFFFFFFull); };
    JobArgs a;
    a.command = static_cast<uint32_t>(r(7));
    switch (a.command) {
        case 1:
        case 2:
            a.start = r(3);
            a.length = r(4);
            break;
        case 4:
            a.length = r(2) & 0xFFFF;
            a.flash = r(3);
            a.buffer = r(4);
            if (family_ == routine::kPic32) a.bufferSwap = 4;
            break;
        default:
            a.width = static_cast<uint32_t>(r(2));
            a.length = r(3);
            a.count = a.width == 0 ? 0 : static_cast<uint32_t>(a.length / a.width);
            a.valid = a.width != 0 && a.length % a.width == 0;
            a.stepCount = static_cast<uint32_t>(r(4));
            a.mask = a.command == 6 ? r(6) : 0;
            if (a.command != 6 && r(6) != a.width) a.valid = false;
            a.buffer = r(8);
            a.flash = r(9);
            a.stepTable = r(10);
            if (wide) a.stepHigh = r(14);
            break;
    }
    return a;
}

void MipsAbi::Finish(CpuContext& cpu, uint64_t base, const routine::Tag& tag, const JobOutcome& o) const {
    auto low = [&](int n, uint8_t v) { cpu.SetReg(n, (cpu.Reg(n) & ~0xFFull) | v); };
    switch (o.report) {
        case JobOutcome::Report::Signature:
            cpu.SetReg(1, 0xA1);
            cpu.SetReg(2, 0xA2);
            cpu.SetReg(3, 0xD1);
            cpu.SetReg(4, 0xD2);
            break;
        case JobOutcome::Report::Sum: cpu.SetReg(30, o.sum); break;
        case JobOutcome::Report::BlankFail:
            cpu.SetReg(3, o.address);
            low(30, o.found);
            break;
        case JobOutcome::Report::VerifyFail:
            cpu.SetReg(3, o.address);
            low(29, o.expected);
            low(30, o.actual);
            break;
        case JobOutcome::Report::ProgramFail: cpu.SetReg(3, o.address); break;
        case JobOutcome::Report::None: break;
    }
    cpu.SetReg(5, o.status);
    cpu.SetReg(kPc, base + tag.haltOffset);
}

namespace {

RoutineFamily Family(uint8_t code) {
    RoutineFamily f;
    f.first = f.last = code;
    auto abi = std::make_shared<MipsAbi>(code);
    f.fits = [abi](uint8_t, int cpuType) { return abi->FitsCpu(cpuType); };
    f.abi = abi;
    if (code == routine::kPic32) f.makeJob = MakePic32Job;
    return f;
}

const RegisterRoutineFamilyAtStart kMips32(Family(routine::kMips32));
const RegisterRoutineFamilyAtStart kMips64(Family(routine::kMips64));
const RegisterRoutineFamilyAtStart kPic32(Family(routine::kPic32));

}  // namespace

}  // namespace sim
