// Command-sequence grammar of flash.ini and the chip-lane rule.
#include <gtest/gtest.h>

#include <memory>

#include "files/IOUtil.h"
#include "files/LargeIniFile.h"
#include "platform/Messages.h"
#include "target/FlashSteps.h"
#include "test_support.h"

namespace {

// The decimal default radix makes unprefixed values such as 85 and 555 read as decimal. Ini writes
// the text to a temporary flash.ini and reopens it, replacing the previous file, so a returned
// reference stays good only until the next Ini call.
class FlashStepsTest : public ::testing::Test {
protected:
    void SetUp() override { TIOUtils::SetDefaultInputRadix(DECIMAL_RADIX); }

    const TLargeIniFile& Ini(const std::string& text) {
        const std::string path = dir_.file("flash.ini");
        bhtest::WriteFile(path, text);
        ini_ = std::make_unique<TLargeIniFile>(path);
        return *ini_;
    }

    // AddressScale is the bus width in bytes, bytes per chip times chips: 8 bits on 2 chips gives
    // 2, and 16 bits on 4 chips gives 8.
    static TStepSequenceDef Def(const std::string& stem, int bits, uint16_t chips) {
        TStepSequenceDef s;
        s.Section = "AMD:TEST";
        s.Stem = stem;
        s.ChipBits = bits;
        s.Chips = chips;
        s.AddressScale = static_cast<uint64_t>(bits / 8) * chips;
        return s;
    }

