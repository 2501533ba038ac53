// The simulated board's core, driven packet by packet: board file, protocol front end,
// memory map, CPU core and run control, faults, latency and cancel.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Board.h"
#include "BoardConfig.h"
#include "Deadline.h"
#include "Plugins.h"
#include "board_wire.h"
#include "test_support.h"

namespace {

using simtest::Bytes;

// The default board for BoardTest: a big-endian CPU32 with 64 KB of RAM at 0x100000 and 4 KB at
// 0x200000, so addresses such as 0x50 and 0x300000 below are unmapped.
const char* kCpu32Board = R"(
[Board]
Name=test board
[Cpu]
Family=CPU32
CpuType=0
AddressBits=32
ByteOrder=Big
[Ram]
Base=$00100000
Size=$10000
[Ram2]
Base=$00200000
Size=4K
)";

// The link's acceptance rules, to check that no failure reads as success.
bool LinkAccepts(uint8_t status, uint8_t error) {
    // A reply counts as success only when both its status and its error are in these sets; the
    // tests use the negation to show a failure reply could not pass for success.
    const bool s = status == 0 || status == 1 || status == 4 || status == 6 || status == 0x10 || status == 0x80;
    const bool e = error == 0 || error == 6 || error == 22;
    return s && e;
}

class BoardTest : public simtest::BoardWire {
protected:
    // Every BoardTest starts with this board configured and the connection open.
    void SetUp() override { Configure(kCpu32Board); }
    // Configuring always ends with Open, so a test that reconfigures also reopens; an ASSERT
    // failing here ends only this helper, not the calling test.
    void Configure(const char* text) {
        std::string error;
        ASSERT_TRUE(board.ConfigureText(text, error)) << error;
        Open();
    }
    void Open() {
        Send({0x55, 0xF0, 0x30});
        ASSERT_EQ(reply[1], 0xF0);
    }
    // Initialises with the given CPU type (0x10), then resets and halts (0x24), leaving the CPU
    // stopped with status 4, the state most register and memory tests need.
    void InitAndHalt(uint8_t cpuType = 0) {
        Send({0x55, 0x10, 0x00, 0x01, cpuType});
        ASSERT_EQ(Error(), 0);
        Send({0x55, 0x24});
        ASSERT_EQ(Status(), 4);
    }
};

// A routine runner that finishes after `polls` polls, or declines to start.
class FakeRunner : public sim::RoutineRunner {
public:
    FakeRunner(bool accept, int polls) : accept_(accept), polls_(polls) {}
    // Records the start address and rearms the countdown; on accepting it sets register 0 to 0xD1
    // so a test can see the run touched the CPU.
    bool Start(sim::CpuContext& cpu, uint64_t pc) override {
        started_at = pc;
        left_ = polls_;
        if (accept_) cpu.SetReg(0, 0xD1);
        return accept_;
    }
    // Counts every poll and reports done on the polls_-th one after Start: with 3, the first two
    // polls return false and the third true.
    bool Poll(sim::CpuContext&) override {
        ++polls;
        return --left_ <= 0;
    }
    // Lets a test make the runner report a stale stop while the board still holds the CPU as
    // running.
    bool StaleStopped() override { return stale; }
    uint64_t started_at = 0;
    int polls = 0;
    bool stale = false;

private:
    bool accept_;
    int polls_;
    int left_ = 0;
};

}  // namespace

// ---------------------------------------------------------------------------
// Board file

TEST(BoardFile, ParsesSectionsNumbersAndKeys) {
    sim::BoardConfig c;
    std::string error;
    // Covers comments after ';', CRLF line ends, section and key names in any case, $ and 0x hex,
    // a K suffix and a number list.
    ASSERT_TRUE(c.Parse("; comment\n[board]\r\nlatency = 25 ; us\n[CPU]\nfamily=ColdFire\nAddressBits=64\n"
                        "ByteOrder=little\nChainIndex=2\n[Ram]\nBase=0x1000\nSize=64K\n"
                        "[Flash]\nBase=$FF800000\nSectorSize1=$4000\nSectors=1,2,$10\n",
                        error))
        << error;
    EXPECT_EQ(c.family, sim::CpuFamily::ColdFire);
    // ColdFire sets CPU type 4 on its own, and AddressBits=64 becomes 8 address bytes.
    EXPECT_EQ(c.cpuType, 4);
    EXPECT_EQ(c.addressBytes, 8);
    EXPECT_FALSE(c.bigEndian);
    EXPECT_EQ(c.chainIndex, 2);
    EXPECT_EQ(c.latencyUs, 25u);
    ASSERT_EQ(c.ram.size(), 1u);
    EXPECT_EQ(c.ram[0].base, 0x1000u);
    EXPECT_EQ(c.ram[0].size, 65536u);
    const sim::IniSection* flash = c.Find("FLASH");
    ASSERT_NE(flash, nullptr);
    EXPECT_EQ(flash->GetNumber("base", 0), 0xFF800000u);
    EXPECT_EQ(flash->Get("sectorsize1"), "$4000");
    // "$10" in the list reads as 16.
    EXPECT_EQ(flash->GetNumberList("Sectors"), (std::vector<uint64_t>{1, 2, 16}));
    // Prefix matching on section names also ignores case: "fl" finds [Flash].
    EXPECT_EQ(c.SectionsStartingWith("fl").size(), 1u);
}

TEST(BoardFile, RejectsMalformedFiles) {
    const char* bad[] = {
        "[Board]\nName=x\n",                                      // no [Cpu]
        "[Cpu]\nFamily=Z80\n",                                    // unknown family
        "[Cpu]\nAddressBits=16\n",                                // bad width
        "[Cpu]\n[Ram]\nBase=$100\n",                              // no size
        "[Cpu]\n[Ram]\nBase=zz\nSize=4\n",                        // not a number
        "[Cpu]\nFamily=Generic\n",                                // generic without registers
        "key=value\n[Cpu]\n",                                     // key outside a section
        "[Cpu\n",                                                 // broken header
    };
    // Each text must fail and come with a message, never a silent refusal.
    for (const char* text : bad) {
        sim::BoardConfig c;
        std::string error;
        EXPECT_FALSE(c.Parse(text, error)) << text;
        EXPECT_FALSE(error.empty());
    }
    sim::Board board;
    std::string error;
    // RAM at 0..0xFF and RAM2 at 0x80..0x17F share 0x80..0xFF, which Configure refuses by naming
    // the overlap.
    EXPECT_FALSE(board.ConfigureText("[Cpu]\n[Ram]\nBase=0\nSize=$100\n[Ram2]\nBase=$80\nSize=$100\n", error));
    EXPECT_NE(error.find("overlaps"), std::string::npos);
}

