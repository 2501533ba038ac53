#pragma once
// The board's memory map: byte-transparent RAM regions and flash banks. Accesses are
// split into bus cycles of the access size; a cycle that does not lie wholly inside
// one region is a bus error.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BoardConfig.h"
#include "Hooks.h"

namespace sim {

// Error bytes of the protocol that the memory map produces.
constexpr uint8_t kErrBusError = 17;

class MemoryMap {
public:
    void Clear();
    void ZeroRam();  // power cycle: RAM loses its contents, flash keeps them
    void AddRam(const RamRegion& region);  // zero-filled
    // Takes the RAM region starting at `base` out of the map (a register window that
    // moves); false when there is none.
    bool RemoveRam(uint64_t base);
    // Moves the RAM region starting at `from` to `to` with its contents (a register
    // block whose base register was written); false, and nothing moved, when there is
    // no such region or the new place overlaps another region.
    bool MoveRam(uint64_t from, uint64_t to);
    void AddFlash(std::unique_ptr<FlashBank> bank);
    // True when [base, base+size) overlaps nothing mapped yet.
    bool Free(uint64_t base, uint64_t size) const;

    // Bus accesses: `count` bytes in cycles of `size` bytes (1, 2, 4 or 8). Return 0
    // or the bus-error code; a write stops at the failing cycle.
    uint8_t Read(uint64_t addr, uint8_t* out, size_t count, unsigned size);
    uint8_t Write(uint64_t addr, const uint8_t* data, size_t count, unsigned size);

    // Raw access for tests: RAM as stored, flash through Peek/Poke (no command decoding).
    bool Peek(uint64_t addr, uint8_t* out, size_t len) const;
    bool Poke(uint64_t addr, const uint8_t* data, size_t len);
    bool Covered(uint64_t addr, size_t len) const;  // every byte is mapped

    void Tick();  // one status poll: every flash bank ticks
    FlashBank* FirstFlash() const { return flash_.empty() ? nullptr : flash_.front().get(); }
    const std::vector<std::unique_ptr<FlashBank>>& FlashBanks() const { return flash_; }

private:
    struct Ram {
        uint64_t base;
        std::vector<uint8_t> bytes;
        bool Contains(uint64_t a, size_t n) const {
            return a >= base && a - base <= bytes.size() && n <= bytes.size() - (a - base);
        }
    };
    Ram* FindRam(uint64_t addr, size_t len);
    const Ram* FindRam(uint64_t addr, size_t len) const;
    FlashBank* FindFlash(uint64_t addr, size_t len) const;

    // Where each bank lies, taken when it is added (a bank never moves), so finding
    // the bank of a bus cycle costs no virtual calls.
    struct Span {
        uint64_t base;
        uint64_t size;
        FlashBank* bank;
        bool Contains(uint64_t a, size_t n) const { return a >= base && a - base <= size && n <= size - (a - base); }
    };

    std::vector<Ram> ram_;
    std::vector<std::unique_ptr<FlashBank>> flash_;
    std::vector<Span> spans_;
};

}  // namespace sim
