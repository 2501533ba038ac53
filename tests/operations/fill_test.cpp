// The Fill dialog's controller driven one tick at a time over the recording link and
// flash engine: entry checks, the pattern blocks and their alignment on the bus, the
// page path of page-write chips, and every way a fill ends.
#include <gtest/gtest.h>

#include <map>
#include <tuple>
#include <string>
#include <vector>

#include "amd_sequences.h"
#include "operation_fixture.h"
#include "files/IOUtil.h"
#include "files/SectorTable.h"
#include "operations/FillDlg.h"

namespace {

using bhtest::ops::RecordingProbe;

// The flash.ini text every test loads. Each chip section names a CommandType, and that section
// holds the program sequence; the AMD:T and ATMEL:C8 sequences come from shared test strings.
// TESTNOPAGE differs from TESTPAGE only by lacking SectorSize1, and the entry checks expect it
// refused with that key named. AMD:LONG's ProgramSequence and AMD:MISSING's absent 8Program2D are
// also expected to be named.
const std::string kFlashIni = std::string() + R"([TESTAMD]
CommandType=AMD:T
SectorCount=4
SectorSize=$1000
[TESTPAGE]
CommandType=ATMEL:C8
SectorCount=8
SectorSize=$80
SectorSize1=$80
[TESTLONG]
CommandType=AMD:LONG
SectorCount=4
SectorSize=$1000
[TESTNOPAGE]
CommandType=ATMEL:C8
SectorCount=8
SectorSize=$80
[TESTMISSING]
CommandType=AMD:MISSING
SectorCount=4
SectorSize=$1000
[SAM7CHIP]
CommandType=ATMEL:SAM7
SectorCount=8
SectorSize=$100
SectorSize1=$100
FlashBankCount=1
FlashBankAddr1=$10000
FlashBankSize1=$800
FlashCtrlBankAddr1=$FFFFFF60
[CMFCHIP]
CommandType=CMF:T
SectorCount=4
SectorSize=$100
CmfBankCount=2
CmfBankSectorCount1=2
CmfBankBaseAddress1=$FC0000
CmfBankSectorCount2=2
CmfBankBaseAddress2=$FC8000
[MPCCHIP]
CommandType=FREESCALE:MPC5554
SectorCount=4
SectorSize=$1000
[ATMEL:SAM7]
ProgramSequence=0
[CMF:T]
ProgramSequence=0
[FREESCALE:MPC5554]
ProgramSequence=0
[AMD:T]
)" + bhtest::ops::kAmdProgram + R"([ATMEL:C8]
)" + bhtest::ops::kPageProgram + R"([AMD:LONG]
ProgramSequence=7
[AMD:MISSING]
ProgramSequence=2
8Program1A=$555
8Program1D=$AA
8Program2A=$2AA
)";

// Flash start address given to every dialog. With TESTAMD's four $1000 sectors the flash spans
// $10000 to $13FFF, the range the out-of-range messages quote.
constexpr uint64_t kBase = 0x10000;

// The dialog under test talks to the fixture's link and to probe. Both read and write the one
// flash map, so a read-back sees what earlier programs wrote.
struct FillTest : bhtest::ops::OperationFixture {
    RecordingProbe probe;
    std::map<uint64_t, uint8_t> flash;  // what the "board" holds; programs write into it
    // The dialog's busy flag. Tests expect 1 while a fill runs and 0 when entries are refused.
    uint8_t busy = 0;

    // Decimal input radix makes unprefixed entries such as "8", "12" or "-1" read as decimal.
    // Dollar display makes the dialog show addresses as "$00010000".
    void SetUp() override {
        TIOUtils::SetDefaultInputRadix(DECIMAL_RADIX);
        TIOUtils::SetDisplayHexAs(DISPLAY_AS_DOLLAR);
        LoadFlashIni(kFlashIni);
        probe.flash = &flash;
        link.memory = &flash;
        // With status 4 a polled routine finishes. The stall case sets 0 to keep it running and
        // sets 4 again afterwards.
        link.status = 4;
    }

