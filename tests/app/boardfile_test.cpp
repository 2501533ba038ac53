// Board configuration files: the shipped sample, a whole description saved and read
// back, hostile files that must change nothing, saves that stop half-way, and keys
// the description no longer holds.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <sstream>

#include "app/BoardFile.h"
#include "app/CpuSelect.h"
#include "app/MainLogic.h"
#include "app/PageEditors.h"
#include "app/ScanChain.h"
#include "app/DeviceTables.h"
#include "app_fixtures.h"
#include "file_nodes.h"
#include "platform/Profile.h"
#include "setup_fakelink.h"

namespace bhtest {
namespace {

// Everything a board file describes, as one text: two states with the same text show
// the same pages and hand the set-up the same tables.
std::string Snapshot(const bh::MainState& s) {
    // Turns every saved or derived part of a state into one text in a fixed order, with '|', ',',
    // ';' and newlines between fields, so that a change in any single field changes the text;
    // tests compare two snapshots instead of comparing fields one by one.
    std::ostringstream o;
    const bh::FormFields& f = s.form;
    // The chosen flags are printed run together with the vendor and chip names, so a state with no
    // choice and a state with a choice give different text even when the names print the same.
    o << "cpu " << s.cpu_chosen << s.CpuVendorName() << "/" << s.CpuChipName() << " flash " << s.flash_chosen
      << s.FlashVendorName() << "/" << s.FlashChipName() << "\n";
    // The page fields are compared as typed strings, including combo boxes and visibility flags,
    // because reading a file has to restore what the pages show as well as the committed values.
    o << f.CPUTypeEdit << "|" << f.FlashDeviceEdit << "|" << f.TargetRamStartEdit << "|" << f.FlashStartAddressEdit
      << "|" << f.FlashWidthEdit << "|" << f.FlashChipsPerSectorEdit << "|" << f.FlashStartsAtEdit << "|"
      << f.FlashWidthComboBox << "|" << f.FlashChipsPerSectorComboBox << "|" << f.LittleEndianCheckBoxEnabled
      << f.LittleEndianCheckBox << s.flash_is_little_endian << "|" << f.CpuEndianComboBox << "|" << f.xbMultiTarget
      << f.tsMultiTargetVisible << f.tsTLBVisible << "|" << f.edMiniIcache << "|" << s.flash_end_address << "\n";
    // Committed register values, which are separate from the text still in the register grid
    // further down.
    for (const auto& r : s.sim_register) o << r.Name << "=" << r.Value << ";";
    o << "\n";
    // ReadFlag is printed through int so it always appears as a number.
    for (const auto& r : s.memory)
        o << r.Name << "," << r.Address << "," << r.Size << "," << r.Value << "," << int(r.ReadFlag) << ";";
    o << "\n";
    // The ';' after each entry keeps entry boundaries visible: one entry of two fields and two
    // entries of one field give different text.
    for (const auto& e : s.TlbEntries) {
        for (int32_t v : e) o << v << ",";
        o << ";";
    }
    o << "\n";
    // The four editing grids are written one grid per line and one row per ';', so the raw cell
    // text takes part in the comparison.
    for (const auto* g : {&s.cpu_register_grid, &s.memory_grid, &s.tlb_set_grid, &s.sector_grid}) {
        for (const auto& row : *g) {
            for (const auto& c : row) o << c << ",";
            o << ";";
        }
        o << "\n";
    }
    o << "chain " << s.ScanChainCount << " active " << s.ScanChainActiveCpu << ":";
    // Only slots below ScanChainCount are written, so stale entries past the count never make two
    // equal chains look different.
    for (int i = 0; i < s.ScanChainCount; ++i) {
        const auto& e = s.ScanChain[static_cast<size_t>(i)];
        o << e.Cpu << "/" << e.IRLength << "/" << e.BypassLength << ";";
    }
    const bh::TargetSettings& t = s.target;
    o << "\ntarget " << t.reset_delay_time << "," << t.AfterResetJtagSpeed << "," << t.UnlockDelayTime << ","
      << t.WriteAfterReset.Address32 << "," << t.WriteAfterReset.Value << "," << t.WriteAfterReset.WidthBits << ","
      << t.ArmHardReset << "," << t.ArmResetLength << "," << t.ArmSettleLength << "," << t.SetPPC32 << ","
      << t.RAMScrub << t.RAMScrubBytes << "," << t.ResetConfigWordISB << "," << t.BootLow << t.XScaleUseRAM << ","
      << t.XmonAddress << "\n";
    return o.str();
}

// The sample description files, with TLB fields added to the MCF5272 so that one
// description holds registers, memory rows, TLB entries and a chain.
std::string CpuIniWithTlb() {
    // If the anchor is missing, find gives npos and replace throws, so set-up fails loudly instead
    // of silently testing a CPU without TLB fields.
    std::string text = ReadFile(SourceDir() + "/data/cpu.ini");
    const std::string anchor = "[MCF5272]\nCpuType=4\n";
    // Three TLB field lines are added directly after the CpuType line of that section, and
    // TLBCount matches that number.
    text.replace(text.find(anchor), anchor.size(), anchor + "TLBCount=3\nTLB1=Index:0:0\nTLB2=VA:0:31\nTLB3=PA:0:31\n");
    return text;
}

class BoardFileTest : public AppTest {
protected:
    // cpu.ini is overwritten after the sample files are copied and before Start, so StartUp loads
    // the tables that include the TLB fields.
    void SetUp() override {
        CopySampleFiles();
        Write("cpu.ini", CpuIniWithTlb());
        s_ = Start();
    }
    // Clears any injected write fault, even when a test stops in the middle of its fault loop, so
    // the next test saves normally.
    void TearDown() override { bh::SetProfileWriteFaultForTest(-1); }

