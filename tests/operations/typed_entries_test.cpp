// What the user types into the operation dialogs, typed key by key into the real forms
// (offscreen): sector boxes keep the number typed, a range typed backwards is refused
// with nothing done, a refused entry clears the previous run's outcome, and Return in
// the memory viewer's address edit shows the page at the typed address.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "amd_sequences.h"
#include "erase_doubles.h"
#include "files/IOUtil.h"
#include "files/LargeIniFile.h"
#include "operation_fixture.h"
#include "operations/BlankChk.h"
#include "operations/CkSumDlg.h"
#include "operations/EraseDlg.h"
#include "operations/FillDlg.h"
#include "operations/ProtectDlg.h"
#include "operations/RdMemDlg.h"
#include "platform/Messages.h"
#include "message_box_closer.h"
#include "qt_app.h"
#include "ui/UiSeams.h"

namespace {

using bhtest::ops::RecordingBus;
using bhtest::ops::ScanProbe;
using bhtest::ops::SimTarget;

constexpr uint64_t kBase = 0x100000;
constexpr uint64_t kSector = 0x1000;

// Forty sectors: a list of 10..40 holds "30" for a typed "3" to be completed to.
const std::string kFlashIni = std::string() + R"([CHIP]
SectorCount=40
SectorSize=$1000
[AMD:LV8/16]
ResetSequence=0
GetProtectionSequence=2
8GetProtection1A=$555
8GetProtection1D=$90
8GetProtection2A=2
8GetProtection2D=READ
SetProtectionSequence=2
8SetProtection1A=$555
8SetProtection1D=$60
8SetProtection2A=WRITE
8SetProtection2D=$60
ProtectionMask=$1
ProtectionValue=$1
)" + bhtest::ops::kAmdSectorErase8 + bhtest::ops::kAmdProgram;

struct TypedFixture : bhtest::ops::OperationFixture {
    ScanProbe probe;
    RecordingBus bus;
    SimTarget target{link, probe};
    uint8_t busy = 0;

    void SetUp() override {
        bhtest::App();
        TIOUtils::SetDisplayHexAs(DISPLAY_AS_DOLLAR);
        TIOUtils::SetDefaultInputRadix(DECIMAL_RADIX);
        LoadFlashIni(kFlashIni);
        // The chip's protection status reads (Erase asks before it erases): none is protected.
        link.onRead = [](uint64_t, uint32_t length, uint8_t* out) { std::fill(out, out + length, 0); };
    }
    void Configure(TOperationFrame& d) { ConfigureChip(d, busy, kBase, kBase + 40 * kSector); }
    // Enters the box as a user does (the box refills its list around the other one),
    // selects what it shows and types `text` key by key.
    static void Type(QComboBox* box, const char* text) {
        box->setFocus();
        QApplication::processEvents();
        box->lineEdit()->selectAll();
        QTest::keyClicks(box->lineEdit(), text);
        QApplication::processEvents();
    }
    // The sectors (1-based) the erase routine was handed.
    std::vector<uint32_t> ErasedSectors() const {
        std::vector<uint32_t> out;
        for (const auto& c : probe.calls)
            if (c.what == "Program" && c.block.Erase)
                out.push_back(static_cast<uint32_t>((c.block.Address - kBase) / kSector) + 1);
        return out;
    }
};

// The four dialogs with sector boxes, as one table: the boxes, the start button, what
// the run did with the sectors (first and last sector handed on; {0, 0} for nothing).
struct RangeDialog {
    const char* name;
    std::function<void(TypedFixture&, const std::function<void(QComboBox* from, QComboBox* to, QPushButton* start,
                                                                std::function<std::pair<uint32_t, uint32_t>()> done)>&)>
        run;
};

std::pair<uint32_t, uint32_t> SectorsOf(const std::vector<std::pair<uint64_t, uint64_t>>& ranges) {
    if (ranges.empty()) return {0, 0};
    return {static_cast<uint32_t>((ranges.back().first - kBase) / kSector) + 1,
            static_cast<uint32_t>((ranges.back().second - kBase) / kSector)};
}

