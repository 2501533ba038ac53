// Register roles of the SC520 routine (tag family 48, relocatable tag version 2):
// EAX 4, ECX 5, EDX 6, EBX 7, ESP 8, EBP 9, ESI 10, ES 12, SS 14, FS 16, GS 17,
// the instruction pointer 22. The CPU enters at B + 35 and stops at B + 32.
//   command EAX, status ESI; self-test signature EAX=$A1, EBX=$A2, ECX=$D1, EDX=$D2;
//   checksum and blank check: length ECX, start EDX, sum EAX; a blank-check
//   failure leaves the address in EDX and the byte in the low byte of EAX;
//   verify: length in the low 16 bits of EDX, buffer ESP, flash EBP; a mismatch
//   leaves the address in EBP, expected in EBX, actual in EAX;
//   program: algorithm EAX, buffer ESP, flash EBP, step table ESI, busy mask ES,
//   byte sum SS, step count in the low byte of FS and the width in its next byte,
//   bus writes in the low 12 bits of GS (bit $1000 set for algorithm 5); a failure
//   leaves the address in EBP.
// Step words are in the CPU's (little-endian) order; the buffer holds each bus word
// (verify: each word of the routine's bus width) with its bytes reversed.
//
// The routine runs only where it was placed for: its address fields (tag version
// 2) must hold B + 976 and the low 16 bits of B + 1024, which the set-up's
// relocation puts there. And the CPU stops at B + 32 only when the interface is
// told so: register 54 holds B + 32, bit 2 of register 60 and bit 4 of register 0
// are set and register 60 has bits 16-19 clear. Otherwise the CPU runs away.
#include "routine/Runner.h"

namespace sim {

namespace {

enum Reg { EAX = 4, ECX = 5, EDX = 6, EBX = 7, ESP = 8, EBP = 9, ESI = 10, ES = 12, SS = 14, FS = 16, GS = 17,
           EIP = 22, DONE = 54, CFG = 60, CTL = 0 };

class X86Abi : public RoutineAbi {
public:
    bool FitsCpu(int cpuType) const override { return cpuType < 0 || cpuType == 40; }

    bool Ready(CpuContext& cpu, uint64_t base, const routine::Tag& tag,
               const std::vector<uint8_t>& image) const override {
        if (tag.version != routine::kRelocatableVersion) return false;
        const uint32_t b = static_cast<uint32_t>(base);
        const size_t l = routine::kRelocLongOffset, w = routine::kRelocWordOffset;
        const uint32_t field32 = uint32_t{image[l]} | uint32_t{image[l + 1]} << 8 | uint32_t{image[l + 2]} << 16 |
                                 uint32_t{image[l + 3]} << 24;
        const uint16_t field16 = static_cast<uint16_t>(image[w] | image[w + 1] << 8);
        if (field32 != b + 976 || field16 != static_cast<uint16_t>(b + 1024)) return false;
        const uint64_t cfg = cpu.Reg(CFG);
        return cpu.Reg(DONE) == base + routine::kRelocHalt && (cpu.Reg(CTL) & 0x10) != 0 && (cfg & 2) != 0 &&
               (cfg & 0xF0000) == 0;
    }

    JobArgs Decode(CpuContext& cpu, uint64_t, const routine::Tag& tag) const override {
        auto r = [&](int n) { return static_cast<uint32_t>(cpu.Reg(n)); };
        JobArgs a;
        a.command = r(EAX);
        switch (a.command) {
            case 1:
            case 2:
                a.length = r(ECX);
                a.start = r(EDX);
                break;
            case 4:
                a.length = r(EDX) & 0xFFFF;
                a.buffer = r(ESP);
                a.flash = r(EBP);
                a.bufferSwap = tag.busWidth;
                break;
            default:
                a.width = (r(FS) >> 8) & 0xFF;
                a.stepCount = r(FS) & 0xFF;
                a.buffer = r(ESP);
                a.flash = r(EBP);
                a.stepTable = r(ESI);
                a.mask = r(ES);
                a.byteSum = r(SS);
                a.count = r(GS) & 0xFFF;
                a.valid = ((r(GS) & 0x1000) != 0) == (a.command == 5);
                a.bufferSwap = a.width;
                break;
        }
        return a;
    }

    void Finish(CpuContext& cpu, uint64_t base, const routine::Tag&, const JobOutcome& o) const override {
        auto low = [&](int n, uint8_t v) { cpu.SetReg(n, (cpu.Reg(n) & ~0xFFull) | v); };
        switch (o.report) {
            case JobOutcome::Report::Signature:
                cpu.SetReg(EAX, 0xA1);
                cpu.SetReg(EBX, 0xA2);
                cpu.SetReg(ECX, 0xD1);
                cpu.SetReg(EDX, 0xD2);
                break;
            case JobOutcome::Report::Sum: cpu.SetReg(EAX, o.sum); break;
            case JobOutcome::Report::BlankFail:
                cpu.SetReg(EDX, o.address);
                low(EAX, o.found);
                break;
            case JobOutcome::Report::VerifyFail:
                cpu.SetReg(EBP, o.address);
                low(EBX, o.expected);
                low(EAX, o.actual);
                break;
            case JobOutcome::Report::ProgramFail: cpu.SetReg(EBP, o.address); break;
            case JobOutcome::Report::None: break;
        }
        cpu.SetReg(ESI, o.status);
        cpu.SetReg(EIP, base + routine::kRelocHalt);
    }
};

RoutineFamily Sc520() {
    RoutineFamily f;
    f.first = f.last = routine::kSc520;
    f.fits = [](uint8_t, int cpuType) { return cpuType == 40; };
    f.abi = std::make_shared<X86Abi>();
    return f;
}

const RegisterRoutineFamilyAtStart kSc520(Sc520());

}  // namespace

}  // namespace sim
