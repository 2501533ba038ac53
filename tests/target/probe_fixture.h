#pragma once
// The flash engine on the simulated board: the real command link bound to
// libtamblets.so from the program's directory, a board described by text, and the
// routine files of data/ downloaded as the target set-up does.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../../sim/SimApi.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "../../sim/routine/SimFaults.h"
#include "target/DriverLibrary.h"
#include "target/Probe.h"
#include "target/TargtCom.h"
#include "test_support.h"

namespace probetest {

using Bytes = std::vector<uint8_t>;

// Polls `link` as the dialogs do until the status is 4 with no error; false on a
// failed poll or after `limit` polls.
inline bool PollUntilStopped(TTargetComm& link, int limit) {
    for (int i = 0; i < limit; ++i) {
        if (!link.VerifyConnection()) return false;
        uint8_t error = 0;
        if (link.ReplyStatus(error) == 4 && error == 0) return true;
    }
    return false;
}

// Address -> bytes of an S-record file (S1/S2/S3 data records).
inline std::map<uint32_t, Bytes> ReadSRecords(const std::string& path) {
    std::map<uint32_t, Bytes> blocks;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() < 4 || line[0] != 'S') continue;
        const char type = line[1];
        const unsigned addrBytes = type == '1' ? 2 : type == '2' ? 3 : type == '3' ? 4 : 0;
        if (addrBytes == 0) continue;
        auto byteAt = [&](size_t i) { return static_cast<uint8_t>(std::stoul(line.substr(2 + 2 * i, 2), nullptr, 16)); };
        const unsigned count = byteAt(0);
        uint32_t addr = 0;
        for (unsigned i = 0; i < addrBytes; ++i) addr = (addr << 8) | byteAt(1 + i);
        Bytes data;
        for (unsigned i = 1 + addrBytes; i < count; ++i) data.push_back(byteAt(i));
        blocks[addr] = data;
    }
    return blocks;
}

struct Layout {
    const char* family;  // "AMD" or "INTEL"
    unsigned chips;
    unsigned chipBits;
    unsigned BusBytes() const { return chips * chipBits / 8; }
    std::string Name() const {
        return std::string(family) + "_" + std::to_string(chips) + "x" + std::to_string(chipBits);
    }
};

struct Cpu {
    const char* name;      // [Cpu] Family of the board file
    int cpuType;
    const char* routine;   // routine base name
    const char* chip = nullptr;  // the CPU's name for the engine (default: name)
    const char* board = "";      // further board-file sections of the CPU
    uint64_t registerBase = 0;   // the on-chip register block handed to the engine
    const char* Chip() const { return chip ? chip : name; }
};

inline const Cpu kCpu32{"CPU32", 0, "cpu32"};
inline const Cpu kFidoA{"FidoA", 76, "fidoa"};
inline const Cpu kColdFire{"ColdFire", 70, "coldfire"};
// The PowerPC families: an MPC860 with its internal registers at IMMR, a 405GP and an
// MPC603 (both 40x), a 440GP (Book-E), an MPC740 and an MPC8540 with its CCSR block at
// $FF700000 (the register base the engine is handed) and its boot page.
inline const Cpu kMpc860{"PowerPC", 2, "ppcbdm", "MPC860", "[PowerPC]\nModel=MPC8xx\nImmr=$FF000034\n"};
inline const Cpu kPpc405{"PowerPC", 100, "ppc4xx", "PPC405GP"};
inline const Cpu kMpc603{"PowerPC", 7, "ppc4xx", "MPC603"};
inline const Cpu kPpc440{"PowerPC", 104, "booke", "PPC440GP"};
inline const Cpu kMpc740{"PowerPC", 82, "ppc7xx", "MPC740"};
inline const Cpu kMpc8540{"PowerPC", 86, "mpc8540", "MPC8540",
                          "[PowerPC]\nModel=MPC8540\n[RamBootPage]\nBase=$FFFFF000\nSize=$1000\n", 0xFF700000u};

