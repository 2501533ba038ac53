// The scan-chain editor on the window state: starting a chain from the CPU page,
// adding, inserting, modifying and removing devices, and which device programs.
#include <gtest/gtest.h>

#include "app/CpuSelect.h"
#include "app/ScanChain.h"
#include "app_fixtures.h"
#include "setup_fakelink.h"

namespace bhtest {
namespace {

class ScanChainTest : public AppTest {
protected:
    void SetUp() override {
        CopySampleFiles();
        ASSERT_EQ(bh::StartUp(s_, Dir(), binder_).result, bh::StartupResult::Ok);
        ASSERT_TRUE(bh::CPUOutlineClick(s_, link_.comm, "Arm", "ARM920T"));
        bh::MultiTargetClick(s_, true);
        sink_.Clear();
    }
    void Editor(const std::string& manufacturer, const std::string& chip_or_ir, const std::string& bypass,
                bool program) {
        s_.form.chain.Manufacturer = manufacturer;
        bh::ChainManufacturerChange(s_);
        if (manufacturer == "Unknown") {
            s_.form.chain.IRLength = chip_or_ir;
            s_.form.chain.Bypass = bypass;
        } else {
            s_.form.chain.Chip = chip_or_ir;
        }
        if (s_.form.chain.Program != program) bh::ChainProgramClick(s_, program);
    }
    FakeLink link_;
    bh::MainState s_;
};

TEST_F(ScanChainTest, CheckingMultipleTargetsStartsTheChainFromTheCpuPage) {
    EXPECT_EQ(bh::ChainItems(s_), std::vector<std::string>{"Arm - ARM920T"});
    EXPECT_EQ(s_.ScanChain[0].Cpu, "Arm:ARM920T");
    EXPECT_EQ(s_.ScanChainCount, 1);
    EXPECT_EQ(s_.ScanChainActiveCpu, 0);
    EXPECT_TRUE(s_.form.tsMultiTargetVisible);
    EXPECT_TRUE(s_.form.chain.Program);
    EXPECT_FALSE(s_.form.chain.RemoveEnabled);
    // A single-target vendor keeps the page hidden; no CPU chosen: the message.
    bh::MainState other;
    bh::StartUp(other, Dir(), binder_);
    bh::MultiTargetClick(other, true);
    EXPECT_EQ(sink_.Last(), "Please select a target type for your primary target on the scan chain and try again.");
    EXPECT_FALSE(other.form.xbMultiTarget);
    ASSERT_TRUE(bh::CPUOutlineClick(other, link_.comm, "Motorola", "CPU32"));
    bh::MultiTargetClick(other, true);
    EXPECT_FALSE(other.form.tsMultiTargetVisible);
    EXPECT_EQ(other.ScanChainCount, 0);
}

TEST_F(ScanChainTest, AddingDevicesAndChoosingTheOneThatPrograms) {
    Editor("Unknown", "5", "1", false);
    ASSERT_TRUE(bh::ChainAddClick(s_, link_.comm));
    EXPECT_EQ(bh::ChainItems(s_), (std::vector<std::string>{"Arm - ARM920T", "Unknown CPU 5/1"}));
    EXPECT_EQ(s_.ScanChainActiveCpu, 0);
    EXPECT_TRUE(s_.form.chain.RemoveEnabled);

    // A known device that programs: the only check mark, and the CPU page follows.
    Editor("Arm", "ARM7TMDI", "", true);
    ASSERT_TRUE(bh::ChainAddClick(s_, link_.comm));
    EXPECT_EQ(s_.ScanChainActiveCpu, 2);
    EXPECT_EQ(s_.form.CPUTypeEdit, "ARM7TMDI");
    EXPECT_EQ(s_.CpuChipName(), "ARM7TMDI");

    // A click on another item (or its check mark) leaves the active device alone.
    bh::ChainListClick(s_, 0);
    EXPECT_EQ(s_.SelectedChainDevice, 0);
    EXPECT_EQ(s_.ScanChainActiveCpu, 2);
    EXPECT_FALSE(s_.form.chain.Program);
    EXPECT_EQ(s_.form.chain.Manufacturer, "Arm");
    EXPECT_EQ(s_.form.chain.Chip, "ARM920T");
}

TEST_F(ScanChainTest, RefusedDevicesChangeNothing) {
    struct Case {
        const char* name;
        const char* manufacturer;
        const char* ir;
        const char* bypass;
        bool program;
        const char* message;
    };
    const Case cases[] = {
        {"IR not a number", "Unknown", "five", "1", false, "'five' is not a valid integer value"},
        {"zero bypass", "Unknown", "5", "0", false,
         "IR Length and Bypass Length of an unknown device must lie between 1 and 65535"},
        {"unknown device programming", "Unknown", "5", "1", true,
         "An unknown device cannot program the flash. Choose its manufacturer and chip."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Editor(c.manufacturer, c.ir, c.bypass, c.program);
        sink_.Clear();
        EXPECT_FALSE(bh::ChainAddClick(s_, link_.comm));
        EXPECT_EQ(sink_.Last(), c.message);
        EXPECT_EQ(s_.ScanChainCount, 1);
        EXPECT_EQ(s_.ScanChainActiveCpu, 0);
    }
}

TEST_F(ScanChainTest, InsertAndRemoveKeepTheCheckMarkOnTheActiveDevice) {
    Editor("Unknown", "4", "1", false);
    ASSERT_TRUE(bh::ChainAddClick(s_, link_.comm));
    bh::ChainListClick(s_, 0);
    Editor("Unknown", "6", "2", false);
    ASSERT_TRUE(bh::ChainInsertClick(s_, link_.comm));  // before the active device
    EXPECT_EQ(bh::ChainItems(s_), (std::vector<std::string>{"Unknown CPU 6/2", "Arm - ARM920T", "Unknown CPU 4/1"}));
    EXPECT_EQ(s_.ScanChainActiveCpu, 1);

    bh::ChainListClick(s_, 0);
    bh::ChainRemoveClick(s_);
    EXPECT_EQ(bh::ChainItems(s_), (std::vector<std::string>{"Arm - ARM920T", "Unknown CPU 4/1"}));
    EXPECT_EQ(s_.ScanChainActiveCpu, 0);
    EXPECT_EQ(s_.SelectedChainDevice, 0);

    // Removing the active device: device 0 programs again.
    Editor("Arm", "ARM7TMDI", "", true);
    ASSERT_TRUE(bh::ChainAddClick(s_, link_.comm));
    EXPECT_EQ(s_.ScanChainActiveCpu, 2);
    bh::ChainListClick(s_, 2);
    bh::ChainRemoveClick(s_);
    EXPECT_EQ(s_.ScanChainActiveCpu, 0);

    // Modify: the selected device takes the editor's description.
    bh::ChainListClick(s_, 1);
    Editor("Unknown", "8", "1", false);
    ASSERT_TRUE(bh::ChainModifyClick(s_, link_.comm));
    EXPECT_EQ(bh::ChainItems(s_)[1], "Unknown CPU 8/1");

    bh::ChainListClick(s_, 1);
    bh::ChainRemoveClick(s_);
    sink_.Clear();
    bh::ChainRemoveClick(s_);
    EXPECT_EQ(sink_.Last(), "Can not remove primary scan chain target this way. Please use the CPU page to make a "
                            "new target type selection.");
    EXPECT_FALSE(s_.form.chain.RemoveEnabled);
    EXPECT_EQ(s_.ScanChainCount, 1);
}

// The flash is programmed through a CPU: taking the program choice from the active
// device gives it to the first other CPU, never to a pass-through device, and the
// last CPU can neither become a pass-through device nor be removed.
TEST_F(ScanChainTest, TheActiveDeviceIsAlwaysACpu) {
    // [Unknown 4/1, ARM7TMDI, Unknown 5/1, MCF5272 (active), ARM920T], each inserted
    // before the ARM920T the chain starts from.
    struct Device {
        const char *manufacturer, *chip_or_ir, *bypass;
        bool program;
    };
    const Device devices[] = {{"Unknown", "4", "1", false},
                              {"Arm", "ARM7TMDI", "", false},
                              {"Unknown", "5", "1", false},
                              {"Freescale", "MCF5272", "", true}};
    for (int at = 0; at < 4; ++at) {
        bh::ChainListClick(s_, at);
        const Device& d = devices[at];
        Editor(d.manufacturer, d.chip_or_ir, d.bypass, d.program);
        ASSERT_TRUE(bh::ChainInsertClick(s_, link_.comm));
    }
    ASSERT_EQ(bh::ChainItems(s_), (std::vector<std::string>{"Unknown CPU 4/1", "Arm - ARM7TMDI", "Unknown CPU 5/1",
                                                            "Freescale - MCF5272", "Arm - ARM920T"}));
    ASSERT_EQ(s_.ScanChainActiveCpu, 3);

    struct Case {
        const char* name;
        int select;
        int active_after;
    } cases[] = {
        {"MCF5272 unticked: the first CPU takes over", 3, 1},
        {"ARM7TMDI, the first CPU, unticked: the next CPU", 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bh::ChainListClick(s_, c.select);
        ASSERT_TRUE(s_.form.chain.Program);
        bh::ChainProgramClick(s_, false);
        sink_.Clear();
        ASSERT_TRUE(bh::ChainModifyClick(s_, link_.comm));
        EXPECT_EQ(sink_.Count(), 0u) << sink_.Last();
        EXPECT_EQ(s_.ScanChainActiveCpu, c.active_after);
        EXPECT_FALSE(s_.form.chain.Program);  // the editor shows the modified device
    }

    // Down to one CPU: it keeps the choice, and cannot turn into a pass-through device.
    for (int cpu : {4, 1}) {
        bh::ChainListClick(s_, cpu);
        Editor("Unknown", "7", "1", false);
        ASSERT_TRUE(bh::ChainModifyClick(s_, link_.comm));
    }
    ASSERT_EQ(bh::ChainItems(s_), (std::vector<std::string>{"Unknown CPU 4/1", "Unknown CPU 7/1", "Unknown CPU 5/1",
                                                            "Freescale - MCF5272", "Unknown CPU 7/1"}));
    ASSERT_EQ(s_.ScanChainActiveCpu, 3);
    bh::ChainListClick(s_, 3);
    bh::ChainProgramClick(s_, false);
    ASSERT_TRUE(bh::ChainModifyClick(s_, link_.comm));
    EXPECT_EQ(s_.ScanChainActiveCpu, 3);
    EXPECT_TRUE(s_.form.chain.Program);
    bh::ChainListClick(s_, 3);
    Editor("Unknown", "6", "1", false);
    sink_.Clear();
    EXPECT_FALSE(bh::ChainModifyClick(s_, link_.comm));
    EXPECT_EQ(sink_.Texts(),
              std::vector<std::string>{"An unknown device cannot program the flash. Choose its manufacturer and chip."});
    EXPECT_EQ(bh::ChainItems(s_)[3], "Freescale - MCF5272");

    bh::ChainListClick(s_, 3);
    sink_.Clear();
    bh::ChainRemoveClick(s_);
    EXPECT_EQ(sink_.Texts(), std::vector<std::string>{bh::kLastChainCpuText});
    EXPECT_EQ(s_.ScanChainCount, 5);
    EXPECT_EQ(s_.ScanChainActiveCpu, 3);
    // A pass-through device before it goes; the index follows the CPU.
    bh::ChainListClick(s_, 0);
    bh::ChainRemoveClick(s_);
    EXPECT_EQ(s_.ScanChainActiveCpu, 2);
    EXPECT_EQ(bh::ChainItems(s_)[2], "Freescale - MCF5272");
}

// The CPU page names the CPU of the device with the check mark: when the mark leaves a
// ticked device (its choice taken away, or the device removed), the CPU page follows it
// to the device that has it now.
TEST_F(ScanChainTest, TheCpuPageFollowsTheCheckMark) {
    // [ARM920T, MCF5272 ticked to program]: the CPU page names the MCF5272.
    Editor("Freescale", "MCF5272", "", true);
    ASSERT_TRUE(bh::ChainAddClick(s_, link_.comm));
    ASSERT_EQ(s_.ScanChainActiveCpu, 1);
    ASSERT_EQ(s_.CpuChipName(), "MCF5272");

    // Its choice taken away: the ARM920T programs, and the CPU page says so.
    bh::ChainListClick(s_, 1);
    bh::ChainProgramClick(s_, false);
    sink_.Clear();
    ASSERT_TRUE(bh::ChainModifyClick(s_, link_.comm));
    EXPECT_EQ(sink_.Count(), 0u) << sink_.Last();
    EXPECT_EQ(s_.ScanChainActiveCpu, 0);
    EXPECT_EQ(s_.CpuVendorName(), "Arm");
    EXPECT_EQ(s_.CpuChipName(), "ARM920T");

    // Ticked again, then removed: the ARM920T again.
    bh::ChainListClick(s_, 1);
    bh::ChainProgramClick(s_, true);
    ASSERT_TRUE(bh::ChainModifyClick(s_, link_.comm));
    ASSERT_EQ(s_.CpuChipName(), "MCF5272");
    Editor("Arm", "ARM7TMDI", "", false);
    ASSERT_TRUE(bh::ChainAddClick(s_, link_.comm));  // a third device, so that one stays a chain
    bh::ChainListClick(s_, 1);
    bh::ChainRemoveClick(s_);
    EXPECT_TRUE(bh::FollowActiveChainCpu(s_, link_.comm));
    EXPECT_EQ(bh::ChainItems(s_), (std::vector<std::string>{"Arm - ARM920T", "Arm - ARM7TMDI"}));
    EXPECT_EQ(s_.ScanChainActiveCpu, 0);
    EXPECT_EQ(s_.CpuChipName(), "ARM920T");
    EXPECT_FALSE(bh::FollowActiveChainCpu(s_, link_.comm));  // nothing moved
}

}  // namespace
}  // namespace bhtest
