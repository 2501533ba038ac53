// A board description built in the main window on a simulated board whose ColdFire is
// the third device of a JTAG scan chain: saved, read back by a program started again
// with it as ConfigurationFile, with the same pages and the same set-up packets in the
// board's command log; then an image programmed through the chain's chosen device.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListWidget>
#include <QTableWidget>

#include "app/BoardFile.h"
#include "app/BoardFileWindow.h"
#include "app/CpuSelect.h"
#include "board_log.h"
#include "e2e_window_fixture.h"

namespace {

// The ColdFire third on the chain, behind an ARM7 and a device the interface only
// passes through; a 16-bit AMD flash at 0, RAM behind MBAR and RAMBAR.
const char* kBoard =
    "[Board]\nName=chain\nDriverVersion=40\nInterfaceType=$02\n"
    "[Cpu]\nFamily=ColdFire\nCpuType=4\nAddressBits=32\nByteOrder=Big\nChainIndex=2\n"
    "[Chain]\nDevices=12,Unknown,4\nIRLength1=5\nBypassLength1=1\n"
    "[RamMbar]\nBase=$10000000\nSize=$1000\n[Ram]\nBase=$20000000\nSize=$10000\n"
    "[Flash]\nBase=$00000000\nFamily=AMD\nChips=1\nChipWidth=16\nSectorCount=35\nSectorSize=$10000\n"
    "SectorSize1=$4000\nSectorSize2=$2000\nSectorSize4=$8000\n";

class ChainEndToEnd : public e2e::WindowEndToEnd {
protected:
    void SetUp() override {
        SetUpWindowTest([](const std::string& name) {
            return name == "flash.ini" || name.ends_with(".mcs") || name.starts_with("sample_app.");
        });
        // TLB fields on the ColdFire, so that the description holds TLB entries too.
        std::string cpu = bhtest::ReadFile(bhtest::BinDir() + "/cpu.ini");
        const std::string anchor = "[MCF5272]\nCpuType=4\n";
        cpu.replace(cpu.find(anchor), anchor.size(), anchor + "TLBCount=2\nTLB1=Index:0:0\nTLB2=Word:0:31\n");
        bhtest::WriteFile(dir_.file("cpu.ini"), cpu);
    }

    // The program started afresh on the chain board (the previous window closed first).
    void Start() {
        window_.reset();
        ASSERT_NO_FATAL_FAILURE(StartWindow([](bh::MainWindowHandlers& handlers) {
            handlers.TargetRamStartEditExit = [](bh::TBDMToBurnhaven& w) {
                return !bh::TargetRamStartEditExit(w.State());
            };
            bh::InstallBoardFileHandlers(handlers, *TargetComm);
        }));
        ASSERT_EQ(api_.configure_text(kBoard), 0);
    }

    // The description built with the window's controls.
    void Build() {
        bh::TBDMToBurnhaven& w = *window_;
        w.SelectCpuNode("Freescale", "MCF5272");
        w.SelectFlashNode("AMD", "Am29LV160DB");
        w.ProgramPage->setCurrentWidget(w.FlashEEPROMPage);
        const int width = w.FlashWidthComboBox->findText("16");
        emit w.FlashWidthComboBox->activated(width);
        w.ProgramPage->setCurrentWidget(w.CPUPage);
        w.TargetRamStartEdit->setText("$20000000");
        emit w.TargetRamStartEdit->textEdited("$20000000");
        emit w.TargetRamStartEdit->returnPressed();
        w.CPURegistersGrid->item(2, 2)->setText("$00000201");  // CSBR0
        const char* rows[][4] = {{"$10000100", "$1234", "16", "0"}, {"WAIT", "5", "8", "0"}, {"R14", "$20000400", "32", "0"}};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c) w.WriteToMemoryGrid->item(r, c)->setText(rows[r][c]);
        w.ProgramPage->setCurrentWidget(w.tsTLB);
        const char* tlb[][2] = {{"0", "$00001000"}, {"7", "$FFFF0000"}};
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 2; ++c) w.sgSetTLB->item(r, c)->setText(tlb[r][c]);
        w.ProgramPage->setCurrentWidget(w.tsMultiTarget);

