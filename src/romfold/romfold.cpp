/*
 * Turns a DOS MZ executable, `<base>.exe`, into a ROM image, `<base>.hex`. Converter::Run opens
 * the source (regular files only) and decodes its header. It checks the signature, the image size
 * and the 0:0 entry point, then prints the header fields. CheckLayout then rejects any bad size or
 * relocation before the output is created. WriteRomImage builds the whole image in memory: 0xFF
 * fill, the load module copied in, every relocated word shifted by the load segment. It then
 * writes the image atomically. Every error goes through Fatal as a FatalError, which
 * ConvertExecutable turns into an error line and kExitFatal.
 */
#include "romfold.h"

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <utility>
#include <string_view>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/RegularFile.h"

namespace romfold {
namespace {

// Raised by Fatal; carries the formatted message up to ConvertExecutable.
struct FatalError {
    std::string message;
};

// The length is measured on a copy, because a va_list can be walked only once. A format error or
// empty output (length <= 0) gives "". Otherwise the buffer gets one extra byte for the
// terminator, which is trimmed afterwards; for example, "%xh" with 26 gives length 3 ("1ah") in a
// 4-byte buffer.
std::string VFormat(const char* format, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length <= 0)
        return {};
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(length));
    return text;
}

// Throws instead of exiting, so every open file and the atomic writer are released by their
// destructors as the stack unwinds. The format attribute lets the compiler check the arguments
// against the format.
[[noreturn]] __attribute__((format(printf, 1, 2))) void Fatal(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = VFormat(format, args);
    va_end(args);
    throw FatalError{std::move(text)};
}

// Deleter for FileHandle; unique_ptr calls it only for a non-null FILE.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Header fields of an MZ executable (the first 26 bytes, little-endian words).
struct ExeHeader {
    uint16_t signature = 0;
    uint16_t bytesInLastPage = 0;
    uint16_t pagesInFile = 0;
    uint16_t relocationCount = 0;
    uint16_t headerParagraphs = 0;
    uint16_t minExtraParagraphs = 0;
    uint16_t maxExtraParagraphs = 0;
    uint16_t initialSS = 0;
    uint16_t initialSP = 0;
    uint16_t checksum = 0;
    uint16_t initialIP = 0;
    uint16_t initialCS = 0;
    uint16_t relocationTableOffset = 0;
};
// Thirteen 16-bit words, so the header is 26 bytes long.
constexpr unsigned kHeaderCopySize = 26;
constexpr uint16_t kExeSignature = 0x5A4D;  // "MZ"

// Little-endian: the bytes 0x4D 0x5A read as 0x5A4D, which is kExeSignature.
uint16_t Word(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)); }

// The caller must supply 26 readable bytes; ReadSource either returns that many or fails.
ExeHeader DecodeHeader(const uint8_t* bytes)
{
    ExeHeader h;
    h.signature = Word(bytes + 0);
    h.bytesInLastPage = Word(bytes + 2);
    h.pagesInFile = Word(bytes + 4);
    h.relocationCount = Word(bytes + 6);
    h.headerParagraphs = Word(bytes + 8);
    h.minExtraParagraphs = Word(bytes + 10);
    h.maxExtraParagraphs = Word(bytes + 12);
    h.initialSS = Word(bytes + 14);
    h.initialSP = Word(bytes + 16);
    h.checksum = Word(bytes + 18);
    h.initialIP = Word(bytes + 20);
    h.initialCS = Word(bytes + 22);
    h.relocationTableOffset = Word(bytes + 24);
    return h;
}

// One conversion: the open source and destination files and the source window.
// All sizes and positions are kept in 64-bit so that no header value can wrap.
class Converter {
public:
    explicit Converter(std::ostream& out) : out_(out), window_(kSourceWindowSize) {}

