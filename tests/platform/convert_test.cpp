/*
 * Checks the integer parser: StrToInt reads decimal, or hex after "$", "0x", "0X", "x" or "X",
 * with leading spaces and one sign, and throws EConvertError quoting the text for anything else;
 * StrToInt64 does the same over 64 bits.
 */
#include <gtest/gtest.h>

#include "platform/Convert.h"

using bh::EConvertError;
using bh::StrToInt;
using bh::StrToInt64;

TEST(StrToInt, AcceptsEveryPrefixAndSign) {
    struct Case {
        const char* text;
        int32_t value;
    } cases[] = {
        {"31", 31},        {"$1F", 31},       {"0x1F", 31},      {"0X1f", 31},  {"x1F", 31},
        {"X1F", 31},       {"  31", 31},      {"+31", 31},       {"-31", -31},  {"-$1", -1},
        {"$FFFFFFFF", -1}, {"$000000001F", 31}, {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
    };
    // Hex text is read as 32 bits, so "$FFFFFFFF" gives -1, while leading zeros do not count
    // toward the width: "$000000001F" is 31, but "$100000000", with nine significant digits, is
    // refused.
    for (const auto& c : cases) EXPECT_EQ(StrToInt(c.text), c.value) << c.text;
}

TEST(StrToInt, RejectsMalformedTextWithItsMessage) {
    for (const char* text : {"", " ", "1F", "31 ", "$", "0x", "$1G", "2147483648", "$100000000",
                             "--1", "31;c", "- 1"}) {
        try {
            StrToInt(text);
            ADD_FAILURE() << "accepted '" << text << "'";
        } catch (const EConvertError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("'") + text + "' is not a valid integer value");
        }
    }
}

TEST(StrToInt64, UsesTheWholeSixtyFourBitRange) {
    EXPECT_EQ(StrToInt64("$FFFFFFFFFFFFFFFF"), -1);
    EXPECT_EQ(StrToInt64("$100000000"), 0x100000000LL);
    EXPECT_EQ(StrToInt64("9223372036854775807"), INT64_MAX);
    EXPECT_EQ(StrToInt64("-9223372036854775808"), INT64_MIN);
    EXPECT_THROW(StrToInt64("9223372036854775808"), EConvertError);
    EXPECT_THROW(StrToInt64("$10000000000000000"), EConvertError);
}
