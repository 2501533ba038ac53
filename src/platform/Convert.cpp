/*
 * Converts text to signed 32- or 64-bit integers through one parser. It skips spaces, reads a sign
 * and a hex prefix, builds an unsigned magnitude with an overflow check per digit, then negates it
 * in two's complement within the width. TryStrToInt turns the exception into nullopt.
 */
#include "platform/Convert.h"

namespace bh {
namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Parses into an unsigned magnitude; `bits` is 32 or 64.
uint64_t Convert(const std::string& text, int bits) {
    // Only spaces are skipped: a leading tab, like any character after the digits, makes the text
    // invalid.
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && text[i] == ' ') ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    bool hex = false;
    if (i < n && text[i] == '$') {
        hex = true;
        ++i;
    } else if (i < n && (text[i] == 'x' || text[i] == 'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    // Nothing left after the sign and prefix, as in "", "-" or "0x", is invalid.
    if (i >= n) throw EConvertError(InvalidIntegerText(text));
    const uint64_t unsigned_max = bits == 32 ? 0xFFFFFFFFull : ~0ull;
    uint64_t value = 0;
    if (hex) {
        for (; i < n; ++i) {
            int d = HexDigit(text[i]);
            if (d < 0) throw EConvertError(InvalidIntegerText(text));
            // Checked before the shift: for 32 bits any value above 0x0FFFFFFF would lose high
            // bits, so a ninth significant hex digit throws while "$FFFFFFFF" passes.
            if (value > (unsigned_max >> 4)) throw EConvertError(InvalidIntegerText(text));
            value = (value << 4) | static_cast<uint64_t>(d);
        }
        // Two's complement within the width: "-$1" becomes 0xFFFFFFFF, which StrToInt reads as -1.
        if (negative) value = (~value + 1) & unsigned_max;
        return value;
    }
    // Decimal: magnitude limited by the signed range.
    const uint64_t limit = (bits == 32 ? 0x7FFFFFFFull : 0x7FFFFFFFFFFFFFFFull) + (negative ? 1 : 0);
    for (; i < n; ++i) {
        char c = text[i];
        if (c < '0' || c > '9') throw EConvertError(InvalidIntegerText(text));
        uint64_t d = static_cast<uint64_t>(c - '0');
        // Rejects value*10 + d above limit without overflowing; for 32 bits "-2147483648" passes
        // (limit 2147483648) but "2147483648" throws.
        if (value > (limit - d) / 10) throw EConvertError(InvalidIntegerText(text));
        value = value * 10 + d;
    }
    if (negative) value = (~value + 1) & unsigned_max;
    return value;
}

}  // namespace

std::string InvalidIntegerText(const std::string& text) { return "'" + text + "' is not a valid integer value"; }

int32_t StrToInt(const std::string& text) {
    return static_cast<int32_t>(static_cast<uint32_t>(Convert(text, 32)));
}

int64_t StrToInt64(const std::string& text) { return static_cast<int64_t>(Convert(text, 64)); }

std::optional<int32_t> TryStrToInt(const std::string& text) {
    try {
        return StrToInt(text);
    } catch (const EConvertError&) {
        return std::nullopt;
    }
}

}  // namespace bh
