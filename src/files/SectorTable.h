#pragma once
// The sector table of a flash chip: the one rule every window and dialog follows.
//   SectorCount sectors; size of sector n = SectorSize<n> (when non-zero, and it then
//   holds for the following sectors) or SectorSize, times the chips per bus; sector 1
//   starts at the flash base, each further one at the previous start plus the previous
//   size. Starts never pass `max_address`: a start that would pass it (or a start that
//   already lies above it) becomes `max_address`. The end is the first address after
//   the last sector, or `max_address` when that comes out as 0.
#include <cstdint>
#include <string>
#include <vector>

class TLargeIniFile;

namespace bh {

struct FlashSector {
    uint64_t start = 0;
    uint64_t size = 0;  // bytes on the bus (chip size times chips per bus)
};

// The bytes a flash covers, by its first and its last address (both inclusive), so
// that a flash ending at the top of the address space needs no end beyond it. Every
// dialog holds the flash this way; `empty` is a flash of no bytes.
struct FlashRange {
    uint64_t first = 0;
    uint64_t last = 0;
    bool empty = true;
    // Every address of [from, to] lies in the flash (false for to < from).
    bool Holds(uint64_t from, uint64_t to) const { return !empty && from <= to && from >= first && to <= last; }
    bool Holds(uint64_t address) const { return Holds(address, address); }
    // The last address to show for the flash (its first when it is empty).
    uint64_t LastShown() const { return empty ? first : last; }
};

struct SectorTable {
    std::vector<FlashSector> sectors;  // sectors[n - 1] is sector n
    uint64_t end = 0;                  // flash_end_address
    // The flash's bytes: the base to the last byte of the last sector, at most
    // `max_address`; base 0 without sectors of any size is the whole address space (as
    // `end` says), any other base without them a flash of no bytes.
    FlashRange range;
    // The base and every byte of every sector lie at or below `max_address` (a table
    // that does not fit shows sectors stuck at the top and must not be used).
    bool fits = true;
    size_t Count() const { return sectors.size(); }
};

// The chip's sector keys, as read from its flash.ini section.
struct SectorLayout {
    uint32_t count = 0;                   // SectorCount
    uint32_t default_size = 0;            // SectorSize, bytes of one chip
    std::vector<uint32_t> size_from;      // size_from[n - 1] = SectorSize<n> (0 = none)
};

// Reads SectorCount, SectorSize and SectorSize<n> of `chip_section`. A value that is not
// an integer raises bh::EConvertError. Negative counts read as 0. A count above
// kMaxSectorCount raises std::runtime_error with "Sector Count of N is above the limit
// of <kMaxSectorCount> Sectors" (a broken description must not exhaust memory).
SectorLayout ReadSectorLayout(const TLargeIniFile& flash_ini, const std::string& chip_section);

// The rule. `chips` is the number of chips side by side (1, 2, 4 or 8).
SectorTable BuildSectorTable(const SectorLayout& layout, uint32_t chips, uint64_t base,
                             uint64_t max_address);
SectorTable BuildSectorTable(const TLargeIniFile& flash_ini, const std::string& chip_section,
                             uint32_t chips, uint64_t base, uint64_t max_address);

// Size column text: decimal below 1024, else whole KB followed by "K" (1536 -> "1K").
std::string SectorSizeText(uint64_t size);

// The dialogs' sector tables hold at most this many sectors.
constexpr size_t kMaxDialogSectors = 4096;
// No flash chip description may list more sectors than this.
constexpr uint32_t kMaxSectorCount = 65536;

// Highest address for a CPU address width in bytes (8 -> 2^64-1, anything else 2^32-1).
uint64_t MaxAddressFor(int address_bytes);

}  // namespace bh
