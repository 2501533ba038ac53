#pragma once
// The seams inside the simulated board: the board core (protocol front end, memory
// map, CPU core) reaches the flash chips and the resident-routine executor only
// through these interfaces.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace sim {

// A bank of identical flash chips side by side on the data bus (1, 2, 4 or 8 lanes).
// Addresses are target byte addresses; data are bytes in target memory order
// (data[0] is the byte at addr). The bank does the lane split and byte order itself.
class FlashBank {
public:
    virtual ~FlashBank() = default;
    virtual uint64_t Base() const = 0;
    virtual uint64_t Size() const = 0;  // bytes across all lanes
    // [addr, addr+len) lies inside the bank; a range running past the top of the
    // address space never does.
    bool Contains(uint64_t addr, size_t len = 1) const {
        if (addr < Base()) return false;
        const uint64_t off = addr - Base();
        return off <= Size() && len <= Size() - off;
    }
    // One bus read of len bytes (len = access size, or a longer block read as array).
    virtual void Read(uint64_t addr, uint8_t* out, size_t len) = 0;
    // One bus write cycle of len bytes (1, 2, 4 or 8): every lane it touches sees a command cycle.
    virtual void Write(uint64_t addr, const uint8_t* data, size_t len) = 0;
    // `count` bytes inside the bank as consecutive bus cycles of `size` bytes each: the
    // same cycles as one Read/Write call per `size` bytes, in address order.
    virtual void ReadCycles(uint64_t addr, uint8_t* out, size_t count, unsigned size) {
        for (size_t off = 0; off < count; off += size) Read(addr + off, out + off, size);
    }
    virtual void WriteCycles(uint64_t addr, const uint8_t* data, size_t count, unsigned size) {
        for (size_t off = 0; off < count; off += size) Write(addr + off, data + off, size);
    }
    // Raw access to the array contents (test peek/poke), no command decoding.
    virtual void Peek(uint64_t addr, uint8_t* out, size_t len) const = 0;
    virtual void Poke(uint64_t addr, const uint8_t* data, size_t len) = 0;
    // Called once per status poll of the debug interface, so chip busy times count in polls.
    virtual void Tick() {}
    // Erases (sector, block or whole chip) the bank's chips have carried out, so that a
    // routine can tell an erase from none; nullopt when the bank does not count them.
    virtual std::optional<uint64_t> Erasures() const { return std::nullopt; }
};

// What the board core offers to a running resident routine.
class CpuContext {
public:
    virtual ~CpuContext() = default;
    virtual bool BigEndian() const = 0;
    virtual uint64_t Reg(int index) const = 0;  // index in the family's register numbering
    virtual void SetReg(int index, uint64_t value) = 0;
    // Memory as the CPU sees it (RAM and flash through the memory map); false on a bus error.
    virtual bool ReadMem(uint64_t addr, uint8_t* out, size_t len) = 0;
    virtual bool WriteMem(uint64_t addr, const uint8_t* data, size_t len) = 0;  // one bus cycle for len<=8
    virtual FlashBank* Flash() = 0;  // may be null
    // The flash bank holding `addr`, null when none.
    virtual FlashBank* FlashAt(uint64_t addr) {
        FlashBank* f = Flash();
        return f && f->Contains(addr) ? f : nullptr;
    }
    // CPU type code of the board's CPU (cpu.ini numbering), -1 when unknown. A resident
    // routine built for another CPU family runs away.
    virtual int CpuType() const { return -1; }
};

// Executes downloaded resident routines natively. The board core calls Start when
// the CPU is set running at `pc`; it returns false when no recognised routine lies
// there (the CPU then runs away and never stops). Poll is called on every status
// poll while running and returns true once the routine has finished (the CPU stops).
class RoutineRunner {
public:
    virtual ~RoutineRunner() = default;
    virtual bool Start(CpuContext& cpu, uint64_t pc) = 0;
    virtual bool Poll(CpuContext& cpu) = 0;
    // Fault injection of the status path: asked on every status poll while the routine
    // runs; true makes that reply read "stopped" (4) although the CPU still runs.
    virtual bool StaleStopped() { return false; }
    // A target-specific command ($E0) the board has no handler for: true when the
    // runner took it (reply data from reply[0], at most cap bytes; error set for a
    // failure); false leaves it accepted as it stands.
    virtual bool TargetSpecific(CpuContext& cpu, const uint8_t* payload, size_t len, uint8_t* reply, size_t cap,
                                uint8_t& error) {
        (void)cpu, (void)payload, (void)len, (void)reply, (void)cap, (void)error;
        return false;
    }
    // How long the target takes over that command, waited out before it is handled
    // (outside the board's lock; sim_cancel ends the wait).
    virtual uint32_t TargetSpecificDelayUs(const uint8_t* payload, size_t len) {
        (void)payload, (void)len;
        return 0;
    }
};

}  // namespace sim