TEST(BoardFile, LookedUpInEachDirectoryInTurnAndNamedOnStandardError) {
    bhtest::TempDir first, second;
    const std::string a = first.path().string() + "/", b = second.path().string() + "/";
    const std::vector<std::string> dirs = {a, b};
    sim::Board board;
    std::string error;
    // Captures what the search writes to standard error and clears error first, so each check sees
    // only this search's messages.
    auto search = [&](const std::string& named, bool expectOk) {
        ::testing::internal::CaptureStderr();
        error.clear();
        EXPECT_EQ(board.ConfigureSearch(named, dirs, error), expectOk) << error;
        return ::testing::internal::GetCapturedStderr();
    };

    // With no file in either directory the built-in board is used, and the message names both
    // places searched.
    std::string said = search("", true);  // no board file anywhere
    EXPECT_EQ(board.Config().name, sim::BoardConfig::Default().name);
    EXPECT_NE(said.find("built-in board"), std::string::npos) << said;
    EXPECT_NE(said.find(a), std::string::npos) << said;  // where it looked
    EXPECT_NE(said.find(b), std::string::npos) << said;

    bhtest::WriteFile(b + "board.ini", "[Board]\nName=second\n[Cpu]\n[Ram]\nBase=$400000\nSize=4K\n");
    said = search("", true);
    EXPECT_EQ(board.Config().name, "second");
    EXPECT_NE(said.find("board file " + b + "board.ini"), std::string::npos) << said;

    // With board.ini in both directories, the first directory in the list wins.
    bhtest::WriteFile(a + "board.ini", "[Board]\nName=first\n[Cpu]\n[Ram]\nBase=0\nSize=4K\n");
    said = search("", true);
    EXPECT_EQ(board.Config().name, "first");
    EXPECT_NE(said.find("board file " + a + "board.ini"), std::string::npos) << said;

    // A name with a path is used as given, ahead of the board.ini now in the first directory.
    said = search(b + "board.ini", true);  // a named file comes before the directories
    EXPECT_EQ(board.Config().name, "second");

    // A bare file name is looked for in the directories, in turn.
    bhtest::WriteFile(b + "board_other.ini", "[Board]\nName=other\n[Cpu]\n[Ram]\nBase=0\nSize=4K\n");
    said = search("board_other.ini", true);
    EXPECT_EQ(board.Config().name, "other");
    EXPECT_NE(said.find("board file " + b + "board_other.ini"), std::string::npos) << said;
    bhtest::WriteFile(a + "board_other.ini", "[Board]\nName=other first\n[Cpu]\n[Ram]\nBase=0\nSize=4K\n");
    // Once the bare name exists in both directories, the first again takes precedence.
    said = search("board_other.ini", true);
    EXPECT_EQ(board.Config().name, "other first");
    // One found nowhere is refused (the built-in board in force), and names itself.
    said = search("board_none.ini", false);
    EXPECT_EQ(board.Config().name, sim::BoardConfig::Default().name);
    EXPECT_NE(error.find("board_none.ini"), std::string::npos) << error;

    // The first board.ini found is broken: the search fails and falls back to the built-in board
    // rather than going on to the valid file in the second directory.
    bhtest::WriteFile(a + "board.ini", "[Cpu]\nFamily=Z80\n");
    said = search("", false);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(board.Config().name, sim::BoardConfig::Default().name);
    EXPECT_NE(said.find("using the built-in board"), std::string::npos) << said;
    EXPECT_NE(said.find(a + "board.ini"), std::string::npos) << said;
}

// ---------------------------------------------------------------------------
// Protocol front end

TEST_F(BoardTest, EveryReplyEchoesTheCommand) {
    // Each reply's second byte must be the code it answers, whether the board knows the command or
    // not.
    for (uint8_t code : {0x00, 0x01, 0x10, 0x11, 0x12, 0x15, 0x22, 0x24, 0x30, 0x7B}) {
        Send({code == 0x10 || code == 0x11 ? uint8_t{0x55} : uint8_t{0x55}, code, 0, 0, 0, 0});
        EXPECT_EQ(reply[1], code);
    }
    Send({0x55, 0x7B});
    EXPECT_EQ(Error(), sim::kErrUnknownCommand);
}

TEST_F(BoardTest, StatusFollowsTheInterfaceAndTheCpu) {
    Send({0x55, 0xF0, 0x30});
    EXPECT_EQ(reply[1], 0xF0);
    // 0x80 marks the interface open but not yet initialised.
    EXPECT_EQ(Status(), 0x80);  // not initialised yet
    // A target command before initialisation fails, and its reply must not read as success.
    Send({0x55, 0x22});         // a target command before initialisation
    EXPECT_FALSE(LinkAccepts(Status(), Error()));
    Send({0x55, 0x10, 0x00, 0x01, 0x00});
    EXPECT_EQ(Status(), 0);  // initialised; the CPU runs its own code
    Send({0x55, 0x24});
    EXPECT_EQ(Status(), 4);  // stopped is 4 exactly
    EXPECT_EQ(Error(), 0);
    Send({0x55, 0x00, 0x00});
    EXPECT_EQ(Status(), 4);
    // Reset and run brings the status back to 0; the stop that follows makes it 4 again.
    Send({0x55, 0x23});  // reset and run
    EXPECT_EQ(Status(), 0);
    Send({0x55, 0x22});
    EXPECT_EQ(Status(), 4);
    Send({0x55, 0x1C});
    EXPECT_EQ(reply[1], 0x1C);
}

TEST_F(BoardTest, OnlyOpenAndCloseAreAnsweredOutsideAnOpenConnection) {
    // A fresh board: nothing is open.
    Configure(kCpu32Board);
    Send({0x55, 0x1C});
    EXPECT_EQ(reply[1], 0x1C);
    EXPECT_EQ(Error(), 0);  // closing what is closed does no harm
    const Bytes commands[] = {
        {0x55, 0x00, 0x00},                 // status poll
        {0x55, 0x01},                       // version
        {0x55, 0x02, 0, 1, 0xC2, 0},        // baud rate
        {0x55, 0x10, 0x00, 0x01, 0x00},     // initialise
        {0x55, 0x1A, 0, 1, 0, 1, 0},        // initialise a chain
        {0x55, 0x24},                       // reset and halt
        Cat({{0x55, 0x32}, Be(0x100000), {1, 4}}),
        Cat({{0x55, 0x33}, Be(0x100000), {1, 0, 1, 0x42}}),
    };
    // Every command outside an open connection is echoed yet refused with kErrNotOpen; the listed
    // write of 0x42 must leave 0x100000 at zero, and the CPU must keep running.
    auto refusedAll = [&](const char* when) {
        for (const Bytes& c : commands) {
            Send(c);
            EXPECT_EQ(reply[1], c[1]) << when;
            EXPECT_EQ(Error(), sim::kErrNotOpen) << when << " command $" << std::hex << int{c[1]};
            EXPECT_FALSE(LinkAccepts(Status(), Error())) << when;
        }
        uint8_t b = 0xFF;
        board.Peek(0x100000, &b, 1);
        EXPECT_EQ(b, 0) << when << ": a refused write changed memory";
        EXPECT_EQ(board.CpuState(), sim::RunState::Running) << when;
    };
    refusedAll("before the open");

    Open();
    // Inside the connection the same commands work: initialise, halt and a read, then the CPU is
    // let run again before the close.
    InitAndHalt();
    Send(Cat({{0x55, 0x32}, Be(0x100000), {1, 4}}));
    EXPECT_EQ(Error(), 0);
    Send({0x55, 0x23});  // back to running, then close
    Send({0x55, 0x1C});
    EXPECT_EQ(Error(), 0);
    refusedAll("after the close");

    // Opening again gives the target back as the close left it.
    Open();
    Send({0x55, 0x22});
    EXPECT_EQ(Error(), 0);
    EXPECT_EQ(Status(), 4);
}

