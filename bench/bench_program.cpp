// Programming speed as the user gets it, on every sample board: the real main window
// (offscreen) on the board's simulated board file (data/board*.ini), the board chosen by
// opening its .kvr description, Program pressed on the main window, the real Program
// dialog shown with QDialog::exec, the image taken from the settings' last file, erase
// first ticked where the dialog offers it, Program pressed in the dialog, and the
// window's own sequence timer driving the run. The run is timed from the dialog's
// Program click to the tick that finds the dialog idle; after each run the dialog is
// closed and the board's whole flash is compared with the image (and with $FF outside
// it). Each run starts on a freshly powered board (erased flash).
//
// The image is 256 KB of pseudo-random bytes at the flash start (an image whose
// addresses do not fit an S3 record lies at 0 and the dialog's proposed start moves
// it to the flash start).
//
//   KB_per_s       image kilobytes programmed per second of wall time
//   calls_per_KB   driver calls per kilobyte
//   cpu_ms_per_KB  CPU time of the whole process (the simulated board runs in it) per
//                  kilobyte
//   KB_per_tick    kilobytes programmed per sequence-timer tick
//
// Each benchmark is one board at one latency per driver call (0 or 1000 us); the
// board's own routine and flash timing is kept. After the runs a table of medians per
// board is printed (the README's Performance table).
//
//   build/release/bin/bench_program 2>/dev/null                every board, 3 runs each
//   build/release/bin/bench_program --benchmark_filter=SAM7    one board
//   build/release/bin/bench_program --benchmark_repetitions=1  one run each
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "../sim/SimApi.h"
#include "app/BoardFile.h"
#include "app/CpuSelect.h"
#include "app/Launchers.h"
#include "app/MainLogic.h"
#include "app/MainWindow.h"
#include "app/ProcessObjects.h"
#include "operations/PrgmDlg.h"
#include "operations/UploadDlg.h"
#include "platform/Messages.h"
#include "target/DriverLibrary.h"
#include "target/TargtCom.h"
#include "ui/Application.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kImageBytes = 256 * 1024;

// One sample board: its simulated board file, its .kvr and the flash compared after a run.
struct SampleBoard {
    const char* name;
    const char* boardFile;
    const char* kvrFile;
    uint64_t flashBase;
    uint64_t flashSize;
};

const std::vector<SampleBoard>& Boards() {
    static const std::vector<SampleBoard> boards{
        {"CPU32", "board.ini", "sample.kvr", 0, 2u << 20},
        {"MPC860", "board_mpc860.ini", "mpc860.kvr", 0, 4u << 20},
        {"MPC555", "board_mpc555.ini", "mpc555.kvr", 0, 0x70000},
        {"MPC5554", "board_mpc5554.ini", "mpc5554.kvr", 0, 2u << 20},
        {"MPC8540", "board_mpc8540.ini", "mpc8540.kvr", 0xFF800000, 2u << 20},
        {"PPC405", "board_ppc405.ini", "ppc405.kvr", 0xFF800000, 2u << 20},
        {"MPC7xx", "board_mpc7xx.ini", "mpc7xx.kvr", 0, 4u << 20},
        {"ARM7", "board_arm7.ini", "arm7.kvr", 0, 2u << 20},
        {"ARM9", "board_arm9_be.ini", "arm9_be.kvr", 0, 1u << 20},
        {"CortexM3", "board_cortexm3.ini", "cortexm3.kvr", 0, 2u << 20},
        {"MIPS32", "board_mips32.ini", "mips32.kvr", 0xBFC00000, 2u << 20},
        {"MIPS64", "board_mips64.ini", "mips64.kvr", 0x180000000ull, 2u << 20},
        {"SC520", "board_sc520.ini", "sc520.kvr", 0xFFC00000, 2u << 20},
        {"XScale", "board_xscale.ini", "xscale.kvr", 0, 2u << 20},
        {"IXP425", "board_ixp425_be.ini", "ixp425_be.kvr", 0, 2u << 20},
        {"SAM7", "board_sam7.ini", "sam7.kvr", 0x00100000, 0x40000},
        {"LPC2138", "board_lpc2138.ini", "lpc2138.kvr", 0, 0x7D000},
        {"PIC32", "board_pic32.ini", "pic32.kvr", 0xBD000000, 0x80000},
    };
    return boards;
}

double CpuSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Pseudo-random image bytes (splitmix64 of the offset's word).
uint8_t ImageByte(uint64_t offset) {
    uint64_t z = (offset >> 3) + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<uint8_t>(z >> (8 * (offset & 7)));
}

// The program's directory of the benchmark: the shipped description, routine, board
// and board description (.kvr) files, and a settings file naming the image as the last file.
struct ProgramDir {
    fs::path dir = fs::temp_directory_path() / ("bh-bench-program-" + std::to_string(::getpid()));
    ProgramDir() {
        fs::create_directories(dir);
        for (const auto& entry : fs::directory_iterator(BH_BIN_DIR)) {
            const std::string name = entry.path().filename().string();
            if (name == "cpu.ini" || name == "flash.ini" || (name.starts_with("board") && name.ends_with(".ini")) ||
                name.ends_with(".mcs") || name.ends_with(".kvr") || name.starts_with("mpc5554_"))
                fs::copy_file(entry.path(), dir / name, fs::copy_options::overwrite_existing);
        }
    }
    ~ProgramDir() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // The image file for a flash at `flashBase`; its first byte's address.
    std::string Image(uint64_t flashBase, uint64_t& imageBase) const {
        imageBase = flashBase + kImageBytes - 1 <= 0xFFFFFFFFu ? flashBase : 0;
        char name[64];
        std::snprintf(name, sizeof name, "image_%08llX.s19", static_cast<unsigned long long>(imageBase));
        const fs::path path = dir / name;
        if (!fs::exists(path)) {
            std::ofstream out(path);
            uint8_t rec[32];
            for (size_t off = 0; off < kImageBytes; off += sizeof rec) {
                for (size_t i = 0; i < sizeof rec; ++i) rec[i] = ImageByte(off + i);
                out << SRecordLine(static_cast<uint32_t>(imageBase + off), rec, sizeof rec) << "\n";
            }
            out << "S70500000000FA\n";
        }
        return path.string();
    }
    void Settings(const std::string& image) const {
        std::ofstream(dir / "burnhaven.ini") << "[Burnhaven]\nCommMethod=USB\nCommPortId=48\nLastFile="
                                             << image << "\n";
    }
};

struct Outcome {
    bool shown = false;
    bool started = false;
    bool done = false;
    bool erased = false;
    std::string label;
    double seconds = 0, cpu = 0;
    uint64_t calls = 0, ticks = 0;
};

class Rig {
public:
    Rig() {
        bh::SetDriverLibraryDirectory(BH_BIN_DIR);
        bh::CreateProcessObjects();
    }

    // One run: a fresh window on the freshly powered board, programming the image at
    // `latencyUs` per driver call. False (with `why`) when anything went wrong,
    // including a flash that differs from the image.
    bool Run(const SampleBoard& board, uint32_t latencyUs, Outcome& out, std::string& why) {
        uint64_t imageBase = 0;
        dir_.Settings(dir_.Image(board.flashBase, imageBase));
        bh::MainWindowHandlers handlers;
        bh::InstallLaunchers(handlers);
        handlers.CPUOutlineClick = [](bh::TBDMToBurnhaven& w, const std::string& vendor, const std::string& chip) {
            if (!chip.empty()) bh::CPUOutlineClick(w.State(), *TargetComm, vendor, chip);
        };
        handlers.TargetRamStartEditExit = [](bh::TBDMToBurnhaven& w) { return !bh::TargetRamStartEditExit(w.State()); };
        bh::TBDMToBurnhaven window(dir_.dir.string(), binder_, handlers);
        if (window.StartupFailed()) return Fail(why, "start-up failed");
        if (!api_.configure && !api_.Resolve([](const char* n) { return bh::DriverSymbol(n); }))
            return Fail(why, "simulated board not loaded");
        api_.set_latency_us(0);
        if (api_.configure((dir_.dir / board.boardFile).c_str()) != 0) return Fail(why, "board file refused");
        window.show();
        // The board chosen as the user chooses it: its description opened.
        if (!bh::ReadConfigFile(window.State(), *TargetComm, (dir_.dir / board.kvrFile).string()))
            return Fail(why, std::string(board.kvrFile) + " refused: " + sink_.Last());
        bh::ApplyButtonRule(window.State());
        window.ShowState();
        if (!window.ProgramFlashBtn->isEnabled()) return Fail(why, "Program is off with the board chosen");

        // Inside the dialog's exec: erase first where offered, then press Program. The
        // board's preparation may process window messages before the dialog is up, so
        // the dialog is looked for until it is shown.
        QTimer finder;
        finder.setInterval(1);
        QObject::connect(&finder, &QTimer::timeout, [&] {
            auto* form = dynamic_cast<TProgramDialogForm*>(QApplication::activeModalWidget());
            if (!form || !form->isVisible()) return;
            finder.stop();
            out.shown = true;
            if (!form->ProgramButton->isEnabled()) {
                form->ProgramCancelButton->click();
                return;
            }
            if (form->EraseBeforeProgramCheckBox->isEnabled() && !form->EraseBeforeProgramCheckBox->isChecked())
                form->EraseBeforeProgramCheckBox->click();
            out.erased = form->EraseBeforeProgramCheckBox->isChecked();
            QObject::connect(window.SequenceTimer, &QTimer::timeout, form, [&, form] {
                if (out.done) return;
                ++out.ticks;
                if (form->Controller().InProgress()) return;
                out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0_).count();
                out.cpu = CpuSeconds() - cpu0_;
                out.calls = api_.command_count() - calls0_;
                out.done = true;
                api_.set_latency_us(0);
                // What the dialog shows once it has caught up with the end, then Close.
                QTimer::singleShot(2 * TOperationForm::kGaugeRepaintMs, form, [&, form] {
                    out.label = form->ProgramInProgressLabel->text().toStdString();
                    form->ProgramCancelButton->click();
                });
            });
            api_.set_latency_us(latencyUs);
            calls0_ = api_.command_count();
            cpu0_ = CpuSeconds();
            t0_ = std::chrono::steady_clock::now();
            out.started = true;
            form->ProgramButton->click();
        });
        finder.start();
        sink_.Clear();
        window.ProgramFlashBtn->click();
        finder.stop();
        api_.set_latency_us(0);
        window.close();
        if (!out.shown) return Fail(why, "the Program dialog was not shown: " + sink_.Last());
        if (!out.started) return Fail(why, "Program was off in the dialog: " + sink_.Last());
        if (!out.done || !out.label.starts_with("Program") || !out.label.ends_with("Complete"))
            return Fail(why, "ended with '" + out.label + "' " + sink_.Last());
        return FlashHoldsImage(board, imageBase == 0 ? board.flashBase : imageBase, why);
    }

private:
    static bool Fail(std::string& why, const std::string& text) {
        why = text;
        return false;
    }

    // Every byte of the flash: the image where it lies, erased elsewhere.
    bool FlashHoldsImage(const SampleBoard& board, uint64_t at, std::string& why) {
        std::vector<uint8_t> flash(board.flashSize);
        if (api_.peek(board.flashBase, flash.data(), flash.size()) != 0) return Fail(why, "flash not readable");
        for (uint64_t i = 0; i < board.flashSize; ++i) {
            const uint64_t a = board.flashBase + i;
            const bool inImage = a >= at && a < at + kImageBytes;
            const uint8_t want = inImage ? ImageByte(a - at) : 0xFF;
            if (flash[i] != want) {
                char text[96];
                std::snprintf(text, sizeof text, "flash differs at $%llX: %02X, expected %02X",
                              static_cast<unsigned long long>(a), flash[i], want);
                return Fail(why, text);
            }
        }
        return true;
    }

    ProgramDir dir_;
    bh::TargetCommBinder binder_;
    sim::Api api_;
    bh::RecordingSink sink_;
    bh::ScopedMessageSink scoped_{sink_};
    std::chrono::steady_clock::time_point t0_;
    double cpu0_ = 0;
    uint64_t calls0_ = 0;
};

