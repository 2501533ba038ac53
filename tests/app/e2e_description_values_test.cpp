// A value in cpu.ini or flash.ini that the program cannot use is refused with one
// message naming the file, the section and the key, and nothing runs on it. Each case
// is a copy of the shipped description files with one key changed, in the test's own
// program directory; the main window starts on them, reads the board's .kvr as File >
// Open does, and erases or programs on the simulated board.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include "app/BoardFileWindow.h"
#include "app/CpDialog.h"
#include "board_log.h"
#include "app/MenuHandlers.h"
#include "app/Settings.h"
#include "e2e_window_fixture.h"
#include "files/LargeIniFile.h"
#include "operations/PrgmDlg.h"

namespace {

using e2e::Last;

// `text` with the line of `key` in section [`section`] replaced by `line` ("" takes
// it out); a key the section lacks gets `line` just after the header.
std::string WithKey(const std::string& text, const std::string& section, const std::string& key,
                    const std::string& line) {
    const std::string header = "\n[" + section + "]\n";
    const size_t head = text.find(header);
    EXPECT_NE(head, std::string::npos) << section;
    if (head == std::string::npos) return text;
    const size_t body = head + header.size();
    const size_t end = std::min(text.find("\n[", body), text.size());
    const size_t at = text.find("\n" + key + "=", body - 1);
    std::string out = text;
    const std::string added = line.empty() ? "" : line + "\n";
    if (at == std::string::npos || at >= end) return out.insert(body, added);
    const size_t eol = text.find('\n', at + 1);
    return out.replace(at + 1, eol - at, added);
}

// Where the message comes: at the start (the chip is left out; the board file naming
// it is then not read), reading the board file, at Erase or Program before the board
// is touched, or once the run's Start (Erase) or Program button is pressed, with
// Program erasing first (`...Run`: nothing may reach the board from that press on).
enum class Stage { StartUp, BoardFile, Erase, Program, EraseRun, ProgramRun };

struct Board {
    const char* sim;    // the simulated board
    const char* kvr;    // its description
    const char* image;  // an image that fits it
};
const Board kLpc{"board_lpc2138.ini", "lpc2138.kvr", "arm_app.hex"};
const Board kSc520{"board_sc520.ini", "sc520.kvr", "sc520_app.s19"};
const Board kSample{"board.ini", "sample.kvr", "sample_app.s19"};
const Board kMpc555{"board_mpc555.ini", "mpc555.kvr", "ppc_app.s19"};
const Board kSam7{"board_sam7.ini", "sam7.kvr", "arm_app.hex"};
const Board kMpc5554{"board_mpc5554.ini", "mpc5554.kvr", "ppc_app.s19"};

class DescriptionValues : public e2e::WindowEndToEnd {
protected:
    void SetUp() override {
        SetUpWindowTest([](const std::string& name) {
            return name == "cpu.ini" || name == "flash.ini" || name.ends_with(".mcs") || name.ends_with(".kvr") ||
                   name.starts_with("arm_app") || name.starts_with("sc520_app") || name.starts_with("sample_app") ||
                   name.starts_with("ppc_app") || name.starts_with("mpc5554_");
        });
        cpu_ = bhtest::ReadFile(dir_.file("cpu.ini"));
        flash_ = bhtest::ReadFile(dir_.file("flash.ini"));
    }

    // The window on `b` with the description files as given, then its .kvr read as
    // File > Open reads it; every message of the way is kept in `said_`.
    bool StartAndRead(const Board& b, const std::string& cpu, const std::string& flash) {
        bhtest::WriteFile(dir_.file("cpu.ini"), cpu);
        bhtest::WriteFile(dir_.file("flash.ini"), flash);
        sink_.Clear();
        said_.clear();
        [&] { ASSERT_NO_FATAL_FAILURE(OpenWindow(b.sim)); }();
        if (!window_) return false;
        Keep();
        const bool read = bh::ReadConfigFile(window_->State(), *TargetComm, dir_.file(b.kvr));
        Keep();
        bh::ApplyButtonRule(window_->State());
        window_->ShowState();
        return read;
    }
    // The window as the program starts it on `b`, reading the board file of the last
    // session (burnhaven.ini's ConfigurationFile) through the window's own handler.
    void StartAsTheProgramDoes(const Board& b) {
        bh::SettingsFile(dir_.file("burnhaven.ini")).WriteConfigurationFile(dir_.file(b.kvr));
        sink_.Clear();
        ASSERT_NO_FATAL_FAILURE(
            StartWindow([](bh::MainWindowHandlers& h) { bh::InstallBoardFileHandlers(h, *TargetComm); }));
        const std::string path = bhtest::BinDir() + "/" + b.sim;
        ASSERT_EQ(api_.configure(path.c_str()), 0) << LastSimError();
    }
    void Keep() {
        const auto texts = sink_.Texts();
        said_.insert(said_.end(), texts.begin(), texts.end());
        sink_.Clear();
    }
    // Commands the board received other than opening and closing the link.
    size_t TargetCommands(size_t from, size_t to = SIZE_MAX) {
        const auto log = bhtest::BoardLog(api_);
        size_t n = 0;
        for (size_t i = from; i < std::min(to, log.size()); ++i)
            if (log[i].size() > 1 && log[i][1] != 0xF0 && log[i][1] != 0x1C) ++n;
        return n;
    }

