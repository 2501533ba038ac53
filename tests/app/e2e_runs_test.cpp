// Runs of several flash units through the real window: the MPC555's CMF modules
// (64-byte program pages), the SAM7 (256-byte pages) and the PIC32 (512-byte rows) take
// several units per routine run. An image of several runs with a partly covered unit
// at either end is written over old contents that must stay; a unit that fails in
// the middle of a run is named; Cancel stops between runs; the flash is compared byte
// for byte.
#include <gtest/gtest.h>

#include <QPushButton>

#include "../../sim/arm/ArmFaults.h"
#include "../../sim/ppc/PowerPcSim.h"
#include "app/CpuSelect.h"
#include "app/MainLogic.h"
#include "e2e_window_fixture.h"

namespace {

using e2e::Last;

struct RunBoard {
    const char* name;
    const char* boardFile;
    e2e::Choice choice;
    uint64_t base;  // the flash's first address
    uint64_t unit;  // the unit a run holds several of
};

const RunBoard kMpc555{"MPC555", "board_mpc555.ini",
                       {"Motorola", "MPC555", "MotCMF", "MPC555 CMF", 32, "$00000000", "$003F9800", "BIG"}, 0x0, 64};
const RunBoard kSam7{"SAM7", "board_sam7.ini",
                     {"Atmel", "AT91SAM7S256", "Atmel", "AT91SAM7S256", 32, "$00100000", "$00200000", "LITTLE"},
                     0x00100000, 256};
const RunBoard kPic32{"PIC32", "board_pic32.ini",
                      {"Microchip", "PIC32MX360F512L", "Microchip", "PIC32MX360F512L", 32, "$BD000000", "$A0000000",
                       "LITTLE"},
                      0xBD000000, 512};
const RunBoard* const kRunBoards[] = {&kMpc555, &kSam7, &kPic32};

// The LPC2138 (256-byte lines copied by the boot ROM) and the SC520 (4 KB runs of bus
// words of its routine), whose runs are as long only where the RAM holds them.
const RunBoard kLpc{"LPC2138", "board_lpc2138.ini",
                    {"Phillips", "LPC2138", "Phillips", "LPC2138", 32, "$00000000", "$40000000", "LITTLE"}, 0x0, 256};
const RunBoard kSc520{"SC520", "board_sc520.ini",
                      {"AdvancedMicroDevices", "SC520", "AMD", "Am29LV160DB", 16, "$FFC00000", "$4000", "LITTLE"},
                      0xFFC00000, 2};

// The MPC5554's driver images (doublewords), which program without a verify pass.
const RunBoard kMpc5554{"MPC5554", "board_mpc5554.ini",
                        {"Motorola", "MPC5554", "Freescale", "MPC5554 Internal", 32, "$00000000", "$40000000", "BIG"},
                        0x0, 8};

// Bytes a run holds at most, and the image: three runs and a part of a fourth.
constexpr uint64_t kRun = 4096;
constexpr uint64_t kImageBytes = 3 * kRun + 300;

uint8_t ImageByte(uint64_t offset) { return static_cast<uint8_t>((offset * 2654435761u) >> 13) | 0x01; }

class RunsEndToEnd : public e2e::WindowEndToEnd {
protected:
    void SetUp() override {
        SetUpWindowTest([](const std::string& name) {
            return name == "cpu.ini" || name == "flash.ini" || name.ends_with(".mcs") ||
                   name.find("_app") != std::string::npos || name.starts_with("mpc5554_");
        });
    }

    void Open(const RunBoard& b) {
        board_ = &b;
        ASSERT_NO_FATAL_FAILURE(OpenWindow(b.boardFile));
        ASSERT_TRUE(arm_.Resolve([](const char* n) { return bh::DriverSymbol(n); }));
        ASSERT_NO_FATAL_FAILURE(Choose(b.choice));
    }

    // An S-record image of `bytes` bytes at `start`.
    std::string WriteImage(uint64_t start, uint64_t bytes) {
        std::vector<std::string> lines;
        for (uint64_t off = 0; off < bytes; off += 32) {
            std::vector<uint8_t> rec(std::min<uint64_t>(32, bytes - off));
            for (size_t i = 0; i < rec.size(); ++i) rec[i] = ImageByte(off + i);
            lines.push_back(readertest::SRec(3, static_cast<uint32_t>(start + off), rec));
        }
        lines.push_back("S70500000000FA");
        bhtest::WriteFile(dir_.file("runs.s19"), readertest::Lines(lines));
        return "runs.s19";
    }

