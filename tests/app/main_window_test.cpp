// The main window over the sample description files: pages, headers, trees, the
// flash selection on screen, and programmatic changes that must not run handlers.
// With BH_SCREENSHOT=<file.png> set, the window with a chosen flash chip is saved there.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <cstdlib>

#include "app/MainWindow.h"
#include "app_fixtures.h"
#include "platform/Profile.h"
#include "qt_app.h"

namespace bhtest {
namespace {

using bhtest::App;

// Reads the header text of each column from left to right; every column is expected to have a
// header item.
QStringList Headers(QTableWidget* grid) {
    QStringList out;
    for (int c = 0; c < grid->columnCount(); ++c) out << grid->horizontalHeaderItem(c)->text();
    return out;
}

// A chip sits two levels deep: a top-level vendor item, then a child whose first column equals the
// chip name; nullptr when either level is missing.
QTreeWidgetItem* Node(QTreeWidget* tree, const QString& vendor, const QString& chip) {
    for (int v = 0; v < tree->topLevelItemCount(); ++v) {
        QTreeWidgetItem* item = tree->topLevelItem(v);
        if (item->text(0) != vendor) continue;
        for (int c = 0; c < item->childCount(); ++c)
            if (item->child(c)->text(0) == chip) return item->child(c);
    }
    return nullptr;
}

class MainWindowTest : public AppTest {
protected:
    // App() comes first so that the Qt application exists before any widget; the sample
    // description files are then copied to the directory the window reads.
    void SetUp() override {
        App();
        CopySampleFiles();
    }
    // Every test window is checked for startup failure here, so a broken sample set fails every
    // test that builds a window.
    std::unique_ptr<bh::TBDMToBurnhaven> Make(bh::MainWindowHandlers handlers = {}) {
        auto w = std::make_unique<bh::TBDMToBurnhaven>(Dir(), binder_, std::move(handlers));
        EXPECT_FALSE(w->StartupFailed());
        return w;
    }
};

TEST_F(MainWindowTest, StartsOnTheProgramPageWithHiddenPagesHeadersAndSortedTrees) {
    auto w = Make();
    EXPECT_EQ(sink_.Count(), 0u) << sink_.Last();
    EXPECT_EQ(w->ProgramPage->currentWidget(), w->MainTabSheet);
    EXPECT_FALSE(w->ProgramPage->isTabVisible(w->ProgramPage->indexOf(w->tsTLB)));
    EXPECT_FALSE(w->ProgramPage->isTabVisible(w->ProgramPage->indexOf(w->tsMultiTarget)));
    EXPECT_TRUE(w->ProgramPage->isTabVisible(w->ProgramPage->indexOf(w->FlashEEPROMPage)));
    EXPECT_EQ(Headers(w->CPURegistersGrid), (QStringList{"Register", "Default", "Value"}));
    EXPECT_EQ(Headers(w->WriteToMemoryGrid), (QStringList{"Address", "Value", "Size", "Write(0) / Read(1)"}));
    EXPECT_EQ(Headers(w->FlashSectorGrid), (QStringList{"Sector", "Size", "Starts At"}));
    EXPECT_FALSE(w->rwregs1->isVisible());
    EXPECT_FALSE(w->rwregs1->isEnabled());
    EXPECT_FALSE(w->SequenceTimer->isActive());
    EXPECT_TRUE(w->N0x1->isChecked());
    EXPECT_FALSE(w->ProgramFlashBtn->isEnabled());
    EXPECT_FALSE(w->VerifyBtn->isEnabled());

    // Trees sorted by name, every chip of the tables present.
    ASSERT_GT(w->FlashOutline->topLevelItemCount(), 1);
    // Strict less-than between neighbours checks both the ordering and that no two vendors share a
    // name.
    for (QTreeWidget* tree : {w->FlashOutline, w->CPUOutline})
        for (int v = 1; v < tree->topLevelItemCount(); ++v)
            EXPECT_LT(tree->topLevelItem(v - 1)->text(0), tree->topLevelItem(v)->text(0));
    EXPECT_NE(Node(w->FlashOutline, "Intel", "28F320J3"), nullptr);
    EXPECT_NE(Node(w->CPUOutline, "Motorola", "CPU32"), nullptr);
    // The library is bound once while the window is built.
    EXPECT_EQ(binder_.binds.size(), 1u);
}

TEST_F(MainWindowTest, ClickingAFlashChipFillsTheSectorGridAndTheFlashEnd) {
    auto w = Make();
    QTreeWidgetItem* node = Node(w->FlashOutline, "AMD", "Am29LV160DB");
    ASSERT_NE(node, nullptr);
    // Only the tree's current item changes; the state is filled by the explicit click call below.
    w->FlashOutline->setCurrentItem(node);  // programmatic: nothing happens yet
    EXPECT_FALSE(w->State().flash_chosen);
    EXPECT_EQ(w->FlashSectorGrid->rowCount(), 0);

    w->FlashOutlineClick();
    const bh::MainState& s = w->State();
    EXPECT_TRUE(s.flash_chosen);
    EXPECT_EQ(w->FlashDeviceEdit->text(), "Am29LV160DB");
    ASSERT_EQ(w->FlashSectorGrid->rowCount(), 35);
    EXPECT_EQ(w->FlashSectorGrid->item(0, 1)->text(), "16K");
    EXPECT_EQ(w->FlashSectorGrid->item(3, 1)->text(), "32K");
    EXPECT_EQ(w->FlashSectorGrid->item(4, 2)->text(), "0x00010000");
    // 0x200000 is the end address with the flash start left at its default of zero.
    EXPECT_EQ(s.flash_end_address, 0x200000u);
    EXPECT_EQ(w->FlashWidthComboBox->count(), 2);
    EXPECT_EQ(w->FlashWidthComboBox->currentText(), "16");
    EXPECT_TRUE(w->ProtectBtn->isEnabled());
}

TEST_F(MainWindowTest, ProgrammaticChangesDoNotRunTheUserHandlers) {
    int cpu_clicks = 0;
    bh::MainWindowHandlers handlers;
    handlers.CPUOutlineClick = [&](bh::TBDMToBurnhaven&, const std::string&, const std::string&) { ++cpu_clicks; };
    auto w = Make(handlers);
    w->SelectFlashNode("AMD", "Am29LV160DB");
    ASSERT_TRUE(w->State().flash_chosen);
    // The width list was rebuilt by code: the byte-order handler did not run.
    w->State().form.LittleEndianCheckBox = true;
    w->State().form.LittleEndianCheckBoxEnabled = true;
    w->ShowState();
    w->SelectFlashNode("Intel", "28F008SA");
    EXPECT_TRUE(w->LittleEndianCheckBox->isChecked());
    EXPECT_EQ(w->FlashWidthComboBox->currentText(), "8");
    // Selecting a CPU node by code runs nothing until the click handler is called.
    w->CPUOutline->setCurrentItem(Node(w->CPUOutline, "Motorola", "CPU32"));
    EXPECT_EQ(cpu_clicks, 0);
    // Unlike setCurrentItem, SelectCpuNode calls the CPU click handler.
    w->SelectCpuNode("Motorola", "CPU32");
    EXPECT_EQ(cpu_clicks, 1);

    // A user's choice of width does run it.
    QComboBox* box = w->FlashWidthComboBox;
    w->SelectFlashNode("AMD", "Am29LV160DB");
    w->LittleEndianCheckBox->setChecked(true);
    w->State().form.LittleEndianCheckBox = true;
    box->setCurrentIndex(1);
    EXPECT_TRUE(w->LittleEndianCheckBox->isChecked());  // setCurrentIndex alone runs nothing
    // activated is what Qt emits for a user's choice, so emitting it stands in for one; the width
    // handler then unchecks the byte-order box and leaves it enabled.
    emit box->activated(1);
    EXPECT_FALSE(w->LittleEndianCheckBox->isChecked());
    EXPECT_TRUE(w->LittleEndianCheckBox->isEnabled());
}

TEST_F(MainWindowTest, EditsGoToTheStateAndLeavingTheFlashStartRebuilds) {
    auto w = Make();
    w->SelectFlashNode("Intel", "28F320J3");
    QTest::keyClicks(w->FlashStartsAtEdit, "");  // focus for the typed text
    w->FlashStartsAtEdit->selectAll();
    QTest::keyClicks(w->FlashStartsAtEdit, "$FF000000");
    EXPECT_EQ(w->State().form.FlashStartsAtEdit, "$FF000000");
    // Return commits the start and rebuilds the grid: row 1 starts at 0xFF020000, and the end is
    // 0xFF000000 plus the chip's 0x400000.
    QTest::keyClick(w->FlashStartsAtEdit, Qt::Key_Return);
    EXPECT_EQ(w->FlashSectorGrid->item(1, 2)->text(), "0xFF020000");
    EXPECT_EQ(w->State().flash_end_address, 0xFF400000u);

    // Leaving the Flash page fills the Program page summary.
    w->ProgramPage->setCurrentWidget(w->FlashEEPROMPage);
    w->ProgramPage->setCurrentWidget(w->MainTabSheet);
    EXPECT_EQ(w->FlashStartAddressEdit->text(), "0xFF000000");
    EXPECT_EQ(w->FlashWidthEdit->text(), "16");
    EXPECT_EQ(w->FlashChipsPerSectorEdit->text(), "1");
}

TEST_F(MainWindowTest, PrefixMenuAndFileTypeMenuWriteTheirKeys) {
    auto w = Make();
    // The prefix actions are exclusive, and switching the prefix rewrites the start shown in the
    // edit.
    w->DollarHexPrefix->trigger();
    EXPECT_TRUE(w->DollarHexPrefix->isChecked());
    EXPECT_FALSE(w->N0x1->isChecked());
    EXPECT_EQ(w->FlashStartsAtEdit->text(), "$00000000");
    // Each menu choice is written to burnhaven.ini at once, in the Burnhaven section.
    EXPECT_EQ(bh::GetPrivateProfileString("Burnhaven", "HexPrefix", "", File("burnhaven.ini")), "dollar");
    w->hex->trigger();
    EXPECT_EQ(bh::GetPrivateProfileString("Burnhaven", "DefaultFileType", "", File("burnhaven.ini")), ".hex");
    w->N0x1->trigger();
    EXPECT_EQ(bh::GetPrivateProfileString("Burnhaven", "HexPrefix", "", File("burnhaven.ini")), "0x");
}

TEST_F(MainWindowTest, CommunicationsMenuWritesTheLinkSettings) {
    bh::MainWindowHandlers handlers;
    // Returning true accepts the edited settings; the port id 0xC1 is stored in decimal as "193".
    handlers.CommunicationsDialog = [](bh::TBDMToBurnhaven&, bh::LinkSettings& edited) {
        edited.CommPortId = 0xC1;
        edited.CommMethod = "Corvex Serial";
        return true;
    };
    auto w = Make(handlers);
    w->Communications1->trigger();
    EXPECT_EQ(bh::GetPrivateProfileString("Burnhaven", "CommMethod", "", File("burnhaven.ini")), "Corvex Serial");
    EXPECT_EQ(bh::GetPrivateProfileString("Burnhaven", "CommPortId", "", File("burnhaven.ini")), "193");
    // Accepting rebinds the library, so the count goes from one to two.
    EXPECT_EQ(binder_.binds.size(), 2u);
    EXPECT_EQ(w->SequenceTimer->interval(), 1500);
}

TEST_F(MainWindowTest, ClosingUnbindsTheLibrary) {
    auto w = Make();
    // Closing unbinds exactly once and writes nothing.
    w->close();
    EXPECT_EQ(binder_.unbinds, 1);
    EXPECT_FALSE(std::filesystem::exists(File("burnhaven.ini")));  // nothing is saved on close
}

// scripts/screenshot-main.sh runs this with BH_SCREENSHOT set.
TEST_F(MainWindowTest, Screenshot) {
    // Without the variable, the window is still built and grabbed, and the test returns before
    // saving.
    const char* target = std::getenv("BH_SCREENSHOT");
    auto w = Make();
    // The start is set before the chip is chosen, so the sector grid is built from $FFE00000.
    w->State().form.FlashStartsAtEdit = "$FFE00000";
    w->ShowState();
    w->SelectFlashNode("AMD", "Am29LV160DB");
    w->CPUOutline->expandItem(Node(w->CPUOutline, "Motorola", "CPU32")->parent());
    w->ProgramPage->setCurrentWidget(w->FlashEEPROMPage);
    w->resize(1000, 640);
    w->show();
    // Pending layout and paint events run before the grab.
    QApplication::processEvents();
    ASSERT_EQ(w->FlashSectorGrid->rowCount(), 35);
    QPixmap shot = w->grab();
    EXPECT_FALSE(shot.isNull());
    if (!target) return;
    ASSERT_TRUE(shot.save(QString::fromUtf8(target), "PNG")) << target;
    // The other pages beside it: <name>-cpu.png and <name>-program.png.
    QString base = QString::fromUtf8(target);
    // chop(4) removes the last four characters, taken to be ".png": "out/main.png" leads to
    // "out/main-cpu.png".
    base.chop(4);
    w->ProgramPage->setCurrentWidget(w->CPUPage);
    QApplication::processEvents();
    ASSERT_TRUE(w->grab().save(base + "-cpu.png", "PNG"));
    w->ProgramPage->setCurrentWidget(w->MainTabSheet);
    QApplication::processEvents();
    ASSERT_TRUE(w->grab().save(base + "-program.png", "PNG"));
}

}  // namespace
}  // namespace bhtest
