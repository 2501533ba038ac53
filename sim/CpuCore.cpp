/*
 * Builds the register file of the configured CPU family as three maps keyed by debug-interface
 * register number (live value, name, reset value), and keeps the run state that status polls
 * report. Configure must run first: it points the core at the memory map, fills the maps for the
 * family and ends in PowerOn. The reset paths copy the reset values back and, for the 68000-line
 * families, load SP and PC from the vectors at addresses 0 and 4. Run hands the PC to a
 * RoutineRunner, and Poll then advances that routine or counts a reset hold down until the CPU
 * stops.
 */
#include "CpuCore.h"

#include <cstring>
#include <utility>

#include "routine/RoutineTag.h"
#include "CpuFamilies.h"

namespace sim {

// Stores the value both live and as the reset value, so a later ResetRegisters restores it;
// defining a number again overwrites all three entries.
void CpuCore::Define(uint32_t number, const char* name, uint64_t value) {
    regs_[number] = value;
    names_[number] = name;
    resetValues_[number] = value;
}

// The sixteen registers get consecutive numbers; with first = 0x8000, A7 lands at 0x800F, the
// number ResetRegisters uses as the FidoA stack pointer.
void CpuCore::DefineDataAndAddress(uint32_t first) {
    static const char* kNames[] = {"D0", "D1", "D2", "D3", "D4", "D5", "D6", "D7",
                                   "A0", "A1", "A2", "A3", "A4", "A5", "A6", "A7"};
    for (uint32_t i = 0; i < 16; ++i) Define(first + i, kNames[i]);
}

// The maps are cleared first so no register of an earlier configuration survives; regWidth_ taken
// from the address bytes decides whether SetReg masks values to 32 bits.
void CpuCore::Configure(const BoardConfig& config, MemoryMap* memory) {
    memory_ = memory;
    family_ = config.family;
    bigEndian_ = config.bigEndian;
    cpuType_ = config.cpuType;
    regWidth_ = static_cast<unsigned>(config.addressBytes);
    regs_.clear();
    names_.clear();
    resetValues_.clear();
    switch (family_) {
        case CpuFamily::Cpu32:
            DefineDataAndAddress(0);
            Define(16, "PC");
            Define(17, "USP");
            Define(18, "SR", 0x2700);
            Define(19, "SSP");
            Define(20, "VBR");
            Define(21, "SFC");
            Define(22, "DFC");
            // pc_ holds the number of the PC register, not its value; Reg(pc_) reads the PC.
            pc_ = 16;
            break;
        case CpuFamily::ColdFire:
            DefineDataAndAddress(0);
            Define(16, "OTHER_A7");
            Define(17, "VBR");
            Define(18, "CACR");
            Define(19, "ACR0");
            Define(20, "SR", 0x2700);
            Define(21, "PC");
            Define(22, "MBAR");
            Define(23, "RAMBAR");
            // Control registers as the board description writes them (MOVEC numbers).
            Define(0xC04, "RAMBAR0");
            Define(0xC05, "RAMBAR1");
            Define(0xC0F, "MBAR_CR");
            pc_ = 21;
            break;
        case CpuFamily::FidoA:
            DefineDataAndAddress(0x8000);
            Define(0x8010, "USP");
            Define(0x8011, "PC");
            Define(0x8012, "SR", 0x2700);
            pc_ = 0x8011;
            break;
        case CpuFamily::PowerPC:
            DefinePowerPc();
            break;
        case CpuFamily::Arm: {
            // R0-R15 as 1-16, the status register, the handler's byte order (49),
            // watchpoint 0 (52-57), the handler results (58, 59), and what the
            // board file adds (the cpu.ini end register).
            static const char* kNames[] = {"R0", "R1", "R2",  "R3",  "R4",  "R5",  "R6", "R7",
                                           "R8", "R9", "R10", "R11", "R12", "SP", "LR", "PC"};
            for (uint32_t i = 0; i < 16; ++i) Define(i + 1, kNames[i]);
            Define(17, "CPSR", 0xD3);
            Define(49, "HANDLER_ENDIAN");
            // All six numbers share the name WP0, so RegisterName answers WP0 for each of 52 to
            // 57.
            for (uint32_t n = 52; n <= 57; ++n) Define(n, "WP0");
            Define(58, "HANDLER_STATUS");
            Define(59, "HANDLER_VALUE");
            // Each range is inclusive (lo..hi) and fills only numbers not yet defined, so a range
            // overlapping 1-59 keeps the fixed names and reset values.
            for (const auto& [lo, hi] : config.registerRanges)
                for (uint32_t n = lo; n <= hi; ++n)
                    if (!regs_.count(n)) Define(n, "R");
            pc_ = 16;
            break;
        }
        case CpuFamily::Generic:
            // Every number gets the placeholder name R, which RegisterName prints with the number
            // appended; a range 0..3 shows as R0..R3.
            for (const auto& [lo, hi] : config.registerRanges)
                for (uint32_t n = lo; n <= hi; ++n) Define(n, "R");
            pc_ = config.pcRegister;
            // The PC register is added when no range covers it, and is named PC even when a range
            // already defined it as R.
            if (!regs_.count(pc_)) Define(pc_, "PC");
            names_[pc_] = "PC";
            break;
        case CpuFamily::Registered:
            // familyDef is dereferenced without a check, so a Registered configuration must carry
            // one; Define creates the entries, then the family's name and reset value overwrite
            // the placeholders.
            for (const CpuRegisterDef& r : config.familyDef->registers) {
                Define(r.number, "R");
                names_[r.number] = r.name;
                resetValues_[r.number] = regs_[r.number] = r.reset;
            }
            pc_ = config.familyDef->pc;
            if (!regs_.count(pc_)) Define(pc_, "PC");
            // resetPc wins over any reset value the register list gave the PC register.
            resetValues_[pc_] = regs_[pc_] = config.familyDef->resetPc;
            step_ = config.familyDef->step;
            break;
    }
    // Leaves the CPU running with the reset values just defined.
    PowerOn();
}

// GPRs sit at 2048 plus their index (r31 at 2079), above every SPR number in the table, so the two
// sets cannot collide.
void CpuCore::DefinePowerPc() {
    static const char* kGpr[] = {"r0",  "r1",  "r2",  "r3",  "r4",  "r5",  "r6",  "r7",  "r8",  "r9",  "r10",
                                 "r11", "r12", "r13", "r14", "r15", "r16", "r17", "r18", "r19", "r20", "r21",
                                 "r22", "r23", "r24", "r25", "r26", "r27", "r28", "r29", "r30", "r31"};
    for (uint32_t i = 0; i < 32; ++i) Define(2048 + i, kGpr[i]);
    Define(2146, "MSR");
    Define(2147, "PC");
    static const std::pair<uint32_t, const char*> kSpr[] = {
        {26, "SRR0"},  {27, "SRR1"},   {63, "IVPR"},  {149, "DER"},  {304, "DBSR"},  {308, "DBCR0"},
        {309, "DBCR1"}, {312, "IAC1"}, {340, "TCR"},  {406, "IVOR6"}, {415, "IVOR15"}, {624, "MAS0"},
        {625, "MAS1"}, {626, "MAS2"},  {627, "MAS3"}, {628, "MAS4"}, {638, "IMMR"},  {1008, "SPR1008"},
        {1010, "SPR1010"}};
    for (const auto& [n, name] : kSpr) Define(n, name);
    pc_ = 2147;
}

// Returns the first bank, in memory-map order, whose range holds addr; null without a memory map.
FlashBank* CpuCore::FlashAt(uint64_t addr) {
    if (!memory_) return nullptr;
    for (const auto& bank : memory_->FlashBanks())
        if (bank->Contains(addr)) return bank.get();
    return nullptr;
}

// Numbers that are not defined are ignored; both the stored reset value and the live register
// change.
void CpuCore::SetResetValue(uint32_t number, uint64_t value) {
    if (!regs_.count(number)) return;
    resetValues_[number] = value;
    SetReg(static_cast<int>(number), value);
}

// Unknown numbers give an empty string; the placeholder R becomes R plus the decimal number, e.g.
// 600 gives R600.
std::string CpuCore::RegisterName(uint32_t number) const {
    auto it = names_.find(number);
    if (it == names_.end()) return "";
    return it->second == "R" ? "R" + std::to_string(number) : it->second;
}

// An undefined number reads as 0, the same as a register holding 0; HasRegister tells the two
// apart.
uint64_t CpuCore::Reg(int index) const {
    auto it = regs_.find(static_cast<uint32_t>(index));
    return it == regs_.end() ? 0 : it->second;
}

// Writes to undefined numbers are dropped, so no register can be created here; on a 32-bit board
// 0x100000005 is stored as 5.
void CpuCore::SetReg(int index, uint64_t value) {
    auto it = regs_.find(static_cast<uint32_t>(index));
    if (it == regs_.end()) return;
    it->second = regWidth_ == 4 ? (value & 0xFFFFFFFFull) : value;
}

namespace {
// Lengths 1, 2, 4 and 8 travel as one bus cycle of that size; any other length, e.g. 3 or 16,
// travels as byte cycles.
unsigned CycleSize(size_t len) { return (len == 1 || len == 2 || len == 4 || len == 8) ? static_cast<unsigned>(len) : 1; }
}  // namespace

// Succeeds only with a memory map and a MemoryMap error code of 0.
bool CpuCore::ReadMem(uint64_t addr, uint8_t* out, size_t len) {
    return memory_ && memory_->Read(addr, out, len, CycleSize(len)) == 0;
}

bool CpuCore::WriteMem(uint64_t addr, const uint8_t* data, size_t len) {
    return memory_ && memory_->Write(addr, data, len, CycleSize(len)) == 0;
}

// The whole map is replaced, so every value set since the last reset is discarded.
void CpuCore::ResetRegisters() {
    regs_ = resetValues_;
    // The 68000 line fetches its stack pointer and PC from the vectors at 0 and 4.
    const bool m68k = family_ == CpuFamily::Cpu32 || family_ == CpuFamily::ColdFire || family_ == CpuFamily::FidoA;
    if (m68k && memory_) {
        uint8_t v[8];
        // Peek must cover all eight bytes; otherwise SP and PC keep their reset values.
        if (memory_->Peek(0, v, 8)) {
            // Assembles four bytes most significant first, whatever bigEndian_ says; bytes 00 00
            // 04 00 give 0x400.
            auto be = [&](int at) {
                return (uint64_t{v[at]} << 24) | (uint64_t{v[at + 1]} << 16) | (uint64_t{v[at + 2]} << 8) | v[at + 3];
            };
            // A7 is number 15 on CPU32 and ColdFire and 0x800F on FidoA.
            const uint32_t sp = family_ == CpuFamily::FidoA ? 0x800F : 15;
            regs_[sp] = be(0);
            regs_[pc_] = be(4);
        }
    }
}

void CpuCore::PowerOn() {
    ResetRegisters();
    state_ = RunState::Running;
    routine_ = false;
    resetHold_ = 0;
}

// routine_ records whether the runner accepted the PC; when it is false, Poll never stops the CPU.
void CpuCore::Run(RoutineRunner* runner) {
    state_ = RunState::Running;
    routine_ = runner && runner->Start(*this, Reg(static_cast<int>(pc_)));
}

// Only a running CPU changes; a CPU held in reset stays InReset and keeps counting down.
void CpuCore::Stop() {
    if (state_ == RunState::Running) {
        state_ = RunState::Stopped;
        routine_ = false;
    }
}

// resetPolls is the number of Poll calls spent InReset before Stopped; 3 reaches Stopped on the
// third poll, and 0 stops at once.
void CpuCore::ResetAndHalt(unsigned resetPolls) {
    ResetRegisters();
    routine_ = false;
    resetHold_ = resetPolls;
    state_ = resetPolls > 0 ? RunState::InReset : RunState::Stopped;
}

void CpuCore::ResetAndRun() {
    ResetRegisters();
    routine_ = false;
    resetHold_ = 0;
    state_ = RunState::Running;
}

void CpuCore::Step() {
    const uint64_t pc = Reg(static_cast<int>(pc_));
    // Our routine tag starts with a branch over the tag: one step lands behind it.
    // (A relocatable x86 image branches to its entry point.)
    uint8_t head[routine::kMagicOffset + 13] = {};
    // head starts zeroed, and a failed Peek (any byte unmapped) skips the tag check and falls
    // through to a plain step.
    if (memory_ && memory_->Peek(pc, head, sizeof head) &&
        std::memcmp(head + routine::kMagicOffset, routine::kMagic, 12) == 0) {
        // The byte right after the 12-byte magic decides between the relocatable entry and the end
        // of the header.
        const bool reloc = head[routine::kMagicOffset + 12] == routine::kRelocatableVersion;
        SetReg(static_cast<int>(pc_), pc + (reloc ? routine::kRelocEntry : routine::kHeaderSize));
        return;
    }
    // One instruction of unknown code: the PC moves on by the shortest instruction.
    const uint64_t step = family_ == CpuFamily::Registered ? step_
                          : family_ == CpuFamily::Generic || family_ == CpuFamily::PowerPC || family_ == CpuFamily::Arm
                              ? 4
                              : 2;
    SetReg(static_cast<int>(pc_), pc + step);
}

// A reset hold is counted first and never reports stale status; a routine that finishes stops the
// CPU before StaleStopped is asked.
bool CpuCore::Poll(RoutineRunner* runner) {
    if (state_ == RunState::InReset) {
        if (--resetHold_ == 0) state_ = RunState::Stopped;
        return false;
    }
    // Nothing advances while stopped, while running away without a routine, or without a runner.
    if (state_ != RunState::Running || !routine_ || !runner) return false;
    if (runner->Poll(*this)) {
        state_ = RunState::Stopped;
        routine_ = false;
        return false;
    }
    return runner->StaleStopped();
}

}  // namespace sim
