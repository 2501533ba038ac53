/*
 * Models the target address space as RAM regions that own their bytes and flash banks owned by
 * unique_ptr, with spans_ caching each bank's base and size for lookup. Read and Write act as CPU
 * bus cycles: a transfer inside one RAM region is one copy, one inside a flash bank goes to the
 * bank's cycle methods, and any other is split cycle by cycle and fails with a bus error at the
 * first unmapped cycle. Peek and Poke are raw accesses that skip flash command decoding and may
 * cross region boundaries. Each lookup scans in insertion order and takes the first match.
 */
#include "MemoryMap.h"

#include <algorithm>
#include <cstring>

namespace sim {
namespace {

// A transfer that would run past the top of the address space (and wrap to 0).
bool Wraps(uint64_t addr, size_t len) { return len != 0 && addr + (len - 1) < addr; }

// `count` bytes make whole cycles of `size` bytes (sizes are powers of two: no division).
bool WholeCycles(size_t count, unsigned size) {
    // With size 4, a count of 12 gives 12 & 3 == 0, whole cycles; a count of 10 does not.
    return (size & (size - 1)) == 0 ? (count & (size - 1)) == 0 : count % size == 0;
}

}  // namespace

// Dropping flash_ destroys the banks it owns.
void MemoryMap::Clear() {
    ram_.clear();
    flash_.clear();
    spans_.clear();
}

// The regions stay in place with their contents zeroed; flash is untouched.
void MemoryMap::ZeroRam() {
    for (auto& r : ram_) std::fill(r.bytes.begin(), r.bytes.end(), uint8_t{0});
}

// The new region is zero-filled; nothing here checks it against existing regions.
void MemoryMap::AddRam(const RamRegion& region) {
    ram_.push_back(Ram{region.base, std::vector<uint8_t>(region.size, 0)});
}

bool MemoryMap::RemoveRam(uint64_t base) {
    auto it = std::find_if(ram_.begin(), ram_.end(), [&](const Ram& r) { return r.base == base; });
    if (it == ram_.end()) return false;
    ram_.erase(it);
    return true;
}

// The region is taken out before Free runs, so it cannot overlap itself; when the target is not
// free it goes back at its old base, now at the end of the list, and false is returned.
bool MemoryMap::MoveRam(uint64_t from, uint64_t to) {
    auto it = std::find_if(ram_.begin(), ram_.end(), [&](const Ram& r) { return r.base == from; });
    if (it == ram_.end()) return false;
    Ram moving = std::move(*it);
    ram_.erase(it);
    const bool free = Free(to, moving.bytes.size());
    if (free) moving.base = to;
    ram_.push_back(std::move(moving));
    return free;
}

void MemoryMap::AddFlash(std::unique_ptr<FlashBank> bank) {
    if (!bank) return;
    // FindFlash matches against these copied values rather than asking the bank again.
    spans_.push_back(Span{bank->Base(), bank->Size(), bank.get()});
    flash_.push_back(std::move(bank));
}

// A wrapping range is never free and a zero size overlaps nothing; base 0x1000 with size 0x100
// collides with a region starting at 0x10FF.
bool MemoryMap::Free(uint64_t base, uint64_t size) const {
    if (Wraps(base, size)) return false;
    // Compared by last byte, so a region ending at the top of the address space counts.
    auto overlaps = [&](uint64_t b, uint64_t s) { return s != 0 && size != 0 && base <= b + (s - 1) && b <= base + (size - 1); };
    for (const auto& r : ram_)
        if (overlaps(r.base, r.bytes.size())) return false;
    for (const auto& f : flash_)
        if (overlaps(f->Base(), f->Size())) return false;
    return true;
}

MemoryMap::Ram* MemoryMap::FindRam(uint64_t addr, size_t len) {
    for (auto& r : ram_)
        if (r.Contains(addr, len)) return &r;
    return nullptr;
}

const MemoryMap::Ram* MemoryMap::FindRam(uint64_t addr, size_t len) const {
    for (const auto& r : ram_)
        if (r.Contains(addr, len)) return &r;
    return nullptr;
}

FlashBank* MemoryMap::FindFlash(uint64_t addr, size_t len) const {
    for (const auto& s : spans_)
        if (s.Contains(addr, len)) return s.bank;
    return nullptr;
}

// Returns 0 or an error code; a count of 0 succeeds without touching out.
uint8_t MemoryMap::Read(uint64_t addr, uint8_t* out, size_t count, unsigned size) {
    if (count == 0) return 0;
    if (Wraps(addr, count)) return kErrBusError;
    // Whole transfer inside one RAM region: one copy.
    if (Ram* r = FindRam(addr, count)) {
        std::memcpy(out, &r->bytes[addr - r->base], count);
        return 0;
    }
    // Whole transfer inside one flash bank: the bank runs the cycles itself.
    if (WholeCycles(count, size)) {
        if (FlashBank* f = FindFlash(addr, count)) {
            f->ReadCycles(addr, out, count, size);
            return 0;
        }
    }
    // Each cycle is looked up on its own, so 8 bytes in size-4 cycles can take the first from RAM
    // and the second from flash; on a bus error, earlier cycles are already copied.
    for (size_t off = 0; off < count; off += size) {
        const uint64_t a = addr + off;
        if (Ram* r = FindRam(a, size)) {
            std::memcpy(out + off, &r->bytes[a - r->base], size);
        } else if (FlashBank* f = FindFlash(a, size)) {
            f->Read(a, out + off, size);
        } else {
            return kErrBusError;
        }
    }
    return 0;
}

// Follows Read's path; cycles written before a bus error stay written.
uint8_t MemoryMap::Write(uint64_t addr, const uint8_t* data, size_t count, unsigned size) {
    if (count == 0) return 0;
    if (Wraps(addr, count)) return kErrBusError;
    if (Ram* r = FindRam(addr, count)) {
        std::memcpy(&r->bytes[addr - r->base], data, count);
        return 0;
    }
    if (WholeCycles(count, size)) {
        if (FlashBank* f = FindFlash(addr, count)) {
            f->WriteCycles(addr, data, count, size);
            return 0;
        }
    }
    for (size_t off = 0; off < count; off += size) {
        const uint64_t a = addr + off;
        if (Ram* r = FindRam(a, size)) {
            std::memcpy(&r->bytes[a - r->base], data + off, size);
        } else if (FlashBank* f = FindFlash(a, size)) {
            f->Write(a, data + off, size);
        } else {
            return kErrBusError;
        }
    }
    return 0;
}

// Walks byte by byte but jumps to each region's end; on an unmapped byte it fails, with earlier
// bytes already copied.
bool MemoryMap::Peek(uint64_t addr, uint8_t* out, size_t len) const {
    if (Wraps(addr, len)) return false;
    for (size_t off = 0; off < len; ++off) {
        const uint64_t a = addr + off;
        if (const Ram* r = FindRam(a, 1)) {
            // Copy the rest of this region at once.
            const size_t n = std::min<uint64_t>(len - off, r->base + r->bytes.size() - a);
            std::memcpy(out + off, &r->bytes[a - r->base], n);
            off += n - 1;
        } else if (FlashBank* f = FindFlash(a, 1)) {
            const size_t n = std::min<uint64_t>(len - off, f->Base() + f->Size() - a);
            f->Peek(a, out + off, n);
            off += n - 1;
        } else {
            return false;
        }
    }
    return true;
}

// The same walk as Peek without copying, so Poke can reject a range before changing anything.
bool MemoryMap::Covered(uint64_t addr, size_t len) const {
    if (Wraps(addr, len)) return false;
    size_t off = 0;
    while (off < len) {
        const uint64_t a = addr + off;
        if (const Ram* r = FindRam(a, 1)) off += std::min<uint64_t>(len - off, r->base + r->bytes.size() - a);
        else if (FlashBank* f = FindFlash(a, 1)) off += std::min<uint64_t>(len - off, f->Base() + f->Size() - a);
        else return false;
    }
    return true;
}

bool MemoryMap::Poke(uint64_t addr, const uint8_t* data, size_t len) {
    if (!Covered(addr, len)) return false;  // all or nothing
    for (size_t off = 0; off < len; ++off) {
        const uint64_t a = addr + off;
        if (Ram* r = FindRam(a, 1)) {
            const size_t n = std::min<uint64_t>(len - off, r->base + r->bytes.size() - a);
            std::memcpy(&r->bytes[a - r->base], data + off, n);
            off += n - 1;
        } else if (FlashBank* f = FindFlash(a, 1)) {
            // Flash gets its bytes through the bank's Poke, so no command cycle is decoded.
            const size_t n = std::min<uint64_t>(len - off, f->Base() + f->Size() - a);
            f->Poke(a, data + off, n);
            off += n - 1;
        } else {
            return false;
        }
    }
    return true;
}

// Every bank is ticked, so chip busy times advance together.
void MemoryMap::Tick() {
    for (auto& f : flash_) f->Tick();
}

}  // namespace sim
