/*
 * Reads one CPU chip's section of cpu.ini into a CpuParameters value and checks every key before
 * any of it is used. ApplyCpuParameters then copies that value into MainState, the form fields and
 * the link's CPU size. CPUOutlineClick (a click in the CPU tree) and NewCpu (the current
 * selection) both read first and apply only when the read succeeds, so a refused entry leaves the
 * previous CPU in force. ShowNotes reports registers of unknown access type after a good read.
 * TargetRamStartEditExit and CpuRegisterGridRows rely on the address width and registers that the
 * apply step set.
 */
#include "app/CpuSelect.h"

#include "app/MainLogic.h"
#include "app/PageEditors.h"
#include "files/IOUtil.h"
#include "files/IniValues.h"
#include "files/LargeIniFile.h"
#include "platform/Convert.h"
#include "platform/Messages.h"
#include "target/TargtCom.h"

namespace bh {
namespace {

// CPU type codes 60 to 63 take the XScale branch of ApplyCpuParameters; every other code takes the
// other branch.
bool IsXScale(int32_t cpu_type) { return cpu_type >= 60 && cpu_type <= 63; }

// A number field of a cpu.ini line: what the number entry reads, without a message.
std::optional<uint64_t> Field(const std::string& text, uint64_t max) {
    // Gives nullopt both when the text does not parse and when the number is above max: with max
    // 64, "32" gives 32 and "65" gives nullopt.
    const std::optional<uint64_t> v = ParseEntryQuiet(text);
    if (!v || *v > max) return std::nullopt;
    return v;
}

// "<name>:<n1>:<n2>": the name and its two numbers; nullopt for a line of another form.
std::optional<TTLBDescriptor> ParseTlbLine(const std::string& line) {
    const size_t first = line.find(':');
    // A colon at position 0 means an empty name, which is refused.
    if (first == std::string::npos || first == 0) return std::nullopt;
    const size_t second = line.find(':', first + 1);
    // The line must have exactly two colons. "ASID:0:255" gives name "ASID", First 0 and Second
    // 255, while "A:1:2:3" has a third colon and is refused.
    if (second == std::string::npos || line.find(':', second + 1) != std::string::npos) return std::nullopt;
    const std::optional<uint64_t> n1 = Field(line.substr(first + 1, second - first - 1), ~0ull);
    const std::optional<uint64_t> n2 = Field(line.substr(second + 1), ~0ull);
    if (!n1 || !n2) return std::nullopt;
    TTLBDescriptor d;
    d.Name = line.substr(0, first);
    d.First = static_cast<int64_t>(*n1);
    d.Second = static_cast<int64_t>(*n2);
    return d;
}

// A Sim<i> line's numbers and layout; its access type is ParseSimLine's to judge.
bool SimLineWellFormed(const std::string& line) {
    std::vector<std::string> field;
    size_t from = 0;
    // Only the four fields before the first four colons are split off. The access type after the
    // fourth colon is not looked at here and may contain anything, including more colons.
    for (int f = 0; f < 4; ++f) {
        const size_t colon = line.find(':', from);
        // A line with fewer than four colons is of another form.
        if (colon == std::string::npos) return false;
        field.push_back(line.substr(from, colon - from));
        from = colon + 1;
    }
    // The size is first bounded to 64 and then must be one of the four bit sizes, so 24 passes
    // while 12 and 64 are refused.
    const std::optional<uint64_t> size = Field(field[2], 64);
    return !field[0].empty() && Field(field[1], 0xFFFFFFFFu) && size &&
           (*size == 8 || *size == 16 || *size == 24 || *size == 32) && Field(field[3], 0xFFFFFFFFu);
}

}  // namespace

bool ReadCpuParameters(const TLargeIniFile& ini, const std::string& chip, CpuParameters& out) {
    // Everything is read into this local and moved into out only at the end, so out is untouched
    // on every refusal.
    CpuParameters p;
    const std::string file = IniFileName(ini);
    std::string why;
    // A value the CPU's description cannot have refuses the whole entry, with one message.
    auto refuse = [&](const std::string& key, const std::string& takes) {
        // The message quotes the raw text of the key as the file holds it, not a parsed value.
        ShowMessage(IniValueText(file, chip, key, ini.ReadString(chip, key, ""), takes));
        return false;
    };
    auto integer = [&](const std::string& key, int64_t fallback, int64_t low, int64_t high, const std::string& takes,
                       int64_t& value) {
        // ReadIniRange fills why on a bad or out-of-range value. The first failing key stops the
        // read, so at most one message is shown.
        const std::optional<int64_t> v = ReadIniRange(ini, chip, key, fallback, low, high, takes, why);
        if (!v) {
            ShowMessage(why);
            return false;
        }
        value = *v;
        return true;
    };

    p.Endian = ini.ReadString(chip, "Endian", "BIG");
    // An Endian key that is present but empty counts as BIG, the same as a missing one.
    if (p.Endian.empty()) p.Endian = "BIG";
    if (p.Endian != "BIG" && p.Endian != "LITTLE" && p.Endian != "BOTH")
        return refuse("Endian", "the CPU's byte order: BIG, LITTLE or BOTH");
    p.DefaultEndian = ini.ReadString(chip, "DefaultEndian", "BIG");
    if (p.DefaultEndian.empty()) p.DefaultEndian = "BIG";
    if (p.DefaultEndian != "BIG" && p.DefaultEndian != "LITTLE")
        return refuse("DefaultEndian", "the byte order first chosen: BIG or LITTLE");

    // The keys are checked in the order listed and the chain stops at the first failure. The mask
    // range starts at INT32_MIN so that a signed 32-bit form of the same bits passes: -1 becomes
    // 0xFFFFFFFF when it is cast to uint32_t below.
    int64_t cpu_type = 0, data_width = 4, address_width = 4, tlb_count = 0, mask = 0x80000001u, shift = 0,
            sim_count = 0;
    // The debug interface takes the code as one byte; 255 stands for a device it passes by.
    if (!integer("CpuType", 0, 0, 254, "the CPU type code the debug interface takes, 0 to 254", cpu_type) ||
        !integer("MaxDataBusWidth", 4, 1, 8, "the data bus width in bytes: 1, 2, 4 or 8", data_width) ||
        !integer("AddressBusWidth", 4, 1, 8,
                 "the address width in bytes, 1 to 8 (8 is a 64-bit address space, the others 32-bit)",
                 address_width) ||
        !integer("TLBCount", 0, 0, kMaxTlbFields,
                 "the fields of a TLB entry, 0 to " + std::to_string(kMaxTlbFields), tlb_count) ||
        !integer("SimStartRegisterMask", 0x80000001u, INT32_MIN, 0xFFFFFFFFll,
                 "the bits of the base register that hold the base, a 32-bit number", mask) ||
        !integer("SimStartRegisterShift", 0, 0, 31, "the bits the base register holds the base shifted by, 0 to 31",
                 shift) ||
        !integer("SimCount", 0, 0, kMaxSimRegisters,
                 "the number of configuration registers, 0 to " + std::to_string(kMaxSimRegisters), sim_count))
        return false;
    // The widths 3, 5, 6 and 7 pass the 1-to-8 range check above but are refused here.
    if (data_width != 1 && data_width != 2 && data_width != 4 && data_width != 8)
        return refuse("MaxDataBusWidth", "the data bus width in bytes: 1, 2, 4 or 8");
    p.CpuType = static_cast<int32_t>(cpu_type);
    p.DataBusBytes = static_cast<int>(data_width);
    // Every width other than 8 bytes is a 32-bit address space.
    p.AddressBytes = address_width == 8 ? 8 : 4;
    p.TlbFieldCount = static_cast<int>(tlb_count);
    p.SimStartRegisterMask = static_cast<uint32_t>(mask);
    p.SimStartRegisterShift = static_cast<int32_t>(shift);
    p.SimLabel = ini.ReadString(chip, "SimLabel", "No SimLabel");

    // The keys TLB1 to TLBn are read, with n = TLBCount. One malformed line refuses the whole
    // entry.
    for (int k = 1; k <= p.TlbFieldCount; ++k) {
        const std::string key = "TLB" + std::to_string(k);
        const std::optional<TTLBDescriptor> d = ParseTlbLine(ini.ReadString(chip, key, ""));
        if (!d) return refuse(key, "<field name>:<number>:<number>");
        p.TlbDescriptors.push_back(*d);
    }
    for (int i = 1; i <= sim_count; ++i) {
        const std::string key = "Sim" + std::to_string(i);
        const std::string line = ini.ReadString(chip, key, "");
        if (!SimLineWellFormed(line))
            return refuse(key, "<name>:<address>:<size in bits: 8, 16, 24 or 32>:<reset value>:<access type>");
        TSimRegister reg;
        reg.AccessMode = SIM_WRITE_NEVER;  // until the line says how it is written
        // An unknown access type: the register is shown but never written.
        std::string access;
        // When ParseSimLine returns false, the access text and the register's name go to
        // UnknownAccess for ShowNotes. The register is still added to Registers.
        if (!ParseSimLine(line, reg, &access)) p.UnknownAccess.emplace_back(access, reg.Name);
        p.Registers.push_back(reg);
    }
    // Reached only after every key and every TLB and Sim line has passed.
    out = std::move(p);
    return true;
}

namespace {
void ShowNotes(const CpuParameters& params, bool report) {
    // Shows one message per register of unknown access type. With report false nothing is shown,
    // for a caller that has already shown these messages.
    if (report)
        for (const auto& [access, name] : params.UnknownAccess) ShowMessage(UnknownAccessTypeText(access, name));
}
}  // namespace

bool CPUOutlineClick(MainState& state, TTargetComm& comm, const std::string& vendor, const std::string& chip,
                     bool report) {
    // If the vendor or chip is not found, the function returns false before anything is read or
    // changed.
    LookupResult found = LookupDevice(state.cpu_device_list, DeviceTableKind::Cpu, vendor, chip,
                                      state.config_file_name);
    if (!found.ok() || !state.cpu_iniFile) return false;
    CpuParameters params;
    // The section read is the list's chip name at the found position, which Find matched to chip
    // exactly.
    if (!ReadCpuParameters(*state.cpu_iniFile, state.cpu_device_list.ChipName(found.position.vendor,
                                                                               found.position.chip),
                           params))
        return false;
    ShowNotes(params, report);

    // State changes only from here on, after the lookup and the read have both succeeded.
    // cpu_vendor and cpu_chip hold the 1-based position in cpu_device_list.
    state.form.CPUTypeEdit = chip;
    // Vendors for which IsSingleTargetVendor is true turn off the multi-target box.
    state.form.xbMultiTargetEnabled = !IsSingleTargetVendor(vendor);
    state.cpu_vendor = found.position.vendor;
    state.cpu_chip = found.position.chip;
    state.cpu_chosen = true;
    ApplyCpuParameters(state, comm, params);
    return true;
}

bool NewCpu(MainState& state, TTargetComm& comm, bool report) {
    // Without a chosen CPU and a loaded cpu.ini, nothing changes.
    if (!state.HasCpu() || !state.cpu_iniFile) return false;
    CpuParameters params;
    if (!ReadCpuParameters(*state.cpu_iniFile, state.CpuChipName(), params)) return false;
    ShowNotes(params, report);
    ApplyCpuParameters(state, comm, params);
    return true;
}

void ApplyCpuParameters(MainState& state, TTargetComm& comm, const CpuParameters& p) {
    FormFields& form = state.form;

    // 1. Byte order.
    form.CpuEndianItems.clear();
    // With BOTH, the combo offers both orders and starts at DefaultEndian. Otherwise its item list
    // stays empty and it holds the single order.
    if (p.Endian == "BOTH") {
        form.CpuEndianItems = {"BIG", "LITTLE"};
        form.CpuEndianComboBox = p.DefaultEndian;
    } else {
        form.CpuEndianComboBox = p.Endian;
    }

    // 2. Widths.
    state.DataBusBytes = p.DataBusBytes;
    state.AddressBytes = p.AddressBytes;
    state.MaxAddress = MaxAddressFor(p.AddressBytes);
    // The link takes the width in bits: 4 bytes gives 32 and 8 gives 64.
    comm.SetCpuSize(static_cast<uint32_t>(p.AddressBytes * 8));
    // The flash's sectors shown with the new CPU's address width.
    if (state.flash_chosen) state.sector_grid = SectorGridRows(state.sectors, state.AddressDigits());

    // 3.-5. TLB: nothing to set yet, the new field names, and no readings of the old CPU.
    state.TlbEntries.clear();
    state.TlbFieldCount = p.TlbFieldCount;
    state.TlbDescriptors = p.TlbDescriptors;
    // The header list is always kMaxTlbFields long; the first TlbDescriptors.size() entries take
    // the new names.
    state.tlb_headers.resize(kMaxTlbFields);
    for (size_t k = 0; k < p.TlbDescriptors.size() && k < state.tlb_headers.size(); ++k)
        state.tlb_headers[k] = p.TlbDescriptors[k].Name;
    // The TLB grids and readings are cleared so that nothing read from the previous CPU shows
    // against the new one.
    state.tlb_set_grid.clear();
    state.CurrentTlbEntries.clear();
    state.CurrentTlbCount = 0;
    state.tlb_current_grid.clear();

    // 6.-7. Configuration registers back at their reset values.
    state.sim_start_address_mask = p.SimStartRegisterMask;
    state.SimStartRegisterShift = p.SimStartRegisterShift;
    state.sim_register = p.Registers;
    form.CpuPageSimLabel = p.SimLabel;
    // The grid is rebuilt from the new registers, which hold their values as read from cpu.ini.
    state.cpu_register_grid = CpuRegisterGridRows(state);

    // 8. Memory-write rows dropped, and every row of their grid emptied.
    state.memory.clear();
    state.memory_grid.clear();

    // 9. XScale debug monitor.
    if (IsXScale(p.CpuType)) {
        form.TargetRamStartVisible = state.target.XScaleUseRAM;
        form.MiniIcacheVisible = true;
        // An empty flash start edit is given a default before it is parsed.
        if (form.FlashStartAddressEdit.empty()) form.FlashStartAddressEdit = "$000";
        const uint32_t flash_base = TIOUtils::StringToNumber(form.FlashStartAddressEdit);
        // The monitor address is chosen only when the flash starts below 0x1000 and no address has
        // been set yet (-1).
        if (flash_base < 0x1000 && state.target.XmonAddress == -1) {
            const uint32_t end = static_cast<uint32_t>(state.flash_end_address);
            // The monitor goes at the next 4 KB boundary above the flash end. An end of 0x0007FFFF
            // gives (127 + 1) * 4096 = 0x80000, and an end already on a boundary, such as 0x80000,
            // gives 0x81000. From 0xFFFFF000 up the result would pass 32 bits, so the message is
            // shown instead.
            if (end >= 0xFFFFF000u) {
                ShowMessage(kNoRoomForXScaleMonitor);
            } else {
                state.target.XmonAddress = static_cast<int32_t>((end / 4096 + 1) * 4096);
            }
        }
        form.edMiniIcache = TIOUtils::NumberToString(static_cast<uint32_t>(state.target.XmonAddress), 8);
    } else {
        form.TargetRamStartVisible = true;
        form.MiniIcacheVisible = false;
        form.edMiniIcache = " ";
        // Resetting to -1 lets a later XScale selection choose the monitor address afresh.
        state.target.XmonAddress = -1;
    }

    // 10. Fill and Flash ID follow the current flash selection.
    ApplyToolRule(state, true);

    // 11. TLB page.
    form.tsTLBVisible = state.TlbFieldCount > 0;
}

bool TargetRamStartEditExit(MainState& state) {
    std::string message;
    // The entry is checked against MaxAddress, which ApplyCpuParameters set from the address
    // width.
    const std::optional<uint64_t> value = ReadAddressEntry(state.form.TargetRamStartEdit, state.MaxAddress, message);
    if (!value) {
        // An address the CPU does not have is refused; the previous one stays.
        ShowMessage(message);
        // Restores the last accepted text, or zero at the current width when nothing has been
        // kept. Returns true because the edit's text changed.
        state.form.TargetRamStartEdit =
            !state.ram_start_kept.empty() ? state.ram_start_kept : TIOUtils::NumberToString(0, state.AddressDigits());
        return true;
    }
    // The address is aligned when its lowest hexadecimal digit is 0. For example, 0x12345 is
    // reported, rounded down to 0x12340, and the function returns true.
    const bool aligned = (*value & 0xF) == 0;
    if (!aligned) {
        ShowMessage("Last Digit of Target RAM Starts at address MUST be a zero");
        state.form.TargetRamStartEdit =
            TIOUtils::NumberToString(static_cast<int64_t>(*value & ~uint64_t{0xF}), state.AddressDigits());
    }
    // Both an aligned entry and a rounded one become the kept text that a later refused entry
    // falls back to.
    state.ram_start_kept = state.form.TargetRamStartEdit;
    return !aligned;
}

GridRows CpuRegisterGridRows(const MainState& state) {
    GridRows rows;
    for (const auto& r : state.sim_register) {
        // Each value gets two hexadecimal digits per unit of Size, so a Size of 4 gives eight
        // digits for both the reset value and the current value.
        const int digits = 2 * r.Size;
        rows.push_back({r.Name, TIOUtils::NumberToString(static_cast<int64_t>(r.ResetValue), digits),
                        TIOUtils::NumberToString(static_cast<int64_t>(r.Value), digits)});
    }
    return rows;
}

}  // namespace bh
