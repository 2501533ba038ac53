// Choosing the CPU: what its cpu.ini entry sets in the window state.
#include <gtest/gtest.h>

#include "app/CpuSelect.h"
#include "app/DeviceTables.h"
#include "files/IOUtil.h"
#include "files/LargeIniFile.h"
#include "platform/Messages.h"
#include "setup_fakelink.h"
#include "test_support.h"

namespace {

// Vendor sections list chip sections by number, and each chip section holds the parameters a click
// applies. As the tests read them, Sim lines are name, address, size in bits, initial value and
// access type: SYNCR at $2FC000 with 32 bits becomes a 4-byte register. BADTLB and BADSIM are the
// entries the refusal test expects to be rejected.
const char* kCpuIni = R"([VENDORS]
1=Motorola
2=Intel
[Motorola]
1=PLAIN
2=BOTH
3=WIDE
4=BADTLB
5=BADSIM
[Intel]
1=XS
[PLAIN]
CpuType=0
Endian=LITTLE
AddressBusWidth=2
SimLabel=Plain Registers
SimCount=3
Sim1=SYNCR:$2FC000:32:0:M
Sim2=ODD:$10:16:$1234:QQ
Sim3=CS:$20:8:$7:MW
[BOTH]
CpuType=0
Endian=BOTH
TLBCount=5
TLB1=EPN:0:31
TLB2=RPN:0:31
TLB3=ATTR:0:31
TLB4=X:0:31
TLB5=Y:0:31
[WIDE]
CpuType=94
AddressBusWidth=8
[BADTLB]
CpuType=104
TLBCount=6
[BADSIM]
CpuType=0
SimCount=1001
[XS]
CpuType=61
)";

class CpuSelectTest : public ::testing::Test {
protected:
    // Decimal input and dollar-style hex display are set first, so address texts in the checks
    // read as "$...". The ini file is written before `TLargeIniFile` opens it, and `Click` looks
    // chips up in the device list built from that file.
    void SetUp() override {
        TIOUtils::SetDefaultInputRadix(DECIMAL_RADIX);
        TIOUtils::SetDisplayHexAs(DISPLAY_AS_DOLLAR);
        bhtest::WriteFile(dir_.file("cpu.ini"), kCpuIni);
        s_.cpu_iniFile = std::make_unique<TLargeIniFile>(dir_.file("cpu.ini"));
        s_.cpu_device_list = bh::BuildCpuDeviceList(*s_.cpu_iniFile, nullptr);
    }
    // Applies the chip's entry to `s_` and to the fake link's comm. Returns false when the entry
    // is refused.
    bool Click(const std::string& vendor, const std::string& chip) {
        return bh::CPUOutlineClick(s_, link_.comm, vendor, chip);
    }
    bhtest::TempDir dir_;
    bhtest::FakeLink link_;
    bh::MainState s_;
    bh::RecordingSink sink_;
    bh::ScopedMessageSink scope_{sink_};
};

TEST_F(CpuSelectTest, AChipAppliesItsParameters) {
    // Leftover memory rows and TLB state from an earlier CPU, all of which the click must clear.
    s_.memory.resize(250);  // rows beyond the grid's 200 go too
    s_.CurrentTlbEntries.resize(3);
    s_.CurrentTlbCount = 3;
    s_.TlbEntries.resize(2);
    ASSERT_TRUE(Click("Motorola", "PLAIN"));
    EXPECT_EQ(s_.form.CPUTypeEdit, "PLAIN");
    EXPECT_FALSE(s_.form.xbMultiTargetEnabled);
    EXPECT_EQ(s_.form.CpuEndianComboBox, "LITTLE");
    EXPECT_TRUE(s_.form.CpuEndianItems.empty());
    // `AddressBusWidth=2` gives 4 address bytes, a maximum of 0xFFFFFFFF and a 32-bit link. WIDE's
    // 8 gives 8 bytes and 64 bits.
    EXPECT_EQ(s_.AddressBytes, 4);
    EXPECT_EQ(s_.MaxAddress, 0xFFFFFFFFu);
    EXPECT_EQ(link_.comm.CpuSize, 32);
    EXPECT_EQ(s_.form.CpuPageSimLabel, "Plain Registers");
    ASSERT_EQ(s_.sim_register.size(), 3u);
    EXPECT_EQ(s_.sim_register[0].Size, 4);
    EXPECT_EQ(s_.sim_register[0].Address, 0x2FC000u);
    EXPECT_EQ(s_.sim_register[0].AccessSpace, bh::AS_MEMORY);
    EXPECT_EQ(s_.sim_register[0].AccessMode, bh::SIM_WRITE_WHEN_CHANGED);
    EXPECT_EQ(s_.sim_register[1].AccessMode, bh::SIM_WRITE_NEVER);  // unknown access type: never written
    // The unknown access type of ODD gives exactly one message and `SIM_WRITE_NEVER`, while the
    // chip is still applied.
    EXPECT_EQ(sink_.Texts(), std::vector<std::string>{"QQ is not a valid sim register access type for ODD"});
    const auto rows = bh::CpuRegisterGridRows(s_);
    // Both value columns of SYNCR read $00000000. CS, with 8 bits and initial $7, is shown two
    // digits wide as $07.
    EXPECT_EQ(rows[0], (std::vector<std::string>{"SYNCR", "$00000000", "$00000000"}));
    EXPECT_EQ(rows[2], (std::vector<std::string>{"CS", "$07", "$07"}));
    EXPECT_TRUE(s_.memory.empty());
    EXPECT_TRUE(s_.TlbEntries.empty());
    EXPECT_TRUE(s_.CurrentTlbEntries.empty());
    EXPECT_EQ(s_.CurrentTlbCount, 0);
    EXPECT_FALSE(s_.form.tsTLBVisible);
    // A chip that is not XS leaves no monitor address (-1) and a single-space mini I-cache field.
    EXPECT_EQ(s_.target.XmonAddress, -1);
    EXPECT_EQ(s_.form.edMiniIcache, " ");
}

