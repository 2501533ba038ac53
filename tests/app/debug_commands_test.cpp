// The hidden debug commands on the simulated board: what each shows, whole register
// values, no data after a failed read, and the connection closed on every path.
#include <gtest/gtest.h>

#include <array>

#include "../../sim/SimApi.h"
#include "app/DebugCommands.h"
#include "app/DeviceTables.h"
#include "app/Launchers.h"
#include "files/IOUtil.h"
#include "files/LargeIniFile.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "target/DriverLibrary.h"
#include "target/ParCom.h"
#include "target/TargtCom.h"
#include "test_support.h"

namespace bhtest {
namespace {

// The simulated board: a CPU32 with 32 address bits, big-endian, and $10000 (65536) bytes of RAM
// at address 0.
const char* kBoard =
    "[Board]\nName=debug\nInterfaceVersion=$0105\nDriverVersion=40\n"
    "[Cpu]\nFamily=CPU32\nCpuType=0\nAddressBits=32\nByteOrder=Big\n"
    "[Ram]\nBase=$0\nSize=$10000\n";

class DebugCommandsTest : public ::testing::Test {
protected:
    // Connecting with code 0x30 loads the driver library from `BinDir`. `api_` resolves its
    // functions from that library, so it must come after the connect. The 0x display style shapes
    // texts such as "Unable to Read Memory at : 0x00000000".
    void SetUp() override {
        bh::SetDriverLibraryDirectory(BinDir());
        ASSERT_TRUE(comm_.ConnectToDll(0x30, "", "", "115200"));
        ASSERT_TRUE(api_.Resolve([](const char* n) { return bh::DriverSymbol(n); }));
        ASSERT_EQ(api_.configure_text(kBoard), 0);
        TIOUtils::SetDisplayHexAs(DISPLAY_AS_0x);
        s_.cpu_iniFile = std::make_unique<TLargeIniFile>(BinDir() + "/cpu.ini");
        s_.cpu_device_list = bh::BuildCpuDeviceList(*s_.cpu_iniFile, nullptr);
        Choose("CPU32");
    }
    // Faults are cleared before disconnecting, so an injected fault cannot reach the next test.
    void TearDown() override {
        api_.fault_clear();
        comm_.DisconnectFromDll();
        bh::SetDriverLibraryDirectory("");
    }
    void Choose(const char* chip) {
        auto pos = s_.cpu_device_list.Find("Motorola", chip);
        ASSERT_TRUE(pos.has_value()) << chip;
        s_.cpu_vendor = pos->vendor;
        s_.cpu_chip = pos->chip;
    }
    // Reads the simulator's open flag. Each command test checks it is 0 to show the connection was
    // closed again.
    bool Open() {
        int open = -1;
        api_.link_info(nullptr, nullptr, nullptr, &open);
        return open == 1;
    }
    // Initialize, reset-and-halt and stop, in that order, must leave `cpu_state` at 0. The sink is
    // then cleared so a test sees only its own command's messages.
    void Halt() {
        bh::InitializeTargetCommandClick(s_, comm_);
        bh::ResetAndHaltTargetCommandClick(s_, comm_);
        bh::StopTargetCommandClick(s_, comm_);
        ASSERT_EQ(api_.cpu_state(), 0);
        sink_.Clear();
    }
    // Scans the simulator's command log for an entry whose byte 1 equals `code`. Entries of one
    // byte or less are skipped.
    bool Sent(uint8_t code) {
        std::array<uint8_t, 64> cmd{};
        for (size_t i = 0; i < api_.log_count(); ++i)
            if (api_.log_command(i, cmd.data(), cmd.size()) > 1 && cmd[1] == code) return true;
        return false;
    }

