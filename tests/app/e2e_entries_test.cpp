// Entries the main window refuses change nothing, and nothing runs on them: through the
// real window on every sample board, a refused "Target RAM Starts at", "Flash Starts at"
// or MiniIcache address goes back to the value it had (the board file's), and Program
// then runs with the routine at the board file's RAM start. The scan chain editor never
// gives the check mark to an unknown device; the description saved afterwards reads
// back and programs through the chain. The Protect question is a warning captioned
// "Alert!" with OK and Cancel, Enter answering Cancel, shown by the real message box.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFileDialog>
#include <QApplication>
#include <QListWidget>
#include <QMessageBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "app/BoardFile.h"
#include "app/BoardFileWindow.h"
#include "app/CpuSelect.h"
#include "app/PageEditors.h"
#include "app/ScanChain.h"
#include "board_log.h"
#include "e2e_window_fixture.h"
#include "operations/ProtectDlg.h"
#include "readme_table.h"

namespace {

using e2e::Last;

// A refused entry of each kind the user can type.
struct BadEntry {
    const char* name;
    std::function<std::string(const bh::MainState&)> text;
};

// One past the highest address of the CPU, or a number wider than 64 bits.
std::string TooLarge(const bh::MainState& s) {
    if (s.MaxAddress == ~uint64_t{0}) return "$10000000000000000";
    char text[32];
    std::snprintf(text, sizeof text, "$%llX", static_cast<unsigned long long>(s.MaxAddress + 1));
    return text;
}

const BadEntry kBadEntries[] = {
    {"not a number", [](const bh::MainState&) { return std::string("zz"); }},
    {"empty", [](const bh::MainState&) { return std::string(); }},
    {"too large", TooLarge},
    {"negative", [](const bh::MainState&) { return std::string("-16"); }},
};

// An address edit of the main window checked when it is left.
struct AddressEdit {
    const char* name;
    QWidget* page;
    QLineEdit* edit;
    std::string bh::FormFields::*field;
};

class EntriesEndToEnd : public e2e::WindowEndToEnd {
protected:
    void SetUp() override {
        SetUpWindowTest([](const std::string& name) {
            return name == "cpu.ini" || name == "flash.ini" || name.ends_with(".mcs") || name.ends_with(".kvr") ||
                   name.ends_with(".s19") || name.ends_with(".hex") || name.ends_with(".elf");
        });
    }

    // The window as the program builds it (the RAM start's leave check, the board-file
    // menu items), shown and active, on `boardFile` read from its description.
    void OpenBoard(const std::string& boardFile, const std::string& boardText = "") {
        window_.reset();
        ASSERT_NO_FATAL_FAILURE(StartWindow([](bh::MainWindowHandlers& handlers) {
            handlers.TargetRamStartEditExit = [](bh::TBDMToBurnhaven& w) {
                return !bh::TargetRamStartEditExit(w.State());
            };
            bh::InstallBoardFileHandlers(handlers, *TargetComm);
        }));
        if (boardText.empty()) {
            const std::string path = bhtest::BinDir() + "/" + boardFile;
            ASSERT_EQ(api_.configure(path.c_str()), 0) << LastSimError();
        } else {
            ASSERT_EQ(api_.configure_text(boardText.c_str()), 0) << LastSimError();
        }
        ASSERT_NO_FATAL_FAILURE(ReadDescription(dir_.file(e2e::DescriptionFor(boardFile))));
        bh::TBDMToBurnhaven& w = *window_;
        w.show();
        QApplication::setActiveWindow(&w);
        QApplication::processEvents();
    }

    void ReadDescription(const std::string& path) {
        sink_.Clear();
        bh::MainState& s = window_->State();
        ASSERT_TRUE(bh::ReadConfigFile(s, *TargetComm, path)) << Last(sink_.Texts());
        EXPECT_EQ(sink_.Count(), 0u) << Last(sink_.Texts());
        bh::ApplyButtonRule(s);
        window_->ShowState();
    }

    // Focuses `edit` on its page and types `text` over what it holds.
    void TypeInto(QWidget* page, QLineEdit* edit, const std::string& text) {
        window_->ProgramPage->setCurrentWidget(page);
        edit->setFocus(Qt::MouseFocusReason);
        QApplication::processEvents();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, QString::fromStdString(text));
    }

