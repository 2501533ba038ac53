// Every simulated board of data/ has its own board description (.kvr): board.ini goes
// with sample.kvr, board_<name>.ini with <name>.kvr. Each description is read by the
// program's own reader in the main window on its board, and what it chooses (CPU,
// byte order, flash chip, bus width, chips per bus, flash start, target RAM) is what
// the board file builds. The README's table of the boards names every board file once,
// with its description and the sample images that fit it; each of those images is
// programmed through the main window from the description, on its board.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>
#include <QAction>

#include "app/BoardFile.h"
#include "app/BoardWrites.h"
#include "app/CpuSelect.h"
#include "app/DebugCommands.h"
#include "app/Launchers.h"
#include "app/Setup.h"
#include "e2e_window_fixture.h"
#include "readme_table.h"
#include "files/LargeIniFile.h"
#include "files/SectorTable.h"
#include "operations/OperationCommon.h"
#include "operations/ProtectDlg.h"
#include "operations/UploadDlg.h"
#include "operations/ReadIdDlg.h"
#include "app/PageEditors.h"

namespace {

namespace fs = std::filesystem;
using e2e::BoardFiles;
using e2e::DescriptionFor;
using e2e::Last;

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

    // The Protect dialog, as a user runs it: `before` gets the list it shows, then it
    // protects sectors 2 to 3 when `protect`, `after` gets the list again, and Close.
    // True when protection was offered.
    bool ProtectDialog(bool protect, std::vector<std::string>& before, std::vector<std::string>& after) {
        bool offered = false;
        modal_.onRun = [&](QDialog& d) {
            auto& form = dynamic_cast<TProtectDialogForm&>(d);
            auto list = [&] {
                std::vector<std::string> out;
                for (int i = 0; i < form.ProtectedSectorsListbox->count(); ++i)
                    out.push_back(form.ProtectedSectorsListbox->item(i)->text().toStdString());
                return out;
            };
            before = list();
            offered = form.ProtectButton->isEnabled() && form.SpecificSectorsRadio->isEnabled();
            if (protect) {
                form.SpecificSectorsRadio->click();
                form.ProtectFromSectorCombobox->setCurrentText("2");
                form.ProtectToSectorCombobox->setCurrentText("3");
                form.ProtectButton->click();
            }
            after = list();
            form.CancelButton->click();
            return 0;
        };
        sink_.Clear();
        window_->ProtectBtn->click();
        return offered;
    }

    // Sectors 2 to 3 protected in the dialog, which listed none before: it lists them
    // after, and closing it says `closingText`.
    void ProtectTwoAndThree(const std::string& closingText) {
        std::vector<std::string> before, after;
        EXPECT_TRUE(ProtectDialog(true, before, after));
        EXPECT_EQ(before, std::vector<std::string>{"(None)"});
        EXPECT_EQ(after, (std::vector<std::string>{"2", "3"}));
        EXPECT_EQ(sink_.Texts(), std::vector<std::string>{closingText});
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

using readme::Row;
std::vector<Row> ReadmeBoardTable() { return readme::BoardTable(); }

TEST_F(BoardDescriptions, TheReadmeTableNamesEveryBoardWithItsDescriptionAndImages) {
    const std::vector<Row> rows = ReadmeBoardTable();
    std::vector<std::string> listed;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.board);
        listed.push_back(r.board);
        EXPECT_EQ(r.kvr, DescriptionFor(r.board));
        EXPECT_FALSE(r.images.empty());
        // Every file of the row is shipped, and copied to the program's directory
        // (the installed tree is checked in install_test).
        std::vector<std::string> files = r.images;
        files.push_back(r.board);
        files.push_back(r.kvr);
        for (const std::string& file : files) {
            EXPECT_TRUE(fs::is_regular_file(bhtest::SourceDir() + "/data/" + file)) << file;
            EXPECT_TRUE(fs::is_regular_file(bhtest::BinDir() + "/" + file)) << file;
        }
    }
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, BoardFiles());
}

// Every image of the table, programmed on a board powered on afresh through the main
// window and the Program dialog from the board's description, lands whole in the flash;
// Verify then finds it there.
TEST_F(BoardDescriptions, EveryImageOfTheTableProgramsOnItsBoardFromTheDescription) {
    WaitForWorker(200);  // the XScale boards' debug handler
    scanTickLimit_ = 20000;
    int programmed = 0;
    for (const Row& r : ReadmeBoardTable()) {
        for (const std::string& image : r.images) {
            SCOPED_TRACE(r.board + " " + image);
            ASSERT_NO_FATAL_FAILURE(OpenDescribed(r.board));
            ASSERT_TRUE(window_->ProgramFlashBtn->isEnabled());
            const Outcome o = Program(image, false);
            // The MPC5554's driver images program without a verify pass.
            EXPECT_EQ(o.label, r.board == "board_mpc5554.ini" ? "Program Complete" : "Program/Verify Complete")
                << Last(o.messages);
            ExpectImageInFlash(image);
            const Outcome v = Verify(image);
            EXPECT_EQ(v.label, "Flash Content Matches File") << Last(v.messages);
            ++programmed;
        }
    }
    EXPECT_GE(programmed, 30);
}

