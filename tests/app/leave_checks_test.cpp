// The main window's edits that are checked when they are left, driven with real focus
// changes (offscreen): a bad entry shows one message and keeps the focus, the window
// being activated again checks nothing, a good entry passes quietly.
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <functional>
#include <string>

#include "app/CpuSelect.h"
#include "app/MainWindow.h"
#include "app_fixtures.h"
#include "platform/Messages.h"
#include "qt_app.h"
#include "ui/UiSeams.h"

namespace bhtest {
namespace {

class LeaveChecksTest : public AppTest {
protected:
    void SetUp() override {
        App();
        CopySampleFiles();
        bh::MainWindowHandlers handlers;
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
        int boxes = 0;
        QTimer closer;
        closer.setInterval(0);
        QObject::connect(&closer, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            ++boxes;
            box->reject();
            if (boxes >= 5) edit->setEnabled(false);  // a box that keeps coming back: end it
        });
        closer.start();
        TabOut();
        for (int i = 0; i < 10; ++i) QApplication::processEvents();
        EXPECT_EQ(w.focusWidget(), edit);
        QApplication::setActiveWindow(&w);
        for (int i = 0; i < 10; ++i) QApplication::processEvents();
        closer.stop();
        EXPECT_EQ(boxes, 1);
        EXPECT_EQ(QApplication::focusWidget(), edit);
        edit->setEnabled(true);
    }
    bh::SetMessageSink(previous);
}

}  // namespace
}  // namespace bhtest