    std::vector<AddressEdit> Edits() {
        bh::TBDMToBurnhaven& w = *window_;
        std::vector<AddressEdit> out;
        if (w.State().form.TargetRamStartVisible)
            out.push_back({"Target RAM Starts at", w.MainTabSheet, w.TargetRamStartEdit, &bh::FormFields::TargetRamStartEdit});
        out.push_back({"Flash Starts at", w.FlashEEPROMPage, w.FlashStartsAtEdit, &bh::FormFields::FlashStartsAtEdit});
        if (w.State().form.MiniIcacheVisible)
            out.push_back({"MiniIcache Address", w.MainTabSheet, w.edMiniIcache, &bh::FormFields::edMiniIcache});
        return out;
    }

    // Every bad entry typed into every address edit and left with Tab: one message that
    // ignores it, and the edit, the window's state and the flash layout as before.
    void ExpectBadEntriesChangeNothing() {
        bh::TBDMToBurnhaven& w = *window_;
        const bh::MainState& s = w.State();
        for (const AddressEdit& e : Edits()) {
            for (const BadEntry& bad : kBadEntries) {
                SCOPED_TRACE(std::string(e.name) + ": " + bad.name);
                const std::string before = s.form.*e.field;
                const bh::SectorTable sectors = s.sectors;
                const int32_t xmon = s.target.XmonAddress;
                TypeInto(e.page, e.edit, bad.text(s));
                sink_.Clear();
                QTest::keyClick(e.edit, Qt::Key_Tab);
                QApplication::processEvents();
                ASSERT_EQ(sink_.Count(), 1u) << Last(sink_.Texts());
                EXPECT_NE(sink_.Last().find("Entry Ignored"), std::string::npos) << sink_.Last();
                EXPECT_EQ(s.form.*e.field, before);
                EXPECT_EQ(e.edit->text().toStdString(), before);
                EXPECT_EQ(s.sectors.sectors.size(), sectors.sectors.size());
                EXPECT_EQ(s.sectors.end, sectors.end);
                EXPECT_EQ(s.target.XmonAddress, xmon);
                EXPECT_EQ(QApplication::focusWidget(), e.edit);  // the edit keeps the focus
            }
        }
    }

    // The commands (the byte after the prefix) the board got since `log_clear`: nothing
    // reached the target when there is none but the close of the connection ($1C).
    std::vector<int> SentSinceCleared() {
        std::vector<int> out;
        for (const auto& packet : bhtest::BoardLog(api_)) out.push_back(packet.size() < 2 ? -1 : packet[1]);
        out.erase(std::remove(out.begin(), out.end(), 0x1C), out.end());
        return out;
    }

    // A pattern at the RAM start that a routine put there replaces.
    static std::vector<uint8_t> Marker() {
        std::vector<uint8_t> m(256);
        for (size_t i = 0; i < m.size(); ++i) m[i] = static_cast<uint8_t>(0xA5 ^ (i * 7));
        return m;
    }

    // Program of `image` completes with the image in the flash; with the RAM start
    // shown, the routine went to `ramStart` (its marker replaced).
    void ExpectProgramRunsAt(const std::string& board, const std::string& image, uint64_t ramStart, bool ramShown) {
        if (ramShown) Poke(ramStart, Marker());
        const Outcome o = Program(image, false);
        EXPECT_EQ(o.label, board == "board_mpc5554.ini" ? "Program Complete" : "Program/Verify Complete")
            << Last(o.messages);
        ExpectImageInFlash(image);
        if (ramShown) EXPECT_NE(Peek(ramStart, Marker().size()), Marker()) << "no routine at " << std::hex << ramStart;
    }
};