    // Sets the chip, bus and start address, then calls FormShow last. The shown entries depend on
    // it: a fresh dialog shows the flash base, so FormShow must see the start address. The command
    // type is looked up in the chip's own section. The vendor defaults to "Test", and the
    // SAM7/CMF/MPC case overrides it.
    std::unique_ptr<TFillDialog> Make(const char* chip, int bits, int chips) {
        auto d = std::make_unique<TFillDialog>(link, probe);
        d->SetBusyFlag(&busy);
        d->SetFlashIniFile(ini.get());
        d->SetFlashType(chip);
        d->SetFlashCommandType(ini->ReadString(chip, "CommandType", ""));
        d->SetFlashVendor("Test");
        d->SetFlashWidth(bits);
        d->SetFlashChipsPerSector(chips);
        d->SetAddressDisplayWidth(8);
        d->SetFlashStartAddress(kBase);
        d->FormShow();
        return d;
    }
    // Writes the four edit fields as a user would. Nothing is parsed until FillButtonClick.
    void Enter(TFillDialog& d, const std::string& value, const std::string& size, const std::string& from,
               const std::string& to) {
        d.fields.FillValueEdit = value;
        d.fields.FillSizeComboBox = size;
        d.fields.FillFromEdit = from;
        d.fields.FillToEdit = to;
    }
    // Seeds n bytes with seed, seed+1 and so on, wrapping at 256. A byte the fill must keep can
    // then be told apart from the fill value. Example: Preset(kBase, 0x500, 0x10) puts 0x10 at
    // $10000 and 0x13 at $10403, since 0x10 + 0x403 keeps only 0x13.
    void Preset(uint64_t from, size_t n, uint8_t seed) {
        for (size_t i = 0; i < n; ++i) flash[from + i] = static_cast<uint8_t>(seed + i);
    }
};

