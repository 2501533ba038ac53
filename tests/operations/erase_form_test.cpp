// The thin Qt forms of the erase, blank check, checksum, verify and upload dialogs over
// their controllers (offscreen): the widgets show the controller, and the user's actions
// reach it.
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QListView>
#include <QLabel>
#include <QLineEdit>
#include <QElapsedTimer>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "erase_doubles.h"
#include "files/IOUtil.h"
#include "files/LargeIniFile.h"
#include "operation_fixture.h"
#include "operations/BlankChk.h"
#include "operations/CkSumDlg.h"
#include "operations/EraseDlg.h"
#include "operations/PrgmDlg.h"
#include "operations/UploadDlg.h"
#include "operations/VerfyDlg.h"
#include "ui/UiSeams.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "qt_app.h"
#include "test_support.h"

namespace {

using bhtest::ops::FakeImage;
using bhtest::ops::FakeLink;
using bhtest::ops::RecordingBus;
using bhtest::ops::RecordingProbe;
using bhtest::ops::ScanProbe;
using bhtest::ops::SimTarget;

using bhtest::App;

const char* const kFlashIni = R"([AMD:LV8/16]
ProgramSequence=1
8Program1A=$555
8Program1D=$A0
SectorEraseSequence=1
8SectorErase1A=WRITE
8SectorErase1D=$30
ResetSequence=0
[CHIP]
SectorCount=5
SectorSize=$1000
)";

// With BH_SCREENSHOT_DIR set, the forms are saved there as pictures.
void Snap(QWidget& w, const char* name) {
    const char* dirName = std::getenv("BH_SCREENSHOT_DIR");
    if (!dirName) return;
    w.adjustSize();
    w.grab().save(QString::fromUtf8(dirName) + "/" + name + ".png");
}

QStringList Items(QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
    return out;
}

struct FormFixture : bhtest::ops::OperationFixture {
    ScanProbe probe;
    RecordingBus bus;
    SimTarget target{link, probe};
    uint8_t busy = 0;

    void SetUp() override {
        App();
        TIOUtils::SetDisplayHexAs(DISPLAY_AS_DOLLAR);
        LoadFlashIni(kFlashIni);
    }
    void Configure(TOperationFrame& d) {
        d.SetBusyFlag(&busy);
        d.SetFlashIniFile(ini.get());
        d.SetFlashType("CHIP");
        d.SetFlashCommandType("AMD:LV8/16");
        d.SetFlashWidth(8);
        d.SetFlashChipsPerSector(1);
        d.SetFlashStartAddress(0x10000);
        d.SetFlashRange(bh::FlashRange{0x10000, 0x14FFF, false});
        d.SetAddressDisplayWidth(8);
    }
    // A file for the dialogs' file edits; the image double stands for its content.
    std::string ImageFile() {
        const std::string file = dir.file("a.s19");
        bhtest::WriteFile(file, "S9030000FC\n");
        return file;
    }
};

TEST_F(FormFixture, EraseFormShowsTheListsAndForwardsTheButtons) {
    TEraseDialog dlg(link, probe, bus);
    Configure(dlg);
    TEraseDialogForm form(dlg);
    form.show();
    QApplication::setActiveWindow(&form);
    EXPECT_EQ(form.windowTitle(), "Erase");
    EXPECT_EQ(Items(form.EraseFromSectorComboBox), (QStringList{"1", "2", "3", "4", "5"}));
    EXPECT_EQ(form.EraseToSectorComboBox->currentText(), "5");
    EXPECT_TRUE(form.EraseEntireChipRadio->isChecked());
    EXPECT_FALSE(form.EraseFromSectorComboBox->isEnabled());
    form.EraseSpecificSectorsRadio->click();
    EXPECT_TRUE(form.EraseFromSectorComboBox->isEnabled());
    form.EraseFromSectorComboBox->setEditText("4");
    form.EraseToSectorComboBox->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(Items(form.EraseToSectorComboBox), (QStringList{"4", "5"}));
    form.EraseToSectorComboBox->setEditText("4");
    form.EraseButton->click();
    EXPECT_EQ(dlg.State(), 2);
    EXPECT_FALSE(form.EraseButton->isEnabled());
    EXPECT_EQ(form.EraseInProgressLabel->text(), "Erasing Sector 4");
    while (dlg.InProgress()) dlg.ProcessSequence(0, link.status);
    QApplication::processEvents();  // the form follows the ticks from the event loop
    EXPECT_EQ(form.EraseInProgressLabel->text(), "Erasure of Sector 4 Complete");
    Snap(form, "erase");
    EXPECT_TRUE(form.EraseButton->isEnabled());
    form.CancelButton->click();
    EXPECT_EQ(probe.aborts, 1);
    EXPECT_EQ(busy, 0);
    EXPECT_FALSE(form.isVisible());
}

