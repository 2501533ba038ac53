// The board's memory map: a transfer of several bus cycles runs exactly the cycles
// the CPU would run one at a time, whether it lies in one flash bank, in RAM or
// across both, and anything unmapped is a bus error.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "MemoryMap.h"
#include "flash/LaneBank.h"

using namespace sim;

namespace {

constexpr uint64_t kFlash = 0x10000;
constexpr uint64_t kFlashBytes = 0x8000;  // two 8-bit chips of $4000 side by side
constexpr uint64_t kRam = kFlash + kFlashBytes;  // RAM right after the flash

struct Board {
    MemoryMap map;
    LaneBank* bank = nullptr;
    Board() {
        BankConfig cfg;
        cfg.base = kFlash;
        cfg.chips = 2;
        cfg.cpuBigEndian = true;
        cfg.chip.width = 1;
        cfg.chip.bytes = 0x4000;
        cfg.chip.sectorSizes = {0x4000};
        cfg.chip.programPolls = 3;  // busy long enough to see the toggle bits
        auto b = std::make_unique<LaneBank>(cfg);
        b->Fill(0xFF);
        b->logging = true;
        bank = b.get();
        map.AddFlash(std::move(b));
        map.AddRam(RamRegion{"Ram", kRam, 0x100});
    }
};

std::vector<uint8_t> Pattern(size_t n, unsigned seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 37 + seed);
    return v;
}

TEST(MemoryMap, ABlockTransferRunsTheSameCyclesAsSingleOnes) {
    Board whole, single;
    // Unlock and program one bus word on both lanes, then read it back while busy:
    // the chips' toggle bits must flip on every cycle, so a block read that ran
    // other cycles than the single ones would read differently.
    const std::vector<uint8_t> unlock = {0xAA, 0xAA, 0x55, 0x55, 0xA0, 0xA0};
    const uint64_t at[] = {kFlash + 2 * 0x555, kFlash + 2 * 0x2AA, kFlash + 2 * 0x555};
    for (Board* b : {&whole, &single})
        for (int i = 0; i < 3; ++i) ASSERT_EQ(b->map.Write(at[i], &unlock[2 * i], 2, 2), 0);
    const std::vector<uint8_t> data = {0x12, 0x34};
    ASSERT_EQ(whole.map.Write(kFlash + 0x40, data.data(), 2, 2), 0);
    ASSERT_EQ(single.map.Write(kFlash + 0x40, data.data(), 2, 2), 0);

    std::vector<uint8_t> block(8), one(8);
    ASSERT_EQ(whole.map.Read(kFlash + 0x40, block.data(), block.size(), 2), 0);
    for (size_t off = 0; off < one.size(); off += 2)
        ASSERT_EQ(single.map.Read(kFlash + 0x40 + off, one.data() + off, 2, 2), 0);
    EXPECT_EQ(block, one);
    EXPECT_NE(block[0], block[2]) << "the toggle bit flips from one cycle to the next";

    // Writes: the same command cycles in the bank's log.
    const auto bytes = Pattern(8, 5);
    ASSERT_EQ(whole.map.Write(kFlash + 0x100, bytes.data(), bytes.size(), 2), 0);
    for (size_t off = 0; off < bytes.size(); off += 2)
        ASSERT_EQ(single.map.Write(kFlash + 0x100 + off, bytes.data() + off, 2, 2), 0);
    EXPECT_EQ(whole.bank->log, single.bank->log);
    EXPECT_EQ(whole.bank->log.size(), 3u + 1u + 4u);
}

TEST(MemoryMap, TransfersAcrossFlashAndRamAndIntoNothing) {
    Board b;
    const auto image = Pattern(16, 9);
    b.bank->Poke(kFlashBytes + kFlash - 8, image.data(), 8);
    ASSERT_EQ(b.map.Write(kRam, image.data() + 8, 8, 1), 0);  // RAM is written as it is

    std::vector<uint8_t> back(16);
    ASSERT_EQ(b.map.Read(kRam - 8, back.data(), back.size(), 2), 0);  // half flash, half RAM
    EXPECT_EQ(back, image);
    ASSERT_EQ(b.map.Read(kRam - 8, back.data(), back.size(), 1), 0);
    EXPECT_EQ(back, image);

    // Past the RAM nothing answers.
    std::vector<uint8_t> out(8);
    EXPECT_EQ(b.map.Read(kRam + 0x100 - 4, out.data(), out.size(), 2), kErrBusError);
    EXPECT_EQ(b.map.Write(kFlash - 2, out.data(), 4, 2), kErrBusError);
    EXPECT_EQ(b.map.Read(~uint64_t{0} - 1, out.data(), 4, 1), kErrBusError);  // wraps past the top
}

}  // namespace
