// Golden register images and target RAM writes of the flash engine, over a fake
// driver library that keeps a register file: every starter must write back the
// registers it read with only the job's roles changed.
#include <functional>
#include <map>
#include <thread>

#include "link_fixture.h"
#include "target/Probe.h"

using namespace linktest;

namespace {

constexpr uint64_t kB = 0x00200000;

class ProbeRegisters : public LinkTest {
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
        } else if (c[1] == 0x31) {
            StoreRegisterWrite(c, regs);
        } else if (c[1] == 0x33 || c[1] == 0x40) {
            ++memoryWrites;
        }
        if (failCommand == c[1]) r[3] = 17;
    }
    uint32_t Reg(unsigned n) const {
        auto it = regs.find(n);
        return it != regs.end() ? it->second : 0x1000 + n;  // a recognisable value per register
    }

    void Init(uint8_t cpuType, bool little = false, uint64_t ramStart = kB) {
        probe.Initialize("AMD", "Am29", kB, "AMD:LV8/16", nullptr, false, little, cpuType, "cpu", ramStart, 0, 1,
                         16 * 8, 32, 0, false, "", 0, nullptr);
    }

    // The values of the last register write packet, by register number.
    std::map<unsigned, uint32_t> LastBlock() const {
        for (auto it = FakeLibrary::Sent().rbegin(); it != FakeLibrary::Sent().rend(); ++it) {
            const auto& c = *it;
            if (c[1] != 0x31) continue;
            std::map<unsigned, uint32_t> out;
            const unsigned first = c[2] << 8 | c[3];
            for (unsigned i = 0; i < c[4] / 4u; ++i) {
                uint32_t v = 0;
                for (int k = 0; k < 4; ++k) v = (v << 8) | c[5 + 4 * i + k];
                out[first + i] = v;
            }
            return out;
        }
        return {};
    }
    // The block a starter must write: the registers as read, with `changes` applied.
    static std::map<unsigned, uint32_t> Golden(unsigned first, unsigned count,
                                               std::map<unsigned, uint32_t> changes) {
        std::map<unsigned, uint32_t> out;
        for (unsigned n = first; n < first + count; ++n) out[n] = 0x1000 + n;
        for (auto [n, v] : changes) out[n] = v;
        return out;
    }
    const std::vector<uint8_t>* LastOf(uint8_t code) const {
        for (auto it = FakeLibrary::Sent().rbegin(); it != FakeLibrary::Sent().rend(); ++it)
            if ((*it)[1] == code) return &*it;
        return nullptr;
    }
    bool Sent(uint8_t code) const { return LastOf(code) != nullptr; }
    int Count(uint8_t code) const {
        int n = 0;
        for (const auto& p : FakeLibrary::Sent()) n += p[1] == code;
        return n;
    }
    std::vector<uint8_t> Codes() const {
        std::vector<uint8_t> out;
        for (const auto& p : FakeLibrary::Sent()) out.push_back(p[1]);
        return out;
    }

    std::map<unsigned, uint32_t> regs;
    uint8_t status = 4;
    int failCommand = -1;
    int memoryWrites = 0;
    TFlashProbe probe{&link};
};

// Register roles: D0-D7 = base..base+7, A0-A7 = base+8..base+15.
struct Family {
    const char* name;
    uint8_t cpuType;
    unsigned first, written, pc;
    int forcedSr;  // register set to $2700 in every block, -1 none
};
const Family kFamilies[] = {{"CPU32", 0, 0, 18, 16, -1},
                            {"FidoA", 76, 0x8000, 19, 0x8011, 0x8012},
                            {"ColdFire", 70, 0, 22, 21, -1}};

