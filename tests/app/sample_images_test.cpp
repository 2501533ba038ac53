// The sample images of data/: a program shipped in several formats (<name>.s19, .hex,
// .elf) is the same program in each, byte for byte at the same addresses, as the
// program's own reader reads them; and every sample ELF file is laid out as a linker
// writes it, with section headers that binutils read (readelf, objcopy) and that
// describe the same bytes as its program headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e_window_fixture.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using e2e::ImageBytes;

std::string Data() { return bhtest::SourceDir() + "/data/"; }

// The sample programs: name -> the formats it is shipped in.
std::map<std::string, std::vector<std::string>> SamplePrograms() {
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& entry : fs::directory_iterator(Data())) {
        const std::string ext = entry.path().extension().string();
        if (ext == ".s19" || ext == ".hex" || ext == ".elf") {
            const std::string stem = entry.path().stem().string();
            if (stem.find("_app") != std::string::npos) out[stem].push_back(ext);
        }
    }
    for (auto& [stem, formats] : out) std::sort(formats.begin(), formats.end());
    return out;
}

TEST(SampleImages, EveryFormatOfAProgramHoldsTheSameBytesAtTheSameAddresses) {
    const auto programs = SamplePrograms();
    int compared = 0;
    for (const auto& [stem, formats] : programs) {
        if (formats.size() < 2) continue;
        SCOPED_TRACE(stem);
        const auto first = ImageBytes(Data() + stem + formats[0]);
        ASSERT_FALSE(first.empty());
        for (size_t i = 1; i < formats.size(); ++i) {
            const auto other = ImageBytes(Data() + stem + formats[i]);
            EXPECT_EQ(other.size(), first.size()) << formats[i] << " against " << formats[0];
            EXPECT_TRUE(other == first) << formats[i] << " against " << formats[0] << ": "
                                        << (other.empty() ? 0 : other.begin()->first) << " vs "
                                        << first.begin()->first;
            ++compared;
        }
    }
    // The CPU32 sample, the PowerPC, MIPS32, SC520, PIC32 and ARM programs.
    EXPECT_GE(compared, 14);
    EXPECT_EQ(programs.at("sample_app"), (std::vector<std::string>{".elf", ".hex", ".s19"}));
}

// The fields of an ELF file this test looks at.
struct Elf {
    bool wide = false, big = false;
    std::string bytes;
    uint64_t Get(uint64_t at, int n) const {
        uint64_t v = 0;
        for (int i = 0; i < n; ++i) {
            const uint8_t b = static_cast<uint8_t>(bytes.at(at + static_cast<uint64_t>(big ? i : n - 1 - i)));
            v = (v << 8) | b;
        }
        return v;
    }
    uint64_t Word(uint64_t at) const { return Get(at, wide ? 8 : 4); }
};

struct Span {
    uint64_t address, offset, size;
};

// Every sample ELF file (at least the nine shipped ones).
std::vector<std::string> SampleElfFiles() {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(Data()))
        if (entry.path().extension() == ".elf") out.push_back(entry.path().string());
    EXPECT_GE(out.size(), 9u);
    return out;
}