// On every sample board: each refused entry of each address edit leaves everything as
// the board file set it, and Program then runs with the routine at the board file's
// RAM start.
TEST_F(EntriesEndToEnd, RefusedAddressEntriesKeepTheBoardFilesValuesAndProgramRunsOnThem) {
    WaitForWorker(200);  // the XScale boards' debug handler
    int boards = 0;
    for (const readme::Row& r : readme::BoardTable()) {
        SCOPED_TRACE(r.board);
        ASSERT_FALSE(r.images.empty());
        ASSERT_NO_FATAL_FAILURE(OpenBoard(r.board));
        const bh::MainState& s = window_->State();
        const std::string ramText = s.form.TargetRamStartEdit;
        const uint64_t ram = *bh::ParseNumberField(ramText, 64);
        ASSERT_NO_FATAL_FAILURE(ExpectBadEntriesChangeNothing());
        EXPECT_EQ(s.form.TargetRamStartEdit, ramText);
        ExpectProgramRunsAt(r.board, r.images.front(), ram, s.form.TargetRamStartVisible);
        ++boards;
    }
    EXPECT_EQ(boards, 18);
}

// On every sample board whose flash bus is wider than a byte: a flash start off the bus
// width typed into "Flash Starts at" and left is refused with one message naming the
// width in bytes and bits; the board file's start, the sector table and the flash end
// stay, and Erase of the first sector then runs at the board file's start.
TEST_F(EntriesEndToEnd, AFlashStartOffTheBusWidthIsRefusedNamingTheWidth) {
    WaitForWorker(200);  // the XScale boards' debug handler
    int wide = 0;
    for (const readme::Row& r : readme::BoardTable()) {
        SCOPED_TRACE(r.board);
        ASSERT_NO_FATAL_FAILURE(OpenBoard(r.board));
        bh::TBDMToBurnhaven& w = *window_;
        const bh::MainState& s = w.State();
        const int bits = std::stoi(s.form.FlashWidthComboBox) * std::stoi(s.form.FlashChipsPerSectorComboBox);
        if (bits <= 8) continue;
        ++wide;
        const std::string before = s.form.FlashStartsAtEdit;
        const uint64_t base = *bh::ParseNumberField(before, 64);
        const bh::SectorTable sectors = s.sectors;
        char off[32];
        std::snprintf(off, sizeof off, "$%llX", static_cast<unsigned long long>(base + 1));
        TypeInto(w.FlashEEPROMPage, w.FlashStartsAtEdit, off);
        sink_.Clear();
        QTest::keyClick(w.FlashStartsAtEdit, Qt::Key_Tab);
        QApplication::processEvents();
        EXPECT_EQ(sink_.Texts(), std::vector<std::string>{std::string(off) +
                                                          " is not a multiple of the flash bus width, " +
                                                          std::to_string(bits / 8) + " bytes (" +
                                                          std::to_string(bits) + " bits). Entry Ignored"});
        EXPECT_EQ(s.form.FlashStartsAtEdit, before);
        EXPECT_EQ(w.FlashStartsAtEdit->text().toStdString(), before);
        EXPECT_EQ(s.sectors.sectors.size(), sectors.sectors.size());
        EXPECT_EQ(s.sectors.sectors.front().start, base);
        EXPECT_EQ(s.sectors.end, sectors.end);
        if (r.board == "board.ini") {
            const Outcome o = Scan(w.EraseFlashBtn, 1, 1);
            EXPECT_TRUE(o.messages.empty()) << Last(o.messages);
            EXPECT_TRUE(Completed(o.label)) << o.label;
        }
    }
    EXPECT_GE(wide, 10);
}

