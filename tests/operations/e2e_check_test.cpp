// The erase, blank check, checksum and verify dialogs end to end on the simulated
// CPU32 board (libtamblets.so): the target set-up, the real command link, flash
// engine and image reader, AMD-style and Intel-style chips in several bus layouts,
// and the board's injected faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "../../sim/SimApi.h"
#include "../../sim/routine/SimFaults.h"
#include "amd_sequences.h"
#include "app/CpuSelect.h"
#include "app/DeviceTables.h"
#include "app/Setup.h"
#include "files/IOUtil.h"
#include "files/LargeIniFile.h"
#include "files/ReadS19.h"
#include "operations/BlankChk.h"
#include "operations/CkSumDlg.h"
#include "operations/EraseDlg.h"
#include "operations/OperationAdapters.h"
#include "operations/VerfyDlg.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "target/DriverLibrary.h"
#include "target/Probe.h"
#include "target/TargtCom.h"
#include "test_support.h"

namespace {

// Our own description of two chips: an AMD-style one with a boot-block layout and
// chip erase, and an Intel-style one with uniform blocks and no chip erase.
const std::string kFlashIni = std::string() + R"([VENDORS]
1=AMD
2=Intel
[AMD]
1=TESTBOOT
[Intel]
1=TESTUNI
[TESTBOOT]
CommandType=AMD:LV8/16
ChipWidthCount=2
ChipWidth1=8
ChipWidth2=16
SectorCount=6
SectorSize=$4000
SectorSize1=$1000
SectorSize3=$2000
SectorSize4=$4000
[TESTUNI]
CommandType=INTEL:8/16
ChipWidthCount=2
ChipWidth1=8
ChipWidth2=16
SectorCount=8
SectorSize=$2000
[AMD:LV8/16]
ResetSequence=1
8Reset1A=0
8Reset1D=$F0
16Reset1A=0
16Reset1D=$F0
)" +
                               bhtest::ops::kAmdChipErase + bhtest::ops::kAmdSectorErase8 + bhtest::ops::kAmdSectorErase16 +
                               R"([INTEL:8/16]
ResetSequence=1
8Reset1A=0
8Reset1D=$FF
16Reset1A=0
16Reset1D=$FF
SectorEraseSequence=2
8SectorErase1A=WRITE
8SectorErase1D=$20
8SectorErase2A=WRITE
8SectorErase2D=$D0
16SectorErase1A=WRITE
16SectorErase1D=$20
16SectorErase2A=WRITE
16SectorErase2D=$D0
)";

// These match the Ram and Flash bases written into BoardText, so the dialogs' addresses and the
// simulated board's memory agree.
constexpr uint64_t kBase = 0x00400000;
constexpr uint64_t kRam = 0x00200000;

// One bus layout of a chip. bus() gives the width in bytes, for example 2 chips × 16 bits / 8 = 4.
struct Layout {
    const char* chip;  // TESTBOOT or TESTUNI
    int chips;
    int bits;
    bool amd() const { return std::string(chip) == "TESTBOOT"; }
    uint32_t bus() const { return static_cast<uint32_t>(chips * bits / 8); }
    std::string name() const { return std::string(chip) + "_" + std::to_string(chips) + "x" + std::to_string(bits); }
};

// Three layouts of each chip, varying the chip count and width. Tests that name an index use these
// positions: 0 is TESTBOOT 1x16, 3 is TESTUNI 1x8, and 4 is TESTUNI 2x16.
const Layout kLayouts[] = {{"TESTBOOT", 1, 16}, {"TESTBOOT", 2, 8}, {"TESTBOOT", 1, 8},
                           {"TESTUNI", 1, 8},   {"TESTUNI", 2, 16}, {"TESTUNI", 2, 8}};

// The simulator's board text for one layout. Its Flash sector lines repeat the chip's section in
// kFlashIni, so the simulated flash and the dialogs' sector table have the same boundaries.
std::string BoardText(const Layout& l) {
    std::ostringstream b;
    b << "[Board]\nName=e2e\nDriverVersion=40\nInterfaceType=$02\n"
      << "[Cpu]\nFamily=CPU32\nCpuType=0\nAddressBits=32\nByteOrder=Big\n"
      << "[Ram]\nBase=$00200000\nSize=$40000\n[RamSim]\nBase=$00FFF000\nSize=$1000\n"
      << "[Flash]\nBase=$00400000\nFamily=" << (l.amd() ? "AMD" : "Intel") << "\nChips=" << l.chips
      << "\nChipWidth=" << l.bits << "\n";
    if (l.amd())
        b << "SectorCount=6\nSectorSize=$4000\nSectorSize1=$1000\nSectorSize3=$2000\nSectorSize4=$4000\n";
    else
        b << "SectorCount=8\nSectorSize=$2000\n";
    return b.str();
}

