// Programming speed as the user gets it: the real main window (offscreen) on the
// shipped simulated board (data/board.ini) with its CPU and flash chosen, Program pressed on the main window, the real Program dialog shown
// with QDialog::exec, the image taken from the settings' last file, Program pressed in
// the dialog, and the window's own sequence timer driving the run. The run is timed
// from the dialog's Program click to the tick that finds the dialog idle; after each
// run the dialog is closed and the whole flash is compared with the image (and with
// $FF outside it). Each run starts on a freshly powered board (erased flash).
//
//   KB_per_s       image kilobytes programmed per second of wall time
//   cpu_pct        CPU time of the whole process (the simulated board runs in it) in
//                  percent of one core over the run
//   calls_per_KB   driver calls per kilobyte
//   KB_per_tick    kilobytes programmed per sequence-timer tick (1 = one 1 KB block)
//   ms_per_call    wall time of the run per driver call (the latency's share shows here)
//
// Arguments: {latency in microseconds per driver call, image size in KB}. The board's
// own routine time (its [Routine] RunPolls default) is kept.
//
//   build/release/bin/bench_program --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPushButton>
#include <QLabel>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <unistd.h>

#include "../sim/SimApi.h"
#include "app/CpuSelect.h"
#include "app/Launchers.h"
#include "app/MainLogic.h"
#include "app/MainWindow.h"
#include "app/ProcessObjects.h"
#include "files/ReadS19.h"
#include "operations/PrgmDlg.h"
#include "platform/Messages.h"
#include "target/DriverLibrary.h"
#include "target/TargtCom.h"
#include "ui/Application.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kImageBase = 0;  // the dialog proposes the flash start
constexpr uint64_t kFlashSize = 2u << 20;  // the Am29LV160DB of data/board.ini

double CpuSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

uint8_t ImageByte(uint64_t offset) { return static_cast<uint8_t>((offset * 2654435761u) >> 11); }

std::string RecordS3(uint32_t address, const uint8_t* data, size_t n) {
    static const char k[] = "0123456789ABCDEF";
    std::string line = "S3";
    unsigned sum = 0;
    auto put = [&](unsigned b) {
        line += k[(b >> 4) & 0xF];
        line += k[b & 0xF];
        sum += b;
    };
    put(static_cast<unsigned>(n + 5));
    for (int s = 24; s >= 0; s -= 8) put((address >> s) & 0xFF);
    for (size_t i = 0; i < n; ++i) put(data[i]);
    const unsigned check = ~sum & 0xFF;
    line += k[check >> 4];
    line += k[check & 0xF];
    return line + "\n";
}

