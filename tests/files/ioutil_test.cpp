/*
 * Tests TIOUtils, which turns typed entries into numbers under a default input radix, formats
 * numbers as prefixed hex and compares them. The radix and the hex display style are process-wide
 * settings, so the fixture saves them before each test and restores them afterwards; tests may
 * change them freely in between. Parser messages go to a recording sink, so each test can count
 * them and read their text. Each conversion leaves its verdict in LastConversionValid, so a test
 * reads that flag right after the call it checks.
 */
#include <gtest/gtest.h>

#include <string>

#include "files/IOUtil.h"
#include "platform/Convert.h"
#include "platform/Messages.h"

namespace {

class IOUtilTest : public ::testing::Test {
protected:
    // The caller's settings are saved before the radix is forced to decimal, so every test starts
    // in decimal whatever ran before, and TearDown puts both settings back.
    void SetUp() override {
        saved_radix_ = TIOUtils::DefaultInputRadix();
        saved_prefix_ = TIOUtils::DisplayHexAs();
        TIOUtils::SetDefaultInputRadix(DECIMAL_RADIX);
    }
    void TearDown() override {
        TIOUtils::SetDefaultInputRadix(saved_radix_);
        TIOUtils::SetDisplayHexAs(saved_prefix_);
    }

    // sink_ is declared before scoped_, so it already exists when scoped_ is built from it and is
    // destroyed after scoped_, as C++ destroys members in reverse order.
    bh::RecordingSink sink_;
    bh::ScopedMessageSink scoped_{sink_};
    RADIX_TYPE saved_radix_{};
    DISPLAY_AS_TYPE saved_prefix_{};
};

// Used only for trace text; any radix other than HEX_RADIX prints as "decimal".
const char* RadixName(RADIX_TYPE r) { return r == HEX_RADIX ? "hex" : "decimal"; }

// The same entry goes through both the 32-bit and the 64-bit parser. "-31" wraps to 0xFFFFFFE1
// (2^32 - 31) in 32 bits but stays -31 in 64 bits. "$FFFFFFFF" gives 4294967295 in 64 bits, not
// -1. Under the hex radix, "1D" is decimal 1 with a D suffix, while "$1D" is 29.
TEST_F(IOUtilTest, ValidEntriesInEveryNotation) {
    struct Case {
        const char* entry;
        RADIX_TYPE radix;
        uint32_t value;
        int64_t value64;
    } cases[] = {
        {"0x1F", DECIMAL_RADIX, 31, 31},   {"0X1F", DECIMAL_RADIX, 31, 31},
        {"$1F", DECIMAL_RADIX, 31, 31},    {"$1f", DECIMAL_RADIX, 31, 31},
        {"31", DECIMAL_RADIX, 31, 31},     {"31d", DECIMAL_RADIX, 31, 31},
        {"31D", DECIMAL_RADIX, 31, 31},    {"x1F", DECIMAL_RADIX, 31, 31},
        {"  31d", DECIMAL_RADIX, 31, 31},  {"  31", DECIMAL_RADIX, 31, 31},
        {"  $1F", DECIMAL_RADIX, 31, 31},  {"  0x1F", DECIMAL_RADIX, 31, 31},
        {"-31", DECIMAL_RADIX, 0xFFFFFFE1, -31},
        {"$FFFFFFFF", DECIMAL_RADIX, 0xFFFFFFFF, 0xFFFFFFFFLL},
        {"0xFFFFFFFF", DECIMAL_RADIX, 0xFFFFFFFF, 0xFFFFFFFFLL},
        // Under the hexadecimal radix: bare digits are hex, a final d/D still means decimal.
        {"1F", HEX_RADIX, 31, 31},         {"ff", HEX_RADIX, 255, 255},
        {"1D", HEX_RADIX, 1, 1},           {"31d", HEX_RADIX, 31, 31},
        {"$1D", HEX_RADIX, 29, 29},        {"0x1D", HEX_RADIX, 29, 29},
        {"  10", HEX_RADIX, 16, 16},       {"FFFFFFFF", HEX_RADIX, 0xFFFFFFFF, 0xFFFFFFFFLL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.entry) + " / " + RadixName(c.radix));
        // The radix is set for each case, because cases of both radixes are mixed in one table.
        TIOUtils::SetDefaultInputRadix(c.radix);
        EXPECT_EQ(TIOUtils::StringToNumber(c.entry), c.value);
        // The flag is checked after each call, since it reflects only the latest conversion.
        EXPECT_TRUE(TIOUtils::LastConversionValid());
        EXPECT_EQ(TIOUtils::StringToNumber64(c.entry), c.value64);
        EXPECT_TRUE(TIOUtils::LastConversionValid());
    }
    // Valid entries must post no message; the last text is printed to explain any that appears.
    EXPECT_EQ(sink_.Count(), 0u) << sink_.Last();
}

