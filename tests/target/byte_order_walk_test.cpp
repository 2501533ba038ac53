// Every CPU of data/cpu.ini, in every byte order it offers, on a simulated board of its
// family with an AMD-style flash: the command step table the engine loads, the flash
// commands of the Flash ID dialog and the set-up's memory writes must all reach the
// target in the CPU's own byte order, so the chip sees its commands and every value
// reads back as written.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/BoardWrites.h"
#include "files/LargeIniFile.h"
#include "operations/OperationAdapters.h"
#include "operations/ReadIdDlg.h"
#include "probe_fixture.h"
#include "target/FlashSteps.h"

namespace {

using probetest::Bytes;

struct CpuEntry {
    std::string chip;
    int cpuType = 0;
    bool little = false;
    int addressBytes = 4;
};

// The simulated board's CPU family of a cpu.ini CPU type.
std::string SimFamily(int type) {
    static const std::map<int, const char*> kFamilies = {
        {0, "CPU32"},     {4, "ColdFire"},   {70, "ColdFire"},  {76, "FidoA"},     {2, "PowerPC"},
        {3, "PowerPC"},   {7, "PowerPC"},    {8, "PowerPC"},    {9, "PowerPC"},    {82, "PowerPC"},
        {83, "PowerPC"},  {84, "PowerPC"},   {86, "PowerPC"},   {87, "PowerPC"},   {100, "PowerPC"},
        {104, "PowerPC"}, {12, "ARM"},       {21, "ARM"},       {23, "ARM"},       {25, "ARM"},
        {26, "ARM"},      {60, "ARM"},       {61, "ARM"},       {40, "SC520"},     {90, "MIPS32"},
        {144, "MIPS32"},  {94, "MIPS64"},    {142, "PIC32"},
    };
    auto it = kFamilies.find(type);
    return it == kFamilies.end() ? std::string() : it->second;
}

// Every CPU chip of cpu.ini, once per byte order it can run in.
std::vector<CpuEntry> CpusOfCpuIni() {
    TLargeIniFile ini(bhtest::BinDir() + "/cpu.ini");
    std::vector<CpuEntry> out;
    for (int v = 1;; ++v) {
        const std::string vendor = ini.ReadString("VENDORS", std::to_string(v), "");
        if (vendor.empty()) break;
        for (int c = 1;; ++c) {
            const std::string chip = ini.ReadString(vendor, std::to_string(c), "");
            if (chip.empty()) break;
            CpuEntry e;
            e.chip = chip;
            e.cpuType = ini.ReadInteger(chip, "CpuType", 0);
            e.addressBytes = ini.ReadInteger(chip, "AddressBusWidth", 4);
            const std::string endian = ini.ReadString(chip, "Endian", "BIG");
            if (endian != "LITTLE") out.push_back(e);
            if (endian != "BIG") {
                e.little = true;
                out.push_back(e);
            }
        }
    }
    return out;
}

constexpr uint64_t kWalkFlash = 0x00400000;

// The board of a CPU with `chips` Am29LV160DB chips in 16-bit mode side by side, and
// the engine set up for it, with the flash description of data/.
class ByteOrderWalk : public probetest::ProbeBoardTest {
protected:
    void SetUp() override {
        ProbeBoardTest::SetUp();
        flashIni = std::make_unique<TLargeIniFile>(bhtest::BinDir() + "/flash.ini");
    }

    // False (with a failure added) when any of it went wrong.
    bool BringCpu(const CpuEntry& cpu, unsigned chips) {
        const std::string family = SimFamily(cpu.cpuType);
        if (family.empty()) {
            ADD_FAILURE() << "no simulated board family for CPU type " << cpu.cpuType;
            return false;
        }
        std::ostringstream b;
        b << "[Board]\nName=walk\n[Cpu]\nFamily=" << family << "\nCpuType=" << cpu.cpuType
          << "\nAddressBits=" << cpu.addressBytes * 8 << "\nByteOrder=" << (cpu.little ? "Little" : "Big")
          << "\n[Ram]\nBase=$200000\nSize=$10000\n[Flash]\nBase=$400000\nFamily=AMD\nChips=" << chips
          << "\nChipWidth=16\nSectorCount=4\nSectorSize=$2000\nManufacturerId=$01\nDeviceId=$2249\n";
        if (api.configure_text(b.str().c_str()) != 0) {
            char why[256] = {};
            api.last_error(why, sizeof why);
            ADD_FAILURE() << "board: " << why;
            return false;
        }
        link.SetCpuSize(cpu.addressBytes * 8);
        if (!link.OpenConnection() || !link.InitializeTarget(1, static_cast<uint32_t>(cpu.cpuType)) ||
            !link.WaitForCommAndReport() || !link.ResetAndHaltTarget() || !link.WaitForCommAndReport()) {
            ADD_FAILURE() << "link: " << sink.Last();
            return false;
        }
        probe.Initialize("AMD", "Am29LV160DB", probetest::kRam, "AMD:LV8/16", flashIni.get(), false, cpu.little,
                         static_cast<uint8_t>(cpu.cpuType), cpu.chip, probetest::kRam, kWalkFlash,
                         static_cast<uint16_t>(chips), 16 * 8, static_cast<uint32_t>(cpu.addressBytes * 8), 0, true,
                         "", 0, nullptr);
        return true;
    }

