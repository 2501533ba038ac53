#pragma once
// Device tables built from cpu.ini and flash.ini: vendors with their chips, the CPU
// type of every CPU chip and the command section of every flash chip, and the lookup
// of a (vendor, chip) pair by name. Positions are 1-based, as in the board files and
// the messages; the tables have no fixed capacity and keep names in full.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class TLargeIniFile;

namespace bh {

// One vendor of a description file.
struct TVendorDeviceList {
    std::string vendor;
    int outline_index = -1;                 // -1 until the first chip was added, then 0
    std::vector<std::string> chip;          // chip[c - 1] is chip c
    std::vector<int32_t> cpu_type;          // CPU table: CpuType of chip c (same index)
    std::vector<std::string> command_type;  // flash table: CommandType of chip c (same index)
    // Flash table: position of chip c in the vendor's section of flash.ini. Equal to c
    // unless an invalid chip before it was left out.
    std::vector<int> file_position;
    // Chips of the vendor the description file had to leave out: the chip's name and
    // the text that said why ("<file>: Invalid Flash Chip : ...").
    std::vector<std::pair<std::string, std::string>> left_out;
};

// A (vendor, chip) pair, 1-based.
struct DevicePosition {
    int vendor = 1;
    int chip = 1;
    bool operator==(const DevicePosition&) const = default;
};

class TVendorList {
public:
    // Number of vendors (the 1-based positions run 1..VendorCount()).
    int VendorCount() const { return static_cast<int>(vendors_.size()); }
    // The count as the tables kept it: number of vendors plus one.
    int VendorCountPlusOne() const { return VendorCount() + 1; }
    int ChipCount(int vendor) const;
    // Chips of every vendor.
    int UsableChipCount() const;

    bool Valid(int vendor, int chip) const;
    bool ValidVendor(int vendor) const { return vendor >= 1 && vendor <= VendorCount(); }

    // Accessors return empty text / 0 for positions outside the table.
    const std::string& VendorName(int vendor) const;
    const std::string& ChipName(int vendor, int chip) const;
    int32_t CpuType(int vendor, int chip) const;
    const std::string& CommandType(int vendor, int chip) const;
    const TVendorDeviceList& Vendor(int vendor) const { return vendors_.at(vendor - 1); }

    // Exact (case-sensitive) search; the first equal vendor, then the first equal chip of it.
    std::optional<int> FindVendor(const std::string& vendor) const;
    std::optional<DevicePosition> Find(const std::string& vendor, const std::string& chip) const;

    // Building.
    TVendorDeviceList& AddVendor(const std::string& name);
    void Clear() { vendors_.clear(); }

private:
    std::vector<TVendorDeviceList> vendors_;
};

enum class DeviceTableKind { Cpu, Flash };

// What a lookup by name found, or which part of the name was not found.
enum class LookupFailure { None, Vendor, Chip };

struct LookupResult {
    LookupFailure failure = LookupFailure::None;
    DevicePosition position;
    // A chip the description file left out: the text that said why (the file's fault,
    // not the board file's).
    std::string left_out;
    bool ok() const { return failure == LookupFailure::None; }
};

// Looks (vendor, chip) up; nothing is changed. On failure the message
// "<config_file_name> is not a valid configuration file: CpuVendor" (CpuChip,
// FlashVendor, FlashChip) is shown when `report` is set; for a chip the description
// file left out, the text that said why (naming that file, the chip and the key).
LookupResult LookupDevice(const TVendorList& list, DeviceTableKind kind, const std::string& vendor,
                          const std::string& chip, const std::string& config_file_name,
                          bool report = true);
// The message LookupDevice shows for a failed lookup (nothing for one that succeeded).
void ReportLookupFailure(const LookupResult& result, DeviceTableKind kind, const std::string& config_file_name);

// The message text of a failed lookup.
std::string LookupFailureText(DeviceTableKind kind, LookupFailure failure,
                              const std::string& config_file_name);

// "Not read: <why>": a board file naming a chip the description file left out.
std::string LeftOutChipText(const std::string& why);

// "<file> holds no usable <kind> chip" (kind "CPU" or "flash").
std::string NoUsableChipText(const std::string& file, const std::string& kind);
// Why a description file gives no chip: the read failure of a file that could not be
// read ("Error reading <file>: <reason>"), else NoUsableChipText.
std::string UnusableFileText(const TLargeIniFile& ini, const std::string& kind);

// Vendors without scan-chain support.
bool IsSingleTargetVendor(const std::string& vendor);

// Builds the CPU table from a cpu.ini reader. `manufacturers` (when given) receives the
// scan-chain manufacturer list: "Unknown" followed by every vendor that supports a chain.
// A chip whose CpuType is not an integer is left out; all such chips are reported in one
// message naming the file; a file without a usable chip (empty, not a description file)
// says so (NoUsableChipText), unless it could not be read (its reader has said why).
TVendorList BuildCpuDeviceList(const TLargeIniFile& ini, std::vector<std::string>* manufacturers);

// Builds the flash table from a flash.ini reader. A chip with an empty CommandType, whose
// command section has no ResetSequence value, or whose counts and sizes are not integers
// or lie outside their bounds (ChipWidthCount, where given, 1-16 with each ChipWidth<k>
// 8, 16 or 32, SectorCount 0-65536, CmfBankCount 1-100, FlashBankCount 0-2, no
// negative size or count) is left out; building goes on with the next chip and vendor. One message names the file and lists the chips left
// out, each as "Invalid Flash Chip : <vendor>:<position> (<chip>): <reason>"; a file
// without a usable chip says so, unless it could not be read. `invalid_count` (when given) receives the number left out.
TVendorList BuildFlashDeviceList(const TLargeIniFile& ini, int* invalid_count = nullptr);

// The flash chip's protection sequence decides whether Protect is offered.
bool HasProtectionSequence(const TLargeIniFile& flash_ini, const std::string& command_type);

}  // namespace bh
