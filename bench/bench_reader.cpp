// Image reader speed: a 16 MiB payload written as S3 records and as Intel HEX (32
// data bytes a record), read with the reader in blocks of 1024; in the same run, when
// they are installed, `objcopy -I srec|ihex -O binary` and `srec_cat ... -binary`
// convert the same files, and the ratios are printed. The reader's peak memory is
// measured in a child process.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "files/ReadS19.h"
#include "platform/Messages.h"

namespace {

constexpr size_t kPayload = 16u << 20;
constexpr size_t kRecord = 32;

std::filesystem::path WorkDir() {
    static std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                       ("bh-bench-reader-" + std::to_string(::getpid()));
    return dir;
}
std::string SrecPath() { return (WorkDir() / "payload.s19").string(); }
std::string HexPath() { return (WorkDir() / "payload.hex").string(); }

uint8_t PayloadByte(size_t i) { return static_cast<uint8_t>((i * 2654435761u) >> 13); }

void PutHex(std::string& s, uint32_t v, int digits) {
    static const char k[] = "0123456789ABCDEF";
    for (int i = digits - 1; i >= 0; --i) s.push_back(k[(v >> (4 * i)) & 0xF]);
}

void Generate() {
    std::filesystem::create_directories(WorkDir());
    std::ofstream srec(SrecPath(), std::ios::binary), hex(HexPath(), std::ios::binary);
    std::string line;
    srec << "S00600004844521B\n";
    for (size_t a = 0; a < kPayload; a += kRecord) {
        unsigned sum = kRecord + 5;
        line.clear();
        line += 'S';
        line += '3';
        PutHex(line, kRecord + 5, 2);
        PutHex(line, static_cast<uint32_t>(a), 8);
        for (int i = 0; i < 4; ++i) sum += (a >> (8 * i)) & 0xFF;
        for (size_t i = 0; i < kRecord; ++i) {
            const uint8_t b = PayloadByte(a + i);
            PutHex(line, b, 2);
            sum += b;
        }
        PutHex(line, ~sum & 0xFF, 2);
        line.push_back('\n');
        srec << line;

        if (a % 0x10000 == 0) {
            const uint32_t upper = static_cast<uint32_t>(a >> 16);
            line.clear();
            line += ':';
            PutHex(line, 0x02000004u, 8);
            PutHex(line, upper, 4);
            PutHex(line, (0x100 - ((2 + 4 + (upper >> 8) + (upper & 0xFF)) & 0xFF)) & 0xFF, 2);
            line.push_back('\n');
            hex << line;
        }
        unsigned hsum = kRecord + ((a >> 8) & 0xFF) + (a & 0xFF);
        line.clear();
        line += ':';
        PutHex(line, kRecord, 2);
        PutHex(line, static_cast<uint32_t>(a & 0xFFFF), 4);
        PutHex(line, 0, 2);
        for (size_t i = 0; i < kRecord; ++i) {
            const uint8_t b = PayloadByte(a + i);
            PutHex(line, b, 2);
            hsum += b;
        }
        PutHex(line, (0x100 - (hsum & 0xFF)) & 0xFF, 2);
        line.push_back('\n');
        hex << line;
    }
    srec << "S70500000000FA\n";
    hex << ":00000001FF\n";
}

// One pass of the reader over `path`; returns the bytes delivered (checked against
// the payload as it goes).
size_t ReadOnce(const std::string& path, uint32_t g) {
    TObjectReader reader;
    if (!reader.OpenObjectFile(path, g)) std::abort();
    TBuffer buffer;
    uint32_t addr;
    uint16_t len;
    size_t total = 0;
    while (reader.NewGetBuffer(1024, addr, buffer, len)) {
        if (buffer[0] != PayloadByte(addr) || buffer[len - 1] != PayloadByte(addr + len - 1u)) std::abort();
        total += len;
    }
    if (reader.ReadFailed() || total != kPayload) std::abort();
    reader.CloseObjectFile();
    return total;
}

void BM_ReadS3(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(ReadOnce(SrecPath(), static_cast<uint32_t>(state.range(0))));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kPayload));
}
BENCHMARK(BM_ReadS3)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_ReadIntelHex(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(ReadOnce(HexPath(), 1));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kPayload));
}
BENCHMARK(BM_ReadIntelHex)->Unit(benchmark::kMillisecond);

struct Cost {
    double wall = 0;
    double cpu = 0;  // of this process, or of the child processes for a tool
};

