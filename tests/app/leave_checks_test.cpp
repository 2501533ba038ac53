// The main window's edits and grids that are checked when they are left, driven with
// real focus changes and real clicks on the page tabs (offscreen): a bad entry shows
// one message and keeps the focus, the window being activated again checks nothing, a
// good entry passes quietly.
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <functional>
#include <string>

#include "app/BoardFileWindow.h"
#include "app/CpuSelect.h"
#include "app/MainWindow.h"
#include "app_fixtures.h"
#include "platform/Messages.h"
#include "message_box_closer.h"
#include "qt_app.h"
#include "setup_fakelink.h"
#include "ui/UiSeams.h"

namespace bhtest {
namespace {

class LeaveChecksTest : public AppTest {
protected:
    void SetUp() override {
        App();
        CopySampleFiles();
        bh::MainWindowHandlers handlers;
        handlers.CPUOutlineClick = [this](bh::TBDMToBurnhaven& w, const std::string& vendor, const std::string& chip) {
            if (!chip.empty()) bh::CPUOutlineClick(w.State(), link_.comm, vendor, chip);
        };
        bh::InstallBoardFileHandlers(handlers, link_.comm);
        handlers.TargetRamStartEditExit = [](bh::TBDMToBurnhaven& w) { return !bh::TargetRamStartEditExit(w.State()); };
        window_ = std::make_unique<bh::TBDMToBurnhaven>(Dir(), binder_, handlers);
        ASSERT_FALSE(window_->StartupFailed());
        bh::TBDMToBurnhaven& w = *window_;
        w.SelectFlashNode("Intel", "28F320J3");
        // Both address edits of the Program page shown, as for an XScale and for any other CPU.
        w.State().form.TargetRamStartVisible = true;
        w.State().form.MiniIcacheVisible = true;
        w.ShowState();
        w.show();
        QApplication::setActiveWindow(&w);
        QApplication::processEvents();
    }
    void TearDown() override { window_.reset(); }

    // Focuses `edit` on its page and types `text` over what it holds.
    void TypeInto(QWidget* page, QLineEdit* edit, const char* text) {
        window_->ProgramPage->setCurrentWidget(page);
        edit->setFocus(Qt::MouseFocusReason);
        QApplication::processEvents();
        edit->selectAll();
        QTest::keyClicks(edit, text);
    }
    static void TabOut() {
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        QTest::keyClick(focused, Qt::Key_Tab);
        QApplication::processEvents();
    }