TEST_F(FormFixture, BlankCheckAndChecksumFormsCarryTheirNames) {
    TBlankCheckDialog blank(link, probe);
    Configure(blank);
    TBlankCheckDialogForm blankForm(blank);
    blankForm.show();
    EXPECT_EQ(blankForm.windowTitle(), "Blank Check");
    EXPECT_EQ(blankForm.BlankCheckOkButton()->text(), "Blank Check");
    EXPECT_EQ(Items(blankForm.BlankCheckFromComboBox()).size(), 5);
    blankForm.BlankCheckOkButton()->click();
    EXPECT_EQ(blankForm.BlankCheckInProgressLabel()->text(), "Blank Check in Progress");
    while (blank.InProgress()) blank.ProcessSequence(0, link.status);
    QApplication::processEvents();  // the form follows the ticks from the event loop
    EXPECT_EQ(blankForm.BlankCheckInProgressLabel()->text(), "Blank Check Passed");
    Snap(blankForm, "blankcheck");
    blankForm.BlankCheckCancelButton()->click();

    TChecksumDialog sum(link, probe, [](uint32_t& s) {
        s = 0xBEEF;
        return true;
    });
    Configure(sum);
    TChecksumDialogForm sumForm(sum);
    sumForm.show();
    EXPECT_EQ(sumForm.windowTitle(), "Checksum Flash");
    EXPECT_EQ(sumForm.CheckSumButton()->text(), "CheckSum");
    sumForm.CheckSumButton()->click();
    while (sum.InProgress()) sum.ProcessSequence(0, link.status);
    QApplication::processEvents();  // the form follows the ticks from the event loop
    EXPECT_EQ(sumForm.ChecksumInProgressLabel()->text(), "Check Sum = 0000BEEF");
    Snap(sumForm, "checksum");
    sumForm.CheckSumCancelButton()->click();
}

// A failed blank check names the address (16 digits on a 64-bit board) and both
// values: the shown dialog's status line shows the whole line.
TEST_F(FormFixture, TheStatusLineShowsALongFailureWhole) {
    TBlankCheckDialog blank(link, probe);
    Configure(blank);
    blank.SetFlashStartAddress(0x123400000000ull);
    blank.SetFlashRange(bh::FlashRange{0x123400000000ull, 0x123400004FFFull, false});
    blank.SetAddressDisplayWidth(16);
    TBlankCheckDialogForm form(blank);
    form.show();
    probe.blankPass = false;
    probe.blankFail = 0x123400000010ull;
    probe.blankValue = 0xDD;
    form.BlankCheckOkButton()->click();
    while (blank.InProgress()) blank.ProcessSequence(0, link.status);
    QApplication::processEvents();
    QApplication::processEvents();
    const QLabel* line = form.BlankCheckInProgressLabel();
    ASSERT_EQ(line->text().toStdString(), "Blank Check Failed At : $123400000010 Expected : FF  Actual : DD");
    // Every word of the line lies inside the label, and the label inside the dialog.
    const QRect shown = line->contentsRect();
    const int needed = line->fontMetrics().horizontalAdvance(line->text());
    const int lines = line->wordWrap() ? line->heightForWidth(shown.width()) / line->fontMetrics().lineSpacing() : 1;
    EXPECT_GE(shown.width() * std::max(lines, 1), needed);
    EXPECT_GE(shown.height(), lines * line->fontMetrics().height());
    EXPECT_TRUE(form.rect().contains(QRect(line->mapTo(&form, QPoint(0, 0)), line->size())));
    form.BlankCheckCancelButton()->click();
}