TEST_F(BoardTest, EveryChainPositionIsReachedByItsPrefixModulo256) {
    // The prefix byte selects a chain position as 0x55 + index modulo 256: index 170 gives 0xFF,
    // 171 wraps to 0x00, and 200 gives 0x1D.
    for (int index : {0, 1, 100, 170, 171, 172, 200}) {
        SCOPED_TRACE(index);
        const std::string text = "[Cpu]\nChainIndex=" + std::to_string(index) + "\n[Ram]\nBase=0\nSize=$100\n";
        Configure(text.c_str());
        const uint16_t count = static_cast<uint16_t>(index + 1);
        // Chain initialisation takes a big-endian 16-bit device count and one type code per
        // device, all 0xEE except the CPU32's 0 at its own position.
        Bytes chain = {0x55, 0x1A, 0, 1, static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count)};
        chain.resize(chain.size() + count, 0xEE);
        chain[6 + index] = 0;  // the CPU32's type code at its position
        Send(chain);
        ASSERT_EQ(Error(), 0);
        const uint8_t prefix = static_cast<uint8_t>(0x55 + index);
        Send({prefix, 0x24});
        EXPECT_EQ(Error(), 0);
        EXPECT_EQ(Status(), 4);
        // The position after the CPU holds 0xEE or lies past the chain, so a stop sent there is
        // refused with kErrInvalidParameter.
        Send({static_cast<uint8_t>(prefix + 1), 0x22});  // the next position holds no CPU
        EXPECT_EQ(Error(), sim::kErrInvalidParameter);
    }
    sim::BoardConfig c;
    std::string error;
    // Index 200 works above, and 201 is refused here.
    EXPECT_FALSE(c.Parse("[Cpu]\nChainIndex=201\n", error));
    EXPECT_FALSE(c.Parse("[Cpu]\nChainIndex=$FFFFFFFF\n", error));  // not a position, nor -1
    EXPECT_FALSE(c.Parse("[Cpu]\nChainIndex=$100000000\n", error));  // not 0 either
}

TEST_F(BoardTest, InitialisationChecksTheCpuType) {
    // Type 12 does not match the configured CPU32, so initialisation fails and the status stays at
    // the uninitialised 0x80.
    Send({0x55, 0x10, 0x00, 0x01, 12});
    EXPECT_EQ(Error(), sim::kErrInvalidCpu);
    EXPECT_EQ(Status(), 0x80);
}

TEST_F(BoardTest, DriverQueriesAnswer) {
    Send({0x55, 0x01, 0xFF});
    // The version reply carries 0x0105 big-endian in bytes 4 and 5; bytes 8 and 9 sum to 40 by
    // default and to 33 after FaultDriverVersion(33).
    EXPECT_EQ(reply[4] * 256 + reply[5], 0x0105);
    EXPECT_EQ(reply[8] + reply[9], 40);
    Send({0x55, 0xE1, 0x1F});
    EXPECT_EQ(Error(), 0);
    EXPECT_EQ(reply[4], 0x02);
    // The same query with its last byte one lower is refused with kErrChecksum.
    Send({0x55, 0xE1, 0x1E});  // bad checksum
    EXPECT_EQ(Error(), sim::kErrChecksum);
    board.FaultDriverVersion(33);
    Send({0x55, 0x01, 0xFF});
    EXPECT_EQ(reply[8] + reply[9], 33);
}

TEST_F(BoardTest, RegistersOfTheFamilies) {
    InitAndHalt();
    // CPU32: SR 18 resets to $2700, PC is 16.
    Send({0x55, 0x30, 0, 18, 0, 18});
    EXPECT_EQ(reply[4], 4);
    EXPECT_EQ(Bytes(reply.begin() + 5, reply.begin() + 9), (Bytes{0, 0, 0x27, 0}));
    Send({0x55, 0x31, 0, 16, 4, 0x00, 0x10, 0x00, 0x00});
    EXPECT_EQ(Error(), 0);
    uint64_t pc = 0;
    ASSERT_TRUE(board.GetRegister(16, pc));
    EXPECT_EQ(pc, 0x100000u);
    // A block 0..18 is 76 bytes; 64 registers are 256 bytes, count byte 0.
    Send({0x55, 0x30, 0, 0, 0, 18});
    EXPECT_EQ(reply[4], 76);
    // Register 23 does not exist on the CPU32.
    Send({0x55, 0x30, 0, 23, 0, 23});
    EXPECT_EQ(Error(), sim::kErrInvalidRegister);
    // A register write of 3 bytes fits no register size and is refused.
    Send({0x55, 0x31, 0, 18, 3, 1, 2, 3});
    EXPECT_EQ(Error(), sim::kErrInvalidParameter);

    // On the ColdFire register 21 takes 0x400, and the block 0 to 23 is 24 four-byte registers, 96
    // bytes.
    Configure("[Cpu]\nFamily=ColdFire\n[Ram]\nBase=0\nSize=$1000\n");
    InitAndHalt(4);
    Send({0x55, 0x31, 0, 21, 4, 0, 0, 0x04, 0});
    ASSERT_TRUE(board.GetRegister(21, pc));
    EXPECT_EQ(pc, 0x400u);
    Send({0x55, 0x30, 0, 0, 0, 23});
    EXPECT_EQ(Error(), 0);
    EXPECT_EQ(reply[4], 96);

    Configure("[Cpu]\nFamily=FidoA\n[Ram]\nBase=0\nSize=$1000\n");
    Send({0x55, 0x10, 0x00, 0x01, 76});
    Send({0x55, 0x24});
    // The FidoA's registers are numbered from 0x8000: 0x8000 to 0x8012 is 19 registers, 76 bytes,
    // while register 0 is refused.
    Send({0x55, 0x30, 0x80, 0x00, 0x80, 0x12});
    EXPECT_EQ(Error(), 0);
    EXPECT_EQ(reply[4], 76);
    Send({0x55, 0x30, 0, 0, 0, 0});
    EXPECT_EQ(Error(), sim::kErrInvalidRegister);
}

