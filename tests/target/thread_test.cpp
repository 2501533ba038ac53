// The worker thread for target-specific commands: completion, time-out, Cancel, and
// a link that stays usable afterwards. The fake clock makes the 50 ms rounds instant;
// a blocked library call is released by the test (or by the board's cancel entry).
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "../../sim/SimApi.h"
#include "link_fixture.h"
#include "target/Probe.h"
#include "target/TSThread.h"

namespace {

// A driver library whose target-specific command can be held until released.
struct HeldLibrary {
    static HeldLibrary& The() {
        static HeldLibrary h;
        return h;
    }
    static void DoCommand(uint8_t* c, uint8_t* r) {
        HeldLibrary& h = The();
        if (c[1] == 0xE0) {
            h.payloadLength = c[2] << 8 | c[3];
            h.firstPayloadByte = c[4];
            h.prefix = c[0];
            std::unique_lock lock(h.mutex);
            h.entered = true;
            h.cv.notify_all();
            h.cv.wait(lock, [&] { return !h.hold; });
        }
        r[1] = c[1];
        r[2] = 4;
        r[3] = 0;
        r[4] = 0x5A;
        h.calls.fetch_add(1);
    }
    void Reset(bool holdCalls) {
        std::lock_guard lock(mutex);
        hold = holdCalls;
        entered = false;
        calls = 0;
    }
    void Release() {
        std::lock_guard lock(mutex);
        hold = false;
        cv.notify_all();
    }
    std::mutex mutex;
    std::condition_variable cv;
    bool hold = false;
    bool entered = false;
    std::atomic<int> calls{0};
    std::atomic<int> payloadLength{0};
    std::atomic<int> firstPayloadByte{0};
    std::atomic<int> prefix{0};
};

void WaitForWorkersToReturn() {
    while (TTargetSpecificThread::LiveThreads() > 0) std::this_thread::yield();
}

class WorkerThread : public linktest::LinkSeams {
protected:
    WorkerThread() : LinkSeams(&HeldLibrary::DoCommand) {}
    void SetUp() override {
        HeldLibrary::The().Reset(false);
        ASSERT_TRUE(link.ConnectToDll(0x30, "", "", "115200"));
        link.SetTargetIndex(3);
    }
    void TearDown() override {
        HeldLibrary::The().Release();
        WaitForWorkersToReturn();
    }
    void AwaitWorker() {
        while (probe.WorkerRunning() && !probe.WorkerDone()) std::this_thread::yield();
    }