// The widgets follow the controller between steps: a creeping bar is repainted at most
// every kGaugeRepaintMs (it lags, then catches up with the latest position), and the end of the
// run is shown whole when its step ends, the bar of 100 with the final status line.
TEST_F(FormFixture, TheBarFollowsAtAHumanRateAndTheEndIsShownWhole) {
    TBlankCheckDialog blank(link, probe);
    Configure(blank);
    TBlankCheckDialogForm form(blank);
    form.show();
    form.BlankCheckOkButton()->click();
    ASSERT_TRUE(blank.InProgress());
    QApplication::processEvents();
    EXPECT_EQ(form.BlankCheckInProgressLabel()->text(), "Blank Check in Progress");

    std::vector<std::pair<int, QString>> painted;
    QObject::connect(form.BlankCheckInProgressGauge(), &QProgressBar::valueChanged, &form, [&](int v) {
        painted.emplace_back(v, form.BlankCheckInProgressLabel()->text());
    });
    QElapsedTimer clock;
    clock.start();
    int moves = 0;
    for (int tick = 0; tick < 400; ++tick) {
        const int before = blank.View().Gauge;
        blank.ProcessSequence(0, 0);  // the routine still runs: a poll, and the bar creeps
        if (blank.View().Gauge != before) ++moves;
        QApplication::processEvents();
    }
    const qint64 elapsed = clock.elapsed();
    ASSERT_GT(moves, 10);
    EXPECT_LE(static_cast<qint64>(painted.size()), elapsed / TOperationForm::kGaugeRepaintMs + 2) << moves;
    QTest::qWait(static_cast<int>(TOperationForm::kGaugeRepaintMs) + 20);
    EXPECT_EQ(form.BlankCheckInProgressGauge()->value(), blank.View().Gauge);

    // Every view the ticks end on, and what was painted: only those.
    painted.clear();
    std::vector<std::pair<int, QString>> views;
    while (blank.InProgress()) {
        blank.ProcessSequence(0, 4);
        views.emplace_back(blank.View().Gauge, QString::fromStdString(blank.View().Label));
    }
    ASSERT_FALSE(painted.empty());
    for (const auto& p : painted) EXPECT_NE(std::find(views.begin(), views.end(), p), views.end()) << p.first;
    EXPECT_EQ(form.BlankCheckInProgressGauge()->value(), 100);
    EXPECT_EQ(form.BlankCheckInProgressLabel()->text(), "Blank Check Passed");
    form.BlankCheckCancelButton()->click();
}

TEST_F(FormFixture, VerifyFormScansTheRememberedFileAndVerifies) {
    FakeImage image;
    image.images = {FakeImage::Bytes(0x10100, 40)};
    const std::string file = ImageFile();
    TVerifyDialog dlg(link, probe, image);
    Configure(dlg);
    dlg.fields.VerifyFromFileEdit = file;
    dlg.fields.StartVerifyingEdit = "";
    TVerifyDialogForm form(dlg);
    form.show();
    EXPECT_EQ(form.windowTitle(), "Verify Flash");
    EXPECT_EQ(form.LoadImageStartsAtEdit->text(), "$00010100");
    EXPECT_EQ(form.StartVerifyingEdit->text(), "$00010100");
    EXPECT_TRUE(form.VerifyButton->isEnabled());
    form.VerifyButton->click();
    while (dlg.InProgress()) dlg.ProcessSequence(0, link.status);
    QApplication::processEvents();  // the form follows the ticks from the event loop
    EXPECT_EQ(form.VerifyInProgressLabel->text(), "Flash Content Matches File");
    Snap(form, "verify");
    form.VerifyCancelButton->click();
    EXPECT_EQ(form.VerifyInProgressLabel->text(), "");
}

// A failure text in the status line is shown whole at the dialog's default size, also
// with 64-bit addresses.
TEST_F(FormFixture, FailureTextsAreNotCutOff) {
    FakeImage image;
    image.images = {FakeImage::Bytes(0x12345678ABCD0000ull, 64)};
    const std::string file = ImageFile();
    TVerifyDialog dlg(link, probe, image);
    Configure(dlg);
    dlg.SetAddressDisplayWidth(16);
    dlg.SetFlashStartAddress(0x12345678ABCD0000ull);
    dlg.SetFlashRange(bh::FlashRange{0x12345678ABCD0000ull, 0x12345678ABCDFFFFull, false});
    dlg.fields.VerifyFromFileEdit = file;
    dlg.fields.StartVerifyingEdit = "";
    TVerifyDialogForm form(dlg);
    form.show();
    QApplication::processEvents();
    probe.verifyResults = {false};
    probe.failAddress = 0x12345678ABCD0010ull;
    form.VerifyButton->click();
    while (dlg.InProgress()) dlg.ProcessSequence(0, link.status);
    QApplication::processEvents();
    QLabel* label = form.VerifyInProgressLabel;
    EXPECT_EQ(label->text(), "Verify Mismatch at: $12345678ABCD0010 Expected : 12 Actual : 34");
    const int needed = label->fontMetrics().horizontalAdvance(label->text());
    EXPECT_GE(label->contentsRect().width(), needed);
    EXPECT_LE(label->geometry().right(), form.rect().right());
    Snap(form, "verify-mismatch");
    form.VerifyCancelButton->click();
}

