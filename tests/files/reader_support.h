/*
 * Builds test input in memory: S-record and Intel HEX lines with correct checksums, byte runs,
 * newline-joined file text and ELF images. Hex gives the fixed-width uppercase digits that both
 * record builders use, and Lines joins their records into a file. MakeElf lays out a header, a
 * program header table and the segment data, writing every field through Put in the chosen byte
 * order. Override fields left at -1 keep the computed value; when set, they replace that one
 * header field only.
 */
#pragma once
// Small builders for the image reader tests: S-record and Intel HEX lines, ELF files.
#include <cstdint>
#include <string>
#include <vector>

namespace readertest {

// Writes the low digits*4 bits, most significant first, and drops higher digits: Hex(0x1234, 2) is
// "34", and digits of 0 gives an empty string.
inline std::string Hex(uint64_t v, int digits) {
    static const char k[] = "0123456789ABCDEF";
    std::string s;
    for (int i = digits - 1; i >= 0; --i) s.push_back(k[(v >> (4 * i)) & 0xF]);
    return s;
}

// One S1/S2/S3 record line (without line end) with a correct checksum.
inline std::string SRec(int type, uint32_t addr, const std::vector<uint8_t>& data) {
    // addrBytes is 2, 3 or 4 for S1, S2 and S3. The count covers address, data and checksum. The
    // checksum is the ones' complement of the low byte of count, address bytes and data summed.
    // Example: S1 at $1000 holding $AB gives count 4, sum $BF and the line S1041000AB40. The count
    // is right only while it stays below 256, since Hex keeps two digits.
    const int addrBytes = type + 1;
    const int count = static_cast<int>(data.size()) + addrBytes + 1;
    unsigned sum = static_cast<unsigned>(count);
    std::string s = "S" + std::to_string(type) + Hex(static_cast<uint64_t>(count), 2) + Hex(addr, addrBytes * 2);
    for (int i = 0; i < addrBytes; ++i) sum += (addr >> (8 * i)) & 0xFF;
    for (uint8_t b : data) {
        s += Hex(b, 2);
        sum += b;
    }
    return s + Hex(~sum & 0xFF, 2);
}

// One Intel HEX record line (without line end).
inline std::string HexRec(int type, uint16_t offset, const std::vector<uint8_t>& data) {
    // The checksum is the two's complement of the low byte of length, both offset bytes, type and
    // data summed. An end record, type 1 with no data, sums to 1 and ends FF, giving :00000001FF.
    unsigned sum = static_cast<unsigned>(data.size()) + (offset >> 8) + (offset & 0xFF) + static_cast<unsigned>(type);
    std::string s = ":" + Hex(data.size(), 2) + Hex(offset, 4) + Hex(static_cast<uint64_t>(type), 2);
    for (uint8_t b : data) {
        s += Hex(b, 2);
        sum += b;
    }
    return s + Hex((0x100 - (sum & 0xFF)) & 0xFF, 2);
}

// Value i is first + step*i taken modulo 256, so Bytes(33, 32) runs $20..$40, and longer runs wrap
// past $FF.
inline std::vector<uint8_t> Bytes(size_t n, uint8_t first = 0, uint8_t step = 1) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + step * i);
    return v;
}

// The end string follows every line, the last one included.
inline std::string Lines(const std::vector<std::string>& lines, const char* end = "\n") {
    std::string s;
    for (const auto& l : lines) s += l + end;
    return s;
}

// ELF files built field by field.
struct ElfSeg {
    // The defaults make a loadable segment (PT_LOAD) that is readable and executable.
    uint32_t type = 1;
    uint32_t flags = 5;
    uint64_t vaddr = 0;
    uint64_t paddr = 0;
    std::vector<uint8_t> data;  // file data
    uint64_t memsz = 0;         // 0: the size of the file data
    // At -1, offset and file size are the ones MakeElf computes; any other value is written in
    // their place without moving the data.
    int64_t offsetOverride = -1;
    int64_t fileszOverride = -1;
};

struct ElfLayout {
    int cls = 1;  // 1: 32-bit, 2: 64-bit
    bool big = false;
    // Type 2 is an executable file (ET_EXEC).
    uint16_t type = 2;
    std::vector<ElfSeg> segs;
    // These replace the header's table offset, entry count or entry size, but the table and data
    // are still laid out with the true count and size.
    int64_t phoffOverride = -1;
    int phnumOverride = -1;
    int phentsizeOverride = -1;
};

