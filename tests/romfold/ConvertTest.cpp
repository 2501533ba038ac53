// Conversion of MZ executables into 1 KB ROM images: trace text, exit code and
// the bytes of the image, compared exactly.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "RomfoldTestSupport.h"
#include "romfold.h"

namespace {

using namespace romfoldtest;
namespace fs = std::filesystem;

// One row of the conversion table: the input executable and the trace, exit code and output file
// that converting it must produce.
struct ConvertCase {
    const char* name;
    // Header fields that a row does not change keep the values MzImage gives them, and the trace
    // numbers follow from those values. For Module(100) the header is 2 paragraphs (32 bytes), so
    // the image is 32 + 100 = 132 = 84h bytes. That is one page with BytesLastPg 84h, and it
    // leaves 400h - 64h = 39ch bytes of fill in the 1 KB ROM (LastFFLength).
    MzImage exe;
    // 0 when the image is written and 2 when the input is refused. The usage code 1 comes only
    // from RomfoldMain when it gets a wrong argument count, so no row expects it.
    int exitCode;
    // In a relocation line, RelocRecord shows the segment in the high word and the offset in the
    // low word. Fixed is RelocData + AddrSegment without truncation. For example, entry {1, 4}
    // gives RelocRecord 10004h and image offset 1*16 + 4 = 20, and 1234h + ffc0h = 111f4h, of
    // which the image keeps 11f4h.
    const char* trace;          // "{b}" stands for the base name
    // Each row that exits with 2 uses nullopt here, so the table also checks that a refusal
    // creates no output file.
    std::optional<Bytes> rom;   // nullopt: no output file may exist afterwards
};

// GoogleTest calls this to print a parameter in failure messages. Printing only the name keeps the
// executable and the expected image bytes out of that output.
void PrintTo(const ConvertCase& c, std::ostream* os) { *os << c.name; }

class ConvertTable : public ::testing::TestWithParam<ConvertCase> {};

// The row's executable is written as prog.exe, and the conversion is given the base name without
// an extension. The expected trace shows that the tool adds .exe and .hex itself.
TEST_P(ConvertTable, TraceExitCodeAndImage)
{
    const ConvertCase& c = GetParam();
    ScratchDir dir;
    const std::string base = dir.Base("prog");
    WriteBytes(base + ".exe", c.exe.Build());

    const RunResult result = Convert(base);

    // The comparison is exact, so the spacing inside each trace line and the blank lines around
    // errors count as part of the expected output.
    EXPECT_EQ(result.trace, WithBase(c.trace, base));
    EXPECT_EQ(result.exitCode, c.exitCode);
    if (c.rom) {
        // ASSERT stops the row here, so ReadBytes is never called on a file that does not exist.
        ASSERT_TRUE(fs::exists(base + ".hex"));
        EXPECT_EQ(ReadBytes(base + ".hex"), *c.rom);
    } else {
        EXPECT_FALSE(fs::exists(base + ".hex")) << "a refused input must not create the output file";
    }
}

// Each relocation is a segment:offset pair whose image offset is segment*16 + offset. For example,
// {0x1000, 2} gives 10002h, which is far past a 100-byte module even though its low 16 bits, 2,
// point inside it. The word at {0, 99} covers bytes 99 and 100 and so runs past the module's end.
MzImage Exe(Bytes module, std::vector<std::pair<uint16_t, uint16_t>> relocations = {})
{
    MzImage exe;
    exe.module = std::move(module);
    exe.relocations = std::move(relocations);
    return exe;
}

// This overload lets a row adjust header fields after the defaults are filled in. That is how rows
// get headers that disagree with the module, such as pagesInFile 0 or a truncated file.
template <typename Change>
MzImage Exe(Bytes module, std::vector<std::pair<uint16_t, uint16_t>> relocations, Change change)
{
    // The relocations are set before the change runs, so a change such as relocationCount = 1 with
    // no relocation entries stays as the row wrote it.
    MzImage exe = Exe(std::move(module), std::move(relocations));
    change(exe);
    return exe;
}

// Header sizes in the rows. Three relocations in a table at 40h end at 4ch, which rounds up to 5
// paragraphs (80 bytes), giving 80 + 100 = b4h. A 64 KB header makes 65536 + 100 = 128*512 + 100
// bytes, which is 81h pages with 64h in the last. Zero pages with 84h in the last gives (0 -
// 1)*512 + 132 = -380 bytes. A header of 10h paragraphs is 100h bytes, which is more than the
// 84h-byte image. For 1025 bytes the image is 32 + 1025 = 2*512 + 33, so 3 pages and 21h.
const std::vector<ConvertCase> kCases = {
    {"Module100Bytes", Exe(Module(100)), 0,
     "infile = {b}.exe\n"
     "outfile = {b}.hex\n"
     "ParsInHdr    = 2h\n"
     "PagesInFile  = 1h\n"
     "BytesLastPg  = 84h\n"
     "EntryOffset  = 0h\n"
     "EntrySegment = 0h\n"
     "Relocations  = 0h\n"
     "ReloTableAddr  = 1ch\n"
     "\n"
     "AddrSegment  = ffc0h\n"
     "LastFFLength  = 39ch\n"
     "File {b}.hex written successfully.\n",
     RomImage(Module(100))},

    // Bytes after the image (overlay data) are not part of the load module.
    {"BytesAfterImageNotCopied",
     Exe(Module(100), {}, [](MzImage& e) { e.trailer = Bytes(64, 0xAA); }), 0,
     "infile = {b}.exe\n"
     "outfile = {b}.hex\n"
     "ParsInHdr    = 2h\n"
     "PagesInFile  = 1h\n"
     "BytesLastPg  = 84h\n"
     "EntryOffset  = 0h\n"
     "EntrySegment = 0h\n"
     "Relocations  = 0h\n"
     "ReloTableAddr  = 1ch\n"
     "\n"
     "AddrSegment  = ffc0h\n"
     "LastFFLength  = 39ch\n"
     "File {b}.hex written successfully.\n",
     RomImage(Module(100))},

    // 0 bytes in the last page means the last page is full: 3 pages = 1536
    // bytes, of which 512 are header, leaving a module of exactly 1 KB.
    {"LastPageZeroIsFullPage",
     Exe(Module(1024), {}, [](MzImage& e) { e.headerParagraphs = 0x20; }), 0,
     "infile = {b}.exe\n"
     "outfile = {b}.hex\n"
     "ParsInHdr    = 20h\n"
     "PagesInFile  = 3h\n"
     "BytesLastPg  = 0h\n"
     "EntryOffset  = 0h\n"
     "EntrySegment = 0h\n"
     "Relocations  = 0h\n"
     "ReloTableAddr  = 1ch\n"
     "\n"
     "AddrSegment  = ffc0h\n"
     "LastFFLength  = 0h\n"
     "File {b}.hex written successfully.\n",
     Module(1024)},

    {"LastPageZeroFileOneByteShort",
     Exe(Module(1024), {}, [](MzImage& e) { e.headerParagraphs = 0x20; e.truncateTo = 1535; }), 2,
     "\nRomfold Error -- File Read Error\n\n", std::nullopt},

    {"RelocationSegment0WordZero", Exe(Module(100, {{2, 0x0000}}), {{0, 2}}), 0,
     "infile = {b}.exe\n"
     "outfile = {b}.hex\n"
     "ParsInHdr    = 2h\n"
     "PagesInFile  = 1h\n"
     "BytesLastPg  = 84h\n"
     "EntryOffset  = 0h\n"
     "EntrySegment = 0h\n"
     "Relocations  = 1h\n"
     "ReloTableAddr  = 1ch\n"
     "\n"
     "AddrSegment  = ffc0h\n"
     "LastFFLength  = 39ch\n"
     "Reloc FileLoc  = 1ch   RelocRecord  = 2h    RelocData  = 0h   Fixed  = ffc0h\n"
     "File {b}.hex written successfully.\n",
     RomImage(Module(100, {{2, 0x0000}}), {{2, 0xFFC0}})},

    // $0041 + $FFC0 carries out of 16 bits: the trace shows the full sum, the
    // image keeps the low word.
    {"RelocationCarryOutOf16Bits", Exe(Module(100, {{2, 0x0041}}), {{0, 2}}), 0,
     "infile = {b}.exe\n"
     "outfile = {b}.hex\n"
     "ParsInHdr    = 2h\n"
     "PagesInFile  = 1h\n"
     "BytesLastPg  = 84h\n"
     "EntryOffset  = 0h\n"
     "EntrySegment = 0h\n"
     "Relocations  = 1h\n"
     "ReloTableAddr  = 1ch\n"
     "\n"
     "AddrSegment  = ffc0h\n"
     "LastFFLength  = 39ch\n"
     "Reloc FileLoc  = 1ch   RelocRecord  = 2h    RelocData  = 41h   Fixed  = 10001h\n"
     "File {b}.hex written successfully.\n",
     RomImage(Module(100, {{2, 0x0041}}), {{2, 0x0001}})},

    // Segment 1, offset 4 is image offset 20.
    {"RelocationSegment1", Exe(Module(100, {{20, 0x1234}}), {{1, 4}}), 0,
     "infile = {b}.exe\n"
     "outfile = {b}.hex\n"
     "ParsInHdr    = 2h\n"
     "PagesInFile  = 1h\n"
     "BytesLastPg  = 84h\n"
     "EntryOffset  = 0h\n"
     "EntrySegment = 0h\n"
     "Relocations  = 1h\n"
     "ReloTableAddr  = 1ch\n"
     "\n"
     "AddrSegment  = ffc0h\n"
     "LastFFLength  = 39ch\n"
     "Reloc FileLoc  = 1ch   RelocRecord  = 10004h    RelocData  = 1234h   Fixed  = 111f4h\n"
     "File {b}.hex written successfully.\n",
     RomImage(Module(100, {{20, 0x1234}}), {{20, 0x11F4}})},

    // Table placed after a gap; the last word of the module may be relocated.
    {"SeveralRelocationsTableAt40h",
     Exe(Module(100, {{0, 0x0001}, {38, 0xF000}, {98, 0x003F}}), {{0, 0}, {2, 6}, {0, 98}},
         [](MzImage& e) { e.relocationTableOffset = 0x40; }),
     0,
     "infile = {b}.exe\n"
     "outfile = {b}.hex\n"
     "ParsInHdr    = 5h\n"
     "PagesInFile  = 1h\n"
     "BytesLastPg  = b4h\n"
     "EntryOffset  = 0h\n"
     "EntrySegment = 0h\n"
     "Relocations  = 3h\n"
     "ReloTableAddr  = 40h\n"
     "\n"
     "AddrSegment  = ffc0h\n"
     "LastFFLength  = 39ch\n"
     "Reloc FileLoc  = 40h   RelocRecord  = 0h    RelocData  = 1h   Fixed  = ffc1h\n"
     "Reloc FileLoc  = 44h   RelocRecord  = 20006h    RelocData  = f000h   Fixed  = 1efc0h\n"
     "Reloc FileLoc  = 48h   RelocRecord  = 62h    RelocData  = 3fh   Fixed  = ffffh\n"
     "File {b}.hex written successfully.\n",
     RomImage(Module(100, {{0, 0x0001}, {38, 0xF000}, {98, 0x003F}}),
              {{0, 0xFFC1}, {38, 0xEFC0}, {98, 0xFFFF}})},

    // A 64 KB header: image size, header bytes and source offset all pass 16 bits.
    {"HeaderOf64KBytes",
     Exe(Module(100, {{2, 0x0041}}), {{0, 2}}, [](MzImage& e) { e.headerParagraphs = 0x1000; }), 0,
     "infile = {b}.exe\n"
     "outfile = {b}.hex\n"
     "ParsInHdr    = 1000h\n"
     "PagesInFile  = 81h\n"
     "BytesLastPg  = 64h\n"
     "EntryOffset  = 0h\n"
     "EntrySegment = 0h\n"
     "Relocations  = 1h\n"
     "ReloTableAddr  = 1ch\n"
     "\n"
     "AddrSegment  = ffc0h\n"
     "LastFFLength  = 39ch\n"
     "Reloc FileLoc  = 1ch   RelocRecord  = 2h    RelocData  = 41h   Fixed  = 10001h\n"
     "File {b}.hex written successfully.\n",
     RomImage(Module(100, {{2, 0x0041}}), {{2, 0x0001}})},

    // 128 pages are 64 KB, which a 16-bit size would wrap to 0.
    {"ImageOf64KBytesOnSmallFile",
     Exe(Module(100), {}, [](MzImage& e) { e.pagesInFile = 0x80; e.bytesInLastPage = 0; }), 2,
     "\nRomfold Error -- File Read Error\n\n", std::nullopt},

    {"EntryOffsetNotZero", Exe(Module(100), {}, [](MzImage& e) { e.initialIP = 0x10; }), 2,
     "\nRomfold Error -- Program start is not at 0:0\n\n", std::nullopt},
    {"EntrySegmentNotZero", Exe(Module(100), {}, [](MzImage& e) { e.initialCS = 1; }), 2,
     "\nRomfold Error -- Program start is not at 0:0\n\n", std::nullopt},
    {"FileShorterThanHeader", Exe(Module(100), {}, [](MzImage& e) { e.truncateTo = 25; }), 2,
     "\nRomfold Error -- file read failed\n\n", std::nullopt},
    {"BadSignature", Exe(Module(100), {}, [](MzImage& e) { e.signature = 0x4D5A; }), 2,
     "\nRomfold Error -- Invalid EXE signature\n\n", std::nullopt},
    {"ImageLargerThanFile", Exe(Module(100), {}, [](MzImage& e) { e.truncateTo = 131; }), 2,
     "\nRomfold Error -- File Read Error\n\n", std::nullopt},

    // Inputs that do not fit a 1 KB ROM are refused before the output exists.
    {"ModuleOf1025Bytes", Exe(Module(1025)), 2,
     "infile = {b}.exe\n"
     "outfile = {b}.hex\n"
     "ParsInHdr    = 2h\n"
     "PagesInFile  = 3h\n"
     "BytesLastPg  = 21h\n"
     "EntryOffset  = 0h\n"
     "EntrySegment = 0h\n"
     "Relocations  = 0h\n"
     "ReloTableAddr  = 1ch\n"
     "\nRomfold Error -- Load module of 401h bytes does not fit in the 400h-byte ROM image\n\n",
     std::nullopt},

    {"HeaderLargerThanImage",
     Exe(Module(100), {}, [](MzImage& e) { e.headerParagraphs = 0x10; e.pagesInFile = 1; e.bytesInLastPage = 0x84; }),
     2,
     "infile = {b}.exe\n"
     "outfile = {b}.hex\n"
     "ParsInHdr    = 10h\n"
     "PagesInFile  = 1h\n"
     "BytesLastPg  = 84h\n"
     "EntryOffset  = 0h\n"
     "EntrySegment = 0h\n"
     "Relocations  = 0h\n"
     "ReloTableAddr  = 1ch\n"
     "\nRomfold Error -- EXE header of 100h bytes is larger than the image of 84h bytes\n\n",
     std::nullopt},

    // 0 pages with bytes in the last page gives a negative image size.
    {"NegativeImageSize", Exe(Module(100), {}, [](MzImage& e) { e.pagesInFile = 0; }), 2,
     "infile = {b}.exe\n"
     "outfile = {b}.hex\n"
     "ParsInHdr    = 2h\n"
     "PagesInFile  = 0h\n"
     "BytesLastPg  = 84h\n"
     "EntryOffset  = 0h\n"
     "EntrySegment = 0h\n"
     "Relocations  = 0h\n"
     "ReloTableAddr  = 1ch\n"
     "\nRomfold Error -- EXE header gives a negative image size (PagesInFile  = 0h, BytesLastPg  = 84h)\n\n",
     std::nullopt},

    // A fix-up word in the $FF fill, straddling the module's end, or far beyond
    // it (where 16-bit position arithmetic would wrap back into the module).
    {"RelocationInFill", Exe(Module(100), {{0, 100}}), 2,
     "infile = {b}.exe\n"
     "outfile = {b}.hex\n"
     "ParsInHdr    = 2h\n"
     "PagesInFile  = 1h\n"
     "BytesLastPg  = 84h\n"
     "EntryOffset  = 0h\n"
     "EntrySegment = 0h\n"
     "Relocations  = 1h\n"
     "ReloTableAddr  = 1ch\n"
     "\nRomfold Error -- Relocation entry at 1ch points at 0000:0064, outside the load module of 64h bytes\n\n",
     std::nullopt},
    {"RelocationStraddlesModuleEnd", Exe(Module(100), {{0, 99}}), 2,
     "infile = {b}.exe\n"
     "outfile = {b}.hex\n"
     "ParsInHdr    = 2h\n"
     "PagesInFile  = 1h\n"
     "BytesLastPg  = 84h\n"
     "EntryOffset  = 0h\n"
     "EntrySegment = 0h\n"
     "Relocations  = 1h\n"
     "ReloTableAddr  = 1ch\n"
     "\nRomfold Error -- Relocation entry at 1ch points at 0000:0063, outside the load module of 64h bytes\n\n",
     std::nullopt},
    {"RelocationWrapsAt64K", Exe(Module(100), {{0x1000, 2}}), 2,
     "infile = {b}.exe\n"
     "outfile = {b}.hex\n"
     "ParsInHdr    = 2h\n"
     "PagesInFile  = 1h\n"
     "BytesLastPg  = 84h\n"
     "EntryOffset  = 0h\n"
     "EntrySegment = 0h\n"
     "Relocations  = 1h\n"
     "ReloTableAddr  = 1ch\n"
     "\nRomfold Error -- Relocation entry at 1ch points at 1000:0002, outside the load module of 64h bytes\n\n",
     std::nullopt},
    // A bad second entry stops the run before the good first one is applied.
    {"SecondRelocationOutside", Exe(Module(100), {{0, 2}, {0xFFFF, 0xFFFF}}), 2,
     "infile = {b}.exe\n"
     "outfile = {b}.hex\n"
     "ParsInHdr    = 3h\n"
     "PagesInFile  = 1h\n"
     "BytesLastPg  = 94h\n"
     "EntryOffset  = 0h\n"
     "EntrySegment = 0h\n"
     "Relocations  = 2h\n"
     "ReloTableAddr  = 1ch\n"
     "\nRomfold Error -- Relocation entry at 20h points at ffff:ffff, outside the load module of 64h bytes\n\n",
     std::nullopt},
    // A relocation table past the end of the file.
    {"RelocationTableOutsideFile",
     Exe(Module(100), {}, [](MzImage& e) { e.headerParagraphs = 2; e.relocationCount = 1; e.relocationTableOffset = 0x1000; }),
     2,
     "infile = {b}.exe\n"
     "outfile = {b}.hex\n"
     "ParsInHdr    = 2h\n"
     "PagesInFile  = 1h\n"
     "BytesLastPg  = 84h\n"
     "EntryOffset  = 0h\n"
     "EntrySegment = 0h\n"
     "Relocations  = 1h\n"
     "ReloTableAddr  = 1000h\n"
     "\nRomfold Error -- file read failed\n\n",
     std::nullopt},
};

// The name generator turns each row's name into the test name suffix. GoogleTest requires these
// names to be unique and made only of letters, digits and underscores, so each new row needs a
// name that meets both rules.
INSTANTIATE_TEST_SUITE_P(Romfold, ConvertTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ConvertCase>& info) { return std::string(info.param.name); });

