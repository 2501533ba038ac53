// The resident-routine executor: our tagged routine files, what makes code run
// away, and the contract performed against a CPU with RAM and a flash bank.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "fake_cpu.h"
#include "flash/LaneBank.h"
#include "ppc/PowerPcSim.h"
#include "routine/Runner.h"
#include "test_support.h"

using namespace sim;

namespace {

// ---------------------------------------------------------------- routine files

std::vector<uint8_t> ImageOf(const std::string& path) {
    // Reads an S-record file, keeping only S1 records and placing each one's data at its 16-bit
    // address; gaps stay zero and a missing file gives an empty image.
    std::vector<uint8_t> image;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // Ten characters is the shortest S1 record: type, count, two address bytes and checksum.
        if (line.size() < 10 || line[0] != 'S' || line[1] != '1') continue;
        // at(i) is the i-th hex byte after the type, so at(0) is the count and at(1), at(2) the
        // address.
        auto at = [&](size_t i) { return static_cast<uint8_t>(std::stoul(line.substr(2 + 2 * i, 2), nullptr, 16)); };
        const unsigned count = at(0), addr = at(1) << 8 | at(2);
        unsigned sum = 0;
        // The count covers address, data and checksum, so at(0) through at(count) is the whole
        // record; a good one sums to 0xFF in its low byte.
        for (unsigned i = 0; i <= count; ++i) sum += at(i);
        EXPECT_EQ(sum & 0xFF, 0xFFu) << line;  // record checksum
        // Data bytes are count minus three: a count of 0x13 at 0x0040 holds 16 bytes and grows the
        // image to 0x0050.
        if (image.size() < addr + count - 3) image.resize(addr + count - 3);
        for (unsigned i = 3; i < count; ++i) image[addr + i - 3] = at(i);
    }
    return image;
}

// Each committed routine file must parse to a valid header matching its name, and rebuilding from
// that header must give the same bytes.
TEST(RoutineFiles, CommittedFilesCarryTheirTagAndAreUpToDate) {
    const std::pair<const char*, uint8_t> bases[] = {
        {"cpu32", routine::kCpu32},        {"fidoa", routine::kFidoA},
        {"coldfire", routine::kColdFire},  {"ppcbdm", ppc::kFamilyBdm},
        {"mpc5554", ppc::kFamilyBdm},      {"ppc4xx", ppc::kFamily4xx},
        {"booke", ppc::kFamilyBookE},      {"ppc7xx", ppc::kFamily7xx},
        {"mpc8540", ppc::kFamily8540}};
    const std::pair<const char*, uint8_t> widths[] = {{"_byte.mcs", 1}, {"_half.mcs", 2}, {"_long.mcs", 4}};
    // Nine bases times three widths gives 27 files; ppcbdm and mpc5554 share one family.
    for (auto [base, family] : bases) {
        for (auto [suffix, width] : widths) {
            const std::string path = bhtest::SourceDir() + "/data/" + base + suffix;
            SCOPED_TRACE(path);
            const auto image = ImageOf(path);
            routine::Tag tag;
            ASSERT_GE(image.size(), routine::kHeaderSize);
            ASSERT_TRUE(routine::ParseHeader(image.data(), tag));
            // The image ends at its highest record, so the header's length must reach exactly that
            // far.
            ASSERT_EQ(image.size(), tag.length);
            EXPECT_TRUE(routine::CheckImage(image.data(), tag));
            EXPECT_EQ(tag.family, family);
            EXPECT_EQ(tag.busWidth, width);
            // SetUpProgram writes the step table at offset 976, which would overwrite a longer
            // routine.
            EXPECT_LT(tag.length, 976u);  // below the step table
            routine::Tag want = tag;
            EXPECT_EQ(routine::BuildImage(want), image) << "run the routine_files target";
        }
    }
}

// ---------------------------------------------------------------- a CPU for the executor

// The executor's CPU: RAM at kRam and a bank of lane-wired chips.
class FakeCpu : public simtest::FakeCpu<LaneBank> {
public:
    using simtest::FakeCpu<LaneBank>::FakeCpu;
    // Exposes the base's bank so tests can tick it and poke, peek or protect chip contents.
    LaneBank& Bank() { return Bank_(); }
};