// Each refusal must show exactly its one message, issue no Program call, leave the dialog idle
// with Fill enabled, and leave busy at 0.
TEST_F(FillTest, BadEntriesAreRefusedBeforeAnythingIsWritten) {
    struct Case {
        const char* chip;
        int bits, chips;
        const char* value;
        const char* size;
        const char* from;
        const char* to;
        std::string message;
    };
    // Value limits: $100 is one past 8 bits' $FF, and -1 is negative. Starts must be aligned: even
    // for 16 bits, a multiple of 4 for 32. Ends must be odd for 16 bits, and 3 more than a
    // multiple of 4 for 32. The backwards cases show order is checked before alignment and range:
    // $B004 to $B000 is also below flash yet gets the order message. Equal ends ($10010 to $10010)
    // pass the order check and fail on alignment. $14000 is one past the flash end, and three
    // 8-bit chips is no supported bus.
    const std::vector<Case> cases = {
        {"TESTAMD", 8, 1, "$100", "8", "$10000", "$10010", "Fill value of $100 does not fit in 8 bits"},
        {"TESTAMD", 8, 1, "-1", "8", "$10000", "$10010", "Fill value of -1 does not fit in 8 bits"},
        {"TESTAMD", 8, 1, "$10000", "16", "$10000", "$10011", "Fill value of $10000 does not fit in 16 bits"},
        {"TESTAMD", 8, 1, "$100000000", "32", "$10000", "$10013", "Fill value of $100000000 does not fit in 32 bits"},
        {"TESTAMD", 8, 1, "1", "12", "$10000", "$10013", "Fill Size of 12 Bits is not supported"},
        {"TESTAMD", 8, 1, "1", "16", "$10001", "$10011", "16 Bit Fills Must Start on an Even Address"},
        {"TESTAMD", 8, 1, "1", "32", "$10002", "$10013", "32 Bit Fills Must Start on an Address Divisable by 4"},
        {"TESTAMD", 8, 1, "1", "16", "$10000", "$10010", "16 Bit Fills Must End on an Odd Address"},
        {"TESTAMD", 8, 1, "1", "32", "$10000", "$10002", "32 Bit Fills Must End on Addresses Divisable by 4 plus 3"},
        // A range that runs backwards is said so, whatever its ends' alignment.
        {"TESTAMD", 8, 1, "1", "8", "$10010", "$1000F", "Fill From Address Must be less than Fill To Address"},
        {"TESTAMD", 8, 1, "1", "16", "$10010", "$1000F", "Fill From Address Must be less than Fill To Address"},
        {"TESTAMD", 8, 1, "1", "16", "$B004", "$B000",
         "Fill From Address Must be less than Fill To Address"},
        {"TESTAMD", 8, 1, "1", "32", "$10014", "$10010",
         "Fill From Address Must be less than Fill To Address"},
        {"TESTAMD", 8, 1, "1", "16", "$10010", "$10010", "16 Bit Fills Must End on an Odd Address"},
        // Only flash: not the RAM or registers below or above it.
        {"TESTAMD", 8, 1, "1", "8", "$FFFF", "$10010", "$0000FFFF - $00010010 is not within flash address range $00010000 - $00013FFF"},
        {"TESTAMD", 8, 1, "1", "8", "$13FF0", "$14000", "$00013FF0 - $00014000 is not within flash address range $00010000 - $00013FFF"},
        {"TESTLONG", 8, 1, "1", "8", "$10000", "$10010", "AMD:LONG|ProgramSequence"},
        {"TESTMISSING", 8, 1, "1", "8", "$10000", "$10010", "AMD:MISSING|8Program2D"},
        {"TESTAMD", 8, 3, "1", "8", "$10000", "$10010", "Unsupported flash bus : 3 chips of 8 bits"},
        {"TESTNOPAGE", 8, 1, "1", "8", "$10000", "$10010", "Invalid Flash INI file : SectorSize1"},
    };
    // One fixture serves every case, so the sink and the probe's call log are cleared before each
    // dialog is made.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        sink.Clear();
        probe.calls.clear();
        auto d = Make(c.chip, c.bits, c.chips);
        Enter(*d, c.value, c.size, c.from, c.to);
        d->FillButtonClick();
        // "<section>|<key>": the one message of a flash.ini key.
        const std::string expected = c.message;
        // A message holding '|' is checked with NamesIniKey against that section and key, not as
        // exact text.
        const size_t bar = expected.find('|');
        if (bar != std::string::npos)
            EXPECT_TRUE(bhtest::NamesIniKey(sink.Texts(), expected.substr(0, bar), expected.substr(bar + 1)))
                << sink.Last();
        else
            EXPECT_EQ(sink.Texts(), std::vector<std::string>{c.message});
        EXPECT_TRUE(probe.Of("Program").empty());
        EXPECT_FALSE(d->InProgress());
        EXPECT_TRUE(d->View().StartEnabled);
        EXPECT_EQ(busy, 0);
    }
}

TEST_F(FillTest, EntriesAreShownAgainAndAnAddressOfZeroIsTheFlashBase) {
    auto d = Make("TESTAMD", 8, 1);
    EXPECT_EQ(d->fields.FillFromEdit, "$00010000");
    EXPECT_EQ(d->fields.FillToEdit, "$00010000");
    EXPECT_EQ(d->fields.FillValueEdit, "$00");
    EXPECT_EQ(busy, 0);
}

