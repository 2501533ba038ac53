#include "operations/OperationCommon.h"

#include <cctype>

#include "ui/UiSeams.h"
#include "files/IOUtil.h"
#include "operations/OperationPorts.h"
#include "platform/Convert.h"
#include "platform/Messages.h"

namespace bh_ops {

std::string HexDigits(uint64_t value, int width) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string digits;
    do {
        digits.insert(digits.begin(), kHex[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    if (static_cast<int>(digits.size()) < width) digits.insert(0, static_cast<size_t>(width) - digits.size(), '0');
    return digits;
}

std::string HexByte(uint32_t value) { return HexDigits(value & 0xFF, 2); }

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
    fileName = "*" + ext;
    if (e == ".s19") filterIndex = 1;
    else if (e == ".srec") filterIndex = 2;
    else if (e == ".elf") filterIndex = 3;
    else if (e == ".hex") filterIndex = 4;
    else {
        filterIndex = 5;
        fileName = "*.*";
    }
}

std::string ChooseImageFile(bh::FileChooser& chooser, const char* caption, const char* filter,
                            const std::string& current, const std::string& home) {
    std::string initial;
    const size_t slash = current.find_last_of("/\\");
    if (!current.empty() && slash != std::string::npos) initial = current.substr(0, slash + 1);
    return chooser.OpenFileName(nullptr, caption, filter, initial.empty() ? home : initial);
}

bool ReadImageBlock(TOperationImage& image, bool wide, uint16_t maxLen, uint8_t* dest, uint64_t& address,
                    uint16_t& length) {
    if (wide) return image.NewGetBuffer64(maxLen, address, dest, length);
    uint32_t a32 = 0;
    const bool ok = image.NewGetBuffer(maxLen, a32, dest, length);
    address = a32;
    return ok;
}

}  // namespace bh_ops