// With no .exe present, the run stops before the first trace line. The message carries the
// system's reason and no output file appears.
TEST(RomfoldConvert, MissingSourceIsReported)
{
    ScratchDir dir;
    const std::string base = dir.Base("absent");
    const RunResult result = Convert(base);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.trace, "\nRomfold Error -- Cannot open source file " + base + ".exe: No such file or directory\n\n");
    EXPECT_FALSE(fs::exists(base + ".hex"));
}

// The 1100-byte module is larger than the 1024-byte ROM and is refused, so the 3000 bytes already
// in prog.hex must survive unchanged.
TEST(RomfoldConvert, RefusedInputLeavesExistingOutputUntouched)
{
    ScratchDir dir;
    const std::string base = dir.Base("prog");
    WriteBytes(base + ".exe", Exe(Module(1100)).Build());
    const Bytes previous(3000, 0x5A);
    WriteBytes(base + ".hex", previous);

    const RunResult result = Convert(base);

    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(ReadBytes(base + ".hex"), previous);
}

// The old output is longer than the new image. The new file must still be exactly the 1 KB image,
// with none of the old bytes left after it.
TEST(RomfoldConvert, LongerExistingOutputIsReplacedByOneKByte)
{
    ScratchDir dir;
    const std::string base = dir.Base("prog");
    WriteBytes(base + ".exe", Exe(Module(100)).Build());
    WriteBytes(base + ".hex", Bytes(3000, 0x5A));

    ASSERT_EQ(Convert(base).exitCode, 0);
    EXPECT_EQ(ReadBytes(base + ".hex"), RomImage(Module(100)));
}

