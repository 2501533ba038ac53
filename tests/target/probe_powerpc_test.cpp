// The PowerPC families of the flash engine over a recording fake driver library that
// keeps a register file: the exact order of the debug commands around every start
// (golden per family), the register roles, the preparations, the results' wording,
// the MPC8540 preparation, the MPC5554 driver-image calls and their error texts, and
// the faults mended in them.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "files/LargeIniFile.h"
#include "link_fixture.h"
#include "target/Probe.h"
#include "test_support.h"

using namespace linktest;

namespace {

constexpr uint64_t kB = 0x00200000;
constexpr unsigned kR0 = 2048;

std::string Hex(uint64_t v) {
    char b[24];
    std::snprintf(b, sizeof b, "%llX", static_cast<unsigned long long>(v));
    return b;
}

class PowerPcProbe : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        FakeLibrary::Respond() = [this](const uint8_t* c, uint8_t* r) { Answer(c, r); };
    }

    void Answer(const uint8_t* c, uint8_t* r) {
        r[1] = c[1];
        r[2] = status;
        r[3] = 0;
        if (c[1] == 0x30) {
            AnswerRegisterRead(c, r, [this](unsigned n) { return Reg(n); });
            if (failRead == static_cast<int>(FirstRegister(c))) r[3] = 17;
        } else if (c[1] == 0x31) {
            StoreRegisterWrite(c, regs);
            if (failWrite == static_cast<int>(FirstRegister(c))) r[3] = 17;
        } else if (c[1] == 0x32) {  // read memory: the bytes the test put there
            const uint32_t a = uint32_t{c[2]} << 24 | c[3] << 16 | c[4] << 8 | c[5];
            r[4] = c[7];
            for (unsigned i = 0; i < c[7]; ++i) r[5 + i] = memory.count(a + i) ? memory[a + i] : 0;
        }
        if (c[1] == 0x20) {  // what the code run leaves
            if (dbsrAfterRun >= 0) regs[304] = static_cast<uint32_t>(dbsrAfterRun);
            if (driverReturn >= 0) regs[kR0 + 3] = static_cast<uint32_t>(driverReturn);
            if (runStatus >= 0) r[2] = status = static_cast<uint8_t>(runStatus);
        }
        if (failCommand == c[1]) r[3] = 17;
    }
    uint32_t Reg(unsigned n) const {
        auto it = regs.find(n);
        return it != regs.end() ? it->second : 0;
    }

    void Init(uint8_t cpuType, const std::string& cpuName = "cpu", const std::string& vendor = "AMD",
              const std::string& commands = "AMD:LV8/16", uint64_t registerBase = 0, uint64_t flashBase = 0,
              uint64_t ramStart = kB, std::vector<TProbeTlbEntry> tlb = {}) {
        probe.Initialize(vendor, "chip", ramStart, commands, ini_.get(), false, false, cpuType, cpuName, ramStart,
                         flashBase, 1, 16 * 8, 32, registerBase, false, home_, static_cast<uint32_t>(tlb.size()),
                         tlb.empty() ? nullptr : tlb.data());
        FakeLibrary::Sent().clear();
        sink.Clear();
    }

    // The commands sent since the last clear, in a short form: R<first>-<last> (block
    // read), r<n> (one register read), W<n>=<v> (one register), W<n>x<count>, STEP,
    // RUN, RUN@<a>, STOP, M<a>=<bytes> (WriteMemory), B<a>+<len> (WriteBigMemory),
    // RM<a> (ReadMemory), OPT<v>, POLL.
    std::vector<std::string> Trace() const {
        std::vector<std::string> out;
        for (const auto& c : FakeLibrary::Sent()) {
            const uint32_t a32 = uint32_t{c[2]} << 24 | c[3] << 16 | c[4] << 8 | c[5];
            switch (c[1]) {
                case 0x30: {
                    const unsigned first = c[2] << 8 | c[3], last = c[4] << 8 | c[5];
                    out.push_back(first == last ? "r" + std::to_string(first)
                                                : "R" + std::to_string(first) + "-" + std::to_string(last));
                    break;
                }
                case 0x31: {
                    const unsigned first = c[2] << 8 | c[3], count = c[4] / 4u;
                    if (count <= 4) {
                        // A few registers with their values: "W308=C0800000,0".
                        std::string values;
                        for (unsigned i = 0; i < count; ++i) {
                            const size_t at = 5 + 4 * i;
                            const uint32_t v = uint32_t{c[at]} << 24 | c[at + 1] << 16 | c[at + 2] << 8 | c[at + 3];
                            values += (i ? "," : "") + Hex(v);
                        }
                        out.push_back("W" + std::to_string(first) + "=" + values);
                    } else {
                        out.push_back("W" + std::to_string(first) + "x" + std::to_string(count));
                    }
                    break;
                }
                case 0x25: out.push_back("STEP"); break;
                case 0x20: out.push_back("RUN"); break;
                case 0x21: out.push_back("RUN@" + Hex(a32)); break;
                case 0x22: out.push_back("STOP"); break;
                case 0x33: {
                    std::string bytes;
                    for (unsigned i = 0; i < c[8]; ++i) bytes += (i ? " " : "") + Hex(c[9 + i]);
                    out.push_back("M" + Hex(a32) + "=" + bytes);
                    break;
                }
                case 0x40: out.push_back("B" + Hex(a32) + "+" + std::to_string(c[9] << 8 | c[10])); break;
                case 0x32: out.push_back("RM" + Hex(a32)); break;
                case 0x18: out.push_back("OPT" + std::to_string(c[2])); break;
                case 0x00: out.push_back("POLL"); break;
                default: out.push_back("?" + Hex(c[1])); break;
            }
        }
        return out;
    }
    // The register values of the last block write (r0-r31), by register number.
    std::map<unsigned, uint32_t> LastBlock() const {
        for (auto it = FakeLibrary::Sent().rbegin(); it != FakeLibrary::Sent().rend(); ++it) {
            const auto& c = *it;
            if (c[1] != 0x31 || c[4] != 128) continue;
            std::map<unsigned, uint32_t> out;
            for (unsigned i = 0; i < 32; ++i) {
                uint32_t v = 0;
                for (int k = 0; k < 4; ++k) v = (v << 8) | c[5 + 4 * i + k];
                out[i] = v;
            }
            return out;
        }
        return {};
    }

    std::map<unsigned, uint32_t> regs;
    std::map<uint32_t, uint8_t> memory;
    uint8_t status = 4;
    int failCommand = -1, failRead = -1, failWrite = -1;
    int64_t dbsrAfterRun = -1;  // DBSR after a run (-1: as written)
    int64_t driverReturn = -1;  // r3 after a run (-1: as written)
    int runStatus = -1;         // the status of every reply from a run on (-1: unchanged)
    std::unique_ptr<TLargeIniFile> ini_;
    std::string home_;
    TFlashProbe probe{&link};
};