TEST_F(BoardTest, SixtyFourBitRegistersAndAddresses) {
    // A generic CPU with 64-bit addresses, registers 0 to 31, the PC in 31, and RAM at 0x1FC00000.
    Configure("[Cpu]\nFamily=Generic\nCpuType=94\nAddressBits=64\nRegisters=0-31\nPcRegister=31\n"
              "[Ram]\nBase=$1FC00000\nSize=$1000\n");
    Send({0x55, 0x10, 0x00, 0x01, 94});
    Send({0x55, 0x24});
    Send({0x55, 0x31, 0, 1, 8, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
    // The eight bytes come back in the order written: 0x11 first, 0x88 last.
    Send({0x55, 0x30, 0, 1, 0, 1});
    EXPECT_EQ(reply[4], 8);
    EXPECT_EQ(reply[5], 0x11);
    EXPECT_EQ(reply[12], 0x88);
    // A 32-bit value into a 64-bit register.
    Send({0x55, 0x31, 0, 2, 4, 0, 0, 0xA5, 0xA5});
    uint64_t v = 0;
    ASSERT_TRUE(board.GetRegister(2, v));
    EXPECT_EQ(v, 0xA5A5u);
    // Memory commands on this board carry 8-byte addresses, here 0x000000001FC00010.
    Send({0x55, 0x33, 0, 0, 0, 0, 0x1F, 0xC0, 0, 0x10, 8, 0, 8, 1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(Error(), 0);
    Send({0x55, 0x32, 0, 0, 0, 0, 0x1F, 0xC0, 0, 0x10, 8, 8});
    EXPECT_EQ(reply[4], 8);
    EXPECT_EQ(Bytes(reply.begin() + 5, reply.begin() + 13), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(BoardTest, AccessesRunningPastTheTopOfTheAddressSpaceAreBusErrors) {
    // A 64-bit board with RAM at 0 and, in the second layout, flash at the very top.
    const char* boards[] = {
        "[Cpu]\nFamily=Generic\nCpuType=94\nAddressBits=64\nRegisters=0-31\nPcRegister=31\n"
        "[Ram]\nBase=0\nSize=$1000\n",
        "[Cpu]\nFamily=Generic\nCpuType=94\nAddressBits=64\nRegisters=0-31\nPcRegister=31\n"
        "[Ram]\nBase=0\nSize=$1000\n[Flash]\nBase=$FFFFFFFFFFFF0000\nSectorSize=$10000\n",
    };
    // 0xFFFFFFFFFFFFFFF0; 32 bytes from there end 16 bytes past the top of the 64-bit space, at
    // 0x0F once wrapped.
    const Bytes top = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0};
    for (const char* text : boards) {
        SCOPED_TRACE(text);
        Configure(text);
        Send({0x55, 0x10, 0x00, 0x01, 94});
        Send({0x55, 0x24});
        ASSERT_EQ(Status(), 4);
        const uint8_t n = 32;  // from $..F0 to $..0F: passes the top, wraps onto the RAM
        Bytes data(n, 0xA5);
        struct Case {
            const char* name;
            Bytes packet;
        } cases[] = {
            {"read", Cat({{0x55, 0x32}, top, {1, n}})},
            {"block read", Cat({{0x55, 0x41}, top, {1, 0, 0, n}})},
            {"write", Cat({{0x55, 0x33}, top, {1, 0, n}, data})},
            {"block write", Cat({{0x55, 0x40}, top, {4, 0, 0, 0, n}, data})},
        };
        // Read, block read, write and block write must each fail as a bus error rather than wrap
        // onto the RAM at 0.
        for (const Case& c : cases) {
            Send(c.packet);
            EXPECT_EQ(Error(), sim::kErrBusError) << c.name;
        }
        Bytes ram(16, 0xEE);
        // The RAM's first 16 bytes, where a wrapped write would land, must still be zero.
        ASSERT_TRUE(board.Peek(0, ram.data(), ram.size()));
        EXPECT_EQ(ram, Bytes(16, 0)) << "a wrapped write reached the RAM at 0";
        uint8_t peek[32];
        // Peek and Poke refuse the same wrapping range directly.
        EXPECT_FALSE(board.Peek(0xFFFFFFFFFFFFFFF0u, peek, sizeof peek));
        EXPECT_FALSE(board.Poke(0xFFFFFFFFFFFFFFF0u, data.data(), data.size()));
    }
    // 16 bytes at the top of the RAM-only board: nothing mapped there.
    Configure(boards[0]);
    Send({0x55, 0x10, 0x00, 0x01, 94});
    Send({0x55, 0x24});
    // 16 bytes from 0xFFFFFFFFFFFFFFF0 end exactly at the top without wrapping, but nothing is
    // mapped there on the RAM-only board, so this is still a bus error.
    Send(Cat({{0x55, 0x41}, top, {1, 0, 0, 16}}));
    EXPECT_EQ(Error(), sim::kErrBusError);
    // The length field sits at reply[12..13] here, four bytes later than with a 4-byte address,
    // and must be 0.
    EXPECT_EQ(reply[12] * 256 + reply[13], 0);  // no data handed back
    Send(Cat({{0x55, 0x32}, top, {8, 16}}));
    EXPECT_EQ(Error(), sim::kErrBusError);
    Send(Cat({{0x55, 0x33}, top, {8, 0, 16}, Bytes(16, 0xA5)}));
    EXPECT_EQ(Error(), sim::kErrBusError);
}

TEST_F(BoardTest, MemoryIsByteTransparentInEveryAccessSize) {
    InitAndHalt();
    // Each access size must store and return bytes in the order sent: both the packet read-back
    // and a direct Peek see 0x12 first and 0xF0 last.
    for (uint8_t size : {1, 2, 4, 8}) {
        SCOPED_TRACE(int(size));
        Bytes data = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
        Send(Cat({{0x55, 0x33}, Be(0x100100), {size, 0, 8}, data}));
        ASSERT_EQ(Error(), 0);
        Send(Cat({{0x55, 0x32}, Be(0x100100), {size, 8}}));
        ASSERT_EQ(Error(), 0);
        EXPECT_EQ(reply[4], 8);
        EXPECT_EQ(Bytes(reply.begin() + 5, reply.begin() + 13), data);
        uint8_t peek[8];
        ASSERT_TRUE(board.Peek(0x100100, peek, 8));
        EXPECT_EQ(Bytes(peek, peek + 8), data);
    }
    // Big block write and read, and the reply's address echo and length.
    Bytes block(1024);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7);
    Send(Cat({{0x55, 0x40}, Be(0x100400), {4, 1, 0, 0x04, 0x00}, block}));
    ASSERT_EQ(Error(), 0);
    Send(Cat({{0x55, 0x41}, Be(0x100400), {4, 0, 0x04, 0x00}}));
    ASSERT_EQ(Error(), 0);
    // The read reply echoes the 4-byte address at reply[4..7], gives the length at reply[8..9] and
    // the data from reply[10].
    EXPECT_EQ(Bytes(reply.begin() + 4, reply.begin() + 8), Be(0x100400));
    EXPECT_EQ(reply[8] * 256 + reply[9], 1024);
    EXPECT_EQ(Bytes(reply.begin() + 10, reply.begin() + 10 + 1024), block);
    // The byte after the data must still be 0xCC, so the reply holds exactly the 1024 bytes.
    EXPECT_EQ(reply[10 + 1024], 0xCC);  // nothing written past the data
    // Access size 0 is a plain byte stream.
    Send(Cat({{0x55, 0x40}, Be(0x100801), {0, 0, 0, 0x00, 0x03, 9, 8, 7}}));
    EXPECT_EQ(Error(), 0);
}

TEST_F(BoardTest, BadAccessesFailWithTheirCodes) {
    InitAndHalt();
    struct Case {
        const char* name;
        Bytes packet;
        uint8_t error;
    };
    // 8 bytes at 0x10FFFC run past the RAM's end at 0x110000; a 0x406C-byte reply is too long
    // while 0x406B, checked below, fits; prefix 0x56 addresses chain position 1, where no CPU
    // sits.
    const Case cases[] = {
        {"unmapped read", Cat({{0x55, 0x32}, Be(0x300000), {4, 4}}), 17},
        {"unmapped write", Cat({{0x55, 0x33}, Be(0x50), {1, 0, 1, 0xAA}}), 17},
        {"read across the end of RAM", Cat({{0x55, 0x32}, Be(0x10FFFC), {4, 8}}), 17},
        {"misaligned", Cat({{0x55, 0x32}, Be(0x100002), {4, 4}}), 20},
        {"count not a multiple of the size", Cat({{0x55, 0x32}, Be(0x100000), {4, 6}}), 20},
        {"access size 3", Cat({{0x55, 0x32}, Be(0x100000), {3, 3}}), 20},
        {"block longer than the buffer", Cat({{0x55, 0x40}, Be(0x100000), {1, 0, 0, 0xFF, 0xFF}}), 20},
        {"reply longer than the buffer", Cat({{0x55, 0x41}, Be(0x100000), {1, 0, 0x40, 0x6C}}), 25},
        {"register range too long", {0x55, 0x30, 0, 0, 0, 64}, 20},
        {"register range reversed", {0x55, 0x30, 0, 5, 0, 4}, 20},
        {"chain of zero devices", {0x55, 0x1A, 0, 1, 0, 0}, 20},
        {"scrub width 3", Cat({{0x55, 0x34}, Be(0x100000), {0, 0, 0, 0}, {0, 0, 0, 6}, {3}}), 20},
        {"scrub off the end", Cat({{0x55, 0x34}, Be(0x10FF00), {0, 0, 0, 0}, {0, 0, 2, 0}, {4}}), 17},
        {"wrong target prefix", {0x56, 0x22}, 20},
        {"interface command with target prefix", {0x56, 0x10, 0, 1, 0}, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Send(c.packet);
        EXPECT_EQ(Error(), c.error);
        // Every one of these failures must also fail the link's acceptance test.
        EXPECT_FALSE(LinkAccepts(Status(), Error()));
    }
    // Nothing of a failed read reaches the reply data.
    Send(Cat({{0x55, 0x41}, Be(0x10FFF0), {1, 0, 0x00, 0x20}}));
    EXPECT_EQ(Error(), 17);
    EXPECT_EQ(reply[8], 0);
    EXPECT_EQ(reply[9], 0);
    // The largest reply that fits is answered.
    Send(Cat({{0x55, 0x41}, Be(0x100000), {1, 0, 0x40, 0x6B}}));
    EXPECT_EQ(Error(), 0);
}

TEST_F(BoardTest, ScrubFillsRam) {
    InitAndHalt();
    const uint8_t ones[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    ASSERT_TRUE(board.Poke(0x100000, ones, 16));
    // Count 12 at width 4 clears 12 bytes, not 48: the count is in bytes, so bytes 12 to 15 keep
    // their 1s.
    Send(Cat({{0x55, 0x34}, Be(0x100000), {0, 0, 0, 0}, {0, 0, 0, 12}, {4}}));
    ASSERT_EQ(Error(), 0);
    uint8_t out[16];
    ASSERT_TRUE(board.Peek(0x100000, out, 16));
    EXPECT_EQ(Bytes(out, out + 16), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1}));
}

TEST_F(BoardTest, RegisterAndMemoryAccessNeedAStoppedCpu) {
    // Initialised but not halted, the CPU runs, so register and memory reads are refused with
    // kErrProcessorRunning.
    Send({0x55, 0x10, 0x00, 0x01, 0x00});
    Send({0x55, 0x30, 0, 0, 0, 0});  // running after power-on
    EXPECT_EQ(Error(), sim::kErrProcessorRunning);
    EXPECT_FALSE(LinkAccepts(Status(), Error()));
    Send(Cat({{0x55, 0x32}, Be(0x100000), {1, 1}}));
    EXPECT_EQ(Error(), sim::kErrProcessorRunning);
}

// ---------------------------------------------------------------------------
// Run control

TEST_F(BoardTest, RoutineRunsForItsPollsThenStops) {
    auto runner = std::make_unique<FakeRunner>(true, 3);
    FakeRunner* r = runner.get();
    board.SetRoutineRunner(std::move(runner));
    InitAndHalt();
    // Run from an address (0x21) hands that address to the runner's Start.
    Send(Cat({{0x55, 0x21}, Be(0x100000)}));
    EXPECT_EQ(Status(), 0);
    EXPECT_EQ(r->started_at, 0x100000u);
    Send({0x55, 0x00, 0x00});
    EXPECT_EQ(Status(), 0);
    Send({0x55, 0x00, 0x00});
    EXPECT_EQ(Status(), 0);
    // The third poll is where the runner reports done, and the status turns to 4.
    Send({0x55, 0x00, 0x00});
    EXPECT_EQ(Status(), 4);
    EXPECT_EQ(r->polls, 3);
    uint64_t d0 = 0;
    board.GetRegister(0, d0);
    // Register 0 keeps the 0xD1 Start wrote, so the CPU state a routine leaves survives its stop.
    EXPECT_EQ(d0, 0xD1u);
    // Running twice is refused.
    Send({0x55, 0x20});
    Send({0x55, 0x20});
    EXPECT_EQ(Error(), sim::kErrProcessorRunning);
}

TEST_F(BoardTest, AFailureInsideTheBoardIsAnErrorReplyNeverAnException) {
    // A runner that fails the way an allocation does, when started and when polled.
    class ThrowingRunner : public sim::RoutineRunner {
    public:
        bool Start(sim::CpuContext&, uint64_t) override { throw std::bad_alloc(); }
        bool Poll(sim::CpuContext&) override { throw std::length_error("vector"); }
    };
    InitAndHalt();
    board.SetRoutineRunner(std::make_unique<ThrowingRunner>());
    // The exception must not leave the board: the reply echoes 0x21 and carries kErrInternal.
    ASSERT_NO_THROW(Send(Cat({{0x55, 0x21}, Be(0x100000)})));
    EXPECT_EQ(reply[1], 0x21);
    EXPECT_EQ(Error(), sim::kErrInternal);
    EXPECT_FALSE(LinkAccepts(Status(), Error()));
    // The board still answers afterwards.
    board.SetRoutineRunner(nullptr);
    Send({0x55, 0x24});
    EXPECT_EQ(Error(), 0);
    EXPECT_EQ(Status(), 4);
}

TEST_F(BoardTest, UnknownCodeRunsAwayUntilStopped) {
    // A runner that declines to start: run leaves the CPU running, and fifty status polls never
    // see it stop.
    board.SetRoutineRunner(std::make_unique<FakeRunner>(false, 1));
    InitAndHalt();
    Send({0x55, 0x20});
    for (int i = 0; i < 50; ++i) {
        Send({0x55, 0x00, 0x00});
        ASSERT_EQ(Status(), 0);
    }
    // Only an explicit stop ends such a run.
    Send({0x55, 0x22});
    EXPECT_EQ(Status(), 4);
    // Without any runner the same.
    board.SetRoutineRunner(nullptr);
    Send({0x55, 0x20});
    Send({0x55, 0x00, 0x00});
    EXPECT_EQ(Status(), 0);
}

TEST_F(BoardTest, StaleStoppedStatusComesFromTheRunner) {
    auto runner = std::make_unique<FakeRunner>(true, 5);
    FakeRunner* r = runner.get();
    board.SetRoutineRunner(std::move(runner));
    InitAndHalt();
    Send({0x55, 0x20});
    // With the flag set, the next poll reports 4 even though the board's own state stays Running:
    // the status comes from the runner.
    r->stale = true;
    Send({0x55, 0x00, 0x00});
    EXPECT_EQ(Status(), 4);
    EXPECT_EQ(board.CpuState(), sim::RunState::Running);
}

TEST_F(BoardTest, ResetHoldCountsInReplies) {
    // ResetPolls=2 holds the CPU in reset for two replies, the reset's own and the next, both
    // status 1; the command after those sees it stopped.
    Configure("[Board]\nResetPolls=2\n[Cpu]\n[Ram]\nBase=0\nSize=$100\n");
    Send({0x55, 0x10, 0x00, 0x01, 0x00});
    Send({0x55, 0x24});
    EXPECT_EQ(Status(), 1);
    Send({0x55, 0x22});  // a stop while held in reset changes nothing
    EXPECT_EQ(Status(), 1);
    Send({0x55, 0x22});
    EXPECT_EQ(Status(), 4);
}

TEST_F(BoardTest, ResetFetchesStackAndPcFromTheVectors) {
    Configure("[Cpu]\n[Ram]\nBase=0\nSize=$1000\n");
    // Big-endian vectors: the first longword, 0x00000FF0, becomes the stack pointer and the
    // second, 0x00000400, the PC, both loaded by the reset.
    const uint8_t vectors[8] = {0x00, 0x00, 0x0F, 0xF0, 0x00, 0x00, 0x04, 0x00};
    ASSERT_TRUE(board.Poke(0, vectors, 8));
    Send({0x55, 0x10, 0x00, 0x01, 0x00});
    Send({0x55, 0x24});
    uint64_t pc = 0, sp = 0;
    board.GetRegister(16, pc);
    board.GetRegister(15, sp);
    EXPECT_EQ(pc, 0x400u);
    EXPECT_EQ(sp, 0xFF0u);
    // After command 0x25 the PC reads 0x402, two bytes on from where the reset put it.
    Send({0x55, 0x25});
    board.GetRegister(16, pc);
    EXPECT_EQ(pc, 0x402u);
}

// ---------------------------------------------------------------------------
// Faults

TEST_F(BoardTest, InjectedFaultsNeverReadAsSuccess) {
    InitAndHalt();
    // A pulled cable gives status 0x10 and the cable error; a power failure gives status 0x08,
    // which the link refuses.
    board.FaultCableDisconnected(true);
    Send({0x55, 0x24});
    EXPECT_EQ(Status(), 0x10);
    EXPECT_EQ(Error(), sim::kErrCableDisconnected);
    board.FaultCableDisconnected(false);
    board.FaultPowerFailed(true);
    Send({0x55, 0x00, 0x00});
    EXPECT_EQ(Status(), 0x08);
    EXPECT_FALSE(LinkAccepts(Status(), Error()));
    board.FaultPowerFailed(false);

    // The first command after this passes, the second fails with error 7 without acting, and later
    // ones pass again.
    board.FaultErrorOnCommand(2, 7);
    Send({0x55, 0x00, 0x00});
    EXPECT_EQ(Error(), 0);
    Send(Cat({{0x55, 0x33}, Be(0x100000), {1, 0, 1, 0x42}}));
    EXPECT_EQ(Error(), 7);
    uint8_t b = 0xFF;
    board.Peek(0x100000, &b, 1);
    EXPECT_EQ(b, 0);  // the failed command did nothing
    Send({0x55, 0x00, 0x00});
    EXPECT_EQ(Error(), 0);

    // Error 23, just past 22, is not among the errors LinkAccepts allows.
    board.FaultErrorAtAddress(0x100010, 22 + 1);
    // Reads cover 32 bytes: one from 0x100000 includes 0x100010 and fails, one from 0x100020 does
    // not and passes.
    Send(Cat({{0x55, 0x32}, Be(0x100000), {4, 32}}));
    EXPECT_EQ(Error(), 23);
    Send(Cat({{0x55, 0x32}, Be(0x100020), {4, 32}}));
    EXPECT_EQ(Error(), 0);
    // Error 0 removes the address fault.
    board.FaultErrorAtAddress(0x100010, 0);
    Send(Cat({{0x55, 0x32}, Be(0x100000), {4, 32}}));
    EXPECT_EQ(Error(), 0);
}

// Accesses to a range fail once the given number has passed: each with the error, or
// the first pulls the cable, which then stays out for every command.
TEST_F(BoardTest, AccessFaultsOfARange) {
    InitAndHalt();
    const auto read = [&](uint32_t at) { Send(Cat({{0x55, 0x32}, Be(at), {4, 32}})); };
    // Lets one access touching 0x100010..0x10001F through, then fails every later one with 17
    // until ClearFaults.
    board.FaultOnAccess(0x100010, 0x100020, 1, 0, false, 17);
    read(0x100000);  // touches the range: the one let through
    EXPECT_EQ(Error(), 0);
    read(0x100000);
    EXPECT_EQ(Error(), 17);
    read(0x10001C);
    EXPECT_EQ(Error(), 17);
    // A read starting at 0x100020 does not touch the range, so its upper bound is exclusive.
    read(0x100020);  // after the range
    EXPECT_EQ(Error(), 0);
    read(0x100000);  // still failing: until cleared
    EXPECT_EQ(Error(), 17);
    board.ClearFaults();
    read(0x100000);
    EXPECT_EQ(Error(), 0);

    // One failure only.
    board.FaultOnAccess(0x100010, 0x100020, 0, 1, false, 17);
    read(0x100000);
    EXPECT_EQ(Error(), 17);
    read(0x100000);
    EXPECT_EQ(Error(), 0);

    // This fault pulls the cable on the first access touching the range; a status poll and a read
    // past the range come first and pass.
    board.FaultOnAccess(0x100010, 0x100020, 0, 0, true, 0);
    Send({0x55, 0x00, 0x00});
    EXPECT_EQ(Error(), 0);
    read(0x100020);
    EXPECT_EQ(Error(), 0);
    read(0x100010);
    EXPECT_EQ(Error(), sim::kErrCableDisconnected);
    EXPECT_EQ(Status() & 0x10, 0x10);
    read(0x100040);  // the cable stays out, wherever the access goes
    EXPECT_EQ(Error(), sim::kErrCableDisconnected);
    Send({0x55, 0x00, 0x00});
    EXPECT_EQ(Error(), sim::kErrCableDisconnected);
    board.FaultCableDisconnected(false);
    // The pull used the fault up: with the cable back, the same access passes.
    read(0x100010);  // the fault was spent with the pull
    EXPECT_EQ(Error(), 0);
}

TEST_F(BoardTest, BusyRepliesAndMissingEchoes) {
    InitAndHalt();
    // Two busy replies with status 250 come first, and neither echoes the command: reply[1] is
    // 0xCC, not the code.
    board.FaultBusy(2);
    reply.assign(sim::kBufferSize, 0);
    Send({0x55, 0x00, 0x00});
    EXPECT_EQ(Status(), 250);
    EXPECT_EQ(reply[1], 0xCC);  // not answered: no echo
    Send({0x55, 0x00, 0x00});
    EXPECT_EQ(Status(), 250);
    Send({0x55, 0x00, 0x00});
    EXPECT_EQ(Status(), 4);
    // A negative count keeps every reply busy; 0 turns busy replies off.
    board.FaultBusy(-1);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Send({0x55, 0x00, 0x00})[2], 250);
    board.FaultBusy(0);
    // Drops the echo of the open command only: the baud-rate command after it is still echoed.
    board.FaultNoEcho(0xF0);
    Send({0x55, 0xF0, 0x30});
    EXPECT_EQ(reply[1], 0xCC);
    Send({0x55, 0x02, 0, 1, 0xC2, 0});
    EXPECT_EQ(reply[1], 0x02);
}

TEST_F(BoardTest, LogKeepsEveryCommand) {
    InitAndHalt();
    board.ClearLog();
    Send(Cat({{0x55, 0x33}, Be(0x100000), {2, 0, 2, 0xAB, 0xCD}}));
    Send({0x55, 0x77});
    ASSERT_EQ(board.LogCount(), 2u);
    sim::LogEntry e;
    ASSERT_TRUE(board.LogAt(0, e));
    // The entry keeps the full command bytes and the reply's status, 4 with the CPU halted.
    EXPECT_EQ(e.command, Cat({{0x55, 0x33}, Be(0x100000), {2, 0, 2, 0xAB, 0xCD}}));
    EXPECT_EQ(e.status, 4);
    ASSERT_TRUE(board.LogAt(1, e));
    EXPECT_EQ(e.error, sim::kErrUnknownCommand);
    // Sequence numbers count every command since set-up, including those cleared from the log:
    // open, initialise and halt are 1 to 3, the write 4 and this unknown command 5.
    EXPECT_EQ(e.seq, 5u);  // open, initialise, reset and halt, then these two
    // With logging off, the poll is not recorded.
    board.EnableLog(false);
    Send({0x55, 0x00, 0x00});
    EXPECT_EQ(board.LogCount(), 2u);
}

TEST_F(BoardTest, TheLogIsBoundedByTheBytesItHolds) {
    InitAndHalt();
    // 3000 block writes of 16000 data bytes each, about 48 MB, against a log bound of 32 MB.
    const size_t len = 16000, writes = 3000;  // 48 MB of packets
    Bytes packet = Cat({{0x55, 0x40}, Be(0x100000), {4, 0, 0, uint8_t(len >> 8), uint8_t(len)}});
    packet.resize(packet.size() + len, 0x5A);
    const uint64_t before = board.CommandCount();
    for (size_t i = 0; i < writes; ++i) {
        Send(packet);
        ASSERT_EQ(Error(), 0);
    }
    EXPECT_LE(board.LogBytes(), size_t{32} << 20);
    // Whole packets of over 16000 bytes in at most 32 MB allow at most 2097 entries; more than
    // 1000 must remain.
    EXPECT_LE(board.LogCount(), (size_t{32} << 20) / len);
    EXPECT_GT(board.LogCount(), 1000u);  // still a useful history
    sim::LogEntry last;
    ASSERT_TRUE(board.LogAt(board.LogCount() - 1, last));
    // The newest entry is the last write, numbered the count before the loop plus 3000, so
    // trimming drops the oldest entries.
    EXPECT_EQ(last.seq, before + writes);
    EXPECT_EQ(last.command, packet);  // whole packets are kept
    board.ClearLog();
    EXPECT_EQ(board.LogBytes(), 0u);
}

TEST(Latency, TheWaitEndsAtItsDeadlineWhateverTheSleepOvershoots) {
    // A clock in microseconds: each look at it costs 1, a pause 2, and the timed sleep
    // wakes `overshoot` late (a real one does by 50 us of timer slack and more).
    for (int64_t overshoot : {0, 50, 150, 299}) {
        SCOPED_TRACE(overshoot);
        int64_t t = 0;
        int64_t slept_until = -1;
        auto now = [&] { return t++; };
        auto sleep_until = [&](int64_t until) {
            slept_until = until;
            t = until + overshoot;
            return false;
        };
        const bool cancelled = sim::WaitUntilDeadline(
            int64_t{1000}, int64_t{300}, now, sleep_until, [] { return false; }, [&] { t += 2; });
        EXPECT_FALSE(cancelled);
        // The sleep target is the deadline minus the spin, 1000 - 300.
        EXPECT_EQ(slept_until, 700);  // the sleep stops short of the deadline
        EXPECT_GE(t, 1000);
        // Ending between 1000 and 1004 shows that polling, not the late wake, decides the end.
        EXPECT_LE(t, 1004);  // and the call ends at it, not `overshoot` after it
    }
    // A cancel ends the wait in the sleep or while polling.
    int64_t t = 0;
    // A sleep that reports a cancel ends the whole wait, and the call returns true.
    EXPECT_TRUE(sim::WaitUntilDeadline(
        int64_t{1000}, int64_t{300}, [&] { return t++; }, [](int64_t) { return true; }, [] { return false; }, [] {}));
    t = 0;
    int polls = 0;
    // The cancel check answers true on its third call, so the wait returns true before t reaches
    // 1000.
    EXPECT_TRUE(sim::WaitUntilDeadline(
        int64_t{1000}, int64_t{300}, [&] { return t++; },
        [&](int64_t until) {
            t = until;
            return false;
        },
        [&] { return ++polls == 3; }, [] {}));
    EXPECT_LT(t, 1000);
    // A latency shorter than the spin is polled whole, without a sleep.
    t = 0;
    bool slept = false;
    // Latency 100 is below the spin of 300, so no sleep: with one clock read per poll at cost 1, t
    // ends at 101, one read past 100.
    EXPECT_FALSE(sim::WaitUntilDeadline(
        int64_t{100}, int64_t{300}, [&] { return t++; },
        [&](int64_t) {
            slept = true;
            return false;
        },
        [] { return false; }, [] {}));
    EXPECT_FALSE(slept);
    EXPECT_EQ(t, 101);
}

TEST_F(BoardTest, EveryCallTakesAtLeastItsLatency) {
    InitAndHalt();
    board.SetLatencyUs(1000);
    for (int i = 0; i < 20; ++i) {
        // Measured on the steady clock, each status poll takes at least the 1000 us latency set
        // above.
        const auto start = std::chrono::steady_clock::now();
        Send({0x55, 0x00, 0x00});
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::microseconds(1000));
    }
}

TEST_F(BoardTest, CancelWakesACallWaitingOutItsLatency) {
    InitAndHalt();
    // Ten minutes would stall the test unless Cancel cuts the wait short.
    board.SetLatencyUs(600u * 1000u * 1000u);  // ten minutes
    std::vector<uint8_t> c = {0x55, 0x22}, r(sim::kBufferSize, 0);
    c.resize(sim::kBufferSize);
    std::atomic<bool> done{false};
    std::thread caller([&] {
        board.DoCommand(c.data(), r.data());
        done = true;
    });
    // Wait until the call is inside the board, then cancel until it returns.
    while (!done) {
        board.Cancel();
        std::this_thread::yield();
    }
    caller.join();
    // The cancelled call is still answered with its echo and kErrTimeout, and the stop it asked
    // for has taken effect.
    EXPECT_EQ(r[1], 0x22);
    EXPECT_EQ(r[3], sim::kErrTimeout);
    EXPECT_EQ(board.CpuState(), sim::RunState::Stopped);
}

TEST_F(BoardTest, ConcurrentCallersAreSerialised) {
    InitAndHalt();
    const uint64_t before = board.CommandCount();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            std::vector<uint8_t> c(sim::kBufferSize, 0), r(sim::kBufferSize, 0);
            for (int i = 0; i < 500; ++i) {
                const uint32_t a = 0x100000 + static_cast<uint32_t>(t) * 0x100;
                const uint8_t pkt[] = {0x55, 0x33, uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a), 1, 0, 1,
                                       static_cast<uint8_t>(i)};
                std::memcpy(c.data(), pkt, sizeof pkt);
                board.DoCommand(c.data(), r.data());
                ASSERT_EQ(r[3], 0);
            }
        });
    for (auto& th : threads) th.join();
    // All 2000 commands were counted, none lost between threads.
    EXPECT_EQ(board.CommandCount() - before, 2000u);
    for (int t = 0; t < 4; ++t) {
        uint8_t b = 0;
        board.Peek(0x100000 + t * 0x100, &b, 1);
        // Each thread's last value, 499, is kept in a byte as 0xF3, so each thread's writes took
        // effect in order.
        EXPECT_EQ(b, 499 & 0xFF);
    }
}