// An empty or all-blank entry gives 0 and an invalid flag, and each parser posts its own plain
// message, so every entry yields exactly two.
TEST_F(IOUtilTest, BlankEntryShowsItsMessage) {
    for (const char* entry : {"", " ", "    "}) {
        // Cleared per entry so the count of two covers only this entry's pair of calls.
        sink_.Clear();
        EXPECT_EQ(TIOUtils::StringToNumber(entry), 0u);
        EXPECT_FALSE(TIOUtils::LastConversionValid());
        EXPECT_EQ(TIOUtils::StringToNumber64(entry), 0);
        EXPECT_FALSE(TIOUtils::LastConversionValid());
        ASSERT_EQ(sink_.Count(), 2u);
        for (const auto& e : sink_.Entries()) {
            EXPECT_EQ(e.kind, bh::MessageKind::Plain);
            EXPECT_EQ(e.text, "Field is Blank. Entry Ignored");
        }
    }
}

// Each bad entry yields 0, an invalid flag and one plain message that echoes the entry. Leading
// blanks are accepted but trailing ones are not. "4294967295" fails in decimal for the 32-bit
// parser, though "$FFFFFFFF" passes in the first test. "ABCD" under hex loses its final D as a
// decimal suffix, which leaves "ABC" as a bad decimal number.
TEST_F(IOUtilTest, InvalidEntryShowsItsMessageAndYieldsZero) {
    struct Case {
        const char* entry;
        RADIX_TYPE radix;
    } cases[] = {
        {"0x", DECIMAL_RADIX},         {"0x", HEX_RADIX},           // too short to be a prefix
        {"  0x", DECIMAL_RADIX},       {"0xZZ", DECIMAL_RADIX},     // prefix without digits
        {"31 ", DECIMAL_RADIX},        {" 31 ", HEX_RADIX},         // trailing blank
        {"1F", DECIMAL_RADIX},         {"12G", HEX_RADIX},
        {"ABCD", HEX_RADIX},                                        // read as decimal "ABC"
        {"d", DECIMAL_RADIX},          {"4294967295", DECIMAL_RADIX},
        {"0x100000000", DECIMAL_RADIX}, {"--1", DECIMAL_RADIX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("'") + c.entry + "' / " + RadixName(c.radix));
        TIOUtils::SetDefaultInputRadix(c.radix);
        sink_.Clear();
        EXPECT_EQ(TIOUtils::StringToNumber(c.entry), 0u);
        EXPECT_FALSE(TIOUtils::LastConversionValid());
        ASSERT_EQ(sink_.Count(), 1u);
        EXPECT_EQ(sink_.Entries()[0].kind, bh::MessageKind::Plain);
        EXPECT_EQ(sink_.Last(), std::string(c.entry) + " is not a valid number. Entry Ignored");
    }
}

// A bad entry that starts with '$' does not post a message. It raises EConvertError to the caller
// instead, and the flag is left true. "$100000000" is 2^32, one past the 32-bit range.
TEST_F(IOUtilTest, DollarEntryRaisesToTheCaller) {
    for (const char* entry : {"$", "$G", "  $1G", "$1F ", "$100000000"}) {
        SCOPED_TRACE(entry);
        // The blank entry first sets the flag to false, so the later true check shows that the '$'
        // path itself set it.
        TIOUtils::StringToNumber("");  // leaves LastConversionValid false
        sink_.Clear();
        try {
            TIOUtils::StringToNumber(entry);
            ADD_FAILURE() << "no error";
        } catch (const bh::EConvertError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("'") + entry + "' is not a valid integer value");
        }
        EXPECT_TRUE(TIOUtils::LastConversionValid());
        EXPECT_EQ(sink_.Count(), 0u);
    }
    // Seventeen hex digits overflow 64 bits, and the 64-bit parser raises in the same way.
    EXPECT_THROW(TIOUtils::StringToNumber64("$10000000000000000"), bh::EConvertError);
    EXPECT_TRUE(TIOUtils::LastConversionValid());
}

// "$FFFFFFFFFFFFFFFF" wraps to -1. "4294967295", which the 32-bit parser refuses, is accepted
// here, and a d suffix allows 4294967296.
TEST_F(IOUtilTest, SixtyFourBitEntries) {
    struct Case {
        const char* entry;
        int64_t value;
    } cases[] = {
        {"$FFFFFFFFFFFFFFFF", -1},         {"0x100000000", 0x100000000LL},
        {"4294967295", 4294967295LL},      {"4294967296d", 4294967296LL},
        {"-9223372036854775808", INT64_MIN}, {"0x7FFFFFFFFFFFFFFF", INT64_MAX},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TIOUtils::StringToNumber64(c.entry), c.value) << c.entry;
        EXPECT_TRUE(TIOUtils::LastConversionValid()) << c.entry;
    }
    // This is 2^63, one above INT64_MAX. The negative -2^63 above is accepted, but this entry is
    // refused with the usual message rather than raised.
    EXPECT_EQ(TIOUtils::StringToNumber64("9223372036854775808"), 0);
    EXPECT_FALSE(TIOUtils::LastConversionValid());
    EXPECT_EQ(sink_.Last(), "9223372036854775808 is not a valid number. Entry Ignored");
}

