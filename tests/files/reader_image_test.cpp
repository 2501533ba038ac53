// The whole-image loader of the CMF flash: one $FF-filled image, overlap and range
// checks, and the 64-byte blocks it hands out.
#include <gtest/gtest.h>

#include "files/IOUtil.h"
#include "files/ReadS19.h"
#include "platform/Messages.h"
#include "reader_support.h"
#include "test_support.h"

using namespace readertest;

namespace {

// Members are built in declaration order, so dir exists before path names a file in it, and sink
// exists before scoped sends the program's messages to it. Each test reuses one reader and closes
// it between loads.
class ReaderImage : public ::testing::Test {
protected:
    bhtest::TempDir dir;
    bh::RecordingSink sink;
    bh::ScopedMessageSink scoped{sink};
    TObjectReader reader;
    std::string path = dir.file("image.s19");

    struct Block {
        uint32_t addr;
        std::vector<uint8_t> bytes;
        TObjectReader::TFiller filler;
    };
    // Collects what GetImageBlock hands out until it returns false, taking len bytes of each
    // buffer and the filler reported right after that call. The limit stops a reader that keeps
    // handing out blocks, so a test can assert that delivery ended by finding fewer blocks than
    // the limit.
    std::vector<Block> Blocks(uint16_t maxLen, size_t limit = 100000) {
        std::vector<Block> out;
        TBuffer buf;
        uint32_t addr;
        uint16_t len;
        while (out.size() < limit && reader.GetImageBlock(maxLen, addr, buf, len))
            out.push_back({addr, std::vector<uint8_t>(buf.begin(), buf.begin() + len), reader.LastFiller()});
        return out;
    }
    // Expected texts write addresses with a dollar sign, as in $00001101; TearDown sets the 0x
    // form back.
    void SetUp() override { TIOUtils::SetDisplayHexAs(DISPLAY_AS_DOLLAR); }
    void TearDown() override { TIOUtils::SetDisplayHexAs(DISPLAY_AS_0x); }
};

TEST_F(ReaderImage, BlockCountAndBlocks) {
    // Two S1 records fill $0000..$003F exactly, which is one 64-byte block.
    bhtest::WriteFile(path, Lines({SRec(1, 0x0000, Bytes(32)), SRec(1, 0x0020, Bytes(32, 32))}));
    uint32_t count = 99;
    ASSERT_TRUE(reader.LoadImage(path, 0, count, 64, 8, 0x1000, 0));
    EXPECT_EQ(count, 1u);
    auto one = Blocks(1024);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].bytes, Bytes(64));
    reader.CloseObjectFile();

    // The second record now holds 33 bytes, $20..$40, the last one $40, so the image spans two
    // blocks. Asked for up to 1024 bytes, both come in one 128-byte block, $FF after $40.
    bhtest::WriteFile(path, Lines({SRec(1, 0x0000, Bytes(32)), SRec(1, 0x0020, Bytes(33, 32))}));
    ASSERT_TRUE(reader.LoadImage(path, 0, count, 64, 8, 0x1000, 0));
    EXPECT_EQ(count, 2u);
    auto two = Blocks(1024);
    ASSERT_EQ(two.size(), 1u);
    EXPECT_EQ(two[0].addr, 0u);
    ASSERT_EQ(two[0].bytes.size(), 128u);
    for (size_t i = 0x41; i < 0x80; ++i) EXPECT_EQ(two[0].bytes[i], 0xFF) << i;
    EXPECT_EQ(two[0].bytes[0x40], 0x40);
    reader.CloseObjectFile();
    EXPECT_EQ(sink.Count(), 0u);
}

TEST_F(ReaderImage, OffsetAndBlocksInSixtyFourByteSteps) {
    // Data at $2010..$2100 moved by $1000 to $3010..$3100 (Base $3000).
    bhtest::WriteFile(path, Lines({SRec(1, 0x2010, Bytes(0xF0)), SRec(1, 0x2100, {0xAB})}));
    uint32_t count = 0;
    // Offset $1000 moves the data to $3010..$3100, so with Base $3000 the blocks run $3000..$313F:
    // 320 bytes, five blocks of 64.
    ASSERT_TRUE(reader.LoadImage(path, 0x1000, count, 64, 0, 0, 0x3000));
    EXPECT_EQ(count, 5u);  // $3000..$313F
    // The first call takes 192 bytes from $3000, which leaves $30C0..$313F, 128 bytes, for the
    // second call; index $40 of that block is $3100, the byte $AB.
    auto blocks = Blocks(200);  // 200 cut down to 192
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].addr, 0x3000u);
    EXPECT_EQ(blocks[0].bytes.size(), 192u);
    EXPECT_EQ(blocks[1].addr, 0x30C0u);
    EXPECT_EQ(blocks[1].bytes.size(), 128u);
    EXPECT_EQ(blocks[0].bytes[0x0F], 0xFF);
    EXPECT_EQ(blocks[0].bytes[0x10], 0x00);
    EXPECT_EQ(blocks[1].bytes[0x40], 0xAB);
    reader.CloseObjectFile();
    // A negative offset wraps in 32 bits.
    ASSERT_TRUE(reader.LoadImage(path, static_cast<uint32_t>(-0x2000), count, 64, 0, 0, 0));
    EXPECT_EQ(Blocks(1024).at(0).addr, 0u);
    reader.CloseObjectFile();
}

