// The target set-up on the simulated board (libtamblets.so): CPU32, FidoA and ColdFire
// boards with the sample cpu.ini, 8- and 16-bit flash in 1, 2 and 4 chips, with and
// without unprotect, the order of the steps in the board's command log, and every
// failure the board can produce.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../../sim/SimApi.h"
#include "app/CpuSelect.h"
#include "app/DeviceTables.h"
#include "app/Setup.h"
#include "files/IOUtil.h"
#include "files/LargeIniFile.h"
#include "files/ReadS19.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "target/DriverLibrary.h"
#include "target/Probe.h"
#include "target/TargtCom.h"
#include "board_log.h"
#include "test_support.h"

namespace {

// A flash description of our own: an Intel-style chip whose sectors can be unlocked,
// and an AMD-style chip without an unprotect sequence.
const char* kFlashIni = R"([VENDORS]
1=Intel
2=AMD
[Intel]
1=TEST28F
[AMD]
1=TESTLV
[TEST28F]
CommandType=INTEL:TEST
ChipWidthCount=2
ChipWidth1=8
ChipWidth2=16
SectorCount=8
SectorSize=$8000
[TESTLV]
CommandType=AMD:TEST
ChipWidthCount=2
ChipWidth1=8
ChipWidth2=16
SectorCount=8
SectorSize=$8000
[INTEL:TEST]
ResetSequence=1
ReadSequence=1
UnprotectSequence=2
8Reset1A=0
8Reset1D=$FF
16Reset1A=0
16Reset1D=$FF
8Read1A=0
8Read1D=$FF
16Read1A=0
16Read1D=$FF
8UnprotectSector1A=0
8UnprotectSector1D=$60
8UnprotectSector2A=0
8UnprotectSector2D=$D0
16UnprotectSector1A=0
16UnprotectSector1D=$60
16UnprotectSector2A=0
16UnprotectSector2D=$D0
[AMD:TEST]
ResetSequence=1
8Reset1A=0
8Reset1D=$F0
16Reset1A=0
16Reset1D=$F0
)";

// kFlashBase matches [Flash] Base in BoardText, and kRamStart matches [Ram] Base and the RAM start
// field.
constexpr uint64_t kFlashBase = 0x00400000;
constexpr uint64_t kRamStart = 0x00200000;

// One simulated board: family and cpu_type go into the board text, and vendor and chip select the
// CPU from cpu.ini.
struct BoardCase {
    const char* name;
    const char* family;
    int cpu_type;
    const char* vendor;
    const char* chip;
    const char* extra_ram;  // further RAM the CPU's preparation or registers need
};

const BoardCase kCpu32{"CPU32", "CPU32", 0, "Motorola", "CPU32", "[RamSim]\nBase=$00FFF000\nSize=$1000\n"};
const BoardCase kFidoA{"FidoA", "FidoA", 76, "Inovasic", "FidoA", "[RamFido]\nBase=$010A0000\nSize=$1000\n"};
// The ColdFire board needs no RAM beyond the main [Ram] block.
const BoardCase kColdFire{"ColdFire", "ColdFire", 4, "Freescale", "MCF5272", ""};

// The board has $40000 bytes of RAM at $00200000, so the RAM ends at $00240000, and flash at
// $00400000 with 8 sectors of $8000 per chip. Protect numbers sectors from 1: "1,3,8" protects
// sectors 0, 2 and 7 as Protected counts them. board_extra lands inside [Board].
std::string BoardText(const BoardCase& b, const char* flash_family, int chips, int bits, const char* protect,
                      const char* board_extra = "") {
    return std::string("[Board]\nName=setup test\nDriverVersion=40\nInterfaceType=$02\n") + board_extra +
           "[Cpu]\nFamily=" + b.family + "\nCpuType=" + std::to_string(b.cpu_type) +
           "\nAddressBits=32\nByteOrder=Big\n[Ram]\nBase=$00200000\nSize=$40000\n" + b.extra_ram +
           "[Flash]\nBase=$00400000\nFamily=" + flash_family + "\nChips=" + std::to_string(chips) +
           "\nChipWidth=" + std::to_string(bits) + "\nSectorCount=8\nSectorSize=$8000\nProtect=" + protect + "\n";
}

