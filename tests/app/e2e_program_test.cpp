// Programming an image end to end: the main window headless on the simulated CPU32
// board, Program pressed, a sample image picked in the Program dialog and the sequence
// timer ticked until the dialog is idle. The flash must then equal the image; injected
// faults must end in their failure texts and never in the completion text.
#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QProgressBar>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "app/CpuSelect.h"
#include "app/MainLogic.h"
#include "e2e_window_fixture.h"

namespace {

using e2e::ImageBytes;

struct Chip {
    const char* name;
    const char* vendor;
    const char* chip;
    const char* simFamily;
    int bits;
    const char* geometry;  // sector keys of the simulated chip
};

// The sectors as flash.ini lists them: 16, 8, 8 and 32 KB, then 31 of 64 KB (2 MB).
const Chip kAmd{"AMD", "AMD", "Am29LV160DB", "AMD", 16,
                "SectorCount=35\nSectorSize=$10000\nSectorSize1=$4000\nSectorSize2=$2000\nSectorSize4=$8000\n"
                "SectorSize5=$10000\n"};
const Chip kIntel{"Intel", "Intel", "28F800C3B", "Intel", 16,
                  "SectorCount=23\nSectorSize=$10000\nSectorSize1=$2000\nSectorSize9=$10000\n"};
const Chip kPage{"Page", "Atmel", "AT29C010A", "Page", 8, "SectorCount=1024\nSectorSize=$80\n"};

std::string Board(const Chip& c) {
    return std::string(
               "[Board]\nName=e2e\nDriverVersion=40\nInterfaceType=$02\n"
               "[Cpu]\nFamily=CPU32\nCpuType=0\nAddressBits=32\nBusBits=24\nByteOrder=Big\n"
               "[Ram]\nBase=$00200000\nSize=$40000\n[RamSimRegisters]\nBase=$00FFF000\nSize=$1000\n"
               "[Flash]\nBase=$00000000\nFamily=") +
           c.simFamily + "\nChips=1\nChipWidth=" + std::to_string(c.bits) + "\n" + c.geometry;
}

class ProgramEndToEnd : public e2e::WindowEndToEnd {
protected:
    void SetUp() override {
        SetUpWindowTest([](const std::string& name) {
            return name == "cpu.ini" || name == "flash.ini" || name.ends_with(".mcs") ||
                   name.starts_with("sample_app.");
        });
    }

