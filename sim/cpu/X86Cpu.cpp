// The SC520's register file as the debug interface numbers it: 4-17 EAX, ECX, EDX,
// EBX, ESP, EBP, ESI, EDI, ES, CS, SS, DS, FS, GS; 22 the instruction pointer;
// 49; 54 the completion address at which the interface takes the CPU back
// (a routine run stops there); 60 and 0 interface control words (bit 2 of 60 and
// bit 4 of 0 let the completion address stop the CPU). CpuType 40, little-endian;
// reset puts the CPU at F000:FFF0.
#include "CpuFamilies.h"

namespace sim {

namespace {

CpuFamilyDef Sc520() {
    CpuFamilyDef d;
    d.name = "SC520";
    d.defaultCpuType = 40;
    d.registers = {{0, "DBGCTL"}, {4, "EAX"},  {5, "ECX"},  {6, "EDX"},  {7, "EBX"},   {8, "ESP"},
                   {9, "EBP"},    {10, "ESI"}, {11, "EDI"}, {12, "ES"},  {13, "CS", 0xF000},
                   {14, "SS"},    {15, "DS"},  {16, "FS"},  {17, "GS"},  {49, "R49"}, {54, "DONEADDR"},
                   {60, "DBGCFG", 0x000F0000}};
    d.pc = 22;
    d.resetPc = 0xFFF0;
    d.step = 1;
    return d;
}

const RegisterCpuFamily kSc520(Sc520());

}  // namespace

}  // namespace sim