// An S-record file (S3 records of 32 bytes) holding `bytes` at `address`.
std::string SRecords(uint64_t address, const std::vector<uint8_t>& bytes) {
    std::string out;
    char buf[8];
    for (size_t done = 0; done < bytes.size(); done += 32) {
        const size_t n = std::min<size_t>(32, bytes.size() - done);
        const auto a = static_cast<uint32_t>(address + done);
        std::vector<uint8_t> rec{static_cast<uint8_t>(n + 5), static_cast<uint8_t>(a >> 24),
                                 static_cast<uint8_t>(a >> 16), static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a)};
        rec.insert(rec.end(), bytes.begin() + static_cast<ptrdiff_t>(done),
                   bytes.begin() + static_cast<ptrdiff_t>(done + n));
        uint32_t sum = 0;
        out += "S3";
        for (uint8_t b : rec) {
            sum += b;
            std::snprintf(buf, sizeof buf, "%02X", b);
            out += buf;
        }
        // The S-record checksum is the ones' complement of the low byte of the sum of the count,
        // address and data bytes.
        std::snprintf(buf, sizeof buf, "%02X", static_cast<uint8_t>(~sum));
        out += buf;
        out += "\n";
    }
    // An S7 end record with address 0; FA is the complement of the count 05.
    return out + "S70500000000FA\n";
}

// Byte i is seed + 13i + i/128, mod 256. The i/128 term keeps the sequence from repeating every
// 256 bytes: byte 0 is seed, but byte 256 is seed + 2.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 7));
    return b;
}

// Each test loads the simulator through the driver library and resolves its control and fault
// tables. It talks to the board through the real command link, probe and image reader, with
// messages captured in sink_ and time on a fake clock.
class E2ECheckTest : public ::testing::Test {
protected:
    // The library directory must be set before symbols are resolved. flash.ini is written into the
    // temp directory, where Bring points the main state's flash file.
    void SetUp() override {
        bh::SetDriverLibraryDirectory(bhtest::BinDir());
        ASSERT_TRUE(api_.Resolve([](const char* n) { return bh::DriverSymbol(n); }));
        ASSERT_TRUE(faults_.Resolve([](const char* n) { return bh::DriverSymbol(n); }));
        ASSERT_TRUE(comm_.ConnectToDll(0x30, "", "", "115200"));
        TIOUtils::SetDefaultInputRadix(DECIMAL_RADIX);
        TIOUtils::SetDisplayHexAs(DISPLAY_AS_DOLLAR);
        bhtest::WriteFile(dir_.file("flash.ini"), kFlashIni);
    }
    // Clears every injected fault and the library directory, so nothing set by one test carries
    // into the next.
    void TearDown() override {
        comm_.CloseConnection();
        api_.fault_clear();
        faults_.flash_clear_faults();
        faults_.routine_clear_faults();
        bh::SetDriverLibraryDirectory("");
    }

