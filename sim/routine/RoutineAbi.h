#pragma once
// Where a CPU family's routine keeps the job's parameters and results: the executor
// (Runner.cpp) performs the common contract once for every family, and reads the
// job and writes the outcome through the family's RoutineAbi. Families whose roles
// are one register each give a RoutineRoles table (Runner.h) instead; the others
// (values packed into one register, byte counts, 64-bit values, buffers stored
// with their bytes reversed, an entry point behind the tag) give their own
// RoutineAbi in RoutineFamily::abi.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "Hooks.h"
#include "routine/RoutineTag.h"

namespace sim {

// The job as the routine found it in the registers.
struct JobArgs {
    uint32_t command = 0;     // 0 self-test, 1 checksum, 2 blank check, 4 verify, 3/5/6 program or erase
    uint64_t start = 0;       // checksum, blank check: first address
    uint64_t length = 0;      // checksum, blank check, verify: bytes
    uint64_t flash = 0;       // program, verify: flash address
    uint64_t buffer = 0;      // program, verify: data buffer
    uint32_t width = 0;       // program: bytes per bus write
    uint32_t count = 0;       // program: bus writes (0 = erase)
    uint32_t stepCount = 0;   // program: command steps
    uint64_t stepTable = 0;   // program: where the steps lie (must be B + 976)
    uint64_t stepHigh = 0;    // program: OR-ed into every step address (64-bit targets)
    uint64_t mask = 0;        // program: busy mask of the status register
    std::optional<uint32_t> byteSum;  // checked against the buffer when present and not 0
    unsigned bufferSwap = 1;          // the buffer holds groups of this many bytes reversed
    bool valid = true;                // false: inconsistent parameters (status 1)
};

// What the job found.
struct JobOutcome {
    enum class Report { None, Signature, Sum, BlankFail, VerifyFail, ProgramFail };
    Report report = Report::None;
    uint32_t status = 0;       // 0 done, $FFFF flash failure, 1 bad job, 2 bus error or byte sum
    uint64_t sum = 0;          // checksum
    uint64_t address = 0;      // first byte not blank, first mismatch, or where programming failed
    uint8_t found = 0;         // blank check: the byte found
    uint8_t expected = 0;      // verify
    uint8_t actual = 0;
};

class RoutineAbi {
public:
    virtual ~RoutineAbi() = default;
    virtual bool FitsCpu(int cpuType) const = 0;
    // Whatever else the routine needs to run and stop (false: the CPU runs away).
    virtual bool Ready(CpuContext& cpu, uint64_t base, const routine::Tag& tag,
                       const std::vector<uint8_t>& image) const {
        (void)cpu, (void)base, (void)tag, (void)image;
        return true;
    }
    virtual JobArgs Decode(CpuContext& cpu, uint64_t base, const routine::Tag& tag) const = 0;
    // Writes the outcome and leaves the PC where the routine stops.
    virtual void Finish(CpuContext& cpu, uint64_t base, const routine::Tag& tag, const JobOutcome& out) const = 0;
};

}  // namespace sim
