#pragma once
// On-chip flash modules of the PowerPC boards: the MPC5xx CMF modules (blocks of
// 32 KB each) and the MPC5554 internal flash (its low, mid and high address space
// blocks). The array reads like memory; bus writes do not program it (a module is
// programmed through its control registers, which the native routines of
// PowerPcRoutines.cpp stand in for). Programming only clears bits.
//
// Board-file keys of a [Flash...] section with Family=CMF: Base (0), Blocks (8),
// BlockSize ($8000), Protect (1-based blocks), ProgramPolls (0), ErasePolls (2).
// Family=MPC5554: Base (0), the fixed block map of the part (2 MB), ProgramPolls,
// ErasePolls; every block is locked at power-on until the lock-setting driver
// unlocks it (LMLR, SLMLR and HLR passwords).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "BoardConfig.h"
#include "Hooks.h"

namespace sim::ppc {

class ModuleFlash : public FlashBank {
public:
    enum class Kind { Cmf, Mpc5554 };
    ModuleFlash(Kind kind, uint64_t base, std::vector<uint32_t> blockSizes);

    uint64_t Base() const override { return base_; }
    uint64_t Size() const override { return bytes_.size(); }
    void Read(uint64_t addr, uint8_t* out, size_t len) override { Peek(addr, out, len); }
    void Write(uint64_t, const uint8_t*, size_t) override {}  // the array is not bus-programmable
    void Peek(uint64_t addr, uint8_t* out, size_t len) const override;
    void Poke(uint64_t addr, const uint8_t* data, size_t len) override;

    Kind kind() const { return kind_; }
    size_t BlockCount() const { return starts_.size(); }
    uint64_t BlockStart(size_t i) const { return base_ + starts_[i]; }
    uint32_t BlockSize(size_t i) const { return sizes_[i]; }
    std::optional<size_t> BlockAt(uint64_t addr) const;
    bool Protected(size_t i) const { return protect_[i]; }
    void SetProtected(size_t i, bool on) { protect_[i] = on; }

    // Erases block i (to $FF); false when it is protected.
    bool EraseBlock(size_t i);
    // ANDs `len` bytes into the array at addr ($FF bytes program nothing); the first
    // address that does not read back as `data` (a 0 -> 1 bit, a protected block,
    // outside the array), or nothing.
    std::optional<uint64_t> Program(uint64_t addr, const uint8_t* data, size_t len);

    unsigned programPolls = 0;
    unsigned erasePolls = 2;
    uint32_t programs = 0, erases = 0;
    // MPC5554 lock registers: a set bit locks the block (LMLR/SLMLR: low bits 0-5 and
    // mid bits 16-17; HLR bits 0-11), all set at power-on.
    uint32_t lmlr = 0, slmlr = 0, hlr = 0;
    void LockAll();

private:
    Kind kind_;
    uint64_t base_;
    std::vector<uint32_t> starts_, sizes_;
    std::vector<bool> protect_;
    std::vector<uint8_t> bytes_;
};

// The MPC5554 block map: start offsets and sizes of its 20 blocks, and the group
// (0 low, 1 mid, 2 high) and bit of each.
struct Mpc5554Block {
    uint32_t start, size;
    int group;
    uint32_t bit;
};
const std::vector<Mpc5554Block>& Mpc5554Blocks();

}  // namespace sim::ppc