    // The image starts 12 bytes into a unit and ends inside one; the bytes of those
    // two units outside the image, and a unit either side, hold old contents.
    struct Layout {
        uint64_t start, end, from, to;  // image [start, end); compared [from, to)
    };
    Layout OldContentsAround(uint64_t start) {
        const uint64_t unit = board_->unit;
        Layout l{start, start + kImageBytes, start / unit * unit - unit, 0};
        l.to = (l.end + unit - 1) / unit * unit + unit;
        std::vector<uint8_t> old;
        for (uint64_t a = l.from; a < l.start; ++a) old.push_back(static_cast<uint8_t>(0x30 + a % 7));
        Poke(l.from, old);
        old.clear();
        for (uint64_t a = l.end; a < l.to; ++a) old.push_back(static_cast<uint8_t>(0x40 + a % 5));
        Poke(l.end, old);
        return l;
    }
    // The flash over the layout: old contents outside the image, the image inside.
    void ExpectImageOverOldContents(const Layout& l, uint64_t imageUpTo) {
        const std::vector<uint8_t> got = Peek(l.from, l.to - l.from);
        size_t wrong = 0;
        uint64_t first = 0;
        for (uint64_t a = l.from; a < l.to; ++a) {
            uint8_t want = 0xFF;
            if (a < l.start) want = static_cast<uint8_t>(0x30 + a % 7);
            else if (a >= l.end) want = static_cast<uint8_t>(0x40 + a % 5);
            else if (a < imageUpTo) want = ImageByte(a - l.start);
            if (got[a - l.from] != want && wrong++ == 0) first = a;
        }
        EXPECT_EQ(wrong, 0u) << board_->name << ": first difference at " << std::hex << first;
    }
    uint32_t Jobs() { return faults_.routine_jobs(); }

    // The window on the board with the image written, 12 bytes into a unit after two
    // runs' worth of the flash, and the old contents around it.
    Layout OpenWithImage(const RunBoard& b, std::string& image) {
        Open(b);
        const uint64_t start = b.base + 2 * kRun + 5 * b.unit + 12;
        image = WriteImage(start, kImageBytes);
        return OldContentsAround(start);
    }

    // The window on the board with its RAM cut to `ramBytes` from the target RAM start
    // (the board file's [Ram] section moved there); the board is powered on afresh.
    void OpenWithRam(const RunBoard& b, uint64_t ramBytes) {
        board_ = &b;
        std::string text = bhtest::ReadFile(bhtest::BinDir() + "/" + b.boardFile);
        const size_t ram = text.find("[Ram]\n");
        ASSERT_NE(ram, std::string::npos);
        const size_t next = text.find("\n[", ram + 1);
        ASSERT_NE(next, std::string::npos);
        char section[64];
        std::snprintf(section, sizeof section, "[Ram]\nBase=%s\nSize=$%llX", b.choice.ramStart,
                      static_cast<unsigned long long>(ramBytes));
        text.replace(ram, next - ram, section);
        const std::string path = dir_.file(std::string("small_") + b.boardFile);
        bhtest::WriteFile(path, text);
        ASSERT_NO_FATAL_FAILURE(StartWindow());
        ASSERT_EQ(api_.configure(path.c_str()), 0) << LastSimError();
        ASSERT_TRUE(arm_.Resolve([](const char* n) { return bh::DriverSymbol(n); }));
        ASSERT_NO_FATAL_FAILURE(Choose(b.choice));
    }

    // Takes every TargetRamSize line out of the description file `name`; returns how
    // many there were.
    int DropTargetRamSize(const std::string& name) {
        std::string text = bhtest::ReadFile(dir_.file(name));
        int dropped = 0;
        for (size_t at; (at = text.find("\nTargetRamSize=")) != std::string::npos; ++dropped)
            text.erase(at + 1, text.find('\n', at + 1) - at);
        bhtest::WriteFile(dir_.file(name), text);
        return dropped;
    }