// The walkthrough board's chip protects sectors through the Protect dialog of the
// shipped description files, as a user does it. Its command section gives no unprotect
// steps, so the closing text says the sectors stay protected, and they do: Program with
// erase first and Erase refuse to start on them and erase nothing (not even the
// unprotected sector before them), a program without erase fails there naming the
// protected sector, the protected bytes stay, and the dialog lists them again later.
TEST_F(BoardDescriptions, TheSampleBoardProtectsSectorsThatProgramAndEraseThenLeaveAlone) {
    ASSERT_NO_FATAL_FAILURE(OpenDescribed("board.ini"));
    const bh::SectorTable sectors = window_->State().sectors;
    const bh::FlashSector one = sectors.sectors[0], two = sectors.sectors[1], three = sectors.sectors[2];
    ASSERT_EQ(two.start, 0x4000u);
    // Old contents in sector 1 and in the sectors to protect.
    std::vector<uint8_t> oldOne(one.size), old(two.size + three.size);
    for (size_t i = 0; i < oldOne.size(); ++i) oldOne[i] = static_cast<uint8_t>(i * 3 + 5);
    for (size_t i = 0; i < old.size(); ++i) old[i] = static_cast<uint8_t>(i * 7 + 1);
    Poke(one.start, oldOne);
    Poke(two.start, old);

    ASSERT_NO_FATAL_FAILURE(ProtectTwoAndThree(
        "These sectors stay protected after the dialog closes: this chip's flash.ini command section AMD:LV8/16 "
        "has no unprotect steps, so Program, Erase and Fill fail on them and leave them as they are."));
    std::vector<std::string> before, after;

    // sample_app.s19 runs from sector 1 into sector 2: with erase first nothing is
    // erased, sector 1 included, and nothing is programmed.
    Outcome o = Program("sample_app.s19", true);
    EXPECT_EQ(o.label, "Sector 2 (00004000) is protected: nothing was erased") << Last(o.messages);
    EXPECT_EQ(Peek(one.start, oldOne.size()), oldOne);
    EXPECT_EQ(Peek(two.start, old.size()), old);
    // Erasing the protected sectors, a range reaching into them, or the whole chip:
    // refused, nothing erased.
    for (const auto& [from, to] : {std::pair{2, 3}, std::pair{1, 4}, std::pair{3, 3}, std::pair{0, 0}}) {
        SCOPED_TRACE(std::to_string(from) + " to " + std::to_string(to));
        o = Scan(window_->EraseFlashBtn, from, to);
        EXPECT_EQ(o.label, from == 3 ? "Sector 3 (00006000) is protected: nothing was erased"
                                     : "Sector 2 (00004000) is protected: nothing was erased")
            << Last(o.messages);
        EXPECT_EQ(Peek(one.start, oldOne.size()), oldOne);
        EXPECT_EQ(Peek(two.start, old.size()), old);
    }
    // Sector 1 is not protected: it takes an erase; a program without erase then stops
    // at sector 2 and says why.
    o = Scan(window_->EraseFlashBtn, 1, 1);
    EXPECT_EQ(o.label, "Erasure of Sector 1 Complete") << Last(o.messages);
    o = Program("sample_app.s19", false);
    EXPECT_EQ(o.label, "Location: 00004000 Failed to Program: sector 2 is protected") << Last(o.messages);
    EXPECT_EQ(Peek(two.start, old.size()), old);
    // Sector 4 is not protected: it still takes an erase.
    const bh::FlashSector four = sectors.sectors[3];
    o = Scan(window_->EraseFlashBtn, 4, 4);
    EXPECT_EQ(o.label, "Erasure of Sector 4 Complete") << Last(o.messages);
    EXPECT_EQ(Peek(two.start, old.size()), old);
    EXPECT_EQ(Peek(four.start, 16), std::vector<uint8_t>(16, 0xFF));
    // The protection outlived every operation: the dialog lists it again, and closing
    // without protecting says nothing.
    EXPECT_TRUE(ProtectDialog(false, before, after));
    EXPECT_EQ(before, (std::vector<std::string>{"2", "3"}));
    EXPECT_EQ(sink_.Texts(), std::vector<std::string>{});
}