// A directory named prog.hex cannot be opened as a file. The trace shows that the header is read
// and AddrSegment and LastFFLength are worked out before the destination is created, and that the
// error then ends the run.
TEST(RomfoldConvert, DestinationThatCannotBeCreated)
{
    ScratchDir dir;
    const std::string base = dir.Base("prog");
    WriteBytes(base + ".exe", Exe(Module(100)).Build());
    fs::create_directory(base + ".hex");

    const RunResult result = Convert(base);

    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.trace, WithBase("infile = {b}.exe\n"
                                     "outfile = {b}.hex\n"
                                     "ParsInHdr    = 2h\n"
                                     "PagesInFile  = 1h\n"
                                     "BytesLastPg  = 84h\n"
                                     "EntryOffset  = 0h\n"
                                     "EntrySegment = 0h\n"
                                     "Relocations  = 0h\n"
                                     "ReloTableAddr  = 1ch\n"
                                     "\n"
                                     "AddrSegment  = ffc0h\n"
                                     "LastFFLength  = 39ch\n"
                                     "\nRomfold Error -- Cannot create destination file {b}.hex: Is a directory\n\n",
                                     base));
}

// A directory named prog.exe exists but cannot be opened as the source, so the run fails with the
// system's reason, as it does for a missing file.
TEST(RomfoldConvert, SourceThatIsADirectoryCannotBeOpened)
{
    ScratchDir dir;
    const std::string base = dir.Base("prog");
    fs::create_directory(base + ".exe");
    const RunResult result = Convert(base);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.trace, "\nRomfold Error -- Cannot open source file " + base + ".exe: Is a directory\n\n");
    EXPECT_FALSE(fs::exists(base + ".hex"));
}

