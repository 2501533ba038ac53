#pragma once
// The typed conversion error and the signed integer conversion that every number
// entry in the program rests on.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace bh {

// Raised by a failed text-to-integer conversion; its text is what the user sees.
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Signed integer conversion of a text: optional leading blanks, an optional sign,
// then decimal digits, or hexadecimal digits after "$", "0x", "0X", "x" or "X".
// Nothing may follow the digits. Decimal values must lie in the signed range;
// hexadecimal values may use the whole unsigned pattern (FFFFFFFF reads as -1).
// Throws EConvertError("'<text>' is not a valid integer value").
int32_t StrToInt(const std::string& text);
int64_t StrToInt64(const std::string& text);
// StrToInt, or nullopt where it would throw.
std::optional<int32_t> TryStrToInt(const std::string& text);

// The error text of a failed conversion of `text`.
std::string InvalidIntegerText(const std::string& text);

}  // namespace bh
