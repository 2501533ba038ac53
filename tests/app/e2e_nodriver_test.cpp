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
    ASSERT_NO_FATAL_FAILURE(MakeWindow());
    EXPECT_EQ(sink_.Texts(), std::vector<std::string>{expected});
    ASSERT_NO_FATAL_FAILURE(ChooseCpu32Board("AMD", "Am29LV160DB", 16));
    bh::TBDMToBurnhaven& w = *window_;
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