    TFlashProbe probe{&link};
    const uint8_t payload[5] = {0x11, 2, 3, 4, 5};
};

TEST_F(WorkerThread, CompletesAndHandsItsReplyToTheLink) {
    // The window messages of a round take as long as the command.
    probe.ProcessMessages = [&] { AwaitWorker(); };
    ASSERT_TRUE(probe.RunTargetSpecific(5, payload));
    EXPECT_FALSE(probe.WorkerRunning());
    EXPECT_EQ(HeldLibrary::The().payloadLength.load(), 5);
    EXPECT_EQ(HeldLibrary::The().firstPayloadByte.load(), 0x11);
    EXPECT_EQ(HeldLibrary::The().prefix.load(), 0x58);
    EXPECT_EQ(link.ReplyBuffer[1], 0xE0);
    EXPECT_EQ(link.ReplyBuffer[4], 0x5A);
    EXPECT_TRUE(link.WaitForCommAndReport());
    EXPECT_LE(clock.TotalSlept(), 50000u);
    EXPECT_EQ(sink.Count(), 0u);
}

TEST_F(WorkerThread, TimesOutAbandonsTheWorkerAndRebinds) {
    HeldLibrary::The().Reset(true);
    const int loadsBefore = loader.loads;
    int rounds = 0;
    probe.ProcessMessages = [&] { ++rounds; };
    EXPECT_FALSE(probe.RunTargetSpecific(5, payload));
    // 50 s in all, looked at every millisecond, window messages every 50 ms.
    EXPECT_EQ(clock.TotalSlept(), 50000u);
    EXPECT_EQ(clock.SleepCount(), 50000u);
    EXPECT_EQ(rounds, 1000);
    probe.ProcessMessages = nullptr;
    EXPECT_FALSE(probe.WorkerRunning());
    EXPECT_GT(loader.loads, loadsBefore);  // bound again
    EXPECT_EQ(link.TargetPrefix, 0x58);    // the scan-chain index survives the rebind
    // The link works at once, while the abandoned call is still inside the library.
    EXPECT_TRUE(link.VerifyConnection());
    EXPECT_EQ(link.ReplyBuffer[1], 0x00);
    HeldLibrary::The().Release();
    WaitForWorkersToReturn();
    // The abandoned worker's late reply went into its own buffer, not the link's.
    EXPECT_EQ(link.ReplyBuffer[1], 0x00);
    probe.ProcessMessages = [&] { AwaitWorker(); };
    EXPECT_TRUE(probe.RunTargetSpecific(5, payload));
}

// A clock that lets the held command return once `releaseAfterMs` have been slept,
// and waits (in real time) until the worker has seen its reply.
class ReleasingClock : public bh::Clock {
public:
    ReleasingClock(TFlashProbe& probe, uint64_t releaseAfterMs) : probe_(probe), releaseAfterMs_(releaseAfterMs) {}
    void Sleep(uint32_t ms) override {
        slept_ += ms;
        ++sleeps_;
        if (slept_ >= releaseAfterMs_ && !released_) {
            released_ = true;
            HeldLibrary::The().Release();
            while (probe_.WorkerRunning() && !probe_.WorkerDone()) std::this_thread::yield();
        }
    }
    uint64_t NowMs() override { return 1000 + slept_; }
    uint64_t slept_ = 0;
    int sleeps_ = 0;

private:
    TFlashProbe& probe_;
    uint64_t releaseAfterMs_;
    bool released_ = false;
};

TEST_F(WorkerThread, WaitEndsWithinAMillisecondOfTheCommand) {
    for (const uint64_t takes : {1u, 7u, 49u, 50u, 51u, 120u, 49999u}) {
        SCOPED_TRACE(takes);
        HeldLibrary::The().Reset(true);
        ReleasingClock releasing(probe, takes);
        bh::ScopedClock scoped{releasing};
        int rounds = 0;
        probe.ProcessMessages = [&] { ++rounds; };
        ASSERT_TRUE(probe.RunTargetSpecific(5, payload));
        EXPECT_EQ(releasing.slept_, takes);
        // The window messages still every 50 ms, the first before any sleep.
        EXPECT_EQ(rounds, static_cast<int>((takes - 1) / 50 + 1));
        EXPECT_EQ(link.ReplyBuffer[4], 0x5A);
        EXPECT_FALSE(probe.WorkerRunning());
    }
    probe.ProcessMessages = nullptr;
}

TEST_F(WorkerThread, CancelDuringTheWaitIsNeverASuccess) {
    HeldLibrary::The().Reset(true);
    int rounds = 0;
    probe.ProcessMessages = [&] {
        if (++rounds == 3) probe.AbortTargetThread();  // the dialog's Close button
    };
    EXPECT_FALSE(probe.RunTargetSpecific(5, payload));
    EXPECT_EQ(rounds, 3);
    EXPECT_FALSE(probe.WorkerRunning());
    EXPECT_EQ(link.TargetPrefix, 0x58);
    EXPECT_TRUE(link.VerifyConnection());
    // Nothing stored: a second abort changes nothing and sends nothing.
    const int calls = HeldLibrary::The().calls.load();
    probe.AbortTargetThread();
    EXPECT_EQ(HeldLibrary::The().calls.load(), calls);
}

TEST_F(WorkerThread, SecondRunWhileAWorkerExistsIsRefused) {
    HeldLibrary::The().Reset(true);
    bool inner = true;
    int rounds = 0;
    probe.ProcessMessages = [&] {
        if (++rounds == 1) {
            inner = probe.RunTargetSpecific(5, payload);
            HeldLibrary::The().Release();
        }
        AwaitWorker();
    };
    EXPECT_TRUE(probe.RunTargetSpecific(5, payload));
    EXPECT_FALSE(inner);
    EXPECT_EQ(sink.Count(), 1u);
}

// The simulated board: a call held by its latency is woken by the board's cancel entry.
TEST(WorkerThreadOnBoard, CancelWakesTheBoardAndTheLinkStaysUsable) {
    bh::RecordingSink sink;
    bh::ScopedMessageSink scoped_sink{sink};
    bh::FakeClock clock;
    bh::ScopedClock scoped_clock{clock};
    sim::Api api;
    ASSERT_TRUE(api.Resolve([](const char* n) { return bh::DriverSymbol(n); }));
    ASSERT_EQ(api.configure_text("[Cpu]\nFamily=CPU32\nCpuType=0\n[Ram]\nBase=$1000\nSize=$1000\n"), 0);
    TParallelComm port;
    TTargetComm link{&port};
    ASSERT_TRUE(link.ConnectToDll(0x30, "", "", "115200"));
    ASSERT_TRUE(link.OpenConnection());
    ASSERT_TRUE(link.InitializeTarget(1, 0));
    ASSERT_TRUE(link.WaitForCommAndReport());
    TFlashProbe probe{&link};
    api.set_latency_us(60u * 1000 * 1000);  // every call waits a minute unless cancelled
    const uint8_t payload[4] = {0, 0, 0, 8};
    EXPECT_FALSE(probe.RunTargetSpecific(4, payload));
    api.set_latency_us(0);
    WaitForWorkersToReturn();  // the cancel has woken it
    EXPECT_TRUE(link.VerifyConnection());
    EXPECT_EQ(link.ReplyBuffer[1], 0x00);
    api.configure(nullptr);
}

}  // namespace