class SetupSimTest : public ::testing::Test {
public:
    // The sim API and sim_flash_mode are resolved from the driver library found in the bin
    // directory, before the link is connected to it.
    void SetUp() override {
        bh::SetDriverLibraryDirectory(bhtest::BinDir());
        ASSERT_TRUE(api_.Resolve([](const char* name) { return bh::DriverSymbol(name); }));
        flash_mode_ = reinterpret_cast<int (*)(uint64_t, char*, size_t)>(bh::DriverSymbol("sim_flash_mode"));
        ASSERT_NE(flash_mode_, nullptr);
        ASSERT_TRUE(comm_.ConnectToDll(0x30, "", "", "115200"));
        TIOUtils::SetDefaultInputRadix(DECIMAL_RADIX);
        // Dollar display is set so that addresses in messages read as "$00400000".
        TIOUtils::SetDisplayHexAs(DISPLAY_AS_DOLLAR);
        bhtest::WriteFile(dir_.file("flash.ini"), kFlashIni);
    }
    void TearDown() override {
        // Faults and the library directory are reset so the next test starts from a clean board.
        api_.fault_clear();
        bh::SetDriverLibraryDirectory("");
    }

    // Configures the board and the main state for one CPU and flash arrangement.
    void Prepare(const BoardCase& b, const char* flash_chip, int chips, int bits, const char* protect = "",
                 const char* board_extra = "") {
        // TEST28F is listed under Intel and every other chip under AMD, as in kFlashIni's
        // [VENDORS].
        const std::string text = BoardText(b, std::string(flash_chip) == "TEST28F" ? "Intel" : "AMD", chips, bits,
                                           protect, board_extra);
        // configure_text returns 0 when the board text is accepted; the text is printed if it is
        // not.
        ASSERT_EQ(api_.configure_text(text.c_str()), 0) << text;
        state_ = std::make_unique<bh::MainState>();
        bh::MainState& s = *state_;
        s.cpu_iniFile = std::make_unique<TLargeIniFile>(bhtest::BinDir() + "/cpu.ini");
        s.flash_iniFile = std::make_unique<TLargeIniFile>(dir_.file("flash.ini"));
        // The device lists are built from the ini files as the application builds them, and the
        // CPU is chosen through CPUOutlineClick.
        s.cpu_device_list = bh::BuildCpuDeviceList(*s.cpu_iniFile, nullptr);
        s.flash_device_list = bh::BuildFlashDeviceList(*s.flash_iniFile);
        s.home_directory = bhtest::BinDir() + "/";
        ASSERT_TRUE(bh::CPUOutlineClick(s, comm_, b.vendor, b.chip));
        const auto flash = s.flash_device_list.Find(std::string(flash_chip) == "TEST28F" ? "Intel" : "AMD", flash_chip);
        ASSERT_TRUE(flash.has_value());
        s.flash_vendor = flash->vendor;
        s.flash_chip = flash->chip;
        s.flash_chosen = true;
        const std::string w = std::to_string(bits), c = std::to_string(chips);
        s.form.FlashWidthComboBox = s.form.FlashWidthEdit = w;
        s.form.FlashChipsPerSectorComboBox = s.form.FlashChipsPerSectorEdit = c;
        s.form.TargetRamStartEdit = "$00200000";
        s.form.FlashStartAddressEdit = s.form.FlashStartsAtEdit = "$00400000";
        // The flash end is the base plus 8 sectors × $8000 × chips. For example, 2 chips give
        // 0x00400000 + 0x80000 = 0x00480000.
        s.flash_end_address = kFlashBase + 8ull * 0x8000 * static_cast<uint64_t>(chips);
        // The log and messages are cleared so each run's checks see only its own commands.
        api_.log_clear();
        sink_.Clear();
    }

    // `ramStart`: where the engine puts the routine (the target RAM start edit's value).
    bool Run(bool unprotect, const std::string& load_file = "", uint64_t ramStart = kRamStart) {
        bh::SetupPorts ports{comm_, probe_, reader_, {}};
        const std::string file = load_file.empty() ? bh::MCSFilename(*state_, false, unprotect) : load_file;
        const bool ok = bh::SetupChip(*state_, ports, unprotect, file, ramStart,
                                      unprotect ? bh::TOperationKind::Erase : bh::TOperationKind::Verify);
        // This close is why even a refused set-up leaves one 0x1C command in the log.
        comm_.CloseConnection();
        return ok;
    }

