// The PowerPC families end to end: the main window headless on the simulated PowerPC
// boards of data/ (MPC860 with external AMD flash, MPC555 with its CMF modules, MPC5554
// through the flash driver images, MPC8540), each chosen by its .kvr board description.
// Program, Verify, Erase, Blank Check and Checksum are pressed in the window, the
// dialogs driven through their widgets and the sequence timer ticked until they are
// idle; the flash is compared byte for byte. Injected faults end in their failure texts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>

#include "../../sim/SimApi.h"
#include "../../sim/ppc/PowerPcSim.h"
#include "../../sim/routine/SimFaults.h"
#include "app/BoardFile.h"
#include "app/CpuSelect.h"
#include "app/Launchers.h"
#include "app/MainWindow.h"
#include "app/ProcessObjects.h"
#include "files/IOUtil.h"
#include "files/ReadS19.h"
#include "operations/FormCommon.h"
#include "operations/PrgmDlg.h"
#include "operations/VerfyDlg.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "target/DriverLibrary.h"
#include "target/TargtCom.h"
#include "test_support.h"
#include "ui/UiSeams.h"

namespace {

QApplication& App() {
    static int argc = 1;
    static char name[] = "e2e_ppc";
    static char* argv[] = {name, nullptr};
    static QApplication* app = QApplication::instance() ? nullptr : new QApplication(argc, argv);
    (void)app;
    return *qobject_cast<QApplication*>(QApplication::instance());
}

struct PpcBoard {
    const char* name;
    const char* boardFile;
    const char* kvr;
    const char* imageBase;    // ppc_app or ppc_app_ff800000
    const char* programDone;  // the Program dialog's completion text
};

const PpcBoard kMpc860{"MPC860", "board_mpc860.ini", "mpc860.kvr", "ppc_app", "Program/Verify Complete"};
const PpcBoard kMpc555{"MPC555", "board_mpc555.ini", "mpc555.kvr", "ppc_app", "Program/Verify Complete"};
const PpcBoard kMpc5554{"MPC5554", "board_mpc5554.ini", "mpc5554.kvr", "ppc_app", "Program Complete"};
const PpcBoard kMpc8540{"MPC8540", "board_mpc8540.ini", "mpc8540.kvr", "ppc_app_ff800000", "Program/Verify Complete"};
const PpcBoard* const kBoards[] = {&kMpc860, &kMpc555, &kMpc5554, &kMpc8540};

std::map<uint64_t, uint8_t> ImageBytes(const std::string& path) {
    TObjectReader reader;
    std::map<uint64_t, uint8_t> out;
    EXPECT_TRUE(reader.OpenObjectFile(path, 1));
    TBuffer buf{};
    uint32_t addr = 0;
    uint16_t len = 0;
    while (reader.NewGetBuffer(1024, addr, buf, len))
        for (uint16_t i = 0; i < len; ++i) out[addr + i] = buf[i];
    reader.CloseObjectFile();
    return out;
}

std::string Last(const std::vector<std::string>& v) { return v.empty() ? "" : v.back(); }
bool Has(const std::vector<std::string>& messages, const std::string& text) {
    return std::find(messages.begin(), messages.end(), text) != messages.end();
}

class PowerPcEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        TIOUtils::SetDisplayHexAs(DISPLAY_AS_0x);
        TIOUtils::SetDefaultInputRadix(DECIMAL_RADIX);
        bh::SetDriverLibraryDirectory(bhtest::BinDir());
        for (const auto& entry : std::filesystem::directory_iterator(bhtest::BinDir())) {
            const std::string name = entry.path().filename().string();
            if (name == "cpu.ini" || name == "flash.ini" || name.ends_with(".mcs") || name.starts_with("ppc_app") ||
                name.starts_with("mpc5554_") || name.ends_with(".kvr"))
                std::filesystem::copy_file(entry.path(), dir_.file(name));
        }
        bh::CreateProcessObjects();
        bh::SetModalRunner(&modal_);
        bh::SetFileChooser(&chooser_);
    }
    void TearDown() override {
        bh::SetModalRunner(nullptr);
        bh::SetFileChooser(nullptr);
        if (faults_.routine_clear_faults) faults_.routine_clear_faults();
        if (faults_.flash_clear_faults) faults_.flash_clear_faults();
        if (api_.fault_clear) api_.fault_clear();
        window_.reset();
        bh::SetDriverLibraryDirectory("");
    }

    // The window on the board, powered on afresh, described by the board's .kvr.
    void Open(const PpcBoard& b) {
        board_ = &b;
        bh::MainWindowHandlers handlers;
        bh::InstallLaunchers(handlers);
        handlers.CPUOutlineClick = [](bh::TBDMToBurnhaven& w, const std::string& vendor, const std::string& chip) {
            if (!chip.empty()) bh::CPUOutlineClick(w.State(), *TargetComm, vendor, chip);
        };
        window_ = std::make_unique<bh::TBDMToBurnhaven>(dir_.path().string(), binder_, handlers);
        ASSERT_FALSE(window_->StartupFailed());
        ASSERT_TRUE(api_.Resolve([](const char* n) { return bh::DriverSymbol(n); }));
        ASSERT_TRUE(faults_.Resolve([](const char* n) { return bh::DriverSymbol(n); }));
        ASSERT_TRUE(ppc_.Resolve([](const char* n) { return bh::DriverSymbol(n); }));
        const std::string path = bhtest::BinDir() + "/" + b.boardFile;
        if (api_.configure(path.c_str()) != 0) {
            char why[256] = {};
            api_.last_error(why, sizeof why);
            FAIL() << path << ": " << why;
        }
        bh::TBDMToBurnhaven& w = *window_;
        ASSERT_TRUE(bh::ReadConfigFile(w.State(), *TargetComm, dir_.file(b.kvr))) << sink_.Last();
        bh::ApplyButtonRule(w.State());
        w.ShowState();
        ASSERT_TRUE(w.ProgramFlashBtn->isEnabled());
        sink_.Clear();
    }
    std::string Image(const char* ext) const { return std::string(board_->imageBase) + ext; }

    struct Outcome {
        std::string label;
        std::vector<std::string> messages;
        int ticks = 0;
    };

    void Run(Outcome& out, const std::function<bool()>& busy, const std::function<void(int)>& during,
             uint64_t msPerTick) {
        while (busy() && out.ticks < 400000) {
            if (during) during(out.ticks);
            clock_.Advance(msPerTick);
            window_->Handlers().SequenceTimerTimer(*window_);
            ++out.ticks;
        }
    }

    Outcome Program(const std::string& image, bool erase, std::function<void(int)> during = {},
                    uint64_t msPerTick = 2) {
        Outcome out;
        sink_.Clear();
        chooser_.nextOpen = dir_.file(image);
        modal_.onRun = [&](QDialog& d) {
            auto& form = dynamic_cast<TProgramDialogForm&>(d);
            form.ProgramBrowseButton->click();
            if (erase != form.EraseBeforeProgramCheckBox->isChecked() && form.EraseBeforeProgramCheckBox->isEnabled())
                form.EraseBeforeProgramCheckBox->click();
            EXPECT_TRUE(form.ProgramButton->isEnabled()) << sink_.Last();
            form.ProgramButton->click();
            Run(out, [&] { return form.Controller().InProgress(); }, during, msPerTick);
            out.label = form.ProgramInProgressLabel->text().toStdString();
            return 0;
        };
        window_->ProgramFlashBtn->click();
        out.messages = sink_.Texts();
        return out;
    }

    Outcome Verify(const std::string& image, std::function<void(int)> during = {}) {
        Outcome out;
        sink_.Clear();
        chooser_.nextOpen = dir_.file(image);
        modal_.onRun = [&](QDialog& d) {
            auto& form = dynamic_cast<TVerifyDialogForm&>(d);
            form.VerifyBrowseButton->click();
            EXPECT_TRUE(form.VerifyButton->isEnabled()) << sink_.Last();
            form.VerifyButton->click();
            Run(out, [&] { return !form.VerifyButton->isEnabled(); }, during, 2);
            out.label = form.VerifyInProgressLabel->text().toStdString();
            return 0;
        };
        window_->VerifyBtn->click();
        out.messages = sink_.Texts();
        return out;
    }

    // Erase, Blank Check or Checksum over the sectors from..to (1-based; 0 = the
    // whole chip).
    Outcome Scan(QPushButton* button, int from = 0, int to = 0, std::function<void(int)> during = {}) {
        Outcome out;
        sink_.Clear();
        modal_.onRun = [&](QDialog& d) {
            auto& form = dynamic_cast<TSectorRangeForm&>(d);
            d.show();
            if (from > 0) {
                form.SpecificSectorsRadio->click();
                form.FromComboBox->setCurrentIndex(from - 1);
                form.ToComboBox->setCurrentIndex(to - 1);
                emit form.FromComboBox->activated(from - 1);
                emit form.ToComboBox->activated(to - 1);
            } else {
                form.EntireChipRadio->click();
            }
            EXPECT_TRUE(form.StartButton->isEnabled()) << sink_.Last();
            form.StartButton->click();
            Run(out, [&] { return !form.StartButton->isEnabled() && out.ticks < 40000; }, during, 2);
            out.label = form.ProgressLabel->text().toStdString();
            d.hide();
            return 0;
        };
        button->click();
        out.messages = sink_.Texts();
        return out;
    }

    std::vector<uint8_t> Peek(uint64_t at, size_t n) {
        std::vector<uint8_t> out(n);
        api_.peek(at, out.data(), n);
        return out;
    }
    void Poke(uint64_t at, const std::vector<uint8_t>& bytes) { api_.poke(at, bytes.data(), bytes.size()); }

    void ExpectImageInFlash(const std::string& image) {
        const auto bytes = ImageBytes(dir_.file(image));
        ASSERT_FALSE(bytes.empty());
        size_t wrong = 0;
        uint64_t first = 0;
        for (const auto& [a, v] : bytes) {
            uint8_t got = 0;
            api_.peek(a, &got, 1);
            if (got != v && wrong++ == 0) first = a;
        }
        EXPECT_EQ(wrong, 0u) << image << " first difference at " << std::hex << first;
    }

    bhtest::TempDir dir_;
    bh::FakeClock clock_;
    bh::ScopedClock scopedClock_{clock_};
    bh::RecordingSink sink_;
    bh::ScopedMessageSink scopedSink_{sink_};
    bh::TargetCommBinder binder_;
    bh::ScriptedModalRunner modal_;
    bh::ScriptedFileChooser chooser_;
    sim::Api api_;
    sim::FaultApi faults_;
    sim::PpcApi ppc_;
    std::unique_ptr<bh::TBDMToBurnhaven> window_;
    const PpcBoard* board_ = nullptr;
};