// Extends out with zero bytes when the field would pass its end, then writes the low bytes of v,
// most significant first when big is set.
inline void Put(std::string& out, size_t at, uint64_t v, int bytes, bool big) {
    if (out.size() < at + static_cast<size_t>(bytes)) out.resize(at + static_cast<size_t>(bytes), '\0');
    for (int i = 0; i < bytes; ++i) {
        const int shift = big ? 8 * (bytes - 1 - i) : 8 * i;
        out[at + static_cast<size_t>(i)] = static_cast<char>((v >> shift) & 0xFF);
    }
}

inline std::string MakeElf(const ElfLayout& layout) {
    const bool is64 = layout.cls == 2;
    const size_t ehsize = is64 ? 64 : 52;
    const size_t phentsize = is64 ? 56 : 32;
    std::string out(ehsize, '\0');
    // Magic, class, byte order (1 little, 2 big) and version 1; the rest of the 16 identification
    // bytes stay zero.
    out[0] = 0x7F;
    out[1] = 'E';
    out[2] = 'L';
    out[3] = 'F';
    out[4] = static_cast<char>(layout.cls);
    out[5] = layout.big ? 2 : 1;
    out[6] = 1;
    const bool big = layout.big;
    Put(out, 16, layout.type, 2, big);
    Put(out, 18, 20, 2, big);  // machine: any
    Put(out, 20, 1, 4, big);
    const uint64_t phoff = layout.phoffOverride >= 0 ? static_cast<uint64_t>(layout.phoffOverride) : ehsize;
    const uint16_t phnum =
        layout.phnumOverride >= 0 ? static_cast<uint16_t>(layout.phnumOverride) : static_cast<uint16_t>(layout.segs.size());
    const uint16_t phent =
        layout.phentsizeOverride >= 0 ? static_cast<uint16_t>(layout.phentsizeOverride) : static_cast<uint16_t>(phentsize);
    // Table offset, header size, entry size and entry count sit at different offsets in the 32-
    // and 64-bit headers. Entry point, section table offset and flags stay zero.
    if (is64) {
        Put(out, 32, phoff, 8, big);
        Put(out, 52, ehsize, 2, big);
        Put(out, 54, phent, 2, big);
        Put(out, 56, phnum, 2, big);
    } else {
        Put(out, 28, phoff, 4, big);
        Put(out, 40, ehsize, 2, big);
        Put(out, 42, phent, 2, big);
        Put(out, 44, phnum, 2, big);
    }
    // Segment data after the table.
    size_t dataAt = ehsize + phentsize * layout.segs.size();
    std::vector<uint64_t> offsets;
    for (const auto& s : layout.segs) {
        offsets.push_back(dataAt);
        dataAt += s.data.size();
    }
    // Brings the string up to the table's end, so the data appended later lands at the computed
    // offsets.
    out.resize(ehsize + phentsize * layout.segs.size(), '\0');
    for (size_t i = 0; i < layout.segs.size(); ++i) {
        const ElfSeg& s = layout.segs[i];
        const size_t at = ehsize + phentsize * i;
        const uint64_t off = s.offsetOverride >= 0 ? static_cast<uint64_t>(s.offsetOverride) : offsets[i];
        const uint64_t filesz = s.fileszOverride >= 0 ? static_cast<uint64_t>(s.fileszOverride) : s.data.size();
        const uint64_t memsz = s.memsz != 0 ? s.memsz : s.data.size();
        // The 64-bit entry puts flags second and the 32-bit one after the sizes; alignment is 4 in
        // both.
        if (is64) {
            Put(out, at + 0, s.type, 4, big);
            Put(out, at + 4, s.flags, 4, big);
            Put(out, at + 8, off, 8, big);
            Put(out, at + 16, s.vaddr, 8, big);
            Put(out, at + 24, s.paddr, 8, big);
            Put(out, at + 32, filesz, 8, big);
            Put(out, at + 40, memsz, 8, big);
            Put(out, at + 48, 4, 8, big);
        } else {
            Put(out, at + 0, s.type, 4, big);
            Put(out, at + 4, off, 4, big);
            Put(out, at + 8, s.vaddr, 4, big);
            Put(out, at + 12, s.paddr, 4, big);
            Put(out, at + 16, filesz, 4, big);
            Put(out, at + 20, memsz, 4, big);
            Put(out, at + 24, s.flags, 4, big);
            Put(out, at + 28, 4, 4, big);
        }
    }
    // Appended in segment order, the same order the offsets were counted in.
    for (const auto& s : layout.segs) out.append(s.data.begin(), s.data.end());
    return out;
}

}  // namespace readertest
