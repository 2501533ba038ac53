// The board-file menu items and page editors in the real main window: the board file
// named in the settings read at start-up, File > Open and Save through the file
// chooser, and the checks that keep the user on the CPU or TLB page.
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>

#include "app/BoardFile.h"
#include "app/BoardFileWindow.h"
#include "app/CpuSelect.h"
#include "app/MainWindow.h"
#include "app_fixtures.h"
#include "setup_fakelink.h"
#include "ui/UiSeams.h"
#include "qt_app.h"

namespace bhtest {
namespace {

using bhtest::App;

class BoardFileWindowTest : public AppTest {
protected:
    // SetUp order matters: the sample files are copied and the scripted chooser is installed
    // before any test calls Make, so every Open or Save the window runs goes to chooser_ rather
    // than a real dialog.
    void SetUp() override {
        App();
        CopySampleFiles();
        bh::SetFileChooser(&chooser_);
    }
    // The chooser is uninstalled here so a later test never reaches this fixture's chooser_ after
    // the fixture is destroyed.
    void TearDown() override { bh::SetFileChooser(nullptr); }
    // Builds the main window over Dir() with the handlers the application installs, all on the
    // same fake link. The outline handler forwards only when a chip is named, so a click that
    // carries an empty chip does nothing. Make may be called twice in one test; the second window
    // reads the same settings and board file, which is how a save is checked after a restart.
    std::unique_ptr<bh::TBDMToBurnhaven> Make() {
        bh::MainWindowHandlers handlers;
        handlers.CPUOutlineClick = [this](bh::TBDMToBurnhaven& w, const std::string& vendor, const std::string& chip) {
            if (!chip.empty()) bh::CPUOutlineClick(w.State(), link_.comm, vendor, chip);
        };
        bh::InstallBoardFileHandlers(handlers, link_.comm);
        auto w = std::make_unique<bh::TBDMToBurnhaven>(Dir(), binder_, std::move(handlers));
        EXPECT_FALSE(w->StartupFailed());
        return w;
    }
    // Returns an empty string for a cell that has no item, so a comparison never dereferences
    // null.
    static QString Cell(QTableWidget* grid, int r, int c) {
        QTableWidgetItem* item = grid->item(r, c);
        return item ? item->text() : QString();
    }

