// The ARM families end to end: the main window headless on the simulated ARM boards
// of data/ (ARM7 and big-endian ARM9 with external flash, Cortex-M3, SAM7, LPC2138,
// XScale through its debug handler and from RAM). Program, Verify, Erase, Blank Check
// and Checksum are pressed in the window, the dialogs driven through their widgets
// and the sequence timer ticked until they are idle; the flash is compared byte for
// byte. Injected faults must end in their failure texts.
#include <gtest/gtest.h>

#include <QTimer>
#include <cstdio>
#include <thread>

#include "../../sim/arm/ArmFaults.h"
#include "app/CpuSelect.h"
#include "e2e_window_fixture.h"
#include "fill_driver.h"
#include "operations/BlankChk.h"
#include "operations/CkSumDlg.h"
#include "operations/EraseDlg.h"
#include "target/Probe.h"
#include "target/TSThread.h"

namespace {

using e2e::Has;
using e2e::ImageBytes;
using e2e::Last;

struct ArmBoard {
    const char* name;
    const char* boardFile;
    e2e::Choice choice;
    const char* image;
    bool useRam = false;  // XScale: program from RAM
};

const ArmBoard kArm7{"ARM7", "board_arm7.ini",
                     {"Arm", "ARM7TMDI", "AMD", "Am29LV160DB", 16, "$00000000", "$40000000", "LITTLE"},
                     "arm_app.elf"};
const ArmBoard kArm9Be{"ARM9 big-endian", "board_arm9_be.ini",
                       {"Arm", "ARM920T", "Intel", "28F800C3B", 16, "$00000000", "$20000000", "BIG"},
                       "arm9_app_be.s19"};
const ArmBoard kCortexM3{"Cortex-M3", "board_cortexm3.ini",
                         {"Arm", "CortexM3", "AMD", "Am29LV160DB", 16, "$00000000", "$20000000", "LITTLE"},
                         "cm3_app.elf"};
const ArmBoard kSam7{"SAM7", "board_sam7.ini",
                     {"Atmel", "AT91SAM7S256", "Atmel", "AT91SAM7S256", 32, "$00100000", "$00200000", "LITTLE"},
                     "arm_app_100000.s19"};
const ArmBoard kLpc{"LPC2138", "board_lpc2138.ini",
                    {"Phillips", "LPC2138", "Phillips", "LPC2138", 32, "$00000000", "$40000000", "LITTLE"},
                    "arm_app.hex"};
const ArmBoard kXScale{"XScale handler", "board_xscale.ini",
                       {"Intel", "80321", "AMD", "Am29LV160DB", 16, "$00000000", "$A0000000", "LITTLE"},
                       "arm_app.s19"};
const ArmBoard kXScaleRam{"XScale from RAM", "board_xscale.ini",
                          {"Intel", "80321", "AMD", "Am29LV160DB", 16, "$00000000", "$A0000000", "LITTLE"},
                          "arm_app.s19", true};

const ArmBoard kXScaleBe{"XScale big-endian handler", "board_ixp425_be.ini",
                         {"Intel", "IXP425", "AMD", "Am29LV160DB", 16, "$00000000", "$10000000", "BIG"},
                         "arm9_app_be.s19"};

const ArmBoard* const kBoards[] = {&kArm7, &kArm9Be, &kCortexM3, &kSam7, &kLpc, &kXScale, &kXScaleRam, &kXScaleBe};

class ArmEndToEnd : public e2e::WindowEndToEnd {
protected:
    void SetUp() override {
        SetUpWindowTest([](const std::string& name) {
            return name == "cpu.ini" || name == "flash.ini" || name.ends_with(".mcs") || name.starts_with("arm") ||
                   name.starts_with("cm3_app");
        });
        scanTickLimit_ = 20000;
        // The worker's wait sleeps on the fake clock: each round also gives the worker
        // some real time (the program's own hook keeps the windows going).
        WaitForWorker(200);
    }
    void TearDown() override {
        if (arm_.arm_clear_faults) arm_.arm_clear_faults();
        WindowEndToEnd::TearDown();
    }

