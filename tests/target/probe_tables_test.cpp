// The flash engine's decision tables: byte order, lane replication, algorithm codes,
// status busy masks and the family dispatch.
#include <gtest/gtest.h>

#include "files/LargeIniFile.h"
#include "platform/Messages.h"
#include "target/Probe.h"
#include "test_support.h"

namespace {

// Each test gets its own probe and a recording sink; the scoped sink sends messages reported
// during the test into sink, so tests can count them with sink.Count().
class ProbeTables : public ::testing::Test {
protected:
    // Re-initializes the one probe with a CPU type and byte orders; the defaults give an AMD chip
    // with "AMD:LV8/16" commands, no ini file and no XScale RAM, so each test passes only what it
    // varies. Tests call it more than once on one probe and expect each call's settings to take
    // effect.
    void Init(uint8_t cpu, bool cpuLittle, bool flashLittle = false, const std::string& vendor = "AMD",
              const std::string& commands = "AMD:LV8/16", const TLargeIniFile* ini = nullptr, bool xscaleRam = false) {
        probe.Initialize(vendor, "chip", 0, commands, ini, flashLittle, cpuLittle, cpu, "cpu", 0, 0, 1, 64, 32, 0,
                         xscaleRam, "", 0, nullptr);
    }
    bh::RecordingSink sink;
    // Declared after sink and before probe: members are built in declaration order, so the sink
    // exists before this binds to it, and messages from the probe go to it until the fixture is
    // destroyed.
    bh::ScopedMessageSink scoped{sink};
    TFlashProbe probe;
};

// Whatever the CPU type, the bytes of a value are the CPU's byte order: the first
// byte the most significant one on a big-endian CPU, the least significant one on a
// little-endian CPU. (The MPC603, the SC520 and the big-endian XScale parts included.)
TEST_F(ProbeTables, ValuesGoOutInTheCpusOwnByteOrderForEveryCpuType) {
    // Every byte is different, so a byte put in the wrong place shows up as a wrong value.
    const uint64_t value = 0x1122334455667788ull;
    // All 256 CPU type values, including those that BaseFamily maps to None.
    for (uint32_t cpu = 0; cpu < 256; ++cpu) {
        for (bool little : {false, true}) {
            SCOPED_TRACE(std::to_string(cpu) + (little ? " little" : " big"));
            Init(static_cast<uint8_t>(cpu), little);
            for (uint32_t bytes : {1u, 2u, 4u, 8u}) {
                uint8_t out[8] = {};
                // With 2 bytes, a big-endian CPU gives {0x77, 0x88} and a little-endian one gives
                // {0x88, 0x77}: the low bytes of the value in the CPU's order.
                probe.BusValueBytes(value, bytes, out);
                for (uint32_t i = 0; i < bytes; ++i)
                    ASSERT_EQ(out[i], static_cast<uint8_t>(value >> (8 * (little ? i : bytes - 1 - i)))) << bytes;
                // Reading back with false gives the low `bytes` bytes of the value; the 8-byte
                // case is separate because shifting a 64-bit one by 64 is undefined.
                EXPECT_EQ(probe.BusBytesValue(out, bytes, false),
                          bytes == 8 ? value : value & ((uint64_t{1} << (8 * bytes)) - 1));
            }
        }
    }
}

TEST_F(ProbeTables, EndianConverters) {
    Init(0, false);
    EXPECT_EQ(probe.EndianConvertWord(0x1234), 0x3412);
    EXPECT_EQ(probe.EndianConvertLong(0x11223344u), 0x44332211u);
    // Eight bytes are one value: the whole of it reversed, not each half.
    EXPECT_EQ(probe.EndianConvertInt64(0x1122334455667788ull), 0x8877665544332211ull);
    Init(12, false);
    EXPECT_EQ(probe.EndianConvertLong(0x11223344u), 0x44332211u);  // ARM big-endian
    // On a little-endian CPU the converters return the value unchanged, while on CPU 0 and CPU 12
    // big-endian they swap it.
    Init(12, true);
    EXPECT_EQ(probe.EndianConvertLong(0x11223344u), 0x11223344u);
    EXPECT_EQ(probe.EndianConvertInt64(0x1122334455667788ull), 0x1122334455667788ull);
    // Flash order: the CPU's order, the other way round when the flash bus is swapped.
    Init(12, true, true);
    EXPECT_EQ(probe.FlashEndianConvertWord(0x1234), 0x3412);
    EXPECT_EQ(probe.FlashEndianConvertInt64(0x1122334455667788ull), 0x8877665544332211ull);
    Init(12, true, false);
    EXPECT_EQ(probe.FlashEndianConvertWord(0x1234), 0x1234);
    // A big-endian CPU with a swapped flash bus: the two swaps cancel, so 0x11223344 comes back
    // unchanged.
    Init(0, false, true);
    EXPECT_EQ(probe.FlashEndianConvertLong(0x11223344u), 0x11223344u);
    uint8_t swapped[2] = {0x12, 0x34};
    // With true the bytes are read the other way from the CPU's order: {0x12, 0x34} gives 0x3412
    // on this big-endian CPU, and false gives 0x1234.
    EXPECT_EQ(probe.BusBytesValue(swapped, 2, true), 0x3412u);
    EXPECT_EQ(probe.BusBytesValue(swapped, 2, false), 0x1234u);
}

TEST_F(ProbeTables, ReplicateForChips) {
    struct Row {
        uint16_t chips, bytes;
        uint64_t value, result;
    };
    // The value is cut to `bytes` bytes and repeated once per chip: {2, 1, 0x1290} keeps 0x90
    // twice, giving 0x9090, and {8, 1, 0x1234} gives 0x34 eight times. One chip returns the value
    // unchanged even when it is wider than `bytes`.
    const Row rows[] = {
        {1, 1, 0x12345678, 0x12345678},  // one chip: unchanged
        {1, 8, 0x1122334455667788ull, 0x1122334455667788ull},
        {2, 1, 0x1290, 0x9090},
        {2, 2, 0x0090, 0x00900090},
        {2, 4, 0xAABBCCDD, 0xAABBCCDDAABBCCDDull},
        {4, 1, 0xF0, 0xF0F0F0F0},
        {4, 2, 0x1234, 0x1234123412341234ull},
        {8, 1, 0x1234, 0x3434343434343434ull},
    };
    for (const Row& r : rows) {
        sink.Clear();
        EXPECT_EQ(probe.ReplicateForChips(r.chips, r.bytes, r.value), r.result) << r.chips << "x" << r.bytes;
        EXPECT_EQ(sink.Count(), 0u);
    }
    // Geometries that do not fit a 64-bit bus are reported, never handed on as data.
    const std::pair<uint16_t, uint16_t> bad[] = {{4, 4}, {8, 2}, {2, 8}, {3, 1}, {0, 1}, {2, 3}};
    for (auto [chips, bytes] : bad) {
        sink.Clear();
        uint64_t out = 77;
        // The four-argument form returns false and leaves out at its sentinel 77; the
        // three-argument form returns kUnsupportedGeometry instead.
        EXPECT_FALSE(probe.ReplicateForChips(chips, bytes, 1, out)) << chips << "x" << bytes;
        EXPECT_EQ(out, 77u);
        EXPECT_EQ(sink.Count(), 1u);
        EXPECT_EQ(probe.ReplicateForChips(chips, bytes, 1), TFlashProbe::kUnsupportedGeometry);
    }
}

// Command names match only in their exact case: "intel:8/16" and the empty name get 3, as AMD
// does.
TEST_F(ProbeTables, AlgorithmCode) {
    Init(0, false);
    const std::pair<const char*, uint32_t> rows[] = {
        {"ATMEL:C8", 5},          {"ATMEL:C16", 5},        {"ATMEL:49SS", 3},     {"ATMEL:49", 3},
        {"ATMEL:C8/16", 6},       {"EXCIMER:32", 3},       {"MICRON:C8/16", 6},   {"INTEL:8/16", 6},
        {"INTEL:STRATAP30", 6},   {"SHARP:P16", 6},        {"ST:30BLOCK", 6},     {"ST:STACKED30BLOCK", 6},
        {"AMD:LV8/16", 3},        {"intel:8/16", 3},       {"", 3}};
    for (auto [c, code] : rows) EXPECT_EQ(probe.AlgorithmCode(c), code) << c;
    Init(2, false, false, "MotCMF");
    // With vendor "MotCMF" on CPU 2 only this name changes its code; the other names keep the
    // codes they have under vendor "AMD".
    EXPECT_EQ(probe.AlgorithmCode("ST:30BLOCK"), 7u);
    EXPECT_EQ(probe.AlgorithmCode("INTEL:8/16"), 6u);  // an earlier row wins
    EXPECT_EQ(probe.AlgorithmCode("ATMEL:C8"), 5u);
}

TEST_F(ProbeTables, StatusBusyMask) {
    bhtest::TempDir dir;
    bhtest::WriteFile(dir.file("flash.ini"), "[INTEL:STRATAFLASH]\n16StatusBusyMask=$0080\n8StatusBusyMask=$40\n"
                                             "[INTEL:P16]\n16StatusBusyMask=x\n");
    TLargeIniFile ini(dir.file("flash.ini"));
    Init(0, false, false, "Intel", "INTEL:8/16", &ini);
    struct Row {
        const char* commands;
        uint32_t width, chips;
        uint64_t mask;
    };
    // Each chip is width/chips bytes wide: 8/2 gives 4-byte chips, so the default 0x80 sits in the
    // low byte of each 32-bit half. A quotient of zero (4/8, 0/1) or zero chips gives 0.
    // STRATAFLASH uses its 8-bit key $40 for 1-byte chips and its 16-bit key $0080 for 2-byte
    // chips.
    const Row rows[] = {
        {"INTEL:8/16", 4, 2, 0x00800080},  // key absent: 128
        {"INTEL:8/16", 1, 1, 0x80},
        {"INTEL:8/16", 2, 1, 0x80},
        {"INTEL:8/16", 2, 2, 0x8080},
        {"INTEL:8/16", 4, 4, 0x80808080},
        {"INTEL:8/16", 8, 2, 0x0000008000000080ull},
        {"INTEL:8/16", 8, 4, 0x0080008000800080ull},
        {"INTEL:8/16", 8, 8, 0x8080808080808080ull},
        {"INTEL:8/16", 4, 8, 0},
        {"INTEL:8/16", 0, 1, 0},
        {"INTEL:8/16", 2, 0, 0},  // no division by zero
        {"INTEL:STRATAFLASH", 2, 2, 0x4040},
        {"INTEL:STRATAFLASH", 2, 1, 0x0080},
        {"AMD:LV8/16", 2, 1, 0},
    };
    for (const Row& r : rows)
        EXPECT_EQ(probe.GetStatusBusyMask(r.commands, r.width, r.chips), r.mask)
            << r.commands << " " << r.width << "/" << r.chips;
    // With a swapped flash bus, each 2-byte chip's 0x0080 becomes 0x8000; the mask of 1-byte
    // chips, 0x8080, is unchanged.
    Init(0, false, true, "Intel", "INTEL:8/16", &ini);
    EXPECT_EQ(probe.GetStatusBusyMask("INTEL:8/16", 4, 2), 0x80008000u);
    EXPECT_EQ(probe.GetStatusBusyMask("INTEL:8/16", 2, 1), 0x8000u);
    EXPECT_EQ(probe.GetStatusBusyMask("INTEL:8/16", 2, 2), 0x8080u);
    // A mask that is not a number is reported.
    sink.Clear();
    uint64_t mask = 1;
    // The four-argument form returns false for the key "x", which is not a number, and reports one
    // message.
    EXPECT_FALSE(probe.BusyMask("INTEL:P16", 2, 1, mask));
    EXPECT_EQ(sink.Count(), 1u);
}

TEST_F(ProbeTables, ByteSum) {
    const uint8_t ff[3] = {0xFF, 0xFF, 0xFF};
    // 3 × 0xFF = 0x2FD: the sum is not cut to one byte, and a length of 0 reads nothing and gives
    // 0.
    EXPECT_EQ(TFlashProbe::ByteSum(3, ff), 0x2FDu);
    EXPECT_EQ(TFlashProbe::ByteSum(0, ff), 0u);
}

TEST_F(ProbeTables, Dispatch) {
    using F = TProbeFamily;
    const std::pair<uint32_t, F> base[] = {
        {0, F::Cpu32},   {76, F::FidoA},   {4, F::ColdFire}, {70, F::ColdFire}, {2, F::PpcBdm},   {88, F::PpcBdm},
        {3, F::Ppc4xx},  {100, F::Ppc4xx}, {104, F::BookE},  {82, F::Ppc7xx},   {86, F::Mpc8540}, {12, F::Arm},
        {130, F::Arm},   {25, F::CortexM3}, {60, F::XScale}, {40, F::Sc520},    {142, F::Mips32}, {140, F::Mips64},
        {1, F::None},    {5, F::None},     {255, F::None}};
    for (auto [cpu, family] : base) EXPECT_EQ(TFlashProbe::BaseFamily(cpu, false, ""), family) << cpu;
    // CPU 87 becomes Mpc5554 only with this exact command name; in lower case it stays PpcBdm.
    EXPECT_EQ(TFlashProbe::BaseFamily(87, false, "FREESCALE:MPC5554"), F::Mpc5554);
    EXPECT_EQ(TFlashProbe::BaseFamily(87, false, "freescale:mpc5554"), F::PpcBdm);
    EXPECT_EQ(TFlashProbe::BaseFamily(61, true, ""), F::Arm);

    // The family can depend on the operation: with XScale RAM, InitializeRegisters uses XScale
    // while Test uses the base family, Arm.
    Init(61, true, false, "AMD", "AMD:LV8/16", nullptr, /*xscaleRam=*/true);
    EXPECT_EQ(probe.FamilyFor(TProbeOp::InitializeRegisters), F::XScale);
    EXPECT_EQ(probe.FamilyFor(TProbeOp::Test), F::Arm);
    // CPU 104 has base family BookE, yet Test runs as Ppc4xx and GetProgramResult as PpcBdm; only
    // ProgramBlock keeps BookE.
    Init(104, false);
    EXPECT_EQ(probe.FamilyFor(TProbeOp::Test), F::Ppc4xx);
    EXPECT_EQ(probe.FamilyFor(TProbeOp::ProgramBlock), F::BookE);
    EXPECT_EQ(probe.FamilyFor(TProbeOp::GetProgramResult), F::PpcBdm);
    Init(86, false);
    EXPECT_EQ(probe.FamilyFor(TProbeOp::Test), F::Mpc8540);
    EXPECT_EQ(probe.FamilyFor(TProbeOp::GetChecksum), F::PpcBdm);
}

TEST_F(ProbeTables, InitializeTakesTheWidthsAndTlbWords) {
    std::vector<TProbeTlbEntry> tlb(2);
    // Entry 1 is filled with 100 to 110, so its word 9 reads 109; entry 0 keeps its default words.
    for (int i = 0; i < 11; ++i) tlb[1][i] = 100 + i;
    probe.Initialize("v", "t", 0x1000, "A_VERY_LONG_COMMAND_SECTION_NAME", nullptr, true, false, 3, "c", 2, 3, 2,
                     16 * 8, 64, 9, true, "/home", 2, tlb.data());
    EXPECT_EQ(probe.ChipWidthBits, 16);
    EXPECT_EQ(probe.AddressBytes, 8);
    // The 32-character command name is kept only up to its first 20 characters.
    EXPECT_EQ(probe.CommandType.size(), 20u);
    // Exactly the 2 entries passed are copied from tlb.data().
    ASSERT_EQ(probe.TlbEntries.size(), 2u);
    EXPECT_EQ(probe.TlbEntries[1][9], 109u);
    EXPECT_TRUE(probe.DownloadData);
    // No error text is left after this Initialize call.
    EXPECT_TRUE(probe.LastError.empty());
}

}  // namespace
