// The flash engine driving the resident routine on the simulated board, for the
// CPU32, FidoA and ColdFire families: what the routine reports must be what the
// simulated flash really holds.
#include <algorithm>

#include "board_log.h"
#include "probe_fixture.h"

using namespace probetest;

namespace {

const Layout kAmd16{"AMD", 1, 16};
const Layout kIntel16{"INTEL", 2, 16};

class PerFamily : public ProbeBoardTest, public ::testing::WithParamInterface<Cpu> {};
// The routine contract, for every register-based family (the 68000 line and the PowerPC
// families through the engine).
class Contract : public PerFamily {};

TEST_P(Contract, SelfTestChecksumBlankCheckAndVerify) {
    ASSERT_TRUE(Bring(GetParam(), kAmd16)) << sink.Last();

    // Checksum: the sum the routine reports is the sum of the simulated flash.
    Bytes content = Pattern(0x600, 7);
    ASSERT_EQ(api.poke(0x1000, content.data(), content.size()), 0);
    const uint64_t start = 0x0F80, end = 0x1800;
    uint32_t expected = 0;
    for (uint8_t b : Peek(start, end - start)) expected += b;
    ASSERT_TRUE(probe.StartChecksum(start, end));
    ASSERT_TRUE(RunToStop());
    uint32_t sum = 0;
    ASSERT_TRUE(probe.GetChecksum(sum));
    EXPECT_EQ(sum, expected);

    // Blank check: passes on erased flash, fails at the first byte that is not $FF.
    ASSERT_TRUE(probe.StartBlankCheck(0x4000, 0x6000));
    ASSERT_TRUE(RunToStop());
    uint64_t fail = 0;
    uint32_t value = 0;
    EXPECT_TRUE(probe.GetBlankCheckResult(fail, value));
    const uint8_t dirty = 0x7E;
    ASSERT_EQ(api.poke(0x5123, &dirty, 1), 0);
    ASSERT_TRUE(probe.StartBlankCheck(0x4000, 0x6000));
    ASSERT_TRUE(RunToStop());
    EXPECT_FALSE(probe.GetBlankCheckResult(fail, value));
    EXPECT_EQ(fail, 0x5123u);
    EXPECT_EQ(value, 0x7Eu);

    // Verify: a match, then a mismatch with its address, expected and actual byte.
    Bytes same = Peek(0x1000, 256);
    ASSERT_TRUE(probe.StartVerify(16, 256, 0x1000, same.data()));
    ASSERT_TRUE(RunToStop());
    uint32_t exp = 0, act = 0;
    EXPECT_TRUE(probe.GetVerifyResult(fail, exp, act));
    Bytes other = same;
    other[77] ^= 0x5A;
    ASSERT_TRUE(probe.StartVerify(16, 256, 0x1000, other.data()));
    ASSERT_TRUE(RunToStop());
    EXPECT_FALSE(probe.GetVerifyResult(fail, exp, act));
    EXPECT_EQ(fail, 0x1000u + 77);
    EXPECT_EQ(exp, other[77]);
    EXPECT_EQ(act, same[77]);
    EXPECT_EQ(sink.Count(), 0u) << sink.Last();
}

TEST_P(Contract, ProgramsAmdAndIntelBuses) {
    for (const Layout& layout : {kAmd16, kIntel16}) {
        SCOPED_TRACE(layout.Name());
        ASSERT_TRUE(Bring(GetParam(), layout)) << sink.Last();
        const uint64_t sector = SectorBytes();
        ASSERT_EQ(api.poke(sector + 0x10, Bytes(4, 0x00).data(), 4), 0);
        const Bytes before = Peek(0, FlashBytes());
        ASSERT_TRUE(EraseSector(sector)) << sink.Last();
        Bytes data = Pattern(1024, 3);
        uint64_t fail = 0;
        ASSERT_TRUE(Program(sector + 0x100, data, fail)) << sink.Last();
        const Bytes after = Peek(0, FlashBytes());
        for (uint64_t a = 0; a < after.size(); ++a) {
            uint8_t want = before[a];
            if (a >= sector && a < 2 * sector) want = 0xFF;
            if (a >= sector + 0x100 && a < sector + 0x100 + data.size()) want = data[a - sector - 0x100];
            ASSERT_EQ(after[a], want) << "at " << std::hex << a;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Families, Contract,
                         ::testing::Values(kCpu32, kFidoA, kColdFire, kMpc860, kPpc405, kMpc603, kPpc440, kMpc740,
                                           kMpc8540),
                         [](const auto& info) { return std::string(info.param.Chip()); });

// Every layout the dialogs offer, byte for byte, for both command sets.
class PerLayout : public ProbeBoardTest, public ::testing::WithParamInterface<Layout> {};

TEST_P(PerLayout, ProgramLeavesExactlyTheBlock) {
    ASSERT_TRUE(Bring(kCpu32, GetParam())) << sink.Last();
    const uint64_t sector = 2 * SectorBytes();
    ASSERT_TRUE(EraseSector(sector)) << sink.Last();
    const Bytes before = Peek(0, FlashBytes());
    // An odd length: the block is padded with $FF to the next bus word.
    Bytes data = Pattern(1021, 11);
    const uint64_t at = sector + 8 * GetParam().BusBytes();
    uint64_t fail = 0;
    ASSERT_TRUE(Program(at, data, fail)) << sink.Last();
    const Bytes after = Peek(0, FlashBytes());
    for (uint64_t a = 0; a < after.size(); ++a) {
        const uint8_t want = (a >= at && a < at + data.size()) ? data[a - at] : before[a];
        ASSERT_EQ(after[a], want) << "at " << std::hex << a;
    }
    EXPECT_EQ(sink.Count(), 0u) << sink.Last();
}

INSTANTIATE_TEST_SUITE_P(Buses, PerLayout,
                         ::testing::Values(Layout{"AMD", 1, 8}, Layout{"AMD", 1, 16}, Layout{"AMD", 2, 8},
                                           Layout{"AMD", 2, 16}, Layout{"AMD", 4, 8}, Layout{"INTEL", 1, 8},
                                           Layout{"INTEL", 1, 16}, Layout{"INTEL", 2, 8}, Layout{"INTEL", 2, 16},
                                           Layout{"INTEL", 4, 8}),
                         [](const auto& info) { return info.param.Name(); });

// ---------------------------------------------------------------- register block per session

using bhtest::BoardLog;

// A register read of more than one register: the whole block.
bool IsBlockRead(const Bytes& p) { return p.size() >= 6 && p[1] == 0x30 && (p[2] << 8 | p[3]) != (p[4] << 8 | p[5]); }

TEST_P(PerFamily, ProgrammingSendsNoRegisterReadPerBlock) {
    ASSERT_TRUE(Bring(GetParam(), kAmd16)) << sink.Last();
    const uint64_t sector = SectorBytes();
    ASSERT_TRUE(EraseSector(sector)) << sink.Last();
    api.log_clear();
    const Bytes data = Pattern(4 * 1024, 21);
    for (uint64_t off = 0; off < data.size(); off += 1024) {
        uint64_t fail = 0;
        const Bytes block(data.begin() + static_cast<long>(off), data.begin() + static_cast<long>(off + 1024));
        ASSERT_TRUE(Program(sector + off, block, fail)) << sink.Last();
    }
    EXPECT_EQ(Peek(sector, data.size()), data);
    const auto log = BoardLog(api);
    EXPECT_EQ(std::count_if(log.begin(), log.end(), IsBlockRead), 0);
    // Per block: one block write, one run and one single status read.
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const Bytes& p) { return p[1] == 0x31; }), 4);
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const Bytes& p) { return p[1] == 0x20; }), 4);
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const Bytes& p) { return p[1] == 0x30; }), 4);
}