// Base names far beyond 128 characters, both in the file name and in the path.
TEST(RomfoldConvert, LongBaseNames)
{
    // Four directories of 60 characters each plus a 240-character file name make a base of more
    // than 480 characters, before the scratch path is even counted.
    ScratchDir dir;
    fs::path deep = dir.path();
    for (int i = 0; i < 4; ++i)
        deep /= std::string(60, static_cast<char>('a' + i));
    fs::create_directories(deep);
    const std::string base = (deep / std::string(240, 'n')).string();
    ASSERT_GT(base.size(), 480u);
    WriteBytes(base + ".exe", Exe(Module(100, {{2, 0x0041}}), {{0, 2}}).Build());

    const RunResult result = Convert(base);

    EXPECT_EQ(result.exitCode, 0);
    // Only the first line is compared exactly. The other lines are found by searching, each with a
    // leading newline so that only a whole line matches.
    EXPECT_EQ(result.trace.substr(0, result.trace.find('\n') + 1), "infile = " + base + ".exe\n");
    EXPECT_NE(result.trace.find("\noutfile = " + base + ".hex\n"), std::string::npos);
    EXPECT_NE(result.trace.find("\nFile " + base + ".hex written successfully.\n"), std::string::npos);
    EXPECT_EQ(ReadBytes(base + ".hex"), RomImage(Module(100, {{2, 0x0041}}), {{2, 0x0001}}));
}

