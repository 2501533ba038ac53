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

// Bytes a run holds at most, and the image: three runs and a part of a fourth.
constexpr uint64_t kRun = 4096;
constexpr uint64_t kImageBytes = 3 * kRun + 300;

uint8_t ImageByte(uint64_t offset) { return static_cast<uint8_t>((offset * 2654435761u) >> 13) | 0x01; }

class RunsEndToEnd : public e2e::WindowEndToEnd {
protected:
    void SetUp() override {
        SetUpWindowTest([](const std::string& name) {
            return name == "cpu.ini" || name == "flash.ini" || name.ends_with(".mcs");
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

}  // namespace