// A chip whose command section gives unprotect steps (the Intel-style boot block
// chip of the ARM9 board): closing Protect says the next Program, Erase or Fill lifts
// the protection, and so it is: a Blank Check leaves it, the next Erase lifts it and
// erases the sectors.
TEST_F(BoardDescriptions, TheUnprotectStepsOfTheIntelBoardLiftTheProtectionAsClosingProtectSays) {
    ASSERT_NO_FATAL_FAILURE(OpenDescribed("board_arm9_be.ini"));
    ASSERT_EQ(window_->State().FlashCommandType(), "INTEL:ADVBOOTBLK");
    const bh::SectorTable sectors = window_->State().sectors;
    const bh::FlashSector two = sectors.sectors[1], three = sectors.sectors[2];
    std::vector<uint8_t> old(two.size + three.size);
    for (size_t i = 0; i < old.size(); ++i) old[i] = static_cast<uint8_t>(i * 5 + 3);
    Poke(two.start, old);

    ASSERT_NO_FATAL_FAILURE(ProtectTwoAndThree(
        "Program, Erase and Fill first run the unprotect steps of this chip's flash.ini command section "
        "INTEL:ADVBOOTBLK: the next of them you start lifts the protection of these sectors."));
    std::vector<std::string> before, after;
    // A Blank Check runs no unprotect steps: the protection stays.
    Outcome o = Scan(window_->BlankCheckBtn, 2, 3);
    EXPECT_TRUE(o.shown);
    EXPECT_TRUE(ProtectDialog(false, before, after));
    EXPECT_EQ(before, (std::vector<std::string>{"2", "3"}));
    // The next Erase lifts it and erases both sectors.
    o = Scan(window_->EraseFlashBtn, 2, 3);
    EXPECT_EQ(o.label, "Erasure of Sectors 2 to 3 Complete") << Last(o.messages);
    EXPECT_EQ(Peek(two.start, old.size()), std::vector<uint8_t>(old.size(), 0xFF));
    EXPECT_TRUE(ProtectDialog(false, before, after));
    EXPECT_EQ(before, std::vector<std::string>{"(None)"});
}

// Fill and Flash ID on every board from its description: one rule decides whether
// they serve the flash, the same after the CPU choice and after the flash choice; a
// button that does not serve it says why in its tips; Flash ID on every flash whose
// IDs can be read finds the codes the description expects.
TEST_F(BoardDescriptions, FillAndFlashIdServeEveryFlashTheyCanAndSayWhyNotOtherwise) {
    WaitForWorker(200);  // the XScale boards' debug handler
    const std::set<std::string> noIds = {"board_mpc555.ini", "board_mpc5554.ini", "board_sam7.ini",
                                         "board_pic32.ini"};
    const std::set<std::string> noFill = {"board_mpc555.ini"};
    for (const std::string& board : BoardFiles()) {
        SCOPED_TRACE(board);
        ASSERT_NO_FATAL_FAILURE(OpenDescribed(board));
        bh::MainState& s = window_->State();
        const bool fill = !noFill.count(board), ids = !noIds.count(board);
        const std::string vendor = s.CpuVendorName(), chip = s.CpuChipName();
        const std::string flashVendor = s.FlashVendorName(), flash = s.FlashChipName();
        auto expectButtons = [&](const char* after) {
            SCOPED_TRACE(after);
            EXPECT_EQ(window_->FillBtn->isEnabled(), fill);
            EXPECT_EQ(window_->FlashIDsBtn->isEnabled(), ids);
            EXPECT_EQ(window_->FillBtn->toolTip().toStdString(),
                      fill ? "" : "Fill does not serve the on-chip CMF flash of the MPC5xx: program an image file there instead");
            EXPECT_EQ(window_->FillBtn->statusTip(), window_->FillBtn->toolTip());
            EXPECT_EQ(window_->FlashIDsBtn->toolTip().toStdString(),
                      ids ? "" : "Flash ID does not serve this flash: its command section " + s.FlashCommandType() +
                                     " of flash.ini gives no steps to read the IDs");
            EXPECT_EQ(window_->FlashIDsBtn->statusTip(), window_->FlashIDsBtn->toolTip());
        };
        expectButtons("the description");
        window_->SelectCpuNode(vendor, chip);
        window_->ShowState();
        expectButtons("the CPU choice");
        window_->SelectFlashNode(flashVendor, flash);
        bh::ApplyButtonRule(s);
        window_->ShowState();
        expectButtons("the flash choice");
        if (!ids) continue;

        ASSERT_NO_FATAL_FAILURE(OpenDescribed(board));
        bool shown = false;
        modal_.onRun = [&](QDialog& d) {
            auto& form = dynamic_cast<TReadFlashIDDlg&>(d);
            shown = true;
            EXPECT_EQ(form.ResultLabel->text().toStdString(), "The flash IDs match the chosen flash device")
                << form.ManufactorCodeEdit->text().toStdString() << " " << form.FlashDeviceCodeEdit->text().toStdString()
                << " expected " << form.ExpectedManIDEdit->text().toStdString() << " "
                << form.ExpectedDeviceIDEdit->text().toStdString();
            return 0;
        };
        sink_.Clear();
        window_->FlashIDsBtn->click();
        EXPECT_TRUE(shown);
        EXPECT_EQ(sink_.Texts(), std::vector<std::string>{});
    }
}