double CpuSelf() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double CpuChildren() {
    struct rusage ru {};
    ::getrusage(RUSAGE_CHILDREN, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}

// Best of three, wall time and CPU time each.
template <class F>
Cost Best(F&& f, bool children) {
    Cost best{1e30, 1e30};
    for (int i = 0; i < 3; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = children ? CpuChildren() : CpuSelf();
        if (!f()) return Cost{-1, -1};
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double cpu = (children ? CpuChildren() : CpuSelf()) - c0;
        best.wall = std::min(best.wall, wall);
        best.cpu = std::min(best.cpu, cpu);
    }
    return best;
}

bool Installed(const char* tool) {
    std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

double Mib(double seconds) { return static_cast<double>(kPayload) / (1 << 20) / seconds; }

// Peak resident memory (KiB) of a child that reads `path` (or does nothing).
long ChildPeakKib(const std::string& path, bool read) {
    pid_t pid = ::fork();
    if (pid == 0) {
        if (read) ReadOnce(path, 4);
        struct rusage ru {};
        ::getrusage(RUSAGE_SELF, &ru);
        // The peak goes back through the exit code in MiB units is too coarse: write it.
        std::ofstream((WorkDir() / "rss").string()) << ru.ru_maxrss;
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    long kib = 0;
    std::ifstream((WorkDir() / "rss").string()) >> kib;
    return kib;
}

void Compare() {
    std::printf("\nComparison on the same files (16 MiB payload, best of 3; MiB/s of payload by wall\n"
                "time and by CPU time, the CPU figures being the fair ones on a loaded machine)\n");
    const Cost s3 = Best([] { return ReadOnce(SrecPath(), 1) == kPayload; }, false);
    const Cost ihex = Best([] { return ReadOnce(HexPath(), 1) == kPayload; }, false);
    std::printf("  %-9s S3   wall %7.1f MiB/s  cpu %7.1f MiB/s\n", "reader", Mib(s3.wall), Mib(s3.cpu));
    std::printf("  %-9s HEX  wall %7.1f MiB/s  cpu %7.1f MiB/s\n", "reader", Mib(ihex.wall), Mib(ihex.cpu));
    const std::string out = (WorkDir() / "out.bin").string();
    struct Tool {
        const char* name;
        std::string srecCmd;
        std::string hexCmd;
    } tools[] = {
        {"objcopy", "objcopy -I srec -O binary " + SrecPath() + " " + out,
         "objcopy -I ihex -O binary " + HexPath() + " " + out},
        {"srec_cat", "srec_cat " + SrecPath() + " -o " + out + " -binary",
         "srec_cat " + HexPath() + " -Intel -o " + out + " -binary"},
    };
    for (const Tool& t : tools) {
        if (!Installed(t.name)) {
            std::printf("  %-9s not installed\n", t.name);
            continue;
        }
        const struct {
            const char* kind;
            const std::string& cmd;
            Cost reader;
        } runs[] = {{"S3 ", t.srecCmd, s3}, {"HEX", t.hexCmd, ihex}};
        for (const auto& r : runs) {
            const Cost c = Best([&] { return std::system(r.cmd.c_str()) == 0; }, true);
            if (c.wall < 0) {
                std::printf("  %-9s %s  failed\n", t.name, r.kind);
                continue;
            }
            std::printf("  %-9s %s  wall %7.1f MiB/s  cpu %7.1f MiB/s   reader faster: %.1fx wall, %.1fx cpu\n",
                        t.name, r.kind, Mib(c.wall), Mib(c.cpu), c.wall / r.reader.wall, c.cpu / r.reader.cpu);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    static class : public bh::MessageSink {
        void Show(bh::MessageKind, const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
        bool Confirm(const std::string&) override { return true; }
    } sink;
    bh::ScopedMessageSink scoped(sink);
    Generate();
    const long idle = ChildPeakKib(SrecPath(), false);
    const long reading = ChildPeakKib(SrecPath(), true);
    std::printf("S3 file %.1f MiB, Intel HEX file %.1f MiB\n",
                static_cast<double>(std::filesystem::file_size(SrecPath())) / (1 << 20),
                static_cast<double>(std::filesystem::file_size(HexPath())) / (1 << 20));
    std::printf("Reader peak memory over an idle process: %ld KiB (image %zu KiB)\n", reading - idle, kPayload / 1024);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Compare();
    std::filesystem::remove_all(WorkDir());
    return 0;
}