std::unique_ptr<LaneBank> Bank(ChipFamily family, unsigned chips, unsigned width, unsigned programPolls = 0,
                               unsigned erasePolls = 2) {
    // Each chip holds 32 KB in two 16 KB sectors.
    BankConfig cfg;
    cfg.chips = chips;
    cfg.chip.family = family;
    cfg.chip.width = width;
    cfg.chip.bytes = 0x8000;
    cfg.chip.sectorSizes = {0x4000, 0x4000};
    cfg.chip.programPolls = programPolls;
    cfg.chip.erasePolls = erasePolls;
    return std::make_unique<LaneBank>(cfg);
}

// A routine image from just family, bus width and byte order, the rest of the tag at its defaults.
std::vector<uint8_t> Routine(uint8_t family, uint8_t width, bool little = false) {
    routine::Tag tag;
    tag.family = family;
    tag.busWidth = width;
    tag.littleEndian = little ? 1 : 0;
    return routine::BuildImage(tag);
}

constexpr uint64_t B = FakeCpu::kRam;

// Polls like the board: the routine advances, then every chip ticks. Returns the
// polls taken, or -1 when the routine did not finish within `limit`.
int RunToEnd(ResidentRunner& r, FakeCpu& cpu, int limit = 1000) {
    // Counting from 1, the return is the number of polls; the bank ticks even after the finishing
    // poll.
    for (int i = 1; i <= limit; ++i) {
        const bool done = r.Poll(cpu);
        cpu.Bank().Tick();
        if (done) return i;
    }
    return -1;
}

// Each rejected case differs from the accepted last one in one respect: content, family, byte
// order or entry address.
TEST(RoutineRunner, UnrecognisedCodeRunsAway) {
    FakeCpu cpu(0, true, Bank(ChipFamily::Amd, 1, 2));
    ResidentRunner r;
    EXPECT_FALSE(r.Start(cpu, B));  // nothing downloaded
    auto image = Routine(routine::kCpu32, 2);
    image[100] ^= 1;  // one byte corrupted
    cpu.Load(B, image);
    EXPECT_FALSE(r.Start(cpu, B));
    cpu.Load(B, Routine(routine::kColdFire, 2));  // another family's code
    EXPECT_FALSE(r.Start(cpu, B));
    cpu.Load(B, Routine(routine::kCpu32, 2, /*little=*/true));  // the other byte order
    EXPECT_FALSE(r.Start(cpu, B));
    cpu.Load(B, Routine(routine::kCpu32, 2));
    EXPECT_FALSE(r.Start(cpu, B + 2));  // not its entry point
    EXPECT_TRUE(r.Start(cpu, B));
}

TEST(RoutineRunner, SelfTestTakesTheConfiguredPollsPerFamily) {
    struct Fam {
        uint8_t family;
        int cpuType, d0, a0, pc;
    };
    // Register numbers differ by CPU type: d0, a0 and pc give the first data register, first
    // address register and program counter in each layout.
    for (const Fam f : {Fam{routine::kCpu32, 0, 0, 8, 16}, Fam{routine::kFidoA, 76, 0x8000, 0x8008, 0x8011},
                        Fam{routine::kColdFire, 4, 0, 8, 21}}) {
        FakeCpu cpu(f.cpuType, true, Bank(ChipFamily::Amd, 1, 2));
        cpu.Load(B, Routine(f.family, 2));
        // D7 holds the command, 0 here; D5 starts non-zero so that its final 0 shows the routine
        // wrote it.
        cpu.regs[f.d0 + 7] = 0;
        cpu.regs[f.d0 + 5] = 0x4E52;
        ResidentRunner r;
        // With runPolls 4 the routine must finish on exactly the fourth poll.
        r.runPolls = 4;
        ASSERT_TRUE(r.Start(cpu, B));
        EXPECT_EQ(RunToEnd(r, cpu), 4);
        EXPECT_EQ(cpu.Reg(f.d0 + 1), 0xD1u);
        EXPECT_EQ(cpu.Reg(f.d0 + 2), 0xD2u);
        EXPECT_EQ(cpu.Reg(f.a0 + 1), 0xA1u);
        EXPECT_EQ(cpu.Reg(f.a0 + 2), 0xA2u);
        EXPECT_EQ(cpu.Reg(f.d0 + 5), 0u);
        EXPECT_NE(cpu.Reg(f.pc), B);  // stopped at the routine's halt point
    }
}