    std::vector<std::vector<uint8_t>> Log() { return bhtest::BoardLog(api_); }

    std::string Mode(uint64_t address) {
        char buf[64] = {};
        flash_mode_(address, buf, sizeof buf);
        return buf;
    }

    // Protection of a sector, asked through the chips' own identifier mode.
    bool Protected(int sector, int chips, int bits) {
        const uint32_t bus = static_cast<uint32_t>(chips * bits / 8);
        const uint64_t base = kFlashBase + static_cast<uint64_t>(sector) * 0x8000 * static_cast<uint64_t>(chips);
        std::vector<uint8_t> cmd(bus, 0);
        auto fill = [&](uint8_t v) {
            // For 16-bit chips the high (even) byte of each lane is 0, so only the low byte
            // carries the command.
            for (uint32_t i = 0; i < bus; ++i) cmd[i] = (bits == 16 && i % 2 == 0) ? 0 : v;
        };
        EXPECT_TRUE(comm_.OpenConnection());
        fill(0x90);
        comm_.WriteBigMemory(base, static_cast<uint8_t>(bus), 0, 0, bus, cmd.data());
        EXPECT_TRUE(comm_.WaitForCommAndReport());
        comm_.ReadBigMemory(base + 2ull * bus, static_cast<uint8_t>(bus), 0, bus);
        EXPECT_TRUE(comm_.WaitForCommAndReport());
        std::array<uint8_t, 64> data{};
        comm_.ReplyData(data.data(), data.size());
        fill(0xFF);
        comm_.WriteBigMemory(base, static_cast<uint8_t>(bus), 0, 0, bus, cmd.data());
        EXPECT_TRUE(comm_.WaitForCommAndReport());
        comm_.CloseConnection();
        // A non-zero byte from any chip counts as protected; only the first bus bytes are looked
        // at.
        return std::any_of(data.begin(), data.begin() + bus, [](uint8_t b) { return b != 0; });
    }

    bhtest::TempDir dir_;
    sim::Api api_;
    int (*flash_mode_)(uint64_t, char*, size_t) = nullptr;
    bh::RecordingSink sink_;
    bh::ScopedMessageSink scope_{sink_};
    bh::FakeClock clock_;
    bh::ScopedClock clock_scope_{clock_};
    TParallelComm port_;
    TTargetComm comm_{&port_};
    TFlashProbe probe_{&comm_};
    TObjectReader reader_;
    std::unique_ptr<bh::MainState> state_;
};

// Each board and layout must end with no message, the CPU stopped and every chip lane back in
// read-array. Sectors 0, 2 and 7 must be unprotected exactly when asked, and sector 1 is never
// protected.
TEST_F(SetupSimTest, SucceedsOnEveryBoardForEightAndSixteenBitFlashInOneTwoAndFourChips) {
    struct Layout {
        int chips, bits;
    };
    for (const BoardCase* board : {&kCpu32, &kFidoA, &kColdFire}) {
        for (Layout l : {Layout{1, 8}, Layout{2, 8}, Layout{4, 8}, Layout{1, 16}, Layout{2, 16}}) {
            for (bool unprotect : {false, true}) {
                SCOPED_TRACE(std::string(board->name) + " " + std::to_string(l.chips) + "x" + std::to_string(l.bits) +
                             (unprotect ? " unprotect" : ""));
                Prepare(*board, "TEST28F", l.chips, l.bits, "1,3,8");
                EXPECT_TRUE(Run(unprotect));
                EXPECT_EQ(sink_.Texts(), std::vector<std::string>{});
                EXPECT_EQ(api_.cpu_state(), 0);  // stopped under debug control
                for (int lane = 0; lane < l.chips; ++lane)
                    EXPECT_EQ(Mode(kFlashBase + static_cast<uint64_t>(lane * l.bits / 8)), "read-array");
                EXPECT_EQ(Protected(0, l.chips, l.bits), !unprotect);
                EXPECT_EQ(Protected(2, l.chips, l.bits), !unprotect);
                EXPECT_EQ(Protected(7, l.chips, l.bits), !unprotect);
                EXPECT_FALSE(Protected(1, l.chips, l.bits));
            }
        }
    }
}