// A 16-bit bus with a byte fill from odd $10001 to $10402, which is 1026 bytes. Whole bus words
// cover $10000 to $10403, 1028 bytes, sent as a 1024-byte block and a 4-byte block. $10000 and
// $10403 must keep their seeded 0x10 and 0x13.
TEST_F(FillTest, AByteFillOnAWordBusKeepsTheRestOfItsBusWords) {
    Preset(kBase, 0x500, 0x10);
    const auto before = flash;
    auto d = Make("TESTAMD", 16, 1);
    Enter(*d, "$AB", "8", "$10001", "$10402");  // 1026 bytes, both ends odd
    d->FillButtonClick();
    // Right after Fill is pressed: in progress, busy set, inputs locked.
    ASSERT_TRUE(d->InProgress());
    EXPECT_EQ(busy, 1);
    EXPECT_FALSE(d->fields.InputsEnabled);
    EXPECT_EQ(d->View().Label, "Fill In Progress");
    // Ticks the dialog until it finishes or hits the cap (see the stall case, where the count
    // returned is checked).
    RunTicks(*d, 20, 100);
    EXPECT_EQ(d->View().Label, "Fill Complete");
    EXPECT_EQ(d->View().Gauge, 100);
    EXPECT_TRUE(d->View().StartEnabled);
    EXPECT_TRUE(d->fields.InputsEnabled);
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{});
    const auto blocks = probe.Of("Program");
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0]->block.Address, kBase);
    EXPECT_EQ(blocks[0]->block.Length, 1024);
    EXPECT_EQ(blocks[0]->block.Width, 2u);
    EXPECT_EQ(blocks[1]->block.Address, kBase + 1024);
    EXPECT_EQ(blocks[1]->block.Length, 4);
    for (uint64_t a = kBase; a < kBase + 0x500; ++a) {
        const bool in = a >= 0x10001 && a <= 0x10402;
        ASSERT_EQ(flash[a], in ? 0xAB : before.at(a)) << std::hex << a;
    }
    // The program steps: unlock cycles on the word bus.
    const auto loads = probe.Of("Load");
    ASSERT_EQ(loads.size(), 1u);
    ASSERT_EQ(loads[0]->steps.size(), 3u);
    EXPECT_EQ(loads[0]->steps[0].Address, kBase + 0x555 * 2);
    EXPECT_EQ(loads[0]->steps[2].Data, 0xA0u);
}

// Two 8-bit chips make a 16-bit bus. From $10100, 16 bits to $10103 is 4 bytes in one block. 32
// bits to $10503 is 1028 bytes: 1024 plus 4. 8 bits to $10500 is 1025 bytes, whose last bus word
// spans to $10501, so two blocks.
TEST_F(FillTest, PatternsAreHighByteFirstAndTheLastShortBlockEndsAtEnd) {
    struct Case {
        const char* value;
        const char* size;
        const char* to;
        std::vector<uint8_t> unit;
        size_t blocks;
    };
    for (const Case& c : {Case{"$1234", "16", "$10103", {0x12, 0x34}, 1},
                          Case{"$CAFEF00D", "32", "$10503", {0xCA, 0xFE, 0xF0, 0x0D}, 2},
                          Case{"$5A", "8", "$10500", {0x5A}, 2}}) {
        SCOPED_TRACE(c.size);
        // Flash is emptied per case, so any address the fill wrote outside its range appears as a
        // map entry.
        flash.clear();
        probe.calls.clear();
        auto d = Make("TESTAMD", 8, 2);
        Enter(*d, c.value, c.size, "$10100", c.to);
        d->FillButtonClick();
        RunTicks(*d, 20, 100);
        EXPECT_EQ(d->View().Label, "Fill Complete");
        EXPECT_EQ(probe.Of("Program").size(), c.blocks);
        const uint64_t end = TIOUtils::StringToNumber64(c.to);
        // The pattern repeats from the From address, highest byte first. For $1234, $10100 gets
        // 0x12 and $10101 gets 0x34.
        for (uint64_t a = 0x10100; a <= end; ++a) ASSERT_EQ(flash[a], c.unit[(a - 0x10100) % c.unit.size()]) << a;
        // Only the 8-bit case ends mid bus word, so only it writes $10501. That byte is the other
        // half of the last word. The aligned start means $100FF is never touched.
        EXPECT_EQ(flash.count(end + 1), c.size == std::string("8") ? 1u : 0u);  // the bus word's other byte
        EXPECT_EQ(flash.count(0x100FF), 0u);
        // Two 8-bit chips: each command goes to both.
        EXPECT_EQ(probe.Of("Load")[0]->steps[0].Data, 0xAAAAu);
    }
}