TEST(RomfoldMain, WrongArgumentCountPrintsUsage)
{
    // The arguments exclude the program name, so the first list is a run with no argument at all.
    // Two and three arguments are refused in the same way.
    const std::vector<std::vector<std::string>> argLists = {{}, {"a", "b"}, {"a", "b", "c"}};
    for (const auto& args : argLists) {
        std::ostringstream out;
        EXPECT_EQ(romfold::RomfoldMain(args, out), 1);
        // The usage text starts with a blank line and contains the syntax block. Only those parts
        // are checked, not the whole text.
        EXPECT_EQ(out.str().substr(0, 1), "\n");
        EXPECT_NE(out.str().find("    Syntax:\n         Romfold <filename>\n"), std::string::npos);
    }
}

TEST(RomfoldMain, OneArgumentConverts)
{
    ScratchDir dir;
    const std::string base = dir.Base("prog");
    WriteBytes(base + ".exe", Exe(Module(100)).Build());
    std::ostringstream out;
    // Exactly one argument, the base name without an extension, makes RomfoldMain convert and
    // return 0.
    const std::vector<std::string> args = {base};
    EXPECT_EQ(romfold::RomfoldMain(args, out), 0);
    EXPECT_EQ(ReadBytes(base + ".hex"), RomImage(Module(100)));
}