// ---------------------------------------------------------------------------
// Flash banks plug in through the factory

namespace {
class RamLikeBank : public sim::FlashBank {
public:
    // Starts erased at 0xFF; Write ANDs bytes in, so it can only clear bits, while Poke
    // overwrites; Read and Write record their calls for the test.
    RamLikeBank(uint64_t base, uint64_t size) : base_(base), bytes_(size, 0xFF) {}
    uint64_t Base() const override { return base_; }
    uint64_t Size() const override { return bytes_.size(); }
    void Read(uint64_t a, uint8_t* out, size_t len) override {
        ++reads;
        std::memcpy(out, &bytes_[a - base_], len);
    }
    void Write(uint64_t a, const uint8_t* d, size_t len) override {
        cycles.push_back(len);
        // 0xFF AND 0x12 gives 0x12, so a first write to erased bytes stores them as sent.
        for (size_t i = 0; i < len; ++i) bytes_[a - base_ + i] &= d[i];
    }
    void Peek(uint64_t a, uint8_t* out, size_t len) const override { std::memcpy(out, &bytes_[a - base_], len); }
    void Poke(uint64_t a, const uint8_t* d, size_t len) override { std::memcpy(&bytes_[a - base_], d, len); }
    void Tick() override { ++ticks; }
    int reads = 0, ticks = 0;
    std::vector<size_t> cycles;

private:
    uint64_t base_;
    std::vector<uint8_t> bytes_;
};

struct FactoryGuard {
    // Restores the saved factory when the test ends, so a replaced factory does not reach later
    // tests.
    sim::FlashFactory saved = sim::GetFlashFactory();
    ~FactoryGuard() { sim::SetFlashFactory(saved); }
};
}  // namespace