    // Board, main state and target set-up for one layout; the connection stays open.
    bool Bring(const Layout& l, bool unprotect) {
        layout_ = l;
        // Closes the link before configure_text rebuilds the board; SetupChip then talks over the
        // fresh board.
        comm_.CloseConnection();
        if (api_.configure_text(BoardText(l).c_str()) != 0) {
            char why[256] = {};
            api_.last_error(why, sizeof why);
            ADD_FAILURE() << why;
            return false;
        }
        state_ = std::make_unique<bh::MainState>();
        bh::MainState& s = *state_;
        s.cpu_iniFile = std::make_unique<TLargeIniFile>(bhtest::BinDir() + "/cpu.ini");
        s.flash_iniFile = std::make_unique<TLargeIniFile>(dir_.file("flash.ini"));
        s.cpu_device_list = bh::BuildCpuDeviceList(*s.cpu_iniFile, nullptr);
        s.flash_device_list = bh::BuildFlashDeviceList(*s.flash_iniFile);
        s.home_directory = bhtest::BinDir() + "/";
        if (!bh::CPUOutlineClick(s, comm_, "Motorola", "CPU32")) return false;
        const auto flash = s.flash_device_list.Find(l.amd() ? "AMD" : "Intel", l.chip);
        if (!flash) return false;
        s.flash_vendor = flash->vendor;
        s.flash_chip = flash->chip;
        s.flash_chosen = true;
        s.form.FlashWidthComboBox = s.form.FlashWidthEdit = std::to_string(l.bits);
        s.form.FlashChipsPerSectorComboBox = s.form.FlashChipsPerSectorEdit = std::to_string(l.chips);
        s.form.TargetRamStartEdit = "$00200000";
        s.form.FlashStartAddressEdit = s.form.FlashStartsAtEdit = "$00400000";
        // The sector table over the flash base is what Configure hands the dialogs, and what the
        // tests use for sector addresses. Its end also becomes the main state's flash end.
        table_ = bh::BuildSectorTable(*s.flash_iniFile, l.chip, static_cast<uint32_t>(l.chips), kBase, 0xFFFFFFFFull);
        s.flash_end_address = table_.end;
        bh::SetupPorts ports{comm_, probe_, reader_, {}};
        const bool ok = bh::SetupChip(s, ports, unprotect, bh::MCSFilename(s, false, unprotect), kRam,
                                      unprotect ? bh::TOperationKind::Erase : bh::TOperationKind::Verify);
        EXPECT_EQ(sink_.Texts(), std::vector<std::string>{});
        sink_.Clear();
        return ok;
    }

    // Copies the layout and main state into a dialog's setters; callers still call FormShow after
    // this.
    void Configure(TOperationFrame& d) {
        bh::MainState& s = *state_;
        d.SetBusyFlag(&busy_);
        d.SetCpu("CPU32");
        d.SetCpuType(0);
        d.SetFlashVendor(s.FlashVendorName());
        d.SetFlashType(layout_.chip);
        d.SetFlashCommandType(s.FlashCommandType());
        d.SetFlashIniFile(s.flash_iniFile.get());
        d.SetFlashWidth(layout_.bits);
        d.SetFlashChipsPerSector(layout_.chips);
        d.SetSecondChipStart("NONE");
        d.SetFlashStartAddress(kBase);
        d.SetFlashRange(table_.range);
        d.SetAddressDisplayWidth(8);
    }

    // The sequence timer: the last reply's status and error to the dialog, tick by tick.
    // `each` runs before every tick.
    int Run(TOperationFrame& d, int maxTicks = 200000, const std::function<void(int)>& each = nullptr) {
        int ticks = 0;
        while (d.InProgress() && ticks < maxTicks) {
            if (each) each(ticks);
            // Advances the fake clock by 20 for each tick, so timed waits in the dialogs move on.
            clock_.Advance(20);
            uint8_t error = 0;
            const uint8_t status = link_.ReplyStatus(error);
            d.ProcessSequence(error, status);
            ++ticks;
        }
        return ticks;
    }

    // Reads the board's memory directly through the simulator, not through the link; any failure
    // fails the test.
    std::vector<uint8_t> Peek(uint64_t at, size_t n) {
        std::vector<uint8_t> b(n);
        EXPECT_EQ(api_.peek(at, b.data(), n), 0);
        return b;
    }
    uint64_t FlashBytes() const { return table_.end - kBase; }
    // Pokes a pattern of seed + 7i + i/256 straight into flash memory, skipping programming, so
    // erases and checks have known non-blank bytes to work on.
    void Fill(uint64_t at, size_t n, uint8_t seed) {
        std::vector<uint8_t> b(n);
        for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
        ASSERT_EQ(api_.poke(at, b.data(), n), 0);
    }
    // Programs bytes through the resident routine as the program dialog does.
    bool Program(uint64_t at, const std::vector<uint8_t>& bytes) {
        std::vector<TFlashCommandStep> steps;
        const uint32_t bus = layout_.bus();
        auto add = [&](uint64_t a, uint64_t d) {
            TFlashCommandStep s;
            s.Address = kBase + TFlashSteps::ScaleAddress(a, bus);
            TFlashSteps::ReplicateLanes(static_cast<unsigned>(layout_.chips), static_cast<unsigned>(layout_.bits / 8), d,
                                        s.Data);
            steps.push_back(s);
        };
        if (layout_.amd()) {
            add(0x555, 0xAA);
            add(0x2AA, 0x55);
            add(0x555, 0xA0);
        } else {
            add(0, 0x40);
        }
        // The sequence has to be loaded before the first ProgramBlock uses it.
        if (!probe_.LoadSequence(static_cast<int32_t>(steps.size()), steps.data())) return false;
        for (size_t done = 0; done < bytes.size(); done += 1024) {
            const auto n = static_cast<uint16_t>(std::min<size_t>(1024, bytes.size() - done));
            if (!probe_.ProgramBlock(n, bus, at + done, static_cast<uint16_t>(layout_.chips), 0, 0, 0, 0, false,
                                     state_->FlashCommandType(), bytes.data() + done))
                return false;
            bool stopped = false;
            // A lost connection, or a block that is not stopped within 5000 polls, ends the helper
            // with false.
            for (int i = 0; i < 5000 && !stopped; ++i) {
                if (!comm_.VerifyConnection()) return false;
                uint8_t e = 0;
                stopped = comm_.ReplyStatus(e) == 4;
            }
            uint64_t fail = 0;
            if (!stopped || !probe_.GetProgramResult(fail)) return false;
        }
        return true;
    }

