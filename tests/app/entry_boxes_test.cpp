// The entry boxes a user meets on the MIPS64 board (64-bit addresses), with the real
// widgets offscreen: every address box of every dialog and of the main window shows
// the longest address whole, and every box that only shows a value looks read-only
// (the window's background, not the entry background) and takes no typed keys.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPalette>
#include <QTest>
#include <functional>
#include <string>
#include <vector>

#include "app/BoardFile.h"
#include "app/MainLogic.h"
#include "e2e_window_fixture.h"
#include "operations/FillDlg.h"
#include "operations/RdMemDlg.h"
#include "operations/ReadIdDlg.h"
#include "operations/UploadDlg.h"

namespace {

using e2e::Last;

// Every address the program may show in a 64-bit box: 16 of one hex digit, with
// either prefix (so the widest digit of the font is among them), and the board's
// flash start and last byte as the window shows them.
std::vector<QString> LongAddresses(const bh::MainState& s) {
    std::vector<QString> out;
    for (const QChar c : QStringLiteral("0123456789ABCDEF"))
        for (const char* prefix : {"$", "0x"}) out.push_back(prefix + QString(16, c));
    out.push_back(QString::fromStdString(s.form.FlashStartAddressEdit));
    out.push_back(QString::fromStdString(TIOUtils::NumberToString(static_cast<int64_t>(s.flash_end_address - 1), 16)));
    return out;
}

// True when `edit` shows `text` whole: the text fits the box, and with the cursor after
// its last character the box has not scrolled (its first character is still at the
// left edge).
::testing::AssertionResult ShowsWhole(QWidget& window, QLineEdit& edit, const QString& text) {
    const QString before = edit.text();
    edit.setText(text);
    edit.setCursorPosition(static_cast<int>(text.size()));
    (void)window.grab();  // painted: the box scrolls to its cursor
    const QRect inside = edit.contentsRect();
    const int first = edit.cursorPositionAt(QPoint(inside.left() + edit.textMargins().left() + 3, inside.center().y()));
    const int needed = edit.fontMetrics().horizontalAdvance(text);
    edit.setText(before);
    if (first == 0 && needed < inside.width()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << edit.objectName().toStdString() << " " << text.toStdString() << ": "
                                         << needed << " of " << inside.width() << " px, first character shown "
                                         << first;
}

// A read-only box looks it (the window's background) and keys typed into it change
// nothing; an entry box has the entry background.
void ExpectLook(QWidget& window, QLineEdit& edit, bool readOnly) {
    SCOPED_TRACE(edit.objectName().toStdString() + " " + edit.toolTip().toStdString());
    EXPECT_EQ(edit.isReadOnly(), readOnly);
    const QColor base = edit.palette().color(QPalette::Base);
    const QColor background = window.palette().color(QPalette::Window);
    if (readOnly) {
        EXPECT_EQ(base, background);
        const QString before = edit.text();
        edit.setFocus();
        QTest::keyClicks(&edit, "12AB");
        EXPECT_EQ(edit.text(), before);
    } else {
        EXPECT_NE(base, background);
    }
}

struct DialogBoxes;

class EntryBoxes : public e2e::WindowEndToEnd {
protected:
    // Opens every dialog of Dialogs() from its button, shown, and hands it to `check`.
    void InEveryDialog(const std::function<void(const DialogBoxes&, QDialog&)>& check);

    void SetUp() override {
        SetUpWindowTest([](const std::string& name) {
            return name == "cpu.ini" || name == "flash.ini" || name.ends_with(".mcs") || name.ends_with(".kvr") ||
                   name == "mips64_app.elf";
        });
        ASSERT_NO_FATAL_FAILURE(OpenWindow("board_mips64.ini"));
        bh::MainState& s = window_->State();
        ASSERT_TRUE(bh::ReadConfigFile(s, *TargetComm, dir_.file("mips64.kvr"))) << Last(sink_.Texts());
        bh::ApplyButtonRule(s);
        window_->ShowState();
        ASSERT_EQ(s.AddressDigits(), 16);
    }
};

// One dialog: the button that opens it, its address boxes, its read-only boxes.
struct DialogBoxes {
    const char* name;
    std::function<QPushButton*(bh::TBDMToBurnhaven&)> button;
    std::function<std::vector<QLineEdit*>(QDialog&)> addresses;
    std::function<std::vector<QLineEdit*>(QDialog&)> readOnly;
};

const std::vector<DialogBoxes>& Dialogs() {
    static const std::vector<DialogBoxes> dialogs = {
        {"Program", [](bh::TBDMToBurnhaven& w) { return w.ProgramFlashBtn; },
         [](QDialog& d) {
             auto& f = dynamic_cast<TProgramDialogForm&>(d);
             return std::vector<QLineEdit*>{f.LoadImageStartsAtEdit, f.LoadImageEndsAtEdit, f.StartProgrammingAtEdit};
         },
         [](QDialog& d) { return std::vector<QLineEdit*>{dynamic_cast<TProgramDialogForm&>(d).LoadImageEndsAtEdit}; }},
        {"Verify", [](bh::TBDMToBurnhaven& w) { return w.VerifyBtn; },
         [](QDialog& d) {
             auto& f = dynamic_cast<TVerifyDialogForm&>(d);
             return std::vector<QLineEdit*>{f.LoadImageStartsAtEdit, f.LoadImageEndsAtEdit, f.StartVerifyingEdit};
         },
         [](QDialog& d) {
             auto& f = dynamic_cast<TVerifyDialogForm&>(d);
             return std::vector<QLineEdit*>{f.LoadImageStartsAtEdit, f.LoadImageEndsAtEdit};
         }},
        {"Upload", [](bh::TBDMToBurnhaven& w) { return w.UploadFlashBtn; },
         [](QDialog& d) {
             auto& f = dynamic_cast<TUploadFlashForm&>(d);
             return std::vector<QLineEdit*>{f.StartUploadAtEdit, f.EndUploadAtEdit};
         },
         [](QDialog&) { return std::vector<QLineEdit*>{}; }},
        {"Fill", [](bh::TBDMToBurnhaven& w) { return w.FillBtn; },
         [](QDialog& d) {
             auto& f = dynamic_cast<TFillDialogForm&>(d);
             return std::vector<QLineEdit*>{f.FillFromEdit, f.FillToEdit};
         },
         [](QDialog&) { return std::vector<QLineEdit*>{}; }},
        {"Target Memory", [](bh::TBDMToBurnhaven& w) { return w.TargetMemoryBtn; },
         [](QDialog& d) { return std::vector<QLineEdit*>{dynamic_cast<TReadMemoryDialog&>(d).StartingAddressEdit}; },
         [](QDialog&) { return std::vector<QLineEdit*>{}; }},
        {"Flash ID", [](bh::TBDMToBurnhaven& w) { return w.FlashIDsBtn; },
         [](QDialog&) { return std::vector<QLineEdit*>{}; },
         [](QDialog& d) {
             auto& f = dynamic_cast<TReadFlashIDDlg&>(d);
             return std::vector<QLineEdit*>{f.ExpectedManIDEdit, f.ExpectedDeviceIDEdit, f.ManufactorCodeEdit,
                                            f.FlashDeviceCodeEdit};
         }},
    };
    return dialogs;
}

// The flash start typed on the Flash page (and the board's flash moved there), the
// buttons following it.
void MoveFlash(sim::Api& api, bh::TBDMToBurnhaven& w, const std::string& start) {
    std::string board = bhtest::ReadFile(bhtest::BinDir() + "/board_mips64.ini");
    const std::string base = "[Flash]\nBase=$0000000180000000";
    ASSERT_NE(board.find(base), std::string::npos);
    board.replace(board.find(base), base.size(), "[Flash]\nBase=$" + start.substr(2));
    ASSERT_EQ(api.configure_text(board.c_str()), 0);
    bh::MainState& s = w.State();
    s.form.FlashStartsAtEdit = s.form.FlashStartAddressEdit = start;
    ASSERT_TRUE(bh::RebuildSectorTable(s));
    bh::ApplyButtonRule(s);
    w.ShowState();
}

void EntryBoxes::InEveryDialog(const std::function<void(const DialogBoxes&, QDialog&)>& check) {
    for (const DialogBoxes& dialog : Dialogs()) {
        SCOPED_TRACE(dialog.name);
        // Upload serves no flash above $FFFFFFFF (its S3 records): its boxes are seen
        // with the 64-bit CPU's flash moved down to 0.
        const bool upload = std::string(dialog.name) == "Upload";
        const std::string start = window_->State().form.FlashStartsAtEdit;
        if (upload) MoveFlash(api_, *window_, "0x0000000000000000");
        bool shown = false;
        modal_.onRun = [&](QDialog& d) {
            shown = true;
            d.show();
            QApplication::processEvents();
            check(dialog, d);
            d.hide();
            return 0;
        };
        QPushButton* button = dialog.button(*window_);
        ASSERT_TRUE(button->isEnabled()) << button->toolTip().toStdString();
        button->click();
        EXPECT_TRUE(shown) << Last(sink_.Texts());
        if (upload) MoveFlash(api_, *window_, start);
    }
}

TEST_F(EntryBoxes, EveryAddressBoxOfEveryDialogShowsTheLongestAddressWhole) {
    const std::vector<QString> texts = LongAddresses(window_->State());
    InEveryDialog([&](const DialogBoxes& dialog, QDialog& d) {
        for (QLineEdit* edit : dialog.addresses(d))
            for (const QString& text : texts) EXPECT_TRUE(ShowsWhole(d, *edit, text));
    });
}

TEST_F(EntryBoxes, EveryAddressBoxOfTheMainWindowShowsTheLongestAddressWhole) {
    bh::TBDMToBurnhaven& w = *window_;
    w.show();
    QApplication::processEvents();
    const std::vector<QString> texts = LongAddresses(w.State());
    struct Page {
        QWidget* page;
        std::vector<QLineEdit*> boxes;
    } pages[] = {
        {w.MainTabSheet, {w.TargetRamStartEdit, w.FlashStartAddressEdit}},
        {w.FlashEEPROMPage, {w.FlashStartsAtEdit}},
    };
    for (const Page& p : pages) {
        w.ProgramPage->setCurrentWidget(p.page);
        QApplication::processEvents();
        for (QLineEdit* edit : p.boxes) {
            ASSERT_TRUE(edit->isVisible()) << edit->objectName().toStdString();
            for (const QString& text : texts) EXPECT_TRUE(ShowsWhole(w, *edit, text));
        }
    }
}

TEST_F(EntryBoxes, EveryReadOnlyBoxLooksReadOnlyAndEveryEntryBoxDoesNot) {
    int readOnlyBoxes = 0;
    InEveryDialog([&](const DialogBoxes& dialog, QDialog& d) {
        const std::vector<QLineEdit*> readOnly = dialog.readOnly(d);
        for (QLineEdit* edit : d.findChildren<QLineEdit*>()) {
            const bool listed = std::find(readOnly.begin(), readOnly.end(), edit) != readOnly.end();
            ExpectLook(d, *edit, listed);
            readOnlyBoxes += listed;
        }
    });
    EXPECT_EQ(readOnlyBoxes, 7);

    // The main window's Program page shows the choice in read-only boxes; the target
    // RAM is typed there.
    bh::TBDMToBurnhaven& w = *window_;
    w.show();
    QApplication::processEvents();
    for (QLineEdit* edit : {w.CPUTypeEdit, w.FlashDeviceEdit, w.FlashStartAddressEdit, w.FlashWidthEdit,
                            w.FlashChipsPerSectorEdit})
        ExpectLook(w, *edit, true);
    for (QLineEdit* edit : {w.TargetRamStartEdit, w.FlashStartsAtEdit}) ExpectLook(w, *edit, false);
}

}  // namespace