TEST(SampleImages, EveryElfFileHasSectionHeadersThatDescribeItsSegments) {
    for (const std::string& path : SampleElfFiles()) {
        SCOPED_TRACE(path);
        Elf e;
        e.bytes = bhtest::ReadFile(path);
        ASSERT_GE(e.bytes.size(), 64u);
        e.wide = e.bytes[4] == 2;
        e.big = e.bytes[5] == 2;
        const uint64_t phoff = e.wide ? e.Get(32, 8) : e.Get(28, 4);
        const uint64_t shoff = e.wide ? e.Get(40, 8) : e.Get(32, 4);
        const uint64_t base = e.wide ? 54 : 42;  // e_phentsize
        const uint64_t phentsize = e.Get(base, 2), phnum = e.Get(base + 2, 2);
        const uint64_t shentsize = e.Get(base + 4, 2), shnum = e.Get(base + 6, 2), shstrndx = e.Get(base + 8, 2);
        ASSERT_NE(shoff, 0u) << "no section headers";
        ASSERT_GE(shnum, 3u);  // the null section, a section of the program, the names
        ASSERT_EQ(shentsize, e.wide ? 64u : 40u);
        ASSERT_LE(shoff + shnum * shentsize, e.bytes.size());
        ASSERT_LT(shstrndx, shnum);

        // The loadable segments' file bytes.
        std::vector<Span> segments;
        for (uint64_t i = 0; i < phnum; ++i) {
            const uint64_t at = phoff + i * phentsize;
            if (e.Get(at, 4) != 1) continue;  // PT_LOAD
            const Span r = e.wide ? Span{e.Get(at + 16, 8), e.Get(at + 8, 8), e.Get(at + 32, 8)}
                                 : Span{e.Get(at + 8, 4), e.Get(at + 4, 4), e.Get(at + 16, 4)};
            if (r.size != 0) segments.push_back(r);
        }
        ASSERT_FALSE(segments.empty());

        // The sections: names from the name table, allocated program bits.
        const uint64_t names = shoff + shstrndx * shentsize;
        const uint64_t namesOffset = e.Word(names + (e.wide ? 24 : 16));
        ASSERT_EQ(e.Get(names + 4, 4), 3u);  // SHT_STRTAB
        std::vector<Span> sections;
        bool text = false;
        for (uint64_t i = 1; i < shnum; ++i) {
            const uint64_t at = shoff + i * shentsize;
            const std::string name = e.bytes.c_str() + namesOffset + e.Get(at, 4);
            const uint64_t type = e.Get(at + 4, 4), flags = e.Word(at + 8);
            const uint64_t address = e.Word(at + (e.wide ? 16 : 12)), offset = e.Word(at + (e.wide ? 24 : 16)),
                           size = e.Word(at + (e.wide ? 32 : 20));
            EXPECT_LE(offset + (type == 8 ? 0 : size), e.bytes.size()) << name;
            if (type == 1 && (flags & 2) != 0) {  // SHT_PROGBITS, SHF_ALLOC
                sections.push_back({address, offset, size});
                text = text || (name == ".text" && (flags & 4) != 0);
            }
        }
        EXPECT_TRUE(text) << "no executable .text section";
        // Every segment's bytes are those of its sections, and every section lies in a segment.
        for (const Span& s : segments) {
            uint64_t covered = 0;
            for (const Span& c : sections)
                if (c.address >= s.address && c.address + c.size <= s.address + s.size) {
                    EXPECT_EQ(c.offset - s.offset, c.address - s.address) << std::hex << c.address;
                    covered += c.size;
                }
            EXPECT_EQ(covered, s.size) << std::hex << s.address;
        }
        for (const Span& c : sections) {
            const bool inside = std::any_of(segments.begin(), segments.end(), [&](const Span& s) {
                return c.address >= s.address && c.address + c.size <= s.address + s.size;
            });
            EXPECT_TRUE(inside) << std::hex << c.address;
        }
    }
}

// binutils (installed with the build tools) read the files too: readelf lists the
// sections without a complaint, and objcopy's S-records of the file hold the bytes
// the program reads from it.
TEST(SampleImages, BinutilsReadEveryElfFileAsTheProgramDoes) {
    if (std::system("objcopy --version > /dev/null 2>&1") != 0 || std::system("readelf --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "binutils are not installed";
    bhtest::TempDir dir;
    for (const std::string& path : SampleElfFiles()) {
        SCOPED_TRACE(path);
        const std::string said = dir.file("readelf.txt"), out = dir.file("out.s19");
        EXPECT_EQ(std::system(("readelf -S -W '" + path + "' > /dev/null 2> '" + said + "'").c_str()), 0);
        EXPECT_EQ(bhtest::ReadFile(said), "");
        fs::remove(out);
        ASSERT_EQ(std::system(("objcopy -O srec '" + path + "' '" + out + "' 2> '" + said + "'").c_str()), 0)
            << bhtest::ReadFile(said);
        // S-records carry 32-bit addresses: objcopy keeps the low 32 bits of an
        // address above 4 GB.
        std::map<uint64_t, uint8_t> fromElf;
        for (const auto& [a, v] : ImageBytes(path)) fromElf[a & 0xFFFFFFFFu] = v;
        ASSERT_FALSE(fromElf.empty());
        EXPECT_TRUE(ImageBytes(out) == fromElf);
    }
}

}  // namespace