    // SetXScaleUseRam(0) is set before FormShow, like the other settings.
    std::unique_ptr<TEraseDialog> MakeErase() {
        auto d = std::make_unique<TEraseDialog>(link_, probePort_, bus_);
        Configure(*d);
        d->SetXScaleUseRam(0);
        d->FormShow();
        return d;
    }

    // Starts dialog `which` (0 Erase, 1 Blank Check, 2 Checksum) over the whole flash;
    // Erase takes sectors 3 to 4 when `sectorRange`, else erases the chip.
    std::unique_ptr<TOperationFrame> StartCheck(int which, bool sectorRange) {
        if (which == 0) {
            auto e = MakeErase();
            if (sectorRange) {
                e->EraseMethodRadioGroupClick(TEraseDialog::ERASE_SPECIFIC_SECTORS);
                e->lists.FromText = "3";
                e->lists.ToText = "4";
            }
            e->EraseButtonClick();
            return e;
        }
        if (which == 1) {
            auto b = std::make_unique<TBlankCheckDialog>(link_, probePort_);
            Configure(*b);
            b->FormShow();
            b->StartClick();
            return b;
        }
        auto s = std::make_unique<TChecksumDialog>(link_, probePort_,
                                                   [this](uint32_t& v) { return probe_.GetChecksum(v); });
        Configure(*s);
        s->FormShow();
        s->StartClick();
        return s;
    }

    // Members are built in this order and destroyed in reverse. port_ exists before comm_, and
    // comm_ before probe_ and the adapters built on it. The message and clock scopes end before
    // sink_ and clock_ go away.
    bhtest::TempDir dir_;
    sim::Api api_;
    sim::FaultApi faults_;
    bh::RecordingSink sink_;
    // The tests read every message shown during a run from sink_, through this scope.
    bh::ScopedMessageSink scope_{sink_};
    bh::FakeClock clock_;
    bh::ScopedClock clock_scope_{clock_};
    TParallelComm port_;
    TTargetComm comm_{&port_};
    TFlashProbe probe_{&comm_};
    TObjectReader reader_;
    TTargetCommLink link_{comm_};
    TFlashProbePort probePort_{probe_};
    TObjectReaderImage image_{reader_};
    TTargetCommEraseBus bus_{comm_, probe_};
    std::unique_ptr<bh::MainState> state_;
    bh::SectorTable table_;
    Layout layout_{"TESTBOOT", 1, 16};
    uint8_t busy_ = 0;
};

