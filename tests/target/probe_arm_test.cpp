// The ARM members of the flash engine on the simulated ARM boards of data/: the
// LPC21xx path through the boot ROM's IAP entry, the SAM7 path, the XScale debug
// handler and the result readers of the ARM routine.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "../../sim/SimApi.h"
#include "../../sim/arm/ArmFaults.h"
#include "../../sim/routine/SimFaults.h"
#include "board_log.h"
#include "files/LargeIniFile.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "probe_fixture.h"
#include "target/DriverLibrary.h"
#include "target/Probe.h"
#include "target/TargtCom.h"
#include "test_support.h"

namespace {

using probetest::Bytes;

struct ArmBoard {
    const char* file;
    int cpuType;
    uint64_t ram;
    uint64_t flash;
    const char* flashType;    // flash.ini chip section
    const char* commandType;  // its command section
    const char* routine;      // routine file
    bool xscaleHandler = false;
    bool littleEndian = true;
};

const ArmBoard kLpc{"board_lpc2138.ini", 12, 0x40000000, 0, "LPC2138", "LPC21XX", "lpc21xx_long.mcs"};
const ArmBoard kSam7{"board_sam7.ini", 12, 0x00200000, 0x00100000, "AT91SAM7S256", "ATMEL:SAM7", "arm_le_long.mcs"};
const ArmBoard kArm7{"board_arm7.ini", 12, 0x40000000, 0, "Am29LV160DB", "AMD:LV8/16", "arm_le_half.mcs"};
const ArmBoard kXScale{"board_xscale.ini", 60, 0xA0000000, 0, "Am29LV160DB", "AMD:LV8/16", "xscale_le_half.mcs",
                       true};
const ArmBoard kXScaleBe{"board_ixp425_be.ini", 61, 0x10000000, 0, "Am29LV160DB", "AMD:LV8/16", "xscale_be_half.mcs",
                         true, false};

Bytes Pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 5));
    return b;
}

