// The image reader on ELF executables: both classes and byte orders, the segment
// rule, the checks made when the file is opened and the delivery of segment data.
#include <gtest/gtest.h>

#include <filesystem>

#include "files/ImageFile.h"
#include "files/ReadS19.h"
#include "platform/Messages.h"
#include "reader_check.h"
#include "reader_support.h"
#include "test_support.h"

using namespace readertest;
using readercheck::Drain;

namespace {

// Each test writes a synthetic ELF into a temporary directory and opens it with a fresh reader,
// while messages go to a recording sink.
class ReaderElf : public ::testing::Test {
protected:
    bhtest::TempDir dir;
    bh::RecordingSink sink;
    bh::ScopedMessageSink scoped{sink};
    TObjectReader reader;
    std::string path = dir.file("image.elf");

    // g is the granularity the reader aligns blocks to; the default of 1 means no alignment.
    bool Open(const ElfLayout& layout, uint32_t g = 1) {
        bhtest::WriteFile(path, MakeElf(layout));
        return reader.OpenObjectFile(path, g);
    }
    // Opens, drains through the 64-bit call and closes, so one test can read several layouts with
    // the same reader.
    Drain ReadAll(const ElfLayout& layout, uint32_t g, uint16_t maxLen) {
        EXPECT_TRUE(Open(layout, g)) << sink.Last();
        Drain d = readercheck::DrainReader(reader, maxLen, true);
        reader.CloseObjectFile();
        return d;
    }
    // Disarms the read fault hook even when a test fails before doing so itself, so a later test
    // never inherits it.
    ~ReaderElf() override { bh::image::SetImageReadFaultForTest(-1); }
};

// The default flags value of 5 is read and execute, and a paddr of 0 leaves the address to vaddr
// unless another segment sets one.
ElfSeg Seg(uint64_t vaddr, std::vector<uint8_t> data, uint32_t flags = 5, uint64_t paddr = 0) {
    ElfSeg s;
    s.vaddr = vaddr;
    s.paddr = paddr;
    s.flags = flags;
    s.data = std::move(data);
    return s;
}

using Shp = std::vector<std::pair<uint64_t, size_t>>;
// Reduces blocks to address and length pairs so layouts can be compared in one expectation.
Shp Shape(const Drain& d) {
    Shp out;
    for (const auto& b : d.blocks) out.emplace_back(b.addr, b.bytes.size());
    return out;
}

// With G = 4 and MaxLen 128, the 300 bytes at 0x4000 split into 128 + 128 + 44. The segment at
// 0x5002 is aligned down to 0x5000, which adds two pad bytes to its 10 and makes 12. All four
// class and byte order pairs must give the same blocks and bytes.
TEST_F(ReaderElf, EveryClassAndByteOrderGivesTheSameBlocks) {
    Drain first;
    bool haveFirst = false;
    for (int cls : {1, 2}) {
        for (bool big : {false, true}) {
            SCOPED_TRACE("class " + std::to_string(cls) + (big ? " big" : " little"));
            ElfLayout layout;
            layout.cls = cls;
            layout.big = big;
            layout.segs = {Seg(0x4000, Bytes(300, 1)), Seg(0x5002, Bytes(10, 7), 4)};
            Drain d = ReadAll(layout, 4, 128);
            EXPECT_EQ(sink.Count(), 0u) << sink.Last();
            EXPECT_EQ(Shape(d), (Shp{{0x4000, 128}, {0x4080, 128}, {0x4100, 44}, {0x5000, 12}}));
            if (!haveFirst) {
                first = d;
                haveFirst = true;
            } else {
                ASSERT_EQ(d.blocks.size(), first.blocks.size());
                for (size_t i = 0; i < d.blocks.size(); ++i) EXPECT_EQ(d.blocks[i].bytes, first.blocks[i].bytes);
            }
        }
    }
    // The aligned block of the second segment starts with two $FF.
    EXPECT_EQ(first.blocks[3].bytes, (std::vector<uint8_t>{0xFF, 0xFF, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
}

// File size 100 with memory size 300 gives the file bytes and then a separate block of 200 zeros
// at 0x1000 + 100 = 0x1064.
TEST_F(ReaderElf, FileDataThenZeros) {
    ElfLayout layout;
    ElfSeg s = Seg(0x1000, Bytes(100, 1), 7);
    s.memsz = 300;
    layout.segs = {s};
    Drain d = ReadAll(layout, 1, 1024);
    EXPECT_EQ(Shape(d), (Shp{{0x1000, 100}, {0x1064, 200}}));
    EXPECT_EQ(d.blocks[1].bytes, std::vector<uint8_t>(200, 0));
    // With G = 4 the zero part starts aligned too, its pad holding the file data's end.
    Drain g4 = ReadAll(layout, 4, 1024);
    ASSERT_EQ(Shape(g4), (Shp{{0x1000, 100}, {0x1064, 200}}));
    // With 102 file bytes the zeros start at 0x1066, and G = 4 pulls that back to 0x1064. The zero
    // block's two pad bytes are therefore file bytes 101 and 102, and its length stays 2 + 198.
    s.data = Bytes(102, 1);
    layout.segs = {s};
    Drain odd = ReadAll(layout, 4, 1024);
    ASSERT_EQ(Shape(odd), (Shp{{0x1000, 102}, {0x1064, 200}}));
    EXPECT_EQ(odd.blocks[1].bytes[0], 101);
    EXPECT_EQ(odd.blocks[1].bytes[1], 102);
    EXPECT_EQ(odd.blocks[1].bytes[2], 0);
}

// While every paddr is 0 the virtual addresses are used. Once one segment sets a paddr, physical
// addresses apply to all, so the first segment moves to 0.
TEST_F(ReaderElf, AddressesFromPhysicalWhenAnyIsSet) {
    ElfLayout layout;
    layout.segs = {Seg(0x20000000, Bytes(8), 5, 0), Seg(0x20001000, Bytes(8), 5, 0)};
    EXPECT_EQ(Shape(ReadAll(layout, 1, 1024)), (Shp{{0x20000000, 8}, {0x20001000, 8}}));
    layout.segs[1].paddr = 0x08000000;
    Drain d = ReadAll(layout, 1, 1024);
    EXPECT_EQ(Shape(d), (Shp{{0x0, 8}, {0x08000000, 8}}));
}

// One segment rule for ELF32 and ELF64: a load segment, with accepted flags, or
// read-write data whose load address differs from its run address (only its file
// data then: the rest is RAM).
TEST_F(ReaderElf, OneSegmentRuleForBothClasses) {
    // Both classes run the same four layouts: read-write data at its own run address is refused;
    // read-write data whose load address differs delivers only its 8 file bytes at 0x08000100, and
    // bss without file data adds nothing; a note segment is refused; and only flags 4, 0x15 and 7
    // of the five single-byte segments are delivered.
    for (int cls : {1, 2}) {
        SCOPED_TRACE("class " + std::to_string(cls));
        ElfLayout rwSame;
        rwSame.cls = cls;
        rwSame.segs = {Seg(0x1000, Bytes(8), 6, 0x1000)};
        sink.Clear();
        EXPECT_FALSE(Open(rwSame));
        EXPECT_EQ(sink.Texts(), std::vector<std::string>{"Error: " + path + " does not contain loadable ELF Program Sections"});
        reader.CloseObjectFile();

        ElfLayout rwFlash = rwSame;
        ElfSeg data = Seg(0x20000000, Bytes(8, 0x40), 6, 0x08000100);
        data.memsz = 0x100;  // .data followed by .bss in RAM
        ElfSeg bss = Seg(0x20000100, {}, 6, 0x08000108);
        bss.memsz = 0x40;    // RAM only: nothing to deliver
        rwFlash.segs = {Seg(0x08000000, Bytes(16), 5, 0x08000000), data, bss};
        sink.Clear();
        Drain d = ReadAll(rwFlash, 1, 1024);
        EXPECT_EQ(sink.Count(), 0u) << sink.Last();
        EXPECT_EQ(Shape(d), (Shp{{0x08000000, 16}, {0x08000100, 8}}));

        ElfLayout notLoad = rwFlash;
        notLoad.segs = {Seg(0x20000000, Bytes(8), 6, 0x08000100)};
        notLoad.segs[0].type = 4;  // PT_NOTE: never delivered, whatever its flags
        sink.Clear();
        EXPECT_FALSE(Open(notLoad));
        EXPECT_EQ(sink.Count(), 1u);
        reader.CloseObjectFile();

        ElfLayout flags = rwSame;
        flags.segs = {Seg(0x1000, {1}, 4), Seg(0x1001, {2}, 0x15), Seg(0x1002, {3}, 7), Seg(0x1003, {4}, 1),
                      Seg(0x1004, {5}, 2)};
        EXPECT_EQ(Shape(ReadAll(flags, 1, 1024)), (Shp{{0x1000, 1}, {0x1001, 1}, {0x1002, 1}}));
    }
}

// Every refused file must fail the open, set ReadFailed and post exactly one error. The 32-bit
// sizes in the texts follow from a 52-byte header, one 32-byte program header and 64 data bytes:
// 148 in all, data at offset 84, and 50 headers take 1600 bytes. The 64-bit file holds 64 + 56 +
// 64 = 184.
TEST_F(ReaderElf, RefusedFiles) {
    auto base = [] {
        ElfLayout s;
        s.segs = {Seg(0x1000, Bytes(64))};
        return s;
    };
    struct Case {
        const char* name;
        ElfLayout layout;
        std::string message;  // "<p>" stands for the path
    };
    std::vector<Case> cases;
    { auto s = base(); s.type = 1; cases.push_back({"relocatable", s, "Error: <p> not an Executable ELF File"}); }
    { auto s = base(); s.cls = 3; cases.push_back({"unknown class", s, "Error: <p> not an Executable ELF File"}); }
    { auto s = base(); s.phnumOverride = 0; cases.push_back({"no headers", s, "Error: <p> does not contain ELF Program Header"}); }
    { auto s = base(); s.phoffOverride = 0; cases.push_back({"no offset", s, "Error: <p> does not contain ELF Program Header"}); }
    { auto s = base(); s.segs[0].flags = 6; s.segs[0].paddr = 0x1000; cases.push_back({"nothing loadable", s, "Error: <p> does not contain loadable ELF Program Sections"}); }
    { auto s = base(); s.phoffOverride = 4000; cases.push_back({"headers past the end", s, "Error reading file <p>: the program header table (32 bytes at offset 4000) runs past the end of the file (148 bytes)"}); }
    { auto s = base(); s.phnumOverride = 50; cases.push_back({"more headers than the file holds", s, "Error reading file <p>: the program header table (1600 bytes at offset 52) runs past the end of the file (148 bytes)"}); }
    { auto s = base(); s.phentsizeOverride = 8; cases.push_back({"headers overlapping", s, "Error reading file <p>: program header entries of 8 bytes, shorter than the 32 bytes of a program header"}); }
    { auto s = base(); s.segs[0].offsetOverride = 100000; cases.push_back({"segment past the end", s, "Error reading file <p>: program header 1 of 1: the segment's data (64 bytes at offset 100000) runs past the end of the file (148 bytes)"}); }
    { auto s = base(); s.segs[0].fileszOverride = 1000; s.segs[0].memsz = 2000; cases.push_back({"segment data cut off", s, "Error reading file <p>: program header 1 of 1: the segment's data (1000 bytes at offset 84) runs past the end of the file (148 bytes)"}); }
    { auto s = base(); s.segs[0].fileszOverride = 64; s.segs[0].memsz = 32; cases.push_back({"file size above memory size", s, "Error reading file <p>: program header 1 of 1: file size 64 above memory size 32"}); }
    { auto s = base(); s.cls = 2; s.segs[0].offsetOverride = 1LL << 40; cases.push_back({"64-bit offset far away", s, "Error reading file <p>: program header 1 of 1: the segment's data (64 bytes at offset 1099511627776) runs past the end of the file (184 bytes)"}); }
    { auto s = base(); s.cls = 2; s.segs[0].memsz = 1ull << 40; cases.push_back({"terabytes of zeros", s, "Error reading file <p>: program header 1 of 1: a segment of 1099511627776 bytes (at most 4 GiB)"}); }
    { auto s = base(); s.segs[0].vaddr = 0xFFFFF000; s.segs[0].memsz = 0x2000; cases.push_back({"past the 32-bit end", s, "Error reading file <p>: program header 1 of 1: the segment runs past the end of the address space"}); }
    { auto s = base(); s.segs[0].vaddr = 0xFFFFFFC1; cases.push_back({"one byte past the 32-bit end", s, "Error reading file <p>: program header 1 of 1: the segment runs past the end of the address space"}); }
    { auto s = base(); s.cls = 2; s.segs[0].vaddr = ~0ull - 62; cases.push_back({"one byte past the 64-bit end", s, "Error reading file <p>: program header 1 of 1: the segment runs past the end of the address space"}); }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sink.Clear();
        EXPECT_FALSE(Open(c.layout));
        EXPECT_TRUE(reader.ReadFailed());
        std::string expected = c.message;
        auto at = expected.find("<p>");
        // Only the first "<p>" is replaced; each expected text holds at most one.
        if (at != std::string::npos) expected.replace(at, 3, path);
        EXPECT_EQ(sink.Texts(), std::vector<std::string>{expected});
        // The kind is read only when there is exactly one entry, so a wrong count cannot index
        // past the entries.
        if (sink.Count() == 1) {
            EXPECT_EQ(sink.Entries()[0].kind, bh::MessageKind::Error);
        }
        reader.CloseObjectFile();
    }
    // A header cut short: the file ends inside the 64-bit file header.
    std::string cut = MakeElf(base());
    // Byte 4 of an ELF ident is the class, so setting it to 2 claims a 64-bit header, which 56
    // bytes cannot hold.
    cut[4] = 2;
    cut.resize(56);
    bhtest::WriteFile(path, cut);
    sink.Clear();
    EXPECT_FALSE(reader.OpenObjectFile(path, 1));
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{"Error reading file " + path +
                                                     ": truncated ELF header (the file holds 56 bytes, a 64-bit "
                                                     "header takes 64)"});
    // The file ends inside the 32-bit file header.
    cut.resize(40);
    // Class 1 with 40 bytes falls short of the 52-byte 32-bit header.
    cut[4] = 1;
    bhtest::WriteFile(path, cut);
    sink.Clear();
    EXPECT_FALSE(reader.OpenObjectFile(path, 1));
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{"Error reading file " + path +
                                                     ": truncated ELF header (the file holds 40 bytes, the header "
                                                     "takes 52)"});
}

// A segment may end on the last byte of the address space (a boot flash at the top of
// a 32-bit or 64-bit CPU's space): it reads back whole, to that byte.
TEST_F(ReaderElf, ASegmentMayEndOnTheLastByteOfTheAddressSpace) {
    // The segment starts at top - (length - 1), so its last byte is the top address. For 64 bytes
    // in 32 bits that start is 0xFFFFFFC0, one below the 0xFFFFFFC1 refused above.
    for (const uint8_t cls : {uint8_t{1}, uint8_t{2}}) {
        SCOPED_TRACE(int(cls));
        const uint64_t top = cls == 1 ? 0xFFFFFFFFull : ~0ull;
        for (const uint64_t length : {uint64_t{1}, uint64_t{64}}) {
            ElfLayout layout;
            layout.cls = cls;
            layout.segs = {Seg(top - (length - 1), Bytes(length, 9))};
            ASSERT_TRUE(Open(layout)) << sink.Last();
            TBuffer buf{};
            uint64_t addr = 0;
            uint16_t len = 0;
            ASSERT_TRUE(reader.NewGetBuffer64(1024, addr, buf, len));
            EXPECT_EQ(addr, top - (length - 1));
            ASSERT_EQ(len, length);
            EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + len), Bytes(length, 9));
            // After the only block the next call returns false with ReadFailed still false, which
            // marks the end rather than an error.
            EXPECT_FALSE(reader.NewGetBuffer64(1024, addr, buf, len));
            EXPECT_FALSE(reader.ReadFailed());
            reader.CloseObjectFile();
        }
    }
}

