#pragma once
// The resident-routine executor of the simulated board: when the CPU is started at
// one of our tagged routine images (RoutineTag.h), or at the target of its entry
// branch (B + 28), it performs the routine contract natively for the CPU32, FidoA and
// ColdFire register maps, and for the families registered with RegisterRoutineFamily
// (their own register roles, or jobs of their own):
//   B + 0     the routine (tag + code), B = the address the CPU was started from
//   B + 976   command step table: 6 x {address, data}, 32-bit words in target order
//   B + 1024  data buffer
// Register roles (Dn, An in the family's numbering): command D7, status D5,
// result D0; self-test signature D1=$D1, D2=$D2, A1=$A1, A2=$A2; checksum and blank
// check start A3, length D3; program width D2/D6, count D3, step count D4, byte
// sum D5, buffer A3, flash address A4, step table A5, busy mask A6, failure address
// A4; verify length D3, byte sum D5, flash address A3, buffer A4, failure A3 with
// expected in D2 and actual in D1.
//
// Status left in D5: 0 done; $FFFF flash failure (details in the failure
// registers); 1 unknown command or algorithm; 2 bus error or a data buffer whose
// byte sum does not match; 3 and above only through fault injection.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "BoardConfig.h"
#include "Hooks.h"
#include "routine/RoutineAbi.h"
#include "routine/RoutineTag.h"

namespace sim {

// Register numbers of the contract's roles in one family's register file. The
// 68000 line uses D0-D7/A0-A7; other families plug in their own table.
struct RoutineRoles {
    int command, status, result;
    int signature[4];                // set to $D1, $D2, $A1, $A2 by the self-test
    int start, length;               // checksum and blank check
    int blankFailAddress;            // blank check: the failing address plus blankFailBias
    uint32_t blankFailBias;
    int width, count, stepCount, byteSum, width2, buffer, flash, stepTable, busyMask;
    int programFail;                 // program or erase: the failing flash address
    int verifyFlash, verifyLength, verifyBuffer, verifySum;
    int verifyFailAddress, verifyExpected, verifyActual;
    uint32_t verifyFailBias;         // verify: the mismatch address plus this
    int pc;
};

// A job of a family's own (another routine contract, or a command beyond the
// common ones such as an on-chip flash algorithm).
class RoutineJob {
public:
    virtual ~RoutineJob() = default;
    // One status poll (`polls` counted from the start); true once the work is done.
    virtual bool Advance(CpuContext& cpu, unsigned polls, unsigned waitLimit) = 0;
    // Writes the results; a non-zero `forcedStatus` replaces the job's own status.
    // Returns false when the CPU does not come back under debug control (runs away).
    virtual bool Finish(CpuContext& cpu, uint32_t forcedStatus) = 0;
    virtual uint32_t Command() const = 0;
};

// A routine family beyond the 68000 line (routine-tag family codes 16 and above).
struct RoutineFamily {
    uint8_t first = 0, last = 0;             // the tag family codes it serves
    std::function<bool(uint8_t family, int cpuType)> fits;  // the routine runs on that CPU
    RoutineRoles roles{};                    // the common contract's registers
    std::shared_ptr<const RoutineAbi> abi;   // or where the job lies, when roles cannot say it
    bool commonJobs = true;                  // commands 0-6 by the common contract
    // A job of the family's own for the routine started at `base`, or null for the
    // common contract (or, without it, a CPU that runs away).
    std::function<std::unique_ptr<RoutineJob>(CpuContext& cpu, const routine::Tag& tag, uint64_t base)> makeJob;
};
void RegisterRoutineFamily(RoutineFamily family);
struct RegisterRoutineFamilyAtStart {
    explicit RegisterRoutineFamilyAtStart(RoutineFamily family) { RegisterRoutineFamily(std::move(family)); }
};

struct RunnerFaults {
    bool neverEnds = false;          // the routine never stops
    uint32_t interruptedStatus = 0;  // non-zero: every job ends with this status in D5
    unsigned staleStopPolls = 0;     // status polls after a start that still read "stopped"
};

class ResidentRunner : public RoutineRunner {
public:
    ResidentRunner();
    ~ResidentRunner() override;
    bool Start(CpuContext& cpu, uint64_t pc) override;
    bool Poll(CpuContext& cpu) override;
    bool StaleStopped() override;

    // Status polls a job takes at least before the CPU stops (default 2).
    unsigned runPolls = 2;
    // Status polls the routine waits for one chip operation before it gives up.
    unsigned waitLimit = 20000;
    RunnerFaults faults;

    // For tests and the board's log: the last recognised routine and job.
    std::optional<routine::Tag> lastTag;
    uint32_t lastCommand = 0;
    unsigned jobs = 0;
    bool running() const { return job_ != nullptr || own_ != nullptr; }

private:
    struct Job;
    void Advance(CpuContext& cpu);
    void Finish(CpuContext& cpu);
    std::unique_ptr<Job> job_;
    std::unique_ptr<RoutineJob> own_;  // a family's own job
    unsigned ownPolls_ = 0;
    bool ownDone_ = false;
    bool runAway_ = false;  // the last job did not bring the CPU back
    unsigned staleLeft_ = 0;
};

// The executor the board factory makes: [Routine] RunPolls and WaitLimit of the
// board file set runPolls and waitLimit.
std::unique_ptr<ResidentRunner> MakeResidentRunner(const BoardConfig& board);

}  // namespace sim