TEST_F(ProbeRegisters, StarterImagesChangeOnlyTheRoles) {
    for (const Family& f : kFamilies) {
        SCOPED_TRACE(f.name);
        Init(f.cpuType);
        const unsigned d = f.first, a = f.first + 8;
        auto golden = [&](std::map<unsigned, uint32_t> roles) {
            roles[f.pc] = kB;
            if (f.forcedSr >= 0) roles[f.forcedSr] = 0x2700;
            return Golden(f.first, f.written, roles);
        };
        // Each starter in a session of its own: the block is read from the target.
        auto session = [&]() {
            regs.clear();
            Init(f.cpuType);
        };
        auto run = [&]() {
            const auto* last = FakeLibrary::Sent().empty() ? nullptr : &FakeLibrary::Sent().back();
            return last && (*last)[1] == 0x20;
        };

        session();
        ASSERT_TRUE(probe.Test());
        EXPECT_EQ(LastBlock(), golden({{d + 1, 0}, {d + 2, 0}, {a + 1, 0}, {a + 2, 0}, {d + 7, 0}}));
        EXPECT_TRUE(run());

        session();
        ASSERT_TRUE(probe.StartChecksum(0x1000, 0x1400));
        EXPECT_EQ(LastBlock(), golden({{d + 0, 0}, {d + 3, 0x400}, {d + 5, 0},
                                       {d + 7, 1}, {a + 3, 0x1000}}));

        session();
        ASSERT_TRUE(probe.StartBlankCheck(0x2000, 0x2100));
        EXPECT_EQ(LastBlock(), golden({{d + 3, 0x100}, {d + 5, 0}, {d + 7, 2},
                                       {a + 3, 0x2000}}));

        session();
        std::vector<uint8_t> data(1024, 0x01);
        ASSERT_TRUE(probe.ProgramBlock(1024, 2, 0x4000, 1, 0, 0, 0, 0, false, "AMD:LV8/16", data.data()));
        EXPECT_EQ(LastBlock(), golden({{d + 2, 2}, {d + 3, 512}, {d + 4, 0}, {d + 5, 1024}, {d + 6, 2},
                                       {d + 7, 3}, {a + 3, kB + 1024}, {a + 4, 0x4000}, {a + 5, kB + 976},
                                       {a + 6, 0}}));

        session();
        std::vector<uint8_t> expect = {1, 2, 3};
        ASSERT_TRUE(probe.StartVerify(16, 3, 0x4400, expect.data()));
        EXPECT_EQ(LastBlock(), golden({{d + 3, 3}, {d + 5, 6}, {d + 7, 4}, {a + 3, 0x4400}, {a + 4, kB + 1024}}));
    }
}

// Within one prepared session the block is read once; later starters work from the
// image the engine wrote (or last read) and send only what the job needs.
TEST_F(ProbeRegisters, OneSessionReadsTheBlockOnce) {
    for (const Family& f : kFamilies) {
        SCOPED_TRACE(f.name);
        const unsigned d = f.first, a = f.first + 8;
        Init(f.cpuType);
        regs.clear();
        FakeLibrary::Sent().clear();
        ASSERT_TRUE(probe.Test());
        EXPECT_EQ(Count(0x30), 1);
        auto written = LastBlock();

        // The checksum starter: the self-test's block with the checksum's roles.
        FakeLibrary::Sent().clear();
        ASSERT_TRUE(probe.StartChecksum(0x1000, 0x1400));
        EXPECT_EQ(Count(0x30), 0);
        for (auto [n, v] : std::map<unsigned, uint32_t>{
                 {d + 0, 0}, {d + 3, 0x400}, {d + 5, 0}, {d + 7, 1}, {a + 3, 0x1000}})
            written[n] = v;
        EXPECT_EQ(LastBlock(), written);

        // The routine ends: its result is read with the whole block, which is then kept.
        regs[d + 5] = 0;
        regs[d + 0] = 0x1234;
        regs[f.pc] = kB + 0x40;    // stopped at its halt point
        regs[a + 7] = 0x0023FF00;  // the routine's own stack use, restored by it
        uint32_t sum = 0;
        ASSERT_TRUE(probe.GetChecksum(sum));
        EXPECT_EQ(sum, 0x1234u);

        // Program: data download, block write and run; nothing is read back.
        FakeLibrary::Sent().clear();
        std::vector<uint8_t> data(16, 0x01);
        ASSERT_TRUE(probe.ProgramBlock(16, 2, 0x4000, 1, 0, 0, 0, 0, false, "AMD:LV8/16", data.data()));
        const std::vector<uint8_t> programCodes =
            f.cpuType == 76 ? std::vector<uint8_t>{0x33, 0x33, 0x40, 0x31, 0x20} : std::vector<uint8_t>{0x40, 0x31, 0x20};
        EXPECT_EQ(Codes(), programCodes);
        auto block = LastBlock();
        EXPECT_EQ(block.at(d + 0), 0x1234u);      // as read by the result
        EXPECT_EQ(block.at(a + 7), 0x0023FF00u);  // the stack pointer as the target holds it
        EXPECT_EQ(block.at(d + 3), 8u);
        EXPECT_EQ(block.at(a + 4), 0x4000u);
        EXPECT_EQ(block.at(f.pc), kB);
        if (f.forcedSr >= 0) {
            EXPECT_EQ(block.at(static_cast<unsigned>(f.forcedSr)), 0x2700u);
        }
        // A clean status costs the single status read.
        regs[d + 5] = 0;
        FakeLibrary::Sent().clear();
        uint64_t fail = 0;
        ASSERT_TRUE(probe.GetProgramResult(fail));
        EXPECT_EQ(Codes(), std::vector<uint8_t>{0x30});

        // Verify and blank check follow from the same image.
        FakeLibrary::Sent().clear();
        std::vector<uint8_t> expect = {1, 2, 3};
        ASSERT_TRUE(probe.StartVerify(16, 3, 0x4400, expect.data()));
        ASSERT_TRUE(probe.StartBlankCheck(0x2000, 0x2100));
        EXPECT_EQ(Count(0x30), 0);
        block[d + 3] = 0x100;
        block[d + 5] = 0;
        block[d + 7] = 2;
        block[a + 3] = 0x2000;
        block[a + 4] = kB + 1024;  // left by the verify
        block[f.pc] = kB;
        EXPECT_EQ(LastBlock(), block);
    }
}

