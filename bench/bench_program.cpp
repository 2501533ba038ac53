// Programming speed on the simulated CPU32 board (AMD-style 16-bit flash):
//  BM_ProgramBackToBack  host time per MB with the ticks driven back to back;
//  BM_ProgramTimer       bytes per second with a real 2 ms sequence timer, at zero
//                        latency and at 1 ms per driver call, with driver calls per KB
//                        and the share of a 1 KB block programmed per tick.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "../sim/SimApi.h"
#include "../sim/routine/SimFaults.h"
#include "app/CpuSelect.h"
#include "app/DeviceTables.h"
#include "files/SectorTable.h"
#include "app/Setup.h"
#include "files/IOUtil.h"
#include "files/LargeIniFile.h"
#include "files/ReadS19.h"
#include "operations/OperationAdapters.h"
#include "operations/PrgmDlg.h"
#include "platform/Messages.h"
#include "target/DriverLibrary.h"
#include "target/Probe.h"
#include "target/TargtCom.h"

namespace {

constexpr uint64_t kImageBase = 0x10000;
const char* const kBoard =
    "[Board]\nName=bench\nDriverVersion=40\nInterfaceType=$02\n"
    "[Cpu]\nFamily=CPU32\nCpuType=0\nAddressBits=32\nBusBits=24\nByteOrder=Big\n"
    "[Ram]\nBase=$00200000\nSize=$40000\n[RamSimRegisters]\nBase=$00FFF000\nSize=$1000\n"
    "[Flash]\nBase=$00000000\nFamily=AMD\nChips=1\nChipWidth=16\nSectorCount=35\nSectorSize=$10000\n"
    "SectorSize1=$4000\nSectorSize2=$2000\nSectorSize4=$8000\n";

std::string RecordS3(uint32_t address, const uint8_t* data, size_t n) {
    char buf[8];
    std::string body;
    uint32_t sum = static_cast<uint32_t>(n + 5);
    const uint8_t addr[4] = {uint8_t(address >> 24), uint8_t(address >> 16), uint8_t(address >> 8), uint8_t(address)};
    std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned>(n + 5));
    body += buf;
    for (uint8_t b : addr) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        body += buf;
        sum += b;
    }
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%02X", data[i]);
        body += buf;
        sum += data[i];
    }
    std::snprintf(buf, sizeof buf, "%02X", (~sum) & 0xFF);
    return "S3" + body + buf + "\n";
}

// An S-record image of `bytes` pseudo-random bytes from kImageBase.
std::string MakeImage(size_t bytes) {
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("bench_program_" + std::to_string(bytes) + ".s19")).string();
    std::ofstream out(path);
    uint32_t x = 12345;
    uint8_t rec[32];
    for (size_t off = 0; off < bytes; off += 32) {
        for (uint8_t& b : rec) {
            x = x * 1103515245u + 12345u;
            b = static_cast<uint8_t>(x >> 16);
        }
        out << RecordS3(static_cast<uint32_t>(kImageBase + off), rec, 32);
    }
    out << "S70500000000FA\n";
    return path;
}

struct Rig {
    sim::Api api;
    sim::FaultApi faults;
    TTargetComm comm{nullptr};
    std::unique_ptr<TFlashProbe> probe;
    TObjectReader reader;
    bh::MainState state;
    bh::RecordingSink sink;
    std::unique_ptr<bh::ScopedMessageSink> scoped;
    bool ok = false;

    Rig() {
        scoped = std::make_unique<bh::ScopedMessageSink>(sink);
        bh::SetDriverLibraryDirectory(BH_BIN_DIR);
        if (!comm.ConnectToDll(0x30, "", "", "115200")) return;
        if (!api.Resolve([](const char* n) { return bh::DriverSymbol(n); })) return;
        if (!faults.Resolve([](const char* n) { return bh::DriverSymbol(n); })) return;
        probe = std::make_unique<TFlashProbe>(&comm);
        TIOUtils::SetDisplayHexAs(DISPLAY_AS_0x);
        ok = true;
    }

    // Powers the board on afresh and runs the set-up for programming.
    bool Setup(uint32_t latencyUs, uint32_t runPolls = 2) {
        api.set_latency_us(0);
        if (api.configure_text(kBoard) != 0) return false;
        faults.routine_set_run_polls(runPolls);
        bh::MainState& s = state;
        s = bh::MainState{};
        const std::string bin = BH_BIN_DIR;
        s.cpu_iniFile = std::make_unique<TLargeIniFile>(bin + "/cpu.ini");
        s.flash_iniFile = std::make_unique<TLargeIniFile>(bin + "/flash.ini");
        s.cpu_device_list = bh::BuildCpuDeviceList(*s.cpu_iniFile, nullptr);
        s.flash_device_list = bh::BuildFlashDeviceList(*s.flash_iniFile);
        s.home_directory = bin + "/";
        if (!bh::CPUOutlineClick(s, comm, "Motorola", "CPU32")) return false;
        const auto flash = s.flash_device_list.Find("AMD", "Am29LV160DB");
        if (!flash) return false;
        s.flash_vendor = flash->vendor;
        s.flash_chip = flash->chip;
        s.flash_chosen = true;
        s.form.FlashWidthComboBox = s.form.FlashWidthEdit = "16";
        s.form.FlashChipsPerSectorComboBox = s.form.FlashChipsPerSectorEdit = "1";
        s.form.TargetRamStartEdit = "$00200000";
        s.form.FlashStartAddressEdit = s.form.FlashStartsAtEdit = "$00000000";
        s.form.CpuEndianComboBox = "BIG";
        s.sectors = bh::BuildSectorTable(*s.flash_iniFile, "Am29LV160DB", 1, 0, s.MaxAddress);
        s.flash_end_address = s.sectors.end;
        bh::SetupPorts ports{comm, *probe, reader, {}};
        if (!bh::SetupChip(s, ports, true, bh::MCSFilename(s, false, true), 0x200000, bh::TOperationKind::Program))
            return false;
        api.set_latency_us(latencyUs);
        return true;
    }