        // The chain: the CPU first, then an ARM7 and an unknown device inserted in front.
        w.xbMultiTarget->click();
        ASSERT_EQ(w.lbScanChainDevices->count(), 1);
        ChooseManufacturer("Arm");
        ASSERT_TRUE(w.xbProgram->isChecked());  // the editor shows the active device
        w.xbProgram->click();                   // the new device does not program
        w.btnInsert->click();
        SelectChainDevice(1);
        ChooseManufacturer("Unknown");
        UnknownLengths("5", "1");
        if (w.xbProgram->isChecked()) w.xbProgram->click();
        w.btnInsert->click();
        ASSERT_EQ(w.lbScanChainDevices->count(), 3) << sink_.Last();
        EXPECT_EQ(w.lbScanChainDevices->item(0)->text(), "Arm - ARM7TMDI");
        EXPECT_EQ(w.lbScanChainDevices->item(1)->text(), "Unknown CPU 5/1");
        EXPECT_EQ(w.lbScanChainDevices->item(2)->text(), "Freescale - MCF5272");
        EXPECT_EQ(w.lbScanChainDevices->item(2)->checkState(), Qt::Checked);
        EXPECT_EQ(w.State().ScanChainActiveCpu, 2);
        w.ProgramPage->setCurrentWidget(w.MainTabSheet);
    }

    // The set-up of a Program run (the dialog is closed at once) as the board logged it.
    std::vector<std::vector<uint8_t>> SetupPackets() {
        api_.log_clear();
        modal_.onRun = [](QDialog&) { return 0; };
        window_->ProgramFlashBtn->click();
        return bhtest::BoardLog(api_);
    }

    std::string Pages() {
        bh::TBDMToBurnhaven& w = *window_;
        std::string out;
        for (QLineEdit* e : {w.CPUTypeEdit, w.FlashDeviceEdit, w.TargetRamStartEdit, w.FlashStartAddressEdit,
                             w.FlashWidthEdit, w.FlashChipsPerSectorEdit, w.FlashStartsAtEdit})
            out += e->text().toStdString() + "|";
        for (QTableWidget* g : {w.CPURegistersGrid, w.WriteToMemoryGrid, w.sgSetTLB, w.FlashSectorGrid})
            for (int r = 0; r < g->rowCount(); ++r)
                for (int c = 0; c < g->columnCount(); ++c)
                    if (g->item(r, c)) out += g->item(r, c)->text().toStdString() + ",";
        for (int i = 0; i < w.lbScanChainDevices->count(); ++i)
            out += w.lbScanChainDevices->item(i)->text().toStdString() +
                   (w.lbScanChainDevices->item(i)->checkState() == Qt::Checked ? "*" : "") + ";";
        out += w.FlashWidthComboBox->currentText().toStdString() + w.CpuEndianComboBox->currentText().toStdString();
        out += w.xbMultiTarget->isChecked() ? "multi" : "single";
        return out;
    }

};

// Choosing Unknown for the device that programs unticks "Use To Program Flash" with
// it, so that Insert adds the unknown device in front and the CPU keeps programming.
TEST_F(ChainEndToEnd, ChoosingUnknownUnticksUseToProgramFlash) {
    Start();
    bh::TBDMToBurnhaven& w = *window_;
    w.SelectCpuNode("Freescale", "MCF5272");
    w.ProgramPage->setCurrentWidget(w.tsMultiTarget);
    w.xbMultiTarget->click();
    ASSERT_EQ(w.lbScanChainDevices->count(), 1);
    ASSERT_TRUE(w.xbProgram->isChecked());  // the editor shows the active device
    ChooseManufacturer("Unknown");
    EXPECT_FALSE(w.xbProgram->isChecked());
    UnknownLengths("5", "1");
    sink_.Clear();
    w.btnInsert->click();
    EXPECT_EQ(sink_.Count(), 0u) << sink_.Last();
    ASSERT_EQ(w.lbScanChainDevices->count(), 2);
    EXPECT_EQ(w.lbScanChainDevices->item(0)->text(), "Unknown CPU 5/1");
    EXPECT_EQ(w.lbScanChainDevices->item(1)->text(), "Freescale - MCF5272");
    EXPECT_EQ(w.lbScanChainDevices->item(1)->checkState(), Qt::Checked);
    EXPECT_EQ(w.State().ScanChainActiveCpu, 1);
    // Ticking it again for the unknown device is still refused, with the reason.
    ChooseManufacturer("Unknown");
    w.xbProgram->click();
    ASSERT_TRUE(w.xbProgram->isChecked());
    w.btnAdd->click();
    EXPECT_EQ(sink_.Last(), "An unknown device cannot program the flash. Choose its manufacturer and chip.");
    EXPECT_EQ(w.lbScanChainDevices->count(), 2);
}

