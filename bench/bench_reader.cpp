// Image reader speed: a 16 MiB payload written as S3 records and as Intel HEX (32
// data bytes a record), read with the reader in blocks of 1024 (every block checked);
// then like with like against `objcopy -I srec|ihex -O binary` and `srec_cat ...
// -binary` when installed: each side a separate process writing the raw binary, runs
// interleaved, every output compared with the payload byte for byte. The reader's
// peak memory is measured in a child process.
//
//   build/release/bin/bench_reader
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
#include <vector>
#include <algorithm>
#include <iterator>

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

double CpuChildren() {
    struct rusage ru {};
    ::getrusage(RUSAGE_CHILDREN, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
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

// The reader's side of the comparison, run as its own process like the tools: the
// image as a raw binary from its lowest address (gaps $FF), written to `out`.
int ToBinary(const char* in, const char* out) {
    TObjectReader reader;
    if (!reader.OpenObjectFile(in, 1)) return 2;
    std::vector<uint8_t> image;
    TBuffer buffer;
    uint32_t addr;
    uint16_t len;
    while (reader.NewGetBuffer(1024, addr, buffer, len)) {
        if (image.size() < addr + size_t{len}) image.resize(addr + size_t{len}, 0xFF);
        std::copy(buffer.begin(), buffer.begin() + len, image.begin() + addr);
    }
    if (reader.ReadFailed()) return 2;
    reader.CloseObjectFile();
    FILE* f = std::fopen(out, "wb");
    if (!f) return 2;
    const bool ok = std::fwrite(image.data(), 1, image.size(), f) == image.size();
    return std::fclose(f) == 0 && ok ? 0 : 2;
}

// Every byte of a converted binary against the payload.
bool BinaryMatches(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() != kPayload) return false;
    for (size_t i = 0; i < kPayload; ++i)
        if (static_cast<uint8_t>(bytes[i]) != PayloadByte(i)) return false;
    return true;
}

// Like with like: each side is a separate process that reads the file and writes the
// binary; the runs alternate (reader, tool, reader, tool, ...), and every output is
// checked byte for byte before its time counts. Best of three per side.
void Compare(const char* self) {
    std::printf("\nComparison on the same files (16 MiB payload): each side a separate process\n"
                "converting to a raw binary, runs interleaved, every output checked byte for\n"
                "byte; best of 3, MiB/s of payload by wall time and by CPU time (the CPU\n"
                "figures are the fair ones on a loaded machine)\n");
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
    const std::string readerSrec = std::string(self) + " --to-binary " + SrecPath() + " " + out;
    const std::string readerHex = std::string(self) + " --to-binary " + HexPath() + " " + out;
    auto run = [&](const std::string& cmd, Cost& best) {
        std::filesystem::remove(out);
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = CpuChildren();
        if (std::system(cmd.c_str()) != 0) return false;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double cpu = CpuChildren() - c0;
        if (!BinaryMatches(out)) {
            std::printf("  output of '%s' differs from the payload\n", cmd.c_str());
            return false;
        }
        best.wall = std::min(best.wall, wall);
        best.cpu = std::min(best.cpu, cpu);
        return true;
    };
    for (const Tool& t : tools) {
        const bool installed = Installed(t.name);
        const struct {
            const char* kind;
            const std::string& reader;
            const std::string& tool;
        } kinds[] = {{"S3 ", readerSrec, t.srecCmd}, {"HEX", readerHex, t.hexCmd}};
        for (const auto& k : kinds) {
            Cost mine{1e30, 1e30}, theirs{1e30, 1e30};
            bool ok = true, toolOk = installed;
            for (int i = 0; i < 3 && ok; ++i) {
                ok = run(k.reader, mine);
                if (toolOk) toolOk = run(k.tool, theirs);
            }
            if (!ok) {
                std::printf("  reader    %s  failed\n", k.kind);
                continue;
            }
            std::printf("  reader    %s  wall %7.1f MiB/s  cpu %7.1f MiB/s\n", k.kind, Mib(mine.wall), Mib(mine.cpu));
            if (!installed) {
                std::printf("  %-9s not installed\n", t.name);
                continue;
            }
            if (!toolOk) {
                std::printf("  %-9s %s  failed\n", t.name, k.kind);
                continue;
            }
            std::printf("  %-9s %s  wall %7.1f MiB/s  cpu %7.1f MiB/s   reader faster: %.1fx wall, %.1fx cpu\n",
                        t.name, k.kind, Mib(theirs.wall), Mib(theirs.cpu), theirs.wall / mine.wall,
                        theirs.cpu / mine.cpu);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--to-binary") return ToBinary(argv[2], argv[3]);
    static class : public bh::MessageSink {
        void Show(bh::MessageKind, const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
        bool Confirm(const std::string&, const bh::QuestionBox&) override { return true; }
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
    Compare(argv[0]);
    std::filesystem::remove_all(WorkDir());
    return 0;
}