// MaxLen 3 is smaller than most granularities, so the content check uses min(G, MaxLen), matching
// the clamp in CheckShape. MaxLen 65535 also exercises the TBuffer size cap there.
TEST_F(ReaderElf, BlocksStayWithinMaxLenPadIncluded) {
    ElfLayout layout;
    layout.segs = {Seg(0x1003, Bytes(1000)), Seg(0x9005, Bytes(20000, 3))};
    for (uint32_t g : {1u, 4u, 8u, 64u}) {
        for (uint16_t maxLen : {uint16_t{100}, uint16_t{1024}, uint16_t{3}, uint16_t{65535}}) {
            SCOPED_TRACE(std::to_string(g) + "/" + std::to_string(maxLen));
            Drain d = ReadAll(layout, g, maxLen);
            EXPECT_EQ(readercheck::CheckShape(d, 3, g, maxLen), "");
            readercheck::Expect e;
            for (size_t i = 0; i < 1000; ++i) e.Put(0x1003 + i, static_cast<uint8_t>(i));
            for (size_t i = 0; i < 20000; ++i) e.Put(0x9005 + i, static_cast<uint8_t>(3 + i));
            EXPECT_EQ(readercheck::CheckContent(d, e, std::min<uint32_t>(g, maxLen), false), "");
        }
    }
}

