#pragma once
// Helpers for the Romfold tests: a conversion run, a builder for small MZ executables,
// a scratch directory and file helpers.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "romfold.h"

namespace romfoldtest {

using Bytes = std::vector<uint8_t>;

// One conversion of `base`.exe to `base`.hex: the exit code and the trace it printed.
struct RunResult {
    int exitCode;
    std::string trace;
};

inline RunResult Convert(const std::string& base)
{
    std::ostringstream out;
    const int exitCode = romfold::ConvertExecutable(base, out);
    return {exitCode, out.str()};
}

// Describes an MZ executable: load module, relocations and entry point. The
// header size and the size fields are computed unless overridden, so a test can
// make any of them lie.
struct MzImage {
    Bytes module;
    std::vector<std::pair<uint16_t, uint16_t>> relocations;  // {segment, offset}
    uint16_t relocationTableOffset = 0x1C;
    uint16_t initialIP = 0;
    uint16_t initialCS = 0;
    uint16_t signature = 0x5A4D;
    std::optional<uint16_t> headerParagraphs;  // default: smallest that holds header and table
    std::optional<uint16_t> bytesInLastPage;   // default: from the real image size
    std::optional<uint16_t> pagesInFile;       // default: from the real image size
    std::optional<uint16_t> relocationCount;   // default: relocations.size()
    Bytes trailer;                             // bytes after the image (overlay data)
    std::optional<size_t> truncateTo;          // cut the finished file to this length

    uint16_t HeaderParagraphs() const
    {
        if (headerParagraphs)
            return *headerParagraphs;
        const size_t tableEnd = std::max<size_t>(0x1C, relocationTableOffset + 4 * relocations.size());
        return static_cast<uint16_t>((tableEnd + 15) / 16);
    }

    Bytes Build() const
    {
        const size_t headerBytes = size_t{HeaderParagraphs()} * 16;
        const size_t imageSize = headerBytes + module.size();
        const size_t tableEnd = relocationTableOffset + 4 * relocations.size();
        Bytes file(std::max({imageSize, tableEnd, size_t{0x1C}}), 0);
        std::copy(module.begin(), module.end(), file.begin() + static_cast<std::ptrdiff_t>(headerBytes));

        auto put = [&file](size_t at, uint16_t value) {
            file[at] = static_cast<uint8_t>(value & 0xFF);
            file[at + 1] = static_cast<uint8_t>(value >> 8);
        };
        put(0, signature);
        put(2, bytesInLastPage.value_or(static_cast<uint16_t>(imageSize % 512)));
        put(4, pagesInFile.value_or(static_cast<uint16_t>((imageSize + 511) / 512)));
        put(6, relocationCount.value_or(static_cast<uint16_t>(relocations.size())));
        put(8, HeaderParagraphs());
        put(10, 0x0000);  // minimum extra paragraphs
        put(12, 0xFFFF);  // maximum extra paragraphs
        put(14, 0x0000);  // SS
        put(16, 0x0100);  // SP
        put(18, 0x0000);  // checksum
        put(20, initialIP);
        put(22, initialCS);
        put(24, relocationTableOffset);
        for (size_t i = 0; i < relocations.size(); ++i) {
            put(relocationTableOffset + 4 * i, relocations[i].second);
            put(relocationTableOffset + 4 * i + 2, relocations[i].first);
        }
        file.insert(file.end(), trailer.begin(), trailer.end());
        if (truncateTo)
            file.resize(*truncateTo);
        return file;
    }
};

// A load module of `size` bytes with a recognisable pattern and the given words
// (little-endian) placed at the given offsets.
inline Bytes Module(size_t size, std::vector<std::pair<size_t, uint16_t>> words = {})
{
    Bytes module(size);
    for (size_t i = 0; i < size; ++i)
        module[i] = static_cast<uint8_t>(0x10 + i * 3);
    for (const auto& [at, value] : words) {
        module.at(at) = static_cast<uint8_t>(value & 0xFF);
        module.at(at + 1) = static_cast<uint8_t>(value >> 8);
    }
    return module;
}

// The ROM image expected for a load module: the module, $FF up to 1 KB, and the
// given words (little-endian) written over it.
inline Bytes RomImage(const Bytes& module, std::vector<std::pair<size_t, uint16_t>> words = {})
{
    Bytes image(module);
    image.resize(1024, 0xFF);
    for (const auto& [at, value] : words) {
        image.at(at) = static_cast<uint8_t>(value & 0xFF);
        image.at(at + 1) = static_cast<uint8_t>(value >> 8);
    }
    return image;
}

inline void WriteBytes(const std::filesystem::path& path, const Bytes& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!file)
        throw std::runtime_error("cannot write " + path.string());
}

inline Bytes ReadBytes(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error("cannot read " + path.string());
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Replaces every "{b}" in a trace with the base name used in the run.
inline std::string WithBase(std::string text, const std::string& base)
{
    for (size_t at = text.find("{b}"); at != std::string::npos; at = text.find("{b}", at + base.size()))
        text.replace(at, 3, base);
    return text;
}

// A fresh directory, removed with everything in it when the object goes.
class ScratchDir {
public:
    ScratchDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "romfold-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~ScratchDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string Base(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

inline std::filesystem::path FixturePath(const std::string& name)
{
    return std::filesystem::path(BH_SOURCE_DIR) / "tests" / "romfold" / "fixtures" / name;
}

// The trace of converting fixtures/segments.exe (three segments, four relocations),
// with "{b}" for the base name.
inline constexpr char kSegmentsTrace[] =
    "infile = {b}.exe\n"
    "outfile = {b}.hex\n"
    "ParsInHdr    = 3h\n"
    "PagesInFile  = 1h\n"
    "BytesLastPg  = 72h\n"
    "EntryOffset  = 0h\n"
    "EntrySegment = 0h\n"
    "Relocations  = 4h\n"
    "ReloTableAddr  = 1ch\n"
    "\n"
    "AddrSegment  = ffc0h\n"
    "LastFFLength  = 3beh\n"
    "Reloc FileLoc  = 1ch   RelocRecord  = 1h    RelocData  = 3h   Fixed  = ffc3h\n"
    "Reloc FileLoc  = 20h   RelocRecord  = fh    RelocData  = 2h   Fixed  = ffc2h\n"
    "Reloc FileLoc  = 24h   RelocRecord  = 21h    RelocData  = 3h   Fixed  = ffc3h\n"
    "Reloc FileLoc  = 28h   RelocRecord  = 34h    RelocData  = 4h   Fixed  = ffc4h\n"
    "File {b}.hex written successfully.\n";

}  // namespace romfoldtest