// Whatever may have changed the registers outside the engine makes the next starter
// read the block again, so a value written there is kept and never overwritten with
// an older one.
TEST_F(ProbeRegisters, KeptImageIsDroppedWhenTheTargetMayHaveChanged) {
    const uint8_t payload[2] = {1, 2};
    const uint8_t tooMany[300] = {};
    struct Case {
        const char* name;
        std::function<void()> trigger;
    };
    const Case cases[] = {
        {"a register written by the set-up", [&] {
             const uint32_t sp = 0xCAFE0000;
             ASSERT_TRUE(link.WriteRegister(15, 4, 1, &sp));
             ASSERT_TRUE(link.WaitForCommAndReport());
         }},
        {"reset and halt", [&] { ASSERT_TRUE(link.ResetAndHaltTarget()); }},
        {"stop", [&] { ASSERT_TRUE(link.StopTarget()); }},
        {"single step", [&] { ASSERT_TRUE(link.SingleStep()); }},
        {"run from an address", [&] { ASSERT_TRUE(link.RunTargetFromAddress(0x1000)); }},
        {"interface initialised", [&] { ASSERT_TRUE(link.InitializeTarget(1, 0)); }},
        {"target-specific command", [&] { ASSERT_TRUE(link.TargetSpecific(2, payload)); }},
        {"target-specific command on the worker", [&] {
             probe.ProcessMessages = [&] {
                 while (probe.WorkerRunning() && !probe.WorkerDone()) std::this_thread::yield();
             };
             ASSERT_TRUE(probe.RunTargetSpecific(2, payload));
             probe.ProcessMessages = nullptr;
         }},
        {"rebind", [&] {
             link.DisconnectFromDll();
             ASSERT_TRUE(link.ReconnectToDll());
         }},
        {"connection closed and opened", [&] {
             link.CloseConnection();
             ASSERT_TRUE(link.OpenConnection());
         }},
        {"a poll that finds the CPU in reset", [&] {
             status = 1;
             link.VerifyConnection();
             status = 4;
         }},
        {"a failed memory write", [&] {
             failCommand = 0x33;
             ASSERT_TRUE(link.WriteMemory(0x1000, 1, 0, 2, payload));
             EXPECT_FALSE(link.WaitForCommAndReport());
             failCommand = -1;
         }},
        {"a command not sent", [&] { EXPECT_FALSE(link.WriteMemory(0x1000, 1, 0, 300, tooMany)); }},
        {"Initialize", [&] { Init(0); }},
        {"SetTargetEndian", [&] { EXPECT_TRUE(probe.SetTargetEndian(false, 40, 0x80, 0)); }},
        {"VerifyRegisterAccess", [&] { EXPECT_TRUE(probe.VerifyRegisterAccess()); }},
        {"a starter whose run failed", [&] {
             failCommand = 0x20;
             EXPECT_FALSE(probe.StartChecksum(0, 16));
             failCommand = -1;
         }},
        {"a failed result read", [&] {
             failCommand = 0x30;
             uint32_t sum = 0;
             EXPECT_FALSE(probe.GetChecksum(sum));
             failCommand = -1;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Init(0);
        regs.clear();
        ASSERT_TRUE(probe.Test());
        c.trigger();
        regs[15] = 0xCAFE0000;  // the stack pointer as the target holds it afterwards
        sink.Clear();
        FakeLibrary::Sent().clear();
        ASSERT_TRUE(probe.StartBlankCheck(0x2000, 0x2100));
        EXPECT_EQ(Count(0x30), 1);
        EXPECT_EQ(LastBlock().at(15), 0xCAFE0000u);
    }
    // Without a trigger (polls, memory and register reads) the image stays: the test
    // above would see a stale value otherwise.
    Init(0);
    regs.clear();
    ASSERT_TRUE(probe.Test());
    regs[15] = 0xCAFE0000;
    EXPECT_TRUE(link.VerifyConnection());
    ASSERT_TRUE(link.WriteMemory(0x1000, 1, 0, 2, payload));
    ASSERT_TRUE(link.WaitForCommAndReport());
    EXPECT_NE(link.ReadRegisterValue(5), BAD_REGISTER_VALUE);
    FakeLibrary::Sent().clear();
    ASSERT_TRUE(probe.StartBlankCheck(0x2000, 0x2100));
    EXPECT_EQ(Count(0x30), 0);
    EXPECT_EQ(LastBlock().at(15), 0x1000u + 15);
}

// The worker's reply becomes the link's last reply as if the link had sent the
// command itself: a refusal just before it no longer makes the caller's check fail.
TEST_F(ProbeRegisters, WorkerReplyEndsAnEarlierRefusal) {
    Init(60);
    const uint32_t value = 1;
    EXPECT_FALSE(link.WriteRegister(0, 3, 1, &value));
    EXPECT_FALSE(link.WaitForCommAndReport());
    sink.Clear();
    probe.ProcessMessages = [&] {
        while (probe.WorkerRunning() && !probe.WorkerDone()) std::this_thread::yield();
    };
    const uint8_t payload[3] = {9, 8, 7};
    ASSERT_TRUE(probe.RunTargetSpecific(3, payload));
    ASSERT_FALSE(FakeLibrary::Sent().empty());
    EXPECT_EQ(FakeLibrary::Sent().back()[1], 0xE0);
    EXPECT_EQ(link.ReplyBuffer[1], 0xE0);
    EXPECT_TRUE(link.WaitForCommAndReport());
    EXPECT_EQ(sink.Count(), 0u);
}

TEST_F(ProbeRegisters, ProgramPadsToTheBusWordAndDownloadsWholeLongs) {
    Init(0);
    std::vector<uint8_t> data(1023, 0x02);
    ASSERT_TRUE(probe.ProgramBlock(1023, 2, 0, 1, 0, 0, 0, 0, false, "AMD:LV8/16", data.data()));
    const auto* w = LastOf(0x40);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(Bytes(w->begin() + 2, w->begin() + 11), (Bytes{0x00, 0x20, 0x04, 0x00, 4, 0, 0, 0x04, 0x00}));
    EXPECT_EQ((*w)[11 + 1022], 0x02);
    EXPECT_EQ((*w)[11 + 1023], 0xFF);  // the pad byte, never a truncated count
    const auto block = LastBlock();
    EXPECT_EQ(block.at(3), 512u);
    EXPECT_EQ(block.at(5), 1023u * 2 + 0xFF);

    // A chip erase: no download, count 0 and no division by the width.
    FakeLibrary::Sent().clear();
    ASSERT_TRUE(probe.ProgramBlock(0, 2, 0, 1, 0, 0, 0, 0, false, "AMD:LV8/16", nullptr));
    EXPECT_FALSE(Sent(0x40));
    EXPECT_EQ(LastBlock().at(3), 0u);

    // A width the bus cannot have is refused before anything is sent.
    FakeLibrary::Sent().clear();
    EXPECT_FALSE(probe.ProgramBlock(4, 0, 0, 1, 0, 0, 0, 0, false, "AMD:LV8/16", data.data()));
    EXPECT_FALSE(probe.ProgramBlock(4, 2, 0, 0, 0, 0, 0, 0, false, "AMD:LV8/16", data.data()));
    EXPECT_TRUE(FakeLibrary::Sent().empty());
}

TEST_F(ProbeRegisters, ByteSumIsZeroForPageWriteChipsExceptOnColdFire) {
    std::vector<uint8_t> data(8, 0x10);
    Init(0);
    ASSERT_TRUE(probe.ProgramBlock(8, 1, 0, 1, 0, 0, 0, 0, false, "ATMEL:C8", data.data()));
    EXPECT_EQ(LastBlock().at(5), 0u);
    EXPECT_EQ(LastBlock().at(7), 5u);
    Init(4);
    ASSERT_TRUE(probe.ProgramBlock(8, 1, 0, 1, 0, 0, 0, 0, false, "ATMEL:C8", data.data()));
    EXPECT_EQ(LastBlock().at(5), 0x80u);
}

// The busy mask (A6) follows the command set, width and chips of the block being
// programmed, whatever bus the engine was set up with.
TEST_F(ProbeRegisters, ProgramBusyMaskFollowsTheBlocksBus) {
    struct Row {
        const char* commands;
        uint32_t width;
        uint16_t chips;
        uint32_t mask;
    };
    const Row rows[] = {
        {"INTEL:8/16", 1, 1, 0x80},       {"INTEL:8/16", 2, 1, 0x80},       {"INTEL:8/16", 2, 2, 0x8080},
        {"INTEL:8/16", 4, 2, 0x00800080}, {"INTEL:8/16", 4, 4, 0x80808080}, {"AMD:LV8/16", 2, 2, 0},
    };
    std::vector<uint8_t> data(8, 0x01);
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.commands) + " " + std::to_string(r.width) + "/" + std::to_string(r.chips));
        Init(0);  // set up with one chip
        ASSERT_TRUE(probe.ProgramBlock(8, r.width, 0, r.chips, 0, 0, 0, 0, false, r.commands, data.data()));
        EXPECT_EQ(LastBlock().at(8 + 6), r.mask);
    }
}