// A chip whose description gives no protection steps: the dialog says so in a line of
// its own, beside the disabled Protect button and method.
TEST_F(BoardDescriptions, TheProtectDialogSaysWhyAChipCannotBeProtected) {
    ASSERT_NO_FATAL_FAILURE(OpenDescribed("board.ini"));
    bh::MainState& s = window_->State();
    window_->SelectFlashNode("AMD", "Am29F040B");  // AMD:LV8: no SetProtection steps
    s.form.FlashWidthComboBox = "8";
    bh::FlashWidthComboBoxChange(s);
    bh::RebuildSectorTable(s);
    bh::FlashEEPROMPageExit(s);
    bh::ApplyButtonRule(s);
    window_->ShowState();
    ASSERT_TRUE(window_->ProtectBtn->isEnabled());
    bool shown = false;
    modal_.onRun = [&](QDialog& d) {
        auto& form = dynamic_cast<TProtectDialogForm&>(d);
        d.show();
        shown = true;
        EXPECT_FALSE(form.ProtectButton->isEnabled());
        EXPECT_FALSE(form.EntireChipRadio->isEnabled());
        EXPECT_TRUE(form.ProtectNoteLabel->isVisible());
        EXPECT_EQ(form.ProtectNoteLabel->text().toStdString(),
                  "Protection is not offered for this chip: its flash.ini command section AMD:LV8 has no "
                  "SetProtection steps");
        d.hide();
        return 0;
    };
    window_->ProtectBtn->click();
    EXPECT_TRUE(shown);

    // The walkthrough chip offers protection: no such line.
    ASSERT_NO_FATAL_FAILURE(OpenDescribed("board.ini"));
    modal_.onRun = [&](QDialog& d) {
        auto& form = dynamic_cast<TProtectDialogForm&>(d);
        d.show();
        EXPECT_TRUE(form.ProtectButton->isEnabled());
        EXPECT_FALSE(form.ProtectNoteLabel->isVisible());
        d.hide();
        return 0;
    };
    window_->ProtectBtn->click();
}

// ---------------------------------------------------------------- set-up writes

// What the set-up writes from a description on its board, with one register value
// edited on the CPU page and one memory row added there: the register (none for a CPU
// without one in memory), its Value cell as typed, the address of the board's
// register block it must land at, and the address it would have hit with an offset
// base of 0 (0: the register's address is absolute); the memory row's address (0: the
// top 16 bytes of the board's RAM), bits and value.
struct SetupWrite {
    const char* kvr;
    const char* reg;
    const char* typed;
    uint64_t regAt;
    uint64_t regAtBaseZero;
    int regBytes;
    uint64_t rowAt;
    int rowBits;
    uint64_t rowValue;
};

// The register blocks of the board files: the CPU32's SIM at $FFF000, the IXP425's
// expansion bus at $C4000000, the LPC2138's system control at $E01FC000, the SAM7's
// peripherals at $FFFFFD00, the SC520's MMCR at $FFFEF000, the MPC860's window at IMMR
// ($FF000000), the MPC555's at $2FC000 and the MPC8540's CCSR at CCSRBAR's $FF700000.
const SetupWrite kSetupWrites[] = {
    {"sample.kvr", "CSBAR0", "$2004", 0xFFFA4C, 0, 2, 0xFFFA58, 16, 0x3005},
    {"arm7.kvr", "", "", 0, 0, 0, 0, 32, 0xA5C3F00D},
    {"arm9_be.kvr", "", "", 0, 0, 0, 0, 32, 0xA5C3F00D},
    {"cortexm3.kvr", "", "", 0, 0, 0, 0, 16, 0xC3A5},
    {"ixp425_be.kvr", "EXP_TIMING_CS0", "$BFFF3C42", 0xC4000000, 0, 4, 0xC4000024, 32, 0x00A5C300},
    {"lpc2138.kvr", "MEMMAP", "$00000002", 0xE01FC040, 0, 4, 0xE01FC0C4, 32, 0x0000A5C3},
    {"sam7.kvr", "WDT_MR", "$00008FFF", 0xFFFFFD44, 0, 4, 0xFFFFFD48, 32, 0x0000A5C3},
    {"xscale.kvr", "", "", 0, 0, 0, 0, 32, 0xA5C3F00D},
    {"mips32.kvr", "", "", 0, 0, 0, 0, 32, 0xA5C3F00D},
    {"mips64.kvr", "", "", 0, 0, 0, 0, 64, 0xA5C3F00D12345678ull},
    {"pic32.kvr", "", "", 0, 0, 0, 0, 32, 0xA5C3F00D},
    {"sc520.kvr", "BOOTCSCTL", "$0034", 0xFFFEFC50, 0, 2, 0xFFFEFC58, 16, 0x0012},
    {"mpc860.kvr", "BR0", "$FE000801", 0xFF000100, 0x100, 4, 0xFF000108, 32, 0xFC000401},
    {"mpc555.kvr", "SIUMCR", "$00000040", 0x2FC000, 0, 4, 0x2FC104, 32, 0xFFF00054},
    {"mpc5554.kvr", "", "", 0, 0, 0, 0, 32, 0xA5C3F00D},
    {"mpc8540.kvr", "BR0", "$FF801001", 0xFF705000, 0x5000, 4, 0xFF705008, 32, 0xFE001001},
    {"ppc405.kvr", "", "", 0, 0, 0, 0, 32, 0xA5C3F00D},
    {"mpc7xx.kvr", "", "", 0, 0, 0, 0, 32, 0xA5C3F00D},
};

