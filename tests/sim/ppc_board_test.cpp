// The PowerPC boards of the simulated board, driven packet by packet: the register
// file, the internal register window behind IMMR, a single step over the routine tag,
// the CMF routine and the MPC5554 driver images' return through the breakpoint.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "Board.h"
#include "board_wire.h"
#include "ppc/PowerPcSim.h"
#include "routine/RoutineTag.h"

namespace {

using simtest::Bytes;

class PowerPcBoard : public simtest::BoardWire {
protected:
    PowerPcBoard() { cmdFill = 0; }
    void Configure(const std::string& text) {
        std::string error;
        ASSERT_TRUE(board.ConfigureText(text, error)) << error;
        Send({0x55, 0xF0, 0x30});
        Send({0x55, 0x10, 0x00, 0x01, static_cast<uint8_t>(board.Config().cpuType)});
        ASSERT_EQ(Error(), 0);
        Send({0x55, 0x24});
        ASSERT_EQ(Status(), 4);
    }
    void WriteReg(uint16_t n, uint32_t v) {
        Bytes p{0x55, 0x31, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n), 4};
        for (uint8_t b : Be(v)) p.push_back(b);
        Send(p);
        ASSERT_EQ(Error(), 0) << n;
    }
    uint32_t Reg(uint32_t n) {
        uint64_t v = 0;
        EXPECT_TRUE(board.GetRegister(n, v)) << n;
        return static_cast<uint32_t>(v);
    }
    bool Peekable(uint64_t a) {
        uint8_t b = 0;
        return board.Peek(a, &b, 1);
    }
    // Runs until the CPU stops (true) or `polls` polls pass.
    bool RunToStop(int polls = 100) {
        for (int i = 0; i < polls; ++i) {
            Send({0x55, 0x00});
            if (Status() == 4) return true;
        }
        return false;
    }
    void Download(uint64_t at, const std::vector<uint8_t>& image) { ASSERT_TRUE(board.Poke(at, image.data(), image.size())); }
    // Our BDM routine (which also runs the CMF algorithm) at `at`.
    sim::routine::Tag DownloadBdmRoutine(uint64_t at) {
        sim::routine::Tag tag;
        tag.family = sim::ppc::kFamilyBdm;
        tag.busWidth = 4;
        tag.length = 384;
        Download(at, sim::routine::BuildImage(tag));
        return tag;
    }
};

const char* kMpc555 = R"(
[Cpu]
Family=PowerPC
CpuType=2
[PowerPC]
Model=MPC555
Immr=$30200000
[Ram]
Base=$003F9800
Size=$6800
[FlashA]
Family=CMF
Base=0
Blocks=8
Protect=8
)";

TEST_F(PowerPcBoard, Mpc555RegisterWindowFollowsImmr) {
    Configure(kMpc555);
    EXPECT_EQ(Reg(638), 0x30200000u);
    EXPECT_FALSE(Peekable(0x2FC004));
    WriteReg(638, 0x00000800);  // part and mask number stay
    EXPECT_EQ(Reg(638), 0x30200800u);
    EXPECT_TRUE(Peekable(0x2FC004));
    WriteReg(638, 0x30200000);
    EXPECT_FALSE(Peekable(0x2FC004));
    WriteReg(638, 0x30200800);
    Send({0x55, 0x24});  // a reset takes the window away again
    EXPECT_FALSE(Peekable(0x2FC004));
    EXPECT_EQ(Reg(638), 0x30200000u);
}

// The MPC8540's CCSR block lies where CCSRBAR says (the base shifted right by 12),
// CCSRBAR reads back at the block's first long, and writing it moves the block with
// what it holds; a reset puts it back at the board's reset value.
TEST_F(PowerPcBoard, Mpc8540CcsrBlockFollowsCcsrbar) {
    struct Case {
        const char* name;
        const char* ccsrbar;  // the board file's reset value ("" = the part's own)
        uint32_t base;
    };
    const Case cases[] = {{"the part's reset place", "", 0xFF700000u},
                          {"a board whose block lies at $E0000000", "Ccsrbar=$000E0000\n", 0xE0000000u}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Configure(std::string("[Cpu]\nFamily=PowerPC\nCpuType=86\n[PowerPC]\nModel=MPC8540\n") + c.ccsrbar +
                  "[Ram]\nBase=0\nSize=$10000\n");
        const uint32_t field = c.base >> 12;
        auto peekLong = [&](uint64_t at) {
            uint8_t v[4] = {};
            EXPECT_TRUE(board.Peek(at, v, 4)) << std::hex << at;
            return uint32_t{v[0]} << 24 | uint32_t{v[1]} << 16 | uint32_t{v[2]} << 8 | v[3];
        };
        auto write = [&](uint32_t at, uint32_t value) {
            Send(Cat({{0x55, 0x33}, Be(at), {4, 0, 4}, Be(value)}));
            ASSERT_EQ(Error(), 0) << std::hex << at;
        };
        EXPECT_EQ(peekLong(c.base), field);
        EXPECT_TRUE(Peekable(c.base + 0xFFFFF));
        EXPECT_FALSE(Peekable(c.base + 0x100000));
        EXPECT_FALSE(Peekable(c.base == 0xFF700000u ? 0xE0000000u : 0xFF700000u));
        write(c.base + 0x5000, 0xFF801001u);  // BR0
        // Moved to $C0000000 (reserved bits written as ones read 0): BR0 goes along.
        write(c.base, 0xFFFC000Fu);
        EXPECT_FALSE(Peekable(c.base));
        EXPECT_EQ(peekLong(0xC0000000u), 0x000C0000u);
        EXPECT_EQ(peekLong(0xC0005000u), 0xFF801001u);
        // A move onto the RAM is not made.
        write(0xC0000000u, 0x00000000u);
        EXPECT_EQ(peekLong(0xC0000000u), 0x000C0000u);
        EXPECT_EQ(peekLong(0), 0u);
        Send({0x55, 0x24});
        EXPECT_FALSE(Peekable(0xC0000000u));
        EXPECT_EQ(peekLong(c.base), field);
    }
}

