#pragma once
// Configuration registers of a CPU (the Sim<i> lines of cpu.ini) and memory-write rows
// of a board: one record type for both.
#include <cstdint>
#include <string>

namespace bh {

enum TSimRegisterAccess : uint8_t {
    AS_MEMORY = 0,                // memory at the address
    AS_MEMORY_OFFSET_BASE = 1,    // memory register whose value gives the offset base
    AS_MEMORY_ISB_OFFSET = 2,     // memory relative to the board's ResetConfigWordISB value
    AS_MEMORY_USE_OFFSET = 3,     // memory relative to the offset base
    AS_REGISTER = 4,              // CPU register, the address is the register number
    AS_REGISTER_OFFSET_BASE = 5,  // CPU register whose value gives the offset base
    AS_IOSPACE = 6,               // I/O space write
};

// Write modes of a configuration register.
enum : uint8_t {
    SIM_WRITE_ALWAYS = 0,
    SIM_WRITE_NEVER = 1,
    SIM_WRITE_WHEN_CHANGED = 2,
};

struct TSimRegister {
    std::string Name;         // at most 20 characters; memory rows: "REG", "WAIT" or " "
    uint64_t Address = 0;     // address or register number
    int32_t Size = 0;         // bytes for configuration registers, bits for memory rows
    uint64_t ResetValue = 0;
    uint64_t Value = 0;
    TSimRegisterAccess AccessSpace = AS_MEMORY;
    uint8_t ReadFlag = 0;     // memory rows: 1 = read instead of write
    uint8_t AccessMode = SIM_WRITE_ALWAYS;
};

// True for a register whose value gives the offset base (MOB..., ROB...).
bool GivesOffsetBase(const TSimRegister& reg);

// A base register's value in the register's own form. A CPU whose base register holds
// the base shifted right (a positive SimStartRegisterShift, the MPC8540's CCSRBAR) may
// find the address itself in a board file written before the register was kept that
// way: such a value has bits outside `mask` and, shifted right by `shift`, lies wholly
// inside `mask` with no bit lost. It is returned shifted; every other value as it is.
uint64_t BaseRegisterForm(uint64_t value, uint32_t mask, int32_t shift);

// Access space and write mode of an access type code ("M", "MW", "MOB", ...).
// Returns false for an unknown code.
bool DecodeSimAccessType(const std::string& code, TSimRegisterAccess& space, uint8_t& mode);

// Parses "<name>:<address>:<size bits>:<reset value>:<access type>" into `reg`.
// Numbers go through the number entry (which reports malformed fields and yields 0).
// An unknown access type is reported as "<type> is not a valid sim register access type
// for <name>", and the register is marked never written (its space is left as it was).
// Returns false when the access type was unknown.
// With `unknown_access`, nothing is shown: the unknown type is stored there for the
// caller to report (UnknownAccessTypeText).
bool ParseSimLine(const std::string& line, TSimRegister& reg, std::string* unknown_access = nullptr);
std::string UnknownAccessTypeText(const std::string& access, const std::string& name);

}  // namespace bh