    // The window on the chosen board; the board is powered on afresh.
    void Open(const Chip& c) {
        ASSERT_NO_FATAL_FAILURE(StartWindow());
        const std::string board = Board(c);
        ASSERT_EQ(api_.configure_text(board.c_str()), 0) << board;
        ASSERT_NO_FATAL_FAILURE(ChooseCpu32Board(c.vendor, c.chip, c.bits));
    }
};

TEST_F(ProgramEndToEnd, EverySampleImageOnEveryChipWithAndWithoutEraseFirst) {
    for (const Chip* chip : {&kAmd, &kIntel, &kPage}) {
        for (const char* image : {"sample_app.s19", "sample_app.hex", "sample_app.elf"}) {
            for (bool erase : {false, true}) {
                SCOPED_TRACE(std::string(chip->name) + " " + image + (erase ? " erase first" : ""));
                Open(*chip);
                const auto bytes = ImageBytes(dir_.file(image));
                const uint64_t first = bytes.begin()->first;
                // The gap between the image's two runs lies in a sector the image
                // covers: old contents there are kept by a plain program (and by the
                // page merge of page-write chips) and erased by erase first.
                const uint64_t gap = e2e::FirstGap(bytes);
                ASSERT_NE(gap, 0u);
                const std::vector<uint8_t> old(16, 0x00);
                api_.poke(gap, old.data(), old.size());
                const bool erases = erase && chip != &kPage;
                const Outcome o = Program(image, erase);
                EXPECT_EQ(o.label, "Program/Verify Complete") << (o.messages.empty() ? "" : o.messages.back());
                ExpectImageInFlash(image);
                EXPECT_EQ(Peek(gap, 16), erases ? std::vector<uint8_t>(16, 0xFF) : old);
                EXPECT_EQ(window_->State().LastLoadStart, TIOUtils::NumberToString(static_cast<int64_t>(first), 8));
            }
        }
    }
}

// The form follows the controller while the window's own sequence timer runs the
// dialog (20 ms per driver call, so every block takes a human-visible time): the bar
// moves with the status line and buttons of the same moment, and the end is shown
// whole. With BH_SCREENSHOT=<file.png> the dialog in progress is also saved as a picture.
TEST_F(ProgramEndToEnd, DialogShowsProgressWhileProgramming) {
    Open(kAmd);
    chooser_.nextOpen = dir_.file("sample_app.elf");
    struct Shown {
        std::string label;
        int gauge;
        bool program, close;
    };
    std::vector<Shown> shown;
    bool seen = false;
    modal_.onRun = [&](QDialog& d) {
        auto& form = dynamic_cast<TProgramDialogForm&>(d);
        QObject::connect(form.ProgramInProgressGauge, &QProgressBar::valueChanged, &form, [&](int value) {
            shown.push_back({form.ProgramInProgressLabel->text().toStdString(), value,
                             form.ProgramButton->isEnabled(), form.ProgramCancelButton->isEnabled()});
            const Shown& now = shown.back();
            if (!seen && now.label == "Programming/Verifying in Progress" && value >= 50 && value < 100) {
                seen = true;
                if (const char* shot = std::getenv("BH_SCREENSHOT")) {
                    form.ProgramFromFileEdit->setText("sample_app.elf");
                    form.resize(form.sizeHint().expandedTo(QSize(560, 0)));
                    EXPECT_TRUE(form.grab().save(QString::fromUtf8(shot)));
                }
            }
        });
        form.ProgramBrowseButton->click();
        form.EraseBeforeProgramCheckBox->click();
        api_.set_latency_us(20000);
        form.ProgramButton->click();
        EXPECT_TRUE(window_->SequenceTimer->isActive());
        QElapsedTimer waited;
        waited.start();
        while (form.Controller().InProgress() && waited.elapsed() < 60000) QTest::qWait(5);
        api_.set_latency_us(0);
        EXPECT_EQ(form.ProgramInProgressLabel->text().toStdString(), "Program/Verify Complete");
        EXPECT_EQ(form.ProgramInProgressGauge->value(), 100);
        EXPECT_TRUE(form.ProgramButton->isEnabled());
        return 0;
    };
    window_->ProgramFlashBtn->click();
    EXPECT_TRUE(seen);
    // While programming the bar only moves forward, with Program off and Close on.
    int last = -1;
    for (const Shown& s : shown) {
        if (s.label != "Programming/Verifying in Progress") continue;
        EXPECT_FALSE(s.program) << s.gauge;
        EXPECT_TRUE(s.close) << s.gauge;
        EXPECT_LT(s.gauge, 100);
        EXPECT_GE(s.gauge, last);
        last = s.gauge;
    }
    ExpectImageInFlash("sample_app.elf");
}

// The sample walk-through as a new user does it: Program, Browse in the real file
// dialog, pick the image, Program; then the program is started again and Program is
// pressed with the remembered file. The image lands where it is linked both times,
// never at the flash base.
TEST_F(ProgramEndToEnd, WalkThroughByBrowseAloneAndAfterARestart) {
    bh::SetFileChooser(nullptr);  // the program's own chooser: the Qt file dialog
    // With no file remembered yet the chooser shows every image file.
    const std::string image = "sample_app.elf";
    const auto bytes = ImageBytes(dir_.file(image));
    const uint64_t first = bytes.begin()->first;
    ASSERT_NE(first, 0u);
    const std::string firstText = TIOUtils::NumberToString(static_cast<int64_t>(first), 8);
    std::vector<std::string> starts;
    auto run = [&](bool browse) {
        std::string label;
        modal_.onRun = [&](QDialog& d) {
            if (auto* chooser = qobject_cast<QFileDialog*>(&d)) {
                // The user picks the image in the folder's list and presses Open.
                auto* view = chooser->findChild<QListView*>("listView");
                const auto pick = [&] {
                    const QModelIndex root = view->rootIndex();
                    for (int r = 0; r < view->model()->rowCount(root); ++r) {
                        const QModelIndex item = view->model()->index(r, 0, root);
                        if (item.data().toString() == QString::fromStdString(image)) {
                            view->setCurrentIndex(item);
                            return true;
                        }
                    }
                    return false;
                };
                chooser->show();
                EXPECT_TRUE(QTest::qWaitFor(pick, 5000));
                QPushButton* open = chooser->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Open);
                EXPECT_TRUE(QTest::qWaitFor([&] { return open->isEnabled(); }, 2000));
                open->click();
                return chooser->result();
            }
            auto& form = dynamic_cast<TProgramDialogForm&>(d);
            if (browse) {
                form.ProgramBrowseButton->click();
                EXPECT_EQ(form.ProgramFromFileEdit->text().toStdString(), dir_.file(image));
            }
            starts.push_back(form.StartProgrammingAtEdit->text().toStdString());
            EXPECT_TRUE(form.ProgramButton->isEnabled()) << sink_.Last();
            form.ProgramButton->click();
            for (int ticks = 0; form.Controller().InProgress() && ticks < 200000; ++ticks) {
                clock_.Advance(2);
                window_->Handlers().SequenceTimerTimer(*window_);
            }
            label = form.ProgramInProgressLabel->text().toStdString();
            return 0;
        };
        window_->ProgramFlashBtn->click();
        return label;
    };
    Open(kAmd);
    const std::vector<uint8_t> marker(16, 0x5A);
    api_.poke(0, marker.data(), marker.size());
    EXPECT_EQ(run(true), "Program/Verify Complete");
    ExpectImageInFlash(image);

