#pragma once
// The CPU core of the simulated board: the register file of its family and the run
// state (stopped, running, held in reset). It is also the CpuContext a resident
// routine works through.
//
// Register numbering (numbers of the debug interface):
//   CPU32:    0-7 D0-D7, 8-15 A0-A7, 16 PC, 17 USP, 18 SR, 19 SSP, 20 VBR, 21 SFC, 22 DFC
//   ColdFire: 0-7 D0-D7, 8-15 A0-A7, 16 OTHER_A7, 17 VBR, 18 CACR, 19 ACR0, 20 SR, 21 PC,
//             22 MBAR, 23 RAMBAR; control registers by their MOVEC numbers $C04 RAMBAR0,
//             $C05 RAMBAR1, $C0F MBAR
//   FidoA:    $8000-$8007 D0-D7, $8008-$800F A0-A7, $8010 USP, $8011 PC, $8012 SR
//   PowerPC:  2048-2079 r0-r31, 2146 MSR, 2147 PC, and the SPRs by their numbers: 26 SRR0,
//             27 SRR1, 63 IVPR, 149 DER, 304 DBSR, 308 DBCR0, 309 DBCR1, 312 IAC1, 340 TCR,
//             406 IVOR6, 415 IVOR15, 624-628 MAS0-MAS4, 638 IMMR, 1008 DBSR/HID0, 1010 IABR/DBCR
//   Generic:  the ranges of the board file's [Cpu] Registers key, PC at PcRegister.
//   ARM:      1-16 R0-R15 (16 PC), 17 CPSR, 49 handler byte order, 52-57 watchpoint 0,
//             58-59 handler status and value, plus the [Cpu] Registers ranges.
//   Registered: the families of sim/cpu (CpuFamilies.h), e.g. MIPS32 0-31 and 536 PC.
// Registers are 32 bits wide, 64 on a board with 64-bit addresses.
#include <cstdint>
#include <map>
#include <string>

#include "BoardConfig.h"
#include "Hooks.h"
#include "MemoryMap.h"

namespace sim {

enum class RunState { Stopped, Running, InReset };

class CpuCore : public CpuContext {
public:
    void Configure(const BoardConfig& config, MemoryMap* memory);

    // CpuContext
    bool BigEndian() const override { return bigEndian_; }
    uint64_t Reg(int index) const override;
    void SetReg(int index, uint64_t value) override;
    bool ReadMem(uint64_t addr, uint8_t* out, size_t len) override;
    bool WriteMem(uint64_t addr, const uint8_t* data, size_t len) override;
    FlashBank* Flash() override { return memory_ ? memory_->FirstFlash() : nullptr; }
    FlashBank* FlashAt(uint64_t addr) override;
    int CpuType() const override { return cpuType_; }

    bool HasRegister(uint32_t number) const { return regs_.count(number) != 0; }
    unsigned RegisterWidth() const { return regWidth_; }
    uint32_t PcRegister() const { return pc_; }
    CpuFamily Family() const { return family_; }
    std::string RegisterName(uint32_t number) const;

    // Run control.
    RunState State() const { return state_; }
    bool RunningRoutine() const { return state_ == RunState::Running && routine_; }
    // Sets the CPU running at its PC: the runner (may be null) is asked to start the
    // routine there; when it declines, the CPU runs away and never stops by itself.
    void Run(RoutineRunner* runner);
    void Stop();
    void ResetAndHalt(unsigned resetPolls);
    void ResetAndRun();
    void Step();
    // One status poll: a routine advances (and may stop the CPU), a reset hold counts
    // down. Returns true when this reply must read "stopped" although the CPU still
    // runs (the runner's stale-status fault).
    bool Poll(RoutineRunner* runner);
    // Power-on: registers to their reset values, CPU running its own code.
    void PowerOn();
    // The value a register takes at power-on and reset (and takes now).
    void SetResetValue(uint32_t number, uint64_t value);

private:
    void ResetRegisters();
    void Define(uint32_t number, const char* name, uint64_t value = 0);
    void DefineDataAndAddress(uint32_t first);  // D0-D7, A0-A7 numbered from `first`
    void DefinePowerPc();

    MemoryMap* memory_ = nullptr;
    CpuFamily family_ = CpuFamily::Cpu32;
    bool bigEndian_ = true;
    int cpuType_ = 0;
    unsigned regWidth_ = 4;
    uint32_t pc_ = 16;
    std::map<uint32_t, uint64_t> regs_;
    std::map<uint32_t, std::string> names_;
    std::map<uint32_t, uint64_t> resetValues_;
    RunState state_ = RunState::Running;
    bool routine_ = false;
    unsigned resetHold_ = 0;
    unsigned step_ = 4;  // Registered families: bytes of a single step
};

}  // namespace sim
