/*
 * Implements the operation dialogs' shared helpers: hex and message texts, a number parse that
 * records its messages instead of showing them, the file chooser's preselection and start folder,
 * and the bus layout of a block to write or compare. The functions keep no state;
 * ChooserPreselection depends on the layout of kImageFilter.
 */
#include "operations/OperationCommon.h"

#include <cctype>
#include <utility>
#include <vector>

#include "ui/UiSeams.h"
#include "files/IOUtil.h"
#include "operations/OperationPorts.h"
#include "platform/Convert.h"
#include "platform/Messages.h"

namespace bh_ops {

std::string HexDigits(uint64_t value, int width) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string digits;
    // The do-while gives value 0 one digit "0"; digits beyond width are kept, so HexDigits(0x1234,
    // 2) is "1234".
    do {
        digits.insert(digits.begin(), kHex[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    if (static_cast<int>(digits.size()) < width) digits.insert(0, static_cast<size_t>(width) - digits.size(), '0');
    return digits;
}

std::string HexByte(uint32_t value) { return HexDigits(value & 0xFF, 2); }

uint64_t ValueStart(uint64_t address, uint32_t valueBytes) {
    // Rounds down to a multiple of valueBytes: address 0x1007 with 4 gives 0x1004. A valueBytes of
    // 0 or 1 returns address unchanged.
    return valueBytes > 1 ? address - address % valueBytes : address;
}

std::string MismatchText(const std::string& addressText, uint32_t expected, uint32_t actual, uint32_t valueBytes) {
    // A width outside 1..4 counts as one byte, so the shift below stays under 64 bits; with 4,
    // widest is 0xFFFFFFFF.
    if (valueBytes < 1 || valueBytes > 4) valueBytes = 1;
    const uint64_t widest = (uint64_t{1} << (8 * valueBytes)) - 1;
    if (expected == actual || expected > widest || actual > widest) return "Verify Failed";
    const int digits = static_cast<int>(2 * valueBytes);
    return "Verify Mismatch at: " + addressText + " Expected : " + HexDigits(expected, digits) + " Actual : " +
           HexDigits(actual, digits);
}

std::string BytesText(uint64_t bytes) { return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes"); }

std::string BackwardsText(const std::string& what, const std::string& first, const std::string& last,
                          const std::string& firstEntry, const std::string& lastEntry) {
    return what + " " + first + " to " + last + " are backwards: the " + firstEntry + " must not be after the " +
           lastEntry;
}

std::string OutsideFlashText(const std::string& what, uint64_t flashFirst, uint64_t flashLast, int digits) {
    return what + " is not within flash address range " +
           TIOUtils::NumberToString(static_cast<int64_t>(flashFirst), digits) + " - " +
           TIOUtils::NumberToString(static_cast<int64_t>(flashLast), digits);
}

std::string OutsideFlashText(uint64_t first, uint64_t last, uint64_t flashFirst, uint64_t flashLast, int digits) {
    return OutsideFlashText(TIOUtils::NumberToString(static_cast<int64_t>(first), digits) + " - " +
                                TIOUtils::NumberToString(static_cast<int64_t>(last), digits),
                            flashFirst, flashLast, digits);
}

std::string FailedBlockText(const std::string& first, const std::string& last) {
    return "Block " + first + " - " + last + " Failed to Program";
}

// The sink records the conversion's messages until the call returns. An exception and an invalid
// conversion both give false; in the second case value has already been assigned.
bool ParseQuiet(const std::string& text, int64_t& value) {
    bh::RecordingSink quiet;
    bh::ScopedMessageSink scope(quiet);
    try {
        value = TIOUtils::StringToNumber64(text);
        return TIOUtils::LastConversionValid();
    } catch (const bh::EConvertError&) {
        return false;
    }
}

void ChooserPreselection(const std::string& ext, int& filterIndex, std::string& fileName) {
    std::string e = ext;
    for (char& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The pairs of the filter, and the first one's patterns.
    std::vector<std::string> parts;
    const std::string filter = kImageFilter;
    // Splits at every '|' into alternating description and pattern parts. kImageFilter gives 10
    // parts, so parts[1] holds the image patterns and 10 / 2 = 5 is the last, all-files filter.
    for (size_t from = 0;;) {
        const size_t bar = filter.find('|', from);
        parts.push_back(filter.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
        if (bar == std::string::npos) break;
        from = bar + 1;
    }
    // Semicolons at both ends make each pattern match whole: ".s19" looks for ";*.s19;", so ".s1"
    // finds nothing.
    const std::string images = ";" + parts.at(1) + ";";
    if (!e.empty() && images.find(";*" + e + ";") != std::string::npos) {
        filterIndex = 1;
        fileName = "*" + ext;
    } else {
        filterIndex = static_cast<int>(parts.size() / 2);  // all files
        fileName = "*.*";
    }
}

std::string ChooseImageFile(bh::FileChooser& chooser, const char* caption, const char* filter, int filterIndex,
                            const std::string& fileName, const std::string& current, const std::string& home) {
    std::string initial;
    const size_t slash = current.find_last_of("/\\");
    // The folder keeps its trailing separator. A name with no separator leaves initial empty, and
    // the chooser starts in home.
    if (!current.empty() && slash != std::string::npos) initial = current.substr(0, slash + 1);
    bh::FileRequest request;
    request.caption = caption;
    request.filter = filter;
    request.filterIndex = filterIndex;
    request.directory = initial.empty() ? home : initial;
    request.fileName = fileName;
    return chooser.OpenFileName(nullptr, request);
}

uint32_t BusBlock(uint8_t* data, uint32_t length, uint32_t width, bool swap) {
    uint32_t len = length;
    // A length of 5 with width 4 becomes 8; the three added bytes are the $FF already in the
    // buffer. A width of 0 or 1 leaves the length as it is.
    if (width > 1 && len % width != 0) len += width - len % width;
    if (swap) {
        // Only whole 4-byte groups are reversed: with len 6, only bytes 0..3 swap.
        for (uint32_t i = 0; i + 3 < len; i += 4) {
            std::swap(data[i], data[i + 3]);
            std::swap(data[i + 1], data[i + 2]);
        }
    }
    return len;
}

bool ReadImageBlock(TOperationImage& image, bool wide, uint16_t maxLen, uint8_t* dest, uint64_t& address,
                    uint16_t& length) {
    if (wide) return image.NewGetBuffer64(maxLen, address, dest, length);
    // The 32-bit address is copied into address after the call, whatever the call returned.
    uint32_t a32 = 0;
    const bool ok = image.NewGetBuffer(maxLen, a32, dest, length);
    address = a32;
    return ok;
}

}  // namespace bh_ops