// A segment may start anywhere: the pad in front of its first byte counts towards
// MaxLen, with and without boundaries at every MaxLen (the 1 KB and 4 KB runs of the
// program dialog), so no block is longer than the caller's block and every byte
// arrives once, in place.
TEST_F(ReaderElf, SegmentStartingInsideAUnitKeepsEveryBlockWithinMaxLen) {
    for (uint32_t g : {2u, 4u, 8u}) {
        for (uint16_t maxLen : {uint16_t{1024}, uint16_t{4096}}) {
            for (uint32_t past = 1; past < g; ++past) {
                // With a pad of past bytes in front, a length of maxLen - past + 1 makes pad plus
                // data exactly one byte over MaxLen. This forces a split, while maxLen - 2 and
                // maxLen - 1 sit near the limit and 2 * maxLen - 2 spans two blocks.
                for (uint32_t length : {maxLen - 2u, maxLen - 1u, maxLen - past + 1u, 2u * maxLen - 2u}) {
                    const uint64_t at = 0x21000 + past;
                    ElfLayout layout;
                    layout.segs = {Seg(at, Bytes(length, 0x31))};
                    for (bool bounded : {false, true}) {
                        SCOPED_TRACE("G " + std::to_string(g) + ", MaxLen " + std::to_string(maxLen) + ", start +" +
                                     std::to_string(past) + ", length " + std::to_string(length) +
                                     (bounded ? ", boundaries" : ""));
                        bhtest::WriteFile(path, MakeElf(layout));
                        // TBlockBoundary{maxLen, 0} adds a block boundary at every multiple of
                        // MaxLen; the empty one adds none.
                        ASSERT_TRUE(reader.OpenObjectFile(path, g, bounded ? TBlockBoundary{maxLen, 0} : TBlockBoundary{}));
                        const Drain d = readercheck::DrainReader(reader, maxLen, true);
                        reader.CloseObjectFile();
                        ASSERT_FALSE(d.failed);
                        EXPECT_EQ(readercheck::CheckShape(d, 3, g, maxLen), "");
                        ASSERT_FALSE(d.blocks.empty());
                        // The first block starts at the unit boundary below the segment, at -
                        // past.
                        EXPECT_EQ(d.blocks.front().addr, at - past);
                        if (bounded)
                            for (const auto& b : d.blocks) EXPECT_LE(b.bytes.size(), maxLen - b.addr % maxLen) << b.addr;
                        readercheck::Expect e;
                        for (uint32_t i = 0; i < length; ++i) e.Put(at + i, static_cast<uint8_t>(0x31 + i));
                        EXPECT_EQ(readercheck::CheckContent(d, e, g, false), "");
                    }
                }
            }
        }
    }
}