// The form the Erase, Blank Check and Checksum dialogs share, typed into; `done`
// reads what the run did once it has ended.
template <class Body>
void TypeIntoRangeForm(TypedFixture& f, TSectorRangeFrame& dlg, TSectorRangeForm& form, const Body& body,
                       const std::function<std::pair<uint32_t, uint32_t>()>& done) {
    f.Configure(dlg);
    form.show();
    form.SpecificSectorsRadio->click();
    body(form.FromComboBox, form.ToComboBox, form.StartButton, [&] {
        while (dlg.InProgress()) dlg.ProcessSequence(0, f.link.status);
        return done();
    });
}

const RangeDialog kRangeDialogs[] = {
    {"Erase",
     [](TypedFixture& f, const auto& body) {
         TEraseDialog dlg(f.link, f.probe, f.bus);
         TEraseDialogForm form(dlg);
         TypeIntoRangeForm(f, dlg, form, body, [&] {
             const auto erased = f.ErasedSectors();
             return erased.empty() ? std::pair<uint32_t, uint32_t>{0, 0}
                                   : std::pair<uint32_t, uint32_t>{erased.front(), erased.back()};
         });
     }},
    {"Blank Check",
     [](TypedFixture& f, const auto& body) {
         TBlankCheckDialog dlg(f.link, f.probe);
         TBlankCheckDialogForm form(dlg);
         TypeIntoRangeForm(f, dlg, form, body, [&] { return SectorsOf(f.probe.blankRanges); });
     }},
    {"Checksum",
     [](TypedFixture& f, const auto& body) {
         TChecksumDialog dlg(f.link, f.probe, [](uint32_t& s) {
             s = 0;
             return true;
         });
         TChecksumDialogForm form(dlg);
         TypeIntoRangeForm(f, dlg, form, body, [&] { return SectorsOf(f.probe.checksumRanges); });
     }},
    {"Protect",
     [](TypedFixture& f, const auto& body) {
         TProtectDialog dlg(f.link, f.probe);
         f.Configure(dlg);
         TProtectDialogForm form(dlg);
         dlg.FormShow();
         form.show();
         form.SpecificSectorsRadio->click();
         body(form.ProtectFromSectorCombobox, form.ProtectToSectorCombobox, form.ProtectButton, [&] {
             // The sectors the $60 cycles of the protection reached (WRITE is one chip
             // word into the sector).
             std::set<uint32_t> hit;
             for (const auto& a : f.link.accesses)
                 if (a.write && a.data == std::vector<uint8_t>{0x60} && a.address != kBase + 0x555)
                     hit.insert(static_cast<uint32_t>((a.address - kBase) / kSector) + 1);
             return hit.empty() ? std::pair<uint32_t, uint32_t>{0, 0}
                                : std::pair<uint32_t, uint32_t>{*hit.begin(), *hit.rbegin()};
         });
     }},
};

TEST_F(TypedFixture, SectorBoxesUseTheNumberTyped) {
    struct Case {
        const char* from;
        const char* to;
        std::pair<uint32_t, uint32_t> done;  // {0, 0}: refused, nothing done
        const char* message;                 // nullptr: none
    };
    const Case cases[] = {
        {"2", "3", {2, 3}, nullptr},
        {"10", "3", {0, 0}, "Sectors 10 to 3 are backwards: the From sector must not be after the To sector"},
        {"4", "4", {4, 4}, nullptr},
        {"39", "40", {39, 40}, nullptr},
    };
    for (const RangeDialog& d : kRangeDialogs) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(d.name) + " " + c.from + " to " + c.to);
            sink.Clear();
            probe.calls.clear();
            probe.blankRanges.clear();
            probe.checksumRanges.clear();
            link.accesses.clear();
            d.run(*this, [&](QComboBox* from, QComboBox* to, QPushButton* start, auto done) {
                Type(from, c.from);
                Type(to, c.to);
                EXPECT_EQ(from->currentText().toStdString(), c.from);
                EXPECT_EQ(to->currentText().toStdString(), c.to);
                start->click();
                EXPECT_EQ(done(), c.done);
            });
            EXPECT_EQ(sink.Texts(), c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{});
        }
    }
}