constexpr uint64_t kRam = 0x00200000;
constexpr uint64_t kFlash = 0x00000000;
constexpr uint32_t kSectorChipBytes = 0x2000;  // per chip
constexpr unsigned kSectors = 8;

inline std::string BoardText(const Cpu& cpu, const Layout& layout, const std::string& extra = "") {
    std::ostringstream b;
    b << "[Board]\nName=test\n[Cpu]\nFamily=" << cpu.name << "\nCpuType=" << cpu.cpuType
      << "\nAddressBits=32\nByteOrder=Big\n[Ram]\nBase=$" << std::hex << kRam << "\nSize=$40000\n"
      << "[Flash]\nBase=$" << kFlash << std::dec << "\nFamily=" << layout.family << "\nChips=" << layout.chips
      << "\nChipWidth=" << layout.chipBits << "\nSectorCount=" << kSectors << "\nSectorSize=" << kSectorChipBytes
      << "\nErasePolls=3\n";
    // The FidoA's on-chip peripheral registers that its preparation writes.
    if (cpu.cpuType == 76) b << "[RamFidoRegisters]\nBase=$010A0000\nSize=$1000\n";
    b << cpu.board << extra;
    return b.str();
}

class ProbeBoardTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(api.Resolve([](const char* n) { return bh::DriverSymbol(n); }));
        ASSERT_TRUE(faults.Resolve([](const char* n) { return bh::DriverSymbol(n); }));
        ASSERT_TRUE(link.ConnectToDll(0x30, "", "", "115200"));
        probe.ProcessMessages = nullptr;
    }
    void TearDown() override { api.configure(nullptr); }

    // Configures the board, brings the CPU to a stop, prepares the engine and
    // downloads and self-tests the routine for the bus. Returns false on a failure.
    bool Bring(const Cpu& cpu, const Layout& layout, const std::string& extra = "") {
        cpu_ = cpu;
        layout_ = layout;
        if (api.configure_text(BoardText(cpu, layout, extra).c_str()) != 0) {
            char why[256] = {};
            api.last_error(why, sizeof why);
            ADD_FAILURE() << "board: " << why;
            return false;
        }
        if (!link.OpenConnection()) return false;
        if (!link.InitializeTarget(1, static_cast<uint32_t>(cpu.cpuType)) || !link.WaitForCommAndReport()) return false;
        if (!link.ResetAndHaltTarget() || !link.WaitForCommAndReport()) return false;
        probe.Initialize("AMD", "chip", kRam, CommandSet(), nullptr, false, false,
                         static_cast<uint8_t>(cpu.cpuType), cpu.Chip(), kRam, kFlash,
                         static_cast<uint16_t>(layout.chips), layout.chipBits * 8, 32, cpu.registerBase, false, "", 0, nullptr);
        if (!probe.InitializeRegisters() || !probe.VerifyRegisterAccess()) return false;
        if (!Download(RoutineFile(cpu, layout))) return false;
        if (!probe.Test()) return false;
        if (!RunToStop()) return false;
        return probe.TestReply();
    }

    std::string CommandSet() const {
        return std::string(layout_.family) == "INTEL" ? "INTEL:8/16" : "AMD:LV8/16";
    }

    static std::string RoutineFile(const Cpu& cpu, const Layout& layout) {
        const unsigned bits = layout.chips * layout.chipBits;
        const char* suffix = bits == 8 ? "_byte.mcs" : bits == 16 ? "_half.mcs" : "_long.mcs";
        return bhtest::BinDir() + "/" + cpu.routine + suffix;
    }

    bool Download(const std::string& path) {
        const auto blocks = ReadSRecords(path);
        if (blocks.empty()) {
            ADD_FAILURE() << "no routine in " << path;
            return false;
        }
        for (const auto& [addr, data] : blocks)
            if (!link.WriteBigMemory(kRam + addr, 1, 1, 0, static_cast<uint32_t>(data.size()), data.data()) ||
                !link.WaitForCommAndReport())
                return false;
        return true;
    }

    // Polls as the dialogs do until the status is 4; false after `limit` polls.
    bool RunToStop(int limit = 2000) { return PollUntilStopped(link, limit); }

    // Command steps of a sequence as the dialogs build them: chip addresses scaled to
    // the bus and added to the flash base, chip data repeated in every lane.
    std::vector<TFlashCommandStep> Steps(std::initializer_list<std::pair<uint64_t, uint64_t>> chipSteps,
                                         uint64_t writeAddress = 0) const {
        std::vector<TFlashCommandStep> out;
        const unsigned bus = layout_.BusBytes();
        for (const auto& [a, d] : chipSteps) {
            TFlashCommandStep s;
            s.Address = a == kWrite ? writeAddress : kFlash + TFlashSteps::ScaleAddress(a, bus);
            TFlashSteps::ReplicateLanes(layout_.chips, layout_.chipBits / 8, d, s.Data);
            out.push_back(s);
        }
        return out;
    }
    static constexpr uint64_t kWrite = ~uint64_t{0};

    std::vector<TFlashCommandStep> ProgramSteps() const {
        if (std::string(layout_.family) == "INTEL") return Steps({{0, 0x40}});
        return Steps({{0x555, 0xAA}, {0x2AA, 0x55}, {0x555, 0xA0}});
    }
    std::vector<TFlashCommandStep> SectorEraseSteps(uint64_t sector) const {
        const uint64_t at = sector + layout_.BusBytes();  // "WRITE": the sector start plus the bus bytes
        if (std::string(layout_.family) == "INTEL") return Steps({{kWrite, 0x20}, {kWrite, 0xD0}}, at);
        return Steps({{0x555, 0xAA}, {0x2AA, 0x55}, {0x555, 0x80}, {0x555, 0xAA}, {0x2AA, 0x55}, {kWrite, 0x30}}, at);
    }

    uint64_t SectorBytes() const { return uint64_t{kSectorChipBytes} * layout_.chips; }
    uint64_t FlashBytes() const { return SectorBytes() * kSectors; }

    Bytes Peek(uint64_t addr, size_t len) {
        Bytes b(len);
        EXPECT_EQ(api.peek(addr, b.data(), len), 0);
        return b;
    }

    // Erases one sector through the routine; true when the routine reported success.
    bool EraseSector(uint64_t sector) {
        const auto steps = SectorEraseSteps(sector);
        if (!probe.LoadSequence(static_cast<int32_t>(steps.size()), steps.data())) return false;
        if (!probe.ProgramBlock(0, layout_.BusBytes(), sector, static_cast<uint16_t>(layout_.chips), 0, 0, 0, 0, false,
                                CommandSet(), nullptr))
            return false;
        if (!RunToStop()) return false;
        uint64_t fail = 0;
        return probe.GetProgramResult(fail);
    }

    // Programs one block; on failure `fail` holds the reported address.
    bool Program(uint64_t addr, const Bytes& data, uint64_t& fail) {
        const auto steps = ProgramSteps();
        if (!probe.LoadSequence(static_cast<int32_t>(steps.size()), steps.data())) return false;
        if (!probe.ProgramBlock(static_cast<uint16_t>(data.size()), layout_.BusBytes(), addr,
                                static_cast<uint16_t>(layout_.chips), 0, 0, 0, 0, false, CommandSet(), data.data()))
            return false;
        if (!RunToStop()) return false;
        return probe.GetProgramResult(fail);
    }

    static Bytes Pattern(size_t len, uint32_t seed) {
        Bytes b(len);
        uint32_t x = seed * 2654435761u + 1;
        for (auto& v : b) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            v = static_cast<uint8_t>(x);
        }
        return b;
    }

    bh::RecordingSink sink;
    bh::ScopedMessageSink scoped_sink{sink};
    bh::FakeClock clock;
    bh::ScopedClock scoped_clock{clock};
    sim::Api api;
    sim::FaultApi faults;
    TParallelComm port;
    TTargetComm link{&port};
    TFlashProbe probe{&link};
    Cpu cpu_ = kCpu32;
    Layout layout_{"AMD", 1, 16};
};

}  // namespace probetest