    // A value of `n` bytes as the CPU reads it from memory.
    static uint64_t InTargetOrder(const Bytes& b, size_t at, unsigned n, bool little) {
        uint64_t v = 0;
        for (unsigned i = 0; i < n; ++i) v |= uint64_t{b[at + i]} << (8 * (little ? i : n - 1 - i));
        return v;
    }

    std::string Mode(uint64_t addr) {
        char mode[32] = {};
        faults.flash_mode(addr, mode, sizeof mode);
        return mode;
    }

    std::unique_ptr<TLargeIniFile> flashIni;
};

TEST_F(ByteOrderWalk, EveryCpuSendsItsStepsFlashCommandsAndSetUpWritesInItsOwnByteOrder) {
    const std::vector<CpuEntry> cpus = CpusOfCpuIni();
    ASSERT_GT(cpus.size(), 20u);
    for (const CpuEntry& cpu : cpus) {
        for (unsigned chips : {1u, 2u}) {
            SCOPED_TRACE(cpu.chip + " type " + std::to_string(cpu.cpuType) + (cpu.little ? " LITTLE " : " BIG ") +
                         std::to_string(chips) + " x16");
            sink.Clear();
            ASSERT_TRUE(BringCpu(cpu, chips));
            const unsigned bus = 2 * chips;

            // The step table the routine reads: address and data words in the CPU's order.
            std::vector<TFlashCommandStep> steps(3);
            const uint64_t chipSteps[3][2] = {{0x555, 0xAA}, {0x2AA, 0x55}, {0x555, 0xA0}};
            for (size_t i = 0; i < 3; ++i) {
                steps[i].Address = kWalkFlash + TFlashSteps::ScaleAddress(chipSteps[i][0], bus);
                ASSERT_TRUE(TFlashSteps::ReplicateLanes(static_cast<uint16_t>(chips), 2, chipSteps[i][1], steps[i].Data));
            }
            ASSERT_TRUE(probe.LoadSequence(3, steps.data())) << sink.Last();
            const Bytes table = Peek(probetest::kRam + 976, 24);
            for (size_t i = 0; i < 3; ++i) {
                EXPECT_EQ(InTargetOrder(table, 8 * i, 4, cpu.little), static_cast<uint32_t>(steps[i].Address)) << i;
                EXPECT_EQ(InTargetOrder(table, 8 * i + 4, 4, cpu.little), static_cast<uint32_t>(steps[i].Data)) << i;
            }

            // The Flash ID dialog: the chip enters its ID mode and answers its own codes.
            TTargetCommLink opLink(link);
            TFlashProbePort opProbe(probe);
            TReadIdDialog dlg(opLink, opProbe);
            dlg.SetCpuType(cpu.cpuType);
            dlg.SetFlashIniFile(flashIni.get());
            dlg.SetFlashVendor("AMD");
            dlg.SetFlashType("Am29LV160DB");
            dlg.SetFlashCommandType("AMD:LV8/16");
            dlg.SetFlashWidth(16);
            dlg.SetFlashChipsPerSector(static_cast<int32_t>(chips));
            dlg.SetFlashStartAddress(kWalkFlash);
            dlg.SetAddressDisplayWidth(8);
            ASSERT_TRUE(dlg.ExecuteSequence("GetMC", 4) != TReadIdDialog::kNotRead) << sink.Last();
            EXPECT_EQ(Mode(kWalkFlash), "autoselect");
            dlg.ReadIds();
            EXPECT_EQ(dlg.fields.ResultLabel, "The flash IDs match the chosen flash device")
                << dlg.fields.ManufactorCodeEdit << " " << dlg.fields.FlashDeviceCodeEdit;
            EXPECT_EQ(Mode(kWalkFlash), "read");

            // The set-up's memory writes: each value reads back as written.
            const uint64_t value = 0x8877665544332211ull;
            for (int32_t size : {1, 2, 4, 8}) {
                const uint64_t at = probetest::kRam + 0x200 + 8 * static_cast<uint64_t>(size);
                ASSERT_TRUE(bh::SimValueToMemory(link, probe, at, value, size)) << size << " " << sink.Last();
                const uint64_t want = size == 8 ? value : value & ((uint64_t{1} << (8 * size)) - 1);
                EXPECT_EQ(InTargetOrder(Peek(at, static_cast<size_t>(size)), 0, static_cast<unsigned>(size), cpu.little),
                          want)
                    << size;
            }
            EXPECT_EQ(sink.Count(), 0u) << sink.Last();
            link.CloseConnection();
        }
    }
}

}  // namespace