TEST_F(CpuSelectTest, ByteOrderChoiceTlbPageAndSixtyFourBitAddresses) {
    // `Endian=BOTH` offers BIG and LITTLE with BIG selected. `TLBCount` 5 shows the TLB page with
    // the descriptors in listing order, and switching to WIDE hides the page again.
    ASSERT_TRUE(Click("Motorola", "BOTH"));
    EXPECT_EQ(s_.form.CpuEndianItems, (std::vector<std::string>{"BIG", "LITTLE"}));
    EXPECT_EQ(s_.form.CpuEndianComboBox, "BIG");
    EXPECT_TRUE(s_.form.tsTLBVisible);
    ASSERT_EQ(s_.TlbDescriptors.size(), 5u);
    EXPECT_EQ(s_.TlbDescriptors[0].Name, "EPN");
    ASSERT_TRUE(Click("Motorola", "WIDE"));
    EXPECT_EQ(s_.AddressBytes, 8);
    EXPECT_EQ(s_.MaxAddress, ~0ull);
    EXPECT_EQ(link_.comm.CpuSize, 64);
    EXPECT_FALSE(s_.form.tsTLBVisible);
}

TEST_F(CpuSelectTest, TheGridsShowTheNewCpu) {
    // What the window showed for the previous CPU: edited TLB cells, readings, memory rows.
    s_.tlb_set_grid = {{"$1000", "$2", "", "", ""}};
    s_.tlb_current_grid = {{"$0", "$1", "$2", "$3", "$4"}};
    s_.memory_grid = std::vector<std::vector<std::string>>(200, {"$FFFA00", "$12", "16", "0"});
    s_.cpu_register_grid = {{"OLD", "$0", "$1"}};
    // Every grid left from the previous CPU is emptied. The register grid stays empty because BOTH
    // lists no Sim lines.
    ASSERT_TRUE(Click("Motorola", "BOTH"));
    EXPECT_EQ(s_.tlb_headers, (std::vector<std::string>{"EPN", "RPN", "ATTR", "X", "Y"}));
    EXPECT_TRUE(s_.tlb_set_grid.empty());
    EXPECT_TRUE(s_.tlb_current_grid.empty());
    EXPECT_TRUE(s_.memory_grid.empty());
    EXPECT_TRUE(s_.cpu_register_grid.empty());  // no Sim lines

    s_.memory_grid = {{"$FFFA00", "$12", "16", "0"}};
    ASSERT_TRUE(Click("Motorola", "PLAIN"));
    // After PLAIN the register grid holds the same rows `CpuRegisterGridRows` derives, and the
    // memory grid is cleared once more.
    EXPECT_EQ(s_.cpu_register_grid, bh::CpuRegisterGridRows(s_));
    ASSERT_EQ(s_.cpu_register_grid.size(), 3u);
    EXPECT_EQ(s_.cpu_register_grid[0], (std::vector<std::string>{"SYNCR", "$00000000", "$00000000"}));
    EXPECT_EQ(s_.cpu_register_grid[1][0], "ODD");
    EXPECT_EQ(s_.cpu_register_grid[2], (std::vector<std::string>{"CS", "$07", "$07"}));
    EXPECT_TRUE(s_.memory_grid.empty());
}

TEST_F(CpuSelectTest, RefusedEntriesKeepThePreviousSelection) {
    ASSERT_TRUE(Click("Motorola", "BOTH"));
    sink_.Clear();
    // Four refusals give four messages, the last for the unknown vendor. Everything applied by
    // BOTH stays, including its five TLB fields.
    EXPECT_FALSE(Click("Motorola", "BADTLB"));
    EXPECT_FALSE(Click("Motorola", "BADSIM"));
    EXPECT_FALSE(Click("Motorola", "NOSUCH"));
    EXPECT_FALSE(Click("Nobody", "BOTH"));
    EXPECT_EQ(sink_.Count(), 4u);
    EXPECT_EQ(sink_.Last(), " is not a valid configuration file: CpuVendor");
    EXPECT_EQ(s_.CpuChipName(), "BOTH");
    EXPECT_EQ(s_.form.CPUTypeEdit, "BOTH");
    EXPECT_EQ(s_.TlbFieldCount, 5);
}

