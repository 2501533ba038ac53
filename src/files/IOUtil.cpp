/*
 * Parses typed numbers and formats hex text through TIOUtils' class-level methods. These share
 * three atomic settings: the hex prefix, the default input radix and the validity flag of the most
 * recent parse. Both StringToNumber widths run the one ParseEntry template with a different
 * converter.
 */
#include "files/IOUtil.h"

#include <atomic>

#include "platform/Convert.h"
#include "platform/Messages.h"

TIOUtils* IOUtils = nullptr;

namespace {

std::atomic<uint8_t> g_display_hex_as{DISPLAY_AS_0x};
std::atomic<uint8_t> g_default_input_radix{DECIMAL_RADIX};
std::atomic<bool> g_last_conversion_valid{false};

// Shared parse of both widths; `convert` is bh::StrToInt or bh::StrToInt64.
template <class Convert>
auto ParseEntry(const std::string& entry, Convert convert) -> decltype(convert(entry)) {
    using Result = decltype(convert(entry));
    // Set first so every parse starts valid; only the blank and invalid paths below clear it.
    g_last_conversion_valid = true;
    const size_t length = entry.size();
    size_t first = 0;
    while (first < length && entry[first] == ' ') ++first;
    if (first == length) {
        bh::ShowMessage("Field is Blank. Entry Ignored");
        g_last_conversion_valid = false;
        return 0;
    }
    // A leading "$": the conversion error reaches the caller unhandled.
    if (entry[first] == '$') return convert(entry);
    try {
        if (length >= 3 && first + 1 < length && entry[first] == '0' &&
            (entry[first + 1] == 'x' || entry[first + 1] == 'X')) {
            // The "0x" prefix is rewritten to "$", so "0x1F" converts as "$1F", which is 31.
            return convert("$" + entry.substr(first + 2));
        }
        const char last = entry[length - 1];
        // The trailing "d" is dropped along with the leading spaces, so "  12d" converts "12".
        // This check wins over a hex default radix.
        if (last == 'd' || last == 'D') return convert(entry.substr(first, length - 1 - first));
        // With HEX_RADIX a plain "10" becomes "$10", which is 16.
        if (g_default_input_radix == HEX_RADIX) return convert("$" + entry.substr(first));
        return convert(entry);
    } catch (const bh::EConvertError&) {
        bh::ShowMessage(entry + " is not a valid number. Entry Ignored");
        g_last_conversion_valid = false;
        return Result{0};
    }
}

}  // namespace

uint32_t TIOUtils::StringToNumber(const std::string& entry) {
    return static_cast<uint32_t>(ParseEntry(entry, [](const std::string& t) { return bh::StrToInt(t); }));
}

int64_t TIOUtils::StringToNumber64(const std::string& entry) {
    return ParseEntry(entry, [](const std::string& t) { return bh::StrToInt64(t); });
}

bool TIOUtils::LastConversionValid() { return g_last_conversion_valid; }

std::string TIOUtils::NumberToString(int64_t value, int digits) {
    // An out-of-range count falls back to no padding.
    if (digits > 32 || digits < 0) digits = 0;
    static const char kHex[] = "0123456789ABCDEF";
    char buffer[16];
    int count = 0;
    uint64_t v = static_cast<uint64_t>(value);
    // Digits are gathered least significant first, then copied out in reverse; 16 slots hold the
    // widest 64-bit value. Example: 255 with 4 digits gathers "FF" in reverse, adds two zeros of
    // padding and gives "0x00FF".
    do {
        buffer[count++] = kHex[v & 0xF];
        v >>= 4;
    } while (v != 0);
    std::string out = DisplayHexAs() == DISPLAY_AS_DOLLAR ? "$" : "0x";
    if (digits > count) out.append(static_cast<size_t>(digits - count), '0');
    while (count > 0) out.push_back(buffer[--count]);
    return out;
}

void TIOUtils::SetDisplayHexAs(DISPLAY_AS_TYPE as) { g_display_hex_as = as; }
DISPLAY_AS_TYPE TIOUtils::DisplayHexAs() { return static_cast<DISPLAY_AS_TYPE>(g_display_hex_as.load()); }
void TIOUtils::SetDefaultInputRadix(RADIX_TYPE radix) { g_default_input_radix = radix; }
RADIX_TYPE TIOUtils::DefaultInputRadix() { return static_cast<RADIX_TYPE>(g_default_input_radix.load()); }

bool TIOUtils::CompareNumbers(uint32_t a, bool greater, uint32_t b) { return greater ? a > b : a < b; }
bool TIOUtils::CompareNumbers64(int64_t x, bool greater, int64_t y) { return greater ? x > y : x < y; }
