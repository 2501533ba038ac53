// The set-up's flash command sequences (reset, read, unprotect): the packets they send.
#include <gtest/gtest.h>

#include "app/FlashSequences.h"
#include "files/IOUtil.h"
#include "files/LargeIniFile.h"
#include "link_state_fixture.h"
#include "test_support.h"

namespace {

using bhtest::Bytes;

// link_, probe_, state_, sink_ and clock_ come from LinkStateTest. This fixture only writes the
// ini file and sets the chip up.
class SequencesTest : public bhtest::LinkStateTest {
protected:
    // With decimal as the default radix, "$555" is hexadecimal, "0", "2" and "-16" are decimal,
    // and a bare "F0" is refused.
    void SetUp() override { TIOUtils::SetDefaultInputRadix(DECIMAL_RADIX); }

    // One CPU (big-endian CPU32 unless told) and one chip with `chip_keys` and the
    // command section `section_keys`.
    void Prepare(const std::string& chip_keys, const std::string& section_keys, int bits, int chips,
                 int32_t cpu_type = 0) {
        // The chip section [CHIP] names the command type TEST:CMD. The steps live in a section of
        // that name, which is also the section the error messages name.
        bhtest::WriteFile(dir_.file("flash.ini"), "[CHIP]\nCommandType=TEST:CMD\n" + chip_keys + "\n[TEST:CMD]\n" +
                                                      section_keys + "\n");
        state_ = bh::MainState{};
        state_.flash_iniFile = std::make_unique<TLargeIniFile>(dir_.file("flash.ini"));
        auto& cpu = state_.cpu_device_list.AddVendor("V");
        cpu.chip.push_back("CPU");
        cpu.cpu_type.push_back(cpu_type);
        auto& flash = state_.flash_device_list.AddVendor("F");
        flash.chip.push_back("CHIP");
        flash.command_type.push_back("TEST:CMD");
        state_.form.FlashWidthEdit = std::to_string(bits);
        // The width and chip count go into both form fields. The flash starts at $01000000, the
        // base every address below is added to.
        state_.form.FlashChipsPerSectorEdit = state_.form.FlashChipsPerSectorComboBox = std::to_string(chips);
        state_.form.FlashStartsAtEdit = "$01000000";
        // The probe is given the same chip, command section, ini file, chip count and flash base
        // that the form holds.
        probe_.Initialize("F", "CHIP", 0x2000, "TEST:CMD", state_.flash_iniFile.get(), false, false,
                          static_cast<uint8_t>(cpu_type), "CPU", 0x2000, 0x01000000, static_cast<uint16_t>(chips),
                          static_cast<uint32_t>(bits * 8), 32, 0, false, "", 0, nullptr);
        // Cleared here so each test sees only the packets and messages of the sequence it runs.
        link_.packets.clear();
        sink_.Clear();
    }
    // The sequences take the bus bytes (bits / 8 × chips) and the chip bytes (bits / 8). For
    // example, 16 bits × 4 chips gives 8 and 2.
    bool Reset(int count, int bits, int chips) {
        return bh::FlashResetSequence(state_, link_.comm, probe_, count, bits / 8 * chips, bits / 8);
    }
    bool Read(int count, int bits, int chips) {
        return bh::FlashReadSequence(state_, link_.comm, probe_, count, bits / 8 * chips, bits / 8);
    }
    // Unprotect gets the chip bytes only; the chip count comes from the state and probe.
    bool Unprotect(uint64_t at, int count, int bits) {
        return bh::FlashUnProtectSequence(state_, link_.comm, probe_, at, count, bits / 8);
    }
    // Reads the big-endian 32-bit address in bytes 2–5 of a packet.
    static uint32_t Address(const Bytes& p) { return uint32_t{p[2]} << 24 | p[3] << 16 | p[4] << 8 | p[5]; }

