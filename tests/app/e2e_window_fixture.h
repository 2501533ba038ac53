#pragma once
// The main window headless on the simulated board, for the end-to-end tests: the
// seams (fake clock, recording sink, scripted modal runner and file chooser), the
// sim_ function tables, and the operations as a user runs them: Program, Verify and
// the sector-range dialogs (Erase, Blank Check, Checksum) driven through their
// widgets while the sequence timer is ticked until they are idle.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../sim/SimApi.h"
#include "../files/reader_support.h"
#include "../operations/frame_doubles.h"
#include "../../sim/routine/SimFaults.h"
#include "app/BoardFile.h"
#include "app/CpuSelect.h"
#include "app/Launchers.h"
#include "app/MainLogic.h"
#include "app/MainWindow.h"
#include "app/ProcessObjects.h"
#include "files/IOUtil.h"
#include "files/ReadS19.h"
#include "operations/FormCommon.h"
#include "operations/OperationCommon.h"
#include "operations/SectorProtection.h"
#include "operations/FillDlg.h"
#include "operations/PrgmDlg.h"
#include "operations/UploadDlg.h"
#include "operations/VerfyDlg.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "target/DriverLibrary.h"
#include "target/Probe.h"
#include "target/TargtCom.h"
#include "qt_app.h"
#include "test_support.h"
#include "ui/UiSeams.h"

namespace e2e {

using bhtest::App;

// The image as address -> byte, read with the program's own reader.
inline std::map<uint64_t, uint8_t> ImageBytes(const std::string& path) {
    TObjectReader reader;
    std::map<uint64_t, uint8_t> out;
    EXPECT_TRUE(reader.OpenObjectFile(path, 1));
    TBuffer buf{};
    uint64_t addr = 0;
    uint16_t len = 0;
    while (reader.NewGetBuffer64(1024, addr, buf, len))
        for (uint16_t i = 0; i < len; ++i) out[addr + i] = buf[i];
    reader.CloseObjectFile();
    return out;
}

// The first address after the image's first run (0 for an image of one run).
inline uint64_t FirstGap(const std::map<uint64_t, uint8_t>& bytes) {
    for (auto it = bytes.begin(); it != bytes.end() && std::next(it) != bytes.end(); ++it)
        if (std::next(it)->first != it->first + 1) return it->first + 1;
    return 0;
}

// The old contents a test puts in the flash before an image goes over it: never $FF,
// different from byte to byte.
inline uint8_t OldByte(uint64_t address) {
    return static_cast<uint8_t>(0x40 + ((address * 13 + (address >> 7)) & 0x3F));
}

inline std::string Last(const std::vector<std::string>& v) { return v.empty() ? "" : v.back(); }

// The name of a sample board file without its wrapping: "sample" for board.ini,
// <name> for board_<name>.ini.
inline std::string BoardStem(const std::string& boardFile) {
    if (boardFile == "board.ini") return "sample";
    return boardFile.substr(6, boardFile.size() - 6 - 4);  // board_<name>.ini
}

// The description (.kvr) that goes with a sample board file: board.ini goes with
// sample.kvr, board_<name>.ini with <name>.kvr.
inline std::string DescriptionFor(const std::string& boardFile) { return BoardStem(boardFile) + ".kvr"; }

// The name of a test run on a sample board file (the test's parameter).
inline std::string BoardParamName(const ::testing::TestParamInfo<std::string>& info) { return BoardStem(info.param); }

// Every board file shipped in data/, sorted.
inline std::vector<std::string> BoardFiles() {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(bhtest::SourceDir() + "/data")) {
        const std::string name = entry.path().filename().string();
        if (name == "board.ini" || (name.starts_with("board_") && name.ends_with(".ini"))) out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
}
inline bool Has(const std::vector<std::string>& messages, const std::string& text) {
    return std::find(messages.begin(), messages.end(), text) != messages.end();
}

// A CPU and a flash as the user chooses them: the tree nodes, `chips` chips of `bits`
// side by side on the bus from `flashStart`, the target RAM and the CPU's byte order.
struct Choice {
    const char* cpuVendor;
    const char* cpuChip;
    const char* flashVendor;
    const char* flashChip;
    int bits;
    const char* flashStart;
    const char* ramStart;
    const char* endian;
    int chips = 1;
};

class WindowEndToEnd : public ::testing::Test {
protected:
    // Copies the program-directory files for which `wanted` holds into the test's
    // program directory; numbers are shown as `display` says.
    void SetUpWindowTest(const std::function<bool(const std::string&)>& wanted,
                         DISPLAY_AS_TYPE display = DISPLAY_AS_0x) {
        App();
        TIOUtils::SetDisplayHexAs(display);
        TIOUtils::SetDefaultInputRadix(DECIMAL_RADIX);
        bh::SetDriverLibraryDirectory(bhtest::BinDir());
        for (const auto& entry : std::filesystem::directory_iterator(bhtest::BinDir())) {
            const std::string name = entry.path().filename().string();
            if (wanted(name)) std::filesystem::copy_file(entry.path(), dir_.file(name));
        }
        bh::CreateProcessObjects();
        bh::SetModalRunner(&modal_);
        bh::SetFileChooser(&chooser_);
    }
    void TearDown() override {
        if (FlashProbe && programHookSaved_) FlashProbe->ProcessMessages = program_hook_;
        bh::SetModalRunner(nullptr);
        bh::SetFileChooser(nullptr);
        if (faults_.routine_clear_faults) faults_.routine_clear_faults();
        if (faults_.flash_clear_faults) faults_.flash_clear_faults();
        if (api_.fault_clear) api_.fault_clear();
        window_.reset();
        bh::SetDriverLibraryDirectory("");
    }

