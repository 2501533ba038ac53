/*
 * Reads a chip's sector keys from a flash.ini section and turns them into a table of sector starts
 * and sizes, scaled by the chips per bus. The table also holds the end address, the inclusive byte
 * range and whether everything lies at or below `max_address`. ReadSectorLayout produces the
 * SectorLayout that BuildSectorTable consumes, and the ini overload chains the two. Starts
 * saturate at `max_address`, while a 128-bit running sum still sees a flash that would pass it.
 */
#include "files/SectorTable.h"

#include <stdexcept>

#include "files/LargeIniFile.h"

namespace bh {

uint64_t MaxAddressFor(int address_bytes) {
    return address_bytes == 8 ? ~0ull : 0xFFFFFFFFull;
}

SectorLayout ReadSectorLayout(const TLargeIniFile& flash_ini, const std::string& chip_section) {
    SectorLayout layout;
    int32_t count = flash_ini.ReadInteger(chip_section, "SectorCount", 0);
    // A zero or negative SectorCount gives a layout, and so a table, with no sectors.
    layout.count = count > 0 ? static_cast<uint32_t>(count) : 0;
    if (layout.count > kMaxSectorCount)
        throw std::runtime_error("Sector Count of " + std::to_string(layout.count) + " is above the limit of " +
                                 std::to_string(kMaxSectorCount) + " Sectors");
    layout.default_size = static_cast<uint32_t>(flash_ini.ReadInteger(chip_section, "SectorSize", 0));
    layout.size_from.resize(layout.count);
    // Keys are 1-based (SectorSize1 fills size_from[0]); a missing key reads 0, meaning the size
    // before it carries on.
    for (uint32_t n = 1; n <= layout.count; ++n)
        layout.size_from[n - 1] = static_cast<uint32_t>(
            flash_ini.ReadInteger(chip_section, "SectorSize" + std::to_string(n), 0));
    return layout;
}

SectorTable BuildSectorTable(const SectorLayout& layout, uint32_t chips, uint64_t base,
                             uint64_t max_address) {
    SectorTable table;
    table.sectors.reserve(layout.count);
    // Example: SectorSize 0x10000 with 2 chips gives 0x20000 bytes per sector until a non-zero
    // SectorSize<n> replaces it.
    uint64_t size = static_cast<uint64_t>(layout.default_size) * chips;
    uint64_t start = base;
    unsigned __int128 next = base;  // where the next sector really starts
    table.fits = base <= max_address;
    for (uint32_t n = 1; n <= layout.count; ++n) {
        uint32_t from = n <= layout.size_from.size() ? layout.size_from[n - 1] : 0;
        if (from != 0) size = static_cast<uint64_t>(from) * chips;
        // Because `next` is 128-bit, next + size - 1 can pass 2^64-1 without wrapping; a zero-size
        // sector never clears `fits`.
        if (size != 0 && next + size - 1 > max_address) table.fits = false;
        next += size;
        table.sectors.push_back({start, size});
        // Saturating step: with max_address 0xFFFFFFFF, start 0xFFFF0000 and size 0x20000, start
        // becomes 0xFFFFFFFF instead of wrapping.
        if (start <= max_address && size <= max_address - start)
            start += size;
        else
            start = max_address;
    }
    // The saturation means start cannot wrap, so it is 0 only when base is 0 and no sector had a
    // size.
    table.end = start == 0 ? max_address : start;
    table.range.first = base;
    // next passes base only if some sector had a non-zero size; otherwise the range keeps its
    // empty default unless base is 0.
    if (next > base) {
        const unsigned __int128 last = next - 1;
        table.range.last = last > max_address ? max_address : static_cast<uint64_t>(last);
        table.range.empty = base > max_address;
    } else if (base == 0) {
        table.range.last = max_address;
        table.range.empty = false;
    }
    return table;
}

SectorTable BuildSectorTable(const TLargeIniFile& flash_ini, const std::string& chip_section,
                             uint32_t chips, uint64_t base, uint64_t max_address) {
    return BuildSectorTable(ReadSectorLayout(flash_ini, chip_section), chips, base, max_address);
}

std::string SectorSizeText(uint64_t size) {
    if (size < 1024) return std::to_string(size);
    return std::to_string(size / 1024) + "K";
}

}  // namespace bh