// `value`'s low `bytes` bytes in the CPU's byte order.
std::vector<uint8_t> TargetBytes(uint64_t value, int bytes, bool little) {
    std::vector<uint8_t> out(static_cast<size_t>(bytes));
    for (int i = 0; i < bytes; ++i) out[static_cast<size_t>(little ? i : bytes - 1 - i)] = static_cast<uint8_t>(value >> (8 * i));
    return out;
}

std::string DollarHex(uint64_t value, int digits) {
    char text[24];
    std::snprintf(text, sizeof text, "$%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

class SetupWrites : public BoardDescriptions {
protected:
    // The set-up alone, as the debug menu's routine download runs it.
    std::vector<std::string> RunSetup() {
        sink_.Clear();
        bh::ProgramTargetSession session(*TargetComm, *FlashProbe, *ObjectReader);
        bh::DownloadProbe1Click(window_->State(), session);
        return sink_.Texts();
    }
    // Types `text` into the Value cell of register `name` on the CPU page.
    void TypeRegister(const std::string& name, const std::string& text) {
        bh::MainState& s = window_->State();
        for (size_t i = 0; i < s.sim_register.size(); ++i) {
            if (s.sim_register[i].Name == name) {
                s.cpu_register_grid.at(i).at(2) = text;
                return;
            }
        }
        FAIL() << "no register " << name;
    }
    std::string RegisterCell(const std::string& name) {
        bh::MainState& s = window_->State();
        for (size_t i = 0; i < s.sim_register.size(); ++i)
            if (s.sim_register[i].Name == name) return s.cpu_register_grid.at(i).at(2);
        return "(none)";
    }
    // The bytes at `at`, or nothing when the board has no memory there.
    std::vector<uint8_t> PeekIfMapped(uint64_t at, size_t n) {
        std::vector<uint8_t> out(n);
        return api_.peek(at, out.data(), n) == 0 ? out : std::vector<uint8_t>{};
    }
};

// Every sample description of the README's table, opened in the window on its board
// with a register edited and a memory row added on the CPU page, then set up: the
// register and the row are read back from the board where its register block puts
// them, and the edited value is not where a base of 0 would have put it.
TEST_F(SetupWrites, EverySampleDescriptionWritesWhereItsBoardsRegisterBlockLies) {
    WaitForWorker(200);  // the XScale boards' debug handler
    const std::vector<Row> rows = ReadmeBoardTable();
    ASSERT_EQ(rows.size(), std::size(kSetupWrites));
    for (const Row& r : rows) {
        SCOPED_TRACE(r.kvr);
        const SetupWrite* w = nullptr;
        for (const SetupWrite& c : kSetupWrites)
            if (r.kvr == c.kvr) w = &c;
        ASSERT_NE(w, nullptr) << "no case for " << r.kvr;
        ASSERT_NO_FATAL_FAILURE(OpenDescribed(r.board));
        bh::MainState& s = window_->State();
        const bool little = bh::CpuIsLittleEndian(s);
        const TLargeIniFile boardIni(bhtest::BinDir() + "/" + r.board);
        const uint64_t rowAt =
            w->rowAt ? w->rowAt : BoardNumber(boardIni, "Ram", "Base") + BoardNumber(boardIni, "Ram", "Size") - 16;

        uint64_t regValue = 0;
        if (*w->reg) {
            ASSERT_NO_FATAL_FAILURE(TypeRegister(w->reg, w->typed));
            regValue = *bh::ParseNumberField(w->typed, 32);
        }
        s.memory_grid = {{DollarHex(rowAt, s.AddressDigits()), DollarHex(w->rowValue, w->rowBits / 4),
                          std::to_string(w->rowBits), "0"}};
        ASSERT_TRUE(bh::CPUPageExit(s)) << sink_.Last();

        const std::vector<std::string> said = RunSetup();
        EXPECT_EQ(said, std::vector<std::string>{"SetupChip Complete"});
        if (*w->reg) {
            const std::vector<uint8_t> want = TargetBytes(regValue, w->regBytes, little);
            EXPECT_EQ(Peek(w->regAt, want.size()), want) << w->reg;
            if (w->regAtBaseZero) {
                EXPECT_NE(PeekIfMapped(w->regAtBaseZero, want.size()), want) << w->reg << " written at its offset";
            }
        }
        const std::vector<uint8_t> row = TargetBytes(w->rowValue, w->rowBits / 8, little);
        EXPECT_EQ(Peek(rowAt, row.size()), row) << "memory row";
    }
}

// The MPC8540's CCSRBAR in a description, in the part's form (the base shifted right
// by 12) or as an address (files of earlier versions, or typed on the CPU page): the
// CPU page shows the part's form, a save writes it, the saved file opens again the
// same, and the set-up then finds the CCSR block where the board has it and writes
// BR0 there, not into the RAM at its offset.
TEST_F(SetupWrites, Mpc8540CcsrbarInEitherFormPutsTheWritesWhereTheBoardsBlockLies) {
    struct Case {
        const char* name;
        const char* boardCcsrbar;  // the board's CCSRBAR at reset
        const char* fileValue;     // the description's Sim1 value (nullptr: the shipped file's)
        const char* typed;         // typed into the CCSRBAR cell (nullptr: nothing)
        uint32_t shown;            // the CCSRBAR cell afterwards
    };
    const Case cases[] = {
        {"the shipped file", "$000FF700", nullptr, nullptr, 0x000FF700},
        {"an address written by an earlier version", "$000E0000", "$E0000000", nullptr, 0x000E0000},
        {"the part's form of a moved block", "$000E0000", "$000E0000", nullptr, 0x000E0000},
        {"an address typed on the CPU page", "$000E0000", nullptr, "$E0000000", 0x000E0000},
        {"the part's form typed", "$000E0000", nullptr, "$000E0000", 0x000E0000},
        {"the reset address typed", "$000FF700", "$000E0000", "$FF700000", 0x000FF700},
    };
    const std::string shippedBoard = bhtest::ReadFile(bhtest::BinDir() + "/board_mpc8540.ini");
    const std::string shippedKvr = bhtest::ReadFile(dir_.file("mpc8540.kvr"));
    ASSERT_NE(shippedBoard.find("Ccsrbar=$000FF700"), std::string::npos);
    ASSERT_NE(shippedKvr.find("Sim1=CCSRBAR:$000FF700"), std::string::npos);
    auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        return text.replace(text.find(from), from.size(), to);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string board = dir_.file("board_case.ini"), kvr = dir_.file("case.kvr"), saved = dir_.file("saved.kvr");
        bhtest::WriteFile(board, replaced(shippedBoard, "Ccsrbar=$000FF700", std::string("Ccsrbar=") + c.boardCcsrbar));
        bhtest::WriteFile(kvr, c.fileValue ? replaced(shippedKvr, "CCSRBAR:$000FF700", std::string("CCSRBAR:") + c.fileValue)
                                           : shippedKvr);
        const uint32_t ccsr = static_cast<uint32_t>(*bh::ParseNumberField(c.boardCcsrbar, 32)) << 12;
        auto shownValue = [&] { return bh::ParseNumberField(RegisterCell("CCSRBAR"), 32); };

        // Read, edited, saved.
        ASSERT_NO_FATAL_FAILURE(StartWindow());
        ASSERT_EQ(api_.configure(board.c_str()), 0) << LastSimError();
        bh::MainState& s = window_->State();
        ASSERT_TRUE(bh::ReadConfigFile(s, *TargetComm, kvr)) << sink_.Last();
        if (c.typed) {
            ASSERT_NO_FATAL_FAILURE(TypeRegister("CCSRBAR", c.typed));
        }
        ASSERT_NO_FATAL_FAILURE(TypeRegister("BR0", "$FF801001"));
        ASSERT_TRUE(bh::CPUPageExit(s)) << sink_.Last();
        EXPECT_EQ(shownValue(), c.shown) << RegisterCell("CCSRBAR");
        bh::SettingsFile settings(dir_.file("burnhaven.ini"));
        ASSERT_TRUE(bh::SaveConfigFile(s, *TargetComm, settings, saved)) << sink_.Last();
        const bool moved = c.shown != 0x000FF700;  // the reset value is not saved
        EXPECT_EQ(bhtest::ReadFile(saved).find("CCSRBAR:$000E0000") != std::string::npos, moved);
        EXPECT_EQ(bhtest::ReadFile(saved).find("CCSRBAR:$E"), std::string::npos);

        // Opened again on the board powered on afresh, and set up.
        ASSERT_NO_FATAL_FAILURE(StartWindow());
        ASSERT_EQ(api_.configure(board.c_str()), 0) << LastSimError();
        ASSERT_TRUE(bh::ReadConfigFile(window_->State(), *TargetComm, saved)) << sink_.Last();
        EXPECT_EQ(shownValue(), c.shown) << RegisterCell("CCSRBAR");
        EXPECT_EQ(RunSetup(), std::vector<std::string>{"SetupChip Complete"});
        const std::vector<uint8_t> br0{0xFF, 0x80, 0x10, 0x01};
        EXPECT_EQ(Peek(ccsr + 0x5000, 4), br0);
        EXPECT_NE(PeekIfMapped(0x5000, 4), br0);
        // The engine's L2 SRAM window onto the routine's RAM lies in the same block.
        EXPECT_EQ(Peek(ccsr + 0x20100, 4), (std::vector<uint8_t>{0x00, 0x01, 0x00, 0x00}));
        EXPECT_EQ(Peek(ccsr, 4), TargetBytes(ccsr >> 12, 4, false));
    }
}

// A description whose CCSRBAR names a place the board has no CCSR block at: the
// set-up fails and BR0's edited value is written nowhere.
TEST_F(SetupWrites, Mpc8540DescriptionNamingAnotherBlockFailsTheSetUpAndWritesNothing) {
    const std::string board = dir_.file("board_case.ini");
    std::string text = bhtest::ReadFile(bhtest::BinDir() + "/board_mpc8540.ini");
    text.replace(text.find("Ccsrbar=$000FF700"), 17, "Ccsrbar=$000E0000");
    bhtest::WriteFile(board, text);
    ASSERT_NO_FATAL_FAILURE(StartWindow());
    ASSERT_EQ(api_.configure(board.c_str()), 0) << LastSimError();
    bh::MainState& s = window_->State();
    ASSERT_TRUE(bh::ReadConfigFile(s, *TargetComm, dir_.file("mpc8540.kvr"))) << sink_.Last();
    ASSERT_NO_FATAL_FAILURE(TypeRegister("BR0", "$FF801001"));
    ASSERT_TRUE(bh::CPUPageExit(s)) << sink_.Last();
    const std::vector<std::string> said = RunSetup();
    // The engine reads CCSRBAR where the description puts the block: nothing answers there.
    EXPECT_EQ(said, (std::vector<std::string>{"Target Communications Error: Bus Error", "SetupChip Failed"}));
    const std::vector<uint8_t> br0{0xFF, 0x80, 0x10, 0x01};
    EXPECT_NE(Peek(0xE0005000, 4), br0);
    EXPECT_NE(PeekIfMapped(0x5000, 4), br0);
}

// The MPC860's IMMR holds its window's base itself (the top half; the bottom half is
// the part and mask number): an edited IMMR moves the window before the registers
// after it are written, and they land in the moved window.
TEST_F(SetupWrites, Mpc860EditedImmrMovesTheWindowTheRegistersAfterItLandIn) {
    ASSERT_NO_FATAL_FAILURE(OpenDescribed("board_mpc860.ini"));
    bh::MainState& s = window_->State();
    ASSERT_NO_FATAL_FAILURE(TypeRegister("IMMR", "$FA000000"));
    ASSERT_NO_FATAL_FAILURE(TypeRegister("BR0", "$FE000801"));
    ASSERT_TRUE(bh::CPUPageExit(s)) << sink_.Last();
    EXPECT_EQ(bh::DescribedRegisterBase(s), 0xFA000000u);
    EXPECT_EQ(RunSetup(), std::vector<std::string>{"SetupChip Complete"});
    uint64_t immr = 0;
    ASSERT_EQ(api_.get_register(638, &immr), 0);
    EXPECT_EQ(immr, 0xFA000034u);
    EXPECT_EQ(Peek(0xFA000100, 4), (std::vector<uint8_t>{0xFE, 0x00, 0x08, 0x01}));
    EXPECT_TRUE(PeekIfMapped(0xFF000100, 4).empty());
    // The engine's watchdog setting went along with the window.
    EXPECT_EQ(Peek(0xFA000004, 4), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0x88}));
}

