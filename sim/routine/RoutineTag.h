#pragma once
// The tag that marks our own resident routine images. The routine files in data/
// are S-record images of such a tag followed by filler code; once downloaded to
// target RAM at B, the simulated board recognises the tag at the address the CPU
// is started from and performs the routine's contract natively.
//
// Layout (offsets from B, multi-byte fields big-endian):
//   0   2  a short branch over the tag ($60 $1A, to B + 28; a single step from B
//          lands there)
//   2  12  magic "BURNHAVEN-RT"
//   14  1  tag version (1)
//   15  1  family: 1 CPU32, 2 FidoA, 3 ColdFire; 16-31 PowerPC, 32-47 ARM/XScale,
//          48-63 SC520/MIPS (executed by the families registered with the runner)
//   16  1  kind: 0 general (LoadFile), 1 program/erase, 2 buffered program
//   17  1  bus width in bytes the routine drives: 1 (_byte), 2 (_half), 4 (_long)
//   18  1  byte order: 0 big-endian, 1 little-endian
//   19  1  reserved (0)
//   20  2  image length L in bytes (tag and code), at most 976
//   22  2  halt offset: where the routine stops (the PC after a job)
//   24  4  CRC-32 of bytes [0, L) with this field taken as zero
//   28 ..  filler code up to L
// A routine whose tag is missing, whose CRC does not match or whose family does
// not fit the board's CPU is not recognised: the CPU runs away.
//
// Family codes: 1 CPU32, 2 FidoA, 3 ColdFire; 16-31 PowerPC, 32-47 ARM/XScale;
// 48 SC520, 49 MIPS32, 50 MIPS64, 51 PIC32. Each family's register roles are its
// RoutineAbi (RoutineAbi.h).
//
// Version 2 (relocatable x86 images, SC520): the same fields up to offset 23, but
// the image is entered at 35 and stops at 32; bytes 26-29 (32-bit, least
// significant byte first) and 96-97 (16-bit) are address fields that the set-up
// relocates for the RAM start: the file holds 976 and 1024 (the step table and the
// data buffer as offsets from B) and a correctly placed image holds B + 976 and
// the low 16 bits of B + 1024. The CRC-32 lies in the last four bytes [L-4, L),
// taken over the image with the CRC and both address fields as zero.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace sim::routine {

inline constexpr char kMagic[] = "BURNHAVEN-RT";  // 12 characters
inline constexpr size_t kMagicOffset = 2;
inline constexpr size_t kHeaderSize = 28;
inline constexpr size_t kMaxImage = 976;
inline constexpr uint8_t kVersion = 1;
inline constexpr uint8_t kRelocatableVersion = 2;
inline constexpr size_t kRelocLongOffset = 26;   // version 2: 32-bit address field
inline constexpr size_t kRelocWordOffset = 96;   // version 2: 16-bit address field
inline constexpr uint16_t kRelocEntry = 35;      // version 2: entry point
inline constexpr uint16_t kRelocHalt = 32;       // version 2: completion address

enum Family : uint8_t {
    kCpu32 = 1, kFidoA = 2, kColdFire = 3,
    kSc520 = 48, kMips32 = 49, kMips64 = 50, kPic32 = 51,
    kMaxFamily = 63
};
inline bool PowerPcFamily(uint8_t family) { return family >= 16 && family <= 31; }
enum Kind : uint8_t { kGeneral = 0, kProgramErase = 1, kBuffered = 2 };

struct Tag {
    uint8_t version = kVersion;
    uint8_t family = kCpu32;
    uint8_t kind = kGeneral;
    uint8_t busWidth = 1;
    uint8_t littleEndian = 0;
    uint16_t length = 0;
    uint16_t haltOffset = 0;
};

// The reflected CRC-32 (polynomial $EDB88320), a byte at a time from a table.
inline constexpr std::array<uint32_t, 256> kCrc32Table = [] {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
        table[n] = c;
    }
    return table;
}();

inline uint32_t Crc32(const uint8_t* data, size_t len) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < len; ++i) crc = (crc >> 8) ^ kCrc32Table[(crc ^ data[i]) & 0xFFu];
    return ~crc;
}

// CPU type codes a family's routine runs on.
inline bool FamilyFitsCpu(uint8_t family, int cpuType) {
    if (cpuType < 0) return true;  // the board did not say
    switch (family) {
        case kCpu32: return cpuType == 0;
        case kFidoA: return cpuType == 76;
        case kColdFire: return cpuType == 4 || cpuType == 70;
        default: return false;
    }
}

// Parses and checks the header in the first kHeaderSize bytes; `image` must hold
// tag.length bytes for the CRC check (ParseHeader alone checks magic and fields).
inline bool ParseHeader(const uint8_t* head, Tag& tag) {
    if (std::memcmp(head + kMagicOffset, kMagic, 12) != 0) return false;
    if (head[14] != kVersion && head[14] != kRelocatableVersion) return false;
    tag.version = head[14];
    tag.family = head[15];
    tag.kind = head[16];
    tag.busWidth = head[17];
    tag.littleEndian = head[18];
    tag.length = static_cast<uint16_t>(head[20] << 8 | head[21]);
    tag.haltOffset = static_cast<uint16_t>(head[22] << 8 | head[23]);
    if (tag.family < kCpu32 || tag.family > kMaxFamily) return false;
    if (tag.busWidth != 1 && tag.busWidth != 2 && tag.busWidth != 4) return false;
    if (tag.length < kHeaderSize || tag.length > kMaxImage || tag.haltOffset >= tag.length) return false;
    if (tag.version == kRelocatableVersion && tag.length < kRelocWordOffset + 2 + 4) return false;
    return true;
}