TEST_F(ProbeRegisters, VerifyWithoutDownloadStillSumsTheData) {
    Init(0);
    probe.SetDownloadData(false);
    std::vector<uint8_t> data = {0x10, 0x20};
    ASSERT_TRUE(probe.StartVerify(16, 2, 0x100, data.data()));
    EXPECT_EQ(memoryWrites, 0);
    EXPECT_EQ(LastBlock().at(5), 0x30u);
}

TEST_F(ProbeRegisters, LoadSequenceBytesInTargetOrder) {
    const TFlashCommandStep steps[2] = {{0x00000AAA, 0xAA}, {0x00000554, 0x55}};
    Init(0);  // big-endian CPU32
    ASSERT_TRUE(probe.LoadSequence(2, steps));
    const auto* w = LastOf(0x40);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(Bytes(w->begin() + 2, w->begin() + 6), (Bytes{0x00, 0x20, 0x03, 0xD0}));  // B + 976
    EXPECT_EQ(Bytes(w->begin() + 9, w->begin() + 11), (Bytes{0x00, 0x10}));            // 16 bytes
    EXPECT_EQ(Bytes(w->begin() + 11, w->begin() + 27),
              (Bytes{0x00, 0x00, 0x0A, 0xAA, 0x00, 0x00, 0x00, 0xAA, 0x00, 0x00, 0x05, 0x54, 0x00, 0x00, 0x00, 0x55}));
    EXPECT_EQ(probe.StepCount, 2);

    Init(12, /*little=*/true);  // little-endian ARM
    ASSERT_TRUE(probe.LoadSequence(2, steps));
    w = LastOf(0x40);
    EXPECT_EQ(Bytes(w->begin() + 11, w->begin() + 27),
              (Bytes{0xAA, 0x0A, 0x00, 0x00, 0xAA, 0x00, 0x00, 0x00, 0x54, 0x05, 0x00, 0x00, 0x55, 0x00, 0x00, 0x00}));
}