    std::unique_ptr<TTargetCommLink> link;
    std::unique_ptr<TFlashProbePort> probePort;
    std::unique_ptr<TObjectReaderImage> image;

    std::unique_ptr<TProgramDialog> Dialog(const std::string& file) {
        link = std::make_unique<TTargetCommLink>(comm);
        probePort = std::make_unique<TFlashProbePort>(*probe);
        image = std::make_unique<TObjectReaderImage>(reader);
        auto d = std::make_unique<TProgramDialog>(*link, *probePort, *image);
        d->SetAddressDisplayWidth(8);
        d->SetFlashIniFile(state.flash_iniFile.get());
        d->SetFlashVendor("AMD");
        d->SetFlashType("Am29LV160DB");
        d->SetFlashCommandType(state.FlashCommandType());
        d->SetFlashStartAddress(0);
        d->SetSectorTable(state.sectors);
        d->SetFlashEndAddress(state.sectors.end);
        d->SetFlashWidth(16);
        d->SetFlashChipsPerSector(1);
        d->SetSecondChipStart("NONE");
        d->fields.ProgramFromFileEdit = file;
        d->FormCreate();
        d->FormShow();
        return d;
    }

    void Tick(TProgramDialog& d) {
        uint8_t error = 0;
        const uint8_t status = comm.ReplyStatus(error);
        d.ProcessSequence(error, status);
    }
};

Rig& TheRig() {
    static Rig rig;
    return rig;
}

void BM_ProgramBackToBack(benchmark::State& st) {
    Rig& rig = TheRig();
    const size_t bytes = 1 << 20;
    const std::string file = MakeImage(bytes);
    double seconds = 0;
    uint64_t ticks = 0;
    for (auto _ : st) {
        st.PauseTiming();
        if (!rig.ok || !rig.Setup(0)) {
            st.SkipWithError("set-up failed");
            break;
        }
        auto d = rig.Dialog(file);
        st.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        d->ProgramButtonClick();
        while (d->InProgress()) {
            rig.Tick(*d);
            ++ticks;
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        st.PauseTiming();
        if (d->View().Label != "Program/Verify Complete") st.SkipWithError(("not complete: " + rig.sink.Last()).c_str());
        rig.comm.CloseConnection();
        st.ResumeTiming();
    }
    st.counters["ms_per_MB"] = benchmark::Counter(seconds * 1000.0 / st.iterations());
    st.counters["ticks_per_MB"] = benchmark::Counter(static_cast<double>(ticks) / st.iterations());
}

void BM_ProgramTimer(benchmark::State& st) {
    Rig& rig = TheRig();
    const uint32_t latencyUs = static_cast<uint32_t>(st.range(0));
    const size_t bytes = static_cast<size_t>(st.range(1)) * 1024;
    const uint32_t runPolls = static_cast<uint32_t>(st.range(2));
    const std::string file = MakeImage(bytes);
    double seconds = 0, calls = 0, ticks = 0;
    for (auto _ : st) {
        st.PauseTiming();
        if (!rig.ok || !rig.Setup(latencyUs, runPolls)) {
            st.SkipWithError("set-up failed");
            break;
        }
        auto d = rig.Dialog(file);
        const uint64_t calls0 = rig.api.command_count();
        st.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        d->ProgramButtonClick();
        QEventLoop loop;
        QTimer timer;
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(2);
        int n = 0;
        QObject::connect(&timer, &QTimer::timeout, [&] {
            ++n;
            rig.Tick(*d);
            if (!d->InProgress()) loop.quit();
        });
        timer.start();
        loop.exec();
        timer.stop();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        st.PauseTiming();
        calls += static_cast<double>(rig.api.command_count() - calls0);
        ticks += n;
        if (d->View().Label != "Program/Verify Complete") st.SkipWithError(("not complete: " + rig.sink.Last()).c_str());
        rig.api.set_latency_us(0);
        rig.comm.CloseConnection();
        st.ResumeTiming();
    }
    const double kb = static_cast<double>(bytes) / 1024.0 * st.iterations();
    st.counters["KB_per_s"] = benchmark::Counter(kb / seconds);
    st.counters["calls_per_KB"] = benchmark::Counter(calls / kb);
    st.counters["blocks_per_tick"] = benchmark::Counter(kb / ticks);
}

BENCHMARK(BM_ProgramBackToBack)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
// {latency in microseconds per driver call, image KB, status polls a routine job takes}
BENCHMARK(BM_ProgramTimer)
    ->Args({0, 512, 2})
    ->Args({1000, 128, 2})
    ->Args({1000, 128, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
