/*
 * Reads an ELF executable's file header and program headers through a TImageFile and keeps the
 * load segments that IsLoadable accepts, each checked against the file size and the address space.
 * ReadElf decodes every field with a Fields reader in the byte order the header names, rejects
 * non-executables and files without program headers, then walks the table entry by entry. A
 * damaged file yields ReadError with Damage set by Damaged. A failed seek or read yields ReadError
 * with Damage left empty.
 */
#include "files/ElfImage.h"

#include <cstring>

#include "files/ImageFile.h"

namespace bh::image {

// A segment's flags are masked to their low four bits before they are compared with these values;
// see IsLoadable.
std::array<uint32_t, 4> AcceptedSegmentFlags = {4, 5, 5, 7};

namespace {

constexpr size_t kElf32HeaderSize = 52;
constexpr size_t kElf64HeaderSize = 64;
constexpr size_t kElf32PhSize = 32;
constexpr size_t kElf64PhSize = 56;
constexpr uint32_t kLoadType = 1;
constexpr uint16_t kExecutableType = 2;
constexpr uint64_t kMaxSegmentSpan = 1ull << 32;

// Field access in the file's byte order.
struct Fields {
    const uint8_t* p;
    bool big;
    // Assembles `bytes` bytes at `offset` into one value. Big-endian shifts them in first to last,
    // little-endian last to first, so the bytes 12 34 give 0x1234 and 0x3412 respectively. The
    // caller keeps offset + bytes inside p.
    uint64_t Get(size_t offset, int bytes) const {
        uint64_t v = 0;
        if (big) {
            for (int i = 0; i < bytes; ++i) v = (v << 8) | p[offset + i];
        } else {
            for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[offset + i];
        }
        return v;
    }
    uint16_t U16(size_t o) const { return static_cast<uint16_t>(Get(o, 2)); }
    uint32_t U32(size_t o) const { return static_cast<uint32_t>(Get(o, 4)); }
    uint64_t U64(size_t o) const { return Get(o, 8); }
};

// True when [offset, offset + length) lies inside a file of `size` bytes.
bool InsideFile(uint64_t offset, uint64_t length, uint64_t size) {
    // Compares length with size - offset only after offset <= size holds, so no sum can wrap:
    // offset 10, length 5 and size 12 give 5 <= 2, false.
    return offset <= size && length <= size - offset;
}

std::string Bytes(uint64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

// "... runs past the end of the file (N bytes)".
std::string PastEnd(const std::string& what, uint64_t offset, uint64_t length, uint64_t size) {
    return what + " (" + Bytes(length) + " at offset " + std::to_string(offset) +
           ") runs past the end of the file (" + Bytes(size) + ")";
}

TElfCheck Damaged(TElfInfo& info, std::string what) {
    info.Damage = std::move(what);
    return TElfCheck::ReadError;
}

}  // namespace

bool IsLoadable(TElfSegment& s) {
    // Cleared first, so a rejected segment always leaves with Span 0.
    s.Span = 0;
    if (s.Type != kLoadType || s.MemSize == 0) return false;
    const uint32_t flags = s.Flags & 0xF;
    for (uint32_t accepted : AcceptedSegmentFlags) {
        if (flags == accepted) {
            s.Span = s.MemSize;
            return true;
        }
    }
    // Example: flags 6, VAddr 0x20000000, PAddr 0x08004000, FileSize 0x100 and MemSize 0x400 give
    // Span 0x100, the file data only.
    if (flags == 6 && s.VAddr != s.PAddr && s.FileSize != 0) {
        s.Span = s.FileSize;
        return true;
    }
    return false;
}

TElfCheck ReadElf(TImageFile& file, TElfInfo& info) {
    // Reset so that no field or segment from an earlier call survives a failure.
    info = TElfInfo{};
    uint8_t header[kElf64HeaderSize] = {};
    if (file.Size() < kElf32HeaderSize)
        return Damaged(info, "truncated ELF header (the file holds " + Bytes(file.Size()) + ", the header takes " +
                                 std::to_string(kElf32HeaderSize) + ")");
    // Only the 52 bytes both classes share are read here. For class 2 the next 12 bytes follow at
    // position 52 without a seek.
    if (!file.Seek(0) || !file.ReadExact(header, kElf32HeaderSize)) return TElfCheck::ReadError;
    info.Class = header[4];
    // Byte 5 of the identification is the data encoding. The value 2 means big-endian; any other
    // value is read as little-endian.
    info.BigEndian = header[5] == 2;
    Fields h{header, info.BigEndian};
    info.Type = h.U16(16);
    // The type is checked before the class; it sits at offset 16 in either class.
    if (info.Type != kExecutableType) return TElfCheck::NotExecutable;
    if (info.Class != 1 && info.Class != 2) return TElfCheck::NotExecutable;
    size_t phSize;
    if (info.Class == 1) {
        info.PhOff = h.U32(28);
        info.PhEntSize = h.U16(42);
        info.PhNum = h.U16(44);
        phSize = kElf32PhSize;
    } else {
        if (file.Size() < kElf64HeaderSize)
            return Damaged(info, "truncated ELF header (the file holds " + Bytes(file.Size()) +
                                     ", a 64-bit header takes " + std::to_string(kElf64HeaderSize) + ")");
        if (!file.ReadExact(header + kElf32HeaderSize, kElf64HeaderSize - kElf32HeaderSize))
            return TElfCheck::ReadError;
        info.PhOff = h.U64(32);
        info.PhEntSize = h.U16(54);
        info.PhNum = h.U16(56);
        phSize = kElf64PhSize;
    }
    if (info.PhNum == 0 || info.PhOff == 0) return TElfCheck::NoProgramHeader;
    // Entries shorter than the structure would overlap each other: a damaged file.
    if (info.PhEntSize < phSize)
        return Damaged(info, "program header entries of " + Bytes(info.PhEntSize) + ", shorter than the " +
                                 Bytes(phSize) + " of a program header");
    // Both factors are 16-bit, so the product fits easily in 64 bits.
    const uint64_t tableBytes = static_cast<uint64_t>(info.PhEntSize) * info.PhNum;
    if (!InsideFile(info.PhOff, tableBytes, file.Size()))
        return Damaged(info, PastEnd("the program header table", info.PhOff, tableBytes, file.Size()));

    uint8_t ph[kElf64PhSize];
    for (uint32_t i = 0; i < info.PhNum; ++i) {
        // Each entry is found by its PhEntSize stride, but only the first phSize bytes are read.
        // Any extra bytes of a longer entry are skipped.
        if (!file.Seek(info.PhOff + static_cast<uint64_t>(info.PhEntSize) * i) ||
            !file.ReadExact(ph, phSize))
            return TElfCheck::ReadError;
        Fields f{ph, info.BigEndian};
        TElfSegment s;
        s.Type = f.U32(0);
        if (info.Class == 1) {
            s.Offset = f.U32(4);
            s.VAddr = f.U32(8);
            s.PAddr = f.U32(12);
            s.FileSize = f.U32(16);
            s.MemSize = f.U32(20);
            s.Flags = f.U32(24);
        } else {
            // In the 64-bit layout the flags follow the type at offset 4, before the 8-byte
            // fields.
            s.Flags = f.U32(4);
            s.Offset = f.U64(8);
            s.VAddr = f.U64(16);
            s.PAddr = f.U64(24);
            s.FileSize = f.U64(32);
            s.MemSize = f.U64(40);
        }
        if (!IsLoadable(s)) continue;
        const std::string segment = "program header " + std::to_string(i + 1) + " of " + std::to_string(info.PhNum);
        // Only segments that IsLoadable kept reach this check; the others are skipped unchecked.
        if (s.FileSize > s.MemSize)
            return Damaged(info, segment + ": file size " + std::to_string(s.FileSize) + " above memory size " +
                                     std::to_string(s.MemSize));
        if (!InsideFile(s.Offset, s.FileSize, file.Size()))
            return Damaged(info, PastEnd(segment + ": the segment's data", s.Offset, s.FileSize, file.Size()));
        // A segment that runs past the end of the address space, or of more than 4 GiB,
        // is damage, not an image: refusing it keeps a scan from running for ever.
        // A segment may end on the last byte of the address space (a boot flash at the top).
        const uint64_t last = info.Class == 1 ? 0xFFFFFFFFull : UINT64_MAX;
        if (s.Span > kMaxSegmentSpan)
            return Damaged(info, segment + ": a segment of " + Bytes(s.Span) + " (at most 4 GiB)");
        // A segment of Span bytes at a ends at a + Span - 1. It is compared as Span - 1 > last - a
        // so nothing wraps. For class 1 with a = 0xFFFFF000, Span 0x1000 ends on the last byte and
        // passes, while Span 0x1001 fails. A Span of 0 only requires a <= last.
        const auto pastTheEnd = [&](uint64_t a) { return a > last || (s.Span != 0 && s.Span - 1 > last - a); };
        if (pastTheEnd(s.VAddr) || pastTheEnd(s.PAddr))
            return Damaged(info, segment + ": the segment runs past the end of the address space");
        // One non-zero physical address among the kept segments is enough to set it.
        if (s.PAddr != 0) info.UsePhysical = true;
        info.Loadable.push_back(s);
    }
    if (info.Loadable.empty()) return TElfCheck::NoLoadable;
    return TElfCheck::Ok;
}

}  // namespace bh::image