// 3072 bytes from $10000 to $10BFF make three 1024-byte blocks. Edits made after Fill is pressed
// must not change what is written.
TEST_F(FillTest, ValueAndSizeAreTakenWhenFillIsPressed) {
    auto d = Make("TESTAMD", 8, 1);
    Enter(*d, "$11", "8", "$10000", "$10BFF");  // three blocks
    d->FillButtonClick();
    d->fields.FillValueEdit = "$22";
    d->fields.FillSizeComboBox = "16";
    RunTicks(*d, 20, 100);
    EXPECT_EQ(d->View().Label, "Fill Complete");
    ASSERT_EQ(probe.Of("Program").size(), 3u);
    for (uint64_t a = 0x10000; a <= 0x10BFF; ++a) ASSERT_EQ(flash[a], 0x11) << a;
}

TEST_F(FillTest, EveryWayAFillEnds) {
    // A failed program names the address; no completion.
    {
        auto d = Make("TESTAMD", 8, 1);
        Enter(*d, "$00", "8", "$10000", "$10FFF");
        // The first block programs and the second fails. The label takes the probe's failure
        // address and the gauge returns to 0.
        probe.programResults = {true, false};
        probe.failAddress = 0x10456;
        d->FillButtonClick();
        RunTicks(*d, 20, 100);
        EXPECT_EQ(d->View().Label, "Address: $00010456 Failed to Program");
        EXPECT_EQ(d->View().Gauge, 0);
        EXPECT_TRUE(d->View().StartEnabled);
    }
    // An engine that names no address: the block it was handed.
    {
        auto d = Make("TESTAMD", 8, 1);
        Enter(*d, "$00", "8", "$10000", "$10FFF");
        probe.programResults = {true, false};
        // Without an address, the label gives the second 1024-byte block, $10400 to $107FF. The
        // flag is reset because the probe outlives this scope.
        probe.failNamesAddress = false;
        d->FillButtonClick();
        RunTicks(*d, 20, 100);
        EXPECT_EQ(d->View().Label, "Block $00010400 - $000107FF Failed to Program");
        EXPECT_EQ(d->View().Gauge, 0);
        probe.failNamesAddress = true;
    }
    // A routine that never stops: the 1001st poll tick stops the target.
    {
        sink.Clear();
        // Status 0 keeps the routine running. The fill gives up after 1001 ticks, stops the target
        // once, and shows the erase advice.
        link.status = 0;
        auto d = Make("TESTAMD", 8, 1);
        Enter(*d, "$00", "8", "$10000", "$10FFF");
        d->FillButtonClick();
        const int ticks = RunTicks(*d, 20, 5000);
        EXPECT_EQ(ticks, 1001);
        EXPECT_EQ(link.stops, 1);
        EXPECT_EQ(sink.Texts(), std::vector<std::string>{"Unable to Fill Flash Location : Erase Flash and Try Again"});
        EXPECT_EQ(d->View().Label, "Sequence Aborted");
        EXPECT_TRUE(d->View().StartEnabled);
        link.status = 4;
    }
    // An error byte aborts, and Fill comes back.
    {
        sink.Clear();
        auto d = Make("TESTAMD", 8, 1);
        Enter(*d, "$00", "8", "$10000", "$10FFF");
        d->FillButtonClick();
        // Calls the sequence step directly with error byte 17. The link is expected to be the one
        // to show it, and the dialog must leave progress with inputs unlocked.
        d->ProcessSequence(17, 4);
        EXPECT_FALSE(d->InProgress());
        EXPECT_EQ(d->View().Label, "Sequence Aborted");
        EXPECT_EQ(link.errorsShown, std::vector<uint8_t>{17});
        EXPECT_TRUE(d->View().StartEnabled);
        EXPECT_TRUE(d->fields.InputsEnabled);
    }
    // A failed poll and a failed start: the communications message, nothing completes.
    {
        sink.Clear();
        // The second poll fails. Then, with the probe refusing to start a program, Fill fails at
        // once and nothing enters progress.
        link.pollResults = {true, false};
        link.status = 0;
        auto d = Make("TESTAMD", 8, 1);
        Enter(*d, "$00", "8", "$10000", "$10FFF");
        d->FillButtonClick();
        RunTicks(*d, 20, 100);
        EXPECT_EQ(sink.Texts(), std::vector<std::string>{"Target Communications Error"});
        EXPECT_NE(d->View().Label, "Fill Complete");
        EXPECT_TRUE(d->View().StartEnabled);
        link.status = 4;
        sink.Clear();
        probe.programOk = false;
        d->FillButtonClick();
        EXPECT_EQ(sink.Texts(), std::vector<std::string>{"Target Communications Error"});
        EXPECT_FALSE(d->InProgress());
        probe.programOk = true;
    }
    // A failed read-back of a partial bus word writes nothing.
    {
        sink.Clear();
        probe.calls.clear();
        // A byte fill from odd $10001 on a 16-bit bus must first read the bus word's other byte.
        // Failing that access must stop the fill before any Program call; -1 restores normal
        // access.
        link.failAccess = 0;
        auto d = Make("TESTAMD", 16, 1);
        Enter(*d, "$00", "8", "$10001", "$10010");
        d->FillButtonClick();
        EXPECT_EQ(sink.Texts(), std::vector<std::string>{"Flash Read Failed"});
        EXPECT_TRUE(probe.Of("Program").empty());
        link.failAccess = -1;
    }
}