TEST_F(ProbeRegisters, LoadSequenceRefusesMoreThanSixSteps) {
    std::vector<TFlashCommandStep> steps(7);
    for (uint8_t cpu : {uint8_t{0}, uint8_t{61}}) {
        Init(cpu);
        FakeLibrary::Sent().clear();
        sink.Clear();
        probe.StepCount = 3;
        EXPECT_FALSE(probe.LoadSequence(7, steps.data()));
        EXPECT_EQ(sink.Last(), "Flash Device Preamble too long");
        EXPECT_FALSE(probe.LoadSequence(-1, steps.data()));
        EXPECT_EQ(probe.StepCount, 3);
        EXPECT_TRUE(FakeLibrary::Sent().empty());
        EXPECT_TRUE(probe.LoadSequence(6, steps.data()));
    }
}

TEST_F(ProbeRegisters, LoadSequenceOnTheDebugHandlerPathPacksSteps) {
    Init(61);
    probe.Chips = 2;
    const TFlashCommandStep steps[2] = {{0x12345555, 0xAAAA}, {0x12342AAA, 0x5555}};
    ASSERT_TRUE(probe.LoadSequence(2, steps));
    EXPECT_TRUE(FakeLibrary::Sent().empty());
    EXPECT_EQ(probe.HandlerStepFlags, 0x1234FF00u);
    EXPECT_EQ(probe.HandlerSteps[0], 0x5555AAAAu);
    EXPECT_EQ(probe.HandlerSteps[1], 0x2AAA5555u);
}