    // The window on the simulated board described by `boardFile` (in the program's
    // directory), powered on afresh. The caller chooses CPU and flash.
    void OpenWindow(const std::string& boardFile) {
        ASSERT_NO_FATAL_FAILURE(StartWindow());
        const std::string path = bhtest::BinDir() + "/" + boardFile;
        if (api_.configure(path.c_str()) != 0) FAIL() << path << ": " << LastSimError();
    }

    // The window on `boardFile`, described by its .kvr (copied into the program's
    // directory), read without a word.
    void OpenDescribed(const std::string& boardFile) {
        ASSERT_NO_FATAL_FAILURE(OpenWindow(boardFile));
        sink_.Clear();
        bh::MainState& s = window_->State();
        ASSERT_TRUE(bh::ReadConfigFile(s, *TargetComm, dir_.file(DescriptionFor(boardFile)))) << Last(sink_.Texts());
        EXPECT_EQ(sink_.Count(), 0u) << Last(sink_.Texts());
        bh::ApplyButtonRule(s);
        window_->ShowState();
    }

    // The CPU and the flash chosen as the user chooses them (see Choice).
    void Choose(const Choice& c) {
        bh::TBDMToBurnhaven& w = *window_;
        bh::MainState& s = w.State();
        w.SelectCpuNode(c.cpuVendor, c.cpuChip);
        w.SelectFlashNode(c.flashVendor, c.flashChip);
        s.form.FlashWidthComboBox = std::to_string(c.bits);
        s.form.FlashChipsPerSectorComboBox = std::to_string(c.chips);
        s.form.FlashStartsAtEdit = c.flashStart;
        bh::FlashWidthComboBoxChange(s);
        bh::RebuildSectorTable(s);
        bh::FlashEEPROMPageExit(s);
        s.form.TargetRamStartEdit = c.ramStart;
        s.form.CpuEndianComboBox = c.endian;
        bh::ApplyButtonRule(s);
        w.ShowState();
        ASSERT_TRUE(w.ProgramFlashBtn->isEnabled());
    }

    // A CPU32 board chosen as the user chooses it: the CPU, `chips` flash chips of
    // `bits` side by side at `base`, the target RAM at $00200000; Program is then on.
    void ChooseCpu32Board(const char* vendor, const char* chip, int bits, int chips = 1,
                          const char* base = "$00000000") {
        Choose({"Motorola", "CPU32", vendor, chip, bits, base, "$00200000", "BIG", chips});
    }

    // The window and the sim_ tables, before the board is configured; `more` adds
    // handlers to the launchers and the CPU choice.
    void StartWindow(const std::function<void(bh::MainWindowHandlers&)>& more = {}) {
        ASSERT_NO_FATAL_FAILURE(MakeWindow(more));
        ASSERT_TRUE(api_.Resolve([](const char* n) { return bh::DriverSymbol(n); }));
        ASSERT_TRUE(faults_.Resolve([](const char* n) { return bh::DriverSymbol(n); }));
    }

