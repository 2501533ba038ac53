// Board description writes: the packets of every access space and write mode, the
// function-code bracket of the 68k parts, TLB blocks and memory rows.
#include <gtest/gtest.h>

#include "app/BoardWrites.h"
#include "app/CpuSelect.h"
#include "files/LargeIniFile.h"
#include "test_support.h"
#include "link_state_fixture.h"

namespace {

using bhtest::Bytes;

// Each test builds a MainState and a probe for one CPU and one flash part, runs the write pass,
// and checks the packets that link_ recorded and the messages in sink_.
class BoardWritesTest : public bhtest::LinkStateTest {
protected:
    // Resets state_, so each call starts from an empty set-up with one CPU chip and one flash
    // part. AddressBytes is address_bits / 8 (32 gives 4, 64 gives 8), and the link's CPU size is
    // set to the same width. The little flag passed to the probe selects the target byte order
    // that the memory writes follow.
    void Choose(const std::string& chip, int32_t type, bool little = false, int address_bits = 32,
                const std::string& command_type = "AMD:LV8/16") {
        state_ = bh::MainState{};
        auto& cpu = state_.cpu_device_list.AddVendor("Motorola");
        cpu.chip.push_back(chip);
        cpu.cpu_type.push_back(type);
        auto& flash = state_.flash_device_list.AddVendor("AMD");
        flash.chip.push_back("AM29F010");
        flash.command_type.push_back(command_type);
        state_.AddressBytes = address_bits / 8;
        link_.comm.SetCpuSize(address_bits);
        probe_.Initialize("AMD", "AM29F010", 0x2000, command_type, nullptr, false, little,
                          static_cast<uint8_t>(type), chip, 0x2000, 0, 1, 64, address_bits, 0, false, "", 0,
                          nullptr);
    }
    // Reg sizes are in bytes. The returned reference points into the vector, so the next push_back
    // may invalidate it.
    bh::TSimRegister& Reg(const std::string& name, uint64_t address, int32_t size, uint64_t reset, uint64_t value,
                          bh::TSimRegisterAccess space, uint8_t mode) {
        bh::TSimRegister r;
        r.Name = name;
        r.Address = address;
        r.Size = size;
        r.ResetValue = reset;
        r.Value = value;
        r.AccessSpace = space;
        r.AccessMode = mode;
        state_.sim_register.push_back(r);
        return state_.sim_register.back();
    }
    // A memory row. The kind goes in Name ("WAIT", "REG", or " " for a memory access), and the
    // size is in bits, so 16 gives a 2-byte access. A nonzero read value makes it a read row.
    void Row(const std::string& kind, uint64_t address, int32_t bits, uint64_t value, uint8_t read = 0) {
        bh::TSimRegister r;
        r.Name = kind;
        r.Address = address;
        r.Size = bits;
        r.Value = value;
        r.ReadFlag = read;
        state_.memory.push_back(r);
    }
    // Runs one whole pass over the registers, TLB entries and memory rows. It returns false only
    // when the pass ended early.
    bool Write(bh::TOperationKind op = bh::TOperationKind::Program) {
        return bh::WriteToSimRegisters(state_, link_.comm, probe_, op);
    }
};

// Each write packet is 0x55, command 0x33, four big-endian address bytes, the size, a zero, the
// size again, and then the data in the target's order. For 0x1234 at size 2 on a big-endian part,
// that is 0x12 then 0x34.
TEST_F(BoardWritesTest, MemoryValuesGoOutInTheTargetByteOrderWithTheirOwnAccessSize) {
    Choose("MC68332", 0);  // big-endian
    const uint8_t P = 0x55;
    EXPECT_TRUE(bh::SimValueToMemory(link_.comm, probe_, 0xFFFA00, 0x1234, 2));
    EXPECT_TRUE(bh::SimValueToMemory(link_.comm, probe_, 0xFFFA04, 0x12345678, 4));
    // Only the low byte of 0x1AB fits a 1-byte access, so 0xAB is the byte sent.
    EXPECT_TRUE(bh::SimValueToMemory(link_.comm, probe_, 0xFFFA08, 0x1AB, 1));
    ASSERT_EQ(link_.packets.size(), 3u);
    EXPECT_EQ(link_.packets[0], (Bytes{P, 0x33, 0x00, 0xFF, 0xFA, 0x00, 2, 0, 2, 0x12, 0x34}));
    EXPECT_EQ(link_.packets[1], (Bytes{P, 0x33, 0x00, 0xFF, 0xFA, 0x04, 4, 0, 4, 0x12, 0x34, 0x56, 0x78}));
    EXPECT_EQ(link_.packets[2], (Bytes{P, 0x33, 0x00, 0xFF, 0xFA, 0x08, 1, 0, 1, 0xAB}));

    // A little-endian CPU keeps the host order, 8-byte values included.
    Choose("ARM7TDMI", 12, true);
    link_.packets.clear();
    EXPECT_TRUE(bh::SimValueToMemory(link_.comm, probe_, 0x100, 0x1122334455667788ull, 8));
    EXPECT_EQ(link_.packets.at(0),
              (Bytes{P, 0x33, 0, 0, 1, 0, 8, 0, 8, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}));
}

TEST_F(BoardWritesTest, AnInvalidSizeSendsNothingAndFailsWhateverTheLastReplySaid) {
    Choose("MC68332", 0);
    // Size 3 is not an access size. The message goes out before any packet, so nothing reaches the
    // link.
    EXPECT_FALSE(bh::SimValueToMemory(link_.comm, probe_, 0x100, 1, 3));
    EXPECT_TRUE(link_.packets.empty());
    EXPECT_EQ(sink_.Texts(), std::vector<std::string>{"ERROR: SETUP Invalid Size"});
}

TEST_F(BoardWritesTest, WriteModesAndTheOffsetBase) {
    Choose("MC68332", 0);
    // BASE's value 0x12345678 masked with 0xFFFFF000 is 0x12345000. A shift of -4 moves it right,
    // giving 0x1234500 as sim_start_address.
    state_.sim_start_address_mask = 0xFFFFF000;
    state_.SimStartRegisterShift = -4;
    Reg("BASE", 0x10, 4, 0, 0x12345678, bh::AS_MEMORY_OFFSET_BASE, bh::SIM_WRITE_NEVER);  // never written
    // SAME is skipped because its value equals its reset value. ALWAYS is written although its
    // value also equals its reset. BASE itself is never sent.
    Reg("SAME", 0x20, 2, 0x55, 0x55, bh::AS_MEMORY, bh::SIM_WRITE_WHEN_CHANGED);          // unchanged: skipped
    Reg("CHANGED", 0x30, 2, 0x55, 0x66, bh::AS_MEMORY, bh::SIM_WRITE_WHEN_CHANGED);
    Reg("ALWAYS", 0x40, 1, 7, 7, bh::AS_MEMORY, bh::SIM_WRITE_ALWAYS);
    Reg("USEOFF", 0x8, 1, 0, 0x5A, bh::AS_MEMORY_USE_OFFSET, bh::SIM_WRITE_ALWAYS);
    // ISB-offset registers add this reset configuration word, so ISB at 4 lands at 0x100004.
    // USE_OFFSET registers add the computed base instead: 0x1234500 + 8.
    state_.target.ResetConfigWordISB = 0x100000;
    Reg("ISB", 0x4, 1, 0, 0xA5, bh::AS_MEMORY_ISB_OFFSET, bh::SIM_WRITE_ALWAYS);
    ASSERT_TRUE(Write());
    EXPECT_EQ(state_.sim_start_address, 0x1234500u);  // $12345000 >> 4
    ASSERT_EQ(link_.packets.size(), 4u);
    // Reads the four big-endian address bytes at positions 2 to 5 of a write packet.
    auto address_of = [](const Bytes& p) { return uint32_t{p[2]} << 24 | p[3] << 16 | p[4] << 8 | p[5]; };
    EXPECT_EQ(address_of(link_.packets[0]), 0x30u);
    EXPECT_EQ(address_of(link_.packets[1]), 0x40u);
    EXPECT_EQ(address_of(link_.packets[2]), 0x1234500u + 8);
    EXPECT_EQ(address_of(link_.packets[3]), 0x100004u);
}

TEST_F(BoardWritesTest, OffsetBaseShiftsAreBounded) {
    // The value is masked first and then shifted: left for a positive shift, right for a negative
    // one. 0xFFFFFFFF12345678 masked with 0xFFFF0000 is 0x12340000, and shifted left 4 it becomes
    // 0x123400000, so the high 32 bits of the value never survive the mask.
    EXPECT_EQ(bh::OffsetBaseOf(0xFFFFFFFF12345678ull, 0xFFFF0000, 4), 0x123400000ull);
    EXPECT_EQ(bh::OffsetBaseOf(0x12345678, 0xFFFF0000, -16), 0x1234u);
    // A shift of 64 in either direction gives 0 rather than an out-of-range shift.
    EXPECT_EQ(bh::OffsetBaseOf(0x12345678, 0xFFFFFFFF, 64), 0u);
    EXPECT_EQ(bh::OffsetBaseOf(0x12345678, 0xFFFFFFFF, -64), 0u);
    EXPECT_EQ(bh::OffsetBaseOf(0x12345678, 0xFFFFFFFF, 63), 0u);  // the value's bits shift out
    // With no shift, the masked value is returned unchanged, bit 31 included.
    EXPECT_EQ(bh::OffsetBaseOf(0x80000001, 0x80000001, 0), 0x80000001u);
}

TEST_F(BoardWritesTest, SmallRegistersTravelWidenedToTheRegisterWidth) {
    Choose("MC68332", 0);
    // Register writes use command 0x31 with the register number and a width of 4. SR's 0x2700 is
    // widened to 00 00 27 00. CCR keeps only the low byte of 0x1FF, which is 0xFF. An offset-base
    // register in register space is written like any other register.
    Reg("SR", 18, 2, 0, 0x2700, bh::AS_REGISTER, bh::SIM_WRITE_ALWAYS);
    Reg("CCR", 19, 1, 0, 0x1FF, bh::AS_REGISTER_OFFSET_BASE, bh::SIM_WRITE_ALWAYS);
    ASSERT_TRUE(Write());
    ASSERT_EQ(link_.packets.size(), 2u);
    EXPECT_EQ(link_.packets[0], (Bytes{0x55, 0x31, 0x00, 18, 4, 0x00, 0x00, 0x27, 0x00}));
    EXPECT_EQ(link_.packets[1], (Bytes{0x55, 0x31, 0x00, 19, 4, 0x00, 0x00, 0x00, 0xFF}));

    // With 64-bit addresses the register width becomes 8, and 0xBEEF travels zero-extended to
    // eight bytes.
    Choose("MIPS64", 94, false, 64);
    Reg("R", 0x20, 2, 0, 0xBEEF, bh::AS_REGISTER, bh::SIM_WRITE_ALWAYS);
    link_.packets.clear();
    ASSERT_TRUE(Write());
    EXPECT_EQ(link_.packets.at(0), (Bytes{0x55, 0x31, 0x00, 0x20, 8, 0, 0, 0, 0, 0, 0, 0xBE, 0xEF}));
}

TEST_F(BoardWritesTest, IoSpaceWritesCarryTheCpuFlag) {
    struct Case {
        int32_t type;
        uint8_t flag;
    };
    // Each case pairs a CPU type with the flag byte expected at position 8 of the 0x40 I/O packet.
    // In every case the 2-byte data goes low byte first (0x34, 0x12), even though Choose leaves
    // the part big-endian.
    for (Case c : {Case{0, 1}, Case{86, 4}, Case{61, 2}, Case{71, 2}, Case{40, 1}}) {
        Choose("CPU", c.type);
        Reg("PORT", 0x80, 2, 0, 0x1234, bh::AS_IOSPACE, bh::SIM_WRITE_ALWAYS);
        link_.packets.clear();
        ASSERT_TRUE(Write()) << c.type;
        ASSERT_EQ(link_.packets.size(), 1u);
        EXPECT_EQ(link_.packets[0], (Bytes{0x55, 0x40, 0, 0, 0, 0x80, 2, 0, c.flag, 0, 2, 0x34, 0x12})) << c.type;
    }
}

TEST_F(BoardWritesTest, MbarIsWrittenInCpuSpaceAndTheFunctionCodeAlwaysComesBack) {
    // On the MCF5206, register-space writes are wrapped in 0x14 packets that set the function code
    // to 7 before and back to 5 after. The sequence is 7, MBAR, 5, then 7 and 5 again for SRAMBAR
    // with no write in between, and finally CSAR0 as a plain 0x33 memory write.
    Choose("MCF5206", 4);
    Reg("MBAR", 0x0C0F, 4, 0, 0x10000001, bh::AS_REGISTER, bh::SIM_WRITE_ALWAYS);
    Reg("SRAMBAR", 0x0C04, 4, 0, 0x20000001, bh::AS_REGISTER, bh::SIM_WRITE_NEVER);
    Reg("CSAR0", 0x64, 2, 0, 0xFFE0, bh::AS_MEMORY_USE_OFFSET, bh::SIM_WRITE_ALWAYS);
    ASSERT_TRUE(Write());
    EXPECT_EQ(link_.Codes(), (std::vector<uint8_t>{0x14, 0x31, 0x14, 0x14, 0x14, 0x33}));
    auto fc = link_.Of(0x14);
    EXPECT_EQ(fc[0][2], 7);
    EXPECT_EQ(fc[1][2], 5);
    EXPECT_EQ(fc[2][2], 7);  // SRAMBAR is never written, but still bracketed
    EXPECT_EQ(fc[3][2], 5);

    // A failing MBAR write ends the pass, after the function code went back to 5.
    Choose("MCF5206", 4);
    Reg("MBAR", 0x0C0F, 4, 0, 0x10000001, bh::AS_REGISTER, bh::SIM_WRITE_ALWAYS);
    Reg("AFTER", 0x100, 4, 0, 1, bh::AS_MEMORY, bh::SIM_WRITE_ALWAYS);
    link_.packets.clear();
    // Reply byte 3 set to 17 is reported as "Bus Error". Only register writes fail, so the pass
    // stops before AFTER's write is sent.
    link_.respond = [](const Bytes& p, uint8_t* reply) {
        if (p[1] == 0x31) reply[3] = 17;  // bus error
    };
    EXPECT_FALSE(Write());
    EXPECT_EQ(link_.Codes(), (std::vector<uint8_t>{0x14, 0x31, 0x14}));
    EXPECT_EQ(link_.packets.back()[2], 5);
    EXPECT_EQ(sink_.Texts(), std::vector<std::string>{"Target Communications Error: Bus Error"});
}

TEST_F(BoardWritesTest, NoFunctionCodeBracketOnOtherCpus) {
    // On the MPC860, a register named MBAR in memory space gets a single 0x33 write and no 0x14
    // bracket.
    Choose("MPC860", 2);
    Reg("MBAR", 0x10, 4, 0, 1, bh::AS_MEMORY, bh::SIM_WRITE_ALWAYS);
    ASSERT_TRUE(Write());
    EXPECT_EQ(link_.Codes(), (std::vector<uint8_t>{0x33}));
}

TEST_F(BoardWritesTest, AnInvalidAccessSpaceEndsThePass) {
    Choose("MC68332", 0);
    // Access space 9 is not one of the access spaces. The pass stops before sending anything, even
    // for the valid register that follows.
    Reg("ODD", 0x10, 4, 0, 1, static_cast<bh::TSimRegisterAccess>(9), bh::SIM_WRITE_ALWAYS);
    Reg("AFTER", 0x20, 4, 0, 1, bh::AS_MEMORY, bh::SIM_WRITE_ALWAYS);
    EXPECT_FALSE(Write());
    EXPECT_TRUE(link_.packets.empty());
    EXPECT_EQ(sink_.Texts(), std::vector<std::string>{"Sim Register ODD invalid access method"});
}

TEST_F(BoardWritesTest, FailingMemoryWritesAreReportedAndThePassGoesOn) {
    Choose("MC68332", 0);
    Reg("A", 0x10, 4, 0, 1, bh::AS_MEMORY, bh::SIM_WRITE_ALWAYS);
    Reg("B", 0x20, 4, 0, 1, bh::AS_MEMORY, bh::SIM_WRITE_ALWAYS);
    // Only the write to 0x10 fails, with reply byte 3 set to 7. It is reported, B's write still
    // goes out, and the pass returns true.
    link_.respond = [](const Bytes& p, uint8_t* reply) {
        if (p[5] == 0x10) reply[3] = 7;
    };
    EXPECT_TRUE(Write());
    EXPECT_EQ(link_.packets.size(), 2u);
    EXPECT_EQ(sink_.Texts(),
              std::vector<std::string>{"Target Communications Error: Target Memory Write Verify Failure"});
}

TEST_F(BoardWritesTest, FlashControlRegistersOfTheMpc555FollowTheOperation) {
    // The -ERA register is written only for an erase, and the -PRG registers only for a program.
    // Byte 4 of the first packet is the middle address byte: 0x01 for 0x100, 0x02 for 0x200.
    for (auto op : {bh::TOperationKind::Erase, bh::TOperationKind::Program}) {
        Choose("MPC555", 2);
        Reg("B1-CMFCTL-ERA", 0x100, 1, 0, 1, bh::AS_MEMORY, bh::SIM_WRITE_ALWAYS);
        Reg("B1-CMFCTL-PRG", 0x200, 1, 0, 2, bh::AS_MEMORY, bh::SIM_WRITE_ALWAYS);
        Reg("B2-CMFCTL-PRG", 0x300, 1, 0, 2, bh::AS_MEMORY, bh::SIM_WRITE_ALWAYS);
        link_.packets.clear();
        ASSERT_TRUE(Write(op));
        ASSERT_EQ(link_.packets.size(), op == bh::TOperationKind::Erase ? 1u : 2u);
        EXPECT_EQ(link_.packets[0][4], op == bh::TOperationKind::Erase ? 0x01 : 0x02);
    }
}

TEST_F(BoardWritesTest, CmfiUnlockWritesComeOnceBeforeTheirFirstRegister) {
    // With the 68F732 command type, an unlock write goes out once before each bank's CMFIMCR:
    // 0xFFFB40 before B1's and 0xFFFB60 before B2's. B2-CMFITST adds no second unlock, and
    // B1-CMFITST is never written.
    Choose("MC68F375", 0, false, 32, "MOTOROLA:68F732");
    Reg("X", 0x10, 1, 0, 1, bh::AS_MEMORY, bh::SIM_WRITE_ALWAYS);
    Reg("B1-CMFIMCR", 0x20, 1, 0, 1, bh::AS_MEMORY, bh::SIM_WRITE_ALWAYS);
    Reg("B1-CMFITST", 0x30, 1, 0, 1, bh::AS_MEMORY, bh::SIM_WRITE_NEVER);
    Reg("B2-CMFIMCR", 0x40, 1, 0, 1, bh::AS_MEMORY, bh::SIM_WRITE_ALWAYS);
    Reg("B2-CMFITST", 0x50, 1, 0, 1, bh::AS_MEMORY, bh::SIM_WRITE_ALWAYS);
    ASSERT_TRUE(Write());
    std::vector<uint32_t> addresses;
    // Only the low three address bytes are read, because every address here fits in 24 bits.
    for (const auto& p : link_.packets) addresses.push_back(uint32_t{p[3]} << 16 | p[4] << 8 | p[5]);
    EXPECT_EQ(addresses, (std::vector<uint32_t>{0x10, 0xFFFB40, 0x20, 0xFFFB60, 0x40, 0x50}));
    // The unlock is a 2-byte memory write of 0x8800.
    EXPECT_EQ(link_.packets[1], (Bytes{0x55, 0x33, 0, 0xFF, 0xFB, 0x40, 2, 0, 2, 0x88, 0x00}));
}

TEST_F(BoardWritesTest, TlbEntriesAreZeroFilledBlocksOfFourWords) {
    Choose("PPC440", 104);
    state_.TlbFieldCount = 3;  // address + two data words
    bh::TTlbEntry e{};
    e[0] = 0x1000;
    e[1] = 0x11223344;
    e[2] = 0x55667788;
    e[3] = 0x7EADBEEF;  // not a field of this CPU: never sent
    state_.TlbEntries.push_back(e);
    ASSERT_TRUE(Write());
    ASSERT_EQ(link_.packets.size(), 1u);
    // One entry becomes one 0x40 packet at the entry's address, 0x1000, with 16 data bytes. Fields
    // 1 and 2 go big-endian, and the two words left over are zero-filled.
    EXPECT_EQ(link_.packets[0], (Bytes{0x55, 0x40, 0, 0, 0x10, 0, 4, 0, 1, 0, 16, 0x11, 0x22, 0x33, 0x44, 0x55,
                                       0x66, 0x77, 0x88, 0, 0, 0, 0, 0, 0, 0, 0}));

    // With six fields the pass fails and sends nothing, so no partial block reaches the board.
    state_.TlbFieldCount = 6;
    link_.packets.clear();
    EXPECT_FALSE(Write());
    EXPECT_TRUE(link_.packets.empty());

    // Other CPUs send no TLB entries.
    Choose("MPC860", 2);
    state_.TlbFieldCount = 5;
    state_.TlbEntries.push_back(e);
    link_.packets.clear();
    EXPECT_TRUE(Write());
    EXPECT_TRUE(link_.packets.empty());
}

// Rows run in order. WAIT sleeps, REG rows use 0x31 to write and 0x30 to read, and memory rows use
// 0x33 to write and 0x32 to read. The 24-bit row is reported and skipped without ending the pass.
TEST_F(BoardWritesTest, MemoryRows) {
    Choose("MC68332", 0);
    Row("WAIT", 0, 32, 100);
    Row("REG", 18, 16, 0x2700);
    Row("REG", 5, 32, 0, 1);
    Row(" ", 0x4000, 16, 0xBEEF);
    Row(" ", 0x4000, 16, 0, 1);
    Row(" ", 0x4010, 24, 1);           // no such access size: reported, not sent
    Row("WAIT", 0, 32, 0xFFFFFFFF);    // capped
    ASSERT_TRUE(Write());
    ASSERT_EQ(link_.packets.size(), 4u);
    EXPECT_EQ(link_.packets[0], (Bytes{0x55, 0x31, 0, 18, 4, 0, 0, 0x27, 0}));
    EXPECT_EQ(link_.packets[1], (Bytes{0x55, 0x30, 0, 5, 0, 5}));
    EXPECT_EQ(link_.packets[2], (Bytes{0x55, 0x33, 0, 0, 0x40, 0, 2, 0, 2, 0xBE, 0xEF}));
    EXPECT_EQ(link_.packets[3], (Bytes{0x55, 0x32, 0, 0, 0x40, 0, 2, 2}));
    // The first WAIT sleeps 100 ms. The second asks for 0xFFFFFFFF and is cut to kMaxWaitRowMs.
    EXPECT_EQ(clock_.TotalSlept(), 100u + bh::kMaxWaitRowMs);
    ASSERT_EQ(sink_.Count(), 2u);
    EXPECT_EQ(sink_.Texts()[0], "ERROR: SETUP Invalid Size");

    // A failing register read ends the pass.
    Choose("MC68332", 0);
    Row("REG", 5, 32, 0, 1);
    Row(" ", 0x4000, 8, 1);
    link_.packets.clear();
    // A failed register read (reply byte 3 set to 9) ends the pass, so the memory row after it is
    // never sent.
    link_.respond = [](const Bytes& p, uint8_t* reply) {
        if (p[1] == 0x30) reply[3] = 9;
    };
    EXPECT_FALSE(Write());
    EXPECT_EQ(link_.packets.size(), 1u);
}

// A base register of a CPU that keeps the base shifted right (the MPC8540's CCSRBAR:
// field $000FFFF0, shift 12) takes an address in its place as the address it is;
// every value the register can hold, and every CPU that keeps the address itself,
// keeps the value.
TEST(BaseRegisterForm, AnAddressInAShiftedRegistersPlaceBecomesTheRegistersForm) {
    struct Case {
        const char* name;
        uint64_t value;
        uint32_t mask;
        int32_t shift;
        uint64_t want;
    };
    // With mask 0x000FFFF0 and shift 12, the address 0xFF700000 shifted right 12 gives 0xFF700,
    // which fits the field, so the form is 0x000FF700. The reset value 0x000FF700 has its low 12
    // bits at 0x700, which is not an address the field can hold, so it is kept.
    const Case cases[] = {
        {"the part's reset value", 0x000FF700, 0x000FFFF0, 12, 0x000FF700},
        {"the reset address", 0xFF700000, 0x000FFFF0, 12, 0x000FF700},
        {"a relocated block's address", 0xE0000000, 0x000FFFF0, 12, 0x000E0000},
        {"the lowest address the field needs a bit outside it for", 0x00100000, 0x000FFFF0, 12, 0x00000100},
        {"the highest address", 0xFFFF0000, 0x000FFFF0, 12, 0x000FFFF0},
        {"bits below the field's reach: no address", 0xFF700800, 0x000FFFF0, 12, 0xFF700800},
        {"an address finer than the field: no address", 0xFF708000, 0x000FFFF0, 12, 0xFF708000},
        {"0", 0, 0x000FFFF0, 12, 0},
        {"a value beyond 32 bits", 0x1FF700000ull, 0x000FFFF0, 12, 0x1FF700000ull},
        {"MBAR: the address itself, valid bit", 0x10000001, 0xFFFF0000, 0, 0x10000001},
        {"IMMR of the MPC860", 0xFF000000, 0xFFFF0000, 0, 0xFF000000},
        {"a right shift never", 0xFF700000, 0x000FFFF0, -12, 0xFF700000},
    };
    // Each converted value must map back: 0xE0000000 becomes 0x000E0000, and OffsetBaseOf shifts
    // 0x000E0000 left 12 to get 0xE0000000 again.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bh::BaseRegisterForm(c.value, c.mask, c.shift), c.want);
        // Both forms give the same base.
        if (c.want != c.value && c.shift > 0) {
            EXPECT_EQ(bh::OffsetBaseOf(c.want, c.mask, c.shift), c.value);
        }
    }
}