TEST_F(BoardTest, ABoardThatDoesNotFitInMemoryIsRefusedAndTheOldOneKept) {
    FactoryGuard guard;
    // Every flash bank creation throws bad_alloc.
    sim::SetFlashFactory([](const sim::IniSection&, const sim::BoardConfig&, std::string&)
                             -> std::unique_ptr<sim::FlashBank> { throw std::bad_alloc(); });
    std::string error;
    EXPECT_FALSE(board.ConfigureText("[Board]\nName=huge\n[Cpu]\n[Flash]\nBase=0\n", error));
    // The failure shows in the error text, and the board configured before, "test board", stays in
    // force.
    EXPECT_NE(error.find("not enough memory"), std::string::npos) << error;
    EXPECT_EQ(board.Config().name, "test board");
    InitAndHalt();  // the board in force still answers
}

TEST_F(BoardTest, FlashBanksComeFromTheFactory) {
    FactoryGuard guard;
    RamLikeBank* bank = nullptr;
    sim::SetFlashFactory([&](const sim::IniSection& s, const sim::BoardConfig& b, std::string& error)
                             -> std::unique_ptr<sim::FlashBank> {
        // [Cpu] sets no byte order here, so the board handed to the factory is big-endian by
        // default.
        EXPECT_TRUE(b.bigEndian);
        // A bank without Base is refused with the factory's own message, which ConfigureText
        // passes on, as checked at the end.
        if (!s.Has("Base")) {
            error = "needs Base";
            return nullptr;
        }
        auto made = std::make_unique<RamLikeBank>(s.GetNumber("Base", 0), s.GetNumber("Size", 0));
        bank = made.get();
        return made;
    });
    Configure("[Cpu]\n[Ram]\nBase=$100000\nSize=$1000\n[Flash]\nBase=0\nSize=$1000\n");
    ASSERT_NE(bank, nullptr);
    InitAndHalt();
    const int ticks = bank->ticks;
    // A 4-byte write at access size 2 reaches the bank as two 2-byte Write calls, and the command
    // ticks the bank once.
    Send(Cat({{0x55, 0x33}, Be(0x10), {2, 0, 4, 0x12, 0x34, 0x56, 0x78}}));
    EXPECT_EQ(Error(), 0);
    EXPECT_EQ(bank->cycles, (std::vector<size_t>{2, 2}));  // two bus cycles of 2 bytes
    EXPECT_EQ(bank->ticks, ticks + 1);                    // one tick per call
    Send(Cat({{0x55, 0x32}, Be(0x10), {2, 4}}));
    EXPECT_EQ(Bytes(reply.begin() + 5, reply.begin() + 9), (Bytes{0x12, 0x34, 0x56, 0x78}));
    // The matching read at size 2 makes two Read calls.
    EXPECT_EQ(bank->reads, 2);
    uint8_t peek[2];
    ASSERT_TRUE(board.Peek(0xFFE, peek, 2));
    // 0xFFE, near the top of the 4 KB bank, was never written and still reads erased.
    EXPECT_EQ(peek[0], 0xFF);
    // Flash keeps its contents over a power cycle, RAM does not.
    const uint8_t one = 1;
    board.Poke(0x100000, &one, 1);
    // PowerOn clears RAM, as the 0 at 0x100000 shows, while the bank keeps the 0x12 written
    // earlier.
    board.PowerOn();
    uint8_t b = 9;
    board.Peek(0x100000, &b, 1);
    EXPECT_EQ(b, 0);
    board.Peek(0x10, &b, 1);
    EXPECT_EQ(b, 0x12);

    std::string error;
    EXPECT_FALSE(board.ConfigureText("[Cpu]\n[Flash]\nSize=4\n", error));
    EXPECT_NE(error.find("needs Base"), std::string::npos);
    // A factory-made bank is still checked against RAM: 0x80..0x17F crosses the RAM at 0..0xFF.
    EXPECT_FALSE(board.ConfigureText("[Cpu]\n[Ram]\nBase=0\nSize=$100\n[Flash]\nBase=$80\nSize=$100\n", error));
    EXPECT_NE(error.find("overlaps"), std::string::npos);
}