// A routine that never ends is only seen by polling out; an interrupted one still ends, with the
// injected status.
TEST(RoutineRunner, FaultsNeverEndAndInterruptedStatus) {
    FakeCpu cpu(0, true, Bank(ChipFamily::Amd, 1, 2));
    cpu.Load(B, Routine(routine::kCpu32, 2));
    ResidentRunner r;
    r.faults.neverEnds = true;
    ASSERT_TRUE(r.Start(cpu, B));
    EXPECT_EQ(RunToEnd(r, cpu, 200), -1);
    r.faults = RunnerFaults();
    r.faults.interruptedStatus = 3;
    r.faults.staleStopPolls = 1;
    ASSERT_TRUE(r.Start(cpu, B));
    // With staleStopPolls 1 the first query after Start reports a stale stop, the next does not.
    EXPECT_TRUE(r.StaleStopped());
    EXPECT_FALSE(r.StaleStopped());
    EXPECT_GT(RunToEnd(r, cpu), 0);
    EXPECT_EQ(cpu.Reg(5), 3u);
}

// Program through the contract: steps at B+976, data at B+1024.
void SetUpProgram(FakeCpu& cpu, uint32_t code, uint32_t width, const std::vector<uint8_t>& data, uint32_t flash,
                  const std::vector<std::pair<uint32_t, uint32_t>>& steps, uint32_t mask, bool sum = true) {
    // Each step becomes eight bytes, address then data, each big-endian: {0xAAA, 0xAA} gives 00 00
    // 0A AA 00 00 00 AA, and the 48 bytes before 1024 hold six steps.
    std::vector<uint8_t> table;
    for (auto [a, d] : steps)
        for (uint32_t v : {a, d})
            for (int i = 3; i >= 0; --i) table.push_back(static_cast<uint8_t>(v >> (8 * i)));
    cpu.Load(B + 976, table);
    cpu.Load(B + 1024, data);
    // The program job compares D5 with this byte sum; a mismatch ends with status 2, as the
    // bad-download test shows.
    uint32_t s = 0;
    for (uint8_t b : data) s += b;
    cpu.regs[2] = cpu.regs[6] = width;
    // D3 counts bus-width units, not bytes: four bytes at width 2 give 2.
    cpu.regs[3] = static_cast<uint32_t>(data.size() / width);
    cpu.regs[4] = static_cast<uint32_t>(steps.size());
    cpu.regs[5] = sum ? s : 0;
    cpu.regs[7] = code;
    // Indices 8 + n are the address registers: A3 the data, A4 the flash address, A5 the step
    // table, A6 the status mask.
    cpu.regs[8 + 3] = B + 1024;
    cpu.regs[8 + 4] = flash;
    cpu.regs[8 + 5] = B + 976;
    cpu.regs[8 + 6] = mask;
}

// Four bytes at width 2 are two writes; with programPolls 2 each must be waited out, so at least
// four polls.
TEST(RoutineRunner, ProgramWaitsForTheChipOnEveryWrite) {
    FakeCpu cpu(0, true, Bank(ChipFamily::Amd, 1, 2, /*programPolls=*/2));
    cpu.Load(B, Routine(routine::kCpu32, 2));
    std::vector<uint8_t> data = {0x12, 0x34, 0x56, 0x78};
    SetUpProgram(cpu, 3, 2, data, 0x100, {{0xAAA, 0xAA}, {0x554, 0x55}, {0xAAA, 0xA0}}, 0);
    ResidentRunner r;
    r.runPolls = 1;
    ASSERT_TRUE(r.Start(cpu, B));
    const int polls = RunToEnd(r, cpu);
    EXPECT_GE(polls, 4);  // two writes of two polls each
    EXPECT_EQ(cpu.Reg(5), 0u);
    uint8_t back[4];
    cpu.Bank().Peek(0x100, back, 4);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 4), data);
}

