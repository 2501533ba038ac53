// The PowerPC families end to end: the main window headless on the simulated PowerPC
// boards of data/ (MPC860 with external AMD flash, MPC555 with its CMF modules, MPC5554
// through the flash driver images, MPC8540, PPC405GP of the 40x family, MPC745 of the
// 7xx family), each chosen by its .kvr board description.
// Program, Verify, Erase, Blank Check and Checksum are pressed in the window, the
// dialogs driven through their widgets and the sequence timer ticked until they are
// idle; the flash is compared byte for byte. Injected faults end in their failure texts.
#include <cstdio>

#include "../../sim/ppc/PowerPcSim.h"
#include "app/BoardFile.h"
#include "app/CpuSelect.h"
#include "e2e_window_fixture.h"

namespace {

using namespace e2e;

struct PpcBoard {
    const char* name;
    const char* boardFile;
    const char* kvr;
    const char* imageBase;    // ppc_app or ppc_app_ff800000
    const char* programDone;  // the Program dialog's completion text
    uint64_t flashBase;       // where the external flash (or the CMF/driver flash) starts
};

const PpcBoard kMpc860{"MPC860", "board_mpc860.ini", "mpc860.kvr", "ppc_app", "Program/Verify Complete", 0};
const PpcBoard kMpc555{"MPC555", "board_mpc555.ini", "mpc555.kvr", "ppc_app", "Program/Verify Complete", 0};
const PpcBoard kMpc5554{"MPC5554", "board_mpc5554.ini", "mpc5554.kvr", "ppc_app", "Program Complete", 0};
const PpcBoard kMpc8540{"MPC8540", "board_mpc8540.ini", "mpc8540.kvr", "ppc_app_ff800000", "Program/Verify Complete",
                        0xFF800000};
const PpcBoard kPpc405{"PPC405GP", "board_ppc405.ini", "ppc405.kvr", "ppc_app_ff800000", "Program/Verify Complete",
                       0xFF800000};
const PpcBoard kMpc745{"MPC745", "board_mpc7xx.ini", "mpc7xx.kvr", "ppc_app", "Program/Verify Complete", 0};
const PpcBoard* const kBoards[] = {&kMpc860, &kMpc555, &kMpc5554, &kMpc8540, &kPpc405, &kMpc745};
// The boards with external AMD flash (not the CMF modules nor the MPC5554's driver images).
const PpcBoard* const kExternalFlashBoards[] = {&kMpc860, &kMpc8540, &kPpc405, &kMpc745};

class PowerPcEndToEnd : public WindowEndToEnd {
protected:
    void SetUp() override {
        SetUpWindowTest([](const std::string& name) {
            return name == "cpu.ini" || name == "flash.ini" || name.ends_with(".mcs") || name.starts_with("ppc_app") ||
                   name.starts_with("mpc5554_") || name.ends_with(".kvr");
        });
    }

    // The window on the board, powered on afresh, described by the board's .kvr.
    void Open(const PpcBoard& b) {
        board_ = &b;
        OpenWindow(b.boardFile);
        ASSERT_TRUE(ppc_.Resolve([](const char* n) { return bh::DriverSymbol(n); }));
        bh::TBDMToBurnhaven& w = *window_;
        ASSERT_TRUE(bh::ReadConfigFile(w.State(), *TargetComm, dir_.file(b.kvr))) << sink_.Last();
        bh::ApplyButtonRule(w.State());
        w.ShowState();
        ASSERT_TRUE(w.ProgramFlashBtn->isEnabled());
        sink_.Clear();
    }
    uint64_t Register(uint32_t number) {
        uint64_t value = 0;
        EXPECT_EQ(api_.get_register(number, &value), 0) << number;
        return value;
    }
    std::string Image(const char* ext) const { return std::string(board_->imageBase) + ext; }

