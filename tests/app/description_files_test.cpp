// Self-check of the shipped cpu.ini and flash.ini: every chip loads, names a command
// section with a ResetSequence, has positive sector sizes that add up, and every
// sequence has its step keys for every width the chip offers.
#include <set>

#include "app/DeviceTables.h"
#include "files/SectorTable.h"
#include "app/SimRegister.h"
#include "app_fixtures.h"
#include "platform/Convert.h"

namespace bhtest {
namespace {

const char* const kSequences[][2] = {
    {"ResetSequence", "Reset"},         {"ReadSequence", "Read"},
    {"UnprotectSequence", "UnprotectSector"}, {"ProgramSequence", "Program"},
    {"BuffProgSequence", "BuffProg"},   {"SectorEraseSequence", "SectorErase"},
    {"ChipEraseSequence", "ChipErase"}, {"GetProtectionSequence", "GetProtection"},
    {"SetProtectionSequence", "SetProtection"}, {"GetDIDSequence", "GetDID"},
    {"GetMCSequence", "GetMC"},
};

// v & (v - 1) clears the lowest set bit, so it is zero only for a single set bit: 0x200000 &
// 0x1FFFFF is 0. Zero is ruled out first because 0 & (0 - 1) is also 0.
bool IsPowerOfTwo(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// A step value is one of the three keywords or any text bh::StrToInt64 accepts. A text it rejects
// throws bh::EConvertError, which becomes false here.
bool ValidStepValue(const std::string& v) {
    if (v == "READ" || v == "WRITE" || v == "COUNT") return true;
    try {
        bh::StrToInt64(v);
        return true;
    } catch (const bh::EConvertError&) {
        return false;
    }
}

// Each test reloads the shipped cpu.ini and flash.ini from the source tree's data directory and
// builds both device lists from them.
class DescriptionFiles : public AppTest {
protected:
    void SetUp() override {
        cpu_ = std::make_unique<TLargeIniFile>(SourceDir() + "/data/cpu.ini");
        flash_ = std::make_unique<TLargeIniFile>(SourceDir() + "/data/flash.ini");
        // The CPU build gets nullptr where device_tables_test passes a vector for the scan-chain
        // manufacturer names, so no names are gathered. The flash build counts the chips it leaves
        // out into invalid_.
        cpus_ = bh::BuildCpuDeviceList(*cpu_, nullptr);
        flashes_ = bh::BuildFlashDeviceList(*flash_, &invalid_);
    }
    // The files stay open after SetUp so the tests can read keys from them directly.
    std::unique_ptr<TLargeIniFile> cpu_, flash_;
    bh::TVendorList cpus_, flashes_;
    int invalid_ = 0;
};

TEST_F(DescriptionFiles, FlashChipsAreComplete) {
    // A clean load leaves out no chip and sends nothing to the message sink.
    EXPECT_EQ(invalid_, 0);
    EXPECT_EQ(sink_.Count(), 0u) << sink_.Last();
    std::set<std::string> commands;
    int chips = 0;
    // Vendors and chips are numbered from 1, as the INI keys are.
    for (int v = 1; v <= flashes_.VendorCount(); ++v) {
        EXPECT_GT(flashes_.ChipCount(v), 0) << flashes_.VendorName(v);
        // chips counts every chip of every vendor and is checked against a minimum after the
        // loops.
        for (int c = 1; c <= flashes_.ChipCount(v); ++c, ++chips) {
            const std::string& chip = flashes_.ChipName(v, c);
            const std::string& command = flashes_.CommandType(v, c);
            SCOPED_TRACE(chip + " (" + command + ")");
            commands.insert(command);
            // The default of -1 makes a missing ResetSequence fail, while a ResetSequence of 0
            // passes.
            EXPECT_GE(flash_->ReadInteger(command, "ResetSequence", -1), 0);

            // Sector sizes: positive, and adding up to the whole chip.
            bh::SectorLayout layout = bh::ReadSectorLayout(*flash_, chip);
            // An ASSERT ends the whole test, not just this chip, so later chips go unchecked once
            // a chip has no sectors.
            ASSERT_GT(layout.count, 0u);
            // The table's end must equal the sum of its sector sizes, so the sectors leave no gap
            // and no overlap.
            bh::SectorTable t = bh::BuildSectorTable(layout, 1, 0, ~0ull);
            uint64_t total = 0, smallest = ~0ull;
            for (const auto& sector : t.sectors) {
                EXPECT_GT(sector.size, 0u);
                total += sector.size;
                smallest = std::min(smallest, sector.size);
            }
            EXPECT_EQ(t.end, total);
            // The total must be a whole number of the smallest sector. For 16 KB + 8 KB + 8 KB +
            // 32 KB + 31 × 64 KB, the 2 MB total divides by 8 KB.
            EXPECT_EQ(total % smallest, 0u);
            // The scan runs one past SectorCount so that a SectorSizeN key beyond the count is
            // caught. Keys within the count may be absent.
            for (uint32_t n = 1; n <= layout.count + 1; ++n) {
                std::string key = "SectorSize" + std::to_string(n);
                if (!flash_->ReadString(chip, key, "").empty()) {
                    EXPECT_LE(n, layout.count) << key;
                }
            }
            // External chips: a power-of-two size and the ID codes.
            if (flash_->ReadInteger(command, "ProgramSequence", 0) > 0) {
                EXPECT_TRUE(IsPowerOfTwo(total)) << total;
                // 0xBAD is the default when a key is missing. A chip whose code really is 0xBAD
                // would also fail this check.
                EXPECT_NE(flash_->ReadInteger(chip, "ManufacturersCode", 0xBAD), 0xBAD);
                EXPECT_NE(flash_->ReadInteger(chip, "DeviceID", 0xBAD), 0xBAD);
            }

            // Every width offered has every step key of every sequence.
            int widths = flash_->ReadInteger(chip, "ChipWidthCount", 0);
            // This ASSERT also ends the test at the first chip that offers no width.
            ASSERT_GT(widths, 0);
            for (int k = 1; k <= widths; ++k) {
                std::string bits = flash_->ReadString(chip, "ChipWidth" + std::to_string(k), "");
                // Widths are compared as text, so "08" or " 16" is refused.
                ASSERT_TRUE(bits == "8" || bits == "16" || bits == "32" || bits == "64") << bits;
                for (const auto& seq : kSequences) {
                    // A sequence whose count key is missing reads as 0, and none of its steps are
                    // checked.
                    int count = flash_->ReadInteger(command, seq[0], 0);
                    for (int i = 1; i <= count; ++i) {
                        for (const char* suffix : {"A", "D"}) {
                            std::string key = bits + seq[1] + std::to_string(i) + suffix;
                            // The default "INVALID" fails ValidStepValue, so a missing step key is
                            // reported with its name.
                            std::string value = flash_->ReadString(command, key, "INVALID");
                            EXPECT_TRUE(ValidStepValue(value)) << key << "=" << value;
                        }
                    }
                }
            }
        }
    }
    // Guards against a flash.ini that loads cleanly but holds too few chips.
    EXPECT_GE(chips, 20);
    // The command families the dialogs name are all present.
    for (const char* needed : {"AMD:LV8", "AMD:LV8/16", "INTEL:8/16", "INTEL:STRATAFLASH", "INTEL:ADVBOOTBLK",
                               "ATMEL:C8", "ATMEL:C16", "ATMEL:49", "ATMEL:SAM7", "MOTOROLA:CMF",
                               "MOTOROLA:K2CMF", "MOTOROLA:68F732", "FREESCALE:MPC5554", "LPC21XX", "PIC32",
                               "PIC32BFM"})
        EXPECT_TRUE(commands.count(needed)) << needed;
    // These names are looked up as vendors of the flash list.
    for (const char* vendor : {"MotCMF", "MotC3F", "MotCMFI"}) EXPECT_TRUE(flashes_.FindVendor(vendor)) << vendor;
    // The MPC5554 driver images are named.
    for (const char* key : {"TestFile", "SetLockFile", "BlankCheckFile", "EraseFile", "ProgramFile", "VerifyFile",
                            "CheckSumFile"})
        EXPECT_FALSE(flash_->ReadString("FREESCALE:MPC5554", key, "").empty()) << key;
}

// Each wanted chip must be found under its vendor, must have uniform or mixed sector sizes as
// expected, and must offer the given width.
TEST_F(DescriptionFiles, FlashChipsOfBothCommandFamiliesInBothWidthsAndLayouts) {
    struct Want {
        const char* vendor;
        const char* chip;
        const char* width;
        bool boot_block;
    } wants[] = {
        {"AMD", "Am29F040B", "8", false},     {"AMD", "Am29LV160DB", "16", true},
        {"AMD", "Am29LV160DT", "8", true},    {"Spansion", "S29GL128P", "16", false},
        {"Intel", "28F008SA", "8", false},    {"Intel", "28F320J3", "16", false},
        {"Intel", "28F800C3B", "16", true},   {"Intel", "28F800C3T", "16", true},
    };
    for (const auto& w : wants) {
        SCOPED_TRACE(w.chip);
        ASSERT_TRUE(flashes_.Find(w.vendor, w.chip));
        // This overload reads the sector layout straight from flash.ini by chip name.
        bh::SectorTable t = bh::BuildSectorTable(*flash_, w.chip, 1, 0, ~0ull);
        bool uniform = true;
        // The sizes count as uniform when each sector matches the first; an empty table counts as
        // uniform.
        for (const auto& s : t.sectors) uniform = uniform && s.size == t.sectors.front().size;
        // A boot-block chip is one whose sector sizes differ.
        EXPECT_EQ(!uniform, w.boot_block);
        bool offered = false;
        int widths = flash_->ReadInteger(w.chip, "ChipWidthCount", 0);
        for (int k = 1; k <= widths; ++k)
            offered = offered || flash_->ReadString(w.chip, "ChipWidth" + std::to_string(k), "") == w.width;
        EXPECT_TRUE(offered);
    }
}

// Every CPU entry must have a valid byte order, a routine file for each byte order it offers, an
// address width of 4 or 8 bytes, at most 5 TLB entries, and Sim lines that parse. CpuType values
// are gathered to check coverage at the end.
TEST_F(DescriptionFiles, CpusCoverEveryFamilyAndLoadCleanly) {
    std::set<int32_t> types;
    for (int v = 1; v <= cpus_.VendorCount(); ++v) {
        for (int c = 1; c <= cpus_.ChipCount(v); ++c) {
            const std::string& chip = cpus_.ChipName(v, c);
            SCOPED_TRACE(chip);
            types.insert(cpus_.CpuType(v, c));
            // An absent Endian key counts as BIG.
            std::string endian = cpu_->ReadString(chip, "Endian", "BIG");
            ASSERT_TRUE(endian == "BIG" || endian == "LITTLE" || endian == "BOTH") << endian;
            // A routine file for every byte order the CPU offers, with the "*" suffix rule.
            if (endian != "LITTLE") {
                EXPECT_NE(cpu_->ReadString(chip, "LoadFileBE", "").find('*'), std::string::npos);
            }
            if (endian != "BIG") {
                EXPECT_NE(cpu_->ReadString(chip, "LoadFileLE", "").find('*'), std::string::npos);
            }
            // A missing AddressBusWidth reads as 4.
            int bytes = cpu_->ReadInteger(chip, "AddressBusWidth", 4);
            EXPECT_TRUE(bytes == 4 || bytes == 8);
            int tlb = cpu_->ReadInteger(chip, "TLBCount", 0);
            EXPECT_LE(tlb, 5);
            for (int k = 1; k <= tlb; ++k) EXPECT_FALSE(cpu_->ReadString(chip, "TLB" + std::to_string(k), "").empty());
            int sims = cpu_->ReadInteger(chip, "SimCount", 0);
            for (int i = 1; i <= sims; ++i) {
                std::string line = cpu_->ReadString(chip, "Sim" + std::to_string(i), "");
                bh::TSimRegister reg;
                EXPECT_TRUE(bh::ParseSimLine(line, reg)) << line;
                // Size is in bytes; the Sim line gives bits, and 32 becomes 4.
                EXPECT_TRUE(reg.Size == 1 || reg.Size == 2 || reg.Size == 4 || reg.Size == 8) << line;
            }
        }
    }
    // The sink also holds anything the build in SetUp reported, so this checks the whole load.
    EXPECT_EQ(sink_.Count(), 0u) << sink_.Last();
    // CPU32, FidoA, ColdFire, PowerPC 8xx/5xx/82xx, 40x, Book-E, 74x, 8540, 5554, ARM7/9/11,
    // Cortex-M3, XScale, SC520, MIPS32, PIC32, MIPS64.
    for (int32_t type : {0, 76, 4, 70, 2, 8, 9, 3, 7, 100, 84, 104, 82, 83, 86, 87, 12, 21, 23, 25, 26, 60, 61,
                         40, 90, 144, 142, 94})
        EXPECT_TRUE(types.count(type)) << "CpuType " << type;
    // SAM7 and LPC21xx are ARM7 parts with their own flash.
    EXPECT_TRUE(cpus_.Find("Atmel", "AT91SAM7S256"));
    // The vendor is spelled as its section in cpu.ini.
    EXPECT_TRUE(cpus_.Find("Phillips", "LPC2138"));
    // MIPS64_5K must declare 8-byte addresses, since the default would be 4.
    EXPECT_EQ(cpu_->ReadInteger("MIPS64_5K", "AddressBusWidth", 4), 8);
}

}  // namespace
}  // namespace bhtest
