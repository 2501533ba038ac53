// Device tables: building from the description files, lookups by name, the Sim line
// format.
#include "app/DeviceTables.h"
#include "app/MainLogic.h"
#include "app/SimRegister.h"
#include "app_fixtures.h"

namespace bhtest {
namespace {

using bh::DeviceTableKind;
using bh::LookupFailure;

// No setup is added to AppTest.
class DeviceTablesTest : public AppTest {};

// Vendor keys 1, 2 and 4 give two vendors, because 3 is missing. Arm's keys 1, 2 and 4 give two
// chips. Motorola lists only key 2 and so has none.
TEST_F(DeviceTablesTest, NumberingEndsAtTheFirstGap) {
    auto ini = Ini("cpu.ini",
                   "[VENDORS]\n1=Arm\n2=Motorola\n4=Late\n"
                   "[Arm]\n1=ARM7TMDI\n2=ARM920T\n4=Never\n[Motorola]\n2=NotFirst\n"
                   "[ARM7TMDI]\nCpuType=12\n[ARM920T]\nCpuType=$15\n");
    std::vector<std::string> manufacturers;
    bh::TVendorList list = bh::BuildCpuDeviceList(*ini, &manufacturers);
    ASSERT_EQ(list.VendorCount(), 2);
    // The count plus one is 3 for two vendors.
    EXPECT_EQ(list.VendorCountPlusOne(), 3);
    EXPECT_EQ(list.ChipCount(1), 2);
    EXPECT_EQ(list.ChipCount(2), 0);  // a vendor without key 1 has no chips
    // A vendor with no chips gets outline_index -1, while the first vendor with chips gets 0.
    EXPECT_EQ(list.Vendor(2).outline_index, -1);
    EXPECT_EQ(list.Vendor(1).outline_index, 0);
    EXPECT_EQ(list.CpuType(1, 1), 12);
    // "$15" is read as hexadecimal: 0x15 is 21.
    EXPECT_EQ(list.CpuType(1, 2), 21);
    // "Unknown" first, then the vendors that support a scan chain.
    EXPECT_EQ(manufacturers, (std::vector<std::string>{"Unknown", "Arm"}));
}

TEST_F(DeviceTablesTest, AnInvalidFlashChipIsLeftOutAndTheBuildGoesOn) {
    auto ini = Ini("flash.ini",
                   "[VENDORS]\n1=AMD\n2=Intel\n"
                   "[AMD]\n1=Good1\n2=NoCommand\n3=NoReset\n4=Good2\n"
                   "[Intel]\n1=Good3\n"
                   "[Good1]\nCommandType=AMD:LV8\n[NoCommand]\nSectorCount=1\n"
                   "[NoReset]\nCommandType=EMPTY\n[Good2]\nCommandType=AMD:LV8\n"
                   "[Good3]\nCommandType=INTEL:8/16\n"
                   "[AMD:LV8]\nResetSequence=1\n[EMPTY]\nResetSequence=\n[INTEL:8/16]\nResetSequence=0\n");
    int invalid = 0;
    bh::TVendorList list = bh::BuildFlashDeviceList(*ini, &invalid);
    // NoCommand and NoReset are left out, and the chips after them are still built.
    EXPECT_EQ(invalid, 2);
    // One message for the file, naming it, each chip with its reason.
    EXPECT_EQ(sink_.Texts(),
              (std::vector<std::string>{File("flash.ini") + ": 2 invalid flash chips left out\n"
                                        "Invalid Flash Chip : AMD:2 (NoCommand): no CommandType\n"
                                        "Invalid Flash Chip : AMD:3 (NoReset): its command section [EMPTY] has no "
                                        "ResetSequence"}));
    ASSERT_EQ(list.VendorCount(), 2);
    ASSERT_EQ(list.ChipCount(1), 2);
    EXPECT_EQ(list.ChipName(1, 2), "Good2");
    // file_position keeps each kept chip's key in the file, so list chip 2 (Good2) maps back to
    // key 4.
    EXPECT_EQ(list.Vendor(1).file_position, (std::vector<int>{1, 4}));
    EXPECT_EQ(list.CommandType(2, 1), "INTEL:8/16");
    EXPECT_TRUE(list.Find("Intel", "Good3").has_value());
    // A chip that was left out cannot be found.
    EXPECT_FALSE(list.Find("AMD", "NoReset").has_value());
}

// Each case gives chip c its own faulty keys, so its reason can be searched for by position. For
// example, "lots" is case 6 and is reported for Chip6.
TEST_F(DeviceTablesTest, CountsAndSizesOfAChipAreBoundedAndEachRefusalSaysWhy) {
    struct Case {
        const char* keys;
        const char* reason;
    } cases[] = {
        {"ChipWidthCount=100000000", "ChipWidthCount of 100000000 is outside 1 to 16"},
        {"ChipWidthCount=-1", "ChipWidthCount of -1 is outside 1 to 16"},
        {"ChipWidthCount=0", "ChipWidthCount of 0 is outside 1 to 16"},
        {"ChipWidthCount=1\nChipWidth1=12", "ChipWidth1 of '12' is not 8, 16 or 32"},
        {"ChipWidthCount=2\nChipWidth1=8", "ChipWidth2 of '' is not 8, 16 or 32"},
        {"ChipWidthCount=lots", "<flash.ini>, section [Chip6], key ChipWidthCount: 'lots' is not a valid integer value"},
        {"SectorCount=-4", "SectorCount of -4 is outside 0 to 65536"},
        {"SectorCount=65537", "SectorCount of 65537 is outside 0 to 65536"},
        {"SectorCount=2\nSectorSize=-65536", "SectorSize of -65536 is outside 0 to 2147483647"},
        {"SectorCount=2\nSectorSize2=-1", "SectorSize2 of -1 is outside 0 to 2147483647"},
        {"CmfBankCount=0", "CmfBankCount of 0 is outside 1 to 100"},
        {"CmfBankCount=2\nCmfBankSectorCount2=-3", "CmfBankSectorCount2 of -3 is outside 0 to 65536"},
        {"FlashBankCount=3", "FlashBankCount of 3 is outside 0 to 2"},
        {"FlashBankCount=2\nFlashBankSize2=-1", "FlashBankSize2 of -1 is outside 0 to 2147483647"},
        {"DeviceID=$12G", "<flash.ini>, section [Chip15], key DeviceID: '$12G' is not a valid integer value"},
        {"SectorCount=3\nSectorSize2=1O000",
         "<flash.ini>, section [Chip16], key SectorSize2: '1O000' is not a valid integer value"},
    };
    // The vendor lists n + 1 chips: one for each case, plus a final chip that must be kept.
    std::string text = "[VENDORS]\n1=AMD\n[AMD]\n";
    const int n = static_cast<int>(std::size(cases));
    for (int c = 1; c <= n + 1; ++c) text += std::to_string(c) + "=Chip" + std::to_string(c) + "\n";
    // Every chip shares the command section CMD, which has a ResetSequence, so only the case's own
    // keys can fail it.
    for (int c = 1; c <= n; ++c)
        text += "[Chip" + std::to_string(c) + "]\nCommandType=CMD\n" + cases[c - 1].keys + "\n";
    // The last chip uses every key within its bounds.
    text += "[Chip" + std::to_string(n + 1) +
            "]\nCommandType=CMD\nChipWidthCount=16\nChipWidth1=8\nChipWidth2=16\nChipWidth3=32\nChipWidth4=8\n"
            "ChipWidth5=8\nChipWidth6=8\nChipWidth7=8\nChipWidth8=8\nChipWidth9=8\nChipWidth10=8\nChipWidth11=8\n"
            "ChipWidth12=8\nChipWidth13=8\nChipWidth14=8\nChipWidth15=8\nChipWidth16=8\nSectorCount=3\nSectorSize=0\nSectorSize3=$10000\n"
            "CmfBankCount=100\nFlashBankCount=2\nFlashBankSize1=$40000\n[CMD]\nResetSequence=1\n";
    // The final chip sits at each upper bound (16 widths, CmfBankCount 100, FlashBankCount 2) and
    // at SectorSize's lower bound of 0, so none of those limits is off by one.
    auto ini = Ini("flash.ini", text);
    int invalid = 0;
    bh::TVendorList list = bh::BuildFlashDeviceList(*ini, &invalid);
    // All 16 cases are refused, and only the final chip remains.
    EXPECT_EQ(invalid, n);
    ASSERT_EQ(list.ChipCount(1), 1);
    EXPECT_EQ(list.ChipName(1, 1), "Chip" + std::to_string(n + 1));
    ASSERT_EQ(sink_.Count(), 1u);  // one message for all of them
    // The "\n" is appended so the last reason can be matched with its trailing newline like the
    // others.
    const std::string said = sink_.Last() + "\n";
    for (int c = 1; c <= n; ++c) {
        std::string reason = cases[c - 1].reason;
        // "<flash.ini>" is 11 characters. It is replaced by the path the fixture gives the file,
        // as the conversion messages name it.
        if (reason.starts_with("<flash.ini>")) reason.replace(0, 11, File("flash.ini"));
        EXPECT_NE(said.find("Invalid Flash Chip : AMD:" + std::to_string(c) + " (Chip" + std::to_string(c) +
                            "): " + reason + "\n"),
                  std::string::npos)
            << cases[c - 1].keys << "\n" << said;
    }
}

// The reasons listed in the single message are capped: 100 refused chips show 25 and a count of
// the rest.
TEST_F(DeviceTablesTest, AFileWithoutAUsableChipSaysSoInOneMessage) {
    // A file cut short: the vendor lists chips whose sections never came.
    std::string text = "[VENDORS]\n1=AMD\n[AMD]\n";
    for (int c = 1; c <= 100; ++c) text += std::to_string(c) + "=Chip" + std::to_string(c) + "\n";
    auto ini = Ini("flash.ini", text);
    int invalid = 0;
    bh::TVendorList list = bh::BuildFlashDeviceList(*ini, &invalid);
    // 100 chips have no section, so none has a CommandType.
    EXPECT_EQ(invalid, 100);
    EXPECT_EQ(list.ChipCount(1), 0);
    ASSERT_EQ(sink_.Count(), 1u);
    const std::string& said = sink_.Last();
    // rfind with position 0 matches only at the start, so the message must begin with this
    // sentence.
    EXPECT_EQ(said.rfind(File("flash.ini") + " holds no usable flash chip\n", 0), 0u) << said;
    EXPECT_NE(said.find("Invalid Flash Chip : AMD:1 (Chip1): no CommandType"), std::string::npos);
    // 100 chips with 25 listed leaves 75 more.
    EXPECT_NE(said.find("\n... and 75 more"), std::string::npos) << said;  // the box stays readable
    // The trailing space keeps this from matching a longer chip number.
    EXPECT_EQ(said.find("AMD:26 "), std::string::npos);

    // No vendor at all.
    sink_.Clear();
    // A file holding only a comment has no VENDORS section.
    auto empty = Ini("flash.ini", "; nothing here\n");
    bh::BuildFlashDeviceList(*empty, &invalid);
    // invalid is set, not added to: it was 100 from the build above and is now 0.
    EXPECT_EQ(invalid, 0);
    EXPECT_EQ(sink_.Texts(), std::vector<std::string>{File("flash.ini") + " holds no usable flash chip"});
}

// A's CpuType "x" and C's bare "$" are not integers. B, with 12, is the only chip kept.
TEST_F(DeviceTablesTest, InvalidCpuChipsAreReportedTogether) {
    auto ini = Ini("cpu.ini", "[VENDORS]\n1=Arm\n[Arm]\n1=A\n2=B\n3=C\n[A]\nCpuType=x\n[B]\nCpuType=12\n[C]\nCpuType=$\n");
    bh::TVendorList list = bh::BuildCpuDeviceList(*ini, nullptr);
    EXPECT_EQ(list.ChipCount(1), 1);
    ASSERT_EQ(sink_.Count(), 1u);
    // The two failures share one message, each naming the file, section and key.
    EXPECT_EQ(sink_.Last(), File("cpu.ini") + ": 2 invalid CPU chips left out\n"
                            "Invalid CPU Chip : Arm:1 (A): " + File("cpu.ini") +
                                ", section [A], key CpuType: 'x' is not a valid integer value\n"
                                "Invalid CPU Chip : Arm:3 (C): " + File("cpu.ini") +
                                ", section [C], key CpuType: '$' is not a valid integer value");
}

// The 45-character vendor and chip names and the 26-character command name must survive building
// and lookup unchanged.
TEST_F(DeviceTablesTest, LongNamesAreKeptWhole) {
    const std::string vendor(45, 'V');
    const std::string chip = "Chip-" + std::string(40, 'x');        // 45 characters
    const std::string command = "VERY:LONG:COMMAND:SET:NAME";       // 26 characters
    auto ini = Ini("flash.ini", "[VENDORS]\n1=" + vendor + "\n[" + vendor + "]\n1=" + chip + "\n[" + chip +
                                    "]\nCommandType=" + command + "\nSectorCount=2\n[" + command +
                                    "]\nResetSequence=0\n");
    // The invalid-chip count is left out here.
    bh::TVendorList list = bh::BuildFlashDeviceList(*ini);
    EXPECT_EQ(sink_.Count(), 0u) << sink_.Last();
    EXPECT_EQ(list.VendorName(1), vendor);
    EXPECT_EQ(list.ChipName(1, 1), chip);
    EXPECT_EQ(list.CommandType(1, 1), command);
    // The last argument, "b.kvr", is the file named in a failed lookup's message; see
    // FailedLookupsNameTheKey.
    auto found = bh::LookupDevice(list, DeviceTableKind::Flash, vendor, chip, "b.kvr");
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(found.position, (bh::DevicePosition{1, 1}));
    // The cut name of old is not the chip.
    EXPECT_FALSE(list.Find(vendor, chip.substr(0, 40)).has_value());
}

// 250 chips under one vendor. The lookups probe the first and last chip and each side of 200, and
// each chip's CpuType equals its number.
TEST_F(DeviceTablesTest, LookupsReachEveryChipOfALargeVendor) {
    std::string text = "[VENDORS]\n1=Big\n[Big]\n";
    for (int c = 1; c <= 250; ++c) text += std::to_string(c) + "=Chip" + std::to_string(c) + "\n";
    for (int c = 1; c <= 250; ++c) text += "[Chip" + std::to_string(c) + "]\nCpuType=" + std::to_string(c) + "\n";
    auto ini = Ini("cpu.ini", text);
    bh::TVendorList list = bh::BuildCpuDeviceList(*ini, nullptr);
    ASSERT_EQ(list.ChipCount(1), 250);
    for (int c : {1, 200, 201, 250}) {
        auto found = bh::LookupDevice(list, DeviceTableKind::Cpu, "Big", "Chip" + std::to_string(c), "");
        ASSERT_TRUE(found.ok()) << c;
        EXPECT_EQ(found.position.chip, c);
        EXPECT_EQ(list.CpuType(1, found.position.chip), c);
    }
    EXPECT_EQ(sink_.Count(), 0u);
}

// The list holds only Arm's ARM7TMDI. The key named in the message depends on the kind and on
// which part failed: vendor names match case by case, so "arm" fails as a vendor.
TEST_F(DeviceTablesTest, FailedLookupsNameTheKey) {
    auto ini = Ini("cpu.ini", "[VENDORS]\n1=Arm\n[Arm]\n1=ARM7TMDI\n");
    bh::TVendorList list = bh::BuildCpuDeviceList(*ini, nullptr);
    struct Case {
        DeviceTableKind kind;
        std::string vendor, chip, text;
        LookupFailure failure;
    } cases[] = {
        {DeviceTableKind::Cpu, "arm", "ARM7TMDI", "b.kvr is not a valid configuration file: CpuVendor", LookupFailure::Vendor},
        {DeviceTableKind::Cpu, "Arm", "ARM7", "b.kvr is not a valid configuration file: CpuChip", LookupFailure::Chip},
        {DeviceTableKind::Flash, "X", "Y", "b.kvr is not a valid configuration file: FlashVendor", LookupFailure::Vendor},
        {DeviceTableKind::Flash, "Arm", "Y", "b.kvr is not a valid configuration file: FlashChip", LookupFailure::Chip},
    };
    for (const auto& c : cases) {
        // Cleared so that Last() holds this case's message.
        sink_.Clear();
        auto r = bh::LookupDevice(list, c.kind, c.vendor, c.chip, "b.kvr");
        EXPECT_EQ(r.failure, c.failure);
        EXPECT_EQ(sink_.Last(), c.text);
    }
}

TEST_F(DeviceTablesTest, AFailedFlashLookupKeepsThePreviousSelectionAndTheScreen) {
    CopySampleFiles();
    bh::MainState s;
    ASSERT_EQ(bh::StartUp(s, Dir(), binder_).result, bh::StartupResult::Ok);
    ASSERT_TRUE(bh::FlashOutlineClick(s, "Intel", "28F320J3"));
    // The form, selection, sector grid and end address are saved so the failed click can be shown
    // to leave them as they were.
    const bh::FormFields before = s.form;
    const auto vendor = s.flash_vendor, chip = s.flash_chip;
    const auto grid = s.sector_grid;
    const auto end = s.flash_end_address;

    // The chip is not in the list. The message has no file name before it here, so it begins with
    // a space.
    EXPECT_FALSE(bh::FlashOutlineClick(s, "Intel", "28F999"));
    EXPECT_EQ(sink_.Last(), " is not a valid configuration file: FlashChip");
    EXPECT_EQ(s.flash_vendor, vendor);
    EXPECT_EQ(s.flash_chip, chip);
    EXPECT_EQ(s.form.FlashDeviceEdit, before.FlashDeviceEdit);
    EXPECT_EQ(s.form.FlashWidthItems, before.FlashWidthItems);
    EXPECT_EQ(s.form.buttons, before.buttons);
    EXPECT_EQ(s.sector_grid, grid);
    EXPECT_EQ(s.flash_end_address, end);

    // A vendor node selects nothing; Protect follows the current selection.
    EXPECT_FALSE(bh::FlashOutlineClick(s, "Intel", ""));
    EXPECT_EQ(s.form.FlashDeviceEdit, "28F320J3");
    EXPECT_TRUE(s.form.buttons.ProtectBtn);
}

TEST_F(DeviceTablesTest, SimLinesAndAccessTypes) {
    bh::TSimRegister reg;
    // The fields are name, address, width in bits, reset value and access type. "$" marks
    // hexadecimal, 32 bits become Size 4, and "M" gives memory space written when changed.
    EXPECT_TRUE(bh::ParseSimLine("SIUMCR:$2FC000:32:0:M", reg));
    EXPECT_EQ(reg.Name, "SIUMCR");
    EXPECT_EQ(reg.Address, 0x2FC000u);
    EXPECT_EQ(reg.Size, 4);
    EXPECT_EQ(reg.ResetValue, 0u);
    EXPECT_EQ(reg.Value, 0u);
    EXPECT_EQ(reg.AccessSpace, bh::AS_MEMORY);
    EXPECT_EQ(reg.AccessMode, bh::SIM_WRITE_WHEN_CHANGED);

    struct Case {
        const char* code;
        bh::TSimRegisterAccess space;
        uint8_t mode;
    } cases[] = {{"MW", bh::AS_MEMORY, 0},           {"MOB", bh::AS_MEMORY_OFFSET_BASE, 2},
                 {"MOBN", bh::AS_MEMORY_OFFSET_BASE, 1}, {"MOBRCWISB", bh::AS_MEMORY_ISB_OFFSET, 2},
                 {"MOW", bh::AS_MEMORY_USE_OFFSET, 0}, {"ROB", bh::AS_REGISTER_OFFSET_BASE, 2},
                 {"ROBN", bh::AS_REGISTER_OFFSET_BASE, 1}, {"IOW", bh::AS_IOSPACE, 0}};
    for (const auto& c : cases) {
        // Each code is parsed on the same 16-bit line, so Size is 2 and the reset value is $FFFF
        // in every case. Only the space and mode differ.
        ASSERT_TRUE(bh::ParseSimLine(std::string("R1:$10:16:$FFFF:") + c.code, reg)) << c.code;
        EXPECT_EQ(reg.AccessSpace, c.space) << c.code;
        EXPECT_EQ(reg.AccessMode, c.mode) << c.code;
        EXPECT_EQ(reg.Size, 2);
        EXPECT_EQ(reg.ResetValue, 0xFFFFu);
    }
    EXPECT_EQ(sink_.Count(), 0u);

    // An unknown access type (case matters) is reported, and the register is never written.
    bh::TSimRegister bad;
    // Preset so the test can show which fields the failed parse changes: the space keeps its
    // value, and the mode and reset value are overwritten.
    bad.AccessSpace = bh::AS_REGISTER;
    bad.AccessMode = bh::SIM_WRITE_ALWAYS;
    // The lowercase "mw" is refused, where "MW" is accepted above.
    EXPECT_FALSE(bh::ParseSimLine("CSBAR0:$FFFA4C:16:$1003:mw", bad));
    EXPECT_EQ(sink_.Last(), "mw is not a valid sim register access type for CSBAR0");
    EXPECT_EQ(bad.AccessMode, bh::SIM_WRITE_NEVER);
    EXPECT_EQ(bad.AccessSpace, bh::AS_REGISTER);
    EXPECT_EQ(bad.ResetValue, 0x1003u);
}

}  // namespace
}  // namespace bhtest
