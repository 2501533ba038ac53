// MIPS register files of the simulated board: r0-r31 (numbers 0-31) and the PC
// (536). MIPS32 boards (CpuType 90 unless the board file says otherwise) have
// 32-bit registers, MIPS64 boards (94) take AddressBits=64 and with it 64-bit
// registers and 8-byte addresses in every packet. The PIC32 is a MIPS32 core
// (142) whose flash sits behind its own controller (sim/flash/Pic32Flash.cpp).
// Reset-and-halt puts the PC at the boot vector $BFC00000.
#include <string>

#include "CpuFamilies.h"

namespace sim {

namespace {

CpuFamilyDef Mips(const char* name, int cpuType) {
    CpuFamilyDef d;
    d.name = name;
    d.defaultCpuType = cpuType;
    for (uint32_t n = 0; n < 32; ++n) d.registers.push_back({n, "R" + std::to_string(n)});
    d.pc = 536;
    d.resetPc = 0xBFC00000u;
    d.step = 4;
    return d;
}

const RegisterCpuFamily kMips32(Mips("MIPS32", 90));
const RegisterCpuFamily kMips64(Mips("MIPS64", 94));
const RegisterCpuFamily kPic32(Mips("PIC32", 142));

}  // namespace

}  // namespace sim