    EXPECT_EQ(Peek(0, 16), marker);

    // A restart: a new main window in the same folder (on a board powered on afresh)
    // remembers the file, not the start.
    Open(kAmd);
    api_.poke(0, marker.data(), marker.size());
    EXPECT_EQ(run(false), "Program/Verify Complete");
    ExpectImageInFlash(image);
    EXPECT_EQ(Peek(0, 16), marker);  // nothing written at the flash base
    EXPECT_EQ(starts, (std::vector<std::string>{firstText, firstText}));
}

// A file chosen in Program or Verify that is no image, or that cannot be read, is
// reported once: the reader's words, the file and the cause.
TEST_F(ProgramEndToEnd, AFileThatIsNoImageOrCannotBeReadGivesOneMessageWithItsCause) {
    Open(kAmd);
    bhtest::WriteFile(dir_.file("notes.txt"), "shopping list\nmilk\neggs\n");
    std::filesystem::create_directory(dir_.file("images.s19"));
    struct Case {
        std::string file, cause;
    };
    std::vector<Case> cases = {{dir_.file("notes.txt"), "not an S-record, Intel HEX or ELF file"},
                               {dir_.file("images.s19"), "Is a directory"},
                               {dir_.file("gone.s19"), "No such file or directory"}};
    if (::geteuid() != 0) {  // root reads any file
        std::filesystem::copy_file(dir_.file("sample_app.s19"), dir_.file("locked.s19"));
        ASSERT_EQ(::chmod(dir_.file("locked.s19").c_str(), 0), 0);
        cases.push_back({dir_.file("locked.s19"), "Permission denied"});
    }
    for (const bool program : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(program ? "Program " : "Verify ") + c.file);
            chooser_.nextOpen = c.file;
            bool startEnabled = true;
            std::vector<std::string> said;
            modal_.onRun = [&](QDialog& d) {
                sink_.Clear();  // what choosing the file says
                if (auto* p = dynamic_cast<TProgramDialogForm*>(&d)) {
                    p->ProgramBrowseButton->click();
                    startEnabled = p->ProgramButton->isEnabled();
                } else if (auto* v = dynamic_cast<TVerifyDialogForm*>(&d)) {
                    v->VerifyBrowseButton->click();
                    startEnabled = v->VerifyButton->isEnabled();
                }
                said = sink_.Texts();
                return 0;
            };
            (program ? window_->ProgramFlashBtn : window_->VerifyBtn)->click();
            EXPECT_EQ(said, std::vector<std::string>{"Error reading file " + c.file + ": " + c.cause});
            EXPECT_FALSE(startEnabled);
        }
    }
}

TEST_F(ProgramEndToEnd, ResetTargetSaysHowTheTargetWasLeftAndReportsAMissingCable) {
    Open(kAmd);
    sink_.Clear();
    window_->ResetTargetBtn->click();
    EXPECT_EQ(sink_.Texts(), std::vector<std::string>{"Target Reset Asserted, Target Running"});
    EXPECT_EQ(window_->State().connected, 1);
    sink_.Clear();
    api_.fault_cable_disconnected(1);
    window_->ResetTargetBtn->click();
    api_.fault_cable_disconnected(0);
    EXPECT_EQ(sink_.Texts(), std::vector<std::string>{"Target Communications Error: PC to Target Cable Disconnected"});
}

