#include "app/CpuSelect.h"

#include "app/MainLogic.h"
#include "app/PageEditors.h"
#include "files/IOUtil.h"
#include "files/LargeIniFile.h"
#include "platform/Convert.h"
#include "platform/Messages.h"
#include "target/TargtCom.h"

namespace bh {
namespace {

bool IsXScale(int32_t cpu_type) { return cpu_type >= 60 && cpu_type <= 63; }

// "<name>:<n1>:<n2>"; a line without ":" gives an empty name.
TTLBDescriptor ParseTlbLine(const std::string& line) {
    TTLBDescriptor d;
    const size_t first = line.find(':');
    if (first == std::string::npos) return d;
    d.Name = line.substr(0, first);
    const size_t second = line.find(':', first + 1);
    const std::string n1 = line.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    d.First = TIOUtils::StringToNumber64(n1);
    if (second != std::string::npos) {
        const size_t third = line.find(':', second + 1);
        d.Second = TIOUtils::StringToNumber64(
            line.substr(second + 1, third == std::string::npos ? std::string::npos : third - second - 1));
    } else {
        d.Second = TIOUtils::StringToNumber64("");
    }
    return d;
}

}  // namespace

bool ReadCpuParameters(const TLargeIniFile& ini, const std::string& chip, CpuParameters& out) {
    CpuParameters p;
    int32_t tlb_count = 0, sim_count = 0, address_width = 4;
    try {
        p.Endian = ini.ReadString(chip, "Endian", "BIG");
        p.DefaultEndian = ini.ReadString(chip, "DefaultEndian", "BIG");
        p.CpuType = ini.ReadInteger(chip, "CpuType", 0);
        p.DataBusBytes = ini.ReadInteger(chip, "MaxDataBusWidth", 4);
        address_width = ini.ReadInteger(chip, "AddressBusWidth", 4);
        tlb_count = ini.ReadInteger(chip, "TLBCount", 0);
        p.SimStartRegisterMask = static_cast<uint32_t>(ini.ReadInteger(chip, "SimStartRegisterMask",
                                                                       static_cast<int32_t>(0x80000001u)));
        p.SimStartRegisterShift = ini.ReadInteger(chip, "SimStartRegisterShift", 0);
        sim_count = ini.ReadInteger(chip, "SimCount", 0);
    } catch (const EConvertError& e) {
        ShowMessage(chip + " : " + e.what());
        return false;
    }
    if (tlb_count > kMaxTlbFields) {
        ShowMessage(chip + " : TLBCount " + std::to_string(tlb_count) + " is more than the " +
                    std::to_string(kMaxTlbFields) + " TLB fields this program can edit");
        return false;
    }
    if (sim_count > kMaxSimRegisters) {
        ShowMessage(chip + " : SimCount " + std::to_string(sim_count) + " is more than the " +
                    std::to_string(kMaxSimRegisters) + " registers this program can hold");
        return false;
    }
    // Every width other than 8 bytes is a 32-bit address space.
    p.AddressBytes = address_width == 8 ? 8 : 4;
    p.TlbFieldCount = tlb_count > 0 ? tlb_count : 0;
    p.SimLabel = ini.ReadString(chip, "SimLabel", "No SimLabel");

    try {
        for (int k = 1; k <= p.TlbFieldCount; ++k)
            p.TlbDescriptors.push_back(ParseTlbLine(ini.ReadString(chip, "TLB" + std::to_string(k), "")));
        for (int i = 1; i <= sim_count; ++i) {
            TSimRegister reg;
            reg.AccessMode = SIM_WRITE_NEVER;  // until the line says how it is written
            ParseSimLine(ini.ReadString(chip, "Sim" + std::to_string(i), ""), reg);
            p.Registers.push_back(reg);
        }
    } catch (const EConvertError& e) {
        // A "$" entry that is no number: the number entry leaves it to its caller.
        ShowMessage(chip + " : " + e.what());
        return false;
    }
    out = std::move(p);
    return true;
}

bool CPUOutlineClick(MainState& state, TTargetComm& comm, const std::string& vendor, const std::string& chip) {
    LookupResult found = LookupDevice(state.cpu_device_list, DeviceTableKind::Cpu, vendor, chip,
                                      state.config_file_name);
    if (!found.ok() || !state.cpu_iniFile) return false;
    CpuParameters params;
    if (!ReadCpuParameters(*state.cpu_iniFile, state.cpu_device_list.ChipName(found.position.vendor,
                                                                               found.position.chip),
                           params))
        return false;

    state.form.CPUTypeEdit = chip;
    state.form.xbMultiTargetEnabled = !IsSingleTargetVendor(vendor);
    state.cpu_vendor = found.position.vendor;
    state.cpu_chip = found.position.chip;
    state.cpu_chosen = true;
    ApplyCpuParameters(state, comm, params);
    return true;
}

bool NewCpu(MainState& state, TTargetComm& comm) {
    if (!state.HasCpu() || !state.cpu_iniFile) return false;
    CpuParameters params;
    if (!ReadCpuParameters(*state.cpu_iniFile, state.CpuChipName(), params)) return false;
    ApplyCpuParameters(state, comm, params);
    return true;
}

void ApplyCpuParameters(MainState& state, TTargetComm& comm, const CpuParameters& p) {
    FormFields& form = state.form;

    // 1. Byte order.
    form.CpuEndianItems.clear();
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
    comm.SetCpuSize(static_cast<uint32_t>(p.AddressBytes * 8));
    // The flash's sectors shown with the new CPU's address width.
    if (state.flash_chosen) state.sector_grid = SectorGridRows(state.sectors, state.AddressDigits());

    // 3.-5. TLB: nothing to set yet, the new field names, and no readings of the old CPU.
    state.TlbEntries.clear();
    state.TlbFieldCount = p.TlbFieldCount;
    state.TlbDescriptors = p.TlbDescriptors;
    state.tlb_headers.resize(kMaxTlbFields);
    for (size_t k = 0; k < p.TlbDescriptors.size() && k < state.tlb_headers.size(); ++k)
        state.tlb_headers[k] = p.TlbDescriptors[k].Name;
    state.tlb_set_grid.clear();
    state.CurrentTlbEntries.clear();
    state.CurrentTlbCount = 0;
    state.tlb_current_grid.clear();

    // 6.-7. Configuration registers back at their reset values.
    state.sim_start_address_mask = p.SimStartRegisterMask;
    state.SimStartRegisterShift = p.SimStartRegisterShift;
    state.sim_register = p.Registers;
    form.CpuPageSimLabel = p.SimLabel;
    state.cpu_register_grid = CpuRegisterGridRows(state);

    // 8. Memory-write rows dropped, and every row of their grid emptied.
    state.memory.clear();
    state.memory_grid.clear();

    // 9. XScale debug monitor.
    if (IsXScale(p.CpuType)) {
        form.TargetRamStartVisible = state.target.XScaleUseRAM;
        form.MiniIcacheVisible = true;
        if (form.FlashStartAddressEdit.empty()) form.FlashStartAddressEdit = "$000";
        const uint32_t flash_base = TIOUtils::StringToNumber(form.FlashStartAddressEdit);
        if (flash_base < 0x1000 && state.target.XmonAddress == -1) {
            const uint32_t end = static_cast<uint32_t>(state.flash_end_address);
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
        state.target.XmonAddress = -1;
    }

    // 10. Fill and Flash ID follow the current flash selection.
    ApplyToolRule(state, true);

    // 11. TLB page.
    form.tsTLBVisible = state.TlbFieldCount > 0;
}

bool TargetRamStartEditExit(MainState& state) {
    std::string message;
    const std::optional<uint64_t> value = ReadAddressEntry(state.form.TargetRamStartEdit, state.MaxAddress, message);
    if (!value) {
        // An address the CPU does not have is refused; the previous one stays.
        ShowMessage(message);
        state.form.TargetRamStartEdit =
            !state.ram_start_kept.empty() ? state.ram_start_kept : TIOUtils::NumberToString(0, state.AddressDigits());
        return true;
    }
    const bool aligned = (*value & 0xF) == 0;
    if (!aligned) {
        ShowMessage("Last Digit of Target RAM Starts at address MUST be a zero");
        state.form.TargetRamStartEdit =
            TIOUtils::NumberToString(static_cast<int64_t>(*value & ~uint64_t{0xF}), state.AddressDigits());
    }
    state.ram_start_kept = state.form.TargetRamStartEdit;
    return !aligned;
}

GridRows CpuRegisterGridRows(const MainState& state) {
    GridRows rows;
    for (const auto& r : state.sim_register) {
        const int digits = 2 * r.Size;
        rows.push_back({r.Name, TIOUtils::NumberToString(static_cast<int64_t>(r.ResetValue), digits),
                        TIOUtils::NumberToString(static_cast<int64_t>(r.Value), digits)});
    }
    return rows;
}

}  // namespace bh