    // The one message of a key flash.ini gets wrong: the file, the section and the key
    // as written, missing or with its value.
    std::string Bad(const std::string& key, const std::string& value) const {
        // Only the start of each message is fixed; the rest lists what the key takes, so tests
        // compare with Starts.
        return dir_.file("flash.ini") + ", section [AMD:TEST], key " + key + ": '" + value + "' is not valid; it takes ";
    }
    std::string Missing(const std::string& key) const {
        return dir_.file("flash.ini") + ", section [AMD:TEST]: the key " + key + " is missing or empty; it takes ";
    }
    // rfind from position 0 can only match at the start of the text.
    static bool Starts(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

    bhtest::TempDir dir_;
    std::unique_ptr<TLargeIniFile> ini_;
    bh::RecordingSink sink_;
    bh::ScopedMessageSink scope_{sink_};
};

TEST(FlashStepsLanes, KeyNamesCarryWidthStemStepAndLetter) {
    EXPECT_EQ(TFlashSteps::KeyName(16, "Reset", 2, 'A'), "16Reset2A");
    EXPECT_EQ(TFlashSteps::KeyName(8, "UnprotectSector", 12, 'D'), "8UnprotectSector12D");
}

// Each value is first cut to one lane's width, then copied into every lane, so 2 one-byte chips
// given -16 get 0xF0 twice, 0xF0F0, with no carry into the upper lane.
TEST(FlashStepsLanes, ReplicationMasksEveryLaneAndNeverCarries) {
    struct Case {
        unsigned chips, bytes;
        uint64_t value, expected;
    };
    const Case cases[] = {
        {1, 1, 0x1F0, 0xF0},
        {1, 2, 0xFFFFFFFFFFFFFFF0ull, 0xFFF0},          // sign-extended -16, one 16-bit chip
        {1, 8, 0x1122334455667788ull, 0x1122334455667788ull},
        {2, 1, 0xF0, 0xF0F0},
        {2, 1, 0xFFFFFFFFFFFFFFF0ull, 0xF0F0},          // no carry into the second lane
        {2, 2, 0x0090, 0x00900090},
        {2, 4, 0x90, 0x0000009000000090ull},
        {2, 4, 0xFFFFFFFF80000000ull, 0x8000000080000000ull},
        {4, 1, 0xAA, 0xAAAAAAAA},
        {4, 2, 0xF0, 0x00F000F000F000F0ull},
        {4, 2, 0xFFFFFFFFFFFFFFF0ull, 0xFFF0FFF0FFF0FFF0ull},
        {8, 1, 0x12, 0x1212121212121212ull},
    };
    for (const auto& c : cases) {
        uint64_t out = 0;
        ASSERT_TRUE(TFlashSteps::ReplicateLanes(c.chips, c.bytes, c.value, out)) << c.chips << "x" << c.bytes;
        EXPECT_EQ(out, c.expected) << c.chips << "x" << c.bytes;
    }
}

// Refused are buses over 8 bytes (4x4, 8x2, 2x8, 16x1), 3 chips, 3-byte chips and zeros; out keeps
// 77, so a refusal writes nothing.
TEST(FlashStepsLanes, CombinationsWiderThanTheBusAreRefused) {
    const std::pair<unsigned, unsigned> bad[] = {{4, 4}, {8, 2}, {2, 8}, {3, 1}, {1, 0}, {0, 1}, {1, 3}, {16, 1}};
    for (auto [chips, bytes] : bad) {
        uint64_t out = 77;
        EXPECT_FALSE(TFlashSteps::ReplicateLanes(chips, bytes, 1, out)) << chips << "x" << bytes;
        EXPECT_EQ(out, 77u);
    }
}

// Scaling multiplies by the bus width: 0x555 x 2 = 0xAAA, x 4 = 0x1554, x 8 = 0x2AA8. For CPU
// types 60 and 63, addresses below 0x20 gain 0x100, while 0x20 itself and types 0 and 64 stay as
// they are.
TEST(FlashStepsLanes, AddressScalingAndTheXScaleRule) {
    EXPECT_EQ(TFlashSteps::ScaleAddress(0x555, 1), 0x555u);
    EXPECT_EQ(TFlashSteps::ScaleAddress(0x555, 2), 0xAAAu);
    EXPECT_EQ(TFlashSteps::ScaleAddress(0x555, 4), 0x1554u);
    EXPECT_EQ(TFlashSteps::ScaleAddress(0x555, 8), 0x2AA8u);
    EXPECT_EQ(TFlashSteps::ScaleAddress(0x555, 3), 0x555u);  // other widths leave it unscaled
    EXPECT_EQ(TFlashSteps::ApplyXScaleRule(60, 0x10), 0x110u);
    EXPECT_EQ(TFlashSteps::ApplyXScaleRule(63, 0x1F), 0x11Fu);
    EXPECT_EQ(TFlashSteps::ApplyXScaleRule(63, 0x20), 0x20u);
    EXPECT_EQ(TFlashSteps::ApplyXScaleRule(64, 0x10), 0x10u);
    EXPECT_EQ(TFlashSteps::ApplyXScaleRule(0, 0x10), 0x10u);
}

TEST_F(FlashStepsTest, TwoByteChipsOnABusScaleAddressAndRepeatData) {
    // All three number forms appear: $555 and 0x2AA as hex, and 85 as decimal, which is 0x55.
    const auto& ini = Ini(
        "[AMD:TEST]\n"
        "ResetSequence=2\n"
        "8Reset1A=$555\n8Reset1D=$AA\n"
        "8Reset2A=0x2AA\n8Reset2D=85\n");
    auto seq = Def("Reset", 8, 2);
    seq.Base = 0x10000000;
    std::vector<TFlashStep> steps;
    // Two 8-bit chips scale by 2, so $555 becomes 0xAAA and 0x2AA becomes 0x554 past Base. Each
    // data byte fills both lanes, while ChipData keeps a single lane.
    ASSERT_TRUE(TFlashSteps::Parse(ini, seq, 2, steps));
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].Address, 0x10000000u + 0xAAA);
    EXPECT_EQ(steps[0].Data, 0xAAAAu);
    EXPECT_EQ(steps[0].ChipData, 0xAAu);
    EXPECT_EQ(steps[1].Address, 0x10000000u + 0x554);
    EXPECT_EQ(steps[1].Data, 0x5555u);
    EXPECT_FALSE(steps[0].Read);
    EXPECT_EQ(sink_.Count(), 0u);
    // ResetSequence=2 is read from the file; the missing Unprotect count falls back to the given
    // default of 0.
    EXPECT_EQ(TFlashSteps::ReadSequenceCount(ini, "AMD:TEST", "Reset", -1), 2);
    EXPECT_EQ(TFlashSteps::ReadSequenceCount(ini, "AMD:TEST", "Unprotect", 0), 0);
}

TEST_F(FlashStepsTest, FourSixteenBitChipsGetTheValueInEveryLane) {
    const auto& ini = Ini("[AMD:TEST]\n16Reset1A=0\n16Reset1D=$F0\n16Read1A=0\n16Read1D=$F0\n");
    for (const char* stem : {"Reset", "Read"}) {
        std::vector<TFlashStep> steps;
        ASSERT_TRUE(TFlashSteps::Parse(ini, Def(stem, 16, 4), 1, steps));
        ASSERT_EQ(steps.size(), 1u);
        // $F0 lands in all four 16-bit lanes, for the Reset and Read stems alike.
        EXPECT_EQ(steps[0].Data, 0x00F000F000F000F0ull) << stem;
    }
}