    bh::RecordingSink sink_;
    bh::ScopedMessageSink scope_{sink_};
    bh::FakeClock clock_;
    bh::ScopedClock clock_scope_{clock_};
    TParallelComm port_;
    TTargetComm comm_{&port_};
    sim::Api api_;
    bh::MainState s_;
};

TEST_F(DebugCommandsTest, StatusVersionAndCounters) {
    Halt();
    bh::AreYouThereCommandClick(s_, comm_);
    EXPECT_EQ(sink_.Last(), "BDM Status : 4");
    bh::GetVersionCommandClick(s_, comm_);
    EXPECT_EQ(sink_.Last(), "Version: 105 Capability: 00 FlashChecksum: 1414");
    bh::GetErrorCountersCommandClick(s_, comm_);
    EXPECT_EQ(sink_.Last(),
              "Unknown:0 Power Fail:0 Cable:0 No Response:0 In Reset:0 Not Initialized:0 Bus Error:0"
              " Debug Opcodes:0 ReSync Attempts:0");
    EXPECT_FALSE(Open());
}

TEST_F(DebugCommandsTest, RegistersAreShownAsWholeValues) {
    Halt();
    // Register r holds 0x11111111 × (r mod 15) + r, so r 0 gives 0, r 16 gives 0x11111121 and r 17
    // gives 0x22222233. Register 1 is then overwritten with 0xDEADBEEF, so each 8-digit field
    // shows a whole 32-bit value.
    for (uint32_t r = 0; r <= 17; ++r) api_.set_register(r, 0x11111111u * (r % 15) + r);
    api_.set_register(1, 0xDEADBEEF);
    bh::ReadRegisterCommandClick(s_, comm_);
    ASSERT_EQ(sink_.Count(), 2u) << sink_.Last();
    const auto texts = sink_.Texts();
    EXPECT_EQ(texts[0].substr(0, 24), "D0-7: 00000000 DEADBEEF ");
    EXPECT_NE(texts[1].find("Return PC:" + std::string("11111121")), std::string::npos) << texts[1];
    EXPECT_NE(texts[1].find(" Current PC:22222233"), std::string::npos) << texts[1];
    EXPECT_FALSE(Open());
}

TEST_F(DebugCommandsTest, MemoryIsShownOnlyFromACleanRead) {
    Halt();
    const uint8_t bytes[20] = {0x01, 0x02, 0xA0, 0xFF, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 0x20};
    ASSERT_EQ(api_.poke(0, bytes, sizeof bytes), 0);
    bh::ReadMemoryCommandClick(s_, comm_);
    EXPECT_EQ(sink_.Last(), "0000 : 01 02 A0 FF 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 20");
    EXPECT_FALSE(Open());

    // A failed read shows the failure, never the bytes of the earlier reply.
    sink_.Clear();
    // With a fault injected, the last message names address 0, and no message may carry the "0000
    // : " dump prefix.
    api_.fault_error_at_address(4, 17);
    bh::ReadMemoryCommandClick(s_, comm_);
    const auto texts = sink_.Texts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "Unable to Read Memory at : 0x00000000");
    for (const auto& t : texts) EXPECT_EQ(t.find("0000 : "), std::string::npos) << t;
    EXPECT_FALSE(Open());
}

TEST_F(DebugCommandsTest, OnlyTheMpc8540SendsTheTargetSpecificCommandBeforeTheReset) {
    api_.log_clear();
    // The CPU32 reset sends command 0x24 without 0xE0. After the other chip is chosen, 0xE0
    // appears in the log before the reset.
    bh::ResetAndHaltTargetCommandClick(s_, comm_);
    EXPECT_FALSE(Sent(0xE0));
    EXPECT_TRUE(Sent(0x24));
    Choose("MPC8540");
    api_.log_clear();
    bh::ResetAndHaltTargetCommandClick(s_, comm_);
    EXPECT_TRUE(Sent(0xE0));
    EXPECT_FALSE(Open());
}

TEST_F(DebugCommandsTest, ACommandThatFailsStillClosesTheConnection) {
    // With the cable fault set, Stop must show a message and still close the connection. The fault
    // is cleared after the checks.
    api_.fault_cable_disconnected(1);
    bh::StopTargetCommandClick(s_, comm_);
    EXPECT_FALSE(sink_.Texts().empty());
    EXPECT_FALSE(Open());
    api_.fault_cable_disconnected(0);
}

TEST(ReplyToSimValueTest, BigEndianValueOfOneTwoOrFourBytes) {
    const uint8_t data[] = {0x00, 0x12, 0x34, 0x56, 0x78};
    // The value starts at byte 1 of the reply, skipping byte 0, and is read big-endian. A size of
    // 3 yields 0.
    EXPECT_EQ(bh::ReplyToSimValue(data, 1), 0x12u);
    EXPECT_EQ(bh::ReplyToSimValue(data, 2), 0x1234u);
    EXPECT_EQ(bh::ReplyToSimValue(data, 4), 0x12345678u);
    EXPECT_EQ(bh::ReplyToSimValue(data, 3), 0u);
}

}  // namespace
}  // namespace bhtest