// A refused RAM start followed by a click on Program: the click goes with the refusal,
// no dialog opens, and the next Program downloads the routine to the board file's RAM
// start ($4000 on the SC520, $A0000000 on the PIC32, $40000000 on the LPC2138), never
// to 0.
TEST_F(EntriesEndToEnd, ProgramClickedOverARefusedRamStartStartsNothingAndRunsAtTheBoardsRam) {
    struct Case {
        const char* board;
        const char* image;
        uint64_t ram;
    } cases[] = {{"board_sc520.ini", "sc520_app.s19", 0x4000},
                 {"board_pic32.ini", "pic32_app.s19", 0xA0000000},
                 {"board_lpc2138.ini", "arm_app.s19", 0x40000000}};
    for (const Case& c : cases) {
        for (const BadEntry& bad : kBadEntries) {
            SCOPED_TRACE(std::string(c.board) + ": " + bad.name);
            ASSERT_NO_FATAL_FAILURE(OpenBoard(c.board));
            bh::TBDMToBurnhaven& w = *window_;
            const std::string ramText = w.State().form.TargetRamStartEdit;
            ASSERT_EQ(*bh::ParseNumberField(ramText, 64), c.ram);
            TypeInto(w.MainTabSheet, w.TargetRamStartEdit, bad.text(w.State()));
            sink_.Clear();
            const int runs = modal_.runs;
            api_.log_clear();
            QTest::mouseClick(w.ProgramFlashBtn, Qt::LeftButton);
            QApplication::processEvents();
            EXPECT_EQ(modal_.runs, runs);  // no dialog
            EXPECT_EQ(SentSinceCleared(), std::vector<int>{});  // the board was not touched
            EXPECT_EQ(sink_.Count(), 1u) << Last(sink_.Texts());
            EXPECT_EQ(w.TargetRamStartEdit->text().toStdString(), ramText);
            // Address 0 of the SC520 is RAM too: the routine must not land there.
            const std::vector<uint8_t> low = c.ram != 0 && c.board == std::string("board_sc520.ini")
                                                 ? std::vector<uint8_t>(Marker())
                                                 : std::vector<uint8_t>();
            if (!low.empty()) Poke(0, low);
            ExpectProgramRunsAt(c.board, c.image, c.ram, true);
            if (!low.empty()) EXPECT_EQ(Peek(0, low.size()), low);
        }
    }
}

// A RAM start that never went through the edit's check (typed, then a menu used) is
// refused by the set-up before the target is touched, and nothing runs.
TEST_F(EntriesEndToEnd, TheSetUpRefusesARamStartTheEntryRefuses) {
    ASSERT_NO_FATAL_FAILURE(OpenBoard("board_sc520.ini"));
    bh::TBDMToBurnhaven& w = *window_;
    for (const BadEntry& bad : kBadEntries) {
        SCOPED_TRACE(bad.name);
        w.State().form.TargetRamStartEdit = bad.text(w.State());
        sink_.Clear();
        const int runs = modal_.runs;
        api_.log_clear();
        w.ProgramFlashBtn->click();
        EXPECT_EQ(modal_.runs, runs);
        EXPECT_EQ(SentSinceCleared(), std::vector<int>{});
        EXPECT_EQ(sink_.Texts(),
                  std::vector<std::string>{"Target RAM start is not a valid address: " + bad.text(w.State())});
    }
}

// ---------------------------------------------------------------- scan chain

// The ARM7 board with an unknown device (IR 4, bypass 1) behind its CPU on the chain.
std::string Arm7ChainBoard() {
    return bhtest::ReadFile(bhtest::BinDir() + "/board_arm7.ini") +
           "\n[Chain]\nDevices=12,Unknown\nIRLength1=4\nBypassLength1=1\n";
}

class ChainEntries : public EntriesEndToEnd {
protected:
    // The list as shown, "*" after the checked item.
    std::vector<std::string> Items() {
        bh::TBDMToBurnhaven& w = *window_;
        std::vector<std::string> out;
        for (int i = 0; i < w.lbScanChainDevices->count(); ++i)
            out.push_back(w.lbScanChainDevices->item(i)->text().toStdString() +
                          (w.lbScanChainDevices->item(i)->checkState() == Qt::Checked ? "*" : ""));
        return out;
    }
};