TEST_F(FlashStepsTest, NegativeDataIsMaskedPerChip) {
    const auto& ini = Ini("[AMD:TEST]\n16Program1A=0\n16Program1D=-16\n");
    std::vector<TFlashStep> steps;
    ASSERT_TRUE(TFlashSteps::Parse(ini, Def("Program", 16, 2), 1, steps));
    // -16 is cut to 0xFFF0 per 16-bit chip before it fills both lanes.
    EXPECT_EQ(steps[0].Data, 0xFFF0FFF0u);
}

TEST_F(FlashStepsTest, MissingKeysAreNamedAsWrittenWithFileAndSection) {
    const auto& ini = Ini(
        "[AMD:TEST]\n"
        "16Reset1A=0\n16Reset1D=$F0\n16Reset2A=0\n"
        "16UnprotectSector1A=0\n16UnprotectSector1D=$60\n"
        "16UnprotectSector2A=0\n16UnprotectSector2D=$60\n");
    std::vector<TFlashStep> steps;
    // Parsing stops at the first missing key, 16Reset2D, clears the steps and reports that key
    // alone.
    EXPECT_FALSE(TFlashSteps::Parse(ini, Def("Reset", 16, 1), 2, steps));
    EXPECT_TRUE(steps.empty());
    ASSERT_EQ(sink_.Count(), 1u);
    EXPECT_TRUE(Starts(sink_.Last(), Missing("16Reset2D"))) << sink_.Last();

    sink_.Clear();
    // Asking for three steps where only two exist names the first key of step 3.
    EXPECT_FALSE(TFlashSteps::Parse(ini, Def("UnprotectSector", 16, 1), 3, steps));
    EXPECT_TRUE(steps.empty());
    ASSERT_EQ(sink_.Count(), 1u);
    EXPECT_TRUE(Starts(sink_.Last(), Missing("16UnprotectSector3A"))) << sink_.Last();

    sink_.Clear();
    EXPECT_FALSE(TFlashSteps::Parse(ini, Def("BuffProg", 16, 1), 1, steps));
    ASSERT_EQ(sink_.Count(), 1u);
    EXPECT_TRUE(Starts(sink_.Last(), Missing("16BuffProg1A"))) << sink_.Last();
}

// An address whose bus address passes the end of the flash reaches no chip: refused
// by its key, also where scaling it would wrap past the top of the address space.
TEST_F(FlashStepsTest, AnAddressBeyondTheFlashIsRefused) {
    // Base 0x10000 plus $8000 x 2 is 0x20000, equal to MaxAddress, and is accepted. $8001 gives
    // 0x20002 and is refused, as are the larger values, including $FFFFFFFFFFFFFFFF, whose
    // doubling would wrap.
    for (const char* a : {"99999999999", "$123456789", "$FFFFFFFFFFFFFFFF", "$8001"}) {
        SCOPED_TRACE(a);
        sink_.Clear();
        const auto& ini = Ini(std::string("[AMD:TEST]\n16SectorErase1A=") + a + "\n16SectorErase1D=$AA\n");
        auto seq = Def("SectorErase", 16, 1);
        seq.Base = 0x10000;
        seq.MaxAddress = 0x20000;  // scaled by 2: $8000 is the last chip address that fits
        // Seeded with one step to show that a refusal empties the vector.
        std::vector<TFlashStep> steps{TFlashStep{}};
        EXPECT_FALSE(TFlashSteps::Parse(ini, seq, 1, steps));
        EXPECT_TRUE(steps.empty());
        ASSERT_EQ(sink_.Count(), 1u);
        EXPECT_TRUE(Starts(sink_.Last(), Bad("16SectorErase1A", a))) << sink_.Last();
    }
    sink_.Clear();
    const auto& ini = Ini("[AMD:TEST]\n16SectorErase1A=$8000\n16SectorErase1D=$AA\n");
    auto seq = Def("SectorErase", 16, 1);
    seq.Base = 0x10000;
    seq.MaxAddress = 0x20000;
    std::vector<TFlashStep> steps;
    ASSERT_TRUE(TFlashSteps::Parse(ini, seq, 1, steps));
    EXPECT_EQ(steps[0].Address, 0x20000u);
    EXPECT_EQ(sink_.Count(), 0u);
}