    FakeLink link_;
    // nextOpen and nextSave hold the path that the next Open or Save returns to the window.
    bh::ScriptedFileChooser chooser_;
};

// The settings name sample.kvr relative to Dir(). Start-up alone must fill the edits, select both
// outline items, enable the flash buttons, set the title and load the register grid, all without a
// message in sink_.
TEST_F(BoardFileWindowTest, TheRecordedBoardFileIsReadAtStartUp) {
    Write("sample.kvr", ReadFile(SourceDir() + "/data/sample.kvr"));
    Write("burnhaven.ini", "[Burnhaven]\nConfigurationFile=sample.kvr\n");
    auto w = Make();
    // Streaming sink_.Last() prints the unexpected message when the count check fails.
    EXPECT_EQ(sink_.Count(), 0u) << sink_.Last();
    EXPECT_EQ(w->CPUTypeEdit->text(), "CPU32");
    EXPECT_EQ(w->FlashDeviceEdit->text(), "Am29LV160DB");
    EXPECT_EQ(w->TargetRamStartEdit->text(), "0x00200000");
    EXPECT_EQ(w->FlashWidthEdit->text(), "16");
    EXPECT_TRUE(w->ProgramFlashBtn->isEnabled());
    EXPECT_TRUE(w->VerifyBtn->isEnabled());
    EXPECT_EQ(w->windowTitle(), "Korvane Flash Memory Programmer - sample.kvr");
    ASSERT_NE(w->CPUOutline->currentItem(), nullptr);
    EXPECT_EQ(w->CPUOutline->currentItem()->text(0), "CPU32");
    ASSERT_NE(w->FlashOutline->currentItem(), nullptr);
    EXPECT_EQ(w->FlashOutline->currentItem()->text(0), "Am29LV160DB");
    EXPECT_EQ(Cell(w->CPURegistersGrid, 0, 0), "SIMCR");
}

TEST_F(BoardFileWindowTest, OpenAndSaveThroughTheMenu) {
    auto w = Make();
    EXPECT_TRUE(w->OpenConfigFile->isEnabled());
    EXPECT_TRUE(w->SaveConfigFile->isEnabled());
    chooser_.nextOpen = SourceDir() + "/data/sample.kvr";
    w->OpenConfigFile->trigger();
    EXPECT_EQ(sink_.Count(), 0u) << sink_.Last();
    EXPECT_EQ(w->FlashDeviceEdit->text(), "Am29LV160DB");

    // A register typed on the CPU page and saved under a name without extension.
    w->ProgramPage->setCurrentWidget(w->CPUPage);
    // The value is typed in the "$" form. The saved line keeps that text, while the reloaded grid
    // shows it as 0x3F09 and the state holds the number 0x3F09.
    w->CPURegistersGrid->item(1, 2)->setText("$3F09");
    // The name has no extension, so the save appends .kvr. The settings then record mine.kvr,
    // which is the file the second window loads.
    chooser_.nextSave = File("mine");
    w->SaveConfigFile->trigger();
    EXPECT_EQ(sink_.Count(), 0u) << sink_.Last();
    EXPECT_NE(ReadFile(File("mine.kvr")).find("Sim1=SYNCR:$3F09\n"), std::string::npos);
    EXPECT_EQ(w->Settings().ReadConfigurationFile(Dir()), File("mine.kvr"));

    // Started again, the window reads it back.
    auto again = Make();
    EXPECT_EQ(sink_.Count(), 0u) << sink_.Last();
    EXPECT_EQ(Cell(again->CPURegistersGrid, 1, 2), "0x3F09");
    EXPECT_EQ(again->State().sim_register[1].Value, 0x3F09u);
}

TEST_F(BoardFileWindowTest, AWrongCellKeepsTheUserOnTheCpuPage) {
    Write("sample.kvr", ReadFile(SourceDir() + "/data/sample.kvr"));
    Write("burnhaven.ini", "[Burnhaven]\nConfigurationFile=sample.kvr\n");
    auto w = Make();
    w->ProgramPage->setCurrentWidget(w->CPUPage);
    // $10000 is 65536, one past 0xFFFF, which is the largest value a 16-bit register can take.
    w->CPURegistersGrid->item(0, 2)->setText("$10000");  // SIMCR is 16 bits
    // Leaving the CPU page checks the grid. The tab returns to the CPU page and the state keeps
    // the sample's 0x42CF, so a rejected cell changes nothing.
    w->ProgramPage->setCurrentWidget(w->FlashEEPROMPage);
    EXPECT_EQ(w->ProgramPage->currentWidget(), w->CPUPage);
    EXPECT_EQ(sink_.Last(), "SIMCR value must be less than or equal to 0xFFFF");
    EXPECT_EQ(w->State().sim_register[0].Value, 0x42CFu);
    w->CPURegistersGrid->item(0, 2)->setText("$42CE");
    w->WriteToMemoryGrid->item(0, 0)->setText("WAIT");
    w->WriteToMemoryGrid->item(0, 1)->setText("100");
    // With every cell valid, leaving the page copies both grids into the state: the corrected
    // register and the single WAIT row of 100.
    w->ProgramPage->setCurrentWidget(w->FlashEEPROMPage);
    EXPECT_EQ(w->ProgramPage->currentWidget(), w->FlashEEPROMPage);
    EXPECT_EQ(w->State().sim_register[0].Value, 0x42CEu);
    ASSERT_EQ(w->State().memory.size(), 1u);
    EXPECT_EQ(w->State().memory[0].Name, "WAIT");
    EXPECT_EQ(w->State().memory[0].Value, 100u);
}

// A wrong cell of the memory writes: leaving the page and saving both name the row and
// the column, select the cell and keep its text; the save writes nothing.
TEST_F(BoardFileWindowTest, AWrongMemoryCellIsNamedSelectedAndNotSaved) {
    Write("sample.kvr", ReadFile(SourceDir() + "/data/sample.kvr"));
    Write("burnhaven.ini", "[Burnhaven]\nConfigurationFile=sample.kvr\n");
    auto w = Make();
    // The file's text before the refused save, used to prove that the save leaves the file
    // untouched.
    const std::string old_text = ReadFile(File("sample.kvr"));
    w->ProgramPage->setCurrentWidget(w->CPUPage);
    // Only the third row's address "zz" is not a number. Messages count rows from 1, so grid row 2
    // is reported as row 3.
    const char* rows[][4] = {{"WAIT", "5", "8", "0"}, {"$00200000", "$12", "8", "0"}, {"zz", "$34", "8", "0"}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) w->WriteToMemoryGrid->item(r, c)->setText(rows[r][c]);
    // The selection starts at (0,0) so the move to the bad cell at (2,0) can be seen.
    w->WriteToMemoryGrid->setCurrentCell(0, 0);
    // Cleared so that Texts() holds only the messages from this page change.
    sink_.Clear();
    w->ProgramPage->setCurrentWidget(w->FlashEEPROMPage);
    EXPECT_EQ(w->ProgramPage->currentWidget(), w->CPUPage);
    EXPECT_EQ(sink_.Texts(), std::vector<std::string>{"Write To Memory row 3, Address: zz is not a valid number"});
    EXPECT_EQ(w->WriteToMemoryGrid->currentRow(), 2);
    EXPECT_EQ(w->WriteToMemoryGrid->currentColumn(), 0);
    EXPECT_EQ(Cell(w->WriteToMemoryGrid, 2, 0), "zz");

    // Saved over the board file: nothing written, the file and the cell named.
    w->WriteToMemoryGrid->setCurrentCell(0, 0);
    sink_.Clear();
    // The save targets the board file that is already loaded, so a partial write would show up as
    // a change in old_text.
    chooser_.nextSave = File("sample.kvr");
    w->SaveConfigFile->trigger();
    EXPECT_EQ(sink_.Texts(), std::vector<std::string>{"Unable to save " + File("sample.kvr") +
                                                      ": Write To Memory row 3, Address: zz is not a valid number"});
    EXPECT_EQ(ReadFile(File("sample.kvr")), old_text);
    EXPECT_EQ(w->WriteToMemoryGrid->currentRow(), 2);
    EXPECT_EQ(w->WriteToMemoryGrid->currentColumn(), 0);
    EXPECT_EQ(Cell(w->WriteToMemoryGrid, 2, 0), "zz");

    // Corrected, the page is left and the save writes the rows.
    w->WriteToMemoryGrid->item(2, 0)->setText("$00200010");
    w->ProgramPage->setCurrentWidget(w->FlashEEPROMPage);
    EXPECT_EQ(w->ProgramPage->currentWidget(), w->FlashEEPROMPage);
    sink_.Clear();
    w->SaveConfigFile->trigger();
    EXPECT_EQ(sink_.Count(), 0u) << sink_.Last();
    // Grid row 2 is written under the key Mem3, with its four cells in column order joined by
    // colons exactly as typed.
    EXPECT_NE(ReadFile(File("sample.kvr")).find("Mem3=$00200010:$34:8:0"), std::string::npos)
        << ReadFile(File("sample.kvr"));
}

}  // namespace
}  // namespace bhtest
