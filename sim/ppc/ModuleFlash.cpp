/*
 * Models an on-chip flash array split into blocks of given sizes: the constructor lays out block
 * starts, clears protection, fills with $FF and sets the lock registers. Bus reads and Peek see
 * the bytes, and Program and EraseBlock change them under per-block protection flags, while the
 * lock registers are not consulted by either. Two factories build CMF modules of equal blocks or
 * the fixed MPC5554 map from board-file keys and register them by family name.
 */
#include "ppc/ModuleFlash.h"

#include <algorithm>
#include <cstring>

#include "Plugins.h"

namespace sim::ppc {

ModuleFlash::ModuleFlash(Kind kind, uint64_t base, std::vector<uint32_t> blockSizes)
    : kind_(kind), base_(base), sizes_(std::move(blockSizes)) {
    // Block starts are running sums: sizes $4000, $C000 give starts 0, $4000 and a total of $10000
    // bytes.
    uint32_t at = 0;
    for (uint32_t s : sizes_) {
        starts_.push_back(at);
        at += s;
    }
    protect_.assign(sizes_.size(), false);
    bytes_.assign(at, 0xFF);
    // Both kinds start with every lock bit set.
    LockAll();
}

void ModuleFlash::LockAll() {
    lmlr = slmlr = 0x0003003F;
    hlr = 0x00000FFF;
}

void ModuleFlash::Peek(uint64_t addr, uint8_t* out, size_t len) const {
    for (size_t i = 0; i < len; ++i) {
        const uint64_t a = addr + i;
        // Bytes outside the array read $FF.
        out[i] = a >= base_ && a - base_ < bytes_.size() ? bytes_[a - base_] : 0xFF;
    }
}

void ModuleFlash::Poke(uint64_t addr, const uint8_t* data, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        const uint64_t a = addr + i;
        if (a >= base_ && a - base_ < bytes_.size()) bytes_[a - base_] = data[i];
    }
}

std::optional<size_t> ModuleFlash::BlockAt(uint64_t addr) const {
    if (addr < base_ || addr - base_ >= bytes_.size()) return std::nullopt;
    const uint64_t off = addr - base_;
    // Scans from the last block down to the first one starting at or before the offset. With 8
    // blocks of $8000, offset $9000 falls in block 1.
    for (size_t i = starts_.size(); i-- > 0;)
        if (starts_[i] <= off) return i;
    return std::nullopt;
}

bool ModuleFlash::EraseBlock(size_t i) {
    // A refused erase changes nothing and is not counted.
    if (i >= sizes_.size() || protect_[i]) return false;
    std::fill_n(bytes_.begin() + starts_[i], sizes_[i], uint8_t{0xFF});
    ++erases;
    return true;
}

std::optional<uint64_t> ModuleFlash::Program(uint64_t addr, const uint8_t* data, size_t len) {
    // The call is counted even when it fails part way.
    ++programs;
    for (size_t i = 0; i < len; ++i) {
        const uint64_t a = addr + i;
        // Because $FF bytes are skipped, they never fail, even outside the array or in a protected
        // block.
        if (data[i] == 0xFF) continue;  // an erased byte asks for nothing to be programmed
        const std::optional<size_t> block = BlockAt(a);
        // Bytes before the failing one stay programmed.
        if (!block || protect_[*block]) return a;
        uint8_t& cell = bytes_[a - base_];
        cell &= data[i];
        // A bit that would need 0 -> 1 fails: cell $0F with data $30 becomes $00, which is not
        // $30, so this address is returned.
        if (cell != data[i]) return a;
    }
    return std::nullopt;
}

const std::vector<Mpc5554Block>& Mpc5554Blocks() {
    static const std::vector<Mpc5554Block> kBlocks = [] {
        // There are six low blocks (group 0) and two mid blocks (group 1), and the loop adds
        // twelve 128 KB high blocks from $80000. The total is $80000 + 12*$20000 = $200000, or 2
        // MB, and the table is built once on first use.
        std::vector<Mpc5554Block> b = {{0x00000, 0x4000, 0, 0x1},  {0x04000, 0xC000, 0, 0x2},
                                       {0x10000, 0xC000, 0, 0x4},  {0x1C000, 0x4000, 0, 0x8},
                                       {0x20000, 0x10000, 0, 0x10}, {0x30000, 0x10000, 0, 0x20},
                                       {0x40000, 0x20000, 1, 0x1}, {0x60000, 0x20000, 1, 0x2}};
        for (uint32_t k = 0; k < 12; ++k) b.push_back({0x80000 + 0x20000 * k, 0x20000, 2, 1u << k});
        return b;
    }();
    return kBlocks;
}

namespace {

// A [Flash...] key as a number; false with `error` set when it is not one.
bool Number(const IniSection& s, const char* key, uint64_t def, uint64_t& out, std::string& error) {
    try {
        out = s.GetNumber(key, def);
        return true;
    } catch (const std::exception&) {
        error = std::string(key) + " is not a number: " + s.Get(key);
        return false;
    }
}

std::unique_ptr<FlashBank> MakeCmf(const IniSection& s, const BoardConfig&, std::string& error) {
    uint64_t base, blocks, size, pp, ep;
    if (!Number(s, "Base", 0, base, error) || !Number(s, "Blocks", 8, blocks, error) ||
        !Number(s, "BlockSize", 0x8000, size, error) || !Number(s, "ProgramPolls", 0, pp, error) ||
        !Number(s, "ErasePolls", 2, ep, error))
        return nullptr;
    // Blocks are limited to 1..16 of 256 bytes to 256 KB each.
    if (blocks < 1 || blocks > 16 || size < 0x100 || size > 0x40000) {
        error = "a CMF module has 1 to 16 blocks of 256 bytes to 256 KB";
        return nullptr;
    }
    auto bank = std::make_unique<ModuleFlash>(ModuleFlash::Kind::Cmf, base,
                                              std::vector<uint32_t>(blocks, static_cast<uint32_t>(size)));
    bank->programPolls = static_cast<unsigned>(pp);
    bank->erasePolls = static_cast<unsigned>(ep);
    // Protect numbers are 1-based. One bad entry fails the whole bank.
    for (uint64_t n : s.GetNumberList("Protect")) {
        if (n < 1 || n > blocks) {
            error = "Protect names no block: " + std::to_string(n);
            return nullptr;
        }
        bank->SetProtected(n - 1, true);
    }
    return bank;
}

// The block sizes come from the fixed table. There are no Blocks, BlockSize or Protect keys.
std::unique_ptr<FlashBank> MakeMpc5554(const IniSection& s, const BoardConfig&, std::string& error) {
    uint64_t base, pp, ep;
    if (!Number(s, "Base", 0, base, error) || !Number(s, "ProgramPolls", 0, pp, error) ||
        !Number(s, "ErasePolls", 2, ep, error))
        return nullptr;
    std::vector<uint32_t> sizes;
    for (const Mpc5554Block& b : Mpc5554Blocks()) sizes.push_back(b.size);
    auto bank = std::make_unique<ModuleFlash>(ModuleFlash::Kind::Mpc5554, base, sizes);
    bank->programPolls = static_cast<unsigned>(pp);
    bank->erasePolls = static_cast<unsigned>(ep);
    return bank;
}

// Board files choose these with Family=CMF and Family=MPC5554.
const RegisterFlashFamilyAtStart kCmf("CMF", MakeCmf);
const RegisterFlashFamilyAtStart kMpc5554("MPC5554", MakeMpc5554);

}  // namespace

}  // namespace sim::ppc
