#pragma once
// The MIPS families' routine roles (MipsAbi.cpp) and the PIC32 routine's own
// program and erase job through the flash controller (Pic32Routine.cpp).
#include "routine/RoutineAbi.h"

namespace sim {

class MipsAbi : public RoutineAbi {
public:
    explicit MipsAbi(uint8_t family) : family_(family) {}
    bool FitsCpu(int cpuType) const override;
    JobArgs Decode(CpuContext& cpu, uint64_t base, const routine::Tag& tag) const override;
    void Finish(CpuContext& cpu, uint64_t base, const routine::Tag& tag, const JobOutcome& out) const override;

private:
    uint8_t family_;
};

class RoutineJob;

// The PIC32 program (algorithm 3) or erase (6) job when r11 holds the controller's
// NVMCON address: r2 the NVMCON value, r3 the length, r4 and r6 the two unlock keys,
// r8 the buffer, r9 the flash address. Null for every other job (the common contract).
std::unique_ptr<RoutineJob> MakePic32Job(CpuContext& cpu, const routine::Tag& tag, uint64_t base);

}  // namespace sim