// Multiple targets ticked, Add (the added device takes the check mark), Manufacturer
// Unknown, IR 4, bypass 1, Modify: refused with the reason, nothing changes. The same
// over the first device once it is the active one. Then the chain the board has is
// built, saved, read back, and Program runs through it without a word.
TEST_F(ChainEntries, TheActiveDeviceNeverBecomesUnknownAndTheSavedChainPrograms) {
    ASSERT_NO_FATAL_FAILURE(OpenBoard("board_arm7.ini", Arm7ChainBoard()));
    bh::TBDMToBurnhaven& w = *window_;
    w.ProgramPage->setCurrentWidget(w.CPUPage);
    w.xbMultiTarget->click();
    w.ProgramPage->setCurrentWidget(w.tsMultiTarget);
    ASSERT_EQ(Items(), (std::vector<std::string>{"Arm - ARM7TMDI*"}));
    w.btnAdd->click();
    ASSERT_EQ(Items(), (std::vector<std::string>{"Arm - ARM7TMDI", "Arm - ARM7TMDI*"}));
    for (int active : {1, 0}) {
        SCOPED_TRACE(active);
        if (active == 0) {
            // The first device takes the check mark through "Use To Program Flash".
            SelectChainDevice(0);
            if (!w.xbProgram->isChecked()) w.xbProgram->click();
            w.btnModify->click();
            ASSERT_EQ(Items(), (std::vector<std::string>{"Arm - ARM7TMDI*", "Arm - ARM7TMDI"}));
            SelectChainDevice(0);
        }
        ChooseManufacturer("Unknown");
        UnknownLengths("4", "1");
        sink_.Clear();
        w.btnModify->click();
        EXPECT_EQ(sink_.Texts(), std::vector<std::string>{bh::kUnknownCannotProgramText});
        EXPECT_EQ(w.State().ScanChainActiveCpu, active);
        EXPECT_EQ(w.State().ScanChain[static_cast<size_t>(active)].Cpu, "Arm:ARM7TMDI");
        EXPECT_EQ(Items(), active == 1 ? (std::vector<std::string>{"Arm - ARM7TMDI", "Arm - ARM7TMDI*"})
                                       : (std::vector<std::string>{"Arm - ARM7TMDI*", "Arm - ARM7TMDI"}));
    }

    // The second device, which does not program, may pass through.
    SelectChainDevice(1);
    ChooseManufacturer("Unknown");
    UnknownLengths("4", "1");
    sink_.Clear();
    w.btnModify->click();
    EXPECT_EQ(sink_.Count(), 0u) << sink_.Last();
    ASSERT_EQ(Items(), (std::vector<std::string>{"Arm - ARM7TMDI*", "Unknown CPU 4/1"}));

    chooser_.nextSave = dir_.file("arm7.kvr");
    w.SaveConfigFile->trigger();
    EXPECT_EQ(sink_.Count(), 0u) << sink_.Last();
    ASSERT_NO_FATAL_FAILURE(OpenBoard("board_arm7.ini", Arm7ChainBoard()));
    EXPECT_EQ(Items(), (std::vector<std::string>{"Arm - ARM7TMDI*", "Unknown CPU 4/1"}));
    const Outcome o = Program("arm_app.s19", false);
    EXPECT_EQ(o.label, "Program/Verify Complete") << Last(o.messages);
    EXPECT_TRUE(o.messages.empty()) << Last(o.messages);
    ExpectImageInFlash("arm_app.s19");
}

// The CPU page follows the check mark through the window's buttons: an ARM920T ticked
// to program makes it the CPU page's choice; removed, the ARM7 programs again and the
// CPU page says so, and Program runs on the board's ARM7 without a word.
TEST_F(ChainEntries, RemovingTheTickedDeviceGivesTheCpuPageBack) {
    ASSERT_NO_FATAL_FAILURE(OpenBoard("board_arm7.ini"));
    bh::TBDMToBurnhaven& w = *window_;
    w.ProgramPage->setCurrentWidget(w.CPUPage);
    w.xbMultiTarget->click();
    w.ProgramPage->setCurrentWidget(w.tsMultiTarget);
    ChooseManufacturer("Arm");
    const int chip = w.cbChip->findText("ARM920T");
    ASSERT_GE(chip, 0);
    w.cbChip->setCurrentIndex(chip);
    emit w.cbChip->activated(chip);
    if (!w.xbProgram->isChecked()) w.xbProgram->click();
    w.btnAdd->click();
    ASSERT_EQ(Items(), (std::vector<std::string>{"Arm - ARM7TMDI", "Arm - ARM920T*"}));
    ASSERT_EQ(w.CPUTypeEdit->text().toStdString(), "ARM920T");
    SelectChainDevice(1);
    sink_.Clear();
    w.btnRemove->click();
    EXPECT_EQ(sink_.Count(), 0u) << sink_.Last();
    EXPECT_EQ(Items(), (std::vector<std::string>{"Arm - ARM7TMDI*"}));
    EXPECT_EQ(w.CPUTypeEdit->text().toStdString(), "ARM7TMDI");
    EXPECT_EQ(w.State().CpuChipName(), "ARM7TMDI");
    const Outcome o = Program("arm_app.s19", false);
    EXPECT_EQ(o.label, "Program/Verify Complete") << Last(o.messages);
    EXPECT_TRUE(o.messages.empty()) << Last(o.messages);
    ExpectImageInFlash("arm_app.s19");
}