// The MPC8xx window moves with IMMR and keeps what its registers hold.
TEST_F(PowerPcBoard, Mpc8xxWindowMovesWithImmrAndKeepsItsRegisters) {
    Configure("[Cpu]\nFamily=PowerPC\nCpuType=2\n[PowerPC]\nModel=MPC8xx\nImmr=$FF000034\n[Ram]\nBase=0\nSize=$10000\n");
    const Bytes br0{0xFE, 0x00, 0x04, 0x01};
    ASSERT_TRUE(board.Poke(0xFF000100, br0.data(), 4));
    WriteReg(638, 0xFA000000);
    EXPECT_EQ(Reg(638), 0xFA000034u);
    EXPECT_FALSE(Peekable(0xFF000100));
    Bytes got(4);
    ASSERT_TRUE(board.Peek(0xFA000100, got.data(), 4));
    EXPECT_EQ(got, br0);
}

// The CMF routine: a protected block fails the erase at its start; a mask naming no
// block of the module is no success; programming ANDs the data in.
TEST_F(PowerPcBoard, CmfRoutineErasesByMaskAndPrograms) {
    Configure(kMpc555);
    const uint32_t b = 0x3F9800;
    const sim::routine::Tag tag = DownloadBdmRoutine(b);
    const uint8_t old[2] = {0x00, 0x0F};
    board.Poke(0x8010, old, 2);
    auto job = [&](uint32_t r3, uint32_t r4, uint32_t r5, uint32_t r6, uint32_t r9) {
        const uint32_t regs[11] = {0, 0, 0, r3, r4, r5, r6, 7, b + 1024, r9, 0};
        for (int i = 0; i < 11; ++i) WriteReg(static_cast<uint16_t>(2048 + i), regs[i]);
        WriteReg(2147, b);
        Send({0x55, 0x20});
        EXPECT_TRUE(RunToStop());
        EXPECT_EQ(Reg(2147), b + tag.length - 4);
        return Reg(2048 + 5);
    };
    EXPECT_EQ(job(0, 4, 0xFFFF, 0x4000, 0), 0u);  // block 2
    uint8_t got[2];
    board.Peek(0x8010, got, 2);
    EXPECT_EQ(got[0], 0xFF);
    EXPECT_EQ(job(0, 4, 0xFFFF, 0x0100, 0), 0xFFFFu);  // block 8 is protected
    EXPECT_EQ(Reg(2048 + 1), 0x38000u);
    EXPECT_EQ(job(0, 4, 0xFFFF, 0x0080, 0), 1u);  // block 9: the module has 8
    const uint8_t data[4] = {0x12, 0x34, 0xFF, 0x00};
    board.Poke(b + 1024, data, 4);
    EXPECT_EQ(job(4, 0, 0x12 + 0x34 + 0xFF, 0x8000, 0x100), 0u);
    board.Peek(0x100, got, 2);
    EXPECT_EQ(got[0], 0x12);
    EXPECT_EQ(got[1], 0x34);
    // A bit that cannot go back to 1: the failing address.
    const uint8_t again[1] = {0x56};
    board.Poke(b + 1024, again, 1);
    EXPECT_EQ(job(1, 0, 0x56, 0x8000, 0x100), 0xFFFFu);
    EXPECT_EQ(Reg(2048 + 1), 0x100u);
}

