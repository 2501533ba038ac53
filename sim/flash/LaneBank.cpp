/*
 * Joins one to eight identical flash chips side by side on a data bus as one bank, and builds such
 * a bank from a board-file section. The constructor fixes a table that maps each byte position of
 * a bus word to a chip (lane) and a bit shift within that chip's word, in a byte order set by the
 * CPU endianness and the Swapped option. Read and Write take a fast path for one-chip banks.
 * Otherwise they go through Access, which splits a request into bus-word cycles, and Cycle turns
 * each into at most one read or write per touched chip. Peek, Poke, Fill and the fault and
 * protection setters reach the chip arrays directly, not through the command decoders.
 * MakeFlashBank checks the section's keys, builds the sector table, fills the array and applies
 * the Protect list.
 */
#include "flash/LaneBank.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <sstream>

#include "Plugins.h"

namespace sim {

LaneBank::LaneBank(const BankConfig& config) : config_(config) {
    // Only 1, 2, 4 or 8 chips are kept; any other count falls back to one chip. All chips come
    // from one ChipConfig, so every lane shares one size and sector table, which the sector
    // methods read from chip 0.
    if (config_.chips != 1 && config_.chips != 2 && config_.chips != 4 && config_.chips != 8) config_.chips = 1;
    for (unsigned i = 0; i < config_.chips; ++i) chips_.push_back(MakeChip(config_.chip));
    const unsigned w = chips_[0]->Config().width;
    busBytes_ = w * config_.chips;
    // busShift_ ends as the smallest shift with 1 << busShift_ >= busBytes_. With chip widths 1, 2
    // or 4 and a power-of-two chip count, busBytes_ is a power of two, so Place can split an
    // offset with a shift and a mask.
    busShift_ = 0;
    while ((1u << busShift_) < busBytes_) ++busShift_;
    size_ = chips_[0]->Words() * busBytes_;
    // Byte position 0 is the most significant byte when exactly one of CPU big-endian and Swapped
    // is set. Example with two 16-bit chips, little-endian: pos 0 maps to lane 0 shift 0, pos 2 to
    // lane 1 shift 0, and pos 3 to lane 1 shift 8. Big-endian puts pos 0 at bit 24, which is lane
    // 1 shift 8.
    const bool busBig = config_.cpuBigEndian != config_.swapped;
    for (unsigned pos = 0; pos < busBytes_ && pos < 32; ++pos) {
        const unsigned bit = busBig ? (busBytes_ - 1 - pos) * 8 : pos * 8;
        places_[pos] = {bit / (w * 8), bit % (w * 8)};
    }
}

bool LaneBank::AnyBusy() const {
    for (const auto& c : chips_)
        if (c->Busy()) return true;
    return false;
}

// The mask keeps the index within the 32 positions the constructor can fill.
LaneBank::BytePos LaneBank::Locate(unsigned pos) const { return places_[pos & 31]; }

void LaneBank::Cycle(uint64_t busWord, unsigned firstPos, const uint8_t* data, unsigned count, bool write,
                     uint8_t* out) {
    // The log line gives the absolute address of the first byte, the byte count and the data bytes
    // joined with the first byte most significant. Example: bytes AA 55 at position 2 of bus word
    // 0x10 on a 4-byte bus at base 0 log as W 42 2 AA55.
    if (write && logging) {
        char line[96];
        uint64_t v = 0;
        for (unsigned i = 0; i < count; ++i) v = (v << 8) | data[i];
        std::snprintf(line, sizeof line, "W %llX %u %llX",
                      static_cast<unsigned long long>(config_.base + busWord * busBytes_ + firstPos), count,
                      static_cast<unsigned long long>(v));
        log.emplace_back(line);
    }
    const unsigned chips = config_.chips;
    std::array<uint32_t, 8> laneValue{};
    std::array<uint32_t, 8> laneDriven{};
    std::array<bool, 8> touched{};
    // Only lanes that carry at least one byte of the access are marked touched; the other chips
    // see no cycle at all, so their command state machines do not advance.
    for (unsigned i = 0; i < count; ++i) {
        const BytePos p = Locate(firstPos + i);
        touched[p.lane] = true;
        if (write) {
            laneValue[p.lane] |= uint32_t{data[i]} << p.shift;
            laneDriven[p.lane] |= 0xFFu << p.shift;
        }
    }
    if (write) {
        for (unsigned lane = 0; lane < chips; ++lane) {
            if (!touched[lane]) continue;
            FlashChip& chip = *chips_[lane];
            // Data lines that no byte drives are set to 1. Because programming only clears bits, a
            // partial write changes only the driven bytes. The result is trimmed to the chip's
            // width.
            const uint32_t value = (laneValue[lane] | (~laneDriven[lane])) & chip.WordMask();
            chip.Write(busWord, value);
        }
        return;
    }
    // Each touched chip is read once, even when several bytes come from it, since a read can
    // change chip state such as toggle bits or a page commit.
    for (unsigned lane = 0; lane < chips; ++lane)
        if (touched[lane]) laneValue[lane] = chips_[lane]->Read(busWord);
    for (unsigned i = 0; i < count; ++i) {
        const BytePos p = Locate(firstPos + i);
        out[i] = static_cast<uint8_t>(laneValue[p.lane] >> p.shift);
    }
}

// Example on a 4-byte bus: offset 0x1A gives bus word 6 and byte position 2.
LaneBank::BusPlace LaneBank::Place(uint64_t addr) const {
    const uint64_t off = addr - config_.base;
    return {off >> busShift_, static_cast<unsigned>(off & (busBytes_ - 1))};
}

// Bytes outside the bank are handled one at a time: reads give 0xFF and writes are dropped. Inside
// the bank, each cycle runs to the end of the current bus word. Example with a 4-byte bus, offset
// 6 and length 5: one 2-byte cycle at word 1 position 2, then one 3-byte cycle at word 2 position
// 0.
void LaneBank::Access(uint64_t addr, size_t len, bool write, const uint8_t* data, uint8_t* out) {
    size_t done = 0;
    while (done < len) {
        if (!Contains(addr + done)) {
            if (!write) out[done] = 0xFF;
            ++done;
            continue;
        }
        const BusPlace at = Place(addr + done);
        const unsigned n = static_cast<unsigned>(std::min<size_t>(len - done, busBytes_ - at.pos));
        Cycle(at.word, at.pos, write ? data + done : nullptr, n, write, write ? nullptr : out + done);
        done += n;
    }
}

// The usual bus cycle of a one-chip bank: inside one bus word of the bank, not logged.
// Returns the bus word and the first byte position, or false for any other access.
bool LaneBank::SingleLaneCycle(uint64_t addr, size_t len, uint64_t& word, unsigned& pos) const {
    // Refusing while logging keeps every logged access on the Cycle path, which writes the log
    // line.
    if (config_.chips != 1 || logging || addr < config_.base) return false;
    const uint64_t off = addr - config_.base;
    pos = static_cast<unsigned>(off & (busBytes_ - 1));
    // Rejects offsets past the bank and accesses that would cross into the next bus word.
    if (off >= size_ || len > busBytes_ - pos) return false;
    word = off >> busShift_;
    return true;
}

void LaneBank::Read(uint64_t addr, uint8_t* out, size_t len) {
    uint64_t word;
    unsigned pos;
    if (!SingleLaneCycle(addr, len, word, pos)) return Access(addr, len, false, nullptr, out);
    const uint32_t value = chips_[0]->Read(word);
    // With one chip every position is lane 0, so only each byte's shift is needed.
    for (size_t i = 0; i < len; ++i) out[i] = static_cast<uint8_t>(value >> Locate(pos + i).shift);
}

void LaneBank::Write(uint64_t addr, const uint8_t* data, size_t len) {
    uint64_t word;
    unsigned pos;
    if (!SingleLaneCycle(addr, len, word, pos)) return Access(addr, len, true, data, nullptr);
    uint32_t value = 0, driven = 0;
    for (size_t i = 0; i < len; ++i) {
        const unsigned shift = Locate(pos + i).shift;
        value |= uint32_t{data[i]} << shift;
        driven |= 0xFFu << shift;
    }
    FlashChip& chip = *chips_[0];
    // Undriven bits go high, as in Cycle.
    chip.Write(word, (value | ~driven) & chip.WordMask());
}

void LaneBank::ReadCycles(uint64_t addr, uint8_t* out, size_t count, unsigned size) {
    // One Read of size bytes per step, so a block becomes a run of separate bus cycles of that
    // width.
    for (size_t off = 0; off < count; off += size) Read(addr + off, out + off, size);
}

void LaneBank::WriteCycles(uint64_t addr, const uint8_t* data, size_t count, unsigned size) {
    for (size_t off = 0; off < count; off += size) Write(addr + off, data + off, size);
}

void LaneBank::Peek(uint64_t addr, uint8_t* out, size_t len) const {
    // Reads the arrays through PeekWord, so the result does not depend on any chip's command mode;
    // addresses outside the bank give 0xFF.
    for (size_t i = 0; i < len; ++i, ++addr) {
        if (!Contains(addr)) {
            out[i] = 0xFF;
            continue;
        }
        const BusPlace at = Place(addr);
        const BytePos p = Locate(at.pos);
        out[i] = static_cast<uint8_t>(chips_[p.lane]->PeekWord(at.word) >> p.shift);
    }
}

void LaneBank::Poke(uint64_t addr, const uint8_t* data, size_t len) {
    for (size_t i = 0; i < len; ++i, ++addr) {
        if (!Contains(addr)) continue;
        const BusPlace at = Place(addr);
        const BytePos p = Locate(at.pos);
        FlashChip& chip = *chips_[p.lane];
        // Poke the raw cell, not the value with stuck bits shown.
        uint32_t v = chip.PeekWord(at.word);
        // Only the addressed byte of the chip word changes; the word's other bytes keep their raw
        // contents.
        v = (v & ~(0xFFu << p.shift)) | (uint32_t{data[i]} << p.shift);
        chip.PokeWord(at.word, v);
    }
}

void LaneBank::Tick() {
    // Every lane gets the same poll and counts down its own busy time.
    for (auto& c : chips_) c->Tick();
}

std::optional<uint64_t> LaneBank::Erasures() const {
    uint64_t n = 0;
    // Sum of every lane's erase counter; the optional always holds a value here.
    for (const auto& c : chips_) n += c->erases;
    return n;
}

uint64_t LaneBank::SectorStart(int sector) const {
    // A chip word and a bus word share one index, so a sector's bus address is its first chip word
    // times the bus width. Example: a 0x10000-byte sector on two 16-bit chips holds 0x8000 chip
    // words and spans 0x20000 bus bytes.
    return config_.base + chips_[0]->SectorFirstWord(sector) * busBytes_;
}

uint64_t LaneBank::SectorSize(int sector) const { return chips_[0]->SectorWords(sector) * busBytes_; }

int LaneBank::SectorAt(uint64_t addr) const {
    if (!Contains(addr)) return -1;
    return chips_[0]->SectorOf(Place(addr).word);
}

void LaneBank::SetSectorProtected(int sector, bool on) {
    // Protection is set in every lane so that all chips holding a sector's bytes agree;
    // SectorProtected then asks chip 0 only.
    for (auto& c : chips_) c->SetProtected(sector, on);
}

bool LaneBank::SectorProtected(int sector) const { return chips_[0]->IsProtected(sector); }

void LaneBank::SetStuckBits(uint64_t addr, uint8_t stuckLow, uint8_t stuckHigh) {
    if (!Contains(addr)) return;
    const BusPlace at = Place(addr);
    const BytePos p = Locate(at.pos);
    // The byte masks are shifted to the byte's place in its lane's word, so the fault touches only
    // that bus byte.
    chips_[p.lane]->SetStuckBits(at.word, uint32_t{stuckLow} << p.shift, uint32_t{stuckHigh} << p.shift);
}

void LaneBank::ClearFaults() {
    for (auto& c : chips_) c->ClearFaults();
}

void LaneBank::Fill(uint8_t value) {
    for (auto& c : chips_) {
        uint32_t v = 0;
        // The byte is repeated across the chip width, so 0xA5 on a 16-bit chip puts 0xA5A5 into
        // every word.
        for (unsigned b = 0; b < c->Config().width; ++b) v |= uint32_t{value} << (8 * b);
        for (uint64_t w = 0; w < c->Words(); ++w) c->PokeWord(w, v);
    }
}

// ---------------------------------------------------------------- board file

namespace {

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

class Keys {
public:
    explicit Keys(const IniSection& section) {
        for (const auto& [k, v] : section.entries) map_.emplace(Lower(k), v);  // the first wins
    }
    bool Has(const std::string& key) const { return map_.count(Lower(key)) != 0; }
    std::string Text(const std::string& key, const std::string& def) const {
        auto it = map_.find(Lower(key));
        return it == map_.end() ? def : it->second;
    }
    // A missing key gives the default and succeeds. A present key that ParseBoardNumber rejects
    // sets an error naming the key and fails, which aborts the whole bank.
    bool Number(const std::string& key, uint64_t def, uint64_t& out, std::string* error) const {
        auto it = map_.find(Lower(key));
        if (it == map_.end()) {
            out = def;
            return true;
        }
        if (const auto v = ParseBoardNumber(it->second)) {
            out = *v;
            return true;
        }
        if (error) *error = key + " is not a number: " + it->second;
        return false;
    }

private:
    std::map<std::string, std::string> map_;
};

}  // namespace

std::unique_ptr<LaneBank> MakeFlashBank(const IniSection& section, bool cpuBigEndian, std::string* error) {
    const Keys keys(section);
    BankConfig cfg;
    cfg.cpuBigEndian = cpuBigEndian;
    // Family is matched case-insensitively and defaults to AMD; Intel changes the default IDs to
    // 0x89 and 0x18.
    const std::string family = Lower(keys.Text("Family", "AMD"));
    if (family == "amd") cfg.chip.family = ChipFamily::Amd;
    else if (family == "intel") cfg.chip.family = ChipFamily::Intel;
    else if (family == "page") cfg.chip.family = ChipFamily::Page;
    else {
        if (error) *error = "Family must be AMD, INTEL or PAGE: " + keys.Text("Family", "");
        return nullptr;
    }
    const bool intel = cfg.chip.family == ChipFamily::Intel;
    uint64_t base, chips, bits, count, size, manu, dev, u1, u2, am, pp, ep, cp, swapped, fill;
    // The chain stops at the first failing key, so the error names that key.
    if (!keys.Number("Base", 0, base, error) || !keys.Number("Chips", 1, chips, error) ||
        !keys.Number("ChipWidth", 8, bits, error) || !keys.Number("SectorCount", 1, count, error) ||
        !keys.Number("SectorSize", 0x10000, size, error) ||
        !keys.Number("ManufacturerId", intel ? 0x89 : 0x01, manu, error) ||
        !keys.Number("DeviceId", intel ? 0x18 : 0x22, dev, error) || !keys.Number("Unlock1", 0x555, u1, error) ||
        !keys.Number("Unlock2", 0x2AA, u2, error) || !keys.Number("AddressMask", 0x7FF, am, error) ||
        !keys.Number("ProgramPolls", 0, pp, error) || !keys.Number("ErasePolls", 2, ep, error) ||
        !keys.Number("ChipErasePolls", 4, cp, error) || !keys.Number("Swapped", 0, swapped, error) ||
        !keys.Number("Fill", 0xFF, fill, error))
        return nullptr;
    if (chips != 1 && chips != 2 && chips != 4 && chips != 8) {
        if (error) *error = "Chips must be 1, 2, 4 or 8";
        return nullptr;
    }
    if (bits != 8 && bits != 16 && bits != 32) {
        if (error) *error = "ChipWidth must be 8, 16 or 32";
        return nullptr;
    }
    // Example: 8 chips of 16 bits make a 128-bit bus and are refused, while 4 of 16 or 2 of 32
    // make 64 bits and pass.
    if (chips * bits > 64) {
        if (error) *error = "the data bus is wider than 64 bits";
        return nullptr;
    }
    if (count < 1 || count > 4096 || size == 0) {
        if (error) *error = "SectorCount must be 1..4096 and SectorSize above 0";
        return nullptr;
    }
    cfg.base = base;
    cfg.chips = static_cast<unsigned>(chips);
    cfg.swapped = swapped != 0;
    // ChipWidth is read in bits, but the chip config keeps bytes.
    cfg.chip.width = static_cast<unsigned>(bits / 8);
    cfg.chip.manufacturerId = static_cast<uint32_t>(manu);
    cfg.chip.deviceId = static_cast<uint32_t>(dev);
    cfg.chip.unlock1 = static_cast<uint32_t>(u1);
    cfg.chip.unlock2 = static_cast<uint32_t>(u2);
    cfg.chip.addressMask = static_cast<uint32_t>(am);
    cfg.chip.programPolls = static_cast<unsigned>(pp);
    cfg.chip.erasePolls = static_cast<unsigned>(ep);
    cfg.chip.chipErasePolls = static_cast<unsigned>(cp);
    uint64_t total = 0;
    uint64_t current = size;
    // SectorSize applies from sector 1 on. A nonzero SectorSizeN replaces it from sector N until
    // the next override, and zero counts as absent. Example: SectorCount 4, SectorSize 0x10000 and
    // SectorSize2 0x2000 give 0x10000, 0x2000, 0x2000, 0x2000.
    for (uint64_t n = 1; n <= count; ++n) {
        uint64_t s = 0;
        if (!keys.Number("SectorSize" + std::to_string(n), 0, s, error)) return nullptr;
        if (s != 0) current = s;
        if (current % cfg.chip.width != 0) {
            if (error) *error = "a sector size is not a multiple of the chip width";
            return nullptr;
        }
        cfg.chip.sectorSizes.push_back(current);
        total += current;
    }
    // The limit is on one chip; the bank spans total times Chips bytes.
    if (total > (uint64_t{256} << 20)) {
        if (error) *error = "the flash is larger than 256 MB per chip";
        return nullptr;
    }
    // In unsigned arithmetic, the bank's last address wraps below base when the bank passes the
    // top of the address space.
    if (base + (total * chips - 1) < base) {
        if (error) *error = "the flash passes the top of the address space";
        return nullptr;
    }
    cfg.chip.bytes = total;
    auto bank = std::make_unique<LaneBank>(cfg);
    // The initial content is written with raw pokes before any sector is protected.
    bank->Fill(static_cast<uint8_t>(fill));
    // Protect lists 1-based sector numbers separated by commas. Blank items are skipped, and an
    // item that does not parse counts as 0 and fails the range check.
    std::stringstream list(keys.Text("Protect", ""));
    std::string item;
    while (std::getline(list, item, ',')) {
        if (item.find_first_not_of(" \t") == std::string::npos) continue;
        const auto parsed = ParseBoardNumber(item);
        const uint64_t n = parsed ? *parsed : 0;
        if (n < 1 || n > static_cast<uint64_t>(bank->SectorCount())) {
            if (error) *error = "Protect names no sector: " + item;
            return nullptr;
        }
        // Converted to 0-based and applied to every lane.
        bank->SetSectorProtected(static_cast<int>(n - 1), true);
    }
    return bank;
}

namespace {
// Every [Flash...] section of the board file becomes one bank of lane-wired chips.
const RegisterFlashFactory kFlashFactory([](const IniSection& section, const BoardConfig& board,
                                            std::string& error) -> std::unique_ptr<FlashBank> {
    // The board's CPU endianness becomes the bank's cpuBigEndian, which the Swapped option can
    // then invert.
    return MakeFlashBank(section, board.bigEndian, &error);
});
}  // namespace

}  // namespace sim