// For each layout: fill the flash, chip-erase it, and check that every byte is FF and that Blank
// Check passes over the whole flash. Then fill the inside of sectors 2 to 3, leaving $10 bytes
// erased at each end. Checksum's result must equal this test's own 32-bit sum of the bytes read
// back.
TEST_F(E2ECheckTest, ChipEraseThenBlankCheckPassesAndChecksumAddsUpTheFlash) {
    for (const Layout& l : kLayouts) {
        SCOPED_TRACE(l.name());
        ASSERT_TRUE(Bring(l, true));
        Fill(kBase, FlashBytes(), 0x11);
        auto erase = MakeErase();
        ASSERT_EQ(erase->SectorCount(), l.amd() ? 6u : 8u);
        erase->EraseButtonClick();
        Run(*erase);
        EXPECT_EQ(erase->View().Label, "Chip Erase Complete");
        EXPECT_EQ(erase->View().Gauge, 100);
        EXPECT_EQ(sink_.Texts(), std::vector<std::string>{});
        const auto after = Peek(kBase, FlashBytes());
        EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](uint8_t b) { return b == 0xFF; }));

        TBlankCheckDialog blank(link_, probePort_);
        Configure(blank);
        blank.FormShow();
        blank.StartClick();
        Run(blank);
        EXPECT_EQ(blank.View().Label, "Blank Check Passed");
        EXPECT_EQ(blank.RangeEnd() - blank.RangeStart(), FlashBytes());

        // The checksum of a programmed range, against our own sum of the board's bytes.
        const uint64_t start = table_.sectors[1].start, end = table_.sectors[2].start + table_.sectors[2].size;
        Fill(start + 0x10, end - start - 0x20, 0x5C);
        TChecksumDialog sum(link_, probePort_, [this](uint32_t& s) { return probe_.GetChecksum(s); });
        Configure(sum);
        sum.FormShow();
        sum.MethodClick(TFlashScanDialog::SCAN_SPECIFIC_SECTORS);
        sum.lists.FromText = "2";
        sum.lists.ToText = "3";
        sum.StartClick();
        Run(sum);
        const auto bytes = Peek(start, end - start);
        const uint32_t expected = std::accumulate(bytes.begin(), bytes.end(), 0u);
        char text[32];
        std::snprintf(text, sizeof text, "Check Sum = %08X", expected);
        EXPECT_EQ(sum.View().Label, text);
        // This guards against a sum the erased range would also give, which would prove nothing
        // about the fill.
        EXPECT_NE(expected, 0xFFu * static_cast<uint32_t>(end - start));  // not an erased range
        EXPECT_EQ(sink_.Texts(), std::vector<std::string>{});
    }
}


// Sectors 2 to 5 of a filled flash are erased. The gauge shown with each sector label steps 0, 33,
// 66, 100 across the four sectors, then the summary label appears. Bytes inside those sectors must
// be FF, and all others unchanged.
TEST_F(E2ECheckTest, ASectorRangeIsErasedAndNothingElse) {
    for (const Layout& l : kLayouts) {
        SCOPED_TRACE(l.name());
        ASSERT_TRUE(Bring(l, true));
        Fill(kBase, FlashBytes(), 0x21);
        const auto before = Peek(kBase, FlashBytes());
        auto erase = MakeErase();
        erase->EraseMethodRadioGroupClick(TEraseDialog::ERASE_SPECIFIC_SECTORS);
        erase->lists.FromText = "2";
        erase->lists.ToText = "5";
        api_.log_clear();
        erase->EraseButtonClick();
        std::vector<std::pair<int, std::string>> seen{{erase->View().Gauge, erase->View().Label}};
        Run(*erase, 200000, [&](int) {
            if (seen.back().second != erase->View().Label) seen.emplace_back(erase->View().Gauge, erase->View().Label);
        });
        if (seen.back().second != erase->View().Label) seen.emplace_back(erase->View().Gauge, erase->View().Label);
        const std::vector<std::pair<int, std::string>> expected{{0, "Erasing Sector 2"},
                                                                {33, "Erasing Sector 3"},
                                                                {66, "Erasing Sector 4"},
                                                                {100, "Erasing Sector 5"},
                                                                {100, "Erasure of Sectors 2 to 5 Complete"}};
        EXPECT_EQ(seen, expected);
        EXPECT_TRUE(erase->View().StartEnabled);
        EXPECT_EQ(sink_.Texts(), std::vector<std::string>{});
        // Offsets from the flash base, from the start of table index 1 to the end of index 4,
        // which are sectors 2 to 5.
        const uint64_t first = table_.sectors[1].start - kBase;
        const uint64_t last = table_.sectors[4].start + table_.sectors[4].size - kBase;
        const auto after = Peek(kBase, FlashBytes());
        for (uint64_t i = 0; i < after.size(); ++i) {
            if (i >= first && i < last) {
                ASSERT_EQ(after[i], 0xFF) << std::hex << kBase + i;
            } else {
                ASSERT_EQ(after[i], before[i]) << std::hex << kBase + i;
            }
        }
        // The reset sequence went out last, its data in the target's (big-endian) order.
        std::vector<uint8_t> packet(64);
        const size_t count = api_.log_count();
        ASSERT_GT(count, 0u);
        const long n = api_.log_command(count - 1, packet.data(), packet.size());
        ASSERT_GE(n, 9 + static_cast<long>(l.bus()));
        EXPECT_EQ(packet[1], 0x33);
        const uint8_t cmd = l.amd() ? 0xF0 : 0xFF;
        std::vector<uint8_t> expectedData;
        for (int c = 0; c < l.chips; ++c) {
            if (l.bits == 16) expectedData.push_back(0x00);
            expectedData.push_back(cmd);
        }
        EXPECT_EQ(std::vector<uint8_t>(packet.begin() + 9, packet.begin() + 9 + l.bus()), expectedData);
    }
}

