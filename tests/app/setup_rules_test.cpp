// The set-up's tables and file rules: routine file names, the CPU-specific interface
// commands, the scan-chain codes and the clock settings sent to the interface.
#include <gtest/gtest.h>

#include "app/CpuSelect.h"
#include "app/Setup.h"
#include "files/LargeIniFile.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "setup_fakelink.h"
#include "target/DriverLibrary.h"
#include "target/Probe.h"
#include "files/ReadS19.h"
#include "test_support.h"

namespace {

using bhtest::Bytes;

// RoutineFilePath replaces the "*" in the base name with a suffix chosen by bus width and ".mcs":
// 32 gives "_long", 16 gives "_half", 8 gives "_byte". A missing "/" between directory and name is
// added ("/p" + "prog*"). A width of 64 leaves the name as given, and an empty name gives the
// directory alone.
TEST(SetupRules, RoutineFileNamesTakeTheBusSuffixInTheBaseNameOnly) {
    EXPECT_EQ(bh::RoutineFilePath("/p/", "prog*.s19", 32), "/p/prog_long.mcs");
    EXPECT_EQ(bh::RoutineFilePath("/p/", "prog*.s19", 16), "/p/prog_half.mcs");
    EXPECT_EQ(bh::RoutineFilePath("/p", "prog*", 8), "/p/prog_byte.mcs");
    EXPECT_EQ(bh::RoutineFilePath("/p/", "prog*", 64), "/p/prog*");
    EXPECT_EQ(bh::RoutineFilePath("/p/", "", 16), "/p/");
    EXPECT_EQ(bh::RoutineFilePath("/p/", "a*b/prog.mcs", 16), "/p/a*b/prog.mcs");  // no "*" in the base name
}

// Builds a state with one CPU ("Arm"/"CPU") and one flash chip ("F"/"CHIP") from freshly written
// ini files, with every message captured in sink_.
class SetupStateTest : public ::testing::Test {
protected:
    // The CPU keys go into a [CPU] section and the flash keys into [CMD], the same names the
    // device lists below use for chip and command type. A test may call Choose again to switch CPU
    // type part-way through.
    void Choose(int32_t cpu_type, const std::string& cpu_keys = "", const std::string& section_keys = "") {
        bhtest::WriteFile(dir_.file("cpu.ini"), "[CPU]\n" + cpu_keys + "\n");
        bhtest::WriteFile(dir_.file("flash.ini"), "[CMD]\n" + section_keys + "\n");
        // The state is rebuilt on every call, so fields set by an earlier Choose (byte order,
        // XScaleUseRAM, addresses) do not carry over.
        state_ = bh::MainState{};
        state_.cpu_iniFile = std::make_unique<TLargeIniFile>(dir_.file("cpu.ini"));
        state_.flash_iniFile = std::make_unique<TLargeIniFile>(dir_.file("flash.ini"));
        auto& cpu = state_.cpu_device_list.AddVendor("Arm");
        cpu.chip.push_back("CPU");
        cpu.cpu_type.push_back(cpu_type);
        auto& flash = state_.flash_device_list.AddVendor("F");
        flash.chip.push_back("CHIP");
        flash.command_type.push_back("CMD");
    }
    bhtest::TempDir dir_;
    bh::MainState state_;
    // sink_ is declared before scope_ so the sink exists when scope_ installs it and is destroyed
    // only after scope_ is.
    bh::RecordingSink sink_;
    bh::ScopedMessageSink scope_{sink_};
};

TEST_F(SetupStateTest, RoutineFileChoice) {
    // Each of these keys is picked by exactly one combination of byte order, buffered, unprotect
    // and the XScale RAM flag, so each expectation below shows which key won.
    Choose(0, "LoadFileBE=plain*\nLoadFileLE=plainle*\nLoadFileRAMBE=ram*\nBuffProgLoadFileBE=buff*\n"
              "ProgramEraseLoadFileBE=pe*",
           "ProgramEraseLoadFile=chip*");
    state_.form.CpuEndianComboBox = "BIG";
    EXPECT_EQ(bh::MCSFilename(state_, false, false), "plain*");
    // With unprotect, the flash command section's ProgramEraseLoadFile ("chip*") is taken ahead of
    // the CPU's own ProgramEraseLoadFileBE ("pe*").
    EXPECT_EQ(bh::MCSFilename(state_, false, true), "chip*");
    // Buffered programming on a big-endian CPU takes BuffProgLoadFileBE.
    EXPECT_EQ(bh::MCSFilename(state_, true, false), "buff*");
    EXPECT_TRUE(bh::ChooseRoutineFile(state_, true, false).from_buffered);
    EXPECT_FALSE(bh::ChooseRoutineFile(state_, true, true).from_buffered);  // the chip's own routine wins
    // Program from RAM is an XScale choice: the flag means nothing to another CPU.
    state_.target.XScaleUseRAM = true;
    EXPECT_EQ(bh::MCSFilename(state_, false, false), "plain*");
    // CPU types 60, 63 and 64 take LoadFileRAMBE when XScaleUseRAM is set, and fall back to the
    // plain LoadFileBE key when it is cleared.
    for (const int32_t xscale : {60, 63, 64}) {
        Choose(xscale, "LoadFileBE=plain*\nLoadFileRAMBE=ram*");
        state_.form.CpuEndianComboBox = "BIG";
        state_.target.XScaleUseRAM = true;
        EXPECT_EQ(bh::MCSFilename(state_, false, false), "ram*") << xscale;
        state_.target.XScaleUseRAM = false;
        EXPECT_EQ(bh::MCSFilename(state_, false, false), "plain*") << xscale;
    }
    Choose(0, "LoadFileBE=plain*\nLoadFileLE=plainle*\nLoadFileRAMBE=ram*\nBuffProgLoadFileBE=buff*\n"
              "ProgramEraseLoadFileBE=pe*",
           "ProgramEraseLoadFile=chip*");
    // "LITTLE" selects the LE key: "plainle*" instead of "plain*".
    state_.form.CpuEndianComboBox = "LITTLE";
    EXPECT_EQ(bh::MCSFilename(state_, false, false), "plainle*");
    EXPECT_FALSE(bh::ChooseRoutineFile(state_, true, false).from_buffered);  // no "BuffProgLoadFileLE"
    // One byte-order rule: only "LITTLE" is little-endian.
    state_.form.CpuEndianComboBox = "";
    EXPECT_FALSE(bh::CpuIsLittleEndian(state_));
    // An empty endian choice counts as big-endian, so the BE key is used.
    EXPECT_EQ(bh::MCSFilename(state_, false, false), "plain*");
}

TEST_F(SetupStateTest, CpuOptionCommandsByCpuType) {
    // Keeps only the payload bytes of each interface command, in order, for the given CPU type and
    // flash start.
    auto payloads = [&](int32_t type, uint64_t flash_start = 0) {
        std::vector<Bytes> out;
        for (const auto& c : bh::CpuOptionCommands(state_, type, flash_start)) out.push_back(c.payload);
        return out;
    };
    Choose(0);
    // CPU type 0 needs no interface commands at all.
    EXPECT_TRUE(payloads(0).empty());
    EXPECT_EQ(payloads(40), (std::vector<Bytes>{{4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}));
    state_.target.ArmHardReset = 1;
    // With ArmHardReset set, types 21 and 12 get payloads different from the ones they get without
    // it.
    EXPECT_EQ(payloads(21), (std::vector<Bytes>{{0, 0, 0, 3}}));
    EXPECT_EQ(payloads(12), (std::vector<Bytes>{{1, 0, 0, 0, 0, 0, 0, 0}}));
    state_.target.ArmHardReset = 0;
    state_.target.ArmResetLength = 0;
    state_.target.ArmSettleLength = 300;
    // The settle length of 300 shows in the last two bytes as 0x01, 0x2C, big-endian (300 =
    // 0x12C). Type 24 sends two commands for it.
    EXPECT_EQ(payloads(24), (std::vector<Bytes>{{0, 0, 0, 2}, {0, 0, 0, 4, 0, 0, 0, 2, 0, 0, 1, 0x2C}}));
    // Type 130 carries the same settle length in the same place, after an 8-byte command of zeros.
    EXPECT_EQ(payloads(130), (std::vector<Bytes>{{0, 0, 0, 0, 0, 0, 0, 0}, {3, 0, 0, 0, 0, 0, 0, 2, 0, 0, 1, 0x2C}}));
    EXPECT_EQ(payloads(90), (std::vector<Bytes>{{0, 0, 0, 0xD0, 0, 0, 1, 0x2C}}));
    state_.target.BootLow = true;
    // BootLow gives type 8 the single payload {1, 1}.
    EXPECT_EQ(payloads(8), (std::vector<Bytes>{{1, 1}}));
    state_.target.SetPPC32 = 1;
    // With SetPPC32 set, type 84 gets nothing while type 85 gets {1, 1}.
    EXPECT_TRUE(payloads(84).empty());
    EXPECT_EQ(payloads(85), (std::vector<Bytes>{{1, 1}}));
    // XScale monitor: just above the flash when it starts low, 0 otherwise, or the set address.
    state_.flash_end_address = 0x01000000;
    // Worked number: a flash end of 0x01000000 with a flash start of 0 puts the monitor at
    // 0x01001000, sent as four big-endian bytes.
    EXPECT_EQ(payloads(61, 0), (std::vector<Bytes>{{0x01, 0x00, 0x10, 0x00}}));
    // A non-zero flash start (0x00100000) gives an address of 0.
    EXPECT_EQ(payloads(61, 0x00100000), (std::vector<Bytes>{{0, 0, 0, 0}}));
    state_.target.XmonAddress = 0x12345000;
    // A set XmonAddress is sent as it is, whatever the flash start.
    EXPECT_EQ(payloads(62, 0), (std::vector<Bytes>{{0x12, 0x34, 0x50, 0x00}}));
    // The command carries the text that is reported if the interface refuses it.
    EXPECT_EQ(bh::CpuOptionCommands(state_, 62, 0).at(0).failure, "Unable to Move Xscale miniICache Monitor");
}

// Each "Vendor:Chip" in the chain is looked up in the CPU list. "Unknown" and names not in the
// list both give 255, while "Arm:CPU" gives 0 from Choose(0) and "Intel:80321" gives 61.
TEST_F(SetupStateTest, ScanChainCodes) {
    Choose(0);
    auto& arm = state_.cpu_device_list.AddVendor("Intel");
    arm.chip.push_back("80321");
    arm.cpu_type.push_back(61);
    state_.ScanChainCount = 4;
    state_.ScanChain[0].Cpu = "Unknown";
    state_.ScanChain[1].Cpu = "Intel:80321";
    state_.ScanChain[2].Cpu = "Arm:CPU";
    state_.ScanChain[3].Cpu = "Nobody:Nothing";
    const auto codes = bh::ScanChainCodes(state_);
    // Only the first ScanChainCount entries are compared, since the returned container may hold
    // more.
    EXPECT_EQ(std::vector<uint32_t>(codes.begin(), codes.begin() + 4), (std::vector<uint32_t>{255, 61, 0, 255}));
    EXPECT_EQ(state_.cpu_vendor, 1);  // the selection is not moved
}

// The interface clock settings and the chain commands as they reach the link, up to
// the first step that needs a real board (the driver check fails on the fake link).
class SetupClockTest : public SetupStateTest {
protected:
    // Sets just the form fields SetupChip reads: 16-bit flash, one chip, RAM start $2000 and flash
    // start 0. It then runs a Program set-up with the routine "x*".
    bool Run() {
        state_.form.FlashWidthComboBox = "16";
        state_.form.FlashChipsPerSectorEdit = "1";
        state_.form.TargetRamStartEdit = "$2000";
        state_.form.FlashStartAddressEdit = "0";
        bh::SetupPorts ports{link_.comm, probe_, reader_, {}};
        return bh::SetupChip(state_, ports, false, "x*", 0x2000, bh::TOperationKind::Program);
    }
    // Keeps the 0x10, 0x1A and 0x1F packets, the clock and chain settings this test checks, in the
    // order they were sent.
    std::vector<Bytes> Init() {
        std::vector<Bytes> out;
        for (const auto& p : link_.packets)
            if (p[1] == 0x10 || p[1] == 0x1A || p[1] == 0x1F) out.push_back(p);
        return out;
    }
    // link_ comes before probe_ because probe_ holds &link_.comm. Its constructor also makes it
    // the current link, so DoCommand records into it.
    bhtest::FakeLink link_;
    TFlashProbe probe_{&link_.comm};
    TObjectReader reader_;
    bh::FakeClock clock_;
    bh::ScopedClock clock_scope_{clock_};
    // With no driver library found, the run stops at the driver check, and everything before it
    // can be examined.
    bh::FakeDriverLoader no_driver_{nullptr, false};  // the driver queries find no library
    bh::ScopedDriverLoader loader_scope_{no_driver_};
};

TEST_F(SetupClockTest, TheSlowerClockFirstAndTheChainDevices) {
    Choose(5);
    state_.link.DebugClockDivisor = 2;
    // The after-reset speed is 5 and the divisor is 2: the first clock packet carries 5 in both
    // bytes, not 2.
    state_.target.AfterResetJtagSpeed = 5;
    EXPECT_FALSE(Run());  // no driver answers on the fake link
    ASSERT_GE(Init().size(), 1u);
    EXPECT_EQ(Init()[0], (Bytes{0x55, 0x10, 0, 5, 5}));
    // With a single device, the packets carry prefix 0x55.
    EXPECT_EQ(link_.comm.TargetPrefix, 0x55);

    Choose(5);
    // Three devices: the CPU at index 1 sits between two Unknown devices, each with its own IR and
    // bypass lengths.
    state_.ScanChainCount = 3;
    state_.ScanChainActiveCpu = 1;
    state_.ScanChain[0].Cpu = "Unknown";
    state_.ScanChain[0].IRLength = 5;
    state_.ScanChain[0].BypassLength = 1;
    state_.ScanChain[1].Cpu = "Arm:CPU";
    state_.ScanChain[2].Cpu = "Unknown";
    state_.ScanChain[2].IRLength = 7;
    state_.ScanChain[2].BypassLength = 2;
    link_.packets.clear();
    EXPECT_FALSE(Run());
    const auto init = Init();
    ASSERT_EQ(init.size(), 3u);
    // Byte 3 is the active device (1), bytes 4–5 the device count (3), then one code per device:
    // 255 for Unknown, 5 for the Arm CPU. Its length is 6 + 3 = 9.
    EXPECT_EQ(init[0], (Bytes{0x55, 0x1A, 0, 1, 0, 3, 255, 5, 255}));
    // Each Unknown device gets its own 0x1F packet carrying its index, IR length, four 0xFF bytes
    // and bypass length. The known CPU gets none.
    EXPECT_EQ(init[1], (Bytes{0x55, 0x1F, 0, 0, 0, 5, 0xFF, 0xFF, 0xFF, 0xFF, 0, 1}));
    EXPECT_EQ(init[2], (Bytes{0x55, 0x1F, 0, 2, 0, 7, 0xFF, 0xFF, 0xFF, 0xFF, 0, 2}));
    // With the active device at index 1, the prefix becomes 0x56.
    EXPECT_EQ(link_.comm.TargetPrefix, 0x56);

    // A later single-device set-up addresses device 0 again.
    Choose(5);
    link_.packets.clear();
    EXPECT_FALSE(Run());
    EXPECT_EQ(link_.comm.TargetPrefix, 0x55);
}

// The monitor's default place is flash end + 0x1000. For 0xFFFFEFFF that is 0xFFFFFFFF and fits;
// for 0xFFFFF000 it is 0x100000000, one past 32 bits, so the set-up refuses.
TEST_F(SetupClockTest, AnXScaleMonitorWithNoRoomAboveTheFlashStopsBeforeAnythingIsSent) {
    // Flash end -> whether the monitor's default place above it fits in 32 bits.
    const std::pair<uint64_t, bool> cases[] = {
        {0xFFFFFFFFull, false}, {0xFFFFF000ull, false}, {0xFFFFEFFFull, true}, {0x01000000ull, true}};
    for (const auto& [flash_end, fits] : cases) {
        SCOPED_TRACE(flash_end);
        Choose(61);
        state_.flash_end_address = flash_end;
        link_.packets.clear();
        sink_.Clear();
        EXPECT_FALSE(Run());  // no driver answers on the fake link
        // When the place fits, the set-up goes on to send packets, and the no-room message is not
        // the last one reported.
        if (fits) {
            EXPECT_FALSE(link_.packets.empty());
            EXPECT_NE(sink_.Last(), bh::kNoRoomForXScaleMonitor);
        } else {
            // When it does not fit, nothing at all reaches the link and the no-room message is the
            // only one.
            EXPECT_TRUE(link_.packets.empty());
            EXPECT_EQ(sink_.Texts(), std::vector<std::string>{bh::kNoRoomForXScaleMonitor});
        }
    }
    // An address of its own needs no room above the flash.
    Choose(61);
    state_.flash_end_address = 0xFFFFFFFFull;
    // A low XmonAddress is used even with the flash ending at the top of the 32-bit space.
    state_.target.XmonAddress = 0x00001000;
    link_.packets.clear();
    EXPECT_FALSE(Run());
    EXPECT_FALSE(link_.packets.empty());
}

}  // namespace