    // The XScale debug handler's worker thread waits on the fake clock: every round of
    // the program's wait for it also gives it up to `ms` of real time (the program's
    // own hook keeps the windows going).
    void WaitForWorker(int ms) {
        if (!programHookSaved_) {
            program_hook_ = FlashProbe->ProcessMessages;
            programHookSaved_ = true;
        }
        auto hook = program_hook_;
        FlashProbe->ProcessMessages = [hook, ms] {
            if (hook) hook();
            for (int i = 0; i < ms && !FlashProbe->WorkerDone(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
    }

    // The window alone, with the launchers and the CPU choice (and what `more` adds).
    void MakeWindow(const std::function<void(bh::MainWindowHandlers&)>& more = {}) {
        bh::MainWindowHandlers handlers;
        bh::InstallLaunchers(handlers);
        handlers.CPUOutlineClick = [](bh::TBDMToBurnhaven& w, const std::string& vendor, const std::string& chip) {
            if (!chip.empty()) bh::CPUOutlineClick(w.State(), *TargetComm, vendor, chip);
        };
        if (more) more(handlers);
        window_ = std::make_unique<bh::TBDMToBurnhaven>(dir_.path().string(), binder_, handlers);
        ASSERT_FALSE(window_->StartupFailed());
    }

    // The scan chain editor of the main window as the user works it: a manufacturer
    // chosen, a device of the list clicked, the lengths of an unknown device typed.
    void ChooseManufacturer(const QString& name) {
        bh::TBDMToBurnhaven& w = *window_;
        const int index = w.cbManufacturer->findText(name);
        ASSERT_GE(index, 0) << name.toStdString();
        w.cbManufacturer->setCurrentIndex(index);
        emit w.cbManufacturer->activated(index);
    }
    void SelectChainDevice(int n) {
        bh::TBDMToBurnhaven& w = *window_;
        w.lbScanChainDevices->setCurrentRow(n);
        emit w.lbScanChainDevices->itemClicked(w.lbScanChainDevices->item(n));
    }
    void UnknownLengths(const char* ir, const char* bypass) {
        bh::TBDMToBurnhaven& w = *window_;
        w.edIRLength->setText(ir);
        emit w.edIRLength->textEdited(ir);
        w.edBypass->setText(bypass);
        emit w.edBypass->textEdited(bypass);
    }

    std::string LastSimError() {
        char why[256] = {};
        if (api_.last_error) api_.last_error(why, sizeof why);
        return why;
    }

    struct Outcome {
        std::string label;
        std::vector<std::string> messages;
        int ticks = 0;
        bool shown = false;       // the dialog was run
        bool eraseFirst = false;  // Program: the erase-first box was on when Program was pressed
        int gauge = 0;                   // the bar once the run has ended
        std::vector<std::string> under;  // the status line under each message, in order
    };

    // Ticks the sequence timer while `busy` holds; `during` runs before every tick.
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
            out.shown = true;
            form.ProgramBrowseButton->click();
            EXPECT_EQ(form.Controller().fields.ProgramFromFileEdit, chooser_.nextOpen);
            if (erase != form.EraseBeforeProgramCheckBox->isChecked() && form.EraseBeforeProgramCheckBox->isEnabled())
                form.EraseBeforeProgramCheckBox->click();
            EXPECT_TRUE(form.ProgramButton->isEnabled()) << sink_.Last();
            out.eraseFirst = form.EraseBeforeProgramCheckBox->isEnabled() && form.EraseBeforeProgramCheckBox->isChecked();
            form.ProgramButton->click();
            EXPECT_TRUE(window_->SequenceTimer->isActive());
            Run(out, [&] { return form.Controller().InProgress(); }, during, msPerTick);
            QApplication::processEvents();  // the form follows the controller from the event loop
            out.label = form.ProgramInProgressLabel->text().toStdString();
            return 0;
        };
        window_->ProgramFlashBtn->click();
        EXPECT_FALSE(window_->SequenceTimer->isActive());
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
            Run(out, [&] { return form.Controller().InProgress(); }, during, 2);
            out.label = form.VerifyInProgressLabel->text().toStdString();
            return 0;
        };
        window_->VerifyBtn->click();
        out.messages = sink_.Texts();
        return out;
    }

    // Erase, Blank Check or Checksum over the sectors from..to (1-based; 0 = the
    // whole chip); `beforeStart` runs just before Start is pressed.
    Outcome Scan(QPushButton* button, int from = 0, int to = 0, std::function<void(int)> during = {},
                 std::function<void(TSectorRangeForm&)> beforeStart = {}) {
        Outcome out;
        sink_.Clear();
        modal_.onRun = [&](QDialog& d) {
            auto& form = dynamic_cast<TSectorRangeForm&>(d);
            out.shown = true;
            d.show();  // as the modal run would: the dialog reads its sector table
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
            if (beforeStart) beforeStart(form);
            form.StartButton->click();
            Run(out, [&] { return !form.StartButton->isEnabled() && out.ticks < scanTickLimit_; }, during, 2);
            out.label = form.ProgressLabel->text().toStdString();
            d.hide();
            return 0;
        };
        button->click();
        out.messages = sink_.Texts();
        return out;
    }