// On an all-FF flash with one poked byte in sector 3, the failure label names that byte's address
// and value. A range of sectors 1 to 2 ends before it and passes.
TEST_F(E2ECheckTest, BlankCheckFindsAnInjectedByte) {
    for (const Layout& l : {kLayouts[0], kLayouts[4]}) {
        SCOPED_TRACE(l.name());
        ASSERT_TRUE(Bring(l, false));
        Fill(kBase, FlashBytes(), 0);
        std::vector<uint8_t> erased(FlashBytes(), 0xFF);
        ASSERT_EQ(api_.poke(kBase, erased.data(), erased.size()), 0);
        const uint64_t bad = table_.sectors[2].start + 0x123;
        const uint8_t value = 0x5A;
        ASSERT_EQ(api_.poke(bad, &value, 1), 0);
        TBlankCheckDialog blank(link_, probePort_);
        Configure(blank);
        blank.FormShow();
        blank.StartClick();
        Run(blank);
        char text[128];
        std::snprintf(text, sizeof text, "Blank Check Failed At : $%08X Expected : FF  Actual : 5A",
                      static_cast<unsigned>(bad));
        EXPECT_EQ(blank.View().Label, text);
        // A range that ends before the byte passes.
        blank.MethodClick(TFlashScanDialog::SCAN_SPECIFIC_SECTORS);
        blank.lists.FromText = "1";
        blank.lists.ToText = "2";
        blank.StartClick();
        Run(blank);
        EXPECT_EQ(blank.View().Label, "Blank Check Passed");
    }
}

// Programs 3000 bytes at $00400800 through the routine. The image file then spans $00400800 to
// $00400800 + 3000 − 1 = $004013B7. Verify must match, then name only the first of two bytes set
// afterwards by poke.
TEST_F(E2ECheckTest, VerifyMatchesAfterProgrammingAndNamesTheFirstMismatch) {
    for (const Layout& l : {kLayouts[0], kLayouts[1], kLayouts[4]}) {
        SCOPED_TRACE(l.name());
        ASSERT_TRUE(Bring(l, true));
        std::vector<uint8_t> erased(FlashBytes(), 0xFF);
        ASSERT_EQ(api_.poke(kBase, erased.data(), erased.size()), 0);
        const uint64_t at = kBase + 0x800;
        const auto bytes = Pattern(3000, 0x31);
        ASSERT_TRUE(Program(at, bytes));
        ASSERT_EQ(Peek(at, bytes.size()), bytes);
        const std::string file = dir_.file("image.s19");
        bhtest::WriteFile(file, SRecords(at, bytes));

        TVerifyDialog verify(link_, probePort_, image_);
        Configure(verify);
        verify.fields.VerifyFromFileEdit = file;
        // The start field is left empty. The test expects FormShow to fill in the image's start
        // and end from the file.
        verify.fields.StartVerifyingEdit = "";
        verify.FormShow();
        ASSERT_TRUE(verify.View().StartEnabled);
        EXPECT_EQ(verify.fields.LoadImageStartsAtEdit, "$00400800");
        EXPECT_EQ(verify.fields.LoadImageEndsAtEdit, "$004013B7");
        verify.VerifyButtonClick();
        Run(verify);
        EXPECT_EQ(verify.View().Label, "Flash Content Matches File");
        EXPECT_EQ(verify.View().Gauge, 100);

        // Two changed bytes: the first one is named.
        const uint8_t changed[] = {0x00, 0x01};
        ASSERT_EQ(api_.poke(at + 2100, &changed[0], 1), 0);
        ASSERT_EQ(api_.poke(at + 2500, &changed[1], 1), 0);
        verify.VerifyButtonClick();
        Run(verify);
        char text[128];
        std::snprintf(text, sizeof text, "Verify Mismatch at: $%08X Expected : %02X Actual : 00",
                      static_cast<unsigned>(at + 2100), bytes[2100]);
        EXPECT_EQ(verify.View().Label, text);
        EXPECT_EQ(verify.View().Gauge, 0);
        EXPECT_EQ(sink_.Texts(), std::vector<std::string>{});
    }
}