    // The order matters: the header is read before anything is printed, and CheckLayout runs
    // before WriteRomImage creates the output.
    void Run(const std::string& baseName)
    {
        const std::string sourceName = baseName + ".exe";
        const std::string destinationName = baseName + ".hex";

        OpenSource(sourceName);
        header_ = DecodeHeader(ReadSource(0, kHeaderCopySize));
        if (header_.signature != kExeSignature)
            Fatal("Invalid EXE signature");

        // Image size as DOS computes it: whole pages, less the unused part of the
        // last one. The remainder takes the sign of the dividend (C++ %).
        const int64_t imageSize = int64_t{header_.pagesInFile} * 512 -
                                  (int64_t{512} - header_.bytesInLastPage) % 512;
        // Worked examples: 3 pages with 0x40 bytes in the last gives 1536 - 448 = 1088 bytes,
        // while a last-page count of 0 gives 1536. A header of 0 pages with 1 byte gives -511. A
        // negative size passes this test and is refused in CheckLayout.
        if (imageSize > fileLength_)
            Fatal("File Read Error");
        if (header_.initialIP != 0 || header_.initialCS != 0)
            Fatal("Program start is not at 0:0");

        // A paragraph is 16 bytes, so 2 header paragraphs put the load module at file offset 32.
        const int64_t headerBytes = int64_t{header_.headerParagraphs} * 16;
        const int64_t moduleLength = imageSize - headerBytes;

        Print("infile = %s\n", sourceName.c_str());
        Print("outfile = %s\n", destinationName.c_str());
        Print("ParsInHdr    = %xh\n", unsigned{header_.headerParagraphs});
        Print("PagesInFile  = %xh\n", unsigned{header_.pagesInFile});
        Print("BytesLastPg  = %xh\n", unsigned{header_.bytesInLastPage});
        Print("EntryOffset  = %xh\n", unsigned{header_.initialIP});
        Print("EntrySegment = %xh\n", unsigned{header_.initialCS});
        Print("Relocations  = %xh\n", unsigned{header_.relocationCount});
        Print("ReloTableAddr  = %xh\n", unsigned{header_.relocationTableOffset});

        CheckLayout(imageSize, headerBytes, moduleLength);
        WriteRomImage(destinationName, kRomImageSize, kRomLoadSize, headerBytes, moduleLength);
    }

private:
    __attribute__((format(printf, 2, 3))) void Print(const char* format, ...)
    {
        va_list args;
        va_start(args, format);
        out_ << VFormat(format, args);
        va_end(args);
    }

    // If fdopen fails, no FILE owns the descriptor, so it is closed here. errno is saved first,
    // because close may change it.
    void OpenSource(const std::string& sourceName)
    {
        // Opened without waiting, and only a regular file: a FIFO or a device named
        // "<name>.exe" would hold Romfold in open() or never end.
        bh::ReadProblem problem;
        uint64_t size = 0;
        const int fd = bh::OpenRegularFile(sourceName, problem, &size);
        if (fd < 0)
            Fatal("Cannot open source file %s: %s", sourceName.c_str(), problem.Reason().c_str());
        source_.reset(fdopen(fd, "rb"));
        if (!source_) {
            const int error = errno;
            ::close(fd);
            Fatal("Cannot open source file %s: %s", sourceName.c_str(), std::strerror(error));
        }
        fileLength_ = static_cast<int64_t>(size);
    }