// After a run that completed, a refused entry leaves no completion beside it: the
// status line is empty and the bar empty.
TEST_F(TypedFixture, ARefusedRangeClearsTheLastCompletion) {
    for (int which = 0; which < 3; ++which) {
        SCOPED_TRACE(which);
        std::unique_ptr<TSectorRangeFrame> dlg;
        if (which == 0) dlg = std::make_unique<TEraseDialog>(link, probe, bus);
        else if (which == 1) dlg = std::make_unique<TBlankCheckDialog>(link, probe);
        else
            dlg = std::make_unique<TChecksumDialog>(link, probe, [](uint32_t& s) {
                s = 0x1234;
                return true;
            });
        Configure(*dlg);
        dlg->FormShow();
        dlg->MethodClick(TSectorRangeFrame::kSpecificSectors);
        dlg->lists.FromText = "2";
        dlg->lists.ToText = "3";
        dlg->StartClick();
        while (dlg->InProgress()) dlg->ProcessSequence(0, link.status);
        ASSERT_EQ(dlg->View().Gauge, 100);
        ASSERT_NE(dlg->View().Label, "");
        sink.Clear();
        for (const auto& [from, to] : {std::pair{"3", "2"}, std::pair{"0", "2"}, std::pair{"1", "41"}}) {
            dlg->lists.FromText = from;
            dlg->lists.ToText = to;
            dlg->StartClick();
            EXPECT_FALSE(dlg->InProgress());
            EXPECT_EQ(dlg->View().Label, "");
            EXPECT_EQ(dlg->View().Gauge, 0);
            EXPECT_TRUE(dlg->View().StartEnabled);
        }
        EXPECT_EQ(sink.Count(), 3u);
    }
}

TEST_F(TypedFixture, ARefusedFillEntryClearsFillComplete) {
    std::map<uint64_t, uint8_t> flash;
    probe.flash = &flash;
    link.memory = &flash;
    TFillDialog dlg(link, probe);
    Configure(dlg);
    TFillDialogForm form(dlg);
    form.show();
    const auto type = [](QLineEdit* edit, const char* text) {
        edit->selectAll();
        QTest::keyClicks(edit, text);
    };
    // A fill of sixteen bytes that completes.
    const auto fillThatCompletes = [&] {
        type(form.FillValueEdit, "$5A");
        type(form.FillFromEdit, "$100000");
        type(form.FillToEdit, "$10000F");
        form.FillButton->click();
        while (dlg.InProgress()) dlg.ProcessSequence(0, link.status);
        QApplication::processEvents();
        return form.FillInProgressLabel->text().toStdString();
    };
    ASSERT_EQ(fillThatCompletes(), "Fill Complete") << sink.Last();
    ASSERT_EQ(form.FillInProgressGauge->value(), 100);
    // Each refused entry: its message, nothing written, no completion left standing.
    const struct {
        const char* value;
        const char* from;
        const char* to;
    } refused[] = {{"$1FF", "$100000", "$10000F"}, {"$5A", "$10000F", "$100000"}, {"$5A", "$0", "$F"}};
    for (const auto& r : refused) {
        SCOPED_TRACE(r.value + std::string(" ") + r.from + " " + r.to);
        type(form.FillValueEdit, r.value);
        type(form.FillFromEdit, r.from);
        type(form.FillToEdit, r.to);
        sink.Clear();
        const size_t calls = probe.calls.size();
        form.FillButton->click();
        QApplication::processEvents();
        EXPECT_EQ(sink.Count(), 1u);
        EXPECT_EQ(probe.calls.size(), calls);
        EXPECT_FALSE(dlg.InProgress());
        EXPECT_EQ(form.FillInProgressLabel->text(), "");
        EXPECT_EQ(form.FillInProgressGauge->value(), 0);
        // The next run that completes says so again.
        EXPECT_EQ(fillThatCompletes(), "Fill Complete");
    }
}