// TESTPAGE sectors are $80 bytes, and each program is one whole $80 page. The existing bytes are
// merged with the pattern, then verified with the same data. $10010 to $10020 lies in page $10000.
// $10140 to $10200 touches $10100, $10180 and $10200, the last only at its first byte.
TEST_F(FillTest, PageChipsMergeThePatternIntoWholePagesAndCompareThem) {
    Preset(kBase, 0x400, 0x40);
    const auto before = flash;
    auto d = Make("TESTPAGE", 8, 1);
    // Inside one page, then from the middle of a page to the first byte of the next.
    struct Case {
        uint64_t from, to;
        std::vector<uint64_t> pages;
    };
    for (const Case& c : {Case{0x10010, 0x10020, {0x10000}}, Case{0x10140, 0x10200, {0x10100, 0x10180, 0x10200}}}) {
        probe.calls.clear();
        // Flash is restored per case, and one dialog is reused, so a completed fill can be started
        // again.
        flash = before;
        Enter(*d, "$77", "8", TIOUtils::NumberToString(static_cast<int64_t>(c.from), 8),
              TIOUtils::NumberToString(static_cast<int64_t>(c.to), 8));
        d->FillButtonClick();
        RunTicks(*d, 20, 100);
        EXPECT_EQ(d->View().Label, "Fill Complete");
        const auto programs = probe.Of("Program");
        const auto verifies = probe.Of("Verify");
        ASSERT_EQ(programs.size(), c.pages.size());
        ASSERT_EQ(verifies.size(), c.pages.size());
        for (size_t i = 0; i < c.pages.size(); ++i) {
            EXPECT_EQ(programs[i]->block.Address, c.pages[i]);
            EXPECT_EQ(programs[i]->block.Length, 0x80);
            EXPECT_EQ(programs[i]->block.PageSize, 0x80u);
            EXPECT_EQ(verifies[i]->block.Address, c.pages[i]);
            EXPECT_EQ(verifies[i]->data, programs[i]->data);
        }
        for (uint64_t a = kBase; a < kBase + 0x400; ++a)
            ASSERT_EQ(flash[a], a >= c.from && a <= c.to ? 0x77 : before.at(a)) << std::hex << a;
        EXPECT_EQ(probe.downloadData.back(), true);
    }
    // A page that does not match on the target ends the fill with the mismatch.
    probe.verifyResults = {false};
    probe.failAddress = 0x10012;
    Enter(*d, "$77", "8", "$10010", "$10020");
    d->FillButtonClick();
    RunTicks(*d, 20, 100);
    EXPECT_EQ(d->View().Label, "Verify Mismatch at: 00010012 Expected : 12 Actual : 34");
    EXPECT_EQ(d->View().Gauge, 0);
}