// The file chooser's production side with the real Qt file dialog: the filter pairs
// reach it in Qt's form, the dialog opens on the filter of every image file (whatever
// the file type used last), so the folder's S-record, Intel HEX and ELF files are all
// listed and other files are not; Open takes the chosen file.
TEST_F(FormFixture, BrowseListsTheImageFilesInTheRealFileDialog) {
    const std::string folder = dir.file("images");
    std::filesystem::create_directories(folder);
    const std::string s19 = folder + "/app.s19";
    bhtest::WriteFile(s19, "S1130000000102030405060708090A0B0C0D0E0F74\nS9030000FC\n");
    const QStringList images = {"app.s19", "other.hex", "app.elf", "app.srec", "app.mot", "app.s28", "app.s37",
                                "app.ihx"};
    const QStringList others = {"notes.txt", "app.bin", "board.kvr"};
    for (const QString& name : images + others)
        if (name != "app.s19") bhtest::WriteFile(folder + "/" + name.toStdString(), ":00000001FF\n");

    bh::ScriptedModalRunner runner;
    bh::ModalRunner* oldRunner = bh::SetModalRunner(&runner);
    bh::FileChooser* oldChooser = bh::SetFileChooser(nullptr);  // the Qt file dialog
    QStringList listed, filters;
    QString selectedFilter;
    bool openEnabled = false;
    runner.onRun = [&](QDialog& d) {
        auto* fd = qobject_cast<QFileDialog*>(&d);
        if (!fd) return 0;
        filters = fd->nameFilters();
        selectedFilter = fd->selectedNameFilter();
        fd->show();
        auto* view = fd->findChild<QListView*>("listView");
        auto names = [&] {
            QStringList out;
            if (!view || !view->model()) return out;
            const QModelIndex root = view->rootIndex();
            for (int r = 0; r < view->model()->rowCount(root); ++r)
                out << view->model()->index(r, 0, root).data().toString();
            return out;
        };
        EXPECT_TRUE(QTest::qWaitFor([&] { return names().contains("app.s19") && names().contains("other.hex"); }, 5000));
        listed = names();
        auto* box = fd->findChild<QDialogButtonBox*>("buttonBox");
        QPushButton* open = box ? box->button(QDialogButtonBox::Open) : nullptr;
        // The user picks the file in the list.
        const QModelIndex root = view->rootIndex();
        for (int r = 0; r < view->model()->rowCount(root); ++r) {
            const QModelIndex item = view->model()->index(r, 0, root);
            if (item.data().toString() == "app.s19") view->setCurrentIndex(item);
        }
        QTest::qWaitFor([&] { return open && open->isEnabled(); }, 2000);
        openEnabled = open && open->isEnabled();
        if (open) open->click();
        return fd->result();
    };

    RecordingProbe programProbe;
    FakeImage image;
    image.images = {FakeImage::Bytes(0x10000, 16)};
    TProgramDialog dlg(link, programProbe, image);
    Configure(dlg);
    dlg.SetFileType(".elf");  // the last file was an ELF file
    dlg.SetFileChooser(&bh::Files());
    dlg.fields.ProgramFromFileEdit = folder + "/";
    TProgramDialogForm form(dlg);
    form.show();
    form.ProgramBrowseButton->click();
    bh::SetModalRunner(oldRunner);
    bh::SetFileChooser(oldChooser);

    EXPECT_EQ(runner.runs, 1);
    const QString all = "Image Files (*.s19 *.s28 *.s37 *.srec *.mot *.hex *.ihx *.elf)";
    EXPECT_EQ(filters, (QStringList{all, "S-record Files (*.s19 *.s28 *.s37 *.srec *.mot)",
                                    "Intel HEX Files (*.hex *.ihx)", "ELF Files (*.elf)", "All Files (*)"}));
    EXPECT_EQ(selectedFilter, all);
    for (const QString& name : images) EXPECT_TRUE(listed.contains(name)) << name.toStdString();
    for (const QString& name : others) EXPECT_FALSE(listed.contains(name)) << name.toStdString();
    EXPECT_TRUE(openEnabled);
    EXPECT_EQ(form.ProgramFromFileEdit->text().toStdString(), s19);
    EXPECT_TRUE(form.ProgramButton->isEnabled());
}