TEST_F(FlashStepsTest, MalformedValuesAreRefusedWithOneMessageAndNoSteps) {
    struct Case {
        const char* a;
        const char* d;
        TStepNumberRule addressRule;
        TStepNumberRule dataRule;
        const char* key;
    };
    // Under number entry, zz, $5G5 and ABCD are refused, and a blank value counts as missing. The
    // plain-integer rule refuses F0, which has no prefix, and 4294967296, which is 2^32. READ and
    // WRITE are refused because their Allow flags are not set.
    const Case cases[] = {
        {"zz", "$F0", STEP_NUMBER_ENTRY_64, STEP_PLAIN_INTEGER, "8Reset1A"},   // number entry: invalid
        {"", "$F0", STEP_NUMBER_ENTRY_64, STEP_PLAIN_INTEGER, "8Reset1A"},     // blank
        {"$5G5", "$F0", STEP_NUMBER_ENTRY_64, STEP_PLAIN_INTEGER, "8Reset1A"}, // "$" raises in number entry
        {"0", "F0", STEP_NUMBER_ENTRY_64, STEP_PLAIN_INTEGER, "8Reset1D"},     // plain integer: invalid
        {"0", "4294967296", STEP_NUMBER_ENTRY_64, STEP_PLAIN_INTEGER, "8Reset1D"},
        {"0", "READ", STEP_NUMBER_ENTRY_64, STEP_PLAIN_INTEGER, "8Reset1D"},  // READ not allowed here
        {"0", "ABCD", STEP_NUMBER_ENTRY_64, STEP_NUMBER_ENTRY_64, "8Reset1D"},
        {"WRITE", "$F0", STEP_PLAIN_INTEGER, STEP_PLAIN_INTEGER, "8Reset1A"},  // WRITE not allowed here
    };
    for (const auto& c : cases) {
        sink_.Clear();
        const auto& ini = Ini(std::string("[AMD:TEST]\n8Reset1A=") + c.a + "\n8Reset1D=" + c.d + "\n");
        auto seq = Def("Reset", 8, 1);
        seq.AddressRule = c.addressRule;
        seq.DataRule = c.dataRule;
        std::vector<TFlashStep> steps{TFlashStep{}};
        EXPECT_FALSE(TFlashSteps::Parse(ini, seq, 1, steps)) << c.a << " / " << c.d;
        EXPECT_TRUE(steps.empty());
        // The message names the key of the bad letter, so the expected value is the address or the
        // data, chosen by the key's last letter.
        const std::string value = std::string(c.key).back() == 'A' ? c.a : c.d;
        ASSERT_EQ(sink_.Count(), 1u);
        EXPECT_TRUE(Starts(sink_.Last(), value.empty() ? Missing(c.key) : Bad(c.key, value))) << sink_.Last();
    }
}

TEST_F(FlashStepsTest, NumberEntryRulesApplyToNumberEntryValues) {
    // With the data rule set to number entry, 555 reads as decimal, 10d reads as decimal 10, and
    // $FFFFFFFFFFFFFFFF is cut to the 8-bit lane, 0xFF.
    const auto& ini = Ini(
        "[AMD:TEST]\n"
        "8X1A=555\n8X1D=0x90\n"
        "8X2A=$2AA\n8X2D=10d\n"
        "8X3A=0x10\n8X3D=$FFFFFFFFFFFFFFFF\n");
    auto seq = Def("X", 8, 1);
    seq.DataRule = STEP_NUMBER_ENTRY_64;
    std::vector<TFlashStep> steps;
    ASSERT_TRUE(TFlashSteps::Parse(ini, seq, 3, steps));
    EXPECT_EQ(steps[0].Address, 555u);
    EXPECT_EQ(steps[0].Data, 0x90u);
    EXPECT_EQ(steps[1].Address, 0x2AAu);
    EXPECT_EQ(steps[1].Data, 10u);
    EXPECT_EQ(steps[2].Address, 0x10u);
    EXPECT_EQ(steps[2].Data, 0xFFu);
    EXPECT_EQ(sink_.Count(), 0u);
}