// Each block tells which of its bytes hold no data of the file: an $FF the file holds
// is data, the $FF around and between the records is not.
TEST_F(ReaderImage, BlocksTellTheirFiller) {
    using F = TObjectReader::TFiller;
    // $1003..$1007 (with an $FF), a one-byte gap at $1008, $1009..$100A, then $1100.
    bhtest::WriteFile(path, Lines({SRec(1, 0x1003, {1, 2, 0xFF, 4, 5}), SRec(1, 0x1009, {9, 10}),
                                   SRec(1, 0x1100, {0x11})}));
    uint32_t count = 0;
    // Base $1000 with the last data at $1100 gives five blocks. Filler pairs name stretches by
    // start and end index in the block, the end not included, so block 0 has data at 3..7 and
    // 9..10 only.
    ASSERT_TRUE(reader.LoadImage(path, 0, count, 64, 0, 0, 0x1000));
    const auto blocks = Blocks(64);
    ASSERT_EQ(blocks.size(), 5u);
    EXPECT_EQ(blocks[0].filler, (F{{0, 3}, {8, 9}, {11, 64}}));
    EXPECT_EQ(blocks[1].filler, (F{{0, 64}}));  // wholly outside the image
    EXPECT_EQ(blocks[4].addr, 0x1100u);
    EXPECT_EQ(blocks[4].filler, (F{{1, 64}}));
    reader.CloseObjectFile();
}

TEST_F(ReaderImage, OverlapRules) {
    struct Case {
        uint8_t first, second;
        bool overlap;
    } cases[] = {{0x12, 0x34, true}, {0x12, 0x12, true}, {0x12, 0xFF, false}, {0xFF, 0x34, false}};
    // Byte $1001 is written twice with an unrelated record between. Equal values still count as
    // overlap, an $FF on either side does not, and then the byte that is not $FF is kept. Offset
    // $100 moves the address named in the message to $1101.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + "/" + std::to_string(c.second));
        sink.Clear();
        bhtest::WriteFile(path, Lines({SRec(1, 0x1000, {1, c.first}), SRec(1, 0x2000, {9}), SRec(1, 0x1001, {c.second})}));
        uint32_t count = 0;
        EXPECT_EQ(reader.LoadImage(path, 0x100, count, 64, 0, 0, 0), !c.overlap);
        if (c.overlap) {
            EXPECT_EQ(sink.Texts(), std::vector<std::string>{path + "Contains Overlapping S records at$00001101"});
            EXPECT_EQ(sink.Entries()[0].kind, bh::MessageKind::Plain);
        } else {
            EXPECT_EQ(sink.Count(), 0u);
            auto blocks = Blocks(1024);
            const uint8_t expected = c.first != 0xFF ? c.first : c.second;
            // Index 1 stands for $1101: the first block delivered starts at $1100, where the data
            // begins.
            EXPECT_EQ(blocks.at(0).bytes.at(0x101 - 0x100), expected);
        }
        reader.CloseObjectFile();
    }
    // Records out of address order around a one-byte gap: each address is written once,
    // so the gap filled between two later records is no overlap with the earlier byte.
    struct Order {
        const char* name;
        std::vector<std::string> lines;
    } orders[] = {
        {"gap byte first", {SRec(1, 0x1001, {0x55}), SRec(1, 0x2000, {9}), SRec(1, 0x1000, {0x11}),
                            SRec(1, 0x1002, {0x22})}},
        {"gap byte last", {SRec(1, 0x1000, {0x11}), SRec(1, 0x1002, {0x22}), SRec(1, 0x2000, {9}),
                           SRec(1, 0x1001, {0x55})}},
    };
    // Both orders write $1000..$1002 once each with the $2000 record between, so neither may be
    // refused, and the block at $1000 must start $11, $55, $22.
    for (const auto& o : orders) {
        SCOPED_TRACE(o.name);
        sink.Clear();
        bhtest::WriteFile(path, Lines(o.lines));
        uint32_t count = 0;
        EXPECT_TRUE(reader.LoadImage(path, 0, count, 64, 0, 0, 0x1000));
        EXPECT_EQ(sink.Count(), 0u) << sink.Last();
        auto blocks = Blocks(1024);
        ASSERT_FALSE(blocks.empty());
        EXPECT_EQ(blocks[0].addr, 0x1000u);
        EXPECT_EQ(std::vector<uint8_t>(blocks[0].bytes.begin(), blocks[0].bytes.begin() + 3),
                  (std::vector<uint8_t>{0x11, 0x55, 0x22}));
        reader.CloseObjectFile();
    }
}

