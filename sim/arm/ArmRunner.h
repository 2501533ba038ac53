#pragma once
// What the ARM boards ([Cpu] Family=ARM) run besides our tagged routines:
// Our ARM-line routines (tag families 32-34, ArmTag.h) run the common contract with
// R0-R15 as registers 1-16 (RoutineFamily registrations in ArmRunner.cpp), and:
//   - The SAM7 program job of our ARM routine: R7 = 3 with the flash address in a
//     SAM7 bank. R1 must be the bank's flash controller, R2 its page size, R13 the
//     page mask; R3 counts 32-bit words at R10. Each page touched is merged with
//     what it holds and written whole; a page in a locked region fails (status
//     $FFFF, R11 = the first address of the block in that page). With R3 = 0 the
//     job erases by the controller command in its first step's data (R4 >= 1 steps
//     at R12): 1 R6 pages from the one at R11 (0 is one page; a page in a locked
//     region fails, those before it erased), 8 the whole bank (failing when a region
//     is locked). A program run may cover any number of pages of the bank.
//   - The LPC21xx boot ROM: a run at the stub BX R3 / $EDFEDEFE with R3 = the IAP
//     entry ($7FFFFFF1) calls the IAP with R0 the command table and R1 the result
//     table (32-bit words in target order). The call needs a word-aligned stack in
//     RAM with 128 bytes below SP and LR pointing at the stop word, else the CPU
//     runs away. After [Iap] Polls status polls (3) it writes the status (and the
//     part ID [Iap] PartId for command 54) and stops at LR. Commands 50 prepare,
//     51 copy (256-byte aligned destination in flash, word-aligned source in RAM,
//     256/512/1024/4096 bytes, every sector prepared), 52 erase, 54 part ID; any
//     write or erase ends the preparation.
//   - The XScale debug handler: downloaded by the target-specific command $00 $00
//     $00 $07 (line count, 3 zero bytes, our tagged handler image of family 35), it
//     answers handler messages ($00 $00 $00 $08, 11 parameter words, n, data) with
//     its status and value in registers 58 and 59, running the job of our ARM
//     routine. Each message takes [XScale] HandlerDelayMs (0) of real time.
#include <cstdint>
#include <memory>
#include <set>

#include "BoardConfig.h"
#include "arm/ArmTag.h"
#include "routine/Runner.h"

namespace sim::arm {

class OnChipFlash;

struct ArmFaults {
    uint32_t iapStatus = 0;       // non-zero: every IAP call answers this
    bool iapNeverReturns = false;
    uint32_t handlerStatus = 0;   // non-zero: every handler message answers this
    bool handlerHangs = false;    // handler messages never come back (until cancelled)
};

class ArmRunner : public ResidentRunner {
public:
    explicit ArmRunner(const BoardConfig& board);
    bool Start(CpuContext& cpu, uint64_t pc) override;
    bool Poll(CpuContext& cpu) override;
    bool TargetSpecific(CpuContext& cpu, const uint8_t* payload, size_t len, uint8_t* reply, size_t cap,
                        uint8_t& error) override;
    uint32_t TargetSpecificDelayUs(const uint8_t* payload, size_t len) override;

    unsigned iapPolls = 3;
    uint32_t partId = 0x0002FF25;
    uint32_t handlerDelayUs = 0;
    ArmFaults armFaults;
    // For tests: IAP calls made, the last command and its status; handler messages.
    unsigned iapCalls = 0;
    uint32_t lastIapCommand = 0;
    uint32_t lastIapStatus = 0;
    unsigned handlerMessages = 0;     // answered
    unsigned handlerReceived = 0;     // reached the board (counted before their delay)
    bool handlerLoaded = false;

private:
    bool StartIap(CpuContext& cpu, OnChipFlash& bank);
    void RunIap(CpuContext& cpu, OnChipFlash& bank);
    void HandlerMessage(CpuContext& cpu, const uint8_t* payload, size_t len, uint8_t& error);

    bool iap_ = false;  // an IAP call is running
    unsigned iapPollsDone_ = 0;
    std::set<size_t> prepared_;
    uint64_t stopAt_ = 0;
    uint8_t handlerWidth_ = 4;
};

// The runner of the board's ArmRunner, or null (use inside the board's lock).
ArmRunner* ArmRunnerOf(RoutineRunner* runner);

}  // namespace sim::arm