TEST_F(ProbeRegisters, Preparations) {
    Init(76, false, 0x00100000);
    ASSERT_TRUE(probe.InitializeRegisters());
    const auto* w = LastOf(0x33);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(Bytes(w->begin() + 2, w->begin() + 13),
              (Bytes{0x01, 0x0A, 0x04, 0x1C, 4, 0, 4, 0x00, 0x00, 0x80, 0x20}));
    const auto& sent = FakeLibrary::Sent();
    const auto& vector = sent[sent.size() - 2];
    EXPECT_EQ(Bytes(vector.begin() + 2, vector.begin() + 13),
              (Bytes{0x01, 0x0A, 0x04, 0x10, 4, 0, 4, 0x00, 0x10, 0x00, 0x38}));
    EXPECT_EQ(regs.at(0x8012), 0x2700u);

    // A link failure ends the preparation with False (no further command).
    for (uint8_t cpu : {uint8_t{0}, uint8_t{76}, uint8_t{4}}) {
        Init(cpu);
        failCommand = 0x31;
        FakeLibrary::Sent().clear();
        EXPECT_FALSE(probe.InitializeRegisters()) << int(cpu);
        EXPECT_EQ(FakeLibrary::Sent().size(), 1u);
        failCommand = -1;
    }
    Init(4);
    ASSERT_TRUE(probe.InitializeRegisters());
    EXPECT_EQ(regs.at(23), 0x10000001u);

    sink.Clear();
    Init(1);
    EXPECT_FALSE(probe.InitializeRegisters());
    EXPECT_EQ(sink.Count(), 0u);
    EXPECT_FALSE(probe.Test());
    EXPECT_EQ(sink.Last(), "INVALID CPU TYPE");
    Init(8);
    EXPECT_TRUE(probe.InitializeRegisters());  // needs no preparation
}

TEST_F(ProbeRegisters, ResultReaders) {
    Init(0);
    uint64_t fail = 0;
    uint32_t value = 0, exp = 0, act = 0;
    regs[5] = 0;
    regs[0] = 0x0001FE00;
    uint32_t sum = 0;
    EXPECT_TRUE(probe.GetChecksum(sum));
    EXPECT_EQ(sum, 0x0001FE00u);

    regs[5] = 1;
    regs[11] = 0x2001;
    regs[0] = 0xF7;
    sink.Clear();
    EXPECT_FALSE(probe.GetBlankCheckResult(fail, value));
    EXPECT_EQ(fail, 0x2000u);
    EXPECT_EQ(value, 0xF7u);
    EXPECT_EQ(sink.Count(), 0u);

    regs[5] = 0x0001FFFF;
    regs[12] = 0x4321;
    EXPECT_FALSE(probe.GetProgramResult(fail));
    EXPECT_EQ(fail, 0x4321u);
    EXPECT_EQ(sink.Count(), 0u);
    regs[5] = 3;
    EXPECT_FALSE(probe.GetProgramResult(fail));
    EXPECT_EQ(sink.Last(), "Operation interrupted by target processor");

    regs[5] = 0xFFFF;
    regs[11] = 0x8000;
    regs[2] = 0x1234;
    regs[1] = 0x5678;
    EXPECT_FALSE(probe.GetVerifyResult(fail, exp, act));
    EXPECT_EQ(fail, 0x8000u);
    EXPECT_EQ(exp, 0x34u);
    EXPECT_EQ(act, 0x78u);

    // The status read alone is unclean (status byte not 4), the block says 0: success.
    regs[5] = 0;
    status = 0x06;
    EXPECT_TRUE(probe.GetProgramResult(fail));
    EXPECT_TRUE(probe.GetVerifyResult(fail, exp, act));
}

