// Golden packets of every debug command, built by the link over a recording fake of
// do_command.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "link_fixture.h"

using namespace linktest;

namespace {

// One golden packet: the CPU width to set, a call that sends exactly one command, and the leading
// bytes its packet must start with.
struct PacketCase {
    const char* name;
    int cpu_size;
    std::function<bool(TTargetComm&)> send;
    Bytes expected;
    // TargetIndexChangesOnlyTargetCommands uses this flag to decide whether the expected first
    // byte becomes the indexed prefix.
    bool to_target;  // carries TargetPrefix (else the fixed $55)
};

// Each chain entry goes out as one byte, so 300 appears in the packet as 44 (300 & 0xFF).
const uint32_t kChain[3] = {12, 255, 300};
const uint32_t kValue32 = 0x12345678;
const uint64_t kValue64 = 0x1122334455667788ull;
const uint8_t kData4[4] = {1, 2, 3, 4};

// The rows show that some values are cut to fit. InitializeTarget's 0x14C is sent as $4C, and
// RunTargetFromAddress at width 32 keeps only the low word of 0x100000100 (00 00 01 00) while
// width 64 sends all 8 bytes. WriteMemory64, ReadMemory64 and ReadBigMemory64 use 8-byte addresses
// even at width 32. GetVersion counts as sent unless it returns $FFFF.
std::vector<PacketCase> Cases() {
    return {
        {"VerifyConnection", 32, [](TTargetComm& l) { return l.VerifyConnection(); }, {0x55, 0x00, 0x00}, true},
        {"GetVersion", 32, [](TTargetComm& l) { return l.GetVersion() != 0xFFFF; }, {0x55, 0x01}, true},
        {"InitializeTarget $0000", 32, [](TTargetComm& l) { return l.InitializeTarget(0x0000, 0); }, {0x55, 0x10, 0x00, 0x01, 0x00}, false},
        {"InitializeTarget $0305", 32, [](TTargetComm& l) { return l.InitializeTarget(0x0305, 76); }, {0x55, 0x10, 0x03, 0x05, 76}, false},
        {"InitializeTarget $0C00", 32, [](TTargetComm& l) { return l.InitializeTarget(0x0C00, 0x14C); }, {0x55, 0x10, 0x08, 0x01, 0x4C}, false},
        {"InitializeTarget $0009", 32, [](TTargetComm& l) { return l.InitializeTarget(0x0009, 4); }, {0x55, 0x10, 0x00, 0x08, 0x04}, false},
        {"SetSpeed", 32, [](TTargetComm& l) { return l.SetSpeed(0x1234); }, {0x55, 0x11, 0x12, 0x34}, false},
        {"GetStatusMask", 32, [](TTargetComm& l) { return l.GetStatusMask(); }, {0x55, 0x12}, true},
        {"SetFunctionCode", 32, [](TTargetComm& l) { return l.SetFunctionCode(7); }, {0x55, 0x14, 0x07}, true},
        {"SetControlFlags", 32, [](TTargetComm& l) { return l.SetControlFlags(0x8000); }, {0x55, 0x15, 0x80, 0x00}, true},
        {"SetRegisterBufferAddress (4 bytes also at 64)", 64, [](TTargetComm& l) { return l.SetRegisterBufferAddress(0x12345678); }, {0x55, 0x16, 0x12, 0x34, 0x56, 0x78}, true},
        {"SetTargetOption", 32, [](TTargetComm& l) { return l.SetTargetOption(3); }, {0x55, 0x18, 0x03}, true},
        {"InitializeTargetChain", 32, [](TTargetComm& l) { return l.InitializeTargetChain(0x0900, 3, kChain); }, {0x55, 0x1A, 0x08, 0x01, 0x00, 0x03, 12, 255, 44}, false},
        {"DefineChainDevice", 32, [](TTargetComm& l) { return l.DefineChainDevice(2, 5, 0xFFFFFFFF, 1); }, {0x55, 0x1F, 0x00, 0x02, 0x00, 0x05, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x01}, false},
        {"RunTargetFromPC", 32, [](TTargetComm& l) { return l.RunTargetFromPC(); }, {0x55, 0x20}, true},
        {"RunTargetFromAddress 32", 32, [](TTargetComm& l) { return l.RunTargetFromAddress(0x100000100ull); }, {0x55, 0x21, 0x00, 0x00, 0x01, 0x00}, true},
        {"RunTargetFromAddress 64", 64, [](TTargetComm& l) { return l.RunTargetFromAddress(0x100000100ull); }, {0x55, 0x21, 0, 0, 0, 1, 0, 0, 1, 0}, true},
        {"StopTarget", 32, [](TTargetComm& l) { return l.StopTarget(); }, {0x55, 0x22}, true},
        {"ResetAndRunTarget", 32, [](TTargetComm& l) { return l.ResetAndRunTarget(); }, {0x55, 0x23}, true},
        {"ResetAndHaltTarget", 32, [](TTargetComm& l) { return l.ResetAndHaltTarget(); }, {0x55, 0x24}, true},
        {"SingleStep", 32, [](TTargetComm& l) { return l.SingleStep(); }, {0x55, 0x25}, true},
        {"ReadRegister", 32, [](TTargetComm& l) { return l.ReadRegister(0, 18); }, {0x55, 0x30, 0x00, 0x00, 0x00, 0x12}, true},
        {"WriteRegister 4", 32, [](TTargetComm& l) { return l.WriteRegister(18, 4, 1, &kValue32); }, {0x55, 0x31, 0x00, 0x12, 0x04, 0x12, 0x34, 0x56, 0x78}, true},
        {"WriteRegister 8", 64, [](TTargetComm& l) { return l.WriteRegister(1, 8, 1, &kValue64); }, {0x55, 0x31, 0x00, 0x01, 0x08, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}, true},
        {"ReadMemory 32", 32, [](TTargetComm& l) { return l.ReadMemory(0x1000, 1, 20); }, {0x55, 0x32, 0x00, 0x00, 0x10, 0x00, 0x01, 0x14}, true},
        {"ReadMemory 64 by CpuSize", 64, [](TTargetComm& l) { return l.ReadMemory(0x1000, 8, 8); }, {0x55, 0x32, 0, 0, 0, 0, 0, 0, 0x10, 0, 8, 8}, true},
        {"ReadMemory64", 32, [](TTargetComm& l) { return l.ReadMemory64(0xAB00001000ull, 4, 4); }, {0x55, 0x32, 0, 0, 0, 0xAB, 0, 0, 0x10, 0, 4, 4}, true},
        {"WriteMemory", 32, [](TTargetComm& l) { return l.WriteMemory(0x2000, 4, 0, 4, kData4); }, {0x55, 0x33, 0x00, 0x00, 0x20, 0x00, 0x04, 0x00, 0x04, 1, 2, 3, 4}, true},
        {"WriteMemory64", 32, [](TTargetComm& l) { return l.WriteMemory64(0x2000, 2, 1, 2, kData4); }, {0x55, 0x33, 0, 0, 0, 0, 0, 0, 0x20, 0, 2, 1, 2, 1, 2}, true},
        {"ScrubTargetRam", 32, [](TTargetComm& l) { return l.ScrubTargetRam(0x2000, 0, 0x800, 4); }, {0x55, 0x34, 0x00, 0x00, 0x20, 0x00, 0, 0, 0, 0, 0x00, 0x00, 0x08, 0x00, 0x04}, true},
        {"WriteBigMemory", 32, [](TTargetComm& l) { return l.WriteBigMemory(0x3000, 4, 1, 0, 4, kData4); }, {0x55, 0x40, 0x00, 0x00, 0x30, 0x00, 0x04, 0x01, 0x00, 0x00, 0x04, 1, 2, 3, 4}, true},
        {"WriteBigMemory64", 64, [](TTargetComm& l) { return l.WriteBigMemory(0x3000, 1, 0, 2, 1, kData4); }, {0x55, 0x40, 0, 0, 0, 0, 0, 0, 0x30, 0, 1, 0, 2, 0, 1, 1}, true},
        {"ReadBigMemory", 32, [](TTargetComm& l) { return l.ReadBigMemory(0x3000, 4, 0, 0x100); }, {0x55, 0x41, 0x00, 0x00, 0x30, 0x00, 0x04, 0x00, 0x01, 0x00}, true},
        {"ReadBigMemory64", 32, [](TTargetComm& l) { return l.ReadBigMemory64(0x3000, 4, 0, 0x10); }, {0x55, 0x41, 0, 0, 0, 0, 0, 0, 0x30, 0, 4, 0, 0, 0x10}, true},
        {"TargetSpecific", 32, [](TTargetComm& l) { return l.TargetSpecific(3, kData4); }, {0x55, 0xE0, 0x00, 0x03, 1, 2, 3}, true},
    };
}

}  // namespace