    FakeLink link_;
    std::unique_ptr<bh::TBDMToBurnhaven> window_;
};

struct Edit {
    const char* name;
    std::function<QWidget*(bh::TBDMToBurnhaven&)> page;
    std::function<QLineEdit*(bh::TBDMToBurnhaven&)> edit;
    const char* good;
};

const Edit kEdits[] = {
    {"Flash Starts At", [](bh::TBDMToBurnhaven& w) { return w.FlashEEPROMPage; },
     [](bh::TBDMToBurnhaven& w) { return w.FlashStartsAtEdit; }, "$100000"},
    {"Target RAM Starts At", [](bh::TBDMToBurnhaven& w) { return w.MainTabSheet; },
     [](bh::TBDMToBurnhaven& w) { return w.TargetRamStartEdit; }, "$2000"},
    {"Mini Icache", [](bh::TBDMToBurnhaven& w) { return w.MainTabSheet; },
     [](bh::TBDMToBurnhaven& w) { return w.edMiniIcache; }, "$FFFF0000"},
};

TEST_F(LeaveChecksTest, ABadEditIsReportedOnceAndKeepsTheFocus) {
    for (const Edit& e : kEdits) {
        SCOPED_TRACE(e.name);
        bh::TBDMToBurnhaven& w = *window_;
        QLineEdit* edit = e.edit(w);
        TypeInto(e.page(w), edit, "abc");
        ASSERT_EQ(QApplication::focusWidget(), edit);
        sink_.Clear();
        TabOut();
        ASSERT_EQ(sink_.Count(), 1u);
        EXPECT_NE(sink_.Last().find("abc"), std::string::npos) << sink_.Last();
        EXPECT_EQ(QApplication::focusWidget(), edit);
        // The window loses and regains the activation, as around a message box.
        QApplication::setActiveWindow(nullptr);
        QApplication::processEvents();
        QApplication::setActiveWindow(&w);
        QApplication::processEvents();
        EXPECT_EQ(sink_.Count(), 1u);
        EXPECT_EQ(QApplication::focusWidget(), edit);

        // A good entry passes quietly and the focus moves on.
        TypeInto(e.page(w), edit, e.good);
        sink_.Clear();
        TabOut();
        EXPECT_EQ(sink_.Count(), 0u) << sink_.Last();
        EXPECT_NE(QApplication::focusWidget(), edit);
    }
}

// With the program's own message box (a real QMessageBox closed by a zero timer as
// soon as it is up), the box taking and returning the focus checks nothing again.
TEST_F(LeaveChecksTest, TheRealMessageBoxComesOnceForABadEdit) {
    bh::MessageSink* previous = &bh::Messages();
    bh::InstallQtMessageSink();
    for (const Edit& e : kEdits) {
        SCOPED_TRACE(e.name);
        bh::TBDMToBurnhaven& w = *window_;
        QLineEdit* edit = e.edit(w);
        TypeInto(e.page(w), edit, "abc");
        bhtest::MessageBoxCloser closer([&] { edit->setEnabled(false); });
        TabOut();
        for (int i = 0; i < 10; ++i) QApplication::processEvents();
        EXPECT_EQ(w.focusWidget(), edit);
        QApplication::setActiveWindow(&w);
        for (int i = 0; i < 10; ++i) QApplication::processEvents();
        closer.Stop();
        EXPECT_EQ(closer.Count(), 1);
        EXPECT_EQ(QApplication::focusWidget(), edit);
        edit->setEnabled(true);
    }
    bh::SetMessageSink(previous);
}

// ---------------------------------------------------------------- grids

// A grid cell of a page, typed into with the grid's own editor.
struct GridCell {
    const char* name;
    const char* vendor;  // the CPU that gives the page its rows
    const char* chip;
    std::function<QWidget*(bh::TBDMToBurnhaven&)> page;
    std::function<QTableWidget*(bh::TBDMToBurnhaven&)> grid;
    int row, column;
    const char* bad;
    const char* good;
};

const GridCell kCells[] = {
    {"register value", "Motorola", "CPU32", [](bh::TBDMToBurnhaven& w) { return w.CPUPage; },
     [](bh::TBDMToBurnhaven& w) { return w.CPURegistersGrid; }, 0, 2, "$10000", "$42CE"},
    {"memory row address", "Motorola", "CPU32", [](bh::TBDMToBurnhaven& w) { return w.CPUPage; },
     [](bh::TBDMToBurnhaven& w) { return w.WriteToMemoryGrid; }, 0, 0, "zz", ""},
    {"TLB row", "IBM", "PPC440GP", [](bh::TBDMToBurnhaven& w) { return w.tsTLB; },
     [](bh::TBDMToBurnhaven& w) { return w.sgSetTLB; }, 0, 0, "zz", ""},
};

// Types `text` into the cell with the grid's editor, then clicks the Flash page's tab.
void EditCellAndLeave(bh::TBDMToBurnhaven& w, const GridCell& c, const char* text) {
    QTableWidget* grid = c.grid(w);
    w.ProgramPage->setCurrentWidget(c.page(w));
    grid->setFocus(Qt::MouseFocusReason);
    grid->setCurrentCell(c.row, c.column);
    grid->editItem(grid->item(c.row, c.column));
    QApplication::processEvents();
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    QTest::keyClick(editor, Qt::Key_Delete);
    QTest::keyClicks(editor, text);
    QTabBar* tabs = w.ProgramPage->findChild<QTabBar*>();
    ASSERT_NE(tabs, nullptr);
    const QPoint at = tabs->tabRect(w.ProgramPage->indexOf(w.FlashEEPROMPage)).center();
    QTest::mouseClick(tabs, Qt::LeftButton, {}, at);
    QApplication::processEvents();
}

TEST_F(LeaveChecksTest, ABadCellIsReportedOnceAndKeepsThePageAndTheFocus) {
    for (const GridCell& c : kCells) {
        SCOPED_TRACE(c.name);
        bh::TBDMToBurnhaven& w = *window_;
        w.SelectCpuNode(c.vendor, c.chip);
        QTableWidget* grid = c.grid(w);
        sink_.Clear();
        ASSERT_NO_FATAL_FAILURE(EditCellAndLeave(w, c, c.bad));
        EXPECT_EQ(sink_.Count(), 1u);
        EXPECT_EQ(w.ProgramPage->currentWidget(), c.page(w));
        EXPECT_EQ(QApplication::focusWidget(), grid);
        EXPECT_EQ(grid->currentRow(), c.row);
        EXPECT_EQ(grid->currentColumn(), c.column);
        EXPECT_EQ(grid->item(c.row, c.column)->text().toStdString(), c.bad);
        QApplication::setActiveWindow(nullptr);
        QApplication::processEvents();
        QApplication::setActiveWindow(&w);
        QApplication::processEvents();
        EXPECT_EQ(sink_.Count(), 1u);
        EXPECT_EQ(QApplication::focusWidget(), grid);

        // Put right, the page is left quietly.
        sink_.Clear();
        ASSERT_NO_FATAL_FAILURE(EditCellAndLeave(w, c, c.good));
        EXPECT_EQ(sink_.Count(), 0u) << sink_.Last();
        EXPECT_EQ(w.ProgramPage->currentWidget(), w.FlashEEPROMPage);
    }
}

TEST_F(LeaveChecksTest, TheRealMessageBoxComesOnceForABadCell) {
    bh::MessageSink* previous = &bh::Messages();
    bh::InstallQtMessageSink();
    for (const GridCell& c : kCells) {
        SCOPED_TRACE(c.name);
        bh::TBDMToBurnhaven& w = *window_;
        w.SelectCpuNode(c.vendor, c.chip);
        bhtest::MessageBoxCloser closer([&] { c.grid(w)->setEnabled(false); });
        ASSERT_NO_FATAL_FAILURE(EditCellAndLeave(w, c, c.bad));
        for (int i = 0; i < 10; ++i) QApplication::processEvents();
        QApplication::setActiveWindow(&w);
        for (int i = 0; i < 10; ++i) QApplication::processEvents();
        closer.Stop();
        EXPECT_EQ(closer.Count(), 1);
        EXPECT_EQ(w.ProgramPage->currentWidget(), c.page(w));
        EXPECT_EQ(QApplication::focusWidget(), c.grid(w));
        c.grid(w)->setEnabled(true);
        c.grid(w)->item(c.row, c.column)->setText(c.good);
    }
    bh::SetMessageSink(previous);
}

}  // namespace
}  // namespace bhtest