// A chain whose active device is no CPU (not one the editor builds) is refused by the
// set-up with the reason before the board is touched: no driver messages.
TEST_F(ChainEntries, TheSetUpRefusesAnUnknownActiveDevice) {
    ASSERT_NO_FATAL_FAILURE(OpenBoard("board_arm7.ini", Arm7ChainBoard()));
    bh::TBDMToBurnhaven& w = *window_;
    bh::MainState& s = w.State();
    s.ScanChain[0] = bh::TScanChainEntry{"Arm:ARM7TMDI", 0, 0};
    s.ScanChain[1] = bh::TScanChainEntry{"Unknown", 4, 1};
    s.ScanChainCount = 2;
    s.ScanChainActiveCpu = 1;
    w.ShowState();
    for (QPushButton* button : {w.ProgramFlashBtn, w.ResetTargetBtn}) {
        sink_.Clear();
        const int runs = modal_.runs;
        api_.log_clear();
        button->click();
        EXPECT_EQ(modal_.runs, runs);
        EXPECT_EQ(SentSinceCleared(), std::vector<int>{});
        EXPECT_EQ(sink_.Texts(), std::vector<std::string>{bh::kUnknownCannotProgramText});
    }
}

// ---------------------------------------------------------------- questions

// The real message box of a question, looked at while it is up and answered by `answer`.
struct BoxSeen {
    QString title, text;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    QMessageBox::StandardButton escapeButton = QMessageBox::NoButton;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int count = 0;
};

// OK pressed; a box without OK is closed instead (answering what Escape answers).
void ClickOk(QMessageBox& box) {
    if (QAbstractButton* ok = box.button(QMessageBox::Ok)) ok->click();
    else box.reject();
}

class QuestionBoxWatcher {
public:
    explicit QuestionBoxWatcher(std::function<void(QMessageBox&)> answer) : answer_(std::move(answer)) {
        timer_.setInterval(0);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) return;
            ++seen.count;
            seen.title = box->windowTitle();
            seen.text = box->text();
            seen.buttons = box->standardButtons();
            seen.defaultButton = box->standardButton(box->defaultButton());
            seen.escapeButton = box->standardButton(qobject_cast<QAbstractButton*>(box->escapeButton()));
            seen.icon = box->icon();
            if (seen.count > 3) {
                box->reject();  // a box that keeps coming back ends the test
                return;
            }
            answer_(*box);
        });
        timer_.start();
    }
    BoxSeen seen;

private:
    QTimer timer_;
    std::function<void(QMessageBox&)> answer_;
};

// The program's own sink puts the Protect question in a warning box captioned "Alert!"
// with OK and Cancel; Enter and Escape answer Cancel, OK answers OK.
TEST_F(EntriesEndToEnd, TheProtectQuestionIsAnAlertWithCancelTheDefault) {
    bhtest::App();
    bh::MessageSink* previous = bh::SetMessageSink(nullptr);
    bh::InstallQtMessageSink();
    const std::string text = "Proceeding will write-protect?";
    struct Case {
        const char* name;
        std::function<void(QMessageBox&)> answer;
        bool result;
    } cases[] = {
        {"Enter", [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Return); }, false},
        {"Escape", [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); }, false},
        {"OK", [](QMessageBox& box) { ClickOk(box); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QuestionBoxWatcher watcher(c.answer);
        EXPECT_EQ(bh::Confirm(text, TProtectDialog::kProtectBox), c.result);
        EXPECT_EQ(watcher.seen.count, 1);
        EXPECT_EQ(watcher.seen.title.toStdString(), "Alert!");
        EXPECT_EQ(watcher.seen.text.toStdString(), text);
        EXPECT_EQ(watcher.seen.buttons, QMessageBox::Ok | QMessageBox::Cancel);
        EXPECT_EQ(watcher.seen.defaultButton, QMessageBox::Cancel);
        EXPECT_EQ(watcher.seen.escapeButton, QMessageBox::Cancel);
        EXPECT_EQ(watcher.seen.icon, QMessageBox::Warning);
    }
    bh::SetMessageSink(previous);
}