// Executables assembled from tests/romfold/fixtures/*.asm.
TEST(RomfoldFixtures, ThreeSegmentProgram)
{
    ScratchDir dir;
    const std::string base = dir.Base("segments");
    fs::copy_file(FixturePath("segments.exe"), base + ".exe");
    const Bytes exe = ReadBytes(base + ".exe");
    // 114 bytes, of which the first 48 are the header (3 paragraphs). The module is therefore 66
    // bytes and fits the ROM with fill after it.
    ASSERT_EQ(exe.size(), 114u);

    const RunResult result = Convert(base);

    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.trace, WithBase(kSegmentsTrace, base));

    const Bytes rom = ReadBytes(base + ".hex");
    ASSERT_EQ(rom.size(), 1024u);
    // mov ax, vars: the data segment (paragraph 3) now lives at FFC3.
    EXPECT_EQ((Bytes{rom[0], rom[1], rom[2]}), (Bytes{0xB8, 0xC3, 0xFF}));
    // jmp helper:continue -> jmp FFC2:0000.
    EXPECT_EQ((Bytes(rom.begin() + 0x0C, rom.begin() + 0x11)), (Bytes{0xEA, 0x00, 0x00, 0xC2, 0xFF}));
    // Far pointer in the data segment -> FFC4:0000; the plain word 0041h beside it is kept.
    EXPECT_EQ((Bytes(rom.begin() + 0x30, rom.begin() + 0x36)), (Bytes{0x41, 0x00, 0x00, 0x00, 0xC4, 0xFF}));
    // The expected image is built from the fixture's own module bytes plus the four fixed words.
    // Some of these, such as 21h, are covered here even though the checks above do not look at
    // them.
    const Bytes module(exe.begin() + 48, exe.end());
    EXPECT_EQ(rom, RomImage(module, {{0x01, 0xFFC3}, {0x0F, 0xFFC2}, {0x21, 0xFFC3}, {0x34, 0xFFC4}}));
}

