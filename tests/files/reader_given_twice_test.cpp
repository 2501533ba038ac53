// A byte the image gives twice: S-records, Intel HEX and ELF segments that give one
// address again with the same value are read as before; with a different value the
// image fails at its end with a message naming the address and both values, whatever
// the granularity and block length it is read in. The stretches of addresses the reader
// keeps (TAddressRanges) merge and report what was given again.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "files/AddressRanges.h"
#include "files/IOUtil.h"
#include "files/ReadS19.h"
#include "platform/Messages.h"
#include "reader_check.h"
#include "reader_support.h"
#include "test_support.h"

using namespace readertest;

namespace {

using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;

Ranges Of(const bh::image::TAddressRanges& r) { return {r.Ranges().begin(), r.Ranges().end()}; }

// Stretches added in turn: what is held, and what was given again.
TEST(AddressRanges, MergeAndReportWhatWasGivenAgain) {
    struct Case {
        const char* name;
        Ranges added;
        Ranges held, again;
    };
    const uint64_t top = UINT64_MAX;
    const std::vector<Case> cases = {
        {"apart", {{10, 19}, {30, 39}}, {{10, 19}, {30, 39}}, {}},
        {"touching on either side", {{10, 19}, {20, 29}, {0, 9}}, {{0, 29}}, {}},
        {"overlap at the end", {{10, 19}, {15, 24}}, {{10, 24}}, {{15, 19}}},
        {"overlap at the start", {{10, 19}, {5, 10}}, {{5, 19}}, {{10, 10}}},
        {"inside", {{10, 19}, {12, 13}}, {{10, 19}}, {{12, 13}}},
        {"over several", {{10, 19}, {30, 39}, {50, 59}, {15, 52}}, {{10, 59}}, {{15, 19}, {30, 39}, {50, 52}}},
        {"the same twice, then a third time", {{10, 19}, {10, 19}, {10, 19}}, {{10, 19}}, {{10, 19}}},
        {"at the top of the address space", {{top - 9, top}, {top - 3, top}, {0, 0}}, {{0, 0}, {top - 9, top}},
         {{top - 3, top}}},
        {"from 0", {{0, 5}, {0, 0}, {6, 6}}, {{0, 6}}, {{0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bh::image::TAddressRanges held, again;
        for (const auto& [first, last] : c.added) held.Add(first, last, &again);
        EXPECT_EQ(Of(held), c.held);
        EXPECT_EQ(Of(again), c.again);
    }
}

enum class Format { Srec, Hex, Elf };
const char* Name(Format f) { return f == Format::Srec ? "S-records" : f == Format::Hex ? "Intel HEX" : "ELF"; }

// Data given at an address, in file order.
struct Piece {
    uint64_t at;
    std::vector<uint8_t> bytes;
};

// `n` bytes from `at`, their values from the address and `salt`.
Piece Stretch(uint64_t at, size_t n, uint8_t salt) {
    Piece p{at, std::vector<uint8_t>(n)};
    for (size_t i = 0; i < n; ++i) p.bytes[i] = static_cast<uint8_t>((at + i) * 7 + salt);
    return p;
}
// A piece with the byte at `where` changed.
Piece Changed(Piece p, uint64_t where) {
    p.bytes[where - p.at] ^= 0x5A;
    return p;
}

class ReaderGivenTwice : public ::testing::Test {
protected:
    void SetUp() override {
        savedDisplay_ = TIOUtils::DisplayHexAs();
        TIOUtils::SetDisplayHexAs(DISPLAY_AS_0x);
    }
    void TearDown() override { TIOUtils::SetDisplayHexAs(savedDisplay_); }

    // The pieces as a file of `format`: records of at most 32 bytes (S3, or HEX with
    // each 64 KB line announced), or one segment each (64-bit where an address passes
    // 32 bits).
    std::string Write(const std::vector<Piece>& pieces, Format format) {
        const std::string path = dir.file(format == Format::Srec ? "image.s19" : format == Format::Hex ? "image.hex" : "image.elf");
        if (format == Format::Elf) {
            ElfLayout elf;
            for (const Piece& p : pieces) {
                if (p.at + (p.bytes.size() - 1) > 0xFFFFFFFFull) elf.cls = 2;
                elf.segs.push_back(ElfSeg{1, 5, p.at, p.at, p.bytes});
            }
            bhtest::WriteFile(path, MakeElf(elf));
            return path;
        }
        std::vector<std::string> lines;
        for (const Piece& p : pieces)
            for (size_t off = 0; off < p.bytes.size();) {
                const uint64_t a = p.at + off;
                size_t n = std::min<size_t>(32, p.bytes.size() - off);
                const std::vector<uint8_t> chunk(p.bytes.begin() + static_cast<long>(off),
                                                 p.bytes.begin() + static_cast<long>(off + n));
                if (format == Format::Srec) {
                    lines.push_back(SRec(3, static_cast<uint32_t>(a), chunk));
                } else {
                    n = std::min<size_t>(n, 0x10000 - (a & 0xFFFF));
                    lines.push_back(HexRec(4, 0, {static_cast<uint8_t>(a >> 24), static_cast<uint8_t>(a >> 16)}));
                    lines.push_back(HexRec(0, static_cast<uint16_t>(a), {chunk.begin(), chunk.begin() + static_cast<long>(n)}));
                }
                off += n;
            }
        lines.push_back(format == Format::Srec ? "S70500000000FA" : ":00000001FF");
        bhtest::WriteFile(path, Lines(lines));
        return path;
    }

    bhtest::TempDir dir;
    bh::RecordingSink sink;
    bh::ScopedMessageSink scoped{sink};
    DISPLAY_AS_TYPE savedDisplay_ = DISPLAY_AS_0x;
};

// Every case in every format, read in blocks of 1 KB and of 16 bytes with granularity 1
// and 4: accepted with the last value given at each address (the same value given
// again), or refused at its end with the address and both values, and only then.
TEST_F(ReaderGivenTwice, SameValueAcceptedDifferentValueRefusedByAddress) {
    const Piece base = Stretch(0x1000, 0x20, 1);
    const Piece wide = Stretch(0x0F00, 0x600, 2);  // over the 1 KB edges at $1000 and $1400
    struct Case {
        const char* name;
        std::vector<Piece> pieces;
        uint64_t refusedAt = 0;  // 0: accepted
        bool elfOnly = false;    // addresses past 32 bits
    };
    const std::vector<Case> cases = {
        {"apart and touching", {base, Stretch(0x1020, 8, 1), Stretch(0x0FF0, 0x10, 1)}},
        {"the same bytes twice", {base, base}},
        {"the same bytes three times, records out of order", {Stretch(0x1010, 0x10, 1), base, Stretch(0x1004, 4, 1)}},
        {"the same value over the 1 KB edges", {wide, Stretch(0x0FFC, 0x408, 2)}},
        {"a different value at the first byte", {base, Changed(Stretch(0x0FF8, 0x09, 1), 0x1000)}, 0x1000},
        {"a different value at the last byte", {base, Changed(Stretch(0x101C, 0x08, 1), 0x101F)}, 0x101F},
        {"a different value where the second overlap ends", {base, Changed(Stretch(0x1018, 0x10, 1), 0x101B)}, 0x101B},
        {"a different value inside, the same around it", {base, Changed(base, 0x1011)}, 0x1011},
        {"a different value over a 1 KB edge", {wide, Changed(Stretch(0x13F0, 0x20, 2), 0x1400)}, 0x1400},
        {"a different value the third time", {base, base, Changed(base, 0x1005)}, 0x1005},
        {"a different value first, given later in the file", {Changed(base, 0x1001), Stretch(0x0F00, 0x400, 1)}, 0x1001},
        {"a different value past 32 bits",
         {Stretch(0x180000000ull, 0x40, 3), Changed(Stretch(0x180000020ull, 0x40, 3), 0x18000003Full)},
         0x18000003Full,
         true},
        {"the same value up to $FFFFFFFF", {Stretch(0xFFFFFFC0u, 0x40, 4), Stretch(0xFFFFFFF0u, 0x10, 4)}},
        {"a different value at $FFFFFFFF",
         {Stretch(0xFFFFFFC0u, 0x40, 4), Changed(Stretch(0xFFFFFFF0u, 0x10, 4), 0xFFFFFFFFu)},
         0xFFFFFFFFu},
    };
    for (Format format : {Format::Srec, Format::Hex, Format::Elf}) {
        for (const Case& c : cases) {
            if (c.elfOnly && format != Format::Elf) continue;
            const std::string path = Write(c.pieces, format);
            // What the file gives, the last value at each address.
            std::map<uint64_t, uint8_t> given;
            for (const Piece& p : c.pieces)
                for (size_t i = 0; i < p.bytes.size(); ++i) given[p.at + i] = p.bytes[i];
            for (uint32_t g : {1u, 4u}) {
                for (uint16_t maxLen : {uint16_t{1024}, uint16_t{16}}) {
                    SCOPED_TRACE(std::string(Name(format)) + ", " + c.name + ", granularity " + std::to_string(g) +
                                 ", blocks of " + std::to_string(maxLen));
                    sink.Clear();
                    TObjectReader reader;
                    ASSERT_TRUE(reader.OpenObjectFile(path, g)) << sink.Last();
                    const readercheck::Drain d = readercheck::DrainReader(reader, maxLen, true);
                    reader.CloseObjectFile();
                    if (c.refusedAt == 0) {
                        EXPECT_FALSE(d.failed) << sink.Last();
                        EXPECT_EQ(sink.Count(), 0u) << sink.Last();
                        std::map<uint64_t, uint8_t> got;
                        for (const auto& b : d.blocks)
                            for (size_t i = 0; i < b.bytes.size(); ++i)
                                if (!b.filler[i]) got[b.addr + i] = b.bytes[i];
                        EXPECT_EQ(got, given);
                        continue;
                    }
                    EXPECT_TRUE(d.failed);
                    // The first value the file gives there, then the other.
                    uint8_t first = 0, second = 0;
                    bool seen = false;
                    for (const Piece& p : c.pieces) {
                        if (c.refusedAt < p.at || c.refusedAt >= p.at + p.bytes.size()) continue;
                        const uint8_t v = p.bytes[c.refusedAt - p.at];
                        if (!seen) {
                            first = v;
                            seen = true;
                        } else if (v != first) {
                            second = v;
                            break;
                        }
                    }
                    const std::string address =
                        TIOUtils::NumberToString(static_cast<int64_t>(c.refusedAt), c.refusedAt > 0xFFFFFFFFull ? 16 : 8);
                    EXPECT_EQ(sink.Texts(), std::vector<std::string>{"Error reading file " + path + ": the byte at " +
                                                                     address + " is given twice with different values (" +
                                                                     TIOUtils::NumberToString(first, 2) + ", then " +
                                                                     TIOUtils::NumberToString(second, 2) + ")"});
                }
            }
        }
    }
}

// One of the texts, spelled out: the address as the program shows addresses.
TEST_F(ReaderGivenTwice, TheMessageNamesTheAddressAndBothValues) {
    const std::string path = Write({Piece{0x2000, {0x11, 0x22, 0x33}}, Piece{0x2001, {0x22, 0x44}}}, Format::Srec);
    TObjectReader reader;
    ASSERT_TRUE(reader.OpenObjectFile(path, 1));
    const readercheck::Drain d = readercheck::DrainReader(reader, 1024, false);
    EXPECT_TRUE(d.failed);
    EXPECT_EQ(sink.Last(), "Error reading file " + path +
                               ": the byte at 0x00002002 is given twice with different values (0x33, then 0x44)");
}

// Bytes given again are compared a window of 4 MB at a time: two segments of 4 MB and
// 64 KB over the same addresses agree, or differ only in the last byte (in the second
// window); and the whole-image loader keeps its own rule (any overlap of data refused).
TEST_F(ReaderGivenTwice, LargeOverlapsAreComparedWindowByWindow) {
    const size_t n = TObjectReader::kAgainWindow + 0x10000;
    const Piece big = Stretch(0x01000000, n, 5);
    for (bool differs : {false, true}) {
        SCOPED_TRACE(differs ? "the last byte differs" : "the same bytes");
        const uint64_t last = big.at + n - 1;
        const std::string path = Write({big, differs ? Changed(big, last) : big}, Format::Elf);
        sink.Clear();
        TObjectReader reader;
        ASSERT_TRUE(reader.OpenObjectFile(path, 4));
        const readercheck::Drain d = readercheck::DrainReader(reader, 16384, true);
        reader.CloseObjectFile();
        EXPECT_EQ(d.failed, differs) << sink.Last();
        if (differs) {
            ASSERT_EQ(sink.Count(), 1u);
            EXPECT_NE(sink.Last().find("the byte at 0x01" + Hex(last & 0xFFFFFF, 6) + " is given twice"), std::string::npos)
                << sink.Last();
        } else {
            EXPECT_EQ(sink.Count(), 0u) << sink.Last();
        }
    }
}

// The reading again fails (the file became unreadable meanwhile): the image ends as a
// failure, reported once with the file's reason, never as complete.
TEST_F(ReaderGivenTwice, AFailedReadingAgainIsAFailedImage) {
    const Piece p = Stretch(0x4000, 0x100, 9);
    const std::string path = Write({p, p}, Format::Elf);
    TObjectReader reader;
    ASSERT_TRUE(reader.OpenObjectFile(path, 1));
    TBuffer buffer;
    uint64_t addr = 0;
    uint16_t len = 0;
    // Both segments handed out: what is left is the end of the image.
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(reader.NewGetBuffer64(1024, addr, buffer, len)) << sink.Last();
    bh::image::SetImageReadFaultForTest(0);
    EXPECT_FALSE(reader.NewGetBuffer64(1024, addr, buffer, len));
    bh::image::SetImageReadFaultForTest(-1);
    EXPECT_TRUE(reader.ReadFailed());
    ASSERT_EQ(sink.Count(), 1u);
    EXPECT_EQ(sink.Last().rfind("Error reading file " + path + ": ", 0), 0u) << sink.Last();
    EXPECT_EQ(sink.Last().find("given twice"), std::string::npos) << sink.Last();
    reader.CloseObjectFile();
}

TEST_F(ReaderGivenTwice, WholeImageLoaderKeepsItsOwnRule) {
    // The same value twice: the loader refuses any overlap of data that is not $FF.
    const std::string path = Write({Stretch(0x1000, 0x10, 1), Stretch(0x1008, 0x10, 1)}, Format::Srec);
    TObjectReader reader;
    uint32_t blocks = 0;
    EXPECT_FALSE(reader.LoadImage(path, 0, blocks, 64, 0, 0, 0));
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{path + "Contains Overlapping S records at0x00001008"});
    reader.CloseObjectFile();
}

}  // namespace
