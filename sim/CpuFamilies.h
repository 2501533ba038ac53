#pragma once
// CPU families that live in files of their own (sim/cpu/...): each registers its
// register file under the name the board file's [Cpu] Family key gives, e.g.
//
//   static const sim::RegisterCpuFamily reg({"MIPS32", 90, {{0, "R0"}, ...}, 536, 0xBFC00000});
//
// A board whose family is registered this way gets those registers (with their
// reset values), the PC at `pc`, which reset-and-halt loads with `resetPc`, and
// single steps of `step` bytes.
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct CpuRegisterDef {
    uint32_t number;
    std::string name;
    uint64_t reset = 0;
};

struct CpuFamilyDef {
    std::string name;             // board file Family value (compared without case)
    int defaultCpuType = -1;      // CpuType when the board file gives none
    std::vector<CpuRegisterDef> registers;
    uint32_t pc = 0;              // register number of the program counter
    uint64_t resetPc = 0;         // PC after reset
    unsigned step = 4;            // bytes a single step moves the PC on
};

void AddCpuFamily(CpuFamilyDef def);
// The registered family of that name, null when there is none.
const CpuFamilyDef* FindCpuFamily(const std::string& name);

struct RegisterCpuFamily {
    explicit RegisterCpuFamily(CpuFamilyDef def) { AddCpuFamily(std::move(def)); }
};

}  // namespace sim