class ProbeArmTest : public ::testing::Test {
protected:
    void SetUp() override {
        bh::SetDriverLibraryDirectory(bhtest::BinDir());
        ASSERT_TRUE(api.Resolve([](const char* n) { return bh::DriverSymbol(n); }));
        ASSERT_TRUE(arm.Resolve([](const char* n) { return bh::DriverSymbol(n); }));
        ASSERT_TRUE(link.ConnectToDll(0x30, "", "", "115200"));
        ini = std::make_unique<TLargeIniFile>(bhtest::BinDir() + "/flash.ini");
        // The handler's wait gives the worker real time on each round of the fake clock.
        probe.ProcessMessages = [this] {
            for (int i = 0; i < 200 && !probe.WorkerDone(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
    }
    void TearDown() override {
        probe.ProcessMessages = nullptr;
        link.CloseConnection();
        api.configure(nullptr);
        bh::SetDriverLibraryDirectory("");
    }

    bool Bring(const ArmBoard& b, const TLargeIniFile* flashIni = nullptr) {
        board = &b;
        const std::string path = bhtest::BinDir() + "/" + b.file;
        if (api.configure(path.c_str()) != 0) return false;
        if (!link.OpenConnection()) return false;
        if (!link.InitializeTarget(1, static_cast<uint32_t>(b.cpuType)) || !link.WaitForCommAndReport()) return false;
        if (!link.ResetAndHaltTarget() || !link.WaitForCommAndReport()) return false;
        probe.Initialize("Vendor", b.flashType, b.ram, b.commandType, flashIni ? flashIni : ini.get(), false,
                         b.littleEndian,
                         static_cast<uint8_t>(b.cpuType), "cpu", b.ram, b.flash, 1, (b.xscaleHandler ? 16 : 32) * 8,
                         32, 0, false, "", 0, nullptr);
        if (!probe.InitializeRegisters() || !probe.VerifyRegisterAccess()) return false;
        const auto blocks = probetest::ReadSRecords(bhtest::BinDir() + "/" + b.routine);
        if (b.xscaleHandler) {
            Bytes payload{0, 0, 0, 7, 12, 0, 0, 0};
            for (const auto& [addr, data] : blocks) payload.insert(payload.end(), data.begin(), data.end());
            if (!link.TargetSpecific(static_cast<uint32_t>(payload.size()), payload.data()) ||
                !link.WaitForCommAndReport())
                return false;
        } else {
            for (const auto& [addr, data] : blocks)
                if (!link.WriteBigMemory(b.ram + addr, 4, 1, 0, static_cast<uint32_t>(data.size()), data.data()) ||
                    !link.WaitForCommAndReport())
                    return false;
        }
        if (!probe.Test() || !RunToStop()) return false;
        return probe.TestReply();
    }

    bool RunToStop(int limit = 2000) { return probetest::PollUntilStopped(link, limit); }
    Bytes Peek(uint64_t at, size_t n) {
        Bytes b(n);
        api.peek(at, b.data(), n);
        return b;
    }
    uint32_t IapCalls() {
        uint32_t calls = 0;
        arm.iap_last(&calls, nullptr, nullptr);
        return calls;
    }
    // One block through ProgramBlock and, when it started, its result.
    bool ProgramAndResult(uint64_t at, const Bytes& data, uint32_t controller = 0, uint32_t page = 0) {
        if (!probe.ProgramBlock(static_cast<uint16_t>(data.size()), 4, at, 1, 0, controller, page, page ? page - 1 : 0,
                                false, board->commandType, data.data()))
            return false;
        if (!RunToStop()) return false;
        uint64_t fail = 0;
        return probe.GetProgramResult(fail);
    }

    bh::FakeClock clock;
    bh::ScopedClock scopedClock{clock};
    bh::RecordingSink sink;
    bh::ScopedMessageSink scopedSink{sink};
    TTargetComm link;
    TFlashProbe probe{&link};
    sim::Api api;
    sim::ArmFaultApi arm;
    sim::FaultApi faults_;
    std::unique_ptr<TLargeIniFile> ini;
    const ArmBoard* board = nullptr;
};

TEST_F(ProbeArmTest, LpcCopyWritesWholeMergedLinesIntoEverySectorItTouches) {
    ASSERT_TRUE(Bring(kLpc)) << sink.Last();
    // Old contents before and after the block in its first and last line stay.
    const Bytes before = Pattern(0x80, 0x11), after = Pattern(0x20, 0x33);
    api.poke(0x0F00, before.data(), before.size());
    api.poke(0x10AC, after.data(), after.size());
    // 300 bytes from $0F80 cross from sector 0 into sector 1: two lines in each.
    const Bytes data = Pattern(300, 0x5A);
    ASSERT_TRUE(ProgramAndResult(0x0F80, data)) << sink.Last();
    EXPECT_EQ(Peek(0x0F80, data.size()), data);
    EXPECT_EQ(Peek(0x0F00, before.size()), before);
    EXPECT_EQ(Peek(0x10AC, after.size()), after);
    EXPECT_EQ(Peek(0x10CC, 0x34), Bytes(0x34, 0xFF));
    // 1024 bytes off a line boundary spread over five lines: two copies (1024 + 256).
    const Bytes wide = Pattern(1024, 0x77);
    ASSERT_TRUE(ProgramAndResult(0x2010, wide)) << sink.Last();
    EXPECT_EQ(Peek(0x2010, wide.size()), wide);
    EXPECT_EQ(Peek(0x2000, 0x10), Bytes(0x10, 0xFF));
    EXPECT_EQ(Peek(0x2410, 0xF0), Bytes(0xF0, 0xFF));
    // The erase of the sector holding an address (sector 1 holds $1234).
    ASSERT_TRUE(probe.ProgramBlock(0, 4, 0x1234, 1, 0, 0, 0, 0, true, "LPC21XX", nullptr));
    ASSERT_TRUE(RunToStop());
    uint64_t fail = 0;
    EXPECT_TRUE(probe.GetProgramResult(fail)) << sink.Last();
    EXPECT_EQ(Peek(0x1000, 0x1000), Bytes(0x1000, 0xFF));
    EXPECT_EQ(Peek(0x0F80, 0x80), Bytes(data.begin(), data.begin() + 0x80));
    EXPECT_EQ(sink.Count(), 0u) << sink.Last();
}

TEST_F(ProbeArmTest, LpcSizeCheckComesBeforeThePrepareAndStatusCodesAreReported) {
    ASSERT_TRUE(Bring(kLpc)) << sink.Last();
    const uint32_t calls = IapCalls();
    const Bytes big(4097, 0x00);
    EXPECT_FALSE(probe.ProgramBlock(4097, 4, 0, 1, 0, 0, 0, 0, false, "LPC21XX", big.data()));
    EXPECT_EQ(sink.Last(), "write buffer size too big");
    EXPECT_EQ(IapCalls(), calls);

    // Every status code by its text; a copy into flash that is not prepared or
    // blank never reads as a success.
    struct Case {
        uint32_t code;
        const char* text;
    };
    for (const Case& c : {Case{0, "CMD_SUCCESS"}, Case{9, "Sector Not Prepared"}, Case{11, "Busy"},
                          Case{12, "Unknown Error Code"}, Case{200, "Unknown Error Code"}})
        EXPECT_EQ(TFlashProbe::IapStatusText(c.code), c.text);
    sink.Clear();
    arm.iap_fault_status(7);
    EXPECT_FALSE(ProgramAndResult(0, Bytes(16, 0)));
    EXPECT_EQ(sink.Last(), "PREPARE FOR WRITE ERRORInvalid Sector");
    arm.iap_fault_status(0);
}

// The boot ROM is polled at once, eight times back to back, then once a millisecond,
// for 10 s in all; a call that ends on the last poll is no time-out.
TEST_F(ProbeArmTest, LpcPrepareIsSeenAsSoonAsItEndsAndTimesOutAfterTenSeconds) {
    ASSERT_TRUE(Bring(kLpc)) << sink.Last();
    struct Case {
        uint32_t polls;
        uint64_t slept;
    };
    for (const Case c : {Case{1, 0}, Case{3, 0}, Case{8, 0}, Case{9, 1}, Case{20, 12}, Case{8 + 10000, 10000}}) {
        SCOPED_TRACE(c.polls);
        arm.iap_set_polls(c.polls);
        const uint64_t slept = clock.TotalSlept();
        EXPECT_TRUE(probe.ProgramBlock(0, 4, 0, 1, 0, 0, 0, 0, true, "LPC21XX", nullptr)) << sink.Last();
        EXPECT_EQ(clock.TotalSlept() - slept, c.slept);
        ASSERT_TRUE(RunToStop(20000));
    }
    sink.Clear();
    arm.iap_set_polls(8 + 10001);
    const uint64_t slept = clock.TotalSlept();
    EXPECT_FALSE(probe.ProgramBlock(0, 4, 0, 1, 0, 0, 0, 0, true, "LPC21XX", nullptr));
    EXPECT_EQ(clock.TotalSlept() - slept, 10000u);
    EXPECT_EQ(sink.Last(), "PREPARE FOR WRITE: TIMEOUT");
}

// The last copy of a block is polled back to back a few times: a short one has ended
// when ProgramBlock returns, a longer one runs on for the caller to poll; both give
// their result through GetProgramResult.
TEST_F(ProbeArmTest, LpcShortLastCopyHasEndedWhenTheBlockReturns) {
    ASSERT_TRUE(Bring(kLpc)) << sink.Last();
    struct Case {
        uint32_t polls;
        int state;  // sim cpu_state after ProgramBlock: 0 stopped, 1 running
    };
    uint64_t at = 0x2000;
    for (const Case c : {Case{3, 0}, Case{8, 0}, Case{9, 1}, Case{40, 1}}) {
        SCOPED_TRACE(c.polls);
        const Bytes data = Pattern(256, static_cast<uint8_t>(c.polls));
        arm.iap_set_polls(c.polls);
        const uint64_t slept = clock.TotalSlept();
        ASSERT_TRUE(probe.ProgramBlock(256, 4, at, 1, 0, 0, 0, 0, false, "LPC21XX", data.data())) << sink.Last();
        // Only the prepare is waited for with pauses.
        EXPECT_EQ(clock.TotalSlept() - slept, c.polls > 8 ? c.polls - 8 : 0u);
        EXPECT_EQ(api.cpu_state(), c.state);
        ASSERT_TRUE(RunToStop());
        uint64_t fail = 0;
        EXPECT_TRUE(probe.GetProgramResult(fail)) << sink.Last();
        EXPECT_EQ(Peek(at, data.size()), data);
        at += 0x100;
    }
    EXPECT_EQ(sink.Count(), 0u) << sink.Last();
}

// A copy of whole lines sends the stub, the command table and the data in one write
// and reads nothing of the flash before it; a copy of part of a line reads its lines
// first. Once the copy has ended its lines are read back, in one read.
TEST_F(ProbeArmTest, LpcCopyOfWholeLinesIsOneWriteAndNoRead) {
    ASSERT_TRUE(Bring(kLpc)) << sink.Last();
    struct Case {
        uint64_t at;
        size_t length;
        bool reads;
    };
    for (const Case c : {Case{0x2000, 1024, false}, Case{0x3100, 256, false}, Case{0x4000, 1000, true},
                         Case{0x5010, 256, true}}) {
        SCOPED_TRACE(c.at);
        const Bytes data = Pattern(c.length, static_cast<uint8_t>(c.at >> 8));
        api.log_enable(1);
        api.log_clear();
        ASSERT_TRUE(ProgramAndResult(c.at, data)) << sink.Last();
        const auto log = bhtest::BoardLog(api);
        EXPECT_EQ(Peek(c.at, data.size()), data);
        // Reads of the flash before the copy's write (the merge) and after it (the
        // compare of the copied lines once the copy has ended).
        int reads = 0, writes = 0, readsAfter = 0;
        Bytes copy;
        for (const auto& packet : log) {
            if (packet.size() > 1 && packet[1] == 0x41) ++(writes == 2 ? readsAfter : reads);
            if (packet.size() > 1 && packet[1] == 0x40) {
                ++writes;
                copy = packet;
            }
        }
        EXPECT_EQ(reads, c.reads ? 1 : 0);
        EXPECT_EQ(readsAfter, 1);
        // One write for the prepare, one for the copy (one copy: up to 1024 bytes).
        EXPECT_EQ(writes, 2);
        // The copy's write: the stub at B, the table at B + 976, the lines at B + 1024.
        const size_t lines = (c.at % 256 + c.length + 255) / 256 * 256;
        ASSERT_GE(copy.size(), 1024 + lines);
        const Bytes tail(copy.end() - static_cast<long>(1024 + lines), copy.end());
        EXPECT_EQ(Bytes(tail.begin(), tail.begin() + 8), (Bytes{0x13, 0xFF, 0x2F, 0xE1, 0xFE, 0xDE, 0xFE, 0xED}));
        EXPECT_EQ(Bytes(tail.begin() + 976, tail.begin() + 980), (Bytes{51, 0, 0, 0}));
        EXPECT_EQ(Bytes(tail.begin() + 1024 + static_cast<long>(c.at % 256),
                        tail.begin() + 1024 + static_cast<long>(c.at % 256 + c.length)),
                  data);
    }
}

// A copy of 4 KB is one IAP call with the IAP's stack above its data (the boot ROM
// overwrites what lies under its stack); a block off a line boundary takes a 4 KB
// and a 256-byte copy. Old contents in the partly covered lines stay.
TEST_F(ProbeArmTest, LpcFourKilobyteCopyIsOneCallWithTheStackAboveItsData) {
    ASSERT_TRUE(Bring(kLpc)) << sink.Last();
    struct Case {
        uint64_t at;
        uint32_t copies;
    };
    for (const Case c : {Case{0x2000, 1}, Case{0x3010, 2}}) {
        SCOPED_TRACE(c.at);
        const Bytes old = Pattern(0x10, 0x44);
        api.poke(c.at - old.size(), old.data(), old.size());
        const Bytes data = Pattern(4096, static_cast<uint8_t>(c.at >> 8));
        const uint32_t calls = IapCalls();
        ASSERT_TRUE(ProgramAndResult(c.at, data)) << sink.Last();
        EXPECT_EQ(IapCalls() - calls, 2 * c.copies);  // a prepare and a copy each
        EXPECT_EQ(Peek(c.at, data.size()), data);
        if (c.at % 256 != 0) {
            EXPECT_EQ(Peek(c.at - old.size(), old.size()), old);
        }
        EXPECT_EQ(Peek(c.at + data.size(), 0x20), Bytes(0x20, 0xFF));
    }
    // The stack of a 4 KB copy.
    const Bytes data = Pattern(4096, 9);
    ASSERT_TRUE(probe.ProgramBlock(4096, 4, 0x5000, 1, 0, 0, 0, 0, false, "LPC21XX", data.data()));
    uint64_t sp = 0;
    api.get_register(14, &sp);
    EXPECT_EQ(sp, kLpc.ram + TFlashProbe::kIapStackTopOffset + 3072);
    ASSERT_TRUE(RunToStop());
    uint64_t fail = 0;
    EXPECT_TRUE(probe.GetProgramResult(fail)) << sink.Last();
    EXPECT_EQ(Peek(0x5000, data.size()), data);
    EXPECT_EQ(sink.Count(), 0u) << sink.Last();
}

// The boot ROM reports every copy done, also one over bytes that were not erased (the
// flash then holds the AND of old and new). The copied lines are compared with the
// flash: the first byte that differs fails the block at its address, without a message,
// and no further copy of the block is made. Old contents the data fits over (bits that
// only go from 1 to 0) are no failure.
TEST_F(ProbeArmTest, LpcCopyTheFlashDidNotTakeFailsAtItsFirstDifferingByte) {
    ASSERT_TRUE(Bring(kLpc)) << sink.Last();
    struct Case {
        const char* name;
        uint64_t at;       // the block: 4096 bytes from here
        uint64_t old;      // an old byte $00 here, under a byte of the data that is not
        uint32_t copies;   // the copies made
        bool fails;
    };
    for (const Case c : {Case{"one copy, its last byte", 0x2000, 0x2FFF, 1, true},
                         Case{"one copy, its first byte", 0x6000, 0x6000, 1, true},
                         Case{"first of two copies", 0x3010, 0x3800, 1, true},
                         Case{"last of two copies", 0x4010, 0x5008, 2, true},
                         Case{"old bits the data clears only", 0x7000, 0, 1, false}}) {
        SCOPED_TRACE(c.name);
        Bytes data = Pattern(4096, static_cast<uint8_t>(c.at >> 8));
        for (auto& v : data) v |= 0x01;  // never $00
        if (c.old != 0) {
            const uint8_t zero = 0;
            api.poke(c.old, &zero, 1);
        } else {
            // Every bit of the old contents set where the data's is: they fit.
            Bytes old = data;
            for (auto& v : old) v = static_cast<uint8_t>(v | 0x10);
            api.poke(c.at, old.data(), old.size());
        }
        const Bytes after = Peek(c.at + data.size(), 0x100);
        sink.Clear();
        const uint32_t calls = IapCalls();
        ASSERT_TRUE(probe.ProgramBlock(4096, 4, c.at, 1, 0, 0, 0, 0, false, "LPC21XX", data.data())) << sink.Last();
        ASSERT_TRUE(RunToStop());
        uint64_t fail = 0;
        EXPECT_EQ(probe.GetProgramResult(fail), !c.fails);
        EXPECT_EQ(IapCalls() - calls, 2 * c.copies);  // a prepare and a copy each
        if (c.fails) EXPECT_EQ(fail, c.old);
        else EXPECT_EQ(Peek(c.at, data.size()), data);
        EXPECT_EQ(sink.Count(), 0u) << sink.Last();
        // The next block starts afresh.
        if (!c.fails) continue;
        const Bytes next = Pattern(256, 0x3C);
        EXPECT_TRUE(ProgramAndResult(0x9000, next)) << sink.Last();
        EXPECT_EQ(Peek(0x9000, next.size()), next);
    }
}

TEST_F(ProbeArmTest, LpcIapCallHasAStackAReturnAddressAndTheClockKey) {
    ASSERT_TRUE(Bring(kLpc)) << sink.Last();
    ASSERT_TRUE(probe.ProgramBlock(0, 4, 0x2000, 1, 0, 0, 0, 0, true, "LPC21XX", nullptr));
    uint64_t sp = 0, lr = 0;
    api.get_register(14, &sp);
    api.get_register(15, &lr);
    EXPECT_EQ(sp, kLpc.ram + TFlashProbe::kIapStackTopOffset);
    EXPECT_EQ(lr, kLpc.ram + 4);
    ASSERT_TRUE(RunToStop());
    // The erase command's clock: 12000 kHz without the key.
    EXPECT_EQ(Peek(kLpc.ram + 976 + 12, 4), (Bytes{0xE0, 0x2E, 0x00, 0x00}));

    // With IapClockKhz in the chip's section.
    bhtest::TempDir dir;
    std::string text;
    {
        std::ifstream in(bhtest::BinDir() + "/flash.ini");
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    const size_t at = text.find("[LPC2138]\n");
    ASSERT_NE(at, std::string::npos);
    text.insert(at + 10, "IapClockKhz=14746\n");
    bhtest::WriteFile(dir.file("flash.ini"), text);
    TLargeIniFile own(dir.file("flash.ini"));
    link.CloseConnection();
    ASSERT_TRUE(Bring(kLpc, &own)) << sink.Last();
    ASSERT_TRUE(probe.ProgramBlock(0, 4, 0x2000, 1, 0, 0, 0, 0, true, "LPC21XX", nullptr));
    ASSERT_TRUE(RunToStop());
    EXPECT_EQ(Peek(kLpc.ram + 976 + 12, 4), (Bytes{0x9A, 0x39, 0x00, 0x00}));
}

TEST_F(ProbeArmTest, LpcPartIdIsPacedReportsItsTimeOutAndStopsTheTarget) {
    ASSERT_TRUE(Bring(kLpc)) << sink.Last();
    EXPECT_EQ(probe.ReadLpcPartId(), 0x0002FF25u);
    sink.Clear();
    arm.iap_fault_never_returns(1);
    const uint64_t slept = clock.TotalSlept();
    EXPECT_EQ(probe.ReadLpcPartId(), 0u);
    EXPECT_EQ(clock.TotalSlept() - slept, 10u * 100u);
    EXPECT_EQ(sink.Last(), "READ PART ID ERROR: TIMEOUT");
    EXPECT_EQ(api.cpu_state(), 0);  // stopped again
    arm.iap_fault_never_returns(0);
    arm.iap_fault_status(10);
    EXPECT_EQ(probe.ReadLpcPartId(), 0u);
    EXPECT_EQ(sink.Last(), "READ PART ID ERRORCompare Error");
}

TEST_F(ProbeArmTest, Sam7PagesAreMergedLockedRegionsFailAndControllerZeroIsRefused) {
    ASSERT_TRUE(Bring(kSam7)) << sink.Last();
    const Bytes old = Pattern(0x100, 0x21);
    api.poke(0x00100400, old.data(), old.size());
    const Bytes data = Pattern(8, 0x90);
    ASSERT_TRUE(ProgramAndResult(0x00100480, data, 0xFFFFFF60, 0x100)) << sink.Last();
    Bytes expect = old;
    std::copy(data.begin(), data.end(), expect.begin() + 0x80);
    EXPECT_EQ(Peek(0x00100400, 0x100), expect);

    // A controller address of 0 sends nothing.
    sink.Clear();
    EXPECT_FALSE(probe.ProgramBlock(8, 4, 0x00100480, 1, 0, 0, 0x100, 0xFF, false, "ATMEL:SAM7", data.data()));
    EXPECT_NE(sink.Last().find("SAM7 flash controller"), std::string::npos) << sink.Last();

    // A locked region fails at the address and keeps its contents.
    sink.Clear();
    arm.sam7_lock(0x00104000, 1);
    ASSERT_TRUE(probe.ProgramBlock(8, 4, 0x00104010, 1, 0, 0xFFFFFF60, 0x100, 0xFF, false, "ATMEL:SAM7", data.data()));
    ASSERT_TRUE(RunToStop());
    uint64_t fail = 0;
    EXPECT_FALSE(probe.GetProgramResult(fail));
    EXPECT_EQ(fail, 0x00104010u);
    EXPECT_EQ(Peek(0x00104010, 8), Bytes(8, 0xFF));
}

TEST_F(ProbeArmTest, AStatusZeroBlockAfterAnUncleanStatusReadIsASuccess) {
    ASSERT_TRUE(Bring(kArm7)) << sink.Last();
    const TFlashCommandStep steps[3] = {{0xAAA, 0xAA}, {0x554, 0x55}, {0xAAA, 0xA0}};
    ASSERT_TRUE(probe.LoadSequence(3, steps));
    const Bytes data = Pattern(64, 3);
    ASSERT_TRUE(probe.ProgramBlock(64, 2, 0x200, 1, 0, 0, 0, 0, false, "AMD:LV8/16", data.data()));
    ASSERT_TRUE(RunToStop());
    api.fault_error_on_command(1, 3);  // the single read of R5
    uint64_t fail = 0;
    EXPECT_TRUE(probe.GetProgramResult(fail));
    EXPECT_EQ(Peek(0x200, 64), data);

    // A checksum the CPU stopped before it ran is no result.
    sink.Clear();
    faults_.Resolve([](const char* n) { return bh::DriverSymbol(n); });
    faults_.routine_fault_never_ends(1);
    ASSERT_TRUE(probe.StartChecksum(0, 0x100));
    ASSERT_TRUE(link.StopTarget() && link.WaitForCommAndReport());
    uint32_t sum = 0;
    EXPECT_FALSE(probe.GetChecksum(sum));
    EXPECT_EQ(sink.Last(), "Operation interrupted by target processor");
    faults_.routine_clear_faults();
}

// Verify on a 16-bit chip: expected and actual are the chip word holding the mismatch
// as the CPU reads it, the byte at the higher address the more significant one on a
// little-endian CPU, the one at the lower address on a big-endian CPU.
TEST_F(ProbeArmTest, XScaleVerifyValuesAreTheChipWordAsTheCpuReadsIt) {
    for (const ArmBoard* b : {&kXScale, &kXScaleBe}) {
        SCOPED_TRACE(b->file);
        ASSERT_TRUE(Bring(*b)) << sink.Last();
        const Bytes flash = Pattern(32, 0x40);
        api.poke(0x300, flash.data(), flash.size());
        for (const size_t bad : {size_t{8}, size_t{9}}) {
            SCOPED_TRACE(bad);
            Bytes expect = flash;
            expect[bad] ^= 0xFF;
            ASSERT_TRUE(probe.StartVerify(16, 32, 0x300, expect.data())) << sink.Last();
            uint64_t fail = 0;
            uint32_t e = 0, a = 0;
            EXPECT_FALSE(probe.GetVerifyResult(fail, e, a));
            EXPECT_EQ(fail, 0x300u + bad);
            const auto word = [&](const Bytes& bytes) {
                return b->littleEndian ? uint32_t{bytes[9]} << 8 | bytes[8] : uint32_t{bytes[8]} << 8 | bytes[9];
            };
            EXPECT_EQ(e, word(expect));
            EXPECT_EQ(a, word(flash));
        }
    }
}

TEST_F(ProbeArmTest, XScaleFailureValuesComeFromTheBusAndTheKeptBlock) {
    ASSERT_TRUE(Bring(kXScale)) << sink.Last();
    const Bytes flash = Pattern(32, 0x40);
    api.poke(0x300, flash.data(), flash.size());
    uint64_t fail = 0;

    // Blank check: the failing address and its byte.
    ASSERT_TRUE(probe.StartBlankCheck(0x300, 0x400));
    uint32_t value = 0;
    EXPECT_FALSE(probe.GetBlankCheckResult(fail, value));
    EXPECT_EQ(fail, 0x300u);
    EXPECT_EQ(value, flash[0]);

    // A message longer than the link's buffer is refused before anything is sent.
    sink.Clear();
    const uint32_t words[11] = {0};
    const Bytes huge(16480, 0);
    EXPECT_FALSE(probe.SendHandlerCommand(words, static_cast<uint32_t>(huge.size()), huge.data()));
    EXPECT_FALSE(sink.Last().empty());
    EXPECT_FALSE(probe.WorkerRunning());
}

}  // namespace