TEST(RomfoldFixtures, FullKilobyteBootRomWithResetVector)
{
    ScratchDir dir;
    const std::string base = dir.Base("resetvec");
    fs::copy_file(FixturePath("resetvec.exe"), base + ".exe");
    const Bytes exe = ReadBytes(base + ".exe");
    // 1072 = 2*512 + 48 bytes, so there are 3 pages with 30h in the last page. The header is 48
    // bytes and the module is exactly 1024, which is why LastFFLength is 0.
    ASSERT_EQ(exe.size(), 1072u);

    const RunResult result = Convert(base);

    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.trace,
              WithBase("infile = {b}.exe\n"
                       "outfile = {b}.hex\n"
                       "ParsInHdr    = 3h\n"
                       "PagesInFile  = 3h\n"
                       "BytesLastPg  = 30h\n"
                       "EntryOffset  = 0h\n"
                       "EntrySegment = 0h\n"
                       "Relocations  = 3h\n"
                       "ReloTableAddr  = 1ch\n"
                       "\n"
                       "AddrSegment  = ffc0h\n"
                       "LastFFLength  = 0h\n"
                       "Reloc FileLoc  = 1ch   RelocRecord  = 2h    RelocData  = 0h   Fixed  = ffc0h\n"
                       "Reloc FileLoc  = 20h   RelocRecord  = 24h    RelocData  = 0h   Fixed  = ffc0h\n"
                       "Reloc FileLoc  = 24h   RelocRecord  = 3f3h    RelocData  = 0h   Fixed  = ffc0h\n"
                       "File {b}.hex written successfully.\n",
                       base));

    const Bytes rom = ReadBytes(base + ".hex");
    ASSERT_EQ(rom.size(), 1024u);
    // At FFFF:0000 (ROM offset 3F0h): jmp FFC0:0000.
    EXPECT_EQ((Bytes(rom.begin() + 0x3F0, rom.begin() + 0x3F5)), (Bytes{0xEA, 0x00, 0x00, 0xC0, 0xFF}));
    // The module is compared whole, with no fill, because it fills all 1024 bytes.
    const Bytes module(exe.begin() + 48, exe.end());
    EXPECT_EQ(rom, RomImage(module, {{0x02, 0xFFC0}, {0x24, 0xFFC0}, {0x3F3, 0xFFC0}}));
}

}  // namespace