// Digits are zero-padded to the count asked for and never cut when the value needs more. Negative
// values print as 64-bit two's complement, so -1 with 4 digits gives sixteen F's and -2 with 20
// gives four zeros and then sixteen digits. A count above 32 behaves like 0.
TEST_F(IOUtilTest, NumberToStringDigitsAndPrefix) {
    struct Case {
        int64_t value;
        int digits;
        const char* digits_text;
    } cases[] = {
        {255, 4, "00FF"},
        {0x12345, 2, "12345"},  // more digits than asked
        {0xABCDEF, 8, "00ABCDEF"},
        {0, 0, "0"},
        {0, 1, "0"},
        {-1, 4, "FFFFFFFFFFFFFFFF"},
        {-2, 20, "0000FFFFFFFFFFFFFFFE"},
        {255, 32, "000000000000000000000000000000FF"},
        {255, 33, "FF"},  // above 32 counts as 0
        {INT64_MIN, 0, "8000000000000000"},
    };
    for (const auto& c : cases) {
        // The prefix comes only from the display setting, so each case is formatted once per style
        // with identical digits.
        TIOUtils::SetDisplayHexAs(DISPLAY_AS_DOLLAR);
        EXPECT_EQ(TIOUtils::NumberToString(c.value, c.digits), std::string("$") + c.digits_text);
        TIOUtils::SetDisplayHexAs(DISPLAY_AS_0x);
        EXPECT_EQ(TIOUtils::NumberToString(c.value, c.digits), std::string("0x") + c.digits_text);
    }
}

TEST_F(IOUtilTest, SettingsRoundTripAndFormattedValuesParseBack) {
    TIOUtils::SetDisplayHexAs(DISPLAY_AS_DOLLAR);
    EXPECT_EQ(TIOUtils::DisplayHexAs(), DISPLAY_AS_DOLLAR);
    TIOUtils::SetDefaultInputRadix(HEX_RADIX);
    EXPECT_EQ(TIOUtils::DefaultInputRadix(), HEX_RADIX);
    // All calls here are static; the test checks that they work while the global IOUtils pointer
    // is null.
    EXPECT_EQ(IOUtils, nullptr);
    for (DISPLAY_AS_TYPE as : {DISPLAY_AS_0x, DISPLAY_AS_DOLLAR}) {
        TIOUtils::SetDisplayHexAs(as);
        // Eight-digit output under the hex radix parses back to the same 32-bit value with either
        // prefix, including the all-ones value.
        for (uint32_t v : {0u, 0x1Du, 0xFFFF0000u, 0xFFFFFFFFu}) {
            EXPECT_EQ(TIOUtils::StringToNumber(TIOUtils::NumberToString(v, 8)), v);
        }
    }
}

// A true flag asks whether a > b, and a false flag asks whether a < b, so equal values give false
// both ways. The 32-bit form compares unsigned (0xFFFFFFFF > 1) and the 64-bit form compares
// signed (-1 < 1).
TEST_F(IOUtilTest, CompareNumbers) {
    struct Case {
        uint32_t a, b;
        bool greater, less;
    } cases[] = {{1, 2, false, true}, {2, 1, true, false}, {5, 5, false, false},
                 {0xFFFFFFFF, 1, true, false}};  // unsigned
    for (const auto& c : cases) {
        EXPECT_EQ(TIOUtils::CompareNumbers(c.a, true, c.b), c.greater) << c.a << " " << c.b;
        EXPECT_EQ(TIOUtils::CompareNumbers(c.a, false, c.b), c.less) << c.a << " " << c.b;
    }
    struct Case64 {
        int64_t x, y;
        bool greater, less;
    } cases64[] = {{1, 2, false, true}, {2, 1, true, false}, {-7, -7, false, false},
                   {-1, 1, false, true}};  // signed
    for (const auto& c : cases64) {
        EXPECT_EQ(TIOUtils::CompareNumbers64(c.x, true, c.y), c.greater) << c.x << " " << c.y;
        EXPECT_EQ(TIOUtils::CompareNumbers64(c.x, false, c.y), c.less) << c.x << " " << c.y;
    }
}

}  // namespace