// The checksum and blank-check starters hand the routine a status of 0, as the
// contract gives it: a routine that leaves the status alone on success reports
// success. A CPU that stopped at the entry point never ran the job.
TEST_F(ProbeRegisters, ChecksumAndBlankCheckStartWithStatusZeroAndTellNeverRanByThePc) {
    for (const Family& f : kFamilies) {
        SCOPED_TRACE(f.name);
        const unsigned d = f.first, a = f.first + 8;
        struct Case {
            bool blank;
            bool ran;  // the PC left the entry point
        };
        for (const Case c : {Case{false, true}, Case{false, false}, Case{true, true}, Case{true, false}}) {
            regs.clear();
            regs[d + 5] = 0x4E52;  // whatever an earlier job left there
            Init(f.cpuType);
            ASSERT_TRUE(c.blank ? probe.StartBlankCheck(0x2000, 0x2100) : probe.StartChecksum(0x1000, 0x1400));
            EXPECT_EQ(LastBlock().at(d + 5), 0u);
            EXPECT_EQ(regs.at(d + 5), 0u);
            // The routine: the sum in D0, the status as handed over, the PC moved on.
            regs[d + 0] = 0x0001FE00;
            if (c.ran) regs[f.pc] = kB + 0x40;
            regs[a + 3] = 0x2100;
            sink.Clear();
            uint32_t sum = 0, value = 0;
            uint64_t fail = 0;
            const bool ok = c.blank ? probe.GetBlankCheckResult(fail, value) : probe.GetChecksum(sum);
            EXPECT_EQ(ok, c.ran) << c.blank;
            if (c.ran && !c.blank) {
                EXPECT_EQ(sum, 0x0001FE00u);
            }
            if (!c.ran) {
                EXPECT_EQ(sink.Last(), "Operation interrupted by target processor");
            } else {
                EXPECT_EQ(sink.Count(), 0u);
            }
        }
    }
}

TEST_F(ProbeRegisters, VerifyRegisterAccessAndTargetEndian) {
    Init(0);
    EXPECT_TRUE(probe.VerifyRegisterAccess());
    regs.clear();
    failCommand = 0x30;
    sink.Clear();
    EXPECT_FALSE(probe.VerifyRegisterAccess());
    EXPECT_EQ(sink.Last(), "Target Register Write/Read Failure, Wrote : A5A5, Read : 0BAD0BAD");
    failCommand = -1;

    Init(21, true);
    regs[40] = 0x1234;
    FakeLibrary::Sent().clear();
    EXPECT_TRUE(probe.SetTargetEndian(true, 40, 0x80, 0));
    EXPECT_FALSE(Sent(0x31));
    regs[40] = 0x00F0;
    EXPECT_TRUE(probe.SetTargetEndian(true, 40, 0x80, 0));
    EXPECT_EQ(regs.at(40), 0u);
    // A failed read writes nothing.
    failCommand = 0x30;
    FakeLibrary::Sent().clear();
    EXPECT_FALSE(probe.SetTargetEndian(false, 40, 0x80, 0));
    EXPECT_FALSE(Sent(0x31));
    failCommand = -1;
    // A failed write is reported.
    regs[40] = 0;
    failCommand = 0x31;
    EXPECT_FALSE(probe.SetTargetEndian(false, 40, 0x80, 0));
    failCommand = -1;
}

TEST_F(ProbeRegisters, UnservedOperationsAnswerThroughTheDispatch) {
    Init(0);
    EXPECT_FALSE(probe.BufferedProgramBlock(4, 2, 0, 1, 0, 0, 0, 0, false, "AMD:LV8/16", nullptr));
    EXPECT_EQ(sink.Last(), "Buffered Programming Not Yet Supported for This CPU Type.");
    Init(200);
    uint64_t fail = 0;
    EXPECT_FALSE(probe.GetProgramResult(fail));
    EXPECT_EQ(sink.Last(), "INVALID CPU TYPE");
    EXPECT_EQ(probe.GetChecksum(), 0u);
}

}  // namespace