// Stuck bits are injected at a byte of sector 3, and sectors 2 to 4 are erased. The failure must
// name an address, stop at sector 3, and give the button back. Nothing outside sectors 2 to 3 may
// change, since sector 4 is never reached.
TEST_F(E2ECheckTest, AnEraseFailureStopsAtItsSectorAndLeavesTheRestAlone) {
    for (const Layout& l : {kLayouts[0], kLayouts[3]}) {
        SCOPED_TRACE(l.name());
        ASSERT_TRUE(Bring(l, true));
        Fill(kBase, FlashBytes(), 0x44);
        const uint64_t stuck = table_.sectors[2].start + 0x10;
        uint8_t zero = 0;
        ASSERT_EQ(api_.poke(stuck, &zero, 1), 0);
        ASSERT_EQ(faults_.flash_stuck_bits(stuck, 0x01, 0), 0);
        const auto before = Peek(kBase, FlashBytes());
        auto erase = MakeErase();
        erase->EraseMethodRadioGroupClick(TEraseDialog::ERASE_SPECIFIC_SECTORS);
        erase->lists.FromText = "2";
        erase->lists.ToText = "4";
        erase->EraseButtonClick();
        Run(*erase);
        EXPECT_EQ(erase->View().Label.rfind("Address: ", 0), 0u) << erase->View().Label;
        EXPECT_NE(erase->View().Label.find(" Failed to Erase"), std::string::npos);
        // Sector 3 is the one with the stuck byte, table index 2.
        EXPECT_EQ(erase->CurrentSector(), 3u);
        EXPECT_TRUE(erase->View().StartEnabled);
        const auto after = Peek(kBase, FlashBytes());
        const uint64_t sector2 = table_.sectors[1].start - kBase;
        const uint64_t sector3End = table_.sectors[2].start + table_.sectors[2].size - kBase;
        for (uint64_t i = 0; i < after.size(); ++i)
            if (i < sector2 || i >= sector3End) {
                ASSERT_EQ(after[i], before[i]) << std::hex << kBase + i;
            }
    }
}

// The routine never reports a stop. A one-sector erase must give up after 1000 ticks plus the one
// that takes the timeout, and a chip erase after 5000 plus one. Each ends with the abort message
// and label. In the sector case, nothing past sector 1 may change.
TEST_F(E2ECheckTest, ARoutineThatNeverEndsTimesOutAtItsLimit) {
    struct Case {
        bool chip;
        uint32_t limit;
    };
    for (const Case c : {Case{false, 1000}, Case{true, 5000}}) {
        SCOPED_TRACE(c.limit);
        ASSERT_TRUE(Bring(kLayouts[0], true));
        Fill(kBase, FlashBytes(), 0x66);
        const auto before = Peek(kBase, FlashBytes());
        faults_.routine_fault_never_ends(1);
        auto erase = MakeErase();
        if (!c.chip) {
            erase->EraseMethodRadioGroupClick(TEraseDialog::ERASE_SPECIFIC_SECTORS);
            erase->lists.FromText = "1";
            erase->lists.ToText = "1";
        }
        erase->EraseButtonClick();
        const int ticks = Run(*erase);
        EXPECT_EQ(ticks, static_cast<int>(c.limit) + 1);
        EXPECT_EQ(sink_.Texts(), std::vector<std::string>{"Unable to Erase Target Flash : Sequence Aborted"});
        EXPECT_EQ(erase->View().Label, "Sequence Aborted");
        EXPECT_EQ(api_.cpu_state(), 0);  // the target was stopped
        if (!c.chip) {
            const auto after = Peek(kBase, FlashBytes());
            const uint64_t end = table_.sectors[0].size;
            EXPECT_TRUE(std::equal(after.begin() + static_cast<ptrdiff_t>(end), after.end(),
                                   before.begin() + static_cast<ptrdiff_t>(end)));
        }
        faults_.routine_clear_faults();
        sink_.Clear();
    }
}

