// The MPC8540 family's preparation (CPU type 86): the on-chip registers, the TLB
// entries written by a small stub at $FFFFF000, the local bus window at the board's
// register base, and the program and debug interrupts pointed at stopping stubs in
// target RAM. Its starters and results are the PowerPC ones (ProbePowerPc.cpp).
#include <array>

#include "target/Probe.h"
#include "target/TargtCom.h"

namespace {

constexpr uint32_t kStubAddress = 0xFFFFF000u;
constexpr uint16_t kMas0 = 624;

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

bool TFlashProbe::Mpc8540Prepare() {
    TTargetComm& link = Link();
    auto reg = [&](uint16_t number, uint32_t value) {
        return link.WriteRegister(number, 4, 1, &value) && link.WaitForCommAndReport();
    };
    // 1. On-chip registers.
    if (!Mpc8540Write(0xFF705000u, 0x00001000u) || !Mpc8540Write(0xFF720E44u, 0x0000000Cu) ||
        !Mpc8540Write(0xFF720000u, 0x64010000u) || !Mpc8540Write(0xFF720100u, 0xFFFE0000u) ||
        !Mpc8540Write(0xFF720000u, 0xA4010000u))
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
    if (!Mpc8540Write(0xFF700020u, 0) || !Mpc8540Write(0xFF720000u, 0x64010000u) ||
        !Mpc8540Write(0xFF720000u, 0xA4010000u) || !Mpc8540Write(0xFF720100u, 0))
        return false;
    // 6. The local bus window at the board's register base, onto the target RAM (the
    // RAM start in target order like every other value).
    const uint32_t base = FirstSimRegisterValue * 4096u;
    const uint32_t ram = static_cast<uint32_t>(RamStart);
    if (!Mpc8540Write(base + 0x20000u, 0) || !Mpc8540Write(base + 0x20100u, ram) ||
        !Mpc8540Write(base + 0x20000u, 0xA9010000u))
        return false;
    // 7. Machine state and the debug and interrupt registers.
    if (!reg(2146, 0x02000200u) || !reg(312, ram + 0x860) || !reg(308, 0x40800000u) || !reg(309, 0) ||
        !reg(63, ram + 0x800) || !reg(406, ram + 0x860) || !reg(415, ram + 0x8F0))
        return false;
    // 8. Stopping stubs (a branch to itself) for the program and debug interrupts.
    uint8_t bytes[4];
    BusValueBytes(0x48000000u, 4, bytes);
    return link.WriteMemory(RamStart + 0x860, 4, 0, 4, bytes) && link.WaitForCommAndReport() &&
           link.WriteMemory(RamStart + 0x8F0, 4, 0, 4, bytes) && link.WaitForCommAndReport();
}