    // After a time-out or Cancel: the abandoned worker has either given up before the
    // library or its message has reached the board (and waits there until cancelled),
    // so nothing of it can land after the test moves on.
    void SettleAbandonedWorker(uint32_t receivedBefore, int liveBefore) {
        for (int i = 0; i < 5000; ++i) {
            uint32_t received = 0;
            arm_.xscale_messages(&received, nullptr, nullptr);
            if (received > receivedBefore || TTargetSpecificThread::LiveThreads() <= liveBefore) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ADD_FAILURE() << "the abandoned worker neither ended nor reached the board";
    }
    uint32_t Received() {
        uint32_t received = 0;
        arm_.xscale_messages(&received, nullptr, nullptr);
        return received;
    }

    // The window on the board, powered on afresh.
    void Open(const ArmBoard& b) {
        board_ = &b;
        ASSERT_NO_FATAL_FAILURE(OpenWindow(b.boardFile));
        ASSERT_TRUE(arm_.Resolve([](const char* n) { return bh::DriverSymbol(n); }));
        window_->State().target.XScaleUseRAM = b.useRam;
        Choose(b.choice);
    }

    sim::ArmFaultApi arm_;
    const ArmBoard* board_ = nullptr;
};

TEST_F(ArmEndToEnd, ProgramThenVerifyOnEveryBoard) {
    for (const ArmBoard* b : kBoards) {
        SCOPED_TRACE(b->name);
        Open(*b);
        ExpectPlainProgramKeepsOldContents(b->image, "Program/Verify Complete");
        ExpectVerifyMatchesAndFindsAChangedByte(b->image);
    }
}

// Erase first: the sectors the image touches are erased through each family's own
// erase (routine, SAM7 page erase, IAP sector erase, handler) before programming.
TEST_F(ArmEndToEnd, ProgramWithEraseFirstClearsTheSectorsItTouches) {
    for (const ArmBoard* b : {&kArm7, &kSam7, &kLpc, &kXScale}) {
        SCOPED_TRACE(b->name);
        Open(*b);
        const auto bytes = ImageBytes(dir_.file(b->image));
        const uint64_t gap = bytes.begin()->first + 0x300;  // between the runs, in a sector the image touches
        ASSERT_EQ(bytes.count(gap), 0u);
        const uint64_t page = b == &kSam7 ? 0x100 : 0x1000;
        const uint64_t inPage = bytes.begin()->first + 0x240;  // after the first run, in its page
        Poke(gap, {0x00, 0x11, 0x22});
        Poke(inPage, {0x33});
        const Outcome o = Program(b->image, true);
        EXPECT_EQ(o.label, "Program/Verify Complete") << Last(o.messages);
        ExpectImageInFlash(b->image);
        EXPECT_EQ(Peek(inPage, 1), std::vector<uint8_t>{0xFF});
        if (page > 0x300) {
            EXPECT_EQ(Peek(gap, 3), std::vector<uint8_t>(3, 0xFF));
        }
    }
}

// Old contents in the first and last bus word of an image and around a gap inside
// one stay, on every board, with and without erase first (erased there); Verify matches.
TEST_F(ArmEndToEnd, BytesOutsideTheImageInItsBusWordsKeepTheFlashContents) {
    for (const ArmBoard* b : kBoards) {
        for (bool erase : {false, true}) {
            SCOPED_TRACE(std::string(b->name) + (erase ? " erase first" : ""));
            Open(*b);
            const uint64_t at = std::stoull(std::string(b->choice.flashStart).substr(1), nullptr, 16) + 0x2180;
            ExpectEdgesKeepTheFlashContents(at, static_cast<uint32_t>(b->choice.bits / 8), erase,
                                            "Program/Verify Complete");
        }
    }
}

TEST_F(ArmEndToEnd, ChecksumBlankCheckAndEraseOnEveryBoard) {
    for (const ArmBoard* b : kBoards) {
        SCOPED_TRACE(b->name);
        Open(*b);
        ASSERT_EQ(Program(b->image, false).label, "Program/Verify Complete");
        ExpectSectorScansOverTheImage();
    }
}

TEST_F(ArmEndToEnd, InjectedFaultsEndInTheirFailureTexts) {
    // A cell of the external flash that does not take its value.
    Open(kArm7);
    faults_.flash_stuck_bits(0x100, 0xFF, 0x00);
    Outcome o = Program("arm_app.s19", false);
    EXPECT_EQ(o.label, "Location: 00000100 Failed to Program") << Last(o.messages);
    faults_.flash_clear_faults();

    // The routine never comes back.
    Open(kArm7);
    o = Program("arm_app.s19", false, [&](int tick) {
        if (tick == 0) faults_.routine_fault_never_ends(1);
    }, 16);
    EXPECT_EQ(o.label, "Sequence Aborted");
    EXPECT_EQ(Last(o.messages), "Unable to Program Target Flash : Sequence Aborted. Erase Flash and Try again");
    faults_.routine_clear_faults();

    // An error byte in a status poll mid-run, and the cable pulled (the routine
    // takes 200 polls a block, more than a tick polls, so the fourth tick polls).
    Open(kCortexM3);
    faults_.routine_set_run_polls(200);
    o = Program("cm3_app.s19", false, [&](int tick) {
        if (tick == 3) api_.fault_error_on_command(1, 0x03);
    });
    EXPECT_NE(o.label, "Program/Verify Complete");
    EXPECT_EQ(Last(o.messages), "Target Communications Error");
    api_.fault_clear();
    Open(kSam7);
    faults_.routine_set_run_polls(200);
    o = Program("arm_app_100000.s19", false, [&](int tick) {
        if (tick == 3) api_.fault_cable_disconnected(1);
    });
    EXPECT_NE(o.label, "Program/Verify Complete");
    EXPECT_TRUE(Has(o.messages, "Target Communications Error")) << Last(o.messages);
    api_.fault_cable_disconnected(0);

    // A locked SAM7 region: the first page of the image fails, nothing is written there.
    Open(kSam7);
    arm_.sam7_lock(0x00100000, 1);
    o = Program("arm_app_100000.s19", false);
    EXPECT_EQ(o.label, "Location: 00100000 Failed to Program") << Last(o.messages);
    EXPECT_EQ(Peek(0x00100000, 4), std::vector<uint8_t>(4, 0xFF));
    o = Scan(window_->EraseFlashBtn);
    EXPECT_NE(o.label, "Chip Erase Complete");
    arm_.sam7_lock(0x00100000, 0);

    // The LPC21xx boot ROM answers with an error code, or never comes back.
    for (uint32_t code : {9u, 7u, 12u}) {
        Open(kLpc);
        arm_.iap_fault_status(code);
        o = Program("arm_app.hex", false);
        EXPECT_NE(o.label, "Program/Verify Complete");
        EXPECT_TRUE(Has(o.messages, "PREPARE FOR WRITE ERROR" + TFlashProbe::IapStatusText(code))) << Last(o.messages);
        arm_.iap_fault_status(0);
    }
    Open(kLpc);
    arm_.iap_fault_never_returns(1);
    o = Program("arm_app.hex", false);
    EXPECT_NE(o.label, "Program/Verify Complete");
    EXPECT_TRUE(Has(o.messages, "PREPARE FOR WRITE: TIMEOUT")) << Last(o.messages);
    arm_.iap_fault_never_returns(0);

    // The XScale handler fails its job, or answers an unknown status.
    Open(kXScale);
    faults_.flash_stuck_bits(0x100, 0xFF, 0x00);
    o = Program("arm_app.s19", false);
    EXPECT_EQ(o.label, "Location: 00000100 Failed to Program") << Last(o.messages);
    faults_.flash_clear_faults();
}

// The LPC2138's section lets the boot ROM copy 4 KB at once: an image over three
// 4 KB sectors is three prepares and three copies. The section says so with
// TargetRamSize (as shipped) or, as older files do, with IapCopySize=4096; without
// either the copies are of 1 KB, as for a part with little RAM. The flash holds the image.
TEST_F(ArmEndToEnd, LpcCopiesAsMuchAsItsFlashSectionAllows) {
    const std::string image = WriteRunImage(0x2000, 0x3000);
    const std::string shipped = bhtest::ReadFile(dir_.file("flash.ini"));
    const std::string key = "TargetRamSize=$2000\n";
    const size_t at = shipped.find(key, shipped.find("[LPC2138]"));
    ASSERT_NE(at, std::string::npos);
    struct Case {
        const char* what;
        const char* line;  // in place of the shipped key
        uint32_t calls;
    };
    const Case cases[] = {{"as shipped", "TargetRamSize=$2000\n", 6},
                          {"IapCopySize=4096", "IapCopySize=4096\n", 6},
                          {"a RAM without room for the IAP stack", "TargetRamSize=$1400\n", 24},
                          {"nothing said", "", 24}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = shipped;
        text.replace(at, key.size(), c.line);
        bhtest::WriteFile(dir_.file("flash.ini"), text);
        Open(kLpc);
        uint32_t before = 0, after = 0;
        arm_.iap_last(&before, nullptr, nullptr);
        const Outcome o = Program(image, false);
        arm_.iap_last(&after, nullptr, nullptr);
        EXPECT_EQ(o.label, "Program/Verify Complete") << Last(o.messages);
        ExpectImageInFlash(image);
        EXPECT_EQ(after - before, c.calls);
    }
}

// The handler messages run on the worker thread: one that takes real time completes,
// one that never comes back times out, one is cancelled from the dialog; after each
// the link still works.
TEST_F(ArmEndToEnd, XScaleHandlerWorkerCompletesTimesOutAndIsCancelled) {
    Open(kXScale);
    arm_.xscale_set_delay_ms(15);
    Outcome o = Program("arm_app.s19", false);
    EXPECT_EQ(o.label, "Program/Verify Complete") << Last(o.messages);
    ExpectImageInFlash("arm_app.s19");
    arm_.xscale_set_delay_ms(0);

    // Time-out: the wait's 1000 rounds pass on the fake clock without real waiting.
    uint32_t received = 0;
    const int live = TTargetSpecificThread::LiveThreads();
    o = Scan(window_->ChecksumBtn, 1, 1, {}, [&](TSectorRangeForm&) {
        arm_.xscale_fault_hang(1);
        received = Received();
        FlashProbe->ProcessMessages = program_hook_;
    });
    SettleAbandonedWorker(received, live);
    EXPECT_NE(o.label.rfind("Check Sum = ", 0), 0u) << o.label;
    EXPECT_EQ(o.messages, std::vector<std::string>{"Target Communications Error"});
    EXPECT_FALSE(FlashProbe->WorkerRunning());
    arm_.xscale_fault_hang(0);
    WaitForWorker(200);
    o = Scan(window_->ChecksumBtn, 1, 1);
    EXPECT_EQ(o.label.rfind("Check Sum = ", 0), 0u) << o.label << " " << Last(o.messages);

    // Cancel: the dialog's Close pressed during the worker's wait.
    bool pressed = false;
    const int liveBeforeCancel = TTargetSpecificThread::LiveThreads();
    o = Scan(window_->ChecksumBtn, 1, 1, {}, [&](TSectorRangeForm& form) {
        arm_.xscale_fault_hang(1);
        received = Received();
        FlashProbe->ProcessMessages = [&pressed, cancel = form.CancelButton] {
            if (!pressed && FlashProbe->WorkerRunning()) {
                pressed = true;
                cancel->click();
            }
        };
    });
    SettleAbandonedWorker(received, liveBeforeCancel);
    EXPECT_TRUE(pressed);
    EXPECT_NE(o.label.rfind("Check Sum = ", 0), 0u) << o.label;
    EXPECT_FALSE(FlashProbe->WorkerRunning());
    arm_.xscale_fault_hang(0);
    WaitForWorker(200);
    o = Verify("arm_app.s19");
    EXPECT_EQ(o.label, "Flash Content Matches File") << Last(o.messages);
}

// Fill on the SAM7: whole pages through the flash controller, the rest of each page kept.
TEST_F(ArmEndToEnd, FillOnTheSam7WritesThePatternInItsRangeOnly) {
    Open(kSam7);
    std::vector<uint8_t> old(0x400);
    for (size_t i = 0; i < old.size(); ++i) old[i] = static_cast<uint8_t>(i * 3 + 7);
    Poke(0x00100000, old);
    const uint64_t from = 0x00100050, to = 0x0010024F;  // from the middle of page 0 into page 2
    const bhtest::FillOutcome o =
        bhtest::FillThroughWindow(*window_, modal_, clock_, sink_, "$A55A", "16", from, to);
    EXPECT_EQ(o.label, "Fill Complete") << (o.messages.empty() ? "" : o.messages.back());
    EXPECT_EQ(o.messages, std::vector<std::string>{});
    const auto after = Peek(0x00100000, old.size());
    for (uint64_t i = 0; i < after.size(); ++i) {
        const uint64_t a = 0x00100000 + i;
        if (a >= from && a <= to)
            ASSERT_EQ(after[i], (a - from) % 2 ? 0x5A : 0xA5) << std::hex << a;
        else
            ASSERT_EQ(after[i], old[i]) << std::hex << a;
    }
}

// A run the user stops ends as stopped, whichever dialog runs it: on the XScale the
// Close comes while the handler's message waits on the worker (the message never
// comes back), on the ARM7 between two ticks while its routine runs. No box, no
// failed or complete status line; afterwards the board answers the next run.
TEST_F(ArmEndToEnd, ARunClosedWhileItRunsEndsAsStopped) {
    // Presses Close in the operation dialog that is open.
    const auto closeDialog = [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* form = dynamic_cast<TOperationForm*>(w)) {
                static_cast<QDialog*>(form)->reject();
                return true;
            }
        return false;
    };
    struct Op {
        const char* name;
        std::function<Outcome(std::function<void(int)>)> run;
    };
    const Op ops[] = {
        {"Erase", [this](auto during) { return Scan(window_->EraseFlashBtn, 2, 3, during); }},
        {"Blank Check", [this](auto during) { return Scan(window_->BlankCheckBtn, 1, 2, during); }},
        {"Checksum", [this](auto during) { return Scan(window_->ChecksumBtn, 1, 2, during); }},
        {"Program", [this](auto during) { return Program("arm_app.s19", false, during); }},
        {"Verify", [this](auto during) { return Verify("arm_app.s19", during); }},
        {"Fill",
         [this](auto during) {
             const bhtest::FillOutcome f =
                 bhtest::FillThroughWindow(*window_, modal_, clock_, sink_, "$00", "8", 0x2000, 0x5FFF, during);
             Outcome o;
             o.label = f.label;
             o.messages = f.messages;
             return o;
         }},
    };
    for (const ArmBoard* b : {&kXScale, &kArm7}) {
        Open(*b);
        const bool worker = b == &kXScale;
        for (const Op& op : ops) {
            SCOPED_TRACE(std::string(b->name) + " " + op.name);
            bool pressed = false;
            const int live = TTargetSpecificThread::LiveThreads();
            std::function<void(int)> during;
            if (worker) {
                // Each handler message takes real time: the Close comes while it waits.
                arm_.xscale_set_delay_ms(40);
                FlashProbe->ProcessMessages = [&pressed, &closeDialog] {
                    if (!pressed && FlashProbe->WorkerRunning() && closeDialog()) {
                        pressed = true;
                        return;
                    }
                    // The set-up's messages (no dialog open yet) are waited for.
                    for (int i = 0; i < 200 && !FlashProbe->WorkerDone(); ++i)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                };
            } else {
                during = [&](int tick) {
                    if (tick == 0 && !pressed) pressed = closeDialog();
                };
            }
            const Outcome o = op.run(during);
            if (worker) {
                // The abandoned message ends on the board before the next run starts.
                for (int i = 0; i < 5000 && TTargetSpecificThread::LiveThreads() > live; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                EXPECT_LE(TTargetSpecificThread::LiveThreads(), live);
                arm_.xscale_set_delay_ms(0);
                WaitForWorker(200);
            }
            EXPECT_TRUE(pressed);
            EXPECT_EQ(o.messages, std::vector<std::string>{});
            for (const char* claim : {"Failed", "Complete", "Passed", "Matches", "Check Sum =", "Error", "Aborted"})
                EXPECT_EQ(o.label.find(claim), std::string::npos) << o.label;
            EXPECT_FALSE(FlashProbe->WorkerRunning());
        }
        const Outcome after = Scan(window_->ChecksumBtn, 1, 1);
        EXPECT_EQ(after.label.rfind("Check Sum = ", 0), 0u) << after.label << " " << Last(after.messages);
    }
}

// The XScale debug handler compares 16-bit chip words: Verify names the word that
// differs and both of its values in four hex digits, each the word as the CPU reads it
// (the byte at the higher address the high byte on the little-endian 80321, the one at
// the lower address on the big-endian IXP425).
TEST_F(ArmEndToEnd, AnXScaleVerifyMismatchNamesTheChipWord) {
    for (const ArmBoard* b : {&kXScale, &kXScaleBe}) {
        const bool little = std::string(b->choice.endian) == "LITTLE";
        SCOPED_TRACE(b->name);
        Open(*b);
        const Outcome programmed = Program(b->image, false);
        ASSERT_EQ(programmed.label, "Program/Verify Complete") << Last(programmed.messages);
        const auto bytes = ImageBytes(dir_.file(b->image));
        const uint64_t word = (bytes.begin()->first + 0x10) & ~uint64_t{1};
        ASSERT_TRUE(bytes.count(word) && bytes.count(word + 1));
        const std::vector<uint8_t> was = Peek(word, 2);
        const auto value = [&](const std::vector<uint8_t>& w) { return little ? w[1] << 8 | w[0] : w[0] << 8 | w[1]; };
        for (int lane = 0; lane < 2; ++lane) {
            SCOPED_TRACE(lane);
            std::vector<uint8_t> now = was;
            now[static_cast<size_t>(lane)] ^= 0x5A;
            Poke(word + static_cast<uint64_t>(lane), {now[static_cast<size_t>(lane)]});
            const Outcome o = Verify(b->image);
            char text[128];
            std::snprintf(text, sizeof text, "Verify Mismatch at: 0x%08llX Expected : %04X Actual : %04X",
                          static_cast<unsigned long long>(word), value(was), value(now));
            EXPECT_EQ(o.label, text);
            EXPECT_EQ(o.messages, std::vector<std::string>{});
            Poke(word, was);
        }
    }
}

// A pulled cable or an error reply ends a run of every dialog on every board with a
// status line that says the run did not complete.
TEST_F(ArmEndToEnd, CommunicationFailuresEndEveryRunAsNotCompleted) {
    for (const ArmBoard* b : kBoards) {
        SCOPED_TRACE(b->name);
        Open(*b);
        ExpectCommFailuresEndRunsAsNotCompleted(b->image);
    }
}

}  // namespace