TEST_F(SetupSimTest, AmdChipsWithoutAnUnprotectSequenceOnlyReset) {
    // AMD:TEST has no unprotect steps, so an unprotect run only resets. It reports nothing and
    // leaves the chip in "read".
    Prepare(kCpu32, "TESTLV", 1, 16);
    ASSERT_TRUE(Run(true));
    EXPECT_EQ(sink_.Count(), 0u);
    EXPECT_EQ(Mode(kFlashBase), "read");
}

// A bus no routine drives is refused before anything is sent to the target, with the
// message that names the bus.
TEST_F(SetupSimTest, ABusTheRoutinesCannotDriveIsRefusedBeforeTheTargetIsTouched) {
    struct Layout {
        int chips, bits;
    };
    // 4 × 16 and 8 × 8 are 8-byte buses and 2 × 32 uses 32-bit chips. The routines drive none of
    // them.
    for (Layout l : {Layout{4, 16}, Layout{8, 8}, Layout{2, 32}}) {
        SCOPED_TRACE(std::to_string(l.chips) + "x" + std::to_string(l.bits));
        Prepare(kCpu32, "TEST28F", l.chips, l.bits);
        EXPECT_FALSE(Run(false));
        EXPECT_EQ(sink_.Texts(), std::vector<std::string>{"Unsupported flash bus : " + std::to_string(l.chips) +
                                                          " chips of " + std::to_string(l.bits) + " bits"});
        // Nothing but the closing of a connection that was never opened.
        for (const auto& packet : Log()) EXPECT_EQ(packet.at(1), 0x1C);
    }
}

TEST_F(SetupSimTest, TheCommandLogShowsTheStepsInOrder) {
    Prepare(kCpu32, "TEST28F", 2, 16, "2");
    ASSERT_TRUE(Run(true));
    const auto log = Log();
    // Collapse the log into the step each command belongs to.
    std::vector<std::string> steps;
    // Consecutive commands of the same step collapse into one entry, so a step that sends many
    // packets appears once.
    auto add = [&](const std::string& s) {
        if (steps.empty() || steps.back() != s) steps.push_back(s);
    };
    for (const auto& p : log) {
        const uint8_t code = p[1];
        // Bytes 2–5 hold a big-endian address in packets long enough to carry one.
        const uint64_t address = p.size() >= 6 ? (uint64_t{p[2]} << 24 | p[3] << 16 | p[4] << 8 | p[5]) : 0;
        switch (code) {
            case 0xF0: add("open"); break;
            case 0x10: add("init"); break;
            case 0xE1: case 0x01: add("driver"); break;
            case 0x15: add("flags"); break;
            case 0x24: add("reset"); break;
            case 0x22: add("stop"); break;
            case 0x30: case 0x31: add("registers"); break;
            case 0x1C: add("close"); break;
            case 0x33:
            case 0x32:
                // Reads and writes in the first $800 bytes of the RAM are the RAM test; all others
                // are board settings.
                add(address >= kRamStart && address < kRamStart + 0x800 ? "ramtest" : "board");
                break;
            case 0x40: {
                const bool routine = p[7] == 1;  // access mode 1: the routine download
                // Writes in that RAM window outside mode 1 fill the step table. Flash writes with
                // $60 or $D0 in the first data bytes are the unprotect, and the remaining flash
                // writes are the $FF resets.
                const bool ram = address >= kRamStart && address < kRamStart + 0x800;
                if (routine) add("download");
                else if (ram) add("steps");
                else if (p[11] == 0x60 || p[12] == 0x60 || p[11] == 0xD0 || p[12] == 0xD0) add("unprotect");
                else add("flash-ff");
                break;
            }
            case 0x20: add("run"); break;
            // A 0x00 right after the run, or after another poll, is a poll; any other 0x00 is the
            // driver verify.
            case 0x00: add(steps.back() == "run" || steps.back() == "poll" ? "poll" : "verify"); break;
            default: add("other " + std::to_string(code));
        }
    }
    // The $FF writes appear both before and after the unprotect, and the registers are touched
    // before the board settings, before the run and after the poll.
    const std::vector<std::string> expected{"open", "init", "driver", "flags", "reset", "verify", "registers",
                                            "board", "ramtest", "flash-ff", "unprotect", "flash-ff", "download",
                                            "registers", "run", "poll", "registers", "close"};
    EXPECT_EQ(steps, expected);
    // Blocks of at most 1 KB, each in the 976 bytes below the step table.
    for (const auto& p : log)
        if (p[1] == 0x40 && p[7] == 1) {
            // Bytes 9–10 hold the big-endian length of the block.
            const size_t len = size_t{p[9]} << 8 | p[10];
            EXPECT_LE(len, 0x400u);
        }
}

