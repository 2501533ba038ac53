// The program without its driver library: the start names the library and where it
// was looked for, and an operation then says once that the library is missing.
#include <gtest/gtest.h>

#include <QDialog>

#include "app/CpuSelect.h"
#include "app/MainLogic.h"
#include "e2e_window_fixture.h"

namespace {

class NoDriverLibrary : public e2e::WindowEndToEnd {
protected:
    void SetUp() override {
        SetUpWindowTest([](const std::string& name) {
            return name == "cpu.ini" || name == "flash.ini" || name.ends_with(".mcs");
        });
        bh::SetDriverLibraryDirectory(empty_.path().string());
    }

    bhtest::TempDir empty_;
};

TEST_F(NoDriverLibrary, TheStartNamesTheLibraryAndEveryOperationSaysItOnce) {
    const std::string expected = "Unable to Load libtamblets.so: looked for " + empty_.file("libtamblets.so");
    sink_.Clear();
    bh::MainWindowHandlers handlers;
    bh::InstallLaunchers(handlers);
    handlers.CPUOutlineClick = [](bh::TBDMToBurnhaven& w, const std::string& vendor, const std::string& chip) {
        if (!chip.empty()) bh::CPUOutlineClick(w.State(), *TargetComm, vendor, chip);
    };
    window_ = std::make_unique<bh::TBDMToBurnhaven>(dir_.path().string(), binder_, handlers);
    ASSERT_FALSE(window_->StartupFailed());
    EXPECT_EQ(sink_.Texts(), std::vector<std::string>{expected});
    bh::TBDMToBurnhaven& w = *window_;
    w.SelectCpuNode("Motorola", "CPU32");
    w.SelectFlashNode("AMD", "Am29LV160DB");
    bh::MainState& s = w.State();
    s.form.FlashWidthComboBox = "16";
    s.form.FlashChipsPerSectorComboBox = "1";
    s.form.FlashStartsAtEdit = "$00000000";
    bh::FlashWidthComboBoxChange(s);
    bh::RebuildSectorTable(s);
    bh::FlashEEPROMPageExit(s);
    s.form.TargetRamStartEdit = "$00200000";
    bh::ApplyButtonRule(s);
    w.ShowState();
    int dialogs = 0;
    modal_.onRun = [&](QDialog&) {
        ++dialogs;
        return 0;
    };
    for (QPushButton* b : {w.ProgramFlashBtn, w.VerifyBtn, w.EraseFlashBtn, w.BlankCheckBtn, w.ChecksumBtn, w.FillBtn,
                           w.ProtectBtn, w.UploadFlashBtn, w.TargetMemoryBtn, w.FlashIDsBtn, w.ResetTargetBtn}) {
        SCOPED_TRACE(b->objectName().toStdString());
        ASSERT_TRUE(b->isEnabled());
        sink_.Clear();
        b->click();
        EXPECT_EQ(sink_.Texts(), std::vector<std::string>{expected});
    }
    EXPECT_EQ(dialogs, 0);  // no operation goes further than the set-up
}

}  // namespace
