// Windows open inside the available area of their screen and wide enough for their
// title (the placement rule on rectangles, then the real windows offscreen), and every
// window carries the program's icon.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QIcon>
#include <QImage>
#include <QScreen>

#include "app/CpDialog.h"
#include "app/MainWindow.h"
#include "app/MenuHandlers.h"
#include "app/helpFlash.h"
#include "app_fixtures.h"
#include "qt_app.h"
#include "ui/Application.h"
#include "ui/UiSeams.h"
#include "ui/WindowFit.h"

namespace bhtest {
namespace {

// Each case gives the wanted client rectangle, a minimum size, the screen's available area and the
// frame margins (left, top, right, bottom). In the first case the bottom edge 479 + 560 = 1039
// passes 994, so the window moves up by 45 to y 434. On the second screen, x is pulled to that
// screen's left edge 1280 and y to 768 - 300 = 468.
TEST(WindowFitTest, TheRulePlacesAWindowInsideTheAvailableArea) {
    struct Case {
        const char* what;
        QRect wanted;
        QSize minimum;
        QRect available;
        QMargins frame;
        QRect expected;
    };
    // With a 30-pixel title bar and 2-pixel sides, the client starts at 2,30 so the frame's corner
    // sits at 0,0. The full-height case also shrinks to 600 - 30 - 2 = 568.
    const Case cases[] = {
        {"the help window low on a 1280x1024 screen", {230, 479, 820, 560}, {}, {0, 0, 1280, 994}, {}, {230, 434, 820, 560}},
        {"already inside", {100, 100, 300, 200}, {}, {0, 0, 800, 600}, {}, {100, 100, 300, 200}},
        {"larger than the screen", {50, 50, 900, 700}, {}, {0, 0, 800, 600}, {}, {0, 0, 800, 600}},
        {"past the left and top edges", {-40, -10, 300, 200}, {}, {0, 0, 800, 600}, {}, {0, 0, 300, 200}},
        {"past the right edge", {700, 10, 300, 200}, {}, {0, 0, 800, 600}, {}, {500, 10, 300, 200}},
        {"grown to its minimum", {10, 10, 170, 80}, {420, 100}, {0, 0, 800, 600}, {}, {10, 10, 420, 100}},
        {"a second screen to the right", {1200, 900, 400, 300}, {}, {1280, 0, 1024, 768}, {}, {1280, 468, 400, 300}},
        {"with the frame's title bar", {0, 0, 400, 300}, {}, {0, 0, 800, 600}, {2, 30, 2, 2}, {2, 30, 400, 300}},
        {"a full-height window with its frame", {0, 0, 400, 900}, {}, {0, 0, 800, 600}, {2, 30, 2, 2}, {2, 30, 400, 568}},
    };
    for (const Case& c : cases) {
        const QRect got = bh::FittedGeometry(c.wanted, c.minimum, c.available, c.frame);
        EXPECT_EQ(got, c.expected) << c.what;
        // In every case the frame around the result, not just the client rectangle, must lie
        // wholly in the available area.
        EXPECT_TRUE(c.available.contains(got.marginsAdded(c.frame))) << c.what;
    }
}

// The width is checked against the title's advance in the system title font plus three line
// heights of room. Doubling the title must widen the result, so the width grows with the text and
// is not a fixed value.
TEST(WindowFitTest, TheTitleBarWidthHoldsTheTitleAndTheButtons) {
    App();
    const QFontMetrics metrics(QFontDatabase::systemFont(QFontDatabase::TitleFont));
    const QString title = "Host To Target Communications";
    EXPECT_GE(bh::TitleBarWidth(title), metrics.horizontalAdvance(title) + 3 * metrics.height());
    EXPECT_GT(bh::TitleBarWidth(title + title), bh::TitleBarWidth(title));
}

// Builds the main window on the copied sample files with the real menu handlers, then routes every
// modal run to modal_, whose onRun callback each test sets. TearDown unhooks the runner so it no
// longer points at this fixture's member once the fixture is gone.
class WindowsTest : public AppTest {
protected:
    void SetUp() override {
        App();
        CopySampleFiles();
        bh::MainWindowHandlers handlers;
        bh::InstallMenuHandlers(handlers);
        window_ = std::make_unique<bh::TBDMToBurnhaven>(Dir(), binder_, handlers);
        // A failed startup would leave the windows under test unbuilt, so the test stops here.
        ASSERT_FALSE(window_->StartupFailed());
        bh::SetModalRunner(&modal_);
    }
    void TearDown() override { bh::SetModalRunner(nullptr); }

