#include "romfold.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

namespace romfold {
namespace {

// Raised by Fatal; carries the formatted message up to ConvertExecutable.
struct FatalError {
    std::string message;
};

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

[[noreturn]] __attribute__((format(printf, 1, 2))) void Fatal(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = VFormat(format, args);
    va_end(args);
    throw FatalError{std::move(text)};
}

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
constexpr unsigned kHeaderCopySize = 26;
constexpr uint16_t kExeSignature = 0x5A4D;  // "MZ"

uint16_t Word(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)); }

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
        if (imageSize > fileLength_)
            Fatal("File Read Error");
        if (header_.initialIP != 0 || header_.initialCS != 0)
            Fatal("Program start is not at 0:0");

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

    void OpenSource(const std::string& sourceName)
    {
        source_.reset(std::fopen(sourceName.c_str(), "rb"));
        struct stat info {};
        if (!source_ || fstat(fileno(source_.get()), &info) != 0 || !S_ISREG(info.st_mode))
            Fatal("Cannot open source file %s", sourceName.c_str());
        fileLength_ = static_cast<int64_t>(info.st_size);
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

    int64_t RelocationEntryPosition(unsigned index) const
    {
        return int64_t{header_.relocationTableOffset} + int64_t{4} * index;
    }

    void WriteRomImage(const std::string& destination, int64_t imageSize, int64_t loadSize,
                       int64_t sourceOffset, int64_t moduleLength)
    {
        const int64_t leadingFill = imageSize - loadSize;
        const int64_t trailingFill = loadSize - moduleLength;
        const unsigned loadSegment = static_cast<unsigned>(65536 - loadSize / 16);

        Print("\n");
        Print("AddrSegment  = %xh\n", loadSegment);
        Print("LastFFLength  = %lxh\n", static_cast<unsigned long>(trailingFill));

        destination_.reset(std::fopen(destination.c_str(), "w+b"));
        if (!destination_)
            Fatal("Cannot create destination file %s", destination.c_str());

        std::vector<uint8_t> fill(kFillBufferSize, 0xFF);
        WriteFill(fill, leadingFill);
        for (int64_t done = 0; done < moduleLength;) {
            const size_t piece = static_cast<size_t>(std::min<int64_t>(moduleLength - done, kFillBufferSize));
            WriteDestination(ReadSource(sourceOffset + done, piece), piece);
            done += static_cast<int64_t>(piece);
        }
        WriteFill(fill, trailingFill);

        for (unsigned i = 0; i < header_.relocationCount; ++i)
            ApplyRelocation(loadSegment, RelocationEntryPosition(i), leadingFill);

        // Buffered data reach the disk only here; a failure is a failed write.
        std::FILE* file = destination_.release();
        if (std::fclose(file) != 0)
            Fatal("File Write Error");
        Print("File %s written successfully.\n", destination.c_str());
    }

    void WriteFill(const std::vector<uint8_t>& fill, int64_t count)
    {
        while (count > 0) {
            const size_t piece = static_cast<size_t>(std::min<int64_t>(count, kFillBufferSize));
            WriteDestination(fill.data(), piece);
            count -= static_cast<int64_t>(piece);
        }
    }

    void ApplyRelocation(unsigned loadSegment, int64_t entryPosition, int64_t outputBase)
    {
        Print("Reloc FileLoc  = %lxh   ", static_cast<unsigned long>(entryPosition));
        const uint8_t* entry = ReadSource(entryPosition, 4);
        const uint16_t offset = Word(entry);
        const uint16_t segment = Word(entry + 2);
        Print("RelocRecord  = %lxh    ", (static_cast<unsigned long>(segment) << 16) | offset);

        const int64_t position = outputBase + int64_t{segment} * 16 + offset;
        std::array<uint8_t, 2> bytes{};
        ReadDestination(position, bytes.data(), bytes.size());
        const unsigned word = Word(bytes.data());
        Print("RelocData  = %xh   ", word);

        const unsigned fixed = word + loadSegment;
        Print("Fixed  = %xh\n", fixed);
        bytes = {static_cast<uint8_t>(fixed & 0xFF), static_cast<uint8_t>((fixed >> 8) & 0xFF)};
        WriteDestinationAt(bytes.data(), bytes.size(), position);
    }

    // The source bytes [position, position + length), through a window that
    // holds the file from a 512-byte boundary.
    const uint8_t* ReadSource(int64_t position, size_t length)
    {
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

    bool InWindow(int64_t position, size_t length) const
    {
        return position >= windowStart_ &&
               position + static_cast<int64_t>(length) <= windowStart_ + static_cast<int64_t>(windowFilled_);
    }

    [[noreturn]] void DestinationFailure(const char* message)
    {
        destination_.reset();
        Fatal("%s", message);
    }

    void ReadDestination(int64_t position, uint8_t* data, size_t length)
    {
        if (fseeko(destination_.get(), static_cast<off_t>(position), SEEK_SET) != 0)
            DestinationFailure("Destination File Seek Error");
        if (std::fread(data, 1, length, destination_.get()) != length)
            DestinationFailure("File Write Error");
    }

    void WriteDestinationAt(const uint8_t* data, size_t length, int64_t position)
    {
        if (fseeko(destination_.get(), static_cast<off_t>(position), SEEK_SET) != 0)
            DestinationFailure("Destination File Seek Error");
        WriteDestination(data, length);
    }

    void WriteDestination(const uint8_t* data, size_t length)
    {
        if (std::fwrite(data, 1, length, destination_.get()) != length)
            DestinationFailure("File Write Error");
    }

    std::ostream& out_;
    FileHandle source_;
    FileHandle destination_;
    int64_t fileLength_ = 0;
    ExeHeader header_;
    std::vector<uint8_t> window_;
    int64_t windowStart_ = 0;
    size_t windowFilled_ = 0;
};

}  // namespace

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

int RomfoldMain(std::span<const std::string> args, std::ostream& out)
{
    if (args.size() != 1) {
        PrintUsage(out);
        return kExitUsage;
    }
    return ConvertExecutable(args[0], out);
}

}  // namespace romfold