// Typed as a user types: a refused start after a complete run leaves an empty status
// line and Program off; typing a start the dialog accepts turns Program on again.
TEST_F(FormFixture, ARefusedStartTypedInTheProgramFormClearsTheCompletion) {
    RecordingProbe programProbe;
    SimTarget programTarget{link, programProbe};
    FakeImage image;
    image.images = {FakeImage::Bytes(0x10100, 16)};
    const std::string file = ImageFile();
    TProgramDialog dlg(link, programProbe, image);
    Configure(dlg);
    dlg.fields.ProgramFromFileEdit = file;
    dlg.fields.StartProgrammingAtEdit = "";
    dlg.FormCreate();
    dlg.FormShow();
    TProgramDialogForm form(dlg);
    form.show();
    ASSERT_TRUE(form.ProgramButton->isEnabled());
    form.ProgramButton->click();
    while (dlg.InProgress()) dlg.ProcessSequence(0, link.status);
    QApplication::processEvents();
    ASSERT_EQ(form.ProgramInProgressLabel->text(), "Program/Verify Complete");

    for (const char* typed : {"$12G4", "$90000"}) {
        SCOPED_TRACE(typed);
        form.StartProgrammingAtEdit->selectAll();
        QTest::keyClicks(form.StartProgrammingAtEdit, typed);
        EXPECT_TRUE(form.ProgramButton->isEnabled());
        sink.Clear();
        form.ProgramButton->click();
        QApplication::processEvents();
        EXPECT_EQ(sink.Count(), 1u);
        EXPECT_EQ(form.ProgramInProgressLabel->text(), "");
        EXPECT_EQ(form.ProgramInProgressGauge->value(), 0);
        EXPECT_FALSE(form.ProgramButton->isEnabled());
        // Typing a start the dialog accepts turns Program on, one key at a time.
        form.StartProgrammingAtEdit->selectAll();
        QTest::keyClicks(form.StartProgrammingAtEdit, "$10200");
        QApplication::processEvents();
        EXPECT_TRUE(form.ProgramButton->isEnabled());
        EXPECT_EQ(sink.Count(), 1u);  // quietly
    }
    form.ProgramButton->click();
    while (dlg.InProgress()) dlg.ProcessSequence(0, link.status);
    QApplication::processEvents();
    EXPECT_EQ(form.ProgramInProgressLabel->text(), "Program/Verify Complete");
    ASSERT_FALSE(programProbe.Of("Program").empty());
    EXPECT_EQ(programProbe.Of("Program").back()->block.Address, 0x10200u);
    form.ProgramCancelButton->click();
}

// The chooser opens on every image file for a usual name of any image format, in any
// case, and on every file for another name; the file name proposed is only a mask.
TEST(ChooserPreselection, ImageNamesOpenOnTheImageFilesAndOthersOnAllFiles) {
    const auto filters = bh::QtNameFilters(bh_ops::kImageFilter);
    ASSERT_EQ(filters.size(), 5u);
    ASSERT_EQ(filters.back(), "All Files (*)");
    struct Case {
        const char* ext;
        int index;
        const char* fileName;
    } cases[] = {
        {".s19", 1, "*.s19"}, {".S19", 1, "*.S19"}, {".srec", 1, "*.srec"}, {".mot", 1, "*.mot"},
        {".s28", 1, "*.s28"}, {".s37", 1, "*.s37"}, {".hex", 1, "*.hex"},   {".HEX", 1, "*.HEX"},
        {".ihx", 1, "*.ihx"}, {".elf", 1, "*.elf"}, {".bin", 5, "*.*"},     {"", 5, "*.*"},
        {".s", 5, "*.*"},     {".hexx", 5, "*.*"},  {".el", 5, "*.*"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ext);
        int index = 0;
        std::string name;
        bh_ops::ChooserPreselection(c.ext, index, name);
        EXPECT_EQ(index, c.index);
        EXPECT_EQ(name, c.fileName);
        // The image filter takes the name, and so does exactly one format's filter.
        if (c.index == 1) {
            std::string lower = c.ext;
            for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            auto holds = [&](std::string f) {
                f = " " + f.substr(f.find('(') + 1);
                f.back() = ' ';
                return f.find(" *" + lower + " ") != std::string::npos;
            };
            EXPECT_TRUE(holds(filters.at(static_cast<size_t>(index - 1))));
            EXPECT_EQ(std::count_if(filters.begin() + 1, filters.end() - 1, holds), 1);
        }
    }
}