// Neighbouring segments sharing a G-unit: the pad of the later one holds the earlier
// one's bytes.
TEST_F(ReaderElf, PadHoldsNeighbouringSegmentBytes) {
    // With G = 4 the second segment is aligned down from 0x1006 to 0x1004. Its two pad bytes are
    // the first segment's last two values, 0x14 and 0x15, ahead of its own 10 bytes, which makes
    // 12.
    ElfLayout layout;
    layout.segs = {Seg(0x1000, Bytes(6, 0x10)), Seg(0x1006, Bytes(10, 0x20), 4)};
    Drain d = ReadAll(layout, 4, 1024);
    ASSERT_EQ(Shape(d), (Shp{{0x1000, 6}, {0x1004, 12}}));
    EXPECT_EQ(d.blocks[1].bytes[0], 0x14);
    EXPECT_EQ(d.blocks[1].bytes[1], 0x15);
    EXPECT_EQ(d.blocks[1].bytes[2], 0x20);
}

TEST_F(ReaderElf, SixtyFourBitAddresses) {
    ElfLayout layout;
    layout.cls = 2;
    layout.big = true;
    layout.segs = {Seg(0xFFFFFFFF80001000ull, Bytes(16), 5, 0x0000000180001000ull)};
    // Physical address 0x180001000 lies above 4 GiB. The 64-bit call returns it whole.
    ASSERT_TRUE(Open(layout, 8));
    TBuffer buf;
    uint64_t addr;
    uint16_t len;
    ASSERT_TRUE(reader.NewGetBuffer64(1024, addr, buf, len));
    EXPECT_EQ(addr, 0x0000000180001000ull);
    EXPECT_EQ(len, 16);
    reader.CloseObjectFile();
    // The file is reopened because the first read already consumed the only block; the 32-bit call
    // then gives just the low 32 bits, 0x80001000.
    ASSERT_TRUE(Open(layout, 8));
    uint32_t addr32;
    ASSERT_TRUE(reader.NewGetBuffer(1024, addr32, buf, len));
    EXPECT_EQ(addr32, 0x80001000u);
    reader.CloseObjectFile();
}