// The register block the engine is handed is the offset base the set-up's writes use:
// the first base register's value through the CPU's mask and shift, for every CPU of
// the shipped cpu.ini that has one (at its reset value), and 0 for a CPU without.
TEST(DescribedRegisterBase, EveryBaseRegisterOfTheShippedCpuIniGivesItsBlocksAddress) {
    // The cpu.ini read here is the one in the binary directory.
    const TLargeIniFile ini(bhtest::BinDir() + "/cpu.ini");
    ASSERT_FALSE(ini.Failed());
    struct Case {
        const char* chip;
        uint64_t block;
    };
    const Case cases[] = {{"MPC8540", 0xFF700000u}, {"MPC860", 0xFF000000u}, {"MPC8260", 0xF0000000u},
                          {"MCF5272", 0x10000000u}, {"MCF5282", 0x40000000u}, {"MC68360", 0},
                          {"MPC555", 0},            {"CPU32", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip);
        // Only the registers, mask and shift are copied into the state, since these are the parts
        // DescribedRegisterBase reads here.
        bh::CpuParameters p;
        ASSERT_TRUE(bh::ReadCpuParameters(ini, c.chip, p));
        bh::MainState s;
        s.sim_register = p.Registers;
        s.sim_start_address_mask = p.SimStartRegisterMask;
        s.SimStartRegisterShift = p.SimStartRegisterShift;
        EXPECT_EQ(bh::DescribedRegisterBase(s), c.block);
        // The set-up's pass puts the other registers at the same base.
        for (const bh::TSimRegister& r : p.Registers) {
            if (bh::GivesOffsetBase(r)) {
                EXPECT_EQ(bh::OffsetBaseOf(r.ResetValue, p.SimStartRegisterMask, p.SimStartRegisterShift), c.block);
                break;
            }
        }
    }
}

