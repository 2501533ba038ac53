#pragma once
// Small rules the operation dialogs share: hex digits of an address or a byte, the
// quiet reading of an address edit, and the file chooser's preselection.
#include <cstdint>
#include <string>

class TOperationImage;
namespace bh {
class FileChooser;
}

namespace bh_ops {

// Upper-case hex digits of `value`, at least `width` of them (zero-filled).
std::string HexDigits(uint64_t value, int width);
// The two hex digits of the low byte of `value`.
std::string HexByte(uint32_t value);

// The first address of the compared value of `valueBytes` bytes that holds `address`.
uint64_t ValueStart(uint64_t address, uint32_t valueBytes);
// The status line of a compare that found a difference: the address shown (the
// value's first, ValueStart) and the expected and actual values in `valueBytes` bytes
// (two hex digits a byte). A result that holds no difference (the values equal, or
// wider than `valueBytes`: they never arrived) is "Verify Failed".
std::string MismatchText(const std::string& addressText, uint32_t expected, uint32_t actual, uint32_t valueBytes);

// The failure address of an engine result that names none.
inline constexpr uint64_t kNoFailAddress = ~uint64_t{0};

// The status line of a program failure the engine names no address for: the block
// that was handed to it, from `first` to `last` (its last byte).
std::string FailedBlockText(const std::string& first, const std::string& last);

// "1 byte", "<n> bytes": a width as the messages give it (the window shows widths in
// bits, so a bare number would be read as bits).
std::string BytesText(uint64_t bytes);

// A typed range whose first entry lies after its last: "<what> <first> to <last> are
// backwards: the <firstEntry> must not be after the <lastEntry>" (the sector boxes:
// "Sectors 5 to 2 are backwards: the From sector must not be after the To sector").
std::string BackwardsText(const std::string& what, const std::string& first, const std::string& last,
                          const std::string& firstEntry, const std::string& lastEntry);

// An address or range outside the flash, with the flash's own range:
// "<what> is not within flash address range <flashFirst> - <flashLast>" (`what`: one
// address, or "<first> - <last>"). Every address shown with NumberToString and
// `digits` digits.
std::string OutsideFlashText(const std::string& what, uint64_t flashFirst, uint64_t flashLast, int digits);
std::string OutsideFlashText(uint64_t first, uint64_t last, uint64_t flashFirst, uint64_t flashLast, int digits);

// Parses an address edit with the number entry without showing its messages.
bool ParseQuiet(const std::string& text, int64_t& value);

// The file chooser's filters of an image to read ("|"-separated pairs of description
// and patterns): every file the image reader takes first (it tells the formats by
// their contents, so every usual name of each), then one filter per format, then
// every file.
inline constexpr const char* kImageFilter =
    "Image Files|*.s19;*.s28;*.s37;*.srec;*.mot;*.hex;*.ihx;*.elf|"
    "S-record Files|*.s19;*.s28;*.s37;*.srec;*.mot|Intel HEX Files|*.hex;*.ihx|ELF Files|*.elf|All Files|*.*";

// The file chooser's filter (from 1: the image files for a usual image name, else all
// files) and file name for the last file type `ext` (".s19", ...; any case).
void ChooserPreselection(const std::string& ext, int& filterIndex, std::string& fileName);

// Asks `chooser` for an image file, showing the filter `filterIndex` and proposing
// `fileName`; it starts in the folder of the file now named in the edit (`current`),
// or in `home` when that names none. Empty when cancelled.
std::string ChooseImageFile(bh::FileChooser& chooser, const char* caption, const char* filter, int filterIndex,
                            const std::string& fileName, const std::string& current, const std::string& home);

// A block as the program routine writes it and the compare routine checks it: the
// length rounded up to whole writes of `width` bytes (the buffer already holds $FF
// after the block), and with `swap` the bytes of every 4-byte group reversed (0 1 2 3
// become 3 2 1 0), the groups counted from the block's first byte. The image is read
// with a granularity of `width` for both, so every block starts on a bus write and
// the groups fall on the same flash addresses. Returns the length to send.
uint32_t BusBlock(uint8_t* data, uint32_t length, uint32_t width, bool swap);

// The next block of the open image, at most `maxLen` bytes into `dest`: with 64-bit
// addresses when `wide`, else with 32-bit ones. False when none is left.
bool ReadImageBlock(TOperationImage& image, bool wide, uint16_t maxLen, uint8_t* dest, uint64_t& address,
                    uint16_t& length);

}  // namespace bh_ops