    // Each call builds a fresh state from the test directory; reading back into a new state shows
    // that the file alone carries the description.
    std::unique_ptr<bh::MainState> Start() {
        auto s = std::make_unique<bh::MainState>();
        // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
        // returning void.
        EXPECT_EQ(bh::StartUp(*s, Dir(), binder_).result, bh::StartupResult::Ok);
        return s;
    }

    // A whole description built as the user builds it on the pages.
    void BuildDescription(bh::MainState& s) {
        // Picks the CPU through the same handler the CPU page uses, so the register and memory
        // grids and the TLB page are laid out for that chip before later steps fill them.
        ASSERT_TRUE(bh::CPUOutlineClick(s, link_.comm, "Freescale", "MCF5272"));
        // These page fields are typed before the flash chip is picked, in the same order the user
        // would fill the page.
        s.form.FlashStartsAtEdit = "$00400000";
        s.form.FlashChipsPerSectorComboBox = "2";
        ASSERT_TRUE(bh::FlashOutlineClick(s, "AMD", "Am29LV160DB"));
        s.form.FlashWidthComboBox = "16";
        // The width handler is run after the combo box changes, as the page does when the user
        // picks a width.
        bh::FlashWidthComboBoxChange(s);
        s.form.LittleEndianCheckBox = true;
        // Leaving the flash page commits its fields to the state.
        bh::FlashEEPROMPageExit(s);
        s.form.TargetRamStartEdit = "$20000000";
        // Column 2 of a register row holds its value; the page check reports a wrong cell here as
        // "<register> value".
        s.cpu_register_grid[2][2] = "$FFE00301";  // CSBR0
        s.cpu_register_grid[4][2] = "$00000703";  // CSBR2
        // The rows are an address write of 16 bits, a WAIT row, an R-register row and a read row
        // (flag 1). The read row's asterisk value is saved as $00, as the expected line
        // "Mem4=$10000010:$00:8:1" shows.
        s.memory_grid = {{"$10000000", "$1234", "16", "0"},
                         {"WAIT", "100", "32", "0"},
                         {"R12", "$5", "32", "0"},
                         {"$10000010", "********", "8", "1"}};
        // Rows are index, VA and PA plus two blank columns. Row 2 is saved as
        // "TLB2=$0005:$FFFF0000:$F000": the index is widened to four hex digits and the PA loses
        // its leading zeros.
        s.tlb_set_grid = {{"0", "$00001000", "$20000000", "", ""}, {"5", "$FFFF0000", "$0000F000", "", ""}};
        // A three-device chain whose middle device is a pass-through with IR length 5 and bypass
        // 1; the active device, index 2, is the last one.
        s.ScanChain[0] = {"Arm:ARM7TMDI", 0, 0};
        s.ScanChain[1] = {"Unknown", 5, 1};
        s.ScanChain[2] = {"Freescale:MCF5272", 0, 0};
        s.ScanChainCount = 3;
        s.ScanChainActiveCpu = 2;
        s.form.tsMultiTargetVisible = true;
        s.form.xbMultiTarget = true;
        s.target.reset_delay_time = 20;
        s.target.AfterResetJtagSpeed = 4;
        s.target.RAMScrub = true;
        s.target.RAMScrubBytes = 512;
        // Saved as "WriteAfterReset=$10000100:$000000A5:8:", so only the address, the value and
        // the width appear in the file.
        s.target.WriteAfterReset = {0x10000100, 0x10000100, 0xA5, 8};
    }

    // A new SettingsFile on burnhaven.ini is made for each save, and the save records the path
    // there, as the round-trip test checks with ReadConfigurationFile.
    bool Save(bh::MainState& s, const std::string& path) {
        bh::SettingsFile settings(File("burnhaven.ini"));
        return bh::SaveConfigFile(s, link_.comm, settings, path);
    }
    bool Read(bh::MainState& s, const std::string& path) { return bh::ReadConfigFile(s, link_.comm, path); }