    sim::ArmFaultApi arm_;
    const RunBoard* board_ = nullptr;
};

// Three runs and part of a fourth, over old contents in the first and last unit: each
// run takes several units, the bytes outside the image stay as they were.
TEST_F(RunsEndToEnd, SeveralUnitsPerRunKeepTheBytesOutsideTheImage) {
    for (const RunBoard* b : kRunBoards) {
        SCOPED_TRACE(b->name);
        std::string image;
        const Layout l = OpenWithImage(*b, image);
        uint32_t programs = 0;
        if (b == &kPic32) {
            ASSERT_EQ(faults_.flash_counts(b->base, &programs, nullptr), 0);
        }
        const uint32_t jobs = Jobs();
        const Outcome o = Program(image, false);
        EXPECT_EQ(o.label, "Program/Verify Complete") << Last(o.messages);
        ExpectImageOverOldContents(l, l.end);
        // A run per 4 KB of the image (one more where the image starts inside a run).
        EXPECT_LE(Jobs() - jobs, kImageBytes / kRun + 2);
        if (b == &kPic32) {
            // Whole rows in one controller operation each: far fewer than a word each.
            uint32_t after = 0;
            ASSERT_EQ(faults_.flash_counts(b->base, &after, nullptr), 0);
            EXPECT_LT(after - programs, kImageBytes / 4 / 8);
        }
    }
}

// Erase first on the SAM7: the pages of every sector the image covers are erased in one
// run of the routine; the old contents of those pages are gone, the pages beyond
// them keep theirs.
TEST_F(RunsEndToEnd, Sam7EraseFirstTakesOneRun) {
    std::string image;
    const Layout l = OpenWithImage(kSam7, image);
    const uint32_t jobs = Jobs();
    const Outcome o = Program(image, true);
    EXPECT_EQ(o.label, "Program/Verify Complete") << Last(o.messages);
    // One erase run, a run per 4 KB of the image and the first block once more.
    EXPECT_LE(Jobs() - jobs, 1 + kImageBytes / kRun + 2 + 1);
    const uint64_t firstPage = l.start / kSam7.unit * kSam7.unit;
    const uint64_t endPage = (l.end + kSam7.unit - 1) / kSam7.unit * kSam7.unit;
    std::vector<uint8_t> want = Peek(l.from, l.to - l.from);
    for (uint64_t a = l.from; a < l.to; ++a) {
        uint8_t v = static_cast<uint8_t>(a < l.start ? 0x30 + a % 7 : 0x40 + a % 5);
        if (a >= firstPage && a < endPage) v = 0xFF;
        if (a >= l.start && a < l.end) v = ImageByte(a - l.start);
        want[a - l.from] = v;
    }
    EXPECT_EQ(Peek(l.from, l.to - l.from), want);
}

// A unit in the middle of a run does not take its data: the failure names its address,
// the units before it hold the image, those after it were not written.
TEST_F(RunsEndToEnd, AFailingUnitInTheMiddleOfARunIsNamed) {
    for (const RunBoard* b : kRunBoards) {
        SCOPED_TRACE(b->name);
        std::string image;
        const Layout l = OpenWithImage(*b, image);
        const uint64_t start = l.start;
        // A few units after the first 4 KB boundary within the image: in the middle of a
        // run (SAM7: the next lock region, which begins a run).
        const uint64_t runStart = (start + kRun) / kRun * kRun;
        uint64_t bad = runStart + 3 * b->unit + 8;
        if (b == &kMpc555) {
            Poke(bad, {0x00});  // programmed already: the module cannot set its bits again
        } else if (b == &kSam7) {
            bad = (start + kRun) / 0x4000 * 0x4000 + 0x4000;  // the next lock region
            ASSERT_GT(bad, runStart);
            ASSERT_LT(bad, l.end);
            ASSERT_EQ(arm_.sam7_lock(bad, 1), 0);
        } else {
            ASSERT_EQ(faults_.flash_stuck_bits(bad, 0x01, 0x00), 0);  // a bit the image sets reads 0
        }
        const Outcome o = Program(image, false);
        char text[64];
        std::snprintf(text, sizeof text, "Location: %08llX Failed to Program", static_cast<unsigned long long>(bad));
        EXPECT_EQ(o.label, text) << Last(o.messages);
        if (b == &kSam7) {
            ASSERT_EQ(arm_.sam7_lock(bad, 0), 0);
            // Nothing of the locked region was written; the pages before it hold the image.
            EXPECT_EQ(Peek(bad, b->unit), std::vector<uint8_t>(b->unit, 0xFF));
            ExpectImageOverOldContents({l.start, l.end, l.from, bad}, bad);
        } else {
            if (b == &kPic32) faults_.flash_clear_faults();
            // Up to the failing unit the image; after it, nothing written.
            const uint64_t unitEnd = bad / b->unit * b->unit + b->unit;
            ExpectImageOverOldContents({l.start, l.end, l.from, bad / b->unit * b->unit}, l.end);
            EXPECT_EQ(Peek(unitEnd, b->unit), std::vector<uint8_t>(b->unit, 0xFF));
        }
    }
}

// Cancel between runs: no run is started after it, what was written is the image, the
// rest of the flash (and the old contents) as before.
TEST_F(RunsEndToEnd, CancelStopsBetweenRuns) {
    for (const RunBoard* b : kRunBoards) {
        SCOPED_TRACE(b->name);
        std::string image;
        const Layout l = OpenWithImage(*b, image);
        uint32_t jobsAtCancel = 0;
        Outcome o;
        sink_.Clear();
        chooser_.nextOpen = dir_.file(image);
        modal_.onRun = [&](QDialog& d) {
            auto& form = dynamic_cast<TProgramDialogForm&>(d);
            form.ProgramBrowseButton->click();
            form.ProgramButton->click();
            Run(
                o, [&] { return form.Controller().InProgress() && o.ticks < 1000; },
                [&](int) {
                    // Once the first run has written its part of the image.
                    if (jobsAtCancel == 0 && Peek(l.start + 1000, 1)[0] == ImageByte(1000)) {
                        jobsAtCancel = Jobs();
                        form.ProgramCancelButton->click();
                    }
                },
                2);
            for (int i = 0; i < 20; ++i) {  // the window's timer goes on
                clock_.Advance(2);
                window_->Handlers().SequenceTimerTimer(*window_);
            }
            o.label = form.ProgramInProgressLabel->text().toStdString();
            return 0;
        };
        window_->ProgramFlashBtn->click();
        ASSERT_NE(jobsAtCancel, 0u);
        EXPECT_EQ(Jobs(), jobsAtCancel);
        EXPECT_NE(o.label, "Program/Verify Complete");
        // The runs started before Cancel wrote the image up to somewhere; after that,
        // nothing was written.
        const std::vector<uint8_t> got = Peek(l.start, kImageBytes);
        uint64_t written = 0;
        while (written < kImageBytes && got[written] == ImageByte(written)) ++written;
        EXPECT_GT(written, 1000u);
        EXPECT_LT(written, kImageBytes);
        ExpectImageOverOldContents(l, l.start + written);
    }
}

// A part whose chip section (and CPU section) says nothing of its RAM, on a board with
// 4 KB of RAM at the target RAM start: every run stays within those 4 KB (a write past
// the RAM is a bus error of the simulated board), and both the family's sample image
// and an image of several runs over old contents are programmed whole.
TEST_F(RunsEndToEnd, EveryFamilyProgramsInFourKilobytesOfRamWhenNothingIsSaid) {
    EXPECT_GE(DropTargetRamSize("flash.ini"), 7);
    EXPECT_GE(DropTargetRamSize("cpu.ini"), 1);
    struct Case {
        const RunBoard* board;
        const char* sample;
    };
    const Case cases[] = {{&kMpc555, "ppc_app.s19"},
                          {&kMpc5554, "ppc_app.s19"},
                          {&kSam7, "arm_app_100000.s19"},
                          {&kPic32, "pic32_app.s19"},
                          {&kLpc, "arm_app.hex"},
                          {&kSc520, "sc520_app.s19"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.board->name);
        ASSERT_NO_FATAL_FAILURE(OpenWithRam(*c.board, 0x1000));
        const std::string done = c.board == &kMpc5554 ? "Program Complete" : "Program/Verify Complete";
        Outcome o = Program(c.sample, false);
        EXPECT_EQ(o.label, done) << Last(o.messages);
        ExpectImageInFlash(c.sample);

        ASSERT_NO_FATAL_FAILURE(OpenWithRam(*c.board, 0x1000));
        const uint64_t start = c.board->base + 2 * kRun + 5 * c.board->unit + 12;
        const std::string image = WriteImage(start, kImageBytes);
        const Layout l = OldContentsAround(start);
        o = Program(image, false);
        EXPECT_EQ(o.label, done) << Last(o.messages);
        ExpectImageOverOldContents(l, l.end);
    }
}

// The SC520's RAM is the board's: its CPU section in cpu.ini says how much of it the
// runs take. As shipped, an image of three runs and a part takes 4 KB runs; with the
// key taken out, runs of 1 KB.
TEST_F(RunsEndToEnd, Sc520RunsAreAsLongAsItsCpuSectionSays) {
    struct Case {
        const char* what;
        bool drop;
        uint32_t fewest, most;  // routine runs of the image
    };
    const Case cases[] = {{"as shipped", false, 1, kImageBytes / kRun + 2},
                          {"nothing said", true, kImageBytes / 1024, kImageBytes / 1024 + 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.drop) EXPECT_EQ(DropTargetRamSize("cpu.ini"), 1);
        std::string image;
        const Layout l = OpenWithImage(kSc520, image);
        const uint32_t jobs = Jobs();
        const Outcome o = Program(image, false);
        EXPECT_EQ(o.label, "Program/Verify Complete") << Last(o.messages);
        ExpectImageOverOldContents(l, l.end);
        EXPECT_GE(Jobs() - jobs, c.fewest);
        EXPECT_LE(Jobs() - jobs, c.most);
    }
}

}  // namespace