// The README's promise on the MIPS64 board: Upload Flash refuses its flash (above
// $FFFFFFFF) with the message the README quotes, and writes no file.
TEST_F(BoardDescriptions, UploadIsNotOfferedForTheMips64BoardsFlashAsTheReadmeSays) {
    const std::string readmeText = readme::Text();
    const std::string why =
        "Upload does not serve a flash above $FFFFFFFF: the S3 records it writes hold 32-bit addresses";
    ASSERT_NE(readmeText.find("as the MIPS64 board's does (`board_mips64.ini`), is not\n  offered: Upload Flash is "
                              "disabled"),
              std::string::npos);
    ASSERT_NE(readmeText.find("\"Upload does not serve a flash above $FFFFFFFF: the S3 records it writes hold 32-bit\n"
                              "  addresses\""),
              std::string::npos);
    ASSERT_NO_FATAL_FAILURE(OpenDescribed("board_mips64.ini"));
    EXPECT_EQ(window_->State().sectors.sectors.front().start, 0x180000000ull);
    EXPECT_FALSE(window_->UploadFlashBtn->isEnabled());
    EXPECT_EQ(window_->UploadFlashBtn->toolTip().toStdString(), why);
    EXPECT_TRUE(window_->ProgramFlashBtn->isEnabled());
    // Asked for anyway (the menu): said before any dialog, nothing reaches the board.
    bool shown = false;
    modal_.onRun = [&](QDialog&) {
        shown = true;
        return 0;
    };
    sink_.Clear();
    const size_t before = api_.log_count();
    window_->Handlers().UploadFlashBtnClick(*window_);
    EXPECT_FALSE(shown);
    EXPECT_EQ(sink_.Texts(), std::vector<std::string>{why});
    EXPECT_EQ(api_.log_count(), before);
}

