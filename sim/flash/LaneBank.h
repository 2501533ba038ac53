#pragma once
// A bank of identical flash chips side by side on the data bus.
//
// Bus wiring: a bus cycle at target byte address a touches bus word
// k = (a - base) / busBytes. The bytes of that bus word, in target memory order,
// form the bus value in the bus byte order: big-endian when the CPU is big-endian,
// little-endian otherwise, and the other way round when the flash is wired
// byte-swapped (the board's "flash little-endian" jumper). Chip lane j (0-based,
// chip 1 = lane 0) sits on bits [j*w*8, (j+1)*w*8) of the bus value, w = chip
// bytes. Every lane that a write touches sees one write cycle at chip word k; a
// lane written only in part sees $FF on its undriven bytes.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BoardConfig.h"
#include "Hooks.h"
#include "flash/FlashChip.h"

namespace sim {

struct BankConfig {
    uint64_t base = 0;
    unsigned chips = 1;       // 1, 2, 4 or 8
    bool cpuBigEndian = true;
    bool swapped = false;     // flash data bus wired little-endian (byte-swapped)
    ChipConfig chip;
};

class LaneBank final : public FlashBank {
public:
    explicit LaneBank(const BankConfig& config);

    uint64_t Base() const override { return config_.base; }
    uint64_t Size() const override { return size_; }
    void Read(uint64_t addr, uint8_t* out, size_t len) override;
    void Write(uint64_t addr, const uint8_t* data, size_t len) override;
    void ReadCycles(uint64_t addr, uint8_t* out, size_t count, unsigned size) override;
    void WriteCycles(uint64_t addr, const uint8_t* data, size_t count, unsigned size) override;
    void Peek(uint64_t addr, uint8_t* out, size_t len) const override;
    void Poke(uint64_t addr, const uint8_t* data, size_t len) override;
    void Tick() override;
    std::optional<uint64_t> Erasures() const override;

    const BankConfig& Config() const { return config_; }
    unsigned BusBytes() const { return busBytes_; }
    unsigned Chips() const { return config_.chips; }
    FlashChip& Chip(unsigned lane) { return *chips_[lane]; }
    const FlashChip& Chip(unsigned lane) const { return *chips_[lane]; }
    bool AnyBusy() const;

    // Sectors of the bank (0-based), each spanning all lanes: start address and size.
    int SectorCount() const { return chips_[0]->SectorCount(); }
    uint64_t SectorStart(int sector) const;
    uint64_t SectorSize(int sector) const;
    int SectorAt(uint64_t addr) const;  // -1 outside the bank
    void SetSectorProtected(int sector, bool on);  // on every lane
    bool SectorProtected(int sector) const;

    // Faults: at target byte address `addr`, the bits set in stuckLow read 0 and the
    // bits set in stuckHigh read 1 whatever is programmed or erased.
    void SetStuckBits(uint64_t addr, uint8_t stuckLow, uint8_t stuckHigh);
    void ClearFaults();

    // Fills the whole array with `value` (no decoding), e.g. a fresh erased bank.
    void Fill(uint8_t value);

    // Bus cycles seen, for tests: "W addr=... data=..." / "R addr=..." lines.
    std::vector<std::string> log;
    bool logging = false;

private:
    struct BytePos {
        unsigned lane;
        unsigned shift;  // bit position of the byte within the lane value
    };
    BytePos Locate(unsigned posInBusWord) const;
    struct BusPlace {
        uint64_t word;  // bus word (= chip word) index from Base
        unsigned pos;   // byte position within the bus word
    };
    BusPlace Place(uint64_t addr) const;  // addr inside the bank
    bool SingleLaneCycle(uint64_t addr, size_t len, uint64_t& word, unsigned& pos) const;
    // Splits an access into one bus cycle per bus word touched; bytes outside the bank
    // read $FF and their writes go nowhere.
    void Access(uint64_t addr, size_t len, bool write, const uint8_t* data, uint8_t* out);
    void Cycle(uint64_t busWord, unsigned firstPos, const uint8_t* data, unsigned count, bool write,
               uint8_t* out);

    BankConfig config_;
    unsigned busBytes_;
    unsigned busShift_;  // busBytes_ is a power of two: 1 << busShift_
    uint64_t size_;
    std::vector<std::unique_ptr<FlashChip>> chips_;
    // Lane and shift of each byte position of a bus word (the wiring never changes).
    BytePos places_[32] = {};
};

// Builds a bank from a [Flash...] section of a board file (keys compared without
// regard to case). Keys (numbers as the board file writes them: decimal, "$hex",
// "0xhex", a trailing K or M):
//   Base             first address of the flash (default 0)
//   Chips            chips side by side on the bus: 1, 2, 4 or 8 (default 1)
//   ChipWidth        bits per chip: 8, 16 or 32 (default 8)
//   Family           AMD, INTEL or PAGE (default AMD)
//   SectorCount      sectors per chip (default 1)
//   SectorSize       default sector size in chip bytes (default $10000)
//   SectorSize<n>    size from sector n on, in chip bytes
//   ManufacturerId, DeviceId   identifier codes (default $01, $22; Intel $89, $18)
//   Unlock1, Unlock2, AddressMask   unlock cycle chip-word addresses (AMD and PAGE;
//                    default $555, $2AA, $7FF)
//   ProgramPolls, ErasePolls, ChipErasePolls   busy times in status polls (0, 2, 4)
//   Swapped          1: the flash data bus is wired little-endian (default 0)
//   Protect          comma-separated 1-based sector numbers protected / locked at start
//   Fill             initial content byte (default $FF)
// `cpuBigEndian` comes from the CPU of the board. On a bad value, null and `error`.
std::unique_ptr<LaneBank> MakeFlashBank(const IniSection& section, bool cpuBigEndian, std::string* error);

}  // namespace sim
