// Description file reader: loading a large generated flash.ini against plain reading
// of its bytes, what start-up does with it (load and build the chip list), and
// lookups in it.
//
//   build/release/bin/bench_ini --benchmark_filter=Startup
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/DeviceTables.h"
#include "files/LargeIniFile.h"
#include "platform/Messages.h"

namespace {

constexpr int kVendors = 200;
constexpr int kChipsPerVendor = 50;  // 10,000 chips
constexpr int kCommandSections = 40;

std::string ChipName(int v, int c) {
    std::string name = "V";
    name += std::to_string(v);
    name += "Chip";
    name += std::to_string(c);
    return name;
}

// A flash.ini laid out like the real one: vendor list, one chip list per vendor, one
// section per chip, and the command sections with their step keys.
std::string Generate() {
    std::string t;
    t.reserve(6 << 20);
    t += "; generated flash description\r\n[VENDORS]\r\n";
    for (int v = 1; v <= kVendors; ++v) t += std::to_string(v) + "=Vendor" + std::to_string(v) + "\r\n";
    for (int v = 1; v <= kVendors; ++v) {
        t += "\r\n[Vendor" + std::to_string(v) + "]\r\n";
        for (int c = 1; c <= kChipsPerVendor; ++c) t += std::to_string(c) + "=" + ChipName(v, c) + "\r\n";
    }
    for (int v = 1; v <= kVendors; ++v) {
        for (int c = 1; c <= kChipsPerVendor; ++c) {
            const int n = v * kChipsPerVendor + c;
            t += "\r\n[" + ChipName(v, c) + "]\r\n";
            t += "CommandType=Cmd" + std::to_string(n % kCommandSections) + "\r\n";
            t += "ChipWidthCount=2\r\nChipWidth1=8\r\nChipWidth2=16\r\n";
            t += "SectorCount=" + std::to_string(8 + n % 64) + "\r\n";
            t += "SectorSize=$10000\r\nSectorSize1=$4000\r\nSectorSize2=$2000\r\nSectorSize3=$2000\r\n";
            t += "SectorSize4=$8000\r\nSectorSize5=$10000\r\n";
            t += "DeviceID=$" + std::to_string(2200 + n % 100) + "\r\nManufacturersCode=$01\r\n";
            t += "SingleUnPro=0\r\n2ndChipStartAddress=NONE\r\n";
            t += "; timing " + std::to_string(n) + ": typical program 9 us, sector erase 0.7 s, chip erase 14 s\r\n";
            t += "FlashBankCount=0\r\nCmfBankCount=1\r\n";
        }
    }
    for (int s = 0; s < kCommandSections; ++s) {
        t += "\r\n[Cmd" + std::to_string(s) + "]\r\n";
        for (const char* op : {"Reset", "Program", "SectorErase", "ChipErase", "UnProtect", "Read", "ReadID"}) {
            t += std::string(op) + "Sequence=6\r\n";
            for (int bits : {8, 16}) {
                for (int i = 1; i <= 6; ++i) {
                    const std::string k = std::to_string(bits) + op + std::to_string(i);
                    t += k + "A=$555\r\n" + k + "D=$AA\r\n";
                }
            }
        }
    }
    return t;
}

struct Fixture {
    std::filesystem::path dir;
    std::string path;
    size_t bytes = 0;
    Fixture() {
        dir = std::filesystem::temp_directory_path() / ("bh-bench-ini-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        path = (dir / "flash.ini").string();
        const std::string text = Generate();
        std::ofstream(path, std::ios::binary) << text;
        bytes = text.size();
    }
    ~Fixture() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

Fixture& TheFile() {
    static Fixture f;
    return f;
}

// The floor: open the file and read all its bytes into a fresh buffer.
void BM_RawRead(benchmark::State& state) {
    const Fixture& f = TheFile();
    for (auto _ : state) {
        int fd = ::open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
        auto buffer = std::make_unique_for_overwrite<char[]>(f.bytes + 1);
        size_t got = 0;
        ssize_t n;
        while ((n = ::read(fd, buffer.get() + got, f.bytes + 1 - got)) > 0) got += static_cast<size_t>(n);
        ::close(fd);
        benchmark::DoNotOptimize(buffer.get());
        benchmark::DoNotOptimize(got);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes));
    state.counters["MB"] = static_cast<double>(f.bytes) / 1e6;
}
BENCHMARK(BM_RawRead)->Unit(benchmark::kMillisecond);

// The same through the standard streams, for comparison.
void BM_RawReadStream(benchmark::State& state) {
    const Fixture& f = TheFile();
    for (auto _ : state) {
        std::ifstream in(f.path, std::ios::binary);
        std::string bytes(f.bytes, '\0');
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes));
}
BENCHMARK(BM_RawReadStream)->Unit(benchmark::kMillisecond);

void BM_Load(benchmark::State& state) {
    const Fixture& f = TheFile();
    uint32_t sections = 0;
    for (auto _ : state) {
        TLargeIniFile ini(f.path);
        sections = ini.SectionCount();
        benchmark::DoNotOptimize(sections);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes));
    state.counters["lines"] = TLargeIniFile(f.path).LineCount();
    state.counters["sections"] = sections;
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);

