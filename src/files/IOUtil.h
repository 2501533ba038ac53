#pragma once
// Number entry and display shared by every window: parsing of typed addresses and
// values, and hexadecimal display with the program-wide prefix.
#include <cstdint>
#include <string>

enum DISPLAY_AS_TYPE : uint8_t { DISPLAY_AS_0x = 0, DISPLAY_AS_DOLLAR = 1 };
enum RADIX_TYPE : uint8_t { DECIMAL_RADIX = 0, HEX_RADIX = 1 };

// No instance is ever created: the operations are class-level and use three
// module-level settings (hex prefix, default radix, last-conversion flag).
class TIOUtils {
public:
    // Parse an entry. A leading "$" or "0x"/"0X" means hexadecimal, else a trailing
    // "d"/"D" means decimal, else the default radix applies.
    // A blank entry shows "Field is Blank. Entry Ignored"; an invalid one shows
    // "<entry> is not a valid number. Entry Ignored"; both yield 0 and clear
    // LastConversionValid. An invalid entry starting with "$" raises
    // bh::EConvertError instead (no message, LastConversionValid stays true).
    static uint32_t StringToNumber(const std::string& entry);
    static int64_t StringToNumber64(const std::string& entry);
    static bool LastConversionValid();

    // Prefix + upper-case hex digits, zero-padded to at least `digits` (a count
    // above 32 counts as 0; a negative value shows all 16 digits).
    static std::string NumberToString(int64_t value, int digits);

    static void SetDisplayHexAs(DISPLAY_AS_TYPE as);
    static DISPLAY_AS_TYPE DisplayHexAs();
    static void SetDefaultInputRadix(RADIX_TYPE radix);
    static RADIX_TYPE DefaultInputRadix();

    // With `greater` true: a > b, else a < b (unsigned / signed respectively).
    static bool CompareNumbers(uint32_t a, bool greater, uint32_t b);
    static bool CompareNumbers64(int64_t x, bool greater, int64_t y);
};

// The module-level reference; no instance is created, it stays null.
extern TIOUtils* IOUtils;
