// The thin Qt forms of the erase, blank check, checksum and verify dialogs over their
// controllers (offscreen): the widgets show the controller, and the user's actions
// reach it.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "erase_doubles.h"
#include "files/IOUtil.h"
#include "files/LargeIniFile.h"
#include "operation_fixture.h"
#include "operations/BlankChk.h"
#include "operations/CkSumDlg.h"
#include "operations/EraseDlg.h"
#include "operations/VerfyDlg.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "test_support.h"

namespace {

using bhtest::ops::FakeImage;
using bhtest::ops::FakeLink;
using bhtest::ops::RecordingBus;
using bhtest::ops::ScanProbe;
using bhtest::ops::SimTarget;

QApplication& App() {
    static int argc = 1;
    static char name[] = "test_operations";
    static char* argv[] = {name, nullptr};
    static QApplication* app = QApplication::instance() ? nullptr : new QApplication(argc, argv);
    (void)app;
    return *qobject_cast<QApplication*>(QApplication::instance());
}

const char* const kFlashIni = R"([AMD:LV8/16]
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
        d.SetFlashEndAddress(0x15000);
        d.SetAddressDisplayWidth(8);
    }
};

TEST_F(FormFixture, EraseFormShowsTheListsAndForwardsTheButtons) {
    TEraseDialog dlg(link, probe, bus);
    Configure(dlg);
    TEraseDialogForm form(dlg);
    form.show();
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
    EXPECT_EQ(sumForm.ChecksumInProgressLabel()->text(), "Check Sum = 0000BEEF");
    Snap(sumForm, "checksum");
    sumForm.CheckSumCancelButton()->click();
}

TEST_F(FormFixture, VerifyFormScansTheRememberedFileAndVerifies) {
    FakeImage image;
    image.images = {FakeImage::Bytes(0x10100, 40)};
    const std::string file = dir.file("a.s19");
    bhtest::WriteFile(file, "S9030000FC\n");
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
    EXPECT_EQ(form.VerifyInProgressLabel->text(), "Flash Content Matches File");
    Snap(form, "verify");
    form.VerifyCancelButton->click();
    EXPECT_EQ(form.VerifyInProgressLabel->text(), "");
}

}  // namespace

// Leak checker suppressions for this test program: the forms bring in the system font
// configuration library, which keeps its caches until the process ends.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
