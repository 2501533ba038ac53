// The ARM boards' own machinery: the LPC21xx boot ROM's IAP entry and its argument
// checks, the call's stack and return, the SAM7 erase by controller command, and the
// committed ARM-line routine files.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "arm/ArmRunner.h"
#include "fake_cpu.h"
#include "arm/ArmTag.h"
#include "arm/OnChipFlash.h"
#include "routine/RoutineTag.h"
#include "test_support.h"

using namespace sim;

namespace {

// Base of the 64 KB RAM the fake CPU gets; Call puts its two-word stub here and its command table
// 976 bytes above it.
constexpr uint64_t kLpcRam = 0x40000000;  // the LPC21xx RAM
// Maps ARM register rN to its slot in cpu.regs, one above N: R(0) is slot 1, and R(15), which Call
// compares with the return address, is slot 16.
constexpr int R(int n) { return n + 1; }

// A little-endian ARM with 64 KB of RAM and one on-chip flash bank.
class ArmCpu : public simtest::FakeCpu<arm::OnChipFlash> {
public:
    // The RAM handed to FakeCpu runs from kLpcRam up to kLpcRam + 0x10000; the flash bank is moved
    // in and reached later through Bank().
    ArmCpu(int cpuType, std::unique_ptr<arm::OnChipFlash> flash)
        : simtest::FakeCpu<arm::OnChipFlash>(cpuType, false, std::move(flash), kLpcRam, 0x10000) {}
    // Stores each word little-endian at consecutive addresses: 0x11223344 at addr becomes the
    // bytes 44 33 22 11, and the next word goes at addr + 4.
    void PutWords(uint64_t addr, std::initializer_list<uint32_t> words) {
        for (uint32_t w : words) {
            uint8_t b[4];
            for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(w >> (8 * i));
            WriteMem(addr, b, 4);
            addr += 4;
        }
    }
    uint32_t WordAt(uint64_t addr) {
        uint8_t b[4];
        ReadMem(addr, b, 4);
        // Reassembles a little-endian word, the inverse of PutWords, so WordAt(a) after
        // PutWords(a, {w}) gives w back.
        return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
    }
    // Lets a test poke the bank's contents or clear a lock without running simulated code.
    arm::OnChipFlash& Bank() { return Bank_(); }
};

// Wraps the given [Flash] keys in a little-endian ARM board file; a parse or build failure is
// recorded as a test failure, and the returned pointer is then empty.
std::unique_ptr<arm::OnChipFlash> Flash(const std::string& keys) {
    BoardConfig board;
    std::string error;
    EXPECT_TRUE(board.Parse("[Cpu]\nFamily=ARM\nByteOrder=Little\n[Flash]\n" + keys, error)) << error;
    auto bank = arm::OnChipFlash::Make(*board.Find("Flash"), error);
    EXPECT_TRUE(bank) << error;
    return bank;
}

// With 0x1000 bytes per sector at the start, a 512-byte copy to 0x0F00 runs from sector 0 into
// sector 1, which the two-sector cases rely on.
const char* const kLpcFlash = "Family=LPC\nSectorCount=27\nSectorSize=$1000\nSectorSize9=$8000\nSectorSize23=$1000\n";

class IapTest : public ::testing::Test {
protected:
    IapTest() : cpu(12, Flash(kLpcFlash)), runner(BoardConfig()) {}

    // One IAP call with `words` as the command table; the status, or -1 when the
    // CPU never came back.
    int64_t Call(std::initializer_list<uint32_t> words, uint64_t sp = kLpcRam + 0x880, uint64_t lr = kLpcRam + 4) {
        // Written again on every call; execution starts at kLpcRam, and the default return
        // address, kLpcRam + 4, is the second of these words.
        cpu.PutWords(kLpcRam, {0xE12FFF13, 0xEDFEDEFE});
        cpu.PutWords(kLpcRam + 976, words);
        // r0 and r1 both point at the table, so results land over the command words: the status in
        // the first word and, for command 54, the part ID in the second.
        cpu.regs[R(0)] = cpu.regs[R(1)] = kLpcRam + 976;
        cpu.regs[R(3)] = 0x7FFFFFF1;
        cpu.regs[R(13)] = sp;
        cpu.regs[R(14)] = lr;
        if (!runner.Start(cpu, kLpcRam)) return -1;
        // Ten polls is the budget: a call not finished by then counts as lost, like one that never
        // starts.
        for (int i = 0; i < 10; ++i)
            if (runner.Poll(cpu)) {
                // A finished call must come back exactly at the return address given in lr.
                EXPECT_EQ(cpu.regs[R(15)], lr);
                return cpu.WordAt(kLpcRam + 976);
            }
        return -1;
    }

