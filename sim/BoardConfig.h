#pragma once
// The board file: an INI-style text file describing the simulated board (CPU family,
// address width, byte order, RAM regions, flash banks, latency, interface answers).
// Every section is kept as a generic key/value table so that the flash chips can be
// built from their own sections; the core reads the [Board], [Cpu] and [Ram...] ones.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sim {

// One [Section] of the board file: keys in file order, compared without regard to case.
class IniSection {
public:
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;

    bool Has(const std::string& key) const;
    std::string Get(const std::string& key, const std::string& def = "") const;
    // Number: decimal, or hexadecimal after "$", "0x" or "0X"; a trailing K or M
    // multiplies by 1024 or 1048576. Returns def when the key is absent.
    // Throws std::invalid_argument for a value that is not a number.
    uint64_t GetNumber(const std::string& key, uint64_t def) const;
    // List of numbers separated by commas (e.g. sector sizes); empty when absent.
    std::vector<uint64_t> GetNumberList(const std::string& key) const;
};

// Parses a number as the board file writes them; nullopt when it is not one.
std::optional<uint64_t> ParseBoardNumber(const std::string& text);

enum class CpuFamily { Cpu32, ColdFire, FidoA, Generic, PowerPC, Arm, Registered };

struct CpuFamilyDef;

struct RamRegion {
    std::string section;
    uint64_t base = 0;
    uint64_t size = 0;
};

class BoardConfig {
public:
    // Parses board file text. Returns false with `error` set for a malformed file.
    bool Parse(const std::string& text, std::string& error);
    bool Load(const std::string& path, std::string& error);

    // The board used when no board file is found: a CPU32 with 128 KB of RAM at
    // $00100000 and no flash.
    static BoardConfig Default();

    std::vector<IniSection> sections;  // every section, in file order
    const IniSection* Find(const std::string& name) const;  // case-insensitive
    // Sections whose names start with `prefix` (case-insensitive), in file order.
    std::vector<const IniSection*> SectionsStartingWith(const std::string& prefix) const;

    // ---- What the core takes from [Board], [Cpu] and [Ram...] ----
    std::string name;
    CpuFamily family = CpuFamily::Cpu32;
    const CpuFamilyDef* familyDef = nullptr;  // Registered: the family's own files (CpuFamilies.h)
    int cpuType = 0;             // cpu.ini CpuType code; -1 = accept any on initialisation
    int addressBytes = 4;        // 4 or 8: address form in packets and register width
    bool bigEndian = true;
    uint64_t addressMask = 0xFFFFFFFFull;
    int chainIndex = 0;          // position of the CPU on the JTAG scan chain
    // [Chain] Devices: the whole scan chain from TDI (empty: not checked). A device
    // the interface only passes through has code 255 and its IR and bypass lengths.
    struct ChainDevice {
        int code = 0;
        int irLength = 0;
        int bypassLength = 0;
    };
    std::vector<ChainDevice> chain;
    uint32_t latencyUs = 0;      // delay of every call
    unsigned resetPolls = 0;     // replies that read "in reset" after reset-and-halt
    uint8_t interfaceType = 0x02;
    uint16_t interfaceVersion = 0x0105;
    uint16_t driverVersion = 40;
    std::vector<RamRegion> ram;
    // Generic family: register numbers (inclusive ranges) and the PC's number; ARM:
    // registers beyond the core's (the cpu.ini end register).
    std::vector<std::pair<uint32_t, uint32_t>> registerRanges;
    uint32_t pcRegister = 0;
    std::string path;  // file it came from ("" when parsed from text or built in)

private:
    bool ParseChain(std::string& error);
};

}  // namespace sim
