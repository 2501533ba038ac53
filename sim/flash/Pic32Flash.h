#pragma once
// The PIC32's on-chip flash and its flash controller.
//
// [Flash...] Family=PIC32: a flash array (program flash, or boot flash with
// Boot=1) at Base (a KSEG1 address such as $BD000000), SectorCount pages of
// SectorSize bytes ($1000), rows of RowSize bytes (512). The CPU reads it like
// memory; writes to it change nothing. ProgramPolls/ErasePolls: busy times.
//
// [Flash...] Family=PIC32NVM: the controller's registers at Base ($BF80F400), each
// 32-bit with CLR/SET/INV at +4/+8/+C: NVMCON +$00, NVMKEY +$10, NVMADDR +$20,
// NVMDATA +$30, NVMSRCADDR +$40. NVMCON: WR $8000, WREN $4000, WRERR $2000,
// LVDERR $1000, NVMOP bits 0-3 (1 word program, 3 row program, 4 page erase, 5
// erase of all program flash, 0 nothing). Setting WR starts NVMOP only when WREN
// is set and the last two writes to NVMKEY were $AA996655 and $556699AA (the
// unlock is used up by it); otherwise WRERR is set and nothing changes. NVMADDR
// and NVMSRCADDR are physical addresses (the low 29 bits; KSEG0/KSEG1 views of
// the same place). WR reads set while the operation runs. Programming only clears
// bits.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BoardConfig.h"
#include "Hooks.h"
#include "MemoryMap.h"

namespace sim {

class Pic32Array : public FlashBank {
public:
    Pic32Array(uint64_t base, uint64_t pageSize, unsigned pages, uint64_t rowSize, bool boot);
    uint64_t Base() const override { return base_; }
    uint64_t Size() const override { return bytes_.size(); }
    void Read(uint64_t addr, uint8_t* out, size_t len) override;
    void Write(uint64_t, const uint8_t*, size_t) override {}  // only the controller writes
    void Peek(uint64_t addr, uint8_t* out, size_t len) const override;
    void Poke(uint64_t addr, const uint8_t* data, size_t len) override;

    bool Boot() const { return boot_; }
    uint64_t PageSize() const { return pageSize_; }
    uint64_t RowSize() const { return rowSize_; }
    // Physical address range this array answers.
    bool HoldsPhysical(uint64_t phys, uint64_t len) const;
    uint64_t Offset(uint64_t phys) const;
    void Program(uint64_t offset, const uint8_t* data, size_t len);  // bits only clear
    void ErasePage(uint64_t offset);
    void EraseAll();
    // Bits of the byte at addr that read 0 (low) or 1 (high) whatever is stored.
    void SetStuckBits(uint64_t addr, uint8_t low, uint8_t high);
    void ClearFaults() { stuck_.clear(); }
    unsigned programPolls = 2;
    unsigned erasePolls = 4;
    unsigned programs = 0;
    unsigned erases = 0;

private:
    uint64_t base_;
    uint64_t pageSize_;
    uint64_t rowSize_;
    bool boot_;
    std::vector<uint8_t> bytes_;
    std::map<uint64_t, std::pair<uint8_t, uint8_t>> stuck_;  // offset -> (low, high)
};

class Pic32Controller : public FlashBank {
public:
    explicit Pic32Controller(uint64_t base) : base_(base) {}
    uint64_t Base() const override { return base_; }
    uint64_t Size() const override { return 0x50; }
    void Read(uint64_t addr, uint8_t* out, size_t len) override;
    void Write(uint64_t addr, const uint8_t* data, size_t len) override;
    void Peek(uint64_t addr, uint8_t* out, size_t len) const override;
    void Poke(uint64_t addr, const uint8_t* data, size_t len) override;
    void Tick() override;
    // The board's memory, where the controller finds the arrays and row data.
    void Connect(MemoryMap* memory) { memory_ = memory; }

    static constexpr uint32_t kWR = 0x8000, kWREN = 0x4000, kWRERR = 0x2000, kLVDERR = 0x1000;
    static constexpr uint32_t kKey1 = 0xAA996655u, kKey2 = 0x556699AAu;

private:
    uint32_t& Reg(unsigned index) { return regs_[index]; }
    void WriteRegister(unsigned index, unsigned op, uint32_t value);
    void StartOperation();
    void Complete();
    Pic32Array* ArrayAt(uint64_t phys, uint64_t len) const;

    uint64_t base_;
    MemoryMap* memory_ = nullptr;
    uint32_t regs_[5] = {0, 0, 0, 0, 0};  // NVMCON, NVMKEY, NVMADDR, NVMDATA, NVMSRCADDR
    unsigned keyState_ = 0;               // 0 none, 1 first key seen, 2 unlocked
    unsigned busy_ = 0;                   // polls left of the running operation
    bool pending_ = false;
};


}  // namespace sim
