#pragma once
// One flash chip of a bank: its array, sector table, protection, faults and the
// command decoder of its family. A chip knows nothing of the data bus: it is
// addressed in chip words (word index = bus offset / bus bytes) and sees the
// value on its own data lines (DQ0 in bit 0).
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sim {

enum class ChipFamily { Amd, Intel, Page };

struct ChipConfig {
    ChipFamily family = ChipFamily::Amd;
    unsigned width = 1;              // chip width in bytes: 1, 2 or 4
    uint64_t bytes = 0x10000;        // size of the chip in bytes
    std::vector<uint64_t> sectorSizes;  // size of each sector in chip bytes (sum = bytes)
    uint32_t manufacturerId = 0x01;
    uint32_t deviceId = 0x22;
    // AMD unlock cycles, chip word addresses compared under addressMask.
    uint32_t unlock1 = 0x555;
    uint32_t unlock2 = 0x2AA;
    uint32_t addressMask = 0x7FF;
    // Busy times counted in status polls of the debug interface (Tick calls).
    unsigned programPolls = 0;
    unsigned erasePolls = 2;
    unsigned chipErasePolls = 4;
    unsigned protectedBusyPolls = 1;  // AMD: time an erase of a protected sector looks busy
};

// Bits of the Intel-style status register.
enum : uint32_t {
    kSrReady = 0x80,
    kSrEraseError = 0x20,
    kSrProgramError = 0x10,
    kSrVppLow = 0x08,
    kSrLocked = 0x02,
};

class FlashChip {
public:
    explicit FlashChip(const ChipConfig& config);
    virtual ~FlashChip() = default;

    const ChipConfig& Config() const { return config_; }
    uint64_t Words() const { return words_.size(); }
    uint32_t WordMask() const { return mask_; }

    // One bus read / write cycle of this chip.
    virtual uint32_t Read(uint64_t word) = 0;
    virtual void Write(uint64_t word, uint32_t value) = 0;
    // One status poll of the debug interface has passed.
    virtual void Tick();
    virtual bool Busy() const { return busy_ > 0; }
    // Human-readable mode, for tests and the command log.
    virtual std::string Mode() const = 0;

    // Raw array access (no decoding; stuck bits still show on reads of the array).
    uint32_t PeekWord(uint64_t word) const;
    void PokeWord(uint64_t word, uint32_t value);

    // Sector table.
    int SectorOf(uint64_t word) const;  // 0-based sector index
    uint64_t SectorFirstWord(int sector) const;
    uint64_t SectorWords(int sector) const;
    int SectorCount() const { return static_cast<int>(sectorFirstWord_.size()); }
    void SetProtected(int sector, bool on);
    bool IsProtected(int sector) const;
    // Whether the sector holding `word` is protected (false outside the chip).
    bool WordProtected(uint64_t word) const { return protectedCount_ != 0 && IsProtected(SectorOf(word)); }

    // Faults: bits of one word that stay 0 (stuckLow) or 1 (stuckHigh) whatever is
    // written or erased.
    void SetStuckBits(uint64_t word, uint32_t stuckLow, uint32_t stuckHigh);
    void ClearFaults();
    void SetTimes(unsigned programPolls, unsigned erasePolls, unsigned chipErasePolls) {
        config_.programPolls = programPolls;
        config_.erasePolls = erasePolls;
        config_.chipErasePolls = chipErasePolls;
    }

    // Counters for tests.
    unsigned programs = 0;
    unsigned erases = 0;

protected:
    uint32_t Stored(uint64_t word) const;  // array value with stuck bits applied
    void ProgramWord(uint64_t word, uint32_t value);  // NOR: clears bits only
    void EraseWords(uint64_t first, uint64_t count);
    void EraseSector(int sector);
    void EraseChip();  // every unprotected sector
    bool SectorErased(int sector) const;  // every word reads all ones
    // AMD-style unlock cycles ($AA at unlock1, $55 at unlock2): chip word addresses
    // compared under addressMask.
    bool AtUnlock1(uint64_t word) const { return (word & config_.addressMask) == config_.unlock1; }
    bool AtUnlock2(uint64_t word) const { return (word & config_.addressMask) == config_.unlock2; }
    bool IsUnlock1(uint64_t word, uint8_t cmd) const { return AtUnlock1(word) && cmd == 0xAA; }
    bool IsUnlock2(uint64_t word, uint8_t cmd) const { return AtUnlock2(word) && cmd == 0x55; }

    ChipConfig config_;
    uint32_t mask_;
    std::vector<uint32_t> words_;
    std::vector<uint64_t> sectorFirstWord_;
    std::vector<bool> protected_;
    unsigned protectedCount_ = 0;  // sectors protected: none spares the look-up per write
    std::map<uint64_t, std::pair<uint32_t, uint32_t>> stuck_;
    unsigned busy_ = 0;
};

// AMD/JEDEC-style command set: unlock cycles, program, sector and chip erase,
// autoselect (IDs, sector protection), reset; data polling and toggle bits while busy.
// Sector protection in system: unlock, $60 at unlock1, then $60 at any word of the
// sector protects it and leaves the chip in autoselect (word 2 of the sector reads 1).
class AmdChip : public FlashChip {
public:
    using FlashChip::FlashChip;
    uint32_t Read(uint64_t word) override;
    void Write(uint64_t word, uint32_t value) override;
    void Tick() override;
    std::string Mode() const override;

private:
    enum class State { Read, Unlock1, Unlock2, ProgramSetup, Erase1, Erase2, Erase3, Autoselect, ProtectSetup, Busy, Failed };
    uint32_t StatusRead();
    State state_ = State::Read;
    State afterBusy_ = State::Read;
    uint32_t pollData_ = 0;  // DQ7 shows the complement of this bit while busy
    bool toggle_ = false;
};

// Intel-style command set: read array, status register, program, block erase,
// lock bits, identifier read.
class IntelChip : public FlashChip {
public:
    using FlashChip::FlashChip;
    uint32_t Read(uint64_t word) override;
    void Write(uint64_t word, uint32_t value) override;
    std::string Mode() const override;
    uint32_t Status() const { return Busy() ? (sr_ & ~kSrReady) : (sr_ | kSrReady); }

private:
    enum class State { ReadArray, ReadStatus, ReadId, ProgramSetup, EraseSetup, LockSetup };
    State state_ = State::ReadArray;
    uint32_t sr_ = 0;
};

// Page-write chip (software data protection): after the unlock cycles and $A0 the
// following writes load one page; the page is written (unloaded bytes become $FF)
// at the first read after the load, and the chip is busy for programPolls polls.
// Unlock, $80, unlock, $10 at unlock1 erases the whole chip (busy chipErasePolls);
// unlock, $90 enters the identifier mode (word 0 maker, word 1 device), which $F0 (with
// or without the unlock) leaves. A write without the unlock sequence is ignored.
class PageChip : public FlashChip {
public:
    using FlashChip::FlashChip;
    uint32_t Read(uint64_t word) override;
    void Write(uint64_t word, uint32_t value) override;
    void Tick() override;
    std::string Mode() const override;

private:
    void CommitPage();
    enum class State { Read, Unlock1, Unlock2, Loading, Autoselect, Erase1, Erase2, Erase3, Busy };
    State state_ = State::Read;
    int page_ = -1;
    std::map<uint64_t, uint32_t> loaded_;
    bool toggle_ = false;
    uint32_t lastData_ = 0;
};

std::unique_ptr<FlashChip> MakeChip(const ChipConfig& config);

}  // namespace sim
