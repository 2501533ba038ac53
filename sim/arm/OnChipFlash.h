#pragma once
// On-chip flash of the ARM microcontrollers: a bank the bus reads as an array and
// never writes by itself; only the board's own machinery changes it.
//   SAM7 ([Flash...] Family=SAM7): pages of PageSize bytes (SectorSize1, $100),
//     written whole by the flash controller at Controller ($FFFFFF60); lock regions
//     of LockRegionSize bytes ($4000), Locked = 1-based regions locked at power-on.
//   LPC ([Flash...] Family=LPC): sectors by the flash.ini rule (SectorCount,
//     SectorSize, SectorSize<n>), written by the boot ROM's IAP in 256-byte lines
//     (programming only clears bits) and erased by sector.
// Keys common to both: Base (0), Size (bytes; LPC: the sum of its sectors), Fill ($FF).
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "BoardConfig.h"
#include "Hooks.h"

namespace sim::arm {

class OnChipFlash : public FlashBank {
public:
    enum class Kind { Sam7, Lpc };

    uint64_t Base() const override { return base_; }
    uint64_t Size() const override { return bytes_.size(); }
    void Read(uint64_t addr, uint8_t* out, size_t len) override { Peek(addr, out, len); }
    void Write(uint64_t, const uint8_t*, size_t) override {}  // the bus cannot write it
    void Peek(uint64_t addr, uint8_t* out, size_t len) const override;
    void Poke(uint64_t addr, const uint8_t* data, size_t len) override;

    Kind kind() const { return kind_; }
    // SAM7
    uint32_t PageSize() const { return pageSize_; }
    uint64_t Controller() const { return controller_; }
    bool Locked(uint64_t addr) const;
    void SetLocked(uint64_t addr, bool on);
    // Writes one whole page (data holds PageSize bytes): the page is erased and
    // programmed. False (nothing changed) when its lock region is locked.
    bool WritePage(uint64_t pageAddr, const uint8_t* data);
    // LPC
    size_t SectorCount() const { return sectors_.size(); }
    uint64_t SectorStart(size_t n) const { return sectors_[n].first; }
    uint64_t SectorSize(size_t n) const { return sectors_[n].second; }
    // Sector number holding addr, -1 outside.
    int SectorOf(uint64_t addr) const;
    void EraseSector(size_t n);
    // Programs data into [addr, addr + len): bits only clear.
    void Program(uint64_t addr, const uint8_t* data, size_t len);

    static std::unique_ptr<OnChipFlash> Make(const IniSection& section, std::string& error);

private:
    Kind kind_ = Kind::Sam7;
    uint64_t base_ = 0;
    std::vector<uint8_t> bytes_;
    uint32_t pageSize_ = 0x100;
    uint64_t controller_ = 0xFFFFFF60;
    uint32_t lockRegion_ = 0x4000;
    std::set<uint64_t> locked_;  // region numbers
    std::vector<std::pair<uint64_t, uint64_t>> sectors_;  // start, size
};

}  // namespace sim::arm