// Modify of the checked device's chip: the CPU page follows the checked device, as it
// does after Add, Insert and Remove; with one device and with three (the checked one
// behind a device the interface passes through and another CPU).
TEST_F(ChainEndToEnd, ModifyOfTheCheckedDevicesChipMakesItTheCpuPagesChoice) {
    for (const int devices : {1, 3}) {
        SCOPED_TRACE(devices);
        window_.reset();
        ASSERT_NO_FATAL_FAILURE(
            StartWindow([](bh::MainWindowHandlers& h) { bh::InstallBoardFileHandlers(h, *TargetComm); }));
        const std::string board = bhtest::BinDir() + "/board_arm9_be.ini";
        ASSERT_EQ(api_.configure(board.c_str()), 0) << LastSimError();
        bh::TBDMToBurnhaven& w = *window_;
        w.SelectCpuNode("Arm", "ARM920T");
        w.ProgramPage->setCurrentWidget(w.tsMultiTarget);
        w.xbMultiTarget->click();
        ASSERT_EQ(w.lbScanChainDevices->count(), 1);
        if (devices == 3) {
            ChooseManufacturer("Unknown");
            UnknownLengths("5", "1");
            w.btnInsert->click();
            ChooseManufacturer("Freescale");
            if (w.xbProgram->isChecked()) w.xbProgram->click();
            w.btnAdd->click();
            ASSERT_EQ(w.lbScanChainDevices->count(), 3) << sink_.Last();
        }
        const int checked = devices == 3 ? 1 : 0;
        ASSERT_EQ(w.State().ScanChainActiveCpu, checked);
        ASSERT_EQ(w.CPUTypeEdit->text(), "ARM920T");
        SelectChainDevice(checked);
        const int chip = w.cbChip->findText("ARM7TMDI");
        ASSERT_GE(chip, 0);
        w.cbChip->setCurrentIndex(chip);
        emit w.cbChip->activated(chip);
        sink_.Clear();
        w.btnModify->click();
        EXPECT_EQ(sink_.Count(), 0u) << sink_.Last();
        EXPECT_EQ(w.lbScanChainDevices->item(checked)->text(), "Arm - ARM7TMDI");
        EXPECT_EQ(w.lbScanChainDevices->item(checked)->checkState(), Qt::Checked);
        EXPECT_EQ(w.State().ScanChainActiveCpu, checked);
        EXPECT_EQ(w.CPUTypeEdit->text(), "ARM7TMDI");
        EXPECT_EQ(w.State().CpuChipName(), "ARM7TMDI");
    }
}

TEST_F(ChainEndToEnd, ADescriptionSavedAndReadAtStartUpSetsTheBoardUpTheSameWay) {
    Start();
    Build();
    const auto first = SetupPackets();
    EXPECT_EQ(sink_.Count(), 0u) << sink_.Last();
    // The chain reached the interface: three devices, the pass-through one defined.
    ASSERT_GE(first.size(), 3u);
    EXPECT_EQ(first[1], (std::vector<uint8_t>{0x55, 0x1A, 0, 1, 0, 3, 12, 255, 4}));
    EXPECT_EQ(first[2], (std::vector<uint8_t>{0x55, 0x1F, 0, 1, 0, 5, 0xFF, 0xFF, 0xFF, 0xFF, 0, 1}));
    chooser_.nextSave = dir_.file("chain.kvr");
    window_->SaveConfigFile->trigger();
    EXPECT_EQ(sink_.Count(), 0u) << sink_.Last();
    const std::string pages = Pages();  // the grids show what was committed and saved

    Start();  // ConfigurationFile names chain.kvr now
    EXPECT_EQ(sink_.Count(), 0u) << sink_.Last();
    EXPECT_EQ(window_->windowTitle(), "Korvane Flash Memory Programmer - chain.kvr");
    EXPECT_EQ(Pages(), pages);
    EXPECT_EQ(SetupPackets(), first);
}

TEST_F(ChainEndToEnd, ResetTargetAndAnImageProgrammedThroughTheChosenDevice) {
    Start();
    Build();
    sink_.Clear();
    window_->ResetTargetBtn->click();
    EXPECT_EQ(sink_.Texts(), std::vector<std::string>{"Target Reset Asserted, Target Running"});
    sink_.Clear();
    const Outcome o = Program("sample_app.s19", true);
    EXPECT_EQ(o.label, "Program/Verify Complete") << e2e::Last(o.messages);
    ExpectImageInFlash("sample_app.s19");
    // Every target command went to the third device of the chain.
    std::vector<uint8_t> packet(17000);
    for (size_t i = 0; i < api_.log_count(); ++i) {
        api_.log_command(i, packet.data(), packet.size());
        EXPECT_TRUE(packet[0] == 0x55 || packet[0] == 0x57) << i;
    }
}

}  // namespace