TEST_F(SetupSimTest, EveryFailureTheBoardCanProduceEndsWithItsMessage) {
    struct Case {
        // Each case has an arrangement applied after Prepare, the expected last message and,
        // optionally, a routine name.
        const char* name;
        std::function<void(SetupSimTest&)> arrange;
        std::string message;
        std::string load_file;
    };
    const std::string bin = bhtest::BinDir() + "/";
    bhtest::TempDir corrupt;
    // With 16-bit flash, "bad*" resolves to bad_half.mcs in this directory.
    bhtest::WriteFile(corrupt.file("bad_half.mcs"),
                      "S1130000000102030405060708090A0B0C0D0E0F74\nS9030000FC\n");
    // "RAM end": the RAM ends at $00240000, so $0023F900 leaves only $700 of the $800 a run needs.
    // "missing routine": "nosuch*" becomes nosuch_half.mcs for 16-bit chips.
    const std::vector<Case> cases = {
        {"no echo on open", [](SetupSimTest& t) { t.api_.fault_no_echo(0xF0); }, "Open port failed", ""},
        {"cable", [](SetupSimTest& t) { t.api_.fault_cable_disconnected(1); },
         "Target Communications Error: PC to Target Cable Disconnected", ""},
        {"power", [](SetupSimTest& t) { t.api_.fault_power_failed(1); },
         "Target Communication Status : Target Power Failed", ""},
        {"old driver", [](SetupSimTest& t) { t.api_.fault_driver_version(33); },
         "You are using an outdated version of our drivers. You must update before you will be able to use this "
         "software.",
         ""},
        {"RAM test", [](SetupSimTest& t) { t.state_->form.TargetRamStartEdit = "$00400000"; },
         "Unable to Write to Target RAM at $00400000, Check Address", ""},
        {"RAM end", [](SetupSimTest& t) { t.state_->form.TargetRamStartEdit = "$0023F900"; },
         "Target Ram Write Failed, Check Address", ""},
        {"missing routine", [](SetupSimTest&) {}, bin + "nosuch_half.mcs does not exist", "nosuch*"},
        {"corrupted routine", [&](SetupSimTest& t) { t.state_->home_directory = corrupt.path().string() + "/"; },
         "Unable to Run Target Resident Code", "bad*"},
        {"wrong routine family", [](SetupSimTest&) {}, "Unable to Run Target Resident Code", "fidoa*"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh Prepare. Clearing the faults afterwards keeps one case's
        // fault out of the next.
        Prepare(kCpu32, "TEST28F", 1, 16);
        c.arrange(*this);
        EXPECT_FALSE(Run(false, c.load_file));
        ASSERT_GE(sink_.Count(), 1u);
        EXPECT_EQ(sink_.Last(), c.message);
        api_.fault_clear();
    }
}

// The RAM test writes the last word of the RAM the runs take: 2 KB from the target RAM
// start, $1400 bytes where the chip's TargetRamSize lets a run take 4 KB. A board whose
// RAM ends before that is refused at the set-up, before anything is programmed. A
// TargetRamSize that is no size, or one smaller than a run takes, is refused by name
// before the board is touched.
TEST_F(SetupSimTest, TheRamTestReachesTheEndOfTheRamTheRunsTake) {
    struct Case {
        const char* name;
        // The key line is inserted right after "[TEST28F]\n", which is 10 characters long, hence
        // the + 10 below.
        const char* key;       // the chip section's line
        uint64_t ramStart;     // the board's RAM ends at $00240000
        const char* message;   // "" for a set-up that succeeds
    };
    // Worked numbers: without a key a run takes $800, so $0023F800 + $800 ends exactly at
    // $00240000. With $2000 a run takes $1400, so $0023F000 + $1400 = $00240400 passes the end,
    // while $0023EC00 + $1400 ends exactly on it.
    const Case cases[] = {
        {"nothing said, 4 KB below the end", "", 0x0023F000, ""},
        {"nothing said, 2 KB below the end", "", 0x0023F800, ""},
        {"runs of 4 KB, 4 KB below the end", "TargetRamSize=$2000\n", 0x0023F000,
         "Target Ram Write Failed, Check Address"},
        {"runs of 4 KB, $1400 below the end", "TargetRamSize=$1400\n", 0x0023EC00, ""},
        {"a key that is no number", "TargetRamSize=lots\n", 0x0023E000,
         ", section [TEST28F], key TargetRamSize: 'lots' is not valid; it takes the bytes of RAM from the target "
         "RAM start that the runs may use, a number from $0 to $FFFFFFFF"},
        {"a negative size", "TargetRamSize=-1\n", 0x0023E000,
         ", section [TEST28F], key TargetRamSize: '-1' is not valid; it takes the bytes of RAM from the target "
         "RAM start that the runs may use, a number from $0 to $FFFFFFFF"},
        {"no RAM at all", "TargetRamSize=0\n", 0x0023E000,
         ", section [TEST28F], key TargetRamSize: the RAM of $0 bytes it gives is too small for the runs, which "
         "need $800 bytes from the target RAM start (1 KB of data above the RAM start + $400)"},
        {"one byte less than a run takes", "TargetRamSize=$7FF\n", 0x0023E000,
         ", section [TEST28F], key TargetRamSize: the RAM of $7FF bytes it gives is too small for the runs, which "
         "need $800 bytes from the target RAM start (1 KB of data above the RAM start + $400)"},
        {"just what a run takes", "TargetRamSize=$800\n", 0x0023F800, ""},
        // Read as the bytes it says (hexadecimal unsigned), not as -1: runs of 4 KB.
        {"every byte of a 32-bit space", "TargetRamSize=$FFFFFFFF\n", 0x0023F000,
         "Target Ram Write Failed, Check Address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = kFlashIni;
        text.insert(text.find("[TEST28F]\n") + 10, c.key);
        bhtest::WriteFile(dir_.file("flash.ini"), text);
        Prepare(kCpu32, "TEST28F", 1, 16);
        char edit[16];
        // The RAM start is written as "$" plus 8 hexadecimal digits, in the form the messages
        // print.
        std::snprintf(edit, sizeof edit, "$%08llX", static_cast<unsigned long long>(c.ramStart));
        state_->form.TargetRamStartEdit = edit;
        const bool ok = Run(false, "", c.ramStart);
        // An empty message marks a set-up that must succeed.
        EXPECT_EQ(ok, *c.message == 0) << sink_.Last();
        // Messages that begin with "," are refusals by name. The reported text is the flash.ini
        // path followed by the message.
        if (*c.message == ',') {
            // A value refused by name: one message, and nothing but the caller's close
            // reached the board.
            EXPECT_EQ(sink_.Texts(), std::vector<std::string>{dir_.file("flash.ini") + c.message});
            EXPECT_EQ(Log(), (std::vector<std::vector<uint8_t>>{{0x55, 0x1C}}));
        } else if (*c.message != 0) {
            EXPECT_EQ(sink_.Last(), c.message);
        }
        api_.fault_clear();
    }
}

TEST_F(SetupSimTest, ACpuThatNeverStopsIsReported) {
    // With ResetPolls=1000 the CPU never reports stopped within the set-up's attempts.
    Prepare(kCpu32, "TEST28F", 1, 16, "", "ResetPolls=1000\n");
    EXPECT_FALSE(Run(false));
    EXPECT_EQ(sink_.Last(), "Unable to Stop Target");
    const auto log = Log();
    // The stop command is sent 40 times, with a pause after each, so at least 40 × kStopPauseMs is
    // slept.
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const auto& p) { return p[1] == 0x22; }), 40);
    EXPECT_GE(clock_.TotalSlept(), 40u * bh::kStopPauseMs);
}