    std::string cpu_, flash_;
    std::vector<std::string> said_;
};

// Each case: one key changed; the one message, where it comes, and that nothing ran.
TEST_F(DescriptionValues, ABadValueIsRefusedByFileSectionAndKeyAndNothingRunsOnIt) {
    const std::string C = dir_.file("cpu.ini"), F = dir_.file("flash.ini");
    const std::string ram = "the bytes of RAM from the target RAM start that the runs may use, a number from $0 to "
                            "$FFFFFFFF";
    // The LPC's flash.ini giving a RAM of `size` bytes (as shown), short of what its runs need.
    const auto lpcRamTooSmall = [&](const std::string& size) {
        return F + ", section [LPC2138], key TargetRamSize: the RAM of " + size +
               " bytes it gives is too small for the runs, which need 0x880 bytes from the target RAM start (1 KB "
               "of data and the 0x80 stack above the RAM start + 0x400)";
    };
    struct Case {
        const char* what;
        const Board* board;
        bool inCpu;  // the key is in cpu.ini, else in flash.ini
        const char* section;
        const char* key;
        const char* line;  // in place of the shipped one ("" takes it out)
        Stage stage;       // where the message comes
        std::string message;  // "" for a case that runs through
    };
    const std::vector<Case> cases = {
        {"as shipped", &kLpc, false, "LPC2138", "TargetRamSize", "TargetRamSize=$2000", Stage::Erase, ""},
        {"TargetRamSize not a number (flash.ini)", &kLpc, false, "LPC2138", "TargetRamSize", "TargetRamSize=abc",
         Stage::Erase, F + ", section [LPC2138], key TargetRamSize: 'abc' is not valid; it takes " + ram},
        {"TargetRamSize not a number (cpu.ini)", &kSc520, true, "SC520", "TargetRamSize", "TargetRamSize=abc",
         Stage::Erase, C + ", section [SC520], key TargetRamSize: 'abc' is not valid; it takes " + ram},
        {"TargetRamSize of 0", &kLpc, false, "LPC2138", "TargetRamSize", "TargetRamSize=0", Stage::Erase,
         lpcRamTooSmall("0x0")},
        {"TargetRamSize of $800 on the LPC", &kLpc, false, "LPC2138", "TargetRamSize", "TargetRamSize=$800",
         Stage::Erase, lpcRamTooSmall("0x800")},
        {"TargetRamSize of $880 on the LPC", &kLpc, false, "LPC2138", "TargetRamSize", "TargetRamSize=$880",
         Stage::Erase, ""},
        {"TargetRamSize of $7FF on the SC520 board", &kSc520, true, "SC520", "TargetRamSize", "TargetRamSize=$7FF",
         Stage::Erase,
         C + ", section [SC520], key TargetRamSize: the RAM of 0x7FF bytes it gives is too small for the runs, "
             "which need 0x800 bytes from the target RAM start (1 KB of data above the RAM start + 0x400)"},
        {"TargetRamSize of $FFFFFFFF, not -1", &kLpc, false, "LPC2138", "TargetRamSize", "TargetRamSize=$FFFFFFFF",
         Stage::Erase, ""},
        {"Endian=SIDEWAYS", &kLpc, true, "LPC2138", "Endian", "Endian=SIDEWAYS", Stage::BoardFile,
         C + ", section [LPC2138], key Endian: 'SIDEWAYS' is not valid; it takes the CPU's byte order: BIG, LITTLE "
             "or BOTH"},
        {"MaxDataBusWidth=0", &kLpc, true, "LPC2138", "MaxDataBusWidth", "MaxDataBusWidth=0", Stage::BoardFile,
         C + ", section [LPC2138], key MaxDataBusWidth: '0' is not valid; it takes the data bus width in bytes: 1, "
             "2, 4 or 8"},
        {"AddressBusWidth=100", &kLpc, true, "LPC2138", "AddressBusWidth", "AddressBusWidth=100", Stage::BoardFile,
         C + ", section [LPC2138], key AddressBusWidth: '100' is not valid; it takes the address width in bytes, 1 "
             "to 8 (8 is a 64-bit address space, the others 32-bit)"},
        {"Sim1=garbage", &kLpc, true, "LPC2138", "Sim1", "Sim1=garbage", Stage::BoardFile,
         C + ", section [LPC2138], key Sim1: 'garbage' is not valid; it takes <name>:<address>:<size in bits: 8, "
             "16, 24 or 32>:<reset value>:<access type>"},
        {"no LoadFileLE", &kLpc, true, "LPC2138", "LoadFileLE", "", Stage::Erase,
         C + ", section [LPC2138]: the key LoadFileLE is missing or empty; it takes the name of the CPU's routine "
             "file, in the program's data folder"},
        {"TargetRamSize of $800 when programming", &kLpc, false, "LPC2138", "TargetRamSize", "TargetRamSize=$800",
         Stage::Program, lpcRamTooSmall("0x800")},
        // Keys read as plain integers: the conversion's text, after the file, the section
        // and the key.
        {"SectorSize2 with a letter O", &kLpc, false, "LPC2138", "SectorSize2", "SectorSize2=1O000", Stage::StartUp,
         F + ", section [LPC2138], key SectorSize2: '1O000' is not a valid integer value"},
        {"ProgramSequence not a number", &kSc520, false, "AMD:LV8/16", "ProgramSequence", "ProgramSequence=abc",
         Stage::ProgramRun, F + ", section [AMD:LV8/16], key ProgramSequence: 'abc' is not a valid integer value"},
        {"IapClockKhz not a number", &kLpc, false, "LPC2138", "IapClockKhz", "IapClockKhz=fast", Stage::Erase,
         F + ", section [LPC2138], key IapClockKhz: 'fast' is not a valid integer value"},
        {"IapClockKhz not a number when programming", &kLpc, false, "LPC2138", "IapClockKhz", "IapClockKhz=fast",
         Stage::Program, F + ", section [LPC2138], key IapClockKhz: 'fast' is not a valid integer value"},
        {"IapClockKhz of 12000", &kLpc, false, "LPC2138", "IapClockKhz", "IapClockKhz=12000", Stage::EraseRun, ""},
        {"SectorEraseWaitTime not a number", &kSc520, false, "AMD:LV8/16", "SectorEraseWaitTime",
         "SectorEraseWaitTime=1s", Stage::EraseRun,
         F + ", section [AMD:LV8/16], key SectorEraseWaitTime: '1s' is not a valid integer value"},
        {"SectorEraseSequence not a number when programming", &kSc520, false, "AMD:LV8/16", "SectorEraseSequence",
         "SectorEraseSequence=six", Stage::ProgramRun,
         F + ", section [AMD:LV8/16], key SectorEraseSequence: 'six' is not a valid integer value"},
        // The sample board (Am29LV160DB, 16 bits), as shipped: Erase and Program with erase first.
        {"sample as shipped, erase", &kSample, false, "AMD:LV8/16", "ResetSequence", "ResetSequence=1",
         Stage::EraseRun, ""},
        {"sample as shipped, program", &kSample, false, "AMD:LV8/16", "ResetSequence", "ResetSequence=1",
         Stage::ProgramRun, ""},
        // A step address past the address space: Erase and Program alike, before the board.
        {"16SectorErase1A=99999999999", &kSample, false, "AMD:LV8/16", "16SectorErase1A",
         "16SectorErase1A=99999999999", Stage::Erase,
         F + ", section [AMD:LV8/16], key 16SectorErase1A: '99999999999' is not valid; it takes ..."},
        {"16SectorErase1A=$123456789", &kSample, false, "AMD:LV8/16", "16SectorErase1A", "16SectorErase1A=$123456789",
         Stage::Erase, F + ", section [AMD:LV8/16], key 16SectorErase1A: '$123456789' is not valid; it takes ..."},
        {"16SectorErase1A=99999999999 when programming", &kSample, false, "AMD:LV8/16", "16SectorErase1A",
         "16SectorErase1A=99999999999", Stage::Program,
         F + ", section [AMD:LV8/16], key 16SectorErase1A: '99999999999' is not valid; it takes ..."},
        {"16GetProtection1A=99999999999", &kSample, false, "AMD:LV8/16", "16GetProtection1A",
         "16GetProtection1A=99999999999", Stage::Erase,
         F + ", section [AMD:LV8/16], key 16GetProtection1A: '99999999999' is not valid; it takes ..."},
        // A protection check that cannot be read refuses, never finds "no protected sector".
        {"16GetProtection4D=abc", &kSample, false, "AMD:LV8/16", "16GetProtection4D", "16GetProtection4D=abc",
         Stage::Erase, F + ", section [AMD:LV8/16], key 16GetProtection4D: 'abc' is not valid; it takes ..."},
        {"16GetProtection1A=abc", &kSample, false, "AMD:LV8/16", "16GetProtection1A", "16GetProtection1A=abc",
         Stage::Erase, F + ", section [AMD:LV8/16], key 16GetProtection1A: 'abc' is not valid; it takes ..."},
        {"ProtectionMask=0", &kSample, false, "AMD:LV8/16", "ProtectionMask", "ProtectionMask=0", Stage::Erase,
         F + ", section [AMD:LV8/16], key ProtectionMask: '0' is not valid; it takes ..."},
        // Counts the routine cannot use: refused with the flash as it was (erase first on).
        {"ProgramSequence missing", &kSample, false, "AMD:LV8/16", "ProgramSequence", "", Stage::ProgramRun,
         F + ", section [AMD:LV8/16]: the key ProgramSequence is missing or empty; it takes the number of Program "
             "steps, 1 to 6"},
        {"ProgramSequence=0", &kSample, false, "AMD:LV8/16", "ProgramSequence", "ProgramSequence=0",
         Stage::ProgramRun,
         F + ", section [AMD:LV8/16], key ProgramSequence: '0' is not valid; it takes the number of Program steps, 1 "
             "to 6"},
        {"ProgramSequence=-1", &kSample, false, "AMD:LV8/16", "ProgramSequence", "ProgramSequence=-1",
         Stage::ProgramRun,
         F + ", section [AMD:LV8/16], key ProgramSequence: '-1' is not valid; it takes the number of Program steps, "
             "1 to 6"},
        {"ProgramSequence=7", &kSample, false, "AMD:LV8/16", "ProgramSequence", "ProgramSequence=7",
         Stage::ProgramRun,
         F + ", section [AMD:LV8/16], key ProgramSequence: '7' is not valid; it takes the number of Program steps, 1 "
             "to 6"},
        {"SectorEraseWaitTime=2000000000", &kSample, false, "AMD:LV8/16", "SectorEraseWaitTime",
         "SectorEraseWaitTime=2000000000", Stage::Erase,
         F + ", section [AMD:LV8/16], key SectorEraseWaitTime: '2000000000' is not valid; it takes the ticks of 15.6 "
             "ms to wait after each sector's erase, 0 to 3840 (one minute)"},
        {"2ndChipStartAddress=garbage", &kSample, false, "Am29LV160DB", "2ndChipStartAddress",
         "2ndChipStartAddress=garbage", Stage::Erase,
         F + ", section [Am29LV160DB], key 2ndChipStartAddress: 'garbage' is not valid; it takes ..."},
        {"SectorSize1=1", &kSample, false, "Am29LV160DB", "SectorSize1", "SectorSize1=1", Stage::Erase,
         F + ", section [Am29LV160DB], key SectorSize1: '1' is not valid; it takes the bytes of one chip's sector, a "
             "multiple of the chip width (2 bytes)"},
        {"SectorSize1=3", &kSample, false, "Am29LV160DB", "SectorSize1", "SectorSize1=3", Stage::Program,
         F + ", section [Am29LV160DB], key SectorSize1: '3' is not valid; it takes the bytes of one chip's sector, a "
             "multiple of the chip width (2 bytes)"},
        {"CpuType=-1", &kSample, true, "CPU32", "CpuType", "CpuType=-1", Stage::BoardFile,
         C + ", section [CPU32], key CpuType: '-1' is not valid; it takes the CPU type code the debug interface "
             "takes, 0 to 254"},
        {"CpuType=99999", &kSample, true, "CPU32", "CpuType", "CpuType=99999", Stage::BoardFile,
         C + ", section [CPU32], key CpuType: '99999' is not valid; it takes the CPU type code the debug interface "
             "takes, 0 to 254"},
        {"IapClockKhz=-1", &kLpc, false, "LPC2138", "IapClockKhz", "IapClockKhz=-1", Stage::Erase,
         F + ", section [LPC2138], key IapClockKhz: '-1' is not valid; it takes the CPU clock in kHz the boot ROM's "
             "calls are given, 1 to 75000"},
        {"IapClockKhz=0", &kLpc, false, "LPC2138", "IapClockKhz", "IapClockKhz=0", Stage::Program,
         F + ", section [LPC2138], key IapClockKhz: '0' is not valid; it takes the CPU clock in kHz the boot ROM's "
             "calls are given, 1 to 75000"},
        // On-chip modules: one message, and the dialog is never offered.
        {"CmfBankBaseAddress1=zz", &kMpc555, false, "MPC555 CMF", "CmfBankBaseAddress1", "CmfBankBaseAddress1=zz",
         Stage::Program, F + ", section [MPC555 CMF], key CmfBankBaseAddress1: 'zz' is not valid; it takes ..."},
        {"CmfBankBaseAddress1=zz when erasing", &kMpc555, false, "MPC555 CMF", "CmfBankBaseAddress1",
         "CmfBankBaseAddress1=zz", Stage::Erase,
         F + ", section [MPC555 CMF], key CmfBankBaseAddress1: 'zz' is not valid; it takes ..."},
        {"FlashBankAddr1=abc", &kSam7, false, "AT91SAM7S256", "FlashBankAddr1", "FlashBankAddr1=abc", Stage::Erase,
         F + ", section [AT91SAM7S256], key FlashBankAddr1: 'abc' is not valid; it takes ..."},
        {"EraseFile=abc", &kMpc5554, false, "FREESCALE:MPC5554", "EraseFile", "EraseFile=abc", Stage::Erase,
         F + ", section [FREESCALE:MPC5554], key EraseFile: the file it names, " + dir_.file("abc") +
             ", cannot be read (No such file or directory)"},
        {"TestFile missing", &kMpc5554, false, "FREESCALE:MPC5554", "TestFile", "", Stage::Erase,
         F + ", section [FREESCALE:MPC5554]: the key TestFile is missing or empty; it takes ..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string cpu = c.inCpu ? WithKey(cpu_, c.section, c.key, c.line) : cpu_;
        const std::string flash = c.inCpu ? flash_ : WithKey(flash_, c.section, c.key, c.line);
        if (std::string(c.what).find("as shipped") == std::string::npos) {
            ASSERT_NE(cpu + flash, cpu_ + flash_);
        }
        const bool read = StartAndRead(*c.board, cpu, flash);
        ASSERT_TRUE(window_);
        EXPECT_EQ(read, c.stage != Stage::BoardFile && c.stage != Stage::StartUp) << Last(said_);
        if (c.stage == Stage::BoardFile) {
            EXPECT_EQ(said_, std::vector<std::string>{c.message});
            // Nothing of the board file was applied: no CPU was chosen.
            EXPECT_FALSE(window_->State().cpu_chosen);
            continue;
        }
        if (c.stage == Stage::StartUp) {
            // The start lists the chip it left out with the message; the board file
            // naming it says the same, and chooses nothing.
            ASSERT_EQ(said_.size(), 2u) << Last(said_);
            const std::string& start = said_[0];
            EXPECT_EQ(start.rfind(F + ": 1 invalid flash chip left out\nInvalid Flash Chip : ", 0), 0u) << start;
            EXPECT_TRUE(start.ends_with(" (" + std::string(c.section) + "): " + c.message)) << start;
            const size_t line = start.find("Invalid Flash Chip : ");
            EXPECT_EQ(said_[1], "Not read: " + F + ": " + start.substr(std::min(line, start.size())));
            EXPECT_FALSE(window_->State().flash_chosen);
            EXPECT_FALSE(window_->State().cpu_chosen);
            continue;
        }
        ASSERT_TRUE(said_.empty()) << Last(said_);
        size_t before = api_.log_count(), after = SIZE_MAX;
        Outcome o;
        if (c.stage == Stage::Erase) {
            o = Scan(window_->EraseFlashBtn, 1, 1);
        } else if (c.stage == Stage::EraseRun) {
            // Sector 1, as Scan erases it, counting what reaches the board while the
            // dialog is up (the board is stopped once it is closed).
            modal_.onRun = [&](QDialog& d) {
                auto& form = dynamic_cast<TSectorRangeForm&>(d);
                d.show();
                form.SpecificSectorsRadio->click();
                form.FromComboBox->setCurrentIndex(0);
                form.ToComboBox->setCurrentIndex(0);
                emit form.FromComboBox->activated(0);
                emit form.ToComboBox->activated(0);
                EXPECT_TRUE(form.StartButton->isEnabled()) << Last(sink_.Texts());
                before = api_.log_count();
                form.StartButton->click();
                Run(o, [&] { return !form.StartButton->isEnabled() && o.ticks < scanTickLimit_; }, {}, 2);
                o.label = form.ProgressLabel->text().toStdString();
                after = api_.log_count();
                d.hide();
                return 0;
            };
            sink_.Clear();
            window_->EraseFlashBtn->click();
            o.messages = sink_.Texts();
        } else if (c.stage == Stage::ProgramRun) {
            modal_.onRun = [&](QDialog& d) {
                auto& form = dynamic_cast<TProgramDialogForm&>(d);
                chooser_.nextOpen = dir_.file(c.board->image);
                form.ProgramBrowseButton->click();
                if (!form.EraseBeforeProgramCheckBox->isChecked()) form.EraseBeforeProgramCheckBox->click();
                EXPECT_TRUE(form.EraseBeforeProgramCheckBox->isChecked());
                EXPECT_TRUE(form.ProgramButton->isEnabled()) << Last(sink_.Texts());
                before = api_.log_count();
                form.ProgramButton->click();
                Run(o, [&] { return form.Controller().InProgress(); }, {}, 2);
                QApplication::processEvents();
                o.label = form.ProgramInProgressLabel->text().toStdString();
                after = api_.log_count();  // the board is stopped once the dialog is closed
                return 0;
            };
            sink_.Clear();
            window_->ProgramFlashBtn->click();
            o.messages = sink_.Texts();
        } else {
            modal_.onRun = [&](QDialog& d) {
                auto& form = dynamic_cast<TProgramDialogForm&>(d);
                o.shown = true;
                chooser_.nextOpen = dir_.file(c.board->image);
                form.ProgramBrowseButton->click();
                EXPECT_FALSE(form.ProgramButton->isEnabled());
                return 0;
            };
            sink_.Clear();
            window_->ProgramFlashBtn->click();
            o.messages = sink_.Texts();
        }
        if (c.message.ends_with("...")) {
            // The one message, whose end (what the key takes) is not the case's point.
            const std::string start = c.message.substr(0, c.message.size() - 3);
            ASSERT_EQ(o.messages.size(), 1u) << Last(o.messages);
            EXPECT_EQ(o.messages[0].rfind(start, 0), 0u) << o.messages[0];
            EXPECT_EQ(o.label.find("Complete"), std::string::npos) << o.label;
            EXPECT_EQ(TargetCommands(before, after), 0u);
        } else if (c.message.empty()) {
            EXPECT_TRUE(o.messages.empty()) << Last(o.messages);
            EXPECT_NE(o.label.find("Complete"), std::string::npos) << o.label;
            EXPECT_GT(TargetCommands(before), 0u);
        } else {
            EXPECT_EQ(o.messages, std::vector<std::string>{c.message});
            EXPECT_EQ(o.label.find("Complete"), std::string::npos) << o.label;
            EXPECT_EQ(TargetCommands(before, after), 0u);
        }
        // Refused before the board is touched: the dialog is never offered.
        if (!c.message.empty() && (c.stage == Stage::Erase || c.stage == Stage::Program)) {
            EXPECT_FALSE(o.shown);
        }
    }
}

// What one operation refuses, every operation refuses: a step address of flash.ini
// past the address space stops each of them with the same one message, before any
// command reaches the board and before any dialog is offered. With the shipped files
// each of them opens its dialog.
TEST_F(DescriptionValues, EveryOperationRefusesWhatProgramRefuses) {
    const std::string F = dir_.file("flash.ini");
    const std::string bad = WithKey(flash_, "AMD:LV8/16", "16SectorErase1A", "16SectorErase1A=99999999999");
    const std::string start = F + ", section [AMD:LV8/16], key 16SectorErase1A: '99999999999' is not valid; it takes ";
    for (const bool broken : {false, true}) {
        SCOPED_TRACE(broken ? "bad step" : "as shipped");
        ASSERT_TRUE(StartAndRead(kSample, cpu_, broken ? bad : flash_)) << Last(said_);
        const std::pair<const char*, QPushButton*> buttons[] = {
            {"Program", window_->ProgramFlashBtn}, {"Verify", window_->VerifyBtn},
            {"Erase", window_->EraseFlashBtn},     {"Blank Check", window_->BlankCheckBtn},
            {"Checksum", window_->ChecksumBtn},    {"Fill", window_->FillBtn},
            {"Protect", window_->ProtectBtn},      {"Upload", window_->UploadFlashBtn},
            {"Target Memory", window_->TargetMemoryBtn}, {"Flash ID", window_->FlashIDsBtn}};
        for (const auto& [name, button] : buttons) {
            SCOPED_TRACE(name);
            bool shown = false;
            modal_.onRun = [&](QDialog&) {
                shown = true;
                return 0;
            };
            sink_.Clear();
            const size_t before = api_.log_count();
            button->click();
            const auto said = sink_.Texts();
            if (broken) {
                ASSERT_EQ(said.size(), 1u) << Last(said);
                EXPECT_EQ(said[0].rfind(start, 0), 0u) << said[0];
                EXPECT_FALSE(shown);
                EXPECT_EQ(TargetCommands(before), 0u);
            } else {
                EXPECT_TRUE(said.empty()) << Last(said);
                EXPECT_TRUE(shown);
                EXPECT_GT(TargetCommands(before), 0u);
            }
        }
    }
}

// cpu.ini without a usable CPU (empty, binary, or only chips it leaves out): the start
// says so once, naming cpu.ini; the board file is then refused with that text, not
// blamed ("... is not a valid configuration file: CpuVendor").
TEST_F(DescriptionValues, ACpuIniWithoutAUsableCpuIsNamedNotTheBoardFile) {
    std::string binary(4096, '\0');
    for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    const std::string C = dir_.file("cpu.ini");
    struct Case {
        const char* what;
        std::string text;
    };
    const Case cases[] = {{"empty", ""}, {"binary", binary}, {"no vendors", "[LPC2138]\nCpuType=12\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(StartAndRead(kLpc, c.text, flash_));
        EXPECT_EQ(said_, (std::vector<std::string>{C + " holds no usable CPU chip", C + " holds no usable CPU chip"}));
        EXPECT_FALSE(window_->State().cpu_chosen);
    }
    // At the start the board file of the last session is read on the shipped files...
    bhtest::WriteFile(dir_.file("cpu.ini"), cpu_);
    ASSERT_NO_FATAL_FAILURE(StartAsTheProgramDoes(kLpc));
    EXPECT_TRUE(sink_.Texts().empty()) << Last(sink_.Texts());
    EXPECT_TRUE(window_->State().cpu_chosen);
    // ...and not on such a cpu.ini: one message.
    bhtest::WriteFile(dir_.file("cpu.ini"), "");
    ASSERT_NO_FATAL_FAILURE(StartAsTheProgramDoes(kLpc));
    EXPECT_EQ(sink_.Texts(), std::vector<std::string>{C + " holds no usable CPU chip"});
    EXPECT_FALSE(window_->State().cpu_chosen);
}

// A flash chip whose ChipWidthCount flash.ini cannot use is left out at the start with
// its reason; the board file naming it is refused with that reason (flash.ini, the
// chip, the key), not as a fault of the board file, and no width is ever empty. Read at
// the start, right after that reason was shown, it adds no second message.
TEST_F(DescriptionValues, AChipWidthCountOfZeroLeavesTheChipOutByName) {
    const std::string F = dir_.file("flash.ini");
    const std::string flash = WithKey(flash_, "LPC2138", "ChipWidthCount", "ChipWidthCount=0");
    bhtest::WriteFile(dir_.file("flash.ini"), flash);
    bhtest::WriteFile(dir_.file("cpu.ini"), cpu_);
    sink_.Clear();
    ASSERT_NO_FATAL_FAILURE(OpenWindow(kLpc.sim));
    const auto start = sink_.Texts();
    ASSERT_EQ(start.size(), 1u);
    const size_t why = start[0].find("(LPC2138): ChipWidthCount of 0 is outside 1 to 16");
    EXPECT_EQ(start[0].rfind(F + ": 1 invalid flash chip left out\nInvalid Flash Chip : ", 0), 0u) << start[0];
    EXPECT_NE(why, std::string::npos) << start[0];
    sink_.Clear();
    EXPECT_FALSE(bh::ReadConfigFile(window_->State(), *TargetComm, dir_.file(kLpc.kvr)));
    const std::string line = start[0].substr(start[0].find("Invalid Flash Chip : "));
    EXPECT_EQ(sink_.Texts(), std::vector<std::string>{"Not read: " + F + ": " + line});
    EXPECT_FALSE(window_->State().flash_chosen);

    // The board file of the last session, read at the start: the start's message alone.
    ASSERT_NO_FATAL_FAILURE(StartAsTheProgramDoes(kLpc));
    EXPECT_EQ(sink_.Texts(), start);
    EXPECT_FALSE(window_->State().flash_chosen);
    EXPECT_FALSE(window_->State().cpu_chosen);
}

// Text images of header, address and end records only: the reader says that the file
// holds no data records (one message, not "Error Reading <file>"), and Program stays off.
TEST_F(DescriptionValues, AnImageWithoutDataRecordsSaysSo) {
    ASSERT_TRUE(StartAndRead(kLpc, cpu_, flash_)) << Last(said_);
    const struct {
        const char* name;
        const char* text;
    } images[] = {
        {"header_only.s19", "S00600004844521B\nS9030000FC\n"},
        {"end_only.hex", ":00000001FF\n"},
        {"address_only.hex", ":020000040000FA\n:00000001FF\n"},
    };
    for (const auto& i : images) {
        SCOPED_TRACE(i.name);
        const std::string image = dir_.file(i.name);
        bhtest::WriteFile(image, i.text);
        bool off = false;
        modal_.onRun = [&](QDialog& d) {
            auto& form = dynamic_cast<TProgramDialogForm&>(d);
            chooser_.nextOpen = image;
            form.ProgramBrowseButton->click();
            off = !form.ProgramButton->isEnabled();
            return 0;
        };
        sink_.Clear();
        window_->ProgramFlashBtn->click();
        EXPECT_TRUE(off);
        // The dialog first scans the file of the last run (the previous case): only the
        // messages about this file count.
        std::vector<std::string> about;
        for (const std::string& t : sink_.Texts())
            if (t.find(image) != std::string::npos) about.push_back(t);
        EXPECT_EQ(about, std::vector<std::string>{"Error reading file " + image + ": the file holds no data records"});
    }
}

// One bound for flash.ini, kept by the one reader: a file of exactly the bound (sparse:
// the shipped text, then zero bytes in a section of its own) is read and used, without a
// word; one byte more is refused with one message at the start and not used: no chip,
// no "holds no usable flash chip" after it, the board file of the last session not read,
// and a board file opened later refused with the same reason.
TEST_F(DescriptionValues, AFlashIniAtTheBoundIsUsedAndOneByteMoreIsRefusedOnce) {
    const std::string F = dir_.file("flash.ini");
    const auto padded = [&](uint64_t size) {
        bhtest::WriteFile(F, flash_ + "\n[PADDING]\n");
        std::filesystem::resize_file(F, size);
    };
    padded(TLargeIniFile::kMaxFileBytes);
    ASSERT_NO_FATAL_FAILURE(StartAsTheProgramDoes(kLpc));
    EXPECT_TRUE(sink_.Texts().empty()) << Last(sink_.Texts());
    EXPECT_TRUE(window_->State().flash_chosen);  // the board file of the last session was read on it
    EXPECT_TRUE(window_->ProgramFlashBtn->isEnabled());
    const Outcome o = Program(kLpc.image, true);
    EXPECT_NE(o.label.find("Complete"), std::string::npos) << o.label << " " << Last(o.messages);

    padded(TLargeIniFile::kMaxFileBytes + 1);
    const std::string refused = "Error reading " + F + ": larger than 128 MB";
    ASSERT_NO_FATAL_FAILURE(StartAsTheProgramDoes(kLpc));
    EXPECT_EQ(sink_.Texts(), std::vector<std::string>{refused});
    EXPECT_EQ(window_->State().flash_device_list.UsableChipCount(), 0);
    EXPECT_FALSE(window_->State().flash_chosen);
    EXPECT_FALSE(window_->ProgramFlashBtn->isEnabled());
    sink_.Clear();
    EXPECT_FALSE(bh::ReadConfigFile(window_->State(), *TargetComm, dir_.file(kLpc.kvr)));
    EXPECT_EQ(sink_.Texts(), std::vector<std::string>{refused});
    EXPECT_FALSE(window_->State().flash_chosen);
}

}  // namespace