// A board whose ColdFire sits third on a chain of three: an ARM7 (code 12), a device
// the interface passes through (IR 5 bits, bypass 1 bit), then the CPU.
TEST_F(BoardTest, ADescribedChainMustBeNamedWholeBeforeItsCpuIsReached) {
    const char* board = "[Cpu]\nFamily=ColdFire\nChainIndex=2\n[Ram]\nBase=$100000\nSize=$1000\n"
                        "[Chain]\nDevices=12,Unknown,4\nIRLength1=5\nBypassLength1=1\n";
    // Chain of three: type 12, 255 for the pass-through device, and the ColdFire's 4 at position
    // 2.
    const Bytes chain = {0x55, 0x1A, 0, 1, 0, 3, 12, 255, 4};
    // Defines the pass-through device at position 1; the wrong-IR-length case changes the 5 here
    // to 4 and fails, so that byte is the IR length.
    const Bytes define = {0x55, 0x1F, 0, 1, 0, 5, 0xFF, 0xFF, 0xFF, 0xFF, 0, 1};
    struct Case {
        const char* name;
        std::vector<Bytes> sent;  // before the CPU's stop command
        uint8_t error;            // of the stop command
    };
    // Error 20 when the chain matches but the pass-through device is undefined or wrongly sized,
    // 24 when the chain differs from the board's; a second chain initialisation keeps the earlier
    // definition.
    const std::vector<Case> cases = {
        {"the whole chain", {chain, define}, 0},
        {"pass-through device not defined", {chain}, 20},
        {"initialised again at another clock", {chain, define, chain}, 0},
        {"a device missing", {{0x55, 0x1A, 0, 1, 0, 2, 255, 4}}, 24},
        {"another device in front", {{0x55, 0x1A, 0, 1, 0, 3, 21, 255, 4}, define}, 24},
        {"wrong IR length", {chain, {0x55, 0x1F, 0, 1, 0, 4, 0xFF, 0xFF, 0xFF, 0xFF, 0, 1}}, 20},
        {"one device only", {{0x55, 0x10, 0, 1, 4}}, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Configure(board);
        for (const Bytes& p : c.sent) Send(p);
        // 0x57 is prefix 0x55 + 2, the ColdFire's position.
        Send({0x57, 0x22});  // stop the CPU at position 2
        EXPECT_EQ(Error(), c.error);
    }
    // The board file itself must put its CPU on its chain.
    sim::BoardConfig config;
    std::string error;
    // ChainIndex 1 names the pass-through device rather than the CPU, so this file is refused, as
    // is the chain 4,Unknown given with no index.
    EXPECT_FALSE(config.Parse("[Cpu]\nFamily=ColdFire\nChainIndex=1\n[Chain]\nDevices=12,Unknown,4\n"
                              "IRLength1=5\nBypassLength1=1\n", error));
    EXPECT_FALSE(config.Parse("[Cpu]\nFamily=ColdFire\n[Chain]\nDevices=4,Unknown\n", error));
}