    // A plain program of an image of two runs (at least) ends in `done` with the image
    // in the flash and keeps old contents in the gap between the runs and just after it.
    void ExpectPlainProgramKeepsOldContents(const std::string& image, const std::string& done) {
        const auto bytes = ImageBytes(dir_.file(image));
        ASSERT_FALSE(bytes.empty());
        const uint64_t last = bytes.rbegin()->first;
        const uint64_t gap = FirstGap(bytes);
        ASSERT_NE(gap, 0u);
        const std::vector<uint8_t> old{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
        Poke(gap + 0x40, old);
        Poke(last + 0x41, old);
        const Outcome o = Program(image, false);
        EXPECT_EQ(o.label, done) << Last(o.messages);
        ExpectImageInFlash(image);
        EXPECT_EQ(Peek(gap + 0x40, old.size()), old);
        EXPECT_EQ(Peek(last + 0x41, old.size()), old);
    }

    // An S-record image of `length` bytes of a fixed pattern from `at`, in records of
    // 128 bytes; returns the file's name.
    std::string WriteRunImage(uint64_t at, uint32_t length, const std::string& name = "runs.s19") {
        std::vector<std::string> lines;
        uint32_t x = static_cast<uint32_t>(at) * 2654435761u + 7;
        for (uint32_t off = 0; off < length; off += 128) {
            std::vector<uint8_t> rec(std::min<uint32_t>(128, length - off));
            for (auto& v : rec) {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                v = static_cast<uint8_t>(x);
            }
            lines.push_back(readertest::SRec(3, static_cast<uint32_t>(at + off), rec));
        }
        lines.push_back("S70500000000FA");
        bhtest::WriteFile(dir_.file(name), readertest::Lines(lines));
        return name;
    }

    // An image over the edges of its units: `unit` bytes a unit (a bus write, an
    // MPC5554 doubleword, a CMF block), `at` a unit boundary. Two records (ELF segments
    // with `elf64`): [at + 1, at + 2u + 1) and [at + 2u + 2, at + 4u + 1), so its first
    // unit, the unit of the one-byte gap between them and its last unit all hold bytes
    // outside the image. Returns the file's name and the image as address -> byte.
    std::pair<std::string, std::map<uint64_t, uint8_t>> WriteEdgeImage(uint64_t at, uint32_t unit, bool elf64) {
        std::vector<uint8_t> first(2 * unit), second(2 * unit - 1);
        for (size_t i = 0; i < first.size(); ++i) first[i] = static_cast<uint8_t>(0x21 + 3 * i);
        for (size_t i = 0; i < second.size(); ++i) second[i] = static_cast<uint8_t>(0x80 + 5 * i);
        const uint64_t a = at + 1, b = at + 2 * unit + 2;
        std::map<uint64_t, uint8_t> bytes;
        for (size_t i = 0; i < first.size(); ++i) bytes[a + i] = first[i];
        for (size_t i = 0; i < second.size(); ++i) bytes[b + i] = second[i];
        return {WriteImage(bytes, elf64 ? "edges.elf" : "edges.s19", elf64), bytes};
    }

    // An image of `bytes` (address -> byte) named `name`: each run of consecutive
    // addresses in S3 records of at most 32 bytes, or, with `elf64`, one segment of a
    // 64-bit big-endian ELF file. Returns the name.
    std::string WriteImage(const std::map<uint64_t, uint8_t>& bytes, const std::string& name, bool elf64) {
        std::vector<std::pair<uint64_t, std::vector<uint8_t>>> runs;
        for (const auto& [a, v] : bytes) {
            if (runs.empty() || runs.back().first + runs.back().second.size() != a) runs.push_back({a, {}});
            runs.back().second.push_back(v);
        }
        if (elf64) {
            readertest::ElfLayout elf;
            elf.cls = 2;
            elf.big = true;
            for (const auto& [a, data] : runs) elf.segs.push_back(readertest::ElfSeg{1, 5, a, a, data});
            bhtest::WriteFile(dir_.file(name), readertest::MakeElf(elf));
            return name;
        }
        std::vector<std::string> lines;
        for (const auto& [a, data] : runs)
            for (size_t off = 0; off < data.size(); off += 32) {
                const std::vector<uint8_t> rec(data.begin() + off, data.begin() + std::min(off + 32, data.size()));
                lines.push_back(readertest::SRec(3, static_cast<uint32_t>(a + off), rec));
            }
        lines.push_back("S70500000000FA");
        bhtest::WriteFile(dir_.file(name), readertest::Lines(lines));
        return name;
    }

    // The image of WriteEdgeImage programmed over old contents in every byte around it
    // (the unit before it to the unit after it): a plain program ends in `done` with the
    // flash byte for byte the image over those contents, and Verify matches. With
    // `eraseFirst` the sector (holding all of them) is erased first: the bytes outside
    // the image are then $FF, what the flash holds, and nothing reports a failure.
    void ExpectEdgesKeepTheFlashContents(uint64_t at, uint32_t unit, bool eraseFirst, const std::string& done,
                                         bool elf64 = false) {
        const auto [image, bytes] = WriteEdgeImage(at, unit, elf64);
        const uint64_t from = at - unit, to = at + 6 * unit;
        std::vector<uint8_t> want(to - from);
        for (uint64_t p = from; p < to; ++p) {
            const auto it = bytes.find(p);
            const uint8_t old = static_cast<uint8_t>(0x40 + (p & 0x3F));
            if (it == bytes.end()) Poke(p, {old});
            want[p - from] = it != bytes.end() ? it->second : eraseFirst ? 0xFF : old;
        }
        const Outcome o = Program(image, eraseFirst);
        EXPECT_EQ(o.label, done) << Last(o.messages);
        const std::vector<uint8_t> got = Peek(from, want.size());
        for (size_t i = 0; i < want.size(); ++i)
            EXPECT_EQ(got[i], want[i]) << "at " << std::hex << from + i << (bytes.count(from + i) ? " (image)" : "");
        const Outcome v = Verify(image);
        EXPECT_EQ(v.label, "Flash Content Matches File") << Last(v.messages);
    }

    // With the image in the flash Verify finds it there; with one byte changed behind
    // the program's back it does not.
    void ExpectVerifyMatchesAndFindsAChangedByte(const std::string& image) {
        const Outcome v = Verify(image);
        EXPECT_EQ(v.label, "Flash Content Matches File") << Last(v.messages);
        const auto bytes = ImageBytes(dir_.file(image));
        ASSERT_FALSE(bytes.empty());
        const uint64_t at = bytes.begin()->first + 0x10;
        const uint8_t was = Peek(at, 1)[0];
        Poke(at, {static_cast<uint8_t>(was ^ 0x5A)});
        const Outcome bad = Verify(image);
        EXPECT_NE(bad.label, "Flash Content Matches File");
        Poke(at, {was});
    }

    // On a flash of at least two sectors with the image programmed: Checksum and Blank
    // Check of sector 1 report its sum and its first programmed byte; erasing sector 1
    // leaves sector 2 as it was; then the whole chip is erased, blank and sums to $FF
    // a byte.
    void ExpectSectorScansOverTheImage() {
        const bh::SectorTable sectors = window_->State().sectors;
        ASSERT_GE(sectors.Count(), 2u);
        const bh::FlashSector one = sectors.sectors[0], two = sectors.sectors[1];
        const std::vector<uint8_t> first = Peek(one.start, one.size), second = Peek(two.start, two.size);

        uint32_t sum = 0;
        for (uint8_t v : first) sum += v;
        char text[64];
        std::snprintf(text, sizeof text, "Check Sum = %08X", sum);
        Outcome o = Scan(window_->ChecksumBtn, 1, 1);
        EXPECT_EQ(o.label, text) << Last(o.messages);

        // Sector 1 holds the image: the blank check names its first byte.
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

    // One run in an open dialog: `start` sets the dialog up and presses its start
    // button, then the sequence timer ticks while the run is in progress (`during`
    // before every tick); `after` runs once the run has ended.
    struct DialogRun {
        std::function<void(QDialog&)> start;
        std::function<void(int)> during = {};
        std::function<void(QDialog&)> after = {};
    };

    // Runs each of `runs` in turn in the one dialog `opener` opens. Each outcome holds
    // the run's messages, its status line and bar once it has ended, and in `under` the
    // status line standing when each of its messages was shown (what the user reads
    // under the message box), in order.
    std::vector<Outcome> RunOperations(QPushButton* opener, const std::vector<DialogRun>& runs) {
        bhtest::ops::LabelAtMessage noting(sink_);
        bh::ScopedMessageSink scope(noting);
        std::vector<Outcome> outs;
        sink_.Clear();
        modal_.onRun = [&](QDialog& d) {
            auto& form = dynamic_cast<TOperationForm&>(d);
            noting.frame = &form.Frame();
            d.show();
            for (const DialogRun& run : runs) {
                Outcome out;
                out.shown = true;
                run.start(d);
                Run(out, [&] { return form.Frame().InProgress() && out.ticks < 100000; }, run.during, 2);
                QApplication::processEvents();
                out.label = form.Frame().View().Label;
                out.gauge = form.Frame().View().Gauge;
                out.messages = sink_.Texts();
                for (const auto& [message, label] : noting.shown) out.under.push_back(label);
                sink_.Clear();
                noting.shown.clear();
                if (run.after) run.after(d);
                outs.push_back(std::move(out));
            }
            d.hide();
            noting.frame = nullptr;
            return 0;
        };
        opener->click();
        return outs;
    }

    // One run of the dialog `opener` opens (see RunOperations).
    Outcome RunOperation(QPushButton* opener, const std::function<void(QDialog&)>& start,
                         const std::function<void(int)>& during) {
        std::vector<Outcome> outs = RunOperations(opener, {{start, during}});
        return outs.empty() ? Outcome{} : outs.front();
    }

    // On the open board, with `image` (an image inside the flash) at hand, in one dialog
    // of every timed dialog the board offers: a run completes, then each of the faults
    // below ends the next run, and a run after it completes again. A fault meets the run
    // in its first step (before the run has shown a progress text of its own) or in the
    // middle of it: a pulled cable, an error reply, a protected sector (the dialogs that
    // erase, on a chip that reports protection and that they do not unprotect), an upload
    // file in a missing folder. A failed run ends with a status line that says it did not
    // complete, already under each message it shows, and its bar at 0: never the last
    // run's completion, never an empty line, never a progress text. Returns the cases
    // run, as "<dialog>: <fault>".
    std::vector<std::string> ExpectCommFailuresEndRunsAsNotCompleted(const std::string& image) {
        std::vector<std::string> ran;
        ExpectCommFailuresEndRunsAsNotCompleted(image, ran);
        return ran;
    }
    void ExpectCommFailuresEndRunsAsNotCompleted(const std::string& image, std::vector<std::string>& ran) {
        const bh::MainState& state = window_->State();
        const bh::SectorTable sectors = state.sectors;
        ASSERT_GE(sectors.Count(), 1u);
        const uint64_t first = sectors.sectors[0].start;
        const int digits = state.AddressDigits();
        const auto address = [&](uint64_t a) {
            return QString::fromStdString(TIOUtils::NumberToString(static_cast<int64_t>(a), digits));
        };
        const auto bytes = ImageBytes(dir_.file(image));
        ASSERT_FALSE(bytes.empty());
        // The sector the image starts in: the first that Program's erase first erases.
        uint32_t imageSector = 1;
        for (uint32_t n = 1; n <= sectors.Count(); ++n) {
            const bh::FlashSector& s = sectors.sectors[n - 1];
            if (bytes.begin()->first >= s.start && bytes.begin()->first - s.start < s.size) imageSector = n;
        }
        // A chip that reports protected sectors and is not unprotected by the runs.
        const bool refusesProtected =
            state.flash_iniFile && TSectorProtection::Reported(*state.flash_iniFile, state.FlashCommandType()) &&
            !TSectorProtection::HasUnprotectSteps(*state.flash_iniFile, state.FlashCommandType());
        const auto protectedText = [&](uint32_t n) {
            return "Sector " + std::to_string(n) + " (" + bh_ops::HexDigits(sectors.sectors[n - 1].start, digits) +
                   ") is protected: nothing was erased";
        };
        const auto sectorOne = [](QDialog& d) {
            auto& form = dynamic_cast<TSectorRangeForm&>(d);
            form.SpecificSectorsRadio->click();
            form.FromComboBox->setCurrentIndex(0);
            form.ToComboBox->setCurrentIndex(0);
            emit form.FromComboBox->activated(0);
            emit form.ToComboBox->activated(0);
        };
        const auto pressStart = [](QDialog& d) { dynamic_cast<TSectorRangeForm&>(d).StartButton->click(); };
        const auto program = [&](bool eraseFirst) {
            return [&, eraseFirst](QDialog& d) {
                auto& form = dynamic_cast<TProgramDialogForm&>(d);
                chooser_.nextOpen = dir_.file(image);
                form.ProgramBrowseButton->click();
                if (form.EraseBeforeProgramCheckBox->isChecked() != eraseFirst &&
                    form.EraseBeforeProgramCheckBox->isEnabled())
                    form.EraseBeforeProgramCheckBox->click();
            };
        };
        const auto pressProgram = [](QDialog& d) { dynamic_cast<TProgramDialogForm&>(d).ProgramButton->click(); };
        struct Dialog {
            const char* name;
            QPushButton* opener;
            std::function<void(QDialog&)> setUp;  // the entries, before the first run
            std::function<void(QDialog&)> press;  // the start button
            uint32_t erases = 0;                  // the first sector its runs erase (0: none)
            const char* aborted = "Sequence Aborted";
        };
        const std::vector<Dialog> dialogs = {
            {"Program", window_->ProgramFlashBtn, program(false), pressProgram},
            {"Program with erase first", window_->ProgramFlashBtn, program(true), pressProgram, imageSector},
            {"Verify", window_->VerifyBtn,
             [&](QDialog& d) {
                 chooser_.nextOpen = dir_.file(image);
                 dynamic_cast<TVerifyDialogForm&>(d).VerifyBrowseButton->click();
             },
             [](QDialog& d) { dynamic_cast<TVerifyDialogForm&>(d).VerifyButton->click(); }},
            {"Erase", window_->EraseFlashBtn, sectorOne, pressStart, 1},
            {"Blank Check", window_->BlankCheckBtn, sectorOne, pressStart},
            {"Checksum", window_->ChecksumBtn, sectorOne, pressStart},
            {"Fill", window_->FillBtn,
             [&](QDialog& d) {
                 auto& form = dynamic_cast<TFillDialogForm&>(d);
                 form.FillValueEdit->setText("$5A");
                 form.FillSizeComboBox->setCurrentIndex(form.FillSizeComboBox->findText("8"));
                 form.FillFromEdit->setText(address(first));
                 form.FillToEdit->setText(address(first + 0xFF));
             },
             [](QDialog& d) { dynamic_cast<TFillDialogForm&>(d).FillButton->click(); }},
            {"Upload", window_->UploadFlashBtn,
             [&](QDialog& d) {
                 auto& form = dynamic_cast<TUploadFlashForm&>(d);
                 chooser_.nextSave = dir_.file("upload.s19");
                 form.ProgramBrowseButton->click();
                 form.StartUploadAtEdit->setText(address(first));
                 form.EndUploadAtEdit->setText(address(first + 0xFFF));
             },
             [](QDialog& d) { dynamic_cast<TUploadFlashForm&>(d).UploadButton->click(); }, 0, "Upload Aborted"},
        };
        struct Fault {
            const char* name;
            bool firstStep;  // on before the start button is pressed, else at the first tick
            std::function<bool(const Dialog&)> applies;
            std::function<void(QDialog&)> on, off;
            std::function<std::string(const Dialog&)> label;  // the status line ("" any that says so)
            bool message = true;                              // a message says why
        };
        const auto any = [](const Dialog&) { return true; };
        const auto aborted = [](const Dialog& dialog) { return std::string(dialog.aborted); };
        const auto notSaid = [](const Dialog&) { return std::string(); };
        const auto cableOn = [&](QDialog&) { api_.fault_cable_disconnected(1); };
        const auto cableOff = [&](QDialog&) { api_.fault_cable_disconnected(0); };
        const auto errorOn = [&](QDialog&) { api_.fault_error_on_command(1, 17); };
        const auto errorOff = [&](QDialog&) { api_.fault_error_on_command(0, 0); };
        const auto protect = [&](int on) {
            return [&, on](QDialog&) {
                for (uint32_t n : {1u, imageSector}) ASSERT_EQ(faults_.flash_protect(sectors.sectors[n - 1].start, on), 0);
            };
        };
        const std::vector<Fault> faults = {
            {"cable pulled before the start", true, any, cableOn, cableOff, aborted},
            {"error reply to the first command", true, any, errorOn, errorOff, aborted},
            {"cable pulled during the run", false, any, cableOn, cableOff, notSaid},
            {"error reply during the run", false, any, errorOn, errorOff, notSaid},
            {"protected sector", true, [&](const Dialog& dialog) { return dialog.erases != 0 && refusesProtected; },
             protect(1), protect(0), [&](const Dialog& dialog) { return protectedText(dialog.erases); }, false},
            {"upload file in a missing folder", true,
             [&](const Dialog& dialog) { return dialog.opener == window_->UploadFlashBtn; },
             [&](QDialog& d) {
                 dynamic_cast<TUploadFlashForm&>(d).UploadToFileEdit->setText(
                     QString::fromStdString(dir_.file("missing/upload.s19")));
             },
             [&](QDialog& d) {
                 dynamic_cast<TUploadFlashForm&>(d).UploadToFileEdit->setText(
                     QString::fromStdString(dir_.file("upload.s19")));
             },
             aborted},
        };
        for (const Dialog& dialog : dialogs) {
            // Dialogs the board does not offer, and an upload S-records cannot hold.
            if (!dialog.opener->isEnabled()) continue;
            if (dialog.opener == window_->UploadFlashBtn && first + 0xFFF > 0xFFFFFFFFull) continue;
            SCOPED_TRACE(dialog.name);
            // The dialogs opened, each with its runs: a fault in the middle of a run in a
            // dialog of its own; a fault of the first step in a dialog whose run before it
            // completed. (Some dialogs stay off after a failed run: only Close is left.)
            // The faults of the middle come first, so that the completed runs leave the
            // image in the flash for Verify.
            struct Session {
                std::vector<DialogRun> runs;
                std::vector<const Fault*> faults;  // of each run, null for a run that completes
            };
            std::vector<Session> sessions;
            const auto setUpAndPress = [&](QDialog& d) {
                dialog.setUp(d);
                dialog.press(d);
            };
            QDialog* open = nullptr;
            bool injected = false;
            for (bool firstStep : {false, true}) {
                for (const Fault& fault : faults) {
                    if (fault.firstStep != firstStep || !fault.applies(dialog)) continue;
                    ran.push_back(std::string(dialog.name) + ": " + fault.name);
                    if (!firstStep) {
                        sessions.push_back({{{[&](QDialog& d) {
                                                  open = &d;
                                                  injected = false;
                                                  setUpAndPress(d);
                                              },
                                              [&](int tick) {
                                                  if (tick != 0) return;
                                                  fault.on(*open);
                                                  injected = true;
                                              },
                                              [&](QDialog& d) {
                                                  fault.off(d);
                                                  EXPECT_TRUE(injected) << fault.name;
                                              }}},
                                            {&fault}});
                        continue;
                    }
                    sessions.push_back({{{setUpAndPress},
                                         {[&](QDialog& d) {
                                              EXPECT_TRUE(dynamic_cast<TOperationForm&>(d).Frame().View().StartEnabled);
                                              fault.on(d);
                                              dialog.press(d);
                                          },
                                          {},
                                          fault.off}},
                                        {nullptr, &fault}});
                }
            }
            for (const Session& session : sessions) {
                const std::vector<Outcome> outs = RunOperations(dialog.opener, session.runs);
                ASSERT_EQ(outs.size(), session.runs.size());
                for (size_t i = 0; i < outs.size(); ++i) {
                    const Outcome& o = outs[i];
                    const Fault* fault = session.faults[i];
                    SCOPED_TRACE(fault ? fault->name : "a run that completes");
                    if (!fault) {
                        EXPECT_TRUE(Completed(o.label)) << o.label << " " << Last(o.messages);
                        continue;
                    }
                    const std::string want = fault->label(dialog);
                    if (want.empty()) {
                        EXPECT_TRUE(NotCompleted(o.label)) << o.label << " " << Last(o.messages);
                    } else {
                        EXPECT_EQ(o.label, want) << Last(o.messages);
                    }
                    EXPECT_EQ(o.gauge, 0) << o.label;
                    // Every message the run shows already stands over the status line that
                    // says so.
                    EXPECT_EQ(o.under.size(), o.messages.size());
                    for (const std::string& label : o.under)
                        EXPECT_TRUE(NotCompleted(label)) << label << " " << Last(o.messages);
                    if (fault->message) {
                        EXPECT_FALSE(o.messages.empty()) << o.label;
                    }
                }
            }
        }
    }

    // A status line that says a run did not complete.
    static bool NotCompleted(const std::string& label) {
        return label == "Sequence Aborted" || label == "Upload Aborted" ||
               (label.find("Failed") != std::string::npos && label.find("Complete") == std::string::npos) ||
               label.ends_with(") is protected: nothing was erased");
    }

    // A status line of a run that completed.
    static bool Completed(const std::string& label) {
        return label.ends_with("Complete") || label == "Blank Check Passed" ||
               label == "Flash Content Matches File" || label.starts_with("Check Sum = ");
    }

    // The board's bytes, read and written past the debug link.
    std::vector<uint8_t> Peek(uint64_t at, size_t n) {
        std::vector<uint8_t> out(n);
        EXPECT_EQ(api_.peek(at, out.data(), n), 0) << std::hex << at;
        return out;
    }
    void Poke(uint64_t at, const std::vector<uint8_t>& bytes) {
        ASSERT_EQ(api_.poke(at, bytes.data(), bytes.size()), 0) << std::hex << at;
    }

    // With BH_SCREENSHOT_DIR set, the dialog is also saved as <dir>/<name>.png.
    static void Shoot(QWidget& form, const char* name) {
        if (const char* dir = std::getenv("BH_SCREENSHOT_DIR")) {
            form.resize(form.sizeHint().expandedTo(QSize(480, 0)));
            EXPECT_TRUE(form.grab().save(QString::fromUtf8(dir) + "/" + name + ".png"));
        }
    }

    // Every byte of the image is in the flash.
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
    std::unique_ptr<bh::TBDMToBurnhaven> window_;
    int scanTickLimit_ = 40000;  // Scan gives up on a dialog still busy after this many ticks
    std::function<void()> program_hook_;  // the program's own wait hook
    bool programHookSaved_ = false;
};

// A test run once on every sample board, the board file its parameter (instantiate
// with `::testing::ValuesIn(BoardFiles())` and `BoardParamName`): the program
// directory holds the description files, every board's .kvr and the MPC5554's
// files; the XScale boards' debug handler gets its time.
class EveryBoardEndToEnd : public WindowEndToEnd, public ::testing::WithParamInterface<std::string> {
protected:
    void SetUp() override {
        SetUpWindowTest([](const std::string& name) {
            return name == "cpu.ini" || name == "flash.ini" || name.ends_with(".mcs") || name.ends_with(".kvr") ||
                   name.starts_with("mpc5554_");
        });
        WaitForWorker(200);  // the XScale boards' debug handler
    }
};

}  // namespace e2e