TEST(RoutineRunner, IntelProgramChecksTheStatusRegister) {
    // Two byte-wide Intel chips make the 16-bit bus, so data 0x4040 and mask 0x8080 carry one byte
    // per chip.
    FakeCpu cpu(0, true, Bank(ChipFamily::Intel, 2, 1, 1));
    cpu.Load(B, Routine(routine::kCpu32, 2));
    cpu.Bank().SetSectorProtected(1, true);
    std::vector<uint8_t> data = {0x00, 0x11, 0x22, 0x33};
    SetUpProgram(cpu, 6, 2, data, 0x8000, {{0, 0x4040}}, 0x8080);
    ResidentRunner r;
    ASSERT_TRUE(r.Start(cpu, B));
    ASSERT_GT(RunToEnd(r, cpu), 0);
    // The protected sector fails with status 0xFFFF and A4 (register 12) left at flash address
    // 0x8000.
    EXPECT_EQ(cpu.Reg(5), 0xFFFFu);
    EXPECT_EQ(cpu.Reg(12), 0x8000u);
    EXPECT_EQ(cpu.Bank().Chip(0).Mode(), "read-array");  // left readable
    // Flash address 0x0010 lies in unprotected sector 0, so the same data programs with status 0.
    SetUpProgram(cpu, 6, 2, data, 0x0010, {{0, 0x4040}}, 0x8080);
    ASSERT_TRUE(r.Start(cpu, B));
    ASSERT_GT(RunToEnd(r, cpu), 0);
    EXPECT_EQ(cpu.Reg(5), 0u);
}

// Host-side faults get their own statuses, not the flash's 0xFFFF: 2 for a data sum mismatch, 1
// for a moved step table or an unknown command.
TEST(RoutineRunner, BadDownloadOrTableIsNotAFlashResult) {
    FakeCpu cpu(0, true, Bank(ChipFamily::Amd, 1, 2));
    cpu.Load(B, Routine(routine::kCpu32, 2));
    std::vector<uint8_t> data = {1, 2};
    ResidentRunner r;
    SetUpProgram(cpu, 3, 2, data, 0x100, {}, 0);
    cpu.regs[5] = 99;  // byte sum of another block
    ASSERT_TRUE(r.Start(cpu, B));
    ASSERT_GT(RunToEnd(r, cpu), 0);
    EXPECT_EQ(cpu.Reg(5), 2u);
    SetUpProgram(cpu, 3, 2, data, 0x100, {}, 0);
    cpu.regs[13] = B;  // step table elsewhere
    ASSERT_TRUE(r.Start(cpu, B));
    ASSERT_GT(RunToEnd(r, cpu), 0);
    EXPECT_EQ(cpu.Reg(5), 1u);
    // No fresh SetUpProgram: this run starts from the registers the previous run left.
    cpu.regs[7] = 9;  // unknown command
    ASSERT_TRUE(r.Start(cpu, B));
    ASSERT_GT(RunToEnd(r, cpu), 0);
    EXPECT_EQ(cpu.Reg(5), 1u);
}

