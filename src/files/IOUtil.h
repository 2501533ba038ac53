#pragma once
// Number entry and display shared by every window: parsing of typed addresses and
// values, and hexadecimal display with the program-wide prefix.
#include <cstdint>
#include <string>

enum DISPLAY_AS_TYPE : uint8_t { DISPLAY_AS_0x = 0, DISPLAY_AS_DOLLAR = 1 };
enum RADIX_TYPE : uint8_t { DECIMAL_RADIX = 0, HEX_RADIX = 1 };

class TIOUtils {
public:
    // Parse an entry; a blank or invalid entry shows its message and yields 0.
    // An invalid entry starting with "$" raises bh::EConvertError instead.
    static uint32_t StringToNumber(const std::string& entry);
    static int64_t StringToNumber64(const std::string& entry);
    static bool LastConversionValid();

    // Prefix + upper-case hex digits, zero-padded to at least `digits`.
    static std::string NumberToString(int64_t value, int digits);

    static void SetDisplayHexAs(DISPLAY_AS_TYPE as);
    static DISPLAY_AS_TYPE DisplayHexAs();
    static void SetDefaultInputRadix(RADIX_TYPE radix);
    static RADIX_TYPE DefaultInputRadix();

    static bool CompareNumbers(uint32_t a, bool greater, uint32_t b);
    static bool CompareNumbers64(int64_t x, bool greater, int64_t y);
};