TEST_F(SetupSimTest, ARegisterThatDoesNotKeepItsValueIsReported) {
    // The first register read of the set-up is the engine's read-back of $A5A5.
    Prepare(kCpu32, "TEST28F", 1, 16);
    ASSERT_TRUE(Run(false));
    const auto log = Log();
    // nth is the 1-based position of the first 0x30 command in a clean run. The second run injects
    // error 9 on exactly that command.
    size_t nth = 0;
    for (size_t i = 0; i < log.size(); ++i)
        if (log[i][1] == 0x30) {
            nth = i + 1;
            break;
        }
    ASSERT_GT(nth, 0u);
    Prepare(kCpu32, "TEST28F", 1, 16);
    api_.fault_error_on_command(static_cast<uint32_t>(nth), 9);
    EXPECT_FALSE(Run(false));
    EXPECT_EQ(sink_.Last(), "Target Register Write/Read Failure, Wrote : A5A5, Read : 0BAD0BAD");
}

TEST_F(SetupSimTest, AnInvalidRamOrFlashStartStopsBeforeAnythingIsSent) {
    Prepare(kCpu32, "TEST28F", 1, 16);
    // "20000G" is no number and an empty flash start is no address. Both are refused before the
    // link is opened.
    state_->form.TargetRamStartEdit = "20000G";
    EXPECT_FALSE(Run(false));
    EXPECT_EQ(Log(), (std::vector<std::vector<uint8_t>>{{0x55, 0x1C}}));  // only the caller's close
    Prepare(kCpu32, "TEST28F", 1, 16);
    state_->form.FlashStartAddressEdit = "";
    EXPECT_FALSE(Run(false));
    EXPECT_EQ(Log(), (std::vector<std::vector<uint8_t>>{{0x55, 0x1C}}));
}