// With the default echo reply every command must succeed, send exactly one packet and report
// nothing. Only the leading bytes listed are compared.
TEST_F(LinkTest, EveryCommandBuildsItsPacket) {
    for (const PacketCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        link.SetCpuSize(c.cpu_size);
        FakeLibrary::Sent().clear();
        EXPECT_TRUE(c.send(link));
        ASSERT_EQ(FakeLibrary::Sent().size(), 1u);
        EXPECT_EQ(FakeLibrary::Last(c.expected.size()), c.expected);
    }
    EXPECT_EQ(sink.Count(), 0u);
}

TEST_F(LinkTest, TargetIndexChangesOnlyTargetCommands) {
    // With index 3 the prefix becomes $58, but only rows marked to_target change. Initialization,
    // speed and chain commands keep $55.
    link.SetTargetIndex(3);
    for (const PacketCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        link.SetCpuSize(c.cpu_size);
        FakeLibrary::Sent().clear();
        c.send(link);
        ASSERT_EQ(FakeLibrary::Sent().size(), 1u);
        Bytes expected = c.expected;
        if (c.to_target) expected[0] = 0x58;
        EXPECT_EQ(FakeLibrary::Last(expected.size()), expected);
    }
    // Open and close keep the fixed prefix too.
    FakeLibrary::Sent().clear();
    link.OpenConnection();
    link.CloseConnection();
    EXPECT_EQ(FakeLibrary::Sent().at(0)[0], 0x55);
    EXPECT_EQ(FakeLibrary::Sent().at(1)[0], 0x55);
    // Binding again returns the prefix to $55.
    link.DisconnectFromDll();
    EXPECT_EQ(link.TargetPrefix, 0x55);
    link.SetTargetIndex(1);
    ASSERT_TRUE(link.ReconnectToDll());
    EXPECT_EQ(link.TargetPrefix, 0x55);
}