// A register the set-up writes between two operations (the board description's
// stack pointer, say) is what the next job runs with: the engine never puts back
// an older value it had kept.
TEST_P(PerFamily, RegisterWrittenBetweenOperationsIsKept) {
    const Cpu cpu = GetParam();
    const uint32_t sp = cpu.cpuType == 76 ? 0x800F : 15;  // A7
    const uint32_t usp = cpu.cpuType == 76 ? 0x8010 : cpu.cpuType == 0 ? 17 : 16;  // a register no job sets
    ASSERT_TRUE(Bring(cpu, kAmd16)) << sink.Last();
    uint64_t fail = 0;
    ASSERT_TRUE(Program(0x100, Pattern(64, 1), fail)) << sink.Last();

    // Written through the link, as the board description writes it.
    const uint32_t values[2] = {0x0023FF00, 0x0023E000};
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(link.WriteRegister(static_cast<uint16_t>(i == 0 ? sp : usp), 4, 1, &values[i]));
        ASSERT_TRUE(link.WaitForCommAndReport());
    }
    ASSERT_TRUE(Program(0x200, Pattern(64, 2), fail)) << sink.Last();
    uint64_t v = 0;
    ASSERT_EQ(api.get_register(sp, &v), 0);
    EXPECT_EQ(v, values[0]);
    ASSERT_EQ(api.get_register(usp, &v), 0);
    EXPECT_EQ(v, values[1]);

    // A new session: set-up writes after Initialize, before the self-test.
    probe.Initialize("AMD", "chip", kRam, CommandSet(), nullptr, false, false, static_cast<uint8_t>(cpu.cpuType),
                     cpu.name, kRam, kFlash, 1, 16 * 8, 32, cpu.registerBase, false, "", 0, nullptr);
    ASSERT_TRUE(probe.InitializeRegisters());
    ASSERT_TRUE(probe.VerifyRegisterAccess());
    const uint32_t sp2 = 0x0023F800;
    ASSERT_TRUE(link.WriteRegister(static_cast<uint16_t>(sp), 4, 1, &sp2));
    ASSERT_TRUE(link.WaitForCommAndReport());
    ASSERT_TRUE(probe.Test());
    ASSERT_TRUE(RunToStop());
    ASSERT_TRUE(probe.TestReply());
    ASSERT_TRUE(Program(0x300, Pattern(64, 3), fail)) << sink.Last();
    ASSERT_EQ(api.get_register(sp, &v), 0);
    EXPECT_EQ(v, sp2);
    EXPECT_EQ(Peek(0x300, 64), Pattern(64, 3));
    EXPECT_EQ(sink.Count(), 0u) << sink.Last();
}