// Where the CRC lies, and the bytes taken as zero for it.
inline size_t CrcOffset(const Tag& tag) { return tag.version == kRelocatableVersion ? tag.length - 4u : 24u; }
inline void ClearCrcFields(std::vector<uint8_t>& img, const Tag& tag) {
    const size_t at = CrcOffset(tag);
    std::fill(img.begin() + static_cast<std::ptrdiff_t>(at), img.begin() + static_cast<std::ptrdiff_t>(at + 4), 0);
    if (tag.version == kRelocatableVersion) {
        std::fill_n(img.begin() + kRelocLongOffset, 4, 0);
        std::fill_n(img.begin() + kRelocWordOffset, 2, 0);
    }
}

inline bool CheckImage(const uint8_t* image, const Tag& tag) {
    std::vector<uint8_t> copy(image, image + tag.length);
    const size_t at = CrcOffset(tag);
    const uint32_t stored =
        uint32_t{copy[at]} << 24 | uint32_t{copy[at + 1]} << 16 | uint32_t{copy[at + 2]} << 8 | copy[at + 3];
    ClearCrcFields(copy, tag);
    return Crc32(copy.data(), copy.size()) == stored;
}

// Builds a complete image (used by the routine file generator and by tests).
inline std::vector<uint8_t> BuildImage(const Tag& in) {
    Tag tag = in;
    if (tag.length < kHeaderSize + 16) tag.length = 384;
    const bool reloc = tag.version == kRelocatableVersion;
    if (reloc) {
        tag.length = std::max<uint16_t>(tag.length, kRelocWordOffset + 64);
        tag.haltOffset = kRelocHalt;
    }
    std::vector<uint8_t> img(tag.length, 0);
    const bool ppc = PowerPcFamily(tag.family);
    img[0] = reloc ? 0xEB : 0x60;  // x86 jmp short to the entry, or the 68000 short branch
    img[1] = static_cast<uint8_t>(reloc ? kRelocEntry - 2 : kHeaderSize - 2);
    std::memcpy(img.data() + kMagicOffset, kMagic, 12);
    img[14] = tag.version;
    img[15] = tag.family;
    img[16] = tag.kind;
    img[17] = tag.busWidth;
    img[18] = tag.littleEndian;
    img[20] = static_cast<uint8_t>(tag.length >> 8);
    img[21] = static_cast<uint8_t>(tag.length);
    const unsigned haltBytes = ppc ? 4 : 2;
    if (tag.haltOffset == 0 || tag.haltOffset + haltBytes > tag.length)
        tag.haltOffset = static_cast<uint16_t>(tag.length - haltBytes);
    img[22] = static_cast<uint8_t>(tag.haltOffset >> 8);
    img[23] = static_cast<uint8_t>(tag.haltOffset);
    // Filler code: a deterministic pattern that differs per family, kind and width.
    uint32_t x = 0x2545F491u ^ (uint32_t{tag.family} << 16) ^ (uint32_t{tag.kind} << 8) ^ tag.busWidth;
    for (size_t i = kHeaderSize; i < img.size(); ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        img[i] = static_cast<uint8_t>(x >> 24);
    }
    if (reloc) {
        // The completion point (hlt, and a jump back to it) and the address fields
        // as offsets from B, least significant byte first.
        img[tag.haltOffset] = 0xF4;
        img[tag.haltOffset + 1] = 0xEB;
        img[tag.haltOffset + 2] = 0xFD;
        img[kRelocLongOffset] = 976 & 0xFF;
        img[kRelocLongOffset + 1] = 976 >> 8;
        img[kRelocLongOffset + 2] = img[kRelocLongOffset + 3] = 0;
        img[kRelocWordOffset] = 1024 & 0xFF;
        img[kRelocWordOffset + 1] = 1024 >> 8;
    } else if (ppc) {
        // The halt point: a background-mode instruction ($4AFA on the 68000 line, a
        // trap $7FE00008 on PowerPC).
        const uint8_t trap[4] = {0x7F, 0xE0, 0x00, 0x08};
        std::memcpy(img.data() + tag.haltOffset, trap, 4);
    } else {
        img[tag.haltOffset] = 0x4A;
        img[tag.haltOffset + 1] = 0xFA;
    }
    std::vector<uint8_t> zeroed = img;
    ClearCrcFields(zeroed, tag);
    const uint32_t crc = Crc32(zeroed.data(), zeroed.size());
    const size_t at = CrcOffset(tag);
    img[at] = static_cast<uint8_t>(crc >> 24);
    img[at + 1] = static_cast<uint8_t>(crc >> 16);
    img[at + 2] = static_cast<uint8_t>(crc >> 8);
    img[at + 3] = static_cast<uint8_t>(crc);
    return img;
}

}  // namespace sim::routine
