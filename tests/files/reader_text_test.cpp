// The image reader on S-record and Intel HEX files: detection, the two line modes,
// merging and alignment of S-record runs, Intel HEX blocks, and the failures.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "files/IOUtil.h"
#include "files/ImageFile.h"
#include "files/ReadS19.h"
#include "platform/Messages.h"
#include "reader_check.h"
#include "reader_support.h"
#include "test_support.h"

using namespace readertest;
using readercheck::Drain;

namespace {

class ReaderText : public ::testing::Test {
protected:
    bhtest::TempDir dir;
    bh::RecordingSink sink;
    bh::ScopedMessageSink scoped{sink};
    TObjectReader reader;

    std::string Write(const std::string& content, const std::string& name = "image.s19") {
        const std::string path = dir.file(name);
        bhtest::WriteFile(path, content);
        return path;
    }
    // "Error reading file" with the file's name and, where one is known, the line.
    std::string ReadError(const std::string& name, int line = 0) const {
        return "Error reading file " + dir.file(name) + (line > 0 ? ", line " + std::to_string(line) : "");
    }
    Drain ReadAll(const std::string& content, uint32_t g, uint16_t maxLen, const std::string& name = "image.s19",
                  TBlockBoundary boundary = {}) {
        const std::string path = Write(content, name);
        EXPECT_TRUE(reader.OpenObjectFile(path, g, boundary)) << sink.Last();
        Drain d = readercheck::DrainReader(reader, maxLen, true);
        reader.CloseObjectFile();
        return d;
    }
    ~ReaderText() override { bh::image::SetImageReadFaultForTest(-1); }
};

std::vector<std::pair<uint64_t, size_t>> Shape(const Drain& d) {
    std::vector<std::pair<uint64_t, size_t>> out;
    for (const auto& b : d.blocks) out.emplace_back(b.addr, b.bytes.size());
    return out;
}

using Shp = std::vector<std::pair<uint64_t, size_t>>;

// --- detection -------------------------------------------------------------------

TEST_F(ReaderText, RecognisesFormatFromContent) {
    const std::string s1 = SRec(1, 0x1000, Bytes(16));
    struct Case {
        std::string content;
        int format;
    } cases[] = {
        {Lines({"S00600004844521B", s1}), 1},                // S0 header, then S1
        {Lines({"S5030001FB", s1}), 1},                      // any S0-S3, S5, S7-S9 line
        {Lines({"S4 not a record", "S6 nor this", s1}), 1},  // S4 and S6 passed over
        {Lines({"; comment", HexRec(0, 0x10, Bytes(4)), ":00000001FF"}), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        EXPECT_TRUE(reader.OpenObjectFile(Write(c.content), 1));
        EXPECT_EQ(reader.Format(), c.format);
        reader.CloseObjectFile();
    }
    EXPECT_EQ(sink.Count(), 0u);
    // The S0 line delivers nothing; the S1 record comes whole.
    Drain d = ReadAll(Lines({"S00600004844521B", s1}), 1, 1024);
    EXPECT_EQ(Shape(d), (Shp{{0x1000, 16}}));
}

TEST_F(ReaderText, RefusesWhatIsNoImage) {
    const std::string none = ": not an S-record, Intel HEX or ELF file";
    const std::string empty = ": an empty line before the first record";
    struct Case {
        std::string content;
        std::string message;
    } cases[] = {
        {"S1030000F", ReadError("image.s19") + none},                          // 9 bytes
        {"hello there\nno records in here\n", ReadError("image.s19") + none},  // no recognised line
        {"\nS1130000000102030405060708090A0B0C0D0E0F70\n", ReadError("image.s19", 1) + empty},
        {"junk line\n\nS1130000000102030405060708090A0B0C0D0E0F70\n", ReadError("image.s19", 2) + empty},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        sink.Clear();
        const std::string path = Write(c.content);
        EXPECT_FALSE(reader.OpenObjectFile(path, 1));
        EXPECT_TRUE(reader.ReadFailed());
        ASSERT_EQ(sink.Count(), 1u);
        EXPECT_EQ(sink.Entries()[0].kind, bh::MessageKind::Error);
        EXPECT_EQ(sink.Last(), c.message);
        reader.CloseObjectFile();
    }
    sink.Clear();
    EXPECT_FALSE(reader.OpenObjectFile(dir.file("missing.s19"), 1));
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{ReadError("missing.s19") + ": No such file or directory"});
    sink.Clear();
    EXPECT_FALSE(reader.OpenObjectFile(dir.path().string(), 1));  // a directory
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{"Error reading file " + dir.path().string() + ": Is a directory"});
    // FIFOs and device nodes: tests/files/file_nodes_test.cpp.
    if (::geteuid() != 0) {  // root reads any file
        const std::string locked = Write("S1130000000102030405060708090A0B0C0D0E0F70\n", "locked.s19");
        ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
        sink.Clear();
        EXPECT_FALSE(reader.OpenObjectFile(locked, 1));
        EXPECT_EQ(sink.Texts(), std::vector<std::string>{ReadError("locked.s19") + ": Permission denied"});
    }
}

// --- line modes -------------------------------------------------------------------