// Every question the program asks is one whose action cannot be undone: each names its
// caption and buttons and has the answer that does nothing as its default. Through the
// Protect dialog on the sample board: Enter in the real box protects nothing, OK
// protects the chosen sectors.
TEST_F(EntriesEndToEnd, EnterInTheProtectQuestionProtectsNothing) {
    ASSERT_NO_FATAL_FAILURE(OpenBoard("board.ini"));
    bh::MessageSink* previous = bh::SetMessageSink(nullptr);
    bh::InstallQtMessageSink();
    const auto protect = [&](std::function<void(QMessageBox&)> answer, BoxSeen& seen) {
        std::vector<std::string> after;
        modal_.onRun = [&](QDialog& d) {
            auto& form = dynamic_cast<TProtectDialogForm&>(d);
            form.SpecificSectorsRadio->click();
            form.ProtectFromSectorCombobox->setCurrentText("2");
            form.ProtectToSectorCombobox->setCurrentText("3");
            QuestionBoxWatcher watcher(answer);
            form.ProtectButton->click();
            seen = watcher.seen;
            for (int i = 0; i < form.ProtectedSectorsListbox->count(); ++i)
                after.push_back(form.ProtectedSectorsListbox->item(i)->text().toStdString());
            return 0;  // closed without the closing text's box
        };
        window_->ProtectBtn->click();
        return after;
    };
    BoxSeen seen;
    EXPECT_EQ(protect([](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Return); }, seen),
              std::vector<std::string>{"(None)"});
    EXPECT_EQ(seen.count, 1);
    EXPECT_EQ(seen.title.toStdString(), "Alert!");
    EXPECT_EQ(seen.defaultButton, QMessageBox::Cancel);
    EXPECT_EQ(protect([](QMessageBox& box) { ClickOk(box); }, seen),
              (std::vector<std::string>{"2", "3"}));
    EXPECT_EQ(seen.count, 1);
    bh::SetMessageSink(previous);
}

// The other question a user meets: saving over an existing file (Save .Kvr File,
// Upload) through the program's file chooser with the real Qt file dialog asks
// whether to replace it, Yes and No with No the default, so Enter replaces nothing.
TEST_F(EntriesEndToEnd, TheReplaceQuestionOfTheSaveChooserHasNoTheDefault) {
    bhtest::App();
    const std::string existing = dir_.file("board.kvr");
    bhtest::WriteFile(existing, "[SETUP]\n");
    bh::FileChooser* oldChooser = bh::SetFileChooser(nullptr);  // the Qt file dialog
    bh::ScriptedModalRunner runner;
    bh::ModalRunner* oldRunner = bh::SetModalRunner(&runner);
    struct Case {
        const char* name;
        std::function<void(QMessageBox&)> answer;
        std::string chosen;
    } cases[] = {
        {"Enter", [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Return); }, ""},
        {"Yes",
         [](QMessageBox& box) {
             if (QAbstractButton* yes = box.button(QMessageBox::Yes)) yes->click();
             else box.reject();
         },
         existing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoxSeen seen;
        runner.onRun = [&](QDialog& d) {
            auto* fd = qobject_cast<QFileDialog*>(&d);
            if (!fd) return 0;
            fd->show();
            fd->selectFile(QString::fromStdString(existing));
            QuestionBoxWatcher watcher(c.answer);
            static_cast<QDialog*>(fd)->accept();  // Save pressed on the existing file's name
            seen = watcher.seen;
            if (fd->result() != QDialog::Accepted) fd->reject();
            return fd->result();
        };
        bh::FileRequest request;
        request.caption = "Save .Kvr File";
        request.filter = "Board Files|*.kvr";
        request.directory = dir_.path().string();
        EXPECT_EQ(bh::Files().SaveFileName(nullptr, request), c.chosen);
        EXPECT_EQ(seen.count, 1);
        EXPECT_EQ(seen.buttons, QMessageBox::Yes | QMessageBox::No);
        EXPECT_EQ(seen.defaultButton, QMessageBox::No);
    }
    EXPECT_EQ(bhtest::ReadFile(existing), "[SETUP]\n");
    bh::SetModalRunner(oldRunner);
    bh::SetFileChooser(oldChooser);
}

}  // namespace