// Where the README says a board description is edited: the CPU page holds the CPU
// choice, its byte order, configuration registers and memory writes; the Flash page
// the flash choice, bus width, chips on the bus and flash start; the Program page the
// target RAM; and the File menu's items save and open a description.
TEST_F(BoardDescriptions, TheBoardDescriptionEditorsLieOnThePagesTheReadmeNames) {
    const std::string readmeText = readme::Text();
    ASSERT_NE(readmeText.find("A board description is edited in the main window: the **CPU** page"), std::string::npos);
    ASSERT_NE(readmeText.find("**File > Save\n.Kvr File ...** saves the description"), std::string::npos);
    ASSERT_NO_FATAL_FAILURE(MakeWindow());
    bh::TBDMToBurnhaven& w = *window_;
    struct Case {
        const char* page;
        std::vector<QWidget*> editors;
    } cases[] = {
        {"CPU", {w.CPUOutline, w.CpuEndianComboBox, w.CPURegistersGrid, w.WriteToMemoryGrid}},
        {"Flash", {w.FlashOutline, w.FlashWidthComboBox, w.FlashChipsPerSectorComboBox, w.FlashStartsAtEdit}},
        {"Program", {w.TargetRamStartEdit}},
        {"TLB Entries", {w.sgTLBEntries}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        int index = -1;
        for (int i = 0; i < w.ProgramPage->count(); ++i)
            if (w.ProgramPage->tabText(i).toStdString() == c.page) index = i;
        ASSERT_GE(index, 0);
        QWidget* page = w.ProgramPage->widget(index);
        for (QWidget* editor : c.editors) {
            ASSERT_NE(editor, nullptr);
            EXPECT_TRUE(page->isAncestorOf(editor)) << editor->objectName().toStdString();
        }
    }
    EXPECT_EQ(w.SaveConfigFile->text().toStdString(), "Save .Kvr File ...");
    EXPECT_EQ(w.OpenConfigFile->text().toStdString(), "Open .Kvr File ...");
}

// The image file types the README lists for Browse are the chooser's first filter.
TEST_F(BoardDescriptions, TheReadmeListsTheImageFilesTheChooserOpensOn) {
    const std::string text = readme::Text();
    const size_t at = text.find("The file chooser opens on every image file (");
    ASSERT_NE(at, std::string::npos);
    const std::string listed = text.substr(at, text.find(')', at) - at);
    std::vector<std::string> readmeExtensions;
    for (const std::string& q : readme::Quoted(listed)) readmeExtensions.push_back("*" + q);
    std::sort(readmeExtensions.begin(), readmeExtensions.end());
    const std::string first = bh::QtNameFilters(bh_ops::kImageFilter).front();
    std::vector<std::string> patterns;
    std::stringstream split(first.substr(first.find('(') + 1, first.find(')') - first.find('(') - 1));
    for (std::string p; split >> p;) patterns.push_back(p);
    std::sort(patterns.begin(), patterns.end());
    EXPECT_EQ(readmeExtensions, patterns);
}

}  // namespace