TEST_F(ProgramEndToEnd, PlainProgramKeepsOldContentsOutsideTheImage) {
    Open(kAmd);
    const auto bytes = ImageBytes(dir_.file("sample_app.s19"));
    const uint64_t first = bytes.begin()->first;
    std::vector<uint8_t> old(0x10, 0x5A);
    api_.poke(first - 0x10, old.data(), old.size());
    const Outcome o = Program("sample_app.s19", false);
    EXPECT_EQ(o.label, "Program/Verify Complete");
    EXPECT_EQ(Peek(first - 0x10, 0x10), old);
    ExpectImageInFlash("sample_app.s19");
}

// Old contents in the first and last bus word of an image and around a gap inside
// one stay, with and without erase first (erased there); Verify matches.
TEST_F(ProgramEndToEnd, BytesOutsideTheImageInItsBusWordsKeepTheFlashContents) {
    for (const Chip* chip : {&kAmd, &kIntel, &kPage}) {
        for (bool erase : {false, true}) {
            if (erase && chip == &kPage) continue;  // page-write chips are not erased first
            SCOPED_TRACE(std::string(chip->name) + (erase ? " erase first" : ""));
            Open(*chip);
            ExpectEdgesKeepTheFlashContents(0x2180, static_cast<uint32_t>(chip->bits / 8), erase,
                                            "Program/Verify Complete");
        }
    }
}

// The page-write chip's pages are erased by writing them with $FF, a range of them and
// nothing else; Erase Entire Chip runs the chip's own chip erase and the whole chip
// reads blank after it.
TEST_F(ProgramEndToEnd, PageWriteChipErasesARangeOfPagesAndTheWholeChip) {
    Open(kPage);
    const uint64_t page = 0x80, chip = 1024 * page;
    Poke(0, std::vector<uint8_t>(8 * page, 0x3C));
    Poke(chip - page, std::vector<uint8_t>(page, 0x3C));
    Outcome o = Scan(window_->EraseFlashBtn, 2, 5);
    EXPECT_EQ(o.label, "Erasure of Sectors 2 to 5 Complete") << e2e::Last(o.messages);
    EXPECT_EQ(Peek(0, page), std::vector<uint8_t>(page, 0x3C));
    EXPECT_EQ(Peek(page, 4 * page), std::vector<uint8_t>(4 * page, 0xFF));
    EXPECT_EQ(Peek(5 * page, 3 * page), std::vector<uint8_t>(3 * page, 0x3C));

    // The first page blank and the rest not: only a real chip erase completes.
    Poke(0, std::vector<uint8_t>(page, 0xFF));
    o = Scan(window_->EraseFlashBtn);
    EXPECT_EQ(o.label, "Chip Erase Complete") << e2e::Last(o.messages);
    EXPECT_EQ(Peek(0, chip), std::vector<uint8_t>(chip, 0xFF));
}

TEST_F(ProgramEndToEnd, InjectedFaultsEndInTheirFailureTexts) {
    // A cell that does not take its value fails the program routine at that address.
    Open(kAmd);
    faults_.flash_stuck_bits(0x4100, 0xFF, 0x00);
    Outcome o = Program("sample_app.s19", false);
    EXPECT_EQ(o.label, "Location: 00004100 Failed to Program");

    // A routine that never ends: the target is stopped after more than 3000 polls and
    // 3000 x 15.6 ms (several polls a tick: the time decides, 2925 ticks of 16 ms).
    Open(kAmd);
    o = Program("sample_app.s19", false, [&](int tick) {
        if (tick == 0) faults_.routine_fault_never_ends(1);
    }, 16);
    EXPECT_EQ(o.label, "Sequence Aborted");
    EXPECT_EQ(o.messages.back(), "Unable to Program Target Flash : Sequence Aborted. Erase Flash and Try again");
    EXPECT_GE(o.ticks, 2925);
    faults_.routine_clear_faults();

    // An error byte in a reply mid-run: the status poll that receives it fails.
    Open(kAmd);
    o = Program("sample_app.s19", false, [&](int tick) {
        if (tick == 3) api_.fault_error_on_command(1, 0x03);
    });
    EXPECT_NE(o.label, "Program/Verify Complete");
    ASSERT_FALSE(o.messages.empty());
    EXPECT_EQ(o.messages.back(), "Target Communications Error");

    // The cable pulled while programming.
    api_.fault_clear();
    Open(kAmd);
    o = Program("sample_app.s19", false, [&](int tick) {
        if (tick == 3) api_.fault_cable_disconnected(1);
    });
    EXPECT_NE(o.label, "Program/Verify Complete");
    EXPECT_NE(std::find(o.messages.begin(), o.messages.end(), "Target Communications Error"), o.messages.end());
    api_.fault_cable_disconnected(0);
}

}  // namespace
