/*
 * Simulates parallel NOR flash chips as arrays of words that are width bytes wide. The base class
 * keeps the storage, a sector table, protection flags, stuck-bit faults and the busy counters.
 * Three command machines sit on top of it: AMD-style unlock sequences, an Intel-style command and
 * status register, and a page-write variant that buffers one page. Callers drive a chip through
 * Write and Read and advance its busy time with Tick; MakeChip chooses the machine from
 * config.family. Programming only clears bits, erasing sets words to mask_, and Stored applies
 * stuck bits on every read, so faults show up as verify or status failures.
 */
#include "flash/FlashChip.h"

#include <algorithm>

namespace sim {

namespace {
// Width 1 gives $FF and width 2 gives $FFFF; widths of 4 or more take the first branch, which
// avoids a 32-bit shift by 32.
uint32_t MaskFor(unsigned width) { return width >= 4 ? 0xFFFFFFFFu : ((1u << (8 * width)) - 1u); }
}  // namespace

FlashChip::FlashChip(const ChipConfig& config) : config_(config), mask_(MaskFor(config.width)) {
    // Any width other than 1, 2 or 4 falls back to bytes; mask_ must be reset as well, because it
    // was computed from the bad width (width 3 would have left $FFFFFF).
    if (config_.width != 1 && config_.width != 2 && config_.width != 4) config_.width = 1, mask_ = 0xFF;
    // At least one word, even when bytes is smaller than width; every word starts erased.
    const uint64_t words = std::max<uint64_t>(1, config_.bytes / config_.width);
    words_.assign(words, mask_);
    // Sector sizes in bytes become word indexes of each sector's first word: bytes $10000, width 2
    // and sizes {$2000, $2000, $C000} give 0, $1000 and $2000. Sizes that start past the end are
    // dropped, and an empty list gives one sector over the whole chip.
    std::vector<uint64_t> sizes = config_.sectorSizes;
    if (sizes.empty()) sizes.push_back(config_.bytes);
    uint64_t first = 0;
    for (uint64_t size : sizes) {
        if (first >= words) break;
        sectorFirstWord_.push_back(first);
        first += std::max<uint64_t>(1, size / config_.width);
    }
    protected_.assign(sectorFirstWord_.size(), false);
}

void FlashChip::Tick() {
    if (busy_ > 0) --busy_;
}

// Reads past the end give erased data. A stuck entry clears its first mask, then sets its second:
// stored $FF with stuck-low $01 reads $FE. words_ itself is left unchanged.
uint32_t FlashChip::Stored(uint64_t word) const {
    if (word >= words_.size()) return mask_;
    uint32_t v = words_[word];
    if (!stuck_.empty()) {
        auto it = stuck_.find(word);
        if (it != stuck_.end()) v = (v & ~it->second.first) | it->second.second;
    }
    return v & mask_;
}

// Returns what a read would show, stuck bits included, without passing through the command state.
uint32_t FlashChip::PeekWord(uint64_t word) const { return Stored(word); }

// Raw store that skips the AND rule and the programs counter.
void FlashChip::PokeWord(uint64_t word, uint32_t value) {
    if (word < words_.size()) words_[word] = value & mask_;
}

// upper_bound finds the first sector that starts after word, and the one before it holds word:
// with starts {0, $1000, $2000}, word $1800 gives 1. Words past the end map to the last sector, so
// callers check words_.size() first.
int FlashChip::SectorOf(uint64_t word) const {
    auto it = std::upper_bound(sectorFirstWord_.begin(), sectorFirstWord_.end(), word);
    return static_cast<int>(it - sectorFirstWord_.begin()) - 1;
}

// An invalid sector gives words_.size(), so loops that start there run no times.
uint64_t FlashChip::SectorFirstWord(int sector) const {
    return sector >= 0 && sector < SectorCount() ? sectorFirstWord_[sector] : words_.size();
}

// The last sector runs to the end of the chip even when the given sizes added up to less.
uint64_t FlashChip::SectorWords(int sector) const {
    if (sector < 0 || sector >= SectorCount()) return 0;
    const uint64_t end = sector + 1 < SectorCount() ? sectorFirstWord_[sector + 1] : words_.size();
    return end - sectorFirstWord_[sector];
}

void FlashChip::SetProtected(int sector, bool on) {
    // Calls that change nothing return early, which keeps protectedCount_ equal to the number of
    // set flags.
    if (sector < 0 || sector >= SectorCount() || protected_[sector] == on) return;
    protected_[sector] = on;
    if (on) ++protectedCount_;
    else --protectedCount_;
}

bool FlashChip::IsProtected(int sector) const {
    return sector >= 0 && sector < SectorCount() && protected_[sector];
}

void FlashChip::SetStuckBits(uint64_t word, uint32_t stuckLow, uint32_t stuckHigh) {
    // Two zero masks remove the entry; other masks are cut to the chip width.
    if (stuckLow == 0 && stuckHigh == 0) {
        stuck_.erase(word);
        return;
    }
    stuck_[word] = {stuckLow & mask_, stuckHigh & mask_};
}

// Clears stuck bits and protection only; data and counters stay.
void FlashChip::ClearFaults() {
    stuck_.clear();
    std::fill(protected_.begin(), protected_.end(), false);
    protectedCount_ = 0;
}

void FlashChip::ProgramWord(uint64_t word, uint32_t value) {
    if (word >= words_.size()) return;
    // Programming $F0 over $3C leaves $30; programs counts the call even when no bit changes.
    words_[word] &= value & mask_;
    ++programs;
}

void FlashChip::EraseWords(uint64_t first, uint64_t count) {
    for (uint64_t w = first; w < first + count && w < words_.size(); ++w) words_[w] = mask_;
}

// erases is counted even for an invalid sector, which erases nothing.
void FlashChip::EraseSector(int sector) {
    EraseWords(SectorFirstWord(sector), SectorWords(sector));
    ++erases;
}

// Protected sectors are skipped, and the whole chip counts as one erase.
void FlashChip::EraseChip() {
    for (int s = 0; s < SectorCount(); ++s)
        if (!IsProtected(s)) EraseWords(SectorFirstWord(s), SectorWords(s));
    ++erases;
}

// Goes through Stored, so a stuck-low bit makes an erase check fail.
bool FlashChip::SectorErased(int sector) const {
    const uint64_t first = SectorFirstWord(sector);
    for (uint64_t w = first; w < first + SectorWords(sector); ++w)
        if (Stored(w) != mask_) return false;
    return true;
}

// ---------------------------------------------------------------- AMD style

uint32_t AmdChip::StatusRead() {
    toggle_ = !toggle_;
    // DQ7 is the complement of bit 7 of the data being polled, DQ6 flips on each read and DQ5
    // marks failure; polling after a program of $55 alternates $C0 and $80.
    uint32_t v = (~pollData_ & 0x80) | (toggle_ ? 0x40u : 0u);
    if (state_ == State::Failed) v |= 0x20;
    return v;
}

uint32_t AmdChip::Read(uint64_t word) {
    switch (state_) {
        case State::Busy:
        case State::Failed:
            return StatusRead();
        case State::Autoselect:
            // Autoselect decodes the low two word bits: 0 gives the manufacturer, 1 the device and
            // 2 the protection of that word's sector.
            switch (word & 3) {
                case 0: return config_.manufacturerId & mask_;
                case 1: return config_.deviceId & mask_;
                case 2: return WordProtected(word) ? 1u : 0u;
                default: return 0;
            }
        default:
            return Stored(word);
    }
}

void AmdChip::Write(uint64_t word, uint32_t value) {
    const uint8_t cmd = static_cast<uint8_t>(value);
    const bool atUnlock1 = AtUnlock1(word);
    switch (state_) {
        case State::Busy:
            return;  // the embedded algorithm ignores the bus (suspend is not modelled)
        case State::Failed:
            // Only $F0 leaves the failed state; other writes leave DQ5 showing.
            if (cmd == 0xF0) state_ = State::Read;
            return;
        case State::Read:
        case State::Autoselect:
            if (IsUnlock1(word, cmd)) state_ = State::Unlock1;
            else if (cmd == 0xF0) state_ = State::Read;
            return;
        case State::Unlock1:
            state_ = IsUnlock2(word, cmd) ? State::Unlock2 : State::Read;
            return;
        case State::Unlock2:
            // The command after both unlock cycles must be written at the first unlock address, or
            // the chip goes back to read mode.
            if (!atUnlock1) state_ = State::Read;
            else if (cmd == 0xA0) state_ = State::ProgramSetup;
            else if (cmd == 0x80) state_ = State::Erase1;
            else if (cmd == 0x90) state_ = State::Autoselect;
            else if (cmd == 0x60) state_ = State::ProtectSetup;
            else state_ = State::Read;
            return;
        case State::ProtectSetup: {
            const int sector = word < words_.size() ? SectorOf(word) : -1;
            // A second $60 inside the chip protects that sector and goes to autoselect, where word
            // offset 2 reads the protection back.
            if (cmd == 0x60 && sector >= 0) {
                SetProtected(sector, true);
                state_ = State::Autoselect;
            } else {
                state_ = State::Read;
            }
            return;
        }
        case State::ProgramSetup: {
            value &= mask_;
            pollData_ = value;
            // A program outside the chip or in a protected sector is dropped with no busy time and
            // no failure.
            if (word >= words_.size() || WordProtected(word)) {
                busy_ = 0;
                state_ = State::Read;
                return;
            }
            const uint32_t before = Stored(word);
            ProgramWord(word, value);
            // Failure comes from asking a 0 bit to become 1, or from a bit that stays set (stuck
            // high): stored $0F programmed with $F0 fails.
            const bool zeroToOne = (value & ~before) != 0;
            const bool cannotClear = (Stored(word) & ~value) != 0;
            afterBusy_ = (zeroToOne || cannotClear) ? State::Failed : State::Read;
            busy_ = config_.programPolls;
            // With zero programPolls the result takes effect at once, with no Busy phase.
            state_ = busy_ > 0 ? State::Busy : afterBusy_;
            return;
        }
        case State::Erase1:
            state_ = IsUnlock1(word, cmd) ? State::Erase2 : State::Read;
            return;
        case State::Erase2:
            state_ = IsUnlock2(word, cmd) ? State::Erase3 : State::Read;
            return;
        case State::Erase3: {
            pollData_ = 0xFF;  // DQ7 reads 0 (the complement of erased data) until done
            afterBusy_ = State::Read;
            if (cmd == 0x30) {
                const int sector = SectorOf(word);
                if (word >= words_.size() || sector < 0) {
                    state_ = State::Read;
                    return;
                }
                // A protected sector erases nothing, stays busy for protectedBusyPolls and then
                // returns to read without failing.
                if (IsProtected(sector)) {
                    busy_ = config_.protectedBusyPolls;
                } else {
                    EraseSector(sector);
                    if (!SectorErased(sector)) afterBusy_ = State::Failed;
                    busy_ = config_.erasePolls;
                }
            } else if (cmd == 0x10 && atUnlock1) {
                EraseChip();
                busy_ = config_.chipErasePolls;
            } else {
                state_ = State::Read;
                return;
            }
            state_ = busy_ > 0 ? State::Busy : afterBusy_;
            return;
        }
    }
}

void AmdChip::Tick() {
    // The state changes when the count reaches zero; busy_ is only counted down while Busy.
    if (state_ == State::Busy && busy_ > 0 && --busy_ == 0) state_ = afterBusy_;
}

std::string AmdChip::Mode() const {
    switch (state_) {
        case State::Read: return "read";
        case State::Autoselect: return "autoselect";
        case State::Busy: return "busy";
        case State::Failed: return "failed";
        case State::ProgramSetup: return "program-setup";
        case State::ProtectSetup: return "protect-setup";
        // Unlock and erase states all report "unlock".
        default: return "unlock";
    }
}

// ---------------------------------------------------------------- Intel style

uint32_t IntelChip::Read(uint64_t word) {
    // While Busy() holds, every read returns the status register.
    if (Busy()) return Status() & mask_;
    switch (state_) {
        case State::ReadArray: return Stored(word);
        case State::ReadId: {
            // ID offsets are counted from the start of the word's sector, so the IDs repeat in
            // every sector.
            const uint64_t offset = word - SectorFirstWord(SectorOf(word));
            if (offset == 0) return config_.manufacturerId & mask_;
            if (offset == 1) return config_.deviceId & mask_;
            if (offset == 2) return WordProtected(word) ? 1u : 0u;
            return 0;
        }
        default: return Status() & mask_;
    }
}

// Writes are ignored while busy; a setup state takes the next write as its data or confirm and
// always ends in read-status mode.
void IntelChip::Write(uint64_t word, uint32_t value) {
    if (Busy()) return;
    const uint8_t cmd = static_cast<uint8_t>(value);
    const int sector = word < words_.size() ? SectorOf(word) : -1;
    switch (state_) {
        case State::ProgramSetup: {
            state_ = State::ReadStatus;
            if (sector < 0) {
                // Error bits pile up in sr_ until a $50 command clears them.
                sr_ |= kSrProgramError;
                return;
            }
            if (IsProtected(sector)) {
                sr_ |= kSrProgramError | kSrLocked;
                return;
            }
            value &= mask_;
            ProgramWord(word, value);
            // Only a bit that should be 0 but still reads 1 is flagged; asking for a 0 bit to
            // become 1 is not.
            if ((Stored(word) & ~value) != 0) sr_ |= kSrProgramError;
            busy_ = config_.programPolls;
            return;
        }
        case State::EraseSetup:
            state_ = State::ReadStatus;
            // Anything other than $D0 after $20 sets both error bits, the usual sign of a
            // command-sequence error.
            if (cmd != 0xD0 || sector < 0) {
                sr_ |= kSrProgramError | kSrEraseError;  // command sequence error
                return;
            }
            if (IsProtected(sector)) {
                sr_ |= kSrEraseError | kSrLocked;
                return;
            }
            EraseSector(sector);
            if (!SectorErased(sector)) sr_ |= kSrEraseError;
            busy_ = config_.erasePolls;
            return;
        case State::LockSetup:
            state_ = State::ReadStatus;
            // $01 or $2F locks the sector and $D0 unlocks it; any other byte is a sequence error.
            if (sector >= 0 && (cmd == 0x01 || cmd == 0x2F)) SetProtected(sector, true);
            else if (sector >= 0 && cmd == 0xD0) SetProtected(sector, false);
            else sr_ |= kSrProgramError | kSrEraseError;
            return;
        default:
            break;
    }
    // Commands that do not finish a setup state; $50 clears the status but keeps the current mode.
    switch (cmd) {
        case 0xFF: state_ = State::ReadArray; break;
        case 0x70: state_ = State::ReadStatus; break;
        case 0x50: sr_ = 0; break;
        case 0x90: state_ = State::ReadId; break;
        case 0x40:
        case 0x10: state_ = State::ProgramSetup; break;
        case 0x20: state_ = State::EraseSetup; break;
        case 0x60: state_ = State::LockSetup; break;
        default: break;  // suspend/resume and unknown commands change nothing
    }
}

std::string IntelChip::Mode() const {
    switch (state_) {
        case State::ReadArray: return "read-array";
        case State::ReadStatus: return "read-status";
        case State::ReadId: return "read-id";
        case State::ProgramSetup: return "program-setup";
        case State::EraseSetup: return "erase-setup";
        case State::LockSetup: return "lock-setup";
    }
    return "?";
}

// ---------------------------------------------------------------- page write

void PageChip::CommitPage() {
    // The page is a sector. Loaded words replace it and words not loaded become erased, so the
    // page is rewritten rather than ANDed. A protected page, or a load with no words, writes
    // nothing and starts no busy time.
    if (page_ >= 0 && !IsProtected(page_)) {
        const uint64_t first = SectorFirstWord(page_);
        for (uint64_t w = first; w < first + SectorWords(page_); ++w) {
            auto it = loaded_.find(w);
            words_[w] = it != loaded_.end() ? (it->second & mask_) : mask_;
        }
        ++programs;
        busy_ = config_.programPolls;
    } else {
        busy_ = 0;
    }
    loaded_.clear();
    page_ = -1;
    state_ = busy_ > 0 ? State::Busy : State::Read;
}

uint32_t PageChip::Read(uint64_t word) {
    // A read during loading ends the load and commits the page first.
    if (state_ == State::Loading) CommitPage();
    if (state_ == State::Busy) {
        toggle_ = !toggle_;
        return ((~lastData_) & 0x80) | (toggle_ ? 0x40u : 0u);
    }
    if (state_ == State::Autoselect) {
        // Autoselect here has no protection word, so offset 2 reads 0.
        if ((word & 3) == 0) return config_.manufacturerId & mask_;
        if ((word & 3) == 1) return config_.deviceId & mask_;
        return 0;
    }
    return Stored(word);
}

void PageChip::Write(uint64_t word, uint32_t value) {
    const uint8_t cmd = static_cast<uint8_t>(value);
    const bool atUnlock1 = AtUnlock1(word);
    switch (state_) {
        case State::Busy:
            return;
        case State::Loading: {
            // The first loaded word fixes the page; words outside the chip or in another page are
            // dropped, and a later write to the same word replaces the earlier one.
            if (word >= words_.size()) return;
            const int page = SectorOf(word);
            if (page_ < 0) page_ = page;
            if (page != page_) return;  // a load must stay inside one page
            loaded_[word] = value;
            lastData_ = value;
            return;
        }
        case State::Read:
        case State::Autoselect:
            if (IsUnlock1(word, cmd)) state_ = State::Unlock1;
            else if (cmd == 0xF0) state_ = State::Read;
            return;  // data protection: a plain write changes nothing
        case State::Unlock1:
            state_ = IsUnlock2(word, cmd) ? State::Unlock2 : State::Read;
            return;
        case State::Unlock2:
            // $A0 starts an empty load buffer.
            if (atUnlock1 && cmd == 0xA0) {
                state_ = State::Loading;
                page_ = -1;
                loaded_.clear();
            } else if (atUnlock1 && cmd == 0x90) {
                state_ = State::Autoselect;
            } else if (atUnlock1 && cmd == 0x80) {
                state_ = State::Erase1;
            } else {
                state_ = State::Read;  // $F0 (reset) and anything else: read mode
            }
            return;
        case State::Erase1:
            state_ = IsUnlock1(word, cmd) ? State::Erase2 : State::Read;
            return;
        case State::Erase2:
            state_ = IsUnlock2(word, cmd) ? State::Erase3 : State::Read;
            return;
        case State::Erase3:
            state_ = State::Read;
            // Only chip erase exists here; any other final byte, such as $30, returns to read
            // mode.
            if (cmd == 0x10 && atUnlock1) {
                EraseChip();
                lastData_ = mask_;  // DQ7 reads 0 (the complement of erased data) until done
                busy_ = config_.chipErasePolls;
                if (busy_ > 0) state_ = State::Busy;
            }
            return;
    }
}

void PageChip::Tick() {
    // A tick during loading commits the page, so one load holds the writes made between two ticks.
    if (state_ == State::Loading) {
        CommitPage();
        return;
    }
    if (state_ == State::Busy && busy_ > 0 && --busy_ == 0) state_ = State::Read;
}

std::string PageChip::Mode() const {
    switch (state_) {
        case State::Read: return "read";
        case State::Loading: return "page-load";
        case State::Busy: return "busy";
        case State::Autoselect: return "autoselect";
        case State::Erase1:
        case State::Erase2:
        case State::Erase3: return "erase-setup";
        default: return "unlock";
    }
}

// AMD, and any value not listed, gives an AmdChip.
std::unique_ptr<FlashChip> MakeChip(const ChipConfig& config) {
    switch (config.family) {
        case ChipFamily::Intel: return std::make_unique<IntelChip>(config);
        case ChipFamily::Page: return std::make_unique<PageChip>(config);
        case ChipFamily::Amd: break;
    }
    return std::make_unique<AmdChip>(config);
}

}  // namespace sim