// A CMF run of several 64-byte program pages: each page takes the module's program
// time; a page that fails in the middle ends the run with its address, the pages
// before it programmed and those after it not.
TEST_F(PowerPcBoard, CmfRunOfSeveralPagesTakesEachPagesTime) {
    std::string text = kMpc555;
    text += "ProgramPolls=3\n";
    Configure(text);
    const uint32_t b = 0x3F9800;
    DownloadBdmRoutine(b);
    std::vector<uint8_t> data(256);
    uint32_t sum = 0;
    for (size_t i = 0; i < data.size(); ++i) sum += data[i] = static_cast<uint8_t>(0x80 + i % 61);
    board.Poke(b + 1024, data.data(), data.size());
    // Polls from the run until the CPU stops (0: it did not within 100).
    auto run = [&](uint32_t address) {
        const uint32_t regs[11] = {0, 0, 0, 256, 0, sum, 0x8000, 7, b + 1024, address, 0};
        for (int i = 0; i < 11; ++i) WriteReg(static_cast<uint16_t>(2048 + i), regs[i]);
        WriteReg(2147, b);
        Send({0x55, 0x20});
        for (int polls = 1; polls <= 100; ++polls) {
            Send({0x55, 0x00});
            if (Status() == 4) return polls;
        }
        return 0;
    };
    const int polls = run(0x1000);
    EXPECT_GE(polls, 4 * 3);
    EXPECT_LE(polls, 4 * 3 + 2);
    EXPECT_EQ(Reg(2048 + 5), 0u);
    std::vector<uint8_t> got(256);
    board.Peek(0x1000, got.data(), got.size());
    EXPECT_EQ(got, data);

    const uint8_t old = 0x00;
    board.Poke(0x2000 + 2 * 64 + 5, &old, 1);  // the third page cannot take its data
    EXPECT_NE(run(0x2000), 0);
    EXPECT_EQ(Reg(2048 + 5), 0xFFFFu);
    EXPECT_EQ(Reg(2048 + 1), 0x2000u + 2 * 64 + 5);
    board.Peek(0x2000, got.data(), got.size());
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 128, data.begin()));
    EXPECT_EQ(std::vector<uint8_t>(got.begin() + 192, got.end()), std::vector<uint8_t>(64, 0xFF));
}

// One single step from the routine's entry lands behind its tag; a run from there
// is a run of the routine.
TEST_F(PowerPcBoard, SingleStepOverTheTagThenRun) {
    Configure("[Cpu]\nFamily=PowerPC\nCpuType=100\n[Ram]\nBase=$10000\nSize=$4000\n");
    sim::routine::Tag tag;
    tag.family = sim::ppc::kFamily4xx;
    tag.busWidth = 4;
    Download(0x10000, sim::routine::BuildImage(tag));
    WriteReg(2048 + 7, 0);
    WriteReg(2147, 0x10000);
    Send({0x55, 0x25});
    EXPECT_EQ(Reg(2147), 0x10000u + sim::routine::kHeaderSize);
    Send({0x55, 0x20});
    ASSERT_TRUE(RunToStop());
    EXPECT_EQ(Reg(2048 + 1), 0xD1u);
    EXPECT_EQ(Reg(2048 + 4), 0xA2u);
    // A 405 routine on a Book-E CPU runs away.
    Configure("[Cpu]\nFamily=PowerPC\nCpuType=104\n[Ram]\nBase=$10000\nSize=$4000\n");
    Download(0x10000, sim::routine::BuildImage(tag));
    WriteReg(2147, 0x10000);
    Send({0x55, 0x20});
    EXPECT_FALSE(RunToStop(20));
}

// A driver image comes back only through the return breakpoint the host set up.
TEST_F(PowerPcBoard, DriverImageReturnsThroughTheBreakpoint) {
    Configure("[Cpu]\nFamily=PowerPC\nCpuType=87\n[Ram]\nBase=$40000000\nSize=$8000\n[Flash]\nFamily=MPC5554\n");
    sim::routine::Tag tag;
    tag.family = sim::ppc::kFamilyMpc5554Driver;
    tag.kind = sim::ppc::kDriverChecksum;
    tag.busWidth = 4;
    tag.length = 512;
    Download(0x40000000, sim::routine::BuildImage(tag));
    Bytes config;
    for (uint32_t w : {0xC3F88000u, 0u, 0u, 0xFFFC00u, 0x400u, 0u, 0u, 0u, 0u, 1u})
        for (uint8_t b : Be(w)) config.push_back(b);
    Download(0x40000000 + 800, config);
    auto call = [&] {
        WriteReg(2048 + 3, 0x40000000 + 800);
        WriteReg(2048 + 4, 0);
        WriteReg(2048 + 5, 0x100);
        WriteReg(2048 + 6, 0x40000000 + 1100);
        WriteReg(2147, 0x40000000);
        Send({0x55, 0x20});
        return RunToStop(20);
    };
    EXPECT_FALSE(call());  // no breakpoint: it runs away
    Send({0x55, 0x22});
    WriteReg(312, 0x40000600);
    WriteReg(308, 0xC0800000);
    ASSERT_TRUE(call());
    EXPECT_EQ(Reg(2147), 0x40000600u);
    EXPECT_EQ(Reg(2048 + 3), 0u);
    uint8_t sum[4];
    board.Peek(0x40000000 + 1100, sum, 4);
    EXPECT_EQ((uint32_t{sum[0]} << 24 | sum[1] << 16 | sum[2] << 8 | sum[3]), 0x100u * 0xFF);
}

}  // namespace