TEST_F(SetupSimTest, TheBoardSettingsAroundTheReset) {
    Prepare(kCpu32, "TEST28F", 1, 16);
    bh::MainState& s = *state_;
    s.link.DebugClockDivisor = 2;
    s.target.AfterResetJtagSpeed = 5;
    s.target.reset_delay_time = 30;
    // The value 0x1234ABCD is sent as 12 34 AB CD, the byte order of the board's big-endian CPU.
    s.target.WriteAfterReset = {0x00200100, 0x00200100, 0x1234ABCD, 32};
    // The scrub is asked for $100 bytes; exactly one 0x34 command must result.
    s.target.RAMScrub = true;
    s.target.RAMScrubBytes = 0x100;
    ASSERT_TRUE(Run(false)) << sink_.Last();
    const auto log = Log();
    std::vector<std::vector<uint8_t>> init, scrub;
    size_t reset_at = 0, write_at = 0;
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i][1] == 0x10) init.push_back(log[i]);
        if (log[i][1] == 0x34) scrub.push_back(log[i]);
        if (log[i][1] == 0x24) reset_at = i;
        if (log[i][1] == 0x33 && write_at == 0) write_at = i;
    }
    // The slower clock first, the board's own after the board description.
    ASSERT_EQ(init.size(), 2u);
    // The after-reset speed (5) goes out first, and the divisor (2) comes after the board
    // description.
    EXPECT_EQ(init[0][3], 5);
    EXPECT_EQ(init[1][3], 2);
    // The write after reset comes right after the reset, in the CPU's byte order.
    ASSERT_GT(write_at, reset_at);
    EXPECT_EQ(write_at, reset_at + 1);
    EXPECT_EQ(log[write_at], (std::vector<uint8_t>{0x55, 0x33, 0x00, 0x20, 0x01, 0x00, 4, 0, 4, 0x12, 0x34, 0xAB, 0xCD}));
    EXPECT_EQ(scrub.size(), 1u);
    // reset_delay_time is slept at least once.
    EXPECT_GE(clock_.TotalSlept(), 30u);

    // Without the scrub flag the byte count alone scrubs nothing.
    Prepare(kCpu32, "TEST28F", 1, 16);
    // RAMScrubBytes is set but RAMScrub is left false, so no scrub must be sent.
    state_->target.RAMScrubBytes = 0x100;
    ASSERT_TRUE(Run(false)) << sink_.Last();
    const auto again = Log();
    EXPECT_EQ(std::count_if(again.begin(), again.end(), [](const auto& p) { return p[1] == 0x34; }), 0);
}

}  // namespace