    // The dialog as the runner shows it: its frame inside the screen's available
    // area, and its title bar wide enough for the title in the title font.
    void ExpectFits(QWidget& w) {
        // A widget not yet placed on a screen has no screen(), and the primary screen's area is
        // used then.
        const QRect available = (w.screen() ? w.screen() : QGuiApplication::primaryScreen())->availableGeometry();
        // The message carries the frame and client rectangles and the available size, so a failure
        // shows how far the window overran.
        EXPECT_TRUE(available.contains(w.frameGeometry())) << w.windowTitle().toStdString() << " at "
                                                            << w.frameGeometry().x() << "," << w.frameGeometry().y()
                                                            << " " << w.frameGeometry().width() << "x"
                                                            << w.frameGeometry().height() << " client " << w.geometry().x() << "," << w.geometry().y() << " " << w.width() << "x" << w.height() << " avail " << available.width() << "x" << available.height();
        const QFontMetrics metrics(QFontDatabase::systemFont(QFontDatabase::TitleFont));
        EXPECT_GE(w.width(), metrics.horizontalAdvance(w.windowTitle()) + 3 * metrics.height())
            << w.windowTitle().toStdString();
        // The window also may not be smaller than its layout's minimum size hint in either
        // direction.
        EXPECT_GE(w.width(), w.minimumSizeHint().width());
        EXPECT_GE(w.height(), w.minimumSizeHint().height());
    }

    std::unique_ptr<bh::TBDMToBurnhaven> window_;
    bh::ScriptedModalRunner modal_;
};

// The help window is shown straight from the menu, not through the modal runner, and is found as
// the main window's child named flashhelp.
TEST_F(WindowsTest, TheHelpWindowOpensInsideTheScreen) {
    window_->show();
    window_->Help1->trigger();
    auto* help = window_->findChild<bh::Tflashhelp*>("flashhelp");
    ASSERT_NE(help, nullptr);
    ASSERT_TRUE(help->isVisible());
    ExpectFits(*help);
    help->close();
}

// The runner's callback shows each dialog itself so it gets a real frame, checks it, hides it and
// returns 0. The count of 2 proves that the About box and the communications dialog both went
// through the runner.
TEST_F(WindowsTest, TheAboutBoxAndTheCommunicationsDialogShowTheirWholeTitles) {
    int runs = 0;
    modal_.onRun = [&](QDialog& d) {
        ++runs;
        d.show();
        ExpectFits(d);
        d.hide();
        return 0;
    };
    window_->show();
    window_->About1->trigger();
    bh::LinkSettings link;
    bh::RunCommunicationsDialog(window_.get(), link);
    EXPECT_EQ(runs, 2);
}

// ConfigureApplication sets the icon, and a plain dialog made afterwards must carry it as well as
// the main window. Each icon is drawn at 64 by 64 and three pixels are compared.
TEST_F(WindowsTest, EveryWindowCarriesTheProgramsIcon) {
    bh::ConfigureApplication();
    QDialog dialog(window_.get());
    for (QWidget* w : {static_cast<QWidget*>(window_.get()), static_cast<QWidget*>(&dialog)}) {
        const QIcon icon = w->windowIcon();
        ASSERT_FALSE(icon.isNull());
        const QImage picture = icon.pixmap(64, 64).toImage();
        ASSERT_EQ(picture.width(), 64);
        // The chip's dark body beside the bolt, the bolt's amber and a transparent corner.
        EXPECT_EQ(picture.pixelColor(18, 44).rgb(), QColor(0x26, 0x32, 0x38).rgb());
        EXPECT_EQ(picture.pixelColor(31, 32).rgb(), QColor(0xff, 0xb3, 0x00).rgb());
        EXPECT_EQ(picture.pixelColor(1, 1).alpha(), 0);
    }
}

}  // namespace
}  // namespace bhtest
