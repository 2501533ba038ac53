/*
 * Holds an on-chip flash bank as a byte vector that starts at base_. Make builds it from a
 * board-file section and picks one of two layouts: SAM7, with pages and lock regions, or LPC, with
 * a sector table. Peek and Poke give byte access that ignores anything outside the bank. SAM7
 * pages are replaced whole by WritePage and refused when their lock region is locked. LPC sectors
 * are changed by Program, which only clears bits, and by EraseSector. Lock state is a set of
 * region numbers, each being the offset from base_ divided by the region size.
 */
#include "arm/OnChipFlash.h"

#include <algorithm>
#include <cstring>
#include <sstream>

namespace sim::arm {

namespace {
// Used so that Family=SAM7 matches in any letter case.
std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
// Upper bound on Size, checked for both kinds of bank.
constexpr uint64_t kMaxBytes = 16ull << 20;
}  // namespace

// Addresses outside [base_, base_ + size) read as $FF, the erased value.
void OnChipFlash::Peek(uint64_t addr, uint8_t* out, size_t len) const {
    for (size_t i = 0; i < len; ++i) {
        const uint64_t off = addr + i - base_;
        out[i] = addr + i >= base_ && off < bytes_.size() ? bytes_[off] : 0xFF;
    }
}

// Bytes outside the bank are dropped one by one, so a write that only partly overlaps the bank
// changes just the part inside.
void OnChipFlash::Poke(uint64_t addr, const uint8_t* data, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        const uint64_t off = addr + i - base_;
        if (addr + i >= base_ && off < bytes_.size()) bytes_[off] = data[i];
    }
}

// The region is the offset divided by lockRegion_; with $4000 regions, base_ + $4100 falls in
// region 1.
bool OnChipFlash::Locked(uint64_t addr) const { return locked_.count((addr - base_) / lockRegion_) != 0; }

void OnChipFlash::SetLocked(uint64_t addr, bool on) {
    const uint64_t region = (addr - base_) / lockRegion_;
    if (on) locked_.insert(region);
    else locked_.erase(region);
}

// Nothing changes and false is returned unless the whole page lies in the bank and the region
// holding pageAddr is unlocked; the page is replaced outright, not ANDed with what it holds.
bool OnChipFlash::WritePage(uint64_t pageAddr, const uint8_t* data) {
    if (!Contains(pageAddr, pageSize_) || Locked(pageAddr)) return false;
    std::memcpy(&bytes_[pageAddr - base_], data, pageSize_);
    return true;
}

// Linear scan of the sector table; SAM7 banks have an empty table, so every address gives -1
// there.
int OnChipFlash::SectorOf(uint64_t addr) const {
    for (size_t n = 0; n < sectors_.size(); ++n)
        if (addr >= sectors_[n].first && addr - sectors_[n].first < sectors_[n].second) return static_cast<int>(n);
    return -1;
}

// An out-of-range sector number is ignored.
void OnChipFlash::EraseSector(size_t n) {
    if (n >= sectors_.size()) return;
    std::fill_n(bytes_.begin() + static_cast<ptrdiff_t>(sectors_[n].first - base_), sectors_[n].second, 0xFF);
}

// AND keeps programming to 1-to-0 changes; bytes outside the bank are skipped.
void OnChipFlash::Program(uint64_t addr, const uint8_t* data, size_t len) {
    for (size_t i = 0; i < len; ++i)
        if (Contains(addr + i)) bytes_[addr + i - base_] &= data[i];
}

std::unique_ptr<OnChipFlash> OnChipFlash::Make(const IniSection& s, std::string& error) {
    auto bank = std::make_unique<OnChipFlash>();
    // Any exception from the section getters ends up in error, and null is returned.
    try {
        // Any Family other than sam7, including a missing one, makes an LPC bank.
        bank->kind_ = Lower(s.Get("Family")) == "sam7" ? Kind::Sam7 : Kind::Lpc;
        bank->base_ = s.GetNumber("Base", 0);
        uint64_t size = s.GetNumber("Size", 0);
        if (bank->kind_ == Kind::Sam7) {
            // PageSize falls back to SectorSize1, then to $100.
            bank->pageSize_ = static_cast<uint32_t>(s.GetNumber("PageSize", s.GetNumber("SectorSize1", 0x100)));
            bank->controller_ = s.GetNumber("Controller", 0xFFFFFF60);
            bank->lockRegion_ = static_cast<uint32_t>(s.GetNumber("LockRegionSize", 0x4000));
            if (bank->pageSize_ == 0 || bank->lockRegion_ == 0 || bank->lockRegion_ % bank->pageSize_ != 0) {
                error = "PageSize and LockRegionSize must be non-zero, the region a multiple of the page";
                return nullptr;
            }
        } else {
            // The flash.ini rule: SectorSize<n> holds from sector n on.
            const uint64_t count = s.GetNumber("SectorCount", 1);
            uint64_t sectorSize = s.GetNumber("SectorSize", 0x1000);
            if (count == 0 || count > 4096) {
                error = "SectorCount must lie between 1 and 4096";
                return nullptr;
            }
            uint64_t at = bank->base_;
            for (uint64_t n = 1; n <= count; ++n) {
                // SectorSize<n> replaces the running size from sector n on: SectorCount=10,
                // SectorSize=$1000, SectorSize9=$10000 gives eight 4 KB sectors and then two 64 KB
                // ones.
                const uint64_t from = s.GetNumber("SectorSize" + std::to_string(n), 0);
                if (from != 0) sectorSize = from;
                bank->sectors_.emplace_back(at, sectorSize);
                at += sectorSize;
            }
            // With no Size, an LPC bank is exactly as long as its sectors.
            if (size == 0) size = at - bank->base_;
        }
        if (size == 0 || size > kMaxBytes) {
            error = "Size must lie between 1 byte and 16 MB";
            return nullptr;
        }
        // The bank starts filled with Fill, which is $FF unless the section sets it.
        bank->bytes_.assign(size, static_cast<uint8_t>(s.GetNumber("Fill", 0xFF)));
        std::stringstream list(s.Get("Locked"));
        std::string item;
        // Locked holds 1-based region numbers separated by commas; blank items are skipped, and
        // "1, 3" locks regions 0 and 2.
        while (std::getline(list, item, ',')) {
            if (item.find_first_not_of(" \t") == std::string::npos) continue;
            const auto n = ParseBoardNumber(item);
            // Rounded up, so a partial region at the end counts: Size $5000 with $4000 regions
            // allows 1 and 2.
            const uint64_t regions = (size + bank->lockRegion_ - 1) / bank->lockRegion_;
            if (!n || *n < 1 || *n > regions) {
                error = "Locked names no lock region: " + item;
                return nullptr;
            }
            bank->locked_.insert(*n - 1);
        }
    } catch (const std::exception& e) {
        error = e.what();
        return nullptr;
    }
    return bank;
}

}  // namespace sim::arm