TEST_F(ReaderText, LineModeFollowsFirstLine) {
    const std::string rec = SRec(1, 0x2000, Bytes(8));
    const std::string junk(2048, 'x');
    // A first line of 2048 junk characters with a record glued to it: read character
    // by character (LF file) the line is cut after 2048 and the record is found; with
    // CR LF line ends the platform's line reading keeps the line whole.
    Drain lf = ReadAll(junk + rec + "\n" + "S9030000FC\n", 1, 1024);
    EXPECT_EQ(Shape(lf), (Shp{{0x2000, 8}}));
    EXPECT_TRUE(reader.OpenObjectFile(Write(junk + rec + "\r\n" + "S9030000FC\r\n"), 1));
    EXPECT_EQ(reader.LineMode, 1);
    EXPECT_EQ(Shape(readercheck::DrainReader(reader, 1024, true)), Shp{});
    reader.CloseObjectFile();

    // A lone CR ends a line in CR LF mode; in LF mode every CR is dropped.
    const std::string two = SRec(1, 0x3000, Bytes(4)) + "\r" + SRec(1, 0x3004, Bytes(4));
    Drain crlf = ReadAll("S00600004844521B\r\n" + two + "\r\n", 1, 1024);
    EXPECT_EQ(Shape(crlf), (Shp{{0x3000, 8}}));
    Drain lfmode = ReadAll("S00600004844521B\n" + SRec(1, 0x3000, Bytes(4)) + "\r\r\n", 1, 1024);
    EXPECT_EQ(Shape(lfmode), (Shp{{0x3000, 4}}));

    // Character 26 ends the file in either mode.
    Drain eof = ReadAll(Lines({SRec(1, 0x10, Bytes(4))}) + "\x1a" + Lines({SRec(1, 0x20, Bytes(4))}), 1, 1024);
    EXPECT_EQ(Shape(eof), (Shp{{0x10, 4}}));
}

// A NUL cuts a line read character by character; the platform's line reading keeps it.
TEST_F(ReaderText, NulCutsTheLineInLfMode) {
    const std::string rec = SRec(1, 0x4000, Bytes(8));
    Drain tail = ReadAll(rec + std::string(1, '\0') + "trailing junk\n", 1, 1024);
    EXPECT_EQ(Shape(tail), (Shp{{0x4000, 8}}));
    sink.Clear();
    Drain inside = ReadAll(rec.substr(0, 12) + std::string(1, '\0') + rec.substr(12) + "\n", 1, 1024);
    EXPECT_TRUE(inside.failed);
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{ReadError("image.s19", 1) +
                                                     ": truncated S-record (its count says 11 bytes follow, the line holds 4)"});
}

// The address field is converted as TIOUtils::StringToNumber converts "$" + field: a
// field it refuses makes a record without data.
TEST_F(ReaderText, AddressFieldFollowsNumberEntry) {
    for (const std::string field : {"12AB", "12ab", "0000", "FFFF", " 123", "12G4", "+123", "-123", "$123", "x123"}) {
        SCOPED_TRACE(field);
        bool valid = true;
        uint32_t expected = 0;
        try {
            expected = TIOUtils::StringToNumber("$" + field);
        } catch (const bh::EConvertError&) {
            valid = false;
        }
        // The checksum covers the address as converted.
        const uint32_t sum = 7 + (expected >> 8) + (expected & 0xFF) + 1 + 2 + 3 + 4;
        const std::string line = "S107" + field + "01020304" + Hex(~sum & 0xFF, 2);
        Drain d = ReadAll(Lines({line, SRec(1, 0x8000, {9})}), 1, 1024);
        ASSERT_FALSE(d.failed);
        if (valid) {
            ASSERT_EQ(d.blocks.size(), 2u);
            EXPECT_EQ(d.blocks[0].addr, expected);
        } else {
            EXPECT_EQ(Shape(d), (Shp{{0x8000, 1}}));
        }
    }
}

// --- S-record runs ------------------------------------------------------------------