// A memory row the board refuses names the row and its address cell in front of the
// board's answer. A refused memory write lets the pass go on; a refused register or
// read row ends it.
TEST_F(BoardWritesTest, AFailedMemoryRowIsNamed) {
    struct Case {
        const char* name;
        std::string kind;
        uint64_t address;
        uint8_t read;
        bool passGoesOn;
        std::string message;
    };
    // Messages count rows from 1, so the middle row is row 2. A memory row is named by its hex
    // address and a REG row by R and its number, so 14 becomes R14.
    const Case cases[] = {
        {"memory write", " ", 0x10000100, 0, true,
         "Write To Memory row 2 (0x10000100): Target Communications Error: Bus Error"},
        {"memory read", " ", 0x10000100, 1, false,
         "Write To Memory row 2 (0x10000100): Target Communications Error: Bus Error"},
        {"register write", "REG", 14, 0, false, "Write To Memory row 2 (R14): Target Communications Error: Bus Error"},
        {"register read", "REG", 14, 1, false, "Write To Memory row 2 (R14): Target Communications Error: Bus Error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Choose("MC68332", 0);
        Row(" ", 0x4000, 16, 0x1234);
        Row(c.kind, c.address, 32, 0x55, c.read);
        Row(" ", 0x4010, 16, 0x5678);
        link_.packets.clear();
        sink_.Clear();
        // The second command of the pass fails on the board.
        link_.respond = [this](const Bytes&, uint8_t* reply) {
            if (link_.packets.size() == 2) reply[3] = 17;
        };
        // Only a refused memory write lets the pass go on and send the third row, giving 3
        // packets; every other case stops at 2.
        EXPECT_EQ(Write(), c.passGoesOn);
        EXPECT_EQ(sink_.Texts(), std::vector<std::string>{c.message});
        EXPECT_EQ(link_.packets.size(), c.passGoesOn ? 3u : 2u);
    }
}

}  // namespace
