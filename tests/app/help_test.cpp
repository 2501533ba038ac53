// The help window's navigation and captions, the one help window, the about box and
// opening the user's manual (opener injected; the desktop side once for real).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <QTreeWidget>
#include <QUrl>
#include <filesystem>

#include "app/HelpPages.h"
#include "app/MainWindow.h"
#include "app/MenuHandlers.h"
#include "app/helpFlash.h"
#include "app_fixtures.h"
#include "ui/UiSeams.h"
#include "qt_app.h"

namespace bhtest {
namespace {

using bhtest::App;

// Returns the index of the first node whose name matches, or -1 when none does; the tests pass the
// result straight to contentsClick, so each name they look up must exist in the navigator.
int NodeOf(const bh::HelpNavigator& nav, const std::string& name) {
    for (size_t i = 0; i < nav.Nodes().size(); ++i)
        if (nav.Nodes()[i].name == name) return static_cast<int>(i);
    return -1;
}

// Checks the id-to-name table in both directions: each listed id gives its page name, and ids that
// fall between listed ones give an empty name.
TEST(HelpPagesTest, EveryPageIdOfTheTableHasItsPage) {
    const std::pair<int, const char*> ids[] = {
        {0, "tsIntro"},    {1, "tsWalkthrough"}, {2, "tsErrors"}, {3, "tsGlossary"}, {4, "tsOther"},
        {5, "tsContact"},  {10, "tsWConn"},      {12, "tsWMain"}, {19, "tsWErase"},  {110, "tsWFill"},
        {116, "tsWSave"},  {150, "tsWCPU"},      {151, "tsWFlash"}, {20, "tsETambletConn"}, {29, "tsEReadRegSend"},
        {210, "tsEWriteRegSend"}, {252, "tsEPreamble"}, {40, "tsOProg"}, {46, "tsOSetup"}};
    for (auto [id, name] : ids) EXPECT_EQ(bh::HelpPageNameForId(id), name) << id;
    // Ids next to listed ones (11 after 10, 41 after 40, 117 after 116, 253 after 252) and a
    // negative id give an empty name, so the lookup is by exact id, not by range.
    for (int id : {11, 41, 117, 253, 6, -1}) EXPECT_EQ(bh::HelpPageNameForId(id), "") << id;
    // Every error id 210..252 is there, and every page has a text.
    for (int id = 210; id <= 252; ++id) EXPECT_NE(bh::HelpPageNameForId(id), "") << id;
    // Every page in the table, whatever its id, must carry some HTML text.
    for (const bh::HelpPage& p : bh::HelpPages()) EXPECT_FALSE(p.html.empty()) << p.name;
    // These setup pages are looked up by name alone; the Back test below reaches tsOSetup3 the
    // same way, through LinkClick.
    for (const char* name : {"tsOSetup2", "tsOSetup3", "tsOSetup4", "tsOSetup5"}) EXPECT_NE(bh::FindHelpPage(name), nullptr);
}

// The caption is "Flash Programmer Help - " followed by two spaces, then the title for a top-level
// page, or the section word, " : " and the title for a page inside a section.
TEST(HelpNavigatorTest, CaptionsBySectionWord) {
    bh::HelpNavigator nav;
    nav.contentsClick(NodeOf(nav, "tsWMain"));
    EXPECT_EQ(nav.caption, "Flash Programmer Help -  Walkthrough : The Main Window");
    EXPECT_EQ(nav.shown_page, "tsWMain");
    nav.contentsClick(NodeOf(nav, "tsGlossary"));
    EXPECT_EQ(nav.caption, "Flash Programmer Help -  Glossary");
    nav.contentsClick(NodeOf(nav, "tsEPower"));
    EXPECT_EQ(nav.caption, "Flash Programmer Help -  Error : Target Power");
    nav.contentsClick(NodeOf(nav, "tsOSlow"));
    EXPECT_EQ(nav.caption, "Flash Programmer Help -  Other Issues : Slow Programming");
    // Each click moves current_id into previous_id, so 227 is the id of tsEPower (clicked before)
    // and 42 is the id of tsOSlow (shown now).
    EXPECT_EQ(nav.previous_id, 227);
    EXPECT_EQ(nav.current_id, 42);
}

TEST(HelpNavigatorTest, NextAndPreviousAtBothEnds) {
    bh::HelpNavigator nav;
    // Index of the final node, used below to test wrapping from the end back to the start.
    const int last = static_cast<int>(nav.Nodes().size()) - 1;
    // Previous on the first node: no page shown, ids move on.
    nav.contentsClick(0);
    // Clicking tsWConn and then node 0 leaves a non-zero previous_id, so the next check can show
    // that Previous overwrites it.
    nav.contentsClick(NodeOf(nav, "tsWConn"));
    nav.contentsClick(0);
    const std::string shown = nav.shown_page;
    // Previous on node 0 changes neither the selection nor the page, yet the ids still shift:
    // previous_id takes the old current id 0 and current_id stays 0.
    nav.btnPreviousClick();
    EXPECT_EQ(nav.selected, 0);
    EXPECT_EQ(nav.shown_page, shown);
    EXPECT_EQ(nav.previous_id, 0);
    EXPECT_EQ(nav.current_id, 0);

    // Next walks into a subtree (first child), then out of it to the next top node.
    nav.btnNextClick();
    // From node 0, Next selects tsWalkthrough, the top node of the Walkthrough section.
    EXPECT_EQ(nav.Nodes()[static_cast<size_t>(nav.selected)].name, "tsWalkthrough");
    // A second Next goes down into that section and shows its first child, tsWConn.
    nav.btnNextClick();
    EXPECT_EQ(nav.shown_page, "tsWConn");
    // tsWSave is the last page of the Walkthrough section, so Next must leave the section and go
    // to the next top node, tsErrors.
    nav.contentsClick(NodeOf(nav, "tsWSave"));
    nav.btnNextClick();
    EXPECT_EQ(nav.shown_page, "tsErrors");
    // Previous from a top node goes to the last descendant of the previous sibling.
    nav.btnPreviousClick();
    EXPECT_EQ(nav.shown_page, "tsWSave");

    // Next on the last node selects the first node and shows page 0.
    nav.contentsClick(last);
    // Next on the last node wraps round: node 0 is selected and tsIntro is shown, and previous_id
    // keeps the last node's id.
    nav.btnNextClick();
    EXPECT_EQ(nav.selected, 0);
    EXPECT_EQ(nav.shown_page, "tsIntro");
    EXPECT_EQ(nav.current_id, 0);
    EXPECT_EQ(nav.previous_id, nav.Nodes()[static_cast<size_t>(last)].id);
}

// Back shows the page seen before, while the selection stays where it was.
TEST(HelpNavigatorTest, BackShowsThePreviousPageButKeepsTheSelection) {
    bh::HelpNavigator nav;
    nav.contentsClick(NodeOf(nav, "tsWProg"));
    nav.contentsClick(NodeOf(nav, "tsEBus"));
    nav.btnGoBackClick();
    EXPECT_EQ(nav.shown_page, "tsWProg");
    // After Back, the caption pairs the Walkthrough section of the page now shown with the title
    // Bus Error, and both ids stay as the two clicks set them (242 and 111).
    EXPECT_EQ(nav.caption, "Flash Programmer Help -  Walkthrough : Bus Error");
    EXPECT_EQ(nav.current_id, 242);
    EXPECT_EQ(nav.previous_id, 111);
    // A link from one page's text opens a page by name, with no click in the contents.
    nav.LinkClick("tsOSetup3");
    EXPECT_EQ(nav.shown_page, "tsOSetup3");
}

// Builds the real main window with the installed menu handlers over copies of the sample files;
// the ASSERT in SetUp stops the test when start-up failed.
class HelpWindowTest : public AppTest {
protected:
    void SetUp() override {
        App();
        CopySampleFiles();
        bh::MainWindowHandlers handlers;
        bh::InstallMenuHandlers(handlers);
        window_ = std::make_unique<bh::TBDMToBurnhaven>(Dir(), binder_, handlers);
        ASSERT_FALSE(window_->StartupFailed());
    }
    std::unique_ptr<bh::TBDMToBurnhaven> window_;
};

TEST_F(HelpWindowTest, OneWindowShownAgainAndRestored) {
    ASSERT_TRUE(window_->Help1->isEnabled());
    window_->Help1->trigger();
    // The help window is found as a child of the main window by the object name "flashhelp".
    auto* help = window_->findChild<bh::Tflashhelp*>("flashhelp");
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(help->isVisible());
    EXPECT_EQ(help->ShownPage(), "tsIntro");

    // Collapsed subtrees: Next walks into them and expands them.
    help->contents->collapseAll();
    // With nothing selected and every section collapsed, the first Next selects the first topic
    // and stays on tsIntro.
    help->btnNext->click();  // nothing selected yet: the first topic
    EXPECT_EQ(help->ShownPage(), "tsIntro");
    // Two more Next clicks go first to tsWalkthrough and then into its collapsed section, to
    // tsWConn; the checks below require the section to have been expanded on the way.
    help->btnNext->click();
    help->btnNext->click();
    EXPECT_EQ(help->ShownPage(), "tsWConn");
    ASSERT_NE(help->contents->currentItem(), nullptr);
    ASSERT_NE(help->contents->currentItem()->parent(), nullptr);
    EXPECT_TRUE(help->contents->currentItem()->parent()->isExpanded());
    EXPECT_EQ(help->windowTitle(), "Flash Programmer Help -  Walkthrough : Connecting the Interface");

    // Closing only hides the window: the same object is shown again and keeps its page.
    help->close();
    EXPECT_FALSE(help->isVisible());
    window_->Help1->trigger();
    EXPECT_EQ(window_->findChildren<bh::Tflashhelp*>().size(), 1);
    EXPECT_TRUE(help->isVisible());
    EXPECT_EQ(help->ShownPage(), "tsWConn");  // same window, same page
    // Triggering Help while the window is minimized restores it rather than opening a second one.
    help->showMinimized();
    window_->Help1->trigger();
    EXPECT_FALSE(help->isMinimized());
    EXPECT_EQ(window_->findChildren<bh::Tflashhelp*>().size(), 1);
}

TEST_F(HelpWindowTest, AboutBox) {
    // The scripted runner stands in for the modal loop: onRun reads the dialog's title and its
    // VersionLabel, then returns 1 as the dialog's result.
    bh::ScriptedModalRunner modal;
    bh::SetModalRunner(&modal);
    std::string caption, label;
    modal.onRun = [&](QDialog& d) {
        caption = d.windowTitle().toStdString();
        label = d.findChild<QLabel*>("VersionLabel")->text().toStdString();
        return 1;
    };
    window_->About1->trigger();
    // Removing the runner right after the trigger means later tests show real dialogs again.
    bh::SetModalRunner(nullptr);
    EXPECT_EQ(caption, "Flash Memory Programmer");
    EXPECT_EQ(label, "Burnhaven version 3.0.9");
}

TEST_F(HelpWindowTest, TheManualIsFoundBesideTheProgramAndOpened) {
    bh::RecordingDocumentOpener opener;
    bh::SetDocumentOpener(&opener);
    // No manual in the program's directory (the test's own), and none installed.
    window_->UsersManual1->trigger();
    EXPECT_TRUE(opener.opened.empty());
    // With no manual, the message names both places searched: the program's own directory and
    // ../share/burnhaven next to it, both normalised; for example, a directory /t/x gives
    // /t/share/burnhaven.
    const std::filesystem::path dir = std::filesystem::path(Dir()).lexically_normal();
    EXPECT_EQ(sink_.Texts(), std::vector<std::string>{"Error attempting to view BurnhavenUsersManual.pdf: it is neither in " +
                                                      dir.string() + " nor in " +
                                                      (dir / ".." / "share" / "burnhaven").lexically_normal().string()});

    // A file that holds only a PDF header is enough for it to be found; the recorded opener then
    // gets its canonical path, and no message is reported.
    Write("BurnhavenUsersManual.pdf", "%PDF-1.4\n");
    sink_.Clear();
    window_->UsersManual1->trigger();
    ASSERT_EQ(opener.opened.size(), 1u);
    EXPECT_EQ(std::filesystem::path(opener.opened[0]), std::filesystem::canonical(File("BurnhavenUsersManual.pdf")));
    EXPECT_EQ(sink_.Count(), 0u);

    // No viewer: the message gives the file's full path.
    opener.result = false;
    window_->UsersManual1->trigger();
    EXPECT_EQ(sink_.Texts(), std::vector<std::string>{"Error attempting to view BurnhavenUsersManual.pdf: no program opened " +
                                                      std::filesystem::canonical(File("BurnhavenUsersManual.pdf")).string() +
                                                      " (is a PDF viewer installed?)"});
    // The opener is reset so it does not carry over into other tests.
    bh::SetDocumentOpener(nullptr);
}

// The desktop side of the opener: QDesktopServices, with a text browser standing in
// for the registered viewer of file URLs.
TEST_F(HelpWindowTest, TheDesktopOpenerHandsTheFileToTheDesktop) {
    Write("page.html", "<p>manual</p>");
    QTextBrowser viewer;
    // File URLs are sent to the viewer's setSource slot. The handler is removed again before the
    // checks, while the local viewer still exists.
    QDesktopServices::setUrlHandler("file", &viewer, "setSource");
    EXPECT_TRUE(bh::Documents().Open(File("page.html")));
    QDesktopServices::unsetUrlHandler("file");
    EXPECT_EQ(viewer.source().toLocalFile().toStdString(), File("page.html"));
    EXPECT_NE(viewer.toPlainText().toStdString().find("manual"), std::string::npos);
}

// Checks the PDF built next to the test binaries: it has the PDF header, is over 10000 bytes, and
// the HTML it is built from holds the title of every help page.
TEST(ManualTest, TheBuiltManualIsAPdfWithEveryTopic) {
    const std::string path = BinDir() + "/BurnhavenUsersManual.pdf";
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    const std::string text = ReadFile(path);
    EXPECT_EQ(text.substr(0, 5), "%PDF-");
    EXPECT_GT(text.size(), 10000u);
    const std::string html = bh::ManualHtml();
    for (const bh::HelpPage& p : bh::HelpPages()) EXPECT_NE(html.find(p.title), std::string::npos) << p.name;
}

}  // namespace
}  // namespace bhtest