    // Everything the output file would need is checked here, before it is
    // created, so bad input never leaves a half-written image behind.
    void CheckLayout(int64_t imageSize, int64_t headerBytes, int64_t moduleLength)
    {
        if (imageSize < 0)
            Fatal("EXE header gives a negative image size (PagesInFile  = %xh, BytesLastPg  = %xh)",
                  unsigned{header_.pagesInFile}, unsigned{header_.bytesInLastPage});
        if (moduleLength < 0)
            Fatal("EXE header of %llxh bytes is larger than the image of %llxh bytes",
                  static_cast<unsigned long long>(headerBytes),
                  static_cast<unsigned long long>(imageSize));
        if (moduleLength > kRomLoadSize)
            Fatal("Load module of %llxh bytes does not fit in the %lxh-byte ROM image",
                  static_cast<unsigned long long>(moduleLength),
                  static_cast<unsigned long>(kRomLoadSize));
        // Each entry holds the offset and then the segment. The "+ 2" is needed because a whole
        // word is patched. For example, segment 1 and offset 0x10 give target 0x20, which fails
        // for a 0x21-byte module (0x22 > 0x21).
        for (unsigned i = 0; i < header_.relocationCount; ++i) {
            const int64_t entryPosition = RelocationEntryPosition(i);
            const uint8_t* entry = ReadSource(entryPosition, 4);
            const uint16_t offset = Word(entry);
            const uint16_t segment = Word(entry + 2);
            const int64_t target = int64_t{segment} * 16 + offset;
            if (target + 2 > moduleLength)
                Fatal("Relocation entry at %llxh points at %04x:%04x, outside the load module "
                      "of %llxh bytes",
                      static_cast<unsigned long long>(entryPosition), unsigned{segment},
                      unsigned{offset}, static_cast<unsigned long long>(moduleLength));
        }
    }

    // Entries are consecutive 4-byte records from the table offset: index 3 with table offset 0x1C
    // gives 0x28.
    int64_t RelocationEntryPosition(unsigned index) const
    {
        return int64_t{header_.relocationTableOffset} + int64_t{4} * index;
    }

    void WriteRomImage(const std::string& destination, int64_t imageSize, int64_t loadSize,
                       int64_t sourceOffset, int64_t moduleLength)
    {
        const int64_t leadingFill = imageSize - loadSize;
        const int64_t trailingFill = loadSize - moduleLength;
        // The segment whose last paragraphs hold the load area. For example, a 0x400-byte load
        // area is 0x40 paragraphs, giving 0x10000 - 0x40 = 0xFFC0.
        const unsigned loadSegment = static_cast<unsigned>(65536 - loadSize / 16);

        Print("\n");
        Print("AddrSegment  = %xh\n", loadSegment);
        Print("LastFFLength  = %lxh\n", static_cast<unsigned long>(trailingFill));

        // The image is made whole in memory and written through the program's atomic
        // writer: the old output stays as it was until the new one is complete on the
        // disk, and a failed write leaves neither a partial file nor a temporary.
        bh::AtomicFile file;
        if (!file.Open(destination))
            Fatal("Cannot create destination file %s: %s", destination.c_str(), file.Reason().c_str());

        // The module starts leadingFill bytes into the image. Bytes before it, and the
        // trailingFill bytes after it up to the end of the load area, stay 0xFF. Each piece is at
        // most kFillBufferSize bytes and goes through ReadSource on its own, and its pointer is
        // used before the next read.
        image_.assign(static_cast<size_t>(imageSize), 0xFF);
        for (int64_t done = 0; done < moduleLength;) {
            const size_t piece = static_cast<size_t>(std::min<int64_t>(moduleLength - done, kFillBufferSize));
            std::copy_n(ReadSource(sourceOffset + done, piece), piece,
                        image_.begin() + static_cast<std::ptrdiff_t>(leadingFill + done));
            done += static_cast<int64_t>(piece);
        }

        // This must follow the copy, because it patches bytes already in image_. The entries are
        // read from the source again.
        for (unsigned i = 0; i < header_.relocationCount; ++i)
            ApplyRelocation(loadSegment, RelocationEntryPosition(i), leadingFill);

        // A failure in either Write or Commit is fatal; the AtomicFile then leaves the old
        // destination as it was.
        if (!file.Write(std::string_view(reinterpret_cast<const char*>(image_.data()), image_.size())) ||
            !file.Commit())
            Fatal("File Write Error: %s", file.Reason().c_str());
        Print("File %s written successfully.\n", destination.c_str());
    }