INSTANTIATE_TEST_SUITE_P(Families, PerFamily, ::testing::Values(kCpu32, kFidoA, kColdFire),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- faults

TEST_F(ProbeBoardTest, StuckBitFailsTheProgramAtItsAddress) {
    for (const Layout& layout : {kAmd16, kIntel16}) {
        SCOPED_TRACE(layout.Name());
        ASSERT_TRUE(Bring(kCpu32, layout)) << sink.Last();
        ASSERT_EQ(faults.flash_stuck_bits(0x0234, 0x00, 0x10), 0);  // bit 4 stays 1
        Bytes data(64, 0x00);
        uint64_t fail = 0;
        EXPECT_FALSE(Program(0x0200, data, fail));
        EXPECT_EQ(fail, 0x0234u - 0x0234u % layout.BusBytes());
    }
}

TEST_F(ProbeBoardTest, StuckLowBitFailsTheBlankCheckAfterErase) {
    ASSERT_TRUE(Bring(kColdFire, kAmd16)) << sink.Last();
    ASSERT_EQ(faults.flash_stuck_bits(0x0456, 0x01, 0x00), 0);
    EXPECT_FALSE(EraseSector(0));  // the erase cannot make the cell blank
    ASSERT_TRUE(probe.StartBlankCheck(0, 0x1000));
    ASSERT_TRUE(RunToStop());
    uint64_t fail = 0;
    uint32_t value = 0;
    EXPECT_FALSE(probe.GetBlankCheckResult(fail, value));
    EXPECT_EQ(fail, 0x0456u);
    EXPECT_EQ(value, 0xFEu);
}

TEST_F(ProbeBoardTest, ProtectedSectorIsNeitherErasedNorProgrammed) {
    for (const Layout& layout : {kAmd16, kIntel16}) {
        SCOPED_TRACE(layout.Name());
        ASSERT_TRUE(Bring(kFidoA, layout)) << sink.Last();
        const uint64_t sector = 3 * SectorBytes();
        const Bytes old = Pattern(32, 5);
        ASSERT_EQ(api.poke(sector, old.data(), old.size()), 0);
        ASSERT_EQ(faults.flash_protect(sector, 1), 0);
        EXPECT_FALSE(EraseSector(sector));
        uint64_t fail = 0;
        EXPECT_FALSE(Program(sector + 0x40, Bytes(16, 0x12), fail));
        EXPECT_EQ(fail, sector + 0x40);
        EXPECT_EQ(Peek(sector, 32), old);
        EXPECT_EQ(Peek(sector + 0x40, 16), Bytes(16, 0xFF));
    }
}

TEST_F(ProbeBoardTest, RoutineThatNeverEndsIsNeverASuccess) {
    ASSERT_TRUE(Bring(kCpu32, kAmd16)) << sink.Last();
    faults.routine_fault_never_ends(1);
    const auto steps = ProgramSteps();
    ASSERT_TRUE(probe.LoadSequence(static_cast<int32_t>(steps.size()), steps.data()));
    Bytes data = Pattern(64, 1);
    ASSERT_TRUE(probe.ProgramBlock(64, 2, 0x100, 1, 0, 0, 0, 0, false, CommandSet(), data.data()));
    EXPECT_FALSE(RunToStop(300));
    // The dialog gives up and stops the CPU; the result is then no success.
    ASSERT_TRUE(link.StopTarget());
    ASSERT_TRUE(link.WaitForCommAndReport());
    uint64_t fail = 0;
    EXPECT_FALSE(probe.GetProgramResult(fail));
    EXPECT_EQ(sink.Last(), "Operation interrupted by target processor");
}

TEST_F(ProbeBoardTest, InterruptedStatusFailsEveryResult) {
    ASSERT_TRUE(Bring(kColdFire, kIntel16)) << sink.Last();
    faults.routine_fault_status(3);
    uint64_t fail = 0;
    EXPECT_FALSE(Program(0x100, Pattern(32, 2), fail));
    EXPECT_EQ(sink.Last(), "Operation interrupted by target processor");
    sink.Clear();
    ASSERT_TRUE(probe.StartChecksum(0, 0x100));
    ASSERT_TRUE(RunToStop());
    uint32_t sum = 0;
    EXPECT_FALSE(probe.GetChecksum(sum));
    EXPECT_EQ(sink.Last(), "Operation interrupted by target processor");
    Bytes same = Peek(0, 64);
    ASSERT_TRUE(probe.StartVerify(32, 64, 0, same.data()));
    ASSERT_TRUE(RunToStop());
    uint32_t e = 0, a = 0;
    EXPECT_FALSE(probe.GetVerifyResult(fail, e, a));
    ASSERT_TRUE(probe.StartBlankCheck(0x4000, 0x4100));
    ASSERT_TRUE(RunToStop());
    uint32_t value = 0;
    EXPECT_FALSE(probe.GetBlankCheckResult(fail, value));
}

TEST_F(ProbeBoardTest, StaleStoppedStatusAfterStartIsNeverASuccess) {
    ASSERT_TRUE(Bring(kCpu32, kAmd16)) << sink.Last();
    faults.routine_fault_stale_stop(1);
    // An erase: the status register goes to the routine holding 0.
    const auto steps = SectorEraseSteps(0);
    ASSERT_TRUE(probe.LoadSequence(static_cast<int32_t>(steps.size()), steps.data()));
    ASSERT_TRUE(probe.ProgramBlock(0, 2, 0, 1, 0, 0, 0, 0, false, CommandSet(), nullptr));
    ASSERT_TRUE(link.VerifyConnection());
    uint8_t error = 0;
    ASSERT_EQ(link.ReplyStatus(error), 4);  // reads "stopped" while the routine runs
    uint64_t fail = 0;
    EXPECT_FALSE(probe.GetProgramResult(fail));
}

TEST_F(ProbeBoardTest, CpuThatStopsWithoutRunningIsNeverABlankOrAChecksum) {
    ASSERT_TRUE(Bring(kCpu32, kAmd16)) << sink.Last();
    // A routine image whose first byte is gone: the CPU runs away; the user stops it.
    const uint8_t junk = 0x00;
    ASSERT_EQ(api.poke(kRam + 5, &junk, 1), 0);
    ASSERT_TRUE(probe.StartBlankCheck(0x4000, 0x4100));
    EXPECT_FALSE(RunToStop(100));
    ASSERT_TRUE(link.StopTarget());
    ASSERT_TRUE(link.WaitForCommAndReport());
    uint64_t fail = 0;
    uint32_t value = 0;
    EXPECT_FALSE(probe.GetBlankCheckResult(fail, value));
    EXPECT_EQ(sink.Last(), "Operation interrupted by target processor");
    sink.Clear();
    ASSERT_TRUE(probe.StartChecksum(0, 0x100));
    ASSERT_TRUE(link.StopTarget());
    ASSERT_TRUE(link.WaitForCommAndReport());
    uint32_t sum = 1;
    EXPECT_FALSE(probe.GetChecksum(sum));
    EXPECT_EQ(probe.GetChecksum(), 0u);
}

// A bus no routine drives (two 32-bit chips: 8 bytes) is refused by every routine
// family's start with its message: nothing runs on the target and no start reports
// success.
TEST_F(ProbeBoardTest, EveryFamilyRefusesABusNoRoutineDrives) {
    struct Family {
        Cpu cpu;
        bool little;
    };
    const Family families[] = {
        {kCpu32, false}, {kFidoA, false}, {kColdFire, false}, {kMpc860, false}, {kPpc405, false},
        {kMpc603, false}, {kPpc440, false}, {kMpc740, false}, {kMpc8540, false},
        {Cpu{"ARM", 12, "arm_le", "ARM7TMDI"}, true}, {Cpu{"ARM", 25, "cortexm3", "CortexM3"}, true},
        {Cpu{"ARM", 61, "xscale_be", "IXP425"}, false}, {Cpu{"SC520", 40, "sc520", "SC520"}, true},
        {Cpu{"MIPS32", 90, "mips32_be", "MIPS32_4KC"}, false}, {Cpu{"MIPS64", 94, "mips64_be", "MIPS64_5K"}, false},
    };
    const Layout wide{"AMD", 2, 32};
    for (const Family& f : families) {
        SCOPED_TRACE(f.cpu.Chip());
        std::string board = BoardText(f.cpu, wide);
        if (f.little) board.replace(board.find("ByteOrder=Big"), 13, "ByteOrder=Little");
        if (f.cpu.cpuType == 94) board.replace(board.find("AddressBits=32"), 14, "AddressBits=64");
        ASSERT_EQ(api.configure_text(board.c_str()), 0) << board;
        link.SetCpuSize(f.cpu.cpuType == 94 ? 64 : 32);
        ASSERT_TRUE(link.OpenConnection());
        ASSERT_TRUE(link.InitializeTarget(1, static_cast<uint32_t>(f.cpu.cpuType)) && link.WaitForCommAndReport());
        ASSERT_TRUE(link.ResetAndHaltTarget() && link.WaitForCommAndReport());
        probe.Initialize("AMD", "chip", kRam, "AMD:LV8/16", nullptr, false, f.little,
                         static_cast<uint8_t>(f.cpu.cpuType), f.cpu.Chip(), kRam, kFlash, 2, 32 * 8,
                         f.cpu.cpuType == 94 ? 64 : 32, 0, false, "", 0, nullptr);
        api.log_clear();
        sink.Clear();
        const Bytes data = Pattern(16, 4);
        EXPECT_FALSE(probe.ProgramBlock(16, 8, kFlash, 2, 0, 0, 0, 0, false, "AMD:LV8/16", data.data()));
        EXPECT_EQ(sink.Last(), "Unsupported flash bus: 2 chips, 8 bytes per bus cycle");
        if (f.cpu.cpuType == 40) {
            // Only the SC520 routine takes the bus width of a verify.
            sink.Clear();
            EXPECT_FALSE(probe.StartVerify(64, 16, kFlash, data.data()));
            EXPECT_EQ(sink.Last(), "Unsupported flash bus: 1 chips, 8 bytes per bus cycle");
        }
        for (const auto& packet : bhtest::BoardLog(api)) {
            EXPECT_NE(packet.at(1), 0x20);  // never run: no routine was started for this bus
            EXPECT_NE(packet.at(1), 0x21);
        }
        link.CloseConnection();
    }
}

// The SC520 routine counts a run's bus writes in 12 bits: a block of more writes is
// refused before anything is sent, where its count would wrap and a short run report
// success.
TEST_F(ProbeBoardTest, Sc520RefusesARunOfMoreBusWritesThanItsRoutineCounts) {
    const Cpu sc520{"SC520", 40, "sc520", "SC520"};
    std::string board = BoardText(sc520, Layout{"AMD", 1, 8});
    board.replace(board.find("ByteOrder=Big"), 13, "ByteOrder=Little");
    ASSERT_EQ(api.configure_text(board.c_str()), 0) << board;
    ASSERT_TRUE(link.OpenConnection());
    ASSERT_TRUE(link.InitializeTarget(1, 40) && link.WaitForCommAndReport());
    ASSERT_TRUE(link.ResetAndHaltTarget() && link.WaitForCommAndReport());
    probe.Initialize("AMD", "chip", 0x4000, "AMD:LV8/16", nullptr, false, true, 40, "SC520", 0x4000, kFlash, 1, 8 * 8,
                     32, 0, false, "", 0, nullptr);
    struct Case {
        uint16_t length;
        uint32_t width;
        bool refused;
    };
    for (const Case c : {Case{4096, 1, true}, Case{4095, 1, false}, Case{8190, 2, false}, Case{8192, 2, true}}) {
        SCOPED_TRACE(c.length);
        api.log_enable(1);
        api.log_clear();
        sink.Clear();
        const Bytes data = Pattern(c.length, 5);
        const bool started = probe.ProgramBlock(c.length, c.width, kFlash, 1, 0, 0, 0, 0, false, "AMD:LV8/16",
                                                data.data());
        const auto log = bhtest::BoardLog(api);
        EXPECT_EQ(started, !c.refused) << sink.Last();
        if (c.refused) {
            EXPECT_EQ(sink.Last(), "Program block of " + std::to_string(c.length) + " bytes is too long");
            EXPECT_TRUE(log.empty());
        }
        link.StopTarget();
        link.WaitForCommAndReport();
    }
    link.CloseConnection();
}

TEST_F(ProbeBoardTest, WrongRoutineWidthLeavesTheFlashUnchanged) {
    // A byte-wide routine on a 16-bit bus drives the unlock cycles on one byte lane only.
    ASSERT_TRUE(Bring(kCpu32, kAmd16)) << sink.Last();
    ASSERT_TRUE(Download(RoutineFile(kCpu32, Layout{"AMD", 1, 8})));
    ASSERT_TRUE(probe.Test());
    ASSERT_TRUE(RunToStop());
    ASSERT_TRUE(probe.TestReply());
    const Bytes before = Peek(0, 0x400);
    uint64_t fail = 0;
    EXPECT_FALSE(Program(0x100, Pattern(64, 9), fail));
    EXPECT_EQ(Peek(0, 0x400), before);
}

}  // namespace