// A fault is injected once, at tick 3, while the routine is set to run for 30 polls. Each dialog
// must end with a communications message and a label that is no completion text. An empty expected
// label accepts any such text.
TEST_F(E2ECheckTest, LinkFaultsEndInTheirFailureTexts) {
    struct Case {
        const char* name;
        std::function<void(sim::Api&)> inject;
        std::vector<std::string> messages;
        std::string label;  // "" : any but a completion text
    };
    const std::vector<Case> cases = {
        {"error byte", [](sim::Api& a) { a.fault_error_on_command(1, 17); },
         {"Target Communications Error"}, ""},
        {"cable pulled", [](sim::Api& a) { a.fault_cable_disconnected(1); },
         {"Target Communications Error"}, ""},
    };
    for (const Case& c : cases) {
        for (int which = 0; which < 3; ++which) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(which));
            // Only Erase (which 0) needs the chip unprotected at set-up.
            ASSERT_TRUE(Bring(kLayouts[0], which == 0));
            Fill(kBase, FlashBytes(), 0x77);
            faults_.routine_set_run_polls(30);  // the fault comes while the routine runs
            std::unique_ptr<TOperationFrame> d = StartCheck(which, true);
            ASSERT_TRUE(d->InProgress());
            bool injected = false;
            Run(*d, 20000, [&](int tick) {
                if (tick == 3 && !injected) {
                    c.inject(api_);
                    injected = true;
                }
            });
            EXPECT_FALSE(d->InProgress());
            const auto texts = sink_.Texts();
            ASSERT_FALSE(texts.empty()) << d->View().Label;
            EXPECT_NE(std::find(c.messages.begin(), c.messages.end(), texts.front()), c.messages.end()) << texts.front();
            const std::string label = d->View().Label;
            if (!c.label.empty()) {
                EXPECT_EQ(label, c.label);
            }
            // For this test a shown sum counts as a completion text too.
            for (const char* done : {"Complete", "Passed", "Check Sum ="})
                EXPECT_EQ(label.find(done), std::string::npos) << label;
            api_.fault_clear();
            sink_.Clear();
        }
    }
}

// The routine reports a stale stop before its real one. Each dialog must either wait for the real
// stop and report the true result, or report a failure. A chip erase may say Complete only if
// every byte is FF. A checksum must be the true sum of the whole flash.
TEST_F(E2ECheckTest, AStaleStopStatusNeverEndsInACompletionText) {
    for (int which = 0; which < 3; ++which) {
        SCOPED_TRACE(which);
        ASSERT_TRUE(Bring(kLayouts[0], which == 0));
        Fill(kBase, FlashBytes(), 0x12);
        const auto before = Peek(kBase, FlashBytes());
        faults_.routine_set_run_polls(40);
        faults_.routine_fault_stale_stop(3);
        std::unique_ptr<TOperationFrame> d = StartCheck(which, false);  // Erase: chip erase
        Run(*d);
        const std::string label = d->View().Label;
        SCOPED_TRACE(label);
        // Either the dialog waited for the real stop and reports the real result, or it
        // read a result too early and says it failed.
        if (which == 0) {
            const auto after = Peek(kBase, FlashBytes());
            const bool erased = std::all_of(after.begin(), after.end(), [](uint8_t b) { return b == 0xFF; });
            if (label == "Chip Erase Complete") {
                EXPECT_TRUE(erased);
            }
            else EXPECT_TRUE(label == "Erase Failed" || label.find("Failed to Erase") != std::string::npos);
            (void)before;
        } else if (which == 1) {
            // The flash was filled, not erased, so only a failure label is acceptable for Blank
            // Check.
            EXPECT_TRUE(label == "Blank Check Failed" || label.rfind("Blank Check Failed At", 0) == 0);
        } else {
            const auto bytes = Peek(kBase, FlashBytes());
            char text[32];
            std::snprintf(text, sizeof text, "Check Sum = %08X", std::accumulate(bytes.begin(), bytes.end(), 0u));
            EXPECT_TRUE(label == text || label == "Check Sum Failed");
        }
        faults_.routine_clear_faults();
        sink_.Clear();
    }
}

}  // namespace