TEST_F(PowerPcEndToEnd, ProgramThenVerifyEveryImageOnEveryBoard) {
    for (const PpcBoard* b : kBoards) {
        for (const char* ext : {".s19", ".hex", ".elf"}) {
            SCOPED_TRACE(std::string(b->name) + " " + ext);
            Open(*b);
            const std::string image = Image(ext);
            const auto bytes = ImageBytes(dir_.file(image));
            const uint64_t first = bytes.begin()->first, last = bytes.rbegin()->first;
            // Old contents in the gap between the image's two runs and just after it:
            // a plain program keeps them.
            uint64_t gap = 0;
            for (auto it = bytes.begin(); std::next(it) != bytes.end(); ++it)
                if (std::next(it)->first != it->first + 1) {
                    gap = it->first + 1;
                    break;
                }
            ASSERT_NE(gap, 0u);
            const std::vector<uint8_t> old{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
            Poke(gap + 0x40, old);
            Poke(last + 0x41, old);
            const Outcome o = Program(image, false);
            EXPECT_EQ(o.label, b->programDone) << Last(o.messages);
            ExpectImageInFlash(image);
            // The BDM preparation turned the watchdog off through SYPCR in the internal
            // register window (MPC555: moved to $2FC000 by IMMR bit $800).
            const std::vector<uint8_t> sypcr{0xFF, 0xFF, 0xFF, 0x88};
            if (b == &kMpc860) EXPECT_EQ(Peek(0xFF000004, 4), sypcr);
            if (b == &kMpc555) EXPECT_EQ(Peek(0x2FC004, 4), sypcr);
            EXPECT_EQ(Peek(gap + 0x40, old.size()), old);
            EXPECT_EQ(Peek(last + 0x41, old.size()), old);

            const Outcome v = Verify(image);
            EXPECT_EQ(v.label, "Flash Content Matches File") << Last(v.messages);
            // One byte changed behind the program's back: Verify names it.
            const uint64_t at = first + 0x10;
            const uint8_t was = Peek(at, 1)[0];
            Poke(at, {static_cast<uint8_t>(was ^ 0x5A)});
            const Outcome bad = Verify(image);
            EXPECT_NE(bad.label, "Flash Content Matches File");
            Poke(at, {was});
        }
    }
}

// Erase first is offered for external flash only (not for the CMF modules nor the
// MPC5554's driver images).
TEST_F(PowerPcEndToEnd, EraseFirstClearsTheCoveredSectorsOnly) {
    for (const PpcBoard* b : {&kMpc860, &kMpc8540}) {
        SCOPED_TRACE(b->name);
        Open(*b);
        const std::string image = Image(".s19");
        const bh::SectorTable sectors = window_->State().sectors;
        const auto bytes = ImageBytes(dir_.file(image));
        // Old contents in the image's first sector (erased first) and in the last
        // sector of the chip (kept).
        const uint64_t first = bytes.begin()->first;
        const bh::FlashSector& tail = sectors.sectors[sectors.Count() - 1];
        const std::vector<uint8_t> old(16, 0x00);
        Poke(first - 0x20, old);
        Poke(tail.start, old);
        const Outcome o = Program(image, true);
        EXPECT_EQ(o.label, b->programDone) << Last(o.messages);
        ExpectImageInFlash(image);
        EXPECT_EQ(Peek(first - 0x20, 16), std::vector<uint8_t>(16, 0xFF));
        EXPECT_EQ(Peek(tail.start, 16), old);
    }
}

TEST_F(PowerPcEndToEnd, ChecksumBlankCheckAndEraseOnEveryBoard) {
    for (const PpcBoard* b : kBoards) {
        SCOPED_TRACE(b->name);
        Open(*b);
        ASSERT_EQ(Program(Image(".s19"), false).label, b->programDone);
        const bh::SectorTable sectors = window_->State().sectors;
        ASSERT_GE(sectors.Count(), 2u);
        const bh::FlashSector one = sectors.sectors[0], two = sectors.sectors[1];
        Poke(two.start + 0x10, {0x00, 0x11});
        const std::vector<uint8_t> first = Peek(one.start, one.size), second = Peek(two.start, two.size);

        uint32_t sum = 0;
        for (uint8_t v : first) sum += v;
        char text[64];
        std::snprintf(text, sizeof text, "Check Sum = %08X", sum);
        Outcome o = Scan(window_->ChecksumBtn, 1, 1);
        EXPECT_EQ(o.label, text) << Last(o.messages);

        o = Scan(window_->BlankCheckBtn, 1, 1);
        const size_t at = static_cast<size_t>(
            std::find_if(first.begin(), first.end(), [](uint8_t v) { return v != 0xFF; }) - first.begin());
        ASSERT_LT(at, first.size());
        std::snprintf(text, sizeof text, "Blank Check Failed At : $%08llX Expected : FF  Actual : %02X",
                      static_cast<unsigned long long>(one.start + at), first[at]);
        EXPECT_EQ(o.label, text) << Last(o.messages);

        // Erasing sector 1 leaves sector 2 as it was.
        o = Scan(window_->EraseFlashBtn, 1, 1);
        EXPECT_EQ(o.label, "Erasure of Sector 1 Complete") << Last(o.messages);
        EXPECT_EQ(Peek(one.start, one.size), std::vector<uint8_t>(one.size, 0xFF));
        EXPECT_EQ(Peek(two.start, two.size), second);
        EXPECT_EQ(Scan(window_->BlankCheckBtn, 1, 1).label, "Blank Check Passed");

        // The whole chip.
        o = Scan(window_->EraseFlashBtn);
        EXPECT_EQ(o.label, "Chip Erase Complete") << Last(o.messages);
        EXPECT_EQ(Peek(two.start, two.size), std::vector<uint8_t>(two.size, 0xFF));
        o = Scan(window_->BlankCheckBtn);
        EXPECT_EQ(o.label, "Blank Check Passed") << Last(o.messages);
        o = Scan(window_->ChecksumBtn);
        std::snprintf(text, sizeof text, "Check Sum = %08X",
                      static_cast<uint32_t>((sectors.end - sectors.sectors[0].start) * 0xFF));
        EXPECT_EQ(o.label, text) << Last(o.messages);
    }
}

}  // namespace

