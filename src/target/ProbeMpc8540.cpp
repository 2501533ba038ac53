// The MPC8540 family's preparation (CPU type 86): the on-chip registers, the TLB
// entries written by a small stub at $FFFFF000, the L2 SRAM window onto the target
// RAM, and the program and debug interrupts pointed at stopping stubs in target RAM.
// Its starters and results are the PowerPC ones (ProbePowerPc.cpp).
//
// Every on-chip register lies in the CCSR block at the board's register base (the
// address the board description's CCSRBAR gives, RegisterBase). Before anything is
// written there, CCSRBAR is read at the base's first long: it holds the base shifted
// right by 12, so a description naming another place than the board's is refused
// instead of having its writes land in whatever memory lies there.
#include <array>
#include <cstdio>
#include <string>

#include "target/Probe.h"
#include "target/RoutineLimits.h"
#include "target/TargtCom.h"

namespace {

constexpr uint32_t kStubAddress = 0xFFFFF000u;
constexpr uint16_t kMas0 = 624;
// CCSRBAR's BASE_ADDR field: address bits 31..16, held shifted right by 12.
constexpr uint32_t kCcsrbarField = 0x000FFFF0u;
constexpr int kCcsrbarShift = 12;

// "$" and 8 hexadecimal digits, 16 for an address beyond 32 bits.
std::string Hex(uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, v > 0xFFFFFFFFu ? "$%016llX" : "$%08llX", static_cast<unsigned long long>(v));
    return text;
}

}  // namespace

// A memory-mapped register: one long in target order, checked.
bool TFlashProbe::Mpc8540Write(uint32_t Address, uint32_t Value) {
    uint8_t bytes[4];
    BusValueBytes(Value, 4, bytes);
    TTargetComm& link = Link();
    return link.WriteBigMemory(Address, 4, 0, 0, 4, bytes) && link.WaitForCommAndReport();
}

bool TFlashProbe::Mpc8540RunStub() {
    TTargetComm& link = Link();
    if (!link.RunTargetFromAddress(kStubAddress) || !link.WaitForCommAndReport()) {
        SetError("Unable to Execute MPC85x0 TLB setup code");
        return false;
    }
    uint8_t error = 0;
    if (!link.StopTarget() || !link.WaitForCommAndReport() || link.ReplyStatus(error) != BDM_STATUS_STOPPED) {
        SetError("Unable to Stop MPC85x0 TLB setup code");
        return false;
    }
    return true;
}

bool TFlashProbe::Mpc8540CcsrFound(uint64_t Base) {
    // 0 is no base: the description gave none (CCSR over the exception vectors never is).
    if (Base == 0 || Base > 0xFFFFFFFFu || (Base & ~uint64_t{kCcsrbarField << kCcsrbarShift}) != 0) {
        SetError("CCSRBAR cannot place the MPC85x0 registers at " + Hex(Base));
        return false;
    }
    TTargetComm& link = Link();
    if (!link.ReadMemory(Base, 4, 4) || !link.WaitForCommAndReport()) return false;
    uint8_t bytes[4] = {};
    if (link.ReplyData(bytes, sizeof bytes) < 4) {
        SetError("Target Memory Read Failure");
        return false;
    }
    const uint32_t read = static_cast<uint32_t>(BusBytesValue(bytes, 4, false));
    const uint32_t expected = static_cast<uint32_t>(Base >> kCcsrbarShift);
    if ((read & kCcsrbarField) == expected) return true;
    SetError("MPC85x0 registers not found at " + Hex(Base) + ": CCSRBAR reads " + Hex(read) + ", " + Hex(expected) +
             " expected");
    return false;
}

