// A read the link fails is never shown as data, on every sample board: Flash ID, the
// Protect dialog's list and Target Memory, each opened by its button from the main
// window with the link failing at the flash once the set-up is done (the cable pulled
// by the dialog's first access to it, an error reply to every access to it, or one
// error reply). Flash ID then says the IDs could not be read (never that they do not
// match) and shows no code; Protect lists no sector as unprotected that it did not
// read; Target Memory shows no byte of the page, only that it could not be read.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListWidget>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "e2e_window_fixture.h"
#include "files/IOUtil.h"
#include "operations/ProtectDlg.h"
#include "operations/RdMemDlg.h"
#include "operations/ReadIdDlg.h"

namespace {

std::vector<std::string> Items(const QListWidget& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.count(); ++i) out.push_back(list.item(i)->text().toStdString());
    return out;
}

class FailedReadsEndToEnd : public e2e::EveryBoardEndToEnd {};

TEST_P(FailedReadsEndToEnd, AReadTheLinkFailsIsNeverShownAsData) {
    ASSERT_NO_FATAL_FAILURE(OpenDescribed(GetParam()));
    const bh::MainState& state = window_->State();
    const bh::SectorTable sectors = state.sectors;
    ASSERT_GE(sectors.Count(), 1u);
    const uint64_t low = sectors.sectors[0].start;
    const uint64_t high = sectors.sectors.back().start + sectors.sectors.back().size;
    const int digits = state.AddressDigits();
    // The LPC21xx part ID is asked of the chip's boot code, not read at the flash.
    const bool idsAtFlash = state.FlashCommandType() != "LPC21XX";

    struct Fault {
        const char* name;
        int cable;
        uint32_t count;  // error replies (0: every access to the flash)
        bool lasts() const { return cable || count == 0; }
    };
    const std::vector<Fault> faults = {{"cable pulled at the flash", 1, 0},
                                       {"error replies at the flash", 0, 0},
                                       {"one error reply at the flash", 0, 1}};
    struct Dialog {
        const char* name;
        QPushButton* opener;
        bool applies;
        // The dialog as the user sees it after the failed read.
        std::function<void(QDialog&, const Fault&)> check;
    };
    int checked = 0;
    const std::vector<Dialog> dialogs = {
        {"Flash ID", window_->FlashIDsBtn, idsAtFlash,
         [&](QDialog& d, const Fault& fault) {
             auto& form = dynamic_cast<TReadFlashIDDlg&>(d);
             ++checked;
             if (!fault.lasts()) {
                 // One failed command (the chip's first reset) while the link stays: the
                 // codes are still read, and they are the chip's.
                 EXPECT_EQ(form.ResultLabel->text().toStdString(), "The flash IDs match the chosen flash device");
                 EXPECT_EQ(form.ManufactorCodeEdit->text(), form.ExpectedManIDEdit->text());
                 EXPECT_EQ(form.FlashDeviceCodeEdit->text(), form.ExpectedDeviceIDEdit->text());
                 return;
             }
             EXPECT_EQ(form.ResultLabel->text().toStdString(), "The flash IDs could not be read");
             // No code stands in the fields of codes that were not read.
             EXPECT_EQ(form.ManufactorCodeEdit->text().toStdString(), "");
             EXPECT_EQ(form.FlashDeviceCodeEdit->text().toStdString(), "");
         }},
        {"Protect", window_->ProtectBtn, true,
         [&](QDialog& d, const Fault&) {
             auto& form = dynamic_cast<TProtectDialogForm&>(d);
             ++checked;
             // The very first sector's steps failed: no sector is listed as read.
             EXPECT_EQ(Items(*form.ProtectedSectorsListbox),
                       std::vector<std::string>{"(Not read: sectors 1 to " + std::to_string(sectors.Count()) + ")"});
         }},
        {"Target Memory", window_->TargetMemoryBtn, true,
         [&](QDialog& d, const Fault& fault) {
             auto& form = dynamic_cast<TReadMemoryDialog&>(d);
             ++checked;
             EXPECT_EQ(Items(*form.MemoryListBox),
                       std::vector<std::string>{bh_ops::HexDigits(low, digits) +
                                                ": not read: the target's memory could not be read"});
             // The next page: while the link still fails it shows no bytes either; once
             // it answers again, the board's bytes.
             form.NextButton->click();
             const std::vector<std::string> next = Items(*form.MemoryListBox);
             if (fault.lasts()) {
                 ASSERT_EQ(next.size(), 1u);
                 EXPECT_NE(next[0].find(": not read: "), std::string::npos) << next[0];
             } else {
                 ASSERT_EQ(next.size(), 16u);
                 const auto at = static_cast<uint64_t>(
                     TIOUtils::StringToNumber64(form.StartingAddressEdit->text().toStdString()));
                 const std::vector<uint8_t> board = Peek(at, 1);
                 char first[8];
                 std::snprintf(first, sizeof first, "%02X", board[0]);
                 EXPECT_EQ(next[0].rfind(bh_ops::HexDigits(at, digits) + ": " + first, 0), 0u) << next[0];
             }
         }},
    };
    for (const Dialog& dialog : dialogs) {
        if (!dialog.applies || !dialog.opener->isEnabled()) continue;
        SCOPED_TRACE(dialog.name);
        for (const Fault& fault : faults) {
            SCOPED_TRACE(fault.name);
            // The set-up before the dialog talks to the flash too (the chip's reset): the
            // fault lets as many accesses through as the set-up makes, found by trying
            // (a set-up that meets the fault fails, and the dialog is not shown).
            bool shown = false;
            for (uint32_t skip = 0; skip < 64 && !shown; ++skip) {
                api_.fault_clear();
                sink_.Clear();
                checked = 0;
                api_.fault_on_access(low, high, skip, fault.count, fault.cable, 17);
                modal_.onRun = [&](QDialog& d) {
                    shown = true;
                    dialog.check(d, fault);
                    // The fault was met: the cable is out, or the board answers the flash
                    // with errors.
                    if (fault.cable) {
                        EXPECT_NE(api_.status() & 0x10, 0) << "the cable was not pulled";
                    }
                    return 0;
                };
                dialog.opener->click();
            }
            api_.fault_clear();
            EXPECT_TRUE(shown) << e2e::Last(sink_.Texts());
            EXPECT_EQ(checked, 1);
            // The failure was said, by the link or the dialog.
            EXPECT_FALSE(sink_.Texts().empty());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryBoard, FailedReadsEndToEnd, ::testing::ValuesIn(e2e::BoardFiles()),
                         e2e::BoardParamName);

}  // namespace