TEST_F(CpuSelectTest, XScaleMonitorAddress) {
    s_.form.FlashStartAddressEdit = "";
    s_.flash_end_address = 0x400000;
    // With flash ending at 0x400000, the monitor address is set 0x1000 above it at 0x401000, and
    // an empty flash start becomes "$000".
    ASSERT_TRUE(Click("Intel", "XS"));
    EXPECT_EQ(s_.form.FlashStartAddressEdit, "$000");
    EXPECT_EQ(s_.target.XmonAddress, 0x401000);
    EXPECT_EQ(s_.form.edMiniIcache, "$00401000");
    EXPECT_TRUE(s_.form.MiniIcacheVisible);
    EXPECT_FALSE(s_.form.TargetRamStartVisible);
    s_.flash_end_address = 0x800000;
    // A larger flash end does not move a monitor address that is already set.
    ASSERT_TRUE(Click("Intel", "XS"));
    EXPECT_EQ(s_.target.XmonAddress, 0x401000);  // kept

    // A flash that reaches the top of the address space leaves no room above it.
    s_.target.XmonAddress = -1;
    // A flash ending at 0xFFFFFFFF leaves no room above it, so the address stays -1 and one
    // message is shown.
    s_.flash_end_address = 0xFFFFFFFF;
    sink_.Clear();
    ASSERT_TRUE(Click("Intel", "XS"));
    EXPECT_EQ(s_.target.XmonAddress, -1);
    EXPECT_EQ(sink_.Count(), 1u);
}

TEST_F(CpuSelectTest, TargetRamStartIsRoundedDownToSixteen) {
    // "$A0001234" is rounded down to "$A0001230" with a message, and the call returns true. A
    // second exit with the aligned value returns false and says nothing.
    s_.form.TargetRamStartEdit = "$A0001234";
    EXPECT_TRUE(bh::TargetRamStartEditExit(s_));
    EXPECT_EQ(s_.form.TargetRamStartEdit, "$A0001230");
    EXPECT_EQ(sink_.Last(), "Last Digit of Target RAM Starts at address MUST be a zero");
    sink_.Clear();
    EXPECT_FALSE(bh::TargetRamStartEditExit(s_));
    EXPECT_EQ(sink_.Count(), 0u);
}

// A RAM start the CPU does not have is refused with a message, and the previous start
// stays: "-1" would otherwise become $FFFFFFFFFFFFFFF0 and the set-up would write near
// the top of memory.
TEST_F(CpuSelectTest, TargetRamStartOutsideTheAddressSpaceIsRefused) {
    // An aligned start is accepted silently. It becomes the previous start that every refused case
    // must restore.
    s_.form.TargetRamStartEdit = "$00200000";
    EXPECT_FALSE(bh::TargetRamStartEditExit(s_));
    struct Case {
        int addressBytes;
        const char* text;
        const char* message;
    } cases[] = {
        {4, "-1", "-1 is not an address from $00000000 to $FFFFFFFF. Entry Ignored"},
        {4, "-$10", "-$10 is not an address from $00000000 to $FFFFFFFF. Entry Ignored"},
        {4, "$100000000", "$100000000 is not an address from $00000000 to $FFFFFFFF. Entry Ignored"},
        {4, "12zz", "12zz is not a valid number. Entry Ignored"},
        {8, "-16", "-16 is not an address from $0000000000000000 to $FFFFFFFFFFFFFFFF. Entry Ignored"},
        // A number too large for any address says the range, not "not a valid number".
        {4, "12345678901234567890", "12345678901234567890 is not an address from $00000000 to $FFFFFFFF. Entry Ignored"},
        {8, "99999999999999999999",
         "99999999999999999999 is not an address from $0000000000000000 to $FFFFFFFFFFFFFFFF. Entry Ignored"},
        {8, "$10000000000000000",
         "$10000000000000000 is not an address from $0000000000000000 to $FFFFFFFFFFFFFFFF. Entry Ignored"},
    };
    // The range in each message follows `AddressBytes`: 8 hex digits for 4 bytes, 16 for 8. A
    // refusal returns true, like the rounding does, and puts "$00200000" back. A number too large
    // for any integer gets the range message rather than "not a valid number".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        s_.AddressBytes = c.addressBytes;
        s_.MaxAddress = bh::MaxAddressFor(c.addressBytes);
        sink_.Clear();
        s_.form.TargetRamStartEdit = c.text;
        EXPECT_TRUE(bh::TargetRamStartEditExit(s_));
        EXPECT_EQ(sink_.Texts(), std::vector<std::string>{c.message});
        EXPECT_EQ(s_.form.TargetRamStartEdit, "$00200000");
    }
    // The top of a 64-bit space is an address there.
    sink_.Clear();
    // `MaxAddress` still holds the 8-byte value from the last case, so this aligned high address
    // is accepted unchanged.
    s_.form.TargetRamStartEdit = "$FFFFFFFF80000000";
    EXPECT_FALSE(bh::TargetRamStartEditExit(s_));
    EXPECT_EQ(sink_.Count(), 0u);
    EXPECT_EQ(s_.form.TargetRamStartEdit, "$FFFFFFFF80000000");
}

}  // namespace