    bhtest::TempDir dir_;
};

TEST_F(SequencesTest, ACountOfZeroSendsNothing) {
    // A count of 0 and one of -1 both succeed without reading a key or sending a packet.
    Prepare("", "ResetSequence=0", 8, 1);
    EXPECT_TRUE(Reset(0, 8, 1));
    EXPECT_TRUE(Read(-1, 8, 1));
    EXPECT_TRUE(link_.packets.empty());
}

// Two 8-bit chips: A=$555 is multiplied by the 2 bus bytes to give $AAA, placed at base
// 0x01000AAA, and $F0 is repeated once per chip. The packet length is 2 + 4 + 5 + 2 = 13.
TEST_F(SequencesTest, TwoByteWideChipsGetTheBusValueAtTheScaledAddress) {
    Prepare("", "8Reset1A=$555\n8Reset1D=$F0", 8, 2);
    ASSERT_TRUE(Reset(1, 8, 2));
    ASSERT_EQ(link_.packets.size(), 1u);
    EXPECT_EQ(link_.packets[0], (Bytes{0x55, 0x40, 0x01, 0x00, 0x0A, 0xAA, 2, 0, 0, 0, 2, 0xF0, 0xF0}));
}

// Each 16-bit lane carries $F0 as 00 F0, giving 8 bytes for four chips. Reset and Read build
// identical packets from identical keys.
TEST_F(SequencesTest, FourSixteenBitChipsGetEightBytesInResetAndReadAlike) {
    Prepare("", "16Reset1A=0\n16Reset1D=$F0\n16Read1A=0\n16Read1D=$F0", 16, 4);
    ASSERT_TRUE(Reset(1, 16, 4));
    ASSERT_TRUE(Read(1, 16, 4));
    ASSERT_EQ(link_.packets.size(), 2u);
    const Bytes expected{0x55, 0x40, 0x01, 0, 0, 0, 8, 0, 0, 0, 8, 0x00, 0xF0, 0x00, 0xF0, 0x00, 0xF0, 0x00, 0xF0};
    EXPECT_EQ(link_.packets[0], expected);
    EXPECT_EQ(link_.packets[1], expected);
}

TEST_F(SequencesTest, ANegativeDataValueStaysInsideEveryLane) {
    // -16 is cut to one lane's width (0xF0) in each chip, and does not spill into its neighbour.
    Prepare("", "8Reset1A=0\n8Reset1D=-16", 8, 2);
    ASSERT_TRUE(Reset(1, 8, 2));
    EXPECT_EQ(Bytes(link_.packets.at(0).end() - 2, link_.packets.at(0).end()), (Bytes{0xF0, 0xF0}));
}

TEST_F(SequencesTest, ReadStepsPauseAndReadTheBusWidth) {
    // The READ step reads at A × bus bytes = 2 × 4 = 8, that is 0x01000008, for 4 bytes (the full
    // bus). It also pauses once for kReadStepPauseMs.
    Prepare("", "16Reset1A=0\n16Reset1D=$F0\n16Reset2A=2\n16Reset2D=READ", 16, 2);
    ASSERT_TRUE(Reset(2, 16, 2));
    ASSERT_EQ(link_.packets.size(), 2u);
    EXPECT_EQ(link_.packets[1], (Bytes{0x55, 0x41, 0x01, 0, 0, 8, 4, 0, 0, 4}));
    EXPECT_EQ(clock_.TotalSlept(), bh::kReadStepPauseMs);
}

TEST_F(SequencesTest, XScaleLowAddressesMoveUp) {
    // CPU type 61 with the flash at 0: the first address $10 becomes $110 while $20 is sent
    // unchanged.
    Prepare("", "8Reset1A=$10\n8Reset1D=$F0\n8Reset2A=$20\n8Reset2D=$F0", 8, 1, 61);
    state_.form.FlashStartsAtEdit = "0";
    ASSERT_TRUE(Reset(2, 8, 1));
    EXPECT_EQ(Address(link_.packets.at(0)), 0x110u);
    EXPECT_EQ(Address(link_.packets.at(1)), 0x20u);
}

TEST_F(SequencesTest, AMissingKeyOrABadValueSendsNothing) {
    // Step 2 has an address but no data key. The whole sequence is checked before any packet goes
    // out, and the message names the section and the key.
    Prepare("", "8Reset1A=0\n8Reset1D=$F0\n8Reset2A=0", 8, 1);
    EXPECT_FALSE(Reset(2, 8, 1));
    EXPECT_TRUE(link_.packets.empty());
    EXPECT_TRUE(bhtest::NamesIniKey(sink_.Texts(), "TEST:CMD", "8Reset2D")) << sink_.Last();

    // "F0" without "$" is not a decimal number, so the read sequence is refused and names 8Read1D.
    Prepare("", "8Read1A=0\n8Read1D=F0", 8, 1);
    EXPECT_FALSE(Read(1, 8, 1));
    EXPECT_TRUE(link_.packets.empty());
    EXPECT_TRUE(bhtest::NamesIniKey(sink_.Texts(), "TEST:CMD", "8Read1D")) << sink_.Last();
}

TEST_F(SequencesTest, AFailedStepEndsTheSequence) {
    Prepare("", "8Reset1A=0\n8Reset1D=$F0\n8Reset2A=0\n8Reset2D=$F0", 8, 1);
    // Every reply now carries error 17 instead of the default 0.
    link_.respond = [](const Bytes&, uint8_t* reply) { reply[3] = 17; };
    // The sequence stops after the first failing step, and the error code is reported as its text.
    EXPECT_FALSE(Reset(2, 8, 1));
    EXPECT_EQ(link_.packets.size(), 1u);
    EXPECT_EQ(sink_.Last(), "Target Communications Error: Bus Error");
}

// Two steps for each width. The 8-bit second step is a READ; the 16-bit one writes $D0.
const char* kUnprotect =
    "8UnprotectSector1A=$555\n8UnprotectSector1D=$60\n8UnprotectSector2A=0\n8UnprotectSector2D=READ\n"
    "16UnprotectSector1A=0\n16UnprotectSector1D=$60\n16UnprotectSector2A=0\n16UnprotectSector2D=$D0";

TEST_F(SequencesTest, UnprotectScalesByTheChipAndWalksTheSectors) {
    // The first sector is $10000 and the rest are $2000 (SectorSize2), each times 2 chips. The
    // starts are therefore base, +$20000, +$24000 and +$28000.
    Prepare("SectorCount=4\nSectorSize=$10000\nSectorSize2=$2000", kUnprotect, 8, 2);
    ASSERT_TRUE(Unprotect(0x01000000, 2, 8));
    // 4 sectors × 2 steps = 8 packets.
    ASSERT_EQ(link_.packets.size(), 8u);
    // Step 1 of sector 1: two copies of the data byte, access size 2, A x 1 + sector.
    EXPECT_EQ(link_.packets[0], (Bytes{0x55, 0x40, 0x01, 0x00, 0x05, 0x55, 2, 0, 0, 0, 2, 0x60, 0x60}));
    // Step 2 reads the bus width (never a size of 0), without a pause.
    EXPECT_EQ(link_.packets[1], (Bytes{0x55, 0x41, 0x01, 0x00, 0x00, 0x00, 2, 0, 0, 2}));
    EXPECT_EQ(clock_.TotalSlept(), 0u);
    // Sectors start at base, base + $20000, base + $24000, base + $28000.
    EXPECT_EQ(Address(link_.packets[2]), 0x01020555u);
    // Each step address adds the sector start to A = $555 unscaled: 0x01020555 for sector 2, and
    // so on.
    EXPECT_EQ(Address(link_.packets[4]), 0x01024555u);
    EXPECT_EQ(Address(link_.packets[6]), 0x01028555u);
}

TEST_F(SequencesTest, UnprotectOnceForAWholeChipAndTheUnlockDelay) {
    // SingleUnPro=1 unprotects the whole chip once, so 2 packets are sent even though there are 64
    // sectors.
    Prepare("SingleUnPro=1\nSectorCount=64\nSectorSize=$10000", kUnprotect, 16, 1);
    state_.target.UnlockDelayTime = 25;
    ASSERT_TRUE(Unprotect(0x01000000, 2, 16));
    ASSERT_EQ(link_.packets.size(), 2u);
    EXPECT_EQ(link_.packets[1], (Bytes{0x55, 0x40, 0x01, 0, 0, 0, 2, 0, 0, 0, 2, 0x00, 0xD0}));
    // UnlockDelayTime of 25 is slept after the sequence.
    EXPECT_EQ(clock_.TotalSlept(), 25u);

    // A chip with no sectors has nothing to unprotect: the call succeeds and sends nothing.
    Prepare("SectorCount=0", kUnprotect, 16, 1);
    EXPECT_TRUE(Unprotect(0x01000000, 2, 16));
    EXPECT_TRUE(link_.packets.empty());
}

TEST_F(SequencesTest, UnprotectChecksTheWholeSequenceAndEveryReply) {
    Prepare("SectorCount=4\nSectorSize=$10000", kUnprotect, 16, 1);
    // A count of 3 needs 16UnprotectSector3A, which is missing. The check fails before the first
    // packet goes out.
    EXPECT_FALSE(Unprotect(0x01000000, 3, 16));
    EXPECT_TRUE(link_.packets.empty());
    EXPECT_TRUE(bhtest::NamesIniKey(sink_.Texts(), "TEST:CMD", "16UnprotectSector3A")) << sink_.Last();

    Prepare("SectorCount=4\nSectorSize=$10000", kUnprotect, 16, 1);
    // Only the first write of each pass ($60 in the second data byte of a 16-bit lane) gets the
    // error. The second step is therefore never reached.
    link_.respond = [](const Bytes& p, uint8_t* reply) {
        if (p[1] == 0x40 && p[12] == 0x60) reply[3] = 22 + 1;  // "Invalid CPU"
    };
    EXPECT_FALSE(Unprotect(0x01000000, 2, 16));
    EXPECT_EQ(link_.packets.size(), 1u);
    EXPECT_EQ(sink_.Last(), "Target Communications Error: Invalid CPU");
}

TEST_F(SequencesTest, UnsupportedBusesAreRefused) {
    // Four 32-bit chips are refused, both for Reset and for Unprotect, before any packet is sent.
    // The message gives the chip count and width.
    Prepare("SectorCount=1\nSectorSize=$10000", "32Reset1A=0\n32Reset1D=$F0\n32UnprotectSector1A=0\n"
                                                "32UnprotectSector1D=$60",
            32, 4);
    EXPECT_FALSE(Reset(1, 32, 4));
    EXPECT_FALSE(Unprotect(0, 1, 32));
    EXPECT_TRUE(link_.packets.empty());
    EXPECT_EQ(sink_.Last(), "Unsupported flash bus : 4 chips of 32 bits");
}

}  // namespace