TEST_F(FlashStepsTest, PlaceholdersAreExactAndOnlyWhereAllowed) {
    const auto& ini = Ini(
        "[AMD:TEST]\n"
        "16P1A=WRITE\n16P1D=$30\n"
        "16P2A=0\n16P2D=COUNT\n"
        "16P3A=1\n16P3D=READ\n"
        "16P4A=1\n16P4D=read\n");
    // 16 bits on 2 chips scale by 4. WRITE takes WriteAddress as given, neither scaled nor added
    // to Base. COUNT sets DataIsCount with data 0 at Base. READ at address 1 lands at 0x1000 + 4 =
    // 0x1004.
    auto seq = Def("P", 16, 2);
    seq.Base = 0x1000;
    seq.AllowWriteAddress = true;
    seq.WriteAddress = 0x8004;
    seq.AllowCount = true;
    seq.AllowRead = true;
    std::vector<TFlashStep> steps;
    ASSERT_TRUE(TFlashSteps::Parse(ini, seq, 3, steps));
    EXPECT_TRUE(steps[0].AddressIsWrite);
    EXPECT_EQ(steps[0].Address, 0x8004u);
    EXPECT_EQ(steps[0].Data, 0x00300030u);
    EXPECT_TRUE(steps[1].DataIsCount);
    EXPECT_EQ(steps[1].Data, 0u);
    EXPECT_EQ(steps[1].Address, 0x1000u);
    EXPECT_TRUE(steps[2].Read);
    EXPECT_EQ(steps[2].Address, 0x1004u);

    // Lower-case "read" is no placeholder and no number.
    EXPECT_FALSE(TFlashSteps::Parse(ini, seq, 4, steps));
    EXPECT_TRUE(Starts(sink_.Last(), Bad("16P4D", "read"))) << sink_.Last();

    // Steps for the resident routine cannot read.
    std::vector<TFlashCommandStep> commands;
    sink_.Clear();
    // BuildCommandSteps refuses READ even with AllowRead set. The first two steps still build,
    // keeping WRITE's address and the doubled $30.
    EXPECT_FALSE(TFlashSteps::BuildCommandSteps(ini, seq, 3, commands));
    EXPECT_TRUE(Starts(sink_.Last(), Bad("16P3D", "READ"))) << sink_.Last();
    ASSERT_TRUE(TFlashSteps::BuildCommandSteps(ini, seq, 2, commands));
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].Address, 0x8004u);
    EXPECT_EQ(commands[0].Data, 0x00300030u);
}

TEST_F(FlashStepsTest, XScaleLowAddressesMoveUp) {
    const auto& ini = Ini("[AMD:TEST]\n8Reset1A=$10\n8Reset1D=$F0\n8Reset2A=$20\n8Reset2D=$F0\n");
    auto seq = Def("Reset", 8, 1);
    // With CPU type 61 and a scale of 1, $10 moves up to 0x110 and $20 stays.
    seq.CpuType = 61;
    std::vector<TFlashStep> steps;
    ASSERT_TRUE(TFlashSteps::Parse(ini, seq, 2, steps));
    EXPECT_EQ(steps[0].Address, 0x110u);
    EXPECT_EQ(steps[1].Address, 0x20u);
}

TEST_F(FlashStepsTest, NothingIsReadForACountOfZeroOrLess) {
    const auto& ini = Ini("[AMD:TEST]\n");
    std::vector<TFlashStep> steps{TFlashStep{}};
    // A count of 0 or less succeeds on an empty section, clears the steps and sends no message.
    EXPECT_TRUE(TFlashSteps::Parse(ini, Def("Reset", 8, 1), 0, steps));
    EXPECT_TRUE(steps.empty());
    EXPECT_TRUE(TFlashSteps::Parse(ini, Def("Reset", 8, 1), -3, steps));
    EXPECT_EQ(sink_.Count(), 0u);
}

TEST_F(FlashStepsTest, UnsupportedBusesAndTooManyStepsAreRefusedBeforeAnyKeyIsRead) {
    const auto& ini = Ini("[AMD:TEST]\n32Reset1A=0\n32Reset1D=$F0\n8Reset1A=0\n8Reset1D=$F0\n");
    std::vector<TFlashStep> steps;
    // 4 chips of 32 bits would need a 16-byte bus; 12-bit and 0-bit chips are refused as well.
    EXPECT_FALSE(TFlashSteps::Parse(ini, Def("Reset", 32, 4), 1, steps));
    EXPECT_EQ(sink_.Last(), "Unsupported flash bus : 4 chips of 32 bits");
    EXPECT_FALSE(TFlashSteps::Parse(ini, Def("Reset", 12, 1), 1, steps));
    EXPECT_FALSE(TFlashSteps::Parse(ini, Def("Reset", 0, 1), 1, steps));
    auto seq = Def("Reset", 8, 1);
    seq.MaxSteps = 6;
    sink_.Clear();
    // Seven steps against MaxSteps 6 are refused with the sequence-count message, which names the
    // ResetSequence key and the range 1 to 6.
    EXPECT_FALSE(TFlashSteps::Parse(ini, seq, 7, steps));
    EXPECT_EQ(sink_.Last(), dir_.file("flash.ini") +
                                ", section [AMD:TEST]: the key ResetSequence is missing or empty; it takes the number "
                                "of Reset steps, 1 to 6");
}

}  // namespace
