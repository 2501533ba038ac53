// Link round trips per second through libtamblets.so at zero latency, and the time
// per call at 1 ms latency.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "../sim/SimApi.h"
#include "platform/Messages.h"
#include "target/DriverLibrary.h"
#include "target/TargtCom.h"

namespace {

const char* kBoard = "[Cpu]\nFamily=CPU32\nCpuType=0\n[Ram]\nBase=$00100000\nSize=$10000\n";

struct Setup {
    sim::Api api;
    TParallelComm port;
    TTargetComm link{&port};
    bool ok = false;
    Setup() {
        bh::SetDriverLibraryDirectory(BH_BIN_DIR);
        if (!api.Resolve([](const char* n) { return bh::DriverSymbol(n); })) return;
        api.configure_text(kBoard);
        api.log_enable(0);
        api.set_latency_us(0);
        ok = link.ConnectToDll(0x30, "", "", "115200") && link.OpenConnection() && link.InitializeTarget(1, 0) &&
             link.WaitForCommAndReport() && link.ResetAndHaltTarget() && link.WaitForCommAndReport();
    }
};

Setup& S() {
    static Setup s;
    return s;
}

// One status poll and its judgement: the dialogs' tick.
void BM_StatusPoll(benchmark::State& state) {
    Setup& s = S();
    if (!s.ok) {
        state.SkipWithError("libtamblets.so not available");
        return;
    }
    for (auto _ : state) {
        bool ok = s.link.VerifyConnection() && s.link.WaitForCommAndReport();
        benchmark::DoNotOptimize(ok);
    }
    state.counters["round_trips_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                             benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StatusPoll);

// Read one register (the probe's single-register result read).
void BM_ReadRegisterValue(benchmark::State& state) {
    Setup& s = S();
    if (!s.ok) {
        state.SkipWithError("libtamblets.so not available");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(s.link.ReadRegisterValue(5));
    state.counters["round_trips_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                             benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadRegisterValue);

// A 1 KB download: WriteBigMemory and its check.
void BM_Download1K(benchmark::State& state) {
    Setup& s = S();
    if (!s.ok) {
        state.SkipWithError("libtamblets.so not available");
        return;
    }
    std::vector<uint8_t> block(1024, 0xA5);
    for (auto _ : state) {
        bool ok = s.link.WriteBigMemory(0x100000, 1, 1, 0, 1024, block.data()) && s.link.WaitForCommAndReport();
        benchmark::DoNotOptimize(ok);
    }
    state.counters["round_trips_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                             benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1024);
}
BENCHMARK(BM_Download1K);

// A status poll with the board's latency set to 1 ms per call: the real time per call
// should be 1 ms, not 1 ms plus a sleep's overshoot (on a machine not overloaded).
void BM_StatusPollAtOneMillisecond(benchmark::State& state) {
    Setup& s = S();
    if (!s.ok) {
        state.SkipWithError("libtamblets.so not available");
        return;
    }
    s.api.set_latency_us(1000);
    for (auto _ : state) {
        bool ok = s.link.VerifyConnection() && s.link.WaitForCommAndReport();
        benchmark::DoNotOptimize(ok);
    }
    s.api.set_latency_us(0);
}
BENCHMARK(BM_StatusPollAtOneMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