TEST_F(ReaderText, SrecordRunsMergeAndAlign) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        uint32_t g;
        uint16_t maxLen;
        Shp blocks;
    } cases[] = {
        {"contiguous", {SRec(1, 0x1000, Bytes(16)), SRec(1, 0x1010, Bytes(16))}, 1, 1024, {{0x1000, 32}}},
        {"one-byte gap filled", {SRec(1, 0x1000, Bytes(16)), SRec(1, 0x1011, Bytes(16))}, 1, 1024, {{0x1000, 33}}},
        {"two-byte gap splits", {SRec(1, 0x1000, Bytes(16)), SRec(1, 0x1012, Bytes(16))}, 1, 1024,
         {{0x1000, 16}, {0x1012, 16}}},
        {"aligned start", {SRec(1, 0x1002, Bytes(6))}, 4, 1024, {{0x1000, 8}}},
        {"count 3 has no data, data goes on",
         {SRec(1, 0x1000, Bytes(4)), "S1031000EC", SRec(1, 0x1004, Bytes(4))}, 1, 1024, {{0x1000, 8}}},
        {"S2 and S3", {SRec(2, 0x123400, Bytes(4)), SRec(3, 0x12345678, Bytes(4))}, 1, 1024,
         {{0x123400, 4}, {0x12345678, 4}}},
        {"next unit joins", {SRec(1, 0x1000, Bytes(4)), SRec(1, 0x1006, Bytes(2))}, 4, 1024, {{0x1000, 8}}},
        {"unit after next joins", {SRec(1, 0x1000, Bytes(4)), SRec(1, 0x1009, Bytes(2))}, 4, 1024, {{0x1000, 11}}},
        {"further on starts anew", {SRec(1, 0x1000, Bytes(4)), SRec(1, 0x100D, Bytes(2))}, 4, 1024,
         {{0x1000, 4}, {0x100C, 3}}},
        // A record later inside the unit that holds the run's end joins the run.
        {"same unit joins", {SRec(1, 0x1000, {0xAA}), SRec(1, 0x1002, {0xBB})}, 4, 1024, {{0x1000, 3}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Drain d = ReadAll(Lines(c.lines), c.g, c.maxLen);
        EXPECT_FALSE(d.failed);
        EXPECT_EQ(Shape(d), c.blocks);
    }
    Drain gap = ReadAll(Lines({SRec(1, 0x1000, Bytes(16)), SRec(1, 0x1011, Bytes(16, 0x40))}), 1, 1024);
    EXPECT_EQ(gap.blocks[0].bytes[16], 0xFF);
    EXPECT_EQ(gap.blocks[0].bytes[17], 0x40);
    Drain pad = ReadAll(Lines({SRec(1, 0x1002, Bytes(6, 1))}), 4, 1024);
    EXPECT_EQ(pad.blocks[0].bytes, (std::vector<uint8_t>{0xFF, 0xFF, 1, 2, 3, 4, 5, 6}));
    Drain same = ReadAll(Lines({SRec(1, 0x1000, {0xAA}), SRec(1, 0x1002, {0xBB})}), 4, 1024);
    EXPECT_EQ(same.blocks[0].bytes, (std::vector<uint8_t>{0xAA, 0xFF, 0xBB}));
}

TEST_F(ReaderText, SrecordRunsAreCutIntoChunks) {
    std::vector<std::string> lines;
    for (uint32_t a = 0; a < 2000; a += 16) lines.push_back(SRec(3, 0x20000 + a, Bytes(std::min(16u, 2000 - a), a)));
    EXPECT_EQ(Shape(ReadAll(Lines(lines), 4, 1024)), (Shp{{0x20000, 1024}, {0x20400, 976}}));
    EXPECT_EQ(Shape(ReadAll(Lines(lines), 4, 1023)), (Shp{{0x20000, 1020}, {0x203FC, 980}}));
    // The bytes arrive whole and in order.
    Drain d = ReadAll(Lines(lines), 8, 100);
    std::vector<uint8_t> all;
    for (const auto& b : d.blocks) {
        EXPECT_EQ(b.addr, 0x20000 + all.size());
        EXPECT_LE(b.bytes.size(), 96u);
        all.insert(all.end(), b.bytes.begin(), b.bytes.end());
    }
    ASSERT_EQ(all.size(), 2000u);
    for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], static_cast<uint8_t>(i)) << i;
}

// Records out of address order meeting a unit an earlier block covered in part: the
// later block carries the earlier bytes instead of $FF.
TEST_F(ReaderText, LaterBlocksNeverPadOverEarlierData) {
    Drain head = ReadAll(Lines({SRec(1, 0x1000, {0x11, 0x22}), SRec(1, 0x2000, {0x99}), SRec(1, 0x1003, {0x33})}), 4,
                         1024);
    ASSERT_EQ(head.blocks.size(), 3u);
    EXPECT_EQ(head.blocks[2].addr, 0x1000u);
    EXPECT_EQ(head.blocks[2].bytes, (std::vector<uint8_t>{0x11, 0x22, 0xFF, 0x33}));
    Drain tail = ReadAll(Lines({SRec(1, 0x1002, {0x33, 0x44}), SRec(1, 0x2000, {0x99}), SRec(1, 0x1000, {0x11})}), 4,
                         1024);
    ASSERT_EQ(tail.blocks.size(), 3u);
    EXPECT_EQ(tail.blocks[2].addr, 0x1000u);
    EXPECT_EQ(tail.blocks[2].bytes, (std::vector<uint8_t>{0x11, 0xFF, 0x33, 0x44}));
    Drain gapFill = ReadAll(Lines({SRec(1, 0x1001, {0x55}), SRec(1, 0x2000, {0x99}), SRec(1, 0x1000, {0x11}),
                                   SRec(1, 0x1002, {0x22})}),
                            1, 1024);
    ASSERT_EQ(gapFill.blocks.size(), 3u);
    EXPECT_EQ(gapFill.blocks[2].bytes, (std::vector<uint8_t>{0x11, 0x55, 0x22}));
}

TEST_F(ReaderText, SrecordFieldErrors) {
    // An address that is not hexadecimal: a record without data.
    Drain addr = ReadAll(Lines({SRec(1, 0x1000, Bytes(4)), "S1071G00010203040C", SRec(1, 0x1004, Bytes(4))}), 1, 1024);
    EXPECT_FALSE(addr.failed);
    EXPECT_EQ(Shape(addr), (Shp{{0x1000, 8}}));
    // A data pair that is not hexadecimal: a damaged file, named with the line and the pair.
    Drain data = ReadAll(Lines({SRec(1, 0x1000, Bytes(4)), "S1071004000Z02030400"}), 1, 1024);
    EXPECT_FALSE(data.threw);
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{ReadError("image.s19", 2) +
                                                     ": '0Z' at column 11 is not a hexadecimal byte (data byte 2)"});
    EXPECT_TRUE(data.failed);
    EXPECT_TRUE(data.blocks.empty());
}

