#pragma once
// The resident-routine executor of the simulated board: when the CPU is started at
// one of our tagged routine images (RoutineTag.h) it performs the routine contract
// natively for the CPU32, FidoA and ColdFire register maps:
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
#include <memory>
#include <optional>
#include <vector>

#include "BoardConfig.h"
#include "Hooks.h"
#include "routine/RoutineTag.h"

namespace sim {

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
    bool running() const { return job_ != nullptr; }

private:
    struct Job;
    void Advance(CpuContext& cpu);
    void Finish(CpuContext& cpu);
    std::unique_ptr<Job> job_;
    unsigned staleLeft_ = 0;
};

// The executor the board factory makes: [Routine] RunPolls and WaitLimit of the
// board file set runPolls and waitLimit.
std::unique_ptr<ResidentRunner> MakeResidentRunner(const BoardConfig& board);

}  // namespace sim