bool TFlashProbe::Mpc8540Prepare() {
    TTargetComm& link = Link();
    auto reg = [&](uint16_t number, uint32_t value) {
        return link.WriteRegister(number, 4, 1, &value) && link.WaitForCommAndReport();
    };
    if (!Mpc8540CcsrFound(RegisterBase)) return false;
    const uint32_t ccsr = static_cast<uint32_t>(RegisterBase);
    // 1. On-chip registers: BR0, L2 error control, L2 as SRAM at $FFFE0000.
    if (!Mpc8540Write(ccsr + 0x5000u, 0x00001000u) || !Mpc8540Write(ccsr + 0x20E44u, 0x0000000Cu) ||
        !Mpc8540Write(ccsr + 0x20000u, 0x64010000u) || !Mpc8540Write(ccsr + 0x20100u, 0xFFFE0000u) ||
        !Mpc8540Write(ccsr + 0x20000u, 0xA4010000u))
        return false;
    // 2. The TLB set-up stub: tlbwe; isync; msync; li r3,$55; b .
    static const uint32_t kStub[5] = {0x7C0007A4u, 0x4C00012Cu, 0x7C0004ACu, 0x38600055u, 0x48000000u};
    std::array<uint8_t, 20> stub{};
    for (size_t i = 0; i < 5; ++i) BusValueBytes(kStub[i], 4, &stub[4 * i]);
    if (!link.WriteBigMemory(kStubAddress, 4, 0xFF, 0, 20, stub.data()) || !link.WaitForCommAndReport()) return false;
    // 3. TLB entries.
    if (TlbEntryCount == 0) {
        const uint32_t flash = static_cast<uint32_t>(FlashBase);
        if (!reg(kMas0, 0x10050000u) || !reg(kMas0 + 1, 0x80000700u) || !reg(kMas0 + 2, flash + 8) ||
            !reg(kMas0 + 3, flash + 0x3F) || !Mpc8540RunStub())
            return false;
        if (!reg(kMas0, 0x10080000u) || !reg(kMas0 + 1, 0x80000400u) || !reg(kMas0 + 2, 8) || !reg(kMas0 + 3, 0x3F) ||
            !Mpc8540RunStub())
            return false;
    } else {
        for (const auto& entry : TlbEntries) {
            for (uint16_t w = 0; w < 5; ++w)
                if (!reg(static_cast<uint16_t>(kMas0 + w), entry[w])) return false;
            if (!Mpc8540RunStub()) return false;
        }
    }
    // 5. On-chip registers again.
    if (!Mpc8540Write(ccsr + 0x20u, 0) || !Mpc8540Write(ccsr + 0x20000u, 0x64010000u) ||
        !Mpc8540Write(ccsr + 0x20000u, 0xA4010000u) || !Mpc8540Write(ccsr + 0x20100u, 0))
        return false;
    // 6. The L2 SRAM window onto the target RAM (the RAM start in target order like
    // every other value).
    const uint32_t ram = static_cast<uint32_t>(RamStart);
    if (!Mpc8540Write(ccsr + 0x20000u, 0) || !Mpc8540Write(ccsr + 0x20100u, ram) ||
        !Mpc8540Write(ccsr + 0x20000u, 0xA9010000u))
        return false;
    // 7. Machine state and the debug and interrupt registers.
    if (!reg(2146, 0x02000200u) || !reg(312, ram + bh::kMpc8540ProgramStubOffset) || !reg(308, 0x40800000u) ||
        !reg(309, 0) || !reg(63, ram + 0x800) || !reg(406, ram + bh::kMpc8540ProgramStubOffset) ||
        !reg(415, ram + bh::kMpc8540DebugStubOffset))
        return false;
    // 8. Stopping stubs (a branch to itself) for the program and debug interrupts.
    uint8_t bytes[4];
    BusValueBytes(0x48000000u, 4, bytes);
    return link.WriteMemory(RamStart + bh::kMpc8540ProgramStubOffset, 4, 0, 4, bytes) && link.WaitForCommAndReport() &&
           link.WriteMemory(RamStart + bh::kMpc8540DebugStubOffset, 4, 0, 4, bytes) && link.WaitForCommAndReport();
}