    ArmCpu cpu;
    arm::ArmRunner runner;
};

TEST_F(IapTest, EveryArgumentIsCheckedAsTheBootRomDoes) {
    const uint64_t src = kLpcRam + 0x1000;
    cpu.PutWords(src, {0x11223344, 0x55667788});
    struct Case {
        const char* what;
        std::initializer_list<uint32_t> prepare;
        std::initializer_list<uint32_t> command;
        int64_t status;
    };
    // Each case prepares sectors with command 50 and then sends its command; the one-prepared copy
    // to 0x0F00 fails because its second sector, 1, was not prepared.
    const Case cases[] = {
        {"copy", {50, 1, 1}, {51, 0x1000, static_cast<uint32_t>(src), 256, 12000}, 0},
        {"unprepared", {50, 0, 0}, {51, 0x1000, static_cast<uint32_t>(src), 256, 12000}, 9},
        {"destination not on a line", {50, 1, 1}, {51, 0x1080, static_cast<uint32_t>(src), 256, 12000}, 3},
        {"source not word-aligned", {50, 1, 1}, {51, 0x1000, static_cast<uint32_t>(src + 2), 256, 12000}, 2},
        {"source in flash", {50, 1, 1}, {51, 0x1000, 0x2000, 256, 12000}, 4},
        {"destination not in flash", {50, 1, 1}, {51, 0x00100000, static_cast<uint32_t>(src), 256, 12000}, 5},
        {"size", {50, 1, 1}, {51, 0x1000, static_cast<uint32_t>(src), 300, 12000}, 6},
        {"copy across two sectors, one prepared", {50, 0, 0}, {51, 0x0F00, static_cast<uint32_t>(src), 512, 12000}, 9},
        {"copy across two prepared sectors", {50, 0, 1}, {51, 0x0F00, static_cast<uint32_t>(src), 512, 12000}, 0},
        {"erase", {50, 2, 3}, {52, 2, 3, 12000}, 0},
        {"erase unprepared", {50, 2, 2}, {52, 2, 3, 12000}, 9},
        {"sector beyond the last", {50, 0, 0}, {50, 26, 27}, 7},
        {"sectors backwards", {50, 0, 0}, {50, 3, 2}, 7},
        {"unknown command", {50, 0, 0}, {49}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Call(c.prepare), 0);
        EXPECT_EQ(Call(c.command), c.status);
    }
    // Only the last case that copied, into 0x0F00, wrote this word, taken from src.
    EXPECT_EQ(cpu.WordAt(0x0F00), 0x11223344u);  // the last copy's first word
    // A write ends the preparation: the same copy again is refused.
    EXPECT_EQ(Call({51, 0x1000, static_cast<uint32_t>(src), 256, 12000}), 9);
    // The part ID comes in the second result word.
    EXPECT_EQ(Call({54}), 0);
    // Read from the second table word, just after the status at kLpcRam + 976.
    EXPECT_EQ(cpu.WordAt(kLpcRam + 980), 0x0002FF25u);
}

TEST_F(IapTest, WithoutAStackOrAWayBackTheCpuIsLost) {
    // The same command with a good stack and return address succeeds, so each -1 below comes from
    // the changed argument alone.
    EXPECT_EQ(Call({54}, kLpcRam + 0x880, kLpcRam + 4), 0);
    EXPECT_EQ(Call({54}, 0, kLpcRam + 4), -1);               // no stack
    EXPECT_EQ(Call({54}, kLpcRam + 0x882, kLpcRam + 4), -1);    // not word-aligned
    EXPECT_EQ(Call({54}, kLpcRam + 0x880, 0), -1);           // returns into the flash
    EXPECT_EQ(Call({54}, kLpcRam + 0x880, kLpcRam + 0x100), -1);  // no stop word there
}

// Region 2 is locked, and the bank is zeroed first so an erased word reads 0xFFFFFFFF against its
// untouched neighbours.
TEST(Sam7Job, EraseFollowsTheControllerCommandAndLockedRegionsFail) {
    ArmCpu cpu(12, Flash("Family=SAM7\nBase=$00100000\nSize=$10000\nPageSize=$100\nLocked=2\n"));
    std::vector<uint8_t> zero(0x10000, 0);
    cpu.Bank().Poke(0x00100000, zero.data(), zero.size());
    routine::Tag tag;
    tag.family = routine::kArm;
    tag.busWidth = 4;
    tag.littleEndian = 1;
    // The ARM routine for a 4-byte little-endian bus, copied byte by byte to the start of RAM,
    // where the runner starts it.
    const std::vector<uint8_t> image = routine::BuildImage(tag);
    for (size_t i = 0; i < image.size(); ++i) cpu.WriteMem(kLpcRam + i, &image[i], 1);
    arm::ArmRunner runner((BoardConfig()));
    // Puts at + 4 and the controller command in the table at kLpcRam + 976, loads registers with
    // r11 = at and r12 = the table, and returns r5 if the routine finishes within ten polls, else
    // 0xDEAD.
    auto erase = [&](uint32_t command, uint64_t at) {
        cpu.PutWords(kLpcRam + 976, {static_cast<uint32_t>(at + 4), command});
        cpu.regs = {{R(1), 0xFFFFFF60}, {R(2), 0x100}, {R(3), 0}, {R(4), 1}, {R(7), 3}, {R(11), at},
                    {R(12), kLpcRam + 976}, {R(13), 0xFF}, {R(15), kLpcRam}};
        EXPECT_TRUE(runner.Start(cpu, kLpcRam));
        for (int i = 0; i < 10; ++i)
            if (runner.Poll(cpu)) return static_cast<uint32_t>(cpu.regs[R(5)]);
        return 0xDEADu;
    };
    // A page erase at 0x00100100 clears only that 0x100-byte page: its first word reads 0xFFFFFFFF
    // while 0x00100200 keeps its zero.
    EXPECT_EQ(erase(0x5A000001, 0x00100100), 0u);  // one page
    EXPECT_EQ(cpu.WordAt(0x00100100), 0xFFFFFFFFu);
    EXPECT_EQ(cpu.WordAt(0x00100200), 0u);
    EXPECT_EQ(erase(0x5A000001, 0x00104000), 0xFFFFu);  // in locked region 2
    // The failed erase leaves r11 holding the address it was given.
    EXPECT_EQ(cpu.regs[R(11)], 0x00104000u);
    // Erase-all also fails on the locked region and erases nothing, as the still-zero word at
    // 0x00100200 shows.
    EXPECT_EQ(erase(0x5A000008, 0x00100000), 0xFFFFu);  // erase-all meets the lock
    EXPECT_EQ(cpu.WordAt(0x00100200), 0u);
    cpu.Bank().SetLocked(0x00104000, false);
    EXPECT_EQ(erase(0x5A000008, 0x00100000), 0u);
    // With the lock cleared, erase-all reaches the last word of the 64 KB bank.
    EXPECT_EQ(cpu.WordAt(0x0010FFFC), 0xFFFFFFFFu);
    // A command the routine does not issue ends with 1 in r5, distinct from the 0xFFFF of a lock
    // failure.
    EXPECT_EQ(erase(0x5A000005, 0x00100000), 1u);  // not a command the routine gives
}

TEST(ArmRoutineFiles, CommittedFilesCarryTheirTag) {
    const std::pair<const char*, std::pair<uint8_t, uint8_t>> bases[] = {
        {"arm_le", {routine::kArm, 1}},      {"arm_be", {routine::kArm, 0}},
        {"cortexm3", {routine::kCortexM3, 1}}, {"lpc21xx", {routine::kLpc21xx, 1}},
        {"xscale_le", {routine::kXScaleHandler, 1}}, {"xscale_be", {routine::kXScaleHandler, 0}}};
    const std::pair<const char*, uint8_t> widths[] = {{"_byte.mcs", 1}, {"_half.mcs", 2}, {"_long.mcs", 4}};
    // Six routine files in three widths each: every one must parse, pass its check, carry the
    // family, byte order and width its name states, and match a fresh BuildImage byte for byte.
    for (const auto& [base, kind] : bases) {
        for (const auto& [suffix, width] : widths) {
            const std::string path = bhtest::SourceDir() + "/data/" + base + suffix;
            SCOPED_TRACE(path);
            std::ifstream in(path);
            std::vector<uint8_t> image;
            std::string line;
            while (std::getline(in, line)) {
                // In an S1 record the count byte covers two address bytes, the data and one
                // checksum byte, so count - 3 bytes are data: a count of 0x13 carries 16.
                if (line.size() < 10 || line.compare(0, 2, "S1") != 0) continue;
                const unsigned count = static_cast<unsigned>(std::stoul(line.substr(2, 2), nullptr, 16));
                const unsigned addr = static_cast<unsigned>(std::stoul(line.substr(4, 4), nullptr, 16));
                // Grows the image to reach this record's last data byte, whatever order the
                // records come in.
                image.resize(std::max<size_t>(image.size(), addr + count - 3));
                for (unsigned i = 0; i + 3 < count; ++i)
                    image[addr + i] = static_cast<uint8_t>(std::stoul(line.substr(8 + 2 * i, 2), nullptr, 16));
            }
            routine::Tag tag;
            ASSERT_GE(image.size(), routine::kHeaderSize);
            ASSERT_TRUE(routine::ParseHeader(image.data(), tag));
            EXPECT_TRUE(routine::CheckImage(image.data(), tag));
            EXPECT_EQ(tag.family, kind.first);
            EXPECT_EQ(tag.littleEndian, kind.second);
            EXPECT_EQ(tag.busWidth, width);
            // A mismatch means the committed file no longer matches what BuildImage makes from its
            // own tag.
            EXPECT_EQ(routine::BuildImage(tag), image) << "run the routine_files target";
        }
    }
}

}  // namespace