TEST_F(ReaderImage, DataOutsideTheImageIsRefused) {
    struct Case {
        uint32_t addr;
        uint32_t base;
        bool ok;
    } cases[] = {
        {0x100000, 0, true},          // the last byte of the buffer
        {0x100001, 0, false},         // one past it
        {0x0FF, 0x100, false},        // below Base
        {0x200000, 0x100000, true},
    };
    // The buffer runs from Base to Base+$100000 with both ends inside. At Base 0, $100000 is
    // accepted and $100001 refused; at Base $100, $FF lies below it; at Base $100000, $200000 is
    // its last byte.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.addr);
        sink.Clear();
        bhtest::WriteFile(path, Lines({SRec(3, c.addr, {0x5A})}));
        uint32_t count = 0;
        EXPECT_EQ(reader.LoadImage(path, 0, count, 64, 0, 0, c.base), c.ok);
        if (!c.ok) {
            EXPECT_EQ(sink.Texts(), std::vector<std::string>{path + " Contains Data Outside " +
                                                             TIOUtils::NumberToString(c.base, 8) + " - " +
                                                             TIOUtils::NumberToString(c.base + 0x100000LL, 8) +
                                                             " at " + TIOUtils::NumberToString(c.addr, 8)});
        } else {
            auto blocks = Blocks(64);
            ASSERT_EQ(blocks.size(), 1u);
            // A single byte gives one 64-byte block from the boundary below it; for $100000, every
            // byte after index 0 lies past the buffer.
            EXPECT_EQ(blocks[0].addr, c.addr & ~63u);
            EXPECT_EQ(blocks[0].bytes[c.addr & 63], 0x5A);
            // Reads past the end of the buffer give $FF.
            for (size_t i = (c.addr & 63) + 1; i < 64; ++i) EXPECT_EQ(blocks[0].bytes[i], 0xFF);
        }
        reader.CloseObjectFile();
    }
}

TEST_F(ReaderImage, EdgeCasesOfDelivery) {
    // Base not on a block boundary: the first block starts below Base, read as $FF.
    bhtest::WriteFile(path, Lines({SRec(1, 0x1010, Bytes(8, 1))}));
    uint32_t count = 0;
    // Base $1008 is not a multiple of 64, so the block starts at $1000, indices 0..7 below Base
    // read $FF, and the data at $1010 lands at index $10.
    ASSERT_TRUE(reader.LoadImage(path, 0, count, 64, 0, 0, 0x1008));
    auto blocks = Blocks(64);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].addr, 0x1000u);
    EXPECT_EQ(blocks[0].bytes[0], 0xFF);
    EXPECT_EQ(blocks[0].bytes[0x10], 1);
    reader.CloseObjectFile();

    // A MaxLen below 64 still advances.
    bhtest::WriteFile(path, Lines({SRec(1, 0x0000, Bytes(100))}));
    ASSERT_TRUE(reader.LoadImage(path, 0, count, 64, 0, 0, 0));
    // MaxLen 10 is below one block. The limit of 1000 ends the loop if the reader stops advancing,
    // and the blocks must follow one another from 0 and add up to the 100 data bytes.
    auto small = Blocks(10, 1000);
    ASSERT_LT(small.size(), 1000u);
    size_t total = 0;
    for (const auto& b : small) {
        EXPECT_EQ(b.addr, total);
        EXPECT_LE(b.bytes.size(), 10u);
        total += b.bytes.size();
    }
    EXPECT_EQ(total, 100u);
    uint32_t addr;
    uint16_t len;
    TBuffer buf;
    // After the last block, a call with MaxLen 0 also yields nothing.
    EXPECT_FALSE(reader.GetImageBlock(0, addr, buf, len));
    reader.CloseObjectFile();

    // An image without data: no blocks.
    bhtest::WriteFile(path, Lines({"S00600004844521B", "S9030000FC"}));
    count = 77;
    // Only a header record and an S9 end record: the load succeeds and the count goes from 77 to
    // 0.
    ASSERT_TRUE(reader.LoadImage(path, 0, count, 64, 0, 0, 0));
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(Blocks(1024).empty());
    reader.CloseObjectFile();

    // A file that cannot be read fails the load; so does a damaged one.
    sink.Clear();
    // A file that cannot be opened is reported with the system's reason.
    EXPECT_FALSE(reader.LoadImage(dir.file("missing.s19"), 0, count, 64, 0, 0, 0));
    EXPECT_EQ(sink.Texts(),
              std::vector<std::string>{"Error reading file " + dir.file("missing.s19") + ": No such file or directory"});
    bhtest::WriteFile(path, Lines({SRec(1, 0x0000, Bytes(16))}) + "S11300100001");
    sink.Clear();
    EXPECT_FALSE(reader.LoadImage(path, 0, count, 64, 0, 0, 0));
    const std::string cut = ", line 2: truncated S-record (its count says 19 bytes follow, the line holds 4)";
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{"Error reading file " + path + cut});
    EXPECT_FALSE(reader.GetImageBlock(64, addr, buf, len));
    reader.CloseObjectFile();
}

}  // namespace
