// Every simulated board of data/ has its own board description (.kvr): board.ini goes
// with sample.kvr, board_<name>.ini with <name>.kvr. Each description is read by the
// program's own reader in the main window on its board, and what it chooses (CPU,
// byte order, flash chip, bus width, chips per bus, flash start, target RAM) is what
// the board file builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/BoardFile.h"
#include "app/CpuSelect.h"
#include "e2e_window_fixture.h"
#include "files/LargeIniFile.h"
#include "files/SectorTable.h"
#include "app/PageEditors.h"

namespace {

namespace fs = std::filesystem;
using e2e::Last;

// The description that goes with a board file.
std::string DescriptionFor(const std::string& boardFile) {
    if (boardFile == "board.ini") return "sample.kvr";
    return boardFile.substr(6, boardFile.size() - 6 - 4) + ".kvr";  // board_<name>.ini
}

// Every board file shipped in data/.
std::vector<std::string> BoardFiles() {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(bhtest::SourceDir() + "/data")) {
        const std::string name = entry.path().filename().string();
        if (name == "board.ini" || (name.starts_with("board_") && name.ends_with(".ini"))) out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A number of a board file ("$" hexadecimal or decimal); `fallback` when absent.
uint64_t BoardNumber(const TLargeIniFile& board, const std::string& section, const std::string& key,
                     uint64_t fallback = 0) {
    const std::string text = board.ReadString(section, key, "");
    if (text.empty()) return fallback;
    return text[0] == '$' ? std::stoull(text.substr(1), nullptr, 16) : std::stoull(text, nullptr, 0);
}

// The sections of a board file whose names start with `stem`.
std::vector<std::string> SectionsStartingWith(const std::string& path, const std::string& stem) {
    std::vector<std::string> out;
    const std::string text = bhtest::ReadFile(path);
    size_t at = 0;
    while ((at = text.find("\n[" + stem, at)) != std::string::npos) {
        const size_t close = text.find(']', at);
        out.push_back(text.substr(at + 2, close - at - 2));
        at = close;
    }
    return out;
}

// The flash.ini command type the simulated flash family answers to.
bool FamilyServesCommandType(const std::string& family, const std::string& commandType) {
    static const std::vector<std::pair<std::string, std::string>> kFamilies = {
        {"AMD", "AMD:"},       {"INTEL", "INTEL:"},  {"LPC", "LPC21XX"},
        {"SAM7", "ATMEL:SAM7"}, {"PIC32", "PIC32"},   {"CMF", "MOTOROLA:CMF"},
        {"MPC5554", "FREESCALE:MPC5554"}};
    for (const auto& [f, prefix] : kFamilies)
        if (f == family) return commandType.starts_with(prefix);
    return false;
}

class BoardDescriptions : public e2e::WindowEndToEnd {
protected:
    void SetUp() override {
        SetUpWindowTest([](const std::string& name) {
            return name == "cpu.ini" || name == "flash.ini" || name.ends_with(".mcs") || name.ends_with(".kvr") ||
                   name.ends_with(".s19") || name.ends_with(".hex") || name.ends_with(".elf");
        });
    }

    // The window on `boardFile`, described by its .kvr.
    void OpenDescribed(const std::string& boardFile) {
        ASSERT_NO_FATAL_FAILURE(OpenWindow(boardFile));
        sink_.Clear();
        bh::MainState& s = window_->State();
        ASSERT_TRUE(bh::ReadConfigFile(s, *TargetComm, dir_.file(DescriptionFor(boardFile)))) << Last(sink_.Texts());
        EXPECT_EQ(sink_.Count(), 0u) << Last(sink_.Texts());  // read without a word
        bh::ApplyButtonRule(s);
        window_->ShowState();
    }
};

TEST_F(BoardDescriptions, EveryBoardFileHasADescriptionThatChoosesWhatTheBoardBuilds) {
    const std::vector<std::string> boards = BoardFiles();
    ASSERT_GE(boards.size(), 18u);
    for (const std::string& board : boards) {
        SCOPED_TRACE(board);
        const std::string kvr = DescriptionFor(board);
        ASSERT_TRUE(fs::is_regular_file(bhtest::SourceDir() + "/data/" + kvr)) << kvr;
        ASSERT_NO_FATAL_FAILURE(OpenDescribed(board));
        const bh::MainState& s = window_->State();
        const TLargeIniFile boardIni(bhtest::BinDir() + "/" + board);
        ASSERT_FALSE(boardIni.Failed());

        // The CPU: its type code and byte order are the board's.
        ASSERT_TRUE(s.cpu_chosen);
        EXPECT_EQ(s.CpuType(), boardIni.ReadInteger("Cpu", "CpuType", 0)) << s.CpuChipName();
        const std::string order = boardIni.ReadString("Cpu", "ByteOrder", "Big");
        EXPECT_EQ(s.form.CpuEndianComboBox, order == "Little" ? "LITTLE" : "BIG");

        // The target RAM lies in the board's RAM, with room for the routine.
        const uint64_t ramBase = BoardNumber(boardIni, "Ram", "Base");
        const uint64_t ramSize = BoardNumber(boardIni, "Ram", "Size");
        const uint64_t ram = *bh::ParseNumberField(s.form.TargetRamStartEdit, 64);
        EXPECT_GE(ram, ramBase);
        EXPECT_LE(ram + 0x2000, ramBase + ramSize) << s.form.TargetRamStartEdit;

        // The flash: the chip's command set is the board's flash family, the flash
        // starts where one of the board's flash arrays starts, and every sector of the
        // window's table lies in the board's flash.
        ASSERT_TRUE(s.flash_chosen);
        const std::string section = s.FlashChipName();
        const std::string commandType = s.flash_iniFile->ReadString(section, "CommandType", "");
        const uint64_t flashStart = *bh::ParseNumberField(s.form.FlashStartAddressEdit, 64);
        ASSERT_FALSE(s.sectors.sectors.empty());
        EXPECT_EQ(s.sectors.sectors.front().start, flashStart);
        std::vector<std::pair<uint64_t, uint64_t>> arrays;  // [start, end) of each flash array
        bool startsAnArray = false, sized = true;
        for (const std::string& f : SectionsStartingWith(bhtest::BinDir() + "/" + board, "Flash")) {
            const std::string family = boardIni.ReadString(f, "Family", "");
            if (family == "PIC32NVM") continue;  // the flash controller's registers
            EXPECT_TRUE(FamilyServesCommandType(family, commandType)) << f << " " << family << " " << commandType;
            const uint64_t base = BoardNumber(boardIni, f, "Base");
            startsAnArray = startsAnArray || base == flashStart;
            const uint64_t chips = BoardNumber(boardIni, f, "Chips", 1);
            if (!boardIni.ReadString(f, "SectorCount", "").empty()) {
                const bh::SectorTable t = bh::BuildSectorTable(boardIni, f, static_cast<uint32_t>(chips), base, ~0ull);
                arrays.emplace_back(base, t.end);
                if (base == flashStart) {
                    // The chip's sectors are the board's, one for one.
                    ASSERT_EQ(s.sectors.Count(), t.Count());
                    for (size_t n = 0; n < t.Count(); ++n) {
                        EXPECT_EQ(s.sectors.sectors[n].start, t.sectors[n].start) << n + 1;
                        EXPECT_EQ(s.sectors.sectors[n].size, t.sectors[n].size) << n + 1;
                    }
                }
            } else if (!boardIni.ReadString(f, "Size", "").empty()) {
                arrays.emplace_back(base, base + BoardNumber(boardIni, f, "Size"));
            } else if (!boardIni.ReadString(f, "Blocks", "").empty()) {
                arrays.emplace_back(base, base + BoardNumber(boardIni, f, "Blocks") * BoardNumber(boardIni, f, "BlockSize"));
            } else {
                sized = false;  // an array whose size the flash family fixes
            }
            // A chip that answers to identifier reads is the one the board carries.
            if (!boardIni.ReadString(f, "DeviceId", "").empty() && base == flashStart) {
                EXPECT_EQ(s.form.FlashChipsPerSectorComboBox, std::to_string(chips));
                EXPECT_EQ(s.form.FlashWidthComboBox, boardIni.ReadString(f, "ChipWidth", ""));
                EXPECT_EQ(BoardNumber(boardIni, f, "ManufacturerId"),
                          *bh::ParseNumberField(s.flash_iniFile->ReadString(section, "ManufacturersCode", ""), 32));
                EXPECT_EQ(BoardNumber(boardIni, f, "DeviceId"),
                          *bh::ParseNumberField(s.flash_iniFile->ReadString(section, "DeviceID", ""), 32));
            }
        }
        EXPECT_TRUE(startsAnArray) << s.form.FlashStartAddressEdit;
        if (sized) {
            for (const bh::FlashSector& sector : s.sectors.sectors) {
                const bool inside = std::any_of(arrays.begin(), arrays.end(), [&](const auto& a) {
                    return sector.start >= a.first && sector.start + sector.size <= a.second;
                });
                EXPECT_TRUE(inside) << std::hex << sector.start << " + " << sector.size;
            }
        }
    }
}

}  // namespace