// Seeded random files of records in any order (no address written twice): every data
// byte arrives, blocks are aligned and within their limit, and no block pads over
// data an earlier block delivered.
TEST_F(ReaderText, RandomRecordOrdersKeepTheInvariants) {
    uint64_t seed = 0x9E3779B97F4A7C15ull;
    auto next = [&seed](uint32_t n) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return static_cast<uint32_t>(seed % n);
    };
    for (int round = 0; round < 60; ++round) {
        const uint32_t g = 1u << next(4);
        const uint16_t maxLen = static_cast<uint16_t>(8 + next(300));
        // Every other round with boundaries, a multiple of G apart and moved by one.
        const TBlockBoundary boundary =
            round % 2 ? TBlockBoundary{g << (1 + next(6)), g * next(64)} : TBlockBoundary{};
        std::vector<bool> used(0x3000, false);
        std::vector<std::string> lines;
        readercheck::Expect e;
        for (int r = 0; r < 80; ++r) {
            const uint32_t addr = 0x100 + next(0x2C00);
            const uint32_t len = 1 + next(next(2) ? 40 : 4);
            bool clash = false;
            for (uint32_t i = 0; i < len; ++i) clash = clash || used[addr + i];
            if (clash) continue;
            std::vector<uint8_t> data;
            for (uint32_t i = 0; i < len; ++i) {
                used[addr + i] = true;
                data.push_back(static_cast<uint8_t>(next(256)));
                e.Put(addr + i, data.back());
            }
            lines.push_back(SRec(1, addr, data));
        }
        SCOPED_TRACE("round " + std::to_string(round) + " G=" + std::to_string(g) + " MaxLen=" + std::to_string(maxLen) +
                     " boundary " + std::to_string(boundary.Size) + "+" + std::to_string(boundary.Shift));
        Drain d = ReadAll(Lines(lines), g, maxLen, "image.s19", boundary);
        ASSERT_FALSE(d.failed || d.threw);
        ASSERT_EQ(readercheck::CheckShape(d, 1, g, maxLen), "");
        ASSERT_EQ(readercheck::CheckContent(d, e, g, true), "");
        for (const auto& b : d.blocks) ASSERT_LE(b.bytes.size(), boundary.Room(b.addr)) << std::hex << b.addr;
    }
}

// Boundaries given at the open: in every format a block that reaches one ends there and
// the next block goes on from it, so blocks that start at a multiple of G keep doing so
// whatever the previous block's length.
TEST_F(ReaderText, BlocksEndAtTheBoundariesGivenAtTheOpen) {
    // An image of runs as S-records of 16 bytes, Intel HEX records of 16 bytes, or one
    // ELF segment a run.
    using Runs = std::vector<std::pair<uint32_t, uint32_t>>;  // start, length
    enum Format { Srec, IntelHex, Elf };
    const auto image = [](Format f, const Runs& runs) {
        std::vector<std::string> lines;
        ElfLayout elf;
        elf.big = true;
        for (const auto& [at, n] : runs) {
            const std::vector<uint8_t> data = Bytes(n, static_cast<uint8_t>(at));
            if (f == Elf) elf.segs.push_back(ElfSeg{1, 5, at, at, data});
            for (uint32_t off = 0; f != Elf && off < n; off += 16) {
                const std::vector<uint8_t> rec(data.begin() + off, data.begin() + std::min(off + 16, n));
                lines.push_back(f == Srec ? SRec(3, at + off, rec) : HexRec(0, static_cast<uint16_t>(at + off), rec));
            }
        }
        if (f == Elf) return MakeElf(elf);
        if (f == IntelHex) lines.push_back(":00000001FF");
        return Lines(lines);
    };
    struct Case {
        const char* name;
        Runs runs;
        uint32_t g;
        TBlockBoundary boundary;
        std::vector<Format> formats;
        Shp blocks;
    } cases[] = {
        {"a run ending 3 bytes before a boundary, a run after it", {{0x3000, 0xFFD}, {0x5000, 0x10}}, 4, {0x1000, 0},
         {Srec, IntelHex, Elf}, {{0x3000, 0xFFD}, {0x5000, 0x10}}},
        {"a run ending 1 byte before a boundary, a run after it", {{0x3000, 0xFFF}, {0x5004, 0x10}}, 4, {0x1000, 0},
         {Srec, IntelHex, Elf}, {{0x3000, 0xFFF}, {0x5004, 0x10}}},
        {"a run over two boundaries", {{0x3100, 0x2000}}, 4, {0x1000, 0}, {Srec, IntelHex, Elf},
         {{0x3100, 0xF00}, {0x4000, 0x1000}, {0x5000, 0x100}}},
        {"boundaries moved by the shift", {{0x3100, 0x2000}}, 4, {0x1000, 0x800}, {Srec, IntelHex, Elf},
         {{0x3100, 0x700}, {0x3800, 0x1000}, {0x4800, 0x900}}},
        {"a run starting inside a unit just before a boundary", {{0x3FFF, 0x6}}, 4, {0x1000, 0}, {Srec, Elf},
         {{0x3FFC, 0x4}, {0x4000, 0x5}}},
        {"a record over a boundary is split there", {{0x3FF8, 0x10}}, 1, {0x1000, 0}, {IntelHex},
         {{0x3FF8, 0x8}, {0x4000, 0x8}}},
        {"without boundaries only the length limits", {{0x3100, 0x3000}}, 4, {}, {Srec, Elf},
         {{0x3100, 0x2000}, {0x5100, 0x1000}}},
    };
    for (const Case& c : cases) {
        for (Format f : c.formats) {
            SCOPED_TRACE(std::string(c.name) + (f == Srec ? " (S-records)" : f == IntelHex ? " (Intel HEX)" : " (ELF)"));
            // Blocks may be longer than the boundaries lie apart: they decide.
            const Drain d = ReadAll(image(f, c.runs), c.g, 0x2000, f == IntelHex ? "a.hex" : "a.s19", c.boundary);
            EXPECT_FALSE(d.failed || d.threw);
            EXPECT_EQ(Shape(d), c.blocks);
            // The bytes arrive whole and in place.
            for (const auto& b : d.blocks)
                for (size_t i = 0; i < b.bytes.size(); ++i) {
                    const uint64_t a = b.addr + i;
                    for (const auto& [at, n] : c.runs)
                        if (a >= at && a < at + n) ASSERT_EQ(b.bytes[i], static_cast<uint8_t>(at + (a - at))) << a;
                }
        }
    }
}