namespace {

TEST_F(PowerPcEndToEnd, InjectedFaultsEndInTheirFailureTexts) {
    // A cell of the external flash that does not take its value.
    for (const PpcBoard* b : {&kMpc860, &kMpc8540}) {
        SCOPED_TRACE(b->name);
        Open(*b);
        const uint64_t at = (b == &kMpc8540 ? 0xFF800000u : 0u) + 0x4100;
        faults_.flash_stuck_bits(at, 0xFF, 0x00);
        const Outcome o = Program(Image(".s19"), false);
        char text[48];
        std::snprintf(text, sizeof text, "Location: %08llX Failed to Program", static_cast<unsigned long long>(at));
        EXPECT_EQ(o.label, text) << Last(o.messages);
        faults_.flash_clear_faults();
    }

    // The routine (or the driver) never comes back: the poll limit stops the target.
    for (const PpcBoard* b : kBoards) {
        SCOPED_TRACE(b->name);
        Open(*b);
        const Outcome o = Program(Image(".s19"), false, [&](int tick) {
            if (tick == 0) faults_.routine_fault_never_ends(1);
        }, 16);
        EXPECT_EQ(o.label, "Sequence Aborted");
        EXPECT_EQ(Last(o.messages), "Unable to Program Target Flash : Sequence Aborted. Erase Flash and Try again");
        faults_.routine_clear_faults();
    }

    // An error byte in a status poll mid-run, and the cable pulled.
    for (const PpcBoard* b : kBoards) {
        SCOPED_TRACE(b->name);
        Open(*b);
        faults_.routine_set_run_polls(20);
        Outcome o = Program(Image(".s19"), false, [&](int tick) {
            if (tick == 3) api_.fault_error_on_command(1, 0x03);
        });
        EXPECT_NE(o.label, b->programDone);
        EXPECT_EQ(Last(o.messages), "Target Communications Error");
        api_.fault_clear();
        Open(*b);
        faults_.routine_set_run_polls(20);
        o = Program(Image(".s19"), false, [&](int tick) {
            if (tick == 3) api_.fault_cable_disconnected(1);
        });
        EXPECT_NE(o.label, b->programDone);
        EXPECT_TRUE(Has(o.messages, "Target Communications Error")) << Last(o.messages);
        api_.fault_cable_disconnected(0);
    }
}

// Protected blocks: the external flash's protected sector, a protected CMF block, a
// locked-out MPC5554 block. Nothing is written there and no completion text follows.
TEST_F(PowerPcEndToEnd, ProtectedBlocksFailTheProgramAndTheErase) {
    Open(kMpc860);
    faults_.flash_protect(0x0, 1);
    Outcome o = Program(Image(".s19"), false);
    EXPECT_EQ(o.label, "Location: 00003C00 Failed to Program") << Last(o.messages);
    EXPECT_EQ(Peek(0x3C00, 4), std::vector<uint8_t>(4, 0xFF));

    Open(kMpc555);
    ASSERT_EQ(ppc_.protect_block(0x0, 1), 0);
    o = Program(Image(".s19"), false);
    EXPECT_EQ(o.label, "Location: 00003C00 Failed to Program") << Last(o.messages);
    EXPECT_EQ(Peek(0x3C00, 4), std::vector<uint8_t>(4, 0xFF));
    Poke(0x100, {0x00});
    o = Scan(window_->EraseFlashBtn, 1, 1);
    EXPECT_EQ(o.label, "Address: 00000000 Failed to Erase") << Last(o.messages);
    EXPECT_EQ(Peek(0x100, 1), std::vector<uint8_t>{0x00});
    ppc_.protect_block(0x0, 0);

    Open(kMpc5554);
    ASSERT_EQ(ppc_.protect_block(0x4000, 1), 0);  // block 2 ($4000-$FFFF): the image crosses into it
    o = Program(Image(".s19"), false);
    EXPECT_NE(o.label, "Program Complete");
    EXPECT_TRUE(Has(o.messages, "The program operation is unsuccessful.")) << Last(o.messages);
    EXPECT_EQ(Peek(0x4000, 4), std::vector<uint8_t>(4, 0xFF));
    Poke(0x4000, {0x00});
    o = Scan(window_->EraseFlashBtn, 2, 2);
    EXPECT_NE(o.label, "Erasure of Sector 2 Complete");
    EXPECT_TRUE(Has(o.messages, "The erase operation is unsuccessful.")) << Last(o.messages);
    EXPECT_EQ(Peek(0x4000, 1), std::vector<uint8_t>{0x00});
    ppc_.protect_block(0x4000, 0);
}

// A routine that reports neither success nor a flash failure interrupted the job:
// every dialog fails, whatever address the result carries (the MPC8540's flash lies
// above the 0 the interrupted result names).
TEST_F(PowerPcEndToEnd, AnInterruptedJobIsAFailureInEveryDialog) {
    for (const PpcBoard* b : {&kMpc860, &kMpc555, &kMpc8540}) {
        SCOPED_TRACE(b->name);
        Open(*b);
        faults_.routine_fault_status(3);
        Outcome o = Program(Image(".s19"), false);
        EXPECT_NE(o.label, b->programDone);
        EXPECT_TRUE(Has(o.messages, "Operation interrupted by target processor")) << Last(o.messages);
        o = Scan(window_->EraseFlashBtn, 2, 2);
        EXPECT_NE(o.label, "Erasure of Sector 2 Complete") << Last(o.messages);
        o = Scan(window_->ChecksumBtn, 1, 1);
        EXPECT_NE(o.label.rfind("Check Sum = ", 0), 0u) << o.label;
        o = Scan(window_->BlankCheckBtn, 2, 2);
        EXPECT_NE(o.label, "Blank Check Passed");
        o = Verify(Image(".s19"));
        EXPECT_NE(o.label, "Flash Content Matches File");
        faults_.routine_clear_faults();
    }
}

// The MPC555 set-up reads the part and mask numbers from IMMR: a K2 flash choice on a
// mask-$20 part is refused before anything is written.
TEST_F(PowerPcEndToEnd, Mpc555SetUpChecksThePartAndMaskNumbers) {
    Open(kMpc555);
    window_->SelectFlashNode("MotCMF", "MPC555-K2 CMF");
    bh::ApplyButtonRule(window_->State());
    window_->ShowState();
    const Outcome o = Program(Image(".s19"), false);
    EXPECT_TRUE(Has(o.messages, "Target Processor IMMR:MASKNUM was : 20. Select MPC555 flash device and try again"))
        << Last(o.messages);
    EXPECT_EQ(Peek(0x3C00, 4), std::vector<uint8_t>(4, 0xFF));
}

}  // namespace
