// The target-specific settings dialog: the controls each CPU type offers, what OK
// reads back and keeps, the refusal of bad entries, and the main window after OK.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

#include "app/MainWindow.h"
#include "app/MenuHandlers.h"
#include "app/TS_Settings.h"
#include "app_fixtures.h"
#include "platform/Convert.h"
#include "ui/UiSeams.h"
#include "qt_app.h"

namespace bhtest {
namespace {

using bhtest::App;

bh::TSDialogState Dialog(int32_t cpu_type) {
    bh::TSDialogState d;
    d.CpuType = cpu_type;
    d.ArmHardReset = 1;
    d.ArmResetLength = 40;
    d.ArmSettleLength = 70;
    d.ResetDelayTime = 25;
    d.ScrubSize = 4096;
    d.ResetConfigWordISB = 0x0F000000;
    return d;
}

class TSSettingsTest : public AppTest {};

TEST_F(TSSettingsTest, SpeedListFollowsTheMethod) {
    struct Case {
        const char* method;
        int choice;
        const char* first;
    } cases[] = {{"Osprel Parallel", 1, "1 : 8.0 MHz"}, {"Tamblet/Parallel", 0, "1 : 380 KHz"},
                 {"USB", 3, "1 : 6.0 MHz"},             {"Corvex Ethernet", 2, "1 :  18 MHz"},
                 {"usb", 0, "1 : 380 KHz"}};
    for (const Case& c : cases) {
        EXPECT_EQ(bh::TSSpeedListChoice(c.method), c.choice) << c.method;
        EXPECT_EQ(bh::TSSpeedList(c.choice).front(), c.first);
    }
    bh::TSDialogState d = Dialog(40);
    d.speed_choice = 3;
    d.AfterResetJtagSpeed = 0;
    bh::TSFormShow(d);
    EXPECT_EQ(d.speed.text, "1 : 6.0 MHz");
    d.speed.text.clear();  // nothing shown: OK stores 1
    d.speed.index = -1;
    ASSERT_TRUE(bh::TSOkClick(d));
    EXPECT_EQ(d.AfterResetJtagSpeed, 1);
}

TEST_F(TSSettingsTest, ControlsAndWhatOkKeepsByCpuType) {
    // Hard-reset group: everything offered and read back.
    bh::TSDialogState d = Dialog(12);
    bh::TSFormShow(d);
    EXPECT_TRUE(d.hard_reset_enabled);
    EXPECT_TRUE(d.hard_reset_checked);
    EXPECT_EQ(d.hold.text, "40");
    d.hard_reset_checked = false;
    d.hold.text = "55";
    ASSERT_TRUE(bh::TSOkClick(d));
    EXPECT_EQ(d.ArmHardReset, 0);
    EXPECT_EQ(d.ArmResetLength, 55);
    EXPECT_EQ(d.ArmSettleLength, 70);
    EXPECT_EQ(d.ResetConfigWordISB, 0);  // only type 85 keeps it

    // Reset-time group: no hard resets, the typed times kept.
    d = Dialog(90);
    bh::TSFormShow(d);
    EXPECT_FALSE(d.hard_reset_enabled);
    EXPECT_FALSE(d.hard_reset_checked);
    d.settle.text = "90";
    ASSERT_TRUE(bh::TSOkClick(d));
    EXPECT_EQ(d.ArmHardReset, 0);
    EXPECT_EQ(d.ArmSettleLength, 90);

    // Any other type clears all three.
    d = Dialog(40);
    bh::TSFormShow(d);
    EXPECT_FALSE(d.hold.enabled);
    ASSERT_TRUE(bh::TSOkClick(d));
    EXPECT_EQ(d.ArmHardReset + d.ArmResetLength + d.ArmSettleLength, 0);

    // ISB on type 85 only, "0x" form accepted.
    d = Dialog(85);
    bh::TSFormShow(d);
    EXPECT_EQ(d.isb.text, "0x0F000000");
    EXPECT_TRUE(d.isb_enabled);
    d.isb.text = "0xFFF00000";
    ASSERT_TRUE(bh::TSOkClick(d));
    EXPECT_EQ(static_cast<uint32_t>(d.ResetConfigWordISB), 0xFFF00000u);
}

TEST_F(TSSettingsTest, XScaleProgramFromRam) {
    // Type 64: always from RAM, the scrub size read.
    bh::TSDialogState d = Dialog(64);
    d.XScaleUseRAM = false;
    bh::TSFormShow(d);
    EXPECT_TRUE(d.ram_checked);
    EXPECT_FALSE(d.ram_enabled);
    EXPECT_TRUE(d.scrub.enabled);
    d.scrub.text = "8192";
    ASSERT_TRUE(bh::TSOkClick(d));
    EXPECT_EQ(d.ScrubSize, 8192);
    EXPECT_FALSE(d.XScaleUseRAM);  // type 64 keeps the copied value

    // The scrub writes longs: a size that is no whole number of them, or larger than
    // the board file takes, is refused and nothing is kept.
    for (const char* size : {"4098", "2147483647"}) {
        SCOPED_TRACE(size);
        d.scrub.text = size;
        EXPECT_FALSE(bh::TSOkClick(d));
        EXPECT_EQ(sink_.Last(), "Scrub RAM Size must be a multiple of 4 bytes, at most 2147483644 bytes");
        EXPECT_EQ(d.ScrubSize, 8192);
    }
    d.scrub.text = "2147483644";
    ASSERT_TRUE(bh::TSOkClick(d));
    EXPECT_EQ(d.ScrubSize, 2147483644);

    // Type 61 unchecked: the size is not read and stays.
    d = Dialog(61);
    bh::TSFormShow(d);
    EXPECT_FALSE(d.scrub.enabled);
    d.scrub.text = "99";
    ASSERT_TRUE(bh::TSOkClick(d));
    EXPECT_EQ(d.ScrubSize, 4096);
    EXPECT_FALSE(d.XScaleUseRAM);

    // Checking the box enables the size.
    d = Dialog(61);
    bh::TSFormShow(d);
    bh::ProgramFromRAMCheckBoxClick(d, true);
    EXPECT_TRUE(d.scrub.enabled);
    EXPECT_TRUE(d.scrub_label_enabled);
    ASSERT_TRUE(bh::TSOkClick(d));
    EXPECT_TRUE(d.XScaleUseRAM);
}

TEST_F(TSSettingsTest, BadEntriesAreRefusedAndNothingIsKept) {
    struct Case {
        const char* delay;
        const char* hold;
        const char* message;  // nullptr: conversion error
    } cases[] = {
        {"-5", "10", "Delay After Reset must be between 0 and 60000 ms"},
        {"10", "70000", "Length To Hold Reset must be between 0 and 60000 ms"},
        {"ten", "10", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delay);
        bh::TSDialogState d = Dialog(12);
        bh::TSFormShow(d);
        d.delay.text = c.delay;
        d.hold.text = c.hold;
        d.settle.text = "1";
        const bh::TSDialogState before = d;
        if (c.message) {
            EXPECT_FALSE(bh::TSOkClick(d));
            EXPECT_EQ(sink_.Last(), c.message);
        } else {
            EXPECT_THROW(bh::TSOkClick(d), bh::EConvertError);
        }
        EXPECT_EQ(d.ResetDelayTime, before.ResetDelayTime);
        EXPECT_EQ(d.ArmResetLength, before.ArmResetLength);
        EXPECT_EQ(d.ArmSettleLength, before.ArmSettleLength);
    }
}

TEST_F(TSSettingsTest, ApplyingToTheMainWindow) {
    bh::MainState s;
    s.target.RAMScrub = true;
    s.target.RAMScrubBytes = 512;
    bh::TSDialogState d = Dialog(61);
    d.ScrubSize = 0;
    d.XScaleUseRAM = false;
    d.ArmHardReset = 7;
    bh::TSApplyToMain(d, s);
    EXPECT_FALSE(s.target.RAMScrub);          // a size of 0 clears the flag
    EXPECT_EQ(s.target.RAMScrubBytes, 512u);  // and leaves the value
    EXPECT_EQ(s.target.ArmHardReset, 1);
    EXPECT_FALSE(s.form.TargetRamStartVisible);
    d.XScaleUseRAM = true;
    d.ScrubSize = 2048;
    bh::TSApplyToMain(d, s);
    EXPECT_TRUE(s.form.TargetRamStartVisible);
    EXPECT_TRUE(s.target.RAMScrub);
    EXPECT_EQ(s.target.RAMScrubBytes, 2048u);
}

TEST_F(TSSettingsTest, TheRealDialogFromTheMenu) {
    App();
    CopySampleFiles();
    bh::ScriptedModalRunner modal;
    bh::SetModalRunner(&modal);
    bh::MainWindowHandlers handlers;
    bh::InstallMenuHandlers(handlers);
    auto w = std::make_unique<bh::TBDMToBurnhaven>(Dir(), binder_, handlers);
    ASSERT_TRUE(w->TargetSpecific1->isEnabled());
    w->State().target.reset_delay_time = 10;

    // A bad entry keeps the dialog open; a good one then closes it.
    modal.onRun = [&](QDialog& d) {
        EXPECT_EQ(d.windowTitle(), "Target Specific Settings");
        auto* delay = d.findChild<QLineEdit*>("DelayAfterResetEdit");
        EXPECT_EQ(delay->text(), "10");
        delay->setText("abc");
        d.findChild<QPushButton*>("btnOK")->click();
        EXPECT_EQ(d.result(), 0);
        delay->setText("250");
        d.findChild<QPushButton*>("btnOK")->click();
        return d.result();
    };
    w->TargetSpecific1->trigger();
    EXPECT_EQ(sink_.Texts().front(), "'abc' is not a valid integer value");
    EXPECT_EQ(w->State().target.reset_delay_time, 250);

    // Cancel keeps everything.
    modal.onRun = [](QDialog& d) {
        d.findChild<QLineEdit*>("DelayAfterResetEdit")->setText("999");
        d.findChild<QPushButton*>("btnCancel")->click();
        return d.result();
    };
    w->TargetSpecific1->trigger();
    EXPECT_EQ(w->State().target.reset_delay_time, 250);
    bh::SetModalRunner(nullptr);
}

}  // namespace
}  // namespace bhtest