// --- Intel HEX ------------------------------------------------------------------------

TEST_F(ReaderText, HexAddressing) {
    Drain seg = ReadAll(Lines({HexRec(2, 0, {0x10, 0x00}), HexRec(0, 0x0010, Bytes(4)), ":00000001FF"}), 1, 1024, "a.hex");
    EXPECT_EQ(Shape(seg), (Shp{{0x10010, 4}}));
    Drain lin = ReadAll(Lines({HexRec(4, 0, {0x08, 0x00}), HexRec(0, 0x0000, Bytes(4)), ":00000001FF"}), 1, 1024, "b.hex");
    EXPECT_EQ(Shape(lin), (Shp{{0x08000000, 4}}));
    // Other record types are ignored; a line whose fields are not hexadecimal is skipped.
    Drain other = ReadAll(Lines({HexRec(3, 0, Bytes(4)), HexRec(5, 0, Bytes(4)), ":0G00000001020304F0",
                                 HexRec(0, 0x20, Bytes(2)), ":00000001FF"}),
                          1, 1024, "c.hex");
    EXPECT_EQ(Shape(other), (Shp{{0x20, 2}}));
}

// Intel HEX data may start anywhere: with G above 1 every block starts on a G-unit (the
// pad in front counted towards MaxLen), consecutive data is never split inside a unit,
// and a run that starts later in the unit another run ends in gets that run's bytes in
// its pad. Every byte arrives, in place, with and without boundaries at every MaxLen.
TEST_F(ReaderText, HexBlocksStartOnUnitsWhereverTheRecordsStart) {
    for (uint32_t g : {2u, 4u, 8u}) {
        for (uint16_t maxLen : {uint16_t{1024}, uint16_t{4096}}) {
            for (uint32_t past = 1; past < g; ++past) {
                for (uint32_t length : {maxLen - 2u, maxLen - past + 1u, 2u * maxLen + 3u}) {
                    // Records of 15 bytes from the start, then a run starting one byte
                    // after the first one ends.
                    const uint32_t at = 0x21000 + past;
                    const uint32_t second = at + length + 1;
                    std::vector<std::string> lines;
                    readercheck::Expect e;
                    const auto run = [&](uint32_t from, uint32_t n) {
                        for (uint32_t off = 0; off < n; off += 15) {
                            std::vector<uint8_t> rec(std::min(15u, n - off));
                            for (size_t i = 0; i < rec.size(); ++i) {
                                rec[i] = static_cast<uint8_t>((from + off + i) * 7 + 1);
                                e.Put(from + off + i, rec[i]);
                            }
                            lines.push_back(HexRec(0, static_cast<uint16_t>(from + off), rec));
                        }
                    };
                    lines.push_back(HexRec(4, 0, {0x00, 0x02}));
                    run(at, length);
                    run(second, 5);
                    lines.push_back(":00000001FF");
                    for (bool bounded : {false, true}) {
                        SCOPED_TRACE("G " + std::to_string(g) + ", MaxLen " + std::to_string(maxLen) + ", start +" +
                                     std::to_string(past) + ", length " + std::to_string(length) +
                                     (bounded ? ", boundaries" : ""));
                        const Drain d = ReadAll(Lines(lines), g, maxLen, "a.hex",
                                                bounded ? TBlockBoundary{maxLen, 0} : TBlockBoundary{});
                        ASSERT_FALSE(d.failed || d.threw);
                        // Aligned (checked as for S-records) and within MaxLen.
                        EXPECT_EQ(readercheck::CheckShape(d, 1, g, maxLen), "");
                        EXPECT_EQ(readercheck::CheckContent(d, e, g, true), "");
                        ASSERT_FALSE(d.blocks.empty());
                        EXPECT_EQ(d.blocks.front().addr, 0x21000u);
                        for (size_t i = 0; i + 1 < d.blocks.size(); ++i) {
                            const auto& b = d.blocks[i];
                            const uint64_t end = b.addr + b.bytes.size();
                            if (bounded) EXPECT_LE(b.bytes.size(), maxLen - b.addr % maxLen) << b.addr;
                            // A block ending inside a unit is followed by a break in the data.
                            if (end % g != 0) EXPECT_EQ(end, static_cast<uint64_t>(at) + length) << b.addr;
                        }
                    }
                }
            }
        }
    }
}

TEST_F(ReaderText, HexBlocksStayBelowMaxLen) {
    std::vector<std::string> lines;
    for (int i = 0; i < 70; ++i) lines.push_back(HexRec(0, static_cast<uint16_t>(i * 16), Bytes(16, static_cast<uint8_t>(i))));
    lines.push_back(":00000001FF");
    EXPECT_EQ(Shape(ReadAll(Lines(lines), 4, 1024, "a.hex")), (Shp{{0, 1008}, {1008, 112}}));
    // A record as long as MaxLen or longer is split so no block is longer.
    Drain split = ReadAll(Lines({HexRec(0, 0x100, Bytes(32)), HexRec(0, 0x120, Bytes(4)), ":00000001FF"}), 1, 20, "b.hex");
    EXPECT_EQ(Shape(split), (Shp{{0x100, 20}, {0x114, 16}}));
    Drain exact = ReadAll(Lines({HexRec(0, 0x100, Bytes(16)), HexRec(0, 0x110, Bytes(16)), ":00000001FF"}), 1, 16, "c.hex");
    EXPECT_EQ(Shape(exact), (Shp{{0x100, 16}, {0x110, 16}}));
    Drain bytes = ReadAll(Lines({HexRec(0, 0x100, Bytes(32)), ":00000001FF"}), 1, 7, "d.hex");
    std::vector<uint8_t> all;
    for (const auto& b : bytes.blocks) all.insert(all.end(), b.bytes.begin(), b.bytes.end());
    EXPECT_EQ(all, Bytes(32));
}

