// The simulated flash chips: command decoding per family, NOR semantics,
// protection, busy times, and the lane wiring of a bank of chips.
#include <gtest/gtest.h>

#include <vector>

#include "BoardConfig.h"
#include "flash/LaneBank.h"

using namespace sim;

namespace {

ChipConfig Chip(ChipFamily family, unsigned width = 1) {
    ChipConfig c;
    c.family = family;
    c.width = width;
    c.bytes = 0x4000 * width;
    c.sectorSizes = {0x1000 * width, 0x1000 * width, 0x2000 * width};
    c.erasePolls = 2;
    c.programPolls = 0;
    return c;
}

void Unlock(FlashChip& c) {
    c.Write(0x555, 0xAA);
    c.Write(0x2AA, 0x55);
}

TEST(FlashAmd, ProgramClearsBitsOnlyAndEraseSetsThem) {
    AmdChip c(Chip(ChipFamily::Amd));
    Unlock(c);
    c.Write(0x555, 0xA0);
    c.Write(0x10, 0x3C);
    EXPECT_EQ(c.Read(0x10), 0x3Cu);
    EXPECT_EQ(c.Mode(), "read");
    // Programming a 0 back to 1: the cell keeps its 0 and the chip reports the failure
    // (DQ5 with toggling DQ6) until it is reset.
    Unlock(c);
    c.Write(0x555, 0xA0);
    c.Write(0x10, 0xF0);
    EXPECT_EQ(c.Mode(), "failed");
    const uint32_t a = c.Read(0x10), b = c.Read(0x10);
    EXPECT_NE(a & 0x40, b & 0x40);
    EXPECT_TRUE(a & 0x20);
    c.Write(0, 0xF0);
    EXPECT_EQ(c.Read(0x10), 0x30u);
    // Sector erase of sector 0: busy for the erase time, then $FF; sector 1 untouched.
    c.PokeWord(0x1000, 0x00);
    Unlock(c);
    c.Write(0x555, 0x80);
    Unlock(c);
    c.Write(0x20, 0x30);
    EXPECT_EQ(c.Mode(), "busy");
    EXPECT_EQ(c.Read(0x10) & 0x80, 0u);  // DQ7 reads 0 while erasing
    c.Tick();
    c.Tick();
    EXPECT_EQ(c.Mode(), "read");
    EXPECT_EQ(c.Read(0x10), 0xFFu);
    EXPECT_EQ(c.Read(0x1000), 0x00u);
}

TEST(FlashAmd, WrongUnlockCyclesLeaveTheChipUnchanged) {
    struct Case {
        uint64_t a1;
        uint32_t d1;
        uint64_t a2;
        uint32_t d2;
    };
    const Case cases[] = {
        {0xAAA, 0xAA, 0x555, 0x55},  // address scaled twice
        {0x2AA, 0xAA, 0x555, 0x55},  // cycles swapped
        {0x555, 0xAA00, 0x2AA, 0x5500},  // data in the wrong byte of a 16-bit chip
        {0x555, 0xAA, 0x2AA, 0x54},
    };
    for (const Case& k : cases) {
        AmdChip c(Chip(ChipFamily::Amd, 2));
        c.Write(k.a1, k.d1);
        c.Write(k.a2, k.d2);
        c.Write(0x555, 0xA0);
        c.Write(0x40, 0x1234);
        EXPECT_EQ(c.Read(0x40), 0xFFFFu);
        EXPECT_EQ(c.Mode(), "read");
    }
}

TEST(FlashAmd, AutoselectAndProtection) {
    ChipConfig cfg = Chip(ChipFamily::Amd);
    cfg.manufacturerId = 0x01;
    cfg.deviceId = 0xA4;
    AmdChip c(cfg);
    c.SetProtected(1, true);
    Unlock(c);
    c.Write(0x555, 0x90);
    EXPECT_EQ(c.Read(0), 0x01u);
    EXPECT_EQ(c.Read(1), 0xA4u);
    EXPECT_EQ(c.Read(0x0002), 0u);
    EXPECT_EQ(c.Read(0x1002), 1u);
    c.Write(0, 0xF0);
    EXPECT_EQ(c.Mode(), "read");
    // A protected sector takes neither a program nor an erase; others are erased by a chip erase.
    c.PokeWord(0x1010, 0x55);
    c.PokeWord(0x0010, 0x55);
    Unlock(c);
    c.Write(0x555, 0xA0);
    c.Write(0x1011, 0x00);
    EXPECT_EQ(c.Read(0x1011), 0xFFu);
    Unlock(c);
    c.Write(0x555, 0x80);
    Unlock(c);
    c.Write(0x555, 0x10);
    for (int i = 0; i < 4; ++i) c.Tick();
    EXPECT_EQ(c.Read(0x1010), 0x55u);
    EXPECT_EQ(c.Read(0x0010), 0xFFu);
}

TEST(FlashAmd, ProtectCommandProtectsOneSectorAndAutoselectShowsIt) {
    AmdChip c(Chip(ChipFamily::Amd));
    Unlock(c);
    c.Write(0x555, 0x60);
    EXPECT_EQ(c.Mode(), "protect-setup");
    c.Write(0x1000, 0x60);
    EXPECT_TRUE(c.IsProtected(1));
    EXPECT_FALSE(c.IsProtected(0));
    EXPECT_FALSE(c.IsProtected(2));
    EXPECT_EQ(c.Read(0x1002), 1u);  // the protect verify read
    c.Write(0, 0xF0);
    EXPECT_EQ(c.Mode(), "read");
    // Any other cycle after the setup protects nothing.
    Unlock(c);
    c.Write(0x555, 0x60);
    c.Write(0x2000, 0x40);
    EXPECT_FALSE(c.IsProtected(2));
    EXPECT_EQ(c.Mode(), "read");
    // Without the unlock cycles $60 is no command.
    c.Write(0x555, 0x60);
    c.Write(0x2000, 0x60);
    EXPECT_FALSE(c.IsProtected(2));
    // The protected sector then takes no program.
    Unlock(c);
    c.Write(0x555, 0xA0);
    c.Write(0x1004, 0x12);
    EXPECT_EQ(c.Read(0x1004), 0xFFu);
}

TEST(FlashIntel, ProgramEraseStatusAndLockBits) {
    ChipConfig cfg = Chip(ChipFamily::Intel, 2);
    cfg.programPolls = 1;
    IntelChip c(cfg);
    c.Write(0, 0x40);
    c.Write(0x20, 0x1234);
    EXPECT_EQ(c.Read(0x20) & kSrReady, 0u);  // busy
    c.Tick();
    EXPECT_EQ(c.Read(0x20), uint32_t{kSrReady});
    c.Write(0, 0xFF);
    EXPECT_EQ(c.Read(0x20), 0x1234u);
    // Lock block 1: program and erase fail with the lock bit and change nothing.
    c.Write(0x1000, 0x60);
    c.Write(0x1000, 0x01);
    c.Write(0, 0x90);
    EXPECT_EQ(c.Read(0x1002), 1u);
    c.Write(0, 0x40);
    c.Write(0x1004, 0x0000);
    EXPECT_EQ(c.Read(0), uint32_t{kSrReady | kSrProgramError | kSrLocked});
    c.Write(0, 0x50);
    c.Write(0x1000, 0x20);
    c.Write(0x1000, 0xD0);
    EXPECT_EQ(c.Read(0), uint32_t{kSrReady | kSrEraseError | kSrLocked});
    c.Write(0, 0xFF);
    EXPECT_EQ(c.Read(0x1004), 0xFFFFu);
    // Clear the status, unlock, erase block 0.
    c.Write(0, 0x50);
    c.Write(0x1000, 0x60);
    c.Write(0x1000, 0xD0);
    c.Write(0x10, 0x20);
    c.Write(0x10, 0xD0);
    c.Tick();
    c.Tick();
    EXPECT_EQ(c.Read(0), uint32_t{kSrReady});
    c.Write(0, 0xFF);
    EXPECT_EQ(c.Read(0x20), 0xFFFFu);
    // An erase setup without its confirm is a command sequence error.
    c.Write(0x10, 0x20);
    c.Write(0x10, 0xFF);
    EXPECT_EQ(c.Read(0), uint32_t{kSrReady | kSrEraseError | kSrProgramError});
}

TEST(FlashPage, PageLoadNeedsTheUnlockSequence) {
    ChipConfig cfg = Chip(ChipFamily::Page);
    cfg.sectorSizes.assign(0x4000 / 0x80, 0x80);
    cfg.programPolls = 1;
    PageChip c(cfg);
    c.PokeWord(0x105, 0x00);
    c.Write(0x100, 0x12);  // no unlock: data protection
    EXPECT_EQ(c.Read(0x100), 0xFFu);
    Unlock(c);
    c.Write(0x555, 0xA0);
    c.Write(0x100, 0x12);
    c.Write(0x101, 0x34);
    EXPECT_EQ(c.Mode(), "page-load");
    const uint32_t a = c.Read(0x100), b = c.Read(0x100);  // the load ends; the chip writes
    EXPECT_NE(a, b);
    c.Tick();
    EXPECT_EQ(c.Read(0x100), 0x12u);
    EXPECT_EQ(c.Read(0x101), 0x34u);
    EXPECT_EQ(c.Read(0x105), 0xFFu);  // a byte not loaded is rewritten blank
}

// Every sequence flash.ini gives the page-write chips: reset, program, chip erase and
// the identifier reads.
TEST(FlashPage, DecodesChipEraseIdentifierAndReset) {
    ChipConfig cfg = Chip(ChipFamily::Page);
    cfg.sectorSizes.assign(0x4000 / 0x80, 0x80);
    cfg.manufacturerId = 0x1F;
    cfg.deviceId = 0xD5;
    cfg.chipErasePolls = 2;
    PageChip c(cfg);
    for (uint64_t w : {0x0ull, 0x100ull, 0x3FFFull}) c.PokeWord(w, 0x5A);

    // Identifier mode: word 0 maker, word 1 device, until the reset (with its unlock).
    Unlock(c);
    c.Write(0x555, 0x90);
    EXPECT_EQ(c.Mode(), "autoselect");
    EXPECT_EQ(c.Read(0), 0x1Fu);
    EXPECT_EQ(c.Read(1), 0xD5u);
    Unlock(c);
    c.Write(0x555, 0xF0);
    EXPECT_EQ(c.Mode(), "read");
    EXPECT_EQ(c.Read(0), 0x5Au);
    // A plain $F0 also leaves the identifier mode.
    Unlock(c);
    c.Write(0x555, 0x90);
    c.Write(0, 0xF0);
    EXPECT_EQ(c.Read(0), 0x5Au);

    // A chip erase with a wrong last cycle erases nothing.
    Unlock(c);
    c.Write(0x555, 0x80);
    Unlock(c);
    c.Write(0x555, 0x30);
    EXPECT_EQ(c.Mode(), "read");
    EXPECT_EQ(c.Read(0x100), 0x5Au);
    EXPECT_EQ(c.erases, 0u);

    // The whole chip, busy (DQ7 low, DQ6 toggling) for its time.
    Unlock(c);
    c.Write(0x555, 0x80);
    Unlock(c);
    c.Write(0x555, 0x10);
    EXPECT_EQ(c.Mode(), "busy");
    const uint32_t a = c.Read(0x100), b = c.Read(0x100);
    EXPECT_EQ(a & 0x80, 0u);
    EXPECT_NE(a & 0x40, b & 0x40);
    c.Tick();
    c.Tick();
    EXPECT_EQ(c.Mode(), "read");
    for (uint64_t w : {0x0ull, 0x100ull, 0x3FFFull}) EXPECT_EQ(c.Read(w), 0xFFu) << w;
    EXPECT_EQ(c.erases, 1u);
}

// ---------------------------------------------------------------- bank wiring

struct Wiring {
    unsigned chips, width;
    bool big, swapped;
};

class BankWiring : public ::testing::TestWithParam<Wiring> {
protected:
    std::unique_ptr<LaneBank> Make(ChipFamily family = ChipFamily::Amd) {
        BankConfig cfg;
        cfg.base = 0x10000;
        cfg.chips = GetParam().chips;
        cfg.cpuBigEndian = GetParam().big;
        cfg.swapped = GetParam().swapped;
        cfg.chip = Chip(family, GetParam().width);
        return std::make_unique<LaneBank>(cfg);
    }
    // The bus value of `v` as the CPU writes it: bytes in the CPU's order.
    std::vector<uint8_t> Bytes(uint64_t v, unsigned n) const {
        std::vector<uint8_t> b(n);
        for (unsigned i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(v >> (GetParam().big ? 8 * (n - 1 - i) : 8 * i));
        return b;
    }
    uint64_t Replicated(uint64_t chipValue) const {
        uint64_t v = 0;
        for (unsigned i = 0; i < GetParam().chips; ++i) v |= chipValue << (8 * GetParam().width * i);
        return v;
    }
};

TEST_P(BankWiring, PeekPokeRoundTripAndLaneSplit) {
    auto bank = Make();
    const unsigned bus = bank->BusBytes();
    EXPECT_EQ(bank->Size(), 0x4000u * GetParam().width * GetParam().chips);
    std::vector<uint8_t> data(64);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
    bank->Poke(0x10000 + 4 * bus, data.data(), data.size());
    std::vector<uint8_t> back(64);
    bank->Peek(0x10000 + 4 * bus, back.data(), back.size());
    EXPECT_EQ(back, data);
    bank->Read(0x10000 + 4 * bus, back.data(), back.size());  // array reads through the chips
    EXPECT_EQ(back, data);
}

TEST_P(BankWiring, CommandCyclesInTheCpuByteOrderProgramEveryLane) {
    auto bank = Make();
    const unsigned bus = bank->BusBytes();
    // Commands go out in the flash bus's order: the CPU's, reversed on swapped wiring.
    const bool busBig = GetParam().big != GetParam().swapped;
    auto cycle = [&](uint64_t w, uint64_t v) {
        std::vector<uint8_t> b(bus);
        for (unsigned i = 0; i < bus; ++i) b[i] = static_cast<uint8_t>(v >> (busBig ? 8 * (bus - 1 - i) : 8 * i));
        bank->Write(0x10000 + w * bus, b.data(), bus);
    };
    cycle(0x555, Replicated(0xAA));
    cycle(0x2AA, Replicated(0x55));
    cycle(0x555, Replicated(0xA0));
    std::vector<uint8_t> word(bus);
    for (unsigned i = 0; i < bus; ++i) word[i] = static_cast<uint8_t>(0x10 + i);
    bank->Write(0x10000 + 0x20 * bus, word.data(), bus);
    std::vector<uint8_t> back(bus);
    bank->Peek(0x10000 + 0x20 * bus, back.data(), bus);
    EXPECT_EQ(back, word);
}

TEST_P(BankWiring, WrongByteOrderOrScaleLeavesTheFlashUnchanged) {
    auto bank = Make();
    const unsigned bus = bank->BusBytes();
    const bool busBig = GetParam().big != GetParam().swapped;
    std::vector<uint8_t> before(0x100 * bus), after(0x100 * bus);
    bank->Peek(0x10000, before.data(), before.size());
    // The unlock data in the opposite byte order (only differs for chips wider than a byte).
    if (GetParam().width > 1) {
        auto cycle = [&](uint64_t w, uint64_t v) {
            std::vector<uint8_t> b(bus);
            for (unsigned i = 0; i < bus; ++i) b[i] = static_cast<uint8_t>(v >> (busBig ? 8 * i : 8 * (bus - 1 - i)));
            bank->Write(0x10000 + w * bus, b.data(), bus);
        };
        cycle(0x555, Replicated(0xAA));
        cycle(0x2AA, Replicated(0x55));
        cycle(0x555, Replicated(0xA0));
        std::vector<uint8_t> zero(bus, 0);
        bank->Write(0x10000 + 0x20 * bus, zero.data(), bus);
        bank->Peek(0x10000, after.data(), after.size());
        EXPECT_EQ(after, before);
    }
    // Chip addresses not scaled to the bus (unless the bus is one byte wide).
    if (bus > 1) {
        auto b = [&](uint64_t v) { return Bytes(Replicated(v), bus); };
        auto x = b(0xAA), y = b(0x55), z = b(0xA0);
        bank->Write(0x10000 + 0x555, x.data(), bus);
        bank->Write(0x10000 + 0x2AA, y.data(), bus);
        bank->Write(0x10000 + 0x555, z.data(), bus);
        std::vector<uint8_t> zero(bus, 0);
        bank->Write(0x10000 + 0x20 * bus, zero.data(), bus);
        bank->Peek(0x10000, after.data(), after.size());
        EXPECT_EQ(after, before);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, BankWiring,
                         ::testing::Values(Wiring{1, 1, true, false}, Wiring{1, 2, true, false},
                                           Wiring{2, 1, true, false}, Wiring{2, 2, true, false},
                                           Wiring{4, 1, true, false}, Wiring{4, 2, true, false},
                                           Wiring{8, 1, true, false}, Wiring{1, 4, true, false},
                                           Wiring{1, 2, false, false}, Wiring{2, 2, false, false},
                                           Wiring{2, 2, true, true}, Wiring{1, 2, false, true}),
                         [](const auto& info) {
                             return std::to_string(info.param.chips) + "x" + std::to_string(info.param.width * 8) +
                                    (info.param.big ? "_BE" : "_LE") + (info.param.swapped ? "_swapped" : "");
                         });

TEST(FlashBank, SwappedWiringSeesTheOtherByteOrder) {
    // A big-endian CPU on a byte-swapped 16-bit flash: the CPU's $00AA reaches the chip
    // as $AA00, so the command must be written byte-swapped to unlock it.
    BankConfig cfg;
    cfg.chips = 1;
    cfg.cpuBigEndian = true;
    cfg.swapped = true;
    cfg.chip = Chip(ChipFamily::Amd, 2);
    LaneBank bank(cfg);
    auto w = [&](uint64_t word, uint8_t b0, uint8_t b1) {
        const uint8_t b[2] = {b0, b1};
        bank.Write(word * 2, b, 2);
    };
    w(0x555, 0xAA, 0x00);
    w(0x2AA, 0x55, 0x00);
    w(0x555, 0xA0, 0x00);
    w(0x30, 0x34, 0x12);
    EXPECT_EQ(bank.Chip(0).PeekWord(0x30), 0x1234u);
    uint8_t back[2];
    bank.Read(0x60, back, 2);
    EXPECT_EQ(back[0], 0x34);
    EXPECT_EQ(back[1], 0x12);
}

TEST(FlashBank, StuckBitsAndSectorsSpanAllLanes) {
    BankConfig cfg;
    cfg.chips = 2;
    cfg.chip = Chip(ChipFamily::Amd, 2);
    LaneBank bank(cfg);
    EXPECT_EQ(bank.SectorCount(), 3);
    EXPECT_EQ(bank.SectorStart(1), 0x4000u);
    EXPECT_EQ(bank.SectorSize(2), 0x8000u);
    EXPECT_EQ(bank.SectorAt(0x7FFF), 1);
    bank.SetStuckBits(0x0103, 0x01, 0x80);
    uint8_t v = 0;
    bank.Peek(0x0103, &v, 1);
    EXPECT_EQ(v, 0xFE);
    const uint8_t zero = 0;
    bank.Poke(0x0103, &zero, 1);
    bank.Peek(0x0103, &v, 1);
    EXPECT_EQ(v, 0x80);
    bank.ClearFaults();
    bank.Peek(0x0103, &v, 1);
    EXPECT_EQ(v, 0x00);
}

TEST(FlashBank, ARangeRunningPastTheTopIsNeverInside) {
    IniSection s;
    s.name = "Flash";
    s.entries = {{"Base", "$FFFFFFFFFFFF0000"}, {"SectorSize", "$10000"}};  // ends at the very top
    std::string error;
    auto bank = MakeFlashBank(s, true, &error);
    ASSERT_TRUE(bank) << error;
    EXPECT_TRUE(bank->Contains(0xFFFFFFFFFFFFFFF0u, 16));
    EXPECT_FALSE(bank->Contains(0xFFFFFFFFFFFFFFF0u, 32));
    EXPECT_FALSE(bank->Contains(0xFFFFFFFFFFFFFFFFu, ~size_t{0}));
    EXPECT_FALSE(bank->Contains(0xFFFFFFFFFFFEFFFFu, 2));
}

TEST(FlashBank, BuiltFromTheBoardFile) {
    IniSection s;
    s.name = "Flash";
    s.entries = {{"Base", "$100000"}, {"Family", "Intel"}, {"Chips", "2"},  {"ChipWidth", "16"},
                 {"SectorCount", "4"}, {"SectorSize", "$8000"}, {"SectorSize2", "$4000"}, {"Protect", "2, 4"},
                 {"ErasePolls", "7"}};
    std::string error;
    auto bank = MakeFlashBank(s, true, &error);
    ASSERT_TRUE(bank) << error;
    EXPECT_EQ(bank->Base(), 0x100000u);
    EXPECT_EQ(bank->BusBytes(), 4u);
    EXPECT_EQ(bank->Size(), 2u * (0x8000 + 3 * 0x4000));
    EXPECT_TRUE(bank->SectorProtected(1));
    EXPECT_FALSE(bank->SectorProtected(2));
    EXPECT_TRUE(bank->SectorProtected(3));
    EXPECT_EQ(bank->Chip(1).Config().erasePolls, 7u);
    EXPECT_EQ(bank->Chip(0).Mode(), "read-array");

    const std::vector<std::pair<std::string, std::string>> bad[] = {
        {{"Chips", "3"}}, {{"ChipWidth", "12"}}, {{"Family", "NAND"}}, {{"Chips", "8"}, {"ChipWidth", "16"}},
        {{"SectorCount", "0"}}, {{"Base", "$12G"}}, {{"Protect", "9"}},
        {{"Base", "$FFFFFFFFFFFF8000"}, {"SectorSize", "$10000"}}};  // passes the top of the address space
    for (const auto& entries : bad) {
        IniSection b;
        b.entries = entries;
        error.clear();
        EXPECT_FALSE(MakeFlashBank(b, true, &error)) << entries[0].first;
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