    // The sum is kept to 16 bits by the byte masks. For example, with load segment 0xFFC0, 0x0002
    // becomes 0xFFC2, while 0x0050 gives 0x10010, stored as 0x0010.
    void ApplyRelocation(unsigned loadSegment, int64_t entryPosition, int64_t outputBase)
    {
        Print("Reloc FileLoc  = %lxh   ", static_cast<unsigned long>(entryPosition));
        const uint8_t* entry = ReadSource(entryPosition, 4);
        const uint16_t offset = Word(entry);
        const uint16_t segment = Word(entry + 2);
        Print("RelocRecord  = %lxh    ", (static_cast<unsigned long>(segment) << 16) | offset);

        // outputBase is leadingFill, so the target is counted from where the module sits in the
        // image.
        const int64_t position = outputBase + int64_t{segment} * 16 + offset;
        // Inside the image: CheckLayout kept every target within the load module.
        uint8_t* bytes = image_.data() + position;
        const unsigned word = Word(bytes);
        Print("RelocData  = %xh   ", word);

        const unsigned fixed = word + loadSegment;
        Print("Fixed  = %xh\n", fixed);
        bytes[0] = static_cast<uint8_t>(fixed & 0xFF);
        bytes[1] = static_cast<uint8_t>((fixed >> 8) & 0xFF);
    }

    // The source bytes [position, position + length), through a window that
    // holds the file from a 512-byte boundary.
    const uint8_t* ReadSource(int64_t position, size_t length)
    {
        // The window is refilled only when the request is not wholly inside it. Its start is
        // rounded down to 512, so position 0x230 gives 0x200. windowFilled_ is cleared before the
        // seek, so a failed refill leaves no stale window. A request reaching past the end of the
        // file fails after the refill. The returned pointer is valid only until the next call.
        if (!InWindow(position, length)) {
            windowStart_ = position & ~int64_t{511};
            windowFilled_ = 0;
            if (fseeko(source_.get(), static_cast<off_t>(windowStart_), SEEK_SET) != 0)
                Fatal("File seek failed");
            windowFilled_ = std::fread(window_.data(), 1, window_.size(), source_.get());
            if (!InWindow(position, length))
                Fatal("file read failed");
        }
        return window_.data() + (position - windowStart_);
    }

    // Half-open range: the request may end exactly at the last filled byte.
    bool InWindow(int64_t position, size_t length) const
    {
        return position >= windowStart_ &&
               position + static_cast<int64_t>(length) <= windowStart_ + static_cast<int64_t>(windowFilled_);
    }

    std::ostream& out_;
    FileHandle source_;
    std::vector<uint8_t> image_;  // the ROM image being made
    // The size reported when the source was opened; Run compares it with the header's image size.
    int64_t fileLength_ = 0;
    ExeHeader header_;
    std::vector<uint8_t> window_;
    // File offset of window_[0], a multiple of 512 after any refill.
    int64_t windowStart_ = 0;
    // How many bytes the last fread put in the window; it can be short near the end of the file.
    size_t windowFilled_ = 0;
};

}  // namespace

// The Converter lives only inside the try, so its destructor closes the source before the error is
// printed.
int ConvertExecutable(const std::string& baseName, std::ostream& out)
{
    std::string message;
    try {
        Converter converter(out);
        converter.Run(baseName);
        return kExitSuccess;
    } catch (const FatalError& error) {
        message = error.message;
    } catch (const std::exception& error) {
        message = error.what();
    }
    // The converter (and with it any open file) is gone by now.
    out << "\nRomfold Error -- " << message << "\n\n";
    return kExitFatal;
}

void PrintUsage(std::ostream& out)
{
    out << "\n"
           "Romfold -- DOS executable to ROM image converter\n"
           "Version 1.1, 1 KB image at FFC0:0000\n"
           "    Syntax:\n"
           "         Romfold <filename>\n"
           "\n"
           "    Romfold will take <filename>.exe, and generate the file:\n"
           "\n"
           "        filename.abs     -- Binary image for use with PROM programmers\n"
           "                            or ROM emulators\n";
}

// Anything but exactly one argument prints the usage and returns kExitUsage. That argument is the
// base name without ".exe".
int RomfoldMain(std::span<const std::string> args, std::ostream& out)
{
    if (args.size() != 1) {
        PrintUsage(out);
        return kExitUsage;
    }
    return ConvertExecutable(args[0], out);
}

}  // namespace romfold