TEST(QtNameFilters, PairsBecomeQtFilters) {
    struct Case {
        const char* pairs;
        std::vector<std::string> filters;
    } cases[] = {
        {"S19 File|*.s19|All Files|*.*", {"S19 File (*.s19)", "All Files (*)"}},
        {"Images|*.s19;*.srec; *.hex", {"Images (*.s19 *.srec *.hex)"}},
        {"Board Files|*.kvr", {"Board Files (*.kvr)"}},
        {"", {}},
        {"Lone description", {}},
        {"Configuration Files (*.kvr *.KVR);;All (*)", {"Configuration Files (*.kvr *.KVR)", "All (*)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pairs);
        EXPECT_EQ(bh::QtNameFilters(c.pairs), c.filters);
    }
}

// While a step of an upload waits on the target (the window's messages are processed
// meanwhile), the form keeps its edits, Browse and Upload as the run left them, and
// what the user does to the dialog then starts nothing.
TEST_F(FormFixture, UploadControlsStayAsTheRunLeftThemWhileAStepWaits) {
    std::map<uint64_t, uint8_t> flash;
    for (uint64_t a = 0x10000; a < 0x11000; ++a) flash[a] = static_cast<uint8_t>(a);
    link.memory = &flash;
    link.status = 4;
    bh::ScriptedFileChooser chooser;
    chooser.nextSave = dir.file("other.s19");
    TUploadDialog upload(link, probe);
    Configure(upload);
    upload.SetFileChooser(&chooser);
    upload.fields.UploadToFileEdit = dir.file("up.s19");
    TUploadFlashForm form(upload);
    form.show();
    QApplication::processEvents();
    form.StartUploadAtEdit->setText("$10000");
    form.EndUploadAtEdit->setText("$10FFF");
    form.UploadButton->click();
    ASSERT_TRUE(upload.InProgress()) << sink.Last();

    const auto controls = [&] {
        return std::vector<bool>{form.UploadToFileEdit->isEnabled(), form.ProgramBrowseButton->isEnabled(),
                                 form.StartUploadAtEdit->isEnabled(), form.EndUploadAtEdit->isEnabled(),
                                 form.UploadButton->isEnabled()};
    };
    const std::vector<bool> off(5, false);
    bool ticking = false;
    int waits = 0;
    std::vector<std::vector<bool>> seen;
    link.onRead = [&](uint64_t address, uint32_t length, uint8_t* out) {
        for (uint32_t i = 0; i < length; ++i) out[i] = flash.count(address + i) ? flash[address + i] : 0xFF;
        if (!ticking) return;
        ticking = false;
        ++waits;
        const size_t reads = link.accesses.size();
        QApplication::processEvents();  // what the worker's wait does
        form.Refresh();
        seen.push_back(controls());
        // The user's actions meanwhile.
        upload.FormActivate();
        upload.ProgramBrowseButtonClick();
        upload.UploadButtonClick();
        upload.ProcessSequence(0, 4);
        EXPECT_EQ(link.accesses.size(), reads);
        EXPECT_TRUE(chooser.lastCaption.empty());
        EXPECT_EQ(upload.fields.UploadToFileEdit, dir.file("up.s19"));
        EXPECT_FALSE(upload.View().StartEnabled);
        EXPECT_EQ(busy, 1);
        form.Refresh();
        seen.push_back(controls());
    };
    while (upload.InProgress()) {
        ticking = true;
        upload.ProcessSequence(link.error, link.status);
        ticking = false;
        QApplication::processEvents();
        if (upload.InProgress()) {
            EXPECT_EQ(controls(), off);
        }
    }
    ASSERT_GT(waits, 1);
    for (const auto& c : seen) EXPECT_EQ(c, off);
    QApplication::processEvents();
    EXPECT_EQ(form.UploadInProgressLabel->text(), "Upload Complete");
    EXPECT_EQ(controls(), std::vector<bool>(5, true));
    form.UploadCancelBtn->click();
}

}  // namespace

// Leak checker suppressions for this test program: the forms bring in the system font
// configuration library, which keeps its caches until the process ends.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
