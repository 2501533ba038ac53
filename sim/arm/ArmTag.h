#pragma once
// Routine-tag family codes of the ARM line (RoutineTag.h reserves 32-47 for it).
#include <cstdint>

namespace sim::routine {

enum ArmFamily : uint8_t {
    kArm = 32,            // ARM7/9/11, SAM7, XScale running from RAM
    kCortexM3 = 33,
    kLpc21xx = 34,
    kXScaleHandler = 35,  // the debug handler, downloaded by a target-specific command
};

// The CPU type codes (cpu.ini) an ARM-line routine runs on.
inline bool ArmFamilyFitsCpu(uint8_t family, int cpuType) {
    switch (family) {
        case kArm:
            return cpuType == 12 || (cpuType >= 21 && cpuType <= 24) || cpuType == 64 || cpuType == 71 ||
                   cpuType == 130 || (cpuType >= 60 && cpuType <= 63);
        case kCortexM3: return cpuType == 25 || cpuType == 26;
        case kLpc21xx: return cpuType == 12;
        case kXScaleHandler: return cpuType >= 60 && cpuType <= 63;
        default: return false;
    }
}

}  // namespace sim::routine