// ---------------------------------------------------------------- golden orders

const std::vector<std::string> kBlockIo = {"R2048-2079", "r2147"};
std::vector<std::string> Cat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
const std::vector<std::string> kWrite = {"W2048x32", "W2147=200000"};

TEST_F(PowerPcProbe, ChecksumStartOrderPerFamily) {
    struct Case {
        const char* name;
        uint8_t cpuType;
        std::vector<std::string> trace;
    } cases[] = {
        {"BDM (MPC8260)", 8, Cat({kBlockIo, kWrite, {"RUN"}})},
        {"40x (405)", 7, Cat({kBlockIo, kWrite, {"STEP", "W1008=FFFFFFFF", "RUN"}})},
        {"Book-E", 104,
         Cat({kBlockIo, kWrite, {"W304=FFFFFFFF", "W2146=2000200", "W308=81000000", "RUN", "r304", "W304=1000000"}})},
        {"MPC740", 82, Cat({{"W1010=FFF00702"}, kBlockIo, kWrite, {"STEP", "RUN"}})},
        {"MPC8540", 86, Cat({kBlockIo, kWrite, {"W1008=FFFFFFFF", "W2146=2000200", "RUN"}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Init(c.cpuType);
        ASSERT_TRUE(probe.StartChecksum(0x1000, 0x1400));
        EXPECT_EQ(Trace(), c.trace);
        const auto b = LastBlock();
        EXPECT_EQ(b.at(0), 0u);
        EXPECT_EQ(b.at(1), 0x1000u);
        EXPECT_EQ(b.at(2), 0x400u);
        EXPECT_EQ(b.at(5), 0u);
        EXPECT_EQ(b.at(7), 1u);
    }
}

TEST_F(PowerPcProbe, ProgramAndVerifyStartOrderPerFamily) {
    const std::vector<std::string> dl = {"B200400+256"};
    struct Case {
        const char* name;
        uint8_t cpuType;
        std::vector<std::string> program, verify;
    } cases[] = {
        {"BDM", 8, Cat({dl, kWrite, {"RUN"}}), Cat({{"B200400+256"}, kWrite, {"RUN"}})},
        {"40x", 7, Cat({dl, kWrite, {"STEP", "W1008=FFFFFFFF", "RUN"}}),
         Cat({{"B200400+256"}, kBlockIo, kWrite, {"STEP", "W1008=FFFFFFFF", "RUN"}})},
        {"Book-E", 105,
         Cat({{"W2146=200", "W308=81000000"}, dl, kWrite,
              {"W1008=FFFFFFFF", "W2146=2000200", "W308=81000000", "W304=FFFFFFFF", "RUN"}}),
         Cat({{"B200400+256"}, kBlockIo, kWrite,
              {"STEP", "W304=FFFFFFFF", "W2146=2000200", "W308=81000000", "RUN", "r304", "W304=1000000"}})},
        {"MPC745", 83, Cat({{"W1010=FFF00702"}, dl, kWrite, {"STEP", "RUN"}}),
         Cat({{"W1010=FFF00702", "B200400+256"}, kBlockIo, kWrite, {"STEP", "RUN"}})},
        {"MPC8540", 86, Cat({dl, kWrite, {"W1008=FFFFFFFF", "W2146=2000200", "RUN"}}),
         Cat({{"B200400+256"}, kBlockIo, kWrite, {"STEP", "W1008=FFFFFFFF", "W2146=2000200", "RUN"}})},
    };
    std::vector<uint8_t> data(256);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Init(c.cpuType);
        ASSERT_TRUE(probe.ProgramBlock(256, 4, 0x4000, 2, 0, 0, 0, 0, false, "AMD:LV8/16", data.data()));
        EXPECT_EQ(Trace(), c.program);
        auto b = LastBlock();
        EXPECT_EQ(b.at(2), 4u);
        EXPECT_EQ(b.at(3), 64u);
        EXPECT_EQ(b.at(5), TFlashProbe::ByteSum(256, data.data()));
        EXPECT_EQ(b.at(6), 4u);
        EXPECT_EQ(b.at(7), 3u);
        EXPECT_EQ(b.at(8), kB + 1024);
        EXPECT_EQ(b.at(9), 0x4000u);
        EXPECT_EQ(b.at(15), kB + 976);
        EXPECT_EQ(b.at(16), 256u);
        FakeLibrary::Sent().clear();
        ASSERT_TRUE(probe.StartVerify(32, 256, 0x4000, data.data()));
        EXPECT_EQ(Trace(), c.verify);
        b = LastBlock();
        EXPECT_EQ(b.at(1), 0x4000u);
        EXPECT_EQ(b.at(2), 256u);
        EXPECT_EQ(b.at(3), kB + 1024);
        EXPECT_EQ(b.at(7), 4u);
    }
}

TEST_F(PowerPcProbe, SelfTestOrderAndSignature) {
    struct Case {
        uint8_t cpuType;
        std::vector<std::string> trace;
    } cases[] = {
        {88, Cat({kBlockIo, kWrite, {"RUN"}})},
        {84, Cat({kBlockIo, kWrite, {"W1008=FFFFFFFF", "RUN"}})},
        {104, Cat({kBlockIo, kWrite, {"W1008=FFFFFFFF", "RUN"}})},  // the 40x self-test
        {82, Cat({kBlockIo, kWrite, {"RUN"}})},
        {86, Cat({kBlockIo, kWrite, {"W1008=FFFFFFFF", "W2146=2000200", "RUN"}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.cpuType));
        Init(c.cpuType);
        ASSERT_TRUE(probe.Test());
        EXPECT_EQ(Trace(), c.trace);
        regs[kR0 + 1] = 0xD1;
        regs[kR0 + 2] = 0xD2;
        regs[kR0 + 3] = 0xA1;
        regs[kR0 + 4] = 0xA2;
        EXPECT_TRUE(probe.TestReply());
        regs[kR0 + 4] = 0xA3;
        EXPECT_FALSE(probe.TestReply());
        regs.clear();
    }
}

// ---------------------------------------------------------------- preparations

TEST_F(PowerPcProbe, BdmPreparationPerChip) {
    regs[638] = 0xFF000034;
    Init(2, "MPC860");
    ASSERT_TRUE(probe.InitializeRegisters());
    EXPECT_EQ(Trace(), (std::vector<std::string>{"W149=20024000", "r638", "MFF000004=FF FF FF 88"}));
    Init(2, "MPC555");
    regs[638] = 0x30200000;
    ASSERT_TRUE(probe.InitializeRegisters());
    EXPECT_EQ(Trace(), (std::vector<std::string>{"W149=20024000", "r638", "W638=30200800", "M2FC004=FF FF FF 88"}));
    Init(2, "MPC505");
    ASSERT_TRUE(probe.InitializeRegisters());
    EXPECT_EQ(Trace(), (std::vector<std::string>{"W149=20024000"}));
    Init(8, "MPC8260");  // no preparation for the other BDM codes
    ASSERT_TRUE(probe.InitializeRegisters());
    EXPECT_TRUE(Trace().empty());
}

// A failed IMMR read ends the preparation: nothing is written on the strength of it.
TEST_F(PowerPcProbe, FailedImmrReadWritesNothing) {
    for (const char* chip : {"MPC860", "MPC555"}) {
        SCOPED_TRACE(chip);
        Init(2, chip);
        failRead = 638;
        EXPECT_FALSE(probe.InitializeRegisters());
        EXPECT_EQ(Trace(), (std::vector<std::string>{"W149=20024000", "r638"}));
        failRead = -1;
    }
    Init(2, "MPC555");
    failWrite = 638;
    EXPECT_FALSE(probe.InitializeRegisters());
    EXPECT_EQ(sink.Last(), "Unable To Write to Target IMMR Register");
    EXPECT_EQ(Trace().back(), "W638=800");
}

TEST_F(PowerPcProbe, PreparationsOf40xBookEAnd7xx) {
    regs[2146] = 0x1000;
    Init(100, "401Gx");
    ASSERT_TRUE(probe.InitializeRegisters());
    EXPECT_EQ(Trace(), (std::vector<std::string>{"W1010=83000000", "W1008=FFFFFFFF", "r2146", "W2146=1200",
                                                 "W27=1200", "W26=200000"}));
    Init(104);
    ASSERT_TRUE(probe.InitializeRegisters());
    EXPECT_EQ(Trace(), (std::vector<std::string>{"W2146=200", "W308=81000000"}));
    Init(83);
    ASSERT_TRUE(probe.InitializeRegisters());
    EXPECT_EQ(Trace(), (std::vector<std::string>{"W1010=FFF00702"}));

    // An IOP480 whose target option is refused keeps its early way out: True, nothing more.
    Init(100, "IOP480");
    failCommand = 0x18;
    EXPECT_TRUE(probe.InitializeRegisters());
    EXPECT_EQ(Trace(), (std::vector<std::string>{"OPT97"}));
    failCommand = -1;
}

// Preparations report a failed command instead of going on as if it had worked.
TEST_F(PowerPcProbe, PreparationsFailAfterAFailedCommand) {
    struct Case {
        uint8_t cpuType;
        int failWrite;
        size_t sent;
    } cases[] = {{100, 1008, 2}, {100, 2146, 4}, {104, 2146, 1}, {104, 308, 2}, {82, 1010, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.cpuType) + " " + std::to_string(c.failWrite));
        Init(c.cpuType);
        failWrite = c.failWrite;
        EXPECT_FALSE(probe.InitializeRegisters());
        EXPECT_EQ(Trace().size(), c.sent);
        failWrite = -1;
    }
}

// The Book-E acknowledgement writes DBSR only on the strength of a value read cleanly.
TEST_F(PowerPcProbe, BookEAcknowledgesTheDebugEventOnlyAfterACleanRead) {
    Init(104);
    dbsrAfterRun = 0x01000000;
    ASSERT_TRUE(probe.StartBlankCheck(0, 16));
    EXPECT_EQ(Trace().back(), "W304=1000000");
    Init(104);
    dbsrAfterRun = 0x00800000;
    ASSERT_TRUE(probe.StartBlankCheck(0, 16));
    EXPECT_EQ(Trace().back(), "r304");
    Init(104);
    dbsrAfterRun = 0x01000000;
    failRead = 304;
    ASSERT_TRUE(probe.StartBlankCheck(0, 16));
    EXPECT_EQ(Trace().back(), "r304");
}

// ---------------------------------------------------------------- CMF

TEST_F(PowerPcProbe, CmfProgramAndEraseBlocks) {
    Init(2, "MPC555", "MotCMF", "MOTOROLA:CMF");
    ASSERT_TRUE(probe.ProgramBlock(0, 4, 0x10000, 1, 3, 0x0, 0, 0, true, "MOTOROLA:CMF", nullptr));
    EXPECT_EQ(Trace(), Cat({kWrite, {"RUN"}}));  // no data download
    auto b = LastBlock();
    EXPECT_EQ(b.at(3), 0u);
    EXPECT_EQ(b.at(4), 4u);
    EXPECT_EQ(b.at(5), 0xFFFFu);
    EXPECT_EQ(b.at(6), 0x2000u);
    EXPECT_EQ(b.at(7), 7u);
    EXPECT_EQ(b.at(10), 0u);
    EXPECT_EQ(b.at(13), 850u);

    std::vector<uint8_t> data(64, 0x5A);
    ASSERT_TRUE(probe.ProgramBlock(64, 1, 0x40040, 1, 1, 0x40000, 0, 0, false, "MOTOROLA:CMF", data.data()));
    b = LastBlock();
    EXPECT_EQ(b.at(3), 64u);
    EXPECT_EQ(b.at(4), 0u);
    EXPECT_EQ(b.at(5), 64u * 0x5A);
    EXPECT_EQ(b.at(6), 0x8000u);
    EXPECT_EQ(b.at(9), 0x40040u);
    EXPECT_EQ(b.at(10), 0x40000u);
    EXPECT_EQ(b.at(16), 64u);
}

// A block number outside 1..16 would send a mask that touches nothing and report
// success: it is refused. A whole-module erase (Erase, no data, block 0) sends the
// mask of every block.
TEST_F(PowerPcProbe, CmfBlockNumbersOutsideTheModuleAreRefused) {
    Init(2, "MPC555", "MotCMF", "MOTOROLA:CMF");
    std::vector<uint8_t> data(64, 0);
    for (uint32_t block : {0u, 17u, 33u}) {
        SCOPED_TRACE(block);
        sink.Clear();
        FakeLibrary::Sent().clear();
        EXPECT_FALSE(probe.ProgramBlock(64, 1, 0x100, 1, block, 0, 0, 0, false, "MOTOROLA:CMF", data.data()));
        EXPECT_EQ(sink.Last(), "CMF block number " + std::to_string(block) + " is not between 1 and 16");
        EXPECT_TRUE(Trace().empty());
    }
    FakeLibrary::Sent().clear();
    ASSERT_TRUE(probe.ProgramBlock(0, 4, 0, 1, 0, 0, 0, 0, true, "MOTOROLA:CMF", nullptr));
    EXPECT_EQ(LastBlock().at(6), 0xFFFFu);
}

// ---------------------------------------------------------------- results

TEST_F(PowerPcProbe, ResultsAndTheirWording) {
    Init(2, "MPC860");
    // Blank check: the address as the routine left it.
    ASSERT_TRUE(probe.StartBlankCheck(0x4000, 0x5000));
    regs[kR0 + 5] = 0xFFFF;
    regs[kR0 + 1] = 0x4000;
    regs[kR0 + 0] = 0x12F7;
    regs[2147] = kB + 0x100;
    uint64_t fail = 0;
    uint32_t value = 0;
    EXPECT_FALSE(probe.GetBlankCheckResult(fail, value));
    EXPECT_EQ(fail, 0x4000u);
    EXPECT_EQ(value, 0xF7u);
    EXPECT_EQ(sink.Count(), 0u);

    // Program: a flash failure names r1; another status is an interruption.
    regs[kR0 + 5] = 0x1FFFF;
    regs[kR0 + 1] = 0x4321;
    EXPECT_FALSE(probe.GetProgramResult(fail));
    EXPECT_EQ(fail, 0x4321u);
    EXPECT_EQ(sink.Count(), 0u);
    regs[kR0 + 5] = 2;
    EXPECT_FALSE(probe.GetProgramResult(fail));
    EXPECT_EQ(sink.Last(), "Operation interrupted by target processor");
    EXPECT_EQ(fail, 0u);

    // Verify: its own wording, and every output cleared.
    uint32_t expected = 9, actual = 9;
    EXPECT_FALSE(probe.GetVerifyResult(fail, expected, actual));
    EXPECT_EQ(sink.Last(), "Operation Interrupted by Target");
    EXPECT_EQ(fail, 0u);
    EXPECT_EQ(expected, 0u);
    EXPECT_EQ(actual, 0u);
    regs[kR0 + 5] = 0xFFFF;
    regs[kR0 + 1] = 0x5000;
    regs[kR0 + 4] = 0x1234;
    regs[kR0 + 0] = 0x5678;
    EXPECT_FALSE(probe.GetVerifyResult(fail, expected, actual));
    EXPECT_EQ(fail, 0x5000u);
    EXPECT_EQ(expected, 0x34u);
    EXPECT_EQ(actual, 0x78u);

    // Checksum: r0 when r5 is 0 and the routine ran.
    ASSERT_TRUE(probe.StartChecksum(0, 0x100));
    regs[kR0 + 5] = 0;
    regs[kR0 + 0] = 0x1FE00;
    regs[2147] = kB + 0x17C;
    uint32_t sum = 0;
    EXPECT_TRUE(probe.GetChecksum(sum));
    EXPECT_EQ(sum, 0x1FE00u);
    // A CPU that stopped at the entry never ran the job: no checksum.
    regs[2147] = kB;
    sink.Clear();
    EXPECT_FALSE(probe.GetChecksum(sum));
    EXPECT_EQ(sink.Last(), "Operation interrupted by target processor");
    regs[kR0 + 5] = 3;
    regs[2147] = kB + 0x17C;
    EXPECT_FALSE(probe.GetChecksum(sum));
}

// A failed block read after a failed status read: the verify says so and leaves the
// outputs alone.
TEST_F(PowerPcProbe, VerifyResultWithAFailedBlockRead) {
    Init(2, "MPC860");
    regs[kR0 + 5] = 2;
    failRead = 2048;
    uint64_t fail = 7;
    uint32_t expected = 8, actual = 9;
    EXPECT_FALSE(probe.GetVerifyResult(fail, expected, actual));
    EXPECT_EQ(sink.Last(), "ReadRegister Failed");
    EXPECT_EQ(expected, 8u);
    EXPECT_EQ(actual, 9u);
}

// ---------------------------------------------------------------- MPC8540

// CCSRBAR as the part holds it, at the first long of the CCSR block at `base`.
void PutCcsrbar(std::map<uint32_t, uint8_t>& memory, uint32_t base, uint32_t value) {
    for (int i = 0; i < 4; ++i) memory[base + static_cast<uint32_t>(i)] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

TEST_F(PowerPcProbe, Mpc8540PreparationWithTheDefaultTlbEntries) {
    // Every on-chip register is written in the CCSR block at the register base the
    // engine is handed, after CCSRBAR there was read.
    PutCcsrbar(memory, 0xE0000000u, 0x000E0000u);
    Init(86, "MPC8540", "AMD", "AMD:LV8/16", 0xE0000000u, 0xFF800000, 0);
    ASSERT_TRUE(probe.InitializeRegisters()) << sink.Last();
    const std::vector<std::string> want = {
        "RME0000000",
        "BE0005000+4", "BE0020E44+4", "BE0020000+4", "BE0020100+4", "BE0020000+4", "BFFFFF000+20",
        "W624=10050000", "W625=80000700", "W626=FF800008", "W627=FF80003F", "RUN@FFFFF000", "STOP",
        "W624=10080000", "W625=80000400", "W626=8", "W627=3F", "RUN@FFFFF000", "STOP",
        "BE0000020+4", "BE0020000+4", "BE0020000+4", "BE0020100+4",
        "BE0020000+4", "BE0020100+4", "BE0020000+4",
        "W2146=2000200", "W312=860", "W308=40800000", "W309=0", "W63=800", "W406=860", "W415=8F0",
        "M860=48 0 0 0", "M8F0=48 0 0 0"};
    EXPECT_EQ(Trace(), want);
    // The RAM start goes to the L2 SRAM window in the target's byte order, as every
    // other value: bytes 00 00 00 00 for RAM at 0, 00 01 00 00 for RAM at $10000.
    Init(86, "MPC8540", "AMD", "AMD:LV8/16", 0xE0000000u, 0xFF800000, 0x10000);
    ASSERT_TRUE(probe.InitializeRegisters());
    std::vector<std::vector<uint8_t>> window;  // every long written to L2SRBAR0, in order
    for (const auto& c : FakeLibrary::Sent()) {
        const uint32_t a = uint32_t{c[2]} << 24 | c[3] << 16 | c[4] << 8 | c[5];
        if (c[1] == 0x40 && a == 0xE0020100) window.emplace_back(c.begin() + 11, c.begin() + 15);
    }
    const std::vector<std::vector<uint8_t>> want2 = {{0xFF, 0xFE, 0, 0}, {0, 0, 0, 0}, {0, 1, 0, 0}};
    EXPECT_EQ(window, want2);
}

// The register base must be where CCSRBAR says it is, and one CCSRBAR can hold:
// otherwise nothing is written and the message says where the registers were sought.
TEST_F(PowerPcProbe, Mpc8540RegistersAreSoughtWhereTheDescriptionPutsThem) {
    struct Case {
        const char* name;
        uint64_t base;      // handed to the engine
        uint32_t ccsrbar;   // what the first long there reads
        const char* error;  // "" = prepared
    };
    const Case cases[] = {
        {"the reset place", 0xFF700000u, 0x000FF700u, ""},
        {"reserved bits read as set", 0xFF700000u, 0xFFFFF70Fu, ""},
        {"the value the part holds taken as an address", 0x000FF700u, 0x000FF700u,
         "CCSRBAR cannot place the MPC85x0 registers at $000FF700"},
        {"the address shifted out of 32 bits", 0xFF700000000ull, 0x000FF700u,
         "CCSRBAR cannot place the MPC85x0 registers at $00000FF700000000"},
        {"no base at all, RAM at 0 reading as a base of 0 would", 0, 0, "CCSRBAR cannot place the MPC85x0 registers at $00000000"},
        {"the description names another place", 0xE0000000u, 0x000FF700u,
         "MPC85x0 registers not found at $E0000000: CCSRBAR reads $000FF700, $000E0000 expected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        memory.clear();
        PutCcsrbar(memory, static_cast<uint32_t>(c.base), c.ccsrbar);
        Init(86, "MPC8540", "AMD", "AMD:LV8/16", c.base, 0xFF800000, 0);
        const bool ok = probe.InitializeRegisters();
        EXPECT_EQ(ok, std::string(c.error).empty());
        if (!ok) {
            EXPECT_EQ(sink.Last(), c.error);
            for (const std::string& t : Trace()) EXPECT_NE(t[0], 'B') << t;  // nothing written
        }
    }
}

TEST_F(PowerPcProbe, Mpc8540TlbEntriesAndTheStubFailures) {
    PutCcsrbar(memory, 0xFF700000u, 0x000FF700u);
    std::vector<TProbeTlbEntry> tlb(3);
    for (int i = 0; i < 3; ++i)
        for (int w = 0; w < 11; ++w) tlb[static_cast<size_t>(i)][static_cast<size_t>(w)] = 0x100 * (i + 1) + w;
    Init(86, "MPC8540", "AMD", "AMD:LV8/16", 0xFF700000u, 0xFF800000, 0, tlb);
    ASSERT_TRUE(probe.InitializeRegisters());
    const auto t = Trace();
    EXPECT_EQ(std::count(t.begin(), t.end(), "RUN@FFFFF000"), 3);
    EXPECT_NE(std::find(t.begin(), t.end(), "W628=304"), t.end());  // entry 3, word 4

    Init(86, "MPC8540", "AMD", "AMD:LV8/16", 0xFF700000u, 0xFF800000, 0);
    failCommand = 0x21;
    EXPECT_FALSE(probe.InitializeRegisters());
    EXPECT_EQ(sink.Last(), "Unable to Execute MPC85x0 TLB setup code");
    failCommand = -1;
    Init(86, "MPC8540", "AMD", "AMD:LV8/16", 0xFF700000u, 0xFF800000, 0);
    status = 0;  // the stub does not come back under control
    EXPECT_FALSE(probe.InitializeRegisters());
    EXPECT_EQ(sink.Last(), "Unable to Stop MPC85x0 TLB setup code");
    status = 4;
    Init(86, "MPC8540", "AMD", "AMD:LV8/16", 0xFF700000u, 0xFF800000, 0);
    failCommand = 0x40;
    EXPECT_FALSE(probe.InitializeRegisters());
    EXPECT_EQ(Trace().size(), 2u);  // the CCSRBAR read, then the first write
}

// ---------------------------------------------------------------- MPC5554 driver images

TEST_F(PowerPcProbe, DriverErrorTexts) {
    const std::pair<uint32_t, const char*> table[] = {
        {0x1, "RWE bit is set before flash operation"},
        {0x2, "EER bit is set before flash operation"},
        {0x4, "Program/erase for all blocks disabled"},
        {0x8, "Program/erase for boot block is disabled"},
        {0x10, "The SSD cannot operate on this part ID"},
        {0x20, "The flash module is disabled"},
        {0x700, "Source : Flash Content mismatch"},
        {0xB00, "Invalid Block Lock/Unlock Password"},
        {0x900, "Read-while-write error occurred"},
        {0x300, "High voltage operation is already in progress"},
        {0x500, "The erase operation is unsuccessful."},
        {0x600, "Non-blank Flash memory location encountered"},
        {0x100, "Alignment Error"},
        {0x200, "Address Range Error"},
        {0x400, "The program operation is unsuccessful."},
        {0x800, "Invalid Block Lock Indicator"},
        {0x1000, ""},
        {0x10700, "Source : Flash Content mismatch"},  // taken as 16 bits
        {0x703, "RWE bit is set before flash operation"},
    };
    for (const auto& [code, text] : table) EXPECT_EQ(TFlashProbe::SsdErrorText(code), text) << Hex(code);
}

class Mpc5554Probe : public PowerPcProbe {
protected:
    void SetUp() override {
        PowerPcProbe::SetUp();
        home_ = dir_.path().string();
        Write("flash.ini", "[FREESCALE:MPC5554]\nTestFile=init.s19\nSetLockFile=lock.s19\nEraseFile=erase.s19\n"
                           "ProgramFile=program.s19\nVerifyFile=verify.s19\nBlankCheckFile=big.s19\n");
        Write("init.s19", Records(64));
        Write("lock.s19", Records(64));
        Write("erase.s19", Records(64));
        Write("program.s19", Records(64));
        Write("verify.s19", Records(64));
        Write("big.s19", Records(801));
        ini_ = std::make_unique<TLargeIniFile>(dir_.file("flash.ini"));
        driverReturn = 0;
        Init(87, "MPC5554", "Freescale", "FREESCALE:MPC5554", 0, 0, 0x40000000);
    }
    void Write(const std::string& name, const std::string& text) { std::ofstream(dir_.file(name)) << text; }
    static std::string Records(size_t bytes) {
        std::ostringstream out;
        for (size_t at = 0; at < bytes; at += 16) {
            const size_t n = std::min<size_t>(16, bytes - at);
            unsigned sum = static_cast<unsigned>(n + 3 + (at >> 8) + (at & 0xFF));
            char head[16];
            std::snprintf(head, sizeof head, "S1%02X%04X", static_cast<unsigned>(n + 3), static_cast<unsigned>(at));
            out << head;
            for (size_t i = 0; i < n; ++i) {
                out << "A5";
                sum += 0xA5;
            }
            char tail[8];
            std::snprintf(tail, sizeof tail, "%02X\n", (~sum) & 0xFF);
            out << tail;
        }
        return out.str();
    }
    bhtest::TempDir dir_;
};

TEST_F(Mpc5554Probe, BlockEraseMasksAndAddressesThatStartNoBlock) {
    struct Case {
        uint32_t address;
        uint16_t length;
        uint32_t low, mid, high;
    } cases[] = {{0x1C000, 0x4000, 0x8, 0, 0}, {0x60000, 0xFFFF, 0, 2, 0}, {0x1E0000, 0xFFFF, 0, 0, 0x800},
                 {0, 0, 0x3F, 3, 0xFFF}};
    for (const Case& c : cases) {
        SCOPED_TRACE(Hex(c.address));
        FakeLibrary::Sent().clear();
        ASSERT_TRUE(probe.ProgramBlock(c.length, 8, c.address, 1, 0, 0, 0, 0, true, "FREESCALE:MPC5554", nullptr));
        const auto b = LastBlock();
        EXPECT_EQ(b.at(3), 0x40000000u + 800);
        EXPECT_EQ(b.at(4), 0u);
        EXPECT_EQ(b.at(5), c.low);
        EXPECT_EQ(b.at(6), c.mid);
        EXPECT_EQ(b.at(7), c.high);
        EXPECT_EQ(b.at(8), 0xFFFFFFFFu);
    }
    FakeLibrary::Sent().clear();
    EXPECT_FALSE(probe.ProgramBlock(0x4000, 8, 0x2000, 1, 0, 0, 0, 0, true, "FREESCALE:MPC5554", nullptr));
    EXPECT_EQ(sink.Last(), "Erase address 00002000 starts no MPC5554 flash block");
    EXPECT_TRUE(Trace().empty());
}

TEST_F(Mpc5554Probe, CallConventionOfProgramAndVerify) {
    std::vector<uint8_t> data(1024, 0x3C);
    ASSERT_TRUE(probe.ProgramBlock(1024, 8, 0x8000, 1, 0, 0, 0, 0, false, "FREESCALE:MPC5554", data.data()));
    // The driver call's registers in order; 308 and 309 in one write.
    const std::vector<std::string> call = {"R2048-2079", "r2147",          "W312=40000600", "W304=FFFFFFFF",
                                           "r2146",      "W2146=200",      "W308=C0800000,0",
                                           "W2048x32",   "W2147=40000000", "RUN"};
    EXPECT_EQ(Trace(), Cat({{"B40000A00+1024"}, call}));
    auto b = LastBlock();
    EXPECT_EQ(b.at(4), 0x8000u);
    EXPECT_EQ(b.at(5), 1024u);
    EXPECT_EQ(b.at(6), 0x40000A00u);
    EXPECT_EQ(b.at(7), 0xFFFFFFFFu);
    // Verify of 1020 bytes: 1024 bytes go to B + $A00.
    FakeLibrary::Sent().clear();
    ASSERT_TRUE(probe.StartVerify(32, 1020, 0x8000, data.data()));
    EXPECT_EQ(Trace(), Cat({{"B40000A00+1024"}, call}));
    b = LastBlock();
    EXPECT_EQ(b.at(5), 1024u);
    EXPECT_EQ(b.at(7), 0x40000E00u);
    EXPECT_EQ(b.at(8), 0x40000E10u);
    EXPECT_EQ(b.at(9), 0x40000E20u);
    EXPECT_EQ(b.at(10), 0xFFFFFFFFu);
    // A failure other than a mismatch names the block that was compared.
    regs[kR0 + 3] = 0x100;
    uint64_t fail = 0;
    uint32_t expected = 0, actual = 0;
    EXPECT_FALSE(probe.GetVerifyResult(fail, expected, actual));
    EXPECT_EQ(sink.Last(), "Alignment Error");
    EXPECT_EQ(fail, 0x8000u);
    // A mismatch: the first differing byte of the doubleword the driver names.
    regs[kR0 + 3] = 0x700;
    const uint8_t at[4] = {0x00, 0x00, 0x80, 0x18};
    for (int i = 0; i < 4; ++i) memory[0x40000E00u + i] = at[i];
    const uint8_t flash[8] = {1, 2, 3, 4, 5, 6, 7, 8}, source[8] = {1, 2, 3, 9, 5, 6, 7, 8};
    for (int i = 0; i < 8; ++i) {
        memory[0x40000E10u + i] = flash[i];
        memory[0x40000E20u + i] = source[i];
    }
    EXPECT_FALSE(probe.GetVerifyResult(fail, expected, actual));
    EXPECT_EQ(fail, 0x801Bu);
    EXPECT_EQ(expected, 9u);
    EXPECT_EQ(actual, 4u);
}

// The data of a program or verify call and the verify results stay within 4 KB from B:
// a call of more than 1 KB of data is refused before anything is sent.
TEST_F(Mpc5554Probe, ProgramAndVerifyTakeAtMostOneKilobyte) {
    struct Case {
        bool verify;
        uint16_t length;
        bool refused;
    };
    const std::vector<uint8_t> data(2048, 0x5A);
    for (const Case c : {Case{false, 1024, false}, Case{false, 1025, true}, Case{true, 1024, false},
                         Case{true, 1025, true}, Case{false, 2048, true}}) {
        SCOPED_TRACE(std::to_string(c.length) + (c.verify ? " verify" : " program"));
        FakeLibrary::Sent().clear();
        sink.Clear();
        const bool started = c.verify ? probe.StartVerify(32, c.length, 0x8000, data.data())
                                      : probe.ProgramBlock(c.length, 8, 0x8000, 1, 0, 0, 0, 0, false,
                                                           "FREESCALE:MPC5554", data.data());
        EXPECT_EQ(started, !c.refused) << sink.Last();
        if (c.refused) {
            EXPECT_TRUE(Trace().empty());
            EXPECT_EQ(sink.Last(), std::string(c.verify ? "Verify" : "Program") + " block of " +
                                       std::to_string(c.length) + " bytes is too long");
        } else {
            ASSERT_FALSE(Trace().empty());
            EXPECT_EQ(Trace().front(), "B40000A00+1024");
        }
    }
}

// The registers the result was read from are the next call's block while the target
// has not changed them since: the next block sends no register read. Anything that
// may have changed them (here a register write) brings the read back.
TEST_F(Mpc5554Probe, NextCallTakesTheBlockTheResultWasReadFrom) {
    std::vector<uint8_t> data(1024, 0x3C);
    ASSERT_TRUE(probe.ProgramBlock(1024, 8, 0x8000, 1, 0, 0, 0, 0, false, "FREESCALE:MPC5554", data.data()));
    regs[kR0 + 1] = 0x40000123;  // what the driver left behind
    regs[kR0 + 3] = 0;
    uint64_t fail = 0;
    FakeLibrary::Sent().clear();
    ASSERT_TRUE(probe.GetProgramResult(fail));
    EXPECT_EQ(Trace(), (std::vector<std::string>{"R2048-2079", "r2147"}));
    const std::vector<std::string> call = {"W312=40000600", "W304=FFFFFFFF",   "r2146", "W2146=200",
                                           "W308=C0800000,0", "W2048x32", "W2147=40000000", "RUN"};
    FakeLibrary::Sent().clear();
    ASSERT_TRUE(probe.ProgramBlock(1024, 8, 0x8400, 1, 0, 0, 0, 0, false, "FREESCALE:MPC5554", data.data()));
    EXPECT_EQ(Trace(), Cat({{"B40000A00+1024"}, call}));
    auto b = LastBlock();
    EXPECT_EQ(b.at(1), 0x40000123u);
    EXPECT_EQ(b.at(4), 0x8400u);
    // A register written in between: the block is read again.
    ASSERT_TRUE(probe.GetProgramResult(fail));
    const uint32_t value = 0;
    ASSERT_TRUE(link.WriteRegister(340, 4, 1, &value));
    ASSERT_TRUE(link.WaitForCommAndReport());
    FakeLibrary::Sent().clear();
    ASSERT_TRUE(probe.ProgramBlock(1024, 8, 0x8800, 1, 0, 0, 0, 0, false, "FREESCALE:MPC5554", data.data()));
    EXPECT_EQ(Trace(), Cat({{"B40000A00+1024", "R2048-2079", "r2147"}, call}));
}

// The self-test start, the lock clearing before a program or erase (bounded when the
// driver never returns), and the probe file.
TEST_F(Mpc5554Probe, SelfTestLocksAndProbeFile) {
    ASSERT_TRUE(probe.InitializeRegisters());
    FakeLibrary::Sent().clear();
    ASSERT_TRUE(probe.Test());
    const auto t = Trace();
    ASSERT_GE(t.size(), 4u);
    EXPECT_EQ(t.front().rfind("M40000320=", 0), 0u);  // the configuration block at B + 800
    EXPECT_EQ(t[t.size() - 5], "B40000000+64");        // the TestFile image
    EXPECT_EQ(t[t.size() - 2], "MC3F88000=0 0 80 0");
    EXPECT_EQ(t.back(), "RUN");
    auto b = LastBlock();
    EXPECT_EQ(b.at(1), 0x40000000u + 1000);
    EXPECT_EQ(b.at(3), 0x40000000u + 800);

    // Program: the five lock indicators with their passwords, then the probe file.
    probe.SetProbeFile("ProgramFile");
    FakeLibrary::Sent().clear();
    ASSERT_TRUE(probe.TestReply());
    std::vector<uint32_t> passwords;
    for (const auto& c : FakeLibrary::Sent()) {
        if (c[1] != 0x31 || c[4] != 128) continue;
        auto word = [&](int r) {
            return uint32_t{c[5 + 4 * r]} << 24 | c[6 + 4 * r] << 16 | c[7 + 4 * r] << 8 | c[8 + 4 * r];
        };
        EXPECT_EQ(word(4), 2 + passwords.size());
        passwords.push_back(word(6));
    }
    EXPECT_EQ(passwords, (std::vector<uint32_t>{0xA1A11111u, 0xC3C33333u, 0xA1A11111u, 0xC3C33333u, 0xB2B22222u}));
    EXPECT_EQ(Trace().back(), "B40000000+64");

    // A wrong password: the driver's code is the message.
    driverReturn = 0xB00;
    sink.Clear();
    EXPECT_FALSE(probe.TestReply());
    EXPECT_EQ(sink.Last(), "Invalid Block Lock/Unlock Password");
    driverReturn = 0;
    regs[kR0 + 3] = 0;

    // A lock driver that never returns: stopped after a bounded wait, and reported.
    runStatus = 0;
    sink.Clear();
    FakeLibrary::Sent().clear();
    EXPECT_FALSE(probe.TestReply());
    EXPECT_EQ(sink.Last(), "The MPC5554 lock setting did not finish");
    EXPECT_EQ(Trace().back(), "STOP");
    EXPECT_LT(Trace().size(), 2100u);
    runStatus = -1;
    status = 4;

    // No lock clearing for a blank check; an image that does not fit below the
    // configuration block is refused.
    probe.SetProbeFile("BlankCheckFile");
    sink.Clear();
    FakeLibrary::Sent().clear();
    EXPECT_FALSE(probe.TestReply());
    EXPECT_EQ(sink.Last(), "Probe file: " + dir_.file("big.s19") + " contains invalid data");
    EXPECT_EQ(Trace(), kBlockIo);
    // An empty key loads nothing; a key flash.ini does not name loads nothing, silently.
    probe.SetProbeFile("");
    EXPECT_TRUE(probe.TestReply());
    probe.SetProbeFile("CheckSumFile");
    sink.Clear();
    EXPECT_FALSE(probe.TestReply());
    EXPECT_EQ(sink.Count(), 0u);
}

// The return breakpoint's MSR is changed only from a value that was read.
TEST_F(Mpc5554Probe, NoMachineStateWriteAfterAFailedRead) {
    failRead = 2146;
    EXPECT_FALSE(probe.StartChecksum(0, 0x100));
    const auto t = Trace();
    EXPECT_EQ(std::count(t.begin(), t.end(), "W2146=200"), 0);
    EXPECT_EQ(std::count(t.begin(), t.end(), "RUN"), 0);
}

}  // namespace