// The end record ends the block being built; met before any block, it ends the image.
TEST_F(ReaderText, HexEndRecordEndsTheBlock) {
    const std::string path = Write(Lines({HexRec(0, 0, Bytes(4)), ":00000001FF", HexRec(0, 4, Bytes(4)),
                                          ":00000001FF", ":00000001FF", HexRec(0, 0x100, Bytes(4))}),
                                   "a.hex");
    ASSERT_TRUE(reader.OpenObjectFile(path, 1));
    TBuffer buf;
    uint32_t addr;
    uint16_t len;
    ASSERT_TRUE(reader.NewGetBuffer(1024, addr, buf, len));
    EXPECT_EQ(addr, 0u);
    EXPECT_EQ(len, 4);  // not merged with the contiguous record after the end record
    ASSERT_TRUE(reader.NewGetBuffer(1024, addr, buf, len));
    EXPECT_EQ(addr, 4u);
    EXPECT_FALSE(reader.NewGetBuffer(1024, addr, buf, len));
    EXPECT_FALSE(reader.ReadFailed());
    reader.CloseObjectFile();
}

TEST_F(ReaderText, HexBadDataIsReportedNeverProgrammedAsZero) {
    // Non-hexadecimal data: a damaged file, as for S-records.
    Drain bad = ReadAll(Lines({HexRec(0, 0, Bytes(4)), ":04000400G1020304F0", ":00000001FF"}), 1, 1024, "a.hex");
    EXPECT_FALSE(bad.threw);
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{ReadError("a.hex", 2) +
                                                     ": 'G1' at column 10 is not a hexadecimal byte (data byte 1)"});
    EXPECT_TRUE(bad.failed);
    EXPECT_TRUE(bad.blocks.empty());
    // A data field shorter than its count: a damaged file.
    sink.Clear();
    Drain shortField = ReadAll(Lines({HexRec(0, 0, Bytes(4)), ":0400040001", ":00000001FF"}), 1, 1024, "b.hex");
    EXPECT_TRUE(shortField.failed);
    EXPECT_FALSE(shortField.threw);
    EXPECT_TRUE(shortField.blocks.empty());
    EXPECT_EQ(sink.Texts(),
              std::vector<std::string>{ReadError("b.hex", 2) +
                                       ": truncated Intel HEX record (4 data bytes and the checksum after the header, "
                                       "the line holds 1 byte)"});
}

// --- damaged files and read errors -----------------------------------------------------