// A file cut short after it was opened: the segment's data ends early, and the message
// says so.
TEST_F(ReaderElf, FileCutShortWhileDeliveringSaysItEndsEarly) {
    ElfLayout layout;
    layout.segs = {Seg(0x1000, Bytes(400000))};
    ASSERT_TRUE(Open(layout));
    // The file is cut to half its size after the open checks have passed, so the failure can only
    // show up while data is delivered.
    std::filesystem::resize_file(path, 200000);
    Drain d = readercheck::DrainReader(reader, 1024, true);
    EXPECT_TRUE(d.failed);
    // Fewer than all 400000 bytes arrive before the read fails.
    EXPECT_LT(d.blocks.size() * 1024, 400000u);
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{"Error reading file " + path + ": the file ends early"});
    reader.CloseObjectFile();
}

TEST_F(ReaderElf, ReadErrorWhileDeliveringIsReported) {
    ElfLayout layout;
    layout.segs = {Seg(0x1000, Bytes(400000))};
    ASSERT_TRUE(Open(layout));
    // The fault hook is armed only around the drain and disarmed with -1, as the destructor does.
    bh::image::SetImageReadFaultForTest(100000);
    Drain d = readercheck::DrainReader(reader, 1024, true);
    bh::image::SetImageReadFaultForTest(-1);
    EXPECT_TRUE(d.failed);
    EXPECT_LT(d.blocks.size() * 1024, 400000u);
    // An ELF file has no lines: the message names the file only.
    ASSERT_EQ(sink.Count(), 1u);
    // rfind with position 0 tests for a prefix; the text must start with the file error wording.
    EXPECT_EQ(sink.Last().rfind("Error reading file ", 0), 0u);
    EXPECT_EQ(sink.Last().find(", line"), std::string::npos);
    reader.CloseObjectFile();
}

}  // namespace