TEST_F(LinkTest, WriteRegisterSendsEveryValueBigEndian) {
    // Three 4-byte values give a count byte of 12, followed by each value big-endian.
    const uint32_t values[3] = {0x01020304, 0xA0B0C0D0, 0xFFFFFFFF};
    ASSERT_TRUE(link.WriteRegister(0, 4, 3, values));
    EXPECT_EQ(FakeLibrary::Last(17), (Bytes{0x55, 0x31, 0, 0, 12, 1, 2, 3, 4, 0xA0, 0xB0, 0xC0, 0xD0, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST_F(LinkTest, ReadMemoryAndWriteMemoryTakeTheirLimits) {
    // 255 is the largest count that one byte can hold. It lands in byte 8 of the write packet and
    // byte 7 of the read packet, and the last data byte is at 9 + 254.
    std::vector<uint8_t> data(255, 0x5A);
    ASSERT_TRUE(link.WriteMemory(0x10, 1, 0, 255, data.data()));
    EXPECT_EQ(FakeLibrary::Sent().back()[8], 255);
    EXPECT_EQ(FakeLibrary::Sent().back()[9 + 254], 0x5A);
    ASSERT_TRUE(link.ReadMemory(0x10, 1, 255));
    EXPECT_EQ(FakeLibrary::Sent().back()[7], 255);
}

TEST_F(LinkTest, BigMemoryLengthsUpToTheBufferAreSent) {
    // The source holds more bytes than either limit so that it never runs short. At width 32 the
    // length 16490 ($406A) is written big-endian in bytes 9 and 10.
    std::vector<uint8_t> data(16497, 0x11);
    ASSERT_TRUE(link.WriteBigMemory(0, 1, 0, 0, MAX_BIG_MEMORY_LENGTH_32, data.data()));
    EXPECT_EQ(FakeLibrary::Last(11)[9], 0x40);   // 16490 = $406A
    EXPECT_EQ(FakeLibrary::Last(11)[10], 0x6A);
    link.SetCpuSize(64);
    // At width 64 the largest write and the largest TargetSpecific both end exactly on the last
    // buffer byte. The packet is filled completely and nothing is reported.
    ASSERT_TRUE(link.WriteBigMemory(0, 1, 0, 0, MAX_BIG_MEMORY_LENGTH_64, data.data()));
    EXPECT_EQ(FakeLibrary::Sent().back()[PARALLEL_BUFFER_SIZE - 1], 0x11);
    ASSERT_TRUE(link.TargetSpecific(MAX_TARGET_SPECIFIC_LENGTH, data.data()));
    EXPECT_EQ(FakeLibrary::Sent().back()[PARALLEL_BUFFER_SIZE - 1], 0x11);
    EXPECT_EQ(sink.Count(), 0u);
}
