/*
 * Builds the CPU and flash vendor tables from a description file. The VENDORS section numbers the
 * vendors, each vendor's section numbers its chips, and each chip's own section is checked before
 * the chip is kept. A chip that fails is left out, its reason is stored with its vendor for later
 * lookups, and all left-out chips are reported in one message per file. TVendorList answers
 * 1-based vendor and chip positions and returns an empty name or 0 for any position outside the
 * table. LookupDevice turns a vendor name and chip name into a position, or into the stored reason
 * when the chip was left out.
 */
#include "app/DeviceTables.h"

#include <array>
#include <climits>

#include "files/LargeIniFile.h"
#include "files/SectorTable.h"
#include "platform/Convert.h"
#include "platform/Messages.h"

namespace bh {
namespace {

// Returned by reference for positions outside the table, so callers always get a valid reference.
const std::string kEmpty;

// Bounds of the counts a chip section may give; beyond them the chip is refused
// before anything is sized by them.
constexpr int32_t kMaxChipWidths = 16;
constexpr int32_t kMaxCmfBanks = 100;
constexpr int32_t kMaxFlashBanks = 2;
// A damaged file can hold any number of invalid chips; the message lists this many.
constexpr size_t kListedInvalidChips = 25;

// Why a chip section cannot be used, or "" when it can.
std::string FlashChipFault(const TLargeIniFile& ini, const std::string& chip, const std::string& command) {
    // The checks run in order, and the first one that fails gives the reason.
    if (command.empty()) return "no CommandType";
    if (ini.ReadString(command, "ResetSequence", "").empty())
        return "its command section [" + command + "] has no ResetSequence";
    std::string why;
    auto integer = [&](const std::string& key, int32_t fallback, int64_t low, int64_t high, int32_t& out) {
        try {
            // out is an int32_t. The bounds are 64-bit so that INT32_MIN and INT32_MAX can serve
            // as full ranges.
            out = ini.ReadInteger(chip, key, fallback);
        } catch (const EConvertError& e) {
            why = e.what();  // names the file, the chip's section and the key
            return false;
        }
        if (out < low || out > high) {
            why = key + " of " + std::to_string(out) + " is outside " + std::to_string(low) + " to " +
                  std::to_string(high);
            return false;
        }
        return true;
    };
    int32_t value = 0, sectors = 0, banks = 0, flash_banks = 0, widths = 0;
    // The widths the Flash page offers: where the chip lists them, at least one, each a
    // chip width the routines drive (a chip without the key is refused at the set-up).
    if (!ini.ReadString(chip, "ChipWidthCount", "").empty() &&
        !integer("ChipWidthCount", 0, 1, kMaxChipWidths, widths))
        return why;
    // Each width is matched as text, so "8" passes while " 8" or "08" is refused.
    for (int32_t k = 1; k <= widths; ++k) {
        const std::string key = "ChipWidth" + std::to_string(k);
        const std::string text = ini.ReadString(chip, key, "");
        if (text != "8" && text != "16" && text != "32") return key + " of '" + text + "' is not 8, 16 or 32";
    }
    // SectorCount is bounded before it drives the SectorSize1 to SectorSizen loop, so a damaged
    // count cannot make the loop run up to INT32_MAX.
    if (!integer("SectorCount", 0, 0, kMaxSectorCount, sectors) || !integer("SectorSize", 0, 0, INT32_MAX, value))
        return why;
    for (int32_t n = 1; n <= sectors; ++n)
        if (!integer("SectorSize" + std::to_string(n), 0, 0, INT32_MAX, value)) return why;
    // CmfBankCount defaults to 1, so CmfBankSectorCount1 is always checked.
    if (!integer("CmfBankCount", 1, 1, kMaxCmfBanks, banks)) return why;
    for (int32_t k = 1; k <= banks; ++k)
        if (!integer("CmfBankSectorCount" + std::to_string(k), 0, 0, kMaxSectorCount, value)) return why;
    // Only the ranges are checked here; the values read are thrown away.
    if (!integer("FlashBankCount", 0, 0, kMaxFlashBanks, flash_banks) ||
        !integer("FlashBankSize1", 0, 0, INT32_MAX, value) || !integer("FlashBankSize2", 0, 0, INT32_MAX, value) ||
        !integer("SingleUnPro", 0, INT32_MIN, INT32_MAX, value) ||
        !integer("DeviceID", 0xBAD, INT32_MIN, INT32_MAX, value) ||
        !integer("ManufacturersCode", 0xBAD, INT32_MIN, INT32_MAX, value))
        return why;
    // An empty reason means the chip is usable.
    return "";
}

// One message for all the chips a description file had to leave out.
void ReportInvalidChips(const std::string& file, const char* kind, const std::vector<std::string>& lines,
                        bool none_usable) {
    // Nothing is shown when no chip was left out and some chip is usable.
    if (lines.empty() && !none_usable) return;
    std::string text = none_usable ? NoUsableChipText(file, kind)
                                   : file + ": " + std::to_string(lines.size()) + " invalid " + kind +
                                         (lines.size() == 1 ? " chip" : " chips") + " left out";
    // At most kListedInvalidChips lines are listed: 30 invalid chips list 25 and end with "... and
    // 5 more".
    for (size_t i = 0; i < lines.size() && i < kListedInvalidChips; ++i) text += "\n" + lines[i];
    if (lines.size() > kListedInvalidChips)
        text += "\n... and " + std::to_string(lines.size() - kListedInvalidChips) + " more";
    ShowMessage(text);
}

}  // namespace

std::string LeftOutChipText(const std::string& why) { return "Not read: " + why; }

std::string NoUsableChipText(const std::string& file, const std::string& kind) {
    return file + " holds no usable " + kind + " chip";
}

std::string UnusableFileText(const TLargeIniFile& ini, const std::string& kind) {
    // A file that failed to load gives its own failure text instead of the "holds no usable" text.
    return ini.Failed() ? ini.FailureText() : NoUsableChipText(ini.FileName(), kind);
}

int TVendorList::UsableChipCount() const {
    int count = 0;
    for (const auto& v : vendors_) count += static_cast<int>(v.chip.size());
    return count;
}

int TVendorList::ChipCount(int vendor) const {
    // Positions are 1-based: vendor 1 is vendors_[0].
    return ValidVendor(vendor) ? static_cast<int>(vendors_[vendor - 1].chip.size()) : 0;
}

bool TVendorList::Valid(int vendor, int chip) const {
    return ValidVendor(vendor) && chip >= 1 && chip <= ChipCount(vendor);
}

const std::string& TVendorList::VendorName(int vendor) const {
    return ValidVendor(vendor) ? vendors_[vendor - 1].vendor : kEmpty;
}

const std::string& TVendorList::ChipName(int vendor, int chip) const {
    return Valid(vendor, chip) ? vendors_[vendor - 1].chip[chip - 1] : kEmpty;
}

int32_t TVendorList::CpuType(int vendor, int chip) const {
    if (!Valid(vendor, chip)) return 0;
    const auto& v = vendors_[vendor - 1];
    // A flash table holds no CPU types, so its chips give 0 here.
    return chip <= static_cast<int>(v.cpu_type.size()) ? v.cpu_type[chip - 1] : 0;
}

const std::string& TVendorList::CommandType(int vendor, int chip) const {
    if (!Valid(vendor, chip)) return kEmpty;
    const auto& v = vendors_[vendor - 1];
    // A CPU table holds no command types, so its chips give an empty string here.
    return chip <= static_cast<int>(v.command_type.size()) ? v.command_type[chip - 1] : kEmpty;
}

std::optional<int> TVendorList::FindVendor(const std::string& vendor) const {
    // When a file lists a vendor name twice, the first one wins.
    for (size_t i = 0; i < vendors_.size(); ++i)
        if (vendors_[i].vendor == vendor) return static_cast<int>(i) + 1;
    return std::nullopt;
}

std::optional<DevicePosition> TVendorList::Find(const std::string& vendor,
                                                const std::string& chip) const {
    auto v = FindVendor(vendor);
    if (!v) return std::nullopt;
    const auto& chips = vendors_[*v - 1].chip;
    for (size_t c = 0; c < chips.size(); ++c)
        if (chips[c] == chip) return DevicePosition{*v, static_cast<int>(c) + 1};
    return std::nullopt;
}

TVendorDeviceList& TVendorList::AddVendor(const std::string& name) {
    // The returned reference points into vendors_ and is good only until the next AddVendor, whose
    // emplace_back may move the entries. The builders use it only within one vendor's loop.
    vendors_.emplace_back();
    vendors_.back().vendor = name;
    // Stays -1 until the vendor's first usable chip sets it to 0.
    vendors_.back().outline_index = -1;
    return vendors_.back();
}

std::string LookupFailureText(DeviceTableKind kind, LookupFailure failure,
                              const std::string& config_file_name) {
    std::string key;
    if (kind == DeviceTableKind::Cpu)
        key = failure == LookupFailure::Vendor ? "CpuVendor" : "CpuChip";
    else
        key = failure == LookupFailure::Vendor ? "FlashVendor" : "FlashChip";
    return config_file_name + " is not a valid configuration file: " + key;
}

LookupResult LookupDevice(const TVendorList& list, DeviceTableKind kind, const std::string& vendor,
                          const std::string& chip, const std::string& config_file_name,
                          bool report) {
    LookupResult result;
    auto v = list.FindVendor(vendor);
    // A missing vendor and a missing chip are kept apart so that the message names the Vendor key
    // or the Chip key.
    if (!v) {
        result.failure = LookupFailure::Vendor;
    } else {
        auto found = list.Find(vendor, chip);
        if (!found) {
            result.failure = LookupFailure::Chip;
            // A chip left out at build time is found by name in left_out, so the user gets its
            // stored reason rather than the general configuration-file message.
            for (const auto& [name, why] : list.Vendor(*v).left_out)
                if (name == chip) {
                    result.left_out = why;
                    break;
                }
        } else {
            result.position = *found;
        }
    }
    if (report) ReportLookupFailure(result, kind, config_file_name);
    return result;
}

void ReportLookupFailure(const LookupResult& result, DeviceTableKind kind, const std::string& config_file_name) {
    if (result.ok()) return;
    // The stored reason, when there is one, is shown in place of the configuration-file message.
    if (!result.left_out.empty())
        ShowMessage(LeftOutChipText(result.left_out));
    else
        ShowMessage(LookupFailureText(kind, result.failure, config_file_name));
}

bool IsSingleTargetVendor(const std::string& vendor) {
    static const std::array<const char*, 8> kSingle = {
        "Motorola", "Phillips", "LSI Logic", "Sharp", "Lexra", "PLX", "AdvancedMicroDevices", "IBM"};
    // The vendor must match one of the eight listed names exactly, case included.
    for (const char* s : kSingle)
        if (vendor == s) return true;
    return false;
}

TVendorList BuildCpuDeviceList(const TLargeIniFile& ini, std::vector<std::string>* manufacturers) {
    TVendorList list;
    if (manufacturers) {
        manufacturers->clear();
        // The manufacturers list starts with "Unknown", followed in file order by each vendor that
        // is not single-target.
        manufacturers->push_back("Unknown");
    }
    std::vector<std::string> invalid;
    // Vendors are read as keys 1, 2, 3 and so on until the first missing or empty one, so a gap in
    // the numbering ends the list; chips are read the same way.
    for (int n = 1;; ++n) {
        std::string vendor = ini.ReadString("VENDORS", std::to_string(n), "");
        if (vendor.empty()) break;
        TVendorDeviceList& entry = list.AddVendor(vendor);
        if (manufacturers && !IsSingleTargetVendor(vendor)) manufacturers->push_back(vendor);
        for (int c = 1;; ++c) {
            std::string chip = ini.ReadString(vendor, std::to_string(c), "");
            if (chip.empty()) break;
            int32_t type = 0;
            try {
                // CpuType is read here to prove that it converts; a chip whose value does not
                // convert is left out.
                type = ini.ReadInteger(chip, "CpuType", 0);
            } catch (const EConvertError& e) {
                invalid.push_back("Invalid CPU Chip : " + vendor + ":" + std::to_string(c) + " (" + chip + "): " +
                                  e.what());
                // The stored reason is prefixed with the file name, for the message that
                // LookupDevice's report shows later.
                entry.left_out.emplace_back(chip, ini.FileName() + ": " + invalid.back());
                continue;
            }
            entry.chip.push_back(chip);
            entry.cpu_type.push_back(type);
            // file_position keeps the chip's key number. With keys 1 to 3 and key 2 left out,
            // chips 1 and 2 have positions 1 and 3.
            entry.file_position.push_back(c);
            if (entry.outline_index == -1) entry.outline_index = 0;
        }
    }
    // A file that could not be read has said so; it is not said again that it holds nothing.
    ReportInvalidChips(ini.FileName(), "CPU", invalid, list.UsableChipCount() == 0 && !ini.Failed());
    return list;
}

TVendorList BuildFlashDeviceList(const TLargeIniFile& ini, int* invalid_count) {
    TVendorList list;
    std::vector<std::string> invalid;
    int usable = 0;
    for (int n = 1;; ++n) {
        std::string vendor = ini.ReadString("VENDORS", std::to_string(n), "");
        if (vendor.empty()) break;
        TVendorDeviceList& entry = list.AddVendor(vendor);
        for (int c = 1;; ++c) {
            std::string chip = ini.ReadString(vendor, std::to_string(c), "");
            if (chip.empty()) break;
            std::string command = ini.ReadString(chip, "CommandType", "");
            const std::string why = FlashChipFault(ini, chip, command);
            if (!why.empty()) {
                // Left out: the user is told which one and why, the rest of the file still loads.
                invalid.push_back("Invalid Flash Chip : " + vendor + ":" + std::to_string(c) + " (" + chip +
                                  "): " + why);
                entry.left_out.emplace_back(chip, ini.FileName() + ": " + invalid.back());
                continue;
            }
            ++usable;
            entry.chip.push_back(chip);
            entry.command_type.push_back(command);
            entry.file_position.push_back(c);
            if (entry.outline_index == -1) entry.outline_index = 0;
        }
    }
    // The no-usable-chip heading is not used for a file that failed to load, since that file has
    // already shown its own message.
    ReportInvalidChips(ini.FileName(), "flash", invalid, usable == 0 && !ini.Failed());
    // Gives the caller the number of left-out chips, when asked for it.
    if (invalid_count) *invalid_count = static_cast<int>(invalid.size());
    return list;
}

bool HasProtectionSequence(const TLargeIniFile& flash_ini, const std::string& command_type) {
    try {
        // Any nonzero value means the command type has a protection sequence; a value that does
        // not convert counts as none.
        return flash_ini.ReadInteger(command_type, "GetProtectionSequence", 0) != 0;
    } catch (const EConvertError&) {
        return false;
    }
}

}  // namespace bh