// The program's directory of the benchmark: the shipped description, routine and board
// files, and a settings file naming the image as the last file.
struct ProgramDir {
    fs::path dir = fs::temp_directory_path() / ("bh-bench-program-" + std::to_string(::getpid()));
    ProgramDir() {
        fs::create_directories(dir);
        for (const auto& entry : fs::directory_iterator(BH_BIN_DIR)) {
            const std::string name = entry.path().filename().string();
            if (name == "cpu.ini" || name == "flash.ini" || name == "board.ini" || name.ends_with(".mcs"))
                fs::copy_file(entry.path(), dir / name, fs::copy_options::overwrite_existing);
        }
    }
    ~ProgramDir() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string Image(size_t bytes) const {
        const fs::path path = dir / ("image_" + std::to_string(bytes / 1024) + "k.s19");
        if (!fs::exists(path)) {
            std::ofstream out(path);
            uint8_t rec[32];
            for (size_t off = 0; off < bytes; off += sizeof rec) {
                for (size_t i = 0; i < sizeof rec; ++i) rec[i] = ImageByte(off + i);
                out << RecordS3(static_cast<uint32_t>(kImageBase + off), rec, sizeof rec);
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

    // One run: a fresh window on a freshly powered board, programming `image` at
    // `latencyUs` per driver call. False (with `why`) when anything went wrong,
    // including a flash that differs from the image.
    bool Run(const std::string& image, size_t bytes, uint32_t latencyUs, Outcome& out, std::string& why) {
        dir_.Settings(image);
        bh::MainWindowHandlers handlers;
        bh::InstallLaunchers(handlers);
        handlers.CPUOutlineClick = [](bh::TBDMToBurnhaven& w, const std::string& vendor, const std::string& chip) {
            if (!chip.empty()) bh::CPUOutlineClick(w.State(), *TargetComm, vendor, chip);
        };
        handlers.TargetRamStartEditExit = [](bh::TBDMToBurnhaven& w) { bh::TargetRamStartEditExit(w.State()); };
        bh::TBDMToBurnhaven window(dir_.dir.string(), binder_, handlers);
        if (window.StartupFailed()) return Fail(why, "start-up failed");
        if (!api_.configure && !api_.Resolve([](const char* n) { return bh::DriverSymbol(n); }))
            return Fail(why, "simulated board not loaded");
        api_.set_latency_us(0);
        if (api_.configure((dir_.dir / "board.ini").c_str()) != 0) return Fail(why, "board.ini refused");
        window.show();
        // The board of data/board.ini chosen as the user chooses it (README).
        window.SelectCpuNode("Motorola", "CPU32");
        window.SelectFlashNode("AMD", "Am29LV160DB");
        bh::MainState& s = window.State();
        s.form.FlashWidthComboBox = "16";
        s.form.FlashChipsPerSectorComboBox = "1";
        s.form.FlashStartsAtEdit = "$00000000";
        bh::FlashWidthComboBoxChange(s);
        bh::RebuildSectorTable(s);
        bh::FlashEEPROMPageExit(s);
        s.form.TargetRamStartEdit = "$00200000";
        s.form.CpuEndianComboBox = "BIG";
        bh::ApplyButtonRule(s);
        window.ShowState();
        if (!window.ProgramFlashBtn->isEnabled()) return Fail(why, "Program is off with the board chosen");

        // Inside the dialog's exec: press Program once the dialog is up.
        QTimer::singleShot(0, [&] {
            auto* form = dynamic_cast<TProgramDialogForm*>(QApplication::activeModalWidget());
            if (!form) return;
            out.shown = true;
            if (!form->ProgramButton->isEnabled()) {
                form->ProgramCancelButton->click();
                return;
            }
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
        window.ProgramFlashBtn->click();
        api_.set_latency_us(0);
        window.close();
        if (!out.shown) return Fail(why, "the Program dialog was not shown: " + sink_.Last());
        if (!out.started) return Fail(why, "Program was off in the dialog: " + sink_.Last());
        if (!out.done || out.label != "Program/Verify Complete") return Fail(why, "ended with '" + out.label + "' " + sink_.Last());
        return FlashHoldsImage(bytes, why);
    }

private:
    static bool Fail(std::string& why, const std::string& text) {
        why = text;
        return false;
    }

    // Every byte of the flash: the image where it lies, erased elsewhere.
    bool FlashHoldsImage(size_t bytes, std::string& why) {
        std::vector<uint8_t> flash(kFlashSize);
        if (api_.peek(0, flash.data(), flash.size()) != 0) return Fail(why, "flash not readable");
        for (uint64_t a = 0; a < kFlashSize; ++a) {
            const bool inImage = a >= kImageBase && a < kImageBase + bytes;
            const uint8_t want = inImage ? ImageByte(a - kImageBase) : 0xFF;
            if (flash[a] != want) {
                char text[96];
                std::snprintf(text, sizeof text, "flash differs at $%06llX: %02X, expected %02X",
                              static_cast<unsigned long long>(a), flash[a], want);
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

public:
    const ProgramDir& Dir() const { return dir_; }
};

Rig& TheRig() {
    static Rig rig;
    return rig;
}

void BM_ProgramDialog(benchmark::State& st) {
    Rig& rig = TheRig();
    const uint32_t latencyUs = static_cast<uint32_t>(st.range(0));
    const size_t bytes = static_cast<size_t>(st.range(1)) * 1024;
    const std::string image = rig.Dir().Image(bytes);
    double seconds = 0, cpu = 0, calls = 0, ticks = 0;
    for (auto _ : st) {
        Outcome o;
        std::string why;
        if (!rig.Run(image, bytes, latencyUs, o, why)) {
            st.SkipWithError(why.c_str());
            break;
        }
        st.SetIterationTime(o.seconds);
        seconds += o.seconds;
        cpu += o.cpu;
        calls += static_cast<double>(o.calls);
        ticks += static_cast<double>(o.ticks);
    }
    if (seconds <= 0) return;
    const double kb = static_cast<double>(bytes) / 1024.0 * static_cast<double>(st.iterations());
    st.counters["KB_per_s"] = kb / seconds;
    st.counters["cpu_pct"] = 100.0 * cpu / seconds;
    st.counters["calls_per_KB"] = calls / kb;
    st.counters["KB_per_tick"] = kb / ticks;
    st.counters["ms_per_call"] = seconds * 1000.0 / calls;
}

BENCHMARK(BM_ProgramDialog)
    ->Args({0, 1536})
    ->Args({1000, 256})
    ->Iterations(1)
    ->Repetitions(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    bh::ConfigureApplication();  // as the program's main does
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
