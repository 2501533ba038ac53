// The Flash page: the sector table rule, the width list, the byte-order box, the
// button rule and the hexadecimal prefix change.
#include "app/CpuSelect.h"
#include "app/MainLogic.h"
#include "files/SectorTable.h"
#include "app_fixtures.h"

namespace bhtest {
namespace {

// The largest 32-bit address; it is passed as the CPU's top address and is also what a sector
// start or end past that top is reported as.
constexpr uint64_t k32 = 0xFFFFFFFFull;
// All 64 bits set, the top address for a CPU with 8 address bytes; the 64-bit cases clamp to it
// the way the 32-bit ones clamp to k32.
constexpr uint64_t k64 = ~0ull;

// One expected sector table: the layout and chip count in, the base and top address it is built
// against, and the starts, sizes and end it must come back with.
struct SectorCase {
    const char* name;
    bh::SectorLayout layout;
    uint32_t chips;
    uint64_t base;
    uint64_t max;
    std::vector<uint64_t> starts;
    std::vector<uint64_t> sizes;
    // The address just past the last sector; when the flash reaches or passes the top of the space
    // it is the top address itself.
    uint64_t end;
};

TEST(SectorRule, Table) {
    // As the expectations show, a zero size takes the layout's default for the first sector and
    // repeats the previous size after that, so this layout gives 0x10000, 0x10000, 0x2000, 0x2000
    // (0x24000 in all) on one chip, and every size is multiplied by the chip count (0x20000,
    // 0x20000, 0x4000, 0x4000 on two).
    const bh::SectorLayout four{4, 0x10000, {0, 0, 0x2000, 0}};
    // Worked ends: 0x1000000 + 3 * 0x10000 = 0x1030000; 0xFFFF0000 + 2 * 0x8000 = 0x100000000,
    // reported as k32; with no sectors the end is k32 at base 0 but the base itself (0x4000)
    // elsewhere.
    const SectorCase cases[] = {
        {"uniform", {3, 0x10000, {0, 0, 0}}, 1, 0x1000000, k32,
         {0x1000000, 0x1010000, 0x1020000}, {0x10000, 0x10000, 0x10000}, 0x1030000},
        {"SectorSize<n> with 2 chips", four, 2, 0xFFE00000, k32,
         {0xFFE00000, 0xFFE20000, 0xFFE40000, 0xFFE44000}, {0x20000, 0x20000, 0x4000, 0x4000}, 0xFFE48000},
        {"boot block: SectorSize1 then larger", {4, 0x10000, {0x4000, 0x2000, 0, 0x8000}}, 1, 0, k32,
         {0, 0x4000, 0x6000, 0x8000}, {0x4000, 0x2000, 0x2000, 0x8000}, 0x10000},
        {"top of the 32-bit space", four, 2, 0xFFFF0000, k32,
         {0xFFFF0000, k32, k32, k32}, {0x20000, 0x20000, 0x4000, 0x4000}, k32},
        {"ends exactly at 4 GB", {2, 0x8000, {0, 0}}, 1, 0xFFFF0000, k32,
         {0xFFFF0000, 0xFFFF8000}, {0x8000, 0x8000}, k32},
        {"64-bit CPU, low flash", four, 2, 0x1FC00000, k64,
         {0x1FC00000, 0x1FC20000, 0x1FC40000, 0x1FC44000}, {0x20000, 0x20000, 0x4000, 0x4000}, 0x1FC48000},
        {"64-bit CPU, flash above 4 GB", four, 1, 0x100000000ull, k64,
         {0x100000000ull, 0x100010000ull, 0x100020000ull, 0x100022000ull},
         {0x10000, 0x10000, 0x2000, 0x2000}, 0x100024000ull},
        {"64-bit CPU, top of the space", {2, 0x10000, {0, 0}}, 1, 0xFFFFFFFFFFFF8000ull, k64,
         {0xFFFFFFFFFFFF8000ull, k64}, {0x10000, 0x10000}, k64},
        {"no sectors at base 0", {0, 0x10000, {}}, 1, 0, k32, {}, {}, k32},
        {"no sectors elsewhere", {0, 0x10000, {}}, 1, 0x4000, k32, {}, {}, 0x4000},
        {"8 chips", {1, 0x10000, {0}}, 8, 0, k32, {0}, {0x80000}, 0x80000},
    };
    for (const auto& c : cases) {
        bh::SectorTable t = bh::BuildSectorTable(c.layout, c.chips, c.base, c.max);
        // A fatal assertion, so a count mismatch ends the test before the loop below indexes
        // c.starts or c.sizes past their size.
        ASSERT_EQ(t.Count(), c.starts.size()) << c.name;
        for (size_t i = 0; i < t.Count(); ++i) {
            // Sectors are reported from 1, as the sector grid numbers them.
            EXPECT_EQ(t.sectors[i].start, c.starts[i]) << c.name << " sector " << i + 1;
            EXPECT_EQ(t.sectors[i].size, c.sizes[i]) << c.name << " sector " << i + 1;
        }
        EXPECT_EQ(t.end, c.end) << c.name;
    }
}

// The flash's bytes by first and last address: a flash ending at 4 GB (or at the top
// of a 64-bit space) ends at its last byte there, a flash one byte short of it does not,
// and a flash that passes the top is cut at it.
TEST(SectorRule, RangeHoldsTheFlashToItsLastByte) {
    const bh::SectorLayout four{4, 0x10000, {0, 0, 0x2000, 0}};
    // `last` is the flash's final byte, not one past it, so a flash reaching the top of the space
    // still has an address to report; `empty` marks a flash with no bytes at all.
    struct Case {
        const char* name;
        bh::SectorLayout layout;
        uint64_t base, max;
        uint64_t last;
        bool empty;
    };
    // Worked lasts: 0x1000000 + 0x24000 - 1 = 0x1023FFF; 0xFFFF8000 + 0x7FFF - 1 = 0xFFFFFFFE;
    // 0xFFFFFFFFFFFE0000 + 2 * 0x10000 reaches 2^64, so the last byte is k64.
    const Case cases[] = {
        {"low flash", four, 0x1000000, k32, 0x1023FFF, false},
        {"ends exactly at 4 GB", {2, 0x8000, {0, 0}}, 0xFFFF0000, k32, 0xFFFFFFFF, false},
        {"one byte short of the top", {1, 0x7FFF, {0}}, 0xFFFF8000, k32, 0xFFFFFFFE, false},
        {"passes the top", four, 0xFFFF0000, k32, k32, false},
        {"64-bit CPU, ends at the top", {2, 0x10000, {0, 0}}, 0xFFFFFFFFFFFE0000ull, k64, k64, false},
        {"64-bit CPU, above 4 GB", four, 0x100000000ull, k64, 0x100023FFFull, false},
        {"no sectors at base 0: the whole space", {0, 0x10000, {}}, 0, k32, k32, false},
        {"no sectors elsewhere: no bytes", {0, 0x10000, {}}, 0x4000, k32, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One chip, so the last bytes above come straight from the layouts' summed sizes.
        const bh::FlashRange r = bh::BuildSectorTable(c.layout, 1, c.base, c.max).range;
        EXPECT_EQ(r.first, c.base);
        EXPECT_EQ(r.empty, c.empty);
        if (c.empty) {
            // An empty range holds not even its own first address.
            EXPECT_FALSE(r.Holds(c.base));
            continue;
        }
        EXPECT_EQ(r.last, c.last);
        EXPECT_TRUE(r.Holds(c.base, c.last));
        EXPECT_TRUE(r.Holds(c.last));
        // Skipped when the last byte is the top, where last + 1 is outside the space or wraps to
        // 0.
        if (c.last != c.max) EXPECT_FALSE(r.Holds(c.last + 1));
        // Skipped at base 0, where base - 1 would wrap to the top of the 64-bit range.
        if (c.base != 0) EXPECT_FALSE(r.Holds(c.base - 1, c.last));
        EXPECT_FALSE(r.Holds(c.last, c.base == c.last ? c.base : c.last - 1));  // backwards
    }
}

// Sizes below 1024 show as bytes; from 1024 up they show as whole K, rounded down, so 1536 reads
// "1K".
TEST(SectorRule, SizeColumnText) {
    EXPECT_EQ(bh::SectorSizeText(512), "512");
    EXPECT_EQ(bh::SectorSizeText(1023), "1023");
    EXPECT_EQ(bh::SectorSizeText(1024), "1K");
    EXPECT_EQ(bh::SectorSizeText(1536), "1K");
    EXPECT_EQ(bh::SectorSizeText(65536), "64K");
    EXPECT_EQ(bh::SectorSizeText(0x20000), "128K");
}

// The index of the last item equal to the wanted width; with no equal item, or a blank wanted
// width, the last item; with no items, -1.
TEST(WidthList, ChoosesTheLastEqualOrTheLastItem) {
    using V = std::vector<std::string>;
    EXPECT_EQ(bh::ChooseWidthIndex(V{"8", "16"}, "16"), 1);
    EXPECT_EQ(bh::ChooseWidthIndex(V{"8", "16"}, "8"), 0);
    EXPECT_EQ(bh::ChooseWidthIndex(V{"8", "16"}, "32"), 1);
    // The duplicate "16" resolves to the later of the two.
    EXPECT_EQ(bh::ChooseWidthIndex(V{"16", "8", "16"}, "16"), 2);
    EXPECT_EQ(bh::ChooseWidthIndex(V{"8", "16"}, ""), 1);
    EXPECT_EQ(bh::ChooseWidthIndex(V{}, "16"), -1);
}

// Boot has sectors 0x10000, 0x10000, 0x2000, 0x2000 (0x24000 in all) and the widths 8 and 16; Wide
// is a single 32-bit chip; Bare gives no widths and no sectors; only PROT has a
// GetProtectionSequence, which the tests below tie to the Protect button.
const char* const kFlashPageIni =
    "[VENDORS]\n1=AMD\n2=MotCMF\n"
    "[AMD]\n1=Boot\n2=Wide\n3=Bare\n[MotCMF]\n1=CMF\n"
    "[Boot]\nCommandType=AMDCMD\nChipWidthCount=2\nChipWidth1=8\nChipWidth2=16\n"
    "SectorCount=4\nSectorSize=$10000\nSectorSize3=$2000\n"
    "[Wide]\nCommandType=PROT\nChipWidthCount=1\nChipWidth1=32\nSectorCount=1\nSectorSize=$40000\n"
    "[Bare]\nCommandType=AMDCMD\n"
    "[CMF]\nCommandType=PROT\nChipWidthCount=1\nChipWidth1=32\nSectorCount=2\nSectorSize=$8000\n"
    "[AMDCMD]\nResetSequence=1\n[PROT]\nResetSequence=0\nGetProtectionSequence=2\n";

class FlashPageTest : public AppTest {
protected:
    // The CPU list offers Arm's ARM7TMDI as vendor 1 chip 1 and Inovasic's FidoA as vendor 2 chip
    // 1, which ButtonRule picks by number.
    void SetUp() override {
        Write("cpu.ini", "[VENDORS]\n1=Arm\n2=Inovasic\n[Arm]\n1=ARM7TMDI\n[Inovasic]\n1=FidoA\n"
                         "[ARM7TMDI]\nCpuType=12\n[FidoA]\nCpuType=76\n");
        Write("flash.ini", kFlashPageIni);
        // Start-up must succeed without showing a message; a fatal failure here keeps the test
        // body from running.
        ASSERT_EQ(bh::StartUp(s, Dir(), binder_).result, bh::StartupResult::Ok);
        ASSERT_EQ(sink_.Count(), 0u) << sink_.Last();
    }
    // The state the page's handlers read and write; `form` holds the widget texts as typed.
    bh::MainState s;
};

TEST_F(FlashPageTest, ChoosingAChipFirstGivesA32BitSectorTable) {
    s.form.FlashStartsAtEdit = "$FFE00000";
    s.form.FlashChipsPerSectorComboBox = "2";
    ASSERT_TRUE(bh::FlashOutlineClick(s, "AMD", "Boot"));
    EXPECT_EQ(s.form.FlashDeviceEdit, "Boot");
    EXPECT_EQ(s.form.FlashWidthItems, (std::vector<std::string>{"8", "16"}));
    // No width was shown before, so the list's last item is chosen.
    EXPECT_EQ(s.form.FlashWidthComboBox, "16");
    // Two chips double Boot's 0x24000 to 0x48000, and 0xFFE00000 + 0x48000 = 0xFFE48000.
    EXPECT_EQ(s.flash_end_address, 0xFFE48000u);
    ASSERT_EQ(s.sector_grid.size(), 4u);
    // A grid row is the sector number, its size text and its start address: 0x20000 shows as
    // "128K", 0x4000 as "16K".
    EXPECT_EQ(s.sector_grid[0], (std::vector<std::string>{"1", "128K", "0xFFE00000"}));
    EXPECT_EQ(s.sector_grid[3], (std::vector<std::string>{"4", "16K", "0xFFE44000"}));
    EXPECT_FALSE(s.form.buttons.ProtectBtn);  // no GetProtectionSequence
}

TEST_F(FlashPageTest, WidthListKeepsTheShownWidthWhenOffered) {
    s.form.FlashWidthComboBox = "8";
    ASSERT_TRUE(bh::FlashOutlineClick(s, "AMD", "Boot"));
    EXPECT_EQ(s.form.FlashWidthComboBox, "8");
    // Wide offers only 32, so the shown "8" is not on its list and the last item is taken.
    ASSERT_TRUE(bh::FlashOutlineClick(s, "AMD", "Wide"));
    EXPECT_EQ(s.form.FlashWidthComboBox, "32");
    EXPECT_TRUE(s.form.buttons.ProtectBtn);
    ASSERT_TRUE(bh::FlashOutlineClick(s, "AMD", "Bare"));  // no widths at all
    EXPECT_TRUE(s.form.FlashWidthItems.empty());
    EXPECT_EQ(s.form.FlashWidthComboBox, "");
    EXPECT_EQ(s.flash_end_address, 0xFFFFFFFFu);  // base 0, no sectors: the top of the space
    EXPECT_TRUE(s.sector_grid.empty());
}

TEST_F(FlashPageTest, BaseAndChipsChangesRebuildTheTable) {
    // Before a chip is chosen there is nothing to rebuild.
    s.form.FlashStartsAtEdit = "$1000";
    bh::FlashStartsAtEditExit(s);
    EXPECT_TRUE(s.sector_grid.empty());

    ASSERT_TRUE(bh::FlashOutlineClick(s, "AMD", "Boot"));
    // Boot on one chip at 0x1000 ends at 0x1000 + 0x24000 = 0x25000.
    EXPECT_EQ(s.flash_end_address, 0x1000u + 0x24000u);
    s.form.FlashStartsAtEdit = "0x20000000";
    bh::FlashStartsAtEditExit(s);
    EXPECT_EQ(s.sector_grid[1][2], "0x20010000");
    s.form.FlashChipsPerSectorComboBox = "2";
    bh::FlashChipsPerSectorComboBoxChange(s);
    // Sector 2 now starts one doubled sector, 0x20000, above the base.
    EXPECT_EQ(s.sector_grid[1][2], "0x20020000");
    EXPECT_EQ(s.sector_grid[0][1], "128K");
    EXPECT_EQ(s.flash_end_address, 0x20000000u + 2 * 0x24000u);
    EXPECT_EQ(s.form.FlashDeviceEdit, "Boot");
}

// A bus the routines cannot drive (more than 32 bits) is refused where it is chosen:
// the chip count, the width and the chip, each with its message; the previous choice
// and the sector table stay.
TEST_F(FlashPageTest, ABusTheRoutinesCannotDriveIsRefusedWhenChosen) {
    s.form.FlashChipsPerSectorComboBox = "2";
    ASSERT_TRUE(bh::FlashOutlineClick(s, "AMD", "Boot"));
    ASSERT_EQ(s.form.FlashWidthComboBox, "16");
    const uint64_t end = s.flash_end_address;
    const auto grid = s.sector_grid;

    // 4 * 16 = 64 and 8 * 16 = 128 bits, both wider than 32.
    for (const char* chips : {"4", "8"}) {
        sink_.Clear();
        s.form.FlashChipsPerSectorComboBox = chips;
        bh::FlashChipsPerSectorComboBoxChange(s);
        EXPECT_EQ(sink_.Texts(), std::vector<std::string>{std::string("Unsupported flash bus : ") + chips +
                                                          " chips of 16 bits"});
        // The refused count goes back to "2", so the "8" case is also checked against two chips of
        // 16 bits.
        EXPECT_EQ(s.form.FlashChipsPerSectorComboBox, "2");
        EXPECT_EQ(s.flash_end_address, end);
        EXPECT_EQ(s.sector_grid, grid);
    }

    // Four chips of 8 bits make 32 bits: taken; 16 bits on them is refused.
    sink_.Clear();
    s.form.FlashWidthComboBox = "8";
    bh::FlashWidthComboBoxChange(s);
    // Width first, then the count: 4 * 8 = 32 bits is accepted; the order matters, since 4 chips
    // would be refused while the width is still 16.
    s.form.FlashChipsPerSectorComboBox = "4";
    bh::FlashChipsPerSectorComboBoxChange(s);
    EXPECT_EQ(sink_.Count(), 0u) << sink_.Last();
    EXPECT_EQ(s.form.FlashChipsPerSectorComboBox, "4");
    s.form.FlashWidthComboBox = "16";
    bh::FlashWidthComboBoxChange(s);
    EXPECT_EQ(sink_.Texts(), std::vector<std::string>{"Unsupported flash bus : 4 chips of 16 bits"});
    EXPECT_EQ(s.form.FlashWidthComboBox, "8");

    // A chip of 32 bits on four chips: not taken.
    sink_.Clear();
    // Wide is 32 bits, and 32 * 4 = 128, so the click fails and the device stays Boot.
    EXPECT_FALSE(bh::FlashOutlineClick(s, "AMD", "Wide"));
    EXPECT_EQ(sink_.Texts(), std::vector<std::string>{"Unsupported flash bus : 4 chips of 32 bits"});
    EXPECT_EQ(s.form.FlashDeviceEdit, "Boot");
}

// Width 16 leaves the box enabled but clears the tick and the state's byte order; width 8 disables
// the box and clears the tick.
TEST_F(FlashPageTest, ByteOrderBoxFollowsTheWidth) {
    s.form.LittleEndianCheckBox = true;
    s.flash_is_little_endian = true;
    s.form.FlashWidthComboBox = "16";
    bh::FlashWidthComboBoxChange(s);
    EXPECT_TRUE(s.form.LittleEndianCheckBoxEnabled);
    EXPECT_FALSE(s.form.LittleEndianCheckBox);
    EXPECT_FALSE(s.flash_is_little_endian);
    s.form.LittleEndianCheckBox = true;
    s.form.FlashWidthComboBox = "8";
    bh::FlashWidthComboBoxChange(s);
    EXPECT_FALSE(s.form.LittleEndianCheckBoxEnabled);
    EXPECT_FALSE(s.form.LittleEndianCheckBox);
}

TEST_F(FlashPageTest, LeavingTheFlashPageFillsTheProgramPageSummary) {
    s.form.FlashStartsAtEdit = "4096";
    s.form.FlashChipsPerSectorComboBox = "2";
    ASSERT_TRUE(bh::FlashOutlineClick(s, "AMD", "Boot"));
    s.form.LittleEndianCheckBox = true;
    bh::FlashEEPROMPageExit(s);
    EXPECT_EQ(s.form.FlashWidthEdit, "16");
    EXPECT_EQ(s.form.FlashChipsPerSectorEdit, "2");
    // The decimal start 4096 shows as 8 hex digits in the prefix in force, 0x00001000.
    EXPECT_EQ(s.form.FlashStartAddressEdit, "0x00001000");
    EXPECT_TRUE(s.flash_is_little_endian);
}

TEST_F(FlashPageTest, ButtonRule) {
    // Every button but Protect; Protect is checked apart, as it follows only the flash choice.
    auto all_off = [](const bh::ButtonStates& b) {
        return !b.ProgramFlashBtn && !b.VerifyBtn && !b.EraseFlashBtn && !b.BlankCheckBtn &&
               !b.ChecksumBtn && !b.FillBtn && !b.TargetMemoryBtn && !b.ResetTargetBtn &&
               !b.UploadFlashBtn && !b.FlashIDsBtn;
    };
    // CMF comes from the PROT section, which has a GetProtectionSequence, so Protect is on.
    ASSERT_TRUE(bh::FlashOutlineClick(s, "MotCMF", "CMF"));
    EXPECT_TRUE(s.form.buttons.ProtectBtn);
    bh::ProgramPageChange(s);
    EXPECT_TRUE(all_off(s.form.buttons));  // no CPU yet
    EXPECT_TRUE(s.form.buttons.ProtectBtn);  // Protect follows the flash choice only

    s.cpu_vendor = 2;  // FidoA: no Verify
    s.cpu_chip = 1;
    s.form.CPUTypeEdit = "FidoA";
    bh::ProgramPageChange(s);
    EXPECT_TRUE(s.form.buttons.ProgramFlashBtn);
    EXPECT_FALSE(s.form.buttons.VerifyBtn);
    // Fill is off for the MotCMF vendor even with a CPU chosen, and FillWhyNot carries the reason.
    EXPECT_FALSE(s.form.buttons.FillBtn);  // CMF vendor
    EXPECT_EQ(s.form.buttons.FillWhyNot,
              "Fill does not serve the on-chip CMF flash of the MPC5xx: program an image file there instead");
    EXPECT_TRUE(s.form.buttons.EraseFlashBtn);
    EXPECT_FALSE(s.form.buttons.FlashIDsBtn);  // no ID sequences in its command section
    EXPECT_EQ(s.form.buttons.FlashIDsWhyNot,
              "Flash ID does not serve this flash: its command section PROT of flash.ini gives no steps to read the IDs");

    // Back to the ARM7TMDI (vendor 1, chip 1, since cpu_chip is still 1) and the Boot chip, where
    // Verify and Fill are both on and no reason is given.
    s.cpu_vendor = 1;
    s.form.CPUTypeEdit = "ARM7TMDI";
    ASSERT_TRUE(bh::FlashOutlineClick(s, "AMD", "Boot"));
    bh::ProgramPageChange(s);
    EXPECT_TRUE(s.form.buttons.VerifyBtn);
    EXPECT_TRUE(s.form.buttons.FillBtn);
    EXPECT_EQ(s.form.buttons.FillWhyNot, "");
}

// A flash start the CPU does not have, and a flash whose sectors would pass the top of
// the address space, are refused with a message; the previous start, chips and table
// stay.
TEST_F(FlashPageTest, FlashStartsAndFlashesOutsideTheAddressSpaceAreRefused) {
    // Choosing a chip at "-1": refused, nothing chosen.
    s.form.FlashStartsAtEdit = "-1";
    // "-1" is not a 32-bit address, so the click fails and nothing is chosen.
    EXPECT_FALSE(bh::FlashOutlineClick(s, "AMD", "Boot"));
    EXPECT_EQ(sink_.Texts(), std::vector<std::string>{"-1 is not an address from 0x00000000 to 0xFFFFFFFF. Entry Ignored"});
    EXPECT_FALSE(s.flash_chosen);
    // Choosing a chip whose sectors pass the top: refused.
    sink_.Clear();
    s.form.FlashStartsAtEdit = "$FFFF0000";
    // 0xFFFF0000 + 0x24000 passes 0xFFFFFFFF, so Boot does not fit.
    EXPECT_FALSE(bh::FlashOutlineClick(s, "AMD", "Boot"));
    EXPECT_EQ(sink_.Texts(), std::vector<std::string>{
                                 "Boot at $FFFF0000 with 1 chip(s) does not fit below 0xFFFFFFFF. Entry Ignored"});
    EXPECT_FALSE(s.flash_chosen);

    sink_.Clear();
    // An accepted choice at 0x8000 on one chip is the state every refusal below must leave
    // untouched.
    s.form.FlashStartsAtEdit = "$8000";
    ASSERT_TRUE(bh::FlashOutlineClick(s, "AMD", "Boot"));
    const auto grid = s.sector_grid;
    struct Case {
        const char* base;
        const char* chips;
        std::string message;
    } cases[] = {
        {"-1", "1", "-1 is not an address from 0x00000000 to 0xFFFFFFFF. Entry Ignored"},
        {"$100000000", "1", "$100000000 is not an address from 0x00000000 to 0xFFFFFFFF. Entry Ignored"},
        {"$FFFDC001", "1", "Boot at $FFFDC001 with 1 chip(s) does not fit below 0xFFFFFFFF. Entry Ignored"},
        {"$FFF00000", "8", "Boot at $FFF00000 with 8 chip(s) does not fit below 0xFFFFFFFF. Entry Ignored"},
    };
    // Worked refusals: 0x100000000 is past 32 bits; 0xFFFDC001 + 0x24000 - 1 = 0x100000000, one
    // past the top; 8 chips make 8 * 0x24000 = 0x120000 and 0xFFF00000 + 0x120000 = 0x100020000.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        sink_.Clear();
        s.form.FlashStartsAtEdit = c.base;
        s.form.FlashChipsPerSectorComboBox = c.chips;
        bh::FlashStartsAtEditExit(s);
        EXPECT_EQ(sink_.Texts(), std::vector<std::string>{c.message});
        // The start goes back to the text that was accepted, as typed.
        EXPECT_EQ(s.form.FlashStartsAtEdit, "$8000");
        EXPECT_EQ(s.form.FlashChipsPerSectorComboBox, "1");
        EXPECT_EQ(s.sector_grid, grid);
        // 0x8000 + 0x24000 = 0x2C000.
        EXPECT_EQ(s.flash_end_address, 0x8000u + 0x24000u);
    }
    // A flash whose last byte is the top of the address space fits.
    sink_.Clear();
    // 0xFFFDC000 + 0x24000 - 1 = 0xFFFFFFFF, exactly the top, so it fits.
    s.form.FlashStartsAtEdit = "$FFFDC000";
    bh::FlashStartsAtEditExit(s);
    EXPECT_EQ(sink_.Count(), 0u) << sink_.Last();
    // Sector 4 starts 0x10000 + 0x10000 + 0x2000 = 0x22000 above the base, at 0xFFFFE000.
    EXPECT_EQ(s.sector_grid[3][2], "0xFFFFE000");
    EXPECT_EQ(s.flash_end_address, 0xFFFFFFFFu);
}

// The second argument picks the prefix: true shows "$", false shows "0x"; addresses are padded to
// two digits per address byte, eight here.
TEST_F(FlashPageTest, PrefixChangeRedisplaysWithoutLosingValues) {
    bh::SettingsFile settings(File("burnhaven.ini"));
    s.form.TargetRamStartEdit = "0x1000";
    s.form.FlashStartAddressEdit = "";          // blank: stays
    s.form.FlashStartsAtEdit = "$FFFFFFFF0";    // wider than 32 bits: all digits kept
    s.cpu_register_grid = {{"SYPCR", "0x00", "12x"}, {"CSBAR0", "0x1003", "4100"}};
    s.sim_register.resize(2);
    s.sim_register[0].Size = 1;
    s.sim_register[1].Size = 2;
    // Register cells are redisplayed at twice the register's Size in digits: "0x00" on a 1-byte
    // register becomes "$00", and decimal 4100 = 0x1004 on a 2-byte register becomes "$1004".
    bh::ChangeHexPrefix(s, true, settings);
    EXPECT_EQ(s.form.TargetRamStartEdit, "$00001000");
    EXPECT_EQ(s.form.FlashStartAddressEdit, "");
    EXPECT_EQ(s.form.FlashStartsAtEdit, "$FFFFFFFF0");
    EXPECT_EQ(s.cpu_register_grid[0], (std::vector<std::string>{"SYPCR", "$00", "12x"}));
    EXPECT_EQ(s.cpu_register_grid[1], (std::vector<std::string>{"CSBAR0", "$1003", "$1004"}));
    EXPECT_EQ(sink_.Count(), 0u) << sink_.Last();  // nothing is reported for the invalid cell

    // A CPU with 8 address bytes shows 16 digits.
    s.AddressBytes = 8;
    s.MaxAddress = bh::MaxAddressFor(8);
    s.form.TargetRamStartEdit = "$1FC00000";
    bh::ChangeHexPrefix(s, false, settings);
    EXPECT_EQ(s.form.TargetRamStartEdit, "0x000000001FC00000");
    EXPECT_EQ(s.form.FlashStartsAtEdit, "0x0000000FFFFFFFF0");
}

// A refused RAM or flash start goes back to the value it had: the start-up's before
// anything was accepted, then the last accepted one, shown in the prefix in force.
TEST_F(FlashPageTest, RefusedStartsGoBackToTheLastValueInThePrefixInForce) {
    bh::SettingsFile settings(File("burnhaven.ini"));
    // Each call gives one message per field, two in all; as the expectations read,
    // TargetRamStartEditExit returns true when it refuses the text and FlashStartsAtEditExit
    // returns false.
    const auto refuse = [&](const char* text) {
        sink_.Clear();
        s.form.TargetRamStartEdit = text;
        EXPECT_TRUE(bh::TargetRamStartEditExit(s));
        s.form.FlashStartsAtEdit = text;
        EXPECT_FALSE(bh::FlashStartsAtEditExit(s));
        EXPECT_EQ(sink_.Count(), 2u);
    };
    refuse("zz");
    // Nothing was accepted yet, so both fields go back to the start-up's 0.
    EXPECT_EQ(s.form.TargetRamStartEdit, "0x00000000");
    EXPECT_EQ(s.form.FlashStartsAtEdit, "0x00000000");

    s.form.TargetRamStartEdit = "$4000";
    EXPECT_FALSE(bh::TargetRamStartEditExit(s));
    s.form.FlashStartsAtEdit = "$8000";
    ASSERT_TRUE(bh::FlashStartsAtEditExit(s));
    // A prefix round trip after the values were accepted, so the restored values must come back in
    // "0x", the prefix in force at the end.
    bh::ChangeHexPrefix(s, true, settings);
    bh::ChangeHexPrefix(s, false, settings);
    // Unparsable text, blank text, a negative number and a number past 32 bits are each refused.
    for (const char* text : {"zz", "", "-16", "$100000000"}) {
        SCOPED_TRACE(text);
        refuse(text);
        EXPECT_EQ(s.form.TargetRamStartEdit, "0x00004000");
        EXPECT_EQ(s.form.FlashStartsAtEdit, "0x00008000");
    }
}

TEST_F(FlashPageTest, PrefixChangeRebuildsTheSectorGrid) {
    bh::SettingsFile settings(File("burnhaven.ini"));
    s.form.FlashStartsAtEdit = "$8000";
    ASSERT_TRUE(bh::FlashOutlineClick(s, "AMD", "Boot"));
    EXPECT_EQ(s.sector_grid[0][2], "0x00008000");
    bh::ChangeHexPrefix(s, true, settings);
    EXPECT_EQ(s.sector_grid[0][2], "$00008000");
    EXPECT_EQ(s.form.FlashStartsAtEdit, "$00008000");

    // A start text that does not parse stays as typed; the grid still takes the prefix.
    for (const char* text : {"zz", ""}) {
        s.form.FlashStartsAtEdit = text;
        bh::ChangeHexPrefix(s, false, settings);
        EXPECT_EQ(s.form.FlashStartsAtEdit, text);
        EXPECT_EQ(s.sector_grid[0][2], "0x00008000") << text;
        // Sector 4 starts at 0x8000 + 0x22000 = 0x2A000, and the flash ends at 0x8000 + 0x24000 =
        // 0x2C000.
        EXPECT_EQ(s.sector_grid[3][2], "0x0002A000") << text;
        EXPECT_EQ(s.flash_end_address, 0x2C000u) << text;
        bh::ChangeHexPrefix(s, true, settings);
        EXPECT_EQ(s.sector_grid[0][2], "$00008000") << text;
    }
    EXPECT_EQ(sink_.Count(), 0u) << sink_.Last();
}

TEST_F(FlashPageTest, AChipWithAnAbsurdSectorCountIsRefusedAndTheSelectionKept) {
    // Left out at start-up with its reason, so a click on it finds no chip.
    std::string text = kFlashPageIni;
    // "3=Bare\n" is 7 characters; the replacement adds Huge as the vendor's fourth chip.
    text.replace(text.find("3=Bare\n"), 7, "3=Bare\n4=Huge\n");
    text += "[Huge]\nCommandType=AMDCMD\nChipWidthCount=1\nChipWidth1=8\nSectorCount=2147483647\nSectorSize=$1000\n";
    Write("flash.ini", text);
    sink_.Clear();
    bh::MainState t;
    // A fresh state; start-up still succeeds, and the one message it shows names the chip and its
    // count.
    ASSERT_EQ(bh::StartUp(t, Dir(), binder_).result, bh::StartupResult::Ok);
    ASSERT_EQ(sink_.Count(), 1u);
    EXPECT_NE(sink_.Last().find("Invalid Flash Chip : AMD:4 (Huge): SectorCount of 2147483647 is outside 0 to 65536"),
              std::string::npos)
        << sink_.Last();
    sink_.Clear();
    ASSERT_TRUE(bh::FlashOutlineClick(t, "AMD", "Boot"));
    const auto grid = t.sector_grid;
    const uint64_t end = t.flash_end_address;
    // Huge was left out at start-up, so the click finds no chip and the Boot choice, grid and end
    // stay.
    EXPECT_FALSE(bh::FlashOutlineClick(t, "AMD", "Huge"));
    EXPECT_EQ(t.form.FlashDeviceEdit, "Boot");
    EXPECT_EQ(t.sector_grid, grid);
    EXPECT_EQ(t.flash_end_address, end);

    // The sector table itself still refuses such a count, whoever asks.
    auto ini = std::make_unique<TLargeIniFile>(Dir() + "/flash.ini");
    // The overload that reads the ini file throws for the count instead of building the table;
    // reaching the next line means it did not throw.
    try {
        bh::BuildSectorTable(*ini, "Huge", 1, 0, 0xFFFFFFFFu);
        ADD_FAILURE() << "an absurd sector count was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Sector Count of 2147483647 is above the limit of 65536 Sectors");
    }
}

}  // namespace
}  // namespace bhtest