TEST_F(FillTest, Sam7CmfAndMpc5554TakeTheirOwnBlocks) {
    struct Case {
        const char* chip;
        const char* vendor;
        int bits;
        uint64_t from, to;
        // Expected blocks: address, length, width, block number, array base.
        std::vector<std::tuple<uint64_t, uint16_t, uint32_t, uint32_t, uint32_t>> blocks;
    };
    // SAM7 programs whole $100 sectors, 4 wide, with the bank's controller address $FFFFFF60 as
    // array base. CMF rounds $100F0 down to $100C0 and sends 64-byte blocks, 1 wide, with block
    // numbers 1, 2, 2 and base $FC0000. MPC5554 covers $10004 to $1000B with one 16-byte block at
    // $10000, 8 wide.
    const std::vector<Case> cases = {
        {"SAM7CHIP", "Atmel", 32, 0x10010, 0x1011F,
         {{0x10000, 0x100, 4, 0, 0xFFFFFF60u}, {0x10100, 0x100, 4, 0, 0xFFFFFF60u}}},
        {"CMFCHIP", "MotCMF", 32, 0x100F0, 0x10150,
         {{0x100C0, 64, 1, 1, 0xFC0000}, {0x10100, 64, 1, 2, 0xFC0000}, {0x10140, 64, 1, 2, 0xFC0000}}},
        {"MPCCHIP", "Freescale", 32, 0x10004, 0x1000B, {{0x10000, 16, 8, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip);
        flash.clear();
        probe.calls.clear();
        Preset(kBase, 0x400, 0x30);
        const auto before = flash;
        auto d = Make(c.chip, c.bits, 1);
        // Setting the vendor after Make still applies, as it comes before Fill is pressed.
        d->SetFlashVendor(c.vendor);
        Enter(*d, "$5A", "8", TIOUtils::NumberToString(static_cast<int64_t>(c.from), 8),
              TIOUtils::NumberToString(static_cast<int64_t>(c.to), 8));
        d->FillButtonClick();
        RunTicks(*d, 20, 100);
        EXPECT_EQ(d->View().Label, "Fill Complete");
        EXPECT_EQ(sink.Texts(), std::vector<std::string>{});
        const auto programs = probe.Of("Program");
        ASSERT_EQ(programs.size(), c.blocks.size());
        for (size_t i = 0; i < programs.size(); ++i) {
            const auto& [address, length, width, block, base] = c.blocks[i];
            EXPECT_EQ(programs[i]->block.Address, address) << i;
            EXPECT_EQ(programs[i]->block.Length, length) << i;
            EXPECT_EQ(programs[i]->block.Width, width) << i;
            EXPECT_EQ(programs[i]->block.Block, block) << i;
            EXPECT_EQ(programs[i]->block.ArrayBase, base) << i;
        }
        for (uint64_t a = kBase; a < kBase + 0x400; ++a)
            ASSERT_EQ(flash[a], a >= c.from && a <= c.to ? 0x5A : before.at(a)) << std::hex << a;
    }
    // A SAM7 flash base outside its banks has no controller to drive.
    auto d = Make("SAM7CHIP", 32, 1);
    // The only SAM7 bank spans $10000 to $107FF, so a base of $20000 lies outside it. FormShow is
    // called again so the dialog takes the new start.
    d->SetFlashStartAddress(0x20000);
    d->FormShow();
    sink.Clear();
    Enter(*d, "$5A", "8", "$20000", "$20010");
    d->FillButtonClick();
    EXPECT_EQ(sink.Texts(), std::vector<std::string>{"$00020000 is not within a SAM7 flash bank address range"});
    EXPECT_FALSE(d->InProgress());
}

}  // namespace