    sim::PpcApi ppc_;
    const PpcBoard* board_ = nullptr;
};

TEST_F(PowerPcEndToEnd, ProgramThenVerifyEveryImageOnEveryBoard) {
    for (const PpcBoard* b : kBoards) {
        for (const char* ext : {".s19", ".hex", ".elf"}) {
            SCOPED_TRACE(std::string(b->name) + " " + ext);
            Open(*b);
            const std::string image = Image(ext);
            ExpectPlainProgramKeepsOldContents(image, b->programDone);
            // The BDM preparation turned the watchdog off through SYPCR in the internal
            // register window (MPC555: moved to $2FC000 by IMMR bit $800).
            const std::vector<uint8_t> sypcr{0xFF, 0xFF, 0xFF, 0x88};
            if (b == &kMpc860) {
                EXPECT_EQ(Peek(0xFF000004, 4), sypcr);
            }
            if (b == &kMpc555) {
                EXPECT_EQ(Peek(0x2FC004, 4), sypcr);
            }
            // The 40x preparation set the debug control and pointed SRR0 at the routine's
            // RAM; the 7xx one set its hardware-implementation register.
            if (b == &kPpc405) {
                EXPECT_EQ(Register(1010), 0x83000000u);
                EXPECT_EQ(Register(26), 0x00010000u);
            }
            if (b == &kMpc745) {
                EXPECT_EQ(Register(1010), 0xFFF00702u);
            }
            ExpectVerifyMatchesAndFindsAChangedByte(image);
        }
    }
}

// Erase first is offered for external flash only.
TEST_F(PowerPcEndToEnd, EraseFirstClearsTheCoveredSectorsOnly) {
    for (const PpcBoard* b : kExternalFlashBoards) {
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

// Old contents in the first and last unit of an image (a bus word, an MPC5554
// doubleword, a CMF block) and around a gap inside one stay on every board, and with
// erase first on the external flash (erased there); Verify matches.
TEST_F(PowerPcEndToEnd, BytesOutsideTheImageInItsUnitsKeepTheFlashContents) {
    const std::map<const PpcBoard*, uint32_t> units = {{&kMpc860, 4}, {&kMpc555, 64}, {&kMpc5554, 8},
                                                       {&kMpc8540, 2}, {&kPpc405, 2},  {&kMpc745, 4}};
    for (const PpcBoard* b : kBoards) {
        for (bool erase : {false, true}) {
            const bool external = std::find(std::begin(kExternalFlashBoards), std::end(kExternalFlashBoards), b) !=
                                  std::end(kExternalFlashBoards);
            if (erase && !external) continue;
            SCOPED_TRACE(std::string(b->name) + (erase ? " erase first" : ""));
            Open(*b);
            ExpectEdgesKeepTheFlashContents(b->flashBase + 0x2180, units.at(b), erase, b->programDone);
        }
    }
}

TEST_F(PowerPcEndToEnd, ChecksumBlankCheckAndEraseOnEveryBoard) {
    for (const PpcBoard* b : kBoards) {
        SCOPED_TRACE(b->name);
        Open(*b);
        ASSERT_EQ(Program(Image(".s19"), false).label, b->programDone);
        // A programmed word in sector 2 too, which erasing sector 1 must keep.
        const bh::SectorTable& sectors = window_->State().sectors;
        ASSERT_GE(sectors.Count(), 2u);
        Poke(sectors.sectors[1].start + 0x10, {0x00, 0x11});
        ExpectSectorScansOverTheImage();
    }
}

}  // namespace

namespace {

TEST_F(PowerPcEndToEnd, InjectedFaultsEndInTheirFailureTexts) {
    // A cell of the external flash that does not take its value.
    for (const PpcBoard* b : kExternalFlashBoards) {
        SCOPED_TRACE(b->name);
        Open(*b);
        const uint64_t at = b->flashBase + 0x4100;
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

    // An error byte in a status poll mid-run, and the cable pulled (a block takes more
    // polls than a tick polls).
    for (const PpcBoard* b : kBoards) {
        SCOPED_TRACE(b->name);
        Open(*b);
        faults_.routine_set_run_polls(200);
        Outcome o = Program(Image(".s19"), false, [&](int tick) {
            if (tick == 3) api_.fault_error_on_command(1, 0x03);
        });
        EXPECT_NE(o.label, b->programDone);
        EXPECT_EQ(Last(o.messages), "Target Communications Error");
        api_.fault_clear();
        Open(*b);
        faults_.routine_set_run_polls(200);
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
    // The AMD-style chips report their protection: the sector is named.
    EXPECT_EQ(o.label, "Location: 00003C00 Failed to Program: sector 1 is protected") << Last(o.messages);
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
    // The driver names no address: the line names the block it was handed, the one
    // that reaches into the locked block.
    unsigned first = 0, last = 0;
    EXPECT_EQ(std::sscanf(o.label.c_str(), "Block %8X - %8X Failed to Program", &first, &last), 2) << o.label;
    EXPECT_LE(first, 0x4000u) << o.label;
    EXPECT_GE(last, 0x4000u) << o.label;
    EXPECT_LT(last - first, 0x400u) << o.label;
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
    for (const PpcBoard* b : {&kMpc860, &kMpc555, &kMpc8540, &kPpc405, &kMpc745}) {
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

// A pulled cable or an error reply ends a run of every dialog on every board with a
// status line that says the run did not complete.
TEST_F(PowerPcEndToEnd, CommunicationFailuresEndEveryRunAsNotCompleted) {
    for (const PpcBoard* b : kBoards) {
        SCOPED_TRACE(b->name);
        Open(*b);
        if (HasFatalFailure()) return;
        ExpectCommFailuresEndRunsAsNotCompleted(Image(".s19"));
    }
}

}  // namespace