    FakeLink link_;
    std::unique_ptr<bh::MainState> s_;
};

TEST_F(BoardFileTest, TheSampleFileChoosesTheSampleBoard) {
    // The shipped sample has to read with no messages at all; any message fails the test, and the
    // last one is printed.
    ASSERT_TRUE(Read(*s_, SourceDir() + "/data/sample.kvr")) << sink_.Last();
    EXPECT_EQ(sink_.Count(), 0u) << sink_.Last();
    const bh::MainState& s = *s_;
    EXPECT_EQ(s.CpuChipName(), "CPU32");
    EXPECT_EQ(s.FlashChipName(), "Am29LV160DB");
    EXPECT_EQ(s.form.CPUTypeEdit, "CPU32");
    EXPECT_EQ(s.form.FlashDeviceEdit, "Am29LV160DB");
    // Addresses read from a file are shown on the page in 0x form.
    EXPECT_EQ(s.form.TargetRamStartEdit, "0x00200000");
    EXPECT_EQ(s.form.FlashStartAddressEdit, "0x00000000");
    EXPECT_EQ(s.form.FlashWidthEdit, "16");
    EXPECT_EQ(s.form.FlashChipsPerSectorEdit, "1");
    EXPECT_EQ(s.flash_end_address, 0x200000u);
    EXPECT_TRUE(s.form.buttons.ProgramFlashBtn);
    EXPECT_TRUE(s.form.buttons.VerifyBtn);
    EXPECT_EQ(s.ProgramDefaults, 1);
    EXPECT_EQ(s.VerifyDefaults, 1);
    EXPECT_EQ(s.form.CurrentConfigGroupBox, SourceDir() + "/data/sample.kvr");
    // The caption uses only the file name, while the group box shows the full path.
    EXPECT_EQ(s.form.WindowCaption, "Korvane Flash Memory Programmer - sample.kvr");
    EXPECT_FALSE(s.form.tsMultiTargetVisible);
}

TEST_F(BoardFileTest, AWholeDescriptionComesBackAsItWasSaved) {
    BuildDescription(*s_);
    const std::string path = File("board.kvr");
    ASSERT_TRUE(Save(*s_, path)) << sink_.Last();
    EXPECT_EQ(sink_.Count(), 0u) << sink_.Last();
    EXPECT_EQ(s_->form.CurrentConfigGroupBox, path);
    bh::SettingsFile settings(File("burnhaven.ini"));
    EXPECT_EQ(settings.ReadConfigurationFile(Dir()), path);

    const std::string text = ReadFile(path);
    // Each key is searched with its newline attached, so a longer value sharing the same prefix
    // cannot pass. Examples: R12's value $5 is saved widened as $00000005, the WAIT row keeps only
    // two fields, and RAMScrub stores the byte count when it is on.
    for (const char* line : {"CpuVendor=Freescale", "CpuChip=MCF5272", "FlashChipsPerSector=2", "LittleEndian=1",
                             "Sim1=CSBR0:$FFE00301", "Sim2=CSBR2:$00000703", "SimCount=2", "Mem1=$10000000:$1234:16:0",
                             "Mem2=WAIT:100", "Mem3=R12:$00000005:32:0", "Mem4=$10000010:$00:8:1", "TLBCount=2",
                             "TLB2=$0005:$FFFF0000:$F000", "ScanChainCount=3", "ScanChainActiveCpu=2",
                             "ScanChainCpu1=Unknown", "ScanChainIRLength1=5", "ScanChainBypassLength1=1",
                             "AfterResetJTAGSpeed=4", "ResetDelayTime=20", "RAMScrub=512",
                             "WriteAfterReset=$10000100:$000000A5:8:"})
        EXPECT_NE(text.find(line + std::string("\n")), std::string::npos) << line << "\n" << text;

    // A fresh state reads the file; its snapshot must equal that of the state that saved it.
    auto again = Start();
    ASSERT_TRUE(Read(*again, path)) << sink_.Last();
    EXPECT_EQ(sink_.Count(), 0u) << sink_.Last();
    EXPECT_EQ(Snapshot(*again), Snapshot(*s_));
    // Saved again unchanged, the file is the same byte for byte.
    ASSERT_TRUE(Save(*again, path));
    // Byte-for-byte equality shows that saving is deterministic and that reading loses nothing the
    // save writes.
    EXPECT_EQ(ReadFile(path), text);
}

TEST_F(BoardFileTest, KeysTurnedOffGoAndForeignKeysAndCommentsStay) {
    const std::string path = File("old.kvr");
    // Appended after the sample: a comment line, a delay, a key the description does not use, and
    // a memory row the reader ignores.
    WriteFile(path, ReadFile(SourceDir() + "/data/sample.kvr") +
                        "; bench 3, top shelf\nResetDelayTime=100\nCustom=7\nMem3=$0:$0:8:0\n");
    ASSERT_TRUE(Read(*s_, path)) << sink_.Last();
    EXPECT_EQ(s_->target.reset_delay_time, 100);
    // A delay of zero leaves nothing to save, so the next save has to remove the ResetDelayTime
    // key read from the file.
    s_->target.reset_delay_time = 0;
    ASSERT_TRUE(Save(*s_, path)) << sink_.Last();
    const std::string text = ReadFile(path);
    EXPECT_EQ(text.find("ResetDelayTime"), std::string::npos) << text;
    // The memory row the description does not hold is removed on save, while the comment and the
    // unknown key stay.
    EXPECT_EQ(text.find("Mem3"), std::string::npos) << text;
    EXPECT_NE(text.find("; bench 3, top shelf\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Custom=7\n"), std::string::npos) << text;
}

TEST_F(BoardFileTest, ASaveStoppedAnywhereLeavesTheOldFile) {
    BuildDescription(*s_);
    const std::string path = File("board.kvr");
    ASSERT_TRUE(Save(*s_, path));
    const std::string old_text = ReadFile(path);
    // Both edits make the new text differ from the old, so any partly written new file would show
    // up in the comparison.
    s_->cpu_register_grid[2][2] = "$12345601";
    s_->memory_grid.resize(1);
    // Stop points run from nothing written, through one byte and the middle, up to the old file's
    // full length.
    for (long stop : {0L, 1L, 100L, static_cast<long>(old_text.size()) - 40, static_cast<long>(old_text.size())}) {
        sink_.Clear();
        bh::SetProfileWriteFaultForTest(stop);
        EXPECT_FALSE(Save(*s_, path)) << stop;
        EXPECT_EQ(sink_.Last(), "Unable to save " + path + ": the write was interrupted");
        EXPECT_EQ(ReadFile(path), old_text) << stop;
    }
    // The fault is turned off before reading back, so the read itself is not interrupted.
    bh::SetProfileWriteFaultForTest(-1);
    auto again = Start();
    ASSERT_TRUE(Read(*again, path)) << sink_.Last();
    // Register index 2 still has the value from the first save, not the $12345601 typed before the
    // interrupted saves.
    EXPECT_EQ(again->sim_register[2].Value, 0xFFE00301u);
}

// A wrong cell of the CPU or TLB page: the page check names the cell and what is wrong
// (never "Ignored": the cell keeps what was typed) and selects it; a save names the file
// too and writes nothing, so that the file on disk stays as it was and opens again.
TEST_F(BoardFileTest, AWrongCellIsNamedAndASaveWithItWritesNothing) {
    using bh::GridId;
    BuildDescription(*s_);
    const std::string path = File("board.kvr");
    ASSERT_TRUE(Save(*s_, path)) << sink_.Last();
    const std::string old_text = ReadFile(path);
    struct Case {
        const char* name;
        // A pointer to the grid member, so one table of cases can cover the memory, register and
        // TLB grids.
        bh::GridRows bh::MainState::*grid;
        size_t row, column;
        std::string typed;
        std::string message;
        bh::GridCell cell;
    };
    const Case cases[] = {
        {"memory address not a number", &bh::MainState::memory_grid, 0, 0, "zz",
         "Write To Memory row 1, Address: zz is not a valid number", {GridId::Memory, 0, 0}},
        {"memory address too big", &bh::MainState::memory_grid, 0, 0, "$1FFFFFFFF",
         "Write To Memory row 1, Address: $1FFFFFFFF is too big: at most 0xFFFFFFFF", {GridId::Memory, 0, 0}},
        {"memory size", &bh::MainState::memory_grid, 0, 2, "24",
         "Write To Memory row 1, Size: Memory Location Size must be 8,16,32 or 64", {GridId::Memory, 0, 2}},
        {"write value wider than its size", &bh::MainState::memory_grid, 0, 1, "$12345",
         "Write To Memory row 1, Value: value at $10000000 must be less than or equal to 0xFFFF",
         {GridId::Memory, 0, 1}},
        {"write value past 64 bits", &bh::MainState::memory_grid, 0, 1, "$1FFFFFFFFFFFFFFFF",
         "Write To Memory row 1, Value: $1FFFFFFFFFFFFFFFF is too big: at most 0xFFFFFFFFFFFFFFFF",
         {GridId::Memory, 0, 1}},
        {"wait time blank", &bh::MainState::memory_grid, 1, 1, " ", "Write To Memory row 2, Value: nothing entered",
         {GridId::Memory, 1, 1}},
        {"register row", &bh::MainState::memory_grid, 2, 0, "R1x",
         "Write To Memory row 3, Address: R1x is not a register: R and a register number", {GridId::Memory, 2, 0}},
        {"write or read flag", &bh::MainState::memory_grid, 3, 3, "2",
         "Write To Memory row 4, Write(0) / Read(1): Write/Read Memory value at $10000010 must be either 0 or 1",
         {GridId::Memory, 3, 3}},
        {"register value not a number", &bh::MainState::cpu_register_grid, 2, 2, "zz",
         "CSBR0 value: zz is not a valid number", {GridId::Registers, 2, 2}},
        {"register value too big", &bh::MainState::cpu_register_grid, 2, 2, "0x1FFFFFFFF",
         "CSBR0 value must be less than or equal to 0xFFFFFFFF", {GridId::Registers, 2, 2}},
        {"register value blank", &bh::MainState::cpu_register_grid, 4, 2, "",
         "CSBR2 value: nothing entered", {GridId::Registers, 4, 2}},
        {"TLB field", &bh::MainState::tlb_set_grid, 1, 1, "zz", "Set TLB Entries row 2, VA: zz is not a valid number",
         {GridId::TlbSet, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = Start();
        BuildDescription(*s);
        ((*s).*(c.grid))[c.row][c.column] = c.typed;
        sink_.Clear();
        const bool tlb = c.cell.grid == GridId::TlbSet;
        // TLB cells are checked by the TLB page check and all other cells by the CPU page check;
        // either check fails with exactly one message.
        EXPECT_FALSE(tlb ? bh::CheckTlbPage(*s) : bh::CheckCpuPage(*s));
        EXPECT_EQ(sink_.Texts(), std::vector<std::string>{c.message});
        EXPECT_EQ(s->wrong_cell, c.cell);
        // The selection is cleared so that the next step checks the cell the save selects, not the
        // one the page check left.
        s->wrong_cell = {};

        sink_.Clear();
        EXPECT_FALSE(Save(*s, path));
        EXPECT_EQ(sink_.Texts(), std::vector<std::string>{"Unable to save " + path + ": " + c.message});
        EXPECT_EQ(s->wrong_cell, c.cell);
        EXPECT_EQ(((*s).*(c.grid))[c.row][c.column], c.typed) << "the cell keeps what was typed";
        // BuildDescription only fills grids, so memory stays empty unless a check succeeds and
        // commits; empty here means the failed save committed nothing.
        EXPECT_TRUE(s->memory.empty()) << "nothing committed";
        // The register keeps its reset value, so the check failure left the committed registers
        // untouched.
        EXPECT_EQ(s->sim_register[2].Value, s->sim_register[2].ResetValue);
        EXPECT_EQ(ReadFile(path), old_text);
        // A new file is not made.
        sink_.Clear();
        EXPECT_FALSE(Save(*s, File("new.kvr")));
        EXPECT_EQ(sink_.Texts(), std::vector<std::string>{"Unable to save " + File("new.kvr") + ": " + c.message});
        EXPECT_FALSE(std::filesystem::exists(File("new.kvr")));
    }
    // The file on disk opens again as it was saved.
    auto again = Start();
    sink_.Clear();
    ASSERT_TRUE(Read(*again, path)) << sink_.Last();
    EXPECT_EQ(sink_.Count(), 0u) << sink_.Last();
    // After all the refused saves, the file still reads back as the description saved before the
    // loop.
    EXPECT_EQ(Snapshot(*again), Snapshot(*s_));
}

// A description the reader would refuse is never written: the save says what the
// reader would say and the old file stays.
TEST_F(BoardFileTest, ASaveTheReaderWouldRefuseLeavesTheOldFile) {
    BuildDescription(*s_);
    const std::string path = File("board.kvr");
    ASSERT_TRUE(Save(*s_, path)) << sink_.Last();
    const std::string old_text = ReadFile(path);
    struct Case {
        const char* name;
        // Each spoil makes exactly one change, on top of a description that saves correctly.
        std::function<void(bh::MainState&)> spoil;
        std::string key;
    };
    const std::vector<Case> cases = {
        {"a pass-through device programs", [](bh::MainState& s) { s.ScanChainActiveCpu = 1; }, "ScanChainActiveCpu"},
        {"a device the tables do not know", [](bh::MainState& s) { s.ScanChain[0].Cpu = "Arm:ARM8"; },
         "ScanChainCpu0"},
        {"a pass-through device without lengths", [](bh::MainState& s) { s.ScanChain[1].IRLength = 0; },
         "ScanChainIrLength1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = Start();
        BuildDescription(*s);
        c.spoil(*s);
        sink_.Clear();
        EXPECT_FALSE(Save(*s, path));
        // The save's message embeds the reader's own text for the offending key, so a refused save
        // and a refused read name the same key.
        EXPECT_EQ(sink_.Texts(), std::vector<std::string>{"Unable to save " + path + ": " +
                                                          bh::NotValidConfigText(path, c.key)});
        EXPECT_EQ(ReadFile(path), old_text);
    }
}

// Any board the editors can make is saved, and reading the file gives the same board.
// Boards are built at random (fixed seed) by the scan-chain editor's own operations.
TEST_F(BoardFileTest, EveryBoardTheEditorsMakeReadsBackAsSaved) {
    // A fixed seed makes the 60 boards the same on every run, so a failing board number can be
    // reproduced.
    std::mt19937 rng(20261212);
    const auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    const bh::TVendorList& cpus = s_->cpu_device_list;
    // "Unknown" takes index 0 and single-target vendors are left out, matching the editor's
    // manufacturer list.
    std::vector<std::string> manufacturers = {"Unknown"};  // as the editor lists them
    for (int v = 1; v <= cpus.VendorCount(); ++v)
        if (!bh::IsSingleTargetVendor(cpus.VendorName(v))) manufacturers.push_back(cpus.VendorName(v));
    // The lengths include values outside 1..65535 and a non-number, so the editor's refusals also
    // get exercised.
    const std::vector<std::string> lengths = {"1", "4", "5", "32", "65535", "0", "65536", "x"};
    const std::string path = File("board.kvr");
    int chains = 0;

    for (int board = 0; board < 60; ++board) {
        SCOPED_TRACE("board " + std::to_string(board));
        auto s = Start();
        // The first device is drawn from index 1 upward, so the board's CPU is never "Unknown".
        const std::string first = manufacturers[1 + pick(manufacturers.size() - 1)];
        const int vendor = *cpus.FindVendor(first);
        ASSERT_TRUE(bh::CPUOutlineClick(*s, link_.comm, first,
                                        cpus.ChipName(vendor, 1 + static_cast<int>(pick(cpus.ChipCount(vendor))))));
        ASSERT_TRUE(bh::FlashOutlineClick(*s, "AMD", "Am29LV160DB"));
        bh::FlashWidthComboBoxChange(*s);
        // The chain editor is used only after multi-target is turned on.
        bh::MultiTargetClick(*s, true);
        const auto fill_editor = [&] {
            bh::ChainEditorFields& e = s->form.chain;
            // Pass-through devices a third of the time.
            e.Manufacturer = pick(3) == 0 ? "Unknown" : manufacturers[1 + pick(manufacturers.size() - 1)];
            // The manufacturer change handler refills ChipItems; it has to run before a chip is
            // drawn from them.
            bh::ChainManufacturerChange(*s);
            if (e.Manufacturer == "Unknown") {
                e.IRLength = lengths[pick(lengths.size())];
                e.Bypass = lengths[pick(lengths.size())];
            } else {
                e.Chip = e.ChipItems[pick(e.ChipItems.size())];
            }
            if (pick(2) == 0) bh::ChainProgramClick(*s, !e.Program);
        };
        // Indices run from -1 to ScanChainCount-1, so a click can also fall outside the list.
        const auto click_item = [&] { bh::ChainListClick(*s, static_cast<int>(pick(s->ScanChainCount + 1)) - 1); };
        for (int step = 0; step < 40; ++step) {
            // The five editor operations are equally likely at each of the 40 steps.
            switch (pick(5)) {
                case 0: fill_editor(); bh::ChainAddClick(*s, link_.comm); break;
                case 1: click_item(); fill_editor(); bh::ChainInsertClick(*s, link_.comm); break;
                case 2: click_item(); fill_editor(); bh::ChainModifyClick(*s, link_.comm); break;
                case 3: click_item(); bh::ChainRemoveClick(*s); break;
                default: click_item(); if (pick(2)) bh::ChainProgramClick(*s, !s->form.chain.Program); break;
            }
        }
        // Counts the boards that end with at least two devices.
        chains += s->ScanChainCount >= 2;
        sink_.Clear();
        ASSERT_TRUE(Save(*s, path)) << sink_.Last();
        EXPECT_EQ(sink_.Count(), 0u) << sink_.Last();
        auto again = Start();
        ASSERT_TRUE(Read(*again, path)) << sink_.Last();
        // A board with fewer than two devices reads back as a single CPU, so the saved state's
        // chain fields are cleared before comparing.
        if (s->ScanChainCount < 2) {
            // One device is no chain: the board is the CPU page's CPU alone.
            s->ScanChainCount = s->ScanChainActiveCpu = 0;
            s->form.xbMultiTarget = s->form.tsMultiTargetVisible = false;
        }
        EXPECT_EQ(Snapshot(*again), Snapshot(*s));
    }
    // Guards the test's reach: at least 41 of the 60 random boards must end up as real chains.
    EXPECT_GT(chains, 40);  // the boards are mostly chains, not single CPUs
}

struct Hostile {
    const char* name;
    std::string text;     // whole file
    // The '%' is replaced with the real path before messages are compared.
    std::string message;  // "%" stands for the file's path
};

// Returns the sample with the first line containing drop removed, newline included, and extra
// appended, so a case can replace one key with a bad value.
std::string Sample(const std::string& extra, const std::string& drop = "") {
    std::string text = ReadFile(SourceDir() + "/data/sample.kvr");
    if (!drop.empty()) {
        const size_t at = text.find(drop);
        text.erase(at, text.find('\n', at) + 1 - at);
    }
    return text + extra;
}

// A minimal file for the chain-capable CPU with a 16-bit flash, with the extra keys appended after
// it.
std::string Cf(const std::string& extra) {
    return "[SETUP]\nCpuVendor=Freescale\nCpuChip=MCF5272\nFlashVendor=AMD\nFlashChip=Am29LV160DB\n"
           "RamAddress=$20000000\nFlashAddress=$0\nFlashWidth=16\n" +
           extra;
}

TEST_F(BoardFileTest, HostileFilesAreRefusedWithTheirMessageAndChangeNothing) {
    const std::vector<Hostile> cases = {
        {"no vendor", Sample("", "CpuVendor="), "% is not a valid configuration file: CpuVendor"},
        {"unknown chip", Sample("CpuChip=CPU33\n", "CpuChip="), "% is not a valid configuration file: CpuChip"},
        {"unknown flash", Sample("FlashVendor=Nobody\n", "FlashVendor="),
         "% is not a valid configuration file: FlashVendor"},
        {"register name", Sample("SimCount=1\nSim1=NOPE:$1\n", "SimCount="), "% contains invalid register name : NOPE"},
        {"register too wide", Sample("SimCount=1\nSim1=SIMCR:$10000\n", "SimCount="),
         "% is not a valid configuration file: Sim1"},
        {"register no number", Sample("SimCount=1\nSim1=SIMCR:$12G4\n", "SimCount="),
         "% is not a valid configuration file: Sim1"},
        {"byte order", Sample("CpuEndian=LITTLE\n", "CpuEndian="), "% is not a valid configuration file: CpuEndian"},
        {"RAM start", Sample("RamAddress=0x0020000G\n", "RamAddress="),
         "% is not a valid configuration file: RamAddress"},
        {"RAM start not on 16 bytes", Sample("RamAddress=$200004\n", "RamAddress="),
         "% is not a valid configuration file: RamAddress"},
        {"flash base over 32 bits", Sample("FlashAddress=$100000000\n", "FlashAddress="),
         "% is not a valid configuration file: FlashAddress"},
        {"flash width", Sample("FlashWidth=32\n", "FlashWidth="), "% is not a valid configuration file: FlashWidth"},
        {"chips", Sample("FlashChipsPerSector=3\n", "FlashChipsPerSector="),
         "% is not a valid configuration file: FlashChipsPerSector"},
        {"a bus no routine drives", Cf("FlashChipsPerSector=4\n"),
         "% is not a valid configuration file: FlashChipsPerSector"},
        {"eight chips", Sample("FlashChipsPerSector=8\n", "FlashChipsPerSector="),
         "% is not a valid configuration file: FlashChipsPerSector"},
        {"write after reset size", Sample("WriteAfterReset=$1000:$5:24:\n"),
         "% is not a valid configuration file: WriteAfterReset"},
        {"integer", Sample("ResetDelayTime=soon\n"), "% is not a valid configuration file: ResetDelayTime"},
        {"memory count", Sample("MemoryCount=400\n", "MemoryCount="), "% is not a valid configuration file: MemoryCount"},
        {"memory row missing", Sample("MemoryCount=2\nMem1=WAIT:5\n", "MemoryCount="),
         "% is not a valid configuration file: Mem2"},
        {"memory size", Sample("MemoryCount=1\nMem1=$100:$5:24:0\n", "MemoryCount="),
         "% is not a valid configuration file: Mem1"},
        {"memory value", Sample("MemoryCount=1\nMem1=$100:$1FF:8:0\n", "MemoryCount="),
         "% is not a valid configuration file: Mem1"},
        {"TLB on a CPU without", Sample("TLBCount=1\nTLB1=$1\n", "TLBCount="),
         "% is not a valid configuration file: TLBCount"},
        {"TLB count", Cf("TLBCount=65\n"), "% is not a valid configuration file: TLBCount"},
        {"TLB value", Cf("TLBCount=2\nTLB1=$0:$1:$2\nTLB2=$1:$2X:$3\n"), "% is not a valid configuration file: TLB2"},
        {"TLB fields", Cf("TLBCount=1\nTLB1=$0:$1\n"), "% is not a valid configuration file: TLB1"},
        {"chain count", Cf("ScanChainCount=202\n"), "% is not a valid configuration file: ScanChainCount"},
        {"active outside", Cf("ScanChainCount=2\nScanChainActiveCpu=2\nScanChainCpu0=Freescale:MCF5272\n"
                              "ScanChainCpu1=12\n"),
         "% is not a valid configuration file: ScanChainActiveCpu"},
        {"chain code", Cf("ScanChainCount=2\nScanChainCpu0=Freescale:MCF5272\nScanChainCpu1=77\n"),
         "% is not a valid configuration file: ScanChainCpu1"},
        {"chain entry missing", Cf("ScanChainCount=2\nScanChainCpu0=Freescale:MCF5272\n"),
         "% is not a valid configuration file: ScanChainCpu1"},
        {"IR length", Cf("ScanChainCount=2\nScanChainCpu0=Freescale:MCF5272\nScanChainCpu1=255\n"
                         "ScanChainBypassLength1=1\n"),
         "% is not a valid configuration file: ScanChainIrLength1"},
        {"bypass length", Cf("ScanChainCount=2\nScanChainCpu0=Freescale:MCF5272\nScanChainCpu1=Unknown\n"
                             "ScanChainIRLength1=4\nScanChainBypassLength1=0\n"),
         "% is not a valid configuration file: ScanChainBypassLength1"},
        {"active is unknown", Cf("ScanChainCount=2\nScanChainActiveCpu=1\nScanChainCpu0=Freescale:MCF5272\n"
                                 "ScanChainCpu1=Unknown\nScanChainIRLength1=4\nScanChainBypassLength1=1\n"),
         "% is not a valid configuration file: ScanChainActiveCpu"},
        {"truncated", Sample("").substr(0, 60), "% is not a valid configuration file: FlashVendor"},
        {"binary", std::string("\x7f" "ELF\x02\x01\x01\0\0\0[SETUP\xff\xfe\n=\n\0\0", 24),
         "% is not a valid configuration file: CpuVendor"},
    };
    const std::string path = File("hostile.kvr");
    for (const Hostile& c : cases) {
        auto s = Start();
        // Each case starts from the sample read, so "before" holds a real board that a partial
        // read would visibly change.
        ASSERT_TRUE(Read(*s, SourceDir() + "/data/sample.kvr"));
        const std::string before = Snapshot(*s);
        WriteFile(path, c.text);
        sink_.Clear();
        EXPECT_FALSE(Read(*s, path)) << c.name;
        std::string message = c.message;
        message.replace(message.find('%'), 1, path);
        EXPECT_EQ(sink_.Texts(), std::vector<std::string>{message}) << c.name;
        EXPECT_EQ(Snapshot(*s), before) << c.name;
        // A refused file does not become the current configuration file.
        EXPECT_EQ(s->form.CurrentConfigGroupBox, SourceDir() + "/data/sample.kvr") << c.name;
    }
}

// Open .Kvr File of a FIFO (named or linked), of a file of megabytes and (root) of a
// device node made here: refused at once by name with the reason; nothing changes.
TEST_F(BoardFileTest, OpeningANodeOrAHugeFileIsRefusedByName) {
    ASSERT_TRUE(Read(*s_, SourceDir() + "/data/sample.kvr"));
    const std::string before = Snapshot(*s_);
    const std::string fifo = File("pipe.kvr");
    ASSERT_TRUE(MakeFifo(fifo));
    std::filesystem::create_symlink("pipe.kvr", File("link.kvr"));
    const std::string huge = File("huge.kvr");
    // 2 << 20 bytes is 2 MiB of ';', which puts the file over the 1024 KB limit.
    Write("huge.kvr", Sample("") + std::string(2 << 20, ';'));
    struct Case {
        std::string path, message;
    };
    std::vector<Case> cases = {
        {fifo, "Unable to read the board file: " + fifo + " is not a regular file"},
        {File("link.kvr"), "Unable to read the board file: " + File("link.kvr") + " is not a regular file"},
        {huge, "Unable to read the board file: " + huge + " is larger than 1024 KB"},
    };
    const std::string zero = File("zero.kvr");
    // The helper returns empty when the node was made; making device nodes usually needs root, so
    // this case is added only when that succeeds.
    if (MakeDeviceNode(zero, MemDevice::Zero).empty())
        cases.push_back({zero, "Unable to read the board file: " + zero + " is not a regular file"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        sink_.Clear();
        bool read = true;
        // The read has to return without blocking on the FIFO, which it would do if it opened the
        // FIFO for reading.
        ASSERT_TRUE(FinishesWithoutWaitingOn(fifo, [&] { read = Read(*s_, c.path); }));
        EXPECT_FALSE(read);
        EXPECT_EQ(sink_.Texts(), std::vector<std::string>{c.message});
        EXPECT_EQ(Snapshot(*s_), before);
    }
}

// Save .Kvr File onto a FIFO, a link to a device node made here, or a read-only file:
// refused with the reason, the node or file as it was, and the endless device is not
// read first.
TEST_F(BoardFileTest, SavingOntoANodeOrAReadOnlyFileIsRefused) {
    BuildDescription(*s_);
    // Reasons name the canonical directory, and for links they name the resolved target:
    // "zero.kvr" is reported as ".../zero is not a regular file".
    const std::string real = std::filesystem::canonical(Dir()).string() + "/";
    const std::string fifo = File("pipe.kvr");
    ASSERT_TRUE(MakeFifo(fifo));
    const std::string locked = File("locked.kvr");
    Write("locked.kvr", "[SETUP]\nCpuVendor=old\n");
    // Mode 0444 makes the file read-only, so the save must refuse it and leave its contents as
    // they were.
    ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);
    struct Case {
        std::string path, reason;
    };
    std::vector<Case> cases = {
        {fifo, real + "pipe.kvr is not a regular file"},
        {locked, real + "locked.kvr is read-only"},
    };
    for (const char* name : {"zero", "full"}) {
        const std::string node = File(name);
        // A device is skipped when its node cannot be made here.
        if (!MakeDeviceNode(node, name[0] == 'z' ? MemDevice::Zero : MemDevice::Full).empty()) continue;
        std::filesystem::create_symlink(node, File(std::string(name) + ".kvr"));
        cases.push_back({File(std::string(name) + ".kvr"), real + name + " is not a regular file"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        sink_.Clear();
        bool saved = true;
        ASSERT_TRUE(FinishesWithoutWaitingOn(fifo, [&] { saved = Save(*s_, c.path); }));
        EXPECT_FALSE(saved);
        EXPECT_EQ(sink_.Texts(), std::vector<std::string>{"Unable to save " + c.path + ": " + c.reason});
    }
    // The FIFO is still a FIFO, so the save did not replace it with a regular file.
    EXPECT_EQ(NodeType(fifo), S_IFIFO);
    EXPECT_EQ(ReadFile(locked), "[SETUP]\nCpuVendor=old\n");
    for (const char* name : {"zero", "full"})
        if (std::filesystem::exists(File(std::string(name) + ".kvr"))) {
            // Each device node made here is still a character device after the refused save.
            EXPECT_EQ(NodeType(File(name)), S_IFCHR);
        }
}

TEST_F(BoardFileTest, OpeningRecordsTheFileOnlyWhenItWasRead) {
    bh::SettingsFile settings(File("burnhaven.ini"));
    // A missing file gives its own message and is not recorded.
    EXPECT_FALSE(bh::OpenConfigFile(*s_, link_.comm, settings, File("none.kvr")));
    EXPECT_EQ(sink_.Last(), File("none.kvr") + " does not exist, open aborted");
    Write("bad.kvr", Sample("", "CpuVendor="));
    EXPECT_FALSE(bh::OpenConfigFile(*s_, link_.comm, settings, File("bad.kvr")));
    // A file that fails to read is not recorded in the settings file either.
    EXPECT_EQ(settings.ReadConfigurationFile(Dir()), "");
    Write("good.kvr", Sample(""));
    EXPECT_TRUE(bh::OpenConfigFile(*s_, link_.comm, settings, File("good.kvr")));
    EXPECT_EQ(settings.ReadConfigurationFile(Dir()), File("good.kvr"));
    // The open dialog starts in the directory of the last file opened, with a trailing '/'.
    EXPECT_EQ(bh::ConfigFileInitialDirectory(*s_, settings), Dir() + "/");
}

TEST_F(BoardFileTest, OlderFormsOfChainDevicesAndRegisterRows) {
    // Older value forms: numeric chain codes, register rows named by class and number, a missing
    // read flag and a flag of 2.
    Write("old.kvr", Cf("ScanChainCount=3\nScanChainActiveCpu=0\nScanChainCpu0=Freescale:MCF5272\n"
                        "ScanChainCpu1=255\nScanChainIRLength1=5\nScanChainBypassLength1=1\nScanChainCpu2=12\n"
                        "MemoryCount=3\nMem1=DCR16:$5:32:0\nMem2=SPR22:$7:32:\nMem3=$FF000000:$12:8:2\n"));
    ASSERT_TRUE(Read(*s_, File("old.kvr"))) << sink_.Last();
    // Code 255 reads as a pass-through device and keeps its IR length.
    EXPECT_EQ(s_->ScanChain[1].Cpu, "Unknown");
    EXPECT_EQ(s_->ScanChain[1].IRLength, 5);
    EXPECT_EQ(s_->ScanChain[2].Cpu, "Arm:ARM7TMDI");
    ASSERT_EQ(s_->memory.size(), 3u);
    // Register rows in this older form are read as REG rows whose number lands in Address.
    EXPECT_EQ(s_->memory[0].Name, "REG");
    EXPECT_EQ(s_->memory[0].Address, 1040u);
    EXPECT_EQ(s_->memory[1].Address, 22u);
    // An empty flag field reads as a write, 0, and a flag of 2 reads as a read, 1.
    EXPECT_EQ(s_->memory[1].ReadFlag, 0);
    EXPECT_EQ(s_->memory[2].ReadFlag, 1);
    EXPECT_EQ(s_->memory[2].Value, 0u);
    // A read row's value is shown as asterisks and its address in 0x form.
    EXPECT_EQ(s_->memory_grid[2], (std::vector<std::string>{"0xFF000000", "********", "8", "1"}));
    // A chain of three devices in the file turns the multi-target page on and makes it visible.
    EXPECT_TRUE(s_->form.xbMultiTarget);
    EXPECT_TRUE(s_->form.tsMultiTargetVisible);
}

}  // namespace
}  // namespace bhtest