// A record whose checksum does not match, and data running past $FFFFFFFF, stop the
// reading with a message naming the file and the line; nothing of the run that held
// them is handed out as complete.
TEST_F(ReaderText, BadChecksumsAndDataPastTheTopAreRefused) {
    const std::string good = SRec(1, 0x1000, Bytes(16));
    std::string corrupt = SRec(1, 0x1010, Bytes(16));
    corrupt[10] = corrupt[10] == '0' ? '1' : '0';  // one data digit changed
    std::string noSum = SRec(1, 0x1010, Bytes(16));
    noSum.resize(noSum.size() - 2);
    std::string hexHigh = HexRec(4, 0, {0xFF, 0xFF});
    const std::string hexGood = HexRec(0, 0x1000, Bytes(16));
    // Intel HEX: one digit changed (checksum kept), the checksum changed, cut short.
    const auto changed = [](std::string line, size_t at) {
        line[at] = line[at] == '0' ? '1' : '0';
        return line;
    };
    const std::string hexNext = HexRec(0, 0x1010, Bytes(16, 16));
    const std::string hexData = changed(hexNext, 12);
    const std::string hexSum = changed(hexNext, hexNext.size() - 1);
    const std::string hexNoSum = hexNext.substr(0, hexNext.size() - 2);
    const std::string hexHalfSum = hexNext.substr(0, hexNext.size() - 1);
    const std::string hexAddress = changed(HexRec(4, 0, {0x00, 0x00}), 12);
    struct Case {
        const char* name;
        std::string content;
        std::string fileName;
        std::string message;  // after "Error reading file <path>, line "
    } cases[] = {
        {"S1 with a wrong checksum", Lines({"S00600004844521B", good, corrupt, good}), "a.s19", "3: bad S-record checksum"},
        {"S1 without its checksum", Lines({good, noSum}), "b.s19",
         "2: truncated S-record (its count says 19 bytes follow, the line holds 18)"},
        {"S3 running past the top", Lines({SRec(3, 0xFFFFFFF8, Bytes(16))}), "c.s19", "1: data past $FFFFFFFF"},
        {"HEX running past the top", Lines({hexHigh, HexRec(0, 0xFFF8, Bytes(16)), ":00000001FF"}), "d.hex",
         "2: data past $FFFFFFFF"},
        {"HEX data digit changed", Lines({hexGood, hexData, ":00000001FF"}), "e.hex", "2: bad Intel HEX checksum"},
        {"HEX checksum changed", Lines({hexGood, hexSum, ":00000001FF"}), "f.hex", "2: bad Intel HEX checksum"},
        {"HEX without its checksum", Lines({hexGood, hexNoSum, ":00000001FF"}), "g.hex",
         "2: truncated Intel HEX record (16 data bytes and the checksum after the header, the line holds 16 bytes)"},
        {"HEX with half its checksum", Lines({hexGood, hexHalfSum}), "h.hex",
         "2: truncated Intel HEX record (16 data bytes and the checksum after the header, the line holds 16 bytes)"},
        {"HEX checksum not hexadecimal", Lines({hexGood, hexNoSum + "G0"}), "i.hex",
         "2: 'G0' at column 42 is not a hexadecimal byte (the checksum)"},
        {"HEX address record", Lines({hexGood, hexAddress, hexNext}), "j.hex", "2: bad Intel HEX checksum"},
        {"HEX end record", Lines({hexGood, ":00000001FE"}), "k.hex", "2: bad Intel HEX checksum"},
        {"HEX end record without its checksum", Lines({hexGood, ":00000001"}), "l.hex",
         "2: truncated Intel HEX record (0 data bytes and the checksum after the header, the line holds 0 bytes)"},
        {"HEX record of an ignored type", Lines({hexGood, changed(HexRec(5, 0, Bytes(4)), 10), hexNext}), "m.hex",
         "2: bad Intel HEX checksum"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sink.Clear();
        Drain d = ReadAll(c.content, 1, 1024, c.fileName);
        EXPECT_TRUE(d.failed);
        EXPECT_FALSE(d.threw);
        EXPECT_EQ(sink.Texts(), std::vector<std::string>{ReadError(c.fileName) + ", line " + c.message});
        // The block that the damaged record would have continued is not handed out.
        EXPECT_TRUE(d.blocks.empty());
    }
    // Data ending on the last address is taken.
    sink.Clear();
    Drain top = ReadAll(Lines({SRec(3, 0xFFFFFFF0, Bytes(16))}), 1, 1024);
    EXPECT_FALSE(top.failed);
    EXPECT_EQ(Shape(top), (Shp{{0xFFFFFFF0, 16}}));
    Drain hexTop = ReadAll(Lines({hexHigh, HexRec(0, 0xFFF0, Bytes(16)), ":00000001FF"}), 1, 1024, "e.hex");
    EXPECT_FALSE(hexTop.failed);
    EXPECT_EQ(Shape(hexTop), (Shp{{0xFFFFFFF0, 16}}));
    EXPECT_EQ(sink.Count(), 0u);
}

TEST_F(ReaderText, TruncatedFileIsAFailureNotTheEnd) {
    const std::string full = SRec(1, 0x1010, Bytes(16));
    struct Case {
        const char* name;
        std::string content;
        std::string fileName;
        std::string reason;
    } cases[] = {
        {"S-record cut in its data", Lines({SRec(1, 0x1000, Bytes(16))}) + full.substr(0, 20), "a.s19",
         "truncated S-record (its count says 19 bytes follow, the line holds 8)"},
        {"S-record cut in its address", Lines({SRec(1, 0x1000, Bytes(16))}) + full.substr(0, 6), "b.s19",
         "truncated S-record (its count says 19 bytes follow, the line holds 1)"},
        {"S-record cut before its count", Lines({SRec(1, 0x1000, Bytes(16))}) + "S1", "e.s19",
         "truncated S-record (the line ends before its count)"},
        {"HEX cut in its data", Lines({HexRec(0, 0, Bytes(16))}) + HexRec(0, 0x10, Bytes(16)).substr(0, 25), "c.hex",
         "truncated Intel HEX record (16 data bytes and the checksum after the header, the line holds 8 bytes)"},
        {"HEX cut in its header", Lines({HexRec(0, 0, Bytes(16))}) + ":100010", "d.hex",
         "truncated Intel HEX record (the line ends inside its header)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sink.Clear();
        Drain d = ReadAll(c.content, 1, 1024, c.fileName);
        EXPECT_TRUE(d.failed);
        EXPECT_FALSE(d.threw);
        EXPECT_EQ(sink.Texts(), std::vector<std::string>{ReadError(c.fileName, 2) + ": " + c.reason});
        EXPECT_EQ(sink.Entries()[0].kind, bh::MessageKind::Error);
        // Nothing of the run with the damaged record is handed out.
        EXPECT_TRUE(d.blocks.empty());
    }
}

// Every refusal of a record says what is wrong with it, after the file and the line.
TEST_F(ReaderText, EveryRefusalOfARecordNamesItsReason) {
    const std::vector<std::string> four = {"S00600004844521B", SRec(3, 0x3C00, Bytes(32)), SRec(3, 0x3C20, Bytes(32)),
                                           SRec(3, 0x3C40, Bytes(32))};
    std::vector<std::string> cut = four;
    cut.push_back("S32500003C60AA3B489952");  // line 5, cut after nine of its 37 bytes
    std::string shortCount = SRec(1, 0x1010, Bytes(16));
    shortCount.replace(2, 2, "11");  // two bytes fewer than the line holds
    std::string hexShortCount = HexRec(0, 0x1010, Bytes(16));
    hexShortCount.replace(1, 2, "0E");
    std::string s3Digit = SRec(3, 0x2000, Bytes(8));
    s3Digit[20] = 'x';  // in data byte 5
    std::string srecSum = SRec(1, 0x2000, Bytes(4));
    srecSum.replace(srecSum.size() - 2, 2, "Q7");
    struct Case {
        const char* name;
        std::string content;
        std::string fileName;
        int line;
        std::string reason;
    } cases[] = {
        {"S3 cut short", Lines(cut), "cut.s19", 5, "truncated S-record (its count says 37 bytes follow, the line holds 9)"},
        {"S3 data digit", Lines({SRec(3, 0x1000, Bytes(8)), s3Digit}), "digit.s19", 2,
         "'x4' at column 21 is not a hexadecimal byte (data byte 5)"},
        {"S1 checksum digit", Lines({srecSum}), "sum.s19", 1, "'Q7' at column 17 is not a hexadecimal byte (the checksum)"},
        {"S1 count too small", Lines({SRec(1, 0x1000, Bytes(16)), shortCount}), "count.s19", 2,
         "bad S-record checksum (the count says 17 bytes, the line holds 19)"},
        {"HEX count too small", Lines({hexShortCount, ":00000001FF"}), "count.hex", 1,
         "bad Intel HEX checksum (the count says 15 bytes, the line holds 17)"},
        {"HEX extended address of one byte", Lines({HexRec(0, 0, Bytes(4)), HexRec(4, 0, {0x01}), ":00000001FF"}),
         "ext.hex", 2, "extended address record with 1 data byte (it needs 2)"},
        {"HEX segment address of no bytes", Lines({HexRec(0, 0, Bytes(4)), HexRec(2, 0, {}), ":00000001FF"}),
         "seg.hex", 2, "extended address record with 0 data bytes (it needs 2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sink.Clear();
        Drain d = ReadAll(c.content, 1, 1024, c.fileName);
        EXPECT_TRUE(d.failed);
        EXPECT_FALSE(d.threw);
        EXPECT_EQ(sink.Texts(), std::vector<std::string>{ReadError(c.fileName, c.line) + ": " + c.reason});
        if (sink.Count() == 1) {
            EXPECT_EQ(sink.Entries()[0].kind, bh::MessageKind::Error);
        }
    }
}

TEST_F(ReaderText, ReadErrorWhileDeliveringIsReported) {
    std::vector<std::string> lines;
    for (uint32_t a = 0; a < 0x40000; a += 32) lines.push_back(SRec(3, a, Bytes(32)));
    const std::string path = Write(Lines(lines));
    ASSERT_TRUE(reader.OpenObjectFile(path, 1));
    bh::image::SetImageReadFaultForTest(300000);
    Drain d = readercheck::DrainReader(reader, 1024, true);
    bh::image::SetImageReadFaultForTest(-1);
    EXPECT_TRUE(d.failed);
    EXPECT_FALSE(d.blocks.empty());
    EXPECT_LT(d.blocks.size() * 1024, 0x40000u);
    // Named with the line the read stopped in (the fault lies past the first 9000) and
    // the system's reason.
    ASSERT_EQ(sink.Count(), 1u);
    const std::string head = ReadError("image.s19") + ", line ";
    EXPECT_EQ(sink.Last().rfind(head, 0), 0u) << sink.Last();
    EXPECT_GT(std::stoul(sink.Last().substr(head.size())), 3000u);
    EXPECT_TRUE(sink.Last().ends_with(": " + std::string(std::strerror(EIO)))) << sink.Last();
    uint32_t addr;
    uint16_t len;
    TBuffer buf;
    EXPECT_FALSE(reader.NewGetBuffer(1024, addr, buf, len));
    reader.CloseObjectFile();
    // The next open starts clean.
    ASSERT_TRUE(reader.OpenObjectFile(path, 1));
    EXPECT_FALSE(reader.ReadFailed());
    EXPECT_EQ(readercheck::DrainReader(reader, 1024, true).blocks.size(), 0x40000u / 1024);
    reader.CloseObjectFile();
}

// --- limits -----------------------------------------------------------------------------

TEST_F(ReaderText, GranularityAndLengthAreClamped) {
    const std::string text = Lines({SRec(3, 0x1003, Bytes(200))});
    struct Case {
        uint32_t g;
        uint16_t maxLen;
        Shp blocks;
    } cases[] = {
        {0, 1024, {{0x1003, 200}}},                             // 0 counts as 1
        {64, 16, {{0x1000, 16}, {0x1010, 16}}},                 // G above MaxLen: G = MaxLen
        {100000, 1024, {{0x1000, 203}}},                        // G beyond the buffer
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.g);
        Drain d = ReadAll(text, c.g, c.maxLen);
        ASSERT_GE(d.blocks.size(), c.blocks.size());
        EXPECT_EQ(Shape(d).front(), c.blocks.front());
        if (c.blocks.size() > 1) {
            EXPECT_EQ(Shape(d)[1], c.blocks[1]);
        }
        for (const auto& b : d.blocks) EXPECT_LE(b.bytes.size(), c.maxLen);
    }
    // A requested length beyond TBuffer still fits it.
    std::vector<std::string> lines;
    for (uint32_t a = 0; a < 40000; a += 32) lines.push_back(SRec(3, a, Bytes(32)));
    Drain big = ReadAll(Lines(lines), 8, 65535);
    EXPECT_EQ(big.blocks[0].bytes.size(), TBufferSize / 8 * 8);
    for (const auto& b : big.blocks) EXPECT_LE(b.bytes.size(), TBufferSize);
}

TEST_F(ReaderText, SixtyFourBitDeliveryWidensTheAddress) {
    ASSERT_TRUE(reader.OpenObjectFile(Write(Lines({SRec(3, 0xFFFFFF00, Bytes(4))})), 1));
    TBuffer buf;
    uint64_t addr = 1234;
    uint16_t len = 0;
    ASSERT_TRUE(reader.NewGetBuffer64(1024, addr, buf, len));
    EXPECT_EQ(addr, 0xFFFFFF00u);
    EXPECT_EQ(len, 4);
    reader.CloseObjectFile();
}

}  // namespace