// Return in the address edit shows the page at the typed address (never the page
// before it); an address outside the range is refused with a message.
TEST_F(TypedFixture, ReturnInTheMemoryViewerShowsTheTypedPage) {
    TReadMemoryController view(link);
    view.SetAddressDisplayWidth(8);
    view.SetFlashStartAddress(0x10000);
    view.SetFlashRange(bh::FlashRange{0x10000, 0x3FFFF, false});
    view.SetDisplaySize(1);
    TReadMemoryDialog form(view);
    view.FormShow();
    form.Refresh();
    form.show();
    const auto enter = [&](const char* typed) {
        form.StartingAddressEdit->setFocus();
        form.StartingAddressEdit->selectAll();
        QTest::keyClicks(form.StartingAddressEdit, typed);
        QTest::keyClick(form.StartingAddressEdit, Qt::Key_Return);
        QApplication::processEvents();
    };
    struct Case {
        const char* typed;
        const char* shown;
        const char* firstLine;
        bool refused;
    };
    const Case cases[] = {
        {"$20000", "$00020000", "00020000: ", false},
        {"$3FF00", "$0003FF00", "0003FF00: ", false},
        {"$10000", "$00010000", "00010000: ", false},
        {"$3FFFF", "$0003FF00", "0003FF00: ", false},  // the last page holds the typed byte
        {"$40000", "$0003FF00", "0003FF00: ", true},
        {"$FFFF", "$0003FF00", "0003FF00: ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        sink.Clear();
        enter(c.typed);
        EXPECT_EQ(form.StartingAddressEdit->text().toStdString(), c.shown);
        ASSERT_EQ(form.MemoryListBox->count(), 16);
        EXPECT_EQ(form.MemoryListBox->item(0)->text().toStdString().substr(0, 10), c.firstLine);
        EXPECT_EQ(sink.Count(), c.refused ? 1u : 0u);
    }
}

}  // namespace

// ---------------------------------------------------------------- a box left with a bad entry

// Leaves the focused widget with a real Tab.
void TabOut() {
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    QTest::keyClick(focused, Qt::Key_Tab);
    QApplication::processEvents();
}

QPushButton* CloseButtonOf(QWidget* window) {
    for (QPushButton* b : window->findChildren<QPushButton*>())
        if (b->text() == "Close") return b;
    return nullptr;
}

// Every sector box of every dialog, left with a text that is no number: one message,
// the focus back on the box with the text as typed, no further message when the
// window is deactivated and activated again (as around a message box), one message
// per further attempt to leave, and the dialog still closes, by Esc and by Close.
TEST_F(TypedFixture, ABadSectorBoxIsReportedOnceAndKeepsTheFocus) {
    enum class How { Escape, Close };
    for (const RangeDialog& d : kRangeDialogs) {
        for (const bool fromBox : {true, false}) {
            for (const How how : {How::Escape, How::Close}) {
                SCOPED_TRACE(std::string(d.name) + (fromBox ? " From" : " To") +
                             (how == How::Escape ? " Esc" : " Close"));
                d.run(*this, [&](QComboBox* from, QComboBox* to, QPushButton* start, auto done) {
                    QWidget* window = from->window();
                    QApplication::setActiveWindow(window);
                    QComboBox* bad = fromBox ? from : to;
                    Type(bad, "abc");
                    ASSERT_EQ(QApplication::focusWidget(), bad);
                    sink.Clear();
                    TabOut();
                    EXPECT_EQ(sink.Texts(), std::vector<std::string>{"'abc' is not a valid integer value"});
                    EXPECT_EQ(QApplication::focusWidget(), bad);
                    EXPECT_EQ(bad->currentText(), "abc");
                    // The window loses and regains the activation, as around a box.
                    QApplication::setActiveWindow(nullptr);
                    QApplication::processEvents();
                    QApplication::setActiveWindow(window);
                    QApplication::processEvents();
                    EXPECT_EQ(sink.Count(), 1u);
                    EXPECT_EQ(QApplication::focusWidget(), bad);
                    EXPECT_EQ(bad->currentText(), "abc");
                    // Another attempt: one more message.
                    TabOut();
                    EXPECT_EQ(sink.Count(), 2u);
                    EXPECT_EQ(QApplication::focusWidget(), bad);
                    // A click on the start button: its one message, and the click
                    // starts nothing.
                    QTest::mouseClick(start, Qt::LeftButton);
                    QApplication::processEvents();
                    EXPECT_EQ(sink.Count(), 3u) << sink.Last();
                    EXPECT_EQ(QApplication::focusWidget(), bad);
                    EXPECT_EQ(done(), (std::pair<uint32_t, uint32_t>{0, 0}));
                    // Closing needs no valid entry and shows nothing.
                    if (how == How::Escape) {
                        QTest::keyClick(bad, Qt::Key_Escape);
                    } else {
                        QPushButton* close = CloseButtonOf(window);
                        ASSERT_NE(close, nullptr);
                        QTest::mouseClick(close, Qt::LeftButton);
                    }
                    QApplication::processEvents();
                    EXPECT_FALSE(window->isVisible());
                    EXPECT_EQ(sink.Count(), 3u);
                });
            }
        }
    }
}