TEST(RoutineRunner, AnAbsurdCountEndsAsABusErrorWithoutAHugeBuffer) {
    // D3 = $FFFFFFFF: far more than the 8K of RAM the buffer lies in. Each job ends
    // with status 2 at the first byte the memory does not hold.
    struct Case {
        const char* name;
        uint32_t code, width;
    } cases[] = {{"program", 3, 8}, {"page write", 5, 8}, {"Intel program", 6, 8}, {"verify", 4, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCpu cpu(0, true, Bank(ChipFamily::Amd, 1, 2));
        cpu.Load(B, Routine(routine::kCpu32, 2));
        SetUpProgram(cpu, c.code, c.width, {}, 0x100, {}, 0);
        // A count of 0xFFFFFFFF units runs the data pointer past RAM, which must end each job with
        // status 2.
        cpu.regs[3] = 0xFFFFFFFFu;
        if (c.code == 4) cpu.regs[8 + 4] = B + 1024;  // verify: the buffer is at A4
        ResidentRunner r;
        ASSERT_TRUE(r.Start(cpu, B));
        ASSERT_GT(RunToEnd(r, cpu), 0);
        EXPECT_EQ(cpu.Reg(5), 2u);
    }
}

TEST(RoutineRunner, EraseWaitsForTheChipAndChecksTheSector) {
    FakeCpu cpu(0, true, Bank(ChipFamily::Amd, 1, 2, 0, /*erasePolls=*/6));
    cpu.Load(B, Routine(routine::kCpu32, 2));
    const uint8_t zero[2] = {0, 0};
    // Zeros at 0x4010 make the result fail unless the sector at 0x4000 was really erased.
    cpu.Bank().Poke(0x4010, zero, 2);
    // With no data, D3 is 0 and the job is the six steps, filling the table space: the AMD
    // sector-erase sequence ending inside the sector at 0x4002.
    SetUpProgram(cpu, 3, 2, {}, 0x4000,
                 {{0xAAA, 0xAA}, {0x554, 0x55}, {0xAAA, 0x80}, {0xAAA, 0xAA}, {0x554, 0x55}, {0x4002, 0x30}}, 0);
    ResidentRunner r;
    r.runPolls = 1;
    ASSERT_TRUE(r.Start(cpu, B));
    EXPECT_GE(RunToEnd(r, cpu), 6);
    EXPECT_EQ(cpu.Reg(5), 0u);
    uint8_t back[2];
    cpu.Bank().Peek(0x4010, back, 2);
    EXPECT_EQ(back[0], 0xFF);
}

// One page-write chip of 32 KB in pages of 128 bytes, unlocked at $5555/$2AAA.
std::unique_ptr<LaneBank> PageBank(unsigned programPolls, unsigned chipErasePolls) {
    BankConfig cfg;
    cfg.chip.family = ChipFamily::Page;
    cfg.chip.bytes = 0x8000;  // the unlock addresses lie inside the chip
    cfg.chip.sectorSizes.assign(0x8000 / 0x80, 0x80);
    cfg.chip.unlock1 = 0x5555;
    cfg.chip.unlock2 = 0x2AAA;
    cfg.chip.addressMask = 0x7FFF;
    cfg.chip.programPolls = programPolls;
    cfg.chip.chipErasePolls = chipErasePolls;
    return std::make_unique<LaneBank>(cfg);
}

// An erase whose cycles the chip did not take never reports done, even where the
// flash already reads blank; the chip's own chip erase does.
TEST(RoutineRunner, AnEraseThatDidNotHappenIsAFlashFailure) {
    FakeCpu cpu(0, true, PageBank(0, 3));
    cpu.Load(B, Routine(routine::kCpu32, 1));
    const uint8_t used[2] = {0x12, 0x34};
    cpu.Bank().Poke(0x1000, used, 2);
    const std::vector<std::pair<uint32_t, uint32_t>> sectorErase = {
        {0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0x80}, {0x5555, 0xAA}, {0x2AAA, 0x55}, {0x0001, 0x30}};
    SetUpProgram(cpu, 3, 1, {}, 0x0000, sectorErase, 0);
    ResidentRunner r;
    ASSERT_TRUE(r.Start(cpu, B));
    ASSERT_GT(RunToEnd(r, cpu), 0);
    EXPECT_EQ(cpu.Reg(5), 0xFFFFu);  // the first byte is blank, but nothing was erased
    EXPECT_EQ(cpu.Reg(12), 0x0000u);
    uint8_t back[2];
    cpu.Bank().Peek(0x1000, back, 2);
    EXPECT_EQ(back[0], 0x12);

    std::vector<std::pair<uint32_t, uint32_t>> chipErase = sectorErase;
    // Only the last step changes, to 0x10 at 0x5555, the chip-erase command.
    chipErase.back() = {0x5555, 0x10};
    SetUpProgram(cpu, 3, 1, {}, 0x0000, chipErase, 0);
    ASSERT_TRUE(r.Start(cpu, B));
    ASSERT_GE(RunToEnd(r, cpu), 3);
    EXPECT_EQ(cpu.Reg(5), 0u);
    cpu.Bank().Peek(0x1000, back, 2);
    EXPECT_EQ(back[0], 0xFF);
    EXPECT_EQ(back[1], 0xFF);
}

// A whole 128-byte page at 0x100, a page boundary, in one page-write job; D5 starts 0 instead of
// the byte sum.
TEST(RoutineRunner, PageWriteChipTakesTheWholePage) {
    FakeCpu cpu(0, true, PageBank(2, 0));
    cpu.Load(B, Routine(routine::kCpu32, 1));
    std::vector<uint8_t> page(0x80);
    for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint8_t>(i);
    SetUpProgram(cpu, 5, 1, page, 0x100, {{0x5555, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0xA0}}, 0, /*sum=*/false);
    ResidentRunner r;
    ASSERT_TRUE(r.Start(cpu, B));
    ASSERT_GT(RunToEnd(r, cpu), 0);
    EXPECT_EQ(cpu.Reg(5), 0u);
    std::vector<uint8_t> back(0x80);
    cpu.Bank().Peek(0x100, back.data(), back.size());
    EXPECT_EQ(back, page);
}

}  // namespace