// What start-up does with flash.ini: read the file and build the chip list from it
// (every vendor, every chip and the keys each chip is checked for).
void BM_StartupFlashChipList(benchmark::State& state) {
    const Fixture& f = TheFile();
    bh::RecordingSink sink;
    bh::ScopedMessageSink scoped(sink);
    int chips = 0;
    for (auto _ : state) {
        TLargeIniFile ini(f.path);
        const bh::TVendorList list = bh::BuildFlashDeviceList(ini);
        chips = 0;
        for (int v = 1; v <= list.VendorCount(); ++v) chips += list.ChipCount(v);
        benchmark::DoNotOptimize(chips);
    }
    if (chips != kVendors * kChipsPerVendor) state.SkipWithError(("chips listed: " + std::to_string(chips)).c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes));
    state.counters["chips"] = chips;
}
BENCHMARK(BM_StartupFlashChipList)->Unit(benchmark::kMillisecond);

struct Query {
    std::string section, key;
};

// 100,000 lookups the way the program makes them: chip keys, step keys of command
// sections, and misses (absent keys and absent sections).
const std::vector<Query>& Queries() {
    static const std::vector<Query> queries = [] {
        std::vector<Query> q;
        std::mt19937 rng(7);
        static const char* kChipKeys[] = {"CommandType", "SectorCount", "SectorSize3", "DeviceID",
                                          "CmfBankCount", "SectorSize17", "FlashCtrlBankAddr1"};
        for (int i = 0; i < 100000; ++i) {
            const int v = 1 + static_cast<int>(rng() % kVendors), c = 1 + static_cast<int>(rng() % kChipsPerVendor);
            switch (i % 4) {
                case 0:
                case 1: q.push_back({ChipName(v, c), kChipKeys[rng() % 7]}); break;
                case 2:
                    q.push_back({"Cmd" + std::to_string(rng() % kCommandSections),
                                 "16Program" + std::to_string(1 + rng() % 7) + "D"});
                    break;
                default: q.push_back({"Vendor" + std::to_string(v), std::to_string(c + (i % 8 == 3 ? 100 : 0))});
            }
        }
        return q;
    }();
    return queries;
}

size_t RunQueries(const TLargeIniFile& ini) {
    size_t found = 0;
    for (const Query& q : Queries()) found += ini.ReadString(q.section, q.key, "").empty() ? 0 : 1;
    return found;
}

// Lookups in a reader that has answered them before.
void BM_Lookups100k(benchmark::State& state) {
    TLargeIniFile ini(TheFile().path);
    size_t found = RunQueries(ini);
    for (auto _ : state) {
        found = RunQueries(ini);
        benchmark::DoNotOptimize(found);
    }
    state.counters["found"] = static_cast<double>(found);
    state.counters["ns_per_lookup"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 100000.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Lookups100k)->Unit(benchmark::kMillisecond);

// The first 100,000 lookups of a fresh reader (each section is split into keys on
// its first lookup).
void BM_Lookups100kFirst(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto ini = std::make_unique<TLargeIniFile>(TheFile().path);
        state.ResumeTiming();
        benchmark::DoNotOptimize(RunQueries(*ini));
        state.PauseTiming();
        ini.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Lookups100kFirst)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