// A valid entry passes: no message, and the focus goes on to the next widget.
TEST_F(TypedFixture, AGoodSectorBoxIsLeftQuietly) {
    for (const RangeDialog& d : kRangeDialogs) {
        for (const bool fromBox : {true, false}) {
            SCOPED_TRACE(std::string(d.name) + (fromBox ? " From" : " To"));
            d.run(*this, [&](QComboBox* from, QComboBox* to, QPushButton*, auto) {
                QApplication::setActiveWindow(from->window());
                QComboBox* box = fromBox ? from : to;
                Type(box, fromBox ? "2" : "39");
                sink.Clear();
                TabOut();
                EXPECT_EQ(sink.Count(), 0u) << sink.Last();
                EXPECT_NE(QApplication::focusWidget(), box);
            });
        }
    }
}

// A click on the start button that a bad box refused takes nothing further with it:
// once the box is put right, the next click runs.
TEST_F(TypedFixture, AfterARefusedClickTheNextClickRuns) {
    for (const RangeDialog& d : kRangeDialogs) {
        SCOPED_TRACE(d.name);
        sink.Clear();
        d.run(*this, [&](QComboBox* from, QComboBox* to, QPushButton* start, auto done) {
            QApplication::setActiveWindow(from->window());
            Type(to, "5");
            Type(from, "abc");
            QTest::mouseClick(start, Qt::LeftButton);
            QApplication::processEvents();
            EXPECT_EQ(sink.Count(), 1u);
            EXPECT_EQ(QApplication::focusWidget(), from);
            Type(from, "3");
            QTest::mouseClick(start, Qt::LeftButton);
            QApplication::processEvents();
            EXPECT_EQ(sink.Count(), 1u) << sink.Last();
            EXPECT_EQ(done(), (std::pair<uint32_t, uint32_t>{3, 5}));
        });
    }
}

// The message box the program shows (a real QMessageBox, closed by a zero timer as
// soon as it is up): its taking the focus and giving it back checks nothing again.
TEST_F(TypedFixture, TheRealMessageBoxComesOnceForABadSectorBox) {
    bh::MessageSink* previous = &bh::Messages();
    bh::InstallQtMessageSink();
    for (const RangeDialog& d : kRangeDialogs) {
        SCOPED_TRACE(d.name);
        d.run(*this, [&](QComboBox* from, QComboBox*, QPushButton*, auto) {
            QWidget* window = from->window();
            QApplication::setActiveWindow(window);
            Type(from, "abc");
            // A box that keeps coming back: end the dialog, so the test ends.
            bhtest::MessageBoxCloser closer([&] { window->hide(); });
            TabOut();
            for (int i = 0; i < 10; ++i) QApplication::processEvents();
            // The box is gone; the dialog is active again (as the window manager does)
            // with the focus on the box that was refused.
            EXPECT_EQ(window->focusWidget(), from);
            QApplication::setActiveWindow(window);
            for (int i = 0; i < 10; ++i) QApplication::processEvents();
            closer.Stop();
            EXPECT_EQ(closer.Count(), 1);
            EXPECT_EQ(closer.LastText(), "'abc' is not a valid integer value");
            EXPECT_EQ(QApplication::focusWidget(), from);
            EXPECT_EQ(from->currentText(), "abc");
            QTest::keyClick(from, Qt::Key_Escape);
            EXPECT_FALSE(window->isVisible());
        });
    }
    bh::SetMessageSink(previous);
}
