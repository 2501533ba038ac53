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
#include "app/CpuSelect.h"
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
// shipped description files; Program and Erase are then refused there, with their
// failure texts, and the protected bytes stay as they were.
TEST_F(BoardDescriptions, TheSampleBoardProtectsSectorsThatProgramAndEraseThenLeaveAlone) {
    ASSERT_NO_FATAL_FAILURE(OpenDescribed("board.ini"));
    const bh::SectorTable sectors = window_->State().sectors;
    const bh::FlashSector two = sectors.sectors[1], three = sectors.sectors[2];
    // Old contents in the sectors to protect.
    std::vector<uint8_t> old(two.size + three.size);
    for (size_t i = 0; i < old.size(); ++i) old[i] = static_cast<uint8_t>(i * 7 + 1);
    Poke(two.start, old);

    std::vector<std::string> before, after;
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
        form.SpecificSectorsRadio->click();
        form.ProtectFromSectorCombobox->setCurrentText("2");
        form.ProtectToSectorCombobox->setCurrentText("3");
        form.ProtectButton->click();
        after = list();
        form.CancelButton->click();
        return 0;
    };
    window_->ProtectBtn->click();
    EXPECT_TRUE(offered);
    EXPECT_EQ(before, std::vector<std::string>{"(None)"});
    EXPECT_EQ(after, (std::vector<std::string>{"2", "3"}));

    // sample_app.s19 runs from sector 1 into sector 2: the program stops at sector 2.
    Outcome o = Program("sample_app.s19", false);
    EXPECT_EQ(o.label, "Location: 00004000 Failed to Program") << Last(o.messages);
    EXPECT_EQ(Peek(two.start, old.size()), old);
    // Erasing the protected sectors fails, and so does erasing the whole chip.
    o = Scan(window_->EraseFlashBtn, 2, 3);
    EXPECT_EQ(o.label, "Address: 00004000 Failed to Erase") << Last(o.messages);
    EXPECT_EQ(Peek(two.start, old.size()), old);
    // Sector 4 is not protected: it still takes a program and an erase.
    const bh::FlashSector four = sectors.sectors[3];
    o = Scan(window_->EraseFlashBtn, 4, 4);
    EXPECT_EQ(o.label, "Erasure of Sector 4 Complete") << Last(o.messages);
    EXPECT_EQ(Peek(two.start, old.size()), old);
    EXPECT_EQ(Peek(four.start, 16), std::vector<uint8_t>(16, 0xFF));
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


// The README's promise on the MIPS64 board: Upload Flash refuses its flash (above
// $FFFFFFFF) with the message the README quotes, and writes no file.
TEST_F(BoardDescriptions, UploadRefusesTheMips64BoardsFlashAsTheReadmeSays) {
    const std::string readmeText = readme::Text();
    const std::string message = "Addresses above $FFFFFFFF do not fit S3 records, Upload Aborted";
    ASSERT_NE(readmeText.find("\"" + message + "\", which is the case\n  of the MIPS64 board's whole flash"),
              std::string::npos);
    ASSERT_NO_FATAL_FAILURE(OpenDescribed("board_mips64.ini"));
    const bh::MainState& s = window_->State();
    const std::string file = dir_.file("mips64_upload.s19");
    bool shown = false;
    std::string start, end;
    modal_.onRun = [&](QDialog& d) {
        auto& form = dynamic_cast<TUploadFlashForm&>(d);
        shown = true;
        chooser_.nextSave = file;
        form.ProgramBrowseButton->click();
        // The default range: the whole flash.
        start = form.StartUploadAtEdit->text().toStdString();
        end = form.EndUploadAtEdit->text().toStdString();
        EXPECT_TRUE(form.UploadButton->isEnabled());
        form.UploadButton->click();
        EXPECT_FALSE(form.Controller().InProgress());
        return 0;
    };
    sink_.Clear();
    window_->UploadFlashBtn->click();
    ASSERT_TRUE(shown);
    EXPECT_EQ(*bh::ParseNumberField(start, 64), 0x180000000ull);
    EXPECT_EQ(*bh::ParseNumberField(end, 64), s.flash_end_address - 1);
    EXPECT_EQ(sink_.Texts(), std::vector<std::string>{message});
    EXPECT_FALSE(fs::exists(file));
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