Rig& TheRig() {
    static Rig rig;
    return rig;
}

struct Figures {
    double kbPerS = 0, callsPerKb = 0, cpuMsPerKb = 0;
};
// Every run's figures, by board and latency.
std::map<std::string, std::map<uint32_t, std::vector<Figures>>>& Results() {
    static std::map<std::string, std::map<uint32_t, std::vector<Figures>>> results;
    return results;
}

void ProgramBoard(benchmark::State& st, const SampleBoard* board, uint32_t latencyUs) {
    Rig& rig = TheRig();
    double seconds = 0, cpu = 0, calls = 0, ticks = 0;
    bool erased = false;
    for (auto _ : st) {
        Outcome o;
        std::string why;
        if (!rig.Run(*board, latencyUs, o, why)) {
            st.SkipWithError(why.c_str());
            return;
        }
        st.SetIterationTime(o.seconds);
        seconds += o.seconds;
        cpu += o.cpu;
        calls += static_cast<double>(o.calls);
        ticks += static_cast<double>(o.ticks);
        erased = o.erased;
    }
    if (seconds <= 0) return;
    const double kb = static_cast<double>(kImageBytes) / 1024.0 * static_cast<double>(st.iterations());
    const Figures f{kb / seconds, calls / kb, 1000.0 * cpu / kb};
    Results()[board->name][latencyUs].push_back(f);
    st.counters["KB_per_s"] = f.kbPerS;
    st.counters["calls_per_KB"] = f.callsPerKb;
    st.counters["cpu_ms_per_KB"] = f.cpuMsPerKb;
    st.counters["KB_per_tick"] = kb / ticks;
    st.counters["erase_first"] = erased ? 1 : 0;
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The medians per board: KB/s at both latencies, calls and CPU per KB at zero latency.
void PrintTable() {
    if (Results().empty()) return;
    std::printf("\n| board | KB/s at 0 latency | KB/s at 1 ms per call | calls per KB | CPU ms per KB |\n");
    std::printf("|---|---|---|---|---|\n");
    for (const SampleBoard& b : Boards()) {
        const auto it = Results().find(b.name);
        if (it == Results().end()) continue;
        auto median = [&](uint32_t latency, double Figures::*field) {
            const auto runs = it->second.find(latency);
            if (runs == it->second.end()) return std::string("-");
            std::vector<double> v;
            for (const Figures& f : runs->second) v.push_back(f.*field);
            char text[32];
            std::snprintf(text, sizeof text, "%.1f", Median(v));
            return std::string(text);
        };
        std::printf("| %s | %s | %s | %s | %s |\n", b.name, median(0, &Figures::kbPerS).c_str(),
                    median(1000, &Figures::kbPerS).c_str(), median(0, &Figures::callsPerKb).c_str(),
                    median(0, &Figures::cpuMsPerKb).c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    bh::ConfigureApplication();  // as the program's main does
    for (const SampleBoard& b : Boards())
        for (const uint32_t latency : {0u, 1000u})
            benchmark::RegisterBenchmark(
                (std::string("Program/") + b.name + "/latency_us:" + std::to_string(latency)).c_str(),
                [board = &b, latency](benchmark::State& st) { ProgramBoard(st, board, latency); })
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
    // Three runs of each unless the command line says otherwise.
    std::vector<char*> args(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=3";
    if (std::none_of(args.begin(), args.end(),
                     [](const char* a) { return std::string(a).starts_with("--benchmark_repetitions"); }))
        args.push_back(repetitions.data());
    int benchArgc = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&benchArgc, args.data());
    if (benchmark::ReportUnrecognizedArguments(benchArgc, args.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintTable();
    return 0;
}
